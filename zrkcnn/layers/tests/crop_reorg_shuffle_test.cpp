// Crop against cv::dnn's Crop layer; Reorg and PixelShuffle against their
// element rules (CPU build). Also a small net through the entry points:
// Input → Pooling → Interp → Crop, against the same composition in cv::dnn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using namespace spatial_test;

// Each of these selects the layer under test; a Rig is constructed on one, and tests that need a
// single entry point call it through rig.slots.
const Slots kCrop = SPATIAL_SLOTS(crop);
const Slots kReorg = SPATIAL_SLOTS(reorg);
const Slots kShuffle = SPATIAL_SLOTS(pixel_shuffle);

// ---- Crop ------------------------------------------------------------------------

struct CropRun {
  // Builds and runs a crop in one go, with the input as bottom 0 and the reference as bottom 1.
  // The reference is filled with zeros because the tests use only its shape. The output in rig may
  // be read only after status has been checked to be 0.
  CropRun(const std::string& hyper, const Shape& in, const std::vector<float>& x, const Shape& ref)
      : rig(kCrop, 2) {
    rig.set_bottom(0, in, x);
    rig.set_bottom(1, ref, std::vector<float>((size_t)ref.count(), 0.0f));
    status = rig.build(hyper.c_str());
    // Run only after a successful build, so status holds the first failure of the two steps.
    if (status == 0) status = rig.run();
  }
  Rig rig;
  int32_t status = -1;
};

// Writes all four offsets with keys numbered from 1, so off[0] becomes offset1. Axis 3 with {9, 9,
// 9, 8} gives "axis:3 offset1:9 offset2:9 offset3:9 offset4:8".
std::string crop_text(int32_t axis, const int32_t off[4]) {
  std::string t = "axis:" + std::to_string(axis);
  for (int d = 0; d < 4; ++d) t += " offset" + std::to_string(d + 1) + ":" + std::to_string(off[d]);
  return t;
}

// cv::dnn takes one offset per dimension from the axis on; this layer keeps
// four and ignores those below the axis (given here as 9 to show it).
TEST(Crop, MatchesCvDnn) {
  const Shape in{3, 4, 7, 9};
  const std::vector<float> x = noise(in.count(), 17);
  struct Case {
    int32_t axis;
    Shape ref;
    int32_t off[4];
  };
  // Dimensions below the axis keep the input's size and the rest take the reference's. With axis
  // 2, reference 3 x 6 and offsets 4 and 3, the output is 3 x 4 x 3 x 6, from rows 4 to 6 and
  // columns 3 to 8, which ends exactly at the 7 x 9 edge. Offset 9 would not fit in any dimension,
  // so it shows up if it is wrongly applied.
  const Case cases[] = {
      {0, {2, 3, 5, 4}, {1, 1, 2, 3}}, {1, {1, 2, 7, 9}, {9, 2, 0, 0}},
      {2, {1, 1, 3, 6}, {9, 9, 4, 3}}, {3, {1, 1, 1, 1}, {9, 9, 9, 8}},
      {2, {5, 5, 7, 9}, {9, 9, 0, 0}}, {1, {1, 4, 1, 2}, {9, 0, 6, 7}},
  };
  for (const Case& c : cases) {
    cv::dnn::LayerParams p;
    p.set("axis", c.axis);
    // Skips the ignored offsets: for axis 2 this passes the two values starting at off[2].
    p.set("offset", cv::dnn::DictValue::arrayInt(c.off + c.axis, 4 - c.axis));
    Shape cv_shape{};
    const std::vector<float> want =
        run_cv("Crop", p, {to_mat(in, x), to_mat(c.ref, std::vector<float>((size_t)c.ref.count()))},
               &cv_shape);
    const std::string hyper = crop_text(c.axis, c.off);
    CropRun r(hyper, in, x, c.ref);
    ASSERT_EQ(r.status, 0) << hyper;
    const Shape s = r.rig.top_shape();
    EXPECT_EQ(s.n, cv_shape.n);
    EXPECT_EQ(s.c, cv_shape.c);
    EXPECT_EQ(s.h, cv_shape.h);
    EXPECT_EQ(s.w, cv_shape.w);
    // Cropping only copies values, so the comparison is exact.
    EXPECT_EQ(r.rig.top(), want) << hyper;
  }
}

