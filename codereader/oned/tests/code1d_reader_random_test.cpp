/*
 * Feeds 1500 rounds of seeded random answers to the scripted engine and reads them as Code 128 or
 * multi-code strips. The shape of an answer and the read call are drawn independently, so a list
 * answer may reach a column net. A reading with record status 1 goes on to the matching verify
 * call, which can take the second queued copy.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "codereader/oned/code1d_accept.h"
#include "codereader/oned/tests/code1d_reader_rig.h"

using namespace code1d_test;

// Random net outputs (odd shapes, NaN and huge values, classes all over the
// class space) through every read-out and acceptance test: statuses only,
// records always consistent.
TEST(Code1dReaderRandom, RandomOutputsGiveStatusesOnly) {
  ReaderRig rig;
  std::mt19937 rng(20261229);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -1.0e30f, 1.0e30f, -0.5f};
  for (int round = 0; round < 1500; ++round) {
    EngineAnswer a;
    const bool list = pick(0, 1) == 0;
    a.width = list ? 66 : pick(1, 900);
    const int rows = pick(0, list ? 45 : 40);
    a.blobs.assign(1, std::vector<float>((size_t)rows * a.width));
    for (size_t i = 0; i < a.blobs[0].size(); ++i) {
      const int kind = pick(0, 20);
      float v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
      if (kind == 0) v = specials[pick(0, 4)];
      // In list form the first of each 66 floats is the class: mostly a whole number up to 900,
      // but for kinds 0 to 2 (3 of 21) the special or fractional value stays.
      if (list && i % 66 == 0) v = kind < 3 ? v : (float)pick(0, 900);
      a.blobs[0][i] = v;
    }
    if (pick(0, 30) == 0) a.status = 0;
    rig.push(a);
    rig.push(a);  // for a second reading
    CodeRecg1DRecord rec;
    // A status left unwritten would keep the fill and fail the 0 to 3 check.
    memset(&rec, 0xA5, sizeof rec);
    int32_t st = 0;
    const int which = pick(0, 4);
    if (which < 2) {
      st = code1d_read_code128(rig.strip.data(), rig.size, pick(0, 1), which + 1, &rec, rig.reader, nullptr);
    } else {
      const int mode = which == 2 ? 1 : 4;
      st = code1d_read_multi(rig.strip.data(), rig.size, pick(0, 1), pick(0, 1), mode, &rec, rig.reader, nullptr);
    }
    ASSERT_TRUE(st == 0 || st == (int32_t)kCode1dEngineFailure) << st;
    if (st == 0) {
      ASSERT_TRUE(rec.status >= 0 && rec.status <= 3);
      ASSERT_LE(rec.text_length, 255);
      if (rec.status == 1) {
        ASSERT_EQ(0, rec.text[rec.text_length]);
        const int32_t r2 = which < 2 ? code1d_verify_code128(rig.strip.data(), rig.size, &rec, rig.reader, nullptr)
                                     : code1d_verify_multi(rig.strip.data(), rig.size, &rec, pick(0, 30), rig.reader, nullptr);
        ASSERT_TRUE(r2 == 0 || r2 == (int32_t)kCode1dEngineFailure);
      }
    }
    // Rounds that skip verification leave a copy queued, which the next round would otherwise read
    // as its own.
    rig.answers.clear();
  }
}
