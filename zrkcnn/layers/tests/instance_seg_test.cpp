// InstanceSegGenerateRois and InstanceSegOutput (CPU build), driven through
// their slots with every top in a block of exactly its size before a guard
// page: planted detection rows, attention vectors and masks, ROI and mask
// counts that differ, parameter and shape errors, capacities, random shapes,
// and the pair of layers run through the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using spatial_test::Rig;
using spatial_test::Shape;
using zrk_test::GuardBuffer;

// Tops 1.. in blocks of exactly their element count (top 0 is the rig's).
struct GuardedTops {
  void place(ZRKCNN_LAYER& layer) {
    blocks.clear();
    for (int i = 1; i < layer.top_count; ++i) {
      const ZRKCNN_BLOB& t = layer.tops[i];
      const size_t n = (size_t)t.n * t.c * t.h * t.w;
      blocks.push_back(std::make_unique<GuardBuffer>(n ? n * 4 : 4, 4));
      std::memset(blocks.back()->data(), 0xA5, blocks.back()->size());
      layer.tops[i].host = blocks.back()->data();
    }
  }
  std::vector<std::unique_ptr<GuardBuffer>> blocks;
};

std::vector<float> top_values(const ZRKCNN_LAYER& layer, int i) {
  const ZRKCNN_BLOB& t = layer.tops[i];
  const float* p = static_cast<const float*>(t.host);
  return std::vector<float>(p, p + (size_t)t.n * t.c * t.h * t.w);
}

// One detection row: image, class, score, centre x, centre y, width, height,
// then (mode 1) two unused values and the cell's column and row.
std::vector<float> det_row(float image, float cls, float score, float cx, float cy, float w,
                           float h, int width = 8, float col = 0, float row = 0) {
  std::vector<float> r((size_t)width, 0.0f);
  const float head[7] = {image, cls, score, cx, cy, w, h};
  std::copy(head, head + 7, r.begin());
  if (width == 10) {
    r[8] = col;
    r[9] = row;
  }
  return r;
}

std::vector<float> concat(const std::vector<std::vector<float>>& rows) {
  std::vector<float> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

struct RoisRig {
  explicit RoisRig(int mode) : rig(SPATIAL_SLOTS(instance_rois), mode == 1 ? 2 : 1, mode + 2) {}
  int32_t build(const char* text) {
    const int32_t s = rig.build(text);
    if (s == 0) tops.place(rig.layer);
    return s;
  }
  Rig rig;
  GuardedTops tops;
};

// ---- InstanceSegGenerateRois ---------------------------------------------------------------

TEST(InstanceSegGenerateRois, RowsBecomeClippedRoisAndPairs) {
  RoisRig r(0);
  const std::vector<std::vector<float>> rows = {
      det_row(0, 3, 0.9f, 0.5f, 0.5f, 0.2f, 0.4f),
      det_row(-1, 1, 0.8f, 0.5f, 0.5f, 0.2f, 0.2f),  // skipped
      det_row(1, 2, 0.7f, 0.05f, 0.9f, 0.3f, 0.4f),  // past the left and bottom edges
      det_row(0, 5, 0.6f, 0.95f, 0.02f, 0.2f, 0.1f),
  };
  r.rig.set_bottom(0, Shape{1, 1, 4, 8}, concat(rows));
  ASSERT_EQ(r.build("mode:0"), 0);
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.top_shape().h, 4);
  EXPECT_EQ(r.rig.layer.tops[1].h, 4);
  const std::vector<float> rois = top_values(r.rig.layer, 0);
  const std::vector<float> pairs = top_values(r.rig.layer, 1);
  const float want_rois[3][5] = {{0, 0.4f, 0.3f, 0.6f, 0.7f},
                                 {1, 0, 0.7f, 0.2f, 1},
                                 {0, 0.85f, 0, 1, 0.07f}};
  const float want_pairs[3][2] = {{3, 0.9f}, {2, 0.7f}, {5, 0.6f}};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(rois[5 * i + k], want_rois[i][k]) << i << " " << k;
    for (int k = 0; k < 2; ++k) EXPECT_EQ(pairs[2 * i + k], want_pairs[i][k]) << i << " " << k;
  }
  // The skipped row leaves the last entries zero.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rois[15 + k], 0.0f) << k;
  for (int k = 0; k < 2; ++k) EXPECT_EQ(pairs[6 + k], 0.0f) << k;
}

