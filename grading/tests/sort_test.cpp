// Float introsort and byte sorts against std::sort. Arrays sit right before a
// guard page (nothing past the range may be read), sub-ranges between
// sentinels (nothing outside them may change).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "grading/analysis/symverify_sort.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

std::vector<float> pattern(const std::string& kind, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> v((size_t)n);
  for (int i = 0; i < n; ++i) {
    if (kind == "random")
      v[i] = std::uniform_real_distribution<float>(-1e3f, 1e3f)(rng);
    else if (kind == "few")
      v[i] = (float)(rng() % 4);
    else if (kind == "sorted")
      v[i] = (float)i * 0.5f;
    else if (kind == "reverse")
      v[i] = (float)(n - i);
    else if (kind == "equal")
      v[i] = 7.25f;
    else if (kind == "organ")
      v[i] = (float)(i < n / 2 ? i : n - i);
    else if (kind == "saw")
      v[i] = (float)(i % 17);
    else if (kind == "two_big")
      v[i] = i < 2 ? 5.0f : 0.0f;  // 5, 5, 0, 0, ...
    else if (kind == "min_pivots")
      v[i] = i % 8 == 0 ? 100.0f + (float)i : 1.0f;
  }
  return v;
}

// Sorts a copy placed right before a guard page and compares with std::sort.
void expect_sorted_like_std(std::vector<float> v, const std::string& what) {
  GuardBuffer buf(v.size() * sizeof(float), 1);
  float* a = buf.as<float>();
  if (!v.empty()) memcpy(a, v.data(), v.size() * sizeof(float));
  symverify_sort_floats(a, (uint32_t)v.size());
  std::sort(v.begin(), v.end());
  for (size_t i = 0; i < v.size(); ++i)
    ASSERT_EQ(a[i], v[i]) << what << " n " << v.size() << " at " << i;
}

TEST(SymverifySortFloats, MatchesStdSortOnPatterns) {
  const char* kinds[] = {"random", "few", "sorted",  "reverse",   "equal",
                         "organ",  "saw", "two_big", "min_pivots"};
  const int sizes[] = {0, 1, 2, 3, 63, 64, 65, 66, 100, 129, 300, 513, 1000, 4099};
  uint32_t seed = 1;
  for (const char* k : kinds)
    for (int n : sizes) expect_sorted_like_std(pattern(k, n, seed++), k);
}

TEST(SymverifySortFloats, RandomSizes) {
  std::mt19937 rng(99);
  for (int t = 0; t < 300; ++t) {
    const int n = (int)(rng() % 2500);
    expect_sorted_like_std(pattern(t % 3 ? "random" : "few", n, rng()), "random size");
  }
}

// Equal values make every partition split off one element, so the depth
// budget runs out and the rest is heap-sorted; the stack stays bounded.
TEST(SymverifySortFloats, LongEqualAndFewValueArraysFinish) {
  expect_sorted_like_std(pattern("equal", 200000, 0), "equal");
  expect_sorted_like_std(pattern("few", 200000, 5), "few");
  expect_sorted_like_std(pattern("min_pivots", 200000, 0), "min_pivots");
}

TEST(SymverifySortFloats, SubRangeLeavesTheRestAlone) {
  const struct {
    int first, end;
  } cases[] = {{10, 10}, {10, 11}, {10, 74}, {10, 75}, {3, 900}, {0, 1000}};
  for (const auto& c : cases) {
    std::vector<float> v = pattern("random", 1000, (uint32_t)c.end);
    const std::vector<float> before = v;
    symverify_introsort_f32(v.data(), c.first, c.end);
    std::vector<float> want = before;
    std::sort(want.begin() + c.first, want.begin() + c.end);
    EXPECT_EQ(v, want) << c.first << " .. " << c.end;
  }
}

// Depth 0 heap-sorts any range above 64 elements at once; ranges of 64 or
// fewer are never touched; with a budget the pieces are left for the
// caller's insertion pass, after which the range is sorted.
TEST(SymverifySortFloats, PartitionStepAndHeapFallback) {
  for (int n : {65, 66, 200, 1001}) {
    std::vector<float> v = pattern("random", n, (uint32_t)n), want = v;
    std::sort(want.begin(), want.end());
    symverify_introsort_f32_part(v.data(), 0, n, 0);
    EXPECT_EQ(v, want) << "heap sort n " << n;
  }
  for (int n : {2, 40, 64}) {
    std::vector<float> v = pattern("reverse", n, 0);
    const std::vector<float> before = v;
    symverify_introsort_f32_part(v.data(), 0, n, 10);
    EXPECT_EQ(v, before) << "small range n " << n;
  }
  {
    std::vector<float> v = pattern("random", 5000, 3), want = v;
    std::sort(want.begin(), want.end());
    symverify_introsort_f32_part(v.data(), 0, 5000, 24);
    EXPECT_NE(v, want);  // pieces of up to 64 are still unsorted
    std::vector<float> pieces = v;
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ(pieces, want);  // a permutation
  }
}

