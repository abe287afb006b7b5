/*
 * Makes the decoded text obey a rule that names the allowed characters of each position, either
 * position by position or through an edit-distance alignment that can also drop and insert
 * characters. Both ways start by copying the decoded half over the repaired one and shortening the
 * rule to the text, and both end by reordering the alternatives and taking a new mean. The decoded
 * half is only read, so it stays the source of candidates while the repaired half changes.
 */
#include "textrec/ocr_reg_repair.h"

#include <string.h>

#include "textrec/ocr_reg_classes.h"

namespace {

// Insertions may lengthen the string before deletions below shorten it, so
// the backtrace works on twice the rows a result holds.
enum { kWorkRows = 2 * OCR_REG_MAX_CHARS, kSetChars = OCR_REG_SET_SIZE - 1 };

struct Rows {
  char cand[kWorkRows][OCR_REG_CANDS];
  int16_t score[kWorkRows][OCR_REG_CANDS];
};

int32_t clamp_length(int32_t n) { return n < 0 ? 0 : n > OCR_REG_MAX_CHARS ? OCR_REG_MAX_CHARS : n; }

// S: the decoded first candidates up to the count, ended early by a NUL.
int32_t decoded_length(const OCR_REG_RESULT_HALF& d) {
  const int32_t count = clamp_length(d.count);
  int32_t n = 0;
  while (n < count && d.cand[n][0] != '\0') ++n;
  return n;
}

// Common start: the decoded half over the repaired half, L into the rule.
int32_t start(OCR_REG_RULE* rule, OCR_REG_RESULT* result, int32_t* len) {
  memcpy(&result->repaired, &result->decoded, sizeof(result->repaired));
  *len = decoded_length(result->decoded);
  // The smaller length is written back to the rule: rule 8 and text 6 give 6. L is thus never
  // above the decoded length, and a rule reused for a longer line keeps the shorter length.
  const int32_t r = clamp_length(rule->length);
  const int32_t L = r < *len ? r : *len;
  rule->length = L;
  return L;
}

// The first decoded candidate k (1..4) of character i that fits position j.
int32_t fitting_candidate(const OCR_REG_RULE* rule, const OCR_REG_RESULT_HALF& d, int32_t i,
                          int32_t j) {
  // Candidate 0 is not tried, so a return of 0 can mean that none fits.
  for (int32_t k = 1; k < OCR_REG_CANDS; ++k)
    if (ocr_reg_char_fits_rule(rule, j, d.cand[i][k])) return k;
  return 0;
}

// Fitting candidates 1..4 to the front, spaces behind; then the scores of
// spaces become 0 and of other zero-scored candidates 1; then the mean.
void order_and_fix(const OCR_REG_RULE* rule, OCR_REG_RESULT_HALF* r) {
  const int32_t count = clamp_length(r->count);
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Only characters move; scores stay with their slots. At a digit position the alternatives
    // 'O', '0', 'Q', '8' become '0', '8' and two spaces, and the last two scores drop to 0.
    char kept[OCR_REG_CANDS - 1];
    int32_t n = 0;
    for (int32_t k = 1; k < OCR_REG_CANDS; ++k)
      if (ocr_reg_char_fits_rule(rule, i, r->cand[i][k])) kept[n++] = r->cand[i][k];
    for (int32_t k = 1; k < OCR_REG_CANDS; ++k) r->cand[i][k] = k - 1 < n ? kept[k - 1] : ' ';
    for (int32_t k = 1; k < OCR_REG_CANDS; ++k) {
      if (r->cand[i][k] == ' ')
        r->score[i][k] = 0;
      else if (r->score[i][k] == 0)
        r->score[i][k] = 1;
    }
    sum += r->score[i][0];
  }
  r->mean = count == 0 ? 0 : (int32_t)(sum / count);
}

// Cell (i, j) is the least number of edits that makes the first i characters satisfy the first j
// positions. A fitting character costs 0; a replacement, removal or insertion costs 1. "A1"
// against two digits gives 1. No cell exceeds the longer length, at most 50, so a byte holds it.
void fill_table(const OCR_REG_RULE* rule, const char* s, int32_t len, int32_t L, uint8_t* D) {
  for (int32_t i = 0; i <= len; ++i) D[i * OCR_REG_ALIGN_DIM] = (uint8_t)i;
  for (int32_t j = 0; j <= L; ++j) D[j] = (uint8_t)j;
  for (int32_t i = 1; i <= len; ++i) {
    for (int32_t j = 1; j <= L; ++j) {
      const int32_t c = ocr_reg_char_fits_rule(rule, j - 1, s[i - 1]) ? 0 : 1;
      const int32_t diag = D[(i - 1) * OCR_REG_ALIGN_DIM + j - 1] + c;
      const int32_t up = D[(i - 1) * OCR_REG_ALIGN_DIM + j];
      const int32_t left = D[i * OCR_REG_ALIGN_DIM + j - 1];
      const int32_t side = (up < left ? up : left) + 1;
      D[i * OCR_REG_ALIGN_DIM + j] = (uint8_t)(diag < side ? diag : side);
    }
  }
}

}  // namespace

