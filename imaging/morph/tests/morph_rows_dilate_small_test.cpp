// Row heads and tails of the 7x7 and 9x9 dilation kernels against a brute-force
// model of their contracts: every tail length a routine accepts, random and
// single-peak data, the bytes a routine may read but must not use set to 255,
// a guard page right after the last byte each buffer may be touched at, and
// markers on the destination columns a routine must leave alone. Then the same
// routines fed from real planes against the whole-plane kernels.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/morph/zrk_morph.h"
#include "support/cpu/zrk_cpu.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

typedef void (*CrossTailFn)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
typedef void (*RectTailFn)(const uint8_t*, uint8_t*, int32_t, int32_t);
typedef void (*RectHeadFn)(const uint8_t*, uint8_t*);
typedef void (*KernelFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);

constexpr uint8_t kMarker = 0xA5;

bool level_runs(bool avx2) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return avx2 ? avx >= 2 : sse >= 6;
}

// Data of one call: random bytes below 255, or zeros with one peak.
struct Fill {
  uint32_t seed;
  int peak;  // index into the concatenated inputs, or -1 for random data
};

std::vector<Fill> fills(int inputs) {
  std::vector<Fill> f = {{1, -1}, {2, -1}, {3, -1}};
  for (int i = 0; i < inputs; ++i) f.push_back({0, i});
  return f;
}

// Writes n data bytes to p, counting `base` bytes of earlier inputs for the peak.
void fill_bytes(uint8_t* p, int n, const Fill& f, int base, std::mt19937* rng) {
  for (int i = 0; i < n; ++i)
    p[i] = f.peak < 0 ? (uint8_t)((*rng)() % 255) : (uint8_t)(f.peak == base + i ? 200 : 0);
}

uint8_t span_max(const uint8_t* p, int first, int last) {
  uint8_t m = 0;
  for (int i = first; i <= last; ++i) m = std::max(m, p[i]);
  return m;
}

// ---- tails -------------------------------------------------------------------

struct TailCase {
  const char* name;
  bool avx2;
  int r;
  int most;  // largest w - r - x0 the routine accepts
  CrossTailFn cross;
  RectTailFn rect;
  int vec() const { return avx2 ? 32 : 16; }
};

const TailCase kTails[] = {
    {"cross7_sse", false, 3, 12, zrkprepro_dilate_cross7_sse_tail, nullptr},
    {"cross7_avx2", true, 3, 28, zrkprepro_dilate_cross7_avx2_tail, nullptr},
    {"cross9_sse", false, 4, 12, zrkprepro_dilate_cross9_sse_tail, nullptr},
    {"cross9_avx2", true, 4, 28, zrkprepro_dilate_cross9_avx2_tail, nullptr},
    {"rect7_sse", false, 3, 10, nullptr, zrkprepro_dilate_rect7_sse_tail},
    {"rect7_avx2", true, 3, 26, nullptr, zrkprepro_dilate_rect7_avx2_tail},
    {"rect9_sse", false, 4, 8, nullptr, zrkprepro_dilate_rect9_sse_tail},
    {"rect9_avx2", true, 4, 24, nullptr, zrkprepro_dilate_rect9_avx2_tail},
};

