// AVX2/FMA micro-kernels of the blocked SGEMM. Each (row group h) × (column
// panel w) tile keeps one accumulator per row per vector of the panel and runs
// one fused multiply-add per accumulator per step, k increasing. The 6 × 16
// tile starts its chains from C; every other tile starts from 0 and adds C
// once at the end. That split fixes the rounding, so it must not change.
// The store form (first K block) never reads C: its 6 × 16 tiles start from 0
// and the others add +0, the bits the add form gives on a zeroed C.
#include <immintrin.h>
#include <stdint.h>

#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"
#include "support/simd/simd_avx.h"
#include "support/simd/simd_lane.h"
#include "support/simd/simd_sse.h"

#define ZRK_INLINE inline __attribute__((always_inline))

// An asm prefetch stays where it is written in the step sequence; the
// intrinsic lets the compiler bunch them at the top of the body.
#define ZRK_PREFETCH(p) __asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)(p)))

namespace {

// Vector forms of a panel row: two or one 8-lane vectors (zrk_simd::F32x8),
// one 4-lane vector (zrk_simd::F32x4, fused since this file is built for
// FMA), two or one scalars (zrk_simd::F32x1).

// Panel width W as NV vectors of L lanes each.
template <int W> struct Panel;
template <> struct Panel<16> { using T = zrk_simd::F32x8; static constexpr int NV = 2, L = 8; };
template <> struct Panel<8> { using T = zrk_simd::F32x8; static constexpr int NV = 1, L = 8; };
template <> struct Panel<4> { using T = zrk_simd::F32x4; static constexpr int NV = 1, L = 4; };
template <> struct Panel<2> { using T = zrk_simd::F32x1; static constexpr int NV = 2, L = 1; };
template <> struct Panel<1> { using T = zrk_simd::F32x1; static constexpr int NV = 1, L = 1; };

// Prefetch schedule, in steps of the 16-step body (0: none). B is fetched
// 512 bytes ahead, once per 64 bytes of B consumed; A only in 16-wide tiles.
constexpr int b_period(int w) { return w == 16 ? 1 : w == 8 ? 2 : w == 4 ? 4 : w == 2 ? 8 : 16; }
constexpr int a_period(int h, int w) {
  return w != 16 ? 0 : h == 6 ? 8 : h == 4 ? 4 : h == 2 ? 8 : 16;
}
constexpr int a_distance(int h) { return h == 6 ? 1536 : 512; }

template <int H, int W, int EPI, bool STORE>
struct Tile {
  using P = Panel<W>;
  using T = typename P::T;
  using V = typename T::v;
  static constexpr int NV = P::NV, L = P::L;
  static constexpr bool kFromC = (H == 6 && W == 16);
  static constexpr int kPB = b_period(W), kPA = a_period(H, W);

  V acc[H][NV];

