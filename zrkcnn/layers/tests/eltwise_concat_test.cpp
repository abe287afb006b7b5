// Eltwise, Concat, Reverse and Dropout driven through their slots (CPU
// build). Eltwise and Concat are matched against cv::dnn on the same data;
// Reverse against a double-precision reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "zrkcnn/layers/tests/eltnorm_test_util.h"

namespace {

using namespace eltnorm_test;

// Drives each layer through a Rig: set_bottom supplies shape and data, build creates the model
// part and then the layer part, run executes it, and top returns the values. Tests of refusals
// stop earlier, at build_model for bad settings or build_layer for bad shapes, and some call the
// create functions directly with pools of their own. Expected values come from cv::dnn, from small
// cases worked by hand, or from reverse_reference.
const uint64_t kRoomy[3] = {4096, 4096, 4096};

// ---- Eltwise ------------------------------------------------------------------

// cv::dnn names the operation ("sum", "prod"); the engine reads 1 and 0.
std::vector<float> dnn_eltwise(const char* op, const std::vector<float>& coeff, Shape s,
                               const std::vector<std::vector<float>>& in) {
  DnnLayer l{"Eltwise", {}};
  l.params.set("operation", op);
  // With no coeff parameter cv::dnn weighs every input by 1, which is what the engine's text
  // without coeff must also mean.
  if (!coeff.empty()) {
    l.params.set("coeff", cv::dnn::DictValue::arrayReal(coeff.data(), (int)coeff.size()));
  }
  std::vector<cv::Mat> mats;
  for (const auto& v : in) mats.push_back(mat4(s, v));
  return run_dnn({l}, mats);
}

TEST(Eltwise, MatchesDnnOnEveryRoad) {
  struct Case {
    const char* what;
    const char* hyper;
    const char* dnn_op;
    std::vector<float> coeff;
    int32_t bottoms;
  };
  const Case cases[] = {
      {"sum, two, no coeff", "operation: 1", "sum", {}, 2},
      {"sum, two, unit coeff", "operation: 1 coeff: 1 1", "sum", {1, 1}, 2},
      {"sum, two, coeff", "operation:1 coeff:0.5,-2.25", "sum", {0.5f, -2.25f}, 2},
      {"sum, five, coeff", "operation: 1 coeff: 1 2 3 -1 0.125", "sum", {1, 2, 3, -1, 0.125f}, 5},
      {"product, two", "operation: 0", "prod", {}, 2},
      {"product, eight", "operation: 0", "prod", {}, 8},
  };
  const Shape s{2, 3, 5, 7};  // 210 elements: vector steps and a tail
  for (const Case& c : cases) {
    std::vector<std::vector<float>> in;
    // A separate seed per bottom makes the inputs differ, so a coefficient applied to the wrong
    // bottom changes the sum and is caught.
    for (int32_t k = 0; k < c.bottoms; ++k) in.push_back(random_values(s.count(), 10 + k, -2, 2));
    const std::vector<float> want = dnn_eltwise(c.dnn_op, c.coeff, s, in);
    std::vector<float> first;
    // The two-term form of the AVX flag gives the same values as the general loop.
    for (uint32_t avx : {0u, 1u}) {
      // The run without AVX comes first, so first is filled before the AVX run is compared with
      // it; that second run is skipped on a CPU that lacks AVX.
      if (avx == 1 && !zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx)) continue;
      Rig r(ELTNORM_SLOTS(eltwise), c.bottoms);
      for (int32_t k = 0; k < c.bottoms; ++k) r.set_bottom(k, s, in[k]);
      // Set before build, so creation and run see the same flag.
      r.cpu.avx = avx;
      ASSERT_EQ(r.build(c.hyper), 0) << c.what;
      // The top holds 210 floats, or 840 bytes, and the layer must ask for the rounded size; the
      // next multiple of 128 is 896.
      EXPECT_EQ(r.layer_needs[1].size, zrk_round128_u(s.count() * 4));
      ASSERT_EQ(r.run(), 0) << c.what;
      EXPECT_EQ(r.layer.tops[0].c, 3);
      EXPECT_TRUE(near_all(r.top(), want, 1e-6f)) << c.what << " avx " << avx;
      // The cv::dnn match allows a small relative error, but the two engine runs must agree
      // exactly.
      if (avx == 0) first = r.top();
      else EXPECT_EQ(r.top(), first) << c.what;
    }
  }
}

