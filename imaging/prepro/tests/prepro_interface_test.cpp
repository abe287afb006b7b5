// Create, re-create, destroy and the keyed dispatcher: every operation runs
// real code, and source and destination in one memory are refused or give
// the out-of-place result.
#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <vector>

#include "testkit/prepro_test_util.h"
#include "support/thread/zrk_thread.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using prepro_test::Blocks;
using prepro_test::Handle;
using prepro_test::make_param;

// A caller's pool in its own memory.
class Pool {
 public:
  explicit Pool(int32_t threads) {
    int32_t size = 0, align = 0;
    ZRKTHREAD_GetMemSize(threads, &size, &align);
    mem_.reset(new zrk_test::GuardBuffer((size_t)size, 128));
    EXPECT_EQ(ZRKTHREAD_Create(threads, mem_->data(), size, align, &pool_), 0);
  }
  ~Pool() { ZRKTHREAD_Destroy(pool_); }
  ZRKTHREAD_HANDLE get() const { return pool_; }

 private:
  std::unique_ptr<zrk_test::GuardBuffer> mem_;
  ZRKTHREAD_HANDLE pool_ = nullptr;
};

int32_t thread_num(ZRKTHREAD_HANDLE pool) {
  int32_t n = -1;
  EXPECT_EQ(ZRKTHREAD_GetThreadNum(pool, &n), 0);
  return n;
}

TEST(PreproCreate, RecordChecks) {
  Pool pool2(2);
  struct Case {
    const char* name;
    void (*edit)(ZRKPREPRO_CREATE_PARAM*);
  } const cases[] = {
      {"max_w 7", [](ZRKPREPRO_CREATE_PARAM* p) { p->max_w = 7; }},
      {"max_h -1", [](ZRKPREPRO_CREATE_PARAM* p) { p->max_h = -1; }},
      {"flags 0", [](ZRKPREPRO_CREATE_PARAM* p) { p->flags = 0; }},
      {"flags beyond the highest", [](ZRKPREPRO_CREATE_PARAM* p) { p->flags = 0x80000; }},
      {"size2_h 7", [](ZRKPREPRO_CREATE_PARAM* p) { p->size2_h = 7; }},
      {"size2_w 0", [](ZRKPREPRO_CREATE_PARAM* p) { p->size2_w = 0; }},
      {"threads 65", [](ZRKPREPRO_CREATE_PARAM* p) { p->threads = 65; }},
      {"roi_limit_on 2", [](ZRKPREPRO_CREATE_PARAM* p) { p->roi_limit_on = 2; }},
      {"roi limit width 0",
       [](ZRKPREPRO_CREATE_PARAM* p) {
         p->roi_limit_on = 1;
         p->roi_limit_h = p->roi_size2_w = p->roi_size2_h = 4;
       }},
      {"roi second size 0",
       [](ZRKPREPRO_CREATE_PARAM* p) {
         p->roi_limit_on = 1;
         p->roi_limit_w = p->roi_limit_h = p->roi_size2_w = 4;
       }},
      {"shape mask 32", [](ZRKPREPRO_CREATE_PARAM* p) { p->shape_mask = 32; }},
  };
  Blocks blocks(1 << 16, 1 << 20);
  for (const Case& c : cases) {
    ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64);
    c.edit(&p);
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    EXPECT_EQ(ZRKPREPRO_GetMemSize(&p, t), ZRK_ERR_TAG) << c.name;
    ZRKPREPRO_HANDLE* h = nullptr;
    EXPECT_EQ(ZRKPREPRO_Create(&p, blocks.tabs(), &h), ZRK_ERR_TAG) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  // A caller's pool must have the record's worker count.
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 0, 0);
  p.pool = pool2.get();
  ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
  EXPECT_EQ(ZRKPREPRO_GetMemSize(&p, t), ZRK_ERR_TAG);
  p.threads = 2;
  EXPECT_EQ(ZRKPREPRO_GetMemSize(&p, t), ZRK_OK);
  // The unused ROI-limit fields are not looked at with the limit off.
  p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64);
  p.roi_limit_w = -5;
  EXPECT_EQ(ZRKPREPRO_GetMemSize(&p, t), ZRK_OK);
}

