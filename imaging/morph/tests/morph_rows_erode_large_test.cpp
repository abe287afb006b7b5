// Row helpers of the 11x11 and 13x13 erosion kernels: each routine (and each
// second name) against a brute-force model of its contract over every column
// it accepts, its input spans butted against a PROT_NONE page on one side or
// the other (the AVX2 column minima also at an odd address), its output ending
// on a guard page with markers in the columns it must leave alone; then whole
// rows built from the routines over a real plane against OpenCV's erosion.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testkit/morph_test_util.h"

namespace {

using morph_test::GuardedPlane;

typedef void (*TapCall)(const uint8_t*, uint8_t*);
typedef void (*StepFn)(const uint8_t*, const uint8_t*, uint8_t*);
typedef void (*CrossTailFn)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
typedef void (*CrossHeadFn)(const uint8_t*, const uint8_t*, uint8_t*);
typedef void (*RectHeadFn)(const uint8_t*, uint8_t*);
typedef void (*RectTailFn)(const uint8_t*, uint8_t*, int32_t, int32_t);

constexpr uint8_t kMarker = 0x5C;
constexpr int kTrials = 6;

bool level_runs(bool avx2) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return avx2 ? avx >= 2 : sse >= 6;
}

// The vector-returning routines, called where the caller has the matching
// register ABI, their result spilled to memory.
template <__m256i (*F)(const uint8_t*)>
__attribute__((target("avx2"))) void call256(const uint8_t* p, uint8_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), F(p));
}
template <__m128i (*F)(const uint8_t*)>
void call128(const uint8_t* p, uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), F(p));
}

// Even trials: uniform random bytes. Odd trials: a bright plateau with one
// dark pixel, which shows a window one column too wide or too narrow.
void paint(uint8_t* p, int n, std::mt19937& rng, int trial) {
  if (trial % 2 == 0) {
    for (int i = 0; i < n; ++i) p[i] = (uint8_t)rng();
  } else {
    for (int i = 0; i < n; ++i) p[i] = (uint8_t)(180 + rng() % 76);
    if (n > 0) p[rng() % (uint32_t)n] = (uint8_t)(rng() % 40);
  }
}

uint8_t span_min(const uint8_t* p, int a, int b) {
  uint8_t m = 255;
  for (int i = a; i <= b; ++i) m = std::min(m, p[i]);
  return m;
}

// n readable bytes flush against the guard page before them (front) or after
// them (back); odd: back, one byte further on, so the span starts at an odd
// address (the AVX2 routines take their vectors at any alignment).
enum class Place { Front, Back, Odd };
const char* place_name(Place p) {
  return p == Place::Front ? "front" : p == Place::Back ? "back" : "odd";
}

class Span {
 public:
  Span(int n, Place place)
      : plane_(place == Place::Odd ? n + 1 : n, 1, place == Place::Odd ? n + 1 : n,
               place == Place::Front),
        data_(plane_.data() + (place == Place::Odd ? 1 : 0)) {}
  uint8_t* data() { return data_; }

 private:
  GuardedPlane plane_;
  uint8_t* data_;
};

std::vector<Place> vector_places(bool aligned) {
  if (aligned) return {Place::Front, Place::Back};
  return {Place::Front, Place::Back, Place::Odd};
}

