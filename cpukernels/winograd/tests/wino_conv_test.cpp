// The Winograd convolution path: kernel-set choice, kind rule, buffer sizes,
// blocking, and whole convolutions against a double-precision direct one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/zrk_status.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"
#include "testkit/output_hook_recorder.h"
#include "wino_test_util.h"

namespace {

using wino_test::ConvShape;
using wino_test::KernelSet;
using zrk_test::CpuLevel;

// ---- Kernel-set choice ---------------------------------------------------------

::testing::AssertionResult same_table(const ZRKCNN_CONV_KERNELS& a, const ZRKCNN_CONV_KERNELS& b) {
  // Slots are compared by function address. The message counts positions from 1, as TableContents
  // does, so position 1 is slot[0].
  for (int i = 0; i < ZRKCNN_CONV_KERNEL_SLOTS; ++i)
    if (a.slot[i] != b.slot[i]) return ::testing::AssertionFailure() << "position " << i + 1;
  // The blocking steps and the product kernels must come from the same set as the transforms, so
  // they count towards equality as well.
  if (a.real_groups != b.real_groups || a.pair_mr != b.pair_mr || a.pair_nr != b.pair_nr ||
      a.gemm_block != b.gemm_block || a.gemm_edge != b.gemm_edge || a.mr != b.mr || a.nr != b.nr)
    return ::testing::AssertionFailure() << "fields differ";
  return ::testing::AssertionSuccess();
}

TEST(WinoKernelsInit, FlagsChooseTheFirstMatchingSet) {
  // The choice also depends on the CPU levels in force, so the expected sets below hold only where
  // the highest level is available.
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Avx2Fma);  // every set runs there
  struct Case {
    int sse42, avx, avx2, fma;
    int want_vw;
    void (*want_fill)(ZRKCNN_CONV_KERNELS*);
  };
  // The FMA set needs avx2 and fma together but not the avx flag: {1, 0, 1, 1} still picks it,
  // while {1, 1, 0, 1} and {1, 1, 1, 0} fall back to AVX. With avx2 alone the scalar set is
  // chosen. A flag counts only when it equals 1, hence the row of twos.
  const Case cases[] = {
      {1, 1, 1, 1, 8, zrkcnn_conv_kernels_fill_fma}, {1, 1, 0, 1, 8, zrkcnn_conv_kernels_fill_avx},
      {1, 1, 1, 0, 8, zrkcnn_conv_kernels_fill_avx}, {1, 0, 1, 1, 8, zrkcnn_conv_kernels_fill_fma},
      {1, 0, 0, 0, 4, zrkcnn_conv_kernels_fill_sse}, {0, 0, 0, 0, 1, zrkcnn_conv_kernels_fill_c},
      {0, 0, 1, 0, 1, zrkcnn_conv_kernels_fill_c},   {2, 2, 2, 2, 1, zrkcnn_conv_kernels_fill_c},
  };
  for (const Case& c : cases) {
    ZRKCNN_CONV_KERNELS got, want{};
    // Poison the table first. A slot that init fails to write then keeps the 0xCD pattern and
    // differs from want, which starts out zeroed.
    std::memset(&got, 0xCD, sizeof(got));
    EXPECT_EQ(zrkcnn_conv_kernels_init(c.sse42, c.avx, c.avx2, c.fma, &got), c.want_vw);
    c.want_fill(&want);
    EXPECT_TRUE(same_table(got, want)) << c.sse42 << c.avx << c.avx2 << c.fma;
    // The lane count can be read back from the table itself and must agree with what init
    // returned.
    EXPECT_EQ(zrkcnn_conv_kernels_lanes(&got), c.want_vw);
  }
  // Without a table there is nothing to fill, and 0 lanes is the answer that no real set gives.
  EXPECT_EQ(zrkcnn_conv_kernels_init(1, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(zrkcnn_conv_kernels_lanes(nullptr), 0);
}

// The processor flags alone do not pick a set that the OS-aware levels refuse.
TEST(WinoKernelsInit, ForcedCpuLevelsNarrowTheChoice) {
  const struct {
    CpuLevel level;
    int vw;
    ZRKCNN_WINO_GEMM_BLOCK_FN block;
  } cases[] = {{CpuLevel::Scalar, 1, zrkcnn_wino_gemm_block_c},
               {CpuLevel::Sse42, 4, zrkcnn_wino_gemm_block_sse},
               {CpuLevel::Avx, 8, zrkcnn_wino_gemm_block_avx},
               {CpuLevel::Avx2Fma, 8, zrkcnn_wino_gemm_block_fma}};
  // All four flags are passed as 1 throughout, so any narrowing comes from the forced level.
  for (const auto& c : cases) {
    if (!zrk_test::cpu_level_available(c.level)) continue;
    zrk_test::ScopedCpuLevel forced(c.level);
    ZRKCNN_CONV_KERNELS t{};
    EXPECT_EQ(zrkcnn_conv_kernels_init(1, 1, 1, 1, &t), c.vw);
    // AVX and FMA both report 8 lanes, so the block kernel's address is what tells these two sets
    // apart.
    EXPECT_EQ(t.gemm_block, c.block) << zrk_test::cpu_level_name(c.level);
  }
}

// The levels are read once and kept; a probe installed over another, and the
// removal of every probe, each make the next table choose again.
TEST(WinoKernelsInit, KeptChoiceFollowsEveryProbeChange) {
  ZRKCNN_CONV_KERNELS t{};
  // Taken before this test installs a probe, these two values are the baseline that each removal
  // below must bring back.
  const int32_t hw = zrkcnn_conv_kernels_init(1, 1, 1, 1, &t);
  const ZRKCNN_WINO_GEMM_BLOCK_FN hw_block = t.gemm_block;
  const struct {
    CpuLevel level;
    ZRKCNN_WINO_GEMM_BLOCK_FN block;
  } cases[] = {{CpuLevel::Avx2Fma, zrkcnn_wino_gemm_block_fma},
               {CpuLevel::Avx, zrkcnn_wino_gemm_block_avx},
               {CpuLevel::Sse42, zrkcnn_wino_gemm_block_sse},
               {CpuLevel::Scalar, zrkcnn_wino_gemm_block_c}};
  // Each pass installs a level, lays a featureless fake over it, then lets both go out of scope. A
  // choice kept from the previous state would show up as the wrong block kernel at one of the four
  // checks.
  for (const auto& c : cases) {
    if (!zrk_test::cpu_level_available(c.level)) continue;
    const char* name = zrk_test::cpu_level_name(c.level);
    {
      zrk_test::ScopedCpuLevel forced(c.level);
      zrkcnn_conv_kernels_init(1, 1, 1, 1, &t);
      EXPECT_EQ(t.gemm_block, c.block) << name;
      {
        // The empty feature set must win over the level forced just outside it, which leaves the
        // scalar set with 1 lane.
        zrk_test::ScopedFakeCpu none({}, 0);
        EXPECT_EQ(zrkcnn_conv_kernels_init(1, 1, 1, 1, &t), 1) << name;
        EXPECT_EQ(t.gemm_block, zrkcnn_wino_gemm_block_c) << name;
      }
      // Removing the fake removed every probe: the processor's own choice.
      EXPECT_EQ(zrkcnn_conv_kernels_init(1, 1, 1, 1, &t), hw) << name;
      EXPECT_EQ(t.gemm_block, hw_block) << name;
    }
    // The outer guard ends after the probes are already gone. Its own removal must still leave the
    // processor's choice in place for the next pass.
    zrkcnn_conv_kernels_init(1, 1, 1, 1, &t);
    EXPECT_EQ(t.gemm_block, hw_block) << name;
  }
}

// Every set is exercised where the processor runs them all; elsewhere the
// test reports, as a skip, which sets the other tests leave out. On the
// emulated processor without AVX (ZRK_EXPECT_CPU=nehalem) the choice must
// stop at SSE.
TEST(WinoKernelSets, AllRunHere) {
  // When the variable names this processor, the test asserts the choice and returns, so a wrong
  // pick fails here and is not reported as a skip.
  const char* expect = getenv("ZRK_EXPECT_CPU");
  if (expect && strcmp(expect, "nehalem") == 0) {
    ZRKCNN_CONV_KERNELS t{};
    EXPECT_EQ(zrkcnn_conv_kernels_init(1, 1, 1, 1, &t), 4);
    EXPECT_EQ(t.gemm_block, zrkcnn_wino_gemm_block_sse);
    return;
  }
  std::string missing;
  // The full list is filtered here to name each set left out, so that a green run on a smaller
  // processor does not pass for full coverage.
  for (const KernelSet& s : wino_test::every_set())
    if (!zrk_test::cpu_level_available(s.level)) missing += std::string(" ") + s.name;
  if (!missing.empty()) GTEST_SKIP() << "sets this processor cannot run:" << missing;
}

TEST(WinoKernelsInit, TableContents) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    // The scalar set alone reports 2 real groups; the vector sets report 1.
    EXPECT_EQ(t.real_groups, set.vw == 1 ? 2 : 1) << set.name;
    EXPECT_EQ(t.mr, set.mr);
    EXPECT_EQ(t.nr, set.nr);
    EXPECT_EQ(zrkcnn_conv_kernels_lanes(&t), set.vw);
    for (int p = 1; p <= ZRKCNN_CONV_KERNEL_SLOTS; ++p) {
      // Positions count from 1. Twelve are filled, 15 to 22 and 27 to 30, and the rest must be
      // null, so a kernel put in a wrong slot fails twice: once where it is missing and once where
      // it landed.
      const bool used = (p >= 15 && p <= 22) || (p >= 27 && p <= 30);
      EXPECT_EQ(t.slot[p - 1] != nullptr, used) << set.name << " position " << p;
    }
    // Positions 15 and 16 hold the same function; the input accessor below is checked against the
    // second of them.
    EXPECT_EQ(t.slot[14], t.slot[15]);
    EXPECT_EQ((void*)zrkcnn_wino_input_of(&t), (void*)t.slot[15]);
    EXPECT_EQ((void*)zrkcnn_wino_kernel_of(&t), (void*)t.slot[16]);
    // The accessor's flags are bias, then rectifier. The slots do not follow binary order: none,
    // bias, bias with rectifier, rectifier alone. Swapping the last two would apply a bias that
    // the caller did not pass.
    EXPECT_EQ((void*)zrkcnn_wino_output_of(&t, 0, 0), (void*)t.slot[18]);
    EXPECT_EQ((void*)zrkcnn_wino_output_of(&t, 1, 0), (void*)t.slot[19]);
    EXPECT_EQ((void*)zrkcnn_wino_output_of(&t, 1, 1), (void*)t.slot[20]);
    EXPECT_EQ((void*)zrkcnn_wino_output_of(&t, 0, 1), (void*)t.slot[21]);
  }
}

