// The host convolution reference shared by the plain, bias-activation and
// fused forwards: checking a problem's descriptors and accumulating its
// output planes, which each caller finishes with its own epilogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "libcuda/host/host_dnn_desc.h"
#include "libcuda/host/host_elementwise.h"
#include "libcuda/qdev_host.h"

namespace qdev {
namespace host_dnn {

struct ConvProblem {
  const cudnnTensorStruct* x;
  const cudnnFilterStruct* w;
  const cudnnConvolutionStruct* conv;
  const cudnnTensorStruct* y;
  int spatial;         // spatial axes
  int groups;
  int64_t n, c, k;     // images, input and output channels
  int64_t cg, kg;      // input and output channels per group
  int64_t taps;        // filter elements per (k, c)
  int64_t out_count;   // output positions per plane
  bool int8;           // int8 vector input and filter
  bool reordered;      // INT8x32 filter and bias in the tensor-core layout
};

// Output extent of one spatial axis; < 1 when the filter does not fit.
int64_t conv_out_extent(int64_t in, int filter, int pad, int stride, int dilation);

// Checks the four descriptors as cuDNN does: BAD_PARAM for unset or
// inconsistent shapes, NOT_SUPPORTED for type and layout combinations
// the references do not compute.
cudnnStatus_t conv_check(const cudnnTensorStruct* x, const cudnnFilterStruct* w,
                         const cudnnConvolutionStruct* conv, const cudnnTensorStruct* y,
                         ConvProblem* out);

// Work space the algorithm needs; NOT_SUPPORTED for algorithms not offered.
cudnnStatus_t conv_workspace(const ConvProblem& p, cudnnConvolutionFwdAlgo_t algo, size_t* bytes);

// Receives accumulated outputs of image n, output channel k: positions
// [q0, q0 + len) of the plane, exact integers for int8 problems.
using ConvPlane =
    std::function<void(int64_t n, int64_t k, int64_t q0, int64_t len, const double* acc)>;

// Runs the convolution; the work space was checked by the caller.
void conv_run(const ConvProblem& p, cudnnConvolutionFwdAlgo_t algo, const void* x, const void* w,
              void* workspace, const ConvPlane& plane);

// Backward data on a problem checked with x = dx and y = dy (FLOAT only):
// work space of ALGO_0 (none) and ALGO_1 (one column block), NOT_SUPPORTED
// for the others; the run hands each dx plane (image n, channel c, its
// positions in row-major order) to the caller, summed in a fixed order.
cudnnStatus_t conv_bwd_data_workspace(const ConvProblem& p, cudnnConvolutionBwdDataAlgo_t algo,
                                      size_t* bytes);
using ConvInPlane = std::function<void(int64_t n, int64_t c, const double* acc)>;
void conv_bwd_data_run(const ConvProblem& p, cudnnConvolutionBwdDataAlgo_t algo, const void* dy,
                       const void* w, void* workspace, const ConvInPlane& plane);

// The float forward roads on the CPU kernels. conv_fast_road names the road
// a problem takes: Reference where none applies (half, int8, true
// convolution, strided x, other than two spatial axes). conv_fast_allows
// says whether a road can run the problem (Columns runs any that has a
// road). conv_fast_run writes the sums of every output, dense
// N x K x positions, into out; the work is split over the calling thread's
// workers in items that depend on the problem alone.
enum class ConvRoad { Reference, Columns, Winograd, Depthwise };
ConvRoad conv_fast_road(const ConvProblem& p);
bool conv_fast_allows(const ConvProblem& p, ConvRoad road);
// With a finish, every output becomes v = sum + bias[k], then v (act 0) or
// v > 0 ? v : 0 (act 1), with the element-wise maps' bits; with a scale
// after that, then(v, scale[k], shift[k]) goes to then_out at v's place.
// The columns road finishes each product tile once its sums are whole and
// the depthwise road each plane, on the workers that made them; the others
// finish over the planes after the sums.
struct ConvFinish {
  const float* bias;  // one float per output channel; null: the sums stand
  int32_t act;
  // detail::ew_bias_act_rows_road(), read once per call.
  detail::ew_bias_act_rows_fn rows;
  const float* scale = nullptr;  // null: no second step
  const float* shift = nullptr;
  float* then_out = nullptr;  // dense like out; out itself or apart from it and from x
  host_fma_map_fn then = nullptr;
};
void conv_fast_run(const ConvProblem& p, ConvRoad road, const float* x, const float* w,
                   float* out, const ConvFinish* finish = nullptr);
// The calling thread's buffer for sums that cannot go to y in place.
float* conv_fast_scratch(size_t floats);
// True when d's strides are the packed ones of its dimensions.
bool tensor_dense(const cudnnTensorStruct& d);

// Position of output element (n, k, p) in y, p counted in row-major order.
int64_t conv_out_offset(const ConvProblem& p, int64_t n, int64_t k, int64_t pos);

// Per-channel float (or half) term of a (1, K, 1, ...) descriptor, checked
// against the output: BAD_PARAM when its shape does not match.
cudnnStatus_t channel_desc_check(const ConvProblem& p, const cudnnTensorStruct* d);
float channel_value(const ConvProblem& p, const cudnnTensorStruct& d, const void* data, int64_t k,
                    bool reordered_layout);

// Activation of the fused forwards (RELU or IDENTITY); NaN handling as set.
float fused_activation(const cudnnActivationStruct& a, float v);

}  // namespace host_dnn
}  // namespace qdev