TEST(Crop, EdgeCases) {
  const Shape in{1, 3, 10, 10};
  const std::vector<float> x = ramp(in.count());
  // Offset 4 plus size 6 reaches 10, the last position that still fits.
  CropRun r("axis:2 offset3:4 offset4:4", in, x, Shape{1, 1, 6, 6});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rig.top_shape().c, 3);  // n and c from the first bottom
  const std::vector<float> got = r.rig.top();
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 6; ++y) {
      for (int xx = 0; xx < 6; ++xx) {
        // For c 1, y 2 and xx 3 this compares output element 51 with input element 167, which is
        // channel 1, row 6, column 7.
        ASSERT_EQ(got[(c * 6 + y) * 6 + xx], x[(c * 10 + y + 4) * 10 + xx + 4]);
      }
    }
  }
  // Keys carry their colon: "axis 1" is not the key, so the axis stays 0.
  CropRun spaced("axis 1 offset2:1", Shape{1, 3, 2, 2}, ramp(12), Shape{1, 1, 2, 2});
  ASSERT_EQ(spaced.status, 0);
  EXPECT_EQ(spaced.rig.top_shape().c, 1);
  // Offset 1 in the channel dimension skips the first 2 x 2 plane, so the ramp values 4 to 7
  // remain.
  EXPECT_EQ(spaced.rig.top(), (std::vector<float>{4, 5, 6, 7}));
}

TEST(Crop, Failures) {
  struct Case {
    const char* what;
    const char* hyper;
    Shape ref;
    int32_t status;  // of layer_mem_size and layer_create
  };
  const Shape in{1, 3, 10, 10};
  // An extent fits when offset plus reference size is at most the input size: 5 + 6 = 11 fails
  // against width 10 and 4 + 7 = 11 against height 10, while 4 + 6 = 10 passes. Offsets below the
  // axis are not checked at all, not even negative ones.
  const Case cases[] = {
      {"axis 4", "axis:4", {1, 1, 6, 6}, ZRKCNN_ERR_VALUE},
      {"axis -1", "axis:-1", {1, 1, 6, 6}, ZRKCNN_ERR_VALUE},
      {"offset past the width", "axis:2 offset4:5", {1, 1, 6, 6}, ZRKCNN_ERR_VALUE},
      {"offset past the height", "axis:1 offset3:4 offset2:0", {1, 1, 7, 6}, ZRKCNN_ERR_VALUE},
      {"reference larger", "axis:0", {2, 3, 10, 10}, ZRKCNN_ERR_VALUE},
      {"negative offset", "axis:3 offset4:-1", {1, 1, 1, 3}, ZRKCNN_ERR_VALUE},
      {"offset below the axis ignored", "axis:2 offset1:7 offset2:-3", {1, 1, 6, 6}, 0},
      {"exactly to the edge", "axis:2 offset3:4 offset4:4", {1, 1, 6, 6}, 0},
  };
  for (const Case& c : cases) {
    Rig rig(kCrop, 2);
    rig.set_bottom(0, in, ramp(in.count()));
    rig.set_bottom(1, c.ref, std::vector<float>((size_t)c.ref.count(), 0.0f));
    // Parsing accepts all of these texts, including a bad axis; the values are judged later, when
    // sizes are asked for or the instance is created.
    ASSERT_EQ(rig.build_model(c.hyper), 0) << c.what;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), c.status) << c.what;
    Pools np(4096, 8192, 0);
    void* inst = nullptr;
    // Creation is tested even after layer_mem_size has reported an error, so it has to make the
    // same checks itself.
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), c.status) << c.what;
  }

  struct ParseCase {
    const char* hyper;
    int32_t bottoms, tops;
    int32_t status;
  };
  // These fail while the model is built, before any bottom has a shape. Missing text has its own
  // status; a value that is not a number, an empty value and a wrong number of bottoms or tops
  // share the graph error.
  for (const ParseCase& c :
       {ParseCase{nullptr, 2, 1, ZRKCNN_ERR_NULL}, ParseCase{"axis:x", 2, 1, ZRKCNN_ERR_GRAPH},
        ParseCase{"axis:1 offset3:", 2, 1, ZRKCNN_ERR_GRAPH},
        ParseCase{"axis:1", 1, 1, ZRKCNN_ERR_GRAPH}, ParseCase{"axis:1", 2, 2, ZRKCNN_ERR_GRAPH}}) {
    Rig rig(kCrop, c.bottoms, c.tops);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }
}

