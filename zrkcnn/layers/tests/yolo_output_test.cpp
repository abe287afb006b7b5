// Rotated-box YOLO output: head tensors built by inverting the decoding
// around planted boxes come back as those boxes after suppression; the
// suppression rules, hyper-parameter and shape checks, guarded random runs,
// and nets of the three type names configured through the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "zrkcnn/layers/tests/det_output_test_util.h"

namespace {

using det_test::logit;
using det_test::near_row;
using det_test::Rig;
using det_test::Shape;
using det_test::Tensor;

constexpr float kPi = 3.1415927f;
// With three classes a box slot owns 9 channels: 0 and 1 place the centre in its cell, 2 and 3
// size it, 4 holds the angle, 5 the objectness, and 6 to 8 the class logits. Slot k starts at
// channel k * 9, and each tensor index in these tests is built on that layout.
constexpr int32_t kClasses = 3;
constexpr int32_t kGroup = kClasses + 6;

// Two heads, one anchor each, two rotation anchors (0 and 0.1): num_box 2.
struct Config {
  // The fields can be changed one by one before text() or heads_with() is called; both derive the
  // box count from the vectors, so anchors, rotations and heads have to agree. Anchors are a flat
  // list of width, height pairs, the pairs of head 0 first.
  float conf = 0.5f, nms = 0.4f;
  int ignore_angle = 0, soft = 0, version = 0;
  std::vector<float> anchors = {2.0f, 3.0f, 1.5f, 1.0f};
  std::vector<float> rotations = {0.0f, 0.1f};
  int heads = 2;
  std::string text() const {
    std::string t = "num_class: 3 num_box: " +
                    std::to_string((int)rotations.size() * (int)anchors.size() / 2 / heads) +
                    " confidence_threshold: " + std::to_string(conf) +
                    " nms_threshold: " + std::to_string(nms) +
                    " ignore_angle: " + std::to_string(ignore_angle) +
                    " is_soft_nms: " + std::to_string(soft) +
                    " angle_version: " + std::to_string(version);
    for (float a : anchors) t += " biases: " + std::to_string(a);
    for (float r : rotations) t += " rotations: " + std::to_string(r);
    return t;
  }
  // Box slots per head: rotations times anchor pairs, split over the heads. The defaults give 2 *
  // 4 / 2 / 2 = 2. The integer division hides an uneven split, which is why the test of three
  // anchors over two heads writes its text by hand.
  int num_box() const { return (int)rotations.size() * (int)anchors.size() / 2 / heads; }
  // Factor between the angle fraction and the value in channel 4; the rotation anchors are
  // multiplied by it too, so 0.1 becomes an offset of 0.16 in version 0 and 1.8 in version 1.
  float scale() const { return version == 0 ? 1.6f : 18.0f; }
};

// A box to plant: head, box slot k, cell, offsets in the cell, size as a
// fraction of the grid, angle fraction s (of pi), objectness, class and the
// logit of that class (the others are 0).
struct Plant {
  // A head's slots run through its anchors first and then the rotations, so with one anchor per
  // head k is directly the rotation index. x is the column and y the row of the cell, and they
  // must lie inside the shape of that head.
  int image, head, k, x, y;
  float fx, fy, w, h, s, obj;
  int cls;
  float class_logit;
};

// Softmax of the planted class against the others, whose logits are 0 and add 1 each to the sum: a
// logit of 3 gives 20.09 / 22.09 = 0.909.
float class_prob(float l) { return std::exp(l) / (std::exp(l) + (float)(kClasses - 1)); }

// Head tensors of every image with nothing above the threshold, then the plants.
std::vector<Tensor> heads_with(const Config& cfg, const std::vector<Shape>& shapes,
                               const std::vector<Plant>& plants) {
  // A logit of -12 is an objectness of about 0.000006, so a cell without a plant stays under the
  // thresholds used with these tensors. The other channels can stay 0, as such a cell never
  // becomes a row.
  std::vector<Tensor> t;
  for (const Shape& s : shapes) {
    t.emplace_back(s, 0.0f);
    for (int n = 0; n < s.n; ++n)
      for (int k = 0; k < cfg.num_box(); ++k)
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) t.back().at(n, k * kGroup + 5, y, x) = -12.0f;
  }
  // Undoes the decoding with the anchor and rotation that belong to slot k. With one anchor per
  // head, slot 1 of head 1 takes anchor pair 1 (1.5, 1.0) and rotation 1 (0.1). Two plants in the
  // same head, slot, cell and image would overwrite each other.
  const int per_head = (int)cfg.anchors.size() / 2 / cfg.heads;
  for (const Plant& p : plants) {
    Tensor& h = t[p.head];
    const int a = p.head * per_head + p.k % per_head;
    const float aw = cfg.anchors[2 * a], ah = cfg.anchors[2 * a + 1];
    const float r = cfg.rotations[p.k / per_head] * cfg.scale();
    const int c0 = p.k * kGroup;
    h.at(p.image, c0 + 0, p.y, p.x) = logit(p.fx);
    h.at(p.image, c0 + 1, p.y, p.x) = logit(p.fy);
    // Sizes are decoded as anchor * exp(value) in cells, so the fraction is first scaled by the
    // grid: a width of 0.10 on 4 columns with anchor 2 is log(0.4 / 2) = -1.609. A planted size
    // must be above zero.
    h.at(p.image, c0 + 2, p.y, p.x) = std::log(p.w * (float)h.s.w / aw);
    h.at(p.image, c0 + 3, p.y, p.x) = std::log(p.h * (float)h.s.h / ah);
    // The rotation anchor is added here because the decoding subtracts it. For s = 0.05 in slot 1,
    // v = 0.05 * 1.6 + 0.16 = 0.24. Version 0 passes the channel through tanh, so v has to stay
    // strictly between -1 and 1 for atanh to be finite.
    const float v = p.s * cfg.scale() + r;
    h.at(p.image, c0 + 4, p.y, p.x) = cfg.version == 0 ? std::atanh(v) : v;
    h.at(p.image, c0 + 5, p.y, p.x) = logit(p.obj);
    for (int l = 0; l < kClasses; ++l)
      h.at(p.image, c0 + 6 + l, p.y, p.x) = l == p.cls ? p.class_logit : 0.0f;
  }
  return t;
}

