/*
 * Builds one depthwise layer instance in guarded buffers, runs a kernel on it and supplies
 * expected outputs to compare with. A Shape fixes all sizes; the Layer constructor derives the
 * output extent, fills the inputs with seeded random values and wires the parameter and state
 * records to its own buffers. A test then calls run or forward and takes the result. It checks
 * that copy either against chain, which imitates the kernels' float rounding, or against
 * reference, whose per-output bound feeds near_reference. Both walk the outputs through the same
 * visitor, so their indices line up with the output buffer.
 */
#pragma once
// Test helpers of the depthwise kernels: a layer fixture whose every buffer
// (input, output, weights, bias, weight copies, tap table, padded planes) ends
// right before a guard page at exactly the size the layer lays, references in
// double precision and float emulations in the kernels' accumulation order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/thread/zrk_thread.h"
#include "testkit/guard_buffer.h"
#include "testkit/pool.h"

namespace dw_test {

// The defaults keep the plane size: 8 rows with kernel 3, stride 1 and pad 1 give (8 + 2 - 3) / 1
// + 1 = 8.
struct Shape {
  int N = 1, C = 3, H = 8, W = 8;
  int kh = 3, kw = 3;
  int sh = 1, sw = 1;
  int ph = 1, pw = 1;
  int dh = 1, dw = 1;
  int bias_term = 1;
  int relu_term = 0;
  float slope = 0.0f;  // relu_term_negative_slope

