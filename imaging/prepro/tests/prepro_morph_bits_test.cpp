// Binary dilation and erosion (the grey row bodies on the SSE4.2 and AVX2
// roads, bit planes, and the general passes they fall back to) on every
// processor level against a plain reference of the set definition: widths
// around the 64-pixel words, padded pitches, 1 x 1 and tiny planes, every
// shape, even sides, long elements, elements that do not split, and the
// compositions of the ROI core.
#include "imaging/prepro/prepro_morph_binrows.h"
#include "imaging/prepro/prepro_morph_bits.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "imaging/prepro/prepro_op_morph.h"
#include "imaging/prepro/zrkprepro.h"
#include "support/thread/zrk_thread_internal.h"
#include "testkit/prepro_test_util.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::PlaneU8;
using zrk_test::ScopedCpuLevel;

// Every level this processor runs, lowest first.
std::vector<CpuLevel> levels() {
  int n = 0;
  const CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<CpuLevel>(l, l + n);
}
using namespace zrkprepro;

// The set definition: dilation sets q when s(q - o) is set for some member o,
// erosion when s(q + o) is set for all; reads clamped into the plane; n passes,
// where a further dilation pass keeps what the plane held.
std::vector<uint8_t> reference(bool erode, const PlaneU8& src, const std::vector<uint8_t>& e,
                               ZRK_SIZE k, ZRK_POINT a, int passes) {
  const int w = src.width(), h = src.height();
  std::vector<uint8_t> cur((size_t)w * h), next((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) cur[(size_t)y * w + x] = src.at(x, y) != 0;
  const int sign = erode ? 1 : -1;
  for (int n = 0; n < std::max(passes, 1); ++n) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool v = erode;
        for (int j = 0; j < k.height; ++j)
          for (int i = 0; i < k.width; ++i) {
            if (!e[(size_t)j * k.width + i]) continue;
            const int sx = std::min(std::max(x + sign * (i - a.x), 0), w - 1);
            const int sy = std::min(std::max(y + sign * (j - a.y), 0), h - 1);
            const bool p = cur[(size_t)sy * w + sx] != 0;
            v = erode ? v && p : v || p;
          }
        next[(size_t)y * w + x] = v || (!erode && n > 0 && cur[(size_t)y * w + x]);
      }
    cur.swap(next);
  }
  return cur;
}

std::vector<uint8_t> element(int shape, ZRK_SIZE k) {
  std::vector<uint8_t> e((size_t)k.width * k.height);
  ZRK_POINT a;
  zrkprepro_make_strel(e.data(), shape, k, &a);
  return e;
}

// Set pixels of assorted non-zero values: noise of `percent`, or (percent 0)
// a few solid rectangles with holes over sparse noise, which large elements
// neither fill nor erase.
void fill(PlaneU8& p, uint32_t seed, int percent) {
  std::mt19937 rng(seed);
  const int w = p.width(), h = p.height();
  auto value = [&] { return (uint8_t)(1 + rng() % 255); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.at(x, y) = (int)(rng() % 100) < (percent ? percent : 3) ? value() : 0;
  if (percent) return;
  for (int r = 0; r < 5; ++r) {
    const int x0 = (int)(rng() % w), y0 = (int)(rng() % h);
    const int x1 = std::min(w, x0 + 1 + (int)(rng() % w)),
              y1 = std::min(h, y0 + 1 + (int)(rng() % h));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) p.at(x, y) = rng() % 200 ? value() : 0;
  }
}

bool equal(const PlaneU8& d, const std::vector<uint8_t>& want) {
  for (int y = 0; y < d.height(); ++y)
    if (memcmp(d.row(y), want.data() + (size_t)y * d.width(), (size_t)d.width()) != 0) return false;
  return true;
}

uint64_t work_bytes(ZRK_SIZE size, ZRK_SIZE k) {
  uint32_t list = 0;
  EXPECT_EQ(ZRK_OK, zrkprepro_offset_list_size(k, &list));
  return ((uint64_t)size.width * size.height + 127) / 128 * 128 + list;
}

struct Case {
  int w, h, kw, kh;
};

