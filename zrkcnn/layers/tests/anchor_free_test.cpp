// Anchor-free outputs (boxes, and characters with ranked class alternatives):
// head tensors built by inverting the decoding around planted boxes come back
// as those boxes after suppression, in every mode; class choice, text modes,
// clipping, the size test, the suppression rules, hyper-parameter and shape
// checks, guarded random runs, and the configuration types on real nets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "zrkcnn/layers/tests/det_output_test_util.h"

namespace {

using det_test::logit;
using det_test::near_row;
using det_test::Rig;
using det_test::Shape;
using det_test::Slots;
using det_test::Tensor;

constexpr float kPi = 3.1415927f;

// Settings of one layer, defaulting to three classes in mode 1 with thresholds 0.5 and 0.4. The
// same object writes the hyper-parameter text, encodes the planted channels and predicts the rows,
// so a test has to finish changing it before it builds its heads.
struct Config {
  int num_class = 3, mode = 1, ignore_angle = 0, soft = 0, ext = 0, text_mode = 0, diffcls = 0;
  float conf = 0.5f, nms = 0.4f;
  // The box tests pass the cross-class switch; the character tests leave it out, which run_af
  // arranges by calling text(!chars).
  std::string text(bool with_diffcls = true) const {
    std::string t =
        "num_class: " + std::to_string(num_class) + " mode: " + std::to_string(mode) +
        " ignore_angle: " + std::to_string(ignore_angle) + " is_soft_nms: " + std::to_string(soft) +
        " extern_sigmoid: " + std::to_string(ext) + " text_mode: " + std::to_string(text_mode) +
        " confidence_threshold: " + std::to_string(conf) + " nms_threshold: " + std::to_string(nms);
    if (with_diffcls) t += " diffcls_nms_enable: " + std::to_string(diffcls);
    return t;
  }
  // Two geometry groups of five channels, the classes, the objectness and one score for each
  // group: 10 + num_class + 1 + 2. Three classes give 16 channels.
  int channels() const { return num_class + 13; }
  // The channel value that gives probability p.
  float value(float p) const { return ext ? p : logit(p); }
};

// A box to plant at a pixel: centre, size (fractions of the map), angle
// fraction e (of pi), class probabilities (the others near 0), objectness,
// and which group carries it.
struct Plant {
  // The order of these fields matters, since the tests fill plants by position: image, head, pixel
  // column, pixel row, then the geometry.
  int image, head, x, y;
  float cx, cy, w, h, e;
  std::vector<float> probs;  // per class
  float obj;
  int group;  // 0: A, 1: B
};

// Builds a head in which no pixel can pass the 0.5 threshold. The classes have to be low as well
// as the objectness, because mode 2 does not multiply the objectness in. Geometry channels stay 0
// and the two group scores tie at 0.5.
Tensor empty_head(const Config& cfg, const Shape& s) {
  Tensor t(s, 0.0f);
  for (int n = 0; n < s.n; ++n)
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        for (int l = 0; l < cfg.num_class; ++l) t.at(n, 10 + l, y, x) = cfg.value(0.001f);
        t.at(n, 10 + cfg.num_class, y, x) = cfg.value(0.001f);
        t.at(n, 11 + cfg.num_class, y, x) = cfg.value(0.5f);
        t.at(n, 12 + cfg.num_class, y, x) = cfg.value(0.5f);
      }
  return t;
}

// Writes the channels from which the layer should decode p, so it holds the inverse of the
// decoding. A change to a decoding formula needs the matching change here. The pixel is
// overwritten whole, so of two plants on one pixel the later wins.
void plant(const Config& cfg, Tensor* t, const Plant& p) {
  const float W = (float)t->s.w, H = (float)t->s.h;
  float g[5];
  // The angle channel counts in steps of 10 degrees: e = 0.05 is 9 degrees and is stored as 0.9.
  g[0] = p.e * 18.0f;
  if (cfg.mode == 0) {
    const float e = cfg.ignore_angle ? 0.0f : p.e;
    // Mode 0 stores distances from the pixel centre to the four sides. Both axes are divided by
    // the map width W here, which differs from modes 1 and 2 as soon as the map is not square.
    const float a = p.cx - ((float)p.x + 0.5f) / W, b = p.cy - ((float)p.y + 0.5f) / W;
    const float dx = std::cos(e) * a - std::sin(e) * b, dy = std::sin(e) * a + std::cos(e) * b;
    // Left and top distances; the right and bottom ones are what remains of the full side. On a
    // 5-wide map with e = 0, pixel x = 2, cx = 0.3 and w = 0.2, dx is 0.3 - 0.5 = -0.2, so left is
    // (0.1 + 0.2) * 5 = 1.5 and right is 1 - 1.5 = -0.5. A negative distance means that the pixel
    // centre lies outside the box.
    g[1] = (p.w / 2 - dx) * W;
    g[2] = (p.h / 2 - dy) * W;
    g[3] = p.w * W - g[1];
    g[4] = p.h * W - g[2];
  } else {
    // Modes 1 and 2 store the offset of the box centre from the pixel centre, then the sides, in
    // pixels of the map. For cx = 0.3, W = 5 and x = 2 the offset is 1.5 - 2 - 0.5 = -1.
    g[1] = p.cx * W - (float)p.x - 0.5f;
    g[2] = p.cy * H - (float)p.y - 0.5f;
    g[3] = p.w * W;
    g[4] = p.h * H;
  }
  for (int k = 0; k < 5; ++k) {
    t->at(p.image, 5 * p.group + k, p.y, p.x) = g[k];
    t->at(p.image, 5 * (1 - p.group) + k, p.y, p.x) = 7.0f;  // the other group is noise
  }
  for (int l = 0; l < cfg.num_class; ++l) {
    // A plant may list fewer probabilities than there are classes; the rest get the background
    // value.
    const float pr = l < (int)p.probs.size() ? p.probs[l] : 0.001f;
    t->at(p.image, 10 + l, p.y, p.x) = cfg.value(pr);
  }
  t->at(p.image, 10 + cfg.num_class, p.y, p.x) = cfg.value(p.obj);
  // The higher group score tells the layer which five geometry channels to decode. Reading the
  // wrong group would give a box made of the 7.0 filler and fail the row comparison.
  t->at(p.image, 11 + cfg.num_class, p.y, p.x) = cfg.value(p.group ? 0.3f : 0.7f);
  t->at(p.image, 12 + cfg.num_class, p.y, p.x) = cfg.value(p.group ? 0.7f : 0.3f);
}

