// ROIAlign and ROIAlignQuantize: torchvision's roi_align (aligned off) over
// rois of several images, the limited grid and the four- and six-column
// lists against a double reference, packed int8 within one code, the faster
// and plain launch paths on the same rois, the refusals, and random rois
// inside guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"
#include "libcnn/layers/tests/roi_test_util.h"
#include "libcnn/layers_cuda/roi_align_layer_cuda.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using roi_test::Rois;

constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

const std::vector<int32_t> kData = {3, 4, 12, 10};
// Image 1 without rois; a roi past the map, one under a cell, one inverted.
const std::vector<float> kRois5 = {
    0, 2.5f, 3, 13, 17.25f,  //
    0, 0, 0, 1, 1,           //
    2, 6, 4, 30, 40,         //
    2, 3, 3.5f, 3.2f, 9,     //
    2, 9, 9, 4, 2,           //
};

// ph and pw are the bins per roi. A ratio of 0 takes the sample count from the bin size, a
// positive one fixes it per bin side. Type 1 selects the limited grid, where align_ref does not
// look at ratio.
struct Grid {
  int32_t ph, pw, ratio, type;
  float sw, sh;
};

// The averaging rule in double precision for one image's features.
std::vector<double> align_ref(const std::vector<float>& f, int32_t C, int32_t H, int32_t W,
                              const float* box, const Grid& g) {
  const double sx = (float)(box[0] * g.sw), sy = (float)(box[1] * g.sh);
  const double ex = (float)(box[2] * g.sw), ey = (float)(box[3] * g.sh);
  // A side shorter than one cell, or an inverted one, counts as one cell from the first corner on:
  // x from 3 to 4 at scale 0.5 is 0.5 wide and becomes 1. This also keeps bh above zero for the
  // division n / bh.
  const double rw = std::max(ex - sx, 1.0), rh = std::max(ey - sy, 1.0);
  const double bw = rw / g.pw, bh = rh / g.ph;
  int gh, gw;
  if (g.type == 0) {
    gh = g.ratio > 0 ? g.ratio : (int)std::ceil(bh);
    gw = g.ratio > 0 ? g.ratio : (int)std::ceil(bw);
  } else {
    // The limited grid spends 4, 8 or 16 samples per bin, whichever is nearest the bin's area in
    // cells; the strict comparison keeps the smaller count on a tie, so an area of 6 stays at 4.
    const double area = bh * bw;
    int n = 4;
    for (int c : {8, 16})
      if (std::fabs(area - c) < std::fabs(area - n)) n = c;
    // Splits n into gh rows and gw columns, gw being the power of two nearest n / bh. A bin 5 high
    // and 6 wide has area 30, so n is 16, the wanted width 3.2 and the split 4 by 4; a bin 4 high
    // and 0.5 wide gets one column of four samples.
    const double want = n / bh;
    gw = 1;
    for (int p = 2; p <= n; p *= 2)
      if (std::fabs(want - p) < std::fabs(want - gw)) gw = p;
    gh = n / gw;
  }
  std::vector<double> out;
  for (int c = 0; c < C; ++c)
    for (int ph = 0; ph < g.ph; ++ph)
      for (int pw = 0; pw < g.pw; ++pw) {
        double sum = 0.0;
        for (int iy = 0; iy < gh; ++iy)
          for (int ix = 0; ix < gw; ++ix) {
            double y = sy + ph * bh + (iy + 0.5) * bh / gh;
            double x = sx + pw * bw + (ix + 0.5) * bw / gw;
            // A sample more than one cell before the map, or past H or W, adds nothing, yet the
            // final division still counts it, so a roi hanging over the edge is pulled toward
            // zero. Samples between -1 and 0 move onto the first row or column.
            if (y < -1.0 || y > H || x < -1.0 || x > W) continue;
            y = std::max(y, 0.0);
            x = std::max(x, 0.0);
            int yl = (int)y, xl = (int)x, yh, xh;
            // On the last row both neighbours become H - 1 and the fraction drops to 0, which
            // keeps at() inside the plane. With H of 11, y of 10.4 reads row 10 twice with weights
            // 1 and 0. Columns follow the same rule.
            if (yl >= H - 1) yl = yh = H - 1, y = yl; else yh = yl + 1;
            if (xl >= W - 1) xl = xh = W - 1, x = xl; else xh = xl + 1;
            const double ly = y - yl, lx = x - xl, hy = 1 - ly, hx = 1 - lx;
            auto at = [&](int yy, int xx) { return (double)f[(size_t)((c * H + yy) * W + xx)]; };
            sum += hy * hx * at(yl, xl) + hy * lx * at(yl, xh) + ly * hx * at(yh, xl) +
                   ly * lx * at(yh, xh);
          }
        // Values are appended by channel, then bin row, then bin column, so the results of
        // successive rois laid end to end match the order of the layer's top.
        out.push_back(sum / (gh * gw));
      }
  return out;
}

