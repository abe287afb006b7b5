/*
 * Checks the three functions that turn CUDA runtime, cuBLAS and cuDNN statuses into engine codes.
 * Each test lists pairs of status and expected code and hands them to one shared loop together
 * with the mapping function. The expected codes form three adjoining runs starting at 0x10200000,
 * 0x10200007 and 0x10200011, and the last code of each run collects the statuses without a code of
 * their own.
 */
#include <gtest/gtest.h>

#include <cuda_runtime_api.h>

#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

// The name serves the failure message alone; the comparison uses the two numbers.
struct Row {
  int32_t status;
  int32_t code;
  const char* name;
};

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
// row of a table.
void expect_rows(int32_t (*map)(int32_t), const Row* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(map(rows[i].status), rows[i].code)
        << rows[i].name << " (" << rows[i].status << ")";
  }
}

// The cast brings the enumerators of three different libraries to the integer type the mappings
// take, and `#e` records the enumerator's name as written.
#define ROW(e, code) {static_cast<int32_t>(e), code, #e}

// The rows -1 and 0x7fffffff lie outside the enumeration, so the mapping needs a fallback for
// arbitrary integers and not just for the statuses the header names.
TEST(GpuStatus, CudaRuntime) {
  const Row rows[] = {
      ROW(cudaSuccess, 0),
      ROW(cudaErrorInvalidValue, 0x10200000),
      ROW(cudaErrorMemoryAllocation, 0x10200001),
      ROW(cudaErrorInitializationError, 0x10200002),
      ROW(cudaErrorCudartUnloading, 0x10200003),
      ROW(cudaErrorNoDevice, 0x10200004),
      ROW(cudaErrorInvalidDevice, 0x10200005),
      // What a machine without a driver reports, and other statuses.
      ROW(cudaErrorInsufficientDriver, 0x10200006),
      ROW(cudaErrorInvalidConfiguration, 0x10200006),
      ROW(cudaErrorLaunchFailure, 0x10200006),
      ROW(cudaErrorUnknown, 0x10200006),
      {-1, 0x10200006, "-1"},
      {0x7fffffff, 0x10200006, "max"},
  };
  expect_rows(zrkcnn_cuda_status_to_code, rows, sizeof(rows) / sizeof(rows[0]));
}

