// The inspection task module on test nets made of one 1 x 1 convolution: an
// identity (weights 1/255) rebuilds the image, a constant head (bias only)
// rebuilds a flat grey, so the residual's high and low places are known.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "testkit/zrkcnn_inspect_net.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

namespace {

using zrk_test::Bytes;

using NetSpec = zrk_test::InspectNetSpec;
using zrk_test::inspect_net;

// Runs the inspection module from model file to residual plane on small generated nets, and pins
// its refusal codes. Image lays grey pixels out in one of three formats, and Module takes a net
// through model sizing, model creation, instance sizing and instance creation. Its run helpers
// wrap the records that Process expects, and residual_of strips the padding from the result. A
// test has to assert status before it runs anything, since a failed step leaves inst null. High
// residual values mean that the rebuilt image matches the input.
struct Image {
  std::vector<uint8_t> px;
  ZRK_IMAGE im{};
  Image(int32_t w, int32_t h, int32_t format, const std::vector<uint8_t>& grey) {
    const int32_t planes = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
    // Rows carry padding, so code that took the width for the pitch would read shifted rows. A
    // width of 96 gives a pitch of 293 for packed colour and 99 otherwise.
    const int32_t pitch = format == ZRK_IMG_RGB_PACKED ? 3 * w + 5 : w + 3;
    px.assign((size_t)pitch * h * planes, 0);
    im.format = format;
    im.width = w;
    im.height = h;
    for (int32_t k = 0; k < planes; ++k) {
      im.pitch[k] = pitch;
      // Planes lie one after another in px: at 96 x 80 the second starts at byte 7920. The
      // pointers refer to px, so the Image must outlive the call.
      im.plane[k] = px.data() + (size_t)k * pitch * h;
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = grey[(size_t)y * w + x];
        if (format == ZRK_IMG_RGB_PACKED) {
          // All three channels get the same value, which lets the colour formats be compared with
          // the single plane.
          for (int k = 0; k < 3; ++k) im.plane[0][(size_t)y * pitch + 3 * x + k] = v;
        } else {
          for (int k = 0; k < planes; ++k) im.plane[k][(size_t)y * pitch + x] = v;
        }
      }
  }
};

std::vector<uint8_t> textured(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> g((size_t)w * h);
  for (auto& v : g) v = (uint8_t)(rng() % 256);
  return g;
}

// Model and instance in host blocks, freed in reverse.
struct Module {
  // Kept as a member because buf.data points into it.
  Bytes file;
  ZRKCNN_MODEL_BUF buf{};
  ZRK_MEM_TAB mtab[8];
  ZRK_MEM_TAB itab[8];
  ZRKCNN_MODEL* model = nullptr;
  ZRKCNN_INSPECT* inst = nullptr;
  ZRKCNN_INSPECT_CREATE_PARAM p{};
  // Stays nonzero until a step has succeeded, and ends as the code of the last step that ran.
  int32_t status = -1;