TEST(PreproCreate, MemoryTableChecks) {
  const ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2);
  ZRK_MEM_TAB q[ZRK_MEM_TAB_COUNT];
  ASSERT_EQ(ZRKPREPRO_GetMemSize(&p, q), 0);
  zrk_test::GuardBuffer spare(1 << 12, 128);
  struct Case {
    const char* name;
    int32_t want;
    void (*edit)(ZRK_MEM_TAB*, uint8_t* spare);
  } const cases[] = {
      {"no base", ZRK_ERR_MEM_BASE, [](ZRK_MEM_TAB* t, uint8_t*) { t[1].base = nullptr; }},
      {"alignment field", ZRK_ERR_MEM_ALIGN_FIELD, [](ZRK_MEM_TAB* t, uint8_t*) { t[0].alignment = 64; }},
      {"misaligned base", ZRK_ERR_MEM_ALIGN, [](ZRK_MEM_TAB* t, uint8_t* s) { t[1].base = s + 64; }},
      {"block 0 below 128", ZRK_ERR_MEM_SIZE, [](ZRK_MEM_TAB* t, uint8_t*) { t[0].size = 100; }},
      {"block 1 not a multiple of 128", ZRK_ERR_MEM_BAD, [](ZRK_MEM_TAB* t, uint8_t*) { t[1].size = 300; }},
      {"block 0 of 640 bytes", ZRK_ERR_MEM_SIZE, [](ZRK_MEM_TAB* t, uint8_t*) { t[0].size = 640; }},
      {"block 0 of 512 bytes", ZRK_ERR_MEM_SIZE, [](ZRK_MEM_TAB* t, uint8_t*) { t[0].size = 512; }},
  };
  for (const Case& c : cases) {
    Blocks blocks(q[0].size, q[1].size);
    c.edit(blocks.tabs(), spare.data());
    ZRKPREPRO_HANDLE* h = nullptr;
    EXPECT_EQ(ZRKPREPRO_Create(&p, blocks.tabs(), &h), c.want) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  Blocks blocks(q[0].size, q[1].size);
  ZRKPREPRO_HANDLE* h = nullptr;
  EXPECT_EQ(ZRKPREPRO_Create(nullptr, blocks.tabs(), &h), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_Create(&p, nullptr, &h), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_Create(&p, blocks.tabs(), nullptr), ZRK_ERR_NULL);
}

TEST(PreproCreate, HandleFieldsAndDefaults) {
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK | ZRKPREPRO_FLAG_TEMPLATE |
                                            ZRKPREPRO_FLAG_LENS,
                                        120, 90, 16, 1);
  p.size2_w = 30;
  p.size2_h = 20;
  Handle h(p);
  ASSERT_EQ(h.status(), 0);
  EXPECT_STREQ(h->tag, "ZRKPREPRO");
  EXPECT_EQ(h->max_w, 120);
  EXPECT_EQ(h->max_h, 90);
  EXPECT_EQ(h->size2_w, 30);
  EXPECT_EQ(h->size2_h, 20);
  EXPECT_EQ(h->shape_mask, 16u);
  EXPECT_EQ(h->threads, 1u);
  EXPECT_EQ(h->pool, nullptr);
  EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_CALLER);
  uint8_t* base = reinterpret_cast<uint8_t*>(h.get());
  EXPECT_EQ(h->pool_area, base + 640);
  int32_t pool_size = 0, pool_align = 0;
  ZRKTHREAD_GetMemSize(1, &pool_size, &pool_align);
  EXPECT_EQ((uint8_t*)h->template_model, base + 640 + ((pool_size + 127) & ~127));
  EXPECT_GT((uint8_t*)h->template_state, (uint8_t*)h->template_model);
  EXPECT_EQ((uint8_t*)h->lens_map_area, (uint8_t*)h->template_state + 128);
  EXPECT_EQ(h->lens_map, h->lens_map_area);
  EXPECT_NE(h->scratch, nullptr);

  const int32_t* w = reinterpret_cast<const int32_t*>(&h->params);
  const int32_t some[][2] = {{0, 100}, {3, 4}, {8, 128}, {26, 9000}, {31, -18000}, {40, 1},
                             {41, 255}, {42, 255}, {43, 2}, {48, 10}, {53, 3}, {59, 255},
                             {67, 1}, {68, 1}, {69, 1}, {71, 1500}, {76, 25000}, {78, 30},
                             {82, 0}, {84, 1}, {85, 1}, {86, 0}, {87, 0}};
  for (const auto& s : some) EXPECT_EQ(w[s[0]], s[1]) << "word " << s[0];
  EXPECT_EQ(h->params.extract.outside_value, 255);
  EXPECT_EQ(h->params.binarize.outside_mode, 0);
  EXPECT_EQ(h->params.stretch.mode, 1);
}

