// Instance-segmentation peak parsing on the host back end: planted objects
// come back as records and instance maps, suppression, the rotated overlap
// against OpenCV, the multi-class form and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "libcnn/layers_cuda/seg_postproc_kernel.h"
#include "libcnn/layers_cuda/seg_postproc_layer_cuda.h"

namespace {

// The work map is larger than the image in both directions, so code that used one width for the
// other's rows would read the wrong pixels.
constexpr int W = 40, H = 30, MW = 48, MH = 32;

struct Obj {
  float x, y, size, peak;
};

// Score planes with a cone per object, geometry pointing every pixel of an
// object at the object's centre with the object's size.
struct Rig {
  // c is the number of values per record: width, height, centre x and y, for c = 6 one more
  // geometry value, and the score last. The geometry input has c - 1 planes.
  int c = 5, classes = 2;  // classes: score planes
  std::vector<float> scores, geo, weight;
  std::vector<float> peaks, cand, records;
  std::vector<int32_t> keep, flag_map, class_mask, instances;
  // These are raw pointers into the vectors above, so setup() fills them again after every assign.
  cnn_seg_postproc_work work{};
  alignas(128) cuda_handle ctx{};

  void plant(const std::vector<Obj>& objs, const std::vector<int>& cls) {
    const int64_t hw = (int64_t)W * H;
    scores.assign(classes * hw, 0.0f);
    geo.assign((c - 1) * hw, 0.0f);
    weight.assign(hw, 1.0f);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int64_t i = (int64_t)y * W + x;
        int best = -1;
        float bs = 0.0f;
        for (size_t k = 0; k < objs.size(); ++k) {
          const float d = std::hypot(x - objs[k].x, y - objs[k].y);
          // The score falls by 0.04 per pixel, so a cone of height 1 reaches 0 at 25 pixels. Where
          // cones overlap, the higher one owns the pixel.
          const float s = objs[k].peak - 0.04f * d;
          if (s > bs) bs = s, best = (int)k;
        }
        scores[i] = 1.0f - bs;  // background
        if (best < 0) continue;
        // With two planes everything goes to plane 1 and cls may be empty. With more planes cls
        // needs an entry for each object.
        scores[(classes == 2 ? 1 : cls[best]) * hw + i] = bs;
        const Obj& o = objs[best];
        // Sizes are stored as the log of a ratio to 50: a size of 24 becomes log10(0.48), about
        // -0.319, and 0 means 50.
        geo[i] = std::log10(o.size / 50.0f);
        geo[hw + i] = std::log10(o.size / 50.0f);
        // Offsets are in half sizes. At x = 13 an object of size 24 centred on 10 stores -3 * 2 /
        // 24 = -0.25, and 13 - 0.25 * 12 leads back to 10.
        geo[2 * hw + i] = (o.x - x) * 2.0f / o.size;
        geo[3 * hw + i] = (o.y - y) * 2.0f / o.size;
        if (c == 6) geo[4 * hw + i] = 0.3f;
      }
  }
  // Refills all outputs and work planes with marker values but leaves the planted inputs alone, so
  // a test can edit a score and run again.
  void setup() {
    const int64_t plane = (int64_t)MW * MH;
    peaks.assign(6 * plane, -9.0f), cand.assign(6 * plane, 0.0f);
    keep.assign(plane, 0), flag_map.assign(plane, 0), class_mask.assign(plane, 0);
    // Each class after the first foreground one adds a region of W * H entries, and the last
    // region is as large as the work map. Three classes with c = 5 need 6000 + 7680 floats.
    const int extra = classes > 2 ? classes - 2 : 0;
    records.assign((size_t)extra * W * H * c + c * plane, -5.0f);
    instances.assign((size_t)extra * W * H + plane, -5);
    work = cnn_seg_postproc_work{peaks.data(), cand.data(), keep.data(), flag_map.data(),
                                 class_mask.data()};
  }
  int32_t run(float threshold = 0.5f, float nms_th = 0.3f, int r = 3) {
    setup();
    return peakLocalAndParse_launch(scores.data(), geo.data(), weight.data(), c, W, H, MW, MH, r,
                                    threshold, nms_th, records.data(), instances.data(), &work,
                                    &ctx);
  }
  // k counts foreground classes from 1, and their maps lie W * H entries apart.
  int32_t at(int x, int y, int k = 1) const { return instances[(size_t)(k - 1) * W * H + y * W + x]; }
};

