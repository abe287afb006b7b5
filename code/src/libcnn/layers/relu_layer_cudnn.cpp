// The rectifiers' dnn-library roads: plain, 3-D (l and h as one axis) and
// ReLU_None's (which also describes int8 vec4 data). Each call sets the
// context's shared descriptors afresh.
#include "libcnn/layers/relu_layer.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

using namespace qdev;

// Runs the rectifiers through cuDNN. Each entry point picks a data type, describes source and
// destination with identical dims, and hands over to run_activation(), which sets the mode and
// launches. The descriptors belong to the context and are overwritten by each call, so describing
// and launching must stay together, with no other user of the same context in between. cuDNN
// statuses are turned into the library's own codes and logged here.
int32_t dnn_fail(const char* what, cudnnStatus_t s) {
  const int32_t r = cnn_error_from_cudnn(s);
  CNN_LOG_STEP(what, r);
  return r;
}

// The activation itself, once both tensors are described.
int32_t run_activation(cnn_cudnn_handle& dnn, const void* x, void* y, int32_t mode,
                       cudnnNanPropagation_t nan) {
  // The last argument is the coefficient for modes such as clipped ReLU and ELU; plain ReLU does
  // not use it.
  cudnnStatus_t s =
      cudnnSetActivationDescriptor(dnn.activationDesc, (cudnnActivationMode_t)mode, nan, 0.0);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetActivationDescriptor", s);
  // The result is one * f(x) + zero * y. With a zero factor the old content of y does not count,
  // so x and y may be the same buffer or y may be uninitialised.
  const float one = 1.0f, zero = 0.0f;
  s = cudnnActivationForward(dnn.cudnn_handle, dnn.activationDesc, &one, dnn.srcTensorDesc, x,
                             &zero, dnn.dstTensorDesc, y);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnActivationForward", s);
  return CNN_STATUS_OK;
}

// Plain and 3-D roads take fp32 or fp16 only: an int8 buffer described as
// halves would be read past its end.
int32_t float_type(int32_t type, cudnnDataType_t* dt) {
  // dt is written only on success, so callers must test the status before describing a tensor with
  // it.
  if (type == CNN_DT_FLT32) {
    *dt = CUDNN_DATA_FLOAT;
    return CNN_STATUS_OK;
  }
  if (type == CNN_DT_FLT16) {
    *dt = CUDNN_DATA_HALF;
    return CNN_STATUS_OK;
  }
  CNN_LOG_MSG("not support.");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

extern "C" int32_t cnn_relu_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                          int32_t n, int32_t c, int32_t h, int32_t w,
                                          int32_t mode) {
  cudnnDataType_t dt;
  const int32_t st = float_type(type, &dt);
  if (st != CNN_STATUS_OK) return st;
  cnn_cudnn_handle& dnn = ctx->cudnn_handle;
  // The order is that of NCHW, outermost axis first. Padded layouts come in with h and w already
  // widened to the stored plane.
  const int dims[4] = {n, c, h, w};
  cudnnStatus_t s = cudnnSetTensorNdDescriptorEx(dnn.srcTensorDesc, CUDNN_TENSOR_NCHW, dt, 4, dims);
  // The second descriptor is set only if the first succeeded, so s keeps the first failure for the
  // report below.
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensorNdDescriptorEx(dnn.dstTensorDesc, CUDNN_TENSOR_NCHW, dt, 4, dims);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptorEx failed", s);
  // NaN inputs stay NaN on this road; the 3-D road asks for the opposite.
  return run_activation(dnn, x, y, mode, CUDNN_PROPAGATE_NAN);
}

extern "C" int32_t cnn_relu_forward_cudnn_3d(cuda_handle* ctx, const void* x, void* y,
                                             int32_t type, int32_t n, int32_t c, int32_t l,
                                             int32_t h, int32_t w, int32_t mode) {
  cudnnDataType_t dt;
  const int32_t st = float_type(type, &dt);
  if (st != CNN_STATUS_OK) return st;
  // Rectifying works on each element alone, so merging l and h changes no result and lets a 4-D
  // descriptor cover 5-D data: n 1, c 16, l 8, h 32, w 32 is described as 1, 16, 256, 32.
  const int64_t lh = (int64_t)l * h;
  // The descriptor takes int dims, so a product that does not fit is refused before the cast.
  if (lh > INT32_MAX) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  cnn_cudnn_handle& dnn = ctx->cudnn_handle;
  cudnnStatus_t s =
      cudnnSetTensor4dDescriptor(dnn.srcTensorDesc, CUDNN_TENSOR_NCHW, dt, n, c, (int)lh, w);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensor4dDescriptor(dnn.dstTensorDesc, CUDNN_TENSOR_NCHW, dt, n, c, (int)lh, w);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptor failed", s);
  // NaN propagation is off here, unlike on the other two roads, so moving a blob between the roads
  // can change the result for NaN inputs.
  return run_activation(dnn, x, y, mode, CUDNN_NOT_PROPAGATE_NAN);
}

extern "C" int32_t cnn_relunone_forward_cudnn(cuda_handle* ctx, const void* x, void* y,
                                              int32_t type, int32_t n, int32_t c, int32_t h,
                                              int32_t w, int32_t mode) {
  // Starts out as int8 vec4; a float type replaces both the data type and the format, which have
  // to change together.
  cudnnDataType_t dt = CUDNN_DATA_INT8x4;
  cudnnTensorFormat_t format = CUDNN_TENSOR_NCHW_VECT_C;
  if (type != CNN_DT_INT8) {
    // Anything other than int8, fp32 and fp16 is refused here, before the shared descriptors are
    // touched.
    const int32_t st = float_type(type, &dt);
    if (st != CNN_STATUS_OK) return st;
    format = CUDNN_TENSOR_NCHW;
  }
  cnn_cudnn_handle& dnn = ctx->cudnn_handle;
  cudnnStatus_t s = cudnnSetTensor4dDescriptor(dnn.srcTensorDesc, format, dt, n, c, h, w);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensor4dDescriptor(dnn.dstTensorDesc, format, dt, n, c, h, w);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptor failed", s);
  return run_activation(dnn, x, y, mode, CUDNN_PROPAGATE_NAN);
}
