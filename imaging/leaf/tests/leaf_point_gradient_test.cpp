// Float blocks of the gradient pipeline: the smoothing step against naive
// replicated-border passes, the separable maximum filter against
// cv::dilate on CV_32F (anchor at r = (k - 1) >> 1, border never winning),
// the named line cases, scaling on every road, absolute value and the
// scratch sizes. Line buffers are exactly the promised size, before a guard.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using PlaneF = zrk_test::Plane<float>;

// The anchor (k - 1) >> 1 puts the spare tap of an even side after the pixel: k = 4 gives anchor
// 1, so the window runs from x - 1 to x + 2. The constant border is minus infinity, so a position
// outside the plane can never be the maximum.
cv::Mat dilate_ref(const cv::Mat& src, int kw, int kh) {
  cv::Mat out;
  cv::dilate(src, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kw, kh)),
             cv::Point((kw - 1) >> 1, (kh - 1) >> 1), 1, cv::BORDER_CONSTANT,
             cv::Scalar(-INFINITY));
  return out;
}

// Asks the size function first and allocates exactly that many bytes, so scratch use beyond the
// promised size leaves the buffer.
GuardBuffer filter_scratch(ZRK_SIZE s, ZRK_SIZE k) {
  uint64_t bytes = 0;
  zrkprepro_max_filter_f32_mem_size(s, k, &bytes);
  return GuardBuffer((size_t)bytes, 4);
}

TEST(LeafPointMaxFilter, MatchesDilate) {
  const int sizes[][2] = {{1, 1}, {5, 1}, {1, 6}, {17, 9}, {40, 33}};
  // The side of 50 is longer than every plane width here, so each row window runs off the line;
  // the even sides exercise the off-centre anchor.
  const int kernels[][2] = {{1, 1}, {3, 3}, {4, 4}, {5, 2}, {1, 7}, {8, 3}, {13, 13}, {50, 3}};
  for (auto& sz : sizes)
    for (auto& k : kernels) {
      PlaneF src(sz[0], sz[1], 0, 3), dst(sz[0], sz[1], 0, 5);
      src.randomize(sz[0] * 100 + k[0] * 10 + k[1], -1000, 1000);
      const ZRK_SIZE ks{k[0], k[1]};
      GuardBuffer scratch = filter_scratch(src.size(), ks);
      zrkprepro_max_filter_f32(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), ks,
                               scratch.data());
      EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), dilate_ref(src.mat(), k[0], k[1])))
          << sz[0] << "x" << sz[1] << " k " << k[0] << "x" << k[1];
    }
}

TEST(LeafPointMaxFilter, InPlace) {
  PlaneF p(23, 19);
  p.randomize(3, -5, 5);
  // The reference has to be taken before the call, because the filter overwrites its own source.
  const cv::Mat want = dilate_ref(p.mat(), 5, 3);
  GuardBuffer scratch = filter_scratch(p.size(), ZRK_SIZE{5, 3});
  zrkprepro_max_filter_f32(p.data(), p.pitch(), p.data(), p.pitch(), p.size(), ZRK_SIZE{5, 3},
                           scratch.data());
  EXPECT_TRUE(zrk_test::planes_equal(p.mat(), want));
}