// ---- Kind rule, sizes, blocking ----------------------------------------------------

TEST(WinoKind, OnlyPlain3x3Stride1Pad1LayersAbove80PixelsTakeWinograd) {
  // The base layer has 9 x 9 = 81 pixels, just above the limit of 80, and meets every other
  // condition. Each case below can then show that its own edit is enough to fall back to GEMM.
  const ZRKCNN_WINO_KIND_PARAM base = {9, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(zrkcnn_wino_select_kind(&base), ZRKCNN_CONV_KIND_WINOGRAD);
  struct Case {
    const char* what;
    void (*edit)(ZRKCNN_WINO_KIND_PARAM*);
  };
  // The 8x10 input has exactly 80 pixels, so the limit itself is excluded. Several edits change
  // one axis alone, which catches a rule that looks only at the height or only at the width. In
  // the last case the area is negative, and a 32-bit product would wrap to 0.
  const Case cases[] = {
      {"8x10 input", [](ZRKCNN_WINO_KIND_PARAM* p) { p->H = 8, p->W = 10; }},
      {"group 2", [](ZRKCNN_WINO_KIND_PARAM* p) { p->group = 2; }},
      {"pad 0", [](ZRKCNN_WINO_KIND_PARAM* p) { p->pad_h = p->pad_w = 0; }},
      {"pad_w 2", [](ZRKCNN_WINO_KIND_PARAM* p) { p->pad_w = 2; }},
      {"stride 2", [](ZRKCNN_WINO_KIND_PARAM* p) { p->stride_h = p->stride_w = 2; }},
      {"stride_w 2", [](ZRKCNN_WINO_KIND_PARAM* p) { p->stride_w = 2; }},
      {"dilation 2", [](ZRKCNN_WINO_KIND_PARAM* p) { p->dilation_h = p->dilation_w = 2; }},
      {"is_tf", [](ZRKCNN_WINO_KIND_PARAM* p) { p->is_tf = 1; }},
      {"5x5", [](ZRKCNN_WINO_KIND_PARAM* p) { p->kernel_h = p->kernel_w = 5; }},
      {"3x1", [](ZRKCNN_WINO_KIND_PARAM* p) { p->kernel_w = 1; }},
      {"overflowing area", [](ZRKCNN_WINO_KIND_PARAM* p) { p->H = 65536, p->W = -65536; }},
  };
  for (const Case& c : cases) {
    ZRKCNN_WINO_KIND_PARAM p = base;
    c.edit(&p);
    EXPECT_EQ(zrkcnn_wino_select_kind(&p), ZRKCNN_CONV_KIND_GEMM) << c.what;
  }
  ZRKCNN_WINO_KIND_PARAM big = base;
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would look like a tiny layer. The area
  // has to be formed in 64 bits.
  big.H = 65536;
  big.W = 65536;  // H·W overflows 32 bits
  EXPECT_EQ(zrkcnn_wino_select_kind(&big), ZRKCNN_CONV_KIND_WINOGRAD);
  EXPECT_EQ(zrkcnn_wino_select_kind(nullptr), ZRKCNN_CONV_KIND_GEMM);
}

TEST(WinoWorkSizes, LargerOfTheTwoGrids) {
  struct Case {
    int C, K, H, W, kh, kw, sh, sw;
    int64_t hb, wb;
  };
  // An 8-wide tile yields 8 - kh + 1 outputs and a 16-wide one 16 - kh + 1, so 6 and 14 for kernel
  // 3. For 100 x 57 the small grid takes 17 and 10 tiles, 136 x 80, against 128 x 80 for the large
  // one, and the larger area wins. With stride 2 the 40 x 40 input counts as 20 x 20.
  const Case cases[] = {
      {3, 5, 9, 9, 3, 3, 1, 1, 16, 16},      // 8-grid 16x16 is not larger than 16x16
      {3, 5, 56, 56, 3, 3, 1, 1, 80, 80},    // ceil(56/6)·8 = 80 vs ceil(56/14)·16 = 64
      {2, 2, 15, 15, 3, 3, 1, 1, 32, 32},    // 24x24 loses to 32x32
      {1, 1, 100, 57, 3, 3, 1, 1, 136, 80},  // 17·8 x 10·8
      {1, 1, 81, 81, 3, 3, 1, 1, 112, 112},  // 14·8 vs 6·16 = 96
      {1, 1, 40, 40, 9, 9, 1, 1, 80, 80},    // kernel 9: 16-grid ceil(40/8)·16
      {1, 1, 40, 40, 3, 3, 2, 2, 32, 32},    // h = w = 20: 4·8 = 32 vs 2·16 = 32
  };
  for (const Case& c : cases) {
    ZRKCNN_WINO_SIZES s;
    ASSERT_EQ(zrkcnn_wino_work_sizes(c.C, c.K, c.H, c.W, c.kh, c.kw, c.sh, c.sw, &s), ZRK_OK);
    EXPECT_EQ(s.hb, c.hb) << c.H << "x" << c.W;
    EXPECT_EQ(s.wb, c.wb) << c.H << "x" << c.W;
    // V is sized for 16 x 16 values per pair of input and output channel, whichever grid gave hb
    // and wb.
    EXPECT_EQ(s.v_floats, (uint64_t)c.K * c.C * 256);
    EXPECT_EQ(s.u_floats, (uint64_t)c.C * c.hb * c.wb);
    EXPECT_EQ(s.m_floats, (uint64_t)c.K * c.hb * c.wb);
    // Byte counts are rounded up to 128. Since hb and wb are multiples of 8 in these cases, each
    // channel plane is already a multiple of 256 bytes and the rounding adds nothing.
    EXPECT_EQ(s.u_bytes, (s.u_floats * 4 + 127) / 128 * 128);
    EXPECT_EQ(s.m_bytes, (s.m_floats * 4 + 127) / 128 * 128);
    EXPECT_EQ(s.v_bytes, (s.v_floats * 4 + 127) / 128 * 128);
  }
}

TEST(WinoWorkSizes, RejectsBadShapesAndOverflow) {
  ZRKCNN_WINO_SIZES s;
  // The columns are C, K, H, W, kernel height and width, stride height and width. Each row spoils
  // one of them. A kernel width of 17 is refused because even a 16-wide tile would have no output
  // left.
  const int bad[][8] = {{0, 1, 9, 9, 3, 3, 1, 1},  {1, 0, 9, 9, 3, 3, 1, 1},
                        {1, 1, 0, 9, 3, 3, 1, 1},  {1, 1, 9, -1, 3, 3, 1, 1},
                        {1, 1, 9, 9, 0, 3, 1, 1},  {1, 1, 9, 9, 3, 17, 1, 1},
                        {1, 1, 9, 9, 3, 3, 0, 1},  {1, 1, 9, 9, 3, 3, 1, -2}};
  for (const auto& b : bad) {
    // Fill the result with a pattern first, so the zeros checked below prove that a rejected call
    // clears it and that no stale size can reach an allocation.
    std::memset(&s, 0x5A, sizeof(s));
    EXPECT_EQ(zrkcnn_wino_work_sizes(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], &s),
              ZRK_ERR_PARAM);
    EXPECT_EQ(s.u_floats, 0u);
    EXPECT_EQ(s.hb, 0);
  }
  // 2^31 − 1 channels over a 2^31 − 1 square plane: far beyond 64 bits of bytes.
  EXPECT_EQ(zrkcnn_wino_work_sizes(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 3, 3, 1, 1, &s),
            ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_wino_work_sizes(1, 1, 9, 9, 3, 3, 1, 1, nullptr), ZRK_ERR_NULL);
}

