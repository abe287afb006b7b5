#pragma once
// Shared parts of the Winograd tests: the four kernel sets, the transform
// matrices in double precision, a double-precision direct convolution and a
// worker pool in test-owned memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "cpukernels/winograd/zrk_winograd.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cpu_override.h"
#include "testkit/pool.h"

namespace wino_test {

struct KernelSet {
  const char* name;
  zrk_test::CpuLevel level;  // lowest level that runs it
  int vw, mr, nr;
  bool fused;
  void (*fill)(ZRKCNN_CONV_KERNELS*);
};

inline const std::vector<KernelSet>& every_set() {
  static const std::vector<KernelSet> sets = {
      {"scalar", zrk_test::CpuLevel::Scalar, 1, 4, 3, false, zrkcnn_conv_kernels_fill_c},
      {"sse", zrk_test::CpuLevel::Sse42, 4, 3, 4, false, zrkcnn_conv_kernels_fill_sse},
      {"avx", zrk_test::CpuLevel::Avx, 8, 4, 3, false, zrkcnn_conv_kernels_fill_avx},
      {"fma", zrk_test::CpuLevel::Avx2Fma, 8, 4, 3, true, zrkcnn_conv_kernels_fill_fma},
  };
  return sets;
}

// The sets this processor runs (all four here; WinoKernelSets.AllRunHere fails
// otherwise), so that the binary also runs on an emulated processor without AVX.
inline const std::vector<KernelSet>& all_sets() {
  static const std::vector<KernelSet> sets = [] {
    std::vector<KernelSet> v;
    for (const KernelSet& s : every_set())
      if (zrk_test::cpu_level_available(s.level)) v.push_back(s);
    return v;
  }();
  return sets;
}

inline ZRKCNN_CONV_KERNELS table_of(const KernelSet& s) {
  ZRKCNN_CONV_KERNELS t{};
  s.fill(&t);
  return t;
}

template <class F>
F slot(const ZRKCNN_CONV_KERNELS& t, int pos) {
  return reinterpret_cast<F>(t.slot[pos - 1]);
}

// Matrices of the F(6x6, 3x3) transforms, exactly as the 1-D formulas read
// (the kernel factors as the single-precision values the kernels use).
struct Matrices {
  double BT[8][8];  // t = BT·d
  double G[8][3];   // w = G·g
  double AT[6][8];  // o = AT·m
};

inline const Matrices& matrices() {
  static const Matrices m = [] {
    Matrices r{};
    const double bt[8][8] = {
        {1, 0, -5.25, 0, 5.25, 0, -1, 0},         {0, 1, 1, -4.25, -4.25, 1, 1, 0},
        {0, -1, 1, 4.25, -4.25, -1, 1, 0},        {0, 0.5, 0.25, -2.5, -1.25, 2, 1, 0},
        {0, -0.5, 0.25, 2.5, -1.25, -2, 1, 0},    {0, 2, 4, -2.5, -5, 0.5, 1, 0},
        {0, -2, 4, 2.5, -5, -0.5, 1, 0},          {0, -1, 0, 5.25, 0, -5.25, 0, 1}};
    const double f29 = (double)-0.22222222f, f90 = (double)0.011111111f,
                 f180 = (double)0.0055555557f;
    const double g[8][3] = {{1, 0, 0},
                            {f29, f29, f29},
                            {f29, -f29, f29},
                            {f90, 2 * f90, 4 * f90},
                            {f90, -2 * f90, 4 * f90},
                            {4 * f180, 2 * f180, f180},
                            {4 * f180, -2 * f180, f180},
                            {0, 0, 1}};
    const double at[6][8] = {{1, 1, 1, 1, 1, 32, 32, 0},  {0, 1, -1, 2, -2, 16, -16, 0},
                             {0, 1, 1, 4, 4, 8, 8, 0},    {0, 1, -1, 8, -8, 4, -4, 0},
                             {0, 1, 1, 16, 16, 2, 2, 0},  {0, 1, -1, 32, -32, 1, -1, 1}};
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) r.BT[i][j] = bt[i][j];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 3; ++j) r.G[i][j] = g[i][j];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 8; ++j) r.AT[i][j] = at[i][j];
    return r;
  }();
  return m;
}

