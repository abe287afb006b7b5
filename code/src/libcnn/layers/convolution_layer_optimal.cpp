// Convolution services of the net: the optimal-configuration prediction
// (depthwise variant timing) and the cuDNN work-space need of one layer.
#include <cstring>

#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/convolution_layer_cudnn.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

using namespace qdev;

namespace {

// Answer for failed setters and queries, starting result in float_2d, and the ceiling above which
// a WINOGRAD size is ignored. The fused-ops path of quantised_2d is the exception: its failures
// return a status instead.
constexpr uint32_t kDefault = CNN_CONV_DEFAULT_WORKSPACE;

// Rounds v up to a multiple of k by integer division, for v >= 0 and k > 0: (33, 32) gives 64 / 32
// * 32 = 64, while (32, 32) gives 63 / 32 * 32 = 32.
int32_t round_to(int32_t v, int32_t k) { return (v + k - 1) / k * k; }

// True when each group has one input and one output channel. A layer with one channel in, one out
// and group 1 passes too, so float_2d also tests group >= 2.
bool depthwise(const cnn_conv_model* m, int32_t in_c) {
  return in_c == m->group && m->group == m->num_output;
}

// Reports the cuDNN status and answers with the default size. The mapped status that
// cnn_conv_cudnn_fail returns is dropped, because the callers return a byte count and not a
// status.
uint32_t failed(const char* text, cudnnStatus_t st) {
  cnn_conv_cudnn_fail(text, st);
  return kDefault;
}

// The four algorithms' sizes: failing queries are skipped, WINOGRAD beyond
// the default too; the first accepted size replaces start, later ones raise
// the result.
uint64_t largest_of_four(cnn_cudnn_handle& h, uint64_t start, bool* any) {
  const cudnnConvolutionFwdAlgo_t algos[] = {
      CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM,
      CUDNN_CONVOLUTION_FWD_ALGO_DIRECT, CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD};
  uint64_t result = start;
  for (cudnnConvolutionFwdAlgo_t a : algos) {
    size_t size = 0;
    if (cudnnGetConvolutionForwardWorkspaceSize(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                                h.convDesc, h.dstTensorDesc, a,
                                                &size) != CUDNN_STATUS_SUCCESS)
      continue;
    // An oversized WINOGRAD need is left out of the maximum, so that one algorithm cannot push the
    // result above the default.
    if (a == CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD && size > kDefault) continue;
    // With start at the default and accepted sizes 1000 then 5000, the result goes to 1000 and
    // then 5000, so it may end below the default. Since any belongs to the caller, a second call
    // compares with the first call's result instead of replacing it.
    result = *any ? (size > result ? size : result) : size;
    *any = true;
  }
  return result;
}

// Fills the descriptors of the shared cuDNN handle for a 2-D float layer, then asks for the sizes,
// so whatever those descriptors held before is overwritten. Shapes are five long with depth at
// index 2, which is why 2-D code reads indices 0, 1, 3 and 4.
uint32_t float_2d(const cnn_conv_call& c, const cnn_conv_model* m) {
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const bool half = c.type == CNN_DT_FLT16;
  // A grouped depthwise layer needs no cuDNN work space and leaves the descriptors untouched. This
  // test comes before the fp16 one, so an fp16 depthwise layer gets 0 and not the default.
  if (m->group >= 2 && depthwise(m, c.in[1])) return 0;
  if (half && m->group >= 2) return kDefault;
  const cudnnDataType_t T = half ? CUDNN_DATA_HALF : CUDNN_DATA_FLOAT;
  const int32_t g = m->group;
  cudnnStatus_t st;
  // The grouped branch spells out the strides of a packed NCHW tensor: for 2 x 8 x 4 x 5 they are
  // 160, 20, 5 and 1. The other branch lets cuDNN derive them.
  if (g > 1) {
    const int32_t* i = c.in;
    const int32_t* o = c.out;
    st = cudnnSetTensor4dDescriptorEx(h.srcTensorDesc, T, i[0], i[1], i[3], i[4],
                                      i[1] * i[3] * i[4], i[3] * i[4], i[4], 1);
    if (st == CUDNN_STATUS_SUCCESS)
      st = cudnnSetTensor4dDescriptorEx(h.dstTensorDesc, T, o[0], o[1], o[3], o[4],
                                        o[1] * o[3] * o[4], o[3] * o[4], o[4], 1);
  } else {
    st = cudnnSetTensor4dDescriptor(h.srcTensorDesc, CUDNN_TENSOR_NCHW, T, c.in[0], c.in[1],
                                    c.in[3], c.in[4]);
    if (st == CUDNN_STATUS_SUCCESS)
      st = cudnnSetTensor4dDescriptor(h.dstTensorDesc, CUDNN_TENSOR_NCHW, T, c.out[0], c.out[1],
                                      c.out[3], c.out[4]);
  }
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetTensor4dDescriptor", st);
  // A filter sees only its own group's inputs, hence the division: 64 input channels in 4 groups
  // give filters 16 channels deep. kernel[0] is the depth and is not used here.
  st = cudnnSetFilter4dDescriptor(h.filterDesc, T, CUDNN_TENSOR_NCHW, c.out[1], c.in[1] / g,
                                  c.kernel[1], c.kernel[2]);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetFilter4dDescriptor", st);
  // The compute types to try. An fp16 layer is measured with half and then with float
  // accumulation, and the result covers both; an fp32 layer makes one pass.
  const cudnnDataType_t passes[2] = {half ? CUDNN_DATA_HALF : CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT};
  uint64_t result = kDefault;
  bool any = false;
  for (int p = 0; p < (half ? 2 : 1); ++p) {
    // The + 1 skips the depth entry of the three-element arrays; conv_3d passes the same arrays
    // from their start.
    st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, c.pad + 1, c.stride + 1, c.dilation + 1,
                                         CUDNN_CROSS_CORRELATION, passes[p]);
    if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionNdDescriptor", st);
    // Allowing conversion lets cuDNN run fp32 data on Tensor Cores by narrowing it. The math type
    // is set before the query because the size is computed from the convolution descriptor as it
    // stands.
    st = cudnnSetConvolutionMathType(h.convDesc, c.hw_type == 2
                                                     ? CUDNN_TENSOR_OP_MATH_ALLOW_CONVERSION
                                                     : CUDNN_DEFAULT_MATH);
    if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionMathType", st);
    st = cudnnSetConvolutionGroupCount(h.convDesc, g);
    if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionGroupCount failed", st);
    result = largest_of_four(h, result, &any);
    // The descriptor outlives this call, so the group count goes back to 1 and does not leak into
    // the next use of the handle.
    st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
    if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionGroupCount failed", st);
  }
  // Still the default if no query was accepted. A size beyond 32 bits is pinned to the maximum: a
  // plain cast would turn 5 GiB into 1 GiB.
  return result > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)result;
}