// Success must stay 0 while the failures run from 0x10200007 to 0x1020000F. The library's values
// have gaps, so adding a constant to the status would not produce these codes.
TEST(GpuStatus, Cublas) {
  const Row rows[] = {
      ROW(CUBLAS_STATUS_SUCCESS, 0),
      ROW(CUBLAS_STATUS_NOT_INITIALIZED, 0x10200007),
      ROW(CUBLAS_STATUS_ALLOC_FAILED, 0x10200008),
      ROW(CUBLAS_STATUS_INVALID_VALUE, 0x10200009),
      ROW(CUBLAS_STATUS_ARCH_MISMATCH, 0x1020000A),
      ROW(CUBLAS_STATUS_MAPPING_ERROR, 0x1020000B),
      ROW(CUBLAS_STATUS_EXECUTION_FAILED, 0x1020000C),
      ROW(CUBLAS_STATUS_INTERNAL_ERROR, 0x1020000D),
      ROW(CUBLAS_STATUS_NOT_SUPPORTED, 0x1020000E),
      ROW(CUBLAS_STATUS_LICENSE_ERROR, 0x1020000F),
      // The gaps between the enumerators and values outside them.
      {2, 0x10200010, "2"},
      {12, 0x10200010, "12"},
      {17, 0x10200010, "17"},
      {-1, 0x10200010, "-1"},
  };
  expect_rows(zrkcnn_cublas_status_to_code, rows, sizeof(rows) / sizeof(rows[0]));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// These statuses have individual codes. Where one of them lies inside a thousands range that the
// next test maps as a whole, it has to be matched before the range. The warning is switched off
// around the test because the header marks some of the names as deprecated.
TEST(GpuStatus, CudnnByName) {
  const Row rows[] = {
      ROW(CUDNN_STATUS_SUCCESS, 0),
      ROW(CUDNN_STATUS_NOT_INITIALIZED, 0x10200011),
      ROW(CUDNN_STATUS_ALLOC_FAILED, 0x10200012),
      ROW(CUDNN_STATUS_BAD_PARAM, 0x10200013),
      ROW(CUDNN_STATUS_INTERNAL_ERROR, 0x10200014),
      ROW(CUDNN_STATUS_INVALID_VALUE, 0x10200015),
      ROW(CUDNN_STATUS_ARCH_MISMATCH, 0x10200016),
      ROW(CUDNN_STATUS_MAPPING_ERROR, 0x10200017),
      ROW(CUDNN_STATUS_EXECUTION_FAILED, 0x10200018),
      ROW(CUDNN_STATUS_NOT_SUPPORTED, 0x10200019),
      ROW(CUDNN_STATUS_LICENSE_ERROR, 0x1020001A),
  };
  expect_rows(zrkcnn_cudnn_status_to_code, rows, sizeof(rows) / sizeof(rows[0]));
}
#pragma GCC diagnostic pop

// The category is the thousands digit: 2099 / 1000 = 2 gives the bad-parameter code, 3 not
// supported, 4 internal error and 5 execution failed. The rows ending in 999 pin the upper end of
// each range.
TEST(GpuStatus, CudnnDetailCodesFallToTheirCategory) {
  const Row rows[] = {
      ROW(CUDNN_STATUS_BAD_PARAM_NULL_POINTER, 0x10200013),
      ROW(CUDNN_STATUS_BAD_PARAM_OUT_OF_BOUND, 0x10200013),
      ROW(CUDNN_STATUS_BAD_PARAM_DESCRIPTOR_TYPE, 0x10200013),
      ROW(CUDNN_STATUS_NOT_SUPPORTED_SHAPE, 0x10200019),
      ROW(CUDNN_STATUS_NOT_SUPPORTED_INCOMPATIBLE_CUDA_DRIVER, 0x10200019),
      ROW(CUDNN_STATUS_NOT_SUPPORTED_RUNTIME_PREREQUISITE_MISSING, 0x10200019),
      ROW(CUDNN_STATUS_INTERNAL_ERROR_COMPILATION_FAILED, 0x10200014),
      ROW(CUDNN_STATUS_INTERNAL_ERROR_DEVICE_ALLOCATION_FAILED, 0x10200014),
      ROW(CUDNN_STATUS_EXECUTION_FAILED_CUDA_DRIVER, 0x10200018),
      ROW(CUDNN_STATUS_EXECUTION_FAILED_CUBLAS, 0x10200018),
      // A detail code added by a later release still lands in its category.
      {2099, 0x10200013, "2099"},
      {3999, 0x10200019, "3999"},
      {4999, 0x10200014, "4999"},
      {5999, 0x10200018, "5999"},
  };
  expect_rows(zrkcnn_cudnn_status_to_code, rows, sizeof(rows) / sizeof(rows[0]));
}

// The 1000s have no category code, so a status there without its own code ends in the fallback.
// 6000 is the first value past the last category, and -2000 shows that the sign must not be
// dropped when the category is worked out.
TEST(GpuStatus, CudnnOtherStatuses) {
  const Row rows[] = {
      ROW(CUDNN_STATUS_SUBLIBRARY_VERSION_MISMATCH, 0x1020001B),
      ROW(CUDNN_STATUS_SERIALIZATION_VERSION_MISMATCH, 0x1020001B),
      ROW(CUDNN_STATUS_DEPRECATED, 0x1020001B),
      ROW(CUDNN_STATUS_RUNTIME_IN_PROGRESS, 0x1020001B),
      ROW(CUDNN_STATUS_RUNTIME_FP_OVERFLOW, 0x1020001B),
      ROW(CUDNN_STATUS_SUBLIBRARY_LOADING_FAILED, 0x1020001B),
      // The old numbering means nothing any more.
      {1, 0x1020001B, "1"},
      {3, 0x1020001B, "3"},
      {9, 0x1020001B, "9"},
      {10, 0x1020001B, "10"},
      {999, 0x1020001B, "999"},
      {1000, 0x1020001B, "1000"},
      {6000, 0x1020001B, "6000"},
      {-1, 0x1020001B, "-1"},
      {-2000, 0x1020001B, "-2000"},
      {0x7fffffff, 0x1020001B, "max"},
  };
  expect_rows(zrkcnn_cudnn_status_to_code, rows, sizeof(rows) / sizeof(rows[0]));
}

}  // namespace
