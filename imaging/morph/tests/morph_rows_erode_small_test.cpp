// Row helpers of the 7x7 and 9x9 erosion kernels: each routine against a
// brute-force model of its contract over every column it accepts, with its
// input spans butted against PROT_NONE pages on either side (or at an odd
// address for the AVX2 column minima) and its output row ending on a guard
// page, markers in the columns it must leave alone; then the row ends fed from
// a real plane against OpenCV's erosion.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testkit/morph_test_util.h"

namespace {

using morph_test::GuardedPlane;

typedef void (*CrossTailFn)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
typedef void (*RectTailFn)(const uint8_t*, uint8_t*, int32_t, int32_t);
typedef void (*RectHeadFn)(const uint8_t*, uint8_t*);
typedef void (*CrossHeadFn)(const uint8_t*, const uint8_t*, uint8_t*);

constexpr uint8_t kMarker = 0xA5;

bool level_runs(bool avx2) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  return avx2 ? avx >= 2 : sse >= 6;
}

// Where an input span sits: flush against the page before it, flush against
// the page after it, or (AVX2 column minima) at an odd address.
enum class Place { Front, Back, Odd };

const char* place_name(Place p) {
  return p == Place::Front ? "front" : p == Place::Back ? "back" : "odd";
}

// n readable bytes placed as asked.
class Span {
 public:
  Span(int n, Place p)
      : plane_(p == Place::Odd ? n + 1 : n, 1, p == Place::Odd ? n + 1 : n, p == Place::Front) {}
  uint8_t* data() { return plane_.data(); }

 private:
  GuardedPlane plane_;
};

// Random bytes; the sparse pattern is bright with a few dark pixels, so a
// window one column too wide or too narrow shows.
void fill(uint8_t* p, int n, std::mt19937& rng, bool sparse) {
  for (int i = 0; i < n; ++i) {
    if (sparse) {
      p[i] = (rng() % 8 == 0) ? (uint8_t)(rng() % 200) : (uint8_t)(200 + rng() % 56);
    } else {
      p[i] = (uint8_t)(rng() & 0xff);
    }
  }
}

uint8_t min_of(const uint8_t* p, int lo, int hi) {
  uint8_t m = 255;
  for (int i = lo; i <= hi; ++i) m = std::min(m, p[i]);
  return m;
}

std::vector<Place> places(bool avx2) {
  std::vector<Place> v = {Place::Front, Place::Back};
  if (avx2) v.push_back(Place::Odd);
  return v;
}

// Widths around the narrowest the kernels pass and a few steps wider; the
// routines only see columns relative to the row end, so these suffice.
std::vector<int> widths(int V) { return {V + 1, V + 2, V + 9, 2 * V + 5, 3 * V + 1}; }

struct CrossTail {
  const char* name;
  CrossTailFn fn;
  int r;
  bool avx2;
};

const CrossTail kCrossTails[] = {
    {"cross7_sse_edge", zrkprepro_erode_cross7_sse_edge, 3, false},
    {"cross9_sse_edge", zrkprepro_erode_cross9_sse_edge, 4, false},
    {"cross7_avx2_edge", zrkprepro_erode_cross7_avx2_edge, 3, true},
    {"cross7_avx2_row_tail", zrkprepro_erode_cross7_avx2_row_tail, 3, true},
    {"cross9_avx2_b_edge", zrkprepro_erode_cross9_avx2_b_edge, 4, true},
    {"cross9_avx2_row_tail", zrkprepro_erode_cross9_avx2_row_tail, 4, true},
};