// With k = 3 the window is x - 1 to x + 1, so {1, 5, 2, 0, 7} gives max(1, 5) = 5 at x = 0 and
// max(2, 0, 7) = 7 at x = 3. The -1e30 line would change if the border counted as zero, and k = 9
// on three elements has to give the maximum of the whole line.
TEST(LeafPointMaxFilter, NamedLines) {
  struct Case {
    std::vector<float> in;
    int k;
    std::vector<float> want;
  } cases[] = {
      {{1, 5, 2, 0, 7}, 1, {1, 5, 2, 0, 7}},
      {{1, 5, 2, 0, 7}, 3, {5, 5, 5, 7, 7}},
      {{1, 5, 2, 0, 7}, 4, {5, 5, 7, 7, 7}},
      {{4}, 3, {4}},
      {{-1e30f, -1e30f, -1e30f}, 3, {-1e30f, -1e30f, -1e30f}},
      {{-3, -1, -2}, 9, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    const int n = (int)c.in.size();
    uint64_t bytes = 0;
    zrkprepro_max_line_mem_size(n, c.k, &bytes);
    GuardBuffer scratch((size_t)bytes, 4);
    // 99 occurs in no expected line, so an element the row filter skipped would show.
    std::vector<float> out(n, 99.0f);
    zrkprepro_max_filter_row(c.in.data(), 1, out.data(), 1, n, c.k, (c.k - 1) >> 1,
                             scratch.data());
    EXPECT_EQ(out, c.want) << "k=" << c.k;
    std::vector<float> line = c.in;
    // The column form works in place, hence the copy of the input. It gets the scratch as the row
    // call left it, so its result must not depend on what the scratch holds.
    zrkprepro_max_filter_col(line.data(), 1, n, c.k, (c.k - 1) >> 1, scratch.data());
    EXPECT_EQ(line, c.want) << "k=" << c.k;
  }
}

TEST(LeafPointMaxFilter, ScratchSizes) {
  uint64_t b = 0;
  zrkprepro_max_line_mem_size(100, 3, &b);
  EXPECT_EQ(b, 1024u);  // 2 x round128(424)
  zrkprepro_max_filter_f32_mem_size(ZRK_SIZE{100, 40}, ZRK_SIZE{3, 5}, &b);
  EXPECT_EQ(b, 1024u);  // n = 100, k = 5: 2 x round128(440)
  // Negative lengths must ask for zero bytes, not wrap to a huge unsigned size.
  zrkprepro_max_line_mem_size(-4, -1, &b);
  EXPECT_EQ(b, 0u);
  // 4 x 3 x INT32_MAX is about 25.8 thousand million, far beyond 32 bits, so the sum n + 2k and
  // the products after it have to be done in 64 bits.
  zrkprepro_max_line_mem_size(INT32_MAX, INT32_MAX, &b);
  EXPECT_EQ(b, 2 * (((4ull * (3ull * INT32_MAX)) + 127) & ~127ull));
}

TEST(LeafPointFloat, ScaleOnEveryRoad) {
  int n = 0;
  const zrk_test::CpuLevel* lv = zrk_test::all_cpu_levels(&n);
  for (int i = 0; i < n; ++i) {
    zrk_test::ScopedCpuLevel force(lv[i]);
    for (int w : {1, 7, 8, 9, 23}) {
      PlaneF s(w, 4, 0, 3), d(w, 4, 0, 1);
      s.randomize(w, -100, 100);
      zrkprepro_scale_f32(0.25f, s.data(), s.pitch(), d.data(), d.pitch(), s.size());
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(d.at(x, y), s.at(x, y) * 0.25f);
      // In place, and partly overlapping (one element behind): element order.
      std::vector<float> buf(w + 1), want(w + 1);
      for (int x = 0; x <= w; ++x) buf[x] = want[x] = (float)(x + 1);
      // The source starts one element ahead of the destination. For w = 7 the buffer 1..8 becomes
      // 6, 9, ..., 24, and the last 8 stays. Going upward, want[x + 1] is still unscaled when it
      // is read.
      for (int x = 0; x < w; ++x) want[x] = want[x + 1] * 3.0f;
      zrkprepro_scale_f32(3.0f, buf.data() + 1, w, buf.data(), w, ZRK_SIZE{w, 1});
      EXPECT_EQ(buf, want) << w << " " << zrk_test::cpu_level_name(lv[i]);
      // d still holds the old s times 0.25, so after doubling s in place each element must equal d
      // times 8. Powers of two keep this exact.
      zrkprepro_scale_f32(2.0f, s.data(), s.pitch(), s.data(), s.pitch(), s.size());
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(s.at(x, y), d.at(x, y) * 8.0f);
    }
  }
}

TEST(LeafPointFloat, AbsKeepsSignedZero) {
  float v[] = {-2.5f, 0.0f, -0.0f, 3.0f, -INFINITY};
  zrkprepro_abs_f32(v, 5, ZRK_SIZE{5, 1});
  EXPECT_EQ(v[0], 2.5f);
  EXPECT_FALSE(signbit(v[1]));
  EXPECT_TRUE(signbit(v[2]));
  EXPECT_EQ(v[3], 3.0f);
  EXPECT_EQ(v[4], INFINITY);
  float f[4] = {1, 1, 1, 1};
  zrkprepro_fill_f32(-7.0f, f, 3);
  // A negative count writes nothing: f[2] keeps -7 from the first fill, and f[3] lies past its
  // count of 3.
  zrkprepro_fill_f32(9.0f, f, -2);
  EXPECT_EQ(f[2], -7.0f);
  EXPECT_EQ(f[3], 1.0f);
}

}  // namespace

namespace {

// Naive replicated-border correlation, float sums from tap 0 on.
cv::Mat naive_pass(const cv::Mat& in, const std::vector<float>& k, bool rows) {
  cv::Mat out(in.size(), CV_32F);
  // For an even tap count r falls left of centre: 4 taps give r = 1 and cover offsets -1 to +2.
  const int n = (int)k.size(), r = (n - 1) >> 1;
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      // Float addition is not associative, so the order of the taps is part of the expected
      // result.
      float acc = 0.0f;
      for (int j = 0; j < n; ++j) {
        // Clamping the index repeats the edge pixel: x = 0 with r = 1 and j = 0 gives -1, which
        // reads column 0.
        const int xx = rows ? std::min(std::max(x - r + j, 0), in.cols - 1) : x;
        const int yy = rows ? y : std::min(std::max(y - r + j, 0), in.rows - 1);
        acc = acc + k[j] * in.at<float>(yy, xx);
      }
      out.at<float>(y, x) = acc;
    }
  return out;
}

