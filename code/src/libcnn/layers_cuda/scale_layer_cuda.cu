// Scale launchers: 128 threads per block, fp32 grid-stride over the
// elements, int8 one output byte per thread.
#include "libcnn/layers_cuda/scale_layer_cuda.h"

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/scale_kernel.h"
#include "libcnn/net/cnn_base.h"

namespace {

int64_t count_from(const cnn_blob* b, int32_t first) {
  int64_t c = 1;
  for (int32_t i = first; i < b->ndims; ++i) c *= b->shape[i];
  return c;
}

int32_t launch_fp32(const scale_launch_args* a, cnn_layer* layer) {
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* s = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  if (in->gpu_data == nullptr || s->gpu_data == nullptr || out->gpu_data == nullptr ||
      (a->bias_term != 0 && a->bias == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const int64_t S = count_from(s, 0);
  const int64_t inner = count_from(in, a->axis + cnn_scale_factor_axes(s));
  const int64_t count = count_from(out, 0);
  if (S <= 0 || inner <= 0 || s->type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const float* x = static_cast<const float*>(in->gpu_data);
  const float* f = static_cast<const float*>(s->gpu_data);
  float* y = static_cast<float*>(out->gpu_data);
  const qdev::dim3 grid(cnn_blocks(count, 128));
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  if (a->bias_term != 0)
    qdev::launch(grid, qdev::dim3(128), stream, ScaleBiasForward{x, f, a->bias, y, count, S, inner});
  else
    qdev::launch(grid, qdev::dim3(128), stream, ScaleForward{x, f, nullptr, y, count, S, inner});
  return CNN_LAUNCH_RESULT("ScaleForward");
}

// Into int8 at the blob's own length, in the layer's packing; the blob keeps
// describing the producer's data.
int32_t to_int8(cnn_blob* b, void* scratch, int32_t vec, int32_t ext, qdev::cudaStream_t stream,
                const void** data) {
  if (b->type == CNN_DT_INT8 && b->vec_align == vec) {
    *data = b->gpu_data;
    return CNN_STATUS_OK;
  }
  if (scratch == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int32_t packing = b->vec_align;
  const int32_t r = CNN_BASE_Trim_int8_vec(b, scratch, b->fl[0], stream, vec, ext);
  b->vec_align = packing;
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_Trim_int8_vec", r);
    return r;
  }
  *data = scratch;
  return CNN_STATUS_OK;
}

int32_t launch_int8(const scale_launch_args* a, cnn_layer* layer) {
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* s = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  if (a->bias_term != 0) {
    CNN_LOG_MSG("Don't support bias in int8 format\n");
    return CNN_STATUS_BAD_ARG;
  }
  const int64_t n = in->shape[0], c = in->ndims > 1 ? in->shape[1] : 1;
  const int64_t hw = count_from(in, 2);
  // The kernel reads one factor code per image and channel.
  if (count_from(s, 0) != n * c || s->shape[0] != n) {
    CNN_LOG_MSG("int8 factors must be one per image and channel");
    return CNN_STATUS_BAD_ARG;
  }
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t F0 = in->fl[0], F1 = s->fl[0], Fout = out->fl[0];
  const void* x = nullptr;
  const void* f = nullptr;
  int32_t r = to_int8(in, a->scratch0, vec, a->negative_expand, stream, &x);
  if (r != CNN_STATUS_OK) return r;
  r = to_int8(s, a->scratch1, vec, a->negative_expand, stream, &f);
  if (r != CNN_STATUS_OK) return r;
  if (out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t Cp = (c + L - 1) / L * L;
  const int64_t total = n * Cp * hw;
  const float w = cnn_pow2f(Fout - F1 - F0);
  const int8_t* xa = static_cast<const int8_t*>(x);
  const int8_t* fs = static_cast<const int8_t*>(f);
  int8_t* y = static_cast<int8_t*>(out->gpu_data);
  const qdev::dim3 grid(cnn_blocks(total, 128));
  if (L == 32)
    qdev::launch(grid, qdev::dim3(128), stream,
                 ScaleForward_int8_tensor_core{xa, fs, y, total, Cp, hw, w, a->negative_expand});
  else
    qdev::launch(grid, qdev::dim3(128), stream,
                 ScaleForward_int8{xa, fs, y, total, Cp, hw, w, a->negative_expand});
  r = CNN_LAUNCH_RESULT("ScaleForward_int8");
  if (r != CNN_STATUS_OK) return r;
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t ScaleForward_launch(const scale_launch_args* args, cnn_layer* layer) {
  if (args == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_STATUS_NULL_PTR;
  const int32_t type = layer->input_blobs[0]->type;
  if (args->quantised != 0 || type == CNN_DT_INT8) return launch_int8(args, layer);
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  return launch_fp32(args, layer);
}

}  // extern "C"