// Size for a single algorithm, from descriptors the caller has already filled in. A failing query
// yields the default, so the caller can go on to restore the group count.
uint32_t one_algo(cnn_cudnn_handle& h, cudnnConvolutionFwdAlgo_t algo) {
  size_t size = 0;
  const cudnnStatus_t st = cudnnGetConvolutionForwardWorkspaceSize(
      h.cudnn_handle, h.srcTensorDesc, h.filterDesc, h.convDesc, h.dstTensorDesc, algo, &size);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnGetConvolutionForwardWorkspaceSize", st);
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)size;
}

// Work space of a 3-D layer. A type other than fp32 is described as half, while the accumulation
// type is float in both cases.
uint32_t conv_3d(const cnn_conv_call& c, const cnn_conv_model* m) {
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const cudnnDataType_t T = c.type == CNN_DT_FLT32 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  // Packed row-major strides, built from the last axis backwards: dimensions 2, 3, 4, 5, 6 give
  // 360, 120, 30, 6, 1.
  auto strides = [](const int32_t* d, int* s) {
    s[4] = 1;
    for (int k = 3; k >= 0; --k) s[k] = s[k + 1] * d[k + 1];
  };
  int sx[5], sy[5];
  strides(c.in, sx);
  strides(c.out, sy);
  cudnnStatus_t st = cudnnSetTensorNdDescriptor(h.srcTensorDesc, T, 5, c.in, sx);
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetTensorNdDescriptor(h.dstTensorDesc, T, 5, c.out, sy);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetTensorNdDescriptor", st);
  // A group count of 0 or less is treated as 1, which keeps the division below defined.
  const int32_t g = m->group > 1 ? m->group : 1;
  const int fdims[5] = {c.out[1], c.in[1] / g, c.kernel[0], c.kernel[1], c.kernel[2]};
  st = cudnnSetFilterNdDescriptor(h.filterDesc, T, CUDNN_TENSOR_NCHW, 5, fdims);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetFilterNdDescriptor", st);
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 3, c.pad, c.stride, c.dilation,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionNdDescriptor", st);
  st = cudnnSetConvolutionGroupCount(h.convDesc, g);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionGroupCount failed", st);
  // The query has to run while the real group count is set. Its answer is kept so that the count
  // can be reset before returning.
  const uint32_t r = one_algo(h, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM);
  st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionGroupCount failed", st);
  return r;
}

