// The vector layer against its one-lane form, bit for bit: every operation on
// every road this processor runs, over special values (zeros of both signs,
// infinities, NaNs, subnormals) in every pairing and a spread of others.
#include <gtest/gtest.h>
#include <string.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "support/cpu/zrk_cpu.h"
#include "support/simd/simd_lane.h"
#include "support/simd/simd_sse.h"
#include "support/simd/tests/simd_apply.h"

namespace {

using zrk_simd::F32x1;
using zrk_simd::F32x4;
using zrk_simd::I32x1;
using zrk_simd::U8x1;
using zrk_simd::U8x16;
using zrk_simd_test::F32Op;
using zrk_simd_test::I32Op;
using zrk_simd_test::U8Op;

using zrk_simd_test::bits;
using zrk_simd_test::from_bits;
using zrk_simd_test::wide_road;

// Three parallel arrays of one length: index i of a, b and c together is one test case.
struct F32Inputs {
  std::vector<float> a, b, c;
};

// Every pairing of the special values, then a deterministic spread of
// magnitudes and signs; the length a multiple of every width.
F32Inputs f32_inputs() {
  // Sixteen values, so 256 pairings. The count matters further down, where c is picked modulo 16.
  // The last literal, 2^24 + 1, has no float of its own and becomes 16777216.
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -3.25f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), from_bits(0xFFC00123u),
                           std::numeric_limits<float>::denorm_min(), -FLT_MIN, FLT_MAX, 1e-30f,
                           1.0f + FLT_EPSILON, 16777217.0f};
  F32Inputs in;
  for (float x : special)
    for (float y : special) {
      in.a.push_back(x);
      in.b.push_back(y);
    }
  // A fixed seed, so that a failing index can be run again with the same inputs.
  uint32_t s = 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s;
  };
  for (int i = 0; i < 2048; ++i) {
    // Exponents over the whole range, mantissas at random.
    in.a.push_back(from_bits((next() & 0x807FFFFFu) | ((next() % 254u + 1u) << 23)));
    // The mask keeps sign and mantissa, and the exponent is put in apart. Here the field is 107 to
    // 146, magnitudes from 2^-20 to just under 2^20; for a it is 1 to 254, every normal exponent,
    // so neither array gains an infinity or NaN from this loop.
    in.b.push_back(from_bits((next() & 0x807FFFFFu) | ((next() % 40u + 107u) << 23)));
  }
  // 7 and 16 share no factor, so any 16 neighbouring positions see all the specials: indices 0, 7,
  // 14, 5 and so on.
  for (size_t i = 0; i < in.a.size(); ++i) in.c.push_back(special[(i * 7) % 16]);
  return in;
}

// Indexed by the enum's value, so the names must stand in the order of F32Op.
const char* f32_name(F32Op op) {
  static const char* names[] = {"add", "sub", "mul", "div", "fma", "min",
                                "max", "sel_gt", "sel_le", "sel_nan", "sel_or"};
  return names[(int)op];
}

// Relies on F32Op listing add to fma first. Min, max and the selections fall outside: their
// operand order is fixed, so they are held to exact bits even with two NaNs.
bool arithmetic(F32Op op) { return op <= F32Op::fma; }

// Which NaN an arithmetic operation passes on when two of its operands are
// NaN depends on the operand order the compiler picks for a commutative
// instruction, so there only NaN-ness is compared; a single NaN operand's
// payload must come through, and every other result bit for bit.
void expect_same_bits(F32Op op, const std::vector<float>& want, const std::vector<float>& got,
                      const F32Inputs& in, const char* what) {
  // At most five mismatches are printed per call, since one broken operation could fail at
  // thousands of positions.
  int shown = 0;
  for (size_t i = 0; i < want.size() && shown < 5; ++i) {
    // c counts only for fma; for the other arithmetic a NaN there plays no part and must not
    // loosen the comparison.
    const int nans = std::isnan(in.a[i]) + std::isnan(in.b[i]) +
                     (op == F32Op::fma ? std::isnan(in.c[i]) : 0);
    // Bits rather than ==, which would let -0 pass for +0 and would fail a NaN against itself.
    const bool same = arithmetic(op) && nans >= 2 ? std::isnan(want[i]) == std::isnan(got[i])
                                                  : bits(want[i]) == bits(got[i]);
    if (!same) {
      ADD_FAILURE() << what << " at " << i << ": a " << in.a[i] << " b " << in.b[i] << " c "
                    << in.c[i] << " lane " << std::hex << bits(want[i]) << " vector "
                    << bits(got[i]);
      ++shown;
    }
  }
}