std::vector<Tensor> heads_with(const Config& cfg, const std::vector<Shape>& shapes,
                               const std::vector<Plant>& plants) {
  std::vector<Tensor> t;
  for (const Shape& s : shapes) t.push_back(empty_head(cfg, s));
  for (const Plant& p : plants) plant(cfg, &t[p.head], p);
  return t;
}

// max_element returns the first of equal maxima, so a tie goes to the lower class index, as the
// layer is expected to do. probs must not be empty, because score_of indexes it with the result.
int best_class(const Plant& p) {
  return (int)(std::max_element(p.probs.begin(), p.probs.end()) - p.probs.begin());
}
float score_of(const Config& cfg, const Plant& p) {
  return p.probs[best_class(p)] * (cfg.mode == 2 ? 1.0f : p.obj);
}

// Row of the box output for a plant whose |e| <= 0.25.
std::vector<float> af_row(const Config& cfg, const Plant& p) {
  // The expected row is image, class, score, centre x and y, width, height, degrees, then the
  // pixel's column and row.
  const int cls = best_class(p);
  float w = p.w, h = p.h, deg = cfg.ignore_angle ? 0.0f : p.e * 180.0f;
  // Text mode 0 turns boxes of any class so that the longer side is the width, mode 1 spares class
  // 0, and mode 2 turns none.
  const bool normalised = cfg.text_mode == 0 || (cfg.text_mode == 1 && cls != 0);
  // Exchanging the sides turns the box by a quarter, and the sign is picked to stay within 90
  // degrees. A 0.08 x 0.20 box at 36 degrees becomes 0.20 x 0.08 at -54; an angle of exactly 0
  // becomes 90. With ignore_angle the sides are left as they are, even when h exceeds w.
  if (!cfg.ignore_angle && normalised && h > w) {
    std::swap(w, h);
    deg += deg > 0 ? -90.0f : 90.0f;
  }
  return {(float)p.image, (float)cls, score_of(cfg, p), p.cx, p.cy, w, h, deg,
          (float)p.x,     (float)p.y};
}

// Owns the rig so that a test can still read its tops and model data after run_af returns. The
// status starts at -1, so an untouched result does not pass for success.
struct Result {
  std::unique_ptr<Rig> rig;
  int32_t status = -1;
};

// Sets the bottoms before building, since the layer is sized from them, and runs only if the build
// succeeded. The status is therefore the first failure met, or 0.
Result run_af(const Config& cfg, const std::vector<Tensor>& heads, bool chars = false) {
  Result r;
  r.rig = std::make_unique<Rig>(
      chars ? DET_SLOTS(anchor_free_char_output) : DET_SLOTS(anchor_free_output),
      (int32_t)heads.size());
  for (size_t i = 0; i < heads.size(); ++i) r.rig->set_bottom((int)i, heads[i]);
  r.status = r.rig->build(cfg.text(!chars).c_str());
  if (r.status == 0) r.status = r.rig->run();
  return r;
}

// Puts expected rows into the order the layer writes: by image, then by falling score. The score
// sits in field 2 of a box row and field 7 of a character row. Being stable, the sort leaves equal
// scores in the order given.
std::vector<std::vector<float>> sorted_rows(std::vector<std::vector<float>> want, int score_field) {
  std::stable_sort(want.begin(), want.end(), [score_field](const auto& a, const auto& b) {
    return a[0] != b[0] ? a[0] < b[0] : a[score_field] > b[score_field];
  });
  return want;
}

// Images, channels, height, width: two images on a 6 x 8 and a 4 x 4 map. The 16 channels fit only
// the default of three classes.
const std::vector<Shape> kShapes = {{2, 16, 6, 8}, {2, 16, 4, 4}};

