// Grid networks (kinds 0 and 1) end to end with a net whose flaw probability
// is the pixel: the masks are checked against the test's own sampling of the
// image, and FastMode against planted bars measured with OpenCV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/resize/zrk_resize.h"
#include "zrkcnn/flaw/runtime/flaw_process.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

constexpr int32_t kPatch = 32;

Bytes pixel_model(int32_t tm, int32_t ch = 3) {
  return zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(
      zrk_test::cnn_flaw_grid_net(ch, 64, 64, kPatch), tm, kPatch, ch, 2));
}

// The HpMode mask of a gray image: at stride 1 the net samples every second
// pixel and the module doubles that map (sample (r, c) at (2r + 1, 2c + 1),
// the rows and columns between averaged, row and column 0 left 0); at a
// stride s >= 2 the result is pixel (j s, k s), stretched to the image by
// the module's resize (whose SIMD forms round a few pixels differently from
// the plain one at 2x and 4x).
std::vector<uint8_t> hp_reference(const std::vector<uint8_t>& img, int32_t W, int32_t H,
                                  int32_t s) {
  std::vector<uint8_t> out((size_t)W * H, 0);
  if (s == 1) {
    const int32_t h = H / 2, w = W / 2;
    auto at = [&](int32_t y, int32_t x) -> uint8_t& { return out[(size_t)y * W + x]; };
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) at(2 * r + 1, 2 * c + 1) = img[(size_t)2 * r * W + 2 * c];
      for (int32_t c = 0; c + 1 < w; ++c)
        at(2 * r + 1, 2 * c + 2) =
            (uint8_t)((at(2 * r + 1, 2 * c + 1) + at(2 * r + 1, 2 * c + 3)) >> 1);
    }
    for (int32_t r = 1; r < h; ++r)
      for (int32_t x = 0; x < W; ++x)
        at(2 * r, x) = (uint8_t)((at(2 * r - 1, x) + at(2 * r + 1, x)) >> 1);
    return out;
  }
  const ZRK_SIZE small = {W / s, H / s}, full = {W, H};
  std::vector<uint8_t> reduced((size_t)small.width * small.height);
  for (int32_t j = 0; j < small.height; ++j)
    for (int32_t k = 0; k < small.width; ++k)
      reduced[(size_t)j * small.width + k] = img[(size_t)j * s * W + (size_t)k * s];
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(small, full, &bytes);
  std::vector<uint8_t> scratch(bytes + 64);
  ZRKCNN_FLAW_ResizeImage(reduced.data(), small.width, small, out.data(), W, full, scratch.data(),
                          1, nullptr);
  return out;
}

struct MaskRun {
  int32_t status = -1;
  std::vector<uint8_t> mask;
};

MaskRun process_mask(Instance& inst, std::vector<uint8_t>& img, int32_t W, int32_t H) {
  ZRK_IMAGE image = gray(img, W, H);
  MaskRun run;
  run.mask.assign((size_t)W * H, 0x5A);
  ZRKCNN_FLAW_MASK_OUT out = {};
  out.mask.plane[0] = run.mask.data();
  ZRKCNN_FLAW_MASKED_IN in = {&image, {0, 0, W, H}, nullptr, 0};
  run.status = ZRKCNN_FLAW_Process(inst.h, 2, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
  EXPECT_EQ(out.valid, run.status == 0 ? 1 : 0);
  return run;
}

TEST(ProcessGridPixels, HpModeMaskSamplesTheImageAtEveryInterval) {
  const int32_t W = 160, H = 128;
  for (int32_t tm : {0, 1}) {
    Model model(pixel_model(tm));
    ASSERT_EQ(model.status, 0);
    Instance inst(create_param(model.handle, W, H, 3));
    ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
    std::vector<uint8_t> img = ramp(W, H, 5 + tm);
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_ALG_RUN_MODE, 0), 0);
    for (int32_t si = 1; si <= 6; ++si) {
      SCOPED_TRACE(testing::Message() << "tm " << tm << " SampleInterval " << si);
      ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, si), 0);
      const MaskRun run = process_mask(inst, img, W, H);
      ASSERT_EQ(run.status, 0) << "step " << inst.tr.step;
      const std::vector<uint8_t> want = hp_reference(img, W, H, 1 << (si - 1));
      size_t i = 0;
      while (i < want.size() && run.mask[i] == want[i]) ++i;
      EXPECT_EQ(i, want.size()) << "first difference at row " << i / W << " column " << i % W;
    }
  }
}

