// Pooling and softmax forwards on the cuda back end. cuDNN 9 counts both
// among its legacy operations: the deprecation warnings are silenced here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "libcuda/dev/dev_dnn_cast.h"
#include "libcuda/qdev.h"

namespace qdev {

using dev::raw;
using dev::st;

// Forwards pooling and softmax to cuDNN with handles and enums cast, returning the status through
// st with no call recorded. Both compute y = alpha * f(x) + beta * y, so beta 0 overwrites y.
cudnnStatus_t cudnnPoolingForward(cudnnHandle_t handle, const cudnnPoolingDescriptor_t poolingDesc,
                                  const void* alpha, const cudnnTensorDescriptor_t xDesc,
                                  const void* x, const void* beta,
                                  const cudnnTensorDescriptor_t yDesc, void* y) {
  return st(::cudnnPoolingForward(
      raw<::cudnnHandle_t>(handle), raw<::cudnnPoolingDescriptor_t>(poolingDesc), alpha,
      raw<::cudnnTensorDescriptor_t>(xDesc), x, beta, raw<::cudnnTensorDescriptor_t>(yDesc), y));
}

// mode chooses the dimension whose values are normalized to sum to 1: for inputs 0 and 0 along it,
// softmax gives 0.5 each, and the logarithmic algorithm gives ln 0.5, about -0.69.
cudnnStatus_t cudnnSoftmaxForward(cudnnHandle_t handle, cudnnSoftmaxAlgorithm_t algo,
                                  cudnnSoftmaxMode_t mode, const void* alpha,
                                  const cudnnTensorDescriptor_t xDesc, const void* x,
                                  const void* beta, const cudnnTensorDescriptor_t yDesc, void* y) {
  return st(::cudnnSoftmaxForward(
      raw<::cudnnHandle_t>(handle), static_cast<::cudnnSoftmaxAlgorithm_t>(algo),
      static_cast<::cudnnSoftmaxMode_t>(mode), alpha, raw<::cudnnTensorDescriptor_t>(xDesc), x,
      beta, raw<::cudnnTensorDescriptor_t>(yDesc), y));
}

}  // namespace qdev

#pragma GCC diagnostic pop
