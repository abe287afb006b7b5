// ERNN recurrence: steps run in order, each reading the previous step's
// states; the first failing product or launch ends the run.
#include "libcnn/layers_cuda/ernn_layer_cuda.h"

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/ernn_kernel.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

namespace {

// G = M . v^T per sequence: m = 4H, n = N, k = H, column-major 4H x N.
qdev::cublasStatus_t gate_product(qdev::cublasHandle_t handle, const float* M, const float* v,
                                  float* G, int32_t N, int32_t H) {
  const float one = 1.0f, zero = 0.0f;
  return qdev::cublasSgemm_v2(handle, qdev::CUBLAS_OP_T, qdev::CUBLAS_OP_N, 4 * H, N, H, &one, M,
                              H, v, H, &zero, G, 4 * H);
}

template <typename K>
void step(const K& k, int64_t cells, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(cells, 128)), qdev::dim3(128), stream, k);
}

}  // namespace

extern "C" {

int32_t CNN_ERNN_cuda(const float* x, const float* c0, const float* h0, float* y, const float* W,
                      const float* U, const float* b_x, const float* b_h, float* C_all, float* G_x,
                      float* G_h, int32_t bias_x, int32_t bias_h, int32_t N, int32_t T, int32_t H,
                      qdev::cudaStream_t stream, qdev::cublasHandle_t handle) {
  if (x == nullptr || c0 == nullptr || h0 == nullptr || y == nullptr || W == nullptr ||
      U == nullptr || C_all == nullptr || G_x == nullptr || G_h == nullptr ||
      (bias_x == 1 && b_x == nullptr) || (bias_h == 1 && b_h == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  if (N <= 0 || T <= 0 || H <= 0) return CNN_STATUS_BAD_ARG;
  const int64_t NH = (int64_t)N * H;
  for (int32_t t = 0; t < T; ++t) {
    const float* h_prev = t == 0 ? h0 : y + (t - 1) * NH;
    const float* c_prev = t == 0 ? c0 : C_all + (t - 1) * NH;
    qdev::cublasStatus_t s = gate_product(handle, W, x + t * NH, G_x, N, H);
    if (s == qdev::CUBLAS_STATUS_SUCCESS) s = gate_product(handle, U, h_prev, G_h, N, H);
    if (s != qdev::CUBLAS_STATUS_SUCCESS) {
      const int32_t r = cnn_error_from_cublas(s);
      CNN_LOG_STEP("cublasSgemm failed", r);
      return r;
    }
    float* c_out = C_all + t * NH;
    float* h_out = y + t * NH;
    if (bias_x == 1 && bias_h == 1)
      step(ernn::lstm_unit_x_h_bias_kernel{G_x, G_h, b_x, b_h, c_prev, c_out, h_out, N, H}, NH,
           stream);
    else if (bias_x == 1)
      step(ernn::lstm_unit_x_bias_kernel{G_x, G_h, b_x, nullptr, c_prev, c_out, h_out, N, H}, NH,
           stream);
    else if (bias_h == 1)
      step(ernn::lstm_unit_h_bias_kernel{G_x, G_h, nullptr, b_h, c_prev, c_out, h_out, N, H}, NH,
           stream);
    else
      step(ernn::lstm_unit_kernel{G_x, G_h, nullptr, nullptr, c_prev, c_out, h_out, N, H}, NH,
           stream);
    const int32_t r = CNN_LAUNCH_RESULT("lstm_unit_kernel");
    if (r != CNN_STATUS_OK) return r;
  }
  return CNN_STATUS_OK;
}

int32_t lstm_unit_x_h_bias_launch(const float* x, const float* c0, const float* h0, float* h_seq,
                                  const float* Wx, const float* Wh, const float* bx,
                                  const float* bh, float* c_seq, float* gx, float* gh,
                                  int32_t has_bx, int32_t has_bh, int32_t B, int32_t T, int32_t H,
                                  qdev::cudaStream_t stream, qdev::cublasHandle_t handle) {
  return CNN_ERNN_cuda(x, c0, h0, h_seq, Wx, Wh, bx, bh, c_seq, gx, gh, has_bx, has_bh, B, T, H,
                       stream, handle);
}

}  // extern "C"
