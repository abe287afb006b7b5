// Per-thread rules of the similarity layers: the cosine score that both
// layers' kernels sum, and the element-wise steps of the TmpSimilarity
// launchers (grid-stride loops). The norm product is held at 1e-8 so that a
// zero vector scores 0.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

constexpr float kCosineEps = 1e-8f;  // bit pattern 0x322BCC77

// The power of two k that brings the largest magnitude of the C values at v
// (step P apart) into [1, 2), at most 126 so that 2^k is a float; 0 when
// they are all zero or one is not finite. Scaling by 2^k is exact short of
// subnormal results, so the sums of products keep their bits wherever they
// did not overflow or underflow unscaled.
QDEV_HD inline int cnn_cosine_norm_shift(const float* v, int32_t C, int32_t P) {
  float m = 0.0f;
  for (int32_t c = 0; c < C; ++c) m = fmaxf(m, fabsf(v[(int64_t)c * P]));
  if (!(m > 0.0f) || !std::isfinite(m)) return 0;
  const int k = -ilogbf(m);
  return k < 126 ? k : 126;
}

// dot / max(sqrt(xx * tt), eps) of the C values at x and t (step P apart),
// kx being x's shift. Both vectors are scaled by their powers of two first,
// so that no finite input overflows or underflows the squares or their
// product; the hold is scaled alike, so it binds where it would unscaled.
QDEV_HD inline float cnn_cosine_score(const float* x, int kx, const float* t, int32_t C,
                                      int32_t P) {
  const int kt = cnn_cosine_norm_shift(t, C, P);
  const float fx = ldexpf(1.0f, kx), ft = ldexpf(1.0f, kt);
  float dot = 0.0f, a = 0.0f, b = 0.0f;
  for (int32_t c = 0; c < C; ++c) {
    const float xv = x[(int64_t)c * P] * fx, tv = t[(int64_t)c * P] * ft;
    dot += xv * tv;
    a += xv * xv;
    b += tv * tv;
  }
  return dot / fmaxf(sqrtf(a * b), ldexpf(kCosineEps, kx + kt));
}

// Per pixel of every image: the sum S of its cosine scores against the K
// templates, written as S * scale and -S * scale.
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
      const int kx = cnn_cosine_norm_shift(xi, C, P);
      float sum = 0.0f, neg = 0.0f;
      for (int32_t k = 0; k < K; ++k) {
        const float cs = cnn_cosine_score(xi, kx, templates + (int64_t)k * C * P + s, C, P);
        sum += cs;
        neg -= cs;
      }
      out[(n * 2) * P + s] = sum * scale[0];
      out[(n * 2 + 1) * P + s] = neg * scale[0];
    }
  }
};

// Per image b, class k and pixel: the sum of the cosine scores against the
// class's J supports (entry j * K + k), times scale[0] and alpha.
struct cnn_tmp_similarity_forward_kernel {
  const float* x;
  const float* supports;
  const float* scale;
  float* out;  // (N, K, P)
  int64_t count;  // N * K * P
  int32_t C, P, K, J;
  float alpha;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int64_t s = i % P, k = (i / P) % K, n = i / ((int64_t)K * P);
      const float* xi = x + n * C * P + s;
      const int kx = cnn_cosine_norm_shift(xi, C, P);
      float acc = 0.0f;
      for (int32_t j = 0; j < J; ++j)
        acc += cnn_cosine_score(xi, kx, supports + ((int64_t)j * K + k) * C * P + s, C, P);
      out[i] = acc * scale[0] * alpha;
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
