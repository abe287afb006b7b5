// Per-thread rules of the similarity layers: the one-kernel cosine score of
// CosineSimilarity and the element-wise steps of TmpSimilarity (grid-stride
// loops). Both hold the norm product at 1e-8 so that a zero vector scores 0.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

constexpr float kCosineEps = 1e-8f;  // bit pattern 0x322BCC77

// A power of two that brings the largest magnitude of the C values at v
// (step P apart) below 2, or 1 when it is below 2 already or not finite:
// scaling by it is exact, so the sums of products keep their bits wherever
// they did not overflow unscaled.
QDEV_HD inline float cnn_cosine_norm_scale(const float* v, int32_t C, int32_t P) {
  float m = 0.0f;
  for (int32_t c = 0; c < C; ++c) m = fmaxf(m, fabsf(v[(int64_t)c * P]));
  if (!(m >= 2.0f) || !std::isfinite(m)) return 1.0f;
  return ldexpf(1.0f, -ilogbf(m));
}

// Per pixel of every image: the sum S of its cosine scores against the K
// templates, written as S * scale and -S * scale. Each vector is scaled
// first so that no finite input overflows the squares or their product.
struct cnn_cosine_similarity_forward_kernel {
  const float* x;
  const float* templates;
  const float* scale;
  float* out;
  int64_t count;  // N * P
  int32_t C, P, K;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int64_t n = i / P, s = i % P;
      const float* xi = x + n * C * P + s;
      const float fx = cnn_cosine_norm_scale(xi, C, P);
      float sum = 0.0f, neg = 0.0f;
      for (int32_t k = 0; k < K; ++k) {
        const float* tk = templates + (int64_t)k * C * P + s;
        const float ft = cnn_cosine_norm_scale(tk, C, P);
        float dot = 0.0f, a = 0.0f, b = 0.0f;
        for (int32_t c = 0; c < C; ++c) {
          const float xv = xi[(int64_t)c * P] * fx, tv = tk[(int64_t)c * P] * ft;
          dot += xv * tv;
          a += xv * xv;
          b += tv * tv;
        }
        const float cs = dot / fmaxf(sqrtf(a * b), kCosineEps);
        sum += cs;
        neg -= cs;
      }
      out[(n * 2) * P + s] = sum * scale[0];
      out[(n * 2 + 1) * P + s] = neg * scale[0];
    }
  }
};

// Products and quotients are the element-wise fills' (elementwise_fill_kernel.h).
enum similarity_op : int32_t { SIM_ADD, SIM_NORM, SIM_SCALE };

template <int Op>
struct similarity_step_kernel {
  int64_t count;
  const float* a;
  const float* b;  // scale: the factor's pointer
  float* out;
  float alpha;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      if (Op == SIM_ADD) out[i] = a[i] + b[i];
      if (Op == SIM_NORM) out[i] = fmaxf(sqrtf(a[i] * b[i]), kCosineEps);
      if (Op == SIM_SCALE) out[i] = out[i] * b[0] * alpha;
    }
  }
};

// The steps under the names their launchers use (products and quotients
// run the element-wise fills' kernels).
namespace tmp_similarity {
using add_kernel = similarity_step_kernel<SIM_ADD>;
using norm_proc_kernel = similarity_step_kernel<SIM_NORM>;
using scale_kernel = similarity_step_kernel<SIM_SCALE>;
}  // namespace tmp_similarity
