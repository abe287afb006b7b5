// ROIPooling against cv::dnn's ROI pooling, ROIAlignment against a
// double-precision reference of its bin-centre sampling (CPU build).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using namespace spatial_test;

const Slots kRoiPool = SPATIAL_SLOTS(roi_pool);
const Slots kRoiAlign = SPATIAL_SLOTS(roi_align);

// std::to_string prints a float with six decimals. The scales used in these tests, down to 0.0625,
// are exact in that form ("0.062500"), so the text loses nothing.
std::string roi_pool_text(int32_t pw, int32_t ph, float scale) {
  return "pooled_w:" + std::to_string(pw) + " pooled_h:" + std::to_string(ph) +
         " spatial_scale:" + std::to_string(scale);
}

// Feature map (bottom 0) and ROI list (bottom 1, R × 5 × 1 × 1).
struct RoiPoolRun {
  // Both bottoms are set before the build. The run is skipped when the build fails, so status
  // holds the first failure of the two steps.
  RoiPoolRun(const std::string& hyper, const Shape& map, const std::vector<float>& features,
             const std::vector<float>& rois)
      : rig(kRoiPool, 2) {
    rig.set_bottom(0, map, features);
    // R comes from the flat list at five floats per ROI, so 40 values give 8 ROIs. The division
    // truncates: a list whose length is not a multiple of five would no longer match its shape.
    rig.set_bottom(1, Shape{(int32_t)(rois.size() / 5), 5, 1, 1}, rois);
    status = rig.build(hyper.c_str());
    if (status == 0) status = rig.run();
  }
  Rig rig;
  int32_t status = -1;
};

// ---- ROIPooling ------------------------------------------------------------------

// cv::dnn rounds the scaled corners half away from zero where this layer
// takes floor(v + 0.5); the two agree for the non-negative corners used here.
TEST(RoiPooling, MatchesCvDnn) {
  const Shape map{2, 3, 9, 11};
  const std::vector<float> features = noise(map.count(), 31);
  // Eight records of batch, x0, y0, x1, y1 in input-image pixels. At scale 0.25 the third is one
  // column wide (10 and 12 both round to 3), the fifth runs past the right and bottom edges, and
  // the last starts at 25, wholly outside the 11 x 9 map. The batch value 1.9 has to select image
  // 1.
  const std::vector<float> rois = {
      0, 0,  0,  40, 32, 1, 4,  4,  20, 28, 0,    10, 2, 12, 30, 1, 0,   0,   0,   0,
      1, 30, 20, 80, 90, 0, 38, 30, 45, 36, 1.9f, 2,  6, 42, 13, 0, 100, 100, 120, 130,
  };
  struct Case {
    int32_t pw, ph;
    float scale;
  };
  // Pooled width and height mostly differ, so swapping them would change the top's shape or the
  // order of its values. The 7 x 3 case at scale 0.125 has more bins than some ROIs have pixels,
  // so neighbouring bins share pixels.
  for (const Case& c : {Case{2, 2, 0.25f}, Case{3, 2, 0.25f}, Case{4, 5, 0.5f}, Case{1, 1, 1.0f},
                        Case{7, 3, 0.125f}}) {
    const std::string hyper = roi_pool_text(c.pw, c.ph, c.scale);
    cv::dnn::LayerParams p;
    p.set("pooled_w", c.pw);
    p.set("pooled_h", c.ph);
    p.set("spatial_scale", c.scale);
    Shape cv_shape{};
    const std::vector<float> want =
        run_cv("ROIPooling", p, {to_mat(map, features), to_mat2(8, 5, rois)}, &cv_shape);
    RoiPoolRun r(hyper, map, features, rois);
    ASSERT_EQ(r.status, 0) << hyper;
    const Shape got_shape = r.rig.top_shape();
    // One patch per ROI: n of the top is the length of the list, not the batch size of the map,
    // which is 2 here.
    EXPECT_EQ(got_shape.n, 8);
    EXPECT_EQ(got_shape.c, map.c);
    EXPECT_EQ(got_shape.h, c.ph);
    EXPECT_EQ(got_shape.w, c.pw);
    const std::vector<float> got = r.rig.top();
    ASSERT_EQ(got.size(), want.size()) << hyper;
    // Exact equality is right here, unlike for averages: a maximum hands on one of the input
    // values, or 0 for an empty bin, without any rounding.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << hyper << " @" << i;
  }
}

