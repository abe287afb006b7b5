// Class tables of the recognition networks and the safe conversions of
// engine floats to class indices and scores.
#pragma once

#include <stdint.h>

enum {
  OCR_REG_CLASSES = 96,  // table entries; class 96 is the blank / end mark
  OCR_REG_BLANK = 96,
};

// Recognition table (CTC and sequence models); NUL outside 0..93.
char ocr_reg_class_char(int32_t cls);
// Pair-list table (0 a space, no character); NUL outside 0..94.
char ocr_reg_pair_char(int32_t cls);
// The characters of recognition classes 62..93.
extern const char kOcrRegPunctuation[33];

// A float class value truncated toward zero; -1 for NaN or out of 0..255.
int32_t ocr_reg_class_index(float v);
// probability x 1000 truncated toward zero, held to the i16 range (NaN 0).
int16_t ocr_reg_score(float probability);