// Nine significant digits are enough for a float to survive the trip through text, so the scale in
// the text is the one the reference uses. extra is appended as is and must bring its own leading
// comma.
std::string hyper_of(const Grid& g, const std::string& extra = "") {
  char b[200];
  std::snprintf(b, sizeof(b),
                "pooled_w:%d,pooled_h:%d,spatial_scale_w:%.9g,spatial_scale_h:%.9g,"
                "sampling_ratio:%d,sampling_type:%d",
                g.pw, g.ph, g.sw, g.sh, g.ratio, g.type);
  return b + extra;
}

// The tolerance grows with the expected value: tol of 1e-5 allows 1e-5 near 0 and about 1e-3 at
// 100. A failed ASSERT leaves only this helper, so the calling test goes on.
void expect_near_all(const std::vector<float>& got, const std::vector<float>& want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tol * (1.0f + std::fabs(want[i]))) << "at " << i;
}

TEST(RoiAlignLayer, MatchesTorchvisionAcrossImages) {
  const std::vector<float> x = roi_test::values(3 * 4 * 12 * 10, 21);
  const struct {
    const char* type;
    int32_t cols;
    Grid g;
  } cases[] = {
      {"ROIAlign", 5, {3, 2, 0, 0, 0.5f, 0.5f}},
      {"ROIAlign", 7, {3, 2, 2, 0, 0.5f, 0.5f}},
      {"ROIAlignQuantize", 5, {2, 4, 2, 0, 0.25f, 0.25f}},
      {"ROIAlign", 7, {12, 3, 0, 0, 0.5f, 0.5f}},  // grid as tall as the map: plain path
      {"ROIAlign", 5, {4, 10, 2, 0, 0.5f, 0.5f}},
  };
  // The expressions are collected first so that one torch_results call serves all cases. Only sw
  // is passed as the scale, hence each case keeps sw equal to sh, and type stays 0 because
  // torchvision has no limited grid.
  std::vector<std::string> exprs;
  std::vector<size_t> sizes;
  for (const auto& c : cases) {
    char e[200];
    std::snprintf(e, sizeof(e),
                  "torchvision.ops.roi_align(x, r, output_size=(%d, %d), spatial_scale=%.9g, "
                  "sampling_ratio=%d, aligned=False)",
                  c.g.ph, c.g.pw, c.g.sw, c.g.ratio);
    exprs.push_back(e);
    sizes.push_back((size_t)5 * 4 * c.g.ph * c.g.pw);
  }
  const auto want = roi_test::torch_results(x, kData, kRois5, exprs, sizes);
  ASSERT_EQ(want.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.type) + " cols " + std::to_string(c.cols) + " " + hyper_of(c.g));
    Layer l;
    ASSERT_EQ(l.model(c.type, hyper_of(c.g), 2, 1, 0), 1);
    Blob b = Blob::floats(kData, x);
    Rois r(roi_test::as_cols(kRois5, c.cols), c.cols);
    ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().shape[0], 5);
    EXPECT_EQ(l.out().type, CNN_DT_FLT32);
    expect_near_all(direct_rig::floats_of(l.out()), want[i], 1e-5f);
    roi_test::expect_tight(l, {&b.b, &r.blob.b});
  }
}

