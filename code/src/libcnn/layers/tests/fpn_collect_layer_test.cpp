// CollectAndDistributeFpnRpnProposal: collected and per-level lists against
// a brute-force walk over several images and bottoms, the level rule at the
// canonical sizes, placeholder-only inputs, the refusals, and tight sizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/roi_test_util.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using Row = std::vector<float>;

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int32_t kBadArg = (int32_t)0x80000003;

// One setting of the layer: hyper_of turns it into text and brute_force applies it directly.
// Levels run from lo to hi inclusive, so the defaults 2 to 5 give four level lists and, with the
// collected list in front, five tops.
struct Param {
  int nms_on = 0, post = 1000, pre = 6000, k0 = 4, lo = 2, hi = 5;
  double thresh = 0.7, s0 = 224.0;
};

// A row is flag, score, x1, y1, x2, y2, image number; a negative flag marks a placeholder. Sides
// are plain differences here, without the extra pixel that level_of adds. Boxes 0 to 10 and 5 to
// 15 of the same height 10 share 50 of 150, about 0.33.
double iou(const Row& a, const Row& b) {
  const double iw = std::min(a[4], b[4]) - std::max(a[2], b[2]);
  const double ih = std::min(a[5], b[5]) - std::max(a[3], b[3]);
  if (iw < 0 || ih < 0) return 0.0;
  const double inter = iw * ih;
  return inter / ((a[4] - a[2]) * (a[5] - a[3]) + (b[4] - b[2]) * (b[5] - b[3]) - inter);
}

int level_of(const Row& r, const Param& p) {
  const float area = (r[4] - r[2] + 1.0f) * (r[5] - r[3] + 1.0f);
  const float q = area / (float)(p.s0 * p.s0);
  // This is k0 plus log2 of the box side over s0, with the root of the area taken as the factor
  // 0.5. A box from 0 to 223 has side 224 and ratio 1, so level 4. The small addend keeps such
  // exact sizes from falling below the whole number through rounding. Ten pixels give about -0.48,
  // floored to -1 and clamped to lo.
  const double v = p.k0 + 0.5 * std::log((double)q + 1e-6) / (double)0.693147182464599609375f;
  return std::max(p.lo, std::min(p.hi, (int)std::floor(v)));
}

// Top 0 then one list per level.
std::vector<std::vector<Row>> brute_force(const std::vector<std::vector<Row>>& bottoms,
                                          const Param& p) {
  // The set puts the image numbers in ascending order without repeats. Negative or fractional
  // numbers name no image, so their rows are never collected.
  std::set<float> images;
  for (const auto& b : bottoms)
    for (const Row& r : b)
      if (r[6] >= 0 && r[6] == std::floor(r[6])) images.insert(r[6]);
  std::vector<Row> collected;
  for (float img : images) {
    std::vector<Row> g;
    for (const auto& b : bottoms)
      for (const Row& r : b)
        if (r[6] == img && !(r[0] < 0)) g.push_back(r);
    // Ties in score keep the order of bottoms and rows, because the sort is stable.
    std::stable_sort(g.begin(), g.end(), [](const Row& a, const Row& b) { return a[1] > b[1]; });
    if (p.nms_on) {
      // The limit before suppression applies only when suppression is on. Taking the minimum means
      // the list can shrink but never grow by empty rows.
      g.resize(std::min<size_t>(g.size(), (size_t)p.pre));
      std::vector<Row> kept;
      for (const Row& r : g) {
        bool drop = false;
        // Greedy suppression: a row is compared with the kept rows of its image only, all of which
        // score at least as high. An overlap equal to the threshold is not dropped.
        for (const Row& k : kept) drop = drop || iou(k, r) > p.thresh;
        if (!drop) kept.push_back(r);
      }
      g = kept;
    }
    // The limit holds per image and not for the whole list: with post 7 and three images up to 21
    // rows are collected.
    g.resize(std::min<size_t>(g.size(), (size_t)p.post));
    collected.insert(collected.end(), g.begin(), g.end());
  }
  const int L = p.hi - p.lo + 1;
  std::vector<std::vector<Row>> out(L + 1);
  for (const Row& r : collected) out[(size_t)(level_of(r, p) - p.lo + 1)].push_back(r);
  for (int k = 1; k <= L; ++k) {
    // A level without rows still gets one placeholder row, so no top is empty. Top 0 is then
    // joined from the finished lists, so it contains those placeholders and is ordered by level,
    // not by image or score.
    if (out[k].empty()) out[k].push_back({-1, 0, 0, 0, 0, 0, 0});
    out[0].insert(out[0].end(), out[k].begin(), out[k].end());
  }
  return out;
}

