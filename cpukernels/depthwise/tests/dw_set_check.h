#pragma once
// Checks shared by the 5x5, stride-2 and other-size kernel tests: one layer
// run through an SSE/FMA pair of kernels and compared with the float chains,
// the double reference and the generic kernel; size sweeps; the exact slack
// the padded planes leave for vector over-reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpukernels/depthwise/tests/dw_test_util.h"
#include "testkit/cpu_skip.h"

namespace dw_check {

using dw_test::Layer;
using dw_test::Shape;

// Bias and activation variants, rotated over the shapes of a sweep.
inline void set_variant(Shape* s, int v) {
  switch (((v % 4) + 4) % 4) {
    case 0: s->bias_term = 1, s->relu_term = 0, s->slope = 0.0f; break;
    case 1: s->bias_term = 0, s->relu_term = 0, s->slope = 0.0f; break;
    case 2: s->bias_term = 1, s->relu_term = 1, s->slope = 0.0f; break;
    default: s->bias_term = 0, s->relu_term = 1, s->slope = 0.25f; break;
  }
}

// The FMA set is called directly only where the processor has the test kit's
// top level; elsewhere (an emulated SSE-only processor, say) its kernels are
// skipped.
inline bool fma_here() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma); }
inline bool is_fma(ZRKCNN_DW_KERNEL id) { return zrkcnn_dw_kernel_lanes(id) == 8; }
inline bool runs_here(ZRKCNN_DW_KERNEL id) { return !is_fma(id) || fma_here(); }

inline bool bits_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs `sse` and `fma` on one layer: each must equal its set's float chain
// exactly and the double reference within rounding, and the SSE member must
// equal the generic kernel (same products, same order). Returns false (with
// the shape in the message) at the first mismatch.
inline ::testing::AssertionResult sets_match(const Shape& s, ZRKCNN_DW_KERNEL sse,
                                             ZRKCNN_DW_KERNEL fma, uint32_t seed = 7) {
  Layer layer(s, 1, seed);
  std::vector<double> bound;
  const std::vector<double> ref = layer.reference(&bound);
  const int taps = s.kh * s.kw;

  layer.run(sse);
  const std::vector<float> got_sse = layer.result();
  ::testing::AssertionResult r = dw_test::same_values(got_sse, layer.chain(false));
  if (!r) return r << " [" << zrkcnn_dw_kernel_name(sse) << " vs chain, " << s.str() << "]";
  r = dw_test::near_reference(got_sse, ref, bound, taps);
  if (!r) return r << " [" << zrkcnn_dw_kernel_name(sse) << ", " << s.str() << "]";

  layer.fill_output(-777.0f);
  layer.run(ZRKCNN_DW_GENERIC);
  r = dw_test::same_values(got_sse, layer.result());
  if (!r) return r << " [" << zrkcnn_dw_kernel_name(sse) << " vs generic, " << s.str() << "]";

  if (!fma_here()) return ::testing::AssertionSuccess();
  layer.fill_output(-777.0f);
  layer.run(fma);
  const std::vector<float> got_fma = layer.result();
  r = dw_test::same_values(got_fma, layer.chain(true));
  if (!r) return r << " [" << zrkcnn_dw_kernel_name(fma) << " vs fused chain, " << s.str() << "]";
  r = dw_test::near_reference(got_fma, ref, bound, taps);
  if (!r) return r << " [" << zrkcnn_dw_kernel_name(fma) << ", " << s.str() << "]";
  return ::testing::AssertionSuccess();
}

// Sweeps H and W from the smallest that the kernel accepts for the pads up
// to that plus two FMA vector widths, rotating the variants and batch sizes.
template <class F>
void sweep(Shape base, F check) {
  const int hmin = std::max(1, base.kh - 2 * base.ph);
  const int wmin = std::max(1, base.kw - 2 * base.pw);
  for (int H = hmin; H <= hmin + 16; ++H)
    for (int W = wmin; W <= wmin + 16; ++W) {
      Shape s = base;
      s.H = H;
      s.W = W;
      s.N = (H + W) % 5 == 0 ? 2 : 1;
      s.C = 1 + (H + 2 * W) % 3;
      set_variant(&s, H * 7 + W + base.ph);
      if (!check(s)) return;
    }
}

// The same output with no pool, a one-worker pool and a fifteen-worker pool
// (bit for bit), with C above and below the worker count.
inline ::testing::AssertionResult pool_invariant(Shape s, ZRKCNN_DW_KERNEL id) {
  if (!runs_here(id)) return ::testing::AssertionSuccess();
  for (int C : {2, 37}) {
    s.C = C;
    Layer layer(s, 15, 11);
    layer.run(id);
    const std::vector<float> alone = layer.result();
    for (int threads : {1, 15}) {
      dw_test::Pool pool(threads);
      layer.fill_output(-777.0f);
      layer.run(id, pool.get());
      if (!bits_equal(alone, layer.result()))
        return ::testing::AssertionFailure()
               << zrkcnn_dw_kernel_name(id) << " with " << threads << " workers, " << s.str();
    }
    if (!dw_test::same_values(alone, layer.chain(is_fma(id))))
      return ::testing::AssertionFailure() << zrkcnn_dw_kernel_name(id) << " " << s.str();
  }
  return ::testing::AssertionSuccess();
}

// NaN inputs give NaN exactly where a window covers them (through max and
// min, also under ReLU with slope 0); an all-zero input gives act(bias).
inline ::testing::AssertionResult special_values(Shape s, ZRKCNN_DW_KERNEL id) {
  if (!runs_here(id)) return ::testing::AssertionSuccess();
  s.bias_term = 1;
  s.relu_term = 1;
  s.slope = 0.0f;
  Layer layer(s, 1, 5);
  for (size_t i = 0; i < layer.in_count(); i += 53) layer.input()[i] = std::nanf("");
  const std::vector<double> ref = layer.reference();
  layer.run(id);
  const std::vector<float> got = layer.result();
  size_t nans = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) != std::isnan(ref[i]))
      return ::testing::AssertionFailure() << zrkcnn_dw_kernel_name(id) << " output " << i << ": "
                                           << got[i] << " vs " << ref[i] << ", " << s.str();
    nans += std::isnan(got[i]) ? 1 : 0;
  }
  if (nans == 0 || nans == got.size())
    return ::testing::AssertionFailure() << "NaN pattern not informative, " << s.str();

  std::fill(layer.input(), layer.input() + layer.in_count(), 0.0f);
  layer.param()->relu_term_negative_slope = 0.5f;
  layer.run(id);
  const int plane = layer.oh() * layer.ow();
  for (size_t i = 0; i < layer.out_count(); ++i) {
    const float b = layer.bias()[(i / plane) % s.C];
    const float want = b > 0 ? b : 0.5f * b;
    if (layer.output()[i] != want)
      return ::testing::AssertionFailure() << zrkcnn_dw_kernel_name(id) << " zero input, output "
                                           << i << ": " << layer.output()[i] << " vs " << want;
  }
  return ::testing::AssertionSuccess();
}

// A call the kernel must refuse leaves every output value as it was.
template <class F>
::testing::AssertionResult writes_nothing(Layer& layer, F run, const char* what) {
  layer.fill_output(-777.0f);
  run();
  for (size_t i = 0; i < layer.out_count(); ++i)
    if (layer.output()[i] != -777.0f)
      return ::testing::AssertionFailure() << what << " wrote output " << i << ", "
                                           << layer.shape().str();
  return ::testing::AssertionSuccess();
}

}  // namespace dw_check