TEST(BinaryMorphSets, DilateAndErodeEqualTheDefinition) {
  const Case cases[] = {
      {1, 1, 1, 1},     {1, 1, 3, 3},    {2, 3, 5, 5},      {7, 5, 3, 3},      {63, 9, 5, 3},
      {64, 8, 7, 7},    {65, 11, 4, 6},  {127, 6, 9, 2},    {129, 13, 15, 15}, {80, 56, 51, 51},
      {150, 5, 141, 3}, {70, 90, 1, 51}, {191, 33, 2, 2},   {96, 70, 31, 9},   {40, 64, 6, 13},
      {48, 40, 5, 5},   {33, 17, 9, 9},  {100, 31, 11, 11}, {300, 25, 13, 13}, {12, 30, 13, 13},
  };
  for (const Case& c : cases)
    for (int shape = 0; shape <= 2; ++shape)
      for (int percent : {0, 30}) {
        if (c.kw * c.kh > 1000 && percent) continue;  // noise: all or nothing
        const ZRK_SIZE size = {c.w, c.h}, k = {c.kw, c.kh};
        const std::vector<uint8_t> e = element(shape, k);
        const ZRK_POINT a = {(c.kw - 1) >> 1, (c.kh - 1) >> 1};
        PlaneU8 src(c.w, c.h, 0, 5), dst(c.w, c.h, 0, 3);
        fill(src, (uint32_t)(c.w * 31 + c.kw + shape + percent), percent);
        zrk_test::GuardBuffer work((size_t)work_bytes(size, k), 128);
        for (CpuLevel level : levels())
          for (bool erode : {false, true})
            for (int n : {0, 2, 3}) {
              ScopedCpuLevel scoped(level);
              const auto fn = erode ? zrkprepro_binary_erode : zrkprepro_binary_dilate;
              ASSERT_EQ(ZRK_OK, fn(src.data(), src.pitch(), dst.data(), dst.pitch(), size, e.data(),
                                   k, a, work.data(), n));
              ASSERT_TRUE(equal(dst, reference(erode, src, e, k, a, n)))
                  << c.w << "x" << c.h << " element " << c.kw << "x" << c.kh << " shape " << shape
                  << (erode ? " erode" : " dilate") << " n " << n << " percent " << percent
                  << " level " << (int)level;
            }
      }
}

// Elements whose rows have gaps, or whose row intervals do not nest into
// consecutive rows, go to the general passes; anchors off the centre too.
TEST(BinaryMorphSets, ElementsThatDoNotSplitAndOffCentreAnchors) {
  struct Shape {
    int kw, kh;
    const char* cells;
    ZRK_POINT anchor;
  };
  const Shape shapes[] = {
      {3,
       3,
       "101"
       "010"
       "101",
       {1, 1}},  // gaps in rows
      {3,
       3,
       "110"
       "011"
       "110",
       {1, 1}},  // [0,1] rows 0 and 2 only
      {4,
       3,
       "1111"
       "0110"
       "1111",
       {0, 2}},
      {5,
       2,
       "11100"
       "00111",
       {4, 0}},
      {3,
       3,
       "000"
       "010"
       "000",
       {2, 0}},  // the centre cell, away from the anchor
  };
  for (const Shape& s : shapes)
    for (const Case& c : {Case{200, 20, 0, 0}, Case{5, 4, 0, 0}}) {
      const ZRK_SIZE size = {c.w, c.h}, k = {s.kw, s.kh};
      std::vector<uint8_t> e((size_t)s.kw * s.kh);
      for (size_t i = 0; i < e.size(); ++i) e[i] = s.cells[i] == '1';
      PlaneU8 src(c.w, c.h), dst(c.w, c.h);
      fill(src, 5u + (uint32_t)c.w, 40);
      zrk_test::GuardBuffer work((size_t)work_bytes(size, k), 128);
      for (bool erode : {false, true}) {
        const auto fn = erode ? zrkprepro_binary_erode : zrkprepro_binary_dilate;
        ASSERT_EQ(ZRK_OK, fn(src.data(), src.pitch(), dst.data(), dst.pitch(), size, e.data(), k,
                             s.anchor, work.data(), 2));
        ASSERT_TRUE(equal(dst, reference(erode, src, e, k, s.anchor, 2)))
            << s.cells << " on " << c.w << "x" << c.h << (erode ? " erode" : " dilate");
      }
    }
}

