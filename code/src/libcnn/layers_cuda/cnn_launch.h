// What every launcher shares: grid sizes and the one error read after the
// last launch of a call.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_status.h"

// Blocks of per threads covering count threads; 0 for an empty (or negative)
// count, which the launch reports as an invalid configuration. A grid beyond
// the device's x limit is refused the same way.
inline uint32_t cnn_blocks(int64_t count, int64_t per) {
  if (count <= 0) return 0;
  const int64_t b = (count + per - 1) / per;
  return b > INT32_MAX ? 0u : (uint32_t)b;
}

// Global thread index along x.
inline QDEV_HD int64_t cnn_thread_x(const qdev::thread_idx& t) {
  return (int64_t)t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
}

inline int32_t cnn_launch_result(const char* file, int line, const char* name) {
  const qdev::cudaError_t e = qdev::cudaGetLastError();
  if (e == qdev::cudaSuccess) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cuda(e);
  cnn_log_detail::step_line(file, line, name, r);
  return r;
}

// Status of the launches queued so far, logged under name on failure.
#define CNN_LAUNCH_RESULT(name) cnn_launch_result(__FILE__, __LINE__, (name))

inline int64_t cnn_round_up(int64_t v, int64_t step) { return (v + step - 1) / step * step; }

inline bool cnn_dims_ok(int32_t N, int32_t C, int32_t H, int32_t W) {
  return N >= 0 && C >= 0 && H >= 0 && W >= 0;
}

// Zero fill before a conversion that writes only part of its cells.
struct memset_zero_kernel {
  int8_t* out;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = 0;
  }
};
