// The heavy base's ROI mask (rotated box; 32-point polygon with eight
// shields) on 4096 x 3000 against OpenCV's polygon fills, and one position fix
// with a fixture (an alignment instance per shape) against an affine
// transform of the same points. Both roads run on one thread, as the base
// runs them on the host's thread.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/mask_scanline.h"
#include "modules/heavy/frame/roi_geometry.h"

namespace {

// Times mask building and the position fix of the heavy base, each through zrk_bench::time_pair
// beside OpenCV code doing comparable work. Scene supplies one star-shaped region and eight
// shields, which the polygon mask and the fix share, while the rotated box uses a shape of its
// own. Inputs are made before timing starts, and both callbacks of a pair work from the same
// geometry. Masks have the full W x H size, and the fix benchmark divides its points by the same
// two constants.
constexpr int W = 4096, H = 3000;

// Walks a full turn in n steps, even points at radius r1 and odd ones at r0. With 32 points and
// radii 900 and 1400 that makes 16 tips, the first at (3448, 1500).
std::vector<ZRK_POINT_F> star(int n, float cx, float cy, float r0, float r1) {
  std::vector<ZRK_POINT_F> p;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * i / n, r = i % 2 ? r0 : r1;
    p.push_back({cx + r * cosf(a), cy + r * sinf(a)});
  }
  return p;
}

std::vector<cv::Point> cv_points(const ZRK_POINT_F* p, int n) {
  std::vector<cv::Point> out;
  // Fixed point with 8 fraction bits, so 1400.5 becomes 358528. The fillPoly call that takes these
  // points must pass shift 8, or it reads them 256 times too large.
  for (int i = 0; i < n; ++i) out.push_back(cv::Point(lroundf(p[i].x * 256), lroundf(p[i].y * 256)));
  return out;
}

// The shield set borrows its points from shield_pts. The destructor body runs before the members
// are destroyed, so by the time the set goes it no longer points into the vectors. A copied Scene
// would still point into the source's vectors.
struct Scene {
  Scene() {
    AlgShieldSet* s = &shields;
    roi = star(32, 2048, 1500, 900, 1400);
    roi_i.clear();
    // The mask takes whole-pixel corners; the cast cuts off the fraction. The OpenCV fill uses
    // these same points, so both sides draw one outline.
    for (const auto& q : roi) roi_i.push_back(ZRK_POINT{(int32_t)q.x, (int32_t)q.y});
    s->nCount = 8;
    for (int k = 0; k < 8; ++k) {
      // With radii 60 and 120 the odd points fall on the middles of a triangle's sides. Each
      // shield reaches 60 left and 120 right of its centre, so neighbours 180 apart touch without
      // overlapping. Keep that if they are moved: one fillPoly call leaves out areas that two
      // outlines both cover.
      shield_pts[k] = star(6, 1400 + 180.0f * k, 1200 + 70.0f * (k % 3), 60, 120);
      s->stFixed[k] = ZRK_POLYGON_F{6, shield_pts[k].data()};
    }
  }
  ~Scene() {
    for (int k = 0; k < 8; ++k) shields.stFixed[k] = ZRK_POLYGON_F{};  // not owned
  }
  std::vector<ZRK_POINT_F> roi;
  std::vector<ZRK_POINT> roi_i;
  std::vector<ZRK_POINT_F> shield_pts[8];
  AlgShieldSet shields;
};

void BM_MaskRotatedBox(benchmark::State& state) {
  AlgMaskState mask;
  AlgShieldSet none;
  ZRKPREPRO_SHAPE shape{};
  shape.kind = ZRKPREPRO_SHAPE_ROTATED_BOX;
  shape.param.rbox = {2048, 1500, 3000, 1800, 23};
  int32_t ready = 0;
  cv::Mat peer(H, W, CV_8U);
  // Must repeat the numbers in shape.param.rbox, since the OpenCV corners are computed from this
  // copy.
  const RoiBox box = {2048, 1500, 3000, 1800, 23};
  ZRK_POINT_F c[4];
  RoiBox_Corners(&box, c);
  const std::vector<cv::Point> corners = cv_points(c, 4);
  zrk_bench::time_pair(
      state, "cv_fillPoly",
      [&] { MaskImage_Build(&shape, ZRK_SIZE{W, H}, &mask, &ready, &none, false, true); },
      [&] {
        // Clearing belongs to the timed work: fillPoly writes only inside the outline, and the
        // pixels outside have to be set as well.
        peer.setTo(0);
        cv::fillPoly(peer, std::vector<std::vector<cv::Point>>{corners}, cv::Scalar(255),
                     cv::LINE_8, 8);
      });
  // The mask plane left by the builds is released by hand, after timing.
  AlgCommon_MemFree(mask.stMask.plane[0]);
}
BENCHMARK(BM_MaskRotatedBox)->Unit(benchmark::kMillisecond);