// The boxes lie apart, so none suppresses another, and the angles stay within the 0.25 that af_row
// can predict. The lowest score is 0.93 * 0.80 = 0.744, above the threshold in modes 0 and 1 too.
// Both heads and both groups are used, and image 1 has a box on the second head only.
const std::vector<Plant> kPlants = {
    {0, 0, 1, 1, 0.20f, 0.25f, 0.10f, 0.12f, 0.05f, {0.90f, 0.1f, 0.1f}, 0.95f, 0},
    {0, 0, 6, 4, 0.80f, 0.75f, 0.08f, 0.20f, 0.20f, {0.1f, 0.1f, 0.97f}, 0.90f, 1},
    {0, 1, 0, 3, 0.15f, 0.80f, 0.15f, 0.10f, -0.10f, {0.1f, 0.99f, 0.2f}, 0.99f, 0},
    {0, 1, 3, 0, 0.85f, 0.15f, 0.12f, 0.12f, -0.24f, {0.93f, 0.1f, 0.1f}, 0.80f, 1},
    {1, 1, 2, 2, 0.60f, 0.60f, 0.30f, 0.05f, 0.0f, {0.1f, 0.1f, 0.96f}, 0.97f, 0},
};

TEST(AnchorFreeOutput, PlantedBoxesComeBackInEveryMode) {
  for (int mode : {0, 1, 2}) {
    for (int ext : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " extern " + std::to_string(ext));
      Config cfg;
      cfg.mode = mode;
      cfg.ext = ext;
      const Result r = run_af(cfg, heads_with(cfg, kShapes, kPlants));
      ASSERT_EQ(r.status, 0);
      std::vector<std::vector<float>> want;
      for (const Plant& p : kPlants) want.push_back(af_row(cfg, p));
      want = sorted_rows(want, 2);
      const auto rows = r.rig->rows();
      ASSERT_EQ(rows.size(), want.size());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(near_row(rows[i], want[i], 2e-4f)) << i;
    }
  }
}

TEST(AnchorFreeOutput, ClassChoice) {
  struct Case {
    const char* what;
    int mode;
    std::vector<float> probs;
    float obj;
    int cls;  // -1: no box
    float score;
  };
  // In mode 0 the first plant scores 0.6 * 0.5 = 0.3 and falls below the threshold of 0.5, while
  // mode 2 keeps it at 0.6. The last case needs a strict comparison: a score of exactly 0.5 is not
  // enough.
  const Case cases[] = {
      {"mode 2 ignores the objectness", 2, {0.6f, 0.2f, 0.1f}, 0.5f, 0, 0.6f},
      {"mode 0 multiplies it in", 0, {0.6f, 0.2f, 0.1f}, 0.5f, -1, 0.0f},
      {"mode 1 too", 1, {0.2f, 0.9f, 0.1f}, 0.9f, 1, 0.81f},
      {"equal classes: the lower index", 2, {0.1f, 0.7f, 0.7f}, 1.0f, 1, 0.7f},
      {"at the threshold: nothing", 2, {0.5f, 0.5f, 0.5f}, 1.0f, -1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    // Probabilities go in directly, so the 0.5 of the threshold case reaches the comparison
    // exactly instead of through a logit and a sigmoid.
    cfg.ext = 1;
    cfg.mode = c.mode;
    const Plant p{0, 0, 2, 2, 0.3f, 0.4f, 0.2f, 0.1f, 0.0f, c.probs, c.obj, 0};
    const Result r = run_af(cfg, heads_with(cfg, {{1, 16, 5, 5}}, {p}));
    ASSERT_EQ(r.status, 0);
    const auto rows = r.rig->rows();
    if (c.cls < 0) {
      EXPECT_EQ(rows.size(), 0u);
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], (float)c.cls);
    EXPECT_NEAR(rows[0][2], c.score, 1e-6f);
  }
}

