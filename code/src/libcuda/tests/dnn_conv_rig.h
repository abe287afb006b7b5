// Shared by the convolution tests: owned descriptors and a plain double
// loop over NCHW(…) arrays to compare the host references with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libcuda/qdev.h"

namespace conv_rig {

using namespace qdev;

// Supplies convolution tests with seeded random inputs, descriptors released at scope end, and
// expected results summed in double. Shape is the single source of geometry: describe() writes it
// into the descriptors, while reference() and the count methods size and walk dense row-major
// arrays from it, so both sides agree on extents. Arrays are ordered batch, channel, then spatial
// axes, and filters output channel, channel within the group, then taps.
struct Handle {
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which gtest
  // does not support in constructors. A failed creation is reported and the test goes on.
  Handle() { EXPECT_EQ(cudnnCreate(&h), CUDNN_STATUS_SUCCESS); }
  ~Handle() { cudnnDestroy(h); }
  cudnnHandle_t h = nullptr;
};
struct Tensor {
  Tensor() { EXPECT_EQ(cudnnCreateTensorDescriptor(&d), CUDNN_STATUS_SUCCESS); }
  ~Tensor() { cudnnDestroyTensorDescriptor(d); }
  cudnnTensorDescriptor_t d = nullptr;
};
struct Filter {
  Filter() { EXPECT_EQ(cudnnCreateFilterDescriptor(&d), CUDNN_STATUS_SUCCESS); }
  ~Filter() { cudnnDestroyFilterDescriptor(d); }
  cudnnFilterDescriptor_t d = nullptr;
};
struct Conv {
  Conv() { EXPECT_EQ(cudnnCreateConvolutionDescriptor(&d), CUDNN_STATUS_SUCCESS); }
  ~Conv() { cudnnDestroyConvolutionDescriptor(d); }
  cudnnConvolutionDescriptor_t d = nullptr;
};
struct Act {
  Act() { EXPECT_EQ(cudnnCreateActivationDescriptor(&d), CUDNN_STATUS_SUCCESS); }
  ~Act() { cudnnDestroyActivationDescriptor(d); }
  cudnnActivationDescriptor_t d = nullptr;
};

// A convolution's geometry over `sp` spatial axes (at most 3).
struct Shape {
  // Both c and k must be multiples of groups, since the per-group counts come from truncating
  // integer division.
  int n, c, k, groups, sp;
  // Only the first sp entries of each array are read.
  int in[3], filt[3], pad[3], stride[3], dil[3];
  // A dilated filter spans (filt - 1) * dil + 1 inputs, and the division drops a last partial
  // stride. Input 16, filter 3, pad 1, stride 2, dilation 1 gives 15 / 2 + 1 = 8.
  int out(int i) const {
    return (in[i] + 2 * pad[i] - (filt[i] - 1) * dil[i] - 1) / stride[i] + 1;
  }
  int64_t in_count() const { return (int64_t)n * c * prod(in); }
  int64_t out_plane() const {
    int64_t p = 1;
    for (int i = 0; i < sp; ++i) p *= out(i);
    return p;
  }
  int64_t out_count() const { return (int64_t)n * k * out_plane(); }
  int64_t taps() const { return prod(filt); }
  // An output channel has weights only for its own group's inputs: c 6, k 9, groups 3 and 3x3 taps
  // give 9 * 2 * 9 = 162.
  int64_t w_count() const { return (int64_t)k * (c / groups) * taps(); }
  int64_t prod(const int* a) const {
    int64_t p = 1;
    for (int i = 0; i < sp; ++i) p *= a[i];
    return p;
  }
};

// out[n][k][pos] = sum over the group's channels and taps of x * w
// (cross-correlation; `flip` gives true convolution).
inline std::vector<double> reference(const Shape& s, const std::vector<double>& x,
                                     const std::vector<double>& w, bool flip = false) {
  const int cg = s.c / s.groups, kg = s.k / s.groups;
  std::vector<double> y((size_t)s.out_count(), 0.0);
  int oext[3] = {1, 1, 1}, iext[3] = {1, 1, 1}, fext[3] = {1, 1, 1};
  int st[3] = {1, 1, 1}, pd[3] = {0, 0, 0}, dl[3] = {1, 1, 1};
  // A 2-D shape fills axes 1 and 2, so the axis 0 loops run once at position 0.
  const int off = 3 - s.sp;  // unused leading axes have extent 1
  for (int i = 0; i < s.sp; ++i) {
    oext[off + i] = s.out(i);
    iext[off + i] = s.in[i];
    fext[off + i] = s.filt[i];
    st[off + i] = s.stride[i];
    pd[off + i] = s.pad[i];
    dl[off + i] = s.dil[i];
  }
  for (int n = 0; n < s.n; ++n)
    for (int k = 0; k < s.k; ++k)
      for (int o0 = 0; o0 < oext[0]; ++o0)
        for (int o1 = 0; o1 < oext[1]; ++o1)
          for (int o2 = 0; o2 < oext[2]; ++o2) {
            double acc = 0.0;
            for (int c = 0; c < cg; ++c)
              for (int f0 = 0; f0 < fext[0]; ++f0)
                for (int f1 = 0; f1 < fext[1]; ++f1)
                  for (int f2 = 0; f2 < fext[2]; ++f2) {
                    // Flipping mirrors where a tap lands in the input; the weight is still read at
                    // f0, f1, f2.
                    const int t0 = flip ? fext[0] - 1 - f0 : f0;
                    const int t1 = flip ? fext[1] - 1 - f1 : f1;
                    const int t2 = flip ? fext[2] - 1 - f2 : f2;
                    const int i0 = o0 * st[0] - pd[0] + t0 * dl[0];
                    const int i1 = o1 * st[1] - pd[1] + t1 * dl[1];
                    const int i2 = o2 * st[2] - pd[2] + t2 * dl[2];
                    // Padding counts as zero, so these taps add nothing, and skipping them keeps
                    // the index inside x. With stride 2 and pad 1, output 0 and tap 0 land at -1.
                    if (i0 < 0 || i0 >= iext[0] || i1 < 0 || i1 >= iext[1] || i2 < 0 ||
                        i2 >= iext[2])
                      continue;
                    // k / kg is the group. With c 6, k 9 and groups 3, output channel 4 is in
                    // group 1 and reads input channels 2 and 3.
                    const int xc = (k / kg) * cg + c;
                    const double xv =
                        x[(size_t)((((int64_t)n * s.c + xc) * iext[0] + i0) * iext[1] + i1) *
                              iext[2] +
                          i2];
                    const double wv =
                        w[(size_t)((((int64_t)k * cg + c) * fext[0] + f0) * fext[1] + f1) *
                              fext[2] +
                          f2];
                    acc += xv * wv;
                  }
            y[(size_t)((((int64_t)n * s.k + k) * oext[0] + o0) * oext[1] + o1) * oext[2] + o2] =
                acc;
          }
  return y;
}

inline std::vector<float> random_floats(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = d(g);
  return v;
}

// Both bounds are inclusive and must fit int8_t. Values are drawn as int because the standard
// distribution does not support 8-bit types.
inline std::vector<int8_t> random_int8(size_t n, unsigned seed, int lo = -128, int hi = 127) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int8_t> v(n);
  for (int8_t& b : v) b = (int8_t)d(g);
  return v;
}