  std::string str() const {
    std::ostringstream o;
    o << "N" << N << " C" << C << " " << H << "x" << W << " k" << kh << "x" << kw << " s" << sh
      << "," << sw << " p" << ph << "," << pw << " d" << dh << "," << dw << " bias" << bias_term
      << " relu" << relu_term << " slope" << slope;
    return o.str();
  }
};

// The layer's output extent (truncating division).
inline int out_extent(int in, int k, int s, int p, int d) {
  // The dilated kernel spans d·(k - 1) + 1 inputs. For in 8, k 3, s 2, p 1, d 1 this is 7 / 2 + 1
  // = 4. A kernel larger than the padded input can give zero or less, which callers treat as an
  // empty output.
  return (in + 2 * p - (d * (k - 1) + 1)) / s + 1;
}
inline int out_h(const Shape& s) { return out_extent(s.H, s.kh, s.sh, s.ph, s.dh); }
inline int out_w(const Shape& s) { return out_extent(s.W, s.kw, s.sw, s.pw, s.dw); }

// The seed alone determines the sequence for a given standard library, so a failing case can be
// repeated. Values lie in [lo, hi).
inline void randomize(float* p, size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (size_t i = 0; i < n; ++i) p[i] = d(rng);
}

// A worker pool in memory owned by the test.
class Pool : public zrk_test::Pool {
 public:
  // EXPECT_NE records a failure but lets the test go on with the null handle.
  explicit Pool(int32_t threads) : zrk_test::Pool(threads) { EXPECT_NE(get(), nullptr); }
};

// One ConvolutionDepthwise layer instance as the CPU create lays it: both
// weight copies (a test picks the kernel itself), `planes` padded planes.
class Layer {
 public:
  // Sizes are in bytes and exact. With the default shape there are 27 weights, so the FMA copy
  // takes 27·32 = 864 bytes and the SSE copy 432, the tap table has (3 + 3)·3 = 18 entries, and
  // one plane holds 10·10 + 19 = 119 floats.
  explicit Layer(const Shape& s, int planes = 1, uint32_t seed = 1)
      : s_(s),
        oh_(out_h(s)),
        ow_(out_w(s)),
        taps_per_channel_((size_t)s.kh * s.kw),
        in_buf_(floats(s.N) * s.C * s.H * s.W * 4, 4),
        out_buf_(out_count_of(s) * 4, 4),
        weight_buf_(floats(s.C) * taps_per_channel_ * 4, 4),
        bias_buf_(s.bias_term ? (size_t)s.C * 4 : 0, 4),
        zero_bias_buf_(s.bias_term ? 0 : (size_t)s.C * 4, 4),
        ones_buf_(s.bias_term && oh_ > 0 && ow_ > 0 ? (size_t)oh_ * ow_ * 4 : 0, 4),
        fma_buf_(floats(s.C) * taps_per_channel_ * 32, 32),
        sse_buf_(floats(s.C) * taps_per_channel_ * 16, 16),
        tap_buf_((size_t)(s.kh + 3) * s.kw * 4, 4),
        plane_floats_((size_t)(s.H + 2 * s.ph) * (s.W + 2 * s.pw) + ZRKCNN_DW_PLANE_SLACK),
        work_buf_(plane_floats_ * (size_t)planes * 4, 4) {
    // Input, weights and bias use consecutive seeds so that their values are not copies of one
    // another.
    randomize(input(), in_count(), seed);
    randomize(weight_buf_.as<float>(), (size_t)s.C * taps_per_channel_, seed + 1);
    if (s.bias_term) randomize(bias_buf_.as<float>(), (size_t)s.C, seed + 2);
    if (!s.bias_term) std::memset(zero_bias_buf_.data(), 0, (size_t)s.C * 4);
    for (size_t i = 0; i < ones_buf_.size() / 4; ++i) ones_buf_.as<float>()[i] = 1.0f;
    // The lane copies are taken once, here. Changing weights() later leaves them stale, while
    // reference and chain read the plain weights and would see the change.
    zrkcnn_dw_broadcast_weights(weight_buf_.as<float>(), (uint64_t)s.C * taps_per_channel_, 8,
                                fma_buf_.as<float>());
    zrkcnn_dw_broadcast_weights(weight_buf_.as<float>(), (uint64_t)s.C * taps_per_channel_, 4,
                                sse_buf_.as<float>());
    // The create zero-fills the work area; the kernels must not rely on it.
    for (size_t i = 0; i < work_buf_.size() / 4; ++i) work_buf_.as<float>()[i] = 1234.5f;

    std::memset(&param_, 0, sizeof(param_));
    set_blob(&param_.weight, s.C, 1, s.kh, s.kw, weight_buf_.data());
    if (s.bias_term) set_blob(&param_.bias, 1, 1, 1, s.C, bias_buf_.data());
    param_.bias_term = s.bias_term;
    param_.relu_term = s.relu_term;
    param_.relu_term_negative_slope = s.slope;
    param_.num_output = s.C;
    param_.pad_h = s.ph;
    param_.pad_w = s.pw;
    param_.kernel_h = s.kh;
    param_.kernel_w = s.kw;
    param_.stride_h = s.sh;
    param_.stride_w = s.sw;
    param_.dilation_h = s.dh;
    param_.dilation_w = s.dw;
    param_.in_h = s.H;
    param_.in_w = s.W;
    param_.in_c = s.C;
    param_.out_h = oh_;
    param_.out_w = ow_;
    param_.out_c = s.C;
    param_.kernel_area = s.kh * s.kw;

    // Zeroing leaves the hook and pool null, and the ones tensor empty when there is no bias.
    std::memset(&state_, 0, sizeof(state_));
    state_.param = &param_;
    state_.taps = tap_buf_.as<int32_t>();
    if (s.bias_term) set_blob(&state_.ones, 1, 1, 1, oh_ * ow_, ones_buf_.data());
    state_.fma_weights = fma_buf_.as<float>();
    state_.sse_weights = sse_buf_.as<float>();
    state_.work = work_buf_.as<float>();
    state_.zero_bias = s.bias_term ? nullptr : zero_bias_buf_.as<float>();
    state_.work_floats = (uint64_t)plane_floats_ * (uint64_t)planes;
    // Only a starting value: zrkcnn_dw_call writes the effective slope before each kernel runs.
    state_.slope = 1.0f;

    set_blob(&in_, s.N, s.C, s.H, s.W, in_buf_.data());
    set_blob(&out_, s.N, s.C, oh_, ow_, out_buf_.data());
    // A marker value, so outputs a kernel skipped stand out; a rejected call leaves all of them at
    // -777.
    fill_output(-777.0f);
  }
  // param_ and state_ hold pointers into this object and its buffers, so a copy would still refer
  // to the original.
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  const Shape& shape() const { return s_; }
  int oh() const { return oh_; }
  int ow() const { return ow_; }
  ZRKCNN_DWCONV_PARAM* param() { return &param_; }
  ZRKCNN_DWCONV_STATE* state() { return &state_; }
  ZRKCNN_DW_TENSOR* in() { return &in_; }
  ZRKCNN_DW_TENSOR* out() { return &out_; }
  float* input() { return in_buf_.as<float>(); }
  float* weights() { return weight_buf_.as<float>(); }
  float* bias() { return s_.bias_term ? bias_buf_.as<float>() : nullptr; }
  float* output() { return out_buf_.as<float>(); }
  size_t in_count() const { return floats(s_.N) * s_.C * s_.H * s_.W; }
  size_t out_count() const { return out_count_of(s_); }
  size_t plane_floats() const { return plane_floats_; }