// The inputs and results are small whole numbers that a float holds exactly, so equality is safe
// to demand. In the first case 1 * 1 - 1 * 10 gives -9. In the last, seven ones plus one 2 give 9,
// and the trailing x would be refused as a number if it were read.
TEST(Eltwise, WorkedValues) {
  struct Case {
    const char* hyper;
    std::vector<std::vector<float>> in;
    std::vector<float> want;
  };
  const std::vector<float> a = {1, 2, 3}, b = {10, 20, 30};
  const Case cases[] = {
      {"operation: 1 coeff: 1 -1", {a, b}, {-9, -18, -27}},
      {"operation: 1", {a, b}, {11, 22, 33}},
      {"operation: 0", {{2}, {3}, {4}}, {24}},
      // Nine coefficients for eight bottoms: the ninth is never read.
      {"operation: 1 coeff: 1 1 1 1 1 1 1 2 x", {{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}}, {9}},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(eltwise), (int32_t)c.in.size());
    for (size_t k = 0; k < c.in.size(); ++k) {
      r.set_bottom((int32_t)k, Shape{1, (int32_t)c.in[k].size(), 1, 1}, c.in[k]);
    }
    ASSERT_EQ(r.build(c.hyper), 0) << c.hyper;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.top(), c.want) << c.hyper;
  }
}

// Each case has to fail while the model part is made, before any bottom has a shape, so the
// refusal rests on the text and the counts of bottoms and tops alone.
TEST(Eltwise, RefusedSettings) {
  struct Case {
    const char* what;
    const char* hyper;
    int32_t bottoms, tops;
  };
  // An Eltwise without an operation would compute nothing: it is refused.
  const Case cases[] = {
      {"no text", nullptr, 2, 1},
      {"no operation", "coeff: 1 1", 2, 1},
      {"operation 2", "operation: 2", 2, 1},
      {"operation -1", "operation: -1", 2, 1},
      {"operation not a number", "operation: sum", 2, 1},
      {"coefficient not a number", "operation: 1 coeff: 1 x", 2, 1},
      {"fewer coefficients than bottoms", "operation: 1 coeff: 1", 3, 1},
      {"one bottom", "operation: 1", 1, 1},
      {"two tops", "operation: 1", 2, 2},
      {"no top", "operation: 1", 2, 0},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(eltwise), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.hyper), ZRKCNN_ERR_GRAPH) << c.what;
    // Large pools rule out a lack of room as the cause, and the direct call shows that the create
    // function refuses the settings by itself.
    Pools p(kRoomy);
    EXPECT_EQ(zrkcnn_eltwise_model_create(r.desc.hyper, nullptr, &r.desc, p.p, &r.desc.model_data),
              ZRKCNN_ERR_GRAPH)
        << c.what;
  }
}

TEST(Eltwise, BottomsThatDiffer) {
  struct Case {
    const char* what;
    void (*change)(ZRKCNN_BLOB*);
  };
  const Case cases[] = {
      {"width", [](ZRKCNN_BLOB* b) { b->w = 2; }},
      {"batch", [](ZRKCNN_BLOB* b) { b->n = 2; }},
      {"data type", [](ZRKCNN_BLOB* b) { b->data_type = ZRKCNN_DT_F16; }},
      {"dimension count", [](ZRKCNN_BLOB* b) { b->ndim = 2; }},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(eltwise), 3);
    for (int k = 0; k < 3; ++k) r.set_bottom(k, Shape{1, 2, 3, 4}, random_values(24, k));
    ASSERT_EQ(r.build("operation: 1"), 0);
    // The layer was built from matching bottoms, so this later change has to be noticed by reshape
    // and by layer_mem_size. The third bottom is the one altered, which a check of the first two
    // alone would miss.
    c.change(&r.bottoms[2]);
    EXPECT_EQ(r.slots.reshape(r.layer.instance_data, &r.layer), ZRKCNN_ERR_GRAPH) << c.what;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(r.slots.layer_mem_size(&r.layer, needs), ZRKCNN_ERR_GRAPH) << c.what;
  }
}

