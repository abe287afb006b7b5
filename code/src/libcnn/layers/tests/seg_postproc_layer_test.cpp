// SegPost and SegMultiClsPost: planted boxes written as score peaks and
// regression maps come back as kept rows and an instance map (axis-aligned
// and rotated, one class and several); thresholds, refusals, random maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

// Status for a required hyper key that is absent. kModelErr below covers values that cannot be
// read or do not fit.
constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kModelErr = (int32_t)0x80000031;
// W x H is the size of the image and of the score maps; MW x MH is the larger grid given as
// max_width and max_height. The two differ on purpose in these cases: the instance map is read
// with row step W, not MW.
constexpr int W = 30, H = 20, MW = 36, MH = 24;

// The size (w, h) and the covered pixels are independent: the first planted box is 40 x 20 but
// paints only 7 x 7 pixels. The size goes into the regression maps, the pixels into the score
// maps. cls is a plane index, with 0 as background.
struct Box {
  float cx, cy, w, h, angle, score;
  int cls;
  int x0, y0, x1, y1;  // pixels it covers (inclusive)
};

// Per pixel of a box: foreground above background, the box's regression
// values, and a score that falls off from the centre pixel, the only one
// above the threshold 0.7.
struct SegMaps {
  // Planes follow one another, each W * H floats: bgfg holds background then foreground, cls one
  // plane per class.
  std::vector<float> bgfg, weight, reg, cls;
  // Floats in one output row: w, h, centre x, centre y, the angle when C is 6, and the score last.
  // The score is not a regression value, so reg has C - 1 planes.
  int C;
  SegMaps(const std::vector<Box>& boxes, int C_, int K) : C(C_) {
    bgfg.assign(2 * W * H, 0.0f);
    // Background is 0.5 everywhere and foreground 0 outside the boxes, so foreground wins only
    // where a box is painted.
    for (int i = 0; i < W * H; ++i) bgfg[i] = 0.5f;
    weight.assign(W * H, 1.0f);
    reg.assign((size_t)(C - 1) * W * H, 0.0f);
    cls.assign((size_t)K * W * H, 0.0f);
    for (int i = 0; i < W * H; ++i) cls[i] = 0.5f;
    for (const Box& b : boxes)
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
          const int i = y * W + x;
          const bool centre = x == (int)b.cx && y == (int)b.cy;
          // 0.6 beats the background 0.5 but stays under the threshold 0.7: the pixel belongs to
          // the instance without being a peak of its own.
          const float s = centre ? b.score : 0.6f;
          bgfg[W * H + i] = s;
          // A box whose class has no plane is left out of cls; writing it would run past the end
          // when K is 1.
          if (b.cls < K) cls[(size_t)b.cls * W * H + i] = s;
          // Sizes are stored as log10 relative to 50, so 40 becomes log10(0.8), about -0.097, and
          // 50 becomes 0.
          reg[i] = std::log10(b.w / 50.0f);
          reg[W * H + i] = std::log10(b.h / 50.0f);
          // The offset to the centre is counted in half sizes, so every pixel of a box decodes to
          // the same centre. For cx 6 and w 40, pixel 3 stores 3 / 20 = 0.15, and 3 + 0.15 * 20 is
          // 6 again.
          reg[2 * W * H + i] = (b.cx - (float)x) / (b.w / 2);
          reg[3 * W * H + i] = (b.cy - (float)y) / (b.h / 2);
          if (C == 6) reg[4 * W * H + i] = b.angle;
        }
  }
};

std::string seg_text(int min_distance = 2, float threshold = 0.7f) {
  return "min_distance:" + std::to_string(min_distance) +
         ",threshold:" + std::to_string(threshold) + ",nms_th:0.3,max_width:" +
         std::to_string(MW) + ",max_height:" + std::to_string(MH) +
         ",img_width:" + std::to_string(W) + ",img_height:" + std::to_string(H);
}

