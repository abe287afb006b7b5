// Rule repair: the character classes, position and template modes with the
// edge cases that matter, the alignment table against an independent
// edit-distance computation, and the invariants every repair leaves.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "textrec/ocr_reg_repair.h"

namespace textrec_test {
namespace {

OCR_REG_RULE rule_of(const std::vector<int32_t>& kinds) {
  OCR_REG_RULE r;
  memset(&r, 0, sizeof(r));
  r.length = (int32_t)kinds.size();
  for (size_t i = 0; i < kinds.size(); ++i) r.kind[i] = kinds[i];
  return r;
}

// A decoded half: rows of five candidates, first-candidate scores 500 + i,
// the others 100 - 10 k.
OCR_REG_RESULT decoded(const std::vector<std::string>& rows) {
  OCR_REG_RESULT res;
  memset(&res, 0, sizeof(res));
  res.decoded.flag = 1;
  res.decoded.count = (int32_t)rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t k = 0; k < 5 && k < rows[i].size(); ++k) {
      res.decoded.cand[i][k] = rows[i][k];
      res.decoded.score[i][k] = (int16_t)(k == 0 ? 500 + (int)i : 100 - 10 * (int)k);
    }
  }
  return res;
}

std::string text(const OCR_REG_RESULT_HALF& h) {
  std::string s;
  for (int32_t i = 0; i < h.count; ++i) s.push_back(h.cand[i][0]);
  return s;
}

// After any repair: slots 1..4 that do not fit their position hold a space
// with score 0; fitting ones come first; no zero score on a non-space.
void expect_ordered(const OCR_REG_RULE& rule, const OCR_REG_RESULT_HALF& h) {
  int64_t sum = 0;
  for (int32_t i = 0; i < h.count; ++i) {
    bool space_seen = false;
    for (int k = 1; k < 5; ++k) {
      const char c = h.cand[i][k];
      if (!ocr_reg_char_fits_rule(&rule, i, c)) {
        ASSERT_EQ(c, ' ') << "row " << i << " slot " << k;
        ASSERT_EQ(h.score[i][k], 0);
        space_seen = true;
      } else {
        ASSERT_FALSE(space_seen) << "row " << i << ": a fitting candidate behind a space";
        ASSERT_NE(h.score[i][k], 0);
      }
    }
    sum += h.score[i][0];
  }
  EXPECT_EQ(h.mean, h.count == 0 ? 0 : (int32_t)(sum / h.count));
}

