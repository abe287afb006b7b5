#pragma once
// Recognition of the symbology of a class sequence from its first and last
// class, the backward-to-forward mapping, check characters and texts of the
// Code 39, EAN/UPC, Interleaved 2 of 5, Codabar and Code 93 readings.
#include <stdint.h>

#include "codereader/oned/code1d_record.h"

// Status: 1 decoded; -1 position check failed (mode 1); -2 empty; -3 no valid
// structure; -4 ends do not pair or a single class; -5 check wrong.
// Returns -21 for nulls, -19 for a mode outside 1..4, -26 for a count outside
// 0..256. Mode 1 needs `rows` (count x row_width bytes) and `positions`.
int32_t code1d_decode_classes(const uint32_t* classes, const uint8_t* confidences, int32_t count,
                              const uint8_t* rows, int32_t row_width, int32_t mode,
                              CodeRecg1DRecord* record, int32_t* status, int32_t* positions);

// Decoders of forward class sequences of full length; status 1 or -5 (-3 for
// an invalid Code 93 shift). They write the record's text and kind.
int32_t code1d_code93_check(const uint32_t* classes, int32_t count);
int32_t code1d_code93_text(const uint32_t* classes, int32_t count, CodeRecg1DRecord* record);
int32_t code1d_ean13_decode(const uint32_t* classes, CodeRecg1DRecord* record);
int32_t code1d_upca_decode(const uint32_t* classes, CodeRecg1DRecord* record);
int32_t code1d_ean8_decode(const uint32_t* classes, CodeRecg1DRecord* record);
int32_t code1d_upce_decode(const uint32_t* classes, CodeRecg1DRecord* record);
int32_t code1d_itf_decode(const uint32_t* classes, int32_t count, CodeRecg1DRecord* record);
