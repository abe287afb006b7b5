/*
 * Gives the caller a device pointer to a head map's floats: fp32 data is handed out in place
 * without a copy, while int8 codes are first unzipped into scratch on the given stream.
 */
#include "libcnn/layers_cuda/yolo_input.h"

#include "libcnn/net/cnn_base.h"

int32_t cnn_yolo_float_input(const cnn_blob* blob, float* scratch, int32_t vec_align,
                             qdev::cudaStream_t stream, const float** out) {
  if (blob == nullptr || out == nullptr) return CNN_STATUS_NULL_PTR;
  if (blob->type == CNN_DT_FLT16) return CNN_STATUS_NOT_SUPPORT;
  if (blob->type == CNN_DT_FLT32) {
    if (blob->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
    *out = static_cast<const float*>(blob->gpu_data);
    return CNN_STATUS_OK;
  }
  if (blob->type != CNN_DT_INT8) return CNN_STATUS_BAD_ARG;
  if (scratch == nullptr) return CNN_STATUS_NULL_PTR;
  // A vec_align other than 2 selects vec4; on failure *out is left unwritten.
  const int32_t r =
      CNN_BASE_unzip_nchw_vec(blob, scratch, stream, vec_align == 2 ? CNN_VEC_ALIGN_32 : CNN_VEC_ALIGN_4);
  if (r != CNN_STATUS_OK) return r;
  *out = scratch;
  return CNN_STATUS_OK;
}