TEST(PreproCreate, PoolsOwnedAndBorrowed) {
  {
    Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2, 3));
    ASSERT_EQ(h.status(), 0);
    EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_OWNED);
    ASSERT_NE(h->pool, nullptr);
    EXPECT_EQ((void*)h->pool, h->pool_area);
    EXPECT_EQ(thread_num(h->pool), 3);
    EXPECT_EQ(ZRKPREPRO_Destroy(h.get()), 0);
    EXPECT_EQ(h->pool, nullptr);
    EXPECT_EQ(ZRKPREPRO_Destroy(h.get()), 0);  // nothing left to stop
    EXPECT_STREQ(h->tag, "ZRKPREPRO");
  }
  {
    Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2, 0));
    ASSERT_EQ(h.status(), 0);
    EXPECT_GE(h->threads, 1u);
    EXPECT_EQ((uint32_t)thread_num(h->pool), h->threads);
  }
  Pool pool(4);
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2, 4);
  p.pool = pool.get();
  {
    Handle h(p);
    ASSERT_EQ(h.status(), 0);
    EXPECT_EQ(h->pool, pool.get());
    EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_CALLER);
    EXPECT_EQ(ZRKPREPRO_Destroy(h.get()), 0);
    EXPECT_EQ(h->pool, pool.get());  // the caller's pool is left alone
  }
  EXPECT_EQ(thread_num(pool.get()), 4);

  EXPECT_EQ(ZRKPREPRO_Destroy(nullptr), ZRK_ERR_NULL);
  std::vector<uint8_t> junk(640, 0x5A);
  EXPECT_EQ(ZRKPREPRO_Destroy(reinterpret_cast<ZRKPREPRO_HANDLE*>(junk.data())), ZRK_ERR_TAG);
}

TEST(PreproCreate, RecreateInPlace) {
  const ZRKPREPRO_CREATE_PARAM p2 = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2, 2);
  ZRKPREPRO_CREATE_PARAM p3 = make_param(ZRKPREPRO_FLAG_ROI_MASK | ZRKPREPRO_FLAG_EXTRACT, 64, 64, 2, 3);
  ZRK_MEM_TAB q[ZRK_MEM_TAB_COUNT];
  ASSERT_EQ(ZRKPREPRO_GetMemSize(&p3, q), 0);
  Blocks blocks(q[0].size, q[1].size);
  ZRKPREPRO_HANDLE* h = nullptr;
  ASSERT_EQ(ZRKPREPRO_Create(&p2, blocks.tabs(), &h), 0);
  ZRKTHREAD_HANDLE first_pool = h->pool;
  EXPECT_EQ(thread_num(first_pool), 2);
  h->params.extract.inside_value = 77;
  h->params.reserved[1] = 5;

  // Same worker count: the pool stays.
  ZRKPREPRO_HANDLE* again = h;
  ASSERT_EQ(ZRKPREPRO_Create(&p2, blocks.tabs(), &again), 0);
  EXPECT_EQ(again, h);
  EXPECT_EQ(h->pool, first_pool);
  EXPECT_EQ(h->params.extract.inside_value, 77);

  // Another worker count: the pool is made again to match the new plan.
  ASSERT_EQ(ZRKPREPRO_Create(&p3, blocks.tabs(), &again), 0);
  EXPECT_EQ(h->flags, p3.flags);
  EXPECT_EQ(h->threads, 3u);
  EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_OWNED);
  EXPECT_EQ(thread_num(h->pool), 3);
  EXPECT_EQ(h->params.extract.inside_value, 77);
  EXPECT_EQ(h->params.reserved[1], 5);

  // A caller's pool replaces the owned one.
  Pool pool(3);
  p3.pool = pool.get();
  ASSERT_EQ(ZRKPREPRO_Create(&p3, blocks.tabs(), &again), 0);
  EXPECT_EQ(h->pool, pool.get());
  EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_CALLER);

  // A re-create that fails leaves the live handle as it was.
  ZRKPREPRO_CREATE_PARAM big = make_param(ZRKPREPRO_FLAG_ROI_MASK, 4000, 4000, 16, 1);
  EXPECT_EQ(ZRKPREPRO_Create(&big, blocks.tabs(), &again), ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(h->max_w, 64);
  EXPECT_EQ(h->pool, pool.get());
  EXPECT_EQ(ZRKPREPRO_Destroy(h), 0);
}

TEST(PreproCreate, RecreateIntoNewMemory) {
  const ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2, 2);
  ZRK_MEM_TAB q[ZRK_MEM_TAB_COUNT];
  ASSERT_EQ(ZRKPREPRO_GetMemSize(&p, q), 0);
  Blocks first(q[0].size, q[1].size), second(q[0].size, q[1].size);
  ZRKPREPRO_HANDLE* h = nullptr;
  ASSERT_EQ(ZRKPREPRO_Create(&p, first.tabs(), &h), 0);
  ZRKPREPRO_HANDLE* old = h;
  old->params.geometry.rotate_angle = 4500;
  ASSERT_EQ(ZRKPREPRO_Create(&p, second.tabs(), &h), 0);
  EXPECT_EQ((void*)h, second.tabs()[0].base);
  EXPECT_EQ(h->params.geometry.rotate_angle, 4500);
  EXPECT_EQ(old->pool, nullptr);  // the old handle's own pool was stopped
  EXPECT_EQ(h->pool_kind, (uint32_t)ZRKPREPRO_POOL_OWNED);
  EXPECT_EQ(thread_num(h->pool), 2);
  EXPECT_EQ(ZRKPREPRO_Destroy(old), 0);
  EXPECT_EQ(ZRKPREPRO_Destroy(h), 0);

  // Memory that merely starts like the tag is no handle: the compare is
  // bounded by the tag and its terminator.
  zrk_test::GuardBuffer fake(10);
  memcpy(fake.data(), "ZRKPREPROX", 10);
  ZRKPREPRO_HANDLE* slot = reinterpret_cast<ZRKPREPRO_HANDLE*>(fake.data());
  ASSERT_EQ(ZRKPREPRO_Create(&p, first.tabs(), &slot), 0);
  EXPECT_EQ((void*)slot, first.tabs()[0].base);
  EXPECT_EQ(slot->params.geometry.rotate_angle, 9000);
  EXPECT_EQ(ZRKPREPRO_Destroy(slot), 0);
}