::testing::AssertionResult bytes_equal(const uint8_t* got, const uint8_t* want, int a, int b) {
  for (int i = a; i <= b; ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure()
             << "byte " << i << ": " << (int)got[i] << ", want " << (int)want[i];
  return ::testing::AssertionSuccess();
}

// ---- horizontal minima ----------------------------------------------------------

struct TapCase {
  const char* name;
  TapCall call;
  int v, k;
  bool avx2;
};

TEST(RowsErodeLarge, HorizontalMinimaHoldWindowMinimaThenZeros) {
  const TapCase cases[] = {
      {"hmin11_avx2", call256<zrkprepro_erode_hmin11_avx2>, 32, 11, true},
      {"11_avx2_tail_edge", call256<zrkprepro_erode_11_avx2_tail_edge>, 32, 11, true},
      {"hmin13_avx2", call256<zrkprepro_erode_hmin13_avx2>, 32, 13, true},
      {"13_avx2_tail_edge", call256<zrkprepro_erode_13_avx2_tail_edge>, 32, 13, true},
      {"rect11_sse_edge", call128<zrkprepro_erode_rect11_sse_edge>, 16, 11, false},
      {"cross13_sse_b_edge", call128<zrkprepro_erode_cross13_sse_b_edge>, 16, 13, false},
  };
  std::mt19937 rng(11);
  for (const TapCase& c : cases) {
    if (!level_runs(c.avx2)) continue;
    for (Place place : vector_places(!c.avx2)) {
      Span in(c.v, place);
      for (int t = 0; t < 4 * kTrials; ++t) {
        paint(in.data(), c.v, rng, t);
        uint8_t got[32], want[32] = {};
        c.call(in.data(), got);
        for (int i = 0; i + c.k <= c.v; ++i) want[i] = span_min(in.data(), i, i + c.k - 1);
        ASSERT_TRUE(bytes_equal(got, want, 0, c.v - 1)) << c.name << " " << place_name(place);
      }
    }
  }
}

// ---- 11x11 cross steps ------------------------------------------------------------

TEST(RowsErodeLarge, CrossStepsStoreTheirBytesOnly) {
  struct Case {
    const char* name;
    StepFn fn;
    int stored;
  } const cases[] = {
      {"cross11_avx2_step", zrkprepro_erode_cross11_avx2_step, 32},
      {"cross11_avx2_b_edge", zrkprepro_erode_cross11_avx2_b_edge, 32},
      {"cross11_avx2_step22", zrkprepro_erode_cross11_avx2_step22, 22},
      {"cross11_avx2_edge", zrkprepro_erode_cross11_avx2_edge, 22},
  };
  if (!level_runs(true)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    for (Place place : {Place::Front, Place::Back, Place::Odd}) {
      Span row(32, place);  // centre-row columns x - 5 .. x + 26
      Span vert(32, place == Place::Front ? Place::Odd : Place::Front);
      // The output ends on the guard page; 8 marker bytes before column x.
      Span out(8 + c.stored, Place::Back);
      for (int t = 0; t < 4 * kTrials; ++t) {
        paint(row.data(), 32, rng, t);
        paint(vert.data(), 32, rng, t + 1);
        memset(out.data(), kMarker, (size_t)(8 + c.stored));
        c.fn(row.data() + 5, vert.data(), out.data() + 8);
        uint8_t want[8 + 32];
        memset(want, kMarker, 8);
        for (int i = 0; i < c.stored; ++i)
          want[8 + i] = i < 22 ? std::min(vert.data()[i], span_min(row.data(), i, i + 10)) : 0;
        ASSERT_TRUE(bytes_equal(out.data(), want, 0, 8 + c.stored - 1))
            << c.name << " " << place_name(place);
      }
    }
  }
}

// ---- cross left borders -------------------------------------------------------------

TEST(RowsErodeLarge, CrossHeadsReadAndWriteTheirColumnsOnly) {
  struct Case {
    const char* name;
    CrossHeadFn fn;
    int r;
  } const cases[] = {
      {"cross11_edge", zrkprepro_erode_cross11_edge, 5},
      {"cross13_edge", zrkprepro_erode_cross13_edge, 6},
  };
  std::mt19937 rng(13);
  for (const Case& c : cases) {
    for (Place place : {Place::Front, Place::Back}) {
      Span row(2 * c.r, place);  // columns 0 .. 2r - 1
      Span vert(c.r, place);
      Span out(c.r, place);
      for (int t = 0; t < 4 * kTrials; ++t) {
        paint(row.data(), 2 * c.r, rng, t);
        paint(vert.data(), c.r, rng, t + 1);
        memset(out.data(), kMarker, (size_t)c.r);
        c.fn(row.data(), vert.data(), out.data());
        uint8_t want[8];
        for (int x = 0; x < c.r; ++x)
          want[x] = std::min(vert.data()[x], span_min(row.data(), 0, x + c.r));
        ASSERT_TRUE(bytes_equal(out.data(), want, 0, c.r - 1))
            << c.name << " " << place_name(place);
      }
    }
  }
}

// ---- cross row ends -----------------------------------------------------------------

struct CrossTailCase {
  const char* name;
  CrossTailFn fn;
  int r, v;
  bool avx2;
};

// One call at (w, x): the centre row spans columns x - r up to the last byte the
// routine may read, the bytes past column w - 1 are 0 (they would win any minimum
// they reached); vert lanes of columns past w - 1 are 0 as well.
void check_cross_tail(const CrossTailCase& c, int w, int x, Place place, std::mt19937& rng) {
  const int first = x - c.r;
  const int last = std::max(x - c.r + c.v - 1, w - 1);
  Span row_span(last - first + 1, place);
  uint8_t* row = row_span.data() - first;  // indexed by column
  Span vert(c.v, c.avx2 ? Place::Odd : place);
  Span out(w, Place::Back);
  for (int t = 0; t < kTrials; ++t) {
    paint(row + first, w - first, rng, t);
    memset(row + w, 0, (size_t)(last + 1 - w));
    paint(vert.data(), w - x, rng, t + 1);
    memset(vert.data() + (w - x), 0, (size_t)(c.v - (w - x)));
    memset(out.data(), kMarker, (size_t)w);
    c.fn(row, vert.data(), out.data(), w, x);
    std::vector<uint8_t> want((size_t)w, kMarker);
    for (int col = x; col < w; ++col)
      want[col] =
          std::min(vert.data()[col - x], span_min(row, col - c.r, std::min(col + c.r, w - 1)));
    ASSERT_TRUE(bytes_equal(out.data(), want.data(), 0, w - 1))
        << c.name << " w " << w << " x " << x << " " << place_name(place) << " trial " << t;
  }
}

TEST(RowsErodeLarge, CrossRowEndsGiveEveryColumnItsClippedWindow) {
  const CrossTailCase cases[] = {
      {"cross11_sse_edge", zrkprepro_erode_cross11_sse_edge, 5, 16, false},
      {"cross11_avx2_row_tail", zrkprepro_erode_cross11_avx2_row_tail, 5, 32, true},
      {"cross11_avx2_c_edge", zrkprepro_erode_cross11_avx2_c_edge, 5, 32, true},
      {"cross13_sse_edge", zrkprepro_erode_cross13_sse_edge, 6, 16, false},
      {"cross13_avx2_row_tail", zrkprepro_erode_cross13_avx2_row_tail, 6, 32, true},
      {"cross13_avx2_edge", zrkprepro_erode_cross13_avx2_edge, 6, 32, true},
  };
  std::mt19937 rng(14);
  for (const CrossTailCase& c : cases) {
    if (!level_runs(c.avx2)) continue;
    // Every accepted x: from the vector's first column w - (v - 1) (the most
    // columns, S of them by vector and the rest one by one) to w - r (only the
    // clipped border), at the narrowest widths too.
    for (int w = 2 * c.r; w <= 2 * c.v + 7; ++w)
      for (int x = std::max(c.r, w - c.v + 1); x <= w - c.r; ++x)
        for (Place place : {Place::Front, Place::Back}) {
          check_cross_tail(c, w, x, place, rng);
          if (HasFatalFailure()) return;
        }
  }
}

// ---- square row heads ---------------------------------------------------------------

TEST(RowsErodeLarge, SquareHeadsWriteTheirColumnsOnly) {
  struct Case {
    const char* name;
    RectHeadFn fn;
    int r, v;
    bool avx2;
  } const cases[] = {
      {"rect11_sse_c_edge", zrkprepro_erode_rect11_sse_c_edge, 5, 16, false},
      {"rect13_sse_edge", zrkprepro_erode_rect13_sse_edge, 6, 16, false},
      {"rect11_avx2_row_head", zrkprepro_erode_rect11_avx2_row_head, 5, 32, true},
      {"rect11_avx2_edge", zrkprepro_erode_rect11_avx2_edge, 5, 32, true},
      {"rect13_avx2_row_head", zrkprepro_erode_rect13_avx2_row_head, 6, 32, true},
      {"rect13_avx2_edge", zrkprepro_erode_rect13_avx2_edge, 6, 32, true},
  };
  std::mt19937 rng(15);
  for (const Case& c : cases) {
    if (!level_runs(c.avx2)) continue;
    const int s = c.v - 2 * c.r;
    const int end = c.r + s;  // the output ends on the guard page
    for (Place place : vector_places(!c.avx2)) {
      Span strip(c.v, place);
      Span out(end, Place::Back);
      for (int t = 0; t < 4 * kTrials; ++t) {
        paint(strip.data(), c.v, rng, t);
        memset(out.data(), kMarker, (size_t)end);
        c.fn(strip.data(), out.data());
        uint8_t want[64] = {};
        for (int x = 0; x < c.r; ++x) want[x] = span_min(strip.data(), 0, x + c.r);
        for (int i = 0; i < s; ++i) want[c.r + i] = span_min(strip.data(), i, i + 2 * c.r);
        ASSERT_TRUE(bytes_equal(out.data(), want, 0, end - 1))
            << c.name << " " << place_name(place);
      }
    }
  }
}

// ---- square row tails ---------------------------------------------------------------

TEST(RowsErodeLarge, SquareTailsGiveEveryColumnItsClippedWindow) {
  struct Case {
    const char* name;
    RectTailFn fn;
    int r, v;
    bool avx2;
  } const cases[] = {
      {"rect11_sse_b_edge", zrkprepro_erode_rect11_sse_b_edge, 5, 16, false},
      {"rect13_sse_b_edge", zrkprepro_erode_rect13_sse_b_edge, 6, 16, false},
      {"rect11_avx2_row_tail", zrkprepro_erode_rect11_avx2_row_tail, 5, 32, true},
      {"rect11_avx2_b_edge", zrkprepro_erode_rect11_avx2_b_edge, 5, 32, true},
      {"rect13_avx2_row_tail", zrkprepro_erode_rect13_avx2_row_tail, 6, 32, true},
      {"rect13_avx2_b_edge", zrkprepro_erode_rect13_avx2_b_edge, 6, 32, true},
  };
  std::mt19937 rng(16);
  for (const Case& c : cases) {
    if (!level_runs(c.avx2)) continue;
    const int s = c.v - 2 * c.r;
    for (Place place : vector_places(!c.avx2)) {
      Span strip(c.v, place);
      for (int w = c.v; w <= c.v + 2 * s + 3; ++w) {
        Span out(w, Place::Back);
        // From S full-window columns before the border down to none.
        for (int x = w - c.r - s; x <= w - c.r; ++x) {
          const int cols = w - (x - c.r);  // strip lanes that hold image columns
          for (int t = 0; t < kTrials; ++t) {
            paint(strip.data(), cols, rng, t);
            memset(strip.data() + cols, 0, (size_t)(c.v - cols));
            memset(out.data(), kMarker, (size_t)w);
            c.fn(strip.data(), out.data(), w, x);
            std::vector<uint8_t> want((size_t)w, kMarker);
            for (int col = x; col < w; ++col)
              want[col] = span_min(strip.data(), col - c.r - (x - c.r),
                                   std::min(col + c.r, w - 1) - (x - c.r));
            ASSERT_TRUE(bytes_equal(out.data(), want.data(), 0, w - 1))
                << c.name << " w " << w << " x " << x << " " << place_name(place);
          }
        }
      }
    }
  }
}

// ---- whole rows from the routines ----------------------------------------------------

// One member's row routines laid out along a whole row: head, vector steps of
// S columns up to the tail column T, then the row end at T.
struct Plan {
  const char* name;
  bool cross, avx2;
  int r;
  // square
  RectHeadFn head;
  RectTailFn tail;
  // cross
  CrossHeadFn cross_head;
  CrossTailFn cross_tail;
  // k-tap of one vector (SSE: from an aligned copy)
  TapCall tap;
  int min_w;
};

// Column minima over rows y - r .. y + r of the columns c0 .. c0 + v - 1; lanes of
// columns past w - 1 are 0, which would win any minimum they reached.
void column_minima(const cv::Mat& img, int y, int r, int c0, int v, uint8_t* out) {
  for (int i = 0; i < v; ++i) {
    const int c = c0 + i;
    uint8_t m = 0;
    if (c < img.cols) {
      m = 255;
      for (int j = y - r; j <= y + r; ++j) m = std::min(m, img.at<uint8_t>(j, c));
    }
    out[i] = m;
  }
}

void plan_row(const Plan& p, const cv::Mat& img, int y, uint8_t* out) {
  const int v = p.avx2 ? 32 : 16, r = p.r, s = v - 2 * r, w = img.cols;
  const int d = p.cross ? v + r : v;
  const int tcol = s * ((w - d) / s) + v - r;
  alignas(32) uint8_t vec[32], res[32];
  const uint8_t* row = img.ptr<uint8_t>(y);
  if (p.cross) {
    column_minima(img, y, r, 0, v, vec);
    p.cross_head(row, vec, out);
    for (int x = r; x < tcol; x += s) {
      alignas(32) uint8_t copy[32];
      memcpy(copy, row + x - r, (size_t)v);
      p.tap(copy, res);
      column_minima(img, y, r, x, v, vec);
      for (int i = 0; i < s; ++i) out[x + i] = std::min(res[i], vec[i]);
    }
    column_minima(img, y, r, tcol, v, vec);
    p.cross_tail(row, vec, out, w, tcol);
  } else {
    column_minima(img, y, r, 0, v, vec);
    p.head(vec, out);
    for (int x = v - r; x < tcol; x += s) {
      column_minima(img, y, r, x - r, v, vec);
      p.tap(vec, res);
      memcpy(out + x, res, (size_t)s);
    }
    column_minima(img, y, r, tcol - r, v, vec);
    p.tail(vec, out, w, tcol);
  }
}

TEST(RowsErodeLarge, RoutinesComposeRowsThatMatchOpenCV) {
  const Plan plans[] = {
      {"rect11_sse", false, false, 5, zrkprepro_erode_rect11_sse_c_edge,
       zrkprepro_erode_rect11_sse_b_edge, nullptr, nullptr,
       call128<zrkprepro_erode_rect11_sse_edge>, 21},
      {"rect13_sse", false, false, 6, zrkprepro_erode_rect13_sse_edge,
       zrkprepro_erode_rect13_sse_b_edge, nullptr, nullptr,
       call128<zrkprepro_erode_cross13_sse_b_edge>, 17},
      {"rect11_avx2", false, true, 5, zrkprepro_erode_rect11_avx2_row_head,
       zrkprepro_erode_rect11_avx2_row_tail, nullptr, nullptr, call256<zrkprepro_erode_hmin11_avx2>,
       37},
      {"rect13_avx2", false, true, 6, zrkprepro_erode_rect13_avx2_row_head,
       zrkprepro_erode_rect13_avx2_row_tail, nullptr, nullptr, call256<zrkprepro_erode_hmin13_avx2>,
       33},
      {"cross11_sse", true, false, 5, nullptr, nullptr, zrkprepro_erode_cross11_edge,
       zrkprepro_erode_cross11_sse_edge, call128<zrkprepro_erode_rect11_sse_edge>, 17},
      {"cross13_sse", true, false, 6, nullptr, nullptr, zrkprepro_erode_cross13_edge,
       zrkprepro_erode_cross13_sse_edge, call128<zrkprepro_erode_cross13_sse_b_edge>, 17},
      {"cross11_avx2", true, true, 5, nullptr, nullptr, zrkprepro_erode_cross11_edge,
       zrkprepro_erode_cross11_avx2_row_tail, call256<zrkprepro_erode_hmin11_avx2>, 33},
      {"cross13_avx2", true, true, 6, nullptr, nullptr, zrkprepro_erode_cross13_edge,
       zrkprepro_erode_cross13_avx2_row_tail, call256<zrkprepro_erode_hmin13_avx2>, 33},
  };
  std::mt19937 rng(17);
  for (const Plan& p : plans) {
    if (!level_runs(p.avx2)) continue;
    const int k = 2 * p.r + 1, h = k + 2;
    const cv::Mat el =
        cv::getStructuringElement(p.cross ? cv::MORPH_CROSS : cv::MORPH_RECT, cv::Size(k, k));
    for (int w = p.min_w; w <= 100; ++w) {
      // Rows padded by 32 bytes of 0: the row ends' loads past the last column
      // land there and must not reach an output.
      cv::Mat buf(h, w + 32, CV_8UC1, cv::Scalar(0));
      cv::Mat img = buf(cv::Rect(0, 0, w, h));
      for (int t = 0; t < 2; ++t) {
        for (int yy = 0; yy < h; ++yy) paint(img.ptr<uint8_t>(yy), w, rng, t);
        // A region erodes with its parent's pixels around it: erode a copy.
        cv::Mat want;
        cv::erode(img.clone(), want, el);
        std::vector<uint8_t> out((size_t)w + 32, kMarker);
        for (int y = p.r; y < h - p.r; ++y) {
          std::fill(out.begin(), out.end(), kMarker);
          plan_row(p, img, y, out.data());
          ASSERT_TRUE(bytes_equal(out.data(), want.ptr<uint8_t>(y), 0, w - 1))
              << p.name << " w " << w << " row " << y;
          for (int c = w; c < w + 32; ++c) ASSERT_EQ(out[c], kMarker) << p.name << " w " << w;
        }
      }
    }
  }
}

}  // namespace