TEST(RoiPooling, EdgeCases) {
  // Values that name their position, so a maximum tells its window.
  const Shape map{2, 1, 4, 4};
  std::vector<float> features;
  // Value = 1000 · image + 10 · row + column, so 1013 is image 1, row 1, column 3. Values grow to
  // the right and downwards, so a maximum is the bottom-right pixel of its window.
  for (int32_t b = 0; b < 2; ++b) {
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) features.push_back((float)(1000 * b + 10 * y + x));
    }
  }
  {
    // Corners 0 and floor(1.9375 + 0.5) = 2: bins of 1.5, cell (0, 0) over
    // rows and columns 0..1, cell (1, 1) over 1..2.
    RoiPoolRun r(roi_pool_text(2, 2, 0.0625f), map, features, {0, 0, 0, 31, 31});
    ASSERT_EQ(r.status, 0);
    const std::vector<float> got = r.rig.top();
    // Cells are stored row by row, so index 0 is cell (0, 0) and index 3 is cell (1, 1). Their
    // bottom-right pixels are (1, 1) = 11 and (2, 2) = 22; row and column 1 belong to both cells
    // because the bins overlap.
    EXPECT_EQ(got[0], 11.0f);
    EXPECT_EQ(got[3], 22.0f);
  }
  {
    // Outside the map: every bin is empty and gives 0. Then the patches of
    // the list (image 0, 0, 1, 1) in list order.
    RoiPoolRun r(roi_pool_text(1, 1, 1.0f), map, features,
                 {0, 9, 9, 12, 12, 0, 1, 1, 2, 2, 1, 0, 0, 0, 0, 1, 2, 0, 3, 1});
    ASSERT_EQ(r.status, 0);
    // The last ROI tells x from y: columns 2..3 and rows 0..1 of image 1 give 1013, while swapped
    // axes would give 1031.
    EXPECT_EQ(r.rig.top(), (std::vector<float>{0.0f, 22.0f, 1000.0f, 1013.0f}));
  }
  {
    // Pooled size 0: an empty top, nothing written.
    RoiPoolRun r(roi_pool_text(0, 3, 1.0f), map, features, {0, 0, 0, 3, 3});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top_shape().w, 0);
    // Entry 1 of the layer's needs is the block for the top; with a width of 0 it asks for no
    // bytes.
    EXPECT_EQ(r.rig.layer_needs[1].size, 0u);
  }
}

// A batch index names the image the forward reads: one outside the feature
// map is refused at reshape; fractions truncate towards zero.
TEST(RoiPooling, BatchIndexOutsideTheBatch) {
  const Shape map{2, 2, 5, 5};
  const std::vector<float> features = noise(map.count(), 41);
  struct Case {
    float b;
    int32_t status;
  };
  // The accepted values show the truncation: 1.99 becomes image 1 and -0.5 becomes image 0, both
  // inside the batch of 2. NaN and the infinity have no integer value and must be refused as well.
  for (const Case& c : {Case{2.0f, ZRKCNN_ERR_VALUE}, Case{-1.0f, ZRKCNN_ERR_VALUE},
                        Case{1e9f, ZRKCNN_ERR_VALUE}, Case{std::nanf(""), ZRKCNN_ERR_VALUE},
                        Case{INFINITY, ZRKCNN_ERR_VALUE}, Case{1.99f, 0}, Case{-0.5f, 0}}) {
    // The first ROI is valid and the second carries the index under test, so a check that looked
    // only at the head of the list would fail here.
    RoiPoolRun r(roi_pool_text(2, 2, 1.0f), map, features, {0, 0, 0, 4, 4, c.b, 1, 1, 3, 3});
    EXPECT_EQ(r.status, c.status) << c.b;
    // The forward is called directly, without the run's own sequence, and must report the same
    // status. A caller that ignores the earlier refusal still gets an error instead of a read
    // outside the map.
    EXPECT_EQ(r.rig.slots.forward(r.rig.layer.instance_data, &r.rig.layer), c.status) << c.b;
  }
}