TEST(AnchorFreeOutput, TextModesClippingAndTheSizeTest) {
  // text_mode 1: E = 0.3 on a class-0 box keeps w and h and gives -0.3 pi;
  // on a class-1 box w and h are exchanged and E becomes -0.2.
  Config cfg;
  cfg.text_mode = 1;
  cfg.ext = 1;
  // The angle fraction 0.3 lies beyond what af_row covers, so the expected rows below are written
  // out by hand. The scores are 0.9 * 0.99 = 0.891 and 0.8 * 0.99 = 0.792, which fixes the row
  // order.
  const std::vector<Plant> plants = {
      {0, 0, 1, 1, 0.15f, 0.2f, 0.2f, 0.1f, 0.3f, {0.9f, 0.1f, 0.1f}, 0.99f, 0},
      {0, 0, 5, 4, 0.75f, 0.8f, 0.2f, 0.1f, 0.3f, {0.1f, 0.8f, 0.1f}, 0.99f, 0},
  };
  Result r = run_af(cfg, heads_with(cfg, {{1, 16, 6, 6}}, plants));
  ASSERT_EQ(r.status, 0);
  auto rows = r.rig->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(near_row(rows[0], {0, 0, 0.891f, 0.15f, 0.2f, 0.2f, 0.1f, 54.0f, 1, 1}, 2e-4f));
  // Decoded w 0.1, h 0.2, E -0.2 (-36 degrees in the row); the row turns it
  // back: 0.2 x 0.1 at 54.
  EXPECT_TRUE(near_row(rows[1], {0, 1, 0.792f, 0.75f, 0.8f, 0.2f, 0.1f, 54.0f, 5, 4}, 2e-4f));

  // text_mode 2 never exchanges: the class-1 box keeps its sides and E = 0.3.
  cfg.text_mode = 2;
  r = run_af(cfg, heads_with(cfg, {{1, 16, 6, 6}}, plants));
  ASSERT_EQ(r.status, 0);
  rows = r.rig->rows();
  ASSERT_EQ(rows.size(), 2u);
  // Row 1 is still the class-1 box, as the text mode does not alter the scores.
  EXPECT_NEAR(rows[1][5], 0.2f, 1e-5f);
  EXPECT_NEAR(rows[1][7], 54.0f, 1e-3f);

  // ignore_angle 1: a box reaching past the map is clipped to the unit square.
  cfg = Config{};
  cfg.ext = 1;
  cfg.ignore_angle = 1;
  // Clipping moves the centre as well as the sides: the visible part 0 .. 0.2 by 0 .. 0.3 has its
  // centre at (0.1, 0.15). The row keeps h larger than w because ignore_angle also rules out the
  // exchange.
  const Plant edge{0, 0, 0, 0, 0.05f, 0.1f, 0.3f, 0.4f, 0.0f, {0.9f, 0.1f, 0.1f}, 0.99f, 0};
  r = run_af(cfg, heads_with(cfg, {{1, 16, 6, 6}}, {edge}));
  ASSERT_EQ(r.status, 0);
  rows = r.rig->rows();
  ASSERT_EQ(rows.size(), 1u);
  // x: -0.1 .. 0.2 -> 0 .. 0.2; y: -0.1 .. 0.3 -> 0 .. 0.3.
  EXPECT_TRUE(near_row(rows[0], {0, 0, 0.891f, 0.1f, 0.15f, 0.2f, 0.3f, 0.0f, 0, 0}, 2e-4f));

  // A box narrower than 1e-5 writes no row; the next box takes its place.
  cfg = Config{};
  cfg.ext = 1;
  // The zero-width box has the higher score, 0.9405 against 0.891, so it would come first. This
  // shows that a dropped box leaves no gap in the output.
  const std::vector<Plant> thin = {
      {0, 0, 1, 1, 0.2f, 0.2f, 0.0f, 0.1f, 0.0f, {0.95f, 0.1f, 0.1f}, 0.99f, 0},
      {0, 0, 4, 4, 0.7f, 0.7f, 0.1f, 0.1f, 0.0f, {0.9f, 0.1f, 0.1f}, 0.99f, 0},
  };
  r = run_af(cfg, heads_with(cfg, {{1, 16, 6, 6}}, thin));
  ASSERT_EQ(r.status, 0);
  rows = r.rig->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(near_row(rows[0], af_row(cfg, thin[1]), 2e-4f));
}

