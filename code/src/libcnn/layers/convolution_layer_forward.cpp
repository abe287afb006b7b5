// Convolution forward: the dispatch between the 2-D, 3-D, int8 and grouped
// paths, and the float cuDNN wrappers with their bias and ReLU epilogues.
#include <cstdio>
#include <cstring>

#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/convolution_layer_cudnn.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

using namespace qdev;

namespace {

// Hands the code back unchanged so a caller can log and return in one statement. Callers up the
// chain do the same, so one failure leaves several log entries, from the inner step out to the
// dispatcher.
int32_t fail(int32_t code, const char* step) {
  CNN_LOG_STEP(step, code);
  return code;
}

cudaStream_t stream_of(const cuda_handle* cuda) { return cuda->stream.qor_stream_handle; }

// The group count goes back to 1 however the grouped call ends.
struct group_count_reset {
  // Borrowed from the shared cuDNN handle. The destructor resets the group count and does not
  // destroy the descriptor.
  cudnnConvolutionDescriptor_t desc;
  ~group_count_reset() {
    // A destructor has no status to return, so a failed reset is logged and the result of the
    // convolution stands.
    if (cudnnSetConvolutionGroupCount(desc, 1) != CUDNN_STATUS_SUCCESS)
      CNN_LOG_STEP("cudnnSetConvolutionGroupCount failed", CNN_STATUS_CUDNN_BASE);
  }
};

// Steps after the algorithm is known: one fused call for bias with a plain
// ReLU, else the convolution then the bias / ReLU launchers. ndims 4 or 5.
int32_t run_with_epilogue(const cnn_conv_call& c, int ndims, cudnnConvolutionFwdAlgo_t algo,
                          uint64_t ws, cudnnDataType_t T) {
  // The source, destination, filter and convolution descriptors on this handle must already
  // describe the call. Only the bias and activation descriptors are filled in here.
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  // cuDNN takes its scalars by address. The zero as beta makes the convolution overwrite the
  // output instead of adding to what the buffer held.
  const float one = 1.0f, zero = 0.0f;
  cudnnStatus_t st;
  // The fused activation takes no slope here, so a leaky ReLU, say slope 0.1, leaves this false
  // and is handled by the launchers after the convolution.
  const bool plain_relu = c.bias_term == 1 && c.fused_relu == 1 && c.relu_slope == 0.0f;
#if !ZRK_WITH_CUDA
  // Non-null only while CNN_CONV_forward_then is running on this thread; an ordinary forward finds
  // nothing armed and skips this block.
  cnn_conv_then* then = cnn_conv_then_armed();
  if (then != nullptr && c.fused_relu == 0 && ndims == 4 && T == CUDNN_DATA_FLOAT) {
    // The bias is one value per output channel, so its shape is 1 x C x 1 x 1. Without a bias,
    // both the descriptor and the data go in as null below.
    if (c.bias_term == 1) {
      st = cudnnSetTensor4dDescriptor(h.biasTensorDesc, CUDNN_TENSOR_NCHW, T, 1, c.out[1], 1, 1);
      if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensor4dDescriptor", st);
    }
    // With alone set, the destination is the follow-up's own output buffer and c.y is not passed
    // as the output.
    st = host_convolution_bias_then(h.cudnn_handle, h.srcTensorDesc, c.x, h.filterDesc, c.w,
                                    h.convDesc, c.bias_term == 1 ? h.biasTensorDesc : nullptr,
                                    c.bias_term == 1 ? c.bias : nullptr, h.dstTensorDesc,
                                    then->alone ? then->then.out : c.y, &then->then);
    // applied is raised only once the combined call has succeeded, because the caller reads it to
    // learn whether the follow-up has been done.
    if (st == CUDNN_STATUS_SUCCESS) {
      then->applied = 1;
      return CNN_STATUS_OK;
    }
    // NOT_SUPPORTED is not an error here: control falls through to the ordinary convolution with
    // applied still 0. Other statuses end the forward.
    if (st != CUDNN_STATUS_NOT_SUPPORTED)
      return cnn_conv_cudnn_fail("host_convolution_bias_then failed", st);
  }
  // On the host the fused call adds a lone bias in the product's pieces, on
  // the workers, where the launch after the convolution is a pass of its own
  // on this thread; the same bits.
  const bool lone_bias = c.bias_term == 1 && c.fused_relu == 0 && ndims == 4 &&
                         T == CUDNN_DATA_FLOAT &&
                         algo == CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
#else
  // With CUDA, a bias without a ReLU takes the plain convolution followed by
  // CNN_CONV_relu_bias_cuda.
  const bool lone_bias = false;
#endif
  if (plain_relu || lone_bias) {
    if (ndims == 4) {
      st = cudnnSetTensor4dDescriptor(h.biasTensorDesc, CUDNN_TENSOR_NCHW, T, 1, c.out[1], 1, 1);
    } else {
      // The 5-D descriptor needs explicit packed strides. For 64 output channels the dims are {1,
      // 64, 1, 1, 1} and the strides {64, 1, 1, 1, 1}, so neighbouring channels are one element
      // apart.
      const int dims[5] = {1, c.out[1], 1, 1, 1};
      const int strides[5] = {c.out[1], 1, 1, 1, 1};
      st = cudnnSetTensorNdDescriptor(h.biasTensorDesc, T, 5, dims, strides);
    }
    if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensor4dDescriptor", st);
    // A lone bias uses the identity activation, which lets it share the fused call with the ReLU
    // case.
    st = cudnnSetActivationDescriptor(h.activationDesc,
                                      plain_relu ? CUDNN_ACTIVATION_RELU : CUDNN_ACTIVATION_IDENTITY,
                                      CUDNN_NOT_PROPAGATE_NAN, 0.0);
    if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetActivationDescriptor", st);
    // The call also has a z input that is added to the result. It gets the output tensor as a
    // valid argument, but its scale is zero, so old output contents contribute nothing.
    st = cudnnConvolutionBiasActivationForward(
        h.cudnn_handle, &one, h.srcTensorDesc, c.x, h.filterDesc, c.w, h.convDesc, algo,
        h.cudnn_mem, (size_t)ws, &zero, h.dstTensorDesc, c.y, h.biasTensorDesc, c.bias,
        h.activationDesc, h.dstTensorDesc, c.y);
    if (st != CUDNN_STATUS_SUCCESS)
      return cnn_conv_cudnn_fail("cudnnConvolutionBiasActivationForward failed", st);
    return CNN_STATUS_OK;
  }
  st = cudnnConvolutionForward(h.cudnn_handle, &one, h.srcTensorDesc, c.x, h.filterDesc, c.w,
                               h.convDesc, algo, h.cudnn_mem, (size_t)ws, &zero, h.dstTensorDesc,
                               c.y);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnConvolutionForward failed", st);
  // Elements per channel, as the launchers expect. A 5-D output of depth 8 and 14 x 14 gives 14 *
  // 14 * 8 = 1568; a 4-D one leaves the depth out and gives 196.
  int64_t spatial = (int64_t)c.out[3] * c.out[4];
  if (ndims == 5) spatial *= c.out[2];
  float* y = static_cast<float*>(c.y);
  // Works in place on the convolution output. It covers a bias with a leaky ReLU and, where no
  // fused call was taken, a bias alone; fused_relu tells the launcher which.
  if (c.bias_term == 1) {
    const int32_t r = CNN_CONV_relu_bias_cuda(y, y, static_cast<const float*>(c.bias), c.type,
                                              (int32_t)spatial, c.out[1], c.out[0], c.fused_relu,
                                              stream_of(c.cuda), c.relu_slope);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_relu_bias_cuda");
  } else if (c.fused_relu) {
    // A ReLU without a bias lands here even at slope 0, since the fused call requires bias_term to
    // be 1.
    const int32_t r = CNN_CONV_relu_cuda(y, y, c.type, (int32_t)spatial, c.out[1], c.out[0],
                                         stream_of(c.cuda), c.relu_slope);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_relu_cuda");
  }
  return CNN_STATUS_OK;
}

// Reads the source, filter, convolution and destination descriptors from the handle, so they must
// be set first. The size is in bytes and belongs to this algorithm alone; changing the algorithm
// means asking again.
int32_t workspace_of(const cnn_conv_call& c, cudnnConvolutionFwdAlgo_t algo, size_t* ws) {
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const cudnnStatus_t st = cudnnGetConvolutionForwardWorkspaceSize(
      h.cudnn_handle, h.srcTensorDesc, h.filterDesc, h.convDesc, h.dstTensorDesc, algo, ws);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnGetConvolutionForwardWorkspaceSize failed", st);
  return CNN_STATUS_OK;
}

// Shared body of the plain and grouped 3-D forwards, where a group of 1 means plain. It fills the
// handle's descriptors, checks the workspace and leaves execution to run_with_epilogue.
int32_t conv_3d(const cnn_conv_call& c, int32_t group) {
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  // Every type other than FLT32 is described to cuDNN as half, so callers must pass float or half
  // data.
  const cudnnDataType_t T = c.type == CNN_DT_FLT32 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  // Packed strides, built from the innermost axis outward. Dims {2, 16, 8, 14, 14} give {25088,
  // 1568, 196, 14, 1}.
  auto strides = [](const int32_t* d, int* s) {
    s[4] = 1;
    for (int k = 3; k >= 0; --k) s[k] = s[k + 1] * d[k + 1];
  };
  int sx[5], sy[5];
  strides(c.in, sx);
  strides(c.out, sy);
  cudnnStatus_t st = cudnnSetTensorNdDescriptor(h.srcTensorDesc, T, 5, c.in, sx);
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetTensorNdDescriptor(h.dstTensorDesc, T, 5, c.out, sy);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensorNdDescriptor failed", st);
  // Each filter sees only its own group's input channels: 32 inputs in 4 groups give filters 8
  // channels deep. The output count stays whole.
  const int fdims[5] = {c.out[1], group > 1 ? c.in[1] / group : c.in[1], c.kernel[0], c.kernel[1],
                        c.kernel[2]};
  st = cudnnSetFilterNdDescriptor(h.filterDesc, T, CUDNN_TENSOR_NCHW, 5, fdims);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetFilterNdDescriptor failed", st);
  // All three axes are passed, in the order depth, height, width. The 2-D path passes the same
  // arrays from index 1 to leave depth out.
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 3, c.pad, c.stride, c.dilation,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionNdDescriptor failed", st);
  // Declared before the count is set, so every return below, including a failed set, puts the
  // shared descriptor back to 1. Otherwise a later convolution could inherit this layer's groups.
  group_count_reset reset{h.convDesc};
  st = cudnnSetConvolutionGroupCount(h.convDesc, group > 1 ? group : 1);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionGroupCount failed", st);
  // Dilation on a single axis is enough to switch the algorithm. The choice is fixed by this test;
  // cuDNN is not asked for a recommendation as in the 2-D float path.
  const bool dilated = c.dilation[0] > 1 || c.dilation[1] > 1 || c.dilation[2] > 1;
  const cudnnConvolutionFwdAlgo_t algo = dilated ? CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM
                                                 : CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  size_t ws = 0;
  int32_t r = workspace_of(c, algo, &ws);
  if (r != CNN_STATUS_OK) return r;
  // No second algorithm is tried here, so a workspace larger than the pre-allocated one ends the
  // call with an error.
  r = cnn_conv_workspace_fits(c.cuda, ws);
  if (r != CNN_STATUS_OK) return r;
  return run_with_epilogue(c, 5, algo, ws, T);
}

}  // namespace