// ---- dispatcher -------------------------------------------------------------------

struct Records {
  zrk_test::PlaneU8 plane{64, 48};
  ZRK_IMAGE image;
  ZRK_IMAGE out_image;
  ZRK_POINT tri[3] = {{5, 5}, {40, 10}, {20, 40}};
  ZRKPREPRO_SHAPE_IN in17;
  ZRKPREPRO_OP_OUT out;
  std::vector<uint8_t> out_bytes = std::vector<uint8_t>(64 * 48);
  uint8_t big_in[128] = {0};
  uint8_t big_out[1024] = {0};

  Records() {
    plane.fill(0);
    image = zrk_test::mono_image(plane);
    out_image = image;
    out_image.plane[0] = out_bytes.data();
    out_image.pitch[0] = 64;
    memset(&in17, 0, sizeof(in17));
    in17.image = &image;
    in17.shape.kind = ZRKPREPRO_SHAPE_BOX;
    in17.shape.param.box = {4, 4, 20, 10};
    out.dst = &out_image;
  }
};

// A built operation given these placeholder records answers with its own
// checks: anything but "not enabled" and "not supported".
constexpr int32_t kAnyOwnAnswer = 0x7fffffff;

// Expected answer of each operation on a handle with the given flags.
int32_t expected(uint32_t flags, uint32_t op) {
  static const uint32_t op_flags[26] = {0,      0x1,    0x2,    0x4 | 0x4000 | 0x8000 | 0x10000,
                                        0x8,    0x10,   0x20,   0x40,
                                        0x80,   0x100,  0x1,    0x2,
                                        0x8,    0x10,   0x20,   0x80,
                                        0x100,  0x1004, 0x2004, 0x10004,
                                        0x20004, 0x200, 0x200,  0x400,
                                        0x800,  0x40000};
  if (!(flags & op_flags[op])) return ZRKPREPRO_ERR_NOT_ENABLED;
  if (op == 17 || op == 18) return ZRK_OK;
  return kAnyOwnAnswer;
}

TEST(PreproDispatch, EveryOperationAndFlag) {
  for (int bit = 0; bit <= 19; ++bit) {
    const uint32_t flags = bit == 19 ? (uint32_t)ZRKPREPRO_FLAG_ALL : 1u << bit;
    Handle h(make_param(flags, 64, 48));
    ASSERT_EQ(h.status(), 0) << std::hex << flags;
    for (uint32_t op = 1; op <= 25; ++op) {
      Records r;
      const uint64_t in_size = op == 17 || op == 18 ? 40 : 24;
      const void* in = op == 17 || op == 18 ? (const void*)&r.in17 : r.big_in;
      void* out = op == 18 ? (void*)&r.out : r.big_out;
      const int32_t got = ZRKPREPRO_Process(h.get(), op, in, in_size, out, op == 18 ? 8 : 1024);
      const int32_t want = expected(flags, op);
      if (want == kAnyOwnAnswer) {
        EXPECT_NE(got, ZRKPREPRO_ERR_NOT_ENABLED) << "flags " << std::hex << flags << ", op " << op;
        EXPECT_NE(got, ZRK_ERR_KEY) << "flags " << std::hex << flags << std::dec << ", op " << op;
      } else {
        EXPECT_EQ(got, want) << "flags " << std::hex << flags << std::dec << ", operation " << op;
      }
    }
  }
}

TEST(PreproDispatch, RecordAndHandleChecks) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 48, 1));
  ASSERT_EQ(h.status(), 0);
  Records r;
  // Operation 17 takes no output record; any other operation needs one, and
  // that is checked before the handle.
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 17, &r.in17, 40, nullptr, 0), 0);
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 1, r.big_in, 24, nullptr, 8), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_Process(nullptr, 1, r.big_in, 24, nullptr, 8), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_Process(nullptr, 17, &r.in17, 40, nullptr, 0), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 17, nullptr, 40, nullptr, 0), ZRK_ERR_NULL);
  for (uint32_t op : {0u, 26u, 1000u}) {
    EXPECT_EQ(ZRKPREPRO_Process(h.get(), op, r.big_in, 24, r.big_out, 8), ZRK_ERR_KEY) << op;
    EXPECT_EQ(ZRKPREPRO_Process(nullptr, op, r.big_in, 24, r.big_out, 8), ZRK_ERR_NULL) << op;
  }
  std::vector<uint8_t> junk(640, 0);
  memcpy(junk.data(), "ZRKALIGN", 9);
  ZRKPREPRO_HANDLE* fake = reinterpret_cast<ZRKPREPRO_HANDLE*>(junk.data());
  EXPECT_EQ(ZRKPREPRO_Process(fake, 0, r.big_in, 24, r.big_out, 8), ZRK_ERR_TAG);
  EXPECT_EQ(ZRKPREPRO_Process(fake, 17, &r.in17, 40, nullptr, 0), ZRK_ERR_TAG);
  // Flag 0x1000 alone: operation 17 runs, operation 1 is not enabled.
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 1, r.big_in, 24, r.big_out, 8), ZRKPREPRO_ERR_NOT_ENABLED);
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 18, &r.in17, 40, &r.out, 8), ZRKPREPRO_ERR_NOT_ENABLED);
}

