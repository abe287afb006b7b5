// Controls that only the host back end has.
#pragma once

#include "libcuda/qdev_defs.h"
#include "libcuda/qdev_dnn.h"

#if !ZRK_WITH_CUDA
namespace qdev {

// The capability the host back end's one device reports: 7.5 unless a test
// asks for another (6.1: an older device, int8 data packed by 4). Passing
// 0, 0 restores 7.5.
void host_override_capability(int major, int minor);

// Makes the next kernel launch fail with CUDA error e without running it
// (once: the launch consumes it and records e as the last error, which
// cudaGetLastError then returns and clears). 0 withdraws a pending one.
void host_inject_launch_error(int e);

// Element-wise bodies that kernels' host_blocks run (see qdev_launch.h), on
// the processor's road read once by the *_road call (about a microsecond);
// `values`, the most the body will be run over, below a threshold gives
// the scalar body without reading it. Every road gives the scalar rule's bits.
// out[i] = fmaf(in[i], s, b): a fused multiply-add per value.
typedef void (*host_fma_map_fn)(const float* in, float* out, int64_t n, float s, float b);
host_fma_map_fn host_fma_map_road(int64_t values);
// v = fmaf(in[i], s, b), then out[i] = 1 * (v > 0 or NaN ? v : 0): the fused
// map followed by cudnnActivationForward's ReLU that keeps NaN, alpha 1.
host_fma_map_fn host_fma_relu_map_road(int64_t values);
// v = in[i] (+ b with add_bias), then act 0: v; 1: v > 0 ? v : 0;
// 2: v > 0 ? v : v * slope.
typedef void (*host_bias_act_map_fn)(const float* in, float* out, int64_t n, float b,
                                     bool add_bias, int32_t act, float slope);
host_bias_act_map_fn host_bias_act_map_road(int64_t values);

// A per-channel multiply-add after a convolution: out = fmaf(v, scale[k],
// shift[k]), then with relu the rectifier that keeps NaN, times 1 (a float
// batch normalisation and the in-place ReLU behind it). out is dense like
// y, and is y itself or lies apart from y and x.
struct host_conv_then {
  const float* scale;
  const float* shift;
  float* out;
  int32_t relu;
};
// The float convolution of x by w (no algorithm or work space: the CPU
// kernels' roads), plus the bias when biasDesc and bias are given, into y,
// and then `then` from y into then->out, while each piece of y is still in
// the cache of the worker that wrote it. The bits of cudnnConvolutionForward
// (or cudnnConvolutionBiasActivationForward with the identity) followed by
// the multiply-add over y. NOT_SUPPORTED, with nothing written, where those
// roads do not take the problem or then->out overlaps x or part of y.
cudnnStatus_t host_convolution_bias_then(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t xDesc, const void* x,
    const cudnnFilterDescriptor_t wDesc, const void* w,
    const cudnnConvolutionDescriptor_t convDesc, const cudnnTensorDescriptor_t biasDesc,
    const void* bias, const cudnnTensorDescriptor_t yDesc, void* y, const host_conv_then* then);

// Filters that keep their values: the caller promises that the `bytes` at w
// stay as they are until host_forget_filters covers them. The CPU roads
// then pack each float filter read from there once, at the first
// convolution of that shape, and take the packed form at every later one
// (host memory of the filter's size per shape, until forgotten). Keeping a
// region again drops the forms of every kept region it overlaps: a new
// filter in the same memory is packed anew. BAD_PARAM for a null w or 0
// bytes.
cudnnStatus_t host_keep_filter(const void* w, size_t bytes);
// Forgets every kept region that overlaps [at, at + bytes), with its forms.
void host_forget_filters(const void* at, size_t bytes);

}  // namespace qdev
#endif