std::vector<Row> rows_of(const cnn_blob& b) {
  std::vector<Row> out;
  const std::vector<float> v = direct_rig::floats_of(b);
  for (size_t i = 0; i + 7 <= v.size(); i += 7) out.emplace_back(v.begin() + (long)i, v.begin() + (long)i + 7);
  return out;
}

std::string hyper_of(const Param& p) {
  char b[256];
  std::snprintf(b, sizeof(b),
                "nms_on:%d,post_top_n:%d,pre_nms_top_n:%d,nms_thresh:%g,roi_canonical_scale:%g,"
                "roi_canonical_level:%d,roi_min_level:%d,roi_max_level:%d",
                p.nms_on, p.post, p.pre, p.thresh, p.s0, p.k0, p.lo, p.hi);
  return b;
}

// Random proposals of distinct scores over images {0, 1, 3}, with some
// placeholder rows, of sizes spanning every level.
std::vector<std::vector<Row>> random_bottoms(int count, int rows, uint32_t seed) {
  std::vector<std::vector<Row>> out;
  const std::vector<float> v = roi_test::values((size_t)count * rows * 4, seed, 0.0f, 1.0f);
  int serial = 0;
  for (int b = 0; b < count; ++b) {
    std::vector<Row> list;
    for (int r = 0; r < rows; ++r) {
      const float* u = &v[(size_t)(b * rows + r) * 4];
      const float side = 20.0f + 700.0f * u[0] * u[0];
      const float x1 = 300.0f * u[1], y1 = 300.0f * u[2];
      // The remainder 2 is mapped to 3, so image number 2 is missing and the layer has to cope
      // with a gap.
      const float img = (float)(r * 7 % 3 == 2 ? 3 : r * 7 % 3);
      // 997 is prime and does not divide 7919, so the first 997 rows get different scores, from
      // 0.001 to 0.997. The tests use 120 rows, and without ties the order is unambiguous.
      const float score = 0.001f * (float)((serial * 7919) % 997 + 1);
      ++serial;
      // Placeholder rows, such as row 5 and row 16, carry a real score, box and image, so they
      // have to be dropped by the flag alone.
      list.push_back({r % 11 == 5 ? -1.0f : 1.0f, score, x1, y1, x1 + side, y1 + side * (0.5f + u[3]), img});
    }
    out.push_back(list);
  }
  return out;
}

// Builds the input blobs and takes the layer through load and create, keeping both statuses for
// the caller. If the load is refused it stops there and st_create stays 0.
struct FpnRun {
  Layer l;
  std::vector<Blob> in;
  int32_t st_model = 0, st_create = 0;
  FpnRun(const std::string& hyper, const std::vector<std::vector<Row>>& bottoms, int32_t outputs) {
    st_model = l.model("CollectAndDistributeFpnRpnProposal", hyper, (int32_t)bottoms.size(), outputs);
    if (st_model != 1) return;
    for (const auto& b : bottoms) {
      std::vector<float> flat;
      for (const Row& r : b) flat.insert(flat.end(), r.begin(), r.end());
      in.push_back(Blob::floats({(int32_t)b.size(), 7, 1, 1}, flat));
    }
    // Pointers into the vector are taken only after the last push_back, since growth would move
    // the blobs. The layer keeps using them, so the vector must not grow later either.
    st_create = l.create(ptrs(), outputs);
  }
  std::vector<cnn_blob*> ptrs() {
    std::vector<cnn_blob*> p;
    for (auto& b : in) p.push_back(&b.b);
    return p;
  }
};

