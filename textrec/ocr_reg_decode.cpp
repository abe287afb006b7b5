/*
 * Turns raw network floats into rows of ranked candidates and hands the leading rows to a result
 * half. The CTC path has a fixed order: check the shape, order each step in place, then decode,
 * because the decoder reads ranks and classes from where the ordering put them. The sequence and
 * pair decoders read the output directly. Each decoder clears the record first and sets the row
 * count last.
 */
#include "textrec/ocr_reg_decode.h"

#include <string.h>

#include "textrec/ocr_reg_classes.h"

namespace {

void clear(OCR_REG_DECODE_RECORD* rec) { memset(rec, 0, sizeof(*rec)); }

void set_rows(OCR_REG_DECODE_RECORD* rec, int32_t rows) {
  rec->rows = rows;
  rec->rows_again = rows;
}

uint8_t class_byte(int32_t cls) { return cls >= 0 && cls < 255 ? (uint8_t)cls : 0xFF; }

}  // namespace

bool ocr_reg_ctc_shape_ok(int64_t steps, int64_t classes, int64_t floats) {
  // The upper bound protects the index array in ocr_reg_order_top6; the lower one gives slots
  // 0..11 room in a step.
  if (classes < OCR_REG_MIN_CLASSES || classes > OCR_REG_MAX_CLASSES) return false;
  if (steps < 0 || floats < 0) return false;
  // Dividing avoids a product that could overflow: 3880 floats of 97 classes allow 40 steps.
  return steps <= floats / classes;
}

void ocr_reg_order_top6(float* out, int32_t steps, int32_t classes) {
  float index[OCR_REG_MAX_CLASSES];
  for (int32_t t = 0; t < steps; ++t) {
    float* s = out + (int64_t)t * classes;
    for (int32_t k = 0; k < classes; ++k) index[k] = (float)k;
    for (int32_t i = 0; i < OCR_REG_TOP; ++i) {
      // Each pass carries the largest remaining score forward to slot i, and its class moves
      // along. {0.1, 0.7, 0.2} becomes {0.7, 0.1, 0.2} after the first pass, with classes {1, 0,
      // 2}.
      for (int32_t k = classes - 1; k > i; --k) {
        if (s[k] > s[k - 1]) {
          const float v = s[k];
          s[k] = s[k - 1];
          s[k - 1] = v;
          const float c = index[k];
          index[k] = index[k - 1];
          index[k - 1] = c;
        }
      }
    }
    for (int32_t i = 0; i < OCR_REG_TOP; ++i) s[OCR_REG_TOP + i] = index[i];
  }
}

void ocr_reg_decode_ctc(const float* out, int32_t steps, int32_t classes,
                        OCR_REG_DECODE_RECORD* rec) {
  clear(rec);
  int32_t rows = 0;
  int32_t prev = -1;
  for (int32_t t = 0; t < steps && rows < OCR_REG_MAX_CHARS; ++t) {
    const float* s = out + (int64_t)t * classes;
    const int32_t best = ocr_reg_class_index(s[OCR_REG_TOP]);
    // prev is updated on skipped steps too, so a blank separates equal characters: 10, 10, 96, 10
    // gives "AA". The t > 0 test keeps a first step of class -1 from matching the initial prev.
    const bool skip = best == OCR_REG_BLANK || (t > 0 && best == prev);
    prev = best;
    if (skip) continue;
    int32_t j = 0;
    // Six ranks feed five slots, because one of them may be the blank.
    for (int32_t k = 0; k < OCR_REG_TOP && j < OCR_REG_CANDS; ++k) {
      const int32_t cls = ocr_reg_class_index(s[OCR_REG_TOP + k]);
      if (cls == OCR_REG_BLANK) continue;
      rec->cand[rows][j] = ocr_reg_class_char(cls);
      rec->cls[rows][j] = class_byte(cls);
      rec->score[rows][j] = ocr_reg_score(s[k]);
      ++j;
    }
    ++rows;
  }
  set_rows(rec, rows);
}

void ocr_reg_decode_sequence(const float* out, OCR_REG_DECODE_RECORD* rec) {
  clear(rec);
  int32_t rows = 0;
  for (int32_t p = 0; p < OCR_REG_MAX_CHARS; ++p) {
    if (ocr_reg_class_index(out[p]) == OCR_REG_BLANK) break;
    for (int32_t q = 0; q < OCR_REG_CANDS; ++q) {
      // For q = 1 and p = 3 the class is at 2 * 97 + 3 = 197 and its probability at 294.
      const int32_t cls = ocr_reg_class_index(out[(2 * q) * OCR_REG_SEQ_PLANE + p]);
      const int16_t score = ocr_reg_score(out[(2 * q + 1) * OCR_REG_SEQ_PLANE + p]);
      rec->cand[p][q] = cls == OCR_REG_BLANK ? ' ' : ocr_reg_class_char(cls);
      rec->cls[p][q] = class_byte(cls);
      // The floor is 5, 4, 3, 2, 1 by rank, so no score is 0, and the step below still leaves rank
      // 1 at 4 or more.
      rec->score[p][q] = score < 5 - q ? (int16_t)(5 - q) : score;
    }
    if (rec->score[p][1] >= rec->score[p][0]) rec->score[p][1] = (int16_t)(rec->score[p][0] - 1);
    rows = p + 1;
  }
  set_rows(rec, rows);
}

void ocr_reg_decode_pairs(const float* out, int32_t entries, OCR_REG_DECODE_RECORD* rec) {
  clear(rec);
  int32_t rows = 0;
  for (int32_t e = 0; e < entries && rows < OCR_REG_DECODE_ROWS; ++e) {
    const float* v = out + (int64_t)e * OCR_REG_PAIR_FLOATS;
    const int32_t first = ocr_reg_class_index(v[4]);
    // Class 0 in first place marks an entry that yields no row.
    if (first == 0) continue;
    const int32_t second = ocr_reg_class_index(v[6]);
    rec->cand[rows][0] = ocr_reg_pair_char(first);
    rec->cls[rows][0] = class_byte(first);
    rec->score[rows][0] = ocr_reg_score(v[5]);
    rec->cand[rows][1] = ocr_reg_pair_char(second);
    rec->cls[rows][1] = class_byte(second);
    rec->score[rows][1] = ocr_reg_score(v[7]);
    ++rows;
  }
  set_rows(rec, rows);
}

void ocr_reg_copy_decoded(const OCR_REG_DECODE_RECORD* rec, OCR_REG_RESULT_HALF* half) {
  const int32_t rows = rec->rows < 0 ? 0 : rec->rows > OCR_REG_DECODE_ROWS ? OCR_REG_DECODE_ROWS
                                                                            : rec->rows;
  const int32_t count = rows < OCR_REG_MAX_CHARS ? rows : OCR_REG_MAX_CHARS;
  half->flag = 1;
  half->count = count;
  int64_t sum = 0;
  // With 60 rows the mean covers all 60, while 50 are copied.
  for (int32_t i = 0; i < rows; ++i) sum += rec->score[i][0];
  half->mean = rows == 0 ? 0 : (int32_t)(sum / rows);
  memcpy(half->cand, rec->cand, sizeof(half->cand[0]) * (size_t)count);
  memcpy(half->score, rec->score, sizeof(half->score[0]) * (size_t)count);
}