// FastMode at strides 1 and 8 takes the whole-strip path: the HpMode result.
TEST(ProcessGridPixels, FastModeOutsideTwoToFourIsHpMode) {
  const int32_t W = 128, H = 96;
  Model model(pixel_model(0));
  ASSERT_EQ(model.status, 0);
  Instance inst(create_param(model.handle, W, H, 3));
  ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
  std::vector<uint8_t> img = ramp(W, H, 9);
  for (int32_t si : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "SampleInterval " << si);
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, si), 0);
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_ALG_RUN_MODE, 1), 0);
    const MaskRun fast = process_mask(inst, img, W, H);
    ASSERT_EQ(fast.status, 0) << "step " << inst.tr.step;
    EXPECT_EQ(fast.mask, hp_reference(img, W, H, 1 << (si - 1)));
  }
}

// Bright bars on a dark image, each a rotated rectangle.
struct Bar {
  float cx, cy, length, width, angle;
};

std::vector<uint8_t> bars_image(int32_t W, int32_t H, const std::vector<Bar>& bars) {
  cv::Mat img(H, W, CV_8UC1, cv::Scalar(0));
  for (const Bar& b : bars) {
    cv::Point2f p[4];
    cv::RotatedRect(cv::Point2f(b.cx, b.cy), cv::Size2f(b.length, b.width), b.angle).points(p);
    std::vector<cv::Point> poly;
    for (const cv::Point2f& q : p) poly.emplace_back((int)std::lround(q.x), (int)std::lround(q.y));
    cv::fillConvexPoly(img, poly, cv::Scalar(255));
  }
  return std::vector<uint8_t>(img.data, img.data + (size_t)W * H);
}

// Angle difference of two box orientations, modulo 90 degrees.
float angle_gap(float a, float b) {
  float d = std::fmod(std::fabs(a - b), 90.0f);
  return std::min(d, 90.0f - d);
}

// Four bars on a frame large enough for every one to get a fine pass: the
// mask covers each bar but for the rim of the stride's resampling, flags
// nothing away from them, and OpenCV finds one region per bar whose box is
// the bar's.
TEST(ProcessGridPixels, FastModeCoversPlantedBars) {
  const int32_t W = 640, H = 560;
  const std::vector<Bar> bars = {
      {160, 140, 80, 12, 45},
      {470, 130, 80, 12, -30},
      {170, 410, 70, 14, 60},
      {460, 420, 60, 12, 0}};
  std::vector<uint8_t> img = bars_image(W, H, bars);
  cv::Mat planted(H, W, CV_8UC1, img.data()), near;
  cv::dilate(planted, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11)));
  for (int32_t tm : {0, 1}) {
    Model model(pixel_model(tm));
    ASSERT_EQ(model.status, 0);
    Instance inst(create_param(model.handle, W, H, 3));
    ASSERT_EQ(inst.status, 0) << "step " << inst.tr.step;
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_ALG_RUN_MODE, 1), 0);
    for (int32_t si : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "tm " << tm << " SampleInterval " << si);
      ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, si), 0);
      MaskRun run = process_mask(inst, img, W, H);
      ASSERT_EQ(run.status, 0) << "step " << inst.tr.step;
      const cv::Mat flagged = cv::Mat(H, W, CV_8UC1, run.mask.data()) >= 128;
      EXPECT_EQ(cv::countNonZero(flagged & ~near), 0) << "flagged more than 5 pixels off a bar";
      cv::Mat labels;
      const int n = cv::connectedComponents(flagged, labels, 8, CV_32S);
      ASSERT_EQ(n, (int)bars.size() + 1);
      std::vector<int> seen;
      for (const Bar& b : bars) {
        SCOPED_TRACE(testing::Message() << "bar at " << b.cx << ", " << b.cy);
        const int id = labels.at<int32_t>((int)b.cy, (int)b.cx);
        ASSERT_GT(id, 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << "two bars in one region";
        seen.push_back(id);
        const std::vector<uint8_t> one = bars_image(W, H, {b});
        cv::Mat bar(H, W, CV_8UC1, const_cast<uint8_t*>(one.data()));
        // The bar without a rim of 2 pixels, the half-cell shift of a stride of 4.
        cv::Mat core;
        cv::erode(bar, core, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
        const int area = cv::countNonZero(core);
        EXPECT_LE(cv::countNonZero(core & ~flagged), area / 50) << "of " << area;
        std::vector<cv::Point> pts;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            if (labels.at<int32_t>(y, x) == id) pts.emplace_back(x, y);
        const cv::RotatedRect box = cv::minAreaRect(pts);
        SCOPED_TRACE(testing::Message() << "box " << box.center << " " << box.size << " "
                                        << box.angle);
        EXPECT_NEAR(box.center.x, b.cx, 3.0);
        EXPECT_NEAR(box.center.y, b.cy, 3.0);
        EXPECT_NEAR(std::max(box.size.width, box.size.height), b.length, 5.0);
        EXPECT_NEAR(std::min(box.size.width, box.size.height), b.width, 5.0);
        EXPECT_LT(angle_gap(box.angle, b.angle), 3.0f);
      }
    }
  }
}

}  // namespace
