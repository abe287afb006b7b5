#include "libcnn/layers_cuda/cnn_half_convert.h"
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace {

struct float2half_kernel {
  const float* in;
  uint16_t* out;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = cnn_float_to_half(in[i]);
  }
};

struct half2float_kernel {
  const uint16_t* in;
  float* out;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = cnn_half_to_float(in[i]);
  }
};

}  // namespace

extern "C" {

int32_t cnn_float2half_cuda(const float* in, uint16_t* out, int32_t n, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               float2half_kernel{in, out, n});
  return CNN_LAUNCH_RESULT("float2half_kernel");
}

int32_t cnn_half2float_cuda(const uint16_t* in, float* out, int32_t n, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               half2float_kernel{in, out, n});
  return CNN_LAUNCH_RESULT("half2float_kernel");
}

}  // extern "C"
