// Filters as repair rules, input checks and the output record.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/ocr/ocr_records.h"

namespace {

// The filter count follows from the number of masks given, and all other fields are zero, the
// image pointer included. The result suits the filter functions but not a full run. The list must
// fit the record's mask array.
TQL_OCR_PROCESS_INPUT input_with(std::initializer_list<TQL_OCR_MASK_PAIR> masks, int32_t mode = 2) {
  TQL_OCR_PROCESS_INPUT in;
  memset(&in, 0, sizeof(in));
  int i = 0;
  for (const TQL_OCR_MASK_PAIR& m : masks) in.masks[i++] = m;
  in.filter_count = i;
  in.filter_mode = mode;
  return in;
}

// The table has 62 characters in word 0 and 33 in word 1. Bits 0 to 61 and 0 to 32 are therefore
// the valid ones, and the cases with bit 62 and bit 33 sit just past each end.
TEST(OcrRecords, FilterChecks) {
  struct Case {
    const char* what;
    TQL_OCR_PROCESS_INPUT in;
    int32_t status;
  } cases[] = {
      {"all characters", input_with({{0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull}}), 0},
      {"digits", input_with({{0x3FF, 0}}), 0},
      {"space alone", input_with({{0, 1}}), 0},
      {"no filters", input_with({}, 0), 0},
      {"word 0 bit 62", input_with({{1ull << 62, 0}}), TQL_ALGO_ST_PARAM},
      {"word 1 bit 33", input_with({{1, 1ull << 33}}), TQL_ALGO_ST_PARAM},
      {"both words zero", input_with({{0x3FF, 0}, {0, 0}}), TQL_ALGO_ST_PARAM},
      {"mode 3", input_with({{0x3FF, 0}}, 3), TQL_ALGO_ST_PARAM},
      {"mode -1", input_with({{0x3FF, 0}}, -1), TQL_ALGO_ST_PARAM},
  };
  for (const Case& c : cases) EXPECT_EQ(zrk_ocr_check_filters(c.in), c.status) << c.what;

  TQL_OCR_PROCESS_INPUT in = input_with({});
  // The values next to the allowed range of 0 to 50.
  for (int32_t count : {-1, 51}) {
    in.filter_count = count;
    EXPECT_EQ(zrk_ocr_check_filters(in), TQL_ALGO_ST_PARAM) << count;
  }
  // Masks beyond the filter count are not read.
  in = input_with({{0x3FF, 0}});
  // Every bit is set, invalid ones too, so reading this mask would turn the result into a refusal.
  in.masks[1] = TQL_OCR_MASK_PAIR{~0ull, ~0ull};
  EXPECT_EQ(zrk_ocr_check_filters(in), 0);
}

TEST(OcrRecords, MasksBecomeKindZeroSetsOfTheirCharacters) {
  const TQL_OCR_PROCESS_INPUT in =
      input_with({{0x3FF, 0}, {0xC00, 0}, {0, 1}, {0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},
                  {0xFFFFFFC00ull, 0}, {1ull << 36, 1ull << 32}});
  OCR_REG_RULE rule;
  // The filler makes entries that the conversion leaves unwritten visible: the sets after the
  // sixth must come back empty, not merely untouched.
  memset(&rule, 0x5A, sizeof(rule));
  zrk_ocr_rule_from_filters(in, &rule);
  EXPECT_EQ(rule.length, 6);
  // 0xC00 is bits 10 and 11, hence "AB". The last mask joins both words: bit 36 is 'a', and bit 32
  // of word 1 is table position 62 + 32 = 94, the final '~'.
  const std::string want[] = {"0123456789", "AB", " ", TQL_OCR_CHARSET,
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "a~"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rule.kind[i], 0) << i;
    EXPECT_EQ(std::string(rule.set[i]), want[i]) << i;
  }
  for (int i = 6; i < 50; ++i) EXPECT_EQ(rule.set[i][0], '\0');
}

