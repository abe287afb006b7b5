// The instance segmentation algorithm: segment maps and contours from planted
// masks, and the checks of its records.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/instseg/zrk_instance_seg.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using cnn_test::Algo;
using cnn_test::Image;

ZrkCnnBox box(float cx, float cy, float w, float h, float score = 0.9f) {
  ZrkCnnBox b;
  b.score = score;
  b.box = ZRK_ROTATED_RECT{cx, cy, w, h, 0.0f};
  return b;
}

// A side x side mask with the value 1 on the planted cells, else 0.
std::vector<float> mask(int32_t side, const std::vector<std::pair<int, int>>& on) {
  std::vector<float> m((size_t)side * side, 0.0f);
  for (const auto& p : on) m[(size_t)p.second * side + p.first] = 1.0f;
  return m;
}

std::vector<float> full(int32_t side) { return std::vector<float>((size_t)side * side, 1.0f); }

TEST(ZrkInstanceSeg, SegmentMapsFollowThePlantedInstances) {
  Image map(64, 48, ZRK_IMG_MONO8, 77);  // old contents are cleared
  // A: box 10..30 x 4..20, all set; B: the diagonal cells of a 4 x 4 mask
  // over 30..46 x 20..36; C overlaps A, which keeps the common pixels.
  const std::vector<float> ma = full(8), mb = mask(4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}),
                           mc = full(2);
  std::vector<ZrkCnnBox> boxes = {box(20, 12, 20, 16), box(38, 28, 16, 16), box(28, 18, 8, 8)};
  std::vector<ZrkInstanceMask> masks = {{ma.data(), 8}, {mb.data(), 4}, {mc.data(), 2}};
  std::vector<TQL_INSTANCE_SEG_ITEM> items(3);
  zrk_instance_paint(boxes, masks, 0.5f, map.rec, &items);
  std::vector<int64_t> count(4, 0);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t v = map.bytes[0][(size_t)y * map.rec.pitch[0] + x];
      ASSERT_LE(v, 3);
      ++count[v];
      const bool in_a = x >= 10 && x < 30 && y >= 4 && y < 20;
      const int bx = (x - 30) / 4, by = (y - 20) / 4;
      const bool in_b = x >= 30 && x < 46 && y >= 20 && y < 36 && bx == by;
      const bool in_c = x >= 24 && x < 32 && y >= 14 && y < 22;
      const int expected = in_a ? 1 : in_b ? 2 : in_c ? 3 : 0;
      ASSERT_EQ(v, expected) << x << "," << y;
    }
  }
  EXPECT_EQ(count[1], 20 * 16);
  EXPECT_EQ(count[2], 4 * 16);
  // Contours enclose the painted pixels with 3 to 16 vertices in image pixels.
  for (size_t k = 0; k < 3; ++k) {
    const TQL_INSTANCE_SEG_ITEM& it = items[k];
    ASSERT_GE(it.point_count, 3) << k;
    ASSERT_LE(it.point_count, 16) << k;
  }
  // A's hull is its rectangle's four corners.
  std::set<std::pair<int, int>> a_points;
  for (int i = 0; i < items[0].point_count; ++i)
    a_points.insert({items[0].contour[i].x, items[0].contour[i].y});
  EXPECT_EQ(a_points, (std::set<std::pair<int, int>>{{10, 4}, {30, 4}, {30, 20}, {10, 20}}));
}

TEST(ZrkInstanceSeg, ContoursStayWithinSixteenPointsOrFallBackToTheBox) {
  Image map(64, 64);
  // A disc-like mask has a hull of many vertices; an empty one has none.
  std::vector<float> disc((size_t)32 * 32, 0.0f);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 15.0 * 15.0)
        disc[(size_t)y * 32 + x] = 0.8f;
  const std::vector<float> none((size_t)4 * 4, 0.2f);
  std::vector<ZrkCnnBox> boxes = {box(20, 20, 32, 32), box(50, 50, 10, 6)};
  std::vector<ZrkInstanceMask> masks = {{disc.data(), 32}, {none.data(), 4}};
  std::vector<TQL_INSTANCE_SEG_ITEM> items(2);
  zrk_instance_paint(boxes, masks, 0.5f, map.rec, &items);
  EXPECT_EQ(items[0].point_count, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_GE(items[0].contour[i].x, 4);
    EXPECT_LE(items[0].contour[i].x, 36);
  }
  ASSERT_EQ(items[1].point_count, 4);  // nothing painted: the box
  EXPECT_EQ(items[1].contour[0].x, 45);
  EXPECT_EQ(items[1].contour[0].y, 47);
  EXPECT_EQ(items[1].contour[2].x, 55);
  EXPECT_EQ(items[1].contour[2].y, 53);
}

// Blocks of the value 200 with one pixel of 255 that the net marks.
struct Planted {
  int32_t x, y, w, h;  // the block, image pixels
  int32_t mx, my;      // the marked pixel
};