// One call of a cross tail; the source span is exactly the bytes the routine
// may read, srcRow[x - r .. max(x - r + V - 1, w - 1)].
::testing::AssertionResult cross_tail_case(const CrossTail& t, int w, int x, Place place,
                                           bool sparse, std::mt19937& rng) {
  const int V = t.avx2 ? 32 : 16, r = t.r;
  const int lo = x - r, hi = std::max(x - r + V - 1, w - 1);
  Span src(hi - lo + 1, place == Place::Odd ? Place::Back : place);
  Span cm(V, place);
  GuardedPlane dst(w, 1, w, place == Place::Front);
  fill(src.data(), hi - lo + 1, rng, sparse);
  // Bytes past the row end would win every minimum if they leaked in.
  for (int c = std::max(w, lo); c <= hi; ++c) src.data()[c - lo] = 0;
  fill(cm.data(), V, rng, sparse);
  for (int i = w - x; i < V; ++i) cm.data()[i] = 0;
  memset(dst.data(), kMarker, (size_t)w);
  const uint8_t* row = src.data() - lo;
  t.fn(row, cm.data(), dst.data(), w, x);
  for (int c = 0; c < w; ++c) {
    const uint8_t want =
        c < x ? kMarker : std::min(min_of(row, c - r, std::min(c + r, w - 1)), cm.data()[c - x]);
    if (dst.data()[c] != want)
      return ::testing::AssertionFailure()
             << t.name << " w " << w << " x " << x << " " << place_name(place)
             << (sparse ? " sparse" : " random") << ": column " << c << " is "
             << (int)dst.data()[c] << ", want " << (int)want;
  }
  return ::testing::AssertionSuccess();
}

// Every x from the widest tail (w - V) to a single column, which covers the
// kernels' stretches (3 .. V - 4 columns before the border) and more.
TEST(RowsErodeSmallTails, CrossTailsGiveTheWindowMinimumOfEveryColumn) {
  std::mt19937 rng(7);
  for (const CrossTail& t : kCrossTails) {
    if (!level_runs(t.avx2)) continue;
    const int V = t.avx2 ? 32 : 16;
    for (int w : widths(V))
      for (int x = std::max(t.r, w - V); x <= w - 1; ++x)
        for (Place p : places(t.avx2))
          for (bool sparse : {false, true})
            ASSERT_TRUE(cross_tail_case(t, w, x, p, sparse, rng));
  }
}

struct RectTail {
  const char* name;
  RectTailFn fn;
  int r;
  bool avx2;
};

const RectTail kRectTails[] = {
    {"rect7_sse_edge", zrkprepro_erode_rect7_sse_edge, 3, false},
    {"rect9_sse_b_edge", zrkprepro_erode_rect9_sse_b_edge, 4, false},
    {"rect7_avx2_b_edge", zrkprepro_erode_rect7_avx2_b_edge, 3, true},
    {"rect7_avx2_row_tail", zrkprepro_erode_rect7_avx2_row_tail, 3, true},
    {"rect9_avx2_b_edge", zrkprepro_erode_rect9_avx2_b_edge, 4, true},
    {"rect9_avx2_row_tail", zrkprepro_erode_rect9_avx2_row_tail, 4, true},
};

// Lane i of the column minima is column x - r + i.
::testing::AssertionResult rect_tail_case(const RectTail& t, int w, int x, Place place,
                                          bool sparse, std::mt19937& rng) {
  const int V = t.avx2 ? 32 : 16, r = t.r;
  Span cm(V, place);
  GuardedPlane dst(w, 1, w, place == Place::Front);
  fill(cm.data(), V, rng, sparse);
  for (int i = w - x + r; i < V; ++i) cm.data()[i] = 0;  // columns past the row end
  memset(dst.data(), kMarker, (size_t)w);
  t.fn(cm.data(), dst.data(), w, x);
  for (int c = 0; c < w; ++c) {
    const uint8_t want =
        c < x ? kMarker : min_of(cm.data(), c - r - (x - r), std::min(c + r, w - 1) - (x - r));
    if (dst.data()[c] != want)
      return ::testing::AssertionFailure()
             << t.name << " w " << w << " x " << x << " " << place_name(place)
             << (sparse ? " sparse" : " random") << ": column " << c << " is "
             << (int)dst.data()[c] << ", want " << (int)want;
  }
  return ::testing::AssertionSuccess();
}