  Module(const NetSpec& spec, int32_t max_w, int32_t max_h) {
    // The destructor frees both tables whatever happened here, so they must be zeroed before the
    // first step that can return early.
    memset(mtab, 0, sizeof(mtab));
    memset(itab, 0, sizeof(itab));
    file = inspect_net(spec);
    buf.data = file.data();
    buf.length = file.size();
    // Each step depends on the one before: sizes are asked for, blocks allocated, and only then is
    // the object built in them.
    if ((status = ZRKCNN_INSPECT_GetModelMemSize(&buf, mtab)) != 0) return;
    if ((status = zrk_memtab_alloc_host(mtab, 8)) != 0) return;
    if ((status = ZRKCNN_INSPECT_CreateModel(&buf, mtab, &model)) != 0) return;
    p.max_width = max_w;
    p.max_height = max_h;
    p.process_flags = ZRKCNN_INSPECT_FLAG_RUN;
    p.model = model;
    // One thread needs no pool; two without a pool are refused, as the create checks further down
    // show.
    p.thread_count = 1;
    if ((status = ZRKCNN_INSPECT_GetMemSize(&p, itab)) != 0) return;
    if ((status = zrk_memtab_alloc_host(itab, ZRKCNN_INSPECT_BLOCKS)) != 0) return;
    status = ZRKCNN_INSPECT_Create(&p, itab, &inst);
  }
  ~Module() {
    // The instance lives in the itab blocks and was created with the model, so it goes first and
    // the model's blocks go last.
    if (inst) ZRKCNN_INSPECT_Destroy(inst);
    zrk_memtab_free_host(itab, ZRKCNN_INSPECT_BLOCKS);
    zrk_memtab_free_host(mtab, 8);
  }
  int32_t run(const ZRK_IMAGE* im, ZRK_RECT roi, ZRK_IMAGE* result) {
    ZRKCNN_INSPECT_PROC_IN1 in{im, roi};
    ZRKCNN_INSPECT_PROC_OUT out{result};
    return ZRKCNN_INSPECT_Process(inst, ZRKCNN_INSPECT_PROC_ROI, &in, sizeof(in), &out,
                                  sizeof(out));
  }
  int32_t run_mask(const ZRK_IMAGE* im, const ZRK_IMAGE* mask, ZRK_RECT roi, ZRK_IMAGE* result) {
    // The flag after the ROI is 1 with a mask and 0 without one. ImageAndRecordChecks shows that 2
    // is refused.
    ZRKCNN_INSPECT_PROC_IN2 in{im, mask, roi, mask ? 1 : 0, 0};
    ZRKCNN_INSPECT_PROC_OUT out{result};
    return ZRKCNN_INSPECT_Process(inst, ZRKCNN_INSPECT_PROC_MASK, &in, sizeof(in), &out,
                                  sizeof(out));
  }
};

// Copies width bytes from each row, so callers can index the result as y * width + x whatever the
// pitch is.
std::vector<uint8_t> residual_of(const ZRK_IMAGE& r) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < r.height; ++y)
    v.insert(v.end(), r.plane[0] + (size_t)y * r.pitch[0], r.plane[0] + (size_t)y * r.pitch[0] + r.width);
  return v;
}

TEST(Inspect, IdentityNetGivesNearFullSimilarityInEveryFormat) {
  Module m(NetSpec{}, 96, 80);
  ASSERT_EQ(m.status, 0);
  // Smooth content: the stretch to the net and back keeps it.
  std::vector<uint8_t> g(96 * 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) g[(size_t)y * 96 + x] = (uint8_t)(40 + x + y);
  std::vector<uint8_t> first;
  for (int32_t format : {ZRK_IMG_MONO8, ZRK_IMG_RGB_PLANAR, ZRK_IMG_RGB_PACKED}) {
    Image im(96, 80, format, g);
    ZRK_IMAGE result{};
    ASSERT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 96, 80}, &result), 0) << format;
    ASSERT_EQ(result.width, 96);
    ASSERT_EQ(result.height, 80);
    const auto r = residual_of(result);
    for (uint8_t v : r) ASSERT_GE(v, 250) << "format " << format;
    // The MONO8 run comes first and becomes the reference that both colour formats must equal
    // exactly.
    if (first.empty()) first = r;
    EXPECT_EQ(r, first) << "format " << format << " differs from one plane";
  }
}

TEST(Inspect, ConstantNetMarksTextureLow) {
  NetSpec spec;
  spec.identity = false;
  Module m(spec, 96, 80);
  ASSERT_EQ(m.status, 0);
  // Flat 127 (the rebuilt grey) with a noisy block in the middle.
  std::vector<uint8_t> g(96 * 80, 127);
  const auto noise = textured(96, 80, 5);
  for (int y = 30; y < 50; ++y)
    for (int x = 36; x < 60; ++x) g[(size_t)y * 96 + x] = noise[(size_t)y * 96 + x];
  Image im(96, 80, ZRK_IMG_MONO8, g);
  ZRK_IMAGE result{};
  ASSERT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 96, 80}, &result), 0);
  const auto r = residual_of(result);
  double inside = 0;
  // Stays 4 pixels inside the noisy block on each side, so that flat surroundings do not lift the
  // mean. That leaves 12 rows of 16 pixels.
  for (int y = 34; y < 46; ++y)
    for (int x = 40; x < 56; ++x) inside += r[(size_t)y * 96 + x];
  EXPECT_LT(inside / (12 * 16), 100.0);
  // Rows 0 to 9 lie 20 rows or more above the block, so its noise should not reach them.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_GE(r[(size_t)y * 96 + x], 250) << x << "," << y;
}

