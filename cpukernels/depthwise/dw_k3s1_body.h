#pragma once
// Body of the 3x3 stride-1 depthwise kernels, written once over a vector
// traits type and compiled in each set's translation unit (internal linkage).
//
// A traits type T provides:
//   V, lanes                    vector type and float lanes
//   zero(), set1(v), loadu(p), load(p) (aligned), storeu(p, v), store(p, v) (aligned)
//   madd(acc, p, w)             acc + p·w: multiply then add (SSE), fused (FMA)
//   act(s, slope)               max(s, 0) + slope·min(s, 0)
//   add(a, b)
//
// Every output takes its nine taps in row-major order from a zero
// accumulator, then the bias, then the activation; which row kernel computes
// a row changes no value.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"

namespace {
namespace dw_k3s1 {

// One column step of R output rows at column x: plane rows 0 .. R + 1, each
// plane vector loaded once and fed to the rows whose window holds it. `src`
// holds the plane row starts of the block (plane + tap entry 3·r); the three
// taps of a row are its next three columns, as the table lays them.
template <class T, int R>
inline void step(const float* const* src, int32_t x, const typename T::V* w,
                 typename T::V bias, typename T::V slope, typename T::V* res) {
  using V = typename T::V;
  V acc[R];
#pragma GCC unroll 4
  for (int k = 0; k < R; ++k) acc[k] = T::zero();
  // Fully unrolled: the row tests below fold away.
#pragma GCC unroll 6
  for (int r = 0; r < R + 2; ++r) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      const V p = T::loadu(src[r] + x + j);
      // Row k uses plane rows k .. k + 2 with kernel row r − k.
#pragma GCC unroll 4
      for (int k = 0; k < R; ++k) {
        const int i = r - k;
        if (i >= 0 && i < 3) acc[k] = T::madd(acc[k], p, w[3 * i + j]);
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < R; ++k) res[k] = T::act(T::add(acc[k], bias), slope);
}

// R output rows of one channel (R = 1 to 4): full steps while a whole vector
// fits the row, then one tail vector through a stack buffer.
template <class T, int R>
inline void rows(const float* plane, const int32_t* taps, int32_t ow, const float* weights,
                 float bias, float* const* out, float slope) {
  using V = typename T::V;
  constexpr int L = T::lanes;
  V w[9];
#pragma GCC unroll 9
  for (int t = 0; t < 9; ++t) w[t] = T::load(weights + t * L);
  const V vb = T::set1(bias), va = T::set1(slope);
  const float* src[R + 2];
#pragma GCC unroll 6
  for (int r = 0; r < R + 2; ++r) src[r] = plane + taps[3 * r];
  V res[R];
  int32_t x = 0;
  if (ow >= L) {
    const int32_t full = ow / L;
    for (int32_t s = 0; s < full; ++s, x += L) {
      step<T, R>(src, x, w, vb, va, res);
#pragma GCC unroll 4
      for (int k = 0; k < R; ++k) T::storeu(out[k] + x, res[k]);
    }
  }
  if (x < ow) {
    // The loads reach up to L − 1 floats past the row: the next plane row,
    // the zero border or the plane's slack. Those lanes are dropped.
    step<T, R>(src, x, w, vb, va, res);
    alignas(32) float buf[L];
    const size_t n = (size_t)(ow - x);
    for (int k = 0; k < R; ++k) {
      T::store(buf, res[k]);
      memcpy(out[k] + x, buf, n * sizeof(float));
    }
  }
}

// One output row over any tap count, taps in table order.
template <class T>
inline void row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                 const float* weights, float bias, float* out, float slope) {
  using V = typename T::V;
  constexpr int L = T::lanes;
  const V vb = T::set1(bias), va = T::set1(slope);
  auto one = [&](int32_t x) {
    V acc = T::zero();
    for (int32_t t = 0; t < tap_count; ++t)
      acc = T::madd(acc, T::loadu(plane + taps[t] + x), T::load(weights + (int64_t)t * L));
    return T::act(T::add(acc, vb), va);
  };
  int32_t x = 0;
  if (ow >= L) {
    for (; x + L <= ow; x += L) T::storeu(out + x, one(x));
  }
  if (x < ow) {
    alignas(32) float buf[L];
    T::store(buf, one(x));
    memcpy(out + x, buf, (size_t)(ow - x) * sizeof(float));
  }
}

// Channel task: copy the channel into the worker's plane, then blocks of four
// rows and a remainder of one to three.
template <class T>
inline void channel(void* ctx, int32_t c, int32_t worker) {
  const ZRKCNN_DWCONV_JOB* job = static_cast<const ZRKCNN_DWCONV_JOB*>(ctx);
  float* plane = zrkcnn_dw_job_load(job, c, worker);
  const int32_t OH = job->OH, OW = job->OW;
  if (OH <= 0 || OW <= 0) return;
  float* out = zrkcnn_dw_job_output(job, c);
  const float* w = job->weights + (int64_t)c * 9 * T::lanes;
  const float b = job->bias[c];
  const int64_t wp = job->WP;
  int32_t r = 0;
  for (; r < OH - 3; r += 4) {
    float* o[4] = {out + (int64_t)r * OW, out + (int64_t)(r + 1) * OW,
                   out + (int64_t)(r + 2) * OW, out + (int64_t)(r + 3) * OW};
    rows<T, 4>(plane + r * wp, job->taps, OW, w, b, o, job->slope);
  }
  const int32_t m = OH - r;
  float* o[3] = {nullptr, nullptr, nullptr};
  for (int32_t k = 0; k < m && k < 3; ++k) o[k] = out + (int64_t)(r + k) * OW;
  const float* p = plane + r * wp;
  switch (m) {
    case 1: rows<T, 1>(p, job->taps, OW, w, b, o, job->slope); break;
    case 2: rows<T, 2>(p, job->taps, OW, w, b, o, job->slope); break;
    case 3: rows<T, 3>(p, job->taps, OW, w, b, o, job->slope); break;
    default: break;
  }
}

// Driver: whole batch, channel split over the pool.
template <class T>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, float* out_data, const float* set_weights,
                   ZRKTHREAD_INDEX_FN task) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, nullptr, out_data, &g)) return;
  if (g.kh != 3 || g.kw != 3 || g.sh != 1 || g.sw != 1 || g.dh != 1 || g.dw != 1) return;
  if (!set_weights || (reinterpret_cast<uintptr_t>(set_weights) & (sizeof(typename T::V) - 1)))
    return;
  zrkcnn_dw_drive(state, &g, set_weights, 6, task);
}

}  // namespace dw_k3s1
}  // namespace