// Every accepted tail length, at the smallest tail column and a few far ones.
TEST(RowsDilateSmallTail, MatchesModelInsideGuards) {
  for (const TailCase& t : kTails) {
    if (!level_runs(t.avx2)) continue;
    SCOPED_TRACE(t.name);
    const int r = t.r, V = t.vec();
    for (int x0 : {r, r + 1, 13, 28, 61}) {
      for (int n = 0; n <= t.most; ++n) {
        const int w = x0 + r + n;
        SCOPED_TRACE(::testing::Message() << "w " << w << " x0 " << x0);
        // The cross reads V row bytes from x0 - r, which may pass w - 1.
        const int row_len = t.cross ? std::max(w, x0 - r + V) : 0;
        // Lanes of the column-maxima vector that hold real columns.
        const int lanes = t.cross ? w - x0 : w - x0 + r;
        GuardBuffer row(row_len > 0 ? (size_t)row_len : 1);
        GuardBuffer vec((size_t)V, 32);
        GuardBuffer out((size_t)w);
        std::vector<uint8_t> want((size_t)w);
        for (const Fill& f : fills((t.cross ? w : 0) + lanes)) {
          std::mt19937 rng(f.seed * 977u + (uint32_t)w);
          memset(row.data(), 255, row.size());
          memset(vec.data(), 255, vec.size());
          memset(out.data(), kMarker, out.size());
          if (t.cross) fill_bytes(row.data(), w, f, 0, &rng);
          fill_bytes(vec.data(), lanes, f, t.cross ? w : 0, &rng);
          for (int c = x0; c < w; ++c) {
            const int lo = std::max(0, c - r), hi = std::min(w - 1, c + r);
            want[c] = t.cross ? std::max(span_max(row.data(), lo, hi), vec.data()[c - x0])
                              : span_max(vec.data(), lo - x0 + r, hi - x0 + r);
          }
          if (t.cross) {
            t.cross(row.data(), vec.data(), out.data(), w, x0);
          } else {
            t.rect(vec.data(), out.data(), w, x0);
          }
          for (int c = 0; c < w; ++c) {
            const int expect = c < x0 ? kMarker : want[c];
            ASSERT_EQ(expect, out.data()[c]) << "column " << c << " peak " << f.peak;
          }
        }
      }
    }
  }
}

// ---- heads -------------------------------------------------------------------

struct RectHeadCase {
  const char* name;
  bool avx2;
  int r;
  RectHeadFn fn;
  int vec() const { return avx2 ? 32 : 16; }
};

const RectHeadCase kRectHeads[] = {
    {"rect7_avx2_row_head", true, 3, zrkprepro_dilate_rect7_avx2_row_head},
    {"rect7_avx2_edge", true, 3, zrkprepro_dilate_rect7_avx2_edge},
    {"rect9_sse_row_head", false, 4, zrkprepro_dilate_rect9_sse_row_head},
    {"rect9_sse_head", false, 4, zrkprepro_dilate_rect9_sse_head},
    {"rect9_avx2_row_head", true, 4, zrkprepro_dilate_rect9_avx2_row_head},
    {"rect9_avx2_head", true, 4, zrkprepro_dilate_rect9_avx2_head},
};

// A head writes exactly columns 0 .. V - r - 1: the guard follows the last one.
TEST(RowsDilateSmallHead, RectMatchesModelInsideGuards) {
  for (const RectHeadCase& t : kRectHeads) {
    if (!level_runs(t.avx2)) continue;
    SCOPED_TRACE(t.name);
    const int r = t.r, V = t.vec(), n = V - r;
    GuardBuffer cm((size_t)V, 32);
    GuardBuffer out((size_t)n);
    for (const Fill& f : fills(V)) {
      std::mt19937 rng(f.seed);
      fill_bytes(cm.data(), V, f, 0, &rng);
      t.fn(cm.data(), out.data());
      for (int c = 0; c < n; ++c)
        ASSERT_EQ(span_max(cm.data(), std::max(0, c - r), c + r), out.data()[c])
            << "column " << c << " peak " << f.peak;
    }
  }
}

TEST(RowsDilateSmallHead, Cross9Avx2MatchesModelInsideGuards) {
  if (!level_runs(true)) GTEST_SKIP() << "no AVX2";
  constexpr int r = 4;
  GuardBuffer row(2 * r), colmax(r), out(r);
  for (const Fill& f : fills(3 * r)) {
    std::mt19937 rng(f.seed);
    fill_bytes(row.data(), 2 * r, f, 0, &rng);
    fill_bytes(colmax.data(), r, f, 2 * r, &rng);
    zrkprepro_dilate_cross9_avx2_row_head(row.data(), colmax.data(), out.data());
    for (int c = 0; c < r; ++c)
      ASSERT_EQ(std::max(span_max(row.data(), 0, c + r), colmax.data()[c]), out.data()[c])
          << "column " << c << " peak " << f.peak;
  }
}

