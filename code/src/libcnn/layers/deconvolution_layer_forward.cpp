// Deconvolution forward passes. The float type runs per image and group one
// GEMM of the weights' transpose with the input channels into a column
// buffer, the fold of the columns into the image and the bias. The quantised
// type unpacks its int8 input into floats, runs the same transposed
// convolution as the dnn library's backward data of a convolution, and
// trims the float result into the int8 vec layout.
#include <cstdio>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/deconvolution_layer.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers_cuda/deconvolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_context.h"

namespace {

qdev::cudaStream_t stream_of(const cuda_handle* h) { return h->stream.qor_stream_handle; }

// Both forward roads call this before any arithmetic on the groups. The sign test comes first, so
// the remainder is never taken with a zero group. With 64 weight channels, group 4 passes and
// gives 16 channels per group, while group 5 is refused.
int32_t group_ok(const deconv_model* m) {
  return m->group > 0 && m->weights.shape[0] % m->group == 0 ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
}

}  // namespace

extern "C" {

// Works one image at a time and checks neither pointers nor the group split, so the caller must
// have done both. With weights (64, 16, 4, 4) and group 2, Cg is 32 and K is 16 * 4 * 4 = 256, and
// the column holds 2 * 256 rows of HW values.
int32_t cnn_deconv_gemm_col2im(deconv_instance* inst, const float* x, const cnn_blob* in, float* y,
                               const cnn_blob* out, cuda_handle* cuda, int32_t bias_flag) {
  const deconv_model* m = inst->model;
  const int32_t G = m->group;
  const int32_t HW = in->shape[2] * in->shape[3];
  const int32_t Cg = m->weights.shape[0] / G;
  const int32_t K = m->weights.shape[1] * m->weights.shape[2] * m->weights.shape[3];
  const int32_t C = out->shape[1], OH = out->shape[2], OW = out->shape[3];
  // Image steps are 64-bit, so the offset of a late image in a large batch does not wrap. The
  // input step uses the blob's own channel count, not the weights'.
  const int64_t in_image = (int64_t)in->shape[1] * HW;
  const int64_t out_image = (int64_t)C * OH * OW;
  const bool pointwise = CNN_DECONV_is_pointwise(inst) != 0;
  const float* w = static_cast<const float*>(m->weights.gpu_data);
  const float one = 1.0f, zero = 0.0f;
  const qdev::cudaStream_t stream = stream_of(cuda);
  for (int32_t i = 0; i < in->shape[0]; ++i) {
    const float* in_i = x + i * in_image;
    float* out_i = y + i * out_image;
    // A pointwise layer needs no fold: the GEMM result already has the output's layout, so it is
    // written straight into the image. Otherwise every image reuses the one column buffer, and the
    // fold of image i must read it before the GEMM of image i + 1 overwrites it.
    float* col = pointwise ? out_i : static_cast<float*>(inst->column.gpu_data);
    // Row-major per group: column_g (K x HW) = W_g^T (K x Cg) * X_g (Cg x HW).
    for (int32_t g = 0; g < G; ++g) {
      // cuBLAS is column-major, so the row-major X_g is passed as an HW x Cg matrix and W_g as K x
      // Cg, transposed to Cg x K. The HW x K product, with leading dimension HW, is the row-major
      // K x HW block wanted. Beta is zero, so old contents of the column are not read and need no
      // clearing.
      const qdev::cublasStatus_t s =
          qdev::cublasSgemm(cuda->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_T,
                            HW, K, Cg, &one, in_i + (int64_t)g * Cg * HW, HW,
                            w + (int64_t)g * Cg * K, K, &zero, col + (int64_t)g * K * HW, HW);
      if (s != qdev::CUBLAS_STATUS_SUCCESS)
        return CNN_LAYER_STEP_FAIL("cublasSgemmStridedBatched failed", cnn_error_from_cublas(s));
    }
    int32_t r;
    if (!pointwise) {
      r = col2im_dilated_launch(col, C, OH, OW, m->kernel_h, m->kernel_w, m->pad_h, m->pad_w,
                                m->stride_h, m->stride_w, m->dilation_h, m->dilation_w, out_i,
                                stream);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("col2im_dilated_launch", r);
    }
    // The bias goes in last and in place, on the finished image: added before the fold, it would
    // not be part of the image the fold produces.
    if (bias_flag) {
      r = calc_bias_launch(static_cast<const float*>(m->bias.gpu_data), C, OH, OW, out_i, stream);
      if (r != CNN_STATUS_OK) return r;
    }
  }
  return CNN_STATUS_OK;
}

// Sets up the shared descriptors, picks an algorithm that fits the work space, runs it and then
// adds the bias. As each call rewrites descriptors and work space that belong to the context, two
// calls on one context must not overlap.
int32_t cnn_deconv_backward_data_cudnn(cuda_handle* cuda, const float* x, const float* weights,
                                       const float* bias, float* y, int32_t in_n, int32_t in_c,
                                       int32_t in_h, int32_t in_w, int32_t out_n, int32_t out_c,
                                       int32_t out_h, int32_t out_w, int32_t kernel_h,
                                       int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                       int32_t pad_h, int32_t pad_w, int32_t dilation_h,
                                       int32_t dilation_w, int32_t group, int32_t bias_term) {
  using namespace qdev;
  // The bias pointer is required only when bias_term is exactly 1; for other values it may be null
  // and is not used.
  if (cuda == nullptr || x == nullptr || weights == nullptr || y == nullptr ||
      (bias_term == 1 && bias == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (group <= 0 || in_c % group != 0 || out_c % group != 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_cudnn_handle& h = cuda->cudnn_handle;
  const auto fail = [](const char* text, cudnnStatus_t st) {
    return CNN_LAYER_STEP_FAIL(text, cnn_error_from_cudnn(st));
  };
  // The input is the gradient side (dy) of the convolution whose data side
  // (dx) is the output; its filter is (dy channels, dx channels per group),
  // which is how the weights are stored.
  const int x_dims[4] = {in_n, in_c, in_h, in_w}, y_dims[4] = {out_n, out_c, out_h, out_w};
  cudnnStatus_t st =
      cudnnSetTensorNdDescriptorEx(h.srcTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, x_dims);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetTensorNdDescriptorEx(h.dstTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4,
                                      y_dims);
  if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnSetTensorNdDescriptorEx failed", st);
  // cuDNN expects the second filter dimension per group. With in_c 64, out_c 32 and group 2 the
  // filter is (64, 16, kernel_h, kernel_w).
  const int w_dims[4] = {in_c, out_c / group, kernel_h, kernel_w};
  st = cudnnSetFilterNdDescriptor(h.filterDesc, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, 4, w_dims);
  if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnSetFilterNdDescriptor failed", st);
  // These are the parameters of the convolution that maps y to x. With kernel 4, stride 2 and pad
  // 1, an 8-wide y gives (8 + 2 - 4) / 2 + 1 = 4, so a 4-wide x is expanded to 8 here.
  const int pads[2] = {pad_h, pad_w}, strides[2] = {stride_h, stride_w},
            dilations[2] = {dilation_h, dilation_w};
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, pads, strides, dilations,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT);
  // A convolution layer may have left tensor-op math on the shared descriptor.
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionMathType(h.convDesc, CUDNN_DEFAULT_MATH);
  if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnSetConvolutionNdDescriptor failed", st);
  // Set even for group 1, because the shared descriptor keeps the count given by its previous
  // user.
  st = cudnnSetConvolutionGroupCount(h.convDesc, group);
  if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnSetConvolutionGroupCount failed", st);

  // Algorithm 1 when the shared work space holds it, else algorithm 0.
  cudnnConvolutionBwdDataAlgo_t algo = CUDNN_CONVOLUTION_BWD_DATA_ALGO_1;
  size_t need = 0;
  st = cudnnGetConvolutionBackwardDataWorkspaceSize(h.cudnn_handle, h.filterDesc, h.srcTensorDesc,
                                                    h.convDesc, h.dstTensorDesc, algo, &need);
  // Only a successful query that asks for too much leads to the fallback; a failed one goes on to
  // the status check. The second query overwrites need, so the size test further down judges the
  // algorithm that will actually run.
  if (st == CUDNN_STATUS_SUCCESS && need > h.cudnn_mem_size) {
    algo = CUDNN_CONVOLUTION_BWD_DATA_ALGO_0;
    st = cudnnGetConvolutionBackwardDataWorkspaceSize(h.cudnn_handle, h.filterDesc,
                                                      h.srcTensorDesc, h.convDesc, h.dstTensorDesc,
                                                      algo, &need);
  }
  if (st != CUDNN_STATUS_SUCCESS)
    return fail("cudnnGetConvolutionBackwardDataWorkspaceSize failed", st);
  if (need > h.cudnn_mem_size) {
    std::printf(
        "Error: cudnnConvolutionBackwardData requires more workspace (%g MB) than pre-allocated "
        "(%g MB) memory\n",
        (double)need / 1048576.0, (double)h.cudnn_mem_size / 1048576.0);
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  }
  const float one = 1.0f, zero = 0.0f;
  // Beta is zero, so y is overwritten and its old contents do not matter.
  st = cudnnConvolutionBackwardData(h.cudnn_handle, &one, h.filterDesc, weights, h.srcTensorDesc,
                                    x, h.convDesc, algo, h.cudnn_mem, (size_t)h.cudnn_mem_size,
                                    &zero, h.dstTensorDesc, y);
  // The group count goes back to 1 before the convolution's status is looked at, so a failed run
  // restores it too. A later user of the descriptor that sets no count would otherwise inherit
  // this one.
  const cudnnStatus_t reset =
      group > 1 ? cudnnSetConvolutionGroupCount(h.convDesc, 1) : CUDNN_STATUS_SUCCESS;
  if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnConvolutionBackwardData failed", st);
  if (reset != CUDNN_STATUS_SUCCESS) return fail("cudnnSetConvolutionGroupCount failed", reset);
  if (bias_term == 1) {
    // The (1, out_c, 1, 1) shape lets cudnnAddTensor broadcast one value per channel over all
    // images and pixels of y.
    const int b_dims[4] = {1, out_c, 1, 1};
    st = cudnnSetTensorNdDescriptorEx(h.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4,
                                      b_dims);
    if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnSetTensorNdDescriptorEx failed", st);
    st = cudnnAddTensor(h.cudnn_handle, &one, h.biasTensorDesc, bias, &one, h.dstTensorDesc, y);
    if (st != CUDNN_STATUS_SUCCESS) return fail("cudnnAddTensor failed", st);
  }
  return CNN_STATUS_OK;
}

// A missing column buffer is an error only for layers that fold, since the pointwise road never
// touches it. The null test on inst stands first because the pointwise question reads the
// instance.
int32_t cnn_deconv_forward_cuda_fp32(deconv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr ||
      (!CNN_DECONV_is_pointwise(inst) && inst->column.gpu_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // An fp16 or int8 input has no path here; refused rather than left unwritten.
  const int32_t lim = cnn_deconv_input_limits(inst->model, in);
  if (lim != CNN_STATUS_OK) return lim;
  if (group_ok(inst->model) != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return cnn_deconv_gemm_col2im(inst, static_cast<const float*>(in->gpu_data), in,
                                static_cast<float*>(out->gpu_data), out, layer->cuda_handle,
                                inst->model->bias_term != 0);
}

// Both input types end up as floats in x, the result is built in float_out, and only the trim
// writes the output blob's memory.
int32_t cnn_deconv_forward_cuda_int8(deconv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const deconv_model* m = inst->model;
  if (group_ok(m) != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // This is the packing of the output, taken from the layer's hardware type. The input is unpacked
  // with its own vec_align, which may differ.
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const qdev::cudaStream_t stream = stream_of(layer->cuda_handle);
  const float* x = static_cast<const float*>(in->gpu_data);
  int32_t r = cnn_deconv_input_limits(m, in);
  if (r != CNN_STATUS_OK) return r;
  if (in->type == CNN_DT_INT8) {
    r = CNN_BASE_unzip_nchw_vec(in, inst->float_in, stream, in->vec_align);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_unzip_nchw_vec", r);
    x = inst->float_in;
  }
  if (x == nullptr || inst->float_out == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // An alpha-only blob holds no bias to add.
  const bool bias = m->bias_term == 1 && (m->quanti_mode == 0 || m->bias.shape[1] == 2);
  // A copy of the output's header that points at the float result gives the trim its source shape,
  // while the real output header stays unchanged until the trim has succeeded.
  cnn_blob acc = *out;
  acc.type = CNN_DT_FLT32;
  acc.format = CNN_FORMAT_NCHW;
  acc.gpu_data = inst->float_out;
  // An unpacked int8 input keeps its padding channels: then one image a call.
  const int32_t C = m->weights.shape[0];
  // With 30 weight channels and an input blob of 32, images lie 32 * h * w floats apart. One
  // batched call would step by 30 and read the second image from the wrong place, so each image
  // gets its own call, which reads just its first 30 channels.
  const bool packed = in->shape[1] == C;
  const int32_t calls = packed ? 1 : in->shape[0], images = packed ? in->shape[0] : 1;
  const int64_t in_image = (int64_t)in->shape[1] * in->shape[2] * in->shape[3];
  const int64_t out_image = (int64_t)out->shape[1] * out->shape[2] * out->shape[3];
  for (int32_t i = 0; i < calls; ++i) {
    r = cnn_deconv_backward_data_cudnn(
        layer->cuda_handle, x + i * in_image, static_cast<const float*>(m->weights.gpu_data),
        static_cast<const float*>(m->bias.gpu_data), inst->float_out + i * out_image, images, C,
        in->shape[2], in->shape[3], images, out->shape[1], out->shape[2], out->shape[3],
        m->kernel_h, m->kernel_w, m->stride_h, m->stride_w, m->pad_h, m->pad_w, m->dilation_h,
        m->dilation_w, m->group, bias ? 1 : 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_deconv_backward_data_cudnn", r);
  }
  r = CNN_BASE_Trim_int8_vec(&acc, out->gpu_data, m->fl_layer_out, stream, vec, m->negative_expand);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_int8_vec", r);
  // The header is updated to match the int8 data just written: a single fl entry covers all
  // channels, and vec_align records the packing that a reader needs to unpack it, as this function
  // does with its own input.
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->fl_end[0] = out->shape[1];
  out->real_channels = out->shape[1];
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

}  // extern "C"