// Flattens the instance, its model and the layer's blobs into one plain record. The pointers are
// borrowed, so the record must not outlive the layer. Callers may change their copy, as the int8
// path does with x and type, without touching the blobs.
cnn_conv_call cnn_conv_call_of(const cnn_conv_instance* inst, cnn_layer* layer) {
  const cnn_conv_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // The input type alone selects the buffers, so for a half input the output, weights and bias
  // must have their half buffers filled too.
  const bool half = in->type == CNN_DT_FLT16;
  cnn_conv_call c;
  std::memset(&c, 0, sizeof(c));
  c.cuda = layer->cuda_handle;
  c.x = half ? in->gpu_half_data : in->gpu_data;
  c.y = half ? out->gpu_half_data : out->gpu_data;
  c.w = half ? m->weights.gpu_half_data : m->weights.gpu_data;
  c.bias = half ? m->bias.gpu_half_data : m->bias.gpu_data;
  c.type = in->type;
  c.optimal = inst->conv_optimal;
  // Brings both ranks to N, C, D, H, W. A 4-D blob {8, 64, 56, 56} becomes {8, 64, 1, 56, 56}, so
  // height and width sit at indices 3 and 4 either way.
  auto dims = [&](const cnn_blob* b, int32_t* d) {
    d[0] = b->shape[0];
    d[1] = b->shape[1];
    if (b->ndims == 5) {
      d[2] = b->shape[2];
      d[3] = b->shape[3];
      d[4] = b->shape[4];
    } else {
      d[2] = 1;
      d[3] = b->shape[2];
      d[4] = b->shape[3];
    }
  };
  dims(in, c.in);
  dims(out, c.out);
  // For vectorised int8 input the real channel count replaces the one in the shape. The int8 run
  // rounds it up again to its own step, for example 30 to 32.
  if (in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC && in->real_channels > 0)
    c.in[1] = in->real_channels;
  // Index 0 of kernel, stride, pad and dilation is the depth axis. The 2-D calls read from index 1
  // on.
  c.kernel[0] = m->kernel_l;
  c.kernel[1] = m->kernel_h;
  c.kernel[2] = m->kernel_w;
  c.stride[0] = m->stride_l;
  c.stride[1] = m->stride_h;
  c.stride[2] = m->stride_w;
  c.pad[0] = m->pad_l;
  c.pad[1] = m->pad_h;
  c.pad[2] = m->pad_w;
  c.dilation[0] = m->dilation_l;
  c.dilation[1] = m->dilation_h;
  c.dilation[2] = m->dilation_w;
  c.group = m->group;
  c.bias_term = m->bias_term;
  c.fused_relu = inst->fused_relu;
  c.relu_slope = inst->relu_slope;
  c.hw_type = layer->desc->hw_type;
  return c;
}

