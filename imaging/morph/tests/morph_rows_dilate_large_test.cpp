// Row helpers of the 11x11 and 13x13 dilations against brute-force models of
// their contracts. Every buffer a helper may touch ends at a guard page, so a
// read or write one byte too far faults; bytes a helper must not write hold a
// marker, and bytes it may read but must not use hold the winning value 255.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testkit/morph_test_util.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

constexpr uint8_t kMarker = 0x5C;

bool level_runs(bool avx2) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return avx2 ? avx >= 2 : sse >= 6;
}

uint8_t max_of(const uint8_t* p, int lo, int hi) {  // inclusive
  uint8_t m = 0;
  for (int i = lo; i <= hi; ++i) m = std::max(m, p[i]);
  return m;
}

// Fills n bytes: 0 random, 1 rising ramp, 2 falling ramp (the ramps show an
// arm that misses its far right or far left pixel).
void fill(uint8_t* p, int n, int pattern, std::mt19937& rng) {
  for (int i = 0; i < n; ++i) {
    if (pattern == 0) {
      p[i] = (uint8_t)(rng() & 0xff);
    } else if (pattern == 1) {
      p[i] = (uint8_t)(10 + i);
    } else {
      p[i] = (uint8_t)(250 - i);
    }
  }
}

// ---------------------------------------------------------------- windows

typedef void (*WindowCall)(const uint8_t* b, uint8_t* out);

void sse_11_window(const uint8_t* b, uint8_t* o) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), zrkprepro_dilate_11_sse_window(b));
}
void sse_rect11_hmax(const uint8_t* b, uint8_t* o) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), zrkprepro_dilate_rect11_sse_hmax(b));
}
void sse_13_window(const uint8_t* b, uint8_t* o) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), zrkprepro_dilate_13_sse_window(b));
}
ZRK_MORPH_ROWS_AVX2_FN void avx2_11_window(const uint8_t* b, uint8_t* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), zrkprepro_dilate_11_avx2_window(b));
}
ZRK_MORPH_ROWS_AVX2_FN void avx2_11_hmax(const uint8_t* b, uint8_t* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), zrkprepro_dilate_11_avx2_hmax(b));
}
ZRK_MORPH_ROWS_AVX2_FN void avx2_13_tail_edge(const uint8_t* b, uint8_t* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), zrkprepro_dilate_13_avx2_tail_edge(b));
}
ZRK_MORPH_ROWS_AVX2_FN void avx2_13_hmax(const uint8_t* b, uint8_t* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), zrkprepro_dilate_13_avx2_hmax(b));
}

struct WindowCase {
  const char* name;
  WindowCall call;
  int k;
  bool avx2;
};

const WindowCase kWindows[] = {
    {"11_sse_window", sse_11_window, 11, false},
    {"rect11_sse_hmax", sse_rect11_hmax, 11, false},
    {"13_sse_window", sse_13_window, 13, false},
    {"11_avx2_window", avx2_11_window, 11, true},
    {"11_avx2_hmax", avx2_11_hmax, 11, true},
    {"13_avx2_tail_edge", avx2_13_tail_edge, 13, true},
    {"13_avx2_hmax", avx2_13_hmax, 13, true},
};

// Lane i is the maximum of lanes i .. min(i + k - 1, V - 1): random vectors,
// ramps and one bright byte at every lane, aligned and one byte off.
TEST(RowsDilateLarge, WindowsAreForwardMaxima) {
  std::mt19937 rng(11);
  for (const WindowCase& c : kWindows) {
    if (!level_runs(c.avx2)) continue;
    const int v = c.avx2 ? 32 : 16;
    for (int offset = 0; offset < 2; ++offset) {
      GuardBuffer buf((size_t)(v + offset), (size_t)v);
      uint8_t* b = buf.data() + offset;
      for (int trial = 0; trial < 3 + v + 8; ++trial) {
        if (trial < 3) {
          fill(b, v, trial, rng);
        } else if (trial < 3 + v) {
          memset(b, 7, (size_t)v);
          b[trial - 3] = 200;
        } else {
          fill(b, v, 0, rng);
        }
        uint8_t got[32];
        c.call(b, got);
        for (int i = 0; i < v; ++i)
          ASSERT_EQ(got[i], max_of(b, i, std::min(i + c.k - 1, v - 1)))
              << c.name << " lane " << i << " trial " << trial << " offset " << offset;
      }
    }
  }
}