TEST(InstanceSegGenerateRois, OnlyTheFirst128RowsAreUsed) {
  RoisRig r(0);
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(det_row(0, (float)i, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f));
  r.rig.set_bottom(0, Shape{1, 1, 200, 8}, concat(rows));
  ASSERT_EQ(r.build("mode:0"), 0);
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.top_shape().h, 128);
  const std::vector<float> pairs = top_values(r.rig.layer, 1);
  ASSERT_EQ(pairs.size(), 256u);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(pairs[2 * i], (float)i);
}

TEST(InstanceSegGenerateRois, AttentionVectorsOfTheProducingCells) {
  // base_channel 2, attention_size 2: vectors of 8 values on a 2 × 3 × 4 map
  // (image, row, column).
  RoisRig r(1);
  const std::vector<std::vector<float>> rows = {
      det_row(1, 1, 0.9f, 0.5f, 0.5f, 0.2f, 0.2f, 10, 3, 2),
      det_row(-1, 1, 0.9f, 0.5f, 0.5f, 0.2f, 0.2f, 10, 0, 0),
      det_row(0, 2, 0.8f, 0.5f, 0.5f, 0.2f, 0.2f, 10, 1.7f, 0.9f),  // truncated to (1, 0)
  };
  r.rig.set_bottom(0, Shape{1, 1, 3, 10}, concat(rows));
  const Shape map{2, 3, 4, 8};
  r.rig.set_bottom(1, map, spatial_test::ramp(map.count()));
  ASSERT_EQ(r.build("mode:1 base_channel:2 attention_size:2"), 0);
  ASSERT_EQ(r.rig.run(), 0);
  const ZRKCNN_BLOB& att = r.rig.layer.tops[2];
  EXPECT_EQ(att.n, 3);
  EXPECT_EQ(att.c, 2);
  EXPECT_EQ(att.h, 2);
  EXPECT_EQ(att.w, 2);
  const std::vector<float> v = top_values(r.rig.layer, 2);
  const int cells[2][3] = {{1, 2, 3}, {0, 0, 1}};  // image, row, column
  for (int e = 0; e < 2; ++e) {
    const int at = ((cells[e][0] * 3 + cells[e][1]) * 4 + cells[e][2]) * 8;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v[8 * e + k], (float)(at + k)) << e << " " << k;
  }
  for (int k = 16; k < 24; ++k) EXPECT_EQ(v[k], 0.0f) << k;

  // A cell outside the map is refused.
  struct Bad {
    float image, col, row;
  };
  for (const Bad b : {Bad{2, 0, 0}, Bad{0, 4, 0}, Bad{0, 0, 3}, Bad{0, -1, 0}, Bad{0, NAN, 0}}) {
    r.rig.refill(0, Shape{1, 1, 1, 10}, det_row(b.image, 1, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f, 10,
                                                b.col, b.row));
    EXPECT_EQ(r.rig.run(), ZRKCNN_ERR_VALUE) << b.image << " " << b.col << " " << b.row;
  }
}