TEST(AnchorFreeOutput, SuppressionRules) {
  // A big box and a small one mostly inside it: the overlap measure divides
  // by the part of the smaller box outside the larger one.
  const Plant big{0, 0, 2, 2, 0.42f, 0.42f, 0.4f, 0.4f, 0.0f, {0.95f, 0.1f, 0.1f}, 0.99f, 0};
  // cls has to be 0 to 2. The score of 0.891 stays below the 0.9405 of the big box, so the big one
  // is taken first.
  auto small = [](int cls) {
    std::vector<float> p = {0.1f, 0.1f, 0.1f};
    p[cls] = 0.9f;
    return Plant{0, 0, 3, 3, 0.58f, 0.58f, 0.1f, 0.1f, 0.0f, p, 0.99f, 0};
  };
  struct Case {
    const char* what;
    int ignore, diffcls, cls;
    size_t rows;
  };
  const Case cases[] = {
      {"rotated: inside the kept box", 0, 0, 0, 1},
      {"axis-aligned: IoU 0.0625 below 0.4", 1, 0, 0, 2},
      {"rotated, other class", 0, 0, 1, 2},
      {"rotated, other class, across classes", 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    cfg.ext = 1;
    cfg.ignore_angle = c.ignore;
    cfg.diffcls = c.diffcls;
    const Result r = run_af(cfg, heads_with(cfg, {{1, 16, 5, 5}}, {big, small(c.cls)}));
    ASSERT_EQ(r.status, 0);
    const auto rows = r.rig->rows();
    ASSERT_EQ(rows.size(), c.rows);
    // The big box leads whether or not the small one survives.
    EXPECT_NEAR(rows[0][2], 0.95f * 0.99f, 1e-6f);
  }
}

TEST(AnchorFreeOutput, HyperParametersAndShapes) {
  // The leading space lets this be appended directly to another setting.
  const std::string th = " confidence_threshold: 0.5 nms_threshold: 0.4";
  struct Case {
    std::string text;
    int32_t status;
  };
  // A number outside its range and a missing required setting both give ZRKCNN_ERR_VALUE, while
  // text that is not a number gives ZRKCNN_ERR_GRAPH. The first case shows which settings may be
  // left out.
  const Case cases[] = {
      {"num_class: 2" + th, 0},
      {"num_class: 2 coords: 10 mode: 2 ignore_angle: 1 is_soft_nms: 1 extern_sigmoid: 1 "
       "text_mode: 2 use_exp: 1 diffcls_nms_enable: 1" +
           th,
       0},
      {"num_class: 2 coords: 9" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 mode: 3" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 ignore_angle: 2" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 extern_sigmoid: -1" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 text_mode: 3" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 use_exp: 2" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 diffcls_nms_enable: 2" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 diffcls_nms_enable: q" + th, ZRKCNN_ERR_GRAPH},
      {"num_class: 0" + th, ZRKCNN_ERR_VALUE},
      {th, ZRKCNN_ERR_VALUE},
      {"num_class: 2 nms_threshold: 0.4", ZRKCNN_ERR_VALUE},
      {"num_class: 2 confidence_threshold: 0.5 nms_threshold: 1.01", ZRKCNN_ERR_VALUE},
      {"num_class: 2 confidence_threshold: nan nms_threshold: 0.4", ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(DET_SLOTS(anchor_free_output), 1);
    // Only the model is built and no bottom is set, so these results come from the text alone.
    EXPECT_EQ(rig.build_model(c.text.c_str()), c.status) << c.text;
  }
  for (bool chars : {false, true}) {
    SCOPED_TRACE(chars);
    const Slots slots = chars ? DET_SLOTS(anchor_free_char_output) : DET_SLOTS(anchor_free_output);
    Rig none(slots, 1);
    EXPECT_EQ(none.build_model(nullptr), ZRKCNN_ERR_NULL);
    Rig wrong(slots, 1);
    // Two classes need 2 + 13 = 15 channels; 14 must be refused.
    wrong.set_bottom(0, Tensor({1, 14, 3, 3}));
    EXPECT_EQ(wrong.build(("num_class: 2" + th).c_str()), ZRKCNN_ERR_VALUE);
    Rig rig(slots, 2);
    rig.set_bottom(0, Tensor({2, 15, 3, 4}));
    rig.set_bottom(1, Tensor({2, 15, 2, 2}));
    ASSERT_EQ(rig.build(("num_class: 2" + th).c_str()), 0);
    // One row for each cell of one image: 3 * 4 + 2 * 2 = 16. The two images are not multiplied
    // in.
    EXPECT_EQ(rig.layer.tops[0].h, 16);
    EXPECT_EQ(rig.layer.tops[0].w, 10);  // 2·2 + 6 for the characters too
    // A head may shrink after creation, here from 4 cells to 2. The run then replaces the top's
    // height, which becomes 0 as no row is written.
    rig.set_bottom(1, Tensor({2, 15, 1, 2}));
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.layer.tops[0].h, 0);
    // Six cells exceed the four the layer was created with, so growing is refused.
    rig.set_bottom(1, Tensor({2, 15, 3, 2}));
    EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
    rig.set_bottom(1, Tensor({1, 15, 2, 2}));
    EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);  // fewer images than bottom 0
    // Restores a valid shape first, so the data type is the only thing left to refuse.
    rig.set_bottom(1, Tensor({2, 15, 2, 2}));
    rig.bottoms[1].data_type = ZRKCNN_DT_F16;
    EXPECT_EQ(rig.run(), ZRKCNN_ERR_GRAPH);
    EXPECT_EQ(rig.layer.tops[0].h, 0);
  }
}

// ---- character variant --------------------------------------------------------

// Row of the character output: alternatives listed by the caller.
std::vector<float> afc_row(const Config& cfg, const Plant& p,
                           const std::vector<std::pair<int, float>>& alternatives) {
  const std::vector<float> af = af_row(cfg, p);
  // Takes the image and the geometry from the box row and leaves out its class, score and pixel.
  // Class and score pairs follow from field 6 on, best first.
  std::vector<float> row = {af[0], af[3], af[4], af[5], af[6], af[7]};
  for (const auto& a : alternatives) {
    row.push_back((float)a.first);
    row.push_back(a.second);
  }
  return row;
}

TEST(AnchorFreeCharOutput, AlternativesAndRowWidth) {
  Config cfg;
  cfg.ext = 1;
  cfg.mode = 2;
  // Mode 2, classes 0.9, 0.7, 0.95: {2, 0.95}, {0, 0.9}, {1, 0.7}.
  const Plant p{0, 0, 1, 1, 0.3f, 0.3f, 0.2f, 0.1f, 0.1f, {0.9f, 0.7f, 0.95f}, 0.5f, 0};
  Result r = run_af(cfg, heads_with(cfg, {{1, 16, 4, 4}}, {p}), true);
  ASSERT_EQ(r.status, 0);
  // Six leading fields plus a pair for each of the three classes.
  EXPECT_EQ(r.rig->layer.tops[0].w, 12);
  ASSERT_EQ(r.rig->rows().size(), 1u);
  EXPECT_TRUE(
      near_row(r.rig->rows()[0], afc_row(cfg, p, {{2, 0.95f}, {0, 0.9f}, {1, 0.7f}}), 1e-5f));

  // Text mode 1 and best class 0: every alternative repeats it.
  cfg.text_mode = 1;
  const Plant zero{0, 0, 1, 1, 0.3f, 0.3f, 0.2f, 0.1f, 0.1f, {0.97f, 0.7f, 0.95f}, 0.5f, 0};
  r = run_af(cfg, heads_with(cfg, {{1, 16, 4, 4}}, {zero}), true);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.rig->rows().size(), 1u);
  EXPECT_TRUE(
      near_row(r.rig->rows()[0], afc_row(cfg, zero, {{0, 0.97f}, {0, 0.97f}, {0, 0.97f}}), 1e-5f));

  // Modes 0 and 1 multiply the objectness into every alternative.
  cfg = Config{};
  cfg.ext = 1;
  cfg.mode = 1;
  r = run_af(
      cfg,
      heads_with(cfg, {{1, 16, 4, 4}},
                 {Plant{0, 0, 1, 1, 0.3f, 0.3f, 0.2f, 0.1f, 0.1f, {0.9f, 0.7f, 0.95f}, 0.8f, 1}}),
      true);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.rig->rows().size(), 1u);
  const auto row = r.rig->rows()[0];
  // Scores sit in the odd fields from 7 on, each behind its class: 0.76, 0.72 and 0.56 here.
  EXPECT_NEAR(row[7], 0.95f * 0.8f, 1e-6f);
  EXPECT_NEAR(row[9], 0.9f * 0.8f, 1e-6f);
  EXPECT_NEAR(row[11], 0.7f * 0.8f, 1e-6f);

  // 200 classes: 100 alternatives, rows of 206.
  cfg.num_class = 200;
  Rig wide(DET_SLOTS(anchor_free_char_output), 1);
  // 200 + 13 = 213 channels. The pairs stop at 100, so a row has 2 * 100 + 6 fields.
  wide.set_bottom(0, Tensor({1, 213, 2, 2}));
  ASSERT_EQ(wide.build(cfg.text(false).c_str()), 0);
  EXPECT_EQ(wide.layer.tops[0].w, 206);
}