// ---- Reorg -----------------------------------------------------------------------

// D[n][(c·s + dy)·s + dx][y][x] = S[n][c][y·s + dy][x·s + dx].
std::vector<float> space_to_depth(const Shape& s_shape, const std::vector<float>& S, int32_t s) {
  // Needs s to divide both height and width; then C * h * w equals the element count of one source
  // image and D is a permutation of S. For a 1 x 1 x 4 x 4 source with s 2, dy 1, dx 0, y 1 and x
  // 1, element 14 of S goes to element 11 of D, in channel 2.
  const int32_t h = s_shape.h / s, w = s_shape.w / s, C = s_shape.c * s * s;
  std::vector<float> D(S.size());
  for (int32_t n = 0; n < s_shape.n; ++n)
    for (int32_t c = 0; c < s_shape.c; ++c)
      for (int32_t dy = 0; dy < s; ++dy)
        for (int32_t dx = 0; dx < s; ++dx)
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
              D[(((size_t)n * C + (c * s + dy) * s + dx) * h + y) * w + x] =
                  S[(((size_t)n * s_shape.c + c) * s_shape.h + y * s + dy) * s_shape.w + x * s +
                    dx];
  return D;
}

// The inverse: S from D.
std::vector<float> depth_to_space(const Shape& s_shape, const std::vector<float>& D, int32_t s) {
  // Sending a ramp through the forward rule leaves in where[k] the source index of D[k], so the
  // loop below can scatter the values back. If where[11] is 14, S[14] receives D[11]. s_shape is
  // the shape of the result, not of D. The indices travel as floats, which are exact only up to
  // 2^24, so keep the tensors small.
  const std::vector<float> where = space_to_depth(s_shape, ramp((int64_t)D.size()), s);
  std::vector<float> S(D.size());
  for (size_t k = 0; k < where.size(); ++k) S[(size_t)where[k]] = D[k];
  return S;
}

TEST(Reorg, MatchesTheElementRule) {
  // Stride 1 has to leave the data unchanged. The other strides scale the spatial plane so that
  // the deep one stays 6 x 4: stride 3 turns 3 x 18 x 12 into 27 x 6 x 4.
  for (int32_t s : {1, 2, 3}) {
    const Shape spatial{2, 3, 6 * s, 4 * s};
    const std::vector<float> S = noise(spatial.count(), (uint32_t)s);
    const std::vector<float> D = space_to_depth(spatial, S, s);
    const Shape deep{spatial.n, spatial.c * s * s, spatial.h / s, spatial.w / s};
    Rig down(kReorg, 1), up(kReorg, 1);
    down.set_bottom(0, spatial, S);
    up.set_bottom(0, deep, D);
    ASSERT_EQ(down.build(("stride:" + std::to_string(s)).c_str()), 0);
    // Both directions are checked against the same pair S and D, so an error shared by the two
    // layer runs cannot cancel out as it could in a round trip.
    ASSERT_EQ(up.build(("reverse:1 stride:" + std::to_string(s)).c_str()), 0);
    ASSERT_EQ(down.run(), 0);
    ASSERT_EQ(up.run(), 0);
    EXPECT_EQ(down.top_shape().c, deep.c);
    EXPECT_EQ(down.top_shape().h, deep.h);
    EXPECT_EQ(down.top(), D) << "stride " << s;
    EXPECT_EQ(up.top_shape().c, spatial.c);
    EXPECT_EQ(up.top_shape().w, spatial.w);
    EXPECT_EQ(up.top(), S) << "stride " << s;
  }
}