void BM_MaskPolygonEightShields(benchmark::State& state) {
  Scene scene;
  AlgMaskState mask;
  ZRKPREPRO_SHAPE shape{};
  shape.kind = ZRKPREPRO_SHAPE_POLYGON;
  shape.param.polygon.count = 32;
  shape.param.polygon.points = scene.roi_i.data();
  int32_t ready = 0;
  cv::Mat peer(H, W, CV_8U);
  std::vector<cv::Point> roi;
  for (const auto& q : scene.roi_i) roi.push_back(cv::Point(q.x, q.y));
  std::vector<std::vector<cv::Point>> holes;
  for (int k = 0; k < 8; ++k) holes.push_back(cv_points(scene.shield_pts[k].data(), 6));
  zrk_bench::time_pair(
      state, "cv_fillPoly",
      [&] {
        MaskImage_Build(&shape, ZRK_SIZE{W, H}, &mask, &ready, &scene.shields, false, true);
      },
      [&] {
        peer.setTo(0);
        cv::fillPoly(peer, std::vector<std::vector<cv::Point>>{roi}, cv::Scalar(255));
        // The holes have to come after the region, whose fill would otherwise cover them again.
        // They carry 8 fraction bits; the region has whole pixels and no shift.
        cv::fillPoly(peer, holes, cv::Scalar(0), cv::LINE_8, 8);
      });
  AlgCommon_MemFree(mask.stMask.plane[0]);
}
BENCHMARK(BM_MaskPolygonEightShields)->Unit(benchmark::kMillisecond);

// The module's own run does nothing: the fix alone is timed.
class FixOnly : public CKORTAlgorithmBaseModu {
 public:
  using CKORTAlgorithmBaseModu::Process;
  using CKORTAlgorithmBaseModu::ProcessFix;
  int32_t Process(void*, void*, _ALGORITHM_BASE_MODU_INPUT*) override { return 0; }
};

void BM_ProcessFixWithFixture(benchmark::State& state) {
  FixOnly module;
  module.m_bMaskEnable = false;
  Scene scene;
  // Braces make a string of the two bytes 4 and 0; parentheses would give four zero bytes. A
  // 32-bit count and pairs of floats follow, as fractions of the image size: x 2048 becomes 0.5.
  // The region takes 2 + 4 + 32 * 8 = 262 bytes, each shield 54. The zero bytes inside are why
  // SetParam gets an explicit length.
  std::string roi = {4, 0};
  int32_t n = 32;
  roi.append(reinterpret_cast<const char*>(&n), 4);
  for (const auto& q : scene.roi) {
    const ZRK_POINT_F f = {q.x / W, q.y / H};
    roi.append(reinterpret_cast<const char*>(&f), 8);
  }
  std::string shields;
  for (int k = 0; k < 8; ++k) {
    shields += std::string{4, 0};
    n = 6;
    shields.append(reinterpret_cast<const char*>(&n), 4);
    for (const auto& q : scene.shield_pts[k]) {
      const ZRK_POINT_F f = {q.x / W, q.y / H};
      shields.append(reinterpret_cast<const char*>(&f), 8);
    }
  }
  module.SetParam("RoiType", roi.data(), (int32_t)roi.size());
  module.SetParam("ExternRoiType", shields.data(), (int32_t)shields.size());
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H);
  AlgBaseRawInput raw;
  raw.stImage = ZRK_IMAGE{1, W, H, {W, 0, 0, 0}, {pixels.data(), nullptr, nullptr, nullptr}};
  raw.stBox = {2048, 1500, 3000, 1800, 0};
  raw.stAnnulus = {2048, 1500, 100, 1400, -180, 360};
  raw.nImageStatus = raw.nBoxStatus = raw.nAnnulusStatus = 1;
  raw.nFixtureStatus = 1;
  raw.stInitPose = ZRKALIGN_POSE{2000, 1500, 5, 1, 1, {}};
  raw.stRunPose = ZRKALIGN_POSE{2100, 1450, 25, 1.1f, 1.1f, {}};
  // Peer: the same 80 points through one affine transform.
  std::vector<cv::Point2f> pts;
  for (const auto& q : scene.roi) pts.push_back({q.x, q.y});
  for (int k = 0; k < 8; ++k)
    for (const auto& q : scene.shield_pts[k]) pts.push_back({q.x, q.y});
  // The centre shared by box and annulus comes on top of the 32 + 8 * 6 outline points, so 81 are
  // moved.
  pts.push_back({2048, 1500});
  // The turn of 25 - 5 = 20 degrees and the scale 1.1 follow the two poses; OpenCV counts angles
  // counter-clockwise, hence the minus. Only times are compared, and the cost of the transform
  // does not depend on the matrix values.
  cv::Mat affine = cv::getRotationMatrix2D(cv::Point2f(2000, 1500), -20, 1.1);
  std::vector<cv::Point2f> moved(pts.size());
  zrk_bench::time_pair(
      state, "cv_transform",
      [&] {
        // Each fix starts from the same reference pose.
        _ALGORITHM_BASE_MODU_INPUT input;
        raw.stInitPose = ZRKALIGN_POSE{2000, 1500, 5, 1, 1, {}};
        // The length 21 is the 20 characters plus the terminator. This call is part of each timed
        // fix.
        module.SetParam("FixtureInfo", "Init 2000 1500 5 1 1", 21);
        benchmark::DoNotOptimize(module.ProcessFix(&raw, &input));
      },
      [&] { cv::transform(pts, moved, affine); });
}
BENCHMARK(BM_ProcessFixWithFixture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