// ---- fed from planes -----------------------------------------------------------

// Column maximum of column c over the rows of row y's window inside the plane.
uint8_t colmax_at(const std::vector<uint8_t>& s, int w, int h, int y, int r, int c) {
  if (c < 0 || c >= w) return 0;
  uint8_t m = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
    m = std::max(m, s[(size_t)yy * (size_t)w + (size_t)c]);
  return m;
}

struct KernelCase {
  const TailCase* tail;
  KernelFn kernel;
};

// The routines, given the column maxima of a real row, reproduce the columns
// of that row that the whole-plane kernel writes, for every tail column.
TEST(RowsDilateSmallPlane, RoutinesReproduceKernelRows) {
  const KernelCase cases[] = {
      {&kTails[0], zrkprepro_dilate_cross7_sse},  {&kTails[1], zrkprepro_dilate_cross7_avx2},
      {&kTails[2], zrkprepro_dilate_cross9_sse},  {&kTails[3], zrkprepro_dilate_cross9_avx2},
      {&kTails[4], zrkprepro_dilate_rect7_sse},   {&kTails[5], zrkprepro_dilate_rect7_avx2},
      {&kTails[6], zrkprepro_dilate_rect9_sse},   {&kTails[7], zrkprepro_dilate_rect9_avx2},
  };
  std::mt19937 rng(7);
  for (const KernelCase& k : cases) {
    const TailCase& t = *k.tail;
    if (!level_runs(t.avx2)) continue;
    SCOPED_TRACE(t.name);
    const int r = t.r, V = t.vec(), h = V + 3;
    RectHeadFn head = nullptr;
    for (const RectHeadCase& hc : kRectHeads)
      if (t.rect && hc.avx2 == t.avx2 && hc.r == r) head = hc.fn;
    for (int w = V + 1; w <= V + 2 * (V - 2 * r) + 4; ++w) {
      SCOPED_TRACE(::testing::Message() << "w " << w);
      // Slack after the plane for the cross tail's reads past a row's end.
      std::vector<uint8_t> src((size_t)w * (size_t)h + (size_t)V), dst((size_t)w * (size_t)h);
      for (uint8_t& b : src) b = (uint8_t)(rng() % 256);
      k.kernel(src.data(), w, dst.data(), w, ZRK_SIZE{w, h});
      for (int y : {0, r, h / 2, h - 2}) {
        const uint8_t* srow = src.data() + (size_t)y * (size_t)w;
        const uint8_t* drow = dst.data() + (size_t)y * (size_t)w;
        alignas(32) uint8_t vec[32];
        std::vector<uint8_t> out((size_t)w);
        if (head) {
          for (int i = 0; i < V; ++i) vec[i] = colmax_at(src, w, h, y, r, i);
          head(vec, out.data());
          for (int c = 0; c < V - r; ++c) ASSERT_EQ(drow[c], out[c]) << "head, row " << y;
        }
        if (t.avx2 && t.cross && r == 4) {
          for (int i = 0; i < r; ++i) vec[i] = colmax_at(src, w, h, y, r, i);
          zrkprepro_dilate_cross9_avx2_row_head(srow, vec, out.data());
          for (int c = 0; c < r; ++c) ASSERT_EQ(drow[c], out[c]) << "cross head, row " << y;
        }
        for (int x0 = std::max(r, w - r - t.most); x0 <= w - r; ++x0) {
          const int first = t.cross ? x0 : x0 - r;
          for (int i = 0; i < V; ++i) vec[i] = colmax_at(src, w, h, y, r, first + i);
          if (t.cross) {
            t.cross(srow, vec, out.data(), w, x0);
          } else {
            t.rect(vec, out.data(), w, x0);
          }
          for (int c = x0; c < w; ++c)
            ASSERT_EQ(drow[c], out[c]) << "tail at " << x0 << ", row " << y << ", column " << c;
        }
      }
    }
  }
}

}  // namespace