// The settings cover the defaults without suppression, suppression with tight limits, and three
// levels starting at 1. Each image has at least 33 real rows over the three bottoms, so the limits
// of 20 before suppression in b and 4 per image in c really cut.
TEST(FpnCollectLayer, MatchesBruteForce) {
  Param a;
  Param b;
  b.nms_on = 1;
  b.thresh = 0.5;
  b.post = 7;
  b.pre = 20;
  Param c;
  c.post = 4;
  c.lo = 1;
  c.hi = 3;
  c.k0 = 2;
  c.s0 = 100.0;
  for (const Param& p : {a, b, c}) {
    SCOPED_TRACE(hyper_of(p));
    const auto bottoms = random_bottoms(3, 40, 11);
    const int L = p.hi - p.lo + 1;
    FpnRun run(hyper_of(p), bottoms, L + 1);
    ASSERT_EQ(run.st_model, 1);
    ASSERT_EQ(run.st_create, 1);
    ASSERT_EQ(run.l.run(), 1);
    const auto want = brute_force(bottoms, p);
    for (int k = 0; k <= L; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(run.l.out(k).shape[1], 7);
      // Rows are copied through unchanged, so values and order are compared exactly.
      EXPECT_EQ(rows_of(run.l.out(k)), want[(size_t)k]);
    }
    roi_test::expect_tight(run.l, run.ptrs(), L + 1);
  }
}

TEST(FpnCollectLayer, CanonicalSizesAndPlaceholders) {
  // 224, 112, 448 and 10 pixels square: levels 4, 3, 5 and the clamp at 2.
  const std::vector<std::vector<Row>> bottoms = {
      {{1, 0.9f, 0, 0, 223, 223, 0}, {1, 0.8f, 0, 0, 111, 111, 0}},
      {{1, 0.7f, 0, 0, 447, 447, 0}, {1, 0.6f, 5, 5, 14, 14, 0}, {-1, 0, 0, 0, 0, 0, 0}},
  };
  FpnRun run("", bottoms, 5);
  ASSERT_EQ(run.st_create, 1);
  ASSERT_EQ(run.l.run(), 1);
  // Top k holds level k + 1 here, so the 10 pixel box clamped to level 2 comes first. Each level
  // has one real row, hence no placeholder in top 0 and the count of 4 below.
  EXPECT_EQ(rows_of(run.l.out(1)), (std::vector<Row>{bottoms[1][1]}));
  EXPECT_EQ(rows_of(run.l.out(2)), (std::vector<Row>{bottoms[0][1]}));
  EXPECT_EQ(rows_of(run.l.out(3)), (std::vector<Row>{bottoms[0][0]}));
  EXPECT_EQ(rows_of(run.l.out(4)), (std::vector<Row>{bottoms[1][0]}));
  EXPECT_EQ(run.l.out(0).shape[0], 4);

  const Row none = {-1, 0, 0, 0, 0, 0, 0};
  FpnRun empty("roi_min_level:3,roi_max_level:4", {{none, none}, {none}}, 3);
  ASSERT_EQ(empty.st_create, 1);
  ASSERT_EQ(empty.l.run(), 1);
  // One placeholder comes from each empty level, so the collected list has two rows even though
  // nothing was collected; the three placeholder inputs are not passed on.
  EXPECT_EQ(rows_of(empty.l.out(0)), (std::vector<Row>{none, none}));
  EXPECT_EQ(rows_of(empty.l.out(1)), (std::vector<Row>{none}));
  EXPECT_EQ(rows_of(empty.l.out(2)), (std::vector<Row>{none}));
}

