// FrcnOutput (CPU build), driven through its slots over guard-page blocks of
// exactly the sizes it asks for: per-class decoding around planted boxes, a
// double-precision reference whose suppression is cv::dnn::NMSBoxes, the
// labelling and suppression edges, parameter and shape errors, capacities,
// random shapes, and a two-stage head run through the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using spatial_test::Rig;
using spatial_test::Shape;
using Box = std::array<double, 4>;

// One output row in the layer's column order. The score is held as a double but dets_near compares
// it as a float, because that is the precision the layer writes. The box is x1, y1, x2, y2 in
// source-image pixels.
struct Det {
  int cls;
  double score;
  Box box;
  int image;
};

// ROIs (image, x1, y1, x2, y2), per-class scores and deltas, image information.
struct Head {
  // R ROIs by C classes, class 0 being the background. The tables are row-major by ROI with 5, C
  // and 4 * C floats a row, and start as zeros, so a test fills in just the values it cares about.
  int R, C;
  std::vector<float> rois, scores, deltas;
  // Height, width, scale, in that order: reference() takes its x limit from info[1] and its y
  // limit from info[0].
  float info[3];
  Head(int r, int c, float im_h, float im_w, float scale)
      : R(r), C(c), rois((size_t)r * 5, 0.0f), scores((size_t)r * c, 0.0f),
        deltas((size_t)r * 4 * c, 0.0f), info{im_h, im_w, scale} {}
  // Corners are in network pixels, that is source pixels times info[2]. ROIs of one image must sit
  // next to each other in ascending image order, because the reference walks them once from front
  // to back.
  void roi(int i, float image, float x1, float y1, float x2, float y2) {
    float* p = &rois[5 * (size_t)i];
    p[0] = image;
    p[1] = x1;
    p[2] = y1;
    p[3] = x2;
    p[4] = y2;
  }
  // score() and delta() hand out writable references and are not const, which is why reference()
  // takes its Head by value.
  float& score(int i, int l) { return scores[(size_t)i * C + l]; }
  // q 0 and 1 shift the centre, 2 and 3 are log sizes. With C = 3, delta(0, 1, 2) is deltas[(0 * 3
  // + 1) * 4 + 2] = deltas[6].
  float& delta(int i, int l, int q) { return deltas[((size_t)i * C + l) * 4 + q]; }
  // Deltas of class l that decode ROI i into `box` (source-image pixels).
  void plant(int i, int l, const Box& box) {
    // This solves the decoding in reference() for the deltas, so both must change together.
    // Example: ROI (20, 30, 140, 110) at scale 2 becomes (10, 15, 70, 55) with w = 61 and h = 41;
    // planting {10, 10, 60, 50} gives a first delta of (35 - 40.5) / 61 = -0.09 and a third of
    // log(50 / 61) = -0.2.
    const float* r = &rois[5 * (size_t)i];
    const double s = info[2];
    const double x1 = r[1] / s, y1 = r[2] / s, x2 = r[3] / s, y2 = r[4] / s;
    // The ROI size counts both end pixels, hence the + 1, while the planted box's size below is a
    // plain difference, as the decoder adds half of it on each side of the centre.
    const double w = x2 - x1 + 1, h = y2 - y1 + 1;
    delta(i, l, 0) = (float)(((box[0] + box[2]) / 2 - (x1 + 0.5 * w)) / w);
    delta(i, l, 1) = (float)(((box[1] + box[3]) / 2 - (y1 + 0.5 * h)) / h);
    // The box must have positive width and height, or the logarithm is not finite.
    delta(i, l, 2) = (float)std::log((box[2] - box[0]) / w);
    delta(i, l, 3) = (float)std::log((box[3] - box[1]) / h);
  }
};

// The numbers stay text, so that a test controls exactly what the layer parses, such as
// "0.33333334".
std::string hyper(const char* nms, const char* conf) {
  return std::string("nms_thresh:") + nms + " conf_thresh:" + conf;
}

// A Rig with the layer's four bottoms. set() can be called again after build() to run the same
// instance on another Head, which is how the capacity test feeds it smaller and larger inputs.
struct FrcnRig {
  FrcnRig() : rig(SPATIAL_SLOTS(frcn_output), 4) {}
  void set(const Head& h) {
    rig.set_bottom(0, Shape{h.R, 5, 1, 1}, h.rois);
    rig.set_bottom(1, Shape{h.R, h.C, 1, 1}, h.scores);
    rig.set_bottom(2, Shape{h.R, 4 * h.C, 1, 1}, h.deltas);
    rig.set_bottom(3, Shape{1, 3, 1, 1}, {h.info[0], h.info[1], h.info[2]});
    // The layer takes scores and deltas as two-dimensional blobs and refuses four dimensions (see
    // ShapeTable), so ndim is corrected after set_bottom has been given a four-field shape.
    rig.bottoms[1].ndim = 2;
    rig.bottoms[2].ndim = 2;
  }
  int32_t build(const std::string& text, const Head& h) {
    set(h);
    return rig.build(text.c_str());
  }
  int32_t run(std::vector<Det>* dets) {
    // On failure the status goes back and dets keeps what it held.
    const int32_t s = rig.run();
    if (s != 0) return s;
    const ZRKCNN_BLOB& t = rig.layer.tops[0];
    const float* p = static_cast<const float*>(t.host);
    dets->clear();
    // The number of rows is the n of the top after the run, not the capacity it was built with.
    // Each row is seven floats: class, score, four box values, image.
    for (int i = 0; i < t.n; ++i, p += 7)
      dets->push_back({(int)p[0], p[1], {p[2], p[3], p[4], p[5]}, (int)p[6]});
    return 0;
  }
  Rig rig;
};

