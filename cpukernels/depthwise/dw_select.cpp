// Choice of the depthwise kernel: set from the processor probes, member from
// the kernel shape, strides and dilations.
#include <stdint.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/cpu/zrk_cpu_choice.h"

namespace {

// The processor levels, read once and again after a probe change.
zrkutil::CpuLevelChoice g_levels;

const char* const kNames[ZRKCNN_DW_KERNEL_COUNT] = {
    "zrkcnn_dwconv_k3s1_fma", "zrkcnn_dwconv_k5s1_fma", "zrkcnn_dwconv_kxs1_fma",
    "zrkcnn_dwconv_k3s2_fma", "zrkcnn_dwconv_k5s2_fma", "zrkcnn_dwconv_kxs2_fma",
    "zrkcnn_dwconv_k3s1_sse", "zrkcnn_dwconv_k5s1_sse", "zrkcnn_dwconv_kxs1_sse",
    "zrkcnn_dwconv_k3s2_sse", "zrkcnn_dwconv_k5s2_sse", "zrkcnn_dwconv_kxs2_sse",
    "zrkcnn_dwconv_generic",
};

// Fixed-size members take the parameters through the state; the others get
// the record too. Table order is the ZRKCNN_DW_KERNEL order.
const ZRKCNN_DW_FIXED_FN kFixed[ZRKCNN_DW_KERNEL_COUNT] = {
    zrkcnn_dwconv_k3s1_fma, zrkcnn_dwconv_k5s1_fma, nullptr, zrkcnn_dwconv_k3s2_fma,
    zrkcnn_dwconv_k5s2_fma, nullptr, zrkcnn_dwconv_k3s1_sse, zrkcnn_dwconv_k5s1_sse,
    nullptr, zrkcnn_dwconv_k3s2_sse, zrkcnn_dwconv_k5s2_sse, nullptr,
    nullptr,
};
const ZRKCNN_DW_PARAM_FN kWithParam[ZRKCNN_DW_KERNEL_COUNT] = {
    nullptr, nullptr, zrkcnn_dwconv_kxs1_fma, nullptr, nullptr, zrkcnn_dwconv_kxs2_fma,
    nullptr, nullptr, zrkcnn_dwconv_kxs1_sse, nullptr, nullptr, zrkcnn_dwconv_kxs2_sse,
    zrkcnn_dwconv_generic,
};

bool valid_id(ZRKCNN_DW_KERNEL id) { return id >= 0 && id < ZRKCNN_DW_KERNEL_COUNT; }

bool is_fma(ZRKCNN_DW_KERNEL id) { return id >= ZRKCNN_DW_K3S1_FMA && id <= ZRKCNN_DW_KXS2_FMA; }
bool is_sse(ZRKCNN_DW_KERNEL id) { return id >= ZRKCNN_DW_K3S1_SSE && id <= ZRKCNN_DW_KXS2_SSE; }

// The weight copy of a set, usable only when present and aligned to its vectors.
bool copy_usable(const float* p, uintptr_t align) {
  return p != nullptr && (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0;
}

// The kernels that run zrkcnn_dw_drive, which calls the hook per plane.
bool split_by_channel(ZRKCNN_DW_KERNEL id) {
  switch (id) {
    case ZRKCNN_DW_K3S1_FMA:
    case ZRKCNN_DW_K5S1_FMA:
    case ZRKCNN_DW_K3S2_FMA:
    case ZRKCNN_DW_K5S2_FMA:
    case ZRKCNN_DW_K3S1_SSE:
    case ZRKCNN_DW_K5S1_SSE:
    case ZRKCNN_DW_K3S2_SSE:
    case ZRKCNN_DW_K5S2_SSE:
      return true;
    default:
      return false;
  }
}

float effective_slope(const ZRKCNN_DWCONV_PARAM* p) {
  return p->relu_term ? p->relu_term_negative_slope : 1.0f;
}

}  // namespace

extern "C" {

int32_t zrkcnn_dw_set_of(int32_t sse_level, int32_t avx_level, int32_t fma) {
  if (avx_level > 0 && fma == 1) return ZRKCNN_DW_SET_FMA;
  if (sse_level > 0) return ZRKCNN_DW_SET_SSE;
  return ZRKCNN_DW_SET_GENERIC;
}

int32_t zrkcnn_dw_probe_set(void) {
  const zrkutil::CpuLevels l = g_levels.get();
  return zrkcnn_dw_set_of(l.sse, l.avx, l.fma);
}

ZRKCNN_DW_KERNEL zrkcnn_dw_select(int32_t set, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                  int32_t dh, int32_t dw) {
  if (set != ZRKCNN_DW_SET_FMA && set != ZRKCNN_DW_SET_SSE) return ZRKCNN_DW_GENERIC;
  if (dh != 1 || dw != 1 || sh != sw || (sh != 1 && sh != 2)) return ZRKCNN_DW_GENERIC;
  int member;  // 0: 3x3, 1: 5x5, 2: other size
  if (kh == 3 && kw == 3) {
    member = 0;
  } else if (kh == 5 && kw == 5) {
    member = 1;
  } else {
    member = 2;
  }
  static const ZRKCNN_DW_KERNEL kS1[2][3] = {
      {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_KXS1_SSE},
      {ZRKCNN_DW_K3S1_FMA, ZRKCNN_DW_K5S1_FMA, ZRKCNN_DW_KXS1_FMA}};
  static const ZRKCNN_DW_KERNEL kS2[2][3] = {
      {ZRKCNN_DW_K3S2_SSE, ZRKCNN_DW_K5S2_SSE, ZRKCNN_DW_KXS2_SSE},
      {ZRKCNN_DW_K3S2_FMA, ZRKCNN_DW_K5S2_FMA, ZRKCNN_DW_KXS2_FMA}};
  const int s = set == ZRKCNN_DW_SET_FMA ? 1 : 0;
  return sh == 1 ? kS1[s][member] : kS2[s][member];
}

int32_t zrkcnn_dw_kernel_lanes(ZRKCNN_DW_KERNEL id) {
  if (is_fma(id)) return ZRKCNN_DW_FMA_LANES;
  if (is_sse(id)) return ZRKCNN_DW_SSE_LANES;
  return 1;
}

const char* zrkcnn_dw_kernel_name(ZRKCNN_DW_KERNEL id) {
  return valid_id(id) ? kNames[id] : "?";
}

void zrkcnn_dw_call(ZRKCNN_DW_KERNEL id, ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                    const ZRKCNN_DW_TENSOR* output) {
  if (!valid_id(id) || !state || !state->param || !input || !output) return;
  if (is_fma(id) && !copy_usable(state->fma_weights, 32)) return;
  if (is_sse(id) && !copy_usable(state->sse_weights, 16)) return;
  state->slope = effective_slope(state->param);
  float* out_data = static_cast<float*>(output->data);
  if (kFixed[id]) {
    kFixed[id](state, input, output, out_data);
  } else {
    kWithParam[id](state, input, output, state->param, out_data);
  }
}

ZRKCNN_DW_KERNEL zrkcnn_dw_forward(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                                   const ZRKCNN_DW_TENSOR* output, ZRKTHREAD_HANDLE pool) {
  if (!state || !state->param || !input || !output) return ZRKCNN_DW_KERNEL_COUNT;
  const ZRKCNN_DWCONV_PARAM* p = state->param;
  const zrkutil::CpuLevels l = g_levels.get();
  int32_t set = zrkcnn_dw_set_of(l.sse, l.avx, l.fma);
  // The create lays the copy of the set its own probes chose; a set without
  // its copy steps down rather than read a missing one.
  if (set == ZRKCNN_DW_SET_FMA && !copy_usable(state->fma_weights, 32))
    set = l.sse > 0 ? ZRKCNN_DW_SET_SSE : ZRKCNN_DW_SET_GENERIC;
  if (set == ZRKCNN_DW_SET_SSE && !copy_usable(state->sse_weights, 16))
    set = ZRKCNN_DW_SET_GENERIC;
  ZRKCNN_DW_KERNEL id = zrkcnn_dw_select(set, p->weight.h, p->weight.w, p->stride_h, p->stride_w,
                                         p->dilation_h, p->dilation_w);
  if (id != ZRKCNN_DW_GENERIC) {
    state->pool = pool;
    // Shapes the padded plane cannot hold (a window larger than the padded
    // input, or a work area laid for a smaller input) take the generic kernel.
    ZRKCNN_DW_GEOM g;
    state->slope = effective_slope(p);
    const bool ok = zrkcnn_dw_geometry(state, input, output, p,
                                       static_cast<float*>(output->data), &g) != 0;
    if (ok && (!g.window_fits || !state->work || state->work_floats < (uint64_t)g.plane_floats))
      id = ZRKCNN_DW_GENERIC;
  }
  zrkcnn_dw_call(id, state, input, output);
  if (state->hook && !split_by_channel(id) && output->data) {
    // Kernels without the channel split hand over all planes at the end.
    const int64_t planes = (int64_t)output->n * output->c;
    for (int64_t q = 0; q < planes; ++q)
      zrkcnn_output_hook_call(state->hook, q * output->h, output->h, 0, output->w);
  }
  return id;
}

}  // extern "C"
