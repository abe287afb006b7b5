// fp32 <-> fp16 copies of a blob's device data.
#include "libcnn/layers_cuda/cnn_half_convert.h"
#include "libcnn/net/cnn_base.h"

extern "C" {

// Both device buffers must be set beforehand; carving a blob leaves gpu_half_data null. The count
// leaves out pads, and blob->type is not changed.
int32_t cnn_blob_float2half(cnn_blob* blob, qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr || blob->gpu_half_data == nullptr)
    return CNN_STATUS_BAD_ARG;
  return cnn_float2half_cuda(static_cast<const float*>(blob->gpu_data),
                             static_cast<uint16_t*>(blob->gpu_half_data), cnn_blob_count(blob),
                             stream);
}

// Overwrites gpu_data from the half buffer, under the same buffer and count rules as the other
// direction.
int32_t cnn_blob_half2float(cnn_blob* blob, qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr || blob->gpu_half_data == nullptr)
    return CNN_STATUS_BAD_ARG;
  return cnn_half2float_cuda(static_cast<const uint16_t*>(blob->gpu_half_data),
                             static_cast<float*>(blob->gpu_data), cnn_blob_count(blob), stream);
}

}  // extern "C"
