// Axis swap launcher: 256 threads a block, one per element. Space-to-depth:
// 32 x 4 blocks over the output plane, one grid layer per output channel
// (float and half) or input channel group (int8).
#include <type_traits>

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// The int8 output describes the input's codes, four channels per channel.
void describe_int8_output(const cnn_blob* in, cnn_blob* out, int32_t vec) {
  out->type = in->type;
  out->format = in->format;
  out->fl_num = in->fl_num;
  for (int32_t g = 0; g < CNN_MAX_FL; ++g) {
    out->fl[g] = in->fl[g];
    out->fl_end[g] = in->fl_end[g];
  }
  for (int32_t g = 0; g < in->fl_num && g < CNN_MAX_FL; ++g) out->fl_end[g] *= 4;
  out->real_channels = in->real_channels * 4;
  out->vec_align = vec;
}

template <typename K>
void launch_plane(const void* in, void* out, const qdev::dim3& grid, qdev::cudaStream_t stream,
                  int32_t images, int32_t c, int32_t h, int32_t w, int32_t oh, int32_t ow,
                  int32_t in_pad, int32_t out_pad) {
  using T = typename std::remove_const<typename std::remove_pointer<decltype(K::in)>::type>::type;
  qdev::launch(
      grid, qdev::dim3(32, 4), stream,
      K{static_cast<const T*>(in), static_cast<T*>(out), images, c, h, w, oh, ow, in_pad, out_pad});
}

}  // namespace

extern "C" {

int32_t FeatReshapeForward8_launch(const void*, cnn_layer* layer) {
  if (layer == nullptr || layer->desc == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->output_blobs_num < 1)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t n = in->shape[0], c = in->shape[1], h = in->shape[2], w = in->shape[3];
  if (in->ndims != 4 || !cnn_dims_ok(n, c, h, w) || c > INT32_MAX / 4) return CNN_STATUS_BAD_ARG;
  const int32_t oh = (h + 1) / 2, ow = (w + 1) / 2;
  if (out->shape[0] != n || out->shape[1] != 4 * c || out->shape[2] != oh || out->shape[3] != ow)
    return CNN_STATUS_BAD_ARG;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const uint32_t gx = cnn_blocks(ow, 32), gy = cnn_blocks(oh, 4);
  if (in->type == CNN_DT_FLT32 || in->type == CNN_DT_FLT16) {
    const bool half = in->type == CNN_DT_FLT16;
    const void* x = half ? in->gpu_half_data : in->gpu_data;
    void* y = half ? out->gpu_half_data : out->gpu_data;
    if ((int64_t)n * c * h * w > 0 && (x == nullptr || y == nullptr))
      return CNN_STATUS_NULL_DEV_PTR;
    const qdev::dim3 grid(gx, gy, (uint32_t)(4 * c));
    if (!half)
      launch_plane<FeatReshapeForward32>(x, y, grid, stream, n, c, h, w, oh, ow, 0, 0);
    else if (in->format != CNN_FORMAT_NCHW)
      launch_plane<FeatReshapeForwardzip16>(x, y, grid, stream, n / 2, c, h, w, oh, ow,
                                            in->pad.pad_h, out->pad.pad_h);
    else
      launch_plane<FeatReshapeForward16>(x, y, grid, stream, n, c, h, w, oh, ow, 0, 0);
  } else if (in->type == CNN_DT_INT8) {
    const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
    // The kernels read the layer's packing; another one would be misread.
    if (in->format != CNN_FORMAT_NCHW_VEC || in->vec_align != vec) {
      CNN_LOG_STEP("not support", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
    if ((int64_t)n * c * h * w > 0 && (in->gpu_data == nullptr || out->gpu_data == nullptr))
      return CNN_STATUS_NULL_DEV_PTR;
    const int64_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
    const int64_t groups = (c + L - 1) / L, out_cp = (4 * (int64_t)c + L - 1) / L * L;
    const qdev::dim3 grid(gx, gy, (uint32_t)groups);
    const int8_t* x = static_cast<const int8_t*>(in->gpu_data);
    int8_t* y = static_cast<int8_t*>(out->gpu_data);
    if (L == 32)
      qdev::launch(grid, qdev::dim3(32, 4), stream,
                   FeatReshapeForward_TensorCore{x, y, n, c, h, w, oh, ow, groups, out_cp});
    else
      qdev::launch(grid, qdev::dim3(32, 4), stream,
                   FeatReshapeForward8{x, y, n, c, h, w, oh, ow, groups, out_cp});
    describe_int8_output(in, out, vec);
  } else {
    return CNN_STATUS_BAD_ARG;
  }
  return CNN_LAUNCH_RESULT("cnn_feat_reshape_forward_cuda_kernel failed");
}

int32_t cnn_axis_swap_launch(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                             qdev::cudaStream_t stream) {
  if (n < 0 || c < 0 || w < 0) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)n * c * w;
  if (count > 0 && (src == nullptr || dst == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 256)), qdev::dim3(256), stream,
               cnn_axis_swap_kernel{src, dst, n, c, w});
  return CNN_LAUNCH_RESULT("cnn_axis_swap_forward_cuda failed");
}

}  // extern "C"
