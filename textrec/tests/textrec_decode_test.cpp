// Decoders: top-six ordering against std::stable_sort, the greedy CTC rules,
// the sequence and pair-list decoders and the copy into a result half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "textrec/ocr_reg_classes.h"
#include "textrec/ocr_reg_decode.h"

namespace textrec_test {
namespace {

// Checks each decoder on hand-built engine output whose right answer is known. CTC scores first go
// through ocr_reg_order_top6, which rewrites every step in place as six scores followed by six
// class numbers; ocr_reg_decode_ctc reads that form, while the sequence and pair-list decoders
// take their raw layouts directly. All three fill an OCR_REG_DECODE_RECORD, and
// ocr_reg_copy_decoded turns it into a result half with flag, count and mean. Scores come out as
// thousandths, so 0.875 reads 875.
TEST(TextrecDecode, TopSixOrderingMatchesAStableSort) {
  std::mt19937 rng(5);
  // An ordered step takes 12 floats, so 12 classes is the tightest case: the result overwrites the
  // whole step.
  for (int32_t classes : {12, 13, 50, 97}) {
    for (int32_t levels : {3, 20, 1000}) {  // few levels: many ties
      SCOPED_TRACE(testing::Message() << classes << " classes, " << levels << " levels");
      const int32_t steps = 40;
      std::vector<float> out((size_t)steps * classes);
      std::uniform_int_distribution<int> pick(0, levels - 1);
      // Equal picks give bit-identical floats, so ties are exact. With 3 levels the values are 0,
      // 1/3 and 2/3, and 12 classes must tie.
      for (float& v : out) v = (float)pick(rng) / (float)levels;
      // The ordering overwrites its input, so the reference needs the untouched scores.
      std::vector<float> ref = out;
      ocr_reg_order_top6(out.data(), steps, classes);
      for (int32_t t = 0; t < steps; ++t) {
        const float* s = ref.data() + (size_t)t * classes;
        std::vector<int32_t> idx(classes);
        std::iota(idx.begin(), idx.end(), 0);
        // A strict comparison under a stable sort leaves equal scores in ascending class order, so
        // the lower class has to win each tie.
        std::stable_sort(idx.begin(), idx.end(), [s](int32_t a, int32_t b) { return s[a] > s[b]; });
        const float* o = out.data() + (size_t)t * classes;
        for (int32_t r = 0; r < 6; ++r) {
          ASSERT_EQ(o[r], s[idx[r]]) << "step " << t << " rank " << r;
          ASSERT_EQ(o[6 + r], (float)idx[r]) << "step " << t << " rank " << r;
        }
      }
    }
  }
}

// T ordered steps of C = 97 whose ranks are given: rank r of step t is
// class ranks[t][r] with probability 0.875 - 0.125 r (exact in binary).
std::vector<float> ordered_steps(const std::vector<std::vector<int32_t>>& ranks) {
  std::vector<float> out(ranks.size() * 97, 0.0f);
  for (size_t t = 0; t < ranks.size(); ++t) {
    // The background stays at or below 0.0006, far under the lowest listed rank of 0.25, so it
    // never enters the top six.
    for (int32_t c = 0; c < 97; ++c) out[t * 97 + c] = 0.0001f * (float)(c % 7);
    std::vector<int32_t> order = ranks[t];
    // Short lists are filled with the lowest unused classes: {96} becomes 96, 0, 1, 2, 3, 4.
    for (int32_t c = 0; c < 97 && order.size() < 6; ++c)
      if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    for (size_t r = 0; r < order.size(); ++r) out[t * 97 + order[r]] = 0.875f - 0.125f * (float)r;
  }
  ocr_reg_order_top6(out.data(), (int32_t)ranks.size(), 97);
  return out;
}

std::string chars(const OCR_REG_DECODE_RECORD& rec) {
  std::string s;
  for (int32_t i = 0; i < rec.rows; ++i) s.push_back(rec.cand[i][0]);
  return s;
}

TEST(TextrecDecode, GreedyCtcRules) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> steps;
    // A std::string, because the expected text can hold NULs: classes 94 and 95 give a NUL
    // character but still count as rows.
    std::string text;
  } cases[] = {
      {"all blank", {{96}, {96}, {96}}, ""},
      {"a blank breaks a repeat", {{5}, {5}, {96}, {5}}, "55"},
      {"repeats merge", {{5}, {5}, {5}}, "5"},
      {"NUL classes", {{94}, {95}, {10}}, std::string("\0\0A", 3)},
      {"no steps", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> out = ordered_steps(c.steps);
    OCR_REG_DECODE_RECORD rec;
    // Garbage in the record shows that the decoder sets what the copy reads, the row count for
    // zero steps included.
    memset(&rec, 0xEE, sizeof(rec));
    ocr_reg_decode_ctc(out.data(), (int32_t)c.steps.size(), 97, &rec);
    EXPECT_EQ(chars(rec), c.text);
    OCR_REG_RESULT_HALF half{};
    ocr_reg_copy_decoded(&rec, &half);
    EXPECT_EQ(half.flag, 1);
    EXPECT_EQ(half.count, (int32_t)c.text.size());
    // Each kept character scores 0.875, so the mean is 875 for any length; an empty line gives 0
    // instead of a division by zero.
    EXPECT_EQ(half.mean, c.text.empty() ? 0 : 875);
  }
  // A blank at rank 2: the candidates come from ranks 0, 1, 3, 4 and 5.
  std::vector<float> out = ordered_steps({{1, 2, 96, 3, 4, 5}});
  OCR_REG_DECODE_RECORD rec;
  ocr_reg_decode_ctc(out.data(), 1, 97, &rec);
  ASSERT_EQ(rec.rows, 1);
  EXPECT_EQ(std::string(rec.cand[0], 5), "12345");
  // The blank's own score, 625 at rank 2, is dropped together with it, so 500 follows 750.
  const int16_t scores[5] = {875, 750, 500, 375, 250};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rec.score[0][k], scores[k]) << k;
}

