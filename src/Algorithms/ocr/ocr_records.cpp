/*
 * Translates between the caller's records and the recogniser's. Filters are checked first, then
 * turned from two-word bit masks into character sets, and after recognition one result half
 * becomes text, scores and flags. The check reports bad filters, whereas the other two functions
 * clamp counts and scores without reporting.
 */
#include "src/Algorithms/ocr/ocr_records.h"

#include <string.h>

#include "src/Algorithms/include/tql_algo_status.h"

namespace {

constexpr uint64_t kWord0Bits = (1ull << TQL_OCR_WORD0_BITS) - 1;  // bits 0..61
// The remaining 95 - 62 = 33 characters use bits 0..32 of the second word.
constexpr uint64_t kWord1Bits = (1ull << (TQL_OCR_CHARSET_SIZE - TQL_OCR_WORD0_BITS)) - 1;

}  // namespace

int32_t zrk_ocr_check_filters(const TQL_OCR_PROCESS_INPUT& in) {
  if (in.filter_count < 0 || in.filter_count > TQL_OCR_MAX_FILTERS) return TQL_ALGO_ST_PARAM;
  if (in.filter_mode < 0 || in.filter_mode > 2) return TQL_ALGO_ST_PARAM;
  for (int32_t i = 0; i < in.filter_count; ++i) {
    const TQL_OCR_MASK_PAIR& m = in.masks[i];
    if ((m.word0 & ~kWord0Bits) != 0 || (m.word1 & ~kWord1Bits) != 0) return TQL_ALGO_ST_PARAM;
    // An empty mask would allow no character at its position.
    if (m.word0 == 0 && m.word1 == 0) return TQL_ALGO_ST_PARAM;
  }
  return 0;
}

void zrk_ocr_rule_from_filters(const TQL_OCR_PROCESS_INPUT& in, OCR_REG_RULE* rule) {
  memset(rule, 0, sizeof(*rule));
  static const char kChars[] = TQL_OCR_CHARSET;
  const int32_t count = in.filter_count < 0 ? 0
                        : in.filter_count > TQL_OCR_MAX_FILTERS ? TQL_OCR_MAX_FILTERS
                                                                 : in.filter_count;
  rule->length = count;
  for (int32_t i = 0; i < count; ++i) {
    rule->kind[i] = 0;
    char* set = rule->set[i];
    int n = 0;
    for (int p = 0; p < TQL_OCR_CHARSET_SIZE; ++p) {
      // Charset positions run on from word 0 into word 1, so position 65 is bit 3 of word 1.
      const bool on = p < TQL_OCR_WORD0_BITS ? ((in.masks[i].word0 >> p) & 1u) != 0
                                             : ((in.masks[i].word1 >> (p - TQL_OCR_WORD0_BITS)) & 1u) != 0;
      if (on) set[n++] = kChars[p];  // at most 95 of the 99 a set holds
    }
    set[n] = '\0';
  }
}

void zrk_ocr_fill_output(const OCR_REG_RESULT_HALF& half, int32_t filter_count,
                         TQL_OCR_PROCESS_OUTPUT* out) {
  const bool filtered = filter_count > 0;
  int32_t count = half.count < 0 ? 0 : half.count;
  if (count > TQL_OCR_MAX_CHARS) count = TQL_OCR_MAX_CHARS;
  // Extra characters beyond the filters are cut, and a shorter line stays short.
  if (filtered && count > filter_count) count = filter_count;

  for (int k = 0; k < TQL_OCR_CANDIDATES; ++k) {
    out->char_count[k] = count;
    for (int32_t j = 0; j < count; ++j) {
      const int16_t s = half.score[j][k];
      const char c = half.cand[j][k];
      // A candidate without a positive score or character shows as a question mark, so text
      // positions stay aligned across candidates.
      out->text[k][j] = (s <= 0 || c == '\0') ? '?' : c;
      out->char_score[k][j] = s <= 0 ? 0.0f : s >= 1000 ? 1.0f : (float)s / 1000.0f;
    }
    out->text[k][count] = '\0';
  }
  if (filtered) {
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j) {
      out->flag[j] = half.score[j][0] > 0 ? 1 : 0;
      // Unscored positions count as 0 in the mean: scores 900, 0 and 600 give 0.5, with flags 1,
      // 0, 1.
      sum += out->char_score[0][j];
    }
    out->score = count > 0 ? (float)(sum / count) : 0.0f;
  } else {
    // The line score is clamped to 0..1000 before scaling, so the result stays within 0..1.
    const int32_t mean = half.mean < 0 ? 0 : half.mean > 1000 ? 1000 : half.mean;
    out->score = (float)mean / 1000.0f;
  }
}