TEST(AnchorFreeCharOutput, PlantedBoxesComeBack) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Config cfg;
    cfg.mode = mode;
    const Result r = run_af(cfg, heads_with(cfg, kShapes, kPlants), true);
    ASSERT_EQ(r.status, 0);
    std::vector<std::vector<float>> want;
    for (const Plant& p : kPlants) {
      // Alternatives: the classes by falling probability (times the objectness).
      std::vector<std::pair<int, float>> alt;
      std::vector<int> order = {0, 1, 2};
      // Several plants have two classes at 0.1; the stable sort lists the lower index first, the
      // order expected of the layer.
      std::stable_sort(order.begin(), order.end(),
                       [&p](int a, int b) { return p.probs[a] > p.probs[b]; });
      // Alternatives of 0.1 are expected in the rows although the threshold is 0.5, so the
      // threshold applies to the best class and not to the alternatives. The common objectness
      // factor cannot change their order.
      for (int l : order) alt.push_back({l, p.probs[l] * (mode == 2 ? 1.0f : p.obj)});
      want.push_back(afc_row(cfg, p, alt));
    }
    want = sorted_rows(want, 7);
    const auto rows = r.rig->rows();
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(near_row(rows[i], want[i], 2e-4f)) << i;
  }
}

TEST(AnchorFreeCharOutput, TextModeSuppressesAcrossForegroundClasses) {
  // Two overlapping boxes: classes 3 and 5 suppress each other in text mode 1;
  // classes 0 and 3 do not; other modes only within one class.
  auto box = [](int cls, float prob, int x) {
    std::vector<float> p(6, 0.01f);
    p[cls] = prob;
    // Both boxes have identical geometry and differ in pixel column, so they overlap fully and
    // only the class rule decides whether the second one stays.
    return Plant{0, 0, x, 2, 0.5f, 0.5f, 0.3f, 0.3f, 0.0f, p, 0.99f, 0};
  };
  struct Case {
    int text_mode, a, b;
    size_t rows;
  };
  // Classes 0 and 3 are tried both ways round, so the exemption of class 0 has to hold whether it
  // is the kept box or the later one.
  for (const Case& c :
       {Case{1, 3, 5, 1}, Case{1, 0, 3, 2}, Case{1, 3, 0, 2}, Case{0, 3, 5, 2}, Case{0, 4, 4, 1}}) {
    SCOPED_TRACE(std::to_string(c.text_mode) + ": " + std::to_string(c.a) + " " +
                 std::to_string(c.b));
    Config cfg;
    cfg.ext = 1;
    cfg.num_class = 6;
    cfg.text_mode = c.text_mode;
    const Result r = run_af(
        cfg, heads_with(cfg, {{1, 19, 5, 5}}, {box(c.a, 0.95f, 2), box(c.b, 0.9f, 3)}), true);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig->rows().size(), c.rows);
  }
}

TEST(AnchorFreeOutput, RandomHeadsStayInsideTheTop) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // One draw supplies all the settings of a seed, so a failing seed can be repeated. Entries 12
    // onwards give the head heights and entry 15 the width they share.
    const std::vector<float> pick = det_test::noise(16, seed, 0.0f, 1.0f);
    Config cfg;
    cfg.num_class = 1 + (int)(pick[0] * 5);
    cfg.mode = (int)(pick[1] * 3);
    cfg.ignore_angle = pick[2] > 0.6f;
    cfg.soft = pick[3] > 0.5f;
    cfg.ext = pick[4] > 0.5f;
    cfg.text_mode = (int)(pick[5] * 3);
    cfg.diffcls = pick[6] > 0.5f;
    cfg.conf = 0.05f + 0.3f * pick[7];
    cfg.nms = pick[8];
    const bool chars = pick[9] > 0.5f;
    const int heads = 1 + (int)(pick[10] * 3);
    const int images = 1 + (int)(pick[11] * 3);
    std::vector<Tensor> t;
    for (int b = 0; b < heads; ++b) {
      const Shape s{images, cfg.channels(), 1 + (int)(pick[12 + b] * 9),
                    1 + (int)(pick[15] * 8) + b};
      t.emplace_back(s);
      // The range follows extern_sigmoid: probabilities from 0 to 1, or logits from -5 to 5.
      t.back().v =
          det_test::noise(s.count(), seed * 13 + b, cfg.ext ? 0.0f : -5.0f, cfg.ext ? 1.0f : 5.0f);
    }
    Result r = run_af(cfg, t, chars);
    ASSERT_EQ(r.status, 0);
    int64_t cells = 0;
    for (const Tensor& h : t) cells += h.s.plane();
    // A cell yields at most one box per image, which bounds the number of rows.
    EXPECT_LE(r.rig->layer.tops[0].h, images * cells);
    if (chars) {
      // Fewer alternatives between two forwards: narrower rows, same storage.
      ZRKCNN_THRESHOLD_REFS refs{};
      // refs points into the model data, so a value written through it takes effect at the next
      // run without a rebuild.
      ASSERT_EQ(zrkcnn_anchor_free_char_output_thresholds(r.rig->desc.model_data, &refs), 0);
      *refs.top_k = 1;
      ASSERT_EQ(r.rig->run(), 0);
      EXPECT_EQ(r.rig->layer.tops[0].w, 8);
      *refs.top_k = 100;  // more than the top was made for: held at its width
      ASSERT_EQ(r.rig->run(), 0);
      // The width returns to what the top was created for, with 2 * min(num_class, 100) + 6
      // fields, and not to the 206 that 100 pairs would need.
      EXPECT_EQ(r.rig->layer.tops[0].w, 2 * std::min(cfg.num_class, 100) + 6);
    }
  }
}

