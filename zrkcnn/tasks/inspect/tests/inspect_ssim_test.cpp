// The similarity map against a double-precision SSIM with the same window,
// the Gaussians against OpenCV's separable filter, the grey modes and the
// argument checks (nothing written on a refusal).
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "testkit/cpu_override.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

namespace {

// Compares the similarity map and both Gaussian blurs with double-precision references, and the
// grey conversion with hand-worked pixels. Seeded random planes feed the tested code and the
// reference alike. The map's reference, ssim_d, blurs through blur_d with weights from kernel_d,
// while the blur test takes its reference from OpenCV. SsimWork owns the planes a map call works
// in, so it has to outlive the call. The refusal test makes its bad calls first and then checks
// that the outputs still hold their fill values.
std::vector<uint8_t> random_plane(int32_t w, int32_t h, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> p((size_t)w * h);
  for (auto& v : p) v = (uint8_t)d(rng);
  return p;
}

// Work planes of the map for one size, in vectors.
struct SsimWork {
  std::vector<uint16_t> sq[3];
  std::vector<float> f[5];
  std::vector<uint8_t> scratch;
  // Holds raw pointers into the vectors above. A copy of the struct would still point at the
  // planes of the object it was copied from.
  ZRKCNN_INSPECT_SSIM_WORK w{};
  explicit SsimWork(ZRK_SIZE s) {
    const size_t n = (size_t)s.width * s.height;
    for (auto& v : sq) v.assign(n, 0);
    for (auto& v : f) v.assign(n, 0.0f);
    uint64_t bytes = 0;
    // Uses the 5 taps of the reference window. The kernel part rounds to 128 bytes for anything up
    // to 32 taps.
    EXPECT_EQ(ZRKCNN_INSPECT_GaussMemSize(s, 5, &bytes), 0);
    scratch.assign(bytes, 0);
    // The initialiser is positional: three 16-bit product planes, five float planes, then the
    // scratch. Swapping two entries of one type would still compile.
    w = ZRKCNN_INSPECT_SSIM_WORK{sq[0].data(), sq[1].data(), sq[2].data(), f[0].data(),
                                 f[1].data(),  f[2].data(),  f[3].data(),  f[4].data(),
                                 scratch.data()};
  }
};

std::vector<double> kernel_d(int taps, double sigma) {
  std::vector<double> k((size_t)taps);
  double s = 0;
  for (int i = 0; i < taps; ++i) {
    // Distance from the window centre; for 5 taps it runs from -2 to 2.
    const double d = i - (taps - 1) / 2.0;
    k[(size_t)i] = exp(-d * d / (2 * sigma * sigma));
    s += k[(size_t)i];
  }
  // Dividing by the sum lets a flat plane pass through unchanged. For 5 taps and sigma 1.5 the
  // weights come to about 0.120, 0.234, 0.292, 0.234 and 0.120.
  for (auto& v : k) v /= s;
  return k;
}

// Separable filter in doubles with replicated edges.
std::vector<double> blur_d(const std::vector<double>& in, int w, int h, int taps) {
  const std::vector<double> k = kernel_d(taps, 1.5);
  const int r = (taps - 1) / 2;
  std::vector<double> mid((size_t)w * h), out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      // The clamped index repeats the edge pixel: at x = 0 with 5 taps, the first three weights
      // all read column 0.
      for (int i = 0; i < taps; ++i)
        a += k[(size_t)i] * in[(size_t)y * w + std::min(std::max(x + i - r, 0), w - 1)];
      mid[(size_t)y * w + x] = a;
    }
  // The column pass reads rows below the current one, so mid must be complete before it starts.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = 0; i < taps; ++i)
        a += k[(size_t)i] * mid[(size_t)std::min(std::max(y + i - r, 0), h - 1) * w + x];
      out[(size_t)y * w + x] = a;
    }
  return out;
}

// Repeats the map's steps in doubles: products, five blurs, ratio, clamp. Window, sigma and
// constants are written out here and in blur_d, so a change to the map's own values has to be made
// here as well.
std::vector<double> ssim_d(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, int w,
                           int h) {
  const size_t n = (size_t)w * h;
  std::vector<double> X(n), Y(n), XX(n), YY(n), XY(n);
  for (size_t i = 0; i < n; ++i) {
    X[i] = x[i];
    Y[i] = y[i];
    XX[i] = X[i] * X[i];
    YY[i] = Y[i] * Y[i];
    XY[i] = X[i] * Y[i];
  }
  const auto mx = blur_d(X, w, h, 5), my = blur_d(Y, w, h, 5), exx = blur_d(XX, w, h, 5),
             eyy = blur_d(YY, w, h, 5), exy = blur_d(XY, w, h, 5);
  const double c1 = 6.5, c2 = 58.5225;
  std::vector<double> m(n);
  for (size_t i = 0; i < n; ++i) {
    const double vx = exx[i] - mx[i] * mx[i], vy = eyy[i] - my[i] * my[i];
    const double cov = exy[i] - mx[i] * my[i];
    const double v = ((2 * cov + c2) * (2 * mx[i] * my[i] + c1)) /
                     ((vx + vy + c2) * (mx[i] * mx[i] + my[i] * my[i] + c1));
    m[i] = std::min(std::max(v, 0.0), 1.0);
  }
  return m;
}