TEST(RoiPooling, BadHyperParametersAndShapes) {
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // A missing text or key gives the NULL status; a value that does not parse or is out of range
  // gives GRAPH. The scale's range includes both ends, 0 and 1, NaN is out of it, and a pooled
  // size of 0 is accepted.
  const Case cases[] = {
      {nullptr, ZRKCNN_ERR_NULL},
      {"pooled_h:2 spatial_scale:0.5", ZRKCNN_ERR_NULL},
      {"pooled_w:2 spatial_scale:0.5", ZRKCNN_ERR_NULL},
      {"pooled_w:2 pooled_h:2", ZRKCNN_ERR_NULL},
      {"pooled_w:x pooled_h:2 spatial_scale:0.5", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:2 spatial_scale:y", ZRKCNN_ERR_GRAPH},
      {"pooled_w:-1 pooled_h:2 spatial_scale:0.5", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:-3 spatial_scale:0.5", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:2 spatial_scale:1.5", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:2 spatial_scale:-0.1", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:2 spatial_scale:nan", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:2 spatial_scale:0", 0},
      {"pooled_w:0 pooled_h:0 spatial_scale:1", 0},
  };
  // A new Rig per case, so nothing left by a refused text can affect the next one.
  for (const Case& c : cases) {
    Rig rig(kRoiPool, 2);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }

  struct ShapeCase {
    const char* what;
    int32_t bottoms;
    Shape rois;
    int32_t status;
  };
  // A wrong ROI shape gives GRAPH and a wrong number of bottoms VALUE. The last two rows use a
  // valid ROI shape, so the count alone decides them. The 1 x 1 x R x 5 list refused here is the
  // layout ROIAlignment takes.
  const ShapeCase shapes[] = {
      {"ROI c 4", 2, {1, 4, 1, 1}, ZRKCNN_ERR_GRAPH},
      {"ROI h 2", 2, {1, 5, 2, 1}, ZRKCNN_ERR_GRAPH},
      {"ROI list as 1 x 1 x R x 5", 2, {1, 1, 2, 5}, ZRKCNN_ERR_GRAPH},
      {"three bottoms", 3, {1, 5, 1, 1}, ZRKCNN_ERR_VALUE},
      {"one bottom", 1, {1, 5, 1, 1}, ZRKCNN_ERR_VALUE},
  };
  for (const ShapeCase& c : shapes) {
    Rig rig(kRoiPool, c.bottoms);
    rig.set_bottom(0, Shape{1, 2, 4, 4}, ramp(32));
    for (int i = 1; i < c.bottoms; ++i) rig.set_bottom(i, c.rois, ramp(c.rois.count()));
    // The model itself must build, so that the statuses below can come only from the shapes.
    ASSERT_EQ(rig.build_model("pooled_w:2 pooled_h:2 spatial_scale:1"), 0);
    ZRK_MEM_TAB needs[3] = {};
    // The size query and the creation must refuse alike: a caller may stop at the first or go on
    // to the second.
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), c.status) << c.what;
    Pools np;
    void* inst = nullptr;
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), c.status) << c.what;
  }
}

