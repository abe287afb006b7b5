#include "libcuda/qdev_status.h"

// Sums formed unsigned: the bases are above INT32_MAX.
extern "C" int32_t cnn_error_from_cuda(int32_t error) {
  return (int32_t)(0x86000000u + (uint32_t)error);
}

extern "C" int32_t cnn_error_from_cublas(int32_t status) {
  return (int32_t)(0x86002710u + (uint32_t)status);
}

extern "C" int32_t cnn_error_from_cudnn(int32_t status) {
  return (int32_t)(0x86002AF8u + (uint32_t)status);
}
