// Unpooling launchers. Each clears the whole output first, so positions no
// index names read 0. An empty input is a grid without blocks, reported.
#include "libcnn/layers_cuda/unpooling_layer_cuda.h"

#include "libcnn/layers_cuda/unpooling_kernel.h"
#include "libcnn/net/cnn_base.h"

namespace {

int32_t clear(cnn_blob* out, int32_t async, qdev::cudaStream_t stream) {
  const size_t bytes = (size_t)cnn_blob_data_size(out);
  if (bytes == 0) return CNN_STATUS_OK;
  const qdev::cudaError_t e = async != 0 ? qdev::cudaMemsetAsync(out->gpu_data, 0, bytes, stream)
                                         : qdev::cudaMemset(out->gpu_data, 0, bytes);
  if (e == qdev::cudaSuccess) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cuda(e);
  CNN_LOG_STEP("stream sync failed", r);
  return r;
}

bool args_ok(const cnn_blob* in, const cnn_blob* mask, const cnn_blob* out) {
  return in != nullptr && mask != nullptr && out != nullptr && in->ndims == 4 &&
         out->ndims == 4 && cnn_dims_ok(in->shape[0], in->shape[1], in->shape[2], in->shape[3]) &&
         cnn_dims_ok(out->shape[0], out->shape[1], out->shape[2], out->shape[3]);
}

bool has_data(const cnn_blob* in, const cnn_blob* mask, const cnn_blob* out) {
  return in->gpu_data != nullptr && mask->gpu_data != nullptr && out->gpu_data != nullptr;
}

int64_t hw_of(const cnn_blob* b) { return (int64_t)b->shape[2] * b->shape[3]; }

// The checks and the clearing every launcher starts with; input 0 must hold
// the type the launcher has a kernel for (fp16 has none).
int32_t prepare(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out, int32_t type,
                int32_t async, qdev::cudaStream_t stream) {
  if (!args_ok(in, mask, out)) return CNN_STATUS_BAD_ARG;
  if (in->type == CNN_DT_FLT16) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (in->type != type) return CNN_STATUS_BAD_ARG;
  if (!has_data(in, mask, out)) return CNN_STATUS_NULL_DEV_PTR;
  return clear(out, async, stream);
}

}  // namespace

extern "C" {

int32_t UnpoolingForward32_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                  int32_t, int32_t async, qdev::cudaStream_t stream) {
  const int32_t r = prepare(in, mask, out, CNN_DT_FLT32, async, stream);
  if (r != CNN_STATUS_OK) return r;
  const int32_t n = in->shape[0], c = in->shape[1], h = in->shape[2], w = in->shape[3];
  const qdev::dim3 grid(cnn_blocks(w, 32), cnn_blocks(h, 4), (uint32_t)c);
  qdev::launch(grid, qdev::dim3(32, 4), stream,
               UnpoolingForward32{static_cast<const float*>(in->gpu_data),
                                  static_cast<const float*>(mask->gpu_data),
                                  static_cast<float*>(out->gpu_data), n, c, h, w, hw_of(out)});
  return CNN_LAUNCH_RESULT("cnn_unpooling_forward_kernel failed");
}

int32_t UnpoolingForward_vec32_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                      int32_t, int32_t async, qdev::cudaStream_t stream) {
  const int32_t r = prepare(in, mask, out, CNN_DT_INT8, async, stream);
  if (r != CNN_STATUS_OK) return r;
  const int32_t c = in->shape[1];
  const int32_t groups = (int32_t)(cnn_round_up(c, 32) / 32);
  const int64_t planes = (int64_t)in->shape[0] * groups, hw = hw_of(in);
  const qdev::dim3 grid(1, cnn_blocks(hw, 16), planes <= INT32_MAX ? (uint32_t)planes : 0u);
  qdev::launch(grid, qdev::dim3(32, 16), stream,
               UnpoolingForward_vec32{static_cast<const int8_t*>(in->gpu_data),
                                      static_cast<const float*>(mask->gpu_data),
                                      static_cast<int8_t*>(out->gpu_data), groups, c, hw,
                                      hw_of(out), planes});
  return CNN_LAUNCH_RESULT("cnn_unpooling_forward_int8_NC32HW32_kernel failed");
}

int32_t UnpoolingForward_vec4_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                     int32_t, int32_t async, qdev::cudaStream_t stream) {
  const int32_t r = prepare(in, mask, out, CNN_DT_INT8, async, stream);
  if (r != CNN_STATUS_OK) return r;
  const int32_t c = in->shape[1];
  const int32_t groups = (int32_t)(cnn_round_up(c, 4) / 4);
  const int64_t planes = (int64_t)in->shape[0] * groups, hw = hw_of(in);
  const qdev::dim3 grid(cnn_blocks(hw, 256), 1, planes <= INT32_MAX ? (uint32_t)planes : 0u);
  const qdev::dim3 block(256);
  const int8_t* x = static_cast<const int8_t*>(in->gpu_data);
  const float* m = static_cast<const float*>(mask->gpu_data);
  int8_t* y = static_cast<int8_t*>(out->gpu_data);
  const int64_t hw_out = hw_of(out);
  switch (4 * groups - c) {
    case 0:
      qdev::launch(grid, block, stream, UnpoolingForward_vec4{x, m, y, groups, hw, hw_out, planes});
      break;
    case 1:
      qdev::launch(grid, block, stream,
                   UnpoolingForward_vec4_pad1{x, m, y, groups, hw, hw_out, planes});
      break;
    case 2:
      qdev::launch(grid, block, stream,
                   UnpoolingForward_vec4_pad2{x, m, y, groups, hw, hw_out, planes});
      break;
    default:
      qdev::launch(grid, block, stream,
                   UnpoolingForward_vec4_pad3{x, m, y, groups, hw, hw_out, planes});
      break;
  }
  return CNN_LAUNCH_RESULT("cnn_unpooling_forward_int8_NCHW_kernel failed");
}

}  // extern "C"