  void fill_output(float v) {
    for (size_t i = 0; i < out_count(); ++i) output()[i] = v;
  }

  // Runs one kernel the way the layer's forward would, with `pool` in the state.
  void run(ZRKCNN_DW_KERNEL id, ZRKTHREAD_HANDLE pool = nullptr) {
    // zrkcnn_dw_call takes no pool argument, so the handle has to be in the state first.
    state_.pool = pool;
    zrkcnn_dw_call(id, &state_, &in_, &out_);
  }
  // Unlike run, the kernel is chosen by the processor probe and the shape; the return value tells
  // which one ran.
  ZRKCNN_DW_KERNEL forward(ZRKTHREAD_HANDLE pool = nullptr) {
    return zrkcnn_dw_forward(&state_, &in_, &out_, pool);
  }
  // Returns a copy, so a later run or fill_output does not alter it.
  std::vector<float> result() {
    return std::vector<float>(output(), output() + out_count());
  }

  // Slope 1 makes the activation the identity, since max(v, 0) + min(v, 0) = v; with relu_term
  // set, slope 0 gives plain ReLU.
  float effective_slope() const { return s_.relu_term ? s_.slope : 1.0f; }

  // Double-precision definition; `bound` receives Σ|p·w| + |b| per output.
  std::vector<double> reference(std::vector<double>* bound = nullptr) {
    std::vector<double> ref(out_count());
    if (bound) bound->assign(out_count(), 0.0);
    const double a = effective_slope();
    visit([&](size_t o, int n, int c, int oy, int ox) {
      double sum = 0.0, mag = 0.0;
      for (int i = 0; i < s_.kh; ++i)
        for (int j = 0; j < s_.kw; ++j) {
          // With pad 1, stride 2 and dilation 1, output row 0 starts at y = -1, which is skipped,
          // and output row 1 starts at y = 1.
          const int y = oy * s_.sh - s_.ph + i * s_.dh, x = ox * s_.sw - s_.pw + j * s_.dw;
          if (y < 0 || y >= s_.H || x < 0 || x >= s_.W) continue;
          // A product of two floats is exact in double, so only the additions round.
          const double p = at(n, c, y, x) * (double)weights()[(size_t)c * taps_per_channel_ +
                                                               (size_t)i * s_.kw + j];
          sum += p;
          mag += std::fabs(p);
        }
      const double b = s_.bias_term ? bias()[c] : 0.0;
      sum += b;
      mag += std::fabs(b);
      ref[o] = sum > 0 ? sum : a * sum;
      // A slope beyond ±1 magnifies the error of a negative sum, so the bound grows with it.
      // Smaller slopes keep factor 1 because positive sums pass unscaled.
      if (bound) (*bound)[o] = mag * std::max(1.0, std::fabs(a));
    });
    return ref;
  }

  // Float emulation in the kernels' order: every tap of the window, row-major,
  // padding taps reading 0, from a zero accumulator (fused: std::fma per tap),
  // then the bias, then max(s, 0) + slope·min(s, 0).
  std::vector<float> chain(bool fused) {
    std::vector<float> res(out_count());
    const float a = effective_slope();
    visit([&](size_t o, int n, int c, int oy, int ox) {
      float acc = 0.0f;
      for (int i = 0; i < s_.kh; ++i)
        for (int j = 0; j < s_.kw; ++j) {
          const int y = oy * s_.sh - s_.ph + i * s_.dh, x = ox * s_.sw - s_.pw + j * s_.dw;
          // Padding taps are computed rather than skipped, as the kernels do on their
          // zero-bordered plane; with finite weights the zero product leaves the sum's value
          // unchanged.
          const float p = (y < 0 || y >= s_.H || x < 0 || x >= s_.W) ? 0.0f : at(n, c, y, x);
          const float w = weights()[(size_t)c * taps_per_channel_ + (size_t)i * s_.kw + j];
          if (fused) {
            // One rounding per tap, as in the FMA set.
            acc = std::fma(p, w, acc);
          } else {
            // Two roundings per tap, product then sum, as in the SSE and generic kernels; merging
            // them could change the last bits.
            const float prod = p * w;
            acc = acc + prod;
          }
        }
      const float sum = acc + (s_.bias_term ? bias()[c] : 0.0f);
      // For slope 0.25, a sum of -2 gives 0 + -0.5 = -0.5, and a sum of 3 gives 3 + 0 = 3.
      const float neg = a * std::fmin(sum, 0.0f);
      res[o] = std::fmax(sum, 0.0f) + neg;
    });
    return res;
  }