TEST(WinoBlocking, CacheSizesGiveTheBlocks) {
  struct Case {
    int vw, mr, nr;
    uint32_t l1, l2, l3;
    int kc, mc, nc;
  };
  // In every row kc is even, mc is a multiple of mr and nc a multiple of nr, for instance 1737 =
  // 579·3, so full blocks split into whole micro-kernels. Caches of size 0 still give 2, mr and
  // nr, which keeps the driver's loops moving forward.
  const Case cases[] = {
      {1, 4, 3, 16384, 114688, 1982464, 584, 48, 846},
      {4, 3, 4, 16384, 114688, 1982464, 146, 48, 848},
      {8, 4, 3, 16384, 114688, 1982464, 72, 48, 858},
      {8, 4, 3, 32768, 229376, 8126464, 146, 48, 1737},
      {8, 4, 3, 0, 0, 0, 2, 4, 3},          // raised to the minimums
      {8, 4, 3, 1000, 1000, 1000, 4, 4, 6},
  };
  for (const Case& c : cases) {
    ZRKCNN_WINO_BLOCKING b;
    ASSERT_EQ(zrkcnn_wino_blocking(c.vw, c.mr, c.nr, c.l1, c.l2, c.l3, &b), ZRK_OK);
    EXPECT_EQ(b.kc, c.kc) << c.vw << " " << c.l1;
    EXPECT_EQ(b.mc, c.mc) << c.vw << " " << c.l1;
    EXPECT_EQ(b.nc, c.nc) << c.vw << " " << c.l1;
  }
  ZRKCNN_WINO_BLOCKING b;
  // A zero lane count or register block is a parameter error, while a missing result pointer has a
  // status of its own.
  EXPECT_EQ(zrkcnn_wino_blocking(0, 4, 3, 1, 1, 1, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_wino_blocking(8, 4, 0, 1, 1, 1, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_wino_blocking(8, 4, 3, 1, 1, 1, nullptr), ZRK_ERR_NULL);
}

// ---- Whole convolutions ------------------------------------------------------------

struct Caches {
  // Cache sizes handed to the driver, which derives its blocks from them. The tests pass tiny
  // values to force many blocks on small layers.
  uint32_t l1, l2, l3;
};
// These match the fourth row of the blocking table: for 8 lanes, mr 4 and nr 3 they give kc 146,
// so the 64-channel layers below stay in one channel block.
constexpr Caches kDefaultCaches = {32768, 229376, 8126464};

// Every buffer of a convolution in a guard buffer of exactly its size; U, M
// and V of the sizes zrkcnn_wino_work_sizes reports (or, with `tight`, only the
// 64·tiles per channel the driver is documented to touch).
struct ConvRun {
  // One set of operands and work buffers serves repeated runs, so every kernel set sees the same
  // data. Without a bias its buffer still holds one float, which run() never passes on.
  ConvRun(const ConvShape& s, bool with_bias, bool tight)
      : shape(s),
        in((size_t)s.N * s.C * s.H * s.W * 4, 4),
        w((size_t)s.K * s.C * 9 * 4, 4),
        bias(with_bias ? (size_t)s.K * 4 : 4, 4),
        out((size_t)s.N * s.K * s.oh() * s.ow() * 4, 4),
        has_bias(with_bias) {
    wino_test::randomize(in.as<float>(), (size_t)s.N * s.C * s.H * s.W, 1000 + s.C * 7 + s.H);
    wino_test::randomize(w.as<float>(), (size_t)s.K * s.C * 9, 2000 + s.K * 3 + s.W);
    wino_test::randomize(bias.as<float>(), with_bias ? s.K : 1, 3000 + s.K);
    ZRKCNN_WINO_SIZES sz;
    EXPECT_EQ(zrkcnn_wino_work_sizes(s.C, s.K, s.H, s.W, 3, 3, 1, 1, &sz), ZRK_OK);
    // Each tile produces 6 x 6 outputs and partial tiles count in full. A 13 x 7 output takes 3 x
    // 2 = 6 tiles, so 384 floats per channel of U or M.
    const uint64_t tiles = (uint64_t)((s.oh() + 5) / 6) * ((s.ow() + 5) / 6);
    // The reported size has to cover what the tiles need; otherwise the driver would run off the
    // end of a buffer that the caller sized correctly.
    EXPECT_GE(sz.u_floats, 64 * tiles * s.C);
    u_floats = tight ? 64 * tiles * s.C : sz.u_floats;
    m_floats = tight ? 64 * tiles * s.K : sz.m_floats;
    v_floats = tight ? 64 * (uint64_t)s.C * s.K : sz.v_floats;
    U = std::make_unique<zrk_test::GuardBuffer>(u_floats * 4, 4);
    M = std::make_unique<zrk_test::GuardBuffer>(m_floats * 4, 4);
    V = std::make_unique<zrk_test::GuardBuffer>(v_floats * 4, 4);
  }

  // Runs the driver once on the stored operands and returns a copy of the output, because the next
  // run overwrites the buffer. U, M and V are not cleared in between, so a set that relies on
  // zeroed work memory meets the previous run's values.
  std::vector<float> run(const ZRKCNN_CONV_KERNELS& t, int vw, bool relu, float slope,
                         ZRKTHREAD_HANDLE pool, Caches caches = kDefaultCaches,
                         const ZRKCNN_OUTPUT_HOOK* hook = nullptr) {
    float* o = out.as<float>();
    const size_t n = out.size() / 4;
    // NaN marks outputs that were never written. near_reference rejects it as non-finite, and
    // exact comparisons fail as well because NaN does not equal itself.
    for (size_t i = 0; i < n; ++i) o[i] = NAN;
    ZRKCNN_WINO_ARGS a{};
    a.C = shape.C;
    a.K = shape.K;
    a.N = shape.N;
    a.slope = slope;
    a.W = shape.W;
    a.H = shape.H;
    a.pad_w = a.pad_h = shape.pad;
    a.kernel_w = a.kernel_h = 3;
    a.ow = shape.ow();
    a.oh = shape.oh();
    a.input = in.as<float>();
    a.weights = w.as<float>();
    // The null pointer and the has_bias flag given to zrkcnn_wino_output_of below must agree,
    // since the bias variants of the output transform are separate functions.
    a.bias = has_bias ? bias.as<float>() : nullptr;
    a.output = o;
    a.U = U->as<float>();
    a.M = M->as<float>();
    a.V = V->as<float>();
    a.hook = hook;
    // The three transforms, the lane count and the table all have to describe one kernel set; the
    // driver returns without writing when they differ. The two 8s are the tile height and width.
    zrkcnn_wino_forward(&a, 8, 8, zrkcnn_wino_input_of(&t), zrkcnn_wino_kernel_of(&t),
                        zrkcnn_wino_output_of(&t, has_bias, relu), vw, caches.l1, caches.l2,
                        caches.l3, &t, pool);
    return std::vector<float>(o, o + n);
  }

  // Besides the expected values this gives a scale per output, the summed magnitude of its terms,
  // which near_reference uses to judge the error.
  void reference(bool relu, float slope, std::vector<double>* ref, std::vector<double>* scale) {
    wino_test::ref_conv(shape, in.as<float>(), w.as<float>(), has_bias ? bias.as<float>() : nullptr,
                        relu, slope, ref, scale);
  }

  ConvShape shape;
  zrk_test::GuardBuffer in, w, bias, out;
  bool has_bias;
  uint64_t u_floats = 0, m_floats = 0, v_floats = 0;
  std::unique_ptr<zrk_test::GuardBuffer> U, M, V;
};

// Winograd F(6x6, 3x3) in float: the error grows with the magnitude of the
// terms and with the transforms' large factors.
::testing::AssertionResult near_reference(const std::vector<float>& got,
                                          const std::vector<double>& ref,
                                          const std::vector<double>& scale, double rel) {
  double worst = 0;
  size_t at = 0;
  // Keeps the worst error and its index, so the failure message points at the largest deviation
  // and not merely the first one.
  for (size_t i = 0; i < got.size(); ++i) {
    if (!std::isfinite(got[i])) return ::testing::AssertionFailure() << "non-finite at " << i;
    // Dividing by the term magnitudes and not by the result keeps outputs that nearly cancel from
    // failing. The added 1e-3 avoids a division by zero: with a scale of 0 and a tolerance of 1e-4
    // an error of 1e-7 still passes.
    const double e = std::fabs(got[i] - ref[i]) / (scale[i] + 1e-3);
    if (e > worst) worst = e, at = i;
  }
  if (worst > rel)
    return ::testing::AssertionFailure()
           << "relative error " << worst << " at " << at << ": " << got[at] << " vs " << ref[at];
  return ::testing::AssertionSuccess();
}

// Measured worst about 2e-5 of the summed term magnitudes (one input channel);
// a wrong factor or a misplaced value gives errors of order 1e-1.
constexpr double kConvTol = 1e-4;

struct ConvCase {
  ConvShape shape;
  bool bias, relu;
  float slope;
};

const ConvCase kConvCases[] = {
    {{1, 1, 1, 81, 81, 1}, false, false, 1.0f},
    {{1, 3, 8, 81, 81, 1}, true, true, 0.1f},
    {{2, 8, 17, 100, 57, 1}, true, false, 1.0f},
    {{1, 17, 3, 57, 100, 1}, false, true, 0.0f},
    {{1, 64, 64, 30, 30, 1}, true, true, 0.25f},
    {{1, 3, 5, 6, 6, 1}, true, true, 1.0f},    // one tile
    {{1, 4, 7, 9, 9, 1}, false, false, 1.0f},  // 2 x 2 tiles, 3 rows in the second
    {{1, 5, 4, 13, 7, 1}, true, false, 1.0f},  // tile remainders of 1 both ways
    {{3, 2, 13, 7, 13, 1}, false, true, 0.5f},
    {{1, 17, 11, 1, 1, 1}, true, false, 1.0f},  // a single pixel
    {{1, 6, 6, 12, 20, 0}, true, true, 0.2f},   // no padding
};

// Builds the case label for failure messages, for example "1x3->8 81x81 pad 1 bias leaky
// 0.100000".
std::string describe(const ConvCase& c) {
  const ConvShape& s = c.shape;
  return std::to_string(s.N) + "x" + std::to_string(s.C) + "->" + std::to_string(s.K) + " " +
         std::to_string(s.H) + "x" + std::to_string(s.W) + " pad " + std::to_string(s.pad) +
         (c.bias ? " bias" : "") + (c.relu ? " leaky " + std::to_string(c.slope) : "");
}

TEST(WinoForward, EverySetMatchesDirectConvolution) {
  for (const ConvCase& c : kConvCases) {
    // The operands and the direct convolution depend on the case and not on the kernel set, so
    // both are made once, outside the set loop.
    ConvRun r(c.shape, c.bias, false);
    std::vector<double> ref, scale;
    r.reference(c.relu, c.slope, &ref, &scale);
    for (const KernelSet& set : wino_test::all_sets()) {
      const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
      EXPECT_TRUE(near_reference(r.run(t, set.vw, c.relu, c.slope, nullptr), ref, scale,
                                 kConvTol))
          << set.name << " " << describe(c);
    }
  }
}

// Slope 1 with the rectifier on is the plain convolution.
TEST(WinoForward, SlopeOneIsNoRectifier) {
  ConvRun r({1, 5, 6, 20, 19, 1}, true, false);
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    // The two calls go through different output transforms, with and without the rectifier, and
    // must still agree exactly. The second passes slope 0, which the plain transform has to
    // ignore; applying it would zero the negative outputs.
    EXPECT_EQ(r.run(t, set.vw, true, 1.0f, nullptr), r.run(t, set.vw, false, 0.0f, nullptr))
        << set.name;
  }
}

// Within one channel block the scalar, SSE and AVX sets compute every value in
// the same order (bit for bit; the AVX set adds the bias elsewhere), the FMA set
// within rounding.
TEST(WinoForward, SetsAgree) {
  for (bool bias : {false, true}) {
    // With 64 input channels everything fits in one channel block. Sets with different kc would
    // otherwise add partial sums in a different order and lose bit equality.
    ConvRun r({1, 64, 19, 81, 81, 1}, bias, false);
    std::vector<std::vector<float>> out;
    for (const KernelSet& set : wino_test::all_sets())
      out.push_back(r.run(wino_test::table_of(set), set.vw, true, 0.5f, nullptr));
    std::vector<double> ref, scale;
    // Only the scale is used from this reference; the sets are compared with the first set's
    // output.
    r.reference(true, 0.5f, &ref, &scale);
    const auto& sets = wino_test::all_sets();
    for (size_t s = 1; s < sets.size(); ++s) {
      // Without a bias, every unfused set must match the first bit for bit. With one, that is
      // asked of the 4-lane set alone, and the others fall to the tolerance check below, which
      // runs for each set in either case.
      if (!sets[s].fused && (!bias || sets[s].vw == 4)) {
        EXPECT_EQ(out[s], out[0]) << sets[s].name << (bias ? " bias" : "");
      }
      std::vector<double> base(out[0].begin(), out[0].end());
      EXPECT_TRUE(near_reference(out[s], base, scale, kConvTol)) << sets[s].name;
    }
  }
}

// Small caches split the 17 input channels into blocks of 2; the later blocks
// add to M, giving the single-block result up to rounding.
TEST(WinoForward, ChannelBlocksAccumulate) {
  const ConvShape shape{1, 17, 10, 40, 33, 1};
  for (const KernelSet& set : wino_test::all_sets()) {
    ZRKCNN_WINO_BLOCKING b;
    ASSERT_EQ(zrkcnn_wino_blocking(set.vw, set.mr, set.nr, 1, 4096, 16384, &b), ZRK_OK);
    // The test rests on this block size: 17 channels in blocks of 2 make nine blocks, the last
    // with a single channel. If the blocking rule changes, stop here and do not test something
    // else unnoticed.
    ASSERT_EQ(b.kc, 2);
    ConvRun r(shape, true, true);
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    // These cache sizes must stay the same as in the zrkcnn_wino_blocking call above, or the
    // asserted kc says nothing about this run.
    const std::vector<float> blocked = r.run(t, set.vw, false, 1.0f, nullptr, {1, 4096, 16384});
    const std::vector<float> single = r.run(t, set.vw, false, 1.0f, nullptr);
    std::vector<double> ref, scale;
    r.reference(false, 1.0f, &ref, &scale);
    EXPECT_TRUE(near_reference(blocked, ref, scale, kConvTol)) << set.name;
    std::vector<double> base(single.begin(), single.end());
    EXPECT_TRUE(near_reference(blocked, base, scale, kConvTol)) << set.name;
    // Splitting the sum changes the rounding somewhere among the 13200 outputs. Identical results
    // would mean that the small caches never reached the driver.
    EXPECT_NE(blocked, single) << set.name << ": blocking had no effect";
  }
}

// Small L2 and L3 give tile blocks of mr and output-channel blocks of nr, so
// the products run in many small pool calls with edge blocks in both ways.
TEST(WinoForward, SmallTileAndChannelBlocks) {
  for (const KernelSet& set : wino_test::all_sets()) {
    // The 45 x 38 output has 8 x 7 = 56 tiles, which leaves 2 over for mr 3 and none for mr 4. The
    // 14 output channels leave 2 over for nr 3 as well as nr 4.
    ConvRun r({1, 9, 14, 45, 38, 1}, true, true);
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    std::vector<double> ref, scale;
    r.reference(true, 0.3f, &ref, &scale);
    // L1 keeps its usual size so that the 9 input channels stay in one block and just the other
    // two dimensions are cut small.
    const Caches small = {32768, 1, 1};
    EXPECT_TRUE(near_reference(r.run(t, set.vw, true, 0.3f, nullptr, small), ref, scale, kConvTol))
        << set.name;
  }
}

// Work buffers of only the 64 values per tile and channel that the driver
// touches (guard page right behind each) are enough.
TEST(WinoForward, TightWorkBuffersSuffice) {
  // The cases are picked by index, so inserting one earlier in kConvCases changes what runs here.
  // For these three shapes 64 per tile already equals the reported U and M sizes; V is the buffer
  // that shrinks, from 256 to 64 floats per channel pair.
  for (const ConvCase& c : {kConvCases[2], kConvCases[6], kConvCases[7]}) {
    ConvRun r(c.shape, c.bias, true);
    std::vector<double> ref, scale;
    r.reference(c.relu, c.slope, &ref, &scale);
    for (const KernelSet& set : wino_test::all_sets()) {
      const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
      EXPECT_TRUE(
          near_reference(r.run(t, set.vw, c.relu, c.slope, nullptr), ref, scale, kConvTol))
          << set.name << " " << describe(c);
    }
  }
}

TEST(WinoForward, PoolSizeDoesNotChangeResults) {
  const ConvShape shapes[] = {{2, 17, 13, 50, 47, 1}, {1, 8, 64, 28, 28, 1}};
  // The pools are built once and reused over all shapes and sets, so a run that left a pool in a
  // bad state would disturb the ones after it.
  wino_test::Pool p1(1), p3(3), p15(15);
  for (const ConvShape& shape : shapes) {
    ConvRun r(shape, true, false);
    for (const KernelSet& set : wino_test::all_sets()) {
      const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
      // Small blocks so that every stage has many tiles.
      const Caches caches = {2048, 8192, 16384};
      // The run without a pool is the baseline. Pool runs are compared for exact equality, which
      // requires that the way work is shared out never changes the order in which a value is
      // summed.
      const std::vector<float> base = r.run(t, set.vw, true, 0.2f, nullptr, caches);
      for (const wino_test::Pool* p : {&p1, &p3, &p15})
        EXPECT_EQ(r.run(t, set.vw, true, 0.2f, p->get(), caches), base) << set.name;
    }
  }
}

// The output hook: each output element in exactly one call, made once the
// output transform wrote it, on every set and pool size, with the same bits
// as without the hook. Tile rows that end inside a tile block, partial tiles
// at the right and bottom, two images.
TEST(WinoForward, OutputHookSeesEveryWrittenTileOnce) {
  // 50 x 47 leaves 2 rows and 5 columns in its last tiles and 28 x 28 leaves 4 each way, while 6 x
  // 6 is exactly one tile and gives the larger pools less work than threads.
  const ConvShape shapes[] = {{2, 17, 13, 50, 47, 1}, {1, 8, 20, 28, 28, 1}, {1, 3, 5, 6, 6, 1}};
  wino_test::Pool p1(1), p4(4), p15(15);
  for (const ConvShape& shape : shapes) {
    ConvRun r(shape, true, false);
    for (const KernelSet& set : wino_test::all_sets()) {
      const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
      const Caches caches = {2048, 8192, 16384};
      const std::vector<float> base = r.run(t, set.vw, true, 0.2f, nullptr, caches);
      for (const wino_test::Pool* p : {&p1, &p4, &p15}) {
        const int threads = p == &p1 ? 1 : p == &p4 ? 4 : 15;
        SCOPED_TRACE(::testing::Message() << set.name << " " << shape.K << "x" << shape.H << "x"
                                          << shape.W << " pool " << threads);
        // A fresh recorder per run starts its counts from zero. It treats the output as N·K·oh
        // rows of ow floats, 1300 rows of 47 for the first shape, and is tied to the same buffer
        // that run() writes.
        zrk_test::OutputHookRecorder rec(r.out.as<float>(), (int64_t)shape.N * shape.K * shape.oh(),
                                         shape.ow());
        EXPECT_EQ(r.run(t, set.vw, true, 0.2f, p->get(), caches, rec.hook()), base);
        EXPECT_EQ(rec.out_of_range(), 0);
        EXPECT_EQ(rec.not_once(), 0);
        EXPECT_EQ(rec.changed_after(), 0);
      }
    }
  }
}

// The driver leaves the output alone when its arguments do not fit together.
TEST(WinoForward, InconsistentArgumentsLeaveOutputUntouched) {
  // The valid arguments in this test pair with the AVX table, so that set must be runnable: if a
  // check failed to stop the driver, its kernels would execute.
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Avx);
  const ConvShape shape{1, 3, 4, 12, 12, 1};
  ConvRun r(shape, true, false);
  ZRKCNN_CONV_KERNELS avx{}, sse{};
  zrkcnn_conv_kernels_fill_avx(&avx);
  zrkcnn_conv_kernels_fill_sse(&sse);
  // Each case starts from arguments that fit together, so the refusal can be put down to its own
  // edit. Pad 1 and kernel 3 keep the 12 x 12 size.
  auto make = [&]() {
    ZRKCNN_WINO_ARGS a{};
    a.C = shape.C, a.K = shape.K, a.N = 1, a.slope = 1.0f;
    a.W = a.H = 12, a.pad_w = a.pad_h = 1, a.kernel_w = a.kernel_h = 3, a.ow = a.oh = 12;
    a.input = r.in.as<float>(), a.weights = r.w.as<float>(), a.bias = r.bias.as<float>();
    a.output = r.out.as<float>(), a.U = r.U->as<float>(), a.M = r.M->as<float>();
    a.V = r.V->as<float>();
    return a;
  };
  struct Case {
    const char* what;
    void (*edit)(ZRKCNN_WINO_ARGS*);
    int vw, tile;
    bool sse_kernels;
  };
  // The pad 2 case also sets oh to 14 = 12 + 4 - 3 + 1, so the output height is right for that
  // padding and the refusal has to come from the padding itself. The last three leave the
  // arguments alone and spoil the lane count, the tile size or the transforms.
  const Case cases[] = {
      {"oh mismatch", [](ZRKCNN_WINO_ARGS* a) { a->oh = 11; }, 8, 8, false},
      {"5x5 kernel", [](ZRKCNN_WINO_ARGS* a) { a->kernel_w = 5; }, 8, 8, false},
      {"pad 2", [](ZRKCNN_WINO_ARGS* a) { a->pad_h = 2, a->oh = 14; }, 8, 8, false},
      {"no channels", [](ZRKCNN_WINO_ARGS* a) { a->C = 0; }, 8, 8, false},
      {"null U", [](ZRKCNN_WINO_ARGS* a) { a->U = nullptr; }, 8, 8, false},
      {"null weights", [](ZRKCNN_WINO_ARGS* a) { a->weights = nullptr; }, 8, 8, false},
      {"width 4 for an 8-lane table", [](ZRKCNN_WINO_ARGS*) {}, 4, 8, false},
      {"tile 16", [](ZRKCNN_WINO_ARGS*) {}, 8, 16, false},
      {"kernels of another set", [](ZRKCNN_WINO_ARGS*) {}, 8, 8, true},
  };
  for (const Case& c : cases) {
    float* o = r.out.as<float>();
    const size_t n = r.out.size() / 4;
    // A finite marker that the exact comparison below can find again; the buffer is refilled for
    // each case so that they stay independent.
    for (size_t i = 0; i < n; ++i) o[i] = 42.0f;
    ZRKCNN_WINO_ARGS a = make();
    c.edit(&a);
    // Only the transforms come from k; the table passed to the driver is the AVX one each time.
    // The last case therefore mixes two sets.
    const ZRKCNN_CONV_KERNELS& k = c.sse_kernels ? sse : avx;
    zrkcnn_wino_forward(&a, c.tile, c.tile, zrkcnn_wino_input_of(&k), zrkcnn_wino_kernel_of(&k),
                        zrkcnn_wino_output_of(&k, 1, 0), c.vw, 32768, 229376, 8126464, &avx,
                        nullptr);
    // ASSERT ends the test at the first changed value, since a driver that went ahead would change
    // hundreds of them.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(o[i], 42.0f) << c.what;
  }
  ZRKCNN_WINO_ARGS a = make();
  zrkcnn_wino_forward(&a, 8, 8, nullptr, zrkcnn_wino_kernel_of(&avx),
                      zrkcnn_wino_output_of(&avx, 1, 0), 8, 1, 1, 1, &avx, nullptr);
  // A null argument block must be noticed before anything is read through it. The marker from the
  // last case is still in the output and shows that neither of these two calls wrote its first
  // value.
  zrkcnn_wino_forward(nullptr, 8, 8, nullptr, nullptr, nullptr, 8, 1, 1, 1, &avx, nullptr);
  EXPECT_EQ(r.out.as<float>()[0], 42.0f);
}

}  // namespace
