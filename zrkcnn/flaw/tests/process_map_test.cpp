// Class maps and histograms of a map model (kind 4), end to end on the CPU
// twin, against the test's own computation from the image.
#include <gtest/gtest.h>

#include <vector>

#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

// What one call should return: a label for each pixel, rows packed without padding, and 256 bins
// indexed by the winning score, in ten-thousandths of the image's pixels.
struct Expect {
  std::vector<uint8_t> map;
  std::vector<int32_t> hist;
};

// Scores (v, 255 - v) for cln 3: the label is table[first max] when the sum
// is above MinScore, else table[0]; outside the ROI or the mask 0.
Expect expected(const std::vector<uint8_t>& img, int32_t w, int32_t h, const ZRKCNN_FLAW_ROI& roi,
                const uint8_t* mask, const uint8_t* table, int32_t min_score) {
  // Both vectors start at zero, so a pixel the loops skip keeps label 0. The ROI is not clipped
  // here: the caller must pass one that lies inside the image.
  Expect e{std::vector<uint8_t>((size_t)w * h), std::vector<int32_t>(256)};
  std::vector<float> work(256);
  for (int32_t y = roi.y; y < roi.y + roi.height; ++y)
    for (int32_t x = roi.x; x < roi.x + roi.width; ++x) {
      const size_t i = (size_t)y * w + x;
      // A masked-out pixel is left out of the histogram as well as the map.
      if (mask && mask[i] == 0) continue;
      const int32_t s1 = img[i], s2 = 255 - img[i];
      const int32_t top = std::max(s1, s2);
      const int32_t best = top == 0 ? 0 : (s1 >= s2 ? 1 : 2);
      // The two scores add up to 255 at every pixel, so a MinScore of 254 lets all labels through
      // and 255 turns each into table[0].
      e.map[i] = s1 + s2 > min_score ? table[best] : table[0];
      // Counted whatever MinScore decided, so the threshold changes labels but not the histogram.
      work[top] += 1.0f;
    }
  // The divisor is the whole image, not the ROI: in a 120 x 90 image one pixel gives 10000 / 10800
  // = 0.93, rounded to 1.
  for (int v = 0; v < 256; ++v)
    e.hist[v] = (int32_t)(work[v] * 10000.0f / ((float)w * (float)h) + 0.5f);
  return e;
}

TEST(ProcessMap, ClassMapsAndHistograms) {
  Model model(map_model());
  ASSERT_EQ(model.status, 0);
  const int32_t W = 120, H = 90;
  Instance inst(create_param(model.handle, W, H));
  ASSERT_EQ(inst.query_status, 0);
  ASSERT_EQ(inst.status, 0);
  uint8_t table[ZRKCNN_FLAW_CLASS_TABLE] = {};
  for (int i = 0; i < ZRKCNN_FLAW_CLASS_TABLE; ++i) table[i] = (uint8_t)(40 + 50 * i);
  struct Case {
    const char* name;
    int32_t type, w, h, mode, min_score;
    ZRKCNN_FLAW_ROI roi;
  } cases[] = {
      {"type 3, whole", 3, W, H, 0, 0, {0, 0, W, H}},
      {"type 3, roi clipped", 3, 100, 70, 0, 0, {-10, 5, 60, 200}},
      {"type 4, roi, min score", 4, W, H, 0, 254, {7, 9, 50, 40}},
      {"type 4, min score 255", 4, 64, 64, 0, 255, {0, 0, 64, 64}},
      {"type 4, mask", 4, W, H, 1, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = ramp(c.w, c.h, (uint32_t)c.w);
    std::vector<uint8_t> mask((size_t)c.w * c.h);
    // A disc around (30, 40): 22 * 22 = 484 is below 500 and 23 * 23 = 529 is not, so it spans
    // columns 8 to 52 and rows 18 to 62.
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        mask[(size_t)y * c.w + x] = (x - 30) * (x - 30) + (y - 40) * (y - 40) < 500;
    ZRK_IMAGE image = gray(img, c.w, c.h), mimg = gray(mask, c.w, c.h);
    ASSERT_EQ(inst.set(ZRKCNN_FLAW_KEY_MIN_SCORE, c.min_score), 0);
    // Neither 0x77 nor the -5 below can be an expected value, so an entry the call leaves
    // unwritten fails the comparison.
    std::vector<uint8_t> map((size_t)c.w * c.h, 0x77);
    ZRKCNN_FLAW_CLASS_OUT out = {};
    out.class_map.plane[0] = map.data();
    for (int i = 0; i < 256; ++i) out.histogram[i] = -5;
    int32_t r;
    if (c.type == 3) {
      ZRKCNN_FLAW_CLASS_IN in = {};
      in.image = image;
      in.roi = c.roi;
      memcpy(in.class_table, table, sizeof(table));
      r = ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
    } else {
      ZRKCNN_FLAW_MASKED_CLASS_IN in = {};
      in.image = &image;
      in.roi = c.roi;
      in.mask = &mimg;
      in.mask_mode = c.mode;
      memcpy(in.class_table, table, sizeof(table));
      r = ZRKCNN_FLAW_Process(inst.h, 4, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
    }
    ASSERT_EQ(r, 0) << "step " << inst.tr.step;
    ZRKCNN_FLAW_ROI roi;
    if (c.mode == 1) {
      roi = {30 - 22, 40 - 22, 45, 45};  // the mask's box
    } else {
      roi = c.roi;
      // The far edges are taken before x and y are clamped. For {-10, 5, 60, 200} on 100 x 70 they
      // are 49 and 69, giving {0, 5, 50, 65}; clamping first would make the width 60.
      const int32_t x1 = std::min(c.w - 1, roi.x + roi.width - 1),
                    y1 = std::min(c.h - 1, roi.y + roi.height - 1);
      roi.x = std::max(0, roi.x);
      roi.y = std::max(0, roi.y);
      roi.width = x1 - roi.x + 1;
      roi.height = y1 - roi.y + 1;
    }
    // With a mask the whole image is walked and the mask alone selects pixels, so the case's 1 x 1
    // ROI has no effect on the expectation.
    const Expect e = expected(img, c.w, c.h, c.mode == 1 ? ZRKCNN_FLAW_ROI{0, 0, c.w, c.h} : roi,
                              c.mode == 1 ? mask.data() : nullptr, table, c.min_score);
    EXPECT_EQ(out.planes, 2);
    EXPECT_EQ(out.class_map.width, c.w);
    EXPECT_EQ(out.class_map.pitch[0], c.w);
    EXPECT_EQ(out.scores.width, c.w);
    EXPECT_EQ(out.scores.height, c.h);
    ASSERT_NE(out.scores.plane[0], nullptr);
    // Scores are checked over the full image, outside the ROI and mask too; the second plane
    // follows the first directly, w * h bytes on.
    for (int32_t i = 0; i < c.w * c.h; ++i) {
      ASSERT_EQ(out.scores.plane[0][i], img[i]) << i;
      ASSERT_EQ(out.scores.plane[0][c.w * c.h + i], 255 - img[i]) << i;
    }
    EXPECT_EQ(map, e.map);
    EXPECT_EQ(std::vector<int32_t>(out.histogram, out.histogram + 256), e.hist);
  }
}

}  // namespace