// Takes one layer through model and create, leaving the run to the test. If model fails, create_st
// stays 0, so a check for 1 catches that too. The input blobs are members because the layer is
// given their addresses and run comes later.
struct SegRun {
  direct_rig::Layer l;
  direct_rig::Blob b0, b1, b2;
  int32_t model_st = 0, create_st = 0;
  SegRun(const char* type, const std::string& text, const SegMaps& m, int K) {
    model_st = l.model(type, text, 3, 2);
    if (model_st != 1) return;
    // The two types take their inputs in different orders: scores, weight, regression for SegPost;
    // weight, regression, class scores for SegMultiClsPost.
    if (std::string(type) == "SegPost") {
      b0 = direct_rig::Blob::floats({1, 2, H, W}, m.bgfg);
      b1 = direct_rig::Blob::floats({1, 1, H, W}, m.weight);
      b2 = direct_rig::Blob::floats({1, m.C - 1, H, W}, m.reg);
    } else {
      b0 = direct_rig::Blob::floats({1, 1, H, W}, m.weight);
      b1 = direct_rig::Blob::floats({1, m.C - 1, H, W}, m.reg);
      b2 = direct_rig::Blob::floats({1, K, H, W}, m.cls);
    }
    create_st = l.create({&b0.b, &b1.b, &b2.b}, 2);
  }
  const int32_t* map() const { return static_cast<const int32_t*>(l.layer.output_blobs[0].host_data); }
  const float* rows() const { return static_cast<const float*>(l.layer.output_blobs[1].host_data); }
};

// Rows sorted by score come first in the records; each box's pixels carry
// its 1-based rank, every other pixel 0.
void expect_instances(const int32_t* map, const float* rows, const std::vector<Box>& boxes,
                      int C) {
  // A rank is one plus the number of boxes with a higher score: 0.9, 0.95, 0.8 give 2, 1, 3.
  // Scores within one call must differ, or two boxes would share a rank and a row.
  std::vector<int> rank(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    rank[i] = 1;
    for (size_t j = 0; j < boxes.size(); ++j) rank[i] += boxes[j].score > boxes[i].score;
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "box " << i);
    const float* r = rows + (size_t)(rank[i] - 1) * C;
    // Sizes pass through log10 and back, so they get the widest tolerance; angle and score are
    // compared to within float rounding.
    EXPECT_NEAR(r[0], boxes[i].w, 1e-3f);
    EXPECT_NEAR(r[1], boxes[i].h, 1e-3f);
    EXPECT_NEAR(r[2], boxes[i].cx, 1e-4f);
    EXPECT_NEAR(r[3], boxes[i].cy, 1e-4f);
    if (C == 6) {
      EXPECT_FLOAT_EQ(r[4], boxes[i].angle);
    }
    EXPECT_FLOAT_EQ(r[C - 1], boxes[i].score);
  }
  // Mismatches are counted and checked once, so a wrong map gives one failure instead of up to
  // 600.
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int want = 0;
      for (size_t i = 0; i < boxes.size(); ++i)
        if (x >= boxes[i].x0 && x <= boxes[i].x1 && y >= boxes[i].y0 && y <= boxes[i].y1)
          want = rank[i];
      wrong += map[y * W + x] != want;
    }
  EXPECT_EQ(wrong, 0);
}

// The decoded boxes overlap, but unrotated the worst pair, second and third, shares 480 of a union
// of 1896, about 0.25. That is under nms_th 0.3, so all three must be kept.
TEST(SegPostForward, PlantedBoxesBecomeInstances) {
  const std::vector<Box> boxes = {{6, 5, 40, 20, 0.3f, 0.9f, 1, 3, 2, 9, 8},
                                  {20, 12, 30, 60, -0.2f, 0.95f, 1, 16, 9, 24, 16},
                                  {27, 3, 24, 24, 0.0f, 0.8f, 1, 26, 1, 29, 5}};
  for (int C : {5, 6}) {
    SCOPED_TRACE(C);
    const SegMaps m(boxes, C, 2);
    SegRun run("SegPost", seg_text(), m, 2);
    ASSERT_EQ(run.model_st, 1);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    expect_instances(run.map(), run.rows(), boxes, C);
  }
}

TEST(SegPostForward, NoPeakGivesAnEmptyMap) {
  const SegMaps m({}, 5, 2);
  SegRun run("SegPost", seg_text(), m, 2);
  ASSERT_EQ(run.create_st, 1);
  // Fills the map with a non-zero pattern, so the zeros checked below must have been written by
  // the run.
  std::memset(run.l.layer.output_blobs[0].host_data, 0x7f, MW * MH * 4);
  ASSERT_EQ(run.l.run(), 1);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(run.map()[i], 0) << i;
}