// The limited grid and the single-image column layouts against the double
// reference.
TEST(RoiAlignLayer, LimitedGridAndSingleImageListsMatchReference) {
  const int32_t C = 3, H = 11, W = 13;
  const std::vector<float> x = roi_test::values((size_t)C * H * W, 4);
  // Four boxes of four numbers: nearly the whole map, a wide flat one, a tall one a single cell
  // wide, and one that starts before the map and ends past it.
  const std::vector<float> boxes = {0, 0, 12, 10, 1.5f, 2, 9, 4, 3, 1, 4, 9, -1.5f, -1, 20, 30};
  const Grid grids[] = {{2, 2, 0, 1, 1.0f, 1.0f}, {3, 4, 0, 1, 0.5f, 0.75f},
                        {11, 2, 0, 1, 1.0f, 1.0f}, {2, 3, 0, 0, 1.0f, 0.5f}};
  for (const Grid& g : grids) {
    for (int32_t cols : {4, 5, 6, 7}) {
      SCOPED_TRACE(hyper_of(g) + " cols " + std::to_string(cols));
      std::vector<float> rows, want;
      for (size_t r = 0; r < boxes.size(); r += 4) {
        // The box starts at column 0, 1, 1 or 2 for 4, 5, 6 or 7 columns, and unused columns keep
        // -1; seven columns read -1, -1, x1, y1, x2, y2, 0. Four and six columns have no image
        // index, which is why the batch is a single image.
        std::vector<float> row(cols, -1.0f);
        const int32_t at = cols == 4 ? 0 : (cols == 7 ? 2 : 1);
        std::copy(&boxes[r], &boxes[r] + 4, row.begin() + at);
        if (cols == 5) row[0] = 0.0f;
        if (cols == 7) row[6] = 0.0f;
        rows.insert(rows.end(), row.begin(), row.end());
        for (double v : align_ref(x, C, H, W, &boxes[r], g)) want.push_back((float)v);
      }
      Layer l;
      ASSERT_EQ(l.model("ROIAlign", hyper_of(g), 2, 1, 0), 1);
      Blob b = Blob::floats({1, C, H, W}, x);
      Rois r(rows, cols);
      ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
      ASSERT_EQ(l.run(), 1);
      expect_near_all(direct_rig::floats_of(l.out()), want, 1e-5f);
    }
  }
}

// Calls the two launch functions directly, without a layer. The boxes are four-column rows used as
// drawn, corners unsorted, so the paths must also agree where a box is inverted.
TEST(RoiAlignLaunch, FasterEqualsPlain) {
  const int32_t H = 9, W = 11, C = 5, R = 6, ph = 4, pw = 3;
  const std::vector<float> x = roi_test::values((size_t)C * H * W, 3);
  const std::vector<float> rois = roi_test::values((size_t)R * 4, 8, -3.0f, 24.0f);
  for (int32_t type : {0, 1})
    for (float ratio : {0.0f, 2.0f}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(ratio));
      // The results start at different fill values, so two launches that wrote nothing could not
      // pass as equal.
      std::vector<float> plain((size_t)R * C * ph * pw, -1.0f), fast(plain.size(), -2.0f);
      std::vector<float> pooled(plain.size()), in_t(x.size()), table((size_t)4 * R * ph);
      ASSERT_EQ(cnn_roi_align_ave_pooling_forward_launch(plain.data(), x.data(), H, W, C, 0.5f,
                                                         0.5f, ratio, type, rois.data(), R, ph,
                                                         pw, 4, CNN_DT_FLT32, nullptr),
                1);
      ASSERT_EQ(cnn_roialign_get_roi_location_ushort2_launch(
                    fast.data(), pooled.data(), x.data(), in_t.data(), H, W, C, 0.5f, 0.5f, ratio,
                    type, rois.data(), table.data(), R, ph, pw, 4, CNN_DT_FLT32, nullptr),
                1);
      expect_near_all(fast, plain, 1e-6f);
    }
}