// Which calls the bit planes take: the three shapes on planes that fit the
// working area; not elements with gaps, nor a scratch too small (nothing is
// written then).
TEST(BinaryMorphSets, BitPlanesTakeTheShapesThatSplit) {
  const ZRK_SIZE size = {200, 60};
  PlaneU8 src(200, 60), dst(200, 60);
  fill(src, 3, 0);
  dst.fill(7);
  const uint64_t area = work_bytes(size, {51, 51});
  zrk_test::GuardBuffer work((size_t)area, 128);
  for (int shape = 0; shape <= 2; ++shape)
    for (int k : {1, 3, 8, 51}) {
      const std::vector<uint8_t> e = element(shape, {k, k});
      const ZRK_POINT a = {(k - 1) >> 1, (k - 1) >> 1};
      EXPECT_TRUE(morph::binary_bits_morph(shape == 1, src.data(), src.pitch(), dst.data(),
                                           dst.pitch(), size, e.data(), {k, k}, a, 1, work.data(),
                                           area))
          << shape << " " << k;
    }
  dst.fill(7);
  const uint8_t gaps[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_FALSE(morph::binary_bits_morph(false, src.data(), src.pitch(), dst.data(), dst.pitch(),
                                        size, gaps, {3, 3}, {1, 1}, 1, work.data(), area));
  const uint8_t square[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(morph::binary_bits_morph(false, src.data(), src.pitch(), dst.data(), dst.pitch(),
                                        size, square, {3, 3}, {1, 1}, 1, work.data(), 2000));
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(7, dst.at(x, y));
}

// Odd squares and crosses from kBitPlaneSide on go to the bit planes first
// on one pass: widths around the 32-pixel packs and the four-word steps, odd
// pitches, the source plane as the destination, every level.
TEST(BinaryMorphSets, LargeSquaresAndCrossesOnEveryLevel) {
  struct Big {
    int w, h, k, pitch;
  };
  const Big cases[] = {
      {1, 40, 15, 0},    {31, 20, 15, 37},  {33, 70, 17, 0},   {63, 16, 31, 65},
      {65, 90, 51, 0},   {255, 33, 15, 259}, {256, 40, 21, 0}, {257, 61, 51, 263},
      {319, 25, 31, 0},  {700, 52, 15, 701},
  };
  ASSERT_LE(morph::kBitPlaneSide, 15);
  for (const Big& c : cases)
    for (int shape : {0, 2})
      for (int percent : {0, 90}) {
        const ZRK_SIZE size = {c.w, c.h}, k = {c.k, c.k};
        const std::vector<uint8_t> e = element(shape, k);
        const ZRK_POINT a = {c.k / 2, c.k / 2};
        PlaneU8 src(c.w, c.h, c.pitch), dst(c.w, c.h, c.pitch ? c.pitch + 2 : 0, 1);
        PlaneU8 same(c.w, c.h, c.pitch);
        fill(src, (uint32_t)(c.w * 7 + c.k + shape + percent), percent);
        // The operations' area, and one that the bit planes fit on the
        // narrowest planes too.
        const uint64_t area = work_bytes(size, k), roomy = area + (1 << 16);
        zrk_test::GuardBuffer work((size_t)roomy, 128);
        for (CpuLevel level : levels())
          for (bool erode : {false, true}) {
            ScopedCpuLevel scoped(level);
            const std::vector<uint8_t> want = reference(erode, src, e, k, a, 1);
            const auto fn = erode ? zrkprepro_binary_erode : zrkprepro_binary_dilate;
            ASSERT_EQ(ZRK_OK, fn(src.data(), src.pitch(), dst.data(), dst.pitch(), size, e.data(),
                                 k, a, work.data(), 1));
            ASSERT_TRUE(equal(dst, want)) << c.w << "x" << c.h << " side " << c.k << " shape "
                                          << shape << (erode ? " erode" : " dilate") << " level "
                                          << (int)level;
            for (int y = 0; y < c.h; ++y) memcpy(same.row(y), src.row(y), (size_t)c.w);
            ASSERT_TRUE(morph::binary_bits_morph(erode, same.data(), same.pitch(), same.data(),
                                                 same.pitch(), size, e.data(), k, a, 1,
                                                 work.data(), roomy));
            ASSERT_TRUE(equal(same, want)) << c.w << "x" << c.h << " in place, side " << c.k
                                           << " shape " << shape << " level " << (int)level;
          }
      }
}

// The ROI core, every mode, on planes around the word size.
TEST(BinaryMorphSets, CoreModesEqualTheDefinition) {
  for (const Case& c :
       {Case{129, 37, 7, 7}, Case{64, 20, 15, 5}, Case{300, 17, 4, 4}, Case{9, 9, 3, 3}}) {
    const ZRK_SIZE size = {c.w, c.h}, k = {c.kw, c.kh};
    uint64_t bytes = 0;
    ASSERT_EQ(ZRK_OK, zrkprepro_binary_morph_mem_size(size, k, &bytes));
    zrk_test::GuardBuffer scratch((size_t)bytes, 128);
    for (int shape = 0; shape <= 2; ++shape) {
      const std::vector<uint8_t> e = element(shape, k);
      const ZRK_POINT a = {(c.kw - 1) >> 1, (c.kh - 1) >> 1};
      PlaneU8 src(c.w, c.h), dst(c.w, c.h);
      fill(src, 17u + (uint32_t)shape, 0);
      std::vector<uint8_t> set((size_t)c.w * c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) set[(size_t)y * c.w + x] = src.at(x, y) != 0;
      const auto er = reference(true, src, e, k, a, 1);
      const auto di = reference(false, src, e, k, a, 1);
      PlaneU8 tmp(c.w, c.h);
      for (int y = 0; y < c.h; ++y) memcpy(tmp.row(y), er.data() + (size_t)y * c.w, c.w);
      const auto opened = reference(false, tmp, e, k, a, 1);
      for (int y = 0; y < c.h; ++y) memcpy(tmp.row(y), di.data() + (size_t)y * c.w, c.w);
      const auto closed = reference(true, tmp, e, k, a, 1);
      const bool square = c.kw == 3 && c.kh == 3 && shape == 0;
      for (CpuLevel level : levels())
        for (int mode = 1; mode <= 6; ++mode) {
          ScopedCpuLevel scoped(level);
          std::vector<uint8_t> want;
          if (mode <= 4) want = mode == 1 ? di : mode == 2 ? er : mode == 3 ? opened : closed;
          if (mode >= 5) {  // bytewise AND NOT on the source's own values
            want.resize(set.size());
            for (int y = 0; y < c.h; ++y)
              for (int x = 0; x < c.w; ++x) {
                const size_t i = (size_t)y * c.w + x;
                want[i] = mode == 5 ? (uint8_t)(src.at(x, y) & ~opened[i])
                                    : (uint8_t)(closed[i] & ~src.at(x, y));
              }
          }
          if (square && mode == 2) continue;  // the square's erosion multiplies values
          const ZRKPREPRO_MORPH_PARAM p = {1, 1, c.kw, c.kh, shape, 1, mode, 1, nullptr};
          ASSERT_EQ(ZRK_OK, zrkprepro_binary_morph_roi(src.data(), src.pitch(), dst.data(),
                                                       dst.pitch(), size, &p, scratch.data()));
          ASSERT_TRUE(equal(dst, want)) << c.w << "x" << c.h << " shape " << shape << " mode "
                                        << mode << " level " << (int)level;
        }
    }
  }
}

// Through the operation, on a plane large enough for the row bands to go to
// the handle's pool: every thread count gives the single-thread bytes.
TEST(BinaryMorphSets, PoolsGiveTheSingleThreadBytes) {
  const int w = 2048, h = 1100;
  ASSERT_GE((int64_t)w * h, morph::kBinaryRowsPoolPixels);
  PlaneU8 src(w, h, 0, 9), dst(w, h);
  fill(src, 12, 0);
  struct Mode {
    int mode, shape, k, iterations;
  };
  const Mode modes[] = {{1, 0, 3, 1}, {2, 2, 7, 3}, {3, 0, 13, 1},
                       {2, 0, 5, 2}, {1, 2, 15, 1}, {3, 0, 31, 1}};
  std::vector<std::vector<uint8_t>> want;
  for (uint32_t threads = 1; threads <= 15; ++threads) {
    ZRKPREPRO_CREATE_PARAM cp =
        prepro_test::make_param(ZRKPREPRO_FLAG_BINARY_MORPH, w, h, 0, threads);
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    ASSERT_EQ(ZRK_OK, ZRKPREPRO_GetMemSize(&cp, t));
    prepro_test::Blocks blocks(t[0].size, t[1].size);
    ZRKPREPRO_HANDLE* handle = nullptr;
    ASSERT_EQ(ZRK_OK, ZRKPREPRO_Create(&cp, blocks.tabs(), &handle));
    for (CpuLevel level : levels()) {
      ScopedCpuLevel scoped(level);
      for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); ++i) {
        const Mode& m = modes[i];
        handle->params.binary_morph = {m.k / 2, m.k / 2, m.k, m.k, m.iterations, m.shape, m.mode};
        ZRK_IMAGE s = zrk_test::mono_image(src), d = zrk_test::mono_image(dst);
        ZRKPREPRO_OP_IN in = {&s, 0, 0, w, h};
        ZRKPREPRO_OP_OUT out = {&d};
        ASSERT_EQ(ZRK_OK, zrkprepro_binary_morph(&in, sizeof(in), &out, sizeof(out), handle));
        std::vector<uint8_t> got((size_t)w * h);
        for (int y = 0; y < h; ++y) memcpy(got.data() + (size_t)y * w, dst.row(y), (size_t)w);
        if (threads == 1 && level == levels().front()) {
          want.push_back(got);
        } else {
          ASSERT_TRUE(got == want[i])
              << "threads " << threads << " level " << (int)level << " case " << i;
        }
      }
    }
    ZRKPREPRO_Destroy(handle);
  }
}