TEST(SegPostForward, ScoreAtThresholdIsDroppedByOneTypeOnly) {
  // The centre score equals the threshold: SegPost's gathering wants more,
  // SegMultiClsPost's anything above 0.
  const std::vector<Box> boxes = {{10, 10, 40, 40, 0, 0.75f, 1, 8, 8, 12, 12}};
  // 0.75 is exact both in binary and in the six decimals of the hyper text, so score and threshold
  // are truly equal.
  const SegMaps m(boxes, 5, 2);
  SegRun single("SegPost", seg_text(2, 0.75f), m, 2);
  ASSERT_EQ(single.l.run(), 1);
  EXPECT_EQ(single.map()[10 * W + 10], 0);
  SegRun multi("SegMultiClsPost", seg_text(2, 0.75f), m, 2);
  ASSERT_EQ(multi.l.run(), 1);
  EXPECT_EQ(multi.map()[10 * W + 10], 1);
}

TEST(SegMultiClsPostForward, EachClassInItsOwnRegion) {
  const std::vector<Box> c1 = {{6, 5, 40, 20, 0, 0.9f, 1, 3, 2, 9, 8},
                               {22, 14, 30, 30, 0, 0.8f, 1, 19, 11, 25, 17}};
  const std::vector<Box> c2 = {{24, 4, 20, 20, 0, 0.85f, 2, 22, 2, 26, 6}};
  std::vector<Box> all = c1;
  all.insert(all.end(), c2.begin(), c2.end());
  const SegMaps m(all, 5, 3);
  SegRun run("SegMultiClsPost", seg_text(), m, 3);
  ASSERT_EQ(run.model_st, 1);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  // Background has no region: three planes give two maps, and 2 * 5 = 10 for the rows.
  EXPECT_EQ(run.l.out(0).shape[0], 2);
  EXPECT_EQ(run.l.out(1).shape[0], 10);
  {
    SCOPED_TRACE("class 1");
    expect_instances(run.map(), run.rows(), c1, 5);
  }
  {
    SCOPED_TRACE("class 2");
    // Each class region has room for one row per pixel, so class 2 starts 5 * W * H floats in. Its
    // ranks start again at 1.
    expect_instances(run.map() + W * H, run.rows() + 5 * W * H, c2, 5);
  }
  // One class plane only: nothing to do, the tops stay as they were.
  const SegMaps one(all, 5, 1);
  SegRun k1("SegMultiClsPost", seg_text(), one, 1);
  ASSERT_EQ(k1.create_st, 1);
  EXPECT_EQ(k1.l.run(), 1);
}

TEST(SegPostForward, MinDistanceRules) {
  // Two neighbouring cells with equal scores are both peaks; suppression
  // keeps one. A negative distance skips the window: every cell over the
  // threshold is a peak, and the same boxes are suppressed away.
  std::vector<Box> boxes = {{10, 10, 40, 40, 0, 0.9f, 1, 8, 8, 12, 12}};
  SegMaps m(boxes, 5, 2);
  // Raises the right-hand neighbour of the centre to the same score. Its offset is -1 / 20, so it
  // decodes to the same centre and size, and suppression sees two identical boxes.
  m.bgfg[W * H + 10 * W + 11] = 0.9f;
  for (int d : {2, 0, -1}) {
    SCOPED_TRACE(d);
    SegRun run("SegPost", seg_text(d), m, 2);
    ASSERT_EQ(run.l.run(), 1);
    EXPECT_EQ(run.map()[10 * W + 10], 1);
    int most = 0;
    for (int i = 0; i < W * H; ++i) most = std::max(most, run.map()[i]);
    // A second kept box would have left a 2 in the map.
    EXPECT_EQ(most, 1);
  }
  // A size value of exactly 0 decodes to 50.
  SegMaps fifty(boxes, 5, 2);
  // Clears only the two size planes. The peak sits on the box centre, where the offsets are 0, so
  // the new size does not move it.
  for (int i = 0; i < 2 * W * H; ++i) fifty.reg[i] = 0.0f;
  SegRun run("SegPost", seg_text(), fifty, 2);
  ASSERT_EQ(run.l.run(), 1);
  EXPECT_EQ(run.rows()[0], 50.0f);
  EXPECT_EQ(run.rows()[1], 50.0f);
}