// ---- nets through the entry points --------------------------------------------

TEST(AnchorFreeOutput, ThresholdsThroughTheEntryPoints) {
  Config cfg;
  cfg.ext = 1;
  // Two overlapping boxes of different classes.
  const Plant a{0, 0, 2, 2, 0.5f, 0.5f, 0.4f, 0.4f, 0.0f, {0.9f, 0.1f, 0.1f}, 0.9f, 0};
  // The boxes span 0.3 .. 0.7 and 0.35 .. 0.75 at equal height, an IoU of 0.35 / 0.45 or about
  // 0.78. Their scores are 0.81 and 0.72. With the cross-class switch off both stay, as their
  // classes differ.
  const Plant b{0, 0, 3, 2, 0.55f, 0.5f, 0.4f, 0.4f, 0.0f, {0.1f, 0.8f, 0.1f}, 0.9f, 0};
  const std::vector<Tensor> heads = heads_with(cfg, {{1, 16, 5, 5}}, {a, b});
  det_test::DetNet n;
  ASSERT_EQ(n.build(det_test::det_model('2', 0, {{1, 16, 5, 5}}, "AnchorFreeDetectionOutput",
                                        cfg.text())),
            0);
  std::vector<std::vector<float>> rows;
  ASSERT_EQ(n.run(heads, &rows), 0);
  EXPECT_EQ(rows.size(), 2u);
  // 4112: thresholds and the cross-class switch.
  struct {
    float conf, nms;
    int32_t diffcls, unused;
  } rec = {0.5f, 0.4f, 1, 0};
  // The record is 16 bytes, two floats and two integers. The switch turned on here makes the 0.81
  // box suppress the other.
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4112, &rec, 16), 0);
  ASSERT_EQ(n.run(heads, &rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  // 4105: thresholds only (the switch stays on).
  float det[4] = {0.75f, 0.4f, 0, 0};
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4105, det, 16), 0);
  ASSERT_EQ(n.run(heads, &rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  float got[4] = {0, 0, 0, 0};
  ASSERT_EQ(ZRKCNN_GetConfig(n.net->net, 4105, got, 16), 0);
  EXPECT_FLOAT_EQ(got[0], 0.75f);
  EXPECT_FLOAT_EQ(got[1], 0.4f);
  det[0] = 0.85f;
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4105, det, 16), 0);
  ASSERT_EQ(n.run(heads, &rows), 0);
  EXPECT_EQ(rows.size(), 0u);

  // 4114 on a model of subtype 0x90001 reaches every layer of the type.
  det_test::DetNet inst;
  ASSERT_EQ(inst.build(det_test::det_model('2', 0x90001, {{1, 16, 5, 5}},
                                           "AnchorFreeDetectionOutput", cfg.text())),
            0);
  float set[3] = {0.85f, 0.4f, 0};
  ASSERT_EQ(ZRKCNN_SetConfig(inst.net->net, 4114, set, 12), 0);
  ASSERT_EQ(inst.run(heads, &rows), 0);
  EXPECT_EQ(rows.size(), 0u);
}