// A net built for a long ROI list runs a shorter one.
TEST(RoiPooling, ShorterListAfterBuild) {
  const Shape map{1, 2, 6, 6};
  const std::vector<float> features = noise(map.count(), 51);
  RoiPoolRun r(roi_pool_text(2, 2, 1.0f), map, features,
               {0, 0, 0, 5, 5, 0, 1, 1, 2, 2, 0, 3, 3, 5, 5});
  ASSERT_EQ(r.status, 0);
  const std::vector<float> full = r.rig.top();
  // Only the list changes; the layer is not built again. The single ROI repeats the third one of
  // the first list, so its patch is already known from the full run.
  r.rig.refill(1, Shape{1, 5, 1, 1}, {0, 3, 3, 5, 5});
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.top_shape().n, 1);
  // A patch holds 2 channels · 2 · 2 = 8 floats, so the third starts at index 16 and fills the
  // rest of the 24.
  EXPECT_EQ(r.rig.top(), std::vector<float>(full.begin() + 16, full.end()));
}

// ---- ROIAlignment ----------------------------------------------------------------

// One bilinear sample at each bin's centre, in double precision. Coordinates
// are fractions of the width W for x and y; rows are W apart, planes H·W, and
// y stays inside [0, H − 1].
std::vector<double> align_reference(const Shape& map, const std::vector<float>& f,
                                    const std::vector<float>& rois, int32_t pw, int32_t ph) {
  std::vector<double> out;
  const double W = map.w;
  // Limits v to [0, hi], which keeps every sample inside the plane as long as hi is not negative.
  auto clamp = [](double v, double hi) { return v < 0 ? 0.0 : (v > hi ? hi : v); };
  for (size_t r = 0; r < rois.size() / 5; ++r) {
    const float* roi = &rois[5 * r];
    const int32_t b = (int32_t)roi[0];
    const double x0 = W * roi[1], y0 = W * roi[2];
    // The corners are inclusive, hence the + 1. The lower bound of 1 covers corners in reverse
    // order: with W = 8, x from 0.8 to 0.2 gives 1.6 - 6.4 + 1 = -3.8, which becomes 1.
    const double rw = std::max(W * roi[3] - x0 + 1, 1.0), rh = std::max(W * roi[4] - y0 + 1, 1.0);
    const double bw = rw / pw, bh = rh / ph;
    for (int32_t c = 0; c < map.c; ++c) {
      const float* plane = &f[((size_t)b * map.c + c) * map.h * map.w];
      for (int32_t i = 0; i < ph; ++i) {
        for (int32_t j = 0; j < pw; ++j) {
          // Both edges of a bin are clamped before they are averaged, so a bin across the border
          // samples the middle of its visible part. On a plane of 8 rows a bin from 6 to 10
          // becomes 6 .. 7 with centre 6.5; clamping the centre 8 instead would give 7.
          const double cy =
              (clamp(i * bh + y0, map.h - 1) + clamp((i + 1) * bh + y0, map.h - 1)) / 2;
          const double cx = (clamp(j * bw + x0, W - 1) + clamp((j + 1) * bw + x0, W - 1)) / 2;
          // On an integer centre floor and ceil give the same index and the fraction is 0, so no
          // neighbour past the last row or column is read.
          const int32_t ya = (int32_t)std::floor(cy), yb = (int32_t)std::ceil(cy);
          const int32_t xa = (int32_t)std::floor(cx), xb = (int32_t)std::ceil(cx);
          const double fy = cy - ya, fx = cx - xa;
          auto at = [&](int32_t y, int32_t x) { return (double)plane[y * map.w + x]; };
          // The four weights sum to 1. Values are appended by ROI, channel, row and column, the
          // order in which the top is compared.
          out.push_back((1 - fy) * (1 - fx) * at(ya, xa) + (1 - fy) * fx * at(ya, xb) +
                        fy * (1 - fx) * at(yb, xa) + fy * fx * at(yb, xb));
        }
      }
    }
  }
  return out;
}