// Bad hyper text fails in model, with the same status for both types; plane counts and map sizes
// are checked in create.
TEST(SegPostRefusals, StatusTable) {
  struct Bad {
    const char* what;
    std::string text;
    int32_t st;
  };
  const std::string base = seg_text();
  const Bad texts[] = {
      {"no threshold", "min_distance:1,nms_th:0.3,max_width:8,max_height:8,img_width:8,img_height:8",
       kNullPtr},
      {"no img_height", "min_distance:1,threshold:0.5,nms_th:0.3,max_width:8,max_height:8,img_width:8",
       kNullPtr},
      {"unreadable nms_th", "min_distance:1,threshold:0.5,nms_th:x,max_width:8,max_height:8,img_width:8,img_height:8",
       kModelErr},
      {"image wider than the grid", "min_distance:1,threshold:0.5,nms_th:0.3,max_width:8,max_height:8,img_width:9,img_height:8",
       kModelErr},
      {"image taller than the grid", "min_distance:1,threshold:0.5,nms_th:0.3,max_width:8,max_height:8,img_width:8,img_height:9",
       kModelErr},
  };
  for (const Bad& k : texts) {
    SCOPED_TRACE(k.what);
    for (const char* type : {"SegPost", "SegMultiClsPost"}) {
      direct_rig::Layer l;
      EXPECT_EQ(l.model(type, k.text, 3, 2), k.st);
    }
  }
  struct Shape {
    const char* what;
    const char* type;
    // Plane counts of the three inputs in the order the type takes them, then the height of all
    // three maps.
    int c0, c1, c2, h;
    int32_t st;
  };
  const Shape shapes[] = {
      {"three regression planes", "SegPost", 2, 1, 3, H, kModelErr},
      {"six regression planes", "SegPost", 2, 1, 6, H, kModelErr},
      {"five regression planes, rotated", "SegPost", 2, 1, 5, H, 1},
      {"one score plane", "SegPost", 1, 1, 4, H, kModelErr},
      {"maps smaller than the image", "SegPost", 2, 1, 4, H - 1, kModelErr},
      {"multi-class rotated", "SegMultiClsPost", 1, 5, 3, H, kModelErr},
      {"multi-class", "SegMultiClsPost", 1, 4, 3, H, 1},
  };
  for (const Shape& k : shapes) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model(k.type, base, 3, 2), 1);
    direct_rig::Blob a = direct_rig::Blob::floats({1, k.c0, k.h, W}, std::vector<float>(k.c0 * k.h * W));
    direct_rig::Blob b = direct_rig::Blob::floats({1, k.c1, k.h, W}, std::vector<float>(k.c1 * k.h * W));
    direct_rig::Blob c = direct_rig::Blob::floats({1, k.c2, k.h, W}, std::vector<float>(k.c2 * k.h * W));
    EXPECT_EQ(l.create({&a.b, &b.b, &c.b}, 2), k.st);
  }
  direct_rig::Layer two;
  // Model accepts two inputs; the missing third is refused by create.
  ASSERT_EQ(two.model("SegPost", base, 2, 2), 1);
  direct_rig::Blob a = direct_rig::Blob::floats({1, 2, H, W}, std::vector<float>(2 * H * W));
  EXPECT_EQ(two.create({&a.b, &a.b}, 2), kModelErr);
}

// No reference here: random maps must give status 1 from create and run. Threshold 0.3 leaves
// about 70% of the cells as candidates, and regression values within 0.5 of zero decode to sizes
// from about 16 to 158, often far larger than the 30 x 20 image.
TEST(SegPostForward, RandomMapsStayInsideTheTops) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), r(-0.5f, 0.5f);
  for (const char* type : {"SegPost", "SegMultiClsPost"}) {
    SCOPED_TRACE(type);
    const bool single = std::string(type) == "SegPost";
    const int C = single ? 6 : 5, K = 4;
    SegMaps m({}, C, K);
    for (float& v : m.bgfg) v = u(rng);
    for (float& v : m.cls) v = u(rng);
    for (float& v : m.reg) v = r(rng);
    SegRun run(type, seg_text(1, 0.3f), m, K);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
  }
}

}  // namespace