// The row a plant should give (no angle exchange in the decoding: |s| <= 0.25).
std::vector<float> row_of(const Config& cfg, const std::vector<Shape>& shapes, const Plant& p) {
  const Shape& s = shapes[p.head];
  // Columns are image, class, score, centre x, centre y, width, height and degrees. The longer
  // side is reported as the width, and the angle turns by a quarter towards the other sign: 0.08 x
  // 0.20 at 36 degrees becomes 0.20 x 0.08 at -54. Equal sides are left alone, and with
  // ignore_angle neither the exchange nor an angle applies.
  float w = p.w, h = p.h, deg = cfg.ignore_angle ? 0.0f : p.s * 180.0f;
  if (!cfg.ignore_angle && h > w) {
    std::swap(w, h);
    deg += deg > 0 ? -90.0f : 90.0f;
  }
  return {(float)p.image,
          (float)p.cls,
          class_prob(p.class_logit) * p.obj,
          ((float)p.x + p.fx) / (float)s.w,
          ((float)p.y + p.fy) / (float)s.h,
          w,
          h,
          deg};
}

struct Result {
  // The rig is handed back with the status so that a test can still read the rows and the top blob
  // after run() has returned.
  std::unique_ptr<Rig> rig;
  int32_t status = -1;
};

Result run(const Config& cfg, const std::vector<Tensor>& heads) {
  Result r;
  // One bottom per head, set before build because the shapes are checked there. The forward only
  // runs after a successful build, so the status is that of the first step that failed.
  r.rig = std::make_unique<Rig>(DET_SLOTS(yolo_output), (int32_t)heads.size());
  for (size_t i = 0; i < heads.size(); ++i) r.rig->set_bottom((int)i, heads[i]);
  r.status = r.rig->build(cfg.text().c_str());
  if (r.status == 0) r.status = r.rig->run();
  return r;
}

// Two images on a 3 x 4 and a 2 x 2 grid, 18 channels each for the two box slots of the default
// configuration.
const std::vector<Shape> kShapes = {{2, 2 * kGroup, 3, 4}, {2, 2 * kGroup, 2, 2}};