// The order with NaN is unspecified, but the sort must stay in its range,
// finish, and keep the values.
TEST(SymverifySortFloats, NaNStaysInRange) {
  for (int n : {5, 64, 65, 300, 2000}) {
    std::vector<float> v = pattern("random", n, (uint32_t)n);
    for (int i = 0; i < n; i += 7) v[i] = NAN;
    GuardBuffer buf((size_t)n * sizeof(float), 1);
    float* a = buf.as<float>();
    memcpy(a, v.data(), (size_t)n * sizeof(float));
    symverify_sort_floats(a, (uint32_t)n);
    auto bits = [](const float* p, int m) {
      std::vector<uint32_t> b((size_t)m);
      memcpy(b.data(), p, (size_t)m * sizeof(float));
      std::sort(b.begin(), b.end());
      return b;
    };
    EXPECT_EQ(bits(a, n), bits(v.data(), n)) << n;
  }
}

std::vector<uint8_t> random_bytes(int n, uint32_t seed, int range) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v((size_t)n);
  for (auto& b : v) b = (uint8_t)(rng() % (uint32_t)range);
  return v;
}

TEST(SymverifySortBytes, MatchesStdSortBothSidesOf64) {
  std::mt19937 rng(7);
  std::vector<int> sizes = {0, 1, 2, 9, 63, 64, 65, 66, 256, 1000};
  for (int t = 0; t < 100; ++t) sizes.push_back((int)(rng() % 700));
  for (int n : sizes)
    for (int range : {2, 256}) {
      std::vector<uint8_t> v = random_bytes(n, rng(), range);
      GuardBuffer buf((size_t)n, 1);
      if (n) memcpy(buf.data(), v.data(), (size_t)n);
      symverify_sort_bytes(buf.data(), n);
      std::sort(v.begin(), v.end());
      EXPECT_TRUE(std::equal(v.begin(), v.end(), buf.data())) << "n " << n << " range " << range;
    }
}

TEST(SymverifySortBytes, SameResultAt64And65) {
  // The 64 bytes are the first 64 of the 65: both sorts must agree on them.
  std::vector<uint8_t> v65 = random_bytes(65, 3, 256);
  v65[64] = 255;
  std::vector<uint8_t> v64(v65.begin(), v65.begin() + 64);
  symverify_sort_bytes(v64.data(), 64);
  symverify_sort_bytes(v65.data(), 65);
  EXPECT_TRUE(std::equal(v64.begin(), v64.end(), v65.begin()));
  EXPECT_EQ(v65[64], 255);
}

TEST(SymverifySortBytes, MedianOfNine) {
  const struct {
    uint8_t w[9];
    uint8_t median;
  } cases[] = {{{9, 1, 8, 2, 7, 3, 6, 4, 5}, 5},
               {{0, 0, 0, 0, 255, 255, 255, 255, 255}, 255},
               {{200, 10, 10, 10, 10, 200, 200, 200, 10}, 10},
               {{42, 42, 42, 42, 42, 42, 42, 42, 42}, 42}};
  for (const auto& c : cases) {
    uint8_t w[9];
    memcpy(w, c.w, 9);
    symverify_sort_bytes(w, 9);
    EXPECT_EQ(w[4], c.median);
    EXPECT_TRUE(std::is_sorted(w, w + 9));
  }
}

// Counts [first, end) and writes them from index 0; bytes from end - first on
// keep their values.
TEST(SymverifySortBytes, CountingSortWritesFromIndexZero) {
  std::vector<uint8_t> v = random_bytes(100, 11, 256);
  const std::vector<uint8_t> before = v;
  symverify_counting_sort_u8(v.data(), 30, 100);
  std::vector<uint8_t> want(before.begin() + 30, before.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), v.begin()));
  EXPECT_TRUE(std::equal(v.begin() + 70, v.end(), before.begin() + 70));
}

}  // namespace
