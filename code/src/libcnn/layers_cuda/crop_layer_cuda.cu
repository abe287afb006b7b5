// Crop launchers: fp32 grid-stride with 512 threads a block, int8 one output
// byte per thread with 128.
#include "libcnn/layers_cuda/crop_layer_cuda.h"

#include <cstdio>
#include <cstring>

#include "libcnn/layers_cuda/crop_kernel.h"
#include "libcnn/net/cnn_log.h"

namespace {

bool larger_than_input(const cnn_blob* in, const cnn_blob* out) {
  for (int k = 0; k < 4; ++k)
    if (out->shape[k] > in->shape[k]) return true;
  return false;
}

// The window must lie inside the input on every axis.
bool window_outside(const cnn_blob* in, const cnn_blob* out, const int32_t* off) {
  for (int k = 0; k < 4; ++k)
    if (off[k] < 0 || (int64_t)off[k] + out->shape[k] > in->shape[k]) return true;
  return false;
}

}  // namespace

extern "C" {

int32_t crop_copy_new_launch(const cnn_blob* in, cnn_blob* out, const int32_t* offsets,
                             qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr || offsets == nullptr) return CNN_STATUS_NULL_PTR;
  if (larger_than_input(in, out)) {
    std::printf("Crop Layer Copy Param Error. %s, %d.\n", __FILE__, __LINE__);
    return CNN_STATUS_BAD_ARG;
  }
  if (window_outside(in, out, offsets)) return CNN_STATUS_BAD_ARG;
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t count = (int64_t)out->shape[0] * out->shape[1] * out->shape[2] * out->shape[3];
  if (count <= 0) return CNN_STATUS_OK;
  crop_copy_kernel_new k{static_cast<const float*>(in->gpu_data),
                         static_cast<float*>(out->gpu_data),
                         count,
                         out->shape[1],
                         out->shape[2],
                         out->shape[3],
                         in->shape[1],
                         in->shape[2],
                         in->shape[3],
                         {offsets[0], offsets[1], offsets[2], offsets[3]}};
  qdev::launch(qdev::dim3(cnn_blocks(count, 512)), qdev::dim3(512), stream, k);
  return CNN_LAUNCH_RESULT("crop_copy_kernel_new");
}

int32_t crop_copy_int8_tensorcore_launch(const cnn_blob* in, cnn_blob* out,
                                         const int32_t* offsets, int32_t vec_align,
                                         qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr || offsets == nullptr) return CNN_STATUS_NULL_PTR;
  if (larger_than_input(in, out)) {
    CNN_LOG_STEP("Crop Layer Copy Param Error", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (out->shape[0] < in->shape[0] || out->shape[1] < in->shape[1]) {
    CNN_LOG_STEP("Don't support crop in n or c dim", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const int32_t off[4] = {0, 0, offsets[2], offsets[3]};
  if (window_outside(in, out, off)) return CNN_STATUS_BAD_ARG;
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t L = vec_align == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t C = ((int64_t)out->shape[1] + L - 1) / L * L;
  const int64_t total = (int64_t)out->shape[0] * C * out->shape[2] * out->shape[3];
  if (total > 0) {
    const qdev::dim3 grid(cnn_blocks(total, 128));
    const int8_t* x = static_cast<const int8_t*>(in->gpu_data);
    int8_t* y = static_cast<int8_t*>(out->gpu_data);
    int32_t r;
    if (L == 32) {
      qdev::launch(grid, qdev::dim3(128), stream,
                   crop_copy_int8_kernel_tensorcore{x, y, total, C, out->shape[2], out->shape[3],
                                                    in->shape[2], in->shape[3], off[2], off[3]});
      r = CNN_LAUNCH_RESULT("crop_copy_int8_kernel_tensorcore");
    } else {
      qdev::launch(grid, qdev::dim3(128), stream,
                   crop_copy_int8_kernel{x, y, total, C, out->shape[2], out->shape[3],
                                         in->shape[2], in->shape[3], off[2], off[3]});
      r = CNN_LAUNCH_RESULT("crop_copy_int8_kernel");
    }
    if (r != CNN_STATUS_OK) return r;
  }
  const size_t from = offsetof(cnn_blob, fl_num);
  std::memcpy(reinterpret_cast<char*>(out) + from, reinterpret_cast<const char*>(in) + from,
              sizeof(cnn_blob) - from);
  return CNN_STATUS_OK;
}

}  // extern "C"
