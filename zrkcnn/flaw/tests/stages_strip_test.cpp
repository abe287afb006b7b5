// The strips' row ranges, the row copy into the image buffer and the stage
// input check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zrkcnn/flaw/tests/stages_rig.h"

namespace {

using stage_test::Rig;
using stage_test::Trace;

// An inner strip covers index * step - margin to (index + 1) * step + margin. The first and last
// strips have only one neighbour and take both margins on that side, clamped to the image.
TEST(FlawStrips, BoundsWidenByTheMargin) {
  struct Case {
    int32_t total, step, margin, count, index, first, end;
  };
  // With total 1000, step 400 and margin 64, strip 0 ends at 400 + 128 = 528, strip 1 runs from
  // 400 - 64 = 336 to 800 + 64 = 864, and strip 2 starts at 800 - 128 = 672. A count of 1 yields
  // the whole height whatever the step, and a count of 0 is expected to follow the inner-strip
  // formula.
  const Case cases[] = {
      {1000, 400, 64, 3, 0, 0, 528},   {1000, 400, 64, 3, 1, 336, 864},
      {1000, 400, 64, 3, 2, 672, 1000}, {600, 300, 50, 2, 0, 0, 400},
      {600, 300, 50, 2, 1, 200, 600},  {777, 10, 99, 1, 0, 0, 777},
      {2000, 300, 40, 5, 2, 560, 940}, {2000, 300, 40, 0, 2, 560, 940},
  };
  for (const Case& c : cases) {
    int32_t first = -1, end = -1;
    ZRKCNN_FLAW_StripBounds(c.total, c.step, c.margin, c.count, c.index, &first, &end);
    EXPECT_EQ(first, c.first) << c.count << "/" << c.index;
    EXPECT_EQ(end, c.end) << c.count << "/" << c.index;
  }
}

TEST(FlawStrips, RowCopyPicksPlanesByFormat) {
  // The pitch exceeds the width, so a copy that confuses the two reads padding zeros and fails the
  // comparison.
  const int32_t W = 37, H = 20, P = 48;
  std::vector<uint8_t> planes[3];
  for (int k = 0; k < 3; ++k) {
    planes[k].assign(size_t(P) * H, 0);
    // The largest value is 160 + 57 + 36 = 253, so the pattern never wraps in a byte, and a wrong
    // plane, row or column offset shows up.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) planes[k][size_t(y) * P + x] = uint8_t(k * 80 + y * 3 + x);
  }
  ZRKCNN_FLAW_STAGE_IN in;
  std::memset(&in, 0, sizeof(in));
  in.image.width = W, in.image.height = H;
  for (int k = 0; k < 3; ++k) in.image.pitch[k] = P, in.image.plane[k] = planes[k].data();
  struct Case {
    int32_t format, wanted, planes_out;
    int32_t src[3];  // source plane of each destination plane
  };
  // Format 1 repeats its one plane for each plane wanted. Format 200 is taken in reverse plane
  // order, and when one plane is wanted it is source plane 2.
  const Case cases[] = {
      {1, 1, 1, {0}}, {1, 3, 3, {0, 0, 0}}, {200, 3, 3, {2, 1, 0}}, {200, 1, 1, {2}},
      {200, 2, 77, {}},  // an unknown plane count copies nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format * 10 + c.wanted);
    in.image.format = c.format;
    Trace tr;
    std::vector<uint8_t> dst(size_t(W) * H * 3 + 16, 0xEE);
    // The 77 is a marker: it must survive when the plane count is unknown, although the call still
    // returns 0 and fills in width, height and pitch.
    ZRKCNN_FLAW_DIMS dims = {0, 0, 0, 77};
    ASSERT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, c.wanted, &dims, dst.data(), 5, 17, tr.get()), 0);
    EXPECT_EQ(tr.step, 8004);
    EXPECT_EQ(dims.width, W);
    EXPECT_EQ(dims.height, 12);
    EXPECT_EQ(dims.pitch, W);
    EXPECT_EQ(dims.planes, c.planes_out);
    // Turns the marker back into a number of planes to compare, so the unknown count checks that
    // no byte was written.
    const int32_t copied = c.planes_out == 77 ? 0 : c.planes_out;
    for (int k = 0; k < copied; ++k)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(dst[(size_t(k) * 12 + y) * W + x], planes[c.src[k]][size_t(y + 5) * P + x]);
    // The rest of the buffer must keep its fill. One plane of 12 rows by 37 columns ends at byte
    // 444, three end at 1332.
    for (size_t i = size_t(copied) * 12 * W; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << i;
  }
  Trace tr;
  ZRKCNN_FLAW_DIMS dims = {};
  std::vector<uint8_t> dst(size_t(W) * H * 3);
  // From here on one argument is wrong at a time: an unserved format gives -8, a row range outside
  // 0 to H gives -9.
  in.image.format = 2;
  EXPECT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, 1, &dims, dst.data(), 0, 5, tr.get()), -8);
  in.image.format = 1;
  EXPECT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, 1, &dims, dst.data(), 10, H + 1, tr.get()), -9);
  EXPECT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, 1, &dims, dst.data(), -1, 4, tr.get()), -9);
  // An empty range copies nothing.
  ASSERT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, 1, &dims, dst.data(), 7, 7, tr.get()), 0);
  EXPECT_EQ(dims.height, 0);
}

