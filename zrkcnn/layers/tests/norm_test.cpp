// LRN, Softmax and Normalize driven through their slots (CPU build), each
// matched against the cv::dnn layer on the same data and weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zrkcnn/layers/tests/eltnorm_test_util.h"

namespace {

using namespace eltnorm_test;

// Both sides compute in single precision with their own summation order
// and power function; a few ulps apart.
constexpr float kRel = 2e-5f;
// A purely relative bound shrinks to nothing for expected values near zero, hence this absolute
// one beside it.
constexpr float kAbs = 1e-6f;

// ---- LRN ----------------------------------------------------------------------

TEST(Lrn, MatchesDnnAcrossChannels) {
  struct Case {
    Shape s;
    int32_t size;
    float alpha, beta;
  };
  // The windows include size 1, 19 over 20 channels, and ones wider than the channel count (7 over
  // 4, 5 over 1), where the window is cut off at both ends.
  const Case cases[] = {
      {{2, 7, 3, 5}, 5, 1e-4f, 0.75f},  {{1, 7, 3, 5}, 3, 0.5f, 0.75f},
      {{1, 4, 2, 3}, 7, 2.0f, 1.5f},     {{2, 1, 4, 4}, 5, 1.0f, 0.75f},
      {{1, 16, 2, 2}, 1, 0.3f, 0.25f},   {{1, 20, 3, 3}, 19, 0.8f, 0.6f},
  };
  for (const Case& c : cases) {
    const std::vector<float> x = random_values(c.s.count(), 7, -3, 3);
    DnnLayer l{"LRN", {}};
    l.params.set("local_size", c.size);
    l.params.set("alpha", c.alpha);
    l.params.set("beta", c.beta);
    // The text below names no counterpart to this bias, so the match depends on the layer's own
    // constant being 1 as well; the worked value in the next test shows it as the 1 in 1 + 4.
    l.params.set("bias", 1.0f);
    l.params.set("norm_region", "ACROSS_CHANNELS");
    const std::vector<float> want = run_dnn({l}, {mat4(c.s, x)});
    Rig r(ELTNORM_SLOTS(lrn));
    r.set_bottom(0, c.s, x);
    // std::to_string writes six decimals, so the smallest alpha, 1e-4, arrives as 0.000100.
    const std::string text = "norm_region: ACROSS_CHANNELS local_size: " + std::to_string(c.size) +
                             " alpha: " + std::to_string(c.alpha) +
                             " beta: " + std::to_string(c.beta);
    ASSERT_EQ(r.build(text.c_str()), 0) << text;
    ASSERT_EQ(r.run(), 0);
    EXPECT_TRUE(near_all(r.top(), want, kRel, kAbs)) << text;
  }
}

TEST(Lrn, WorkedValueAndDefaults) {
  Rig r(ELTNORM_SLOTS(lrn));
  r.set_bottom(0, Shape{1, 1, 1, 1}, {2.0f});
  ASSERT_EQ(r.build("local_size: 1 alpha: 1 beta: 1"), 0);
  ASSERT_EQ(r.run(), 0);
  EXPECT_FLOAT_EQ(r.top()[0], 0.4f);  // 2 / (1 + 4)
  // The model data is read as raw 32-bit words: word 1 is the local size, words 2 and 3 hold alpha
  // as a double, words 4 and 5 beta. A change to that layout has to be repeated in these offsets.
  const auto* m = static_cast<const int32_t*>(r.desc.model_data);
  EXPECT_EQ(m[0], 0);
  Rig d(ELTNORM_SLOTS(lrn));
  // Without any text the model takes its defaults: local size 5, alpha 1 and beta 0.75.
  ASSERT_EQ(d.build_model(nullptr), 0);
  const auto* dm = static_cast<const int32_t*>(d.desc.model_data);
  EXPECT_EQ(dm[1], 5);  // local size
  EXPECT_EQ(*reinterpret_cast<const double*>(dm + 2), 1.0);
  EXPECT_EQ(*reinterpret_cast<const double*>(dm + 4), 0.75);
  // alpha and beta are kept in double precision, hexadecimal forms included.
  Rig x(ELTNORM_SLOTS(lrn));
  // 0x1.8p-1 is 1.5 / 2 = 0.75 exactly. 0.1 has different values as float and as double, so the
  // exact comparison below would fail if alpha passed through single precision.
  ASSERT_EQ(x.build_model("alpha: 0.1 beta: 0x1.8p-1"), 0);
  const auto* xm = static_cast<const int32_t*>(x.desc.model_data);
  EXPECT_EQ(*reinterpret_cast<const double*>(xm + 2), 0.1);
  EXPECT_EQ(*reinterpret_cast<const double*>(xm + 4), 0.75);
}

TEST(Lrn, RegionTokens) {
  // 15 + 300 = 315 characters. It starts with the same accepted 15 characters as the 255-character
  // token, so length is what sets the two apart.
  const std::string long_token = "ACROSS_CHANNELS" + std::string(300, 'X');
  const std::string full_token = "ACROSS_CHANNELS" + std::string(240, 'X');  // 255 characters
  struct Case {
    std::string text;
    int32_t status;
  };
  // Case is ignored and anything after the 15 compared characters is accepted, but a shorter token
  // such as ACROSS does not match, nor does an empty one.
  const Case cases[] = {
      {"norm_region: ACROSS_CHANNELS", 0},
      {"norm_region: across_channels", 0},
      {"norm_region: ACROSS_CHANNELS_EXTRA", 0},  // 15 characters are compared
      {"norm_region: " + full_token, 0},
      {"norm_region: WITHIN_CHANNEL", ZRKCNN_ERR_GRAPH},
      {"norm_region: ACROSS", ZRKCNN_ERR_GRAPH},
      {"norm_region: " + long_token, ZRKCNN_ERR_GRAPH},
      {"norm_region:", ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(lrn));
    EXPECT_EQ(r.build_model(c.text.c_str()), c.status) << c.text.substr(0, 40);
  }
}

TEST(Lrn, RefusedSettings) {
  struct Case {
    const char* text;
    int32_t bottoms, tops;
  };
  // Even, zero and negative sizes are refused, as are values that do not parse; 1e999 is beyond
  // the range of a double. The last two rows have a valid text, so the number of bottoms or tops
  // is what gets them refused.
  const Case cases[] = {
      {"local_size: 4", 1, 1},  {"local_size: 0", 1, 1},    {"local_size: -3", 1, 1},
      {"local_size: x", 1, 1},  {"alpha: y", 1, 1},         {"beta: --1", 1, 1},
      {"beta: 1e999", 1, 1},    {"local_size: 3", 2, 1},    {"local_size: 3", 1, 2},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(lrn), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.text), ZRKCNN_ERR_GRAPH) << c.text;
  }
  Rig r(ELTNORM_SLOTS(lrn));
  r.set_bottom(0, Shape{1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  // Changed after set_bottom has filled in the shape. The model is built without looking at it and
  // succeeds; the refusal comes from the layer build.
  r.bottoms[0].ndim = 3;
  ASSERT_EQ(r.build_model(nullptr), 0);
  EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_GRAPH);
}