TEST(InstanceSegGenerateRois, ParameterTable) {
  struct Case {
    const char* text;
    int32_t status;
  };
  const Case cases[] = {
      {"mode:0", 0},
      {"mode:1 base_channel:8 attention_size:14", 0},
      {"base_channel:8", ZRKCNN_ERR_VALUE},
      {"mode:x", ZRKCNN_ERR_GRAPH},
      {"mode:2", ZRKCNN_ERR_VALUE},
      {"mode:-1", ZRKCNN_ERR_VALUE},
      {"mode:1 attention_size:14", ZRKCNN_ERR_VALUE},
      {"mode:1 base_channel:y attention_size:14", ZRKCNN_ERR_GRAPH},
      {"mode:1 base_channel:0 attention_size:14", ZRKCNN_ERR_VALUE},
      {"mode:1 base_channel:8", ZRKCNN_ERR_VALUE},
      {"mode:1 base_channel:8 attention_size:z", ZRKCNN_ERR_GRAPH},
      {"mode:1 base_channel:8 attention_size:0", ZRKCNN_ERR_VALUE},
      // 128 vectors of base_channel · attention_size² values must fit the counts.
      {"mode:1 base_channel:65536 attention_size:64", ZRKCNN_ERR_VALUE},
      {nullptr, ZRKCNN_ERR_NULL},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(instance_rois), 1, 2);
    EXPECT_EQ(rig.build_model(c.text), c.status) << (c.text ? c.text : "no text");
    EXPECT_EQ(rig.model_need_status, c.status) << (c.text ? c.text : "no text");
  }
  Rig rig(SPATIAL_SLOTS(instance_rois), 1, 2);
  spatial_test::Pools tiny(64);
  void* data = nullptr;
  EXPECT_EQ(zrkcnn_instance_rois_model_create("mode:0", nullptr, &rig.desc, tiny.p, &data),
            ZRKCNN_ERR_POOL);
}

TEST(InstanceSegGenerateRois, ShapeTable) {
  struct Case {
    const char* what;
    int mode, bottoms, tops;
    Shape det, map;
    int32_t status;
  };
  const Case cases[] = {
      {"mode 0", 0, 1, 2, {1, 1, 5, 8}, {}, 0},
      {"mode 1", 1, 2, 3, {1, 1, 5, 10}, {1, 2, 3, 18}, 0},
      {"mode 0 with three tops", 0, 1, 3, {1, 1, 5, 8}, {}, ZRKCNN_ERR_VALUE},
      {"mode 0 with two bottoms", 0, 2, 2, {1, 1, 5, 8}, {1, 1, 1, 1}, ZRKCNN_ERR_VALUE},
      {"mode 1 with two tops", 1, 2, 2, {1, 1, 5, 10}, {1, 2, 3, 18}, ZRKCNN_ERR_VALUE},
      {"rows of 10 in mode 0", 0, 1, 2, {1, 1, 5, 10}, {}, ZRKCNN_ERR_VALUE},
      {"rows of 8 in mode 1", 1, 2, 3, {1, 1, 5, 8}, {1, 2, 3, 18}, ZRKCNN_ERR_VALUE},
      {"two images of rows", 0, 1, 2, {2, 1, 5, 8}, {}, ZRKCNN_ERR_VALUE},
      {"no rows", 0, 1, 2, {1, 1, 0, 8}, {}, ZRKCNN_ERR_VALUE},
      {"attention of another width", 1, 2, 3, {1, 1, 5, 10}, {1, 2, 3, 16}, ZRKCNN_ERR_VALUE},
      {"empty attention map", 1, 2, 3, {1, 1, 5, 10}, {1, 0, 3, 18}, ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(instance_rois), 2, c.tops);
    ASSERT_EQ(rig.build_model(c.mode ? "mode:1 base_channel:2 attention_size:3" : "mode:0"), 0);
    rig.set_bottom(0, c.det, std::vector<float>(c.det.count(), 0.5f));
    rig.set_bottom(1, c.map, std::vector<float>(c.map.count(), 1.0f));
    rig.layer.bottom_count = c.bottoms;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_instance_rois_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(rig.build_layer(), c.status) << c.what;
  }
}