// A later shape larger than the storage given at creation is refused, never
// written past.
TEST(Eltwise, ShapeBeyondItsStorageIsRefused) {
  Rig r(ELTNORM_SLOTS(eltwise), 2);
  r.set_bottom(0, Shape{1, 1, 2, 2}, {1, 2, 3, 4});
  r.set_bottom(1, Shape{1, 1, 2, 2}, {1, 2, 3, 4});
  ASSERT_EQ(r.build("operation: 0"), 0);
  // Shrinking from 4 values to 2 fits the storage from creation, so the run succeeds with 1 * 3 =
  // 3 and 2 * 4 = 8.
  r.set_bottom(0, Shape{1, 1, 2, 1}, {1, 2});
  r.set_bottom(1, Shape{1, 1, 2, 1}, {3, 4});
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.top(), (std::vector<float>{3, 8}));
  // 16 values against the 4 present at creation must be refused.
  r.set_bottom(0, Shape{1, 1, 4, 4}, std::vector<float>(16, 1.0f));
  r.set_bottom(1, Shape{1, 1, 4, 4}, std::vector<float>(16, 1.0f));
  EXPECT_EQ(r.run(), ZRKCNN_ERR_VALUE);
  // forward is also called on its own after the refused run, and it must report the error rather
  // than go on with the larger bottoms.
  EXPECT_EQ(r.slots.forward(r.layer.instance_data, &r.layer), ZRKCNN_ERR_VALUE);
}

TEST(Eltwise, PoolsTooSmall) {
  Rig r(ELTNORM_SLOTS(eltwise), 2);
  r.set_bottom(0, Shape{1, 1, 8, 8}, std::vector<float>(64, 1.0f));
  r.set_bottom(1, Shape{1, 1, 8, 8}, std::vector<float>(64, 1.0f));
  ASSERT_EQ(r.build_model("operation: 1"), 0);
  // The settings are valid and have just been accepted by build_model, so the small pool is what
  // makes this second creation fail.
  const uint64_t small_model[3] = {64, 0, 0};
  Pools pm(small_model);
  void* md = nullptr;
  EXPECT_EQ(zrkcnn_eltwise_model_create("operation: 1", nullptr, &r.desc, pm.p, &md),
            ZRKCNN_ERR_POOL);
  // 64 floats take 256 bytes, so a pool of 128 holds half the top.
  const uint64_t small_top[3] = {128, 128, 0};  // the top needs 256
  Pools pn(small_top);
  EXPECT_EQ(zrkcnn_eltwise_layer_create(&r.layer, pn.p, &r.layer.instance_data), ZRKCNN_ERR_POOL);
}

// ---- Concat -------------------------------------------------------------------

TEST(Concat, MatchesDnnOnEveryAxis) {
  struct Case {
    int32_t axis;
    std::vector<Shape> shapes;
  };
  // Within a case the shapes differ only along the joined axis, and the top's size there is the
  // sum: 1 + 3 + 2 = 6 channels for axis 1, and 1 + 5 + 2 = 8 columns for axis 3.
  const Case cases[] = {
      {0, {{1, 2, 3, 4}, {2, 2, 3, 4}}},
      {1, {{2, 1, 3, 4}, {2, 3, 3, 4}, {2, 2, 3, 4}}},
      {2, {{2, 2, 1, 3}, {2, 2, 4, 3}}},
      {3, {{2, 3, 2, 1}, {2, 3, 2, 5}, {2, 3, 2, 2}}},
  };
  for (const Case& c : cases) {
    const int32_t nb = (int32_t)c.shapes.size();
    std::vector<std::vector<float>> in;
    std::vector<cv::Mat> mats;
    for (int32_t k = 0; k < nb; ++k) {
      in.push_back(random_values(c.shapes[k].count(), 30 + k));
      mats.push_back(mat4(c.shapes[k], in.back()));
    }
    DnnLayer l{"Concat", {}};
    l.params.set("axis", c.axis);
    std::vector<int> shape;
    const std::vector<float> want = run_dnn({l}, mats, &shape);
    Rig r(ELTNORM_SLOTS(concat), nb);
    for (int32_t k = 0; k < nb; ++k) r.set_bottom(k, c.shapes[k], in[k]);
    const std::string text = "axis: " + std::to_string(c.axis);
    ASSERT_EQ(r.build(text.c_str()), 0);
    ASSERT_EQ(r.run(), 0);
    const ZRKCNN_BLOB& t = r.layer.tops[0];
    EXPECT_EQ((std::vector<int>{t.n, t.c, t.h, t.w}), shape) << "axis " << c.axis;
    // Concat moves values without arithmetic, so the match with cv::dnn is exact.
    EXPECT_EQ(r.top(), want) << "axis " << c.axis;
  }
}