TEST(AnchorFreeCharOutput, TopKThroughTheEntryPoints) {
  Config cfg;
  cfg.ext = 1;
  cfg.mode = 2;
  const Plant p{0, 0, 1, 1, 0.3f, 0.3f, 0.2f, 0.1f, 0.1f, {0.9f, 0.7f, 0.95f}, 0.5f, 0};
  const std::vector<Tensor> heads = heads_with(cfg, {{1, 16, 4, 4}}, {p});
  const zrk_test::Bytes file = det_test::det_model(
      '2', 0, {{1, 16, 4, 4}}, "AnchorFreeCharDetectionOutput", cfg.text(false));
  det_test::DetNet first;
  ASSERT_EQ(first.build(file), 0);
  std::vector<std::vector<float>> rows;
  ASSERT_EQ(first.run(heads, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 12u);

  ZRKCNN_THRESHOLD_REFS refs{};
  // The pointer is taken once and read again after ZRKCNN_SetConfig, to see the value that was
  // actually stored.
  ASSERT_EQ(
      zrkcnn_anchor_free_char_output_thresholds(first.model->model->layers[1].model_data, &refs),
      0);
  // For the character layer the count is the fourth field, while the third, which carries the
  // cross-class switch for the box layer, is not used.
  struct {
    float conf, nms;
    int32_t unused, top_k;
  } rec = {0.5f, 0.4f, 0, 250};
  ASSERT_EQ(ZRKCNN_SetConfig(first.net->net, 4112, &rec, 16), 0);
  // The request for 250 is stored as 100, the upper limit.
  EXPECT_EQ(*refs.top_k, 100);
  // The net made for three alternatives keeps writing rows of 12 floats...
  ASSERT_EQ(first.run(heads, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(near_row(rows[0], afc_row(cfg, p, {{2, 0.95f}, {0, 0.9f}, {1, 0.7f}}), 1e-5f));
  // ...while a net built now gets 100 pairs, past the third one {0, 0}.
  det_test::DetNet second;
  // Built on the model of the first net, so it takes its row width from the count stored by now: 2
  // * 100 + 6 = 206.
  ASSERT_EQ(second.build_on(first.model), 0);
  ASSERT_EQ(second.run(heads, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 206u);
  EXPECT_TRUE(near_row(std::vector<float>(rows[0].begin(), rows[0].begin() + 12),
                       afc_row(cfg, p, {{2, 0.95f}, {0, 0.9f}, {1, 0.7f}}), 1e-5f));
  // Three classes fill fields 6 to 11; the 97 remaining pairs have to be zero and not left-over
  // data.
  for (size_t i = 12; i < 206; ++i) EXPECT_EQ(rows[0][i], 0.0f) << i;
  // Fewer alternatives narrow the rows of both.
  rec.top_k = 1;
  // Set through the second net but checked on the first, which shows that the count belongs to the
  // model they share.
  ASSERT_EQ(ZRKCNN_SetConfig(second.net->net, 4112, &rec, 16), 0);
  ASSERT_EQ(first.run(heads, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 8u);
  rec.top_k = -1;
  EXPECT_EQ(ZRKCNN_SetConfig(second.net->net, 4112, &rec, 16), ZRKCNN_ERR_VALUE);
}

}  // namespace

namespace {

TEST(AnchorFreeOutput, TwoNetsOfOneModelOnTwoThreads) {
  Config cfg;
  std::vector<Plant> first;
  // The heads below hold a single image, so a plant for image 1 would index past them.
  for (const Plant& p : kPlants)
    if (p.image == 0) first.push_back(p);
  const std::vector<Tensor> a = heads_with(cfg, {{1, 16, 6, 8}, {1, 16, 4, 4}}, first);
  // The second net gets smaller maps than the model declares, so the two threads work on different
  // sizes as well as different boxes.
  const std::vector<Tensor> b =
      heads_with(cfg, {{1, 16, 3, 5}, {1, 16, 2, 2}},
                 {{0, 0, 4, 2, 0.9f, 0.8f, 0.1f, 0.2f, 0.1f, {0.1f, 0.9f, 0.1f}, 0.9f, 1}});
  det_test::expect_concurrent_nets_agree(
      det_test::det_model('2', 0, {{1, 16, 6, 8}, {1, 16, 4, 4}}, "AnchorFreeDetectionOutput",
                          cfg.text()),
      a, b);
}

}  // namespace

namespace {

// A box whose angle (or size) channel is not finite gives no row and
// suppresses nothing; without it the box beside it is suppressed as before.
TEST(AnchorFreeOutput, NetsDropBoxesWithNonFiniteChannels) {
  Config cfg;
  const Plant a{0, 0, 2, 2, 0.5f, 0.5f, 0.4f, 0.4f, 0.05f, {0.9f, 0.1f, 0.1f}, 0.9f, 0};
  // Scores 0.95 * 0.95 = 0.9025 against 0.81, so this box is taken first and, while it is finite,
  // suppresses the other.
  const Plant over{0, 0, 3, 2, 0.55f, 0.5f, 0.4f, 0.4f, 0.05f, {0.95f, 0.1f, 0.1f}, 0.95f, 0};
  struct Case {
    const char* name;
    int channel;  // of the overlapping box's group: 0 angle, 3 width; -1 none
    float value;
    const Plant* want;
  } cases[] = {
      {"finite: the better box suppresses the other", -1, 0.0f, &over},
      {"a NaN angle", 0, NAN, &a},
      {"an infinite angle", 0, -INFINITY, &a},
      {"a NaN width", 3, NAN, &a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tensor> heads = heads_with(cfg, {{1, 16, 5, 5}}, {a, over});
    // Only a geometry channel is spoilt. The class and objectness channels stay as they were, so
    // the score alone would still put this box first.
    if (c.channel >= 0) heads[0].at(0, 5 * over.group + c.channel, over.y, over.x) = c.value;
    det_test::DetNet n;
    ASSERT_EQ(n.build(det_test::det_model('2', 0, {{1, 16, 5, 5}}, "AnchorFreeDetectionOutput",
                                          cfg.text())),
              0);
    std::vector<std::vector<float>> rows;
    ASSERT_EQ(n.run(heads, &rows), 0);
    // One row is expected in each case, so the count cannot tell which box survived; the
    // comparison with the wanted plant does.
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() == 1u) {
      EXPECT_TRUE(near_row(rows[0], af_row(cfg, *c.want), 2e-4f));
    }
  }
}

}  // namespace
