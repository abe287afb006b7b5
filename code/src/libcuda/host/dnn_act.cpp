// cudnnActivationForward on the host back end: element by element over
// every value the descriptors cover (vector lanes of int8 layouts included),
// computed in float; in place when x and y are one buffer.
#include <cmath>

#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/host/host_elementwise.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {
namespace {

bool act_type_ok(cudnnDataType_t t) {
  return t == CUDNN_DATA_FLOAT || t == CUDNN_DATA_HALF || t == CUDNN_DATA_INT8 ||
         t == CUDNN_DATA_INT8x4 || t == CUDNN_DATA_INT8x32;
}

float activate(const cudnnActivationStruct& a, float v) {
  const bool nan = v != v;
  switch (a.mode) {
    case CUDNN_ACTIVATION_SIGMOID:
      return 1.0f / (1.0f + std::exp(-v));
    case CUDNN_ACTIVATION_TANH:
      return std::tanh(v);
    case CUDNN_ACTIVATION_ELU:
      return v > 0.0f || nan ? v : (float)(a.coef * std::expm1((double)v));
    case CUDNN_ACTIVATION_IDENTITY:
      return v;
    case CUDNN_ACTIVATION_CLIPPED_RELU:
      if (nan) return a.nan == CUDNN_PROPAGATE_NAN ? v : 0.0f;
      return v <= 0.0f ? 0.0f : (v > (float)a.coef ? (float)a.coef : v);
    default:  // RELU
      if (nan) return a.nan == CUDNN_PROPAGATE_NAN ? v : 0.0f;
      return v > 0.0f ? v : 0.0f;
  }
}

// Float values laid out one after another in dimension order.
bool packed_float(const cudnnTensorStruct& d) {
  if (d.dataType != CUDNN_DATA_FLOAT) return false;
  int64_t stride = 1;
  for (int i = d.nbDims - 1; i >= 0; --i) {
    if (d.dims[i] > 1 && d.strides[i] != stride) return false;
    stride *= d.dims[i];
  }
  return true;
}

}  // namespace

cudnnStatus_t cudnnActivationForward(cudnnHandle_t handle,
                                     cudnnActivationDescriptor_t activationDesc,
                                     const void* alpha, const cudnnTensorDescriptor_t xDesc,
                                     const void* x, const void* beta,
                                     const cudnnTensorDescriptor_t yDesc, void* y) {
  if (!handle || !activationDesc || !activationDesc->set || !alpha || !beta || !xDesc || !yDesc ||
      !x || !y)
    return CUDNN_STATUS_BAD_PARAM;
  const cudnnTensorStruct& xd = *xDesc;
  const cudnnTensorStruct& yd = *yDesc;
  if (xd.nbDims == 0 || xd.nbDims != yd.nbDims || xd.dataType != yd.dataType)
    return CUDNN_STATUS_BAD_PARAM;
  for (int i = 0; i < xd.nbDims; ++i)
    if (xd.dims[i] != yd.dims[i]) return CUDNN_STATUS_BAD_PARAM;
  if (!act_type_ok(xd.dataType)) return CUDNN_STATUS_NOT_SUPPORTED;
  const cudnnActivationStruct& act = *activationDesc;
  if (act.mode == CUDNN_ACTIVATION_SWISH) return CUDNN_STATUS_NOT_SUPPORTED;
  const float a = *static_cast<const float*>(alpha), b = *static_cast<const float*>(beta);

  // Dense float with a rule that vectorises: the element-wise maps, which
  // give activate()'s bits. Sigmoid, tanh and ELU keep the loop below (their
  // library exponentials have no vector form with the same bits).
  const bool vector_rule = act.mode == CUDNN_ACTIVATION_RELU ||
                           act.mode == CUDNN_ACTIVATION_CLIPPED_RELU ||
                           act.mode == CUDNN_ACTIVATION_IDENTITY;
  if (vector_rule && packed_float(xd) && packed_float(yd)) {
    detail::ew_act op{};
    op.kind = act.mode == CUDNN_ACTIVATION_RELU       ? detail::ew_kind::relu
              : act.mode == CUDNN_ACTIVATION_IDENTITY ? detail::ew_kind::identity
                                                      : detail::ew_kind::clipped_relu;
    op.propagate_nan = act.nan == CUDNN_PROPAGATE_NAN;
    op.coef = (float)act.coef;
    op.alpha = a;
    op.beta = b;
    int64_t count = 1;
    for (int i = 0; i < xd.nbDims; ++i) count *= xd.dims[i];
    detail::ew_act_run(op, static_cast<const float*>(x), static_cast<float*>(y), count);
    cudnn_call_record_note("cudnnActivationForward");
    return CUDNN_STATUS_SUCCESS;
  }

  const int k = xd.nbDims - 2;
  int ext[CUDNN_DIM_MAX];
  for (int i = 0; i < k; ++i) ext[i] = xd.dims[i + 2];
  for (int64_t n = 0; n < xd.dims[0]; ++n)
    for (int64_t c = 0; c < xd.dims[1]; ++c) {
      int pos[CUDNN_DIM_MAX] = {0};
      do {
        const float v = host_dnn::load(xd, x, host_dnn::elem_offset(xd, n, c, pos));
        host_dnn::blend(yd, y, host_dnn::elem_offset(yd, n, c, pos), activate(act, v), a, b);
      } while (host_dnn::next_position(pos, ext, k));
    }
  cudnn_call_record_note("cudnnActivationForward");
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
