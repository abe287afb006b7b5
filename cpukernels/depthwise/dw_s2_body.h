#pragma once
// Body of the 3x3 and 5x5 stride-2 depthwise kernels, written once over a
// float type of the vector layer (the set's rules in dw_set.h) and compiled
// in each set's translation unit (internal linkage).
//
// One output row per pass. For each window row a step loads one run of
// F = 2·L + k − 1 floats q[0 .. F − 1] and splits it into the k tap vectors
// g_j (lane i = q[j + 2i]) by even/odd shuffles; nothing past q[F − 1] is
// read. Every output takes its k² taps in window order from a zero
// accumulator, then the set's bias order, then the activation.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/dw_set.h"
#include "cpukernels/depthwise/dw_parts.h"

namespace {
namespace dw_s2 {

template <class Vec, int K>
inline void gather(const float* q, typename Vec::v* g) {
  static_assert(K == 3 || K == 5, "3x3 and 5x5 only");
  g[0] = Vec::load_even(q);
  g[1] = Vec::load_odd(q);
  g[2] = Vec::load_even(q + 2);
  if (K == 5) {
    g[3] = Vec::load_odd(q + 2);
    g[4] = Vec::load_even(q + 4);
  }
}

// U vectors of the row at output columns x, x + L, ..., each with its own
// accumulator (independent chains hide the multiply-add latency; every lane
// still adds its taps in window order).
template <class Vec, int K, int U>
inline void step(const float* plane, const int32_t* taps, int32_t x, const float* w,
                 typename Vec::v bias, typename Vec::v slope, typename Vec::v* res) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  V acc[U];
  for (int u = 0; u < U; ++u) acc[u] = Vec::zero();
#pragma GCC unroll 5
  for (int r = 0; r < K; ++r) {
    const float* q = plane + taps[K * r] + 2 * x;
    V g[U][K];
    for (int u = 0; u < U; ++u) gather<Vec, K>(q + 2 * L * u, g[u]);
#pragma GCC unroll 5
    for (int j = 0; j < K; ++j) {
      const V wv = dw_set::loadw<Vec>(w + (K * r + j) * L);
      for (int u = 0; u < U; ++u) acc[u] = dw_set::madd<Vec>(acc[u], g[u][j], wv);
    }
  }
  for (int u = 0; u < U; ++u) res[u] = dw_set::act<Vec>(dw_set::bias<Vec>(acc[u], bias), slope);
}

// One output row: full steps (two at a time while they fit) while
// x + L <= OW, then one tail vector through a stack buffer. The tail run
// reaches up to 2·L − 1 floats past the last column that the row needs (next
// plane rows, border or the plane's slack).
template <class Vec, int K>
inline void row(const float* plane, const int32_t* taps, int32_t ow, const float* w, float bias,
                float* out, float slope) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  const V vb = Vec::set1(bias), va = Vec::set1(slope);
  V res[2];
  int32_t x = 0;
  for (; x + 2 * L <= ow; x += 2 * L) {
    step<Vec, K, 2>(plane, taps, x, w, vb, va, res);
    Vec::storeu(out + x, res[0]);
    Vec::storeu(out + x + L, res[1]);
  }
  for (; x + L <= ow; x += L) {
    step<Vec, K, 1>(plane, taps, x, w, vb, va, res);
    Vec::storeu(out + x, res[0]);
  }
  if (x < ow) {
    alignas(32) float buf[L];
    step<Vec, K, 1>(plane, taps, x, w, vb, va, res);
    Vec::store(buf, res[0]);
    memcpy(out + x, buf, (size_t)(ow - x) * sizeof(float));
  }
}

template <class Vec, int K>
inline void channel(void* ctx, int32_t c, int32_t worker) {
  const ZRKCNN_DWCONV_JOB* job = static_cast<const ZRKCNN_DWCONV_JOB*>(ctx);
  float* plane = zrkcnn_dw_job_load(job, c, worker);
  const int32_t OH = job->OH, OW = job->OW;
  if (OH <= 0 || OW <= 0) return;
  float* out = zrkcnn_dw_job_output(job, c);
  const float* w = job->weights + (int64_t)c * K * K * Vec::width;
  const float b = job->bias[c];
  const int64_t wp = job->WP;
  for (int32_t oy = 0; oy < OH; ++oy)
    row<Vec, K>(plane + 2 * oy * wp, job->taps, OW, w, b, out + (int64_t)oy * OW, job->slope);
}

// Driver: whole batch, channels split over the pool. A call whose shapes do
// not fit a k x k stride-2 layer, or whose weight copy is missing (or, for
// the SSE set, not 16-byte aligned), writes nothing.
template <class Vec, int K>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, float* out_data, const float* set_weights,
                   ZRKTHREAD_INDEX_FN task) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, nullptr, out_data, &g)) return;
  if (g.kh != K || g.kw != K || g.sh != 2 || g.sw != 2 || g.dh != 1 || g.dw != 1) return;
  if (!set_weights ||
      (reinterpret_cast<uintptr_t>(set_weights) & (dw_set::weight_align<Vec> - 1)))
    return;
  zrkcnn_dw_drive(state, &g, set_weights, K + 3, task);
}

}  // namespace dw_s2
}  // namespace

// The set's extern "C" entry points for one kernel size: driver
// zrkcnn_dwconv_k<K>s2<sfx>, its channel task and row routine.
#define ZRKCNN_DW_DEFINE_S2(K, sfx, Vec, copy)                                                \
  extern "C" {                                                                                \
  void zrkcnn_conv_k##K##s2##sfx##_channel(void* ctx, int32_t channel, int32_t worker) {      \
    dw_s2::channel<Vec, K>(ctx, channel, worker);                                             \
  }                                                                                           \
  void zrkcnn_dwconv_k##K##s2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input, \
                                   const ZRKCNN_DW_TENSOR* output, float* out_data) {         \
    if (!state) return;                                                                       \
    dw_s2::driver<Vec, K>(state, input, output, out_data, state->copy,                        \
                        zrkcnn_conv_k##K##s2##sfx##_channel);                                 \
  }                                                                                           \
  void zrkcnn_conv_k##K##s2##sfx##_row(const float* plane, const int32_t* taps, int32_t ow,   \
                                       const float* w, float bias, float* out, float slope) { \
    dw_s2::row<Vec, K>(plane, taps, ow, w, bias, out, slope);                                 \
  }                                                                                           \
  }
