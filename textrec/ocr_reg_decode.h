// Decoders of the recognition network's output into rows of five scored
// candidates, and the copy of those rows into a result half.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textrec/textrec_lib.h"

enum {
  OCR_REG_DECODE_ROWS = 96,
  OCR_REG_TOP = 6,          // ranks ordered per CTC step
  OCR_REG_MIN_CLASSES = 12, // the ordered ranks and their classes share a step
  OCR_REG_MAX_CLASSES = 97,
  OCR_REG_SEQ_PLANE = 97,   // sequence output: 10 planes of 97 floats
  OCR_REG_SEQ_FLOATS = 10 * OCR_REG_SEQ_PLANE,
  OCR_REG_PAIR_FLOATS = 8,  // pair-list output: floats per entry
};

struct OCR_REG_DECODE_RECORD {
  char cand[OCR_REG_DECODE_ROWS][OCR_REG_CANDS];
  uint8_t cls[OCR_REG_DECODE_ROWS][OCR_REG_CANDS];  // 0xFF: no table class
  int16_t score[OCR_REG_DECODE_ROWS][OCR_REG_CANDS];
  int32_t rows;
  int32_t rows_again;
};
static_assert(sizeof(OCR_REG_DECODE_RECORD) == 1928, "OCR_REG_DECODE_RECORD size");
static_assert(offsetof(OCR_REG_DECODE_RECORD, cls) == 480, "OCR_REG_DECODE_RECORD layout");
static_assert(offsetof(OCR_REG_DECODE_RECORD, score) == 960, "OCR_REG_DECODE_RECORD layout");
static_assert(offsetof(OCR_REG_DECODE_RECORD, rows) == 1920, "OCR_REG_DECODE_RECORD layout");

// A CTC output of T steps of C floats fits the decoder: C in 12..97 and the
// blob holds at least T x C floats.
bool ocr_reg_ctc_shape_ok(int64_t steps, int64_t classes, int64_t floats);

// Per step: the six best scores in falling order (ties keep the lower class
// first) in entries 0..5, their classes as floats in entries 6..11.
void ocr_reg_order_top6(float* out, int32_t steps, int32_t classes);
// Greedy CTC over ordered steps; at most 50 rows.
void ocr_reg_decode_ctc(const float* out, int32_t steps, int32_t classes,
                        OCR_REG_DECODE_RECORD* rec);
// 10 planes of 97 floats: plane 2q the classes of rank q, 2q + 1 their
// probabilities; at most 50 rows.
void ocr_reg_decode_sequence(const float* out, OCR_REG_DECODE_RECORD* rec);
// entries of 8 floats; at most 96 rows.
void ocr_reg_decode_pairs(const float* out, int32_t entries, OCR_REG_DECODE_RECORD* rec);

// flag 1, the first min(rows, 50) rows, mean over all rows.
void ocr_reg_copy_decoded(const OCR_REG_DECODE_RECORD* rec, OCR_REG_RESULT_HALF* half);