// ---------------------------------------------------------------- cross edges

typedef void (*CrossEdgeFn)(const uint8_t*, const uint8_t*, uint8_t*);

// Columns 0 .. R - 1 take the column maximum and the row arm cut at column 0;
// the row is read through column 2R - 1 only, the column maxima through R - 1.
TEST(RowsDilateLarge, CrossEdgesClipAtColumnZero) {
  const struct {
    const char* name;
    CrossEdgeFn fn;
    int r;
  } cases[] = {{"cross11_edge", zrkprepro_dilate_cross11_edge, 5},
               {"cross13_edge", zrkprepro_dilate_cross13_edge, 6}};
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    GuardBuffer row((size_t)(2 * c.r)), colmax((size_t)c.r), out((size_t)(c.r + 8));
    for (int trial = 0; trial < 3 + 2 * c.r + 20; ++trial) {
      if (trial < 3) {
        fill(row.data(), 2 * c.r, trial, rng);
        memset(colmax.data(), 0, (size_t)c.r);
      } else if (trial < 3 + 2 * c.r) {
        memset(row.data(), 9, (size_t)(2 * c.r));
        row.data()[trial - 3] = 230;
        fill(colmax.data(), c.r, 0, rng);
        for (int i = 0; i < c.r; ++i) colmax.data()[i] %= 200;
      } else {
        fill(row.data(), 2 * c.r, 0, rng);
        fill(colmax.data(), c.r, 0, rng);
      }
      memset(out.data(), kMarker, out.size());
      c.fn(row.data(), colmax.data(), out.data() + 8);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(out.data()[i], kMarker) << c.name;
      for (int x = 0; x < c.r; ++x)
        ASSERT_EQ(out.data()[8 + x], std::max(colmax.data()[x], max_of(row.data(), 0, x + c.r)))
            << c.name << " column " << x << " trial " << trial;
    }
  }
}

// ---------------------------------------------------------------- cross tails

typedef void (*CrossTailFn)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);

struct CrossTailCase {
  const char* name;
  CrossTailFn fn;
  int k;
  bool avx2;
};

