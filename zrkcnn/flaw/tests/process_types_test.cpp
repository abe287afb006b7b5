// The process types' records and checks, the ROI clip, the flaw-mask types on
// a one-class map model and the plane cut of type 5.
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/runtime/flaw_process.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;

// Runs ZRKCNN_FLAW_ClipRoi and process types 1, 2, 4 and 5 over small case tables and compares
// statuses and output bytes. For types 1, 2 and 4 a model is loaded first, an instance is created
// on it, and that one instance then serves all cases of its test, so a refused call must leave it
// usable for the next. Type 5 runs on a handle made up by hand. Output buffers are prefilled with
// a marker byte, so a pixel that must be 0 has to be written by the call.
TEST(ProcessTypes, ClipRoi) {
  // The result is the overlap with a 100 x 100 image, not just a shifted corner: x -5 with width
  // 500 spans -5 to 495 and becomes 0 with width 100, and 90 with width 20 keeps 10. A region that
  // is empty or misses the image gives four zeros, so its own x and y are dropped.
  struct Case {
    ZRKCNN_FLAW_ROI in, out;
  } cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}}, {{90, 90, 20, 20}, {90, 90, 10, 10}},
      {{0, 0, 0, 10}, {0, 0, 0, 0}},        {{-10, -10, 20, 20}, {0, 0, 10, 10}},
      {{200, 200, 10, 10}, {0, 0, 0, 0}},   {{-5, 50, 500, 1}, {0, 50, 100, 1}},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that the zeros of an empty result are really written.
    ZRKCNN_FLAW_ROI r = {-1, -1, -1, -1};
    ZRKCNN_FLAW_ClipRoi(&c.in, 100, 100, &r);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height) << c.in.x << "," << c.in.y;
  }
}