// int8 codes q stand for q * 2^fl_in; results are stored as v * 2^-fl_out
// rounded and limited: within one code of the double reference, on the
// faster and the plain path, for both packings.
TEST(RoiAlignLayer, Int8WithinOneCode) {
  const int32_t C = 5, H = 8, W = 9;
  // 53 shares no factor with 255, so the codes run through every value from -127 to 127; -128
  // never appears. Five channels do not fill packs of 4 or 32 evenly.
  std::vector<int32_t> codes((size_t)2 * C * H * W);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)((i * 53 + 7) % 255) - 127;
  const std::vector<float> rows = {0, 0, 0, 8, 7, 0, 1.5f, 2, 6, 5, 1, 0, 0, 3, 3, 1, 2, 1, 16, 12};
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32})
    for (const Grid& g : {Grid{2, 3, 2, 0, 1.0f, 1.0f}, Grid{8, 2, 0, 1, 1.0f, 1.0f}}) {
      SCOPED_TRACE(hyper_of(g) + " vec " + std::to_string(vec));
      Layer l;
      ASSERT_EQ(l.model("ROIAlignQuantize", hyper_of(g, ",fl_layer_in:-2,fl_layer_out:-3"), 2, 1,
                        vec == CNN_VEC_ALIGN_32 ? 2 : 0),
                1);
      Blob b = Blob::int8({2, C, H, W}, codes, 2, vec);
      Rois r(rows, 5);
      ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
      ASSERT_EQ(l.run(), 1);
      EXPECT_EQ(l.out().type, CNN_DT_INT8);
      EXPECT_EQ(l.out().vec_align, vec);
      const std::vector<int32_t> got = direct_rig::codes_of(l.out());
      std::vector<int32_t> want;
      for (size_t k = 0; k < rows.size(); k += 5) {
        const int32_t n = (int32_t)rows[k];
        std::vector<float> f((size_t)C * H * W);
        for (size_t i = 0; i < f.size(); ++i) f[i] = (float)codes[(size_t)n * f.size() + i] * 0.25f;
        // Multiplying by 8 applies the fl_layer_out of -3. Code 10 stands for 2.5 and is stored as
        // 20, while code 100 stands for 25 and its 200 is limited to 127. Adding 0.5 before floor
        // sends halves upward.
        for (double v : align_ref(f, C, H, W, &rows[k + 1], g))
          want.push_back((int32_t)std::max(-127.0, std::min(127.0, std::floor(v * 8.0 + 0.5))));
      }
      ASSERT_EQ(got.size(), want.size());
      // One code of slack covers a value so near a rounding boundary that float and double land on
      // different sides.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), 1) << "at " << i;
    }
}