TEST(Concat, WorkedLayouts) {
  {
    // Default axis 1: channels 0-1 from the first bottom, 2-6 from the second.
    Rig r(ELTNORM_SLOTS(concat), 2);
    r.set_bottom(0, Shape{1, 2, 3, 3}, std::vector<float>(18, 1.0f));
    r.set_bottom(1, Shape{1, 5, 3, 3}, std::vector<float>(45, 2.0f));
    ASSERT_EQ(r.build(nullptr), 0);
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.layer.tops[0].c, 7);
    // With a batch of 1, joining channels is a plain append: 2 * 9 = 18 ones, then 5 * 9 = 45
    // twos.
    std::vector<float> want(18, 1.0f);
    want.insert(want.end(), 45, 2.0f);
    EXPECT_EQ(r.top(), want);
  }
  {
    // Axis 3: each output row holds 2 values of the first bottom, then 3 of the second.
    Rig r(ELTNORM_SLOTS(concat), 2);
    r.set_bottom(0, Shape{2, 1, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7});
    r.set_bottom(1, Shape{2, 1, 2, 3}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
    ASSERT_EQ(r.build("axis: 3"), 0);
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.layer.tops[0].w, 5);
    // Four rows of 5 values, two for each image. The second image starts at 4 and 16, which shows
    // that the copy steps through both bottoms across the batch.
    EXPECT_EQ(r.top(), (std::vector<float>{0, 1, 10, 11, 12, 2, 3, 13, 14, 15, 4, 5, 16, 17, 18,
                                           6, 7, 19, 20, 21}));
  }
}

TEST(Concat, RefusedSettingsAndShapes) {
  // A text that names axis must give it a number from 0 to 3. The bare "axis:" is refused,
  // although leaving out the whole text selects the default.
  for (const char* text : {"axis: 4", "axis: -1", "axis: x", "axis:"}) {
    Rig r(ELTNORM_SLOTS(concat), 2);
    EXPECT_EQ(r.build_model(text), ZRKCNN_ERR_GRAPH) << text;
  }
  struct Case {
    const char* what;
    Shape a, b;
    int32_t ndim_b;
  };
  const Case cases[] = {
      {"height differs outside the axis", {1, 2, 3, 3}, {1, 2, 4, 3}, 4},
      {"batch differs outside the axis", {1, 2, 3, 3}, {2, 2, 3, 3}, 4},
      {"second bottom not 4-dimensional", {1, 2, 3, 3}, {1, 2, 3, 3}, 3},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(concat), 2);
    r.set_bottom(0, c.a, std::vector<float>(c.a.count()));
    r.set_bottom(1, c.b, std::vector<float>(c.b.count()));
    // The third case keeps equal shapes and changes just the dimension count, so that count is the
    // sole reason for its refusal.
    r.bottoms[1].ndim = c.ndim_b;
    // The model part sees only the settings, so it succeeds here; the shapes are checked when the
    // layer part is made.
    ASSERT_EQ(r.build_model("axis: 1"), 0);
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_GRAPH) << c.what;
  }
}

// ---- Reverse ------------------------------------------------------------------

std::vector<double> reverse_reference(const std::vector<float>& x, Shape s) {
  const size_t image = (size_t)s.c * s.h * s.w;
  std::vector<double> y(x.size());
  for (int32_t i = 0; i < s.n; ++i) {
    // Whole images change places while the values inside each keep their order. With three images,
    // image 0 lands at 2, image 1 stays and image 2 lands at 0.
    for (size_t e = 0; e < image; ++e) y[(s.n - 1 - i) * image + e] = x[i * image + e];
  }
  return y;
}

TEST(Reverse, ImagesInReverseOrder) {
  // Covers an odd batch whose middle image stays in place, a single image that comes out
  // unchanged, and four images of one value each.
  for (const Shape s : {Shape{3, 2, 3, 5}, Shape{1, 4, 2, 2}, Shape{4, 1, 1, 1}}) {
    const std::vector<float> x = random_values(s.count(), 50);
    Rig r(ELTNORM_SLOTS(reverse));
    r.set_bottom(0, s, x);
    ASSERT_EQ(r.build("axis: 0"), 0);
    ASSERT_EQ(r.run(), 0);
    const std::vector<double> want = reverse_reference(x, s);
    const std::vector<float> got = r.top();
    ASSERT_EQ(got.size(), want.size());
    // Turning a float into a double loses nothing, so exact equality holds for values that were
    // just moved.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ((double)got[i], want[i]) << i;
    // The top needs storage of its own, even for a batch of 1: writing reversed images over the
    // bottom would destroy some before they were read.
    EXPECT_NE(r.layer.tops[0].host, r.bottoms[0].host);
  }
}

