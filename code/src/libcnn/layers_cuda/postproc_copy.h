// Copies and fills of the post-processing routines that hand data between
// host and device: on the context's stream followed by a synchronisation when
// its stream flag is set, else the blocking forms. Failures are logged at the
// caller's line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace cnn_pp {

inline bool on_stream(const cuda_handle* h) { return h != nullptr && h->stream.stream_flag != 0; }

inline qdev::cudaStream_t stream_of(const cuda_handle* h) {
  return h != nullptr ? h->stream.qor_stream_handle : nullptr;
}

inline int32_t fail(const char* file, int line, const char* what, qdev::cudaError_t e) {
  const int32_t r = cnn_error_from_cuda(e);
  cnn_log_detail::step_line(file, line, what, r);
  return r;
}

inline int32_t sync(const cuda_handle* h, const char* file, int line) {
  const qdev::cudaError_t e = qdev::cudaStreamSynchronize(stream_of(h));
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : fail(file, line, "stream sync failed", e);
}

inline int32_t copy(const cuda_handle* h, void* dst, const void* src, size_t bytes,
                    qdev::cudaMemcpyKind kind, const char* file, int line) {
  if (bytes == 0) return CNN_STATUS_OK;
  if (on_stream(h)) {
    const qdev::cudaError_t e = qdev::cudaMemcpyAsync(dst, src, bytes, kind, stream_of(h));
    if (e != qdev::cudaSuccess) return fail(file, line, "stream copy failed", e);
    return sync(h, file, line);
  }
  const qdev::cudaError_t e = qdev::cudaMemcpy(dst, src, bytes, kind);
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : fail(file, line, "default stream copy failed", e);
}

// A device fill ahead of kernels on the same stream: no wait. A failure is
// reported as "stream sync failed" in both modes.
inline int32_t clear(const cuda_handle* h, void* dst, size_t bytes, const char* file, int line) {
  if (bytes == 0) return CNN_STATUS_OK;
  const qdev::cudaError_t e = on_stream(h) ? qdev::cudaMemsetAsync(dst, 0, bytes, stream_of(h))
                                           : qdev::cudaMemset(dst, 0, bytes);
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : fail(file, line, "stream sync failed", e);
}

// Status of the kernels queued so far (launch errors and earlier faults).
inline int32_t last_error(const char* file, int line, const char* what) {
  const qdev::cudaError_t e = qdev::cudaGetLastError();
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : fail(file, line, what, e);
}

}  // namespace cnn_pp

#define CNN_PP_COPY(h, dst, src, bytes, kind) \
  cnn_pp::copy((h), (dst), (src), (bytes), (kind), __FILE__, __LINE__)
#define CNN_PP_CLEAR(h, dst, bytes) cnn_pp::clear((h), (dst), (bytes), __FILE__, __LINE__)
#define CNN_PP_LAST_ERROR(what) cnn_pp::last_error(__FILE__, __LINE__, (what))