TEST(InstanceSegGenerateRois, MemoryNeedsAndCapacity) {
  RoisRig r(1);
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(det_row(0, 1, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f, 10));
  r.rig.set_bottom(0, Shape{1, 1, 10, 10}, concat(rows));
  r.rig.set_bottom(1, Shape{1, 1, 1, 18}, std::vector<float>(18, 1.0f));
  ASSERT_EQ(r.build("mode:1 base_channel:2 attention_size:3"), 0);
  auto r128 = [](uint64_t v) { return (v + 127) / 128 * 128; };
  EXPECT_EQ(r.rig.layer_needs[0].size, 128u);
  EXPECT_EQ(r.rig.layer_needs[1].size, r128(10 * 20) + r128(10 * 8) + r128(10 * 18 * 4));
  EXPECT_EQ(r.rig.net_pools->used(1), r.rig.layer_needs[1].size);
  // Fewer rows run; more than the instance was built for are refused.
  r.rig.refill(0, Shape{1, 1, 5, 10}, concat(std::vector<std::vector<float>>(rows.begin(), rows.begin() + 5)));
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.layer.tops[2].n, 5);
  rows.resize(11, rows[0]);
  r.rig.set_bottom(0, Shape{1, 1, 11, 10}, concat(rows));
  EXPECT_EQ(r.rig.run(), ZRKCNN_ERR_VALUE);
}

TEST(InstanceSegGenerateRois, RandomShapesStayInsideTheirBlocks) {
  uint32_t x = 4242;
  auto next = [&x](int lo, int hi) {
    x = x * 1664525u + 1013904223u;
    return lo + (int)((x >> 8) % (uint32_t)(hi - lo + 1));
  };
  for (int round = 0; round < 40; ++round) {
    const int mode = next(0, 1), D = next(1, 200), width = mode ? 10 : 8;
    const int base = next(1, 4), side = next(1, 4);
    const Shape map{next(1, 3), next(1, 5), next(1, 5), base * side * side};
    std::vector<float> rows = spatial_test::noise((int64_t)D * width, round, -0.5f, 1.5f);
    for (int i = 0; i < D; ++i) {
      float* r = &rows[(size_t)i * width];
      r[0] = (float)next(-1, map.n - 1);  // some rows skipped
      if (mode) {
        r[8] = (float)next(0, map.h - 1) + 0.5f;
        r[9] = (float)next(0, map.c - 1);
      }
    }
    RoisRig r(mode);
    r.rig.set_bottom(0, Shape{1, 1, D, width}, rows);
    if (mode) r.rig.set_bottom(1, map, std::vector<float>(map.count(), 2.0f));
    const std::string text = mode ? "mode:1 base_channel:" + std::to_string(base) +
                                        " attention_size:" + std::to_string(side)
                                  : std::string("mode:0");
    ASSERT_EQ(r.build(text.c_str()), 0) << round;
    ASSERT_EQ(r.rig.run(), 0) << round;
    const std::vector<float> rois = top_values(r.rig.layer, 0);
    for (size_t i = 0; i < rois.size(); i += 5) {
      if (std::memcmp(&rois[i], "\xA5\xA5\xA5\xA5", 4) == 0) continue;
      // Each corner is clipped on its own side.
      EXPECT_GE(rois[i + 1], 0.0f);
      EXPECT_GE(rois[i + 2], 0.0f);
      EXPECT_LE(rois[i + 3], 1.0f);
      EXPECT_LE(rois[i + 4], 1.0f);
    }
  }
}

// ---- InstanceSegOutput -----------------------------------------------------------------------

struct OutputRig {
  OutputRig() : rig(SPATIAL_SLOTS(instance_output), 3, 2) {}
  void set(const Shape& masks, const std::vector<float>& mask_values,
           const std::vector<float>& rois, const std::vector<float>& pairs) {
    rig.set_bottom(0, masks, mask_values);
    rig.set_bottom(1, Shape{1, 1, (int)rois.size() / 5, 5}, rois);
    rig.set_bottom(2, Shape{1, 1, (int)pairs.size() / 2, 2}, pairs);
  }
  int32_t build() {
    const int32_t s = rig.build(nullptr);
    if (s == 0) tops.place(rig.layer);
    return s;
  }
  Rig rig;
  GuardedTops tops;
};

