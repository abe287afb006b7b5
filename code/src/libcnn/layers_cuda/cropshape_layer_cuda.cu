// CropShape launcher: grid-stride over the output in blocks of 128 threads.
#include "libcnn/layers_cuda/crop_kernel.h"
#include "libcnn/layers_cuda/cropshape_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

extern "C" {

int32_t CNN_CROPSHAPE_crop_copy_launch(const void* input, void* output, int32_t data_type,
                                       int32_t /*format*/, int32_t n, int32_t c, int32_t h,
                                       int32_t w, int32_t ic, int32_t ih, int32_t iw, int32_t off_n,
                                       int32_t off_c, int32_t off_h, int32_t off_w,
                                       qdev::cudaStream_t stream) {
  if (data_type == CNN_DT_FLT16) {
    CNN_LOG_STEP("FP16 not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_STEP("INT8 not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (input == nullptr || output == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t count = (int64_t)n * c * h * w;
  const CNN_CROPSHAPE_crop_copy_kernel k{
      static_cast<const float*>(input), static_cast<float*>(output), count, c, h, w, ic, ih, iw,
      {off_n, off_c, off_h, off_w}};
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("CNN_CROPSHAPE_crop_copy_kernel failed");
}

}  // extern "C"