int32_t ocr_reg_char_fits_rule(const OCR_REG_RULE* rule, int32_t pos, char c) {
  if (pos < 0 || pos >= OCR_REG_MAX_CHARS) return 0;
  // As signed values, bytes from 0x80 up are negative and fall outside the ranges below.
  const signed char v = (signed char)c;
  switch (rule->kind[pos]) {
    case 0: {
      if (c == '\0') return 0;
      const char* set = rule->set[pos];
      for (int32_t k = 0; k < kSetChars && set[k] != '\0'; ++k)
        if (set[k] == c) return 1;
      return 0;
    }
    case 1: return v >= 'A' && v <= 'Z';
    case 2: return v >= 'a' && v <= 'z';
    case 3: return (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z');
    case 4: return v >= '0' && v <= '9';
    // strchr also finds the terminating NUL, so NUL is excluded first.
    case 5: return c != '\0' && strchr(kOcrRegPunctuation, c) != nullptr;
    case 6: return v >= 0x21 && v <= 0x7E;
    default: return 0;
  }
}

// Never shifts characters: position i is repaired only from the candidates of row i. The flag
// starts at 1 and falls to 0 as soon as one position has no fitting candidate.
int32_t ocr_reg_fix_by_position(OCR_REG_RULE* rule, OCR_REG_RESULT* result) {
  int32_t len = 0;
  const int32_t L = start(rule, result, &len);
  const OCR_REG_RESULT_HALF& d = result->decoded;
  OCR_REG_RESULT_HALF* r = &result->repaired;
  r->count = L;
  r->flag = 1;
  for (int32_t i = 0; i < L; ++i) {
    if (ocr_reg_char_fits_rule(rule, i, d.cand[i][0])) continue;
    const int32_t k = fitting_candidate(rule, d, i, i);
    if (k > 0) {
      // The characters swap but the scores do not, so slot 0 keeps the score of the replaced
      // character.
      r->cand[i][0] = d.cand[i][k];
      r->cand[i][k] = d.cand[i][0];
    } else {
      r->cand[i][0] = ' ';
      r->score[i][0] = 0;
      r->flag = 0;
    }
  }
  order_and_fix(rule, r);
  return 1;
}

// Aligns the text with the rule, then walks the table back from its end and edits a working copy.
// D must hold OCR_REG_ALIGN_DIM squared bytes and needs no initial content. With three digit
// positions and "1A23" the distance is 1, the walk drops the row of 'A', and "123" remains.
int32_t ocr_reg_fix_by_template(OCR_REG_RULE* rule, OCR_REG_RESULT* result, uint8_t* D) {
  int32_t len = 0;
  const int32_t L = start(rule, result, &len);
  const OCR_REG_RESULT_HALF& d = result->decoded;
  OCR_REG_RESULT_HALF* r = &result->repaired;
  char s[OCR_REG_MAX_CHARS + 1] = {};
  for (int32_t i = 0; i < len; ++i) s[i] = d.cand[i][0];
  fill_table(rule, s, len, L, D);
  const auto at = [D](int32_t i, int32_t j) { return (int32_t)D[i * OCR_REG_ALIGN_DIM + j]; };
  const int32_t distance = at(len, L);
  // Up to four edits still count as a match, but a position left without a fitting character
  // clears the flag later.
  r->flag = distance <= 4 ? 1 : 0;
  // At distance 0 the lengths agree and each character fits, so only the alternatives need
  // ordering.
  if (distance == 0) {
    order_and_fix(rule, r);
    return 1;
  }

  // W is the first candidate column of the work rows.
  static_assert(sizeof(Rows::cand[0]) == sizeof(r->cand[0]), "row layout");
  Rows w;
  memset(&w, 0, sizeof(w));
  memcpy(w.cand, r->cand, sizeof(r->cand));
  memcpy(w.score, r->score, sizeof(r->score));
  int32_t wlen = len;
  const auto remove_row = [&](int32_t i) {
    memmove(w.cand[i], w.cand[i + 1], sizeof(w.cand[0]) * (size_t)(kWorkRows - 1 - i));
    memmove(w.score[i], w.score[i + 1], sizeof(w.score[0]) * (size_t)(kWorkRows - 1 - i));
    --wlen;
  };
  // Row i keeps a copy of its old content after the shift, so an inserted row starts with its
  // neighbour's candidates and scores.
  const auto open_row = [&](int32_t i) {
    memmove(w.cand[i + 1], w.cand[i], sizeof(w.cand[0]) * (size_t)(kWorkRows - 1 - i));
    memmove(w.score[i + 1], w.score[i], sizeof(w.score[0]) * (size_t)(kWorkRows - 1 - i));
    ++wlen;
  };
  const auto no_fit = [&](int32_t i) {
    w.cand[i][0] = ' ';
    w.score[i][0] = 0;
    r->flag = 0;
  };

  // Walking from the end keeps rows 0..i-1 of the working copy untouched, so i indexes both the
  // decoded rows and the working rows. An edit at i shifts only rows already dealt with.
  int32_t i = len, j = L;
  while (i >= 0 && j >= 0 && i + j > 0) {
    if (i > 0 && j > 0 && at(i - 1, j - 1) <= at(i - 1, j) && at(i - 1, j - 1) <= at(i, j - 1)) {
      --i;
      --j;
      // The diagonal is the least of the three neighbours here, so an equal value means that the
      // character fits; otherwise the cell is one higher and a replacement is due.
      if (at(i + 1, j + 1) == at(i, j)) continue;
      const int32_t k = fitting_candidate(rule, d, i, j);
      if (k > 0) {
        w.cand[i][0] = d.cand[i][k];
        w.cand[i][k] = d.cand[i][0];
      } else {
        no_fit(i);
      }
    } else if (j == 0 || (i > 0 && at(i - 1, j) <= at(i, j - 1))) {
      // The character is surplus: either no positions are left or dropping it costs no more than
      // inserting.
      --i;
      remove_row(i);
    } else {
      --j;
      // Position j has no character of its own, so candidates come from the rows around the gap.
      // Between two rows they alternate by rank: previous 0, next 0, previous 1, and so on. At
      // either end of the text only the one adjacent row is used.
      char list[2 * OCR_REG_CANDS] = {};
      for (int32_t k = 0; k < OCR_REG_CANDS; ++k) {
        if (i == len && i > 0) {
          list[k] = d.cand[i - 1][k];
        } else if (i == 0) {
          list[k] = d.cand[0][k];
        } else {
          list[2 * k] = d.cand[i - 1][k];
          list[2 * k + 1] = d.cand[i][k];
        }
      }
      if (wlen >= kWorkRows) {  // cannot happen for L <= 50; keeps the rows in bounds
        no_fit(i < kWorkRows ? i : kWorkRows - 1);
        continue;
      }
      open_row(i);
      const char previous = w.cand[i][0];
      int32_t e = 0;
      while (e < 2 * OCR_REG_CANDS && !(list[e] != '\0' && ocr_reg_char_fits_rule(rule, j, list[e])))
        ++e;
      if (e < 2 * OCR_REG_CANDS) {
        w.cand[i][0] = list[e];
        // The network gave no score for an inserted character; 1 keeps it apart from the 0 of an
        // unfilled position.
        w.score[i][0] = 1;
        // An entry behind the first five leaves the other slots as they are.
        if (e >= 1 && e < OCR_REG_CANDS) w.cand[i][e] = previous;
      } else {
        no_fit(i);
      }
    }
  }
  // Removals and insertions have brought the text to L rows, at most 50, so the part copied back
  // holds all of it.
  memcpy(r->cand, w.cand, sizeof(r->cand));
  memcpy(r->score, w.score, sizeof(r->score));
  r->count = L;
  order_and_fix(rule, r);
  return 1;
}

// Any other mode returns 1 without touching the rule or the result; table is used by the template
// mode alone.
int32_t ocr_reg_repair(int32_t mode, OCR_REG_RULE* rule, OCR_REG_RESULT* result, uint8_t* table) {
  if (mode == OCR_REG_REPAIR_TEMPLATE) return ocr_reg_fix_by_template(rule, result, table);
  if (mode == OCR_REG_REPAIR_POSITION) return ocr_reg_fix_by_position(rule, result);
  return 1;
}