// From the widest tail the lanes allow (all V - 2r exact lanes copied) to a
// single column; x = w - r copies nothing and writes only the border.
TEST(RowsErodeSmallTails, RectTailsGiveTheWindowMinimumOfEveryColumn) {
  std::mt19937 rng(9);
  for (const RectTail& t : kRectTails) {
    if (!level_runs(t.avx2)) continue;
    const int V = t.avx2 ? 32 : 16;
    for (int w : widths(V))
      for (int x = w - V + t.r; x <= w - 1; ++x)
        for (Place p : places(t.avx2))
          for (bool sparse : {false, true})
            ASSERT_TRUE(rect_tail_case(t, w, x, p, sparse, rng));
  }
}

struct RectHead {
  const char* name;
  RectHeadFn fn;
  int r;
  bool avx2;
  int written;  // columns 0 .. written - 1
  int final_cols;
};

// The SSE head stores its whole vector (zeros past the final columns); the
// AVX2 heads write their final columns only.
const RectHead kRectHeads[] = {
    {"rect9_sse_edge", zrkprepro_erode_rect9_sse_edge, 4, false, 20, 12},
    {"rect7_avx2_edge", zrkprepro_erode_rect7_avx2_edge, 3, true, 29, 29},
    {"rect7_avx2_row_head", zrkprepro_erode_rect7_avx2_row_head, 3, true, 29, 29},
    {"rect9_avx2_edge", zrkprepro_erode_rect9_avx2_edge, 4, true, 28, 28},
    {"rect9_avx2_row_head", zrkprepro_erode_rect9_avx2_row_head, 4, true, 28, 28},
};

// The destination span ends on the guard page right after the last column the
// head may write; the front placement catches a store before column 0.
TEST(RowsErodeSmallHeads, RectHeadsWriteTheirColumnsAndNothingMore) {
  std::mt19937 rng(11);
  for (const RectHead& t : kRectHeads) {
    if (!level_runs(t.avx2)) continue;
    const int V = t.avx2 ? 32 : 16;
    for (Place p : places(t.avx2))
      for (int trial = 0; trial < 40; ++trial) {
        Span cm(V, p);
        GuardedPlane dst(t.written, 1, t.written, p == Place::Front);
        fill(cm.data(), V, rng, trial % 2 == 1);
        memset(dst.data(), kMarker, (size_t)t.written);
        t.fn(cm.data(), dst.data());
        for (int c = 0; c < t.written; ++c) {
          const uint8_t want =
              c < t.final_cols ? min_of(cm.data(), std::max(0, c - t.r), c + t.r) : 0;
          ASSERT_EQ(dst.data()[c], want)
              << t.name << " " << place_name(p) << " trial " << trial << " column " << c;
        }
      }
  }
}