// The list gives the best score of each position and needs one entry per character of the text.
// The other candidates are the same everywhere: 'b', 'c', 'd' and 'e' with scores 100, 200, 300
// and 0.
OCR_REG_RESULT_HALF half_of(const char* text, std::initializer_list<int16_t> best, int32_t mean) {
  OCR_REG_RESULT_HALF h;
  memset(&h, 0, sizeof(h));
  h.flag = 1;
  h.count = (int32_t)strlen(text);
  h.mean = mean;
  int j = 0;
  for (int16_t s : best) {
    h.cand[j][0] = text[j];
    h.score[j][0] = s;
    for (int k = 1; k < 5; ++k) {
      h.cand[j][k] = (char)('a' + k);
      h.score[j][k] = (int16_t)(k == 4 ? 0 : 100 * k);
    }
    ++j;
  }
  return h;
}

TEST(OcrRecords, OutputWithoutFiltersIsTheDecodedLine) {
  const OCR_REG_RESULT_HALF h = half_of("AB7", {900, 0, 1000}, 633);
  TQL_OCR_PROCESS_OUTPUT out;
  memset(&out, 0, sizeof(out));
  zrk_ocr_fill_output(h, 0, &out);
  EXPECT_STREQ(out.text[0], "A?7");
  EXPECT_STREQ(out.text[1], "bbb");
  EXPECT_STREQ(out.text[4], "???");  // candidate 4 scored zero everywhere
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out.char_count[k], 3);
  EXPECT_FLOAT_EQ(out.char_score[0][0], 0.9f);
  EXPECT_FLOAT_EQ(out.char_score[0][1], 0.0f);
  // Candidate 2 has 100 * 2 = 200 thousandths at every position.
  EXPECT_FLOAT_EQ(out.char_score[2][2], 0.2f);
  EXPECT_FLOAT_EQ(out.score, 0.633f);
  for (int j = 0; j < 50; ++j) EXPECT_EQ(out.flag[j], 0);
}

TEST(OcrRecords, OutputWithFiltersIsCappedFlaggedAndAveraged) {
  const OCR_REG_RESULT_HALF h = half_of("X1Y2", {800, 0, 600, 400}, 77);
  TQL_OCR_PROCESS_OUTPUT out;
  memset(&out, 0, sizeof(out));
  // Three filters against four characters: the '2' and its score of 400 must not reach the text,
  // the flags or the average.
  zrk_ocr_fill_output(h, 3, &out);
  EXPECT_STREQ(out.text[0], "X?Y");
  EXPECT_EQ(out.char_count[0], 3);
  // The cap holds for the other candidate rows as well as for the best one.
  EXPECT_EQ(out.char_count[4], 3);
  const int32_t flags[] = {1, 0, 1, 0, 0};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(out.flag[j], flags[j]) << j;
  // 1.4 / 3, about 0.467; the line mean of 77 is ignored once filters are set.
  EXPECT_FLOAT_EQ(out.score, (0.8f + 0.0f + 0.6f) / 3.0f);
  EXPECT_FLOAT_EQ(out.char_score[0][3], 0.0f);  // beyond the line
}

TEST(OcrRecords, OutOfRangeCountsAndScoresStayInsideTheRecord) {
  OCR_REG_RESULT_HALF h = half_of("Q", {1500}, 4000);
  // The count is limited to the 50 positions of the record, which leaves index 50 for the
  // terminator. Scores of 1500 and 4000 are both held at 1.0.
  h.count = 77;
  TQL_OCR_PROCESS_OUTPUT out;
  memset(&out, 0, sizeof(out));
  zrk_ocr_fill_output(h, 0, &out);
  EXPECT_EQ(out.char_count[0], 50);
  EXPECT_EQ(out.text[0][50], '\0');
  EXPECT_FLOAT_EQ(out.char_score[0][0], 1.0f);
  EXPECT_FLOAT_EQ(out.score, 1.0f);
  // A negative count reads as an empty line. The output is cleared again first, so text from the
  // previous fill cannot affect the check.
  h.count = -4;
  memset(&out, 0, sizeof(out));
  zrk_ocr_fill_output(h, 0, &out);
  EXPECT_EQ(out.char_count[0], 0);
  EXPECT_STREQ(out.text[0], "");
}

}  // namespace
