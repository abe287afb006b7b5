#pragma once
// Body of the 5x5 stride-1 depthwise kernels, written once over a float type
// of the vector layer (the set's rules in dw_set.h) and compiled in each
// set's translation unit (internal linkage).
//
// Every output takes its 25 taps in window order from a zero accumulator,
// then acc + bias, then the activation, so the row blocking, the worker count
// and the pool change no output bit.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/dw_set.h"
#include "cpukernels/depthwise/dw_parts.h"

namespace {
namespace dw_k5s1 {

// One column step of M output rows at column x: plane rows 0 .. M + 3, each
// plane vector loaded once and fed to every row whose window holds it.
template <class Vec, int M>
inline void step(const float* plane, const int32_t* taps, int32_t x, const typename Vec::v* w,
                 typename Vec::v bias, typename Vec::v slope, typename Vec::v* res) {
  using V = typename Vec::v;
  V acc[M];
#pragma GCC unroll 4
  for (int k = 0; k < M; ++k) acc[k] = Vec::zero();
#pragma GCC unroll 8
  for (int r = 0; r < M + 4; ++r) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
      const V p = Vec::loadu(plane + taps[5 * r + j] + x);
      // Row k reads plane row r with window row r − k; r grows, then j, so
      // each row sees its taps in window order.
#pragma GCC unroll 4
      for (int k = 0; k < M; ++k) {
        const int i = r - k;
        if (i >= 0 && i < 5) acc[k] = dw_set::madd<Vec>(acc[k], p, w[5 * i + j]);
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < M; ++k) res[k] = dw_set::act<Vec>(Vec::add(acc[k], bias), slope);
}

// M output rows (1 to 4): full steps while x + L <= OW, then one tail vector
// through a stack buffer, of which only OW − x values are copied out.
template <class Vec, int M>
inline void rows(const float* plane, const int32_t* taps, int32_t ow, const float* weights,
                 float bias, float* const* out, float slope) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  V w[25];
  for (int t = 0; t < 25; ++t) w[t] = Vec::load(weights + t * L);
  const V vb = Vec::set1(bias), va = Vec::set1(slope);
  V res[M];
  int32_t x = 0;
  for (; x + L <= ow; x += L) {
    step<Vec, M>(plane, taps, x, w, vb, va, res);
    for (int k = 0; k < M; ++k) Vec::storeu(out[k] + x, res[k]);
  }
  if (x < ow) {
    // Up to L − 1 floats past the row: next plane row, border or slack.
    step<Vec, M>(plane, taps, x, w, vb, va, res);
    alignas(32) float buf[L];
    for (int k = 0; k < M; ++k) {
      Vec::store(buf, res[k]);
      memcpy(out[k] + x, buf, (size_t)(ow - x) * sizeof(float));
    }
  }
}

// Channel task: copy the channel into the worker's plane, blocks of four
// rows, then a remainder of one to three rows.
template <class Vec>
inline void channel(void* ctx, int32_t c, int32_t worker) {
  const ZRKCNN_DWCONV_JOB* job = static_cast<const ZRKCNN_DWCONV_JOB*>(ctx);
  float* plane = zrkcnn_dw_job_load(job, c, worker);
  const int32_t OH = job->OH, OW = job->OW;
  if (OH <= 0 || OW <= 0) return;
  float* out = zrkcnn_dw_job_output(job, c);
  const float* w = job->weights + (int64_t)c * 25 * Vec::width;
  const float b = job->bias[c];
  const int64_t wp = job->WP;
  int32_t oy = 0;
  for (; oy < OH - 3; oy += 4) {
    float* const o[4] = {out + (int64_t)oy * OW, out + (int64_t)(oy + 1) * OW,
                         out + (int64_t)(oy + 2) * OW, out + (int64_t)(oy + 3) * OW};
    rows<Vec, 4>(plane + oy * wp, job->taps, OW, w, b, o, job->slope);
  }
  const int32_t rest = OH - oy;
  if (rest <= 0) return;
  float* o[3] = {out + (int64_t)oy * OW, nullptr, nullptr};
  for (int k = 1; k < rest; ++k) o[k] = out + (int64_t)(oy + k) * OW;
  const float* p = plane + oy * wp;
  switch (rest) {
    case 1: rows<Vec, 1>(p, job->taps, OW, w, b, o, job->slope); break;
    case 2: rows<Vec, 2>(p, job->taps, OW, w, b, o, job->slope); break;
    default: rows<Vec, 3>(p, job->taps, OW, w, b, o, job->slope); break;
  }
}

// Driver: whole batch, channels split over the pool. A call whose shapes do
// not fit a 5x5 stride-1 layer, or whose weight copy is missing or
// misaligned, writes nothing.
template <class Vec>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, float* out_data, const float* set_weights,
                   ZRKTHREAD_INDEX_FN task) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, nullptr, out_data, &g)) return;
  if (g.kh != 5 || g.kw != 5 || g.sh != 1 || g.sw != 1 || g.dh != 1 || g.dw != 1) return;
  if (!set_weights || (reinterpret_cast<uintptr_t>(set_weights) & (sizeof(typename Vec::v) - 1)))
    return;
  zrkcnn_dw_drive(state, &g, set_weights, 8, task);
}

}  // namespace dw_k5s1
}  // namespace

// The set's extern "C" entry points: drivers zrkcnn_dwconv_k5s1<sfx>, channel
// task and row kernels; `copy` is the state's weight-copy field of the set.
#define ZRKCNN_DW_DEFINE_K5S1(sfx, Vec, copy)                                                 \
  extern "C" {                                                                                \
  void zrkcnn_conv_k5s1##sfx##_channel(void* ctx, int32_t channel, int32_t worker) {          \
    dw_k5s1::channel<Vec>(ctx, channel, worker);                                              \
  }                                                                                           \
  void zrkcnn_dwconv_k5s1##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,     \
                               const ZRKCNN_DW_TENSOR* output, float* out_data) {             \
    if (!state) return;                                                                       \
    dw_k5s1::driver<Vec>(state, input, output, out_data, state->copy,                         \
                       zrkcnn_conv_k5s1##sfx##_channel);                                      \
  }                                                                                           \
  void zrkcnn_conv_k5s1##sfx##_rows4(const float* plane, const int32_t* taps, int32_t ow,     \
                                     const float* w, float bias, float* out0, float* out1,    \
                                     float* out2, float* out3, float slope) {                 \
    float* const o[4] = {out0, out1, out2, out3};                                             \
    dw_k5s1::rows<Vec, 4>(plane, taps, ow, w, bias, o, slope);                                \
  }                                                                                           \
  void zrkcnn_conv_k5s1##sfx##_rows3(const float* plane, const int32_t* taps, int32_t ow,     \
                                     const float* w, float bias, float* out0, float* out1,    \
                                     float* out2, float slope) {                              \
    float* const o[3] = {out0, out1, out2};                                                   \
    dw_k5s1::rows<Vec, 3>(plane, taps, ow, w, bias, o, slope);                                \
  }                                                                                           \
  void zrkcnn_conv_k5s1##sfx##_rows2(const float* plane, const int32_t* taps, int32_t ow,     \
                                     const float* w, float bias, float* out0, float* out1,    \
                                     float slope) {                                           \
    float* const o[2] = {out0, out1};                                                         \
    dw_k5s1::rows<Vec, 2>(plane, taps, ow, w, bias, o, slope);                                \
  }                                                                                           \
  }
