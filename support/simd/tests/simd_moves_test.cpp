// The lane moves (broadcast, even/odd split, transpose, partial loads and
// stores) and the fused negative form against the one-lane form, bit for
// bit, on every road this processor runs. The partial accesses run next to
// pages that cannot be touched, so a read or write past their lanes faults.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "support/cpu/zrk_cpu.h"
#include "support/simd/simd_lane.h"
#include "support/simd/simd_sse.h"
#include "support/simd/tests/simd_apply.h"

namespace {

using zrk_simd::F32x1;
using zrk_simd::F32x4;

using zrk_simd_test::bits;
using zrk_simd_test::from_bits;
using zrk_simd_test::wide_road;

// Distinct bit patterns, specials among them, so that a lane taken from the
// wrong place shows.
std::vector<float> distinct(int n) {
  const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), from_bits(0xFFC00123u),
                           std::numeric_limits<float>::denorm_min(), FLT_MAX, -1.0f};
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = i % 5 == 0 ? special[(i / 5) % 8] : 1.0f + (float)i / 64;
  return v;
}

TEST(SimdMoves, FusedNegativeMultiplyAddGivesTheLaneBits) {
  // c − a·b rounded once: 1 − (1 + e)(1 − e) is e² fused, 0 when the product
  // is rounded first.
  const float e = FLT_EPSILON;
  EXPECT_EQ(F32x1::fnmadd(1.0f + e, 1.0f - e, 1.0f), e * e);
  EXPECT_EQ(bits(F32x1::fnmadd(0.0f, 1.0f, 0.0f)), bits(0.0f));   // 0 − (+0) = +0
  EXPECT_EQ(bits(F32x1::fnmadd(0.0f, 1.0f, -0.0f)), bits(-0.0f)); // −0 − (+0) = −0
  // A single NaN comes through with its sign and payload, whichever operand.
  const float nan = from_bits(0xFFC00123u);
  EXPECT_EQ(bits(F32x1::fnmadd(nan, 2.0f, 1.0f)), bits(nan));
  EXPECT_EQ(bits(F32x1::fnmadd(2.0f, nan, 1.0f)), bits(nan));
  EXPECT_EQ(bits(F32x1::fnmadd(2.0f, 1.0f, nan)), bits(nan));
  if (!wide_road()) return;

  // Every pairing of the specials, with a third operand cycling through them.
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -3.25f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), nan,
                           std::numeric_limits<float>::denorm_min(), -FLT_MIN, FLT_MAX, 1e-30f,
                           1.0f + FLT_EPSILON, 16777217.0f};
  std::vector<float> a, b, c;
  for (float x : special)
    for (float y : special)
      for (float z : special) {
        a.push_back(x);
        b.push_back(y);
        c.push_back(z);
      }
  const int n = (int)a.size();
  std::vector<float> lane(n), wide(n);
  zrk_simd_test::apply_fnmadd<F32x1>(a.data(), b.data(), c.data(), lane.data(), n);
  ASSERT_TRUE(zrk_simd_test::fnmadd_x8(a.data(), b.data(), c.data(), wide.data(), n));
  int shown = 0;
  for (int i = 0; i < n && shown < 5; ++i) {
    // Which of two NaNs comes through is the instruction's operand order.
    const int nans = std::isnan(a[i]) + std::isnan(b[i]) + std::isnan(c[i]);
    const bool same = nans >= 2 ? std::isnan(lane[i]) == std::isnan(wide[i])
                                : bits(lane[i]) == bits(wide[i]);
    if (!same) {
      ADD_FAILURE() << "at " << i << ": " << a[i] << " " << b[i] << " " << c[i] << " lane "
                    << std::hex << bits(lane[i]) << " vector " << bits(wide[i]);
      ++shown;
    }
  }
}