struct RoiAlignRun {
  RoiAlignRun(const std::string& hyper, const Shape& map, const std::vector<float>& features,
              const std::vector<float>& rois)
      : rig(kRoiAlign, 2) {
    rig.set_bottom(0, map, features);
    // This layer takes its list as 1 x 1 x R x 5, with the ROIs along h, where ROIPooling has them
    // along n.
    rig.set_bottom(1, Shape{1, 1, (int32_t)(rois.size() / 5), 5}, rois);
    status = rig.build(hyper.c_str());
    if (status == 0) status = rig.run();
  }
  Rig rig;
  int32_t status = -1;
};

TEST(RoiAlignment, MatchesTheReference) {
  // Seven records of batch, x0, y0, x1, y1 as fractions of the map's width. The fourth crosses the
  // left and bottom edges, the fifth has its corners in reverse order, the sixth lies wholly past
  // the map and clamps to the last pixel, and the last has batch 1.5, which truncates to 1.
  const std::vector<float> rois = {
      0,     0.1f,  0.2f, 0.6f, 0.7f,  1,    0.0f, 0.0f,  1.0f, 1.0f,  0,     0.33f,
      0.41f, 0.37f, 0.9f, 1,    -0.3f, 0.5f, 0.4f, 1.6f,  0,    0.8f,  0.8f,  0.2f,
      0.1f,  1,     2.0f, 2.0f, 3.0f,  3.0f, 1.5f, 0.05f, 0.6f, 0.95f, 0.65f,
  };
  // Square maps are the layer's usual input; the 6 × 8 map shows that a map
  // with H ≠ W is read inside its planes (its block ends at a guard page).
  for (const Shape& map : {Shape{2, 3, 8, 8}, Shape{2, 2, 13, 13}, Shape{2, 3, 6, 8}}) {
    const std::vector<float> features = noise(map.count(), 61);
    // Pairs are width, then height; {2, 3} and {7, 5} would expose a swap of the two.
    for (const auto& pooled : {std::pair<int, int>{1, 1}, {2, 3}, {4, 4}, {7, 5}}) {
      const std::string hyper =
          "pooled_w:" + std::to_string(pooled.first) + " pooled_h:" + std::to_string(pooled.second);
      RoiAlignRun r(hyper, map, features, rois);
      ASSERT_EQ(r.status, 0) << hyper;
      EXPECT_EQ(r.rig.top_shape().n, 7);
      EXPECT_EQ(r.rig.top_shape().c, map.c);
      const std::vector<double> want =
          align_reference(map, features, rois, pooled.first, pooled.second);
      const std::vector<float> got = r.rig.top();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        // Single-precision bin edges and weights against the exact ones.
        EXPECT_NEAR(got[i], want[i], 2e-5 * (std::fabs(want[i]) + 1)) << hyper << " @" << i;
      }
    }
  }
}

TEST(RoiAlignment, EdgeCases) {
  const Shape map{1, 1, 8, 8};
  const std::vector<float> features = noise(map.count(), 71);
  {
    // x0 = y0 = 2, rw = rh = 3: the bin runs from 2 to 5, its centre (3.5, 3.5)
    // is the mean of rows 3, 4 and columns 3, 4.
    RoiAlignRun r("pooled_w:1 pooled_h:1", map, features, {0, 0.25f, 0.25f, 0.5f, 0.5f});
    ASSERT_EQ(r.status, 0);
    // Index = 8 · row + column: 27 and 28 are row 3, 35 and 36 row 4. Both fractions are 0.5, so
    // each pixel weighs 0.25.
    const float mean = 0.25f * (features[27] + features[28] + features[35] + features[36]);
    EXPECT_NEAR(r.rig.top()[0], mean, 1e-6f);
  }
  {
    // A ROI left of and above the map: its bin clamps to 0 .. 0, an integer
    // centre, which samples that one pixel.
    RoiAlignRun r("pooled_w:1 pooled_h:1", map, features, {0, -1.0f, -1.0f, -1.0f, -1.0f});
    ASSERT_EQ(r.status, 0);
    // Exact: with both fractions 0 the pixel has weight 1 and the other terms add 0.
    EXPECT_EQ(r.rig.top()[0], features[0]);
  }
  {
    // An empty ROI list: h = 0 is accepted and the top is empty.
    Rig rig(kRoiAlign, 2);
    rig.set_bottom(0, map, features);
    rig.set_bottom(1, Shape{1, 1, 0, 5}, {});
    ASSERT_EQ(rig.build("pooled_w:2 pooled_h:2"), 0);
    EXPECT_EQ(rig.top_shape().n, 0);
    // The forward must also accept an empty list and succeed with nothing to write.
    EXPECT_EQ(rig.run(), 0);
  }
}