// ---- Softmax ------------------------------------------------------------------

TEST(Softmax, MatchesDnnOnEveryAxis) {
  // Four different extents, so normalising along the wrong axis groups a different number of
  // elements.
  const Shape s{2, 3, 4, 5};
  const std::vector<float> x = random_values(s.count(), 21, -4, 4);
  // Negative axes count from the end: -1 is axis 3, -3 is axis 1 and -4 is axis 0.
  for (int32_t axis : {0, 1, 2, 3, -1, -3, -4}) {
    DnnLayer l{"Softmax", {}};
    l.params.set("axis", axis);
    const std::vector<float> want = run_dnn({l}, {mat4(s, x)});
    Rig r(ELTNORM_SLOTS(softmax));
    r.set_bottom(0, s, x);
    const std::string text = "axis: " + std::to_string(axis);
    ASSERT_EQ(r.build(text.c_str()), 0);
    ASSERT_EQ(r.run(), 0);
    EXPECT_TRUE(near_all(r.top(), want, kRel, kAbs)) << text;
    // The normalised axis is the instance's; the shared model keeps its value.
    EXPECT_EQ(*static_cast<const int32_t*>(r.desc.model_data), axis);
  }
}

TEST(Softmax, WorkedValues) {
  // Adding a constant to all inputs leaves softmax unchanged, so both offsets share the expected
  // values. exp(1003) overflows a float, so the second offset fails unless the inputs are shifted
  // down before the exponential.
  for (float offset : {0.0f, 1000.0f}) {
    Rig r(ELTNORM_SLOTS(softmax));
    r.set_bottom(0, Shape{1, 3, 1, 1}, {1 + offset, 2 + offset, 3 + offset});
    ASSERT_EQ(r.build(nullptr), 0);
    ASSERT_EQ(r.run(), 0);
    EXPECT_TRUE(near_all(r.top(), {0.0900306f, 0.2447285f, 0.6652410f}, 1e-6f)) << offset;
  }
}

