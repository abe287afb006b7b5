// The engine's statuses for failures of the CUDA runtime, cuBLAS and cuDNN:
// a fixed base plus the vendor's number, as a plain 32-bit sum.
#pragma once

#include <cstdint>

extern "C" {

int32_t cnn_error_from_cuda(int32_t error);    // 0x86000000 + error
int32_t cnn_error_from_cublas(int32_t status); // 0x86002710 + status
int32_t cnn_error_from_cudnn(int32_t status);  // 0x86002AF8 + status

}