TEST(Inspect, RegionAndMaskKeepOnlyTheirPixels) {
  NetSpec spec;
  spec.identity = false;
  Module m(spec, 64, 64);
  ASSERT_EQ(m.status, 0);
  Image im(64, 64, ZRK_IMG_MONO8, textured(64, 64, 9));
  ZRK_IMAGE result{};
  // Overlapping ROI: clipped to x 50..63, y 0..19; both far ends count as inside.
  ASSERT_EQ(m.run(&im.im, ZRK_RECT{50, -10, 30, 30}, &result), 0);
  auto r = residual_of(result);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // -10 + 30 is 20, and the far end counts, so row 20 still belongs to the region. 50 + 30 is
      // 80, which the right edge of the image cuts off.
      const bool inside = x >= 50 && y <= 20;
      if (!inside) {
        ASSERT_EQ(r[(size_t)y * 64 + x], 255) << x << "," << y;
      }
    }
  // Without this, a result filled with 255 throughout would pass the loop above.
  EXPECT_LT(r[(size_t)5 * 64 + 55], 255);
  // The first region starts one past the last column, the second ends before the image begins, and
  // the third has no width.
  EXPECT_EQ(m.run(&im.im, ZRK_RECT{64, 0, 10, 10}, &result), 0x1000002d);
  EXPECT_EQ(m.run(&im.im, ZRK_RECT{-20, -20, 10, 10}, &result), 0x1000002d);
  EXPECT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 0, 10}, &result), 0x1000002d);

  // A mask of two pixels on a diagonal: every other pixel is 255. A box must
  // span two rows and two columns, so one pixel alone gives no region.
  std::vector<uint8_t> mg(64 * 64, 0);
  mg[(size_t)20 * 64 + 30] = 1;
  mg[(size_t)21 * 64 + 31] = 1;
  Image mask(64, 64, ZRK_IMG_MONO8, mg);
  std::vector<uint8_t> caller(64 * 64);
  ZRK_IMAGE res2{};
  res2.plane[0] = caller.data();
  // The ROI lies far outside the image, yet the call must succeed: with a mask given, the mask
  // alone picks the pixels.
  ASSERT_EQ(m.run_mask(&im.im, &mask.im, ZRK_RECT{-500, -500, 1, 1}, &res2), 0);
  r = residual_of(res2);
  for (size_t i = 0; i < r.size(); ++i) {
    if (!mg[i]) {
      ASSERT_EQ(r[i], 255) << i;
    }
  }
  std::vector<uint8_t> one(64 * 64, 0);
  one[(size_t)20 * 64 + 30] = 1;
  Image single(64, 64, ZRK_IMG_MONO8, one);
  EXPECT_EQ(m.run_mask(&im.im, &single.im, ZRK_RECT{0, 0, 64, 64}, &res2), 0x10000019);
  const std::vector<uint8_t> none(64 * 64, 0);
  Image empty(64, 64, ZRK_IMG_MONO8, none);
  EXPECT_EQ(m.run_mask(&im.im, &empty.im, ZRK_RECT{0, 0, 64, 64}, &res2), 0x10000019);
  // One column narrower than the image; the mask must have the image's size.
  Image small(63, 64, ZRK_IMG_MONO8, std::vector<uint8_t>(63 * 64, 1));
  EXPECT_EQ(m.run_mask(&im.im, &small.im, ZRK_RECT{0, 0, 64, 64}, &res2), 0x10000008);
  // The size is right here, so only the three-plane format can cause the refusal.
  Image colour(64, 64, ZRK_IMG_RGB_PLANAR, mg);
  EXPECT_EQ(m.run_mask(&im.im, &colour.im, ZRK_RECT{0, 0, 64, 64}, &res2), 0x10000007);
}

