#pragma once
// Body of the 3x3 and 5x5 stride-2 depthwise kernels, written once over a
// vector traits type (dw_vec_sse.h, dw_vec_fma.h) and compiled in each set's
// translation unit (internal linkage).
//
// One output row per pass. For each window row a step loads one run of
// F = 2·L + k − 1 floats q[0 .. F − 1] and splits it into the k tap vectors
// g_j (lane i = q[j + 2i]) by even/odd shuffles; nothing past q[F − 1] is
// read. Every output takes its k² taps in window order from a zero
// accumulator, then the set's bias order, then the activation.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/dw_parts.h"

namespace {
namespace dw_s2 {

template <class T, int K>
inline void gather(const float* q, typename T::V* g) {
  static_assert(K == 3 || K == 5, "3x3 and 5x5 only");
  using V = typename T::V;
  V lo, hi, lo2, hi2;
  T::pair(q, lo, hi);       // q[0 .. 2L − 1]
  T::pair(q + 2, lo2, hi2); // q[2 .. 2L + 1]
  g[0] = T::even(lo, hi);
  g[1] = T::odd(lo, hi);
  g[2] = T::even(lo2, hi2);
  if (K == 5) {
    g[3] = T::odd(lo2, hi2);
    // q[4 .. 2L + 3]: its low half is hi of the first pair.
    g[4] = T::even(hi, T::pair_hi(q + 4));
  }
}

// U vectors of the row at output columns x, x + L, ..., each with its own
// accumulator (independent chains hide the multiply-add latency; every lane
// still adds its taps in window order).
template <class T, int K, int U>
inline void step(const float* plane, const int32_t* taps, int32_t x, const float* w,
                 typename T::V bias, typename T::V slope, typename T::V* res) {
  using V = typename T::V;
  constexpr int L = T::lanes;
  V acc[U];
  for (int u = 0; u < U; ++u) acc[u] = T::zero();
#pragma GCC unroll 5
  for (int r = 0; r < K; ++r) {
    const float* q = plane + taps[K * r] + 2 * x;
    V g[U][K];
    for (int u = 0; u < U; ++u) gather<T, K>(q + 2 * L * u, g[u]);
#pragma GCC unroll 5
    for (int j = 0; j < K; ++j) {
      const V wv = T::loadw(w + (K * r + j) * L);
      for (int u = 0; u < U; ++u) acc[u] = T::madd(acc[u], g[u][j], wv);
    }
  }
  for (int u = 0; u < U; ++u) res[u] = T::act(T::bias(acc[u], bias), slope);
}

// One output row: full steps (two at a time while they fit) while
// x + L <= OW, then one tail vector through a stack buffer. The tail run
// reaches up to 2·L − 1 floats past the last column that the row needs (next
// plane rows, border or the plane's slack).
template <class T, int K>
inline void row(const float* plane, const int32_t* taps, int32_t ow, const float* w, float bias,
                float* out, float slope) {
  using V = typename T::V;
  constexpr int L = T::lanes;
  const V vb = T::set1(bias), va = T::set1(slope);
  V res[2];
  int32_t x = 0;
  for (; x + 2 * L <= ow; x += 2 * L) {
    step<T, K, 2>(plane, taps, x, w, vb, va, res);
    T::storeu(out + x, res[0]);
    T::storeu(out + x + L, res[1]);
  }
  for (; x + L <= ow; x += L) {
    step<T, K, 1>(plane, taps, x, w, vb, va, res);
    T::storeu(out + x, res[0]);
  }
  if (x < ow) {
    alignas(32) float buf[L];
    step<T, K, 1>(plane, taps, x, w, vb, va, res);
    T::store(buf, res[0]);
    memcpy(out + x, buf, (size_t)(ow - x) * sizeof(float));
  }
}

template <class T, int K>
inline void channel(void* ctx, int32_t c, int32_t worker) {
  const ZRKCNN_DWCONV_JOB* job = static_cast<const ZRKCNN_DWCONV_JOB*>(ctx);
  float* plane = zrkcnn_dw_job_load(job, c, worker);
  const int32_t OH = job->OH, OW = job->OW;
  if (OH <= 0 || OW <= 0) return;
  float* out = zrkcnn_dw_job_output(job, c);
  const float* w = job->weights + (int64_t)c * K * K * T::lanes;
  const float b = job->bias[c];
  const int64_t wp = job->WP;
  for (int32_t oy = 0; oy < OH; ++oy)
    row<T, K>(plane + 2 * oy * wp, job->taps, OW, w, b, out + (int64_t)oy * OW, job->slope);
}

// Driver: whole batch, channels split over the pool. A call whose shapes do
// not fit a k x k stride-2 layer, or whose weight copy is missing (or, for
// the SSE set, not 16-byte aligned), writes nothing.
template <class T, int K>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, float* out_data, const float* set_weights,
                   ZRKTHREAD_INDEX_FN task) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, nullptr, out_data, &g)) return;
  if (g.kh != K || g.kw != K || g.sh != 2 || g.sw != 2 || g.dh != 1 || g.dw != 1) return;
  if (!set_weights || (reinterpret_cast<uintptr_t>(set_weights) & (T::weight_align - 1))) return;
  zrkcnn_dw_drive(state, &g, set_weights, K + 3, task);
}

}  // namespace dw_s2
}  // namespace

// The set's extern "C" entry points for one kernel size: driver
// zrkcnn_conv_k<K>s2<sfx>, its channel task and row routine.
#define ZRKCNN_DW_DEFINE_S2(K, sfx, T, copy)                                                  \
  extern "C" {                                                                                \
  void zrkcnn_conv_k##K##s2##sfx##_channel(void* ctx, int32_t channel, int32_t worker) {     \
    dw_s2::channel<T, K>(ctx, channel, worker);                                               \
  }                                                                                           \
  void zrkcnn_conv_k##K##s2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                                 const ZRKCNN_DW_TENSOR* output, float* out_data) {                \
    if (!state) return;                                                                       \
    dw_s2::driver<T, K>(state, input, output, out_data, state->copy,                          \
                        zrkcnn_conv_k##K##s2##sfx##_channel);                                 \
  }                                                                                           \
  void zrkcnn_conv_k##K##s2##sfx##_row(const float* plane, const int32_t* taps, int32_t ow,  \
                                       const float* w, float bias, float* out, float slope) { \
    dw_s2::row<T, K>(plane, taps, ow, w, bias, out, slope);                                   \
  }                                                                                           \
  }