TEST(Reverse, RefusedSettings) {
  struct Case {
    const char* what;
    const char* hyper;
    int32_t status;
  };
  // The status tells the causes apart: a number that parses but is not 0 gives a value error, text
  // that does not parse a graph error, and missing text a null error.
  const Case cases[] = {
      {"axis 1", "axis: 1", ZRKCNN_ERR_VALUE},
      {"axis -1", "axis: -1", ZRKCNN_ERR_VALUE},
      {"axis not a number", "axis: n", ZRKCNN_ERR_GRAPH},
      {"no text", nullptr, ZRKCNN_ERR_NULL},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(reverse));
    EXPECT_EQ(r.build_model(c.hyper), c.status) << c.what;
    Pools p(kRoomy);
    void* md = nullptr;
    EXPECT_EQ(zrkcnn_reverse_model_create(c.hyper, nullptr, &r.desc, p.p, &md), c.status)
        << c.what;
  }
  {
    Rig r(ELTNORM_SLOTS(reverse));
    // The settings are valid here, so the zeroed pools are what brings the null error.
    ZRKCNN_POOL no_cursor[3] = {};
    void* md = nullptr;
    EXPECT_EQ(zrkcnn_reverse_model_create("axis: 0", nullptr, &r.desc, no_cursor, &md),
              ZRKCNN_ERR_NULL);
  }
  struct Shapes {
    const char* what;
    int32_t bottoms, tops;
    Shape s;
    int32_t status;
  };
  const Shapes shapes[] = {
      {"two bottoms", 2, 2, {1, 1, 2, 2}, ZRKCNN_ERR_VALUE},
      {"bottoms and tops differ", 1, 2, {1, 1, 2, 2}, ZRKCNN_ERR_VALUE},
      {"empty width", 1, 1, {2, 1, 2, 0}, ZRKCNN_ERR_VALUE},
      {"negative batch", 1, 1, {-1, 1, 2, 2}, ZRKCNN_ERR_VALUE},
  };
  for (const Shapes& c : shapes) {
    Rig r(ELTNORM_SLOTS(reverse), c.bottoms, c.tops);
    for (int32_t k = 0; k < c.bottoms; ++k) r.set_bottom(k, Shape{1, 1, 2, 2}, {1, 2, 3, 4});
    // set_bottom first gives the bottom real storage; replacing the descriptor then puts the bad
    // shape over it, so no data has to be made for an empty or negative size.
    r.bottoms[0] = blob4(c.s, r.data[0]->as<float>());
    ASSERT_EQ(r.build_model("axis: 0"), 0);
    EXPECT_EQ(r.build_layer(), c.status) << c.what;
  }
}

// ---- Dropout ------------------------------------------------------------------

TEST(Dropout, TopsAreTheBottoms) {
  // The rig starts with one top for two bottoms; the layer itself has to raise top_count to 2
  // during the run.
  Rig r(ELTNORM_SLOTS(dropout), 2, 1);
  r.set_bottom(0, Shape{1, 2, 2, 2}, random_values(8, 1));
  r.set_bottom(1, Shape{2, 1, 1, 3}, random_values(6, 2));
  // Copied before the run, because the top shares the bottom's memory and a later comparison of
  // the two would hold whatever had been written there.
  const std::vector<float> before = blob_values(r.bottoms[0]);
  ASSERT_EQ(r.build("dropout_ratio: 0.5"), 0);
  EXPECT_EQ(r.layer_needs[1].size, 0u);  // nothing of its own
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.layer.top_count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.layer.tops[i].host, r.bottoms[i].host);
    EXPECT_EQ(r.layer.tops[i].w, r.bottoms[i].w);
  }
  // The values come through unscaled despite the ratio of 0.5.
  EXPECT_EQ(r.top(), before);
  // A bottom that moves to new data is followed at the next reshape.
  r.set_bottom(0, Shape{1, 2, 2, 2}, random_values(8, 3));
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.layer.tops[0].host, r.bottoms[0].host);
}

}  // namespace