// ---- every operation on records that pass its checks -------------------------------

constexpr int kW = 120, kH = 90;
constexpr ZRK_RECT kRoi = {3, 2, 110, 84};
// Operations whose output is sized by the operation get this much room.
constexpr int kRoomW = 128, kRoomH = 256;

bool sized_output(uint32_t op) { return op == 3 || op == 18 || op == 19 || op == 20; }

// The images of one call, all with one pitch wider than the source's width
// (the stretch and the template want equal pitches). The destination has the
// source's size or, for the operations that size it, a room of 128 x 256.
struct Images {
  zrk_test::PlaneU8 src{kW, kH, 128};
  zrk_test::PlaneU8 mask{kW, kH, 128};
  zrk_test::PlaneU8 second{kW, kH, 128};
  zrk_test::PlaneU8 room{kRoomW, kRoomH, 128};
  ZRK_IMAGE src_img, mask_img, second_img, dst_img;

  explicit Images(uint32_t op) {
    src.randomize(7, 0, 255);
    // A smooth part with a few edges, so that the automatic thresholds and
    // the focus score meet real structure.
    for (int y = 20; y < 70; ++y)
      for (int x = 30; x < 90; ++x) src.at(x, y) = (uint8_t)(x + y < 100 ? 40 : 200);
    second.randomize(8, 0, 255);
    mask.fill(0);
    for (int y = 10; y < 80; ++y)
      for (int x = 12; x < 100; ++x) mask.at(x, y) = (uint8_t)((x * 7 + y * 3) % 5 != 0);
    room.fill(33);
    src_img = zrk_test::mono_image(src);
    mask_img = zrk_test::mono_image(mask);
    second_img = zrk_test::mono_image(second);
    dst_img = zrk_test::mono_image(room);
    if (!sized_output(op)) {
      dst_img.width = kW;
      dst_img.height = kH;
    }
  }
};

// Output records of the operations that do not write an image.
struct Outputs {
  uint32_t counts[256];
  float score;
  ZRKPREPRO_TEMPLATE_OUT tmpl;
};

// Runs one operation with records that pass its checks; `dst` is the image
// written (the mean image of operation 23).
int32_t run_op(ZRKPREPRO_HANDLE* h, uint32_t op, Images& im, ZRK_IMAGE* dst, Outputs* o) {
  ZRK_IMAGE* src = &im.src_img;
  ZRKPREPRO_OP_OUT out = {dst};
  const ZRK_RECT r = kRoi;
  if (op == 7) {
    ZRKPREPRO_ARITH_IN in = {src, &im.second_img, r.x, r.y, r.width, r.height};
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), &out, sizeof(out));
  }
  if (op == 17 || op == 18) {
    ZRKPREPRO_SHAPE_IN in;
    memset(&in, 0, sizeof(in));
    in.image = op == 17 ? dst : src;
    in.shape.kind = ZRKPREPRO_SHAPE_BOX;
    in.shape.param.box = {10, 8, 60, 40};
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), op == 17 ? nullptr : &out, op == 17 ? 0 : 8);
  }
  if (op == 19) {
    ZRKPREPRO_POLAR_IN in = {src, 60, 45, 10, 40, 0, 90};
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), &out, sizeof(out));
  }
  if (op == 20) {
    ZRKPREPRO_CROP_IN in = {src, 60, 45, 40, 30, 10, 1, 1};
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), &out, sizeof(out));
  }
  if (op == 23) {
    ZRKPREPRO_TEMPLATE_IN in = {src, r.x, r.y, r.width, r.height, &im.mask_img,
                                ZRKPREPRO_TEMPLATE_ADD, 1, 1, 0};
    o->tmpl = ZRKPREPRO_TEMPLATE_OUT{nullptr, 0, dst, nullptr, nullptr};
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), &o->tmpl, sizeof(o->tmpl));
  }
  if (op == 25) {
    ZRKPREPRO_REMAP_IN in;
    memset(&in, 0, sizeof(in));
    in.src = src;
    // The model is laid for the source's size.
    const float m[14] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, (float)src->width, (float)src->height};
    memcpy(in.m, m, sizeof(m));
    return ZRKPREPRO_Process(h, op, &in, sizeof(in), &out, sizeof(out));
  }
  const bool masked = (op >= 10 && op <= 16) || op == 22;
  ZRKPREPRO_OP_IN_MASKED in = {src, r.x, r.y, r.width, r.height, &im.mask_img, 1, 0};
  void* o_rec = &out;
  uint64_t o_size = sizeof(out);
  if (op == 8 || op == 15) o_rec = o->counts, o_size = sizeof(o->counts);
  if (op == 9 || op == 16) o_rec = &o->score, o_size = sizeof(o->score);
  return ZRKPREPRO_Process(h, op, &in, masked ? 40 : 24, o_rec, o_size);
}