TEST(Softmax, Sizes) {
  Rig r(ELTNORM_SLOTS(softmax));
  r.set_bottom(0, Shape{2, 3, 4, 5}, std::vector<float>(120, 0.0f));
  // Axis 2 has extent 4 and collapses to 1 in the scratch row: 2 x 3 x 1 x 5 = 30 floats, or 120
  // bytes. The top has 120 floats, or 480 bytes. Each part is rounded separately before they are
  // added.
  ASSERT_EQ(r.build("axis: 2"), 0);
  // Own top (480 bytes) plus the scratch row (2 x 3 x 1 x 5 floats).
  EXPECT_EQ(r.layer_needs[1].size, zrk_round128_u(480) + zrk_round128_u(120));
  // What the build took from the pool must equal what the layer declared, no more and no less.
  EXPECT_EQ(r.net_pools->used(1), r.layer_needs[1].size);
  ASSERT_EQ(r.run(), 0);
  // Equal inputs split 1 evenly over the 4 elements of axis 2.
  for (float v : r.top()) EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(Softmax, RefusedSettings) {
  // The accepted range is -4 to 3. These fail while the text is read, before any bottom is set.
  for (const char* text : {"axis: x", "axis: 4", "axis: -5", "axis:"}) {
    Rig r(ELTNORM_SLOTS(softmax));
    EXPECT_EQ(r.build_model(text), ZRKCNN_ERR_GRAPH) << text;
  }
  struct Case {
    int32_t bottoms, tops;
  };
  // Unlike LRN, Softmax builds its model whatever the number of bottoms and tops here, and refuses
  // the wrong counts when the layer is built.
  for (const Case c : {Case{2, 1}, Case{1, 2}, Case{0, 1}}) {
    Rig r(ELTNORM_SLOTS(softmax), c.bottoms, c.tops);
    for (int32_t k = 0; k < c.bottoms; ++k) r.set_bottom(k, Shape{1, 2, 1, 1}, {1, 2});
    ASSERT_EQ(r.build_model(nullptr), 0);
    EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_GRAPH) << c.bottoms << " " << c.tops;
  }
  // An axis that lands before the first dimension of a 2-dimensional bottom.
  Rig r(ELTNORM_SLOTS(softmax));
  r.set_bottom(0, Shape{2, 3, 1, 1}, std::vector<float>(6, 0.0f));
  r.bottoms[0].ndim = 2;
  // -3 lies within the range the model accepts, so the refusal has to wait until the layer knows
  // the bottom: 2 - 3 = -1.
  ASSERT_EQ(r.build_model("axis: -3"), 0);
  EXPECT_EQ(r.build_layer(), ZRKCNN_ERR_GRAPH);
}

// ---- Normalize ----------------------------------------------------------------

// cv::dnn applies a scale of more than one value per row of its plane view;
// across spatial positions that row is a single element, so it is given the
// per-channel values repeated over each channel's H x W elements.
std::vector<float> dnn_normalize(Shape s, const std::vector<float>& x, bool across, float eps,
                                 const std::vector<float>& scale) {
  DnnLayer l{"Normalize", {}};
  l.params.set("across_spatial", across);
  l.params.set("eps", eps);
  // p = 2 selects the Euclidean norm.
  l.params.set("p", 2.0f);
  std::vector<float> blob = scale;
  // For 3 channels of 4 x 5 the 3 values grow to 60, the first 20 being copies of the first value.
  // A single shared value needs no repeating.
  if (across && scale.size() > 1) {
    blob.clear();
    for (float v : scale) blob.insert(blob.end(), (size_t)s.h * s.w, v);
  }
  l.params.blobs.push_back(vec_mat(blob).t());
  return run_dnn({l}, {mat4(s, x)});
}

// Builds and runs one layer in the constructor. status keeps the first failure, and the run is
// skipped when the build fails, so check status before reading r.top(). The rig stays a member so
// that its top and pools can be inspected afterwards.
struct NormalizeRun {
  NormalizeRun(Shape s, const std::vector<float>& x, const std::string& text,
               const std::vector<float>& scale)
      : r(ELTNORM_SLOTS(normalize)) {
    r.set_bottom(0, s, x);
    status = r.build(text.c_str(), blob_section({vec_param(scale)}));
    if (status == 0) status = r.run();
  }
  Rig r;
  int32_t status = 0;
};