// Describes a tensor whose channels are packed in vectors. c counts single channels, not vectors,
// and has to be a multiple of the vector width of t; quantised_2d rounds it up first.
cudnnStatus_t set_vect(cudnnTensorDescriptor_t d, cudnnDataType_t t, int n, int c, int h, int w) {
  const int dims[4] = {n, c, h, w};
  return cudnnSetTensorNdDescriptorEx(d, CUDNN_TENSOR_NCHW_VECT_C, t, 4, dims);
}

// Work space of an int8 2-D layer. hw_type 2 selects vectors of 32 channels, other values vectors
// of 4. With quanti_mode 1 on hw_type 2 the size comes from a fused-ops plan, otherwise from a
// plain convolution query.
uint32_t quantised_2d(const cnn_conv_call& c, const cnn_conv_model* m) {
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const bool tc = c.hw_type == 2;
  if (!tc && m->group >= 2) {
    CNN_LOG_STEP("group conv int8 unsupport", CNN_STATUS_NOT_SUPPORT);
    return kDefault;
  }
  const int32_t step = tc ? 32 : 4;
  const cudnnDataType_t t = tc ? CUDNN_DATA_INT8x32 : CUDNN_DATA_INT8x4;
  // Padded channel counts: 35 channels become 64 in steps of 32, or 36 in steps of 4. Tensors and
  // filter have to use the same padded counts to match each other.
  const int32_t cin = round_to(c.in[1], step), k = round_to(c.out[1], step);
  const bool alpha_tc = tc && m->quanti_mode == 1;
  cudnnStatus_t st = set_vect(h.srcTensorDesc, t, c.in[0], cin, c.in[3], c.in[4]);
  if (st == CUDNN_STATUS_SUCCESS)
    st = set_vect(h.dstTensorDesc, t, c.out[0], k, c.out[3], c.out[4]);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetTensorNdDescriptorEx", st);
  st = cudnnSetFilter4dDescriptor(h.filterDesc, t, CUDNN_TENSOR_NCHW_VECT_C, k, cin, c.kernel[1],
                                  c.kernel[2]);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetFilter4dDescriptor", st);
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, c.pad + 1, c.stride + 1, c.dilation + 1,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_INT32);
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetConvolutionMathType(h.convDesc, tc ? CUDNN_TENSOR_OP_MATH : CUDNN_DEFAULT_MATH);
  // With CUDNN_NO_REORDER cuDNN does not rearrange filter and bias itself, so they must already be
  // in the order its int8x32 kernels expect.
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetConvolutionReorderType(h.convDesc, tc ? CUDNN_NO_REORDER : CUDNN_DEFAULT_REORDER);
  if (st != CUDNN_STATUS_SUCCESS) return failed("cudnnSetConvolutionNdDescriptor", st);
  if (!alpha_tc) return one_algo(h, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM);

  // The fused-ops plan: its failure is a mapped status, which the net's
  // signed maximum never takes.
  st = cudnnSetTensor4dDescriptor(h.alphaTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, k, 1,
                                  1);
  // Scale and bias hold one float per padded output channel, k in total. Without a bias term the
  // descriptor is left alone and the table below passes null in its place.
  if (st == CUDNN_STATUS_SUCCESS && m->bias_term == 1)
    st = cudnnSetTensor4dDescriptor(h.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, k,
                                    1, 1);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetActivationDescriptor(h.activationDesc, CUDNN_ACTIVATION_IDENTITY,
                                      CUDNN_NOT_PROPAGATE_NAN, 0.0);
  // The parameter pack takes placeholders by address, so these two need to be named variables that
  // live until the loop has run.
  const cudnnFusedOpsPointerPlaceHolder_t aligned = CUDNN_PTR_16B_ALIGNED;
  const cudnnFusedOpsPointerPlaceHolder_t none = CUDNN_PTR_NULL;
  struct {
    cudnnFusedOpsConstParamLabel_t label;
    const void* value;
  } const attrs[] = {
      {CUDNN_PARAM_XDESC, nullptr},
      {CUDNN_PARAM_XDESC, h.srcTensorDesc},
      {CUDNN_PARAM_XDATA_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_WDESC, h.filterDesc},
      {CUDNN_PARAM_WDATA_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_CONV_DESC, h.convDesc},
      {CUDNN_PARAM_BN_EQSCALEBIAS_DESC, h.alphaTensorDesc},
      {CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER, m->bias_term == 1 ? &aligned : &none},
      {CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC, m->bias_term == 1 ? h.biasTensorDesc : nullptr},
      {CUDNN_PARAM_ACTIVATION_DESC, h.activationDesc},
      {CUDNN_PARAM_YDESC, h.dstTensorDesc},
      {CUDNN_PARAM_YDATA_PLACEHOLDER, &aligned},
  };
  // A failure in the setters above also ends the loop at its first step, so st keeps the first
  // error and no plan is made from a half-filled pack.
  for (const auto& a : attrs) {
    if (st != CUDNN_STATUS_SUCCESS) break;
    st = cudnnSetFusedOpsConstParamPackAttribute(h.convConstPack, a.label, a.value);
  }
  size_t size = 0;
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnMakeFusedOpsPlan(h.cudnn_handle, h.convPlan, h.convConstPack, &size);
  if (st != CUDNN_STATUS_SUCCESS) {
    // Unlike failed(), this hands back the status bits themselves: a status of -5 would travel as
    // 4294967291 and read as -5 again once cast to signed.
    const int32_t r = cnn_conv_cudnn_fail("cudnnMakeFusedOpsPlan", st);
    return (uint32_t)r;
  }
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)size;
}

}  // namespace