  // One step: the panel's B values, then rows two at a time.
  template <int S>
  ZRK_INLINE void step(const float* a, const float* b) {
    if ((S % kPB) == 0) ZRK_PREFETCH((const char*)b + 512);
    if (kPA != 0 && (S % kPA) == 0) ZRK_PREFETCH((const char*)a + a_distance(H));
    V bv[NV];
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) bv[v] = T::loadu(b + v * L);
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r) {
      const V av = T::bcast(a + r);
#pragma GCC unroll 2
      for (int v = 0; v < NV; ++v) acc[r][v] = T::fma(av, bv[v], acc[r][v]);
    }
  }

  // Eight steps of the body; S0 is 0 or 8.
  template <int S0>
  ZRK_INLINE void eight(const float*& a, const float*& b) {
    step<S0 + 0>(a + 0 * H, b + 0 * W);
    step<S0 + 1>(a + 1 * H, b + 1 * W);
    step<S0 + 2>(a + 2 * H, b + 2 * W);
    step<S0 + 3>(a + 3 * H, b + 3 * W);
    step<S0 + 4>(a + 4 * H, b + 4 * W);
    step<S0 + 5>(a + 5 * H, b + 5 * W);
    step<S0 + 6>(a + 6 * H, b + 6 * W);
    step<S0 + 7>(a + 7 * H, b + 7 * W);
    a += 8 * H;
    b += 8 * W;
  }

  // Trailing single step: only 16-wide tiles prefetch, B only.
  ZRK_INLINE void single(const float* a, const float* b) {
    if (W == 16) ZRK_PREFETCH((const char*)b + 512);
    V bv[NV];
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) bv[v] = T::loadu(b + v * L);
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r) {
      const V av = T::bcast(a + r);
#pragma GCC unroll 2
      for (int v = 0; v < NV; ++v) acc[r][v] = T::fma(av, bv[v], acc[r][v]);
    }
  }

  ZRK_INLINE void run(int64_t kc, const float* a, const float* b, float* c, int64_t ldc,
                      const float* bias, float slope) {
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r)
#pragma GCC unroll 2
      for (int v = 0; v < NV; ++v)
        acc[r][v] = kFromC && !STORE ? T::loadu(c + r * ldc + v * L) : T::zero();

    // Unrolled body of 16 steps, leaving after its 8th when kc allows no more.
    int64_t halves = kc >> 3;
    while (halves > 0) {
      eight<0>(a, b);
      if (--halves == 0) break;
      eight<8>(a, b);
      --halves;
    }
    for (int64_t k = kc & 7; k > 0; --k) {
      single(a, b);
      a += H;
      b += W;
    }

    if (!kFromC) {
#pragma GCC unroll 6
      for (int r = 0; r < H; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v)
          acc[r][v] = T::add(acc[r][v], STORE ? T::zero() : T::loadu(c + r * ldc + v * L));
    }
    if (EPI == ZRKCNN_GEMM_FINISH_BIAS || EPI == ZRKCNN_GEMM_FINISH_BIAS_RELU) {
      const V zero = T::zero();
#pragma GCC unroll 6
      for (int r = 0; r < H; ++r) {
        const V bb = T::set1(bias[r]);
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) {
          const V y = T::add(acc[r][v], bb);
          acc[r][v] = EPI == ZRKCNN_GEMM_FINISH_BIAS ? y : T::select(T::gt(y, zero), y, zero);
        }
      }
    }
    if (EPI == ZRKCNN_GEMM_FINISH_LEAKY) {
      const V zero = T::zero(), s = T::set1(slope);
#pragma GCC unroll 6
      for (int r = 0; r < H; ++r) {
        const V bb = T::set1(bias ? bias[r] : 0.0f);
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) {
          const V y = T::add(acc[r][v], bb);
          // A NaN y gives 0 from both: max/min return their second operand.
          acc[r][v] = T::add(T::max(y, zero), T::mul(T::min(y, zero), s));
        }
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r)
#pragma GCC unroll 2
      for (int v = 0; v < NV; ++v) T::storeu(c + r * ldc + v * L, acc[r][v]);
  }
};

// Lines a tile fetches ahead for the tiles after it: the C rows of the next
// tile (whose first use of C would otherwise wait on memory) and a share of
// the next row group's A panel (read from far caches by that group's first
// tile). Neither changes a result.
struct Ahead {
  const float* c;
  int h;  // rows of C to fetch
  const char* a = nullptr;
  int64_t a_bytes = 0;
};

template <int H, int W, int EPI, bool STORE>
__attribute__((noinline)) void tile(int64_t kc, const float* a, const float* b, float* c,
                                    int64_t ldc, const float* bias, float slope, Ahead ahead) {
  for (int r = 0; r < ahead.h; ++r) {
    ZRK_PREFETCH(ahead.c + r * ldc);
    ZRK_PREFETCH(ahead.c + r * ldc + 15);
  }
  for (int64_t o = 0; o < ahead.a_bytes; o += 64) ZRK_PREFETCH(ahead.a + o);
  Tile<H, W, EPI, STORE> t;
  t.run(kc, a, b, c, ldc, bias, slope);
}

// All column panels of one row group of H rows; `after` holds the first C
// rows of the next row group (none after the last).
template <int H, int EPI, bool STORE>
void row_group(int64_t nc, int64_t kc, const float* a, const float* b, float* c, int64_t ldc,
               const float* bias, float slope, Ahead after) {
  const int64_t tiles = nc / 16 + __builtin_popcountll((unsigned long long)(nc & 15));
  const int64_t share = ((kc * after.h * 4) / tiles + 63) & ~(int64_t)63;
  const char* next_panel = (const char*)(a + kc * H);
  int64_t j = 0, t = 0;
  auto ahead = [&](int64_t w) {
    Ahead n = j + w < nc ? Ahead{c + j + w, H} : after;
    n.a = next_panel + t++ * share;
    n.a_bytes = share;
    return n;
  };
  for (; nc - j >= 16; j += 16, b += kc * 16)
    tile<H, 16, EPI, STORE>(kc, a, b, c + j, ldc, bias, slope, ahead(16));
  if (nc & 8) {
    tile<H, 8, EPI, STORE>(kc, a, b, c + j, ldc, bias, slope, ahead(8));
    b += kc * 8;
    j += 8;
  }
  if (nc & 4) {
    tile<H, 4, EPI, STORE>(kc, a, b, c + j, ldc, bias, slope, ahead(4));
    b += kc * 4;
    j += 4;
  }
  if (nc & 2) {
    tile<H, 2, EPI, STORE>(kc, a, b, c + j, ldc, bias, slope, ahead(2));
    b += kc * 2;
    j += 2;
  }
  if (nc & 1) tile<H, 1, EPI, STORE>(kc, a, b, c + j, ldc, bias, slope, ahead(1));
}

