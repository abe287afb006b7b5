// The tensor-core probe: compute capability 7.2 or more packs int8 data in
// groups of 32 channels (hw_type 2), anything older in groups of 4.
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net_internal.h"
#include "libcuda/qdev_status.h"

int32_t cnn_net_capability(int32_t* capability) {
  int device = 0, major = 0, minor = 0;
  qdev::cudaError_t e = qdev::cudaGetDevice(&device);
  if (e == qdev::cudaSuccess) {
    e = qdev::cudaDeviceGetAttribute(&major, qdev::cudaDevAttrComputeCapabilityMajor, device);
  }
  if (e == qdev::cudaSuccess) {
    e = qdev::cudaDeviceGetAttribute(&minor, qdev::cudaDevAttrComputeCapabilityMinor, device);
  }
  if (e != qdev::cudaSuccess) {
    CNN_LOG_STEP("CNN_support_tensorCore", cnn_error_from_cuda(e));
    return cnn_error_from_cuda(e);
  }
  *capability = major * 10 + minor;
  return CNN_STATUS_OK;
}

int32_t cnn_net_hw_type(int32_t* hw_type) {
  int32_t cap = 0;
  int32_t st = cnn_net_capability(&cap);
  if (st != CNN_STATUS_OK) return st;
  *hw_type = cap >= 72 ? 2 : 0;
  return CNN_STATUS_OK;
}