template <class T>
std::vector<double> to_double(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// Describes a float/half 2-D or 3-D problem on the descriptors.
inline void describe(const Shape& s, cudnnDataType_t type, cudnnDataType_t compute, Tensor& x,
                     Filter& w, Conv& cv, Tensor& y) {
  const int nd = s.sp + 2;
  // The filter's second extent is channels per group, so it agrees with the input only together
  // with the group count set below.
  int xd[5] = {s.n, s.c}, wd[5] = {s.k, s.c / s.groups}, yd[5] = {s.n, s.k};
  for (int i = 0; i < s.sp; ++i) {
    xd[i + 2] = s.in[i];
    wd[i + 2] = s.filt[i];
    yd[i + 2] = s.out(i);
  }
  // A failed ASSERT leaves only describe(); the caller carries on unless it checks for fatal
  // failures itself.
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(x.d, CUDNN_TENSOR_NCHW, type, nd, xd), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(y.d, CUDNN_TENSOR_NCHW, type, nd, yd), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetFilterNdDescriptor(w.d, type, CUDNN_TENSOR_NCHW, nd, wd), CUDNN_STATUS_SUCCESS);
  // Cross-correlation matches reference() with flip left false.
  ASSERT_EQ(cudnnSetConvolutionNdDescriptor(cv.d, s.sp, s.pad, s.stride, s.dil,
                                            CUDNN_CROSS_CORRELATION, compute),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetConvolutionGroupCount(cv.d, s.groups), CUDNN_STATUS_SUCCESS);
}

}  // namespace conv_rig