TEST(InstanceSegOutput, RecordsAndMasks) {
  OutputRig r;
  const Shape masks{3, 1, 4, 4};
  const std::vector<float> m = spatial_test::ramp(masks.count(), 0.0f, 0.25f);
  const std::vector<float> rois = {0, 0.1f, 0.2f, 0.5f, 0.6f,  1, 0, 0, 1, 1,
                                   0, 0.3f, 0.3f, 0.35f, 0.9f};
  const std::vector<float> pairs = {2, 0.9f, 7, 0.8f, 1, 0.3f};
  r.set(masks, m, rois, pairs);
  ASSERT_EQ(r.build(), 0);
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.top(), m);
  const ZRKCNN_BLOB& rec = r.rig.layer.tops[1];
  EXPECT_EQ(rec.h, 3);
  EXPECT_EQ(rec.w, 7);
  const std::vector<float> got = top_values(r.rig.layer, 1);
  for (int i = 0; i < 3; ++i) {
    const float* roi = &rois[5 * i];
    const float want[7] = {(roi[1] + roi[3]) * 0.5f, (roi[2] + roi[4]) * 0.5f, roi[3] - roi[1],
                           roi[4] - roi[2], roi[0], pairs[2 * i], pairs[2 * i + 1]};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(got[7 * i + k], want[k]) << i << " " << k;
  }
  // Fewer instances than built for.
  r.set(Shape{2, 1, 4, 4}, std::vector<float>(m.begin(), m.begin() + 32),
        std::vector<float>(rois.begin(), rois.begin() + 10), {4, 0.5f, 5, 0.25f});
  ASSERT_EQ(r.rig.run(), 0);
  EXPECT_EQ(r.rig.layer.tops[1].h, 2);
  EXPECT_EQ(top_values(r.rig.layer, 1)[5], 4.0f);
  EXPECT_EQ(r.rig.top(), std::vector<float>(m.begin(), m.begin() + 32));
}