TEST(Inspect, ResizeModesRun) {
  for (int32_t mode : {1, 2, 3}) {
    NetSpec spec;
    spec.resize_mode = mode;
    spec.fill = 114;
    Module m(spec, 70, 50);
    ASSERT_EQ(m.status, 0) << mode;
    std::vector<uint8_t> g(70 * 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 70; ++x) g[(size_t)y * 70 + x] = (uint8_t)(60 + x + y);
    Image im(70, 50, ZRK_IMG_MONO8, g);
    ZRK_IMAGE result{};
    ASSERT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 70, 50}, &result), 0) << mode;
    // The bound is 240, lower than the 250 asked for in the identity test.
    for (uint8_t v : residual_of(result)) ASSERT_GE(v, 240) << "mode " << mode;
  }
  NetSpec bad;
  bad.resize_mode = 4;
  Module m(bad, 64, 64);
  // An unknown resize mode does not stop the model or the instance from being created; it is
  // refused when an image is processed.
  ASSERT_EQ(m.status, 0);
  Image im(64, 64, ZRK_IMG_MONO8, textured(64, 64, 1));
  ZRK_IMAGE result{};
  EXPECT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 64, 64}, &result), 0x10000019);
  // A second run must give the same code, so the first failure may not leave the instance in a
  // state that answers differently.
  EXPECT_EQ(m.run(&im.im, ZRK_RECT{0, 0, 64, 64}, &result), 0x10000019);
}

TEST(Inspect, ImageAndRecordChecks) {
  Module m(NetSpec{}, 64, 48);
  ASSERT_EQ(m.status, 0);
  Image max(64, 48, ZRK_IMG_MONO8, textured(64, 48, 2));
  // One column over the created maximum; max above matches that maximum exactly and is accepted.
  Image wide(65, 48, ZRK_IMG_MONO8, textured(65, 48, 2));
  Image tiny(31, 48, ZRK_IMG_MONO8, textured(31, 48, 2));
  ZRK_IMAGE result{};
  EXPECT_EQ(m.run(&max.im, ZRK_RECT{0, 0, 64, 48}, &result), 0);
  EXPECT_EQ(m.run(&wide.im, ZRK_RECT{0, 0, 64, 48}, &result), 0x10000008);
  EXPECT_EQ(m.run(&tiny.im, ZRK_RECT{0, 0, 31, 48}, &result), 0x10000008);
  Image planar(64, 48, ZRK_IMG_RGB_PLANAR, textured(64, 48, 2));
  planar.im.plane[2] = nullptr;
  // Only failure is required here; the exact code is left open.
  EXPECT_NE(m.run(&planar.im, ZRK_RECT{0, 0, 64, 48}, &result), 0);
  // Type 2 needs the caller's result plane.
  ZRK_IMAGE no_plane{};
  EXPECT_EQ(m.run_mask(&max.im, nullptr, ZRK_RECT{0, 0, 64, 48}, &no_plane), 0x1000000a);

  ZRKCNN_INSPECT_PROC_IN1 in1{&max.im, ZRK_RECT{0, 0, 64, 48}};
  ZRKCNN_INSPECT_PROC_IN2 in2{&max.im, nullptr, ZRK_RECT{0, 0, 64, 48}, 2, 0};
  ZRKCNN_INSPECT_PROC_OUT out{&result};
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 3, &in1, sizeof(in1), &out, sizeof(out)), 0x1000000d);
  // This call and the next two pass a length that differs from the size of one record, input or
  // output.
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 1, &in1, 40, &out, sizeof(out)), 0x1000000e);
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 2, &in2, 24, &out, sizeof(out)), 0x1000000e);
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 1, &in1, sizeof(in1), &out, 16), 0x1000000e);
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 2, &in2, sizeof(in2), &out, sizeof(out)), 0x10000019);
  EXPECT_EQ(ZRKCNN_INSPECT_Process(m.inst, 1, nullptr, sizeof(in1), &out, sizeof(out)),
            0x10000014);
  EXPECT_EQ(ZRKCNN_INSPECT_Process(nullptr, 1, &in1, sizeof(in1), &out, sizeof(out)), 0x10000014);
  // Stands in for memory that is not an instance. The pointer is not null, so the refusal has to
  // come from what the block contains.
  char junk[256] = "ZRKCNN_INSPECX";
  EXPECT_EQ(ZRKCNN_INSPECT_Process(reinterpret_cast<ZRKCNN_INSPECT*>(junk), 1, &in1, sizeof(in1),
                                   &out, sizeof(out)),
            0x10000001);
}