// An image index far above the others is walked once, not counted up to.
TEST(FpnCollectLayer, SparseImageIndexes) {
  const std::vector<std::vector<Row>> bottoms = {
      {{1, 0.5f, 0, 0, 223, 223, 1e9f}, {1, 0.9f, 0, 0, 223, 223, 0}, {1, 0.7f, 0, 0, 223, 223, 2.5f}}};
  FpnRun run("roi_min_level:4,roi_max_level:4", bottoms, 2);
  ASSERT_EQ(run.st_create, 1);
  ASSERT_EQ(run.l.run(), 1);
  // Image 0 comes before image 1e9 although its row stands later in the input, and the row with
  // image number 2.5 appears nowhere.
  EXPECT_EQ(rows_of(run.l.out(1)), (std::vector<Row>{bottoms[0][1], bottoms[0][0]}));
}

// Settings that are wrong by themselves are refused at load. The numbers of tops and bottoms are
// judged at create, so those models load first; a create_status of 0 means that create is not
// reached.
TEST(FpnCollectLayer, Refusals) {
  const Row r = {1, 0.5f, 0, 0, 10, 10, 0};
  const struct {
    const char* what;
    std::string hyper;
    int32_t bottoms, outputs, model_status, create_status;
  } cases[] = {
      {"max below min", "roi_min_level:4,roi_max_level:3", 1, 1, kModelErr, 0},
      {"six levels", "roi_min_level:1,roi_max_level:6", 1, 7, kModelErr, 0},
      {"negative post_top_n", "post_top_n:-1", 1, 5, kModelErr, 0},
      {"negative pre_nms_top_n", "pre_nms_top_n:-5", 1, 5, kModelErr, 0},
      {"unreadable threshold", "nms_thresh:x", 1, 5, kModelErr, 0},
      {"tops not levels + 1", "", 1, 4, 1, kModelErr},
      {"33 bottoms", "", 33, 5, 1, kModelErr},
      {"one level", "roi_min_level:3,roi_max_level:3", 2, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FpnRun run(c.hyper, std::vector<std::vector<Row>>((size_t)c.bottoms, {r}), c.outputs);
    EXPECT_EQ(run.st_model, c.model_status);
    if (c.model_status == 1) {
      EXPECT_EQ(run.st_create, c.create_status);
    }
  }
  {
    SCOPED_TRACE("six columns");
    Layer l;
    ASSERT_EQ(l.model("CollectAndDistributeFpnRpnProposal", "", 1, 5), 1);
    Blob b = Blob::floats({2, 6, 1, 1}, std::vector<float>(12, 1.0f));
    EXPECT_EQ(l.create({&b.b}, 5), kModelErr);
  }
  {
    SCOPED_TRACE("fp16 bottom");
    Layer l;
    ASSERT_EQ(l.model("CollectAndDistributeFpnRpnProposal", "", 1, 5), 1);
    Blob b = Blob::floats({2, 7, 1, 1}, std::vector<float>(14, 1.0f), CNN_DT_FLT16);
    EXPECT_EQ(l.create({&b.b}, 5), kNotSupport);
  }
  {
    SCOPED_TRACE("more rows than created for");
    FpnRun run("", {{r, r}}, 5);
    ASSERT_EQ(run.st_create, 1);
    std::vector<float> more(7 * 2000, 0.0f);
    for (int i = 0; i < 2000; ++i) std::copy(r.begin(), r.end(), more.begin() + i * 7);
    Blob big = Blob::floats({2000, 7, 1, 1}, more);
    // The layer was created for 2 rows and now gets 2000, through a replaced input pointer. The
    // run has to compare the row count with what it was created for, and it answers with a status
    // of its own instead of the one for a bad model.
    run.l.layer.input_blobs[0] = &big.b;
    EXPECT_EQ(run.l.run(), kBadArg);
  }
}

}  // namespace