TEST(InstanceSegOutput, InputsThatDisagreeAreRefused) {
  struct Case {
    const char* what;
    Shape masks, rois, pairs;
    int bottoms, tops;
    int32_t status;
  };
  const Case cases[] = {
      {"fits", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 3, 2}, 3, 2, 0},
      {"more pairs than ROIs", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 4, 2}, 3, 2, 0},
      {"fewer ROIs than masks", {3, 1, 5, 5}, {1, 1, 2, 5}, {1, 1, 3, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"more ROIs than masks", {3, 1, 5, 5}, {1, 1, 4, 5}, {1, 1, 4, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"fewer pairs than ROIs", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 2, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"masks not square", {3, 1, 5, 6}, {1, 1, 3, 5}, {1, 1, 3, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"masks of two channels", {3, 2, 5, 5}, {1, 1, 3, 5}, {1, 1, 3, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"ROI rows of four", {3, 1, 5, 5}, {1, 1, 3, 4}, {1, 1, 3, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"pair rows of three", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 3, 3}, 3, 2, ZRKCNN_ERR_VALUE},
      {"ROIs of two images", {3, 1, 5, 5}, {2, 1, 3, 5}, {1, 1, 3, 2}, 3, 2, ZRKCNN_ERR_VALUE},
      {"two bottoms", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 3, 2}, 2, 2, ZRKCNN_ERR_VALUE},
      {"one top", {3, 1, 5, 5}, {1, 1, 3, 5}, {1, 1, 3, 2}, 3, 1, ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(instance_output), 3, c.tops);
    ASSERT_EQ(rig.build_model(nullptr), 0);
    rig.set_bottom(0, c.masks, std::vector<float>(c.masks.count(), 1.0f));
    rig.set_bottom(1, c.rois, std::vector<float>(c.rois.count(), 0.5f));
    rig.set_bottom(2, c.pairs, std::vector<float>(c.pairs.count(), 0.5f));
    rig.layer.bottom_count = c.bottoms;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_instance_output_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(rig.build_layer(), c.status) << c.what;
  }

  // The same checks at every reshape: a net built for agreeing inputs
  // refuses disagreeing ones, and more instances than it was built for.
  OutputRig r;
  r.set(Shape{3, 1, 4, 4}, std::vector<float>(48, 1.0f), std::vector<float>(15, 0.5f),
        std::vector<float>(6, 0.5f));
  ASSERT_EQ(r.build(), 0);
  r.set(Shape{3, 1, 4, 4}, std::vector<float>(48, 1.0f), std::vector<float>(10, 0.5f),
        std::vector<float>(6, 0.5f));
  EXPECT_EQ(r.rig.run(), ZRKCNN_ERR_VALUE);
  r.set(Shape{4, 1, 4, 4}, std::vector<float>(64, 1.0f), std::vector<float>(20, 0.5f),
        std::vector<float>(8, 0.5f));
  EXPECT_EQ(r.rig.run(), ZRKCNN_ERR_VALUE);
  r.set(Shape{2, 1, 5, 5}, std::vector<float>(50, 1.0f), std::vector<float>(10, 0.5f),
        std::vector<float>(4, 0.5f));
  EXPECT_EQ(r.rig.run(), ZRKCNN_ERR_VALUE);  // 50 mask values, built for 48
}

TEST(InstanceSegOutput, MemoryNeeds) {
  OutputRig r;
  r.set(Shape{6, 1, 7, 7}, std::vector<float>(294, 1.0f), std::vector<float>(30, 0.5f),
        std::vector<float>(12, 0.5f));
  ASSERT_EQ(r.build(), 0);
  auto r128 = [](uint64_t v) { return (v + 127) / 128 * 128; };
  EXPECT_EQ(r.rig.layer_needs[0].size, 128u);
  EXPECT_EQ(r.rig.layer_needs[1].size, r128(294 * 4) + r128(6 * 7 * 4));
  EXPECT_EQ(r.rig.net_pools->used(1), r.rig.layer_needs[1].size);
  spatial_test::Pools tiny(64);
  void* data = nullptr;
  EXPECT_EQ(zrkcnn_instance_output_model_create(nullptr, nullptr, &r.rig.desc, tiny.p, &data),
            ZRKCNN_ERR_POOL);
}

TEST(InstanceSegOutput, RandomShapesStayInsideTheirBlocks) {
  uint32_t x = 99;
  auto next = [&x](int lo, int hi) {
    x = x * 1664525u + 1013904223u;
    return lo + (int)((x >> 8) % (uint32_t)(hi - lo + 1));
  };
  for (int round = 0; round < 40; ++round) {
    const int M = next(1, 40), side = next(1, 30), extra = next(0, 3);
    const Shape masks{M, 1, side, side};
    OutputRig r;
    r.set(masks, spatial_test::noise(masks.count(), round), spatial_test::noise(5 * M, round + 1),
          spatial_test::noise(2 * (M + extra), round + 2));
    ASSERT_EQ(r.build(), 0) << round;
    ASSERT_EQ(r.rig.run(), 0) << round;
    EXPECT_EQ(r.rig.top(), spatial_test::noise(masks.count(), round)) << round;
  }
}

// ---- the two layers together ------------------------------------------------------------

// A net of D detection rows (mode 0) and D masks of S x S into records, both
// tops its outputs.
void rois_to_records(int D, int S, std::unique_ptr<core_test::Model>* m,
                     std::unique_ptr<core_test::Net>* n) {
  using namespace core_test;
  ModelWriter w;
  w.input_width(8).input_height(D);
  w.layer(layer("in", "Input", {}, {"dets", "masks"}));
  w.layer(layer("rois", "InstanceSegGenerateRois", {"dets"}, {"rois", "pairs"}, "mode:0"));
  w.layer(layer("out", "InstanceSegOutput", {"masks", "rois", "pairs"}, {"m", "records"}));
  w.blob_num(2).blob_shape({{1, 1, D, 8}, {D, 1, S, S}});
  ASSERT_EQ(make_model(w.build(), m), 0);
  ASSERT_EQ(make_net(create_param((*m)->model, {{-1, 0}, {-1, 1}}), n), 0);
}

TEST(InstanceSeg, RoisToRecordsThroughTheEntryPoints) {
  using namespace core_test;
  constexpr int D = 6, S = 3;
  std::unique_ptr<Model> m;
  std::unique_ptr<Net> n;
  ASSERT_NO_FATAL_FAILURE(rois_to_records(D, S, &m, &n));
  for (const int d : {D, 4}) {
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < d; ++i)
      rows.push_back(det_row(0, (float)i, 1.0f - 0.1f * i, 0.1f + 0.15f * i, 0.5f, 0.3f, 0.2f));
    const std::vector<float> masks = spatial_test::noise((int64_t)d * S * S, d);
    core_test::Inputs io;
    io.add(1, 1, d, 8, concat(rows));
    io.add(d, 1, S, S, masks);
    ASSERT_EQ(io.run(n->net), 0) << d;
    ASSERT_EQ(io.out.count, 2);
    const ZRKCNN_IO_BLOB& mo = io.out.outputs[0];
    const ZRKCNN_IO_BLOB& rec = io.out.outputs[1];
    EXPECT_EQ(mo.n, d);
    EXPECT_EQ(std::vector<float>(mo.data, mo.data + d * S * S), masks);
    ASSERT_EQ(rec.h, d);
    for (int i = 0; i < d; ++i) {
      // The record is taken from the clipped ROI: the first box reaches past x = 0.
      const float cx = 0.1f + 0.15f * i;
      const float x1 = std::max(cx - 0.15f, 0.0f), x2 = std::min(cx + 0.15f, 1.0f);
      const float* r = rec.data + 7 * i;
      EXPECT_FLOAT_EQ(r[0], (x1 + x2) * 0.5f) << i;
      EXPECT_FLOAT_EQ(r[2], x2 - x1) << i;
      EXPECT_FLOAT_EQ(r[1], 0.5f) << i;
      EXPECT_FLOAT_EQ(r[3], 0.2f) << i;
      EXPECT_EQ(r[4], 0.0f);
      EXPECT_EQ(r[5], (float)i);
      EXPECT_EQ(r[6], 1.0f - 0.1f * i);
    }
  }
}