// Columns x .. w - 1 of a cross row for every width up to three vectors and
// every tail start the contract allows (R <= x <= w - R, x >= w - V): tails
// of 0 columns before the border up to V - R, wider than one step included.
// The row is readable exactly to the farther of its end and the step's load,
// the bytes past w - 1 (the next row) and before x - R hold 255, and only
// colmax[0 .. w - 1 - x] is readable.
TEST(RowsDilateLarge, CrossTailsTakeWholeArms) {
  const CrossTailCase cases[] = {
      {"cross11_sse_tail", zrkprepro_dilate_cross11_sse_tail, 11, false},
      {"cross13_sse_tail", zrkprepro_dilate_cross13_sse_tail, 13, false},
      {"cross11_avx2_tail", zrkprepro_dilate_cross11_avx2_tail, 11, true},
      {"cross13_avx2_edge", zrkprepro_dilate_cross13_avx2_edge, 13, true},
  };
  std::mt19937 rng(17);
  for (const CrossTailCase& c : cases) {
    if (!level_runs(c.avx2)) continue;
    const int v = c.avx2 ? 32 : 16, r = c.k / 2;
    for (int w = 2 * r; w <= 3 * v + 6; ++w) {
      for (int x = std::max(r, w - v); x <= w - r; ++x) {
        const int readable = std::max(x - r + v, w);
        GuardBuffer row((size_t)readable), colmax((size_t)(w - x)), out((size_t)w);
        for (int pattern = 0; pattern < 3; ++pattern) {
          fill(row.data(), w, pattern, rng);
          memset(row.data() + w, 255, (size_t)(readable - w));
          memset(row.data(), 255, (size_t)(x - r));
          fill(colmax.data(), w - x, 0, rng);
          if (pattern != 0) memset(colmax.data(), 0, (size_t)(w - x));
          memset(out.data(), kMarker, (size_t)w);
          c.fn(row.data(), colmax.data(), out.data(), w, x);
          for (int col = 0; col < x; ++col)
            ASSERT_EQ(out.data()[col], kMarker) << c.name << " w " << w << " x " << x;
          for (int col = x; col < w; ++col) {
            const uint8_t want = std::max(
                colmax.data()[col - x], max_of(row.data(), col - r, std::min(col + r, w - 1)));
            ASSERT_EQ(out.data()[col], want) << c.name << " w " << w << " x " << x << " column "
                                             << col << " pattern " << pattern;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- 11x11 cross steps

typedef void (*StepFn)(const uint8_t*, const uint8_t*, uint8_t*);

// One 32-byte step: lane i = max(colmax[i], row[i - 5 .. min(i + 5, 26)]);
// the whole step stores 32 bytes, the narrow ones exactly the 22 exact lanes.
TEST(RowsDilateLarge, Cross11Avx2Steps) {
  if (!level_runs(true)) GTEST_SKIP() << "no AVX2";
  const struct {
    const char* name;
    StepFn fn;
    int stored;
  } cases[] = {{"cross11_avx2_step", zrkprepro_dilate_cross11_avx2_step, 32},
               {"cross11_avx2_narrow_step", zrkprepro_dilate_cross11_avx2_narrow_step, 22},
               {"cross11_avx2_step22", zrkprepro_dilate_cross11_avx2_step22, 22}};
  std::mt19937 rng(19);
  for (const auto& c : cases) {
    GuardBuffer rowbuf(32), colmax(32), out((size_t)(c.stored + 8));
    const uint8_t* row = rowbuf.data() + 5;  // column x
    for (int trial = 0; trial < 3 + 32 + 10; ++trial) {
      if (trial < 3) {
        fill(rowbuf.data(), 32, trial, rng);
        memset(colmax.data(), 0, 32);
      } else if (trial < 35) {
        memset(rowbuf.data(), 4, 32);
        rowbuf.data()[trial - 3] = 240;
        fill(colmax.data(), 32, 0, rng);
        for (int i = 0; i < 32; ++i) colmax.data()[i] %= 128;
      } else {
        fill(rowbuf.data(), 32, 0, rng);
        fill(colmax.data(), 32, 0, rng);
      }
      memset(out.data(), kMarker, out.size());
      c.fn(row, colmax.data(), out.data() + 8);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(out.data()[i], kMarker) << c.name;
      for (int i = 0; i < c.stored; ++i)
        ASSERT_EQ(out.data()[8 + i],
                  std::max(colmax.data()[i], max_of(rowbuf.data(), i, std::min(i + 10, 31))))
            << c.name << " lane " << i << " trial " << trial;
    }
  }
}

// ---------------------------------------------------------------- square heads

typedef void (*HeadFn)(const uint8_t*, uint8_t*);

// Columns 0 .. R - 1 clipped at column 0, columns R .. R + S - 1 exact; not a
// byte past them (a guard page follows), so the heads fit the narrowest rows.
TEST(RowsDilateLarge, RectHeads) {
  const struct {
    const char* name;
    HeadFn fn;
    int k;
    bool avx2;
    int written;
  } cases[] = {
      {"rect11_sse_row_head", zrkprepro_dilate_rect11_sse_row_head, 11, false, 11},
      {"rect11_sse_head", zrkprepro_dilate_rect11_sse_head, 11, false, 11},
      {"rect13_sse_row_head", zrkprepro_dilate_rect13_sse_row_head, 13, false, 10},
      {"rect13_sse_head", zrkprepro_dilate_rect13_sse_head, 13, false, 10},
      {"rect11_avx2_row_head", zrkprepro_dilate_rect11_avx2_row_head, 11, true, 27},
      {"rect11_avx2_head", zrkprepro_dilate_rect11_avx2_head, 11, true, 27},
      {"rect13_avx2_edge", zrkprepro_dilate_rect13_avx2_edge, 13, true, 26},
  };
  std::mt19937 rng(23);
  for (const auto& c : cases) {
    if (!level_runs(c.avx2)) continue;
    const int v = c.avx2 ? 32 : 16, r = c.k / 2;
    GuardBuffer cm((size_t)v, (size_t)v), out((size_t)(c.written + 8));
    for (int trial = 0; trial < 3 + v + 10; ++trial) {
      if (trial < 3) {
        fill(cm.data(), v, trial, rng);
      } else if (trial < 3 + v) {
        memset(cm.data(), 3, (size_t)v);
        cm.data()[trial - 3] = 222;
      } else {
        fill(cm.data(), v, 0, rng);
      }
      memset(out.data(), kMarker, out.size());
      c.fn(cm.data(), out.data() + 8);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(out.data()[i], kMarker) << c.name;
      for (int col = 0; col < c.written; ++col) {
        const uint8_t want = max_of(cm.data(), std::max(0, col - r), std::min(col + r, v - 1));
        ASSERT_EQ(out.data()[8 + col], want) << c.name << " column " << col << " trial " << trial;
      }
    }
  }
}

// ---------------------------------------------------------------- square tails

typedef void (*RectTailFn)(const uint8_t*, uint8_t*, int32_t, int32_t);

// Columns x .. w - 1 of a square row for every width up to three vectors and
// every tail start w - R - S <= x <= w - R: the 0 to S window columns, then
// the border clipped at w - 1. Lanes of cm beyond column w - 1 hold 255.
TEST(RowsDilateLarge, RectTailsClipAtTheRowEnd) {
  const struct {
    const char* name;
    RectTailFn fn;
    int k;
    bool avx2;
  } cases[] = {
      {"rect11_sse_tail", zrkprepro_dilate_rect11_sse_tail, 11, false},
      {"rect13_sse_tail", zrkprepro_dilate_rect13_sse_tail, 13, false},
      {"rect11_avx2_tail", zrkprepro_dilate_rect11_avx2_tail, 11, true},
      {"rect13_avx2_b_edge", zrkprepro_dilate_rect13_avx2_b_edge, 13, true},
  };
  std::mt19937 rng(29);
  for (const auto& c : cases) {
    if (!level_runs(c.avx2)) continue;
    const int v = c.avx2 ? 32 : 16, r = c.k / 2, s = v - 2 * r;
    GuardBuffer cm((size_t)v, (size_t)v);
    for (int w = 2 * r; w <= 3 * v + 6; ++w) {
      GuardBuffer out((size_t)w);
      for (int x = std::max(r, w - r - s); x <= w - r; ++x) {
        const int base = x - r;  // column of cm[0]
        for (int pattern = 0; pattern < 3; ++pattern) {
          fill(cm.data(), v, pattern, rng);
          for (int i = w - base; i < v; ++i) cm.data()[i] = 255;
          memset(out.data(), kMarker, (size_t)w);
          c.fn(cm.data(), out.data(), w, x);
          for (int col = 0; col < x; ++col)
            ASSERT_EQ(out.data()[col], kMarker) << c.name << " w " << w << " x " << x;
          for (int col = x; col < w; ++col) {
            const uint8_t want = max_of(cm.data(), col - r - base, std::min(col + r, w - 1) - base);
            ASSERT_EQ(out.data()[col], want) << c.name << " w " << w << " x " << x << " column "
                                             << col << " pattern " << pattern;
          }
        }
      }
    }
  }
}

}  // namespace