TEST(RowsErodeSmallHeads, CrossHeadReadsEightPixelsAndFourArms) {
  if (!level_runs(true)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(13);
  for (Place p : {Place::Front, Place::Back})
    for (int trial = 0; trial < 200; ++trial) {
      Span src(8, p);
      Span cm(4, p);
      GuardedPlane dst(4, 1, 4, p == Place::Front);
      fill(src.data(), 8, rng, trial % 2 == 1);
      fill(cm.data(), 4, rng, trial % 3 == 1);
      zrkprepro_erode_cross9_avx2_edge(src.data(), cm.data(), dst.data());
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(dst.data()[c], std::min(min_of(src.data(), 0, c + 4), cm.data()[c]))
            << place_name(p) << " trial " << trial << " column " << c;
    }
}

// Row ends fed from a real plane, as a row of S-column steps feeds them (head
// at column 0, tail at that row's body end E), against OpenCV's erosion of the
// plane.
// The bytes after each source row are 0, the value that would win.
struct RowCase {
  const char* name;
  bool cross;
  int r;
  bool avx2;
  CrossTailFn cross_tail;
  RectTailFn rect_tail;
  RectHeadFn rect_head;
  int head_cols;
};

const RowCase kRowCases[] = {
    {"cross7_sse", true, 3, false, zrkprepro_erode_cross7_sse_edge, nullptr, nullptr, 0},
    {"rect7_sse", false, 3, false, nullptr, zrkprepro_erode_rect7_sse_edge, nullptr, 0},
    {"cross9_sse", true, 4, false, zrkprepro_erode_cross9_sse_edge, nullptr, nullptr, 0},
    {"rect9_sse", false, 4, false, nullptr, zrkprepro_erode_rect9_sse_b_edge,
     zrkprepro_erode_rect9_sse_edge, 12},
    {"cross7_avx2", true, 3, true, zrkprepro_erode_cross7_avx2_edge, nullptr, nullptr, 0},
    {"rect7_avx2", false, 3, true, nullptr, zrkprepro_erode_rect7_avx2_b_edge,
     zrkprepro_erode_rect7_avx2_edge, 29},
    {"cross9_avx2", true, 4, true, zrkprepro_erode_cross9_avx2_b_edge, nullptr, nullptr, 0},
    {"rect9_avx2", false, 4, true, nullptr, zrkprepro_erode_rect9_avx2_b_edge,
     zrkprepro_erode_rect9_avx2_edge, 28},
};

// Body end E of a row of S-column steps: S*q + S + r with q = (w - V - r) / S for the
// cross and (w - V) / S for the square.
int body_end(const RowCase& rc, int w) {
  const int V = rc.avx2 ? 32 : 16, S = V - 2 * rc.r;
  const int q = (w - V - (rc.cross ? rc.r : 0)) / S;
  return S * q + S + rc.r;
}

TEST(RowsErodeSmallRows, RowEndsMatchTheErosionOfAPlane) {
  std::mt19937 rng(17);
  for (const RowCase& rc : kRowCases) {
    if (!level_runs(rc.avx2)) continue;
    const int V = rc.avx2 ? 32 : 16, r = rc.r, k = 2 * r + 1;
    const cv::Mat el =
        cv::getStructuringElement(rc.cross ? cv::MORPH_CROSS : cv::MORPH_RECT, cv::Size(k, k));
    for (int w = V + 1; w <= 3 * V + 8; ++w) {
      const int h = k + 4, pitch = w + V;
      cv::Mat plane(h, pitch, CV_8UC1, cv::Scalar(0));
      cv::Mat img = plane(cv::Rect(0, 0, w, h));
      for (int y = 0; y < h; ++y)
        fill(img.ptr<uint8_t>(y), w, rng, (w + y) % 2 == 0);
      cv::Mat want;
      cv::erode(img.clone(), want, el);  // a view would let OpenCV see the padding
      for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
        // Column minima of the window rows from column c0, V lanes; lanes of
        // the padding hold its 0.
        auto colmin = [&](int c0, uint8_t* out) {
          for (int i = 0; i < V; ++i) {
            uint8_t m = 255;
            for (int yy = y0; yy <= y1; ++yy) m = std::min(m, plane.at<uint8_t>(yy, c0 + i));
            out[i] = m;
          }
        };
        std::vector<uint8_t> out((size_t)w, kMarker);
        alignas(32) uint8_t cm[32];
        const int e = body_end(rc, w);
        if (rc.cross) {
          colmin(e, cm);
          rc.cross_tail(plane.ptr<uint8_t>(y), cm, out.data(), w, e);
        } else {
          colmin(e - r, cm);
          rc.rect_tail(cm, out.data(), w, e);
        }
        for (int c = 0; c < w; ++c) {
          const uint8_t expect = c < e ? kMarker : want.at<uint8_t>(y, c);
          ASSERT_EQ(out[c], expect) << rc.name << " tail w " << w << " y " << y << " column " << c;
        }
        if (rc.rect_head) {
          std::vector<uint8_t> head((size_t)V + r, kMarker);
          colmin(0, cm);
          rc.rect_head(cm, head.data());
          for (int c = 0; c < rc.head_cols; ++c)
            ASSERT_EQ(head[c], want.at<uint8_t>(y, c))
                << rc.name << " head w " << w << " y " << y << " column " << c;
        }
      }
    }
  }
}

}  // namespace
