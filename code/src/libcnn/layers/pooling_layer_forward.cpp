// Pooling forward: cuDNN for plain-layout averages, all 3-D pooling and the
// tensor-core int8 maxima; the engine's kernels for 2-D max pooling and the
// int8 averages of both packings.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/pooling_layer.h"
#include "libcnn/layers_cuda/pooling_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

using namespace qdev;

// Converts the library's status to the engine's code and logs it under the step's name, so that a
// failing call can be reported and returned in one statement.
int32_t cudnn_failed(const char* step, cudnnStatus_t s) {
  const int32_t r = cnn_error_from_cudnn((int32_t)s);
  CNN_LOG_STEP(step, r);
  return r;
}

// Padded cells count in the divisor of an average: a 2x2 window holding the cells 4 and 8 and two
// padded ones gives 12 / 4 = 3, not 6. Any value other than 1 selects max, so an unknown mode has
// to be refused before this point.
cudnnPoolingMode_t mode_of(int32_t pool) {
  return pool == 1 ? CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING : CUDNN_POOLING_MAX;
}

// Gives the next multiple of step: 33 with step 32 becomes 64, while 32 stays 32. The sum is taken
// in 64 bits so that adding step - 1 cannot overflow.
int32_t round_up(int32_t v, int32_t step) {
  return (int32_t)((v + (int64_t)step - 1) / step * step);
}

// 2-D pooling on the context's descriptors, already set for x and y.
int32_t pool_2d(cuda_handle* ctx, const void* x, void* y, int32_t kernel_h, int32_t kernel_w,
                int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w, int32_t mode,
                float alpha) {
  // cuDNN matches these arrays to the spatial axes of the tensor descriptors in order, so height
  // comes before width. Swapping them would go unnoticed with square windows and give wrong
  // results with others.
  const int window[2] = {kernel_h, kernel_w}, pad[2] = {pad_h, pad_w},
            stride[2] = {stride_h, stride_w};
  // The descriptors belong to the context and are overwritten on every call. Two calls sharing a
  // context must therefore not overlap between setting a descriptor and using it.
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  cudnnStatus_t s = cudnnSetPoolingNdDescriptor(h.poolingDesc, mode_of(mode),
                                                CUDNN_NOT_PROPAGATE_NAN, 2, window, pad, stride);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnSetPoolingNdDescriptor failed", s);
  // With beta at 0 the result replaces what y held and is not added to it.
  const float beta = 0.0f;
  s = cudnnPoolingForward(h.cudnn_handle, h.poolingDesc, &alpha, h.srcTensorDesc, x, &beta,
                          h.dstTensorDesc, y);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnPoolingForward failed", s);
  return CNN_STATUS_OK;
}

// Tensor-core int8: vec32 descriptors with the channels rounded up to 32.
int32_t pool_tensor_core(cuda_handle* ctx, const void* x, void* y, int32_t n, int32_t c, int32_t h,
                         int32_t w, int32_t n_out, int32_t c_out, int32_t h_out, int32_t w_out,
                         int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                         int32_t pad_h, int32_t pad_w, int32_t mode, float alpha) {
  // Tested here because the next line already goes through the pointer.
  if (ctx == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_cudnn_handle& hd = ctx->cudnn_handle;
  // The extents count single channels, not packs, and this layout needs a multiple of 32: 40
  // channels are described as 64, that is two packs.
  const int xd[4] = {n, round_up(c, 32), h, w};
  const int yd[4] = {n_out, round_up(c_out, 32), h_out, w_out};
  // The Ex form takes a layout and derives the strides itself, which the packed format needs; the
  // plain Nd form used for 3-D takes explicit strides instead.
  cudnnStatus_t s = cudnnSetTensorNdDescriptorEx(hd.srcTensorDesc, CUDNN_TENSOR_NCHW_VECT_C,
                                                 CUDNN_DATA_INT8x32, 4, xd);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensorNdDescriptorEx(hd.dstTensorDesc, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x32,
                                     4, yd);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnSetTensorNdDescriptorEx failed", s);
  return pool_2d(ctx, x, y, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, mode, alpha);
}

// The output's int8 description for an average and the shift that gets it.
int32_t average_fl(const pooling_model* m, cnn_blob* out, const cnn_blob* in) {
  // Without a description of its own the average keeps the input's scale and needs no shift.
  // Otherwise one value covers the whole output, and the shift is the difference: 5 for the output
  // and 3 for the input give 2. The output blob is updated here, before the kernel runs.
  if (m->fl_layer_out == -1) {
    cnn_blob_copy_int8_desc(out, in);
    return 0;
  }
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->real_channels = out->shape[1];
  return m->fl_layer_out - in->fl[0];
}

}  // namespace

