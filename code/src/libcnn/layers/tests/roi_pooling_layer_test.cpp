// ROIPooling, ROIPoolingQuantize and ROIPoolingFroutCTM: float nets against
// torchvision's roi_pool over rois of several images, the faster and plain
// launch paths on the same rois, packed int8, the seven-column twin, the
// refusals, instances on two threads, and random rois inside guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/python_ref.h"
#include "libcnn/layers/tests/roi_test_util.h"
#include "libcnn/layers_cuda/roi_pooling_layer_cuda.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using roi_test::Rois;

constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Three images; image 1 has no roi. Boxes in input pixels (scale 0.5):
// inside, reaching past the map, thinner than a cell, and the whole map.
const std::vector<float> kRois5 = {
    0, 2, 3, 13, 17,  //
    0, 0, 0, 1, 1,    //
    2, 6, 4, 30, 40,  //
    2, 3, 3, 3, 9,    //
    2, 0, 0, 19, 23,  //
};
const std::vector<int32_t> kData = {3, 4, 12, 10};

// Builds a two-layer net: an input layer that publishes data and rois, and the pooling layer that
// takes them in that order. The names tie the two together, so a bottom must match an input name
// exactly.
zrk_test::CnnModel pool_net(const std::string& type, const std::string& hyper,
                            const std::vector<int32_t>& data, const std::vector<int32_t>& rois) {
  zrk_test::CnnModel m;
  m.input_num = 2;
  m.input_shapes = {data, rois};
  m.layers.push_back(zrk_test::cnn_input_layer({"data", "rois"}));
  zrk_test::CnnLayer l;
  l.name = "pool";
  l.type = type;
  l.hyper = hyper;
  l.bottoms = {"data", "rois"};
  l.tops = {"pooled"};
  m.layers.push_back(l);
  return m;
}

TEST(RoiPoolingNet, MatchesTorchvisionAcrossImages) {
  const std::vector<float> x = roi_test::values(3 * 4 * 12 * 10, 7);
  // (3, 2) takes the faster path; a grid as wide as the map the plain one.
  const struct {
    const char* type;
    int32_t cols, ph, pw;
  } cases[] = {{"ROIPooling", 5, 3, 2},
               {"ROIPoolingQuantize", 7, 3, 2},
               {"ROIPooling", 7, 4, 10},
               {"ROIPooling", 5, 12, 3}};
  // Gathers one expression per case so that a single torch_results call returns all the
  // references, each sized as five rois times four channels times the grid, 120 values for 3 by 2.
  std::vector<std::string> exprs;
  std::vector<size_t> sizes;
  for (const auto& c : cases) {
    exprs.push_back("torchvision.ops.roi_pool(x, r, output_size=(" + std::to_string(c.ph) + ", " +
                    std::to_string(c.pw) + "), spatial_scale=0.5)");
    sizes.push_back((size_t)5 * 4 * c.ph * c.pw);
  }
  const auto want = roi_test::torch_results(x, kData, kRois5, exprs, sizes);
  ASSERT_EQ(want.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.type) + " cols " + std::to_string(c.cols) + " grid " +
                 std::to_string(c.ph) + "x" + std::to_string(c.pw));
    const std::vector<float> rows = roi_test::as_cols(kRois5, c.cols);
    const int32_t R = (int32_t)(rows.size() / c.cols);
    const std::string hyper = "pooled_w:" + std::to_string(c.pw) +
                              ",pooled_h:" + std::to_string(c.ph) + ",spatial_scale:0.5";
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(pool_net(c.type, hyper, kData, {R, c.cols, 1, 1}),
                        {kData, {R, c.cols, 1, 1}}),
              1);
    ASSERT_EQ(net.run({x, rows}), 1);
    ASSERT_EQ(net.outputs.size(), 1u);
    EXPECT_EQ(net.outputs[0].shape, (std::vector<int32_t>{R, 4, c.ph, c.pw}));
    // Exact equality is possible because a maximum is one of the input values, copied without
    // arithmetic; the averaging of ROIAlign needs a tolerance.
    EXPECT_EQ(net.outputs[0].values, want[i]);
  }
}