TEST(TextrecDecode, CtcStopsAtFiftyCharacters) {
  std::vector<std::vector<int32_t>> steps;
  // Neighbouring steps differ, so nothing merges and each step read yields one character. Row 49
  // comes from an odd step, hence 'B'.
  for (int32_t t = 0; t < 60; ++t) steps.push_back({t % 2 == 0 ? 10 : 11});
  std::vector<float> out = ordered_steps(steps);
  // Steps 51 to 60 are not read: poison them.
  std::fill(out.begin() + 50 * 97, out.end(), std::nanf(""));
  OCR_REG_DECODE_RECORD rec;
  ocr_reg_decode_ctc(out.data(), 60, 97, &rec);
  EXPECT_EQ(rec.rows, 50);
  EXPECT_EQ(rec.cand[49][0], 'B');
  // The last argument is the number of floats available, and 60 x 97 needs all 5820. Class counts
  // 11 and 98 are refused although their 22 and 196 floats would fit.
  EXPECT_TRUE(ocr_reg_ctc_shape_ok(60, 97, 60 * 97));
  EXPECT_FALSE(ocr_reg_ctc_shape_ok(60, 97, 60 * 97 - 1));
  EXPECT_FALSE(ocr_reg_ctc_shape_ok(2, 11, 100));
  EXPECT_FALSE(ocr_reg_ctc_shape_ok(2, 98, 1000));
  EXPECT_FALSE(ocr_reg_ctc_shape_ok(-1, 97, 1000));
}

// A sequence output: classes[q][p] and probabilities[q][p] for five ranks.
std::vector<float> sequence_out(const std::vector<std::vector<float>>& cls,
                                const std::vector<std::vector<float>>& prob) {
  // Ten planes of 97: plane 2q holds the classes of rank q, plane 2q + 1 its probabilities.
  // Filling with 96 puts the end mark behind the listed positions.
  std::vector<float> out(10 * 97, 96.0f);
  for (int q = 0; q < 5; ++q) {
    for (size_t p = 0; p < 97; ++p) out[(2 * q + 1) * 97 + p] = 0.0f;
    // The length of cls[q] also bounds the reads from prob[q], so both lists need the same length.
    for (size_t p = 0; p < cls[q].size(); ++p) {
      out[(2 * q) * 97 + p] = cls[q][p];
      out[(2 * q + 1) * 97 + p] = prob[q][p];
    }
  }
  return out;
}

TEST(TextrecDecode, SequenceScoresAndEndMark) {
  // Position 0: rank-0 probability 0.003 (score 5); position 1: rank 1 beats
  // rank 0 (0.9 against 0.05: 49); position 2: classes outside the table and
  // a blank at rank 3; position 3 ends the line.
  const float nan = std::nanf("");
  std::vector<float> out = sequence_out(
      {{10, 11, 200, 96}, {1, 2, -3, 0}, {2, 3, nan, 0}, {3, 4, 96, 0}, {4, 5, 95, 0}},
      {{0.003f, 0.05f, 0.5f, 0}, {0.001f, 0.9f, 0.625f, 0}, {0, 0, 0.3f, 0}, {0, 0, 0.2f, 0},
       {0, 0, 0.1f, 0}});
  OCR_REG_DECODE_RECORD rec;
  ocr_reg_decode_sequence(out.data(), &rec);
  ASSERT_EQ(rec.rows, 3);
  EXPECT_EQ(std::string(rec.cand[0], 5), "A1234");
  // Tiny scores are lifted to 5 minus the rank: 0.003 becomes 5 and 0.001 becomes 4. Larger ones
  // are held one below the rank before, as 900 after 50 gives 49.
  const int16_t s0[5] = {5, 4, 3, 2, 1};
  for (int q = 0; q < 5; ++q) EXPECT_EQ(rec.score[0][q], s0[q]) << q;
  EXPECT_EQ(rec.score[1][0], 50);
  EXPECT_EQ(rec.score[1][1], 49);
  // Classes 200, -3, NaN and 95 give NUL. Class 96 is a space at rank 3, whereas at rank 0 it ends
  // the line.
  EXPECT_EQ(std::string(rec.cand[2], 5), std::string("\0\0\0 \0", 5));
  EXPECT_EQ(rec.score[2][0], 500);
  EXPECT_EQ(rec.score[2][1], 499);  // 625 is not below 500
}