TEST(InspectSsim, MatchesDoublePrecisionReference) {
  struct Case {
    int w, h;
    uint32_t seed;
    int noise;  // y = x + noise in [-noise, noise], clamped
  };
  // 5 x 5 is the smallest plane the 5-tap window fits, so nearly all its pixels depend on edge
  // handling.
  for (const Case& c : {Case{37, 23, 1, 10}, Case{64, 48, 2, 60}, Case{5, 5, 3, 255},
                        Case{131, 7, 4, 30}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto x = random_plane(c.w, c.h, c.seed);
    auto y = x;
    std::mt19937 rng(c.seed + 100);
    std::uniform_int_distribution<int> d(-c.noise, c.noise);
    // The sum is taken in int so that the clamp sees values outside a byte: 3 - 10 is -7 and
    // becomes 0 instead of wrapping to 249.
    for (auto& v : y) v = (uint8_t)std::min(std::max((int)v + d(rng), 0), 255);
    const ZRK_SIZE s{c.w, c.h};
    SsimWork work(s);
    // The fill of -1 lies outside the map's range of 0 to 1, so a pixel left unwritten fails the
    // comparison.
    std::vector<float> map((size_t)c.w * c.h, -1.0f);
    ASSERT_EQ(ZRKCNN_INSPECT_SsimMap(x.data(), y.data(), map.data(), &s, &work.w), 0);
    const auto ref = ssim_d(x, y, c.w, c.h);
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(map[i], ref[i], 1e-4) << "pixel " << i;
  }
}

TEST(InspectSsim, IdenticalAndOppositeConstants) {
  const ZRK_SIZE s{16, 9};
  SsimWork work(s);
  std::vector<float> map(16 * 9);
  const auto x = random_plane(16, 9, 7);
  // Passing one plane as both inputs makes covariance equal variance, so numerator and denominator
  // agree and each pixel comes out at 1 up to rounding.
  ASSERT_EQ(ZRKCNN_INSPECT_SsimMap(x.data(), x.data(), map.data(), &s, &work.w), 0);
  for (float v : map) EXPECT_NEAR(v, 1.0f, 1e-5f);
  const std::vector<uint8_t> black(16 * 9, 0), white(16 * 9, 255);
  ASSERT_EQ(ZRKCNN_INSPECT_SsimMap(black.data(), white.data(), map.data(), &s, &work.w), 0);
  // Flat planes have no variance or covariance, so the c2 factors cancel. Means of 0 and 255 leave
  // 6.5 / (65025 + 6.5), about 0.0001.
  for (float v : map) EXPECT_NEAR(v, 6.5 / 65031.5, 1e-6);
}

// Every road sums the taps in one order, so the roads agree bit for bit.
TEST(InspectGauss, MatchesSepFilter2DOnEveryRoad) {
  int levels_n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  // 11 taps on the 11-wide plane is the largest window that width allows.
  for (int taps : {1, 3, 5, 11}) {
    for (ZRK_SIZE s : {ZRK_SIZE{11, 13}, ZRK_SIZE{33, 17}, ZRK_SIZE{64, 64}}) {
      SCOPED_TRACE(testing::Message() << "taps " << taps << " " << s.width << "x" << s.height);
      // Input and output pitches differ from the width and from each other, so mixing them up
      // shifts the rows and shows in the comparison.
      const int pitch = s.width + 3;
      std::vector<uint8_t> p8((size_t)pitch * s.height);
      std::vector<uint16_t> p16((size_t)pitch * s.height);
      std::mt19937 rng(taps * 31 + s.width);
      for (auto& v : p8) v = (uint8_t)(rng() & 255);
      for (auto& v : p16) v = (uint16_t)(rng() & 0xFFFF);
      uint64_t bytes = 0;
      ASSERT_EQ(ZRKCNN_INSPECT_GaussMemSize(s, taps, &bytes), 0);
      std::vector<uint8_t> scratch(bytes);
      const int out_pitch = s.width + 1;
      const cv::Mat k = cv::getGaussianKernel(taps, 1.5, CV_64F);
      for (int depth : {8, 16}) {
        // OpenCV takes its step in bytes, while the blurs take elements, hence pitch * 2 for the
        // 16-bit plane.
        cv::Mat src = depth == 8 ? cv::Mat(s.height, s.width, CV_8U, p8.data(), pitch)
                                 : cv::Mat(s.height, s.width, CV_16U, p16.data(), pitch * 2);
        cv::Mat src64, ref;
        // Converting first makes OpenCV filter in doubles, so the reference has no rounding to 8
        // or 16 bits.
        src.convertTo(src64, CV_64F);
        cv::sepFilter2D(src64, ref, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        // Float spacing is about 0.004 just below 65536 and 0.000015 just below 256, so each
        // tolerance allows roughly 13 steps.
        const double tol = depth == 8 ? 2e-4 : 0.05;  // f32 sums of values up to 65535
        // Starts empty for each depth, because only runs on the same input can be equal bit for
        // bit.
        std::vector<float> first;
        for (int li = 0; li < levels_n; ++li) {
          zrk_test::ScopedCpuLevel level(levels[li]);
          // The same fill for each level keeps the padding column equal, so whole vectors can be
          // compared below.
          std::vector<float> out((size_t)out_pitch * s.height, -1.0f);
          const int32_t st =
              depth == 8 ? ZRKCNN_INSPECT_GaussianBlur8u(p8.data(), pitch, out.data(), out_pitch,
                                                         s, taps, 1.5f, scratch.data())
                         : ZRKCNN_INSPECT_GaussianBlur16u(p16.data(), pitch, out.data(), out_pitch,
                                                          s, taps, 1.5f, scratch.data());
          ASSERT_EQ(st, 0);
          for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
              ASSERT_NEAR(out[(size_t)y * out_pitch + x], ref.at<double>(y, x), tol)
                  << "depth " << depth << " at " << x << "," << y;
          if (li == 0) first = out;
          ASSERT_TRUE(out == first) << "road " << zrk_test::cpu_level_name(levels[li]);
        }
      }
    }
  }
}

TEST(InspectGrey, Modes) {
  struct Case {
    int mode;
    uint8_t a, b, c, want;
  };
  // Results are truncated, not rounded: 3, 3, 3 sums to 9, and 9 x 0.3333 is 2.9997, which gives
  // 2.
  const Case cases[] = {
      {ZRKCNN_INSPECT_GREY_MEAN, 255, 255, 255, 254},  // 765 x 0.3333 truncated
      {ZRKCNN_INSPECT_GREY_MEAN, 3, 3, 3, 2},
      {ZRKCNN_INSPECT_GREY_MAX, 10, 200, 30, 200},
      {ZRKCNN_INSPECT_GREY_MIN, 10, 200, 30, 10},
      {ZRKCNN_INSPECT_GREY_WEIGHTED, 100, 0, 0, 29},   // 29.9
      {ZRKCNN_INSPECT_GREY_WEIGHTED, 0, 100, 0, 58},   // 58.7
      {ZRKCNN_INSPECT_GREY_WEIGHTED, 0, 0, 100, 11},   // 11.4
      {ZRKCNN_INSPECT_GREY_WEIGHTED, 10, 20, 30, 18},  // 18.15
  };
  for (const Case& c : cases) {
    uint8_t p0[3] = {c.a, c.a, c.a}, p1[3] = {c.b, c.b, c.b}, p2[3] = {c.c, c.c, c.c};
    const ZRK_PLANES3 planes{{p0, p1, p2}};
    // No case expects 7, so a pixel that was never written fails.
    uint8_t out[3] = {7, 7, 7};
    ASSERT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&planes, 3, out, 3, ZRK_SIZE{3, 1}, c.mode), 0);
    EXPECT_EQ(out[0], c.want) << "mode " << c.mode;
    EXPECT_EQ(out[2], c.want);
  }
}