TEST(ProcessTypes, FlawMaskFollowsThePixelsInsideRoiOrMask) {
  Model model(map_model(2));
  ASSERT_EQ(model.status, 0);
  // The limits are larger than the 110 x 77 image below, so the output must follow the image's
  // size and not the instance's.
  Instance inst(create_param(model.handle, 128, 100, 3));
  ASSERT_EQ(inst.status, 0);
  const int32_t W = 110, H = 77;
  std::vector<uint8_t> img = ramp(W, H, 9), mask((size_t)W * H);
  // Runs of 7 set and 14 clear pixels. The period of 21 does not divide the width of 110, so the
  // pattern shifts from row to row. Set pixels hold 1, so a test for nonzero is what counts.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 7) % 3 == 0;
  ZRK_IMAGE image = gray(img, W, H), mimg = gray(mask, W, H);
  for (int32_t type : {1, 2}) {
    for (int32_t mode : {0, 1}) {
      // The type 1 record carries no mask and no mode, so one pass covers it.
      if (type == 1 && mode == 1) continue;
      SCOPED_TRACE(type * 10 + mode);
      // The 64 bytes past the last pixel are a guard, checked at the end of each pass.
      std::vector<uint8_t> out_buf((size_t)W * H + 64, 0x3C);
      ZRKCNN_FLAW_MASK_OUT out = {};
      out.mask.plane[0] = out_buf.data();
      // Reaches past the left edge: -4 plus 60 ends at x 56, so columns 0 to 55 and rows 10 to 59
      // remain.
      const ZRKCNN_FLAW_ROI roi = {-4, 10, 60, 50};
      int32_t r;
      if (type == 1) {
        ZRKCNN_FLAW_IMAGE_IN in = {image, roi};
        r = ZRKCNN_FLAW_Process(inst.h, 1, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
      } else {
        ZRKCNN_FLAW_MASKED_IN in = {&image, roi, &mimg, mode};
        r = ZRKCNN_FLAW_Process(inst.h, 2, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(out.valid, 1);
      // The record went in zeroed except for the plane pointer, so width and pitch are filled in
      // by the call.
      EXPECT_EQ(out.mask.width, W);
      EXPECT_EQ(out.mask.pitch[0], W);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t i = (size_t)y * W + x;
          // In mode 1 the mask alone decides, and the ROI passed along with it has no effect.
          const bool in = mode == 1 ? mask[i] != 0 : (x < 56 && y >= 10 && y < 60);
          ASSERT_EQ(out_buf[i], in ? img[i] : 0) << x << "," << y;
        }
      for (size_t i = (size_t)W * H; i < out_buf.size(); ++i) ASSERT_EQ(out_buf[i], 0x3C);
    }
  }
}

TEST(ProcessTypes, RecordAndImageChecks) {
  Model model(map_model(3));
  ASSERT_EQ(model.status, 0);
  Instance inst(create_param(model.handle, 100, 100, 1));
  ASSERT_EQ(inst.status, 0);
  std::vector<uint8_t> img = ramp(100, 100), small = ramp(49, 100), buf(100 * 100 * 3);
  ZRK_IMAGE good = gray(img, 100, 100), narrow = gray(small, 49, 100);
  ZRK_IMAGE packed = good;
  // Three bytes for each of 100 pixels make the pitch of 300; the size still fits, so the format
  // is what the one-channel instance refuses.
  packed.format = ZRK_IMG_RGB_PACKED;
  packed.pitch[0] = 300;
  packed.plane[0] = buf.data();
  // All three planes get valid pointers, so the refusal can come from the format and not from a
  // null plane.
  ZRK_IMAGE planar_mask = good;
  planar_mask.format = ZRK_IMG_RGB_PLANAR;
  for (int i = 0; i < 3; ++i) {
    planar_mask.pitch[i] = 100;
    planar_mask.plane[i] = img.data();
  }
  ZRK_IMAGE short_mask = gray(img, 99, 100);
  std::vector<uint8_t> map(100 * 100, 9);
  // Each failing case spoils one thing. Sizes must match exactly: type 2 takes 40 bytes and
  // refuses 41, type 4 takes 328 and refuses 327. The last case hands over the planar mask that
  // mode 1 refuses, and succeeds because mode 0 does not look at it.
  struct Case {
    const char* name;
    int32_t type;
    const ZRK_IMAGE* image;
    const ZRK_IMAGE* mask;
    int32_t mode;
    ZRKCNN_FLAW_ROI roi;
    int32_t in_size, status;
  } cases[] = {
      {"type 2 size", 2, &good, &good, 0, {0, 0, 100, 100}, 41, 0x1000000E},
      {"type 2 mode 2", 2, &good, &good, 2, {0, 0, 100, 100}, 40, 0x10000019},
      {"type 2 49 wide", 2, &narrow, &good, 0, {0, 0, 100, 100}, 40, 0x10000008},
      {"type 2 null image", 2, nullptr, &good, 0, {0, 0, 100, 100}, 40, 0x10000014},
      {"type 2 roi misses", 2, &good, &good, 0, {200, 200, 10, 10}, 40, 0x1000002D},
      {"type 2 planar mask", 2, &good, &planar_mask, 1, {0, 0, 1, 1}, 40, 0x10000007},
      {"type 2 narrow mask", 2, &good, &short_mask, 1, {0, 0, 1, 1}, 40, 0x10000008},
      {"type 2 packed, 1 channel", 2, &packed, &good, 0, {0, 0, 100, 100}, 40, 0x10000007},
      {"type 2 on two classes", 2, &good, &good, 0, {0, 0, 100, 100}, 40, 0x10206000},
      {"type 4 size", 4, &good, &good, 0, {0, 0, 100, 100}, 327, 0x1000000E},
      {"type 4 mode 3", 4, &good, &good, 3, {0, 0, 100, 100}, 328, 0x10000019},
      {"type 4 roi misses", 4, &good, &good, 0, {-50, 0, 20, 20}, 328, 0x1000002D},
      {"type 4 mode 0 ignores the mask", 4, &good, &planar_mask, 0, {0, 0, 100, 100}, 328, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out_buf(100 * 100, 0x5A);
    int32_t r;
    if (c.type == 2) {
      ZRKCNN_FLAW_MASKED_IN in = {c.image, c.roi, c.mask, c.mode};
      ZRKCNN_FLAW_MASK_OUT out = {};
      out.mask.plane[0] = out_buf.data();
      // Neither 0 nor 1, so a failed call may leave it or clear it but must not report a valid
      // result.
      out.valid = 7;
      r = ZRKCNN_FLAW_Process(inst.h, 2, &in, c.in_size, &out, sizeof(out), inst.tr.get());
      if (r != 0) {
        EXPECT_NE(out.valid, 1) << c.name;
      }
    } else {
      ZRKCNN_FLAW_MASKED_CLASS_IN in = {};
      in.image = c.image;
      in.roi = c.roi;
      in.mask = c.mask;
      in.mask_mode = c.mode;
      ZRKCNN_FLAW_CLASS_OUT out = {};
      out.class_map.plane[0] = out_buf.data();
      r = ZRKCNN_FLAW_Process(inst.h, 4, &in, c.in_size, &out, sizeof(out), inst.tr.get());
    }
    EXPECT_EQ(r, c.status) << c.name;
  }
  // A class output without its map buffer.
  ZRKCNN_FLAW_MASKED_CLASS_IN in = {&good, {0, 0, 100, 100}, nullptr, 3, {}};
  ZRKCNN_FLAW_CLASS_OUT out = {};
  // Mode 3 alone gives 0x10000019 in the table above; here the null map buffer is reported
  // instead, so that check comes first.
  EXPECT_EQ(ZRKCNN_FLAW_Process(inst.h, 4, &in, sizeof(in), &out, sizeof(out), inst.tr.get()),
            0x10000014);
}

TEST(ProcessTypes, PlaneCut) {
  const int32_t W = 100, H = 60;
  std::vector<uint8_t> vol((size_t)W * H * 4);
  // The product repeats after 256 bytes; the slow i / 997 term breaks that repeat, so a cut at a
  // wrong offset shows. Plane 3 starts at byte 12000 with the value 108, plane 1 with 0.
  for (size_t i = 0; i < vol.size(); ++i) vol[i] = (uint8_t)(i * 13 + i / 997);
  std::vector<uint8_t> mask((size_t)W * H);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 5 == 0 ? 0 : 200;
  // An accepted value does not change the expected bytes, which are copied as they are. An empty
  // ROI passes in mode 1, where the mask decides, while in mode 0 a ROI starting at x = W is
  // refused.
  struct Case {
    const char* name;
    int32_t value, plane, mode;
    ZRKCNN_FLAW_ROI roi;
    int32_t in_size, out_size, status;
  } cases[] = {
      {"plane 3, whole", 1, 3, 0, {0, 0, W, H}, 192, 128, 0},
      {"plane 1, roi", 255, 1, 0, {10, 5, 30, 20}, 192, 128, 0},
      {"plane 4, mask", 9, 4, 1, {0, 0, 0, 0}, 192, 128, 0},
      {"value 0", 0, 1, 0, {0, 0, W, H}, 192, 128, 0x10000019},
      {"plane 257", 1, 257, 0, {0, 0, W, H}, 192, 128, 0x10000019},
      {"mode 2", 1, 1, 2, {0, 0, W, H}, 192, 128, 0x10000019},
      {"sizes", 1, 1, 0, {0, 0, W, H}, 192, 127, 0x1000000E},
      {"roi misses", 1, 1, 0, {W, 0, 5, 5}, 192, 128, 0x1000002D},
  };
  for (const Case& c : cases) {
    ZRKCNN_FLAW_PLANE_IN in = {};
    // Width and height describe one plane; the four planes lie one after another in the same
    // buffer.
    in.volume = gray(vol, W, H);
    in.value = c.value;
    in.plane_number = c.plane;
    in.roi = c.roi;
    in.mask = gray(mask, W, H);
    in.mask_mode = c.mode;
    std::vector<uint8_t> dst((size_t)W * H, 0xEE);
    ZRKCNN_FLAW_PLANE_OUT out = {};
    out.plane.plane[0] = dst.data();
    Trace tr;
    // Type 5 needs no runtime: a bare tagged handle serves.
    alignas(128) uint8_t block[ZRKCNN_FLAW_HANDLE_BYTES] = {};
    ZRKCNN_FLAW_HANDLE* h = (ZRKCNN_FLAW_HANDLE*)block;
    strcpy(h->tag, ZRKCNN_FLAW_TAG);
    h->flags = 1;
    ASSERT_EQ(ZRKCNN_FLAW_Process(h, 5, &in, c.in_size, &out, c.out_size, tr.get()), c.status)
        << c.name;
    if (c.status != 0) continue;
    // Plane numbers count from 1, so plane 3 begins 2 * 6000 bytes into the volume.
    const uint8_t* src = vol.data() + (size_t)(c.plane - 1) * W * H;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        const bool keep = c.mode == 1 ? mask[i] != 0
                                      : x >= c.roi.x && x < c.roi.x + c.roi.width && y >= c.roi.y &&
                                            y < c.roi.y + c.roi.height;
        ASSERT_EQ(dst[i], keep ? src[i] : 0) << c.name << " " << x << "," << y;
      }
  }
}

}  // namespace