std::atomic<int> g_worker_passes{0};
void count_pass(int32_t) { g_worker_passes.fetch_add(1); }

// A handle of `threads` workers for both morphology operations.
struct MorphHandle {
  std::unique_ptr<prepro_test::Blocks> blocks;
  ZRKPREPRO_HANDLE* h = nullptr;
  MorphHandle(int w, int h_, uint32_t threads) {
    ZRKPREPRO_CREATE_PARAM cp = prepro_test::make_param(
        ZRKPREPRO_FLAG_BINARY_MORPH | ZRKPREPRO_FLAG_GREY_MORPH, w, h_, 0, threads);
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    EXPECT_EQ(ZRK_OK, ZRKPREPRO_GetMemSize(&cp, t));
    blocks = std::make_unique<prepro_test::Blocks>(t[0].size, t[1].size);
    EXPECT_EQ(ZRK_OK, ZRKPREPRO_Create(&cp, blocks->tabs(), &h));
  }
  ~MorphHandle() {
    if (h) ZRKPREPRO_Destroy(h);
  }
};

// The binary passes of the squares and crosses with row bodies (sides 3 to
// 13) go to the pool's workers, as the grey operation's do, with the bytes
// of one thread. The calling thread is kept out of the items, so a pass that
// ran on it alone would leave the workers' count at 0.
TEST(BinaryMorphSets, SidesWithRowBodiesRunOnThePoolsWorkers) {
  const int w = 1920, h = 1080;
  ASSERT_GE((int64_t)w * h, morph::kBinaryRowsPoolPixels);
  PlaneU8 src(w, h), dst(w, h);
  fill(src, 21, 40);
  MorphHandle one(w, h, 1), four(w, h, 4);
  ASSERT_NE(one.h, nullptr);
  ASSERT_NE(four.h, nullptr);
  zrkthread_set_caller_runs(false);
  zrkthread_set_pass_hook(count_pass);
  for (int k = 3; k <= 13; k += 2)
    for (int shape : {0, 2})
      for (int mode : {1, 2, 3}) {
        const ZRKPREPRO_MORPH_BLOCK b = {k / 2, k / 2, k, k, 1, shape, mode};
        ZRK_IMAGE s = zrk_test::mono_image(src), d = zrk_test::mono_image(dst);
        ZRKPREPRO_OP_IN in = {&s, 0, 0, w, h};
        ZRKPREPRO_OP_OUT out = {&d};
        auto run = [&](ZRKPREPRO_HANDLE* handle, int32_t op) {
          handle->params.binary_morph = b;
          handle->params.grey_morph = b;
          EXPECT_EQ(ZRK_OK, ZRKPREPRO_Process(handle, op, &in, sizeof(in), &out, sizeof(out)));
          std::vector<uint8_t> got((size_t)w * h);
          for (int y = 0; y < h; ++y) memcpy(got.data() + (size_t)y * w, dst.row(y), (size_t)w);
          return got;
        };
        const std::vector<uint8_t> want = run(one.h, ZRKPREPRO_OP_BINARY_MORPH);
        for (int32_t op : {ZRKPREPRO_OP_BINARY_MORPH, ZRKPREPRO_OP_GREY_MORPH}) {
          g_worker_passes = 0;
          const std::vector<uint8_t> got = run(four.h, op);
          EXPECT_GT(g_worker_passes.load(), 0)
              << "op " << op << " side " << k << " shape " << shape << " mode " << mode;
          if (op == ZRKPREPRO_OP_BINARY_MORPH) {
            EXPECT_TRUE(got == want) << "side " << k << " shape " << shape << " mode " << mode;
          }
        }
      }
  zrkthread_set_pass_hook(nullptr);
  zrkthread_set_caller_runs(true);
}

}  // namespace