TEST(RoiPoolingLaunch, FasterEqualsPlain) {
  const int32_t H = 9, W = 11, C = 5, R = 6, ph = 4, pw = 3;
  const std::vector<float> x = roi_test::values((size_t)C * H * W, 3);
  std::vector<float> rois;
  const std::vector<float> box = roi_test::values((size_t)R * 4, 5, -3.0f, 24.0f);
  // The corners are put in order so that no box is inverted, and column 0 names image 0, the only
  // one the launches get.
  for (int32_t r = 0; r < R; ++r) {
    const float* b = &box[(size_t)r * 4];
    const std::vector<float> row = {0, std::min(b[0], b[2]), std::min(b[1], b[3]),
                                    std::max(b[0], b[2]), std::max(b[1], b[3])};
    rois.insert(rois.end(), row.begin(), row.end());
  }
  // loc is sized for the longer grid side, with two entries per roi and step along it: 2 * 6 * 4
  // is 48 here.
  const int32_t M = std::max(ph, pw);
  std::vector<float> plain((size_t)R * C * ph * pw, -1.0f), fast(plain.size(), -2.0f);
  std::vector<float> pooled(plain.size()), in_t(x.size());
  std::vector<uint32_t> loc((size_t)2 * R * M);
  ASSERT_EQ(cnn_roi_max_pooling_forward_cuda(plain.data(), x.data(), H, W, C, 0.5f, 0.5f,
                                             rois.data(), R, 5, ph, pw, CNN_DT_FLT32, nullptr),
            1);
  ASSERT_EQ(cnn_roi_max_pooling_forward_cuda_faster(fast.data(), pooled.data(), x.data(),
                                                    in_t.data(), H, W, C, 0.5f, 0.5f, rois.data(),
                                                    loc.data(), R, 5, ph, pw, CNN_DT_FLT32,
                                                    nullptr, 0),
            1);
  EXPECT_EQ(fast, plain);
}

