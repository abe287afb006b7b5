/*
 * Gives each vendor's number its own range of engine statuses; an input of 0 yields the bare base,
 * not 0, so success is not special here.
 */
#include "libcuda/qdev_status.h"

#include "libcnn/net/cnn_types.h"

// Sums formed unsigned: the bases are above INT32_MAX.
extern "C" int32_t cnn_error_from_cuda(int32_t error) {
  return (int32_t)((uint32_t)CNN_STATUS_CUDA_BASE + (uint32_t)error);
}

extern "C" int32_t cnn_error_from_cublas(int32_t status) {
  return (int32_t)((uint32_t)CNN_STATUS_CUBLAS_BASE + (uint32_t)status);
}

extern "C" int32_t cnn_error_from_cudnn(int32_t status) {
  return (int32_t)((uint32_t)CNN_STATUS_CUDNN_BASE + (uint32_t)status);
}