// Height of the row group that starts `left` rows before the end.
int group_height(int64_t left) { return left >= 6 ? 6 : left >= 4 ? 4 : left >= 2 ? 2 : (int)left; }

// `hook` (when set) gets whole row groups once they hold
// ZRKCNN_GEMM_HOOK_FLOATS values, and the rest at the end: rows counted from
// hook_row0, columns hook_col0 .. hook_col0 + nc - 1.
template <int EPI, bool STORE>
void kernel(int32_t nc32, int32_t M32, int32_t kc32, const float* packed_b,
            const float* packed_a, float* c, int32_t ldc32, const float* bias, float slope,
            const ZRKCNN_OUTPUT_HOOK* hook = nullptr, int64_t hook_row0 = 0,
            int32_t hook_col0 = 0) {
  _mm256_zeroupper();
  if (nc32 <= 0 || M32 <= 0 || kc32 <= 0) return;
  const int64_t nc = nc32, M = M32, kc = kc32, ldc = ldc32;
  const float* a = packed_a;
  int64_t handed = 0;  // rows before it went to the hook
  for (int64_t m = 0; m < M;) {
    const int h = group_height(M - m);
    const Ahead after{c + (m + h) * ldc, group_height(M - m - h)};
    float* cg = c + m * ldc;
    const float* bg = bias ? bias + m : nullptr;
    switch (h) {
      case 6: row_group<6, EPI, STORE>(nc, kc, a, packed_b, cg, ldc, bg, slope, after); break;
      case 4: row_group<4, EPI, STORE>(nc, kc, a, packed_b, cg, ldc, bg, slope, after); break;
      case 2: row_group<2, EPI, STORE>(nc, kc, a, packed_b, cg, ldc, bg, slope, after); break;
      default: row_group<1, EPI, STORE>(nc, kc, a, packed_b, cg, ldc, bg, slope, after); break;
    }
    m += h;
    a += kc * h;
    if (hook && ((m - handed) * nc >= ZRKCNN_GEMM_HOOK_FLOATS || m == M)) {
      zrkcnn_output_hook_call(hook, hook_row0 + handed, (int32_t)(m - handed), hook_col0, nc32);
      handed = m;
    }
  }
}

}  // namespace

extern "C" {

void zrkcnn_sgemm_kernel_fma_a(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                               const float* packed_a, float* c, int32_t ldc) {
  kernel<ZRKCNN_GEMM_FINISH_NONE, false>(nc, M, kc, packed_b, packed_a, c, ldc, nullptr, 0.0f);
}

void zrkcnn_sgemm_kernel_fma_b(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                               const float* packed_a, float* c, int32_t ldc,
                               const float* bias, float slope) {
  kernel<ZRKCNN_GEMM_FINISH_LEAKY, false>(nc, M, kc, packed_b, packed_a, c, ldc, bias, slope);
}

}  // extern "C"

namespace {

template <bool STORE>
void block(int32_t nc, int32_t M, int32_t kc, const float* packed_b, const float* packed_a,
           float* c, int32_t ldc, const float* bias, float slope, int32_t finish,
           const zrk_gemm::BlockHook& hook) {
  const ZRKCNN_OUTPUT_HOOK* h = hook.hook;
  switch (finish) {
    case ZRKCNN_GEMM_FINISH_LEAKY:
      kernel<ZRKCNN_GEMM_FINISH_LEAKY, STORE>(nc, M, kc, packed_b, packed_a, c, ldc, bias, slope,
                                              h, hook.row0, hook.col0);
      break;
    case ZRKCNN_GEMM_FINISH_BIAS:
      kernel<ZRKCNN_GEMM_FINISH_BIAS, STORE>(nc, M, kc, packed_b, packed_a, c, ldc, bias, 0.0f, h,
                                             hook.row0, hook.col0);
      break;
    case ZRKCNN_GEMM_FINISH_BIAS_RELU:
      kernel<ZRKCNN_GEMM_FINISH_BIAS_RELU, STORE>(nc, M, kc, packed_b, packed_a, c, ldc, bias,
                                                  0.0f, h, hook.row0, hook.col0);
      break;
    default:
      kernel<ZRKCNN_GEMM_FINISH_NONE, STORE>(nc, M, kc, packed_b, packed_a, c, ldc, nullptr, 0.0f,
                                             h, hook.row0, hook.col0);
  }
}

}  // namespace

void zrk_gemm::kernel_fma(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                          const float* packed_a, float* c, int32_t ldc, const float* bias,
                          float slope, bool store, int32_t finish, const BlockHook& hook) {
  if (store)
    block<true>(nc, M, kc, packed_b, packed_a, c, ldc, bias, slope, finish, hook);
  else
    block<false>(nc, M, kc, packed_b, packed_a, c, ldc, bias, slope, finish, hook);
}