// Converts a cuDNN status into the library's own code before logging, so callers never see raw
// cuDNN values. The int8 forwards report through it as well.
int32_t cnn_conv_cudnn_fail(const char* text, cudnnStatus_t st) {
  const int32_t r = cnn_error_from_cudnn(st);
  CNN_LOG_STEP(text, r);
  return r;
}

// Compares in bytes against the buffer already held by the handle and never grows it. An exact fit
// passes.
int32_t cnn_conv_workspace_fits(const cuda_handle* cuda, uint64_t need) {
  const uint64_t have = cuda->cudnn_handle.cudnn_mem_size;
  if (need <= have) return CNN_STATUS_OK;
  // Sizes are printed in units of 1048576 bytes, so 268435456 bytes reads as 256 MB.
  std::printf(
      "Error: cudnnConvolutionForward_Kernel requires more workspace (%g MB) than pre-allocated "
      "(%g MB) memory\n",
      (double)need / 1048576.0, (double)have / 1048576.0);
  return CNN_STATUS_BAD_ARG;
}

#if !ZRK_WITH_CUDA
namespace {
// One slot per thread: arming a follow-up here does not affect a convolution running on another
// thread.
thread_local cnn_conv_then* t_then = nullptr;

// Disarms however the forward ends.
struct then_scope {
  explicit then_scope(cnn_conv_then* t) { t_then = t; }
  ~then_scope() { t_then = nullptr; }
};
}  // namespace

