// Value lists in hyper-parameter text ("key:v0 v1 v2"): each value followed
// by exactly one separator character. Numbers in the "C" conventions
// whatever the process locale.
#pragma once

#include <cstdint>

// Up to cap integers after key; stops at the first value that cannot be
// read. The number read (0 when the key is absent).
int32_t cnn_read_int_list(const char* text, const char* key, int32_t* values, int32_t cap);

// Up to cap floats after key, as cnn_read_int_list.
int32_t cnn_read_float_list(const char* text, const char* key, float* values, int32_t cap);

// One integer at p (leading blanks, optional sign, digits, within int32);
// the position after it, or null when none can be read.
const char* cnn_scan_int(const char* p, int32_t* value);

// One float at p (leading blanks, optional sign, a number in the "C" form);
// the position after it, or null when none can be read.
const char* cnn_scan_float(const char* p, float* value);
