#pragma once
// Body of the other-size depthwise kernels (any kh x kw, both strides 1 or
// both 2, dilation 1), written once over a float type of the vector layer
// (the set's rules in dw_set.h) and compiled in each set's translation unit.
//
// The taps are walked through the tap table, one output row at a time, on
// the calling thread with plane 0 only (the pool is never used). Every
// output takes its kh·kw taps in window order from a zero accumulator, then
// the set's bias order, then the activation.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/dw_set.h"
#include "cpukernels/depthwise/dw_parts.h"

namespace {
namespace dw_other {

// Tap t of output columns x .. x + L − 1: L consecutive floats at stride 1;
// at stride 2 the even positions of the 2·L floats from q.
template <class Vec, int S>
inline typename Vec::v tap(const float* q) {
  if (S == 1) return Vec::loadu(q);
  return Vec::load_even(q);
}

// U vectors at output columns x, x + L, ..., each with its own accumulator
// (independent chains hide the multiply-add latency; every lane still adds
// its taps in table order).
template <class Vec, int S, int U>
inline void step(const float* plane, const int32_t* taps, int32_t k, int32_t x, const float* w,
                 typename Vec::v bias, typename Vec::v slope, typename Vec::v* res) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  V acc[U];
  for (int u = 0; u < U; ++u) acc[u] = Vec::zero();
  for (int32_t t = 0; t < k; ++t) {
    const float* q = plane + taps[t] + S * x;
    const V wv = dw_set::loadw<Vec>(w + (int64_t)t * L);
    for (int u = 0; u < U; ++u) acc[u] = dw_set::madd<Vec>(acc[u], tap<Vec, S>(q + S * L * u), wv);
  }
  for (int u = 0; u < U; ++u) res[u] = dw_set::act<Vec>(dw_set::bias<Vec>(acc[u], bias), slope);
}

// One output row over the first k table entries: full steps (two at a time
// while they fit) while x + L <= OW, then one tail vector through a stack
// buffer. The tail reaches up to L − 1 (stride 1) or 2·L − 1 (stride 2)
// floats past the row's last needed column.
template <class Vec, int S>
inline void row(const float* plane, const int32_t* taps, int32_t k, int32_t ow, const float* w,
                float bias, float* out, float slope) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  const V vb = Vec::set1(bias), va = Vec::set1(slope);
  V res[2];
  int32_t x = 0;
  for (; x + 2 * L <= ow; x += 2 * L) {
    step<Vec, S, 2>(plane, taps, k, x, w, vb, va, res);
    Vec::storeu(out + x, res[0]);
    Vec::storeu(out + x + L, res[1]);
  }
  for (; x + L <= ow; x += L) {
    step<Vec, S, 1>(plane, taps, k, x, w, vb, va, res);
    Vec::storeu(out + x, res[0]);
  }
  if (x < ow) {
    alignas(32) float buf[L];
    step<Vec, S, 1>(plane, taps, k, x, w, vb, va, res);
    Vec::store(buf, res[0]);
    memcpy(out + x, buf, (size_t)(ow - x) * sizeof(float));
  }
}

// Driver: writes nothing when the call does not fit a stride-S, dilation-1
// layer, when the weight copy is missing (or misaligned for the SSE set) or
// when plane 0 and its slack do not fit the work area.
template <class Vec, int S>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param, float* out_data,
                   const float* set_weights) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, param, out_data, &g)) return;
  if (g.sh != S || g.sw != S || g.dh != 1 || g.dw != 1 || !g.window_fits) return;
  if (!set_weights ||
      (reinterpret_cast<uintptr_t>(set_weights) & (dw_set::weight_align<Vec> - 1)))
    return;
  if (!state->work || state->work_floats < (uint64_t)g.plane_floats) return;

  zrkcnn_dw_fill_taps_padded(state->taps, g.kh + 3, g.kw, g.WP);
  float* plane = state->work;
  // The slack after the plane is read only into lanes that are dropped.
  memset(plane, 0, (size_t)((int64_t)g.HP * g.WP) * sizeof(float));

  const int32_t k = g.kh * g.kw;
  const int64_t wp = g.WP, in_plane = (int64_t)g.H * g.W;
  const float* src = g.input;
  float* out = g.output;
  for (int32_t n = 0; n < g.N; ++n) {
    for (int32_t c = 0; c < g.C; ++c, src += in_plane) {
      zrkcnn_dw_copy_plane(src, g.H, g.W, plane, g.WP, g.ph, g.pw);
      const float* w = set_weights + (int64_t)c * k * Vec::width;
      const float b = g.bias[c];
      for (int32_t oy = 0; oy < g.OH; ++oy, out += g.OW)
        row<Vec, S>(plane + S * oy * wp, state->taps, k, g.OW, w, b, out, g.slope);
    }
  }
}

}  // namespace dw_other
}  // namespace

// The set's extern "C" entry points: zrkcnn_dwconv_kxs1<sfx>, zrkcnn_dwconv_kxs2<sfx>
// and the stride-2 single-row routine zrkcnn_conv_<set>_row1_s2.
#define ZRKCNN_DW_DEFINE_OTHER(sfx, Vec, copy, row1_s2)                                       \
  extern "C" {                                                                                \
  void zrkcnn_dwconv_kxs1##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,     \
                               const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param, \
                               float* out_data) {                                             \
    if (!state) return;                                                                       \
    dw_other::driver<Vec, 1>(state, input, output, param, out_data, state->copy);             \
  }                                                                                           \
  void zrkcnn_dwconv_kxs2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,     \
                               const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param, \
                               float* out_data) {                                             \
    if (!state) return;                                                                       \
    dw_other::driver<Vec, 2>(state, input, output, param, out_data, state->copy);             \
  }                                                                                           \
  void row1_s2(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,        \
               const float* w, float bias, float* out, float slope) {                         \
    dw_other::row<Vec, 2>(plane, taps, tap_count, ow, w, bias, out, slope);                   \
  }                                                                                           \
  }
