// Half-precision matrix-vector product: no kernel exists, the callers report
// the refusal.
#include "libcnn/layers_cuda/cnn_cudablas.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_types.h"

extern "C" int32_t CNN_BLAS_hgemv(const void*, const void*, const void*, void*, int32_t, int32_t,
                                  int32_t, qdev::cudaStream_t) {
  CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