// Through the entry points, two runs of one net: rows of a negative image are
// skipped, and the records past the rows written are zero, not what the
// earlier run left there.
TEST(InstanceSeg, SkippedRowsLeaveNoRecordOfAnEarlierRun) {
  using namespace core_test;
  constexpr int D = 4, S = 2;
  std::unique_ptr<Model> m;
  std::unique_ptr<Net> n;
  ASSERT_NO_FATAL_FAILURE(rois_to_records(D, S, &m, &n));
  // The record of a kept row (the boxes stay inside the image).
  auto record = [](float image, float cls, float score, float cx) {
    return std::vector<float>{cx, 0.5f, 0.2f, 0.2f, image, cls, score};
  };
  struct Run {
    std::vector<float> images;  // per row; negative rows are skipped
    std::vector<std::vector<float>> want;
  } runs[] = {
      {{0, 0, 0, 0},
       {record(0, 0, 0.9f, 0.2f), record(0, 1, 0.8f, 0.4f), record(0, 2, 0.7f, 0.6f),
        record(0, 3, 0.6f, 0.8f)}},
      {{0, -1, 0, -1},
       {record(0, 0, 0.9f, 0.2f), record(0, 2, 0.7f, 0.6f), std::vector<float>(7, 0.0f),
        std::vector<float>(7, 0.0f)}},
  };
  for (const Run& r : runs) {
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < D; ++i)
      rows.push_back(det_row(r.images[(size_t)i], (float)i, 0.9f - 0.1f * (float)i,
                             0.2f + 0.2f * (float)i, 0.5f, 0.2f, 0.2f));
    core_test::Inputs io;
    io.add(1, 1, D, 8, concat(rows));
    io.add(D, 1, S, S, spatial_test::noise(D * S * S, 3));
    ASSERT_EQ(io.run(n->net), 0);
    const ZRKCNN_IO_BLOB& rec = io.out.outputs[1];
    ASSERT_EQ(rec.h, D);
    for (int i = 0; i < D; ++i) {
      for (int q = 0; q < 7; ++q)
        EXPECT_NEAR(rec.data[7 * i + q], r.want[(size_t)i][(size_t)q], 1e-6f) << i << " " << q;
    }
  }
}

}  // namespace
