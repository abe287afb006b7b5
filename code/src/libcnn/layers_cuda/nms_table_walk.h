// Host half of the table suppression: the greedy walk over an overlap table
// copied back from the device (triangular or square form).
#pragma once

#include <cstdint>

enum { CNN_NMS_TABLE_TRIANGULAR = 0, CNN_NMS_TABLE_SQUARE = 1 };

// Words of the table of n boxes: 64 c (c + 1) / 2 triangular, n c square,
// c = ceil(n / 64); 0 for n <= 0.
int64_t cnn_nms_table_words(int32_t n, int32_t form);

extern "C" {

// Visits the n score-sorted boxes in order: box r is kept when no kept box
// before it overlaps it and fewer than max_keep are kept; a kept box's row
// is ORed into the mask from its own group on. mask holds ceil(n / 64) words
// (cleared here); keep receives the kept indices (room for min(n, max_keep)).
// Returns the kept count, 0 for n <= 0 or max_keep <= 0.
int32_t cnn_nms_table_walk(const uint64_t* table, int32_t n, int32_t form, int32_t max_keep,
                           uint64_t* mask, int32_t* keep);

}  // extern "C"