TEST(YoloOutput, PlantedBoxesComeBackInScoreOrder) {
  // The same plants are decoded with and without the angle; the expected rows follow through
  // row_of, which drops the angle and the exchange of sides together.
  for (int ignore : {0, 1}) {
    SCOPED_TRACE(ignore);
    Config cfg;
    cfg.ignore_angle = ignore;
    const std::vector<Plant> plants = {
        {0, 0, 0, 1, 2, 0.4f, 0.6f, 0.10f, 0.12f, 0.05f, 0.95f, 0, 3.0f},
        {0, 0, 1, 3, 0, 0.7f, 0.2f, 0.08f, 0.20f, 0.20f, 0.90f, 2, 2.0f},  // taller than wide
        {0, 1, 0, 0, 0, 0.3f, 0.3f, 0.15f, 0.10f, -0.10f, 0.99f, 1, 4.0f},
        {0, 1, 1, 1, 1, 0.5f, 0.5f, 0.12f, 0.12f, -0.24f, 0.80f, 0, 5.0f},
        {1, 1, 0, 1, 0, 0.2f, 0.9f, 0.30f, 0.05f, 0.0f, 0.97f, 2, 6.0f},
    };
    const Result r = run(cfg, heads_with(cfg, kShapes, plants));
    ASSERT_EQ(r.status, 0);
    std::vector<std::vector<float>> want;
    for (const Plant& p : plants) want.push_back(row_of(cfg, kShapes, p));
    // Rows per image, highest score first.
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
      // Image 0 scores 0.864, 0.708, 0.955 and 0.789 in planting order, so its rows must come back
      // as plants 2, 0, 3, 1. The row of image 1 comes last although it has a score of about
      // 0.966.
      return a[0] != b[0] ? a[0] < b[0] : a[2] > b[2];
    });
    const auto rows = r.rig->rows();
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(near_row(rows[i], want[i], 2e-4f)) << i;
    // The top keeps the number of images in n and the eight row columns in w; h carries the number
    // of rows.
    EXPECT_EQ(r.rig->layer.tops[0].n, 2);
    EXPECT_EQ(r.rig->layer.tops[0].w, 8);
  }
}

TEST(YoloOutput, SuppressionRules) {
  // A at cell (1,1) of head 0, B at cell (2,1), both 0.2 x 0.2 of the grid:
  // IoU = 0.01 / 0.07 = 0.143 (axis-aligned, so the rotated ratio agrees).
  auto a = [](int cls) {
    // Centre x is 1.5 / 4 = 0.375 and centre y 1.5 / 3 = 0.5. Its score of about 0.985 is above
    // that of each B used below, so A is taken first and B is the box at risk.
    return Plant{0, 0, 0, 1, 1, 0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.99f, cls, 6.0f};
  };
  auto b = [](int cls, float obj) {
    // Centre x is 2.1 / 4 = 0.525, 0.15 to the right of A. The boxes share a strip 0.05 wide and
    // 0.2 high, which is the 0.01 of the ratio above; the thresholds 0.1 and 0.2 lie on either
    // side of it.
    return Plant{0, 0, 0, 2, 1, 0.1f, 0.5f, 0.2f, 0.2f, 0.0f, obj, cls, 6.0f};
  };
  // The two soft cases start from scores of 0.607 and 0.517, both over the confidence threshold of
  // 0.5. Without the decay each would give two rows, so the lost row in the last case can only
  // come from it.
  struct Case {
    const char* what;
    int soft, ignore;
    float nms;
    std::vector<Plant> plants;
    size_t rows;
  };
  // Class probability with logit 6 is 0.99505: B's score is 0.99505 · obj.
  const Case cases[] = {
      {"hard, same class", 0, 0, 0.1f, {a(0), b(0, 0.9f)}, 1},
      {"hard, same class, axis-aligned", 0, 1, 0.1f, {a(0), b(0, 0.9f)}, 1},
      {"hard, overlap below the threshold", 0, 0, 0.2f, {a(0), b(0, 0.9f)}, 2},
      {"hard, other class", 0, 0, 0.1f, {a(0), b(1, 0.9f)}, 2},
      {"soft, decayed score above the threshold", 1, 1, 0.1f, {a(0), b(0, 0.61f)}, 2},
      {"soft, decayed score below the threshold", 1, 1, 0.1f, {a(0), b(0, 0.52f)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    cfg.soft = c.soft;
    cfg.ignore_angle = c.ignore;
    cfg.nms = c.nms;
    const std::vector<Shape> shapes = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
    const Result r = run(cfg, heads_with(cfg, shapes, c.plants));
    ASSERT_EQ(r.status, 0);
    const auto rows = r.rig->rows();
    ASSERT_EQ(rows.size(), c.rows);
    // The first row is A in each case, since suppression works from the highest score down and
    // leaves the winner untouched.
    EXPECT_TRUE(near_row(rows[0], row_of(cfg, shapes, c.plants[0]), 2e-4f));
    // A box that stays keeps its own score, whatever the decay.
    if (c.rows == 2) {
      EXPECT_TRUE(near_row(rows[1], row_of(cfg, shapes, c.plants[1]), 2e-4f));
    }
  }
}

TEST(YoloOutput, EqualScoresKeepDecodingOrder) {
  // Decoding order is box slot, then row, then column; equal scores keep it.
  Config cfg;
  const std::vector<Shape> shapes = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
  std::vector<Plant> plants;
  // Each entry is slot, row, column. The cells are all different and the boxes are only 0.05 x
  // 0.04 of the grid, so none overlap and suppression removes nothing.
  const int cells[][3] = {{1, 0, 0}, {0, 2, 3}, {1, 2, 1}, {0, 0, 1}, {0, 1, 2}, {1, 1, 3}};
  for (const auto& c : cells) {
    // Plant takes x before y, hence c[2] ahead of c[1]. Objectness and class logit are the same
    // for all, which makes the scores equal.
    plants.push_back(Plant{0, 0, c[0], c[2], c[1], 0.5f, 0.5f, 0.05f, 0.04f, 0.0f, 0.9f, 1, 2.0f});
  }
  const Result r = run(cfg, heads_with(cfg, shapes, plants));
  ASSERT_EQ(r.status, 0);
  // Sorted by slot, row and column, the plants with indexes 3, 4, 1, 0, 5, 2 are expected. The
  // order of planting differs on purpose, so a result in that order would fail.
  std::vector<Plant> order = plants;
  std::sort(order.begin(), order.end(), [](const Plant& p, const Plant& q) {
    return std::make_tuple(p.k, p.y, p.x) < std::make_tuple(q.k, q.y, q.x);
  });
  const auto rows = r.rig->rows();
  ASSERT_EQ(rows.size(), order.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(near_row(rows[i], row_of(cfg, shapes, order[i]), 2e-4f)) << i;
  }
}

TEST(YoloOutput, AngleBeyondAQuarterExchangesTheSides) {
  // angle_version 1 reads the angle raw: (5.4 - 0) / 18 = 0.3 turns into -0.2
  // with w and h exchanged; the row then exchanges them back (h > w) and
  // moves -36 degrees to 54.
  Config cfg;
  cfg.version = 1;
  cfg.heads = 1;
  cfg.anchors = {2.0f, 2.0f};
  cfg.rotations = {0.0f};
  const std::vector<Shape> shapes = {{1, kGroup, 2, 2}};
  std::vector<Tensor> t =
      heads_with(cfg, shapes, {Plant{0, 0, 0, 1, 1, 0.5f, 0.5f, 0.4f, 0.2f, 0.0f, 0.9f, 0, 3.0f}});
  // Written over the planted angle because heads_with and row_of only describe fractions up to a
  // quarter. The two exchanges cancel out, so the row has the planted 0.4 x 0.2 again and 0.3 *
  // 180 = 54 degrees.
  t[0].at(0, 4, 1, 1) = 5.4f;
  const Result r = run(cfg, t);
  ASSERT_EQ(r.status, 0);
  const auto rows = r.rig->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][5], 0.4f, 1e-5f);
  EXPECT_NEAR(rows[0][6], 0.2f, 1e-5f);
  EXPECT_NEAR(rows[0][7], 54.0f, 1e-3f);

  cfg.ignore_angle = 1;  // no angle at all: sides as decoded, even when taller
  t = heads_with(cfg, shapes, {Plant{0, 0, 0, 1, 1, 0.5f, 0.5f, 0.1f, 0.3f, 0.0f, 0.9f, 0, 3.0f}});
  // The same raw angle as before must now have no effect, neither on the sides nor on the reported
  // degrees.
  t[0].at(0, 4, 1, 1) = 5.4f;
  const Result q = run(cfg, t);
  ASSERT_EQ(q.status, 0);
  ASSERT_EQ(q.rig->rows().size(), 1u);
  EXPECT_NEAR(q.rig->rows()[0][5], 0.1f, 1e-5f);
  EXPECT_NEAR(q.rig->rows()[0][6], 0.3f, 1e-5f);
  EXPECT_EQ(q.rig->rows()[0][7], 0.0f);
}