ZRKPREPRO_CREATE_PARAM all_ops_param() {
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ALL, kW, kH);
  p.size2_w = kRoomW;
  p.size2_h = kRoomH;
  return p;
}

// Every registered operation runs real code: a call that passes its checks
// succeeds.
TEST(PreproDispatch, EveryOperationIsBuilt) {
  Handle h(all_ops_param());
  ASSERT_EQ(h.status(), 0);
  for (uint32_t op = 1; op <= ZRKPREPRO_OP_COUNT; ++op) {
    Images im(op);
    Outputs o;
    EXPECT_EQ(run_op(h.get(), op, im, &im.dst_img, &o), ZRK_OK) << "operation " << op;
  }
}

// Source and destination in one memory: an operation either refuses the call
// (ZRK_ERR_PARAM, nothing written) or gives what it gives out of place.
TEST(PreproDispatch, InPlaceIsRefusedOrIdentical) {
  struct Case {
    uint32_t op;
    const char* name;
    void (*set)(ZRKPREPRO_PARAMS*);
    bool in_place_allowed;
  } const cases[] = {
      {1, "contrast, gain", [](ZRKPREPRO_PARAMS* p) { p->contrast.lin_gain = 5; }, false},
      {1, "contrast, unsharp", [](ZRKPREPRO_PARAMS* p) {
         p->contrast.mode = 1;
         p->contrast.sharp_amount = 150;
       }, false},
      {1, "contrast, local", [](ZRKPREPRO_PARAMS* p) { p->contrast.mode = 5; }, false},
      {2, "filter", [](ZRKPREPRO_PARAMS*) {}, false},
      {3, "rotation", [](ZRKPREPRO_PARAMS*) {}, false},
      {4, "binarisation, box mean", [](ZRKPREPRO_PARAMS* p) { p->binarize.method = 2; }, false},
      {4, "binarisation, Otsu", [](ZRKPREPRO_PARAMS* p) { p->binarize.method = 4; }, false},
      {4, "binarisation, stroke", [](ZRKPREPRO_PARAMS* p) { p->binarize.method = 6; }, false},
      {5, "grey morphology", [](ZRKPREPRO_PARAMS* p) { p->grey_morph.mode = 3; }, true},
      {6, "binary morphology", [](ZRKPREPRO_PARAMS*) {}, true},
      {7, "arithmetic, absolute difference", [](ZRKPREPRO_PARAMS* p) { p->arith_mode = 3; }, true},
      {7, "arithmetic, average", [](ZRKPREPRO_PARAMS* p) { p->arith_mode = 6; }, true},
      {10, "contrast under a mask", [](ZRKPREPRO_PARAMS* p) { p->contrast.lin_gain = 5; }, false},
      {11, "filter under a mask", [](ZRKPREPRO_PARAMS*) {}, false},
      {12, "binarisation under a mask", [](ZRKPREPRO_PARAMS* p) {
         p->binarize.method = 6;
         p->binarize.outside_mode = 1;
       }, false},
      {13, "grey morphology under a mask", [](ZRKPREPRO_PARAMS*) {}, true},
      {14, "binary morphology under a mask", [](ZRKPREPRO_PARAMS*) {}, true},
      {18, "region extraction", [](ZRKPREPRO_PARAMS*) {}, false},
      {19, "polar unwrap", [](ZRKPREPRO_PARAMS*) {}, false},
      {20, "rotated crop", [](ZRKPREPRO_PARAMS*) {}, false},
      {21, "stretch, equalisation", [](ZRKPREPRO_PARAMS*) {}, false},
      {21, "stretch, normalisation", [](ZRKPREPRO_PARAMS* p) { p->stretch.mode = 3; }, false},
      {22, "stretch under a mask", [](ZRKPREPRO_PARAMS* p) { p->stretch.mode = 2; }, false},
      {23, "template, mean image", [](ZRKPREPRO_PARAMS*) {}, false},
      {24, "lens undistortion", [](ZRKPREPRO_PARAMS*) {}, false},
      {25, "model remap", [](ZRKPREPRO_PARAMS*) {}, false},
  };
  for (const Case& c : cases) {
    // A handle per run: operation 23 keeps its sums in the handle.
    Handle apart(all_ops_param()), same(all_ops_param());
    ASSERT_EQ(apart.status(), 0);
    ASSERT_EQ(same.status(), 0);
    c.set(&apart->params);
    c.set(&same->params);
    Images a(c.op), b(c.op);
    Outputs oa, ob;
    ASSERT_EQ(run_op(apart.get(), c.op, a, &a.dst_img, &oa), ZRK_OK) << c.name;
    const cv::Mat before = b.src.clone_mat();
    ZRK_IMAGE onto = b.src_img;  // the source's own planes as the destination
    const int32_t got = run_op(same.get(), c.op, b, &onto, &ob);
    if (got == ZRK_ERR_PARAM) {
      EXPECT_FALSE(c.in_place_allowed) << c.name;
      EXPECT_TRUE(zrk_test::planes_equal(b.src.mat(), before)) << c.name << ": written";
      continue;
    }
    ASSERT_EQ(got, ZRK_OK) << c.name;
    EXPECT_TRUE(c.in_place_allowed) << c.name;
    ASSERT_EQ(onto.width, a.dst_img.width) << c.name;
    ASSERT_EQ(onto.height, a.dst_img.height) << c.name;
    const cv::Rect area(0, 0, onto.width, onto.height);
    EXPECT_TRUE(zrk_test::planes_equal(b.src.mat()(area), a.room.mat()(area))) << c.name;
  }
}

