// DummyData launcher: 128-thread blocks over the plane's elements.
#include "libcnn/layers_cuda/dummy_data_kernel.h"
#include "libcnn/layers_cuda/dummy_data_layer_cuda.h"
#include "libcnn/layers_cuda/trim_kernel.h"

extern "C" int32_t cnn_dummy_data_fill_launch(cnn_blob* blob, float value,
                                              qdev::cudaStream_t stream) {
  if (blob == nullptr) return CNN_STATUS_NULL_PTR;
  if (blob->type != CNN_DT_FLT32 && blob->type != CNN_DT_FLT16 && blob->type != CNN_DT_INT8)
    return CNN_STATUS_BAD_ARG;
  int64_t positions = 1;
  for (int32_t i = 2; i < blob->ndims; ++i) positions *= blob->shape[i];
  const int32_t lanes =
      blob->type != CNN_DT_INT8 ? 1 : (blob->vec_align == CNN_VEC_ALIGN_32 ? 32 : 4);
  const int64_t count = positions * lanes;
  if (count > 0 && blob->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int8_t code =
      blob->type == CNN_DT_INT8 ? cnn_trim_scaled(value, cnn_pow2f(blob->fl[0]), 0) : (int8_t)0;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               dummy_data_fill_kernel{blob->gpu_data, count, blob->type, lanes, value, code});
  return CNN_LAUNCH_RESULT("cnn_dummy_data_fill_kernel");
}
