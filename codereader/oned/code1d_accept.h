#pragma once
// Acceptance of a first 1-D reading from its confidences, with a second
// reading (another net or the mirrored strip) where they are doubtful. A
// rejected reading gets status 0.
#include <stdint.h>

#include "codereader/oned/code1d_reader.h"

// Each returns 0, -21 for a missing pointer or the error of the second
// reading; a record without the expected status is left alone.
int32_t code1d_verify_code128(const uint8_t* strip, Code2dSize strip_size,
                              CodeRecg1DRecord* record, Code1dReader* reader,
                              CodeRecgTraceWord* trace);
int32_t code1d_retry_code128(const uint8_t* strip, Code2dSize strip_size,
                             CodeRecg1DRecord* record, Code1dReader* reader,
                             CodeRecgTraceWord* trace);
int32_t code1d_verify_multi(const uint8_t* strip, Code2dSize strip_size, CodeRecg1DRecord* record,
                            int32_t width_value, Code1dReader* reader, CodeRecgTraceWord* trace);
int32_t code1d_verify_codabar93(const uint8_t* strip, Code2dSize strip_size,
                                CodeRecg1DRecord* record, Code1dReader* reader,
                                CodeRecgTraceWord* trace);