extern "C" {

int32_t CNN_CONV_predict_cudnnOptimalAlgo(cnn_layer* layer, cnn_conv_instance* inst,
                                          cnn_conv_optimal* optimal) {
  if (layer == nullptr || inst == nullptr || optimal == nullptr || inst->model == nullptr ||
      layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Cleared before the eligibility test, so a layer that is not timed returns OK with choice 0.
  optimal->choice = 0;
  const cnn_conv_model* m = inst->model;
  const cnn_conv_call c = cnn_conv_call_of(inst, layer);
  // Timing is done for depthwise layers with equal strides and no dilation. 32 channels in 32
  // groups with stride 2 x 2 go on; the same layer with stride 2 x 1 stops here.
  if (m->stride_h != m->stride_w || !depthwise(m, c.in[1]) || m->dilation_h != 1 ||
      m->dilation_w != 1)
    return CNN_STATUS_OK;
  const int32_t r = QOR_GROUP_CONV_Predict(
      c.x, c.w, c.bias, c.y, c.type, layer->input_blobs[0]->format, optimal, m->group, c.in[0],
      c.in[1], c.in[3], c.in[4], c.out[0], c.out[1], c.out[3], c.out[4], m->kernel_h,
      m->kernel_w, m->stride_h, m->stride_w, m->pad_h, m->pad_w, m->dilation_h, m->dilation_w,
      m->bias_term, inst->fused_relu);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("QOR_GROUP_CONV_Predict failed", r);
    return r;
  }
  return CNN_STATUS_OK;
}

uint32_t CNN_CONV_get_workspace_size(const void* /*net*/, cuda_handle* cuda,
                                     const cnn_conv_model* model, cnn_layer* layer) {
  if (cuda == nullptr || model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return kDefault;
  }
  // A stand-alone instance on the stack carries the model into the shape and call helpers, so a
  // size can be computed before the layer is created. Zeroing it keeps its other fields from
  // holding garbage.
  cnn_conv_instance scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  scratch.model = const_cast<cnn_conv_model*>(model);
  if (!model->is_3d && CNN_CONV_compute_in_out_shape(&scratch, layer) != CNN_STATUS_OK)
    return kDefault;
  cnn_conv_call c = cnn_conv_call_of(&scratch, layer);
  // The helpers write their descriptors through this handle, so it has to be set before any of
  // them runs.
  c.cuda = cuda;
  // The 3-D test comes first, so a model marked both 3-D and quantised is sized by conv_3d.
  if (model->is_3d) return conv_3d(c, model);
  if (model->is_quantized) return quantised_2d(c, model);
  return float_2d(c, model);
}

}  // extern "C"