TEST(Inspect, ModelAndMemoryProtocol) {
  NetSpec other;
  other.subtype = 5;
  Bytes file = inspect_net(other);
  ZRKCNN_MODEL_BUF buf{file.data(), file.size(), 0};
  ZRK_MEM_TAB tab[8];
  EXPECT_EQ(ZRKCNN_INSPECT_GetModelMemSize(&buf, tab), 0x1000002a);
  ZRKCNN_MODEL* model = nullptr;
  // Creation must refuse the subtype by itself and not rely on the sizing call having done so.
  EXPECT_EQ(ZRKCNN_INSPECT_CreateModel(&buf, tab, &model), 0x1000002a);
  NetSpec alt;
  alt.subtype = 0x60001;
  Module ok(alt, 64, 64);
  ASSERT_EQ(ok.status, 0);
  // Module sets only the data and length of buf, so this value was filled in by the module's
  // calls.
  EXPECT_EQ(ok.buf.subtype, 0x60001);

  // Create records.
  ZRK_MEM_TAB need[4];
  ZRKCNN_INSPECT_CREATE_PARAM p = ok.p;
  struct Case {
    const char* what;
    void (*edit)(ZRKCNN_INSPECT_CREATE_PARAM*);
    int32_t want;
  };
  const Case cases[] = {
      {"width 31", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->max_width = 31; }, 0x10000001},
      {"height 31", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->max_height = 31; }, 0x10000001},
      {"flags 3", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->process_flags = 3; }, 0x10000001},
      {"no model", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->model = nullptr; }, 0x10000014},
      {"threads 0", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->thread_count = 0; }, 0x10000001},
      {"threads 2 no pool", [](ZRKCNN_INSPECT_CREATE_PARAM* q) { q->thread_count = 2; },
       0x10000001},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy of a record known to work, so one changed field accounts for
    // the refusal.
    ZRKCNN_INSPECT_CREATE_PARAM q = p;
    c.edit(&q);
    EXPECT_EQ(ZRKCNN_INSPECT_GetMemSize(&q, need), c.want) << c.what;
  }
  ASSERT_EQ(ZRKCNN_INSPECT_GetMemSize(&p, need), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(need[i].size, 128u);
    EXPECT_EQ(need[i].size % 128, 0u);
  }
  // Blocks one step short, unaligned or missing are refused.
  std::vector<std::vector<uint8_t>> mem(4);
  ZRK_MEM_TAB give[4];
  for (int i = 0; i < 4; ++i) {
    // The spare 256 bytes cover up to 127 for aligning the base and the 64 by which a size is
    // raised below.
    mem[(size_t)i].assign(need[i].size + 256, 0);
    give[i] = need[i];
    // Moves the base up to the next multiple of 128: an address 48 past one gains 80. The outer
    // remainder keeps an aligned address where it is.
    give[i].base = mem[(size_t)i].data() + (128 - ((uintptr_t)mem[(size_t)i].data() % 128)) % 128;
  }
  for (int i = 0; i < 4; ++i) {
    ZRK_MEM_TAB t[4];
    memcpy(t, give, sizeof(t));
    ZRKCNN_INSPECT* inst = nullptr;
    // Takes one 128-byte step off the reported size; a block that needs just 128 is given as
    // empty.
    if (need[i].size > 128) {
      t[i].size -= 128;
      EXPECT_EQ(ZRKCNN_INSPECT_Create(&p, t, &inst), 0x10000004) << "block " << i;
    } else {
      t[i].size = 0;
      EXPECT_EQ(ZRKCNN_INSPECT_Create(&p, t, &inst), 0x10000004) << "block " << i;
    }
    memcpy(t, give, sizeof(t));
    // The block is larger than needed, but its size is no longer a multiple of 128, which has a
    // code of its own.
    t[i].size += 64;
    EXPECT_EQ(ZRKCNN_INSPECT_Create(&p, t, &inst), 0x10000005) << "block " << i;
    memcpy(t, give, sizeof(t));
    t[i].base = nullptr;
    EXPECT_EQ(ZRKCNN_INSPECT_Create(&p, t, &inst), 0x10000004) << "block " << i;
    // None of the three refused calls may have stored an instance.
    EXPECT_EQ(inst, nullptr);
  }
  ZRKCNN_INSPECT* inst = nullptr;
  // The unedited table must still work, which shows that the refusals above came from the edits.
  ASSERT_EQ(ZRKCNN_INSPECT_Create(&p, give, &inst), 0);
  EXPECT_EQ(ZRKCNN_INSPECT_Destroy(inst), 0);
  EXPECT_EQ(ZRKCNN_INSPECT_Destroy(nullptr), 0x10000014);
}

}  // namespace