TEST(SegPeaks, PlantedObjectsComeBack) {
  for (int c : {5, 6, 15, 16}) {
    SCOPED_TRACE(c);
    // 15 and 16: the same on the instance's own stream.
    Rig r;
    qdev::cudaStream_t stream = nullptr;
    // The loop variable is a copy, so taking 10 off turns 15 and 16 into the plain record sizes 5
    // and 6, now with a stream set in the handle.
    if (c > 6) {
      c -= 10;
      ASSERT_EQ(qdev::cudaStreamCreate(&stream), qdev::cudaSuccess);
      r.ctx.stream.stream_flag = 1;
      r.ctx.stream.qor_stream_handle = stream;
    }
    r.c = c;
    r.plant({{10, 10, 24, 1.0f}, {28, 20, 16, 0.9f}}, {});
    // The launchers in this test report success as 1.
    ASSERT_EQ(r.run(), 1);
    const float want[2][4] = {{24, 24, 10, 10}, {16, 16, 28, 20}};
    for (int k = 0; k < 2; ++k) {
      for (int q = 0; q < 4; ++q) EXPECT_NEAR(r.records[k * c + q], want[k][q], 1e-3) << k << q;
      if (c == 6) {
        EXPECT_NEAR(r.records[k * c + 4], 0.3f, 1e-6);
      }
    }
    EXPECT_FLOAT_EQ(r.records[c - 1], 1.0f);
    EXPECT_FLOAT_EQ(r.records[2 * c - 1], 0.9f);
    // The map holds the record's position plus one, leaving 0 for background. The points at (13,
    // 8) and (30, 22) are not peaks; they follow their geometry to the object they belong to.
    EXPECT_EQ(r.at(10, 10), 1);
    EXPECT_EQ(r.at(13, 8), 1);
    EXPECT_EQ(r.at(28, 20), 2);
    EXPECT_EQ(r.at(30, 22), 2);
    // This pixel is 21.5 pixels from the first object, where the cone is down to about 0.14, below
    // the threshold of 0.5.
    EXPECT_EQ(r.at(0, 29), 0);  // background
    EXPECT_EQ(r.at(39, 0), 0);
    if (stream != nullptr) qdev::cudaStreamDestroy(stream);
  }
}

TEST(SegPeaks, PlateauSuppressionAndThreshold) {
  Rig r;
  r.plant({{10, 10, 24, 1.0f}}, {});
  const int64_t hw = (int64_t)W * H;
  // The geometry at this pixel points to the same centre and size, so the second box equals the
  // first and is suppressed by it.
  r.scores[hw + 10 * W + 11] = 1.0f;  // an equal neighbour: two peaks, one box kept
  ASSERT_EQ(r.run(), 1);
  EXPECT_FLOAT_EQ(r.records[4], 1.0f);
  for (int32_t v : std::vector<int32_t>(r.instances.begin(), r.instances.begin() + W * H))
    EXPECT_LE(v, 1);
  EXPECT_EQ(r.at(10, 10), 1);
  // With suppression off both peaks stay.
  ASSERT_EQ(r.run(0.5f, 1.0f), 1);
  // Index 9 is the score of the second record: 5 values for the first, then 4 more.
  EXPECT_FLOAT_EQ(r.records[9], 1.0f);
  // No score reaches the threshold: an all-zero map.
  ASSERT_EQ(r.run(2.0f), 1);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(r.instances[i], 0);
}

TEST(SegPeaks, BorderPeakAndZeroGeometry) {
  Rig r;
  // The peak sits on the corner pixel, so part of its neighbourhood lies outside the map.
  r.plant({{0, 0, 50, 1.0f}}, {});
  std::fill(r.geo.begin(), r.geo.end(), 0.0f);  // 50 x 50 centred at the pixel
  ASSERT_EQ(r.run(), 1);
  const float want[5] = {50, 50, 0, 0, 1};
  for (int q = 0; q < 5; ++q) EXPECT_FLOAT_EQ(r.records[q], want[q]);
}

TEST(SegPeaks, RotatedOverlapMatchesOpenCv) {
  // The fixed seed repeats the same 300 pairs on every run.
  std::mt19937 g(11);
  std::uniform_real_distribution<float> pos(0, 30), size(2, 20), ang(-3.1f, 3.1f);
  for (int t = 0; t < 300; ++t) {
    // Width, height, centre x, centre y, then the angle in radians. OpenCV takes the centre first
    // and the angle in degrees, hence the reordering and the factor below.
    const float a[6] = {size(g), size(g), pos(g), pos(g), ang(g), 1};
    const float b[6] = {size(g), size(g), pos(g), pos(g), ang(g), 1};
    const cv::RotatedRect ra({a[2], a[3]}, {a[0], a[1]}, a[4] * 180.0f / (float)M_PI);
    const cv::RotatedRect rb({b[2], b[3]}, {b[0], b[1]}, b[4] * 180.0f / (float)M_PI);
    std::vector<cv::Point2f> poly;
    double inter = 0;
    // Boxes that only touch give at most two points and no area, so the intersection stays 0 for
    // them.
    if (cv::rotatedRectangleIntersection(ra, rb, poly) != cv::INTERSECT_NONE && poly.size() > 2)
      inter = std::fabs(cv::contourArea(poly));
    // Intersection over union: a 10 x 4 box against itself gives 40 / (40 + 40 - 40) = 1.
    const double want = inter / (a[0] * a[1] + b[0] * b[1] - inter);
    EXPECT_NEAR(cnn_seg::rotated_overlap(a, b), want, 2e-3) << t;
  }
  const float same[6] = {10, 4, 5, 5, 0.7f, 1};
  EXPECT_NEAR(cnn_seg::rotated_overlap(same, same), 1.0f, 1e-3);
}