TEST(RoiAlignLayer, ModelKeys) {
  const std::string base = "pooled_w:2,pooled_h:2,spatial_scale:0.5";
  const struct {
    std::string extra;
    int32_t status;
  } cases[] = {
      {",sampling_ratio:-1", kModelErr}, {",sampling_ratio:z", kModelErr},
      {",sampling_type:2", kModelErr},   {",sampling_type:-1", kModelErr},
      {",quanti_out:q", kModelErr},      {",fl_layer_in:q", 1},
      {",sampling_type:1,quanti_out:1,fl_layer_in:2,fl_layer_out:4", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    Layer l;
    EXPECT_EQ(l.model("ROIAlign", base + c.extra, 2, 1, 0), c.status);
  }
  // quanti_out marks the top with fl_layer_out.
  Layer l;
  // The input and output positions differ, 2 and 4, so fl[0] shows which one reached the top.
  // fl_end[0] of 3 equals the channel count.
  ASSERT_EQ(l.model("ROIAlign", base + ",quanti_out:1,fl_layer_in:2,fl_layer_out:4", 2, 1, 0), 1);
  Blob b = Blob::floats({1, 3, 6, 6}, roi_test::values(108, 2));
  Rois r({0, 0, 0, 4, 4}, 5);
  ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
  EXPECT_EQ(l.out().fl_num, 1);
  EXPECT_EQ(l.out().fl[0], 4);
  EXPECT_EQ(l.out().fl_end[0], 3);
}

TEST(RoiAlignLayer, Refusals) {
  const std::string hyper = "pooled_w:2,pooled_h:2,spatial_scale:1";
  const std::vector<float> x = roi_test::values(2 * 3 * 6 * 6, 1);
  const struct {
    const char* what;
    std::vector<int32_t> shape;
    int32_t type, format, cols, rows_created, rows_run, create_status, run_status;
  } cases[] = {
      {"3 columns", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW, 3, 1, 1, kModelErr, 0},
      {"8 columns", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW, 8, 1, 1, kModelErr, 0},
      // Rows without an image index over two images: refused with the instance.
      {"4 columns, two images", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW, 4, 1, 1, kNotSupport,
       0},
      {"6 columns, two images", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW, 6, 1, 1, kNotSupport,
       0},
      {"more rois than created for", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW, 5, 2, 3, 1,
       kBadArg},
      // Features no launcher reads: refused with the instance, not first by
      // a run.
      {"fp16 features", {2, 3, 6, 6}, CNN_DT_FLT16, CNN_FORMAT_NCHW, 5, 1, 1, kBadArg, 0},
      {"zipped features, two rois", {2, 3, 6, 6}, CNN_DT_FLT16, CNN_FORMAT_NCHW_ZIP, 5, 2, 2,
       kNotSupport, 0},
      // A zipped pair has no averaging stage: even one roi is refused.
      {"zipped features, one roi", {2, 3, 6, 6}, CNN_DT_FLT16, CNN_FORMAT_NCHW_ZIP, 5, 1, 1,
       kNotSupport, 0},
      {"zipped fp32 features", {2, 3, 6, 6}, CNN_DT_FLT32, CNN_FORMAT_NCHW_ZIP, 5, 1, 1,
       kNotSupport, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("ROIAlign", hyper, 2, 1, 0), 1);
    Blob b = Blob::floats(c.shape, x, c.type);
    b.b.format = c.format;
    // Three rows are stored whatever the shape says, so raising the count from 2 to 3 for the run
    // still points at real data, and only the layer's own check can stop it.
    std::vector<float> rows((size_t)3 * c.cols, 0.0f);
    for (int32_t r = 0; r < 3; ++r) {
      rows[(size_t)r * c.cols + (c.cols >= 4 ? c.cols - 2 : 0)] = 3.0f;
      if (c.cols == 5) rows[(size_t)r * c.cols] = (float)(r % 2);
    }
    Rois r(rows, c.cols);
    r.blob.b.shape[0] = c.rows_created;
    ASSERT_EQ(l.create({&b.b, &r.blob.b}), c.create_status);
    if (c.create_status != 1) continue;
    r.blob.b.shape[0] = c.rows_run;
    EXPECT_EQ(l.run(), c.run_status);
  }
}

TEST(RoiAlignLayer, RefusesHalfRoiList) {
  Layer l;
  ASSERT_EQ(l.model("ROIAlign", "pooled_w:2,pooled_h:2,spatial_scale:1", 2, 1, 0), 1);
  Blob b = Blob::floats({1, 3, 6, 6}, roi_test::values(108, 3));
  Rois r({0, 0, 0, 4, 4}, 5);
  r.blob.b.type = CNN_DT_FLT16;
  EXPECT_EQ(l.create({&b.b, &r.blob.b}), kNotSupport);
}

TEST(RoiAlignLayer, RandomRoisStayInsideTheirBlocks) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const int32_t N = 1 + (int32_t)(seed % 3), C = 1 + (int32_t)(seed % 5), R = 4 + (int32_t)seed;
    const std::vector<int32_t> shape = {N, C, 5 + (int32_t)seed, 9};
    const std::vector<float> x = roi_test::values((size_t)N * C * shape[2] * 9, seed);
    std::vector<float> rows = roi_test::values((size_t)R * 7, seed + 50, -20.0f, 40.0f);
    // The indexes stay within 0 to N + 1, where N and N + 1 name no image. Seed 1 has N of 2 and
    // five rows with indexes 0, 1, 2, 3 and 0.
    for (int32_t r = 0; r < R; ++r) rows[(size_t)r * 7 + 6] = (float)((r * seed) % (N + 2));
    for (const char* hyper : {"pooled_w:2,pooled_h:3,spatial_scale:0.7,sampling_type:1",
                              "pooled_w:12,pooled_h:1,spatial_scale:1,sampling_ratio:3"}) {
      Layer l;
      ASSERT_EQ(l.model("ROIAlign", hyper, 2, 1, 0), 1);
      Blob b = Blob::floats(shape, x);
      Rois r(rows, 7);
      ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
      EXPECT_EQ(l.run(), 1);
    }
  }
}

}  // namespace
