#pragma once
// Body of the 3x3 stride-1 depthwise kernels, written once over a float type
// of the vector layer (the set's rules in dw_set.h) and compiled in each set's
// translation unit (internal linkage).
//
// Every output takes its nine taps in row-major order from a zero
// accumulator, then the bias, then the activation; which row kernel computes
// a row changes no value.
#include <stdint.h>
#include <string.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/dw_set.h"

namespace {
namespace dw_k3s1 {

// One column step of R output rows at column x: plane rows 0 .. R + 1, each
// plane vector loaded once and fed to the rows whose window holds it. `src`
// holds the plane row starts of the block (plane + tap entry 3·r); the three
// taps of a row are its next three columns, as the table lays them.
template <class Vec, int R>
inline void step(const float* const* src, int32_t x, const typename Vec::v* w,
                 typename Vec::v bias, typename Vec::v slope, typename Vec::v* res) {
  using V = typename Vec::v;
  V acc[R];
#pragma GCC unroll 4
  for (int k = 0; k < R; ++k) acc[k] = Vec::zero();
  // Fully unrolled: the row tests below fold away.
#pragma GCC unroll 6
  for (int r = 0; r < R + 2; ++r) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      const V p = Vec::loadu(src[r] + x + j);
      // Row k uses plane rows k .. k + 2 with kernel row r − k.
#pragma GCC unroll 4
      for (int k = 0; k < R; ++k) {
        const int i = r - k;
        if (i >= 0 && i < 3) acc[k] = dw_set::madd<Vec>(acc[k], p, w[3 * i + j]);
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < R; ++k) res[k] = dw_set::act<Vec>(Vec::add(acc[k], bias), slope);
}

// R output rows of one channel (R = 1 to 4): full steps while a whole vector
// fits the row, then one tail vector through a stack buffer.
template <class Vec, int R>
inline void rows(const float* plane, const int32_t* taps, int32_t ow, const float* weights,
                 float bias, float* const* out, float slope) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  V w[9];
#pragma GCC unroll 9
  for (int t = 0; t < 9; ++t) w[t] = Vec::load(weights + t * L);
  const V vb = Vec::set1(bias), va = Vec::set1(slope);
  const float* src[R + 2];
#pragma GCC unroll 6
  for (int r = 0; r < R + 2; ++r) src[r] = plane + taps[3 * r];
  V res[R];
  int32_t x = 0;
  if (ow >= L) {
    const int32_t full = ow / L;
    for (int32_t s = 0; s < full; ++s, x += L) {
      step<Vec, R>(src, x, w, vb, va, res);
#pragma GCC unroll 4
      for (int k = 0; k < R; ++k) Vec::storeu(out[k] + x, res[k]);
    }
  }
  if (x < ow) {
    // The loads reach up to L − 1 floats past the row: the next plane row,
    // the zero border or the plane's slack. Those lanes are dropped.
    step<Vec, R>(src, x, w, vb, va, res);
    alignas(32) float buf[L];
    const size_t n = (size_t)(ow - x);
    for (int k = 0; k < R; ++k) {
      Vec::store(buf, res[k]);
      memcpy(out[k] + x, buf, n * sizeof(float));
    }
  }
}

// One output row over any tap count, taps in table order.
template <class Vec>
inline void row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                 const float* weights, float bias, float* out, float slope) {
  using V = typename Vec::v;
  constexpr int L = Vec::width;
  const V vb = Vec::set1(bias), va = Vec::set1(slope);
  auto one = [&](int32_t x) {
    V acc = Vec::zero();
    for (int32_t t = 0; t < tap_count; ++t)
      acc = dw_set::madd<Vec>(acc, Vec::loadu(plane + taps[t] + x),
                              Vec::load(weights + (int64_t)t * L));
    return dw_set::act<Vec>(Vec::add(acc, vb), va);
  };
  int32_t x = 0;
  if (ow >= L) {
    for (; x + L <= ow; x += L) Vec::storeu(out + x, one(x));
  }
  if (x < ow) {
    alignas(32) float buf[L];
    Vec::store(buf, one(x));
    memcpy(out + x, buf, (size_t)(ow - x) * sizeof(float));
  }
}

// Channel task: copy the channel into the worker's plane, then blocks of four
// rows and a remainder of one to three.
template <class Vec>
inline void channel(void* ctx, int32_t c, int32_t worker) {
  const ZRKCNN_DWCONV_JOB* job = static_cast<const ZRKCNN_DWCONV_JOB*>(ctx);
  float* plane = zrkcnn_dw_job_load(job, c, worker);
  const int32_t OH = job->OH, OW = job->OW;
  if (OH <= 0 || OW <= 0) return;
  float* out = zrkcnn_dw_job_output(job, c);
  const float* w = job->weights + (int64_t)c * 9 * Vec::width;
  const float b = job->bias[c];
  const int64_t wp = job->WP;
  int32_t r = 0;
  for (; r < OH - 3; r += 4) {
    float* o[4] = {out + (int64_t)r * OW, out + (int64_t)(r + 1) * OW,
                   out + (int64_t)(r + 2) * OW, out + (int64_t)(r + 3) * OW};
    rows<Vec, 4>(plane + r * wp, job->taps, OW, w, b, o, job->slope);
  }
  const int32_t m = OH - r;
  float* o[3] = {nullptr, nullptr, nullptr};
  for (int32_t k = 0; k < m && k < 3; ++k) o[k] = out + (int64_t)(r + k) * OW;
  const float* p = plane + r * wp;
  switch (m) {
    case 1: rows<Vec, 1>(p, job->taps, OW, w, b, o, job->slope); break;
    case 2: rows<Vec, 2>(p, job->taps, OW, w, b, o, job->slope); break;
    case 3: rows<Vec, 3>(p, job->taps, OW, w, b, o, job->slope); break;
    default: break;
  }
}

// Driver: whole batch, channel split over the pool.
template <class Vec>
inline void driver(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                   const ZRKCNN_DW_TENSOR* output, float* out_data, const float* set_weights,
                   ZRKTHREAD_INDEX_FN task) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, nullptr, out_data, &g)) return;
  if (g.kh != 3 || g.kw != 3 || g.sh != 1 || g.sw != 1 || g.dh != 1 || g.dw != 1) return;
  if (!set_weights || (reinterpret_cast<uintptr_t>(set_weights) & (sizeof(typename Vec::v) - 1)))
    return;
  zrkcnn_dw_drive(state, &g, set_weights, 6, task);
}

}  // namespace dw_k3s1
}  // namespace