// The destination as the second source, a destination one row below the
// source in the same buffer, and a mask that is the destination.
TEST(PreproDispatch, SharedMemoryCases) {
  Handle h(all_ops_param());
  ASSERT_EQ(h.status(), 0);
  h->params.arith_mode = 1;
  {
    Images a(7), b(7);
    Outputs o;
    ASSERT_EQ(run_op(h.get(), 7, a, &a.dst_img, &o), ZRK_OK);
    ZRK_IMAGE onto = b.second_img;
    ASSERT_EQ(run_op(h.get(), 7, b, &onto, &o), ZRK_OK);
    const cv::Rect area(0, 0, kW, kH);
    EXPECT_TRUE(zrk_test::planes_equal(b.second.mat(), a.room.mat()(area)));
  }
  {
    // One buffer of kH + 1 rows: the source its first kH rows, the
    // destination its last kH rows.
    zrk_test::PlaneU8 buf(kW, kH + 1, 128);
    buf.randomize(3, 0, 255);
    const cv::Mat before = buf.clone_mat();
    Images im(7);
    im.src_img = zrk_test::mono_image(buf);
    im.src_img.height = kH;
    ZRK_IMAGE below = im.src_img;
    below.plane[0] += buf.pitch();
    Outputs o;
    for (uint32_t op : {1u, 7u, 21u}) {
      if (op == 7) {
        ZRKPREPRO_ARITH_IN in = {&im.src_img, &im.second_img, 0, 0, kW, kH};
        ZRKPREPRO_OP_OUT out = {&below};
        EXPECT_EQ(ZRKPREPRO_Process(h.get(), 7, &in, sizeof(in), &out, sizeof(out)),
                  ZRK_ERR_PARAM);
      } else {
        EXPECT_EQ(run_op(h.get(), op, im, &below, &o), ZRK_ERR_PARAM) << op;
      }
      EXPECT_TRUE(zrk_test::planes_equal(buf.mat(), before)) << op;
    }
  }
  {
    Images im(10);
    ZRKPREPRO_OP_IN_MASKED in = {&im.src_img, 0, 0, 8, 8, &im.dst_img, 1, 0};
    ZRKPREPRO_OP_OUT out = {&im.dst_img};
    for (int y = 10; y < 80; ++y)
      for (int x = 12; x < 100; ++x) im.room.at(x, y) = (uint8_t)(x & 1);
    for (uint32_t op : {10u, 13u, 22u})
      EXPECT_EQ(ZRKPREPRO_Process(h.get(), op, &in, sizeof(in), &out, sizeof(out)), ZRK_ERR_PARAM)
          << op;
  }
}

