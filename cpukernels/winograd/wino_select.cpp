// Kernel-set choice, kind rule, work-buffer sizes and cache blocking.
#include <string.h>

#include "cpukernels/winograd/zrk_winograd.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

// The support levels, read once and again after a probe change (a CPUID
// costs about a microsecond under a hypervisor, and every layer fills its
// table).
zrkutil::CpuLevelChoice g_levels;

}  // namespace

extern "C" {

// Tries the sets from widest to narrowest and returns the lane count of the one it filled, or 0
// for a null table. A vector set needs both the caller's flags, which must equal exactly 1, and
// the matching support level; the scalar set has no condition, so a non-null table is always
// filled.
int32_t zrkcnn_conv_kernels_init(int32_t sse42, int32_t avx, int32_t avx2, int32_t fma,
                                 ZRKCNN_CONV_KERNELS* table) {
  if (!table) return 0;
  // The record's flags come from the processor alone; the 256-bit sets also
  // need the OS to save the wide registers, which the support levels check.
  const zrkutil::CpuLevels l = g_levels.get();
  if (avx2 == 1 && fma == 1 && l.avx >= 2 && l.fma == 1) {
    zrkcnn_conv_kernels_fill_fma(table);
    return 8;
  }
  if (avx == 1 && l.avx >= 1) {
    zrkcnn_conv_kernels_fill_avx(table);
    return 8;
  }
  if (sse42 == 1 && l.sse >= 6) {
    zrkcnn_conv_kernels_fill_sse(table);
    return 4;
  }
  zrkcnn_conv_kernels_fill_c(table);
  return 1;
}

// Recognises a set by the address of its block kernel, so a table whose gemm_block is none of
// these four gives 0, which zrkcnn_wino_forward rejects.
int32_t zrkcnn_conv_kernels_lanes(const ZRKCNN_CONV_KERNELS* table) {
  if (!table) return 0;
  if (table->gemm_block == &zrkcnn_wino_gemm_block_fma) return 8;
  if (table->gemm_block == &zrkcnn_wino_gemm_block_avx) return 8;
  if (table->gemm_block == &zrkcnn_wino_gemm_block_sse) return 4;
  if (table->gemm_block == &zrkcnn_wino_gemm_block_c) return 1;
  return 0;
}

int32_t zrkcnn_wino_select_kind(const ZRKCNN_WINO_KIND_PARAM* p) {
  if (!p) return ZRKCNN_CONV_KIND_GEMM;
  // The area test is strict and done in 64 bits: an 8 x 10 input (80) stays with GEMM, a 9 x 9 one
  // (81) can take Winograd.
  const bool wino = p->stride_h == 1 && p->stride_w == 1 && p->kernel_h == 3 &&
                    p->kernel_w == 3 && (int64_t)p->H * p->W > 80 && p->group == 1 &&
                    p->pad_h == 1 && p->pad_w == 1 && p->dilation_h == 1 &&
                    p->dilation_w == 1 && p->is_tf == 0;
  return wino ? ZRKCNN_CONV_KIND_WINOGRAD : ZRKCNN_CONV_KIND_GEMM;
}

int32_t zrkcnn_wino_work_sizes(int32_t C, int32_t K, int32_t H, int32_t W, int32_t kernel_h,
                               int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                               ZRKCNN_WINO_SIZES* out) {
  if (!out) return ZRK_ERR_NULL;
  memset(out, 0, sizeof(*out));
  // Kernels up to 16 keep the step of a 16-wide tile, 17 - k, at least 1, so grid never divides by
  // zero.
  if (C < 1 || K < 1 || H < 1 || W < 1 || kernel_h < 1 || kernel_w < 1 || stride_h < 1 ||
      stride_w < 1 || kernel_h >= 17 || kernel_w >= 17)
    return ZRK_ERR_PARAM;
  const int64_t h = H / stride_h, w = W / stride_w;
  // Tiles needed to cover n at a step of tile + 1 - k, times the tile width: n = 30, k = 3 gives 5
  // * 8 = 40 with tile 8 and 3 * 16 = 48 with tile 16.
  auto grid = [](int64_t n, int32_t k, int32_t tile) {
    const int64_t step = tile + 1 - k;
    return (n + step - 1) / step * tile;
  };
  int64_t hb = grid(h, kernel_h, 16), wb = grid(w, kernel_w, 16);
  if (kernel_h < 9 && kernel_w < 9) {
    const int64_t a = grid(h, kernel_h, 8), b = grid(w, kernel_w, 8);
    // The larger area wins and a tie keeps the 16 grid. Each side can pass 2^32, so the products
    // are compared in 128 bits.
    if ((unsigned __int128)a * (uint64_t)b > (unsigned __int128)hb * (uint64_t)wb) {
      hb = a;
      wb = b;
    }
  }
  uint64_t area, v, u, m, vb, ub, mb;
  // K * C fits 64 bits unchecked; the later steps may not. Nothing is stored until all succeed, so
  // a failure leaves the sizes zero.
  if (!zrk_mul_u64((uint64_t)hb, (uint64_t)wb, &area) ||
      !zrk_mul_u64((uint64_t)K * (uint64_t)C, 256u, &v) ||
      !zrk_mul_u64((uint64_t)C, area, &u) || !zrk_mul_u64((uint64_t)K, area, &m) ||
      !zrk_mul_u64(v, 4u, &vb) || !zrk_mul_u64(u, 4u, &ub) || !zrk_mul_u64(m, 4u, &mb) ||
      !zrk_round128(vb, &vb) || !zrk_round128(ub, &ub) || !zrk_round128(mb, &mb))
    return ZRK_ERR_PARAM;
  out->hb = hb;
  out->wb = wb;
  out->v_floats = v;
  out->u_floats = u;
  out->m_floats = m;
  out->v_bytes = vb;
  out->u_bytes = ub;
  out->m_bytes = mb;
  return ZRK_OK;
}

int32_t zrkcnn_wino_blocking(int32_t vw, int32_t mr, int32_t nr, uint32_t l1, uint32_t l2,
                             uint32_t l3, ZRKCNN_WINO_BLOCKING* out) {
  if (!out) return ZRK_ERR_NULL;
  out->kc = out->mc = out->nc = 0;
  if (vw < 1 || mr < 1 || nr < 1) return ZRK_ERR_PARAM;
  const uint64_t vb = 4u * (uint64_t)vw;
  // One depth step takes mr + nr vectors. With 32768 bytes of L1, 8 lanes and 4 x 3 blocks: 1024 /
  // 7 = 146, already even.
  uint64_t kc = (l1 / vb) / ((uint64_t)mr + (uint64_t)nr) / 2 * 2;
  if (kc < 2) kc = 2;
  // mc and nc must be multiples of mr and nr: the driver starts its product blocks at these steps,
  // and U, V and M are laid out in mr and nr groups.
  uint64_t mc = (l2 / vb) / kc / (uint64_t)mr * (uint64_t)mr;
  if (mc < (uint64_t)mr) mc = (uint64_t)mr;
  uint64_t nc = (l3 / vb) / kc / (uint64_t)nr * (uint64_t)nr;
  if (nc < (uint64_t)nr) nc = (uint64_t)nr;
  // Cache sizes are 32-bit, so kc stays below 2^30; mc and nc likewise.
  out->kc = (int32_t)kc;
  out->mc = (int32_t)mc;
  out->nc = (int32_t)nc;
  return ZRK_OK;
}

}  // extern "C"
