// The grid builders' random generator against the published all-zero-seed sequence, and
// its bounded draws.
#include <gtest/gtest.h>

#include <vector>

#include "codereader/code2d/code2d_random.h"

namespace {

struct Rng {
  uint32_t results[256];
  uint32_t memory[256];
  QrRandomState st{};
  Rng() { qr_isaac_init(&st, results, memory); }
};

TEST(QrDecRandom, AllZeroSeedGivesThePublishedSequence) {
  Rng r;
  // The initialisation ends with one refill; the published vector starts with the next.
  EXPECT_EQ(r.st.left, 256u);
  EXPECT_EQ(r.results[255], 0x182600f3u);
  EXPECT_EQ(r.results[252], 0xb08acd21u);
  code2d_random_refill(&r.st);
  const uint32_t first[8] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                             0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.results[i], first[i]) << i;
  code2d_random_refill(&r.st);
  EXPECT_EQ(r.results[255], 0x4bb5af29u);
}

TEST(QrDecRandom, DrawsComeFromTheEndAndRefillWhenSpent) {
  Rng r;
  // n = 1 still consumes a draw; draws walk the results from the end.
  EXPECT_EQ(code2d_random_below(&r.st, 1), 0u);
  EXPECT_EQ(r.st.left, 255u);
  EXPECT_EQ(code2d_random_below(&r.st, 0x10000), 0x300b4a8du & 0xFFFF);  // results[254]
  for (int i = 0; i < 254; ++i) code2d_random_below(&r.st, 1u << 31);
  EXPECT_EQ(r.st.left, 0u);
  // The next draw refills (the published block) and takes its last word.
  const uint32_t v = code2d_random_below(&r.st, 1u << 31);
  EXPECT_EQ(r.results[0], 0xf650e4c8u);
  EXPECT_EQ(v, r.results[255] & 0x7FFFFFFF);
  EXPECT_EQ(r.st.left, 255u);
}

TEST(QrDecRandom, EveryGridAttemptDrawsTheSameSequence) {
  Rng a;
  std::vector<uint32_t> first;
  for (int i = 0; i < 300; ++i) first.push_back(code2d_random_below(&a.st, 97));
  qr_isaac_init(&a.st, a.results, a.memory);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(code2d_random_below(&a.st, 97), first[i]) << i;
  for (uint32_t v : first) EXPECT_LT(v, 97u);
}

TEST(QrDecRandom, RejectionKeepsResiduesUniform) {
  // n = 3 * 2^30: words at or above 3 * 2^30 are rejected, so no residue is favoured.
  Rng r;
  const uint32_t n = 3u << 30;
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    const uint32_t v = code2d_random_below(&r.st, n);
    ASSERT_LT(v, n);
    counts[v >> 30] += 1;
  }
  for (int c : counts) EXPECT_GT(c, 850);
}

}  // namespace