cnn_conv_then* cnn_conv_then_armed() { return t_then; }

// Runs the normal forward with a follow-up step armed, so that run_with_epilogue can do both in
// one call. When applied comes back 0 the follow-up has not been carried out, even if the
// convolution itself succeeded.
int32_t CNN_CONV_forward_then(void* priv, cnn_layer* layer, const qdev::host_conv_then* then,
                              int32_t alone, int32_t* applied) {
  if (then == nullptr || applied == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Holds a copy of the follow-up on this stack frame, with applied starting at 0.
  cnn_conv_then armed{*then, alone, 0};
  int32_t r;
  {
    // The inner block ends the scope right after the forward, so the thread's pointer is cleared
    // before armed goes away.
    const then_scope scope(&armed);
    r = CNN_CONV_forward(priv, layer);
  }
  *applied = r == CNN_STATUS_OK ? armed.applied : 0;
  return r;
}
#endif

extern "C" {

// 2-D convolution without groups, for float or half data. It fills the descriptors, settles the
// algorithm, falls back to a leaner one when the workspace is too large, then hands over to
// run_with_epilogue. The dequantised int8 path uses it too.
int32_t cnn_conv_forward_cudnn(const cnn_conv_call* call) {
  const cnn_conv_call& c = *call;
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const cudnnDataType_t T = c.type == CNN_DT_FLT32 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  // Index 2, the depth, is skipped, since a 4-D blob carries 1 there.
  cudnnStatus_t st = cudnnSetTensor4dDescriptor(h.srcTensorDesc, CUDNN_TENSOR_NCHW, T, c.in[0],
                                                c.in[1], c.in[3], c.in[4]);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetTensor4dDescriptor(h.dstTensorDesc, CUDNN_TENSOR_NCHW, T, c.out[0], c.out[1],
                                    c.out[3], c.out[4]);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensorNdDescriptor failed", st);
  st = cudnnSetFilter4dDescriptor(h.filterDesc, T, CUDNN_TENSOR_NCHW, c.out[1], c.in[1],
                                  c.kernel[1], c.kernel[2]);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetFilter4dDescriptor failed", st);
  // A stored choice counts only when both flags are set. CNN_CONV_forward_int8 clears choice
  // before its float run, which turns this off.
  const bool stored = c.optimal.use != 0 && c.optimal.choice != 0;
  // A stored choice can request a compute type different from the data type, such as float
  // arithmetic on half data. Without one the two are the same.
  const cudnnDataType_t compute =
      stored ? (c.optimal.math == 1 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF) : T;
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, c.pad + 1, c.stride + 1, c.dilation + 1,
                                       CUDNN_CROSS_CORRELATION, compute);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionNdDescriptor failed", st);
  // For hw_type 2 cuDNN may convert operands to a narrower type in order to use tensor cores;
  // other hardware keeps the default arithmetic.
  st = cudnnSetConvolutionMathType(
      h.convDesc, c.hw_type == 2 ? CUDNN_TENSOR_OP_MATH_ALLOW_CONVERSION : CUDNN_DEFAULT_MATH);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionNdDescriptor failed", st);

  // Stays in force for half data that has no stored choice. Float data replaces it with cuDNN's
  // recommendation.
  cudnnConvolutionFwdAlgo_t algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  if (c.type != CNN_DT_FLT32) {
    if (stored) algo = (cudnnConvolutionFwdAlgo_t)c.optimal.algo;
  } else {
    int got = 0;
    cudnnConvolutionFwdAlgoPerf_t perf;
    std::memset(&perf, 0, sizeof(perf));
    // Asks for a single candidate, the first in cuDNN's ranking, for the descriptors just set.
    st = cudnnGetConvolutionForwardAlgorithm_v7(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                                h.convDesc, h.dstTensorDesc, 1, &got, &perf);
    if (st != CUDNN_STATUS_SUCCESS || got != 1)
      return cnn_conv_cudnn_fail("cudnnGetConvolutionForwardAlgorithm_v7 failed",
                                 st != CUDNN_STATUS_SUCCESS ? st : CUDNN_STATUS_SUCCESS);
    // The candidate carries a status of its own, separate from that of the query, so both are
    // checked before its algorithm is used.
    if (perf.status != CUDNN_STATUS_SUCCESS) {
      CNN_LOG_STEP("ret_algo_cnt.status != CUDNN_STATUS_SUCCESS", CNN_STATUS_CUDNN_BASE);
      return CNN_STATUS_CUDNN_BASE;
    }
    algo = perf.algo;
  }
  size_t ws = 0;
  int32_t r = workspace_of(c, algo, &ws);
  if (r != CNN_STATUS_OK) return r;
  // An oversized workspace is not yet a failure: IMPLICIT_GEMM is tried instead and its size
  // queried afresh, as the earlier figure belongs to the other algorithm. The call fails only if
  // that does not fit either.
  if (ws > h.cudnn_mem_size) {
    algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM;
    r = workspace_of(c, algo, &ws);
    if (r != CNN_STATUS_OK) return r;
    r = cnn_conv_workspace_fits(c.cuda, ws);
    if (r != CNN_STATUS_OK) return r;
  }
  return run_with_epilogue(c, 4, algo, ws, T);
}

int32_t cnn_conv_3d_forward_cudnn(const cnn_conv_call* call) { return conv_3d(*call, 1); }

// Passes the real group count, where the plain 3-D entry point passes 1 whatever the call says.
int32_t cnn_conv_3d_group_forward_cudnn(const cnn_conv_call* call) {
  return conv_3d(*call, call->group);
}

// Checks the layout, flattens the layer into a call and runs it. Only plain NCHW is accepted; the
// ZIP layout differs from other refusals just in the logged text.
int32_t CNN_CONV_forward_normal(cnn_conv_instance* inst, cnn_layer* layer) {
  const int32_t format = layer->input_blobs[0]->format;
  if (format != CNN_FORMAT_NCHW) {
    CNN_LOG_STEP(format == CNN_FORMAT_NCHW_ZIP ? "not implement" : "not support",
                 CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const cnn_conv_call c = cnn_conv_call_of(inst, layer);
  const int32_t r = cnn_conv_forward_cudnn(&c);
  if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_forward_cudnn failed");
  return CNN_STATUS_OK;
}

int32_t CNN_CONV_forward_3d(cnn_conv_instance* inst, cnn_layer* layer) {
  if (layer->input_blobs[0]->format != CNN_FORMAT_NCHW)
    return fail(CNN_STATUS_NOT_SUPPORT, "not support");
  const cnn_conv_call c = cnn_conv_call_of(inst, layer);
  // A group count of 0 or 1 takes the plain entry point.
  const int32_t r =
      inst->model->group > 1 ? cnn_conv_3d_group_forward_cudnn(&c) : cnn_conv_3d_forward_cudnn(&c);
  if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_forward_cudnn failed");
  return CNN_STATUS_OK;
}

// Grouped 2-D forward. The ReLU and its slope go along with the call, so no epilogue follows here.
int32_t CNN_CONV_forward_group(cnn_conv_instance* inst, cnn_layer* layer) {
  if (layer->input_blobs[0]->format != CNN_FORMAT_NCHW)
    return fail(CNN_STATUS_NOT_SUPPORT, "not support");
  const cnn_conv_call c = cnn_conv_call_of(inst, layer);
  const cnn_conv_model* m = inst->model;
  const int32_t r = QOR_GROUP_CONV_Process(
      c.cuda, c.x, c.w, c.bias, c.y, c.type, 0, &inst->conv_optimal, m->group, c.in[0], c.in[1],
      c.in[3], c.in[4], c.out[0], c.out[1], c.out[3], c.out[4], m->kernel_h, m->kernel_w,
      m->stride_h, m->stride_w, m->pad_h, m->pad_w, m->dilation_h, m->dilation_w, m->bias_term,
      inst->fused_relu, inst->relu_slope);
  if (r != CNN_STATUS_OK) return fail(r, "QOR_GROUP_CONV_Process");
  return CNN_STATUS_OK;
}


// Entry point of the layer. It validates the arguments once, so the handlers below use the
// instance, model, input and handle without testing them again, then picks one handler.
int32_t CNN_CONV_forward(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<cnn_conv_instance*>(priv);
  if (inst == nullptr || layer == nullptr || layer->desc == nullptr || inst->model == nullptr ||
      layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->cuda_handle == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const cnn_conv_model* m = inst->model;
  // Recorded before the empty-output return, so the method is set even when nothing is computed.
  inst->method = CNN_CONV_METHOD_CUDNN;
  // An empty output (a kernel larger than the padded input) has nothing to compute.
  if (cnn_blob_count(&layer->output_blobs[0]) == 0) return CNN_STATUS_OK;
  // Runs before the dispatch, so a layout it refuses reaches none of the handlers.
  int32_t r = cnn_conv_layout_limits(m, layer->input_blobs[0], &layer->output_blobs[0]);
  if (r != CNN_STATUS_OK) return r;
  // The order of the tests matters: a 3-D model goes to the 3-D handler even when it has groups,
  // and that handler splits the grouped case itself.
  if (m->is_3d) {
    r = CNN_CONV_forward_3d(inst, layer);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_normal_3d_conv_forward_cuda failed.");
  } else if (m->group > 1) {
    // Tested inside the group branch because the int8 handler sets a group count of 1 and would
    // not honour the groups.
    if (m->is_quantized) return fail(CNN_STATUS_NOT_SUPPORT, "not support int8 group conv");
    r = CNN_CONV_forward_group(inst, layer);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_group_conv_forward_cuda");
  } else if (m->is_quantized) {
    r = CNN_CONV_forward_int8(inst, layer);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_int8_conv_forward_cuda");
  } else {
    r = CNN_CONV_forward_normal(inst, layer);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_normal_conv_forward_cuda");
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