// Max pooling of codes is exact: the int8 layer equals the float layer run
// on the same codes, for both packings and a channel count off the packing.
TEST(RoiPoolingLayer, Int8EqualsFloatOnCodes) {
  const std::vector<int32_t> shape = {2, 5, 8, 7};
  std::vector<int32_t> codes((size_t)2 * 5 * 8 * 7);
  // 37 and 255 have no common factor, so the 560 codes cover every value from -127 to 127 and
  // leave out -128. Five channels are a multiple of neither 4 nor 32, leaving the last pack partly
  // filled.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)((i * 37 + 11) % 255) - 127;
  const std::vector<float> rows = {0, 0, 0, 13, 15, 0, 4, 2, 9, 9, 1, 2, 6, 20, 14};
  const std::string hyper = "pooled_w:3,pooled_h:2,spatial_scale:0.5";

  Layer f;
  ASSERT_EQ(f.model("ROIPooling", hyper, 2, 1, 0), 1);
  // The codes go in as plain floats, which hold such small integers exactly, so the float result
  // converts back to int without loss and can serve as the reference.
  Blob fx = Blob::floats(shape, std::vector<float>(codes.begin(), codes.end()));
  Rois fr(rows, 5);
  ASSERT_EQ(f.create({&fx.b, &fr.blob.b}), 1);
  ASSERT_EQ(f.run(), 1);
  const std::vector<float> want_f = direct_rig::floats_of(f.out());
  const std::vector<int32_t> want(want_f.begin(), want_f.end());

  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    Layer l;
    ASSERT_EQ(l.model("ROIPoolingQuantize", hyper, 2, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 0), 1);
    Blob x = Blob::int8(shape, codes, 3, vec);
    Rois r(rows, 5);
    ASSERT_EQ(l.create({&x.b, &r.blob.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(l.out().vec_align, vec);
    // Taking a maximum does not change the scale, so the position given to the input, 3, must show
    // up on the top.
    EXPECT_EQ(l.out().fl[0], 3);
    EXPECT_EQ(direct_rig::codes_of(l.out()), want);
  }
}

// The int8 path reads a roi list that has only device data.
TEST(RoiPoolingLayer, Int8StagesDeviceOnlyRois) {
  const std::vector<int32_t> shape = {1, 4, 6, 6};
  std::vector<int32_t> codes(144);
  // The 144 elements stay below the modulus of 200, so the codes simply rise from -100 to 43 and
  // the largest one in any bin is at its lower right.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i % 200) - 100;
  Layer l;
  ASSERT_EQ(l.model("ROIPooling", "pooled_w:2,pooled_h:2,spatial_scale:1", 2, 1, 0), 1);
  Blob x = Blob::int8(shape, codes, 0, CNN_VEC_ALIGN_4);
  Blob rois = Blob::floats({1, 5, 1, 1}, {0, 0, 0, 5, 5});
  ASSERT_EQ(l.create({&x.b, &rois.b}), 1);
  ASSERT_EQ(l.run(), 1);
  // Whole map in 2 x 2 bins: each bin's maximum is its last element.
  std::vector<int32_t> want;
  // The box 0 to 5 covers six cells with both ends counted, three per bin. Bin (0, 0) of channel 0
  // ends at row 2, column 2, element 14, with code -86; bin (1, 1) ends at element 35 with code
  // -65.
  for (int c = 0; c < 4; ++c)
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) want.push_back(codes[(size_t)(c * 36 + (by * 3 + 2) * 6 + bx * 3 + 2)]);
  EXPECT_EQ(direct_rig::codes_of(l.out()), want);
}

TEST(RoiPoolingFroutLayer, EqualsRoiPoolingOnSevenColumns) {
  const std::vector<float> x = roi_test::values(3 * 4 * 12 * 10, 9);
  const std::vector<float> rows = roi_test::as_cols(kRois5, 7);
  for (const char* hyper : {"pooled_w:3,pooled_h:2,spatial_scale:0.5",
                            "pooled_w:10,pooled_h:4,spatial_scale_w:0.5,spatial_scale_h:0.25"}) {
    SCOPED_TRACE(hyper);
    std::vector<std::vector<float>> outs;
    for (const char* type : {"ROIPooling", "ROIPoolingFroutCTM"}) {
      Layer l;
      ASSERT_EQ(l.model(type, hyper, 2, 1, 0), 1);
      Blob b = Blob::floats(kData, x);
      Rois r(rows, 7);
      ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
      ASSERT_EQ(l.run(), 1);
      outs.push_back(direct_rig::floats_of(l.out()));
      roi_test::expect_tight(l, {&b.b, &r.blob.b});
    }
    EXPECT_EQ(outs[0], outs[1]);
  }
}

// An absent key gives kNullPtr, while one that is present but cannot be used gives kModelErr.
// spatial_scale_h without its partner is enough, a scale of 1 passes where 1.5 does not, and a
// grid of 0 by 0 gets through this step.
TEST(RoiPoolingLayer, ModelKeyRefusals) {
  const struct {
    const char* hyper;
    int32_t status;
  } cases[] = {
      {"pooled_h:2,spatial_scale:0.5", kNullPtr},
      {"pooled_w:2,spatial_scale:0.5", kNullPtr},
      {"pooled_w:-1,pooled_h:2,spatial_scale:0.5", kModelErr},
      {"pooled_w:x,pooled_h:2,spatial_scale:0.5", kModelErr},
      {"pooled_w:2,pooled_h:2", kNullPtr},
      {"pooled_w:2,pooled_h:2,spatial_scale:1.5", kModelErr},
      {"pooled_w:2,pooled_h:2,spatial_scale:y", kModelErr},
      {"pooled_w:2,pooled_h:2,spatial_scale_w:-0.1", kModelErr},
      {"pooled_w:2,pooled_h:2,spatial_scale_h:0.5", 1},
      {"pooled_w:0,pooled_h:0,spatial_scale:1", 1},
  };
  for (const char* type : {"ROIPooling", "ROIPoolingFroutCTM"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(type) + " " + c.hyper);
      Layer l;
      EXPECT_EQ(l.model(type, c.hyper, 2, 1, 0), c.status);
    }
}

TEST(RoiPoolingLayer, ShapeAndForwardRefusals) {
  const std::string hyper = "pooled_w:2,pooled_h:2,spatial_scale:1";
  const std::vector<float> x = roi_test::values(2 * 3 * 6 * 6, 1);
  struct Case {
    const char* what;
    const char* type;
    int32_t cols;
    // outputs goes to both model and create, so the layer with two tops is accepted from its text
    // and turned away only when the instance is made.
    int32_t outputs;
    int32_t create_status;
  };
  const Case cases[] = {
      {"6 columns", "ROIPooling", 6, 1, kModelErr},
      {"5 columns for the twin", "ROIPoolingFroutCTM", 5, 1, kModelErr},
      {"two tops", "ROIPooling", 5, 2, kModelErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model(c.type, hyper, 2, c.outputs, 0), 1);
    Blob b = Blob::floats({2, 3, 6, 6}, x);
    Rois r(std::vector<float>((size_t)2 * c.cols, 0.0f), c.cols);
    EXPECT_EQ(l.create({&b.b, &r.blob.b}, c.outputs), c.create_status);
  }
  for (const char* type : {"ROIPooling", "ROIPoolingFroutCTM"}) {
    SCOPED_TRACE(std::string("fp16 roi list for ") + type);
    Layer l;
    ASSERT_EQ(l.model(type, hyper, 2, 1, 0), 1);
    Blob b = Blob::floats({2, 3, 6, 6}, x);
    Rois r(std::vector<float>(14, 0.0f), 7);
    r.blob.b.type = CNN_DT_FLT16;
    EXPECT_EQ(l.create({&b.b, &r.blob.b}), kNotSupport);
  }
  {
    SCOPED_TRACE("three-dimensional features");
    Layer l;
    ASSERT_EQ(l.model("ROIPooling", hyper, 2, 1, 0), 1);
    Blob b = Blob::floats({3, 6, 6}, x);
    Rois r({0, 0, 0, 2, 2}, 5);
    EXPECT_EQ(l.create({&b.b, &r.blob.b}), kModelErr);
  }
  {
    SCOPED_TRACE("more rois than created for");
    Layer l;
    ASSERT_EQ(l.model("ROIPooling", hyper, 2, 1, 0), 1);
    Blob b = Blob::floats({2, 3, 6, 6}, x);
    // Three rows are stored but the count starts at 2, so create sizes for two. Raising it to 3
    // must be refused, and going back to 2 must work, which shows that a refused run leaves the
    // instance usable.
    Rois r({0, 0, 0, 2, 2, 1, 0, 0, 3, 3, 1, 1, 1, 4, 4}, 5);
    r.blob.b.shape[0] = 2;
    ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
    r.blob.b.shape[0] = 3;
    EXPECT_EQ(l.run(), kBadArg);
    r.blob.b.shape[0] = 2;
    EXPECT_EQ(l.run(), 1);
    // Two 7-column rows hold more than the 5-column copy of create.
    r.blob.b.shape[1] = 7;
    // The row count is back at 2, so a check on rows alone would let this through: 14 values are
    // claimed against 10 at create. The blob stores 15, so the claim itself stays inside real
    // data.
    EXPECT_EQ(l.run(), kBadArg);
  }
  {
    SCOPED_TRACE("fp16 features");
    Layer l;
    ASSERT_EQ(l.model("ROIPooling", hyper, 2, 1, 0), 1);
    Blob b = Blob::floats({2, 3, 6, 6}, x, CNN_DT_FLT16);
    Rois r({0, 0, 0, 2, 2}, 5);
    // Refused with the instance, not first by a run.
    EXPECT_EQ(l.create({&b.b, &r.blob.b}), kBadArg);
  }
  {
    SCOPED_TRACE("zipped features with rois");
    Layer l;
    ASSERT_EQ(l.model("ROIPooling", hyper, 2, 1, 0), 1);
    Blob b = Blob::floats({2, 3, 6, 6}, x, CNN_DT_FLT16);
    // The zip format changes the answer: the same fp16 features give kNotSupport here and kBadArg
    // without it above.
    b.b.format = CNN_FORMAT_NCHW_ZIP;
    Rois r({0, 0, 0, 2, 2, 1, 0, 0, 3, 3}, 5);
    EXPECT_EQ(l.create({&b.b, &r.blob.b}), kNotSupport);
  }
  {
    SCOPED_TRACE("int8 grid as large as the map");
    Layer l;
    // Six columns equal the map width. Float features with such a grid run on the plain path; for
    // int8 the create call refuses them.
    ASSERT_EQ(l.model("ROIPooling", "pooled_w:6,pooled_h:2,spatial_scale:1", 2, 1, 0), 1);
    Blob b = Blob::int8({1, 3, 6, 6}, std::vector<int32_t>(108, 1), 0, CNN_VEC_ALIGN_4);
    Rois r({0, 0, 0, 2, 2}, 5);
    EXPECT_EQ(l.create({&b.b, &r.blob.b}), kBadArg);
  }
}

// Every row is pooled from the image it names, whatever the order; a row
// that names no image of the batch (-1, past the batch) gives zeros, never
// what the top held.
TEST(RoiPoolingLayer, OutOfOrderRowsArePooledFromTheirImages) {
  const std::vector<int32_t> shape = {3, 1, 4, 4};
  std::vector<float> x(48);
  // Each cell holds 100 times its image plus its place in the plane, so a pooled value tells where
  // it came from: 215 is image 2, cell 15. The last row's box covers cells 0, 1, 4 and 5 of image
  // 1 and gives 105.
  for (int i = 0; i < 48; ++i) x[(size_t)i] = (float)(i / 16 * 100 + i % 16);
  const std::vector<float> rows = {2, 0, 0, 3, 3, 0, 0, 0, 3, 3, -1, 0, 0, 3, 3,
                                   3, 0, 0, 3, 3, 1, 0, 0, 1, 1};
  Layer l;
  ASSERT_EQ(l.model("ROIPooling", "pooled_w:1,pooled_h:1,spatial_scale:1", 2, 1, 0), 1);
  Blob b = Blob::floats(shape, x);
  Rois r(rows, 5);
  ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
  // Presets the five results after create and before the run, so a row the layer skips would show
  // -7 where 0 is expected.
  for (int i = 0; i < 5; ++i) static_cast<float*>(l.out().gpu_data)[i] = -7.0f;
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(direct_rig::floats_of(l.out()),
            (std::vector<float>{215.0f, 15.0f, 0.0f, 0.0f, 105.0f}));
}

TEST(RoiPoolingNet, TwoInstancesOnTwoThreads) {
  const std::vector<float> x = roi_test::values(3 * 4 * 12 * 10, 17);
  const std::vector<float> rows = roi_test::as_cols(kRois5, 7);
  const std::vector<int32_t> rs = {5, 7, 1, 1};
  layer_rig::NetRun a;
  ASSERT_EQ(a.build(pool_net("ROIPooling", "pooled_w:3,pooled_h:3,spatial_scale:0.5", kData, rs),
                    {kData, rs}),
            1);
  layer_rig::NetRun b;
  // The second instance is built from the request the first one prepared, so a must be built
  // before b and the two share that request.
  b.shapes = a.shapes;
  ASSERT_EQ(b.inst.build(a.req), 1);
  ASSERT_EQ(a.run({x, rows}), 1);
  // A run on the main thread before the others start gives the reference both threads are held to.
  const std::vector<float> once = a.outputs[0].values;
  int32_t sa = 0, sb = 0;
  std::vector<float> va, vb;
  std::thread ta([&] {
    // The status is stored inside the loop condition, so the first failing run ends the loop and
    // its status is what remains in sa. Each thread writes only its own status and vector.
    for (int i = 0; i < 20 && (sa = a.run({x, rows})) == 1; ++i) va = a.outputs[0].values;
  });
  std::thread tb([&] {
    for (int i = 0; i < 20 && (sb = b.run({x, rows})) == 1; ++i) vb = b.outputs[0].values;
  });
  // Both joins come before the results are read, since the threads write to these variables by
  // reference.
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  EXPECT_EQ(va, once);
  EXPECT_EQ(vb, once);
}

// Random boxes (negative, beyond the map, inverted) and image indexes (out
// of range, out of order): every write stays inside the guarded blocks.
TEST(RoiPoolingLayer, RandomRoisStayInsideTheirBlocks) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const int32_t N = 1 + (int32_t)(seed % 3), C = 1 + (int32_t)(seed % 5), R = 4 + (int32_t)seed;
    const std::vector<int32_t> shape = {N, C, 5 + (int32_t)seed, 9};
    const std::vector<float> x = roi_test::values((size_t)N * C * shape[2] * 9, seed);
    std::vector<float> rows = roi_test::values((size_t)R * 7, seed + 50, -20.0f, 40.0f);
    // Column 6 is the image index. It stays within 0 to N + 1, and the values N and N + 1 name no
    // image; with seed 1, N is 2 and the five rows get 0, 1, 2, 3 and 0.
    for (int32_t r = 0; r < R; ++r) rows[(size_t)r * 7 + 6] = (float)((r * seed) % (N + 2));
    for (const char* type : {"ROIPooling", "ROIPoolingFroutCTM"})
      for (const char* hyper : {"pooled_w:2,pooled_h:3,spatial_scale:0.7",
                                "pooled_w:12,pooled_h:1,spatial_scale:1"}) {
        Layer l;
        ASSERT_EQ(l.model(type, hyper, 2, 1, 0), 1);
        Blob b = Blob::floats(shape, x);
        Rois r(rows, 7);
        ASSERT_EQ(l.create({&b.b, &r.blob.b}), 1);
        EXPECT_EQ(l.run(), 1);
        // There is no reference for random boxes; beyond the status, the values are only required
        // not to be NaN.
        for (float v : direct_rig::floats_of(l.out())) EXPECT_FALSE(std::isnan(v));
      }
  }
}

}  // namespace