// X[i][j] = Σ BT[i][k]·d[k][l]·BT[j][l]; position 8·j + i. scale: the same
// sum over magnitudes, which bounds the float rounding error.
inline void ref_input(const double d[8][8], double out[64], double* scale = nullptr) {
  const Matrices& mx = matrices();
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0, a = 0;
      for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l) {
          const double t = mx.BT[i][k] * d[k][l] * mx.BT[j][l];
          s += t;
          a += std::fabs(t);
        }
      out[8 * j + i] = s;
      if (scale) scale[8 * j + i] = a;
    }
}
inline void ref_kernel(const float g[9], double out[64]) {
  const Matrices& mx = matrices();
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) s += mx.G[i][k] * g[k * 3 + l] * mx.G[j][l];
      out[8 * j + i] = s;
    }
}
// Y[r][c] = Σ AT[r][i]·m(8·j + i)·AT[c][j].
inline void ref_output(const double m[64], double y[6][6], double scale[6][6] = nullptr) {
  const Matrices& mx = matrices();
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      double s = 0, a = 0;
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
          const double t = mx.AT[r][i] * m[8 * j + i] * mx.AT[c][j];
          s += t;
          a += std::fabs(t);
        }
      y[r][c] = s;
      if (scale) scale[r][c] = a;
    }
}

// Relative rounding allowance of a transform (a few float ulps of its scale).
constexpr double kTransformTol = 4e-7;

inline double leaky(double v, double slope) { return v >= 0 ? v : v * slope; }

// Direct 3x3 cross-correlation, pad p, stride 1, in double; also the sum of
// |terms| per output, the scale the float error grows with.
struct ConvShape {
  int N, C, K, H, W, pad;
  int oh() const { return H + 2 * pad - 2; }
  int ow() const { return W + 2 * pad - 2; }
};
inline void ref_conv(const ConvShape& s, const float* in, const float* w, const float* bias,
                     bool relu, float slope, std::vector<double>* out,
                     std::vector<double>* scale) {
  const int oh = s.oh(), ow = s.ow();
  out->assign((size_t)s.N * s.K * oh * ow, 0.0);
  scale->assign(out->size(), 0.0);
  for (int n = 0; n < s.N; ++n)
    for (int k = 0; k < s.K; ++k)
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          double acc = bias ? bias[k] : 0.0, mag = bias ? std::fabs(bias[k]) : 0.0;
          for (int c = 0; c < s.C; ++c) {
            const float* plane = in + ((size_t)n * s.C + c) * s.H * s.W;
            const float* g = w + ((size_t)k * s.C + c) * 9;
            for (int u = 0; u < 3; ++u) {
              const int iy = y + u - s.pad;
              if (iy < 0 || iy >= s.H) continue;
              for (int v = 0; v < 3; ++v) {
                const int ix = x + v - s.pad;
                if (ix < 0 || ix >= s.W) continue;
                const double t = (double)g[u * 3 + v] * plane[(size_t)iy * s.W + ix];
                acc += t;
                mag += std::fabs(t);
              }
            }
          }
          const size_t i = (((size_t)n * s.K + k) * oh + y) * ow + x;
          (*out)[i] = relu ? leaky(acc, slope) : acc;
          (*scale)[i] = mag;
        }
}

inline void randomize(float* p, size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (size_t i = 0; i < n; ++i) p[i] = d(rng);
}

// A worker pool in memory owned by the test.
class Pool : public zrk_test::Pool {
 public:
  explicit Pool(int32_t threads) : zrk_test::Pool(threads) { EXPECT_NE(get(), nullptr); }
};

}  // namespace wino_test