TEST(InspectSsim, RefusalsWriteNothing) {
  const ZRK_SIZE s{8, 8};
  SsimWork work(s);
  const auto x = random_plane(8, 8, 9);
  std::vector<float> map(64, -3.0f);
  // Far above the 384 bytes that 8 x 8 with 5 taps needs, so the scratch size plays no part in
  // these refusals.
  std::vector<uint8_t> scratch(4096);
  std::vector<float> out(64, -3.0f);
  uint16_t u16[64] = {};
  ZRKCNN_INSPECT_SSIM_WORK no_scratch = work.w;
  no_scratch.scratch = nullptr;
  const ZRK_SIZE narrow{4, 8}, empty{0, 8};
  // Has valid planes for the 4-wide size, so the refusal comes from the window and not from a null
  // pointer.
  SsimWork narrow_work(ZRK_SIZE{4, 8});
  uint64_t bytes = 0;
  struct Case {
    const char* what;
    int32_t got, want;
  };
  // The calls run while this table is being built. The checks of map and out after the loop
  // therefore cover all of them.
  const Case cases[] = {
      {"map null x", ZRKCNN_INSPECT_SsimMap(nullptr, x.data(), map.data(), &s, &work.w), 0x10000014},
      {"map null size", ZRKCNN_INSPECT_SsimMap(x.data(), x.data(), map.data(), nullptr, &work.w),
       0x10000014},
      {"map null scratch", ZRKCNN_INSPECT_SsimMap(x.data(), x.data(), map.data(), &s, &no_scratch),
       0x10000014},
      {"map 5 taps on 4 wide",
       ZRKCNN_INSPECT_SsimMap(x.data(), x.data(), map.data(), &narrow, &narrow_work.w), 0x10000019},
      {"blur null out", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, nullptr, 8, s, 5, 1.5f,
                                                      scratch.data()),
       0x10000014},
      {"blur empty", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, out.data(), 8, empty, 1, 1.5f,
                                                   scratch.data()),
       0x1000001a},
      {"blur pitch", ZRKCNN_INSPECT_GaussianBlur16u(u16, 7, out.data(), 8, s, 5, 1.5f,
                                                    scratch.data()),
       0x1000001b},
      {"blur out pitch", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, out.data(), 7, s, 5, 1.5f,
                                                       scratch.data()),
       0x1000001b},
      {"blur taps 0", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, out.data(), 8, s, 0, 1.5f,
                                                    scratch.data()),
       0x10000019},
      {"blur taps 9", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, out.data(), 8, s, 9, 1.5f,
                                                    scratch.data()),
       0x10000019},
      {"blur sigma 0", ZRKCNN_INSPECT_GaussianBlur8u(x.data(), 8, out.data(), 8, s, 5, 0.0f,
                                                     scratch.data()),
       0x10000019},
      {"mem null", ZRKCNN_INSPECT_GaussMemSize(s, 5, nullptr), 0x10000014},
      {"mem taps 0", ZRKCNN_INSPECT_GaussMemSize(s, 0, &bytes), 0x10000019},
      {"mem empty", ZRKCNN_INSPECT_GaussMemSize(empty, 5, &bytes), 0x10000019},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  for (float v : map) ASSERT_EQ(v, -3.0f);
  for (float v : out) ASSERT_EQ(v, -3.0f);
  // The two sizing calls refused above were given this variable and must leave it at 0.
  EXPECT_EQ(bytes, 0u);
  // 3 x 5 floats take 60 bytes and 5 taps take 20; each part rounds up to 128 on its own.
  ASSERT_EQ(ZRKCNN_INSPECT_GaussMemSize(ZRK_SIZE{3, 5}, 5, &bytes), 0);
  EXPECT_EQ(bytes, 128u + 128u);
  // 4000 bytes round up to 4096 and 160 bytes to 256.
  ASSERT_EQ(ZRKCNN_INSPECT_GaussMemSize(ZRK_SIZE{100, 10}, 40, &bytes), 0);
  EXPECT_EQ(bytes, 4096u + 256u);

  uint8_t p[4] = {1, 2, 3, 4}, o[4] = {9, 9, 9, 9};
  const ZRK_PLANES3 three{{p, p, p}}, hole{{p, nullptr, p}};
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&hole, 4, o, 4, ZRK_SIZE{4, 1}, 1), 0x10000014);
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&three, 3, o, 4, ZRK_SIZE{4, 1}, 1), 0x1000001b);
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&three, 4, o, 3, ZRK_SIZE{4, 1}, 1), 0x1000001b);
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&three, 4, o, 4, ZRK_SIZE{0, 1}, 1), 0x1000001a);
  // Modes 0 and 5 fall on either side of the accepted range.
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&three, 4, o, 4, ZRK_SIZE{4, 1}, 0), 0x10000019);
  EXPECT_EQ(ZRKCNN_INSPECT_ConvertPlanes(&three, 4, o, 4, ZRK_SIZE{4, 1}, 5), 0x10000019);
  // One check at the end covers all six refused conversions, since they share this output.
  for (uint8_t v : o) EXPECT_EQ(v, 9);
}

}  // namespace