// Morphology, plain and masked, with its destination in the source's buffer
// and a ROI (the mask's box) smaller than the image: a destination that
// meets the source other than as its exact alias, or a mask that meets the
// destination, is refused with nothing written; the exact alias gives the
// out-of-place result.
TEST(PreproDispatch, MorphologyRefusesPartialOverlap) {
  constexpr int kPitch = 128;
  struct Case {
    const char* name;
    ptrdiff_t dst_shift;  // the destination's first byte from the source's
    bool mask_in_buffer;  // the mask one row below the destination, in the same buffer
    bool allowed;
  } const cases[] = {
      {"one row below", kPitch, false, false},
      {"one row above", -kPitch, false, false},
      {"one pixel on", 1, false, false},
      {"one pixel back", -1, false, false},
      {"exact alias, mask below it", 0, true, false},
      {"exact alias", 0, false, true},
  };
  for (uint32_t op : {5u, 6u, 13u, 14u})
    for (const Case& c : cases) {
      if (c.mask_in_buffer && op < 13) continue;
      Handle h(all_ops_param());
      ASSERT_EQ(h.status(), 0);
      h->params.grey_morph.mode = 3;
      h->params.grey_morph.kernel_w = h->params.grey_morph.kernel_h = 5;
      h->params.binary_morph.mode = 4;
      // The source from row 2 of a buffer of kH + 4 rows.
      zrk_test::PlaneU8 buf(kW + 1, kH + 4, kPitch);
      buf.randomize(11, 0, 255);
      Images im(op);
      ZRK_IMAGE src = zrk_test::mono_image(buf);
      src.width = kW;
      src.height = kH;
      src.plane[0] += 2 * kPitch;
      ZRK_IMAGE dst = src;
      dst.plane[0] += c.dst_shift;
      if (c.mask_in_buffer) {
        im.mask_img = dst;
        im.mask_img.plane[0] += kPitch;
      }
      // The out-of-place result from a copy of the source.
      zrk_test::PlaneU8 copy(kW, kH, kPitch);
      const cv::Mat src_view = zrk_test::image_plane_mat(src, 0, kW, kH);
      src_view.copyTo(copy.mat());
      Images ref(op);
      ref.src_img = zrk_test::mono_image(copy);
      ref.mask_img = im.mask_img;
      Outputs o;
      ASSERT_EQ(run_op(h.get(), op, ref, &ref.dst_img, &o), ZRK_OK) << op << " " << c.name;
      const cv::Mat want = ref.room.mat()(cv::Rect(0, 0, kW, kH)).clone();

      const cv::Mat before = buf.clone_mat();
      im.src_img = src;
      const int32_t got = run_op(h.get(), op, im, &dst, &o);
      if (!c.allowed) {
        EXPECT_EQ(got, ZRK_ERR_PARAM) << op << " " << c.name;
        EXPECT_TRUE(zrk_test::planes_equal(buf.mat(), before)) << op << " " << c.name;
        continue;
      }
      ASSERT_EQ(got, ZRK_OK) << op << " " << c.name;
      EXPECT_TRUE(zrk_test::planes_equal(zrk_test::image_plane_mat(dst, 0, kW, kH), want))
          << op << " " << c.name;
    }
}

// A claimed 65,536 x 65,536 image on a small buffer meets every other image
// of the call: its size is refused (ZRK_ERR_IMG_SIZE) before shared memory
// is looked at, by every operation. So is a destination of another size than
// the source where the destination takes the source's size.
TEST(PreproDispatch, ImageSizeIsRefusedBeforeSharedMemory) {
  Handle h(all_ops_param());
  ASSERT_EQ(h.status(), 0);
  zrk_test::PlaneU8 buf(kRoomW, 2 * kRoomH, kRoomW);
  buf.fill(5);
  ZRK_IMAGE huge = zrk_test::mono_image(buf);
  huge.width = huge.height = huge.pitch[0] = 65536;
  // Further on in the same buffer, inside the span the huge image claims.
  auto inside = [&](ZRK_IMAGE im) {
    im.plane[0] = buf.data() + 8 * kRoomW;
    return im;
  };
  for (uint32_t op = 1; op <= ZRKPREPRO_OP_COUNT; ++op) {
    {
      Images im(op);
      const cv::Mat before = buf.clone_mat();
      ZRK_IMAGE other = inside(im.dst_img);
      if (op == 17) {
        // The image drawn into is the one this operation checks.
        EXPECT_EQ(run_op(h.get(), op, im, &huge, nullptr), ZRK_ERR_IMG_SIZE) << "operation 17";
        continue;
      }
      im.src_img = huge;
      im.mask_img = huge;
      im.second_img = inside(im.second_img);
      Outputs o;
      EXPECT_EQ(run_op(h.get(), op, im, &other, &o), ZRK_ERR_IMG_SIZE)
          << "operation " << op << ", huge source";
      EXPECT_TRUE(zrk_test::planes_equal(buf.mat(), before)) << op;
    }
    // Rooms that the operation sizes, and operations that write no image.
    const bool no_image = op == 8 || op == 9 || op == 15 || op == 16;
    if (sized_output(op) || op == 24 || no_image) continue;
    {
      // A source of the handle's size and a huge destination over it.
      Images im(op);
      im.src_img = inside(im.src_img);
      im.second_img = inside(im.second_img);
      const cv::Mat before = buf.clone_mat();
      Outputs o;
      EXPECT_EQ(run_op(h.get(), op, im, &huge, &o), ZRK_ERR_IMG_SIZE)
          << "operation " << op << ", huge destination";
      EXPECT_TRUE(zrk_test::planes_equal(buf.mat(), before)) << op;
    }
  }
}

}  // namespace