 private:
  // Starts size products in size_t, so they do not overflow int, and maps a negative count to 0
  // instead of a huge unsigned value.
  static size_t floats(int v) { return v > 0 ? (size_t)v : 0; }
  static size_t out_count_of(const Shape& s) {
    const int oh = out_h(s), ow = out_w(s);
    // Checked before multiplying, because two negative extents would give a positive count.
    if (oh <= 0 || ow <= 0) return 0;
    return floats(s.N) * s.C * (size_t)oh * (size_t)ow;
  }
  static void set_blob(ZRKCNN_DW_TENSOR* b, int n, int c, int h, int w, void* data) {
    *b = zrkcnn_dw_tensor(static_cast<float*>(data), n, c, h, w);
  }
  // With C 3 and 8x8 planes, image 0, channel 1, row 2, column 3 is element ((0 + 1)·8 + 2)·8 + 3
  // = 83.
  float at(int n, int c, int y, int x) {
    return input()[(((size_t)n * s_.C + c) * s_.H + y) * s_.W + x];
  }
  // Calls f once per output in memory order, so the running index o equals the position in the
  // output buffer.
  template <class F>
  void visit(F f) {
    if (oh_ <= 0 || ow_ <= 0) return;
    size_t o = 0;
    for (int n = 0; n < s_.N; ++n)
      for (int c = 0; c < s_.C; ++c)
        for (int oy = 0; oy < oh_; ++oy)
          for (int ox = 0; ox < ow_; ++ox) f(o++, n, c, oy, ox);
  }

  // Members are initialised in declaration order: the extents and taps_per_channel_ must stay
  // ahead of the buffers sized from them.
  Shape s_;
  int oh_, ow_;
  size_t taps_per_channel_;
  zrk_test::GuardBuffer in_buf_, out_buf_, weight_buf_, bias_buf_, zero_bias_buf_, ones_buf_,
      fma_buf_, sse_buf_, tap_buf_;
  // Must stay declared before work_buf_, whose size is computed from it.
  size_t plane_floats_;
  zrk_test::GuardBuffer work_buf_;
  ZRKCNN_DWCONV_PARAM param_;
  ZRKCNN_DWCONV_STATE state_;
  ZRKCNN_DW_TENSOR in_, out_;
};

// Equal as floats (so +0 and −0 match), reporting the first difference.
inline ::testing::AssertionResult same_values(const std::vector<float>& got,
                                              const std::vector<float>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  // The negated equality makes a NaN on either side count as a difference.
  for (size_t i = 0; i < got.size(); ++i)
    if (!(got[i] == want[i]))
      return ::testing::AssertionFailure() << "first difference at " << i << ": " << got[i]
                                           << " vs " << want[i];
  return ::testing::AssertionSuccess();
}

// Within single-precision rounding of the double reference: |got − ref| below
// (taps + 2)·2^−23·bound for each output.
inline ::testing::AssertionResult near_reference(const std::vector<float>& got,
                                                 const std::vector<double>& ref,
                                                 const std::vector<double>& bound, int taps) {
  if (got.size() != ref.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << ref.size();
  // For a 3x3 kernel this is 11·2^-23, about 1.3e-6, relative to the summed magnitudes rather than
  // the result, so cancellation does not cause false failures.
  const double eps = std::ldexp(1.0, -23) * (taps + 2);
  for (size_t i = 0; i < got.size(); ++i) {
    const double err = std::fabs((double)got[i] - ref[i]);
    // Written as a negated <= so that a NaN error fails. The 1e-30 leaves room for tiny errors
    // where the bound is zero.
    if (!(err <= eps * bound[i] + 1e-30))
      return ::testing::AssertionFailure() << "output " << i << ": " << got[i] << " vs reference "
                                           << ref[i] << " (bound " << eps * bound[i] << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace dw_test