TEST(SegPeaks, MultiClassWritesEachClassRegion) {
  Rig r;
  r.classes = 3;
  r.plant({{10, 10, 24, 0.9f}, {28, 20, 16, 0.8f}}, {1, 2});
  r.setup();
  ASSERT_EQ(peakSegPred_launch(r.scores.data(), r.geo.data(), r.weight.data(), 5, 3, W, H, MW, MH,
                               3, 0.5f, 0.3f, r.records.data(), r.instances.data(), &r.work,
                               &r.ctx),
            1);
  EXPECT_NEAR(r.records[2], 10.0f, 1e-3);
  EXPECT_FLOAT_EQ(r.records[4], 0.9f);
  // The second foreground class starts one full image of records later, at 40 * 30 * 5 = 6000
  // floats, however few records the first class has.
  const float* second = r.records.data() + (size_t)W * H * 5;
  EXPECT_NEAR(second[2], 28.0f, 1e-3);
  EXPECT_FLOAT_EQ(second[4], 0.8f);
  EXPECT_EQ(r.at(10, 10, 1), 1);
  EXPECT_EQ(r.at(28, 20, 1), 0);
  // Numbering starts again at 1 in each class, and an object is absent from the map of the other
  // class.
  EXPECT_EQ(r.at(28, 20, 2), 1);
  EXPECT_EQ(r.at(10, 10, 2), 0);
  // One class plane: nothing to do.
  r.setup();
  EXPECT_EQ(peakSegPred_launch(r.scores.data(), r.geo.data(), r.weight.data(), 5, 1, W, H, MW, MH,
                               3, 0.5f, 0.3f, r.records.data(), r.instances.data(), &r.work,
                               &r.ctx),
            1);
  // The call reports success yet leaves the marker in place.
  EXPECT_EQ(r.records[0], -5.0f);
}

TEST(SegPeaks, RefusalsRunNothing) {
  struct Case {
    const char* name;
    int c, w, h;
  };
  const Case cases[] = {{"seven values", 7, W, H},
                        {"four values", 4, W, H},
                        {"wider than the work map", 5, MW + 1, H},
                        {"taller than the work map", 5, W, MH + 1}};
  // Both entry points must refuse with the same status before touching the work planes. The -9 in
  // peaks shows that not even the first stage ran.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    r.plant({{10, 10, 24, 1.0f}}, {});
    r.setup();
    EXPECT_EQ(peakLocalAndParse_launch(r.scores.data(), r.geo.data(), r.weight.data(), k.c, k.w,
                                       k.h, MW, MH, 3, 0.5f, 0.3f, r.records.data(),
                                       r.instances.data(), &r.work, &r.ctx),
              (int32_t)0x80000003);
    EXPECT_EQ(peakSegPred_launch(r.scores.data(), r.geo.data(), r.weight.data(), k.c, 2, k.w, k.h,
                                 MW, MH, 3, 0.5f, 0.3f, r.records.data(), r.instances.data(),
                                 &r.work, &r.ctx),
              (int32_t)0x80000003);
    EXPECT_EQ(r.peaks[0], -9.0f);
    EXPECT_EQ(r.records[0], -5.0f);
    EXPECT_EQ(r.instances[0], -5);
  }
}

TEST(SegPeaks, RandomMapsStayInsideTheBuffers) {
  std::mt19937 g(29);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int t = 0; t < 20; ++t) {
    SCOPED_TRACE(t);
    Rig r;
    r.c = 5 + t % 2;
    r.classes = 2 + t % 3;
    // With no objects this just allocates the planes, so c and classes have to be set before it.
    // The loops below then overwrite scores and geometry.
    r.plant({}, {});
    for (auto& v : r.scores) v = 0.5f + 0.5f * u(g);
    // Values up to 3 in size make boxes from 0.05 to 50000 pixels wide, with centres up to three
    // half sizes away, so decoded boxes reach far outside the map.
    for (auto& v : r.geo) v = 3.0f * u(g);
    r.setup();
    int32_t st;
    // Two-plane maps go to the single-class form, with a radius argument from -1 to 2 and one row
    // less for odd t. Three and four planes use the multi-class form.
    if (r.classes == 2)
      st = peakLocalAndParse_launch(r.scores.data(), r.geo.data(), r.weight.data(), r.c, W - t % 3,
                                    H - t % 2, MW, MH, t % 4 - 1, 0.3f, 0.2f, r.records.data(),
                                    r.instances.data(), &r.work, &r.ctx);
    else
      st = peakSegPred_launch(r.scores.data(), r.geo.data(), r.weight.data(), r.c, r.classes, W, H,
                              MW, MH, t % 3, 0.3f, 0.2f, r.records.data(), r.instances.data(),
                              &r.work, &r.ctx);
    EXPECT_EQ(st, 1);
  }
}

}  // namespace