TEST(TextrecRepair, CharacterClasses) {
  OCR_REG_RULE r = rule_of({0, 1, 2, 3, 4, 5, 6, 7, -1, 0});
  strcpy(r.set[0], "xY#");
  memset(r.set[9], 'q', 100);  // no NUL: only 99 characters count
  r.set[9][99] = 'Z';
  struct Case {
    int32_t pos;
    const char* fits;
    const char* not_fits;
  } cases[] = {
      {0, "xY#", "Xy \x80"},
      {1, "AMZ", "a@[0\xC1"},
      {2, "amz", "A`{\xE1"},
      {3, "AzQ", "0_\x81"},
      {4, "059", "/:O"},
      {5, "[]+-#$()@=_!?,:;/.%&\\'\">*|<`{~}^", "aZ0 \x7F"},
      {6, "!~Aa0", " \x7F\x80\xFF"},
      {7, "", "Aa0!"},
      {8, "", "Aa0!"},
      {9, "q", "Z"},
      {50, "", "A"},
      {-1, "", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    for (const char* p = c.fits; *p; ++p) EXPECT_EQ(ocr_reg_char_fits_rule(&r, c.pos, *p), 1) << *p;
    for (const char* p = c.not_fits; *p; ++p)
      EXPECT_EQ(ocr_reg_char_fits_rule(&r, c.pos, *p), 0) << (int)(unsigned char)*p;
    EXPECT_EQ(ocr_reg_char_fits_rule(&r, c.pos, '\0'), 0);
  }
}

TEST(TextrecRepair, PositionMode) {
  // Rule 5 against 3 characters, and 3 against 5: the count and rule length.
  for (auto [rule_len, chars, want] : {std::tuple{5, 3, 3}, std::tuple{3, 5, 3}}) {
    OCR_REG_RULE r = rule_of(std::vector<int32_t>(rule_len, 6));
    OCR_REG_RESULT res = decoded(std::vector<std::string>(chars, "A1234"));
    ASSERT_EQ(ocr_reg_fix_by_position(&r, &res), 1);
    EXPECT_EQ(res.repaired.count, want);
    EXPECT_EQ(r.length, want);
    EXPECT_EQ(res.repaired.flag, 1);
    // The decoded half is left as it was.
    EXPECT_EQ(res.decoded.count, chars);
  }
  // O then 1 against two digit positions: 0 takes O's place, nothing else fits.
  OCR_REG_RULE r = rule_of({4, 4});
  OCR_REG_RESULT res = decoded({"O0DQC", "17IlL"});
  ASSERT_EQ(ocr_reg_fix_by_position(&r, &res), 1);
  EXPECT_EQ(std::string(res.repaired.cand[0], 5), "0    ");
  for (int k = 1; k < 5; ++k) EXPECT_EQ(res.repaired.score[0][k], 0);
  EXPECT_EQ(res.repaired.score[0][0], 500);  // scores stay where they are
  EXPECT_EQ(std::string(res.repaired.cand[1], 5), "17   ");
  EXPECT_EQ(res.repaired.score[1][1], 90);
  EXPECT_EQ(res.repaired.flag, 1);
  EXPECT_EQ(res.repaired.mean, 500);
  // A negative rule length counts as 0 in both modes.
  for (int mode : {1, 2}) {
    r = rule_of({4});
    r.length = -3;
    res = decoded({"12345"});
    uint8_t table[51 * 51];
    ASSERT_EQ(ocr_reg_repair(mode, &r, &res, table), 1);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(res.repaired.count, 0);
    EXPECT_EQ(res.repaired.mean, 0);
  }
  // No candidate fits: a space, score 0, flag 0.
  r = rule_of({1});
  res = decoded({"12345"});
  ASSERT_EQ(ocr_reg_fix_by_position(&r, &res), 1);
  EXPECT_EQ(res.repaired.cand[0][0], ' ');
  EXPECT_EQ(res.repaired.score[0][0], 0);
  EXPECT_EQ(res.repaired.flag, 0);
}

TEST(TextrecRepair, TemplateModeCases) {
  struct Case {
    const char* what;
    std::vector<int32_t> rule;
    std::vector<std::string> rows;
    std::string text;
    int32_t flag;
  } cases[] = {
      {"empty rule deletes everything", {}, {"ABCDE", "BCDEF", "CDEFG"}, "", 1},
      {"fits as it is", {1, 4, 1}, {"A", "1", "B"}, "A1B", 1},
      {"a replacement from the candidates", {1, 4}, {"A", "B7"}, "A7", 1},
      {"no fitting candidate", {1, 4}, {"A", "BCDEF"}, "A ", 0},
      {"distance 5 fails even when candidates fit", {4, 4, 4, 4, 4},
       {"A1", "B2", "C3", "D4", "E5"}, "12345", 0},
      {"distance 4 passes", {4, 4, 4, 4, 4}, {"A1", "B2", "C3", "D4", "5"}, "12345", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OCR_REG_RULE r = rule_of(c.rule);
    OCR_REG_RESULT res = decoded(c.rows);
    uint8_t table[51 * 51];
    ASSERT_EQ(ocr_reg_fix_by_template(&r, &res, table), 1);
    EXPECT_EQ(text(res.repaired), c.text);
    EXPECT_EQ(res.repaired.flag, c.flag);
    expect_ordered(r, res.repaired);
  }
}

// Edit distance with a free replacement where the character fits.
int32_t reference_distance(const OCR_REG_RULE& r, const std::string& s, int32_t L) {
  std::vector<std::vector<int32_t>> d(s.size() + 1, std::vector<int32_t>(L + 1));
  for (size_t i = 0; i <= s.size(); ++i) {
    for (int32_t j = 0; j <= L; ++j) {
      if (i == 0 || j == 0) {
        d[i][j] = (int32_t)i + j;
        continue;
      }
      const int32_t sub = d[i - 1][j - 1] + (ocr_reg_char_fits_rule(&r, j - 1, s[i - 1]) ? 0 : 1);
      d[i][j] = std::min({sub, d[i - 1][j] + 1, d[i][j - 1] + 1});
    }
  }
  return d[s.size()][L];
}

TEST(TextrecRepair, RandomRulesAgainstReferenceDistance) {
  std::mt19937 rng(11);
  const char alphabet[] = "AB01ab-.";
  int32_t inserted = 0;  // rows opened by the backtrace score 1; decoded rows 500 up
  for (int iter = 0; iter < 400; ++iter) {
    const int32_t len = (int32_t)(rng() % 51), rule_len = (int32_t)(rng() % 53);
    std::vector<std::string> rows(len);
    std::string s;
    for (auto& row : rows) {
      for (int k = 0; k < 5; ++k) row.push_back(alphabet[rng() % 8]);
      s.push_back(row[0]);
    }
    std::vector<int32_t> kinds(50);
    for (int32_t& k : kinds) k = (int32_t)(rng() % 8);
    OCR_REG_RULE r = rule_of(kinds);
    for (int i = 0; i < 50; ++i) strcpy(r.set[i], i % 2 ? "a-" : "B.");
    r.length = rule_len;  // 51 and 52 count as 50
    OCR_REG_RESULT res = decoded(rows);
    for (int mode : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "iteration " << iter << " mode " << mode);
      OCR_REG_RULE rr = r;
      OCR_REG_RESULT rs = res;
      uint8_t table[51 * 51];
      ASSERT_EQ(ocr_reg_repair(mode, &rr, &rs, table), 1);
      const int32_t L = std::min(std::min(rule_len, 50), len);
      EXPECT_EQ(rr.length, L);
      EXPECT_EQ(rs.repaired.count, L);
      EXPECT_EQ(memcmp(&rs.decoded, &res.decoded, sizeof(rs.decoded)), 0);
      expect_ordered(rr, rs.repaired);
      if (mode == 1) {
        const int32_t dist = reference_distance(rr, s, L);
        EXPECT_EQ(table[len * 51 + L], dist);
        // Flag 1 needs distance 4 or less and a fitting character at every
        // changed place; a place without one holds a space scored 0.
        bool unfilled = false;
        for (int32_t i = 0; i < L; ++i)
          unfilled |= rs.repaired.cand[i][0] == ' ' && rs.repaired.score[i][0] == 0;
        EXPECT_EQ(rs.repaired.flag, dist <= 4 && !unfilled ? 1 : 0);
        for (int32_t i = 0; i < L; ++i) inserted += rs.repaired.score[i][0] == 1;
      }
    }
  }
  EXPECT_GT(inserted, 0) << "no insertion was exercised";
}

TEST(TextrecRepair, OtherModesChangeNothing) {
  OCR_REG_RULE r = rule_of({4, 4});
  const OCR_REG_RULE before = r;
  OCR_REG_RESULT res = decoded({"A", "B", "C"});
  const OCR_REG_RESULT res_before = res;
  for (int mode : {0, 3, -1}) {
    EXPECT_EQ(ocr_reg_repair(mode, &r, &res, nullptr), 1);
    EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
    EXPECT_EQ(memcmp(&res, &res_before, sizeof(res)), 0);
  }
}

}  // namespace
}  // namespace textrec_test