extern "C" {

// Describes both tensors on the context and leaves the pooling itself to pool_2d. The unnamed
// argument is the output batch: pooling does not change the batch, so n describes both sides.
int32_t cnn_pooling_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type, int32_t n,
                                  int32_t c, int32_t h, int32_t w, int32_t, int32_t c_out,
                                  int32_t h_out, int32_t w_out, int32_t kernel_h, int32_t kernel_w,
                                  int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                  int32_t mode) {
  if (ctx == nullptr) return CNN_STATUS_NULL_PTR;
  // Plain fp32 is the starting point; fp16 changes just the data type, while int8 changes the
  // layout as well.
  cudnnTensorFormat_t format = CUDNN_TENSOR_NCHW;
  cudnnDataType_t dt = CUDNN_DATA_FLOAT;
  if (type == CNN_DT_FLT16) {
    dt = CUDNN_DATA_HALF;
  } else if (type == CNN_DT_INT8) {
    // vec4 cells: the channel count a multiple of 4.
    format = CUDNN_TENSOR_NCHW_VECT_C;
    dt = CUDNN_DATA_INT8x4;
    // Both counts are local copies, so the blobs keep their true channel numbers. Six channels are
    // described as 8.
    c = round_up(c, 4);
    c_out = round_up(c_out, 4);
  }
  cnn_cudnn_handle& hd = ctx->cudnn_handle;
  cudnnStatus_t s = cudnnSetTensor4dDescriptor(hd.srcTensorDesc, format, dt, n, c, h, w);
  // The second descriptor is set only if the first succeeded, so the status tested below is that
  // of the first failure.
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensor4dDescriptor(hd.dstTensorDesc, format, dt, n, c_out, h_out, w_out);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnSetTensor4dDescriptor failed", s);
  return pool_2d(ctx, x, y, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, mode, 1.0f);
}

// The two unnamed arguments, type and mode, have no effect: the helper describes int8 data in
// packs of 32, and the mode passed on is 0, max.
int32_t cnn_max_pooling_forward_cudnn_tensor_core(cuda_handle* ctx, const void* x, void* y, int32_t,
                                                  int32_t n, int32_t c, int32_t h, int32_t w,
                                                  int32_t n_out, int32_t c_out, int32_t h_out,
                                                  int32_t w_out, int32_t kernel_h, int32_t kernel_w,
                                                  int32_t stride_h, int32_t stride_w, int32_t pad_h,
                                                  int32_t pad_w, int32_t) {
  return pool_tensor_core(ctx, x, y, n, c, h, w, n_out, c_out, h_out, w_out, kernel_h, kernel_w,
                          stride_h, stride_w, pad_h, pad_w, 0, 1.0f);
}

// Plain 3-D maps through cuDNN, with depth as the outermost spatial axis. The caller supplies the
// window, step and pad for all three axes.
int32_t cnn_pooling_3d_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                     int32_t n, int32_t c, int32_t l, int32_t h, int32_t w,
                                     int32_t n_out, int32_t c_out, int32_t l_out, int32_t h_out,
                                     int32_t w_out, int32_t kernel_l, int32_t kernel_h,
                                     int32_t kernel_w, int32_t stride_l, int32_t stride_h,
                                     int32_t stride_w, int32_t pad_l, int32_t pad_h, int32_t pad_w,
                                     int32_t mode) {
  if (ctx == nullptr) return CNN_STATUS_NULL_PTR;
  // Every type other than fp32 is described as fp16. The shape rule has already turned int8 3-D
  // data away.
  const cudnnDataType_t dt = type == CNN_DT_FLT32 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  cnn_cudnn_handle& hd = ctx->cudnn_handle;
  const int xd[5] = {n, c, l, h, w}, yd[5] = {n_out, c_out, l_out, h_out, w_out};
  int xs[5], ys[5];
  xs[4] = ys[4] = 1;
  // This descriptor call needs explicit strides, built from the innermost axis outwards for
  // densely packed data. Extents {2, 3, 4, 5, 6} give strides {360, 120, 30, 6, 1}.
  for (int i = 3; i >= 0; --i) {
    xs[i] = xs[i + 1] * xd[i + 1];
    ys[i] = ys[i + 1] * yd[i + 1];
  }
  cudnnStatus_t s = cudnnSetTensorNdDescriptor(hd.srcTensorDesc, dt, 5, xd, xs);
  if (s == CUDNN_STATUS_SUCCESS) s = cudnnSetTensorNdDescriptor(hd.dstTensorDesc, dt, 5, yd, ys);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnSetTensorNdDescriptor failed", s);
  // Depth, height, width is the order of the last three extents above, and the three arrays have
  // to keep to it.
  const int window[3] = {kernel_l, kernel_h, kernel_w}, pad[3] = {pad_l, pad_h, pad_w},
            stride[3] = {stride_l, stride_h, stride_w};
  s = cudnnSetPoolingNdDescriptor(hd.poolingDesc, mode_of(mode), CUDNN_NOT_PROPAGATE_NAN, 3, window,
                                  pad, stride);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnSetPoolingNdDescriptor failed", s);
  const float alpha = 1.0f, beta = 0.0f;
  s = cudnnPoolingForward(hd.cudnn_handle, hd.poolingDesc, &alpha, hd.srcTensorDesc, x, &beta,
                          hd.dstTensorDesc, y);
  if (s != CUDNN_STATUS_SUCCESS) return cudnn_failed("cudnnPoolingForward failed", s);
  return CNN_STATUS_OK;
}