TEST(ZrkInstanceSeg, InstancesOfTheNetInImagePixelsAndTheSegmentMap) {
  zrk_test::HeadNetInput hin;
  hin.width = hin.height = 64;
  hin.subtype = 0x90001;
  const Planted planted[] = {
      {28, 26, 5, 5, 30, 28}, {50, 40, 4, 6, 51, 42}, {14, 50, 6, 3, 16, 51}};
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    size_t expected;  // the first items of planted, in that order
  };
  const Case cases[] = {
      {{{"MaxObjNum", "5"}}, 3},
      {{}, 1},                                       // MaxObjNum 1
      {{{"MaxObjNum", "5"}, {"MinScore", "1"}}, 0},  // nothing found: a cleared map
  };
  for (const Case& c : cases) {
    Algo a(CreateZRKInstanceSeg(TQL_ALGORITHM_INSTANCE_SEG, TQL_DEVICE_CPU),
           zrk_test::instance_head_net(hin, 8, 8, {"pin"}), TQL_MODEL_INSTANCE_SEG);
    for (const auto& p : c.params) ASSERT_EQ(a.Set(p.first, p.second), 0) << p.first;
    // The net sees the 64 x 64 rectangle at (10, 6) of a larger image.
    Image img(90, 80), map(90, 80, ZRK_IMG_MONO8, 9);
    uint8_t values[] = {255, 253, 252};
    for (size_t k = 0; k < 3; ++k) {
      const Planted& q = planted[k];
      img.Fill(10 + q.x, 6 + q.y, q.w, q.h, 200);
      img.Fill(10 + q.mx, 6 + q.my, 1, 1, values[k]);
    }
    TQL_INSTANCE_SEG_INPUT in{};
    TQL_INSTANCE_SEG_OUTPUT out{};
    in.image = img.rec;
    in.roi = ZRK_RECT{10, 6, 64, 64};
    out.segment_map = &map.rec;
    ASSERT_EQ(a.a->Process(2, &in, &out), 0);
    ASSERT_EQ((size_t)out.count, c.expected);
    std::vector<int64_t> painted(4, 0);
    for (int32_t y = 0; y < 80; ++y) {
      for (int32_t x = 0; x < 90; ++x) {
        const uint8_t v = map.bytes[0][(size_t)y * map.rec.pitch[0] + x];
        ASSERT_LE((size_t)v, c.expected) << x << "," << y;
        ++painted[v];
        if (v == 0) continue;
        // Within the planted block grown by a pixel; its core always painted.
        const Planted& q = planted[v - 1];
        EXPECT_TRUE(x >= 10 + q.x - 1 && x <= 10 + q.x + q.w && y >= 6 + q.y - 1 &&
                    y <= 6 + q.y + q.h)
            << x << "," << y;
      }
    }
    for (size_t k = 0; k < c.expected; ++k) {
      const Planted& q = planted[k];
      const TQL_INSTANCE_SEG_ITEM& it = out.items[k];
      EXPECT_NEAR(it.center_x, 10 + q.mx + 0.5, 0.5) << k;
      EXPECT_NEAR(it.center_y, 6 + q.my + 0.5, 0.5) << k;
      EXPECT_NEAR(it.width, 8, 0.5);
      EXPECT_EQ(it.angle, 0.0f);
      EXPECT_STREQ(it.class_name, "pin");
      EXPECT_GE(painted[k + 1], (int64_t)(q.w - 2) * (q.h - 2)) << k;
      ASSERT_GE(it.point_count, 3);
      ASSERT_LE(it.point_count, 16);
      for (int32_t i = 0; i < it.point_count; ++i) {
        EXPECT_GE(it.contour[i].x, 10 + q.x - 1);
        EXPECT_LE(it.contour[i].x, 10 + q.x + q.w + 1);
        EXPECT_GE(it.contour[i].y, 6 + q.y - 1);
        EXPECT_LE(it.contour[i].y, 6 + q.y + q.h + 1);
      }
    }
  }
}

TEST(ZrkInstanceSeg, RefusesBadImagesMapsAndModels) {
  Algo a(CreateZRKInstanceSeg(TQL_ALGORITHM_INSTANCE_SEG, TQL_DEVICE_CPU), {},
         TQL_MODEL_INSTANCE_SEG);
  Image ok(80, 64), small(80, 63), map(80, 64), small_map(80, 60), colour_map(80, 64, 200);
  struct Case {
    const char* what;
    const Image* img;
    const Image* map;
    int32_t status;
  };
  const Case cases[] = {
      {"small image", &small, &map, TQL_ALGO_ST_SIZE},
      {"no map", &ok, nullptr, TQL_ALGO_ST_NULL},
      {"map size", &ok, &small_map, TQL_ALGO_ST_SIZE},
      {"map format", &ok, &colour_map, TQL_ALGO_ST_FORMAT},
      {"no model", &ok, &map, TQL_ALGO_ST_NULL},
  };
  for (const Case& c : cases) {
    TQL_INSTANCE_SEG_INPUT in{};
    TQL_INSTANCE_SEG_OUTPUT out{};
    ZRK_IMAGE map_rec = c.map ? c.map->rec : ZRK_IMAGE{};
    in.image = c.img->rec;
    in.roi = ZRK_RECT{0, 0, 80, 64};
    out.segment_map = c.map ? &map_rec : nullptr;
    EXPECT_EQ(a.a->Process(2, &in, &out), c.status) << c.what;
  }
  // A detection model is no instance model: its thresholds cannot be set.
  zrk_test::HeadNetInput hin;
  Algo det(CreateZRKInstanceSeg(TQL_ALGORITHM_INSTANCE_SEG, TQL_DEVICE_CPU),
           zrk_test::detect_head_net(hin, zrk_test::DetectHead{}), TQL_MODEL_INSTANCE_SEG);
  TQL_INSTANCE_SEG_INPUT in{};
  TQL_INSTANCE_SEG_OUTPUT out{};
  ZRK_IMAGE map_rec = map.rec;
  in.image = ok.rec;
  in.roi = ZRK_RECT{0, 0, 80, 64};
  out.segment_map = &map_rec;
  EXPECT_NE(det.a->Process(2, &in, &out), 0);
}

}  // namespace