TEST(TextrecDecode, PairListRows) {
  std::vector<float> out;
  const auto entry = [&out](float c0, float s0, float c1, float s1) {
    const float e[8] = {0, 0, 0, 0, c0, s0, c1, s1};
    out.insert(out.end(), e, e + 8);
  };
  // Pair lists number characters from 1 with lower case before upper case, so 11 is 'a' here but
  // 'B' in the CTC table.
  entry(11, 0.9f, 37, 0.05f);   // a / A
  entry(0, 0.9f, 5, 0.5f);      // no character: no row
  entry(94, 0.8f, 300, 0.1f);   // '^', a class outside the table
  entry(1, 0.7f, 0, 0.0f);      // '0' / space
  OCR_REG_DECODE_RECORD rec;
  ocr_reg_decode_pairs(out.data(), 4, &rec);
  // A first class of 0 drops the entry even with a usable second class; 0 in second place is just
  // a space.
  ASSERT_EQ(rec.rows, 3);
  EXPECT_EQ(std::string(rec.cand[0], 5), std::string("aA\0\0\0", 5));
  EXPECT_EQ(std::string(rec.cand[1], 2), std::string("^\0", 2));
  EXPECT_EQ(std::string(rec.cand[2], 2), "0 ");
  EXPECT_EQ(rec.score[0][0], 900);
  EXPECT_EQ(rec.score[0][1], 50);
  EXPECT_EQ(rec.score[0][2], 0);

  // More rows than a result holds: the record keeps 96, the result 50, and
  // the mean covers all rows.
  out.clear();
  for (int e = 0; e < 120; ++e) entry(1 + e % 10, e < 50 ? 0.5f : 0.2f, 0, 0);
  ocr_reg_decode_pairs(out.data(), 120, &rec);
  EXPECT_EQ(rec.rows, 96);
  EXPECT_EQ(rec.rows_again, 96);
  OCR_REG_RESULT_HALF half{};
  ocr_reg_copy_decoded(&rec, &half);
  EXPECT_EQ(half.count, 50);
  // (25000 + 9200) / 96 is 356 in integers; a mean over the 50 copied rows would be 500.
  EXPECT_EQ(half.mean, (50 * 500 + 46 * 200) / 96);
}

TEST(TextrecDecode, ClassAndScoreConversions) {
  struct Case {
    float v;
    int32_t cls;
  } cases[] = {{0.0f, 0}, {-0.5f, 0}, {-1.0f, -1}, {96.9f, 96}, {255.5f, 255}, {256.0f, -1},
               {std::nanf(""), -1}, {1e30f, -1}};
  // The fraction is cut toward zero before the range check, so -0.5 is class 0 and 255.5 is 255;
  // -1 stands for values outside 0 to 255 and for NaN.
  for (const Case& c : cases) EXPECT_EQ(ocr_reg_class_index(c.v), c.cls) << c.v;
  EXPECT_EQ(ocr_reg_score(0.9999f), 999);
  EXPECT_EQ(ocr_reg_score(-0.0019f), -1);
  // Scores are 16 bits wide, so large values saturate instead of wrapping.
  EXPECT_EQ(ocr_reg_score(1e9f), 32767);
  EXPECT_EQ(ocr_reg_score(std::nanf("")), 0);
  EXPECT_EQ(ocr_reg_class_char(62), '[');
  EXPECT_EQ(ocr_reg_class_char(93), '^');
  EXPECT_EQ(ocr_reg_class_char(94), '\0');
  EXPECT_EQ(ocr_reg_pair_char(0), ' ');
  EXPECT_EQ(ocr_reg_pair_char(63), '-');
  EXPECT_EQ(ocr_reg_pair_char(95), '\0');
}

}  // namespace
}  // namespace textrec_test
