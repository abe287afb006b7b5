// Permute launchers: one thread per output element or byte, 128 a block. An
// empty output is a grid without blocks, which the launch reports.
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

template <typename Kernel>
int32_t launch_int8(cnn_layer* layer, const permute_state* s, int32_t vec, const char* name) {
  if (layer == nullptr || s == nullptr || layer->input_blobs[0] == nullptr)
    return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t out_bytes = (int64_t)cnn_blob_int8_size(out, vec);
  const int64_t in_bytes = (int64_t)cnn_blob_int8_size(in, vec);
  const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
  const Kernel k{static_cast<const int8_t*>(in->gpu_data),
                 static_cast<int8_t*>(out->gpu_data),
                 out_bytes,
                 in_bytes,
                 *s,
                 {in->shape[0], (in->shape[1] + L - 1) / L * L, in->shape[2], in->shape[3]}};
  qdev::launch(qdev::dim3(cnn_blocks(out_bytes, 128)), qdev::dim3(128), cnn_layer_stream(layer),
               k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" {

int32_t compute_permute_data_launch(cnn_layer* layer, const permute_state* s) {
  if (layer == nullptr || s == nullptr || layer->input_blobs[0] == nullptr)
    return CNN_STATUS_NULL_PTR;
  cnn_blob* out = &layer->output_blobs[0];
  if (out->type == CNN_DT_FLT16) {
    CNN_LOG_STEP("not support fp16", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (out->type != CNN_DT_FLT32) {  // int8 goes through the packed launchers
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const cnn_blob* in = layer->input_blobs[0];
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t count = cnn_blob_count(out);
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), cnn_layer_stream(layer),
               compute_permute_data{static_cast<const float*>(in->gpu_data),
                                    static_cast<float*>(out->gpu_data), count, *s});
  return CNN_LAUNCH_RESULT("compute_permute_data");
}

int32_t compute_permute_data_vec4_launch(cnn_layer* layer, const permute_state* s) {
  return launch_int8<compute_permute_data_vec4_kernel>(layer, s, CNN_VEC_ALIGN_4,
                                                       "compute_permute_data_vec4_kernel");
}

int32_t compute_permute_data_vec32_launch(cnn_layer* layer, const permute_state* s) {
  return launch_int8<compute_permute_data_vec32_kernel>(layer, s, CNN_VEC_ALIGN_32,
                                                        "compute_permute_data_vec32_kernel");
}

}  // extern "C"
