#pragma once
// Code 128 check and text from a class sequence (forward values 0..106,
// backward values + 108).
#include <stdint.h>

#include "codereader/oned/code1d_record.h"

// (start + sum of i x value[i]) mod 103 against value[n - 2]; 1 when it holds.
int32_t code1d_code128_checksum(const uint32_t* values, int32_t count);
// Text of the data values 1..n-3 into `text` (capacity bytes, zero-terminated);
// the length, or -1 when the text does not fit.
int32_t code1d_code128_text(const uint32_t* values, int32_t count, char* text, int32_t capacity);
// Two digits of a set-C value.
void code1d_code128_digits(uint32_t value, char* out);

// Status: 1 decoded; -1 position check failed (mode 1); -2 empty; -3 a class
// 264 (or a text too long); -4 a class above 214; -5 mixed directions; -6 no
// start or stop; -7 a start inside; -8 a stop inside; -9 check wrong.
// Returns -21 for nulls, -26 for a count outside 0..256.
int32_t code1d_code128_decode(const uint32_t* classes, const uint8_t* confidences, int32_t count,
                              const uint8_t* rows, int32_t row_width, int32_t mode,
                              CodeRecg1DRecord* record, int32_t* status);