// Runs 3-D pooling with the sizes held in the instance, so the shape rule must have filled it
// first. The function is visible outside this unit, and its own format and output checks also
// cover a caller that does not come through CNN_POOL_forward.
int32_t cnn_3d_pooling_forward_cuda(pooling_instance* inst, cnn_layer* layer) {
  const pooling_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (!cnn_is_vec_format(in->format)) {
    CNN_LOG_STEP("format not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (layer->output_blobs_num != 1) {
    CNN_LOG_STEP("not support more than one output blob num.", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // mode_of would treat an unknown value as max, so it is turned away here.
  if (m->pool != 0 && m->pool != 1) return CNN_STATUS_BAD_ARG;
  if (in->format != CNN_FORMAT_NCHW) {
    CNN_LOG_STEP("not implement.", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  int32_t kl = m->kernel_l, kh = m->kernel_h, kw = m->kernel_w;
  int32_t sl = m->stride_l, sh = m->stride_h, sw = m->stride_w;
  int32_t pl = m->pad_l, ph = m->pad_h, pw = m->pad_w;
  if (m->fixed_out == 1) {
    kl = sl = inst->in_l - inst->out_l + 1;
    kh = sh = inst->in_h - inst->out_h + 1;
    kw = sw = inst->in_w - inst->out_w + 1;
    pl = ph = pw = 0;
  }
  // fp16 data is reached through the half pointers on both sides. Creation points the output's
  // half pointer at its carved block, so both names lead to the same memory.
  const bool half = in->type == CNN_DT_FLT16;
  const int32_t st = cnn_pooling_3d_forward_cudnn(
      layer->cuda_handle, half ? in->gpu_half_data : in->gpu_data,
      half ? out->gpu_half_data : out->gpu_data, in->type, in->shape[0], in->shape[1], inst->in_l,
      inst->in_h, inst->in_w, out->shape[0], out->shape[1], inst->out_l, inst->out_h, inst->out_w,
      kl, kh, kw, sl, sh, sw, pl, ph, pw, m->pool);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_pooling_forward_cudnn failed", st);
    return st;
  }
  out->format = in->format;
  out->type = in->type;
  return CNN_STATUS_OK;
}

}  // extern "C"

// Chooses one route per call: 3-D first, then the tensor-core packing, then averages, and max
// pooling for what remains. Extents come from the instance and batch and channels from the blobs,
// so creation or reshape must have run for the current input.
int32_t CNN_POOL_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr ||
      layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = static_cast<pooling_instance*>(priv);
  const pooling_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // The limits are tested again on the blobs as they are at this call, since the choice of route
  // below depends on their format and type.
  const int32_t lim = cnn_pool_limits(m, layer);
  if (lim != CNN_STATUS_OK) return lim;
  if (m->is_3d == 1) {
    const int32_t st = cnn_3d_pooling_forward_cuda(inst, layer);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_3d_pooling_forward_cuda failed", st);
    return st;
  }
  if (m->pool != 0 && m->pool != 1) return CNN_STATUS_BAD_ARG;
  const bool half = in->type == CNN_DT_FLT16;
  const void* X = half ? in->gpu_half_data : in->gpu_data;
  void* Y = half ? out->gpu_half_data : out->gpu_data;
  float* M = nullptr;
  // The pointer stays null when no mask is asked for. Of the routes below, the 2-D max kernel at
  // the end is the one that receives it.
  if (layer->output_blobs_num == 2) M = static_cast<float*>(layer->output_blobs[1].gpu_data);
  const int32_t n = in->shape[0], c = in->shape[1], h = inst->in_h, w = inst->in_w;
  const int32_t on = out->shape[0], oc = out->shape[1], oh = inst->out_h, ow = inst->out_w;
  // A missing handle gives a null stream, which CUDA takes as the default stream. That serves the
  // engine's kernels; the cuDNN routes need the handle itself and return a null-pointer status
  // without it.
  const qdev::cudaStream_t stream =
      layer->cuda_handle != nullptr ? layer->cuda_handle->stream.qor_stream_handle : nullptr;
  int32_t st;
  // This test precedes the one on the pooling mode because the packing on this hardware decides
  // the route for max and average alike.
  if (layer->desc->hw_type == 2 && in->format == CNN_FORMAT_NCHW_VEC) {
    if (layer->output_blobs_num != 1) {
      CNN_LOG_STEP("not support more than one output blob num.", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
    if (m->pool == 0) {
      st = cnn_max_pooling_forward_cudnn_tensor_core(
          layer->cuda_handle, X, Y, in->type, n, c, h, w, on, oc, oh, ow, m->kernel_h, m->kernel_w,
          m->stride_h, m->stride_w, m->pad_h, m->pad_w, 0);
      if (st != CNN_STATUS_OK) {
        CNN_LOG_STEP("cnn_max_pooling_forward_cudnn_tensor_core failed", st);
        return st;
      }
      // A maximum is one of the input's own codes, so the input's int8 description holds for the
      // output unchanged.
      cnn_blob_copy_int8_desc(out, in);
    } else {
      // The engine's kernel, not the library's: its means round as every
      // int8 layer does, so both modes give the same codes.
      const int32_t shift = average_fl(m, out, in);
      // The channel counts go in as they are, whereas the cuDNN route above has them rounded up to
      // 32 in pool_tensor_core. The shift has to be worked out first, as the kernel applies it
      // while writing the codes.
      st = cnn_ave_pooling_forward_cudnn_tensor_core(
          static_cast<const int8_t*>(X), static_cast<int8_t*>(Y), n, c, h, w, oc, oh, ow,
          m->kernel_h, m->kernel_w, m->stride_h, m->stride_w, m->pad_h, m->pad_w, shift, stream,
          m->negative_expand);
      if (st != CNN_STATUS_OK) {
        CNN_LOG_STEP("cnn_ave_pooling_forward_cudnn_tensor_core failed", st);
        return st;
      }
    }
  } else if (m->pool == 1) {
    if (in->format == CNN_FORMAT_NCHW) {
      // The batch is given twice, for input and output. No shift is involved on this route.
      st = cnn_pooling_forward_cudnn(layer->cuda_handle, X, Y, in->type, n, c, h, w, n, oc, oh, ow,
                                     m->kernel_h, m->kernel_w, m->stride_h, m->stride_w, m->pad_h,
                                     m->pad_w, 1);
    } else if (in->format == CNN_FORMAT_NCHW_VEC) {
      // The output's description and the shift come from the same call, so the codes written by
      // the kernel and the scale recorded for them agree.
      const int32_t shift = average_fl(m, out, in);
      st = cnn_ave_pooling_forward_cuda(static_cast<const int8_t*>(X), static_cast<int8_t*>(Y), n,
                                        c, h, w, on, oc, oh, ow, m->kernel_h, m->kernel_w,
                                        m->stride_h, m->stride_w, m->pad_h, m->pad_w, shift, stream,
                                        m->negative_expand);
    } else {
      CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_pooling_forward_cudnn failed", st);
      return st;
    }
  } else {
    const bool vec = in->format == CNN_FORMAT_NCHW_VEC;
    // Packed data is stored in cells of four channels, so the kernel is given whole cells: 6
    // channels become 8. Plain data keeps its exact count, as there is nothing to fill up.
    st = cnn_pooling_forward_cuda(X, Y, M, in->format, n, vec ? round_up(c, 4) : c, h, w, on,
                                  vec ? round_up(oc, 4) : oc, oh, ow, m->kernel_h, m->kernel_w,
                                  m->stride_h, m->stride_w, m->pad_h, m->pad_w, 0, 0, in->type,
                                  stream);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_pooling_forward_cuda failed", st);
      return st;
    }
    // As on the tensor-core route, taking a maximum creates no new codes, so the scale carries
    // over.
    cnn_blob_copy_int8_desc(out, in);
  }
  // These are the values the shape rule gave the output; writing them again keeps the blob in step
  // with the input that was actually pooled.
  out->format = in->format;
  out->type = in->type;
  return CNN_STATUS_OK;
}