// A side of k yields k - 2 taps with sigma ((k - 3) >> 1) x 0.3333: k = 7 gives 5 taps and sigma
// 0.6666, k = 6 gives 4 taps and 0.3333. k must be above 2. EXPECT is used because ASSERT cannot
// return from a function with a result.
std::vector<float> kernel_for(int k) {
  std::vector<float> taps(k - 2);
  EXPECT_EQ(zrkprepro_gauss_kernel_f32(taps.data(), k - 2, (float)((k - 3) >> 1) * 0.3333f), 0);
  return taps;
}

struct SmoothRun {
  int32_t status;
  cv::Mat out;
};

// Runs one smoothing call with buffers of its own. The kernel buffer holds max(kw, kh) floats, at
// least one; the work plane and the destination hold w x h floats with no padding between rows.
SmoothRun smooth(PlaneF& src, int kw, int kh) {
  const int w = src.width(), h = src.height();
  GuardBuffer kern((size_t)std::max(std::max(kw, kh), 1) * 4, 4);
  GuardBuffer plane((size_t)w * h * 4, 4), dst((size_t)w * h * 4, 4);
  // Marks the destination so that a refused call can be shown to have left it untouched.
  memset(dst.data(), 0x7F, dst.size());
  ZRKPREPRO_SMOOTH_WORK work{kern.as<float>(), plane.as<float>()};
  SmoothRun r;
  r.status = zrkprepro_f32_smooth(src.data(), src.pitch(), dst.as<float>(), src.size(),
                                  ZRK_SIZE{kw, kh}, &work);
  // The Mat only wraps dst, which is freed on return, so the pixels must be cloned first.
  r.out = cv::Mat(h, w, CV_32F, dst.data()).clone();
  return r;
}

TEST(LeafPointSmooth, ThreeCopiesExactly) {
  PlaneF s(13, 7, 0, 4);
  s.randomize(1, -50, 300);
  const SmoothRun r = smooth(s, 3, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(zrk_test::planes_equal(r.out, s.mat()));
}

TEST(LeafPointSmooth, GaussianPassesPerSide) {
  // {7, 3} smooths rows only, and {2, 6} smooths columns only with an even count of 4 taps, since
  // a side of 3 or less gets no pass.
  const int kernels[][2] = {{5, 5}, {7, 7}, {9, 5}, {7, 3}, {2, 6}};
  for (auto& k : kernels) {
    PlaneF s(21, 12, 0, 3);
    s.randomize(k[0] * 10 + k[1], 0, 255);
    cv::Mat want = s.clone_mat();
    // Rows go first and columns read their rounded result; swapping the passes could change the
    // last bits.
    if (k[0] > 3) want = naive_pass(want, kernel_for(k[0]), true);
    if (k[1] > 3) want = naive_pass(want, kernel_for(k[1]), false);
    const SmoothRun r = smooth(s, k[0], k[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(zrk_test::planes_equal(r.out, want)) << k[0] << "x" << k[1];
    // And close to OpenCV's separable filter with replicated borders.
    if (k[0] == k[1]) {
      const std::vector<float> t = kernel_for(k[0]);
      cv::Mat cvout;
      // The square kernels have 3 and 5 taps, so OpenCV's default centre anchor agrees with r. It
      // may sum in another order, hence a tolerance instead of equality.
      cv::sepFilter2D(s.mat(), cvout, CV_32F, cv::Mat(t), cv::Mat(t), cv::Point(-1, -1), 0,
                      cv::BORDER_REPLICATE);
      EXPECT_LT(zrk_test::max_abs_diff(r.out, cvout), 1e-3);
    }
  }
}

// k = 4 has sigma 0 and no Gaussian; a kernel longer than the plane would
// read past its lines. Both are refused and write nothing.
TEST(LeafPointSmooth, RefusesUndefinedKernels) {
  PlaneF s(6, 20);
  s.randomize(2, 0, 1);
  // On this 6 x 20 plane, 9 exceeds the width and 25 the height. A side of 4 is refused in either
  // direction, even when the other is 3.
  const int kernels[][2] = {{4, 4}, {4, 3}, {3, 4}, {9, 3}, {5, 25}};
  for (auto& k : kernels) {
    const SmoothRun r = smooth(s, k[0], k[1]);
    EXPECT_EQ(r.status, (int32_t)ZRK_ERR_PARAM) << k[0] << "x" << k[1];
    // Compares raw words, so the check rests on the fill pattern and not on float equality.
    const uint32_t* u = (const uint32_t*)r.out.data;
    for (int i = 0; i < 6 * 20; ++i) ASSERT_EQ(u[i], 0x7F7F7F7Fu);
  }
}

}  // namespace