TEST(SimdOps, F32EveryRoadGivesTheLaneBits) {
  const F32Inputs in = f32_inputs();
  const int n = (int)in.a.size();
  // The loops step by whole vectors, so a length that 8 does not divide would make the widest road
  // read and write past the arrays. Now it is 256 + 2048 = 2304.
  ASSERT_EQ(n % 8, 0);
  // Walks the enum by value, so sel_or has to remain its last member.
  for (int o = 0; o <= (int)F32Op::sel_or; ++o) {
    const F32Op op = (F32Op)o;
    std::vector<float> lane(n), sse(n), wide(n);
    ASSERT_TRUE(zrk_simd_test::apply_f32<F32x1>(op, in.a.data(), in.b.data(), in.c.data(),
                                                lane.data(), n));
    if (zrk_simd_test::apply_f32<F32x4>(op, in.a.data(), in.b.data(), in.c.data(), sse.data(),
                                        n)) {
      expect_same_bits(op, lane, sse, in, (std::string("128-bit ") + f32_name(op)).c_str());
    } else {
      // A false answer comes back before anything is stored, so sse holds no results to compare;
      // fma is the one operation allowed to give it.
      EXPECT_EQ(op, F32Op::fma) << "only the fused form is missing at 128 bits";
    }
    if (wide_road()) {
      ASSERT_TRUE(zrk_simd_test::apply_f32_x8(op, in.a.data(), in.b.data(), in.c.data(),
                                              wide.data(), n));
      expect_same_bits(op, lane, wide, in, (std::string("256-bit ") + f32_name(op)).c_str());
      // This form also executes FMA instructions, so it stays inside the processor check although
      // its vectors are 128 bits wide.
      if (op == F32Op::fma) {
        std::vector<float> fused(n);
        ASSERT_TRUE(zrk_simd_test::apply_fma_x4(in.a.data(), in.b.data(), in.c.data(),
                                                fused.data(), n));
        expect_same_bits(op, lane, fused, in, "128-bit fused fma");
      }
    }
  }
}

// The order of min and max that the bodies rely on: the second operand when
// either is NaN or the two are zeros of opposite sign; fma rounds once.
TEST(SimdOps, LaneOrderOfMinMaxAndFusedRounding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The expected results are bit patterns, because a float comparison could not tell the two zeros
  // apart or match a NaN.
  struct Case {
    float a, b;
    uint32_t min, max;
  } cases[] = {
      {-0.0f, 0.0f, 0x00000000u, 0x00000000u},
      {0.0f, -0.0f, 0x80000000u, 0x80000000u},
      {nan, 1.0f, 0x3F800000u, 0x3F800000u},
      {1.0f, nan, bits(nan), bits(nan)},
      {-2.0f, 3.0f, bits(-2.0f), bits(3.0f)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(bits(F32x1::min(k.a, k.b)), k.min) << k.a << " " << k.b;
    EXPECT_EQ(bits(F32x1::max(k.a, k.b)), k.max) << k.a << " " << k.b;
  }
  // (1 + e)(1 - e) - 1 is -e^2 fused, 0 when the product is rounded first.
  const float e = FLT_EPSILON;
  // With e = 2^-23 the exact product is 1 - 2^-46, far closer to 1 than to the float below it. The
  // expected -2^-46 is itself a float, so plain equality is exact.
  EXPECT_EQ(F32x1::fma(1.0f + e, 1.0f - e, -1.0f), -e * e);
}

TEST(SimdOps, HorizontalSumsKeepTheirOrder) {
  // Lanes chosen so that each order of addition gives other bits.
  const float x[8] = {1e8f, 1.0f, -1e8f, 3.0f, 0.5f, 7.0f, -0.25f, 1e-3f};
  // Gives (1e8 - 1e8) + (1 + 3) = 4. Adding from left to right would give 3, because 1e8 + 1
  // rounds back to 1e8.
  const float want4 = (x[0] + x[2]) + (x[1] + x[3]);
  EXPECT_EQ(bits(F32x4::hsum(F32x4::loadu(x))), bits(want4));
  EXPECT_EQ(F32x1::hsum(x[1]), x[1]);
  if (wide_road()) {
    float h[4];
    // The wide sum first folds its upper four lanes onto the lower four, then adds as the 128-bit
    // form does. Here 1e8 + 0.5 rounds to 1e8 and -1e8 - 0.25 to -1e8, so they cancel and about
    // 11.001 is left.
    for (int i = 0; i < 4; ++i) h[i] = x[i] + x[i + 4];
    const float want8 = (h[0] + h[2]) + (h[1] + h[3]);
    EXPECT_EQ(bits(zrk_simd_test::hsum_x8(x)), bits(want8));
  }
}

TEST(SimdOps, U8EveryRoadGivesTheLaneBytes) {
  // One position for each pair of bytes: a takes the high byte of i and b the low one, so i =
  // 0x1234 tests 0x12 with 0x34.
  const int n = 256 * 256;
  std::vector<uint8_t> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = (uint8_t)(i >> 8);
    b[i] = (uint8_t)i;
  }
  for (int o = 0; o <= (int)U8Op::max; ++o) {
    const U8Op op = (U8Op)o;
    std::vector<uint8_t> lane(n), sse(n), wide(n);
    zrk_simd_test::apply_u8<U8x1>(op, a.data(), b.data(), lane.data(), n);
    for (int i = 0; i < n; ++i) {
      const int x = a[i], y = b[i];
      // Worked out in int, apart from the vector layer, so the one-lane form is itself checked
      // before it serves as the yardstick. For 200 and 100, add gives 44 and adds gives 255.
      const int want = op == U8Op::add    ? (x + y) & 255
                       : op == U8Op::adds ? (x + y > 255 ? 255 : x + y)
                       : op == U8Op::min  ? (x < y ? x : y)
                                          : (x > y ? x : y);
      ASSERT_EQ(lane[i], want) << "op " << o << " " << x << " " << y;
    }
    zrk_simd_test::apply_u8<U8x16>(op, a.data(), b.data(), sse.data(), n);
    EXPECT_EQ(sse, lane) << "128-bit op " << o;
    if (wide_road()) {
      zrk_simd_test::apply_u8_x32(op, a.data(), b.data(), wide.data(), n);
      EXPECT_EQ(wide, lane) << "256-bit op " << o;
    }
  }
}