int32_t run_once(const std::string& text, const Head& h, std::vector<Det>* dets) {
  FrcnRig r;
  const int32_t s = r.build(text, h);
  // A failed build is returned as it is and the layer does not run, so callers can assert one
  // status for both steps.
  return s != 0 ? s : r.run(dets);
}

// Labelling, decoding and clipping in double precision, a stable rank per
// class, then cv::dnn::NMSBoxes on inclusive-pixel rectangles.
std::vector<Det> reference(double nms, double conf, Head h) {
  std::vector<Det> out;
  // Without ROIs there is no last row to read an image index from, and with one class there is
  // nothing but background.
  if (h.R == 0 || h.C <= 1) return out;
  // The image index of the last ROI sets how many images are visited. With indices {0, 0, -1} this
  // is -1 and no image gives a row, not even image 0. The negated test below also catches a NaN.
  const double last = std::trunc((double)h.rois[5 * (size_t)(h.R - 1)]);
  if (!(last >= 0)) return out;
  // Boxes are clipped to the last pixel of the source image: a 200 x 300 image gives limits of 299
  // for x and 199 for y.
  const double wmax = h.info[1] - 1.0, hmax = h.info[0] - 1.0, s = h.info[2];
  auto clip = [](double v, double hi) { return std::max(std::min(v, hi), 0.0); };
  int p = 0;
  // p is the first ROI not yet used. For indices {0, 2, 2}, image 0 takes ROI 0, image 1 matches
  // nothing and leaves p at 1, and image 2 takes ROIs 1 and 2.
  for (int b = 0; b <= (int)last; ++b) {
    int end = p;
    while (end < h.R && std::fabs(h.rois[5 * (size_t)end] - b) <= 1.1920929e-7) ++end;
    // One list for each class, rebuilt for each image, so suppression cannot cross either border.
    std::vector<std::vector<std::pair<double, Box>>> per_class(h.C);
    for (int i = p; i < end; ++i) {
      // Starting at the background and moving on a strictly greater score gives ties to the lowest
      // class: {0.4, 0.4, 0.2} stays background and {0.1, 0.45, 0.45} becomes class 1.
      int best = 0;
      for (int l = 1; l < h.C; ++l)
        if (h.score(i, l) > h.score(i, best)) best = l;
      // The threshold is narrowed to float before comparing. The float 0.3 is slightly above the
      // double 0.3, so against the double a score of 0.3f would pass; in float the two are equal
      // and the ROI is dropped.
      if (h.score(i, best) <= (float)conf || best == 0) continue;
      const float* r = &h.rois[5 * (size_t)i];
      const double x1 = r[1] / s, y1 = r[2] / s, x2 = r[3] / s, y2 = r[4] / s;
      const double w = x2 - x1 + 1, hh = y2 - y1 + 1;
      // The centre moves by the delta times the ROI size and the size is scaled by the
      // exponential. With zero deltas, x1 = 10 and x2 = 40 give w = 31 and a centre of 25.5, which
      // decode to 10 and 41.
      const double cx = h.delta(i, best, 0) * w + (x1 + 0.5 * w);
      const double cy = h.delta(i, best, 1) * hh + (y1 + 0.5 * hh);
      const double pw = std::exp((double)h.delta(i, best, 2)) * w;
      const double ph = std::exp((double)h.delta(i, best, 3)) * hh;
      // Clipping comes before suppression, so overlaps are measured on the boxes as they are
      // reported.
      per_class[best].push_back({h.score(i, best),
                                 {clip(cx - 0.5 * pw, wmax), clip(cy - 0.5 * ph, hmax),
                                  clip(cx + 0.5 * pw, wmax), clip(cy + 0.5 * ph, hmax)}});
    }
    // Rows come out by image, then by class, then by falling score. The comparison in dets_near is
    // positional and relies on that order.
    for (int l = 1; l < h.C; ++l) {
      auto& e = per_class[l];
      // Stable, so equal scores keep their ROI order and the result does not depend on the sort's
      // internals.
      std::stable_sort(e.begin(), e.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<cv::Rect2d> rects;
      std::vector<float> scores;
      for (const auto& x : e) {
        // The rectangle includes both end pixels: box (0, 0, 9, 9) becomes 10 x 10 with an area of
        // 100.
        rects.emplace_back(x.second[0], x.second[1], x.second[2] - x.second[0] + 1,
                           x.second[3] - x.second[1] + 1);
        scores.push_back((float)x.first);
      }
      // Every score here is above conf_thresh; shift so that NMSBoxes keeps
      // them all (its score threshold must not be negative).
      std::vector<float> shifted(scores);
      // A score just above the threshold becomes about 1, well over the 0 handed to NMSBoxes. With
      // conf = -100, a score of -0.3 becomes 100.7.
      for (float& v : shifted) v = v - (float)conf + 1.0f;
      std::vector<int> kept;
      cv::dnn::NMSBoxes(rects, shifted, 0.0f, (float)nms, kept);
      // The kept indices refer to rects, which was filled in the order of e. The row reports the
      // original score, not the shifted one.
      for (int k : kept) out.push_back({l, e[k].first, e[k].second, b});
    }
    p = end;
  }
  return out;
}

::testing::AssertionResult dets_near(const std::vector<Det>& got, const std::vector<Det>& want,
                                     double tol) {
  // The row count is settled first, so the indexing below stays within both lists.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " rows, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i) {
    const Det &g = got[i], &w = want[i];
    // Class, image and score have to match exactly, since the score is copied from the input and
    // not computed; the tolerance covers the box alone.
    if (g.cls != w.cls || g.image != w.image || (float)g.score != (float)w.score)
      return ::testing::AssertionFailure()
             << "row " << i << ": class " << g.cls << " image " << g.image << " score " << g.score
             << ", want " << w.cls << " " << w.image << " " << w.score;
    for (int k = 0; k < 4; ++k) {
      // The tolerance is relative with a floor of one: 1e-5 at a wanted 60 allows 6.1e-4. Writing
      // it as a negated <= makes a NaN coordinate fail, and a tolerance of 0 demands equal values.
      if (!(std::fabs(g.box[k] - w.box[k]) <= tol * (1.0 + std::fabs(w.box[k]))))
        return ::testing::AssertionFailure()
               << "row " << i << " value " << k << ": " << g.box[k] << " want " << w.box[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// Random ROIs sorted by image, distinct softmax-like scores, small deltas.
Head random_head(int R, int C, int images, uint32_t seed, float im_h, float im_w, float scale) {
  Head h(R, C, im_h, im_w, scale);
  // Each ROI uses 5 + C + 4 * C values: four for the corners, one skipped, then scores and deltas.
  // R = 40 and C = 5 take 40 * 30 = 1200. The k++ steps below must add up to the same number.
  const std::vector<float> u = spatial_test::noise((int64_t)R * (5 + C + 4 * C), seed, 0.0f, 1.0f);
  size_t k = 0;
  for (int i = 0; i < R; ++i) {
    // Corners are multiplied by scale because ROIs are in network pixels. Sides are at least 4
    // before the scale is divided out, and a ROI may reach past the image edge, which puts the
    // clipping to work.
    const float x1 = u[k++] * im_w * scale * 0.8f, y1 = u[k++] * im_h * scale * 0.8f;
    const float w = 4 + u[k++] * im_w * scale * 0.4f, hh = 4 + u[k++] * im_h * scale * 0.4f;
    k++;
    // Integer division spreads the images in non-decreasing order: with R = 300 and two images,
    // ROIs 0 to 149 get index 0 and the rest index 1.
    h.roi(i, (float)((int64_t)i * images / R), x1, y1, x1 + w, y1 + hh);
    // The small ramp separates positions whose noise happens to be equal, so the order of scores
    // does not hang on ties.
    for (int l = 0; l < C; ++l) h.score(i, l) = u[k++] + 1e-4f * (float)(i * C + l);
    // Deltas lie within 0.3 of zero, so sizes change by a factor of about 0.74 to 1.35.
    for (int q = 0; q < 4 * C; ++q) h.deltas[(size_t)i * 4 * C + q] = (u[k++] - 0.5f) * 0.6f;
  }
  return h;
}

// ---- detections ----------------------------------------------------------------------

TEST(FrcnOutput, PlantedBoxesPerClassAndImage) {
  // ROIs in network pixels at scale 2; rows in source pixels. Image 0 holds
  // ROIs 0..5, image 1 ROIs 6..8.
  Head h(9, 4, 200, 300, 2.0f);
  const float spots[9][4] = {{20, 30, 140, 110}, {300, 40, 420, 160}, {10, 200, 90, 330},
                             {400, 300, 560, 380}, {60, 60, 100, 90}, {200, 150, 330, 260},
                             {0, 0, 70, 80},     {350, 200, 590, 390}, {100, 20, 170, 120}};
  for (int i = 0; i < 9; ++i)
    h.roi(i, i < 6 ? 0.0f : 1.0f, spots[i][0], spots[i][1], spots[i][2], spots[i][3]);
  const std::vector<float> noise = spatial_test::noise(9 * 16, 3, -0.3f, 0.3f);
  // All 144 deltas start as noise and the plants overwrite just their own class. Decoding a ROI
  // with another class's deltas would therefore give a visibly different box.
  std::copy(noise.begin(), noise.end(), h.deltas.begin());
  struct Plant {
    int roi, cls;
    float score;
    Box box;
  };
  // The first two boxes are 51 x 41 pixels and share 49 x 39: 1911 / (2 * 2091 - 1911) = 0.84,
  // above the threshold of 0.5. The third covers nearly the same area but is of class 2, so it
  // stays.
  const Plant plants[] = {
      {0, 1, 0.9f, {10, 10, 60, 50}},    {1, 1, 0.8f, {12, 12, 62, 52}},  // suppressed by 0
      {2, 2, 0.7f, {11, 11, 61, 51}},    {5, 1, 0.95f, {100, 80, 150, 120}},
      {6, 2, 0.6f, {0, 0, 40, 40}},      {7, 2, 0.65f, {200, 100, 290, 190}},
      {8, 1, 0.5f, {5, 5, 45, 45}},  // another class than 6: both stay
  };
  // The filler scores are 0.02 to 0.08, all below the confidence threshold, so a ROI without a
  // plant gives no row unless the lines after the plants raise it.
  for (int i = 0; i < 9; ++i)
    for (int l = 0; l < 4; ++l) h.score(i, l) = 0.02f * (float)(l + 1);
  for (const Plant& p : plants) {
    h.plant(p.roi, p.cls, p.box);
    h.score(p.roi, p.cls) = p.score;
  }
  // Class 1 of this ROI would pass the threshold by itself, but a ROI is labelled with its best
  // class alone.
  h.score(3, 0) = 0.9f;  // background wins
  h.score(3, 1) = 0.5f;
  h.score(4, 3) = 0.3f;  // best score equals conf_thresh
  std::vector<Det> dets;
  ASSERT_EQ(run_once(hyper("0.5", "0.3"), h, &dets), 0);
  // Written out by hand, so the layer is checked here without trusting the reference, which is
  // then compared with the same rows.
  const std::vector<Det> want = {
      {1, 0.95, plants[3].box, 0}, {1, 0.9, plants[0].box, 0}, {2, 0.7, plants[2].box, 0},
      {1, 0.5, plants[6].box, 1},  {2, 0.65, plants[5].box, 1}, {2, 0.6, plants[4].box, 1},
  };
  EXPECT_TRUE(dets_near(dets, want, 1e-5));
  EXPECT_TRUE(dets_near(dets, reference(0.5, 0.3f, h), 1e-5));
}

// The cases vary the scale on both sides of 1, the number of classes and the number of images.
// With thresholds "1" and "-1" no overlap is large enough to suppress, and the label alone
// decides; with "0" the slightest overlap within a class suppresses.
TEST(FrcnOutput, MatchesTheReferenceOnRandomHeads) {
  struct Case {
    int R, C, images;
    const char *nms, *conf;
    float im_h, im_w, scale;
  };
  const Case cases[] = {
      {40, 5, 1, "0.3", "0.2", 200, 300, 1.0f},   {60, 3, 3, "0.5", "0.4", 150, 100, 0.5f},
      {25, 8, 2, "0.7", "0.05", 90, 120, 1.6f},   {300, 21, 2, "0.4", "0.1", 400, 600, 1.0f},
      {7, 2, 1, "0", "0.5", 50, 50, 1.0f},        {12, 4, 4, "1", "-1", 64, 64, 2.0f},
  };
  uint32_t seed = 30;
  for (const Case& c : cases) {
    // A new seed for each case, so no two cases share their noise.
    const Head h = random_head(c.R, c.C, c.images, seed++, c.im_h, c.im_w, c.scale);
    std::vector<Det> dets;
    ASSERT_EQ(run_once(hyper(c.nms, c.conf), h, &dets), 0) << c.R << " " << c.C;
    EXPECT_TRUE(dets_near(dets, reference(std::stod(c.nms), std::stod(c.conf), h), 2e-5))
        << c.R << " " << c.C;
    // A ROI has one label and so gives at most one row, however many classes there are.
    EXPECT_LE(dets.size(), (size_t)c.R);
  }
}

// One ROI and one image, so the row count shows the label decision with no suppression involved.
// The threshold 0.25 is exact in binary, which makes the equality case a true equality.
TEST(FrcnOutput, LabelOfARoi) {
  struct Case {
    std::vector<float> scores;
    int cls;  // 0: no row
  };
  const Case cases[] = {
      {{0.1f, 0.6f, 0.3f}, 1},  {{0.1f, 0.3f, 0.6f}, 2}, {{0.6f, 0.3f, 0.1f}, 0},
      {{0.4f, 0.4f, 0.2f}, 0},  // a tie with the background goes to the background
      {{0.1f, 0.45f, 0.45f}, 1},  // the first of tied classes
      {{0.0f, 0.25f, 0.1f}, 0},   // equal to conf_thresh
      {{0.0f, 0.2500001f, 0.1f}, 1},
  };
  for (const Case& c : cases) {
    Head h(1, 3, 100, 100, 1.0f);
    h.roi(0, 0, 10, 10, 40, 40);
    for (int l = 0; l < 3; ++l) h.score(0, l) = c.scores[l];
    std::vector<Det> dets;
    ASSERT_EQ(run_once(hyper("0.5", "0.25"), h, &dets), 0);
    // The count is asserted before dets[0] is read; class 0 in the table stands for an empty
    // result.
    ASSERT_EQ(dets.size(), c.cls ? 1u : 0u) << c.scores[1];
    if (c.cls) {
      EXPECT_EQ(dets[0].cls, c.cls);
      EXPECT_FLOAT_EQ((float)dets[0].score, c.scores[c.cls]);
      // Zero deltas decode (x1, y1, x2, y2) to (x1, y1, x2 + 1, y2 + 1).
      EXPECT_TRUE(dets_near(dets, {{c.cls, dets[0].score, {10, 10, 41, 41}, 0}}, 0));
    }
  }
}

TEST(FrcnOutput, SuppressionWithinAClassOnly) {
  // (0, 0, 9, 9) and (5, 0, 14, 9) overlap by 50 / 150: at a threshold of
  // exactly that ratio neither suppresses the other.
  struct Case {
    const char* nms;
    int cls_b;
    size_t rows;
  };
  // Ratio 1/3 against the float nearest to it is equal and keeps both; 0.333 is lower and
  // suppresses. At threshold 0, two classes still keep both boxes while one class keeps the better
  // one.
  const Case cases[] = {{"0.33333334", 1, 2}, {"0.333", 1, 1}, {"0", 2, 2}, {"0", 1, 1}};
  for (const Case& c : cases) {
    Head h(2, 3, 100, 100, 1.0f);
    // Zero deltas add 1 to the far corners, so the ROIs end at 8 and 13 to decode to the boxes in
    // the comment above.
    h.roi(0, 0, 0, 0, 8, 8);
    h.roi(1, 0, 5, 0, 13, 8);
    h.score(0, 1) = 0.9f;
    h.score(1, c.cls_b) = 0.8f;
    std::vector<Det> dets;
    ASSERT_EQ(run_once(hyper(c.nms, "0.1"), h, &dets), 0);
    ASSERT_EQ(dets.size(), c.rows) << c.nms << " " << c.cls_b;
    // A tolerance of 0 works because the halves and small integers met in this decoding are exact
    // in float.
    EXPECT_TRUE(dets_near({dets[0]}, {{1, 0.9f, {0, 0, 9, 9}, 0}}, 0));
    if (c.rows == 2) {
      EXPECT_TRUE(dets_near({dets[1]}, {{c.cls_b, 0.8f, {5, 0, 14, 9}, 0}}, 0));
    }
  }
}

// Checks which images give rows, so the boxes are kept apart and nothing is suppressed.
TEST(FrcnOutput, ImagesWithoutRoisAndHeadsWithoutRows) {
  struct Case {
    const char* what;
    std::vector<float> images;
    int C;
    std::vector<int> row_images;
  };
  const Case cases[] = {
      {"a gap in the image indices", {0, 2, 2}, 3, {0, 2, 2}},
      {"the last ROI of no image", {0, 0, -1}, 3, {}},
      {"only the background class", {0, 1}, 1, {}},
  };
  for (const Case& c : cases) {
    const int R = (int)c.images.size();
    Head h(R, c.C, 100, 100, 1.0f);
    for (int i = 0; i < R; ++i) {
      // Decoded boxes span 20 * i to 20 * i + 11, leaving a gap between neighbours.
      h.roi(i, c.images[i], 20.0f * i, 0, 20.0f * i + 10, 10);
      // The last class gets the high score. With C = 1 that is the background itself, so a score
      // of 0.9 still gives no row.
      h.score(i, c.C - 1) = 0.9f - 0.1f * (float)i;
    }
    std::vector<Det> dets;
    ASSERT_EQ(run_once(hyper("0.5", "0.1"), h, &dets), 0) << c.what;
    std::vector<int> images;
    for (const Det& d : dets) images.push_back(d.image);
    EXPECT_EQ(images, c.row_images) << c.what;
  }
  // No ROI at all.
  Head h(0, 3, 100, 100, 1.0f);
  std::vector<Det> dets;
  // The build has to accept zero ROIs too, as run_once returns its status as well.
  ASSERT_EQ(run_once(hyper("0.5", "0.1"), h, &dets), 0);
  EXPECT_TRUE(dets.empty());
}

// Runs one instance twice on the same blocks: equal rows show that nothing left from the first run
// leaks into the second, and the inputs are compared after both.
TEST(FrcnOutput, InputsStayAsTheyWere) {
  const Head h = random_head(30, 4, 2, 9, 100, 120, 1.0f);
  FrcnRig r;
  ASSERT_EQ(r.build(hyper("0.4", "0.2"), h), 0);
  std::vector<Det> first, second;
  ASSERT_EQ(r.run(&first), 0);
  ASSERT_EQ(r.run(&second), 0);
  EXPECT_TRUE(dets_near(second, first, 0));
  // Without this, two empty results would pass as equal.
  EXPECT_FALSE(first.empty());
  const std::vector<float>* inputs[3] = {&h.rois, &h.scores, &h.deltas};
  for (int i = 0; i < 3; ++i) {
    const float* p = static_cast<const float*>(r.rig.bottoms[i].host);
    EXPECT_TRUE(std::equal(inputs[i]->begin(), inputs[i]->end(), p)) << i;
  }
}

// ---- parameters, shapes and capacities -----------------------------------------------------

TEST(FrcnOutput, ParameterTable) {
  struct Case {
    const char* text;
    int32_t status;
  };
  // A missing key or missing text gives ZRKCNN_ERR_NULL, a key whose value cannot be read gives
  // ZRKCNN_ERR_GRAPH. The order of the keys does not matter and the values have no range check.
  const Case cases[] = {
      {"nms_thresh:0.3 conf_thresh:0.5", 0},
      {"conf_thresh:2 nms_thresh:-1", 0},  // any values
      {"conf_thresh:0.5", ZRKCNN_ERR_NULL},
      {"nms_thresh:0.3", ZRKCNN_ERR_NULL},
      {"nms_thresh:abc conf_thresh:0.5", ZRKCNN_ERR_GRAPH},
      {"nms_thresh:0.3 conf_thresh:", ZRKCNN_ERR_GRAPH},
      {nullptr, ZRKCNN_ERR_NULL},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(frcn_output), 4);
    EXPECT_EQ(rig.build_model(c.text), c.status) << (c.text ? c.text : "no text");
    // The size query and the creation must agree, so a caller learns of bad text before any memory
    // is set aside.
    EXPECT_EQ(rig.model_need_status, c.status) << (c.text ? c.text : "no text");
  }
  Rig rig(SPATIAL_SLOTS(frcn_output), 4);
  spatial_test::Pools tiny(64);
  void* data = nullptr;
  // The text is valid here, so the status comes from the pool of 64 bytes being too small.
  EXPECT_EQ(zrkcnn_frcn_output_model_create("nms_thresh:1 conf_thresh:1", nullptr, &rig.desc,
                                            tiny.p, &data),
            ZRKCNN_ERR_POOL);
}

TEST(FrcnOutput, ShapeTable) {
  struct Case {
    const char* what;
    int roi_w, score_n, delta_c, info_c;
    int ndims[4];
    int bottoms, tops;
    int32_t status;
  };
  // Each row changes one thing from the fitting case of 6 ROIs and 3 classes: 9 deltas are not 4 *
  // 3 = 12, and 5 score rows do not cover 6 ROIs. Short image information is reported as a value
  // error, the other misfits as graph errors.
  const Case cases[] = {
      {"fits", 5, 6, 12, 3, {4, 2, 2, 4}, 4, 1, 0},
      {"three bottoms", 5, 6, 12, 3, {4, 2, 2, 4}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"two tops", 5, 6, 12, 3, {4, 2, 2, 4}, 4, 2, ZRKCNN_ERR_GRAPH},
      {"ROIs of two dimensions", 5, 6, 12, 3, {2, 2, 2, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"scores of four dimensions", 5, 6, 12, 3, {4, 4, 2, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"deltas of four dimensions", 5, 6, 12, 3, {4, 2, 4, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"image information of two", 5, 6, 12, 3, {4, 2, 2, 2}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"ROI rows of four", 4, 6, 12, 3, {4, 2, 2, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"scores for other ROIs", 5, 5, 12, 3, {4, 2, 2, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"deltas not four per class", 5, 6, 9, 3, {4, 2, 2, 4}, 4, 1, ZRKCNN_ERR_GRAPH},
      {"short image information", 5, 6, 12, 2, {4, 2, 2, 4}, 4, 1, ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(frcn_output), 4);
    ASSERT_EQ(rig.build_model("nms_thresh:0.5 conf_thresh:0.1"), 0);
    const Shape shapes[4] = {{6, c.roi_w, 1, 1}, {c.score_n, 3, 1, 1}, {6, c.delta_c, 1, 1},
                             {1, c.info_c, 1, 1}};
    for (int i = 0; i < 4; ++i) {
      rig.set_bottom(i, shapes[i], std::vector<float>(shapes[i].count(), 1.0f));
      // Set after set_bottom, so the dimension count can disagree with the shape on purpose.
      rig.bottoms[i].ndim = c.ndims[i];
    }
    // All four bottoms are filled in whatever the count says, so the count alone is what the layer
    // objects to.
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_frcn_output_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(rig.build_layer(), c.status) << c.what;
    if (c.status == 0) {
      // Before a run the top is sized for the worst case, one row of seven values for each ROI.
      EXPECT_EQ(rig.top_shape().n, 6);
      EXPECT_EQ(rig.top_shape().c, 7);
    }
  }
}

TEST(FrcnOutput, MemoryNeedsAndCapacity) {
  const Head h = random_head(20, 5, 2, 50, 100, 100, 1.0f);
  FrcnRig r;
  ASSERT_EQ(r.build(hyper("0.5", "0.2"), h), 0);
  // Rounds up to a multiple of 128, the granularity of the blocks: 80 becomes 128 and 400 becomes
  // 512.
  auto r128 = [](uint64_t v) { return (v + 127) / 128 * 128; };
  EXPECT_EQ(r.rig.layer_needs[0].size, 1024u);
  // Top, then the tables: labels, entries, marks, the sort's four columns,
  // class counts and cursors.
  EXPECT_EQ(r.rig.layer_needs[1].size, r128(20 * 7 * 4) + r128(80) + r128(400) + r128(20) +
                                           4 * r128(80) + 2 * r128(20));
  EXPECT_EQ(r.rig.net_pools->used(1), r.rig.layer_needs[1].size);
  for (int pool = 0; pool < 2; ++pool) {
    // One pool at a time is a single byte short while the other fits exactly, so each need is
    // shown to be exact and separately checked.
    spatial_test::Pools small(r.rig.layer_needs[0].size - (pool == 0 ? 1 : 0),
                              r.rig.layer_needs[1].size - (pool == 1 ? 1 : 0), 0);
    void* inst = nullptr;
    EXPECT_EQ(zrkcnn_frcn_output_layer_create(&r.rig.layer, small.p, &inst), ZRKCNN_ERR_POOL);
  }

  // Fewer ROIs and classes than built for run; more are refused.
  FrcnRig built;
  ASSERT_EQ(built.build(hyper("0.5", "0.2"), h), 0);
  std::vector<Det> dets;
  const Head fewer = random_head(11, 3, 3, 51, 100, 100, 1.0f);
  // Swaps the inputs without rebuilding. The number of images goes up from 2 to 3 here, which is
  // allowed: the limits come from the ROIs and classes.
  built.set(fewer);
  ASSERT_EQ(built.run(&dets), 0);
  EXPECT_TRUE(dets_near(dets, reference(0.5, 0.2f, fewer), 2e-5));
  // The first head exceeds the ROI limit alone, the second the class limit alone.
  for (const Head& more : {random_head(21, 5, 1, 52, 100, 100, 1.0f),
                           random_head(20, 6, 1, 53, 100, 100, 1.0f)}) {
    built.set(more);
    EXPECT_EQ(built.run(&dets), ZRKCNN_ERR_VALUE) << more.R << " " << more.C;
  }
}

// No reference here: the checks are the status, the row count, the class range and the image
// order, on inputs far outside what a trained head gives.
TEST(FrcnOutput, RandomShapesStayInsideTheirBlocks) {
  uint32_t x = 777;
  auto next = [&x](int lo, int hi) {
    // A linear congruential step that wraps at 32 bits. The low bits of such a sequence repeat
    // quickly, so they are shifted out before the modulo. Both lo and hi can come up.
    x = x * 1664525u + 1013904223u;
    return lo + (int)((x >> 8) % (uint32_t)(hi - lo + 1));
  };
  for (int round = 0; round < 60; ++round) {
    // R may be 0 and C may be 1, the two cases without any row.
    const int R = next(0, 80), C = next(1, 12), images = next(1, 4);
    Head h = random_head(R, C, images, 900 + round, (float)next(1, 200), (float)next(1, 200),
                         next(1, 40) / 10.0f);
    // Wild deltas and any scores, ROIs of every image index.
    const std::vector<float> v = spatial_test::noise((int64_t)h.deltas.size(), round, -8, 8);
    std::copy(v.begin(), v.end(), h.deltas.begin());
    const std::vector<float> sc = spatial_test::noise((int64_t)h.scores.size(), round + 1, -2, 2);
    std::copy(sc.begin(), sc.end(), h.scores.begin());
    const std::string text = hyper(std::to_string(next(0, 100) / 100.0).c_str(),
                                   std::to_string(next(-50, 100) / 100.0).c_str());
    FrcnRig r;
    ASSERT_EQ(r.build(text, h), 0) << R << " " << C;
    std::vector<Det> dets;
    ASSERT_EQ(r.run(&dets), 0) << R << " " << C;
    ASSERT_LE(dets.size(), (size_t)R);
    int last = 0;
    for (const Det& d : dets) {
      ASSERT_GE(d.cls, 1);
      // Together with the line above this leaves no valid class when C is 1, so any row at all
      // would fail.
      ASSERT_LT(d.cls, C);
      // Images must not go backwards from one row to the next; gaps are fine.
      ASSERT_GE(d.image, last);
      last = d.image;
    }
  }
}

// ---- through the entry points ------------------------------------------------------------------

TEST(FrcnOutput, TwoStageHeadRunsThroughTheEntryPoints) {
  using namespace core_test;
  using zrk_test::ParamBlob;
  // The feature map is 6 x 8 cells at stride 16, which matches the 96 x 128 image information and
  // the spatial_scale of 1 / 16 = 0.0625 used below.
  constexpr int H = 6, W = 8, A = 6, F = 2, C = 3;
  const std::string rpn = "stride:16 pre_nms_top_n:100 post_nms_top_n:12 nms_thresh:0.7 "
                          "anchor_scales:2";
  ModelWriter w;
  w.input_width(W).input_height(H);
  w.layer(layer("in", "Input", {}, {"feat", "rpn_scores", "rpn_deltas", "info"}));
  w.layer(layer("rpn", "RpnProposal", {"rpn_scores", "rpn_deltas", "info"}, {"rois"},
                rpn.c_str()));
  w.layer(layer("pool", "ROIPooling", {"feat", "rois"}, {"pooled"},
                "pooled_w:2 pooled_h:2 spatial_scale:0.0625"));
  LayerSpec cls = layer("cls", "InnerProduct", {"pooled"}, {"cls"}, "num_output:3 bias_term:0");
  // Pooling to 2 x 2 gives F * 4 = 8 inputs for each ROI, so the weights are 3 x 8 here and 12 x 8
  // for the box layer.
  cls.blobs = {ParamBlob{C, F * 4, 1, 1, spatial_test::noise(C * F * 4, 1, -1, 1)}};
  w.layer(cls);
  LayerSpec box = layer("box", "InnerProduct", {"pooled"}, {"box"}, "num_output:12 bias_term:0");
  box.blobs = {ParamBlob{4 * C, F * 4, 1, 1, spatial_test::noise(4 * C * F * 4, 2, -0.1f, 0.1f)}};
  w.layer(box);
  w.layer(layer("det", "FrcnOutput", {"rois", "cls", "box", "info"}, {"det"},
                "nms_thresh:0.3 conf_thresh:-100"));
  w.blob_num(4).blob_shape({{1, F, H, W}, {1, 2 * A, H, W}, {1, 4 * A, H, W}, {1, 3, 1, 1}});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(w.build(), &m), 0);
  std::unique_ptr<Net> n;
  // Asks for the ROIs, scores and deltas beside the final rows, so that the reference can be fed
  // with exactly what the last layer received.
  ASSERT_EQ(make_net(create_param(m->model, {{1, 0}, {3, 0}, {4, 0}, {-1, 0}}), &n), 0);
  for (int round = 0; round < 3; ++round) {
    core_test::Inputs io;
    io.add(1, F, H, W, spatial_test::noise(F * H * W, 10 + round, -1, 1));
    io.add(1, 2 * A, H, W, spatial_test::noise(2 * A * H * W, 20 + round, 0, 1));
    io.add(1, 4 * A, H, W, spatial_test::noise(4 * A * H * W, 30 + round, -0.2f, 0.2f));
    // Round 2: no proposal passes the size test, so the later layers are skipped.
    io.add(1, 3, 1, 1, {96, 128, round == 2 ? 100.0f : 1.0f});
    ASSERT_EQ(io.run(n->net), 0) << round;
    ASSERT_EQ(io.out.count, 4);
    const ZRKCNN_IO_BLOB* o = io.out.outputs;
    // Coming after two rounds with proposals, this also shows that no rows of an earlier round are
    // reported again.
    if (round == 2) {
      EXPECT_EQ(o[0].n, 0);
      EXPECT_EQ(o[3].n, 0);
      continue;
    }
    const int R = o[0].n;
    ASSERT_GT(R, 0);
    ASSERT_EQ(o[1].n, R);
    ASSERT_EQ(o[1].c, C);
    ASSERT_EQ(o[2].c, 4 * C);
    // The same height, width and scale as the blob passed in for these rounds, or the clipping
    // would differ.
    Head h(R, C, 96, 128, 1.0f);
    std::copy(o[0].data, o[0].data + 5 * R, h.rois.begin());
    std::copy(o[1].data, o[1].data + C * R, h.scores.begin());
    std::copy(o[2].data, o[2].data + 4 * C * R, h.deltas.begin());
    std::vector<Det> dets;
    for (int i = 0; i < o[3].n; ++i) {
      const float* p = o[3].data + 7 * i;
      dets.push_back({(int)p[0], p[1], {p[2], p[3], p[4], p[5]}, (int)p[6]});
    }
    EXPECT_EQ(o[3].c, 7);
    EXPECT_FALSE(dets.empty());
    // The confidence of -100 is far below any score these weights can give, so what is left out is
    // left out by label or by suppression.
    EXPECT_TRUE(dets_near(dets, reference(0.3, -100.0f, h), 2e-5)) << round;
  }
}

// Through the entry points: a roi whose delta or corner is NaN gives no row
// and suppresses nothing; without the NaN the better box suppresses the
// other as before.
TEST(FrcnOutput, NonFiniteDeltasGiveNoRowThroughTheEntryPoints) {
  using namespace core_test;
  struct Case {
    const char* name;
    int field;  // of roi 0: 0..3 its class-1 deltas, 4 its x1; -1 none
    Det want;
  } cases[] = {
      {"finite: the better box suppresses the other", -1, {1, 0.9f, {0, 0, 9, 9}, 0}},
      {"a NaN delta", 2, {1, 0.8f, {5, 0, 14, 9}, 0}},
      {"a NaN roi corner", 4, {1, 0.8f, {5, 0, 14, 9}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same two boxes as in the suppression test: their overlap of 1/3 is just above the
    // threshold of 0.3, so the 0.9 box removes the 0.8 one unless it drops out itself.
    Head h(2, 3, 100, 100, 1.0f);
    h.roi(0, 0, 0, 0, 8, 8);
    h.roi(1, 0, 5, 0, 13, 8);
    h.score(0, 1) = 0.9f;
    h.score(1, 1) = 0.8f;
    if (c.field >= 0 && c.field < 4) h.delta(0, 1, c.field) = NAN;
    // rois[0] is the image index of ROI 0, so element 1 is its x1.
    if (c.field == 4) h.rois[1] = NAN;
    // The first input has one image: the information blob goes first. The
    // layer reads its scores and deltas as the rows of fully connected
    // layers, here identities.
    using zrk_test::ParamBlob;
    // A k x k weight matrix that passes a row through unchanged. NaN times 0 is NaN, so one NaN
    // delta can spread over the whole row of ROI 0, while ROI 1 has a row of its own.
    auto identity = [](int k) {
      std::vector<float> v((size_t)k * k, 0.0f);
      for (int i = 0; i < k; ++i) v[(size_t)i * k + i] = 1.0f;
      return ParamBlob{k, k, 1, 1, v};
    };
    ModelWriter w;
    w.input_width(1).input_height(1);
    w.layer(layer("in", "Input", {}, {"info", "rois", "s", "d"}));
    LayerSpec cls = layer("cls", "InnerProduct", {"s"}, {"scores"}, "num_output:3 bias_term:0");
    cls.blobs = {identity(3)};
    w.layer(cls);
    LayerSpec box = layer("box", "InnerProduct", {"d"}, {"deltas"}, "num_output:12 bias_term:0");
    box.blobs = {identity(12)};
    w.layer(box);
    w.layer(layer("det", "FrcnOutput", {"rois", "scores", "deltas", "info"}, {"det"},
                  "nms_thresh:0.3 conf_thresh:0.1"));
    w.blob_num(4).blob_shape({{1, 3, 1, 1}, {2, 5, 1, 1}, {2, 3, 1, 1}, {2, 12, 1, 1}});
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(w.build(), &m), 0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    core_test::Inputs io;
    io.add(1, 3, 1, 1, {h.info[0], h.info[1], h.info[2]});
    io.add(2, 5, 1, 1, h.rois);
    io.add(2, 3, 1, 1, h.scores);
    io.add(2, 12, 1, 1, h.deltas);
    ASSERT_EQ(io.run(n->net), 0);
    const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
    std::vector<Det> dets;
    for (int i = 0; i < o.n; ++i) {
      const float* p = o.data + 7 * i;
      dets.push_back({(int)p[0], p[1], {p[2], p[3], p[4], p[5]}, (int)p[6]});
    }
    // Exactly one row is wanted in each case, so a NaN row passed on beside the good one would
    // fail by count.
    EXPECT_TRUE(dets_near(dets, {c.want}, 1e-5));
  }
}

}  // namespace
