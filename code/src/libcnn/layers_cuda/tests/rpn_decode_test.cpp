// Anchor decoding and the RPN records on the host back end: deltas built by
// inverting the decode around planted boxes come back through decode, sort,
// table suppression and the copies; clipping, size filter and selectors;
// FPN levels against a double reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "libcnn/layers_cuda/collect_distribute_fpn_rpn_proposal_layer_cuda.h"
#include "libcnn/layers_cuda/nms_table_kernel.h"
#include "libcnn/layers_cuda/nms_table_walk.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_host.h"

namespace {

struct Box {
  float x1, y1, x2, y2;
};

// A = 2 anchors per cell; means then stds.
const float kAnchors[] = {0, 0, 15, 15, -8, -4, 23, 19};
const float kNorm[] = {0.1f, -0.1f, 0.05f, 0.0f, 0.1f, 0.1f, 0.2f, 0.2f};

// Boxes are indexed by x, then y, then anchor. The 7 x 6 map used below has P() = 42 cells and n()
// = 84 boxes.
struct Grid {
  int A = 2, H, W, stride_x, stride_y;
  int64_t n() const { return (int64_t)A * H * W; }
  int64_t P() const { return (int64_t)H * W; }
};

// Deltas of anchor a at cell (x, y) that decode to b: the decode inverted
// (+1 pixel sizes, centre at x1 + w / 2, then the normalisation undone).
void plant(const Grid& g, std::vector<float>& deltas, int64_t idx, const Box& b) {
  // On that 7 x 6 map index 50 gives x = 1, y = 1 and a = 1.
  const int64_t x = idx % g.W, y = (idx / g.W) % g.H, a = idx / g.P();
  const float* p = kAnchors + 4 * a;
  const double ax1 = x * g.stride_x + p[0], ay1 = y * g.stride_y + p[1];
  const double aw = p[2] - p[0] + 1.0, ah = p[3] - p[1] + 1.0;
  const double acx = ax1 + 0.5 * aw, acy = ay1 + 0.5 * ah;
  // Unlike the anchor size, the box size has no extra pixel: x from 4 to 40 is 36 wide here, while
  // the anchor 0 .. 15 is 16 wide. The decoder puts the far corner at centre plus half the size,
  // so adding one here would move every planted corner.
  const double pw = b.x2 - b.x1, ph = b.y2 - b.y1;
  const double raw[4] = {((b.x1 + 0.5 * pw) - acx) / aw, ((b.y1 + 0.5 * ph) - acy) / ah,
                         std::log(pw / aw), std::log(ph / ah)};
  // Each anchor owns four consecutive planes, so value k of anchor a lies in plane 4 * a + k. The
  // mean is subtracted before the division by the std, the reverse of the order used in decoding.
  for (int k = 0; k < 4; ++k)
    deltas[(size_t)((4 * a + k) * g.P() + y * g.W + x)] =
        (float)((raw[k] - kNorm[k]) / kNorm[4 + k]);
}

// Four planted boxes apart from each other; every anchor box decodes to one
// of them, jittered, with a score below the exact copy's.
TEST(RpnDecode, PlantedBoxesSurviveDecodeSortAndSuppression) {
  for (const bool fpn : {false, true}) {
    SCOPED_TRACE(fpn ? "fpn" : "single level");
    Grid g;
    // The single-level launcher takes one stride for both axes, so only the FPN run can use 12 for
    // y. Unequal strides there make swapped axes show as displaced boxes.
    g.H = 6, g.W = 7, g.stride_x = 16, g.stride_y = fpn ? 12 : 16;
    const int img_w = 112, img_h = 96;
    // The four boxes are disjoint, so none can suppress another, and they lie inside the image
    // even after the jitter, so clipping leaves them alone.
    const Box planted[4] = {{4, 3, 40, 30}, {60, 5, 100, 44}, {6, 52, 38, 90}, {58, 50, 104, 92}};
    const float top_score[4] = {0.95f, 0.9f, 0.85f, 0.8f};
    const int64_t n = g.n();
    std::vector<float> deltas((size_t)(4 * n)), scores((size_t)n);
    for (int64_t i = 0; i < n; ++i) {
      const int k = (int)(i % 4);
      // The first four indices are exact copies. The others shrink in x and grow in y by 0.25, 0.5
      // or 0.75 a side, which keeps their overlap with the exact copy well above the 0.7 limit:
      // the 36 x 27 box at jitter 0.75 still overlaps by about 0.91.
      const float j = i < 4 ? 0.0f : 0.25f * (float)(1 + i % 3);
      const Box b{planted[k].x1 + j, planted[k].y1 - j, planted[k].x2 - j, planted[k].y2 + j};
      plant(g, deltas, i, b);
      // A jittered box scores 0.001 to 0.05 less than its exact copy. The exact copy therefore
      // sorts first within its group and is the one that survives.
      scores[(size_t)i] = top_score[k] - (i < 4 ? 0.0f : 0.001f * (float)(1 + i % 50));
    }
    std::vector<_RPN_DETECT_RECT_> recs((size_t)n);
    // The decode writes each box's score into keys as well, and the sort below orders the records
    // by them.
    std::vector<float> keys((size_t)n);
    const int32_t st =
        fpn ? FpnRpnAnchorsToProposals_launch(
                  (int32_t)n, CNN_DT_FLT32, g.W, g.H, g.stride_x, g.stride_y, img_w, img_h, 1, 1,
                  kNorm, deltas.data(), scores.data(), kAnchors, recs.data(), keys.data(), nullptr)
            : AnchorsToProposals_s_launch((int32_t)n, CNN_DT_FLT32, g.W, g.H, g.stride_x, img_w,
                                          img_h, 1, 1, kNorm, deltas.data(), scores.data(),
                                          kAnchors, recs.data(), keys.data(), nullptr);
    ASSERT_EQ(st, CNN_STATUS_OK);
    std::vector<char> storage(cnn_rpn_detect_sort_storage_bytes((int32_t)n));
    ASSERT_EQ(cnn_rpn_detect_sort(recs.data(), keys.data(), (int32_t)n, storage.data(),
                                  storage.size(), nullptr),
              CNN_STATUS_OK);
    // The table has to be sized, filled and walked for the same n and layout. It is built after
    // the sort, because the walk lets earlier, higher scoring boxes suppress later ones.
    std::vector<uint64_t> table((size_t)cnn_nms_table_words((int32_t)n, CNN_NMS_TABLE_SQUARE));
    ASSERT_EQ(
        cnn_rpn_detect_init_nms_table_launch((int32_t)n, 0.7f, recs.data(), table.data(), nullptr),
        CNN_STATUS_OK);
    // One bit per box, rounded up to whole words: 84 boxes take 2.
    std::vector<uint64_t> mask((size_t)(n + 63) / 64);
    std::vector<int32_t> keep((size_t)n);
    const int kept = cnn_nms_table_walk(table.data(), (int32_t)n, CNN_NMS_TABLE_SQUARE, 300,
                                        mask.data(), keep.data());
    ASSERT_EQ(kept, 4);
    std::vector<_RPN_DETECT_RECT_> survivors;
    // keep holds indices into the sorted records, so the survivors are gathered in falling score
    // order.
    for (int k = 0; k < kept; ++k) survivors.push_back(recs[(size_t)keep[k]]);
    // Seven floats per row fit the wider FPN form; the single-level form fills only five of them.
    std::vector<float> top0((size_t)kept * 7), top1((size_t)kept);
    ASSERT_EQ(fpn ? FpnRpnCopyProposalToTop_launch(kept, CNN_DT_FLT32, 3, survivors.data(), 2,
                                                   top0.data(), top1.data(), nullptr)
                  : CopyProposalToTop_launch(kept, CNN_DT_FLT32, 1, survivors.data(), 2,
                                             top0.data(), top1.data(), nullptr),
              CNN_STATUS_OK);
    // A single-level row is one leading value and four corners. An FPN row has the score between
    // these and one more value at the end. The constant passed as third argument comes back as
    // row[0] in the short form and as row[6] in the long one.
    const int width = fpn ? 7 : 5, corner = fpn ? 2 : 1;
    // The top scores fall from 0.95 to 0.8, so survivor k must be planted box k.
    for (int k = 0; k < 4; ++k) {
      const float* row = &top0[(size_t)k * width];
      EXPECT_NEAR(row[corner], planted[k].x1, 2e-3f) << k;
      EXPECT_NEAR(row[corner + 1], planted[k].y1, 2e-3f) << k;
      EXPECT_NEAR(row[corner + 2], planted[k].x2, 2e-3f) << k;
      EXPECT_NEAR(row[corner + 3], planted[k].y2, 2e-3f) << k;
      EXPECT_EQ(top1[k], top_score[k]);
      if (fpn) {
        EXPECT_EQ(row[0], 1.0f);
        EXPECT_EQ(row[1], top_score[k]);
        EXPECT_EQ(row[6], 3.0f);
      } else {
        EXPECT_EQ(row[0], 1.0f);
      }
    }
  }
}

// One cell, one anchor: clipping to the image, the minimum size (the box is
// kept, its score becomes 0) and no cap on the width delta.
TEST(RpnDecode, ClipAndMinimumSize) {
  // The only anchor is the 16 x 16 one at the origin. The image passed below is 50 x 40, so
  // corners clip to 49 and 39.
  Grid g;
  g.A = 1, g.H = 1, g.W = 1, g.stride_x = g.stride_y = 16;
  struct Row {
    const char* what;
    Box target;
    int min_w, min_h;
    Box want;
    float score;
  } rows[] = {
      {"inside", {2, 3, 12, 14}, 4, 4, {2, 3, 12, 14}, 0.6f},
      {"crossing both borders", {-9, -5, 70, 45}, 4, 4, {0, 0, 49, 39}, 0.6f},
      {"narrower than min_w", {2, 3, 4, 14}, 4, 4, {2, 3, 4, 14}, 0.0f},
      {"lower than min_h", {2, 3, 12, 5}, 1, 4, {2, 3, 12, 5}, 0.0f},
      {"wide delta, not capped", {-400, 2, 600, 9}, 1, 1, {0, 2, 49, 9}, 0.6f},
      {"past the right edge: a sliver on it", {100, 3, 120, 14}, 1, 1, {49, 3, 49, 14}, 0.6f},
      {"above the image: a sliver on its top", {2, -30, 12, -10}, 4, 4, {2, 0, 12, 0}, 0.0f},
  };
  // The slivers show how size is measured. Corners 49 .. 49 pass a minimum of 1, so both end
  // pixels count. The box above the image is 20 high before clipping and still loses its score
  // against a minimum of 4, so the filter sees the clipped box.
  for (const Row& r : rows) {
    std::vector<float> deltas(4), scores = {0.6f};
    plant(g, deltas, 0, r.target);
    _RPN_DETECT_RECT_ out{};
    // Starting at -1 lets a score of 0 be told from a key that was not written.
    float key = -1;
    ASSERT_EQ(
        AnchorsToProposals_s_launch(1, CNN_DT_FLT32, 1, 1, 16, 50, 40, r.min_w, r.min_h, kNorm,
                                    deltas.data(), scores.data(), kAnchors, &out, &key, nullptr),
        CNN_STATUS_OK);
    EXPECT_NEAR(out.x1, r.want.x1, 1e-3f) << r.what;
    EXPECT_NEAR(out.y1, r.want.y1, 1e-3f) << r.what;
    EXPECT_NEAR(out.x2, r.want.x2, 1e-3f) << r.what;
    EXPECT_NEAR(out.y2, r.want.y2, 1e-3f) << r.what;
    EXPECT_EQ(out.score, r.score) << r.what;
    EXPECT_EQ(key, r.score) << r.what;
  }
}

TEST(RpnDecode, SelectorsAndPlaceholderRecords) {
  std::vector<float> deltas(4, 0.0f), scores = {0.5f};
  _RPN_DETECT_RECT_ rec{9, 9, 9, 9, 9};
  float key = 9, top0[7] = {9, 9, 9, 9, 9, 9, 9}, top1 = 9;
  const float* a = kAnchors;
  // The launches run while this table is being built; the loop after it only compares statuses.
  // Half floats are answered with not supported, other unexpected type codes with bad argument.
  // Three boxes on a 2 x 1 map are refused because they do not divide into whole anchors.
  struct Row {
    const char* what;
    int32_t got, want;
  } rows[] = {
      {"decode fp16",
       AnchorsToProposals_s_launch(1, CNN_DT_FLT16, 1, 1, 16, 50, 40, 1, 1, kNorm, deltas.data(),
                                   scores.data(), a, &rec, &key, nullptr),
       CNN_STATUS_NOT_SUPPORT},
      {"decode int8",
       AnchorsToProposals_launch(1, CNN_DT_INT8, 1, 1, 16, 50, 40, 1, 1, kNorm, deltas.data(),
                                 scores.data(), a, &rec, nullptr),
       CNN_STATUS_BAD_ARG},
      {"fpn decode fp16",
       FpnRpnAnchorsToProposals_launch(1, CNN_DT_FLT16, 1, 1, 16, 16, 50, 40, 1, 1, kNorm,
                                       deltas.data(), scores.data(), a, &rec, &key, nullptr),
       CNN_STATUS_NOT_SUPPORT},
      {"decode n not a multiple of H W",
       AnchorsToProposals_launch(3, CNN_DT_FLT32, 2, 1, 16, 50, 40, 1, 1, kNorm, deltas.data(),
                                 scores.data(), a, &rec, nullptr),
       CNN_STATUS_BAD_ARG},
      {"copy fp16", CopyProposalToTop_launch(1, CNN_DT_FLT16, 0, &rec, 2, top0, &top1, nullptr),
       CNN_STATUS_NOT_SUPPORT},
      {"fpn copy type 5", FpnRpnCopyProposalToTop_launch(1, 5, 0, &rec, 2, top0, &top1, nullptr),
       CNN_STATUS_BAD_ARG},
      {"set top fp16", set_top_launch(50, 40, CNN_DT_FLT16, top0, nullptr), CNN_STATUS_NOT_SUPPORT},
      {"fpn set top int8", fpn_rpn_set_top_launch(2, CNN_DT_INT8, top0, &top1, nullptr),
       CNN_STATUS_BAD_ARG},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // The refused calls shared these buffers, so the nines prove that no refusal wrote a record, a
  // key or an output row.
  EXPECT_EQ(rec.x1, 9.0f);
  EXPECT_EQ(key, 9.0f);
  for (float v : top0) EXPECT_EQ(v, 9.0f);

  ASSERT_EQ(set_top_launch(50, 40, CNN_DT_FLT32, top0, nullptr), CNN_STATUS_OK);
  // The placeholder is a box over the whole 50 x 40 image. It has five values, and the sixth keeps
  // its 9.
  EXPECT_EQ(std::vector<float>(top0, top0 + 6), (std::vector<float>{0, 0, 0, 49, 39, 9}));
  ASSERT_EQ(fpn_rpn_set_top_launch(2, CNN_DT_FLT32, top0, &top1, nullptr), CNN_STATUS_OK);
  // The FPN placeholder fills all seven values and has -1 in front, where real rows above have the
  // image value.
  EXPECT_EQ(std::vector<float>(top0, top0 + 7), (std::vector<float>{-1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(top1, 0.0f);
  // Nothing kept: nothing queued, no error left behind.
  EXPECT_EQ(CopyProposalToTop_launch(0, CNN_DT_FLT32, 0, &rec, 2, top0, &top1, nullptr),
            CNN_STATUS_OK);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
  // One top: the score output is not written.
  top1 = 9;
  ASSERT_EQ(CopyProposalToTop_launch(1, CNN_DT_FLT32, 0, &rec, 1, top0, &top1, nullptr),
            CNN_STATUS_OK);
  EXPECT_EQ(top1, 9.0f);

  // The injected code 98 hits the following launch and comes back added to the status base. It
  // stands last because the checks before it need working launches.
  qdev::host_inject_launch_error(98);
  EXPECT_EQ(AnchorsToProposals_s_launch(1, CNN_DT_FLT32, 1, 1, 16, 50, 40, 1, 1, kNorm,
                                        deltas.data(), scores.data(), a, &rec, &key, nullptr),
            CNN_STATUS_CUDA_BASE + 98);
}

// Levels from areas in double: floor(k0 + log2(sqrt(area) / s0)), clamped.
TEST(RpnDecode, FpnLevelsMatchDoubleReference) {
  // An object of side s0 = 224 belongs to level k0 = 4, and each doubling of the side adds one
  // level within 2 .. 5.
  const int k0 = 4, lo = 2, hi = 5;
  const float s0 = 224.0f;
  std::vector<float> rois;
  // Side lengths 224, 112 and 448 (corners 0 .. side - 1) give 4, 3 and 5.
  for (float side : {224.0f, 112.0f, 448.0f, 1.0f, 5000.0f})
    rois.insert(rois.end(), {1, 0.9f, 0, 0, side - 1, side - 1, 0});
  // 37 and 300 share no factor, so the heights run through 300 different values in another order
  // than the widths, which gives many aspect ratios.
  for (int i = 0; i < 300; ++i) {
    const float w = 2.0f + 3.3f * (float)i, h = 5.0f + 1.7f * (float)((i * 37) % 300);
    rois.insert(rois.end(), {1, 0.5f, 10, 20, 10 + w - 1, 20 + h - 1, 0});
  }
  const int n = (int)rois.size() / 7;
  // The extra element at the end keeps -99 unless the launcher writes past n.
  std::vector<int32_t> levels((size_t)n + 1, -99);
  ASSERT_EQ(rois_to_fpn_levels_launch(rois.data(), CNN_DT_FLT32, n, lo, hi, s0, k0, levels.data(),
                                      nullptr),
            CNN_STATUS_OK);
  EXPECT_EQ(levels[0], 4);
  EXPECT_EQ(levels[1], 3);
  EXPECT_EQ(levels[2], 5);
  // Side 1 gives about 4 - 7.8, far below the range, and side 5000 about 4 + 4.5, above it, so
  // these two check both clamps.
  EXPECT_EQ(levels[3], lo);
  EXPECT_EQ(levels[4], hi);
  for (int i = 0; i < n; ++i) {
    const float* r = &rois[(size_t)i * 7];
    const double area = ((double)r[4] - r[2] + 1) * ((double)r[5] - r[3] + 1);
    // Half the log of the area ratio equals the log of the root over s0. Side 112 gives 4 + 0.5 *
    // log2(0.25) = 3.
    const double v = k0 + 0.5 * std::log2(area / ((double)s0 * s0) + 1e-6);
    // Close to a whole number, single precision may floor to the other side of the double result.
    // The exact boundary sides 224, 112 and 448 are covered by the fixed expectations above
    // instead.
    if (std::fabs(v - std::round(v)) < 1e-4) continue;  // on a level boundary
    const int want = std::min(hi, std::max(lo, (int)std::floor(v)));
    EXPECT_EQ(levels[(size_t)i], want) << i;
  }
  EXPECT_EQ(levels[(size_t)n], -99);
  // Zero boxes are a success, not an error.
  EXPECT_EQ(rois_to_fpn_levels_launch(rois.data(), CNN_DT_FLT32, 0, lo, hi, s0, k0, levels.data(),
                                      nullptr),
            CNN_STATUS_OK);
  EXPECT_EQ(rois_to_fpn_levels_launch(rois.data(), CNN_DT_FLT16, n, lo, hi, s0, k0, levels.data(),
                                      nullptr),
            CNN_STATUS_NOT_SUPPORT);
  EXPECT_EQ(rois_to_fpn_levels_launch(rois.data(), 7, n, lo, hi, s0, k0, levels.data(), nullptr),
            CNN_STATUS_BAD_ARG);
}

}  // namespace