TEST(YoloOutput, ThresholdsAreStrict) {
  // An objectness exactly at the threshold fails; nothing passing gives no row.
  Config cfg;
  cfg.conf = 0.5f;
  const std::vector<Shape> shapes = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
  std::vector<Tensor> t =
      heads_with(cfg, shapes, {Plant{0, 0, 0, 1, 1, 0.5f, 0.5f, 0.1f, 0.1f, 0.0f, 0.9f, 0, 9.0f}});
  // Replaces the planted objectness of 0.9 by exactly the threshold.
  t[0].at(0, 5, 1, 1) = 0.0f;  // sigmoid(0) = 0.5
  const Result r = run(cfg, t);
  ASSERT_EQ(r.status, 0);
  // Finding no box is a success: the status stays 0 and an empty top, h = 0, tells the caller.
  EXPECT_EQ(r.rig->layer.tops[0].h, 0);
}

TEST(YoloOutput, HyperParameters) {
  // Starts with a space so that it can be appended to each prefix. It holds one anchor pair and
  // one rotation, which with a single head fits num_box 1 only.
  const std::string ok =
      " confidence_threshold: 0.5 nms_threshold: 0.4 biases: 10 biases: 12 rotations: 0";
  struct Case {
    std::string text;
    int32_t status;
  };
  // A number that cannot be read (x, y, w) gives the graph error, while a missing key, a value out
  // of range or a count that does not fit gives the value error. The entry with a lone
  // nms_threshold has no confidence_threshold, and the one with rotations: 0.3 lies beyond a
  // quarter.
  const Case cases[] = {
      {"num_class: 3 num_box: 1" + ok, 0},
      {"num_class: 3 num_box: 1 coords: 5" + ok, 0},
      {"num_class: 3 num_box: 1 coords: 4" + ok, ZRKCNN_ERR_VALUE},
      {"num_box: 1" + ok, ZRKCNN_ERR_VALUE},
      {"num_class: x num_box: 1" + ok, ZRKCNN_ERR_GRAPH},
      {"num_class: 0 num_box: 1" + ok, ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 ignore_angle: 2" + ok, ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 angle_version: -1" + ok, ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 is_soft_nms: y" + ok, ZRKCNN_ERR_GRAPH},
      {"num_class: 3 num_box: 1 nms_threshold: 0.4 biases: 10 biases: 12 rotations: 0",
       ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 confidence_threshold: 1.5 nms_threshold: 0.4 biases: 10 "
       "biases: 12 rotations: 0",
       ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1" + ok + " biases: 14", ZRKCNN_ERR_VALUE},  // three values
      {"num_class: 3 num_box: 1 confidence_threshold: 0.5 nms_threshold: 0.4 biases: 0 "
       "biases: 12 rotations: 0",
       ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 confidence_threshold: 0.5 nms_threshold: 0.4 biases: w "
       "biases: 12 rotations: 0",
       ZRKCNN_ERR_GRAPH},
      {"num_class: 3 num_box: 1 confidence_threshold: 0.5 nms_threshold: 0.4 biases: 10 "
       "biases: 12 rotations: 0.3",
       ZRKCNN_ERR_VALUE},
      {"num_class: 3 num_box: 1 confidence_threshold: 0.5 nms_threshold: 0.4 biases: 10 "
       "biases: 12",
       ZRKCNN_ERR_VALUE},
      {"num_class: 3" + ok, ZRKCNN_ERR_VALUE},             // no num_box
      {"num_class: 3 num_box: 2" + ok, ZRKCNN_ERR_VALUE},  // 1 x 1 != 1 x 2
  };
  for (const Case& c : cases) {
    // A fresh rig for each text, so a refused model leaves nothing behind for the next case. No
    // bottom is needed, as these checks only use the text and the number of bottoms.
    Rig rig(DET_SLOTS(yolo_output), 1);
    EXPECT_EQ(rig.build_model(c.text.c_str()), c.status) << c.text;
  }
  Rig none(DET_SLOTS(yolo_output), 1);
  EXPECT_EQ(none.build_model(nullptr), ZRKCNN_ERR_VALUE);

  // The first case: one anchor pair (10, 12), one rotation anchor, c = 9.
  Rig rig(DET_SLOTS(yolo_output), 1);
  // 9 channels are num_box 1 times 3 + 6, and the top gets room for one row per cell, 2 * 3 = 6.
  rig.set_bottom(0, Tensor(Shape{1, 9, 2, 3}));
  ASSERT_EQ(rig.build(cases[0].text.c_str()), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 6);
  Rig wrong(DET_SLOTS(yolo_output), 1);
  // The text is the one accepted above; the 10 channels are only found out once the model meets
  // its bottom, so this goes through build rather than build_model.
  wrong.set_bottom(0, Tensor(Shape{1, 10, 2, 3}));
  EXPECT_EQ(wrong.build(cases[0].text.c_str()), ZRKCNN_ERR_VALUE);
}

TEST(YoloOutput, ShapesAndCapacity) {
  Config cfg;
  {
    // Three anchors over two heads pass the count check but cannot be split.
    Rig rig(DET_SLOTS(yolo_output), 2);
    // rotations 2 x anchors 3 = 2 heads x num_box 3
    std::string text =
        "num_class: 3 num_box: 3 confidence_threshold: 0.5 nms_threshold: 0.4 "
        "biases: 1 biases: 1 biases: 2 biases: 2 biases: 3 biases: 3 "
        "rotations: 0 rotations: 0.1";
    rig.set_bottom(0, Tensor(Shape{1, 3 * kGroup, 2, 2}));
    rig.set_bottom(1, Tensor(Shape{1, 3 * kGroup, 2, 2}));
    EXPECT_EQ(rig.build(text.c_str()), ZRKCNN_ERR_VALUE);
  }
  {
    Rig rig(DET_SLOTS(yolo_output), 2);
    rig.set_bottom(0, Tensor(Shape{2, 2 * kGroup, 3, 4}));
    rig.set_bottom(1, Tensor(Shape{1, 2 * kGroup, 2, 2}));  // fewer images than bottom 0
    EXPECT_EQ(rig.build(cfg.text().c_str()), ZRKCNN_ERR_VALUE);
  }
  Rig rig(DET_SLOTS(yolo_output), 2);
  rig.set_bottom(0, Tensor(Shape{1, 2 * kGroup, 3, 4}));
  rig.set_bottom(1, Tensor(Shape{1, 2 * kGroup, 2, 2}));
  ASSERT_EQ(rig.build(cfg.text().c_str()), 0);
  // Room for the worst case, in which each box slot of each cell of both heads gives a row: 32.
  EXPECT_EQ(rig.layer.tops[0].h, (12 + 4) * 2);
  // A smaller input runs in the storage of the larger one; a larger is refused.
  rig.set_bottom(0, Tensor(Shape{1, 2 * kGroup, 2, 4}));
  EXPECT_EQ(rig.run(), 0);
  // A forward leaves the number of rows found in h, so reshape is called to write the upper bound
  // for the present bottoms again, here 24.
  EXPECT_EQ(zrkcnn_yolo_output_reshape(rig.layer.instance_data, &rig.layer), 0);
  EXPECT_EQ(rig.layer.tops[0].h, (8 + 4) * 2);
  // (16 + 4) * 2 = 40 rows could be needed, more than the 32 the top was built for, so the forward
  // has to refuse before it writes.
  rig.set_bottom(0, Tensor(Shape{1, 2 * kGroup, 4, 4}));
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
  rig.set_bottom(0, Tensor(Shape{1, 2 * kGroup + 1, 3, 4}));
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
  // Half-precision bottoms have no conversion: the forward fails with no row.
  rig.set_bottom(0, Tensor(Shape{1, 2 * kGroup, 3, 4}));
  // Only the type tag is changed. The shape is the one that was built, so the error comes from the
  // type and not from the size checks.
  rig.bottoms[0].data_type = ZRKCNN_DT_F16;
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(rig.layer.tops[0].h, 0);
  EXPECT_EQ(zrkcnn_yolo_output_forward(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_yolo_output_reshape(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
}

TEST(YoloOutput, RandomHeadsStayInsideTheTop) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // All choices of a run come from these 16 numbers, so a failing seed reproduces the same
    // configuration. pick[11] to pick[13] are the heights of up to three heads.
    const std::vector<float> pick = det_test::noise(16, seed, 0.0f, 1.0f);
    Config cfg;
    cfg.heads = 1 + (int)(pick[0] * 3);
    cfg.anchors.clear();
    const int per_head = 1 + (int)(pick[1] * 2);
    for (int a = 0; a < per_head * cfg.heads; ++a) {
      // Every anchor pair of a seed has the same two values; only their number varies with
      // per_head and heads.
      cfg.anchors.push_back(0.5f + 3.0f * pick[2]);
      cfg.anchors.push_back(0.5f + 3.0f * pick[3]);
    }
    cfg.rotations = {0.0f};
    if (pick[4] > 0.5f) cfg.rotations.push_back(-0.2f);
    // A low threshold against logits between -6 and 6 lets many boxes through, which fills the top
    // and keeps suppression busy.
    cfg.conf = 0.02f + 0.2f * pick[5];
    cfg.nms = pick[6];
    cfg.soft = pick[7] > 0.5f;
    cfg.ignore_angle = pick[8] > 0.7f;
    cfg.version = pick[9] > 0.5f;
    const int images = 1 + (int)(pick[10] * 3);
    std::vector<Tensor> heads;
    for (int b = 0; b < cfg.heads; ++b) {
      // num_box() reads heads, anchors and rotations, so those have to be settled before the
      // shapes are made. Adding b gives each head its own width.
      const Shape s{images, cfg.num_box() * kGroup, 1 + (int)(pick[11 + b] * 7),
                    1 + (int)(pick[14] * 6) + b};
      heads.emplace_back(s);
      heads.back().v = det_test::noise(s.count(), seed * 31 + b, -6.0f, 6.0f);
    }
    const Result r = run(cfg, heads);
    ASSERT_EQ(r.status, 0);
    const ZRKCNN_BLOB& top = r.rig->layer.tops[0];
    int64_t cells = 0;
    for (const Tensor& h : heads) cells += h.s.plane() * cfg.num_box();
    // The bound is one row for each slot of each cell in each image, before any suppression.
    EXPECT_LE(top.h, images * cells);
    for (const auto& row : r.rig->rows()) {
      EXPECT_GE(row[1], 0.0f);
      EXPECT_LT(row[1], (float)kClasses);
      // The reported score is objectness times class probability, and it too has to be above the
      // threshold, not the objectness alone.
      EXPECT_GT(row[2], cfg.conf);
    }
  }
}

// ---- nets through the entry points --------------------------------------------

TEST(YoloOutput, NetsOfTheThreeNamesAndTheirThresholds) {
  Config cfg;
  cfg.conf = 0.3f;
  const std::vector<Shape> shapes = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
  const std::vector<Plant> plants = {
      {0, 0, 0, 1, 2, 0.4f, 0.6f, 0.10f, 0.12f, 0.05f, 0.95f, 0, 3.0f},  // score 0.869
      {0, 1, 1, 1, 1, 0.5f, 0.5f, 0.12f, 0.12f, -0.2f, 0.70f, 1, 3.0f},  // score 0.640
  };
  const std::vector<Tensor> heads = heads_with(cfg, shapes, plants);
  for (const char* type :
       {"YoloDetectionOutput", "YOLOV3_DetectionOutput", "ObjectDetectionOutput"}) {
    SCOPED_TRACE(type);
    // Net b is built on the model of a, so the two have separate instances but one set of
    // thresholds. Each type name gets a new model, which brings the thresholds back to 0.3 and
    // 0.4.
    det_test::DetNet a, b;
    ASSERT_EQ(
        a.build(det_test::det_model('2', 0, {{1, 18, 3, 4}, {1, 18, 2, 2}}, type, cfg.text())), 0);
    ASSERT_EQ(b.build_on(a.model), 0);
    std::vector<std::vector<float>> rows;
    ASSERT_EQ(a.run(heads, &rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(near_row(rows[0], row_of(cfg, shapes, plants[0]), 2e-4f));
    EXPECT_TRUE(near_row(rows[1], row_of(cfg, shapes, plants[1]), 2e-4f));

    float got[4] = {0, 0, 0, 0};
    // The size is in bytes: four floats, with the confidence threshold first and the suppression
    // threshold second.
    ASSERT_EQ(ZRKCNN_GetConfig(a.net->net, 4105, got, 16), 0);
    EXPECT_FLOAT_EQ(got[0], 0.3f);
    EXPECT_FLOAT_EQ(got[1], 0.4f);
    // 4105 on one net reaches the other: the thresholds belong to the model.
    float set[4] = {0.7f, 0.4f, 0, 0};
    ASSERT_EQ(ZRKCNN_SetConfig(a.net->net, 4105, set, 16), 0);
    ASSERT_EQ(b.run(heads, &rows), 0);
    // At 0.7 the second plant falls out with an objectness of 0.70 and a score of 0.637, while the
    // first stays with 0.864.
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_EQ(ZRKCNN_GetConfig(b.net->net, 4105, got, 16), 0);
    EXPECT_FLOAT_EQ(got[0], 0.7f);
    float set12[4] = {0.9f, 0.4f, 0, 0};
    ASSERT_EQ(ZRKCNN_SetConfig(b.net->net, 4112, set12, 16), 0);
    ASSERT_EQ(a.run(heads, &rows), 0);
    // At 0.9 the first plant still has an objectness of 0.95, but its score of 0.864 is too low,
    // so the product must be what is compared. This time the value was set through b and read by
    // a.
    EXPECT_EQ(rows.size(), 0u);
    float bad[4] = {NAN, 0.4f, 0, 0};
    // A NaN is refused as a whole: the value read afterwards is the 0.9 set before, not a partly
    // written pair.
    EXPECT_EQ(ZRKCNN_SetConfig(a.net->net, 4105, bad, 16), ZRKCNN_ERR_VALUE);
    ASSERT_EQ(ZRKCNN_GetConfig(a.net->net, 4105, got, 16), 0);
    EXPECT_FLOAT_EQ(got[0], 0.9f);
  }
}

TEST(YoloOutput, InstanceThresholdsReachOnlyObjectDetectionOutput) {
  Config cfg;
  for (const char* type : {"ObjectDetectionOutput", "YoloDetectionOutput"}) {
    SCOPED_TRACE(type);
    det_test::DetNet n;
    ASSERT_EQ(n.build(det_test::det_model('2', 0x90001, {{1, 18, 3, 4}, {1, 18, 2, 2}}, type,
                                          cfg.text())),
              0);
    float set[3] = {0.25f, 0.3f, 0};
    // The call succeeds for both type names; whether it reached the layer only shows in the
    // thresholds read below.
    ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4114, set, 12), 0);
    ZRKCNN_THRESHOLD_REFS refs{};
    // refs receives pointers to the thresholds in the model record, so it is valid only while n
    // keeps its model alive.
    ASSERT_EQ(zrkcnn_yolo_output_thresholds(n.model->model->layers[1].model_data, &refs), 0);
    const bool object = std::string(type) == "ObjectDetectionOutput";
    EXPECT_FLOAT_EQ(*refs.confidence_threshold, object ? 0.25f : 0.5f);
    EXPECT_FLOAT_EQ(*refs.nms_threshold, object ? 0.3f : 0.4f);
  }
}

}  // namespace

namespace {

TEST(YoloOutput, TwoNetsOfOneModelOnTwoThreads) {
  Config cfg;
  const std::vector<Shape> full = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
  // Smaller grids than the model declares, so the second net works on other shapes than the first
  // at the same time. A net that used state of the other would give different rows.
  const std::vector<Shape> small = {{1, 2 * kGroup, 2, 3}, {1, 2 * kGroup, 1, 2}};
  const std::vector<Tensor> a =
      heads_with(cfg, full,
                 {{0, 0, 0, 3, 2, 0.4f, 0.6f, 0.10f, 0.12f, 0.05f, 0.95f, 0, 3.0f},
                  {0, 1, 1, 1, 1, 0.5f, 0.5f, 0.12f, 0.12f, -0.2f, 0.70f, 1, 3.0f}});
  const std::vector<Tensor> b =
      heads_with(cfg, small, {{0, 0, 1, 2, 1, 0.3f, 0.3f, 0.20f, 0.10f, 0.1f, 0.9f, 2, 4.0f}});
  det_test::expect_concurrent_nets_agree(det_test::det_model('2', 0, {{1, 18, 3, 4}, {1, 18, 2, 2}},
                                                             "YoloDetectionOutput", cfg.text()),
                                         a, b);
}

}  // namespace

namespace {

// A box whose width, height or angle channel is not finite gives no row and
// suppresses nothing; the finite boxes beside it come back as before.
TEST(YoloOutput, NetsDropBoxesWithNonFiniteChannels) {
  Config cfg;
  cfg.conf = 0.3f;
  const std::vector<Shape> shapes = {{1, 2 * kGroup, 3, 4}, {1, 2 * kGroup, 2, 2}};
  const std::vector<Plant> kept = {
      {0, 0, 0, 1, 2, 0.4f, 0.6f, 0.10f, 0.12f, 0.05f, 0.95f, 0, 3.0f},
      {0, 1, 1, 1, 1, 0.5f, 0.5f, 0.12f, 0.12f, -0.2f, 0.70f, 1, 3.0f},
  };
  // Over the second kept box, scored higher, same class.
  const Plant over{0, 1, 0, 1, 1, 0.5f, 0.5f, 0.12f, 0.12f, -0.2f, 0.95f, 1, 3.0f};
  const Plant apart{0, 0, 1, 3, 0, 0.5f, 0.5f, 0.10f, 0.10f, 0.0f, 0.90f, 2, 3.0f};
  struct Case {
    const char* name;
    std::vector<Plant> spoilt;
    int channel;  // within the box's group: 2 width, 3 height, 4 angle; -1 none
    float value;
  } cases[] = {
      {"finite boxes as before", {}, -1, 0.0f},
      {"a NaN width", {apart}, 2, NAN},
      {"a NaN height over a kept box", {over}, 3, NAN},
      {"an infinite width over a kept box", {over}, 2, INFINITY},
      {"a NaN angle over a kept box", {over}, 4, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Plant> plants = kept;
    plants.insert(plants.end(), c.spoilt.begin(), c.spoilt.end());
    std::vector<Tensor> heads = heads_with(cfg, shapes, plants);
    // Spoils one channel after planting, leaving objectness and class logits high, so the box can
    // only be dropped for the value itself. The first case has no spoilt plants and never uses its
    // channel of -1.
    for (const Plant& p : c.spoilt) heads[p.head].at(p.image, p.k * kGroup + c.channel, p.y, p.x) = c.value;
    det_test::DetNet net;
    ASSERT_EQ(net.build(det_test::det_model('2', 0, {{1, 18, 3, 4}, {1, 18, 2, 2}},
                                            "YoloDetectionOutput", cfg.text())),
              0);
    std::vector<std::vector<float>> rows;
    ASSERT_EQ(net.run(heads, &rows), 0);
    EXPECT_EQ(rows.size(), 2u);
    // The rows are indexed below, so a wrong count must skip them; continue lets the remaining
    // cases still run.
    if (rows.size() != 2u) continue;
    EXPECT_TRUE(near_row(rows[0], row_of(cfg, shapes, kept[0]), 2e-4f));
    EXPECT_TRUE(near_row(rows[1], row_of(cfg, shapes, kept[1]), 2e-4f));
  }
}

}  // namespace