TEST(Reorg, EdgeCasesAndFailures) {
  {
    // Each pixel of the single 2 x 2 cell becomes its own 1 x 1 channel, numbered dy * 2 + dx, so
    // the order in memory does not change.
    Rig rig(kReorg, 1);
    rig.set_bottom(0, Shape{1, 1, 2, 2}, {1, 2, 3, 4});
    ASSERT_EQ(rig.build("reverse:0 stride:2"), 0);
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.top_shape().c, 4);
    EXPECT_EQ(rig.top(), (std::vector<float>{1, 2, 3, 4}));
  }
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // A missing stride gives the same value error as stride 0, and reverse is refused outside 0 and
  // 1. Text that is not a number is a graph error instead.
  for (const Case& c :
       {Case{nullptr, ZRKCNN_ERR_NULL}, Case{"reverse:1", ZRKCNN_ERR_VALUE},
        Case{"stride:0", ZRKCNN_ERR_VALUE}, Case{"stride:-2", ZRKCNN_ERR_VALUE},
        Case{"stride:x", ZRKCNN_ERR_GRAPH}, Case{"reverse:2 stride:2", ZRKCNN_ERR_VALUE},
        Case{"reverse:-1 stride:2", ZRKCNN_ERR_VALUE},
        Case{"reverse:y stride:2", ZRKCNN_ERR_GRAPH}}) {
    Rig rig(kReorg, 1);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }
  struct ShapeCase {
    const char* hyper;
    Shape in;
  };
  // The texts are valid and only the shapes are wrong: height 5 or width 5 with stride 2, 6
  // channels where reverse needs a multiple of 4, and no channels at all.
  for (const ShapeCase& c :
       {ShapeCase{"stride:2", {1, 1, 5, 4}}, ShapeCase{"stride:2", {1, 1, 4, 5}},
        ShapeCase{"reverse:1 stride:2", {1, 6, 2, 2}}, ShapeCase{"stride:1", {1, 0, 2, 2}}}) {
    Rig rig(kReorg, 1);
    rig.set_bottom(0, c.in, ramp(c.in.count()));
    ASSERT_EQ(rig.build_model(c.hyper), 0);
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE) << c.hyper;
  }
}

// ---- PixelShuffle ----------------------------------------------------------------

TEST(PixelShuffle, MatchesTheElementRule) {
  for (int32_t f : {1, 2, 3}) {
    // Depth to space is Reorg's depth to space; space to depth its inverse.
    const Shape spatial{1, 2, 3 * f, 4 * f};
    const std::vector<float> S = noise(spatial.count(), (uint32_t)(40 + f));
    const std::vector<float> D = space_to_depth(spatial, S, f);
    // One image only, as the layer refuses batches (see Failures). Factor 3 pairs a 2 x 9 x 12
    // spatial blob with an 18 x 3 x 4 deep one.
    const Shape deep{1, spatial.c * f * f, 3, 4};
    const std::string factor = " factor:" + std::to_string(f);
    Rig to_space(kShuffle, 1), to_depth(kShuffle, 1);
    to_space.set_bottom(0, deep, D);
    to_depth.set_bottom(0, spatial, S);
    // Mode 0 goes from depth to space, mode 1 from space to depth.
    ASSERT_EQ(to_space.build(("mode:0" + factor).c_str()), 0);
    ASSERT_EQ(to_depth.build(("mode:1" + factor).c_str()), 0);
    ASSERT_EQ(to_space.run(), 0);
    ASSERT_EQ(to_depth.run(), 0);
    EXPECT_EQ(to_space.top_shape().h, spatial.h);
    EXPECT_EQ(to_space.top(), S) << "factor " << f;
    EXPECT_EQ(to_depth.top_shape().c, deep.c);
    EXPECT_EQ(to_depth.top(), D) << "factor " << f;
  }
}