TEST(RoiAlignment, BatchIndexOutsideTheBatch) {
  const Shape map{2, 1, 4, 4};
  const std::vector<float> features = noise(map.count(), 81);
  struct Case {
    float b;
    int32_t status;
  };
  for (const Case& c :
       {Case{2.0f, ZRKCNN_ERR_VALUE}, Case{-1.0f, ZRKCNN_ERR_VALUE},
        Case{std::nanf(""), ZRKCNN_ERR_VALUE}, Case{-INFINITY, ZRKCNN_ERR_VALUE}, Case{1.5f, 0}}) {
    // The coordinates 0 and 1 are fractions, so both ROIs span the map and only the batch index of
    // the second can cause a refusal.
    RoiAlignRun r("pooled_w:2 pooled_h:2", map, features, {0, 0, 0, 1, 1, c.b, 0, 0, 1, 1});
    EXPECT_EQ(r.status, c.status) << c.b;
    EXPECT_EQ(r.rig.slots.forward(r.rig.layer.instance_data, &r.rig.layer), c.status) << c.b;
  }
}

TEST(RoiAlignment, BadHyperParametersAndShapes) {
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // The statuses differ from ROIPooling's: a missing key gives VALUE, not NULL, and a pooled size
  // of 0 is refused with VALUE. An empty value, as in the last refused text, counts as one that
  // does not parse and gives GRAPH.
  const Case cases[] = {
      {nullptr, ZRKCNN_ERR_NULL},
      {"pooled_h:2", ZRKCNN_ERR_VALUE},
      {"pooled_w:2", ZRKCNN_ERR_VALUE},
      {"pooled_w:0 pooled_h:2", ZRKCNN_ERR_VALUE},
      {"pooled_w:2 pooled_h:-1", ZRKCNN_ERR_VALUE},
      {"pooled_w:q pooled_h:2", ZRKCNN_ERR_GRAPH},
      {"pooled_w:2 pooled_h:", ZRKCNN_ERR_GRAPH},
      {"pooled_w:1 pooled_h:1", 0},
  };
  for (const Case& c : cases) {
    Rig rig(kRoiAlign, 2);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }

  struct ShapeCase {
    const char* what;
    Shape map, rois;
  };
  const ShapeCase shapes[] = {
      {"ROI w 4", {1, 1, 4, 4}, {1, 1, 2, 4}},
      {"ROI n 2", {1, 1, 4, 4}, {2, 1, 1, 5}},
      {"ROI list as R x 5 x 1 x 1", {1, 1, 4, 4}, {1, 5, 1, 1}},
      {"feature map without channels", {1, 0, 4, 4}, {1, 1, 1, 5}},
  };
  for (const ShapeCase& c : shapes) {
    Rig rig(kRoiAlign, 2);
    rig.set_bottom(0, c.map, ramp(c.map.count()));
    // Zeros make every batch index 0, which is inside the batch, so a refusal must come from the
    // shape and not from the list's contents.
    rig.set_bottom(1, c.rois, std::vector<float>((size_t)c.rois.count(), 0.0f));
    ASSERT_EQ(rig.build_model("pooled_w:2 pooled_h:2"), 0);
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE) << c.what;
    Pools np;
    void* inst = nullptr;
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), ZRKCNN_ERR_VALUE) << c.what;
  }
}

}  // namespace
