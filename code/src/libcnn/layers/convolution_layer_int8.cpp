// Convolution forward of the quantised types: the dequantised float run,
// and the int8 runs in the vec4 (ordinary) and vec32 (tensor-core) layouts,
// with one fixed-point length per layer or one alpha per filter.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/convolution_layer_cudnn.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

using namespace qdev;

// One int8 run: the call plus what the int8 wrappers add.
struct cnn_conv_int8_run {
  // Held by value, so the int8 handler can point x at a converted buffer without changing the
  // input blob.
  cnn_conv_call c;
  // Must match the layout of the run: 4 for the vec4 forwards, 32 for the tensor-core ones.
  int32_t step;       // channel rounding: 4 or 32
  int32_t relu;       // the following ReLU is applied here
  int32_t shift;      // P = fl_params - fl_layer_out + fl_layer_in
  // Points into the model's bias blob and is not owned by the run.
  const float* alpha; // per-filter scales (alpha mode)
  float* acc;         // float accumulators (vec4 alpha mode)
  // The model's negative_expand, passed on to the trim that writes the int8 output in vec4 alpha
  // mode.
  int32_t ext;
};

namespace {

using int8_run = cnn_conv_int8_run;

int32_t fail(int32_t code, const char* step) {
  CNN_LOG_STEP(step, code);
  return code;
}

// Rounds up to a multiple of k: 30 becomes 32 for either step, 33 becomes 36 for step 4 and 64 for
// step 32, and 0 stays 0. Needs v not negative and k positive.
int32_t round_to(int32_t v, int32_t k) { return (v + k - 1) / k * k; }

// c counts single channels, not vectors, and callers pass it already rounded to the vector width.
// Strides are left for cuDNN to derive.
cudnnStatus_t set_vect(cudnnTensorDescriptor_t d, cudnnDataType_t t, int n, int c, int h, int w) {
  const int dims[4] = {n, c, h, w};
  return cudnnSetTensorNdDescriptorEx(d, CUDNN_TENSOR_NCHW_VECT_C, t, 4, dims);
}

// Input, filter and convolution descriptors of an int8 run; the output
// descriptor is the caller's. k is the filter's output channel count.
int32_t describe(const int8_run& r, int32_t k, bool tensor_core) {
  // The descriptors live on the shared handle, so they are all rewritten for each run and stay
  // valid until the next convolution uses them.
  const cnn_conv_call& c = r.c;
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  const cudnnDataType_t t = tensor_core ? CUDNN_DATA_INT8x32 : CUDNN_DATA_INT8x4;
  // Input channels are padded to full vectors: 3 channels are described as 4 in vec4 and as 32 in
  // vec32. Data and filters must be stored with the same padding.
  const int32_t cin = round_to(c.in[1], r.step);
  cudnnStatus_t st = set_vect(h.srcTensorDesc, t, c.in[0], cin, c.in[3], c.in[4]);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensorNdDescriptorEx", st);
  st = cudnnSetFilter4dDescriptor(h.filterDesc, t, CUDNN_TENSOR_NCHW_VECT_C, k, cin, c.kernel[1],
                                  c.kernel[2]);
  if (st != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetFilter4dDescriptor", st);
  // Products of int8 values are summed in 32-bit integers. The arrays start at index 1 because
  // index 0 is the depth axis.
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, c.pad + 1, c.stride + 1, c.dilation + 1,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_INT32);
  // Each step runs only if the one before succeeded, so the single check below reports the first
  // failure.
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetConvolutionMathType(h.convDesc,
                                     tensor_core ? CUDNN_TENSOR_OP_MATH : CUDNN_DEFAULT_MATH);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionNdDescriptor failed", st);
  // NO_REORDER tells cuDNN that the filter and bias are already in the order tensor cores need, so
  // it skips its own reordering. Weights for the tensor-core runs must have been prepared that way
  // beforehand.
  st = cudnnSetConvolutionReorderType(h.convDesc,
                                      tensor_core ? CUDNN_NO_REORDER : CUDNN_DEFAULT_REORDER);
  if (st != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetConvolutionReorderType failed", st);
  return CNN_STATUS_OK;
}

// The identity activation stands for no ReLU, so the fused calls need no separate form for that
// case.
int32_t set_activation(cnn_cudnn_handle& h, int32_t relu) {
  const cudnnStatus_t st = cudnnSetActivationDescriptor(
      h.activationDesc, relu ? CUDNN_ACTIVATION_RELU : CUDNN_ACTIVATION_IDENTITY,
      CUDNN_NOT_PROPAGATE_NAN, 0.0);
  return st == CUDNN_STATUS_SUCCESS ? CNN_STATUS_OK
                                    : cnn_conv_cudnn_fail("cudnnSetActivationDescriptor", st);
}

// One fixed-point length: int8 output scaled by 2^-P, with bias and ReLU in
// one call when either is asked for.
int32_t int8_single(const int8_run& r, bool tensor_core) {
  const cnn_conv_call& c = r.c;
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  // The output is written in full vectors too: 30 filters are described as 32, so c.y needs room
  // for the padded channels.
  const int32_t k = round_to(c.out[1], r.step);
  int32_t st = describe(r, k, tensor_core);
  if (st != CNN_STATUS_OK) return st;
  cudnnStatus_t s = set_vect(h.dstTensorDesc, tensor_core ? CUDNN_DATA_INT8x32 : CUDNN_DATA_INT8x4,
                             c.out[0], k, c.out[3], c.out[4]);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensorNdDescriptorEx", s);
  const cudnnConvolutionFwdAlgo_t algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  // Only the vec4 run queries the size it needs and checks that it fits. The tensor-core run
  // passes the full size of the pre-allocated buffer.
  size_t ws = h.cudnn_mem_size;
  if (!tensor_core) {
    s = cudnnGetConvolutionForwardWorkspaceSize(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                                h.convDesc, h.dstTensorDesc, algo, &ws);
    if (s != CUDNN_STATUS_SUCCESS)
      return cnn_conv_cudnn_fail("cudnnGetConvolutionForwardWorkspaceSize failed", s);
    st = cnn_conv_workspace_fits(c.cuda, ws);
    if (st != CNN_STATUS_OK) return st;
  }
  // Brings the integer sums to the output's fixed-point length. A shift of 9 gives 1/512 =
  // 0.001953125; a negative shift scales up, so -1 gives 2.
  const float one_over = std::ldexp(1.0f, -r.shift);
  const float zero = 0.0f;
  if (c.bias_term || r.relu) {
    // The bias stays in float although the tensors are int8, and is described with the padded
    // channel count k.
    s = cudnnSetTensor4dDescriptor(h.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, k, 1,
                                   1);
    if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensor4dDescriptor", s);
    st = set_activation(h, r.relu);
    if (st != CNN_STATUS_OK) return st;
    // The scale applies to the convolution sums before the bias is added, so the bias must already
    // be in output units. The z input has a zero scale, and the output tensor only fills its
    // place.
    s = cudnnConvolutionBiasActivationForward(
        h.cudnn_handle, &one_over, h.srcTensorDesc, c.x, h.filterDesc, c.w, h.convDesc, algo,
        h.cudnn_mem, ws, &zero, h.dstTensorDesc, c.y, h.biasTensorDesc, c.bias, h.activationDesc,
        h.dstTensorDesc, c.y);
    if (s != CUDNN_STATUS_SUCCESS)
      return cnn_conv_cudnn_fail("cudnnConvolutionBiasActivationForward failed", s);
    return CNN_STATUS_OK;
  }
  // With neither bias nor ReLU the scaled convolution writes the int8 output directly.
  s = cudnnConvolutionForward(h.cudnn_handle, &one_over, h.srcTensorDesc, c.x, h.filterDesc, c.w,
                              h.convDesc, algo, h.cudnn_mem, ws, &zero, h.dstTensorDesc, c.y);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnConvolutionForward failed", s);
  return CNN_STATUS_OK;
}

// Alpha per filter, ordinary mode: float accumulators, then bias, alpha,
// ReLU and the trim into vec4 int8.
int32_t int8_alpha_vec4(const int8_run& r) {
  const cnn_conv_call& c = r.c;
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  // The filter count is not rounded here, because the accumulators are plain NCHW floats and not
  // vectors. The input side is still padded inside describe.
  int32_t st = describe(r, c.out[1], false);
  if (st != CNN_STATUS_OK) return st;
  // Describes r.acc, not the layer's output, so that buffer must hold N * C * H * W floats.
  cudnnStatus_t s = cudnnSetTensor4dDescriptor(h.dstTensorDesc, CUDNN_TENSOR_NCHW,
                                               CUDNN_DATA_FLOAT, c.out[0], c.out[1], c.out[3],
                                               c.out[4]);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensor4dDescriptor", s);
  const cudnnConvolutionFwdAlgo_t algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  size_t ws = 0;
  s = cudnnGetConvolutionForwardWorkspaceSize(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                              h.convDesc, h.dstTensorDesc, algo, &ws);
  if (s != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnGetConvolutionForwardWorkspaceSize failed", s);
  // Checked before the run, since the handle's workspace is a fixed buffer shared by its
  // convolutions.
  st = cnn_conv_workspace_fits(c.cuda, ws);
  if (st != CNN_STATUS_OK) return st;
  const float one = 1.0f, zero = 0.0f;
  // The scale is 1 because each filter has its own alpha, which a single scalar cannot express.
  // Scaling is left to the next step.
  s = cudnnConvolutionForward(h.cudnn_handle, &one, h.srcTensorDesc, c.x, h.filterDesc, c.w,
                              h.convDesc, algo, h.cudnn_mem, ws, &zero, h.dstTensorDesc, r.acc);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnConvolutionForward failed", s);
  // Reads the float accumulators and writes the int8 result to c.y. It must follow the convolution
  // on the same stream, as it consumes that output.
  st = CNN_BASE_add_bias_alpha_trim_vec(r.acc, static_cast<const float*>(c.bias), r.alpha,
                                        static_cast<int8_t*>(c.y), c.out[0], c.out[1], c.out[3],
                                        c.out[4], c.bias_term, r.relu,
                                        c.cuda->stream.qor_stream_handle, 1, r.ext);
  if (st != CNN_STATUS_OK) return fail(st, "CNN_BASE_add_bias_alpha_trim_vec");
  return CNN_STATUS_OK;
}

// Alpha per filter, tensor-core mode: the fused-ops plan.
int32_t int8_alpha_vec32(const int8_run& r) {
  const cnn_conv_call& c = r.c;
  cnn_cudnn_handle& h = c.cuda->cudnn_handle;
  // Alpha, bias and output are all described with this padded count, so the scale and bias arrays
  // need entries for the padding channels: 40 filters take 64.
  const int32_t k = round_to(c.out[1], 32);
  int32_t st = describe(r, k, true);
  if (st != CNN_STATUS_OK) return st;
  cudnnStatus_t s = set_vect(h.dstTensorDesc, CUDNN_DATA_INT8x32, c.out[0], k, c.out[3], c.out[4]);
  // One scale per filter, as 1 x k x 1 x 1. As in describe, later steps are skipped once one has
  // failed.
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensor4dDescriptor(h.alphaTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, k,
                                   1, 1);
  if (s == CUDNN_STATUS_SUCCESS && c.bias_term == 1)
    s = cudnnSetTensor4dDescriptor(h.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, k, 1,
                                   1);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnSetTensor4dDescriptor", s);
  st = set_activation(h, r.relu);
  if (st != CNN_STATUS_OK) return st;

  // The parameter packs and the plan belong to the handle and are reused by later layers. Every
  // attribute is therefore written on each run, including null values for a missing bias, so
  // nothing stays behind from the previous layer.
  cudnnFusedOpsConstParamPack_t cp = h.convConstPack;
  s = cudnnSetFusedOpsConstParamPackAttribute(cp, CUDNN_PARAM_XDESC, nullptr);
  if (s != CUDNN_STATUS_SUCCESS)
    return cnn_conv_cudnn_fail("cudnnSetFusedOpsConstParamPackAttribute init failed.", s);
  // The plan is built without the real addresses, only with a promise about them. The input,
  // weight, alpha, bias and output pointers given later must be 16-byte aligned for it to hold.
  const cudnnFusedOpsPointerPlaceHolder_t aligned = CUDNN_PTR_16B_ALIGNED;
  const cudnnFusedOpsPointerPlaceHolder_t none = CUDNN_PTR_NULL;
  struct {
    cudnnFusedOpsConstParamLabel_t label;
    const void* value;
  } const attrs[] = {
      {CUDNN_PARAM_XDESC, h.srcTensorDesc},
      {CUDNN_PARAM_XDATA_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_WDESC, h.filterDesc},
      {CUDNN_PARAM_WDATA_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_CONV_DESC, h.convDesc},
      {CUDNN_PARAM_BN_EQSCALEBIAS_DESC, h.alphaTensorDesc},
      {CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER, &aligned},
      {CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER, c.bias_term == 1 ? &aligned : &none},
      {CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC, c.bias_term == 1 ? h.biasTensorDesc : nullptr},
      {CUDNN_PARAM_ACTIVATION_DESC, h.activationDesc},
      {CUDNN_PARAM_YDESC, h.dstTensorDesc},
      {CUDNN_PARAM_YDATA_PLACEHOLDER, &aligned},
  };
  // Stops at the first attribute refused, leaving the pack partly filled; the next run starts by
  // writing it again.
  for (const auto& a : attrs) {
    s = cudnnSetFusedOpsConstParamPackAttribute(cp, a.label, a.value);
    if (s != CUDNN_STATUS_SUCCESS)
      return cnn_conv_cudnn_fail("cudnnSetFusedOpsConstParamPackAttribute failed", s);
  }
  size_t ws = 0;
  // Must come after all the constant attributes, because the plan is compiled from the descriptors
  // they hold.
  s = cudnnMakeFusedOpsPlan(h.cudnn_handle, h.convPlan, cp, &ws);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnMakeFusedOpsPlan failed", s);
  size_t have = h.cudnn_mem_size;
  // The real addresses for this run. The casts drop const because one setter serves inputs and
  // outputs alike. The workspace size is the odd one out: it is a number passed by address, so
  // have must stay in scope until execution.
  struct {
    cudnnFusedOpsVariantParamLabel_t label;
    void* ptr;
  } const vars[] = {
      {CUDNN_PTR_XDATA, const_cast<void*>(c.x)},
      {CUDNN_PTR_WDATA, const_cast<void*>(c.w)},
      {CUDNN_PTR_BN_EQSCALE, const_cast<float*>(r.alpha)},
      {CUDNN_PTR_BN_Z_EQBIAS, c.bias_term == 1 ? const_cast<void*>(c.bias) : nullptr},
      {CUDNN_PTR_YDATA, c.y},
      {CUDNN_PTR_WORKSPACE, h.cudnn_mem},
      {CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES, &have},
  };
  for (const auto& v : vars) {
    s = cudnnSetFusedOpsVariantParamPackAttribute(h.convVarPack, v.label, v.ptr);
    if (s != CUDNN_STATUS_SUCCESS)
      return cnn_conv_cudnn_fail("cudnnSetFusedOpsVariantParamPackAttribute failed", s);
  }
  // Needs both the finished plan and the filled variant pack. Convolution, scaling, bias and
  // activation all happen in this one call.
  s = cudnnFusedOpsExecute(h.cudnn_handle, h.convPlan, h.convVarPack);
  if (s != CUDNN_STATUS_SUCCESS) return cnn_conv_cudnn_fail("cudnnFusedOpsExecute failed", s);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// Ordinary vec4 run with one shift for the whole layer; the run's step must be 4.
int32_t cnn_conv_int8_forward_cudnn(const cnn_conv_int8_run* r) { return int8_single(*r, false); }
// Same body with vec32 types and tensor-core arithmetic, so the run's step must be 32.
int32_t cnn_conv_int8_forward_cudnn_tensor_core(const cnn_conv_int8_run* r) { return int8_single(*r, true); }
int32_t cnn_conv_int8_with_alpha_forward_cudnn(const cnn_conv_int8_run* r) { return int8_alpha_vec4(*r); }
// Here the scales and the bias go into the fused plan, so the run's acc buffer is not used.
int32_t cnn_conv_int8_with_alpha_forward_cudnn_tensor_core(const cnn_conv_int8_run* r) {
  return int8_alpha_vec32(*r);
}

// Quantised forward for models without groups. It either computes in float and leaves the output
// in float, or prepares an int8 run, picks one of four wrappers by hardware and quantisation mode,
// and finally marks the output blob as vectorised int8.
int32_t CNN_CONV_forward_int8(cnn_conv_instance* inst, cnn_layer* layer) {
  cnn_conv_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const cnn_layer_desc* d = layer->desc;
  if (in->format != CNN_FORMAT_NCHW && in->format != CNN_FORMAT_NCHW_ZIP &&
      in->format != CNN_FORMAT_NCHW_VEC)
    return fail(CNN_STATUS_NOT_SUPPORT, "not support");
  // The ReLU is recognised by the type name of the next layer, matched exactly. No next layer
  // means no ReLU.
  const int32_t relu = d->next_type != nullptr && std::strcmp(d->next_type, "ReLU") == 0 ? 1 : 0;
  const int32_t vec = CNN_BASE_get_vec_align(d->hw_type);
  cudaStream_t stream = layer->cuda_handle->stream.qor_stream_handle;
  // The bias blob holds two arrays when there is a bias: the bias values in its first half and the
  // alphas after it, at half the blob's byte size passed through cnn_layer_round128. Without a
  // bias the alphas start at byte 0.
  const char* bias_data = static_cast<const char*>(m->bias.gpu_data);
  const float* alpha = reinterpret_cast<const float*>(
      m->bias_term ? bias_data + cnn_layer_round128(cnn_blob_data_size(&m->bias) / 2) : bias_data);

  // The layer's output is to stay in float, so the whole convolution runs on unquantised values.
  if (!m->quanti_out) {
    // Cleared before cnn_conv_call_of copies the record, so the float path ignores any stored
    // algorithm and takes its compute type from the data.
    inst->conv_optimal.choice = 0;
    inst->conv_optimal.math = 1;
    cnn_conv_call c = cnn_conv_call_of(inst, layer);
    // An int8 input is first expanded to floats in int8_in_buf, and the call is redirected there.
    // The type must change with the pointer, or cnn_conv_forward_cudnn would treat the data as
    // half.
    if (in->type == CNN_DT_INT8) {
      const int32_t r = CNN_BASE_unzip_nchw_vec(in, static_cast<float*>(inst->int8_in_buf),
                                                stream, vec);
      if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_unzip_nchw_vec");
      c.x = inst->int8_in_buf;
      c.type = CNN_DT_FLT32;
    }
    // Replaces the instance's flag with the result of the next-layer test made above.
    c.fused_relu = relu;
    const int32_t r = cnn_conv_forward_cudnn(&c);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_forward_cudnn failed");
    return CNN_STATUS_OK;
  }

  int8_run run;
  std::memset(&run, 0, sizeof(run));
  run.c = cnn_conv_call_of(inst, layer);
  run.relu = relu;
  // With fl_params 8, fl_layer_out 4 and fl_layer_in 5 the shift is 8 - 4 + 5 = 9, so sums are
  // divided by 512. The single-length runs use it; the alpha runs take their scales from alpha.
  run.shift = m->fl_params - m->fl_layer_out + m->fl_layer_in;
  run.alpha = alpha;
  run.acc = static_cast<float*>(inst->acc_buf);
  run.ext = m->negative_expand;
  // The convolution needs int8 input at the length fl_layer_in. If the blob does not meet that, it
  // is converted into int8_in_buf and the run reads from there; otherwise the blob's data is used
  // as it is.
  if (CNN_CONV_input_needs_trim(layer, m->fl_layer_in)) {
    const int32_t r = CNN_BASE_Trim_int8_vec(in, inst->int8_in_buf, m->fl_layer_in, stream, vec,
                                             m->negative_expand);
    if (r != CNN_STATUS_OK) {
      CNN_LOG_CODE(r);
      return r;
    }
    run.c.x = inst->int8_in_buf;
  } else {
    run.c.x = in->gpu_data;
  }
  int32_t r;
  // Selects the tensor-core layout. The step is set together with the choice of wrapper, because
  // describe pads the input channels by it.
  if (d->hw_type == 2) {
    run.step = 32;
    // This option has no int8 run here and is refused in both modes; the mode only changes the
    // logged text.
    if (d->tool_opt == 1) {
      return fail(CNN_STATUS_BAD_ARG, m->quanti_mode == 0
                                          ? "CNN_CONV_Single_Alpha_CNN_Tool_Opt failed"
                                          : "CNN_CONV_Multi_Alpha_CNN_Tool_Opt failed");
    }
    // Mode 0 scales the whole layer by one power of two; any other mode uses one alpha per filter.
    if (m->quanti_mode == 0) {
      r = cnn_conv_int8_forward_cudnn_tensor_core(&run);
      if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_int8_forward_cudnn_tensor_core failed");
    } else {
      r = cnn_conv_int8_with_alpha_forward_cudnn_tensor_core(&run);
      if (r != CNN_STATUS_OK)
        return fail(r, "cnn_conv_int8_with_alpha_forward_cudnn_tensor_core failed");
    }
  } else {
    run.step = 4;
    // The vec4 runs refuse dilation on either axis. The single-length mode reports BAD_ARG and the
    // alpha mode MODEL_ERR, so callers can see different codes for the same setting.
    const bool dilated = m->dilation_h > 1 || m->dilation_w > 1;
    if (m->quanti_mode == 0) {
      if (dilated) return fail(CNN_STATUS_BAD_ARG, "cnn_conv_int8_forward_p4_dilation failed");
      r = cnn_conv_int8_forward_cudnn(&run);
      if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_int8_forward_cudnn failed");
    } else {
      if (dilated) {
        std::printf("cuda core int8 with alpha not support Dilation.\n");
        return CNN_STATUS_MODEL_ERR;
      }
      r = cnn_conv_int8_with_alpha_forward_cudnn(&run);
      if (r != CNN_STATUS_OK) return fail(r, "cnn_conv_int8_with_alpha_forward_cudnn failed");
    }
  }
  // The blob is relabelled only after the run has succeeded; an early return leaves its previous
  // type and format in place.
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  // One fixed-point length covers all channels: entry 0 holds the length and its range ends at
  // num_output.
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->fl_end[0] = m->num_output;
  // Keeps the count without padding. When this blob feeds another int8 convolution,
  // cnn_conv_call_of reads it to recover the true number of channels.
  out->real_channels = m->num_output;
  return CNN_STATUS_OK;
}

}  // extern "C"