TEST(Normalize, MatchesDnn) {
  struct Case {
    Shape s;
    bool across, shared;
    float eps;
  };
  // The rows pair both norm regions with shared and per-channel scales, and include a height of 1,
  // a single channel and an eps of 0.
  const Case cases[] = {
      {{2, 3, 4, 5}, false, false, 1e-10f}, {{2, 3, 4, 5}, false, true, 1e-6f},
      {{2, 3, 4, 5}, true, true, 1e-10f},   {{2, 3, 4, 5}, true, false, 1e-3f},
      {{1, 5, 1, 7}, false, false, 0.0f},   {{3, 1, 2, 2}, true, true, 0.0f},
  };
  for (const Case& c : cases) {
    const std::vector<float> x = random_values(c.s.count(), 33, -2, 2);
    // A shared scale is one value; otherwise there is one per channel, in channel order.
    const std::vector<float> scale =
        c.shared ? std::vector<float>{1.5f} : random_values((size_t)c.s.c, 34, 0.5f, 3.0f);
    const std::vector<float> want = dnn_normalize(c.s, x, c.across, c.eps, scale);
    const std::string text = "across_spatial: " + std::to_string(c.across ? 1 : 0) +
                             " channel_shared: " + std::to_string(c.shared ? 1 : 0) +
                             " eps: " + std::to_string(c.eps);
    NormalizeRun run(c.s, x, text, scale);
    ASSERT_EQ(run.status, 0) << text;
    EXPECT_TRUE(near_all(run.r.top(), want, kRel, kAbs)) << text;
    EXPECT_EQ(run.r.net_pools->used(1), run.r.layer_needs[1].size);
  }
}

TEST(Normalize, WorkedValues) {
  {
    // The norm runs over both channels and both positions: sqrt(9 + 16) = 5, so 3 / 5 x 10 = 6 and
    // 4 / 5 x 10 = 8.
    NormalizeRun run(Shape{1, 2, 1, 2}, {3, 0, 0, 4}, "across_spatial: 1 channel_shared: 1",
                     {10});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(near_all(run.r.top(), {6, 0, 0, 8}, 1e-6f));
  }
  {
    // The norm is taken over the channels at the single position: 3 / 5 = 0.6 and 4 / 5 = 0.8,
    // with a factor of 1 for each channel.
    NormalizeRun run(Shape{1, 2, 1, 1}, {3, 4}, "across_spatial: 0", {1, 1});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(near_all(run.r.top(), {0.6f, 0.8f}, 1e-6f));
  }
  {
    // All zero across spatial positions: 0 / 0.
    NormalizeRun run(Shape{1, 2, 1, 2}, {0, 0, 0, 0}, "across_spatial: 1 channel_shared: 1",
                     {1});
    ASSERT_EQ(run.status, 0);
    // The run still reports success. NaN is unequal even to itself, so it takes isnan rather than
    // a comparison with an expected value.
    for (float v : run.r.top()) EXPECT_TRUE(std::isnan(v));
  }
  {
    // Per position the 1e-10 guard keeps it at 0.
    NormalizeRun run(Shape{1, 2, 1, 2}, {0, 0, 0, 0}, "across_spatial: 0", {1, 1});
    ASSERT_EQ(run.status, 0);
    // Zero divided by a positive guard is exactly 0, so no tolerance is needed.
    EXPECT_EQ(run.r.top(), (std::vector<float>{0, 0, 0, 0}));
  }
}

TEST(Normalize, RefusedSettings) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint8_t> blobs;
    int32_t bottoms, tops;
    int32_t status;
  };
  const std::vector<uint8_t> one = blob_section({vec_param({1, 1})});
  // One byte less than the well-formed section, so the last value is incomplete.
  std::vector<uint8_t> cut = one;
  cut.pop_back();
  // Problems with the blobs give ZRKCNN_ERR_VALUE, while bad text and wrong bottom or top counts
  // give ZRKCNN_ERR_GRAPH. Each row breaks one thing and keeps the rest valid, so the status can
  // be traced to it.
  const Case cases[] = {
      {"no blob", "eps: 0", {}, 1, 1, ZRKCNN_ERR_VALUE},
      {"two blobs", "eps: 0", blob_section({vec_param({1}), vec_param({1})}), 1, 1,
       ZRKCNN_ERR_VALUE},
      {"blob cut short", "eps: 0", cut, 1, 1, ZRKCNN_ERR_VALUE},
      {"eps not a number", "eps: e", one, 1, 1, ZRKCNN_ERR_GRAPH},
      {"across_spatial not a number", "across_spatial: t", one, 1, 1, ZRKCNN_ERR_GRAPH},
      {"channel_shared not a number", "channel_shared:", one, 1, 1, ZRKCNN_ERR_GRAPH},
      {"no bottom", "eps: 0", one, 0, 1, ZRKCNN_ERR_GRAPH},
      {"two tops", "eps: 0", one, 1, 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig r(ELTNORM_SLOTS(normalize), c.bottoms, c.tops);
    EXPECT_EQ(r.build_model(c.text, c.blobs), c.status) << c.what;
  }
  // Per-channel scale with fewer values than channels.
  NormalizeRun run(Shape{1, 3, 2, 2}, std::vector<float>(12, 1.0f), "across_spatial: 0", {1, 2});
  // Two factors for three channels. Text and blob are well formed by themselves and clash only
  // with the shape of the bottom, so this case goes through NormalizeRun, which sets one, instead
  // of the table above.
  EXPECT_EQ(run.status, ZRKCNN_ERR_VALUE);
}

}  // namespace