TEST(SimdMoves, BroadcastSplitAndTransposeMoveEveryLane) {
  const int n = 64;
  const std::vector<float> p = distinct(2 * n);
  // Broadcast: every lane the one-lane form's bits, specials included.
  for (int i = 0; i < 10; ++i) {
    const float one = F32x1::bcast(&p[i]);
    ASSERT_EQ(bits(one), bits(p[i]));
    float got[8];
    zrk_simd_test::apply_bcast<F32x4>(&p[i], got);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(got[l]), bits(one)) << "128-bit " << i;
    if (wide_road()) {
      zrk_simd_test::bcast_x8(&p[i], got);
      for (int l = 0; l < 8; ++l) EXPECT_EQ(bits(got[l]), bits(one)) << "256-bit " << i;
    }
  }
  std::vector<float> even1(n), odd1(n);
  zrk_simd_test::apply_even_odd<F32x1>(p.data(), even1.data(), odd1.data(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(bits(even1[i]), bits(p[2 * i])) << i;
    ASSERT_EQ(bits(odd1[i]), bits(p[2 * i + 1])) << i;
  }
  auto same = [&](const std::vector<float>& e, const std::vector<float>& o, const char* road) {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(bits(e[i]), bits(even1[i])) << road << " even " << i;
      EXPECT_EQ(bits(o[i]), bits(odd1[i])) << road << " odd " << i;
    }
  };
  std::vector<float> e(n), o(n);
  zrk_simd_test::apply_even_odd<F32x4>(p.data(), e.data(), o.data(), n);
  same(e, o, "128-bit");
  if (wide_road()) {
    zrk_simd_test::even_odd_x8(p.data(), e.data(), o.data(), n);
    same(e, o, "256-bit");
  }

  // Transpose: element (i, j) of the block goes to (j, i).
  struct Road {
    int width;
    void (*run)(float*);
    bool on;
  } roads[] = {{1, zrk_simd_test::apply_transpose<F32x1>, true},
               {4, zrk_simd_test::apply_transpose<F32x4>, true},
               {8, zrk_simd_test::transpose_x8, wide_road()}};
  for (const Road& r : roads) {
    if (!r.on) continue;
    const std::vector<float> m = distinct(r.width * r.width);
    std::vector<float> t = m;
    r.run(t.data());
    for (int i = 0; i < r.width; ++i)
      for (int j = 0; j < r.width; ++j)
        EXPECT_EQ(bits(t[j * r.width + i]), bits(m[i * r.width + j]))
            << "width " << r.width << " (" << i << ", " << j << ")";
  }
}

// Three pages, the outer two inaccessible: q at the start of the middle page
// faults on a read or write before it, q + n at its end on one past it.
class Fenced {
 public:
  Fenced() {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    base_ = (char*)mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE);
  }
  ~Fenced() {
    if (base_) munmap(base_, 3 * page_);
  }
  bool ok() const { return base_ != nullptr; }
  float* at_start() { return (float*)(base_ + page_); }
  float* ending(int n) { return (float*)(base_ + 2 * page_) - n; }
  void fill(float v) {
    float* p = at_start();
    for (size_t i = 0; i < page_ / 4; ++i) p[i] = v;
  }
  const float* page() const { return (const float*)(base_ + page_); }
  size_t floats() const { return page_ / 4; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST(SimdMoves, PartialLoadsAndStoresTouchOnlyTheirLanes) {
  Fenced fence;
  ASSERT_TRUE(fence.ok());
  struct Road {
    int width;
    void (*load)(const float*, int, int, float*);
    void (*store)(float*, const float*, int, int);
    bool on;
  } roads[] = {
      {1, zrk_simd_test::apply_load_lanes<F32x1>, zrk_simd_test::apply_store_lanes<F32x1>, true},
      {4, zrk_simd_test::apply_load_lanes<F32x4>, zrk_simd_test::apply_store_lanes<F32x4>, true},
      {8, zrk_simd_test::load_lanes_x8, zrk_simd_test::store_lanes_x8, wide_road()}};
  const float sentinel = from_bits(0x7F800001u);  // a signalling NaN nothing stores
  const std::vector<float> src = distinct(8);
  for (const Road& r : roads) {
    if (!r.on) continue;
    for (int first = 0; first <= r.width; ++first)
      for (int n = 0; first + n <= r.width; ++n)
        for (int end = 0; end < 2; ++end) {
          const std::string what = "width " + std::to_string(r.width) + " first " +
                                   std::to_string(first) + " n " + std::to_string(n) +
                                   (end ? " at the page end" : " at the page start");
          float* q = end ? fence.ending(n) : fence.at_start();
          fence.fill(sentinel);
          memcpy(q, src.data(), (size_t)n * 4);
          float got[8];
          r.load(q, first, n, got);
          for (int l = 0; l < r.width; ++l) {
            // The one-lane form of each lane: from q where asked, else 0.
            const bool in = l >= first && l < first + n;
            const float want = in ? F32x1::load_lanes(q + (l - first), 0, 1)
                                  : F32x1::load_lanes(q, 0, 0);
            EXPECT_EQ(bits(got[l]), bits(want)) << what << " lane " << l;
          }

          fence.fill(sentinel);
          float x[8];
          for (int l = 0; l < 8; ++l) x[l] = src[7 - l];
          r.store(q, x, first, n);
          const float* page = fence.page();
          const ptrdiff_t at = q - page;
          for (size_t i = 0; i < fence.floats(); ++i) {
            const ptrdiff_t k = (ptrdiff_t)i - at;
            const float want = k >= 0 && k < n ? x[first + k] : sentinel;
            if (bits(page[i]) != bits(want)) {
              ADD_FAILURE() << what << ": float " << k << " of q is " << std::hex
                            << bits(page[i]) << ", not " << bits(want);
              break;
            }
          }
        }
  }
}

}  // namespace