TEST(PixelShuffle, EdgeCases) {
  Rig to_space(kShuffle, 1);
  to_space.set_bottom(0, Shape{1, 4, 1, 1}, {1, 2, 3, 4});
  ASSERT_EQ(to_space.build("mode:0 factor:2"), 0);
  ASSERT_EQ(to_space.run(), 0);
  EXPECT_EQ(to_space.top_shape().h, 2);
  EXPECT_EQ(to_space.top(), (std::vector<float>{1, 2, 3, 4}));
  // The table follows the bottom: built for a large plane, run on a smaller.
  Rig rig(kShuffle, 1);
  const Shape big{1, 8, 4, 6}, small{1, 8, 2, 3};
  rig.set_bottom(0, big, noise(big.count(), 1));
  ASSERT_EQ(rig.build("mode:0 factor:2"), 0);
  ASSERT_EQ(rig.run(), 0);
  const std::vector<float> x = noise(small.count(), 2);
  // Changes the bottom without a new build. The output shrinks from 2 x 8 x 12 to 2 x 4 x 6, and a
  // gather table still laid out for the 4 x 6 plane would pick the wrong elements.
  rig.refill(0, small, x);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.top_shape().h, 4);
  EXPECT_EQ(rig.top_shape().w, 6);
  EXPECT_EQ(rig.top(), depth_to_space(Shape{1, 2, 4, 6}, x, 2));
}

TEST(PixelShuffle, Failures) {
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // Unlike Reorg's stride, a missing mode or factor gives the null error. Mode 2 passes here and
  // is refused only once the shapes are looked at, as the "mode 2" case below shows.
  for (const Case& c :
       {Case{nullptr, ZRKCNN_ERR_NULL}, Case{"factor:2", ZRKCNN_ERR_NULL},
        Case{"mode:0", ZRKCNN_ERR_NULL}, Case{"mode:x factor:2", ZRKCNN_ERR_GRAPH},
        Case{"mode:0 factor:y", ZRKCNN_ERR_GRAPH}, Case{"mode:0 factor:0", ZRKCNN_ERR_VALUE},
        Case{"mode:1 factor:-2", ZRKCNN_ERR_VALUE}, Case{"mode:2 factor:2", 0}}) {
    Rig rig(kShuffle, 1);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }
  {
    Rig rig(kShuffle, 0);
    EXPECT_EQ(rig.build_model("mode:0 factor:2"), ZRKCNN_ERR_GRAPH);
  }
  struct ShapeCase {
    const char* what;
    const char* hyper;
    Shape in;
  };
  // With factor 2, width 3 does not divide by 2 and 6 channels do not divide by 4.
  for (const ShapeCase& c : {ShapeCase{"mode 2", "mode:2 factor:2", {1, 4, 2, 2}},
                             ShapeCase{"W not a multiple", "mode:1 factor:2", {1, 1, 4, 3}},
                             ShapeCase{"C not a multiple", "mode:0 factor:2", {1, 6, 2, 2}},
                             ShapeCase{"two images", "mode:0 factor:2", {2, 4, 2, 2}}}) {
    Rig rig(kShuffle, 1);
    rig.set_bottom(0, c.in, ramp(c.in.count()));
    ASSERT_EQ(rig.build_model(c.hyper), 0) << c.what;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE) << c.what;
    Pools np;
    void* inst = nullptr;
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), ZRKCNN_ERR_VALUE) << c.what;
  }
  // The gather table lives in the instance's pool 0 entry.
  Rig rig(kShuffle, 1);
  rig.set_bottom(0, Shape{1, 4, 8, 8}, ramp(256));
  ASSERT_EQ(rig.build("mode:0 factor:2"), 0);
  // The bottom has 256 elements, and at four bytes each they make the 1024 in both checks; another
  // shape needs other numbers.
  EXPECT_EQ(rig.layer_needs[0].size, 128u + 1024u);
  EXPECT_EQ(rig.layer_needs[1].size, 1024u);
}