TEST(FlawStrips, StageInputCheck) {
  std::vector<uint8_t> plane(1000 * 1000, 1);
  // The pitch equals the width, so the shared plane of 1000 x 1000 bytes is large enough for the
  // biggest case, 936 x 936. The record only points into it.
  auto input = [&](int32_t w, int32_t h) {
    ZRKCNN_FLAW_STAGE_IN in;
    std::memset(&in, 0, sizeof(in));
    in.image.format = 1, in.image.width = w, in.image.height = h;
    in.image.pitch[0] = w, in.image.plane[0] = plane.data();
    return in;
  };
  struct Case {
    const char* name;
    // tm goes to the Rig and is what the row names call kind 2, 3 or 4; the kind column is the
    // separate argument of the check.
    int32_t tm, w, h, kind, pad_type, in_size, out_size, format;
    bool image_buf;
    int32_t code;
  };
  const int32_t I = sizeof(ZRKCNN_FLAW_STAGE_IN), O = sizeof(ZRKCNN_FLAW_STAGE_OUT);
  // Limits are tested from both sides: 32 passes and 31 fails, 936 passes and 937 fails, except
  // that tm 3 accepts 937. Record sizes must match exactly, as one byte less and one byte more are
  // both refused.
  const Case cases[] = {
      {"smallest", 0, 32, 32, 0, 0, I, O, 1, true, 0},
      {"31 rows", 0, 32, 31, 0, 0, I, O, 1, true, -9},
      {"31 columns", 4, 31, 32, 0, 0, I, O, 1, true, -9},
      {"beyond working height", 0, 500, 937, 0, 0, I, O, 1, true, -9},
      {"beyond working height, kind 2", 2, 500, 937, 0, 0, I, O, 1, true, -9},
      {"beyond working height, kind 4", 4, 500, 937, 0, 0, I, O, 1, true, -9},
      {"kind 3 skips the working size", 3, 500, 937, 0, 0, I, O, 1, true, 0},
      {"largest", 1, 936, 936, 0, 1, I, O, 1, true, 0},
      {"kind argument", 0, 64, 64, 1, 0, I, O, 1, true, -14},
      {"pad type", 0, 64, 64, 0, 2, I, O, 1, true, -14},
      {"input size", 0, 64, 64, 0, 0, I - 1, O, 1, true, -15},
      {"output size", 0, 64, 64, 0, 0, I, O + 1, 1, true, -15},
      {"format", 0, 64, 64, 0, 0, I, O, 201, true, -8},
      {"no image buffer", 0, 64, 64, 0, 0, I, O, 1, false, -21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.tm, 1000, 1000, 64);
    // Far smaller than the images described, which is enough because the check must only look at
    // the pointer and not write pixels through it.
    uint8_t buf[128];
    rig.rt.image_buf = c.image_buf ? buf : nullptr;
    ZRKCNN_FLAW_STAGE_IN in = input(c.w, c.h);
    in.image.format = c.format;
    in.img_pad_type = c.pad_type;
    ZRKCNN_FLAW_STAGE_OUT out = {};
    Trace tr;
    EXPECT_EQ(ZRKCNN_FLAW_CheckStageInput(&rig.rt, c.kind, &in, c.in_size, &out, c.out_size,
                                          tr.get()),
              c.code);
  }
  // The image check's own codes, and a trace without its cells.
  Rig rig(0, 1000, 1000, 64);
  uint8_t buf[128];
  rig.rt.image_buf = buf;
  ZRKCNN_FLAW_STAGE_IN in = input(64, 64);
  in.image.plane[0] = nullptr;
  ZRKCNN_FLAW_STAGE_OUT out = {};
  Trace tr;
  EXPECT_EQ(ZRKCNN_FLAW_CheckStageInput(&rig.rt, 0, &in, I, &out, O, tr.get()), -11);
  in = input(64, 64);
  // The step cell is valid here and only the scratch is missing, which gives the same -21 as
  // having no trace at all.
  ZRKCNN_FLAW_TRACE bare = {&tr.step, nullptr, 0};
  EXPECT_EQ(ZRKCNN_FLAW_CheckStageInput(&rig.rt, 0, &in, I, &out, O, &bare), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CheckStageInput(&rig.rt, 0, &in, I, &out, O, nullptr), -21);
}

}  // namespace