TEST(SimdOps, AlignedLoadsAndStoresRoundTrip) {
  alignas(32) float f[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  alignas(32) float g[8] = {};
  alignas(32) uint8_t u[32], w[32] = {};
  // 37 is odd, so the 32 bytes all differ and a misplaced one shows.
  for (int i = 0; i < 32; ++i) u[i] = (uint8_t)(i * 37);
  F32x4::store(g, F32x4::load(f));
  U8x16::store(w, U8x16::load(u));
  // The 128-bit forms copy 16 bytes, so only half of each array is compared; the other half is
  // still zero until the wide copy below.
  EXPECT_EQ(memcmp(f, g, 16), 0);
  EXPECT_EQ(memcmp(u, w, 16), 0);
  if (wide_road()) {
    zrk_simd_test::copy_aligned_x8(f, g, u, w);
    EXPECT_EQ(memcmp(f, g, 32), 0);
    EXPECT_EQ(memcmp(u, w, 32), 0);
  }
}


bool sse42_road() {
  // Starts at 0, so the road stays off unless the query reports a level.
  int32_t sse = 0;
  zrkutil_cpu_hw_levels(&sse, nullptr, nullptr);
  return sse >= 6;
}

// The one-lane integer forms at their edges: the byte store clamps (a two-step
// unsigned pack would wrap 32768..65535 to 0), and truncation answers
// INT32_MIN for NaN and for what int32 cannot hold, as the vector conversion.
TEST(SimdOps, I32LaneClampsAndTruncates) {
  const struct {
    int32_t x;
    uint8_t want;
  } sats[] = {{INT32_MIN, 0}, {-1, 0},       {0, 0},         {200, 200},
              {255, 255},     {256, 255},    {32767, 255},   {32768, 255},
              {40000, 255},   {65536, 255},  {INT32_MAX, 255}};
  for (const auto& k : sats) {
    // No row expects 7, so a store that wrote nothing would fail.
    uint8_t b = 7;
    I32x1::store_u8_sat(&b, k.x);
    EXPECT_EQ(b, k.want) << k.x;
  }
  const float inf = std::numeric_limits<float>::infinity();
  // 2147483520 is the largest float below 2^31 and -2147483904 the first one below -2^31, so these
  // rows stand right on both sides of the int32 range. -2^31 itself fits, and INT32_MIN is its
  // true value.
  const struct {
    float f;
    int32_t want;
  } truncs[] = {{-1.5f, -1},
                {1.99f, 1},
                {-0.0f, 0},
                {2147483520.0f, 2147483520},
                {-2147483648.0f, INT32_MIN},
                {2147483648.0f, INT32_MIN},
                {-2147483904.0f, INT32_MIN},
                {inf, INT32_MIN},
                {-inf, INT32_MIN},
                {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}};
  for (const auto& k : truncs) EXPECT_EQ(I32x1::trunc_f32(k.f), k.want) << k.f;
}

TEST(SimdOps, I32EveryRoadGivesTheLaneBits) {
  // Large enough for u16 to hold every 16-bit word once and u8 every byte 256 times.
  const int n = 65536;
  std::vector<uint8_t> u8(n);
  std::vector<uint16_t> u16(n);
  std::vector<int32_t> a, b;
  std::vector<float> f;
  // Values around the 8-bit and 16-bit limits for the clamping store, and 2^24 + 1, which a float
  // cannot hold, so that the conversion has to round.
  const int32_t special[] = {0,      1,     -1,     127,   128,    255,       256,      -256,
                             32767,  32768, -32768, -32769, 65535, 65536,     INT32_MIN, INT32_MAX,
                             16777217, -16777217, 2147483520, 1 << 30};
  for (int32_t x : special)
    for (int32_t y : special) {
      a.push_back(x);
      b.push_back(y);
    }
  const F32Inputs fin = f32_inputs();
  f = fin.a;
  const float edges[] = {2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f,
                         0.5f,          -0.5f,          1.5f,          -0.9999f};
  f.insert(f.end(), std::begin(edges), std::end(edges));
  uint32_t s = 777u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s;
  };
  // Magnitudes spread over every bit length.
  while ((int)a.size() < n) {
    // The right shift keeps the sign and shortens the number: a shift of 28 leaves -8 to 7.
    a.push_back((int32_t)next() >> (next() % 32u));
    b.push_back((int32_t)next());
  }
  // Exponent fields 110 to 149 keep these below 2^23 in magnitude, so they truncate to real
  // integers; the values outside int32 come from the entries before them.
  while ((int)f.size() < n)
    f.push_back(from_bits((next() & 0x807FFFFFu) | ((next() % 40u + 110u) << 23)));
  for (int i = 0; i < n; ++i) {
    u8[i] = (uint8_t)i;
    u16[i] = (uint16_t)i;
  }
  // One set of outputs per road, all starting from the same fill. Arrays an operation does not use
  // therefore compare equal, and a write to the wrong one shows.
  struct Out {
    std::vector<int32_t> out;
    std::vector<float> fout;
    std::vector<uint8_t> bytes;  // one guard byte past n
    explicit Out(int n) : out(n, 0x5A5A5A5A), fout(n, 0.0f), bytes(n + 1, 0x5A) {}
    zrk_simd_test::I32Arrays arrays(const uint8_t* u8, const uint16_t* u16, const int32_t* a,
                                    const int32_t* b, const float* f) {
      // The pointers lead into this object's own vectors, so they are good only while it lives.
      return {u8, u16, a, b, f, out.data(), fout.data(), bytes.data()};
    }
  };
  // In the order of I32Op, whose value is the index.
  const char* names[] = {"load_u8", "load_u16", "to_f32", "trunc_f32", "and", "store_u8_sat"};
  auto same = [](const Out& want, const Out& got) {
    // The whole byte vectors are compared, guard included, so a vector store running past n is
    // caught too. The floats go by memory, to hold them to exact bits.
    return want.out == got.out && want.bytes == got.bytes &&
           memcmp(want.fout.data(), got.fout.data(), want.fout.size() * 4) == 0;
  };
  for (int o = 0; o <= (int)I32Op::store_u8_sat; ++o) {
    const I32Op op = (I32Op)o;
    Out lane(n), sse(n), wide(n);
    zrk_simd_test::apply_i32<I32x1, F32x1>(
        op, lane.arrays(u8.data(), u16.data(), a.data(), b.data(), f.data()), n);
    EXPECT_EQ(lane.bytes[n], 0x5A) << names[o];
    if (sse42_road()) {
      zrk_simd_test::apply_i32_x4(
          op, sse.arrays(u8.data(), u16.data(), a.data(), b.data(), f.data()), n);
      EXPECT_TRUE(same(lane, sse)) << "128-bit " << names[o];
    }
    if (wide_road()) {
      zrk_simd_test::apply_i32_x8(
          op, wide.arrays(u8.data(), u16.data(), a.data(), b.data(), f.data()), n);
      EXPECT_TRUE(same(lane, wide)) << "256-bit " << names[o];
    }
  }
}

}  // namespace