// ---- a small net through the entry points ----------------------------------------

// Input 1 × 2 × 9 × 11 → Pooling (max 3 × 3, stride 2, pad 1) → Interp to
// 7 × 8 → Crop (axis 2, offsets 1, 2) to the size of a second input.
TEST(SpatialNet, PoolingInterpCropThroughTheEntryPoints) {
  using namespace core_test;
  ModelWriter w;
  w.input_width(11).input_height(9);
  // One Input layer with two tops. Their order has to match the shapes given to blob_shape and the
  // order in which the inputs are added before the run.
  LayerSpec in = layer("in", "Input", {}, {"data", "ref"});
  w.layer(in);
  w.layer(layer("pool", "Pooling", {"data"}, {"pooled"}, "kernel_size:3 stride:2 pad:1 pool:MAX"));
  // Pooling yields 5 x 6, since (9 + 2 - 3) / 2 + 1 = 5 and (11 + 2 - 3) / 2 + 1 = 6. Both
  // divisions are exact, so the rounding mode of the output size plays no part in the comparison.
  w.layer(layer("interp", "Interp", {"pooled"}, {"big"}, "width:8 height:7"));
  w.layer(layer("crop", "Crop", {"big", "ref"}, {"out"}, "axis:2 offset3:1 offset4:2"));
  // Two inputs: the image and the crop reference.
  w.blob_num(2).blob_shape({{1, 2, 9, 11}, {1, 1, 4, 5}});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(w.build(), &m), 0);
  // Declared after m and so destroyed before it, while the model it was created from still exists.
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);

  const Shape image{1, 2, 9, 11};
  const std::vector<float> x = noise(image.count(), 77);
  Inputs inputs;
  inputs.add(1, 2, 9, 11, x);
  inputs.add(1, 1, 4, 5, std::vector<float>(20, 0.0f));
  ASSERT_EQ(inputs.run(n->net), 0);
  ASSERT_EQ(inputs.out.count, 1);
  // Refers into inputs, which therefore has to stay alive until the last comparison.
  const ZRKCNN_IO_BLOB& out = inputs.out.outputs[0];
  EXPECT_EQ(out.n, 1);
  EXPECT_EQ(out.c, 2);
  EXPECT_EQ(out.h, 4);
  EXPECT_EQ(out.w, 5);

  // The same composition in cv::dnn.
  cv::dnn::LayerParams pool;
  pool.set("pool", "max");
  pool.set("kernel_size", 3);
  pool.set("stride", 2);
  pool.set("pad", 1);
  // Filled in by run_cv and passed on as the input shape of the next layer.
  Shape pooled_shape{};
  const std::vector<float> pooled = run_cv("Pooling", pool, {to_mat(image, x)}, &pooled_shape);
  cv::dnn::LayerParams interp;
  interp.set("width", 8);
  interp.set("height", 7);
  Shape big_shape{};
  const std::vector<float> big =
      run_cv("Interp", interp, {to_mat(pooled_shape, pooled)}, &big_shape);
  // These stop the test on failure because the indexing below relies on a 7 x 8 plane.
  ASSERT_EQ(big_shape.h, 7);
  ASSERT_EQ(big_shape.w, 8);
  std::vector<float> want;
  // Crops by hand rows 1 to 4 and columns 2 to 6 of each channel, 40 values in the order in which
  // out.data is read. The first value of channel 1 is big[(7 + 0 + 1) * 8 + 0 + 2], element 66.
  for (int c = 0; c < 2; ++c) {
    for (int y = 0; y < 4; ++y) {
      for (int xx = 0; xx < 5; ++xx) want.push_back(big[(c * 7 + y + 1) * 8 + xx + 2]);
    }
  }
  for (size_t i = 0; i < want.size(); ++i) {
    // The Interp weights as in the Interp test: last bits differ.
    EXPECT_NEAR(out.data[i], want[i], 2e-6f * (std::fabs(want[i]) + 1.0f)) << i;
  }
}

}  // namespace
