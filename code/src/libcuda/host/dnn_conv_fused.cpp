// The fused-ops plan CONV_SCALE_BIAS_ADD_ACTIVATION on the host back end:
// y = act(conv(x, w) * eqscale[k] + eqbias[k] + z_eqbias[k]), each
// per-channel term present when its placeholder is set. The plan keeps
// copies of the descriptors it was made from and runs the column form of
// the convolution reference. A Z tensor (or its scale) is not offered.
// With CUDNN_NO_REORDER the bias terms of an INT8x32 problem are read in
// the tensor-core layout; the scale is read plain.
#include <cstring>

#include "libcuda/host/dnn_conv_core.h"
#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {
namespace {

using host_dnn::ConvProblem;

// Sizes the workspace when the plan is made and runs the reference road at execution. Both uses
// have to agree, because execution checks the caller's workspace against the size stored in the
// plan.
constexpr cudnnConvolutionFwdAlgo_t kPlanAlgo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;

// Decides how an attribute is kept: a label listed here carries a placeholder value, copied into
// place[]; any other label carries a descriptor address, stored in desc[]. A placeholder label
// left out of the list would have the address of the caller's enum variable kept as if it were a
// descriptor.
bool placeholder_label(cudnnFusedOpsConstParamLabel_t l) {
  switch (l) {
    case CUDNN_PARAM_XDATA_PLACEHOLDER:
    case CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER:
    case CUDNN_PARAM_BN_EQBIAS_PLACEHOLDER:
    case CUDNN_PARAM_WDATA_PLACEHOLDER:
    case CUDNN_PARAM_DWDATA_PLACEHOLDER:
    case CUDNN_PARAM_YDATA_PLACEHOLDER:
    case CUDNN_PARAM_DYDATA_PLACEHOLDER:
    case CUDNN_PARAM_YSUM_PLACEHOLDER:
    case CUDNN_PARAM_YSQSUM_PLACEHOLDER:
    case CUDNN_PARAM_BN_SCALE_PLACEHOLDER:
    case CUDNN_PARAM_BN_BIAS_PLACEHOLDER:
    case CUDNN_PARAM_BN_SAVED_MEAN_PLACEHOLDER:
    case CUDNN_PARAM_BN_SAVED_INVSTD_PLACEHOLDER:
    case CUDNN_PARAM_BN_RUNNING_MEAN_PLACEHOLDER:
    case CUDNN_PARAM_BN_RUNNING_VAR_PLACEHOLDER:
    case CUDNN_PARAM_ZDATA_PLACEHOLDER:
    case CUDNN_PARAM_BN_Z_EQSCALE_PLACEHOLDER:
    case CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER:
      return true;
    default:
      return false;
  }
}

// The slot is untyped, so T has to be the struct that belongs to the label; nothing checks it
// here. A cleared label gives null.
template <class T>
const T* desc_at(const cudnnFusedOpsConstParamStruct& c, cudnnFusedOpsConstParamLabel_t l) {
  return static_cast<const T*>(c.desc[l]);
}

// A per-channel descriptor for a set placeholder: required and checked.
cudnnStatus_t channel_term(const ConvProblem& p, const cudnnFusedOpsConstParamStruct& c,
                           cudnnFusedOpsConstParamLabel_t place, cudnnFusedOpsConstParamLabel_t desc,
                           bool* has, cudnnTensorStruct* copy) {
  *has = c.place[place] != CUDNN_PTR_NULL;
  // A descriptor set without its placeholder has no effect: the term counts as absent and the
  // descriptor is not even checked.
  if (!*has) return CUDNN_STATUS_SUCCESS;
  const cudnnTensorStruct* d = desc_at<cudnnTensorStruct>(c, desc);
  const cudnnStatus_t s = host_dnn::channel_desc_check(p, d);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  *copy = *d;
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace

// Placeholder values are copied at once, but a descriptor is kept only as a pointer. It therefore
// has to stay alive until the plan is made, and changes to it before then are seen by the plan.
cudnnStatus_t cudnnSetFusedOpsConstParamPackAttribute(cudnnFusedOpsConstParamPack_t constPack,
                                                      cudnnFusedOpsConstParamLabel_t paramLabel,
                                                      const void* param) {
  if (!constPack || paramLabel < 0 || paramLabel >= kFusedConstLabels)
    return CUDNN_STATUS_BAD_PARAM;
  if (placeholder_label(paramLabel)) {
    if (!param) return CUDNN_STATUS_BAD_PARAM;
    const auto v = *static_cast<const cudnnFusedOpsPointerPlaceHolder_t*>(param);
    // Relies on the enum's order, with CUDNN_PTR_NULL as its lowest accepted value and
    // CUDNN_PTR_16B_ALIGNED as its highest.
    if (v < CUDNN_PTR_NULL || v > CUDNN_PTR_16B_ALIGNED) return CUDNN_STATUS_BAD_PARAM;
    constPack->place[paramLabel] = v;
  } else {
    constPack->desc[paramLabel] = param;  // null clears
  }
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t cudnnSetFusedOpsVariantParamPackAttribute(
    cudnnFusedOpsVariantParamPack_t varPack, cudnnFusedOpsVariantParamLabel_t paramLabel,
    void* ptr) {
  if (!varPack) return CUDNN_STATUS_BAD_PARAM;
  // This label is no index into ptr[], so it is handled before the range check. Its value is read
  // through the pointer now, whereas the data pointers below are only stored.
  if (paramLabel == CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES) {
    if (!ptr) return CUDNN_STATUS_BAD_PARAM;
    varPack->workspaceSize = *static_cast<const size_t*>(ptr);
    return CUDNN_STATUS_SUCCESS;
  }
  if (paramLabel < 0 || paramLabel >= kFusedVariantPtrs) return CUDNN_STATUS_BAD_PARAM;
  // Null is accepted here; which pointers are required depends on the plan and is settled at
  // execution.
  varPack->ptr[paramLabel] = ptr;
  return CUDNN_STATUS_SUCCESS;
}

// Everything is gathered in a local record and assigned to the plan at the very end, so a failing
// call leaves both the plan and the reported workspace size as they were.
cudnnStatus_t cudnnMakeFusedOpsPlan(cudnnHandle_t handle, cudnnFusedOpsPlan_t plan,
                                    const cudnnFusedOpsConstParamPack_t constPack,
                                    size_t* workspaceSizeInBytes) {
  if (!handle || !plan || !constPack || !workspaceSizeInBytes) return CUDNN_STATUS_BAD_PARAM;
  if (plan->ops != constPack->ops) return CUDNN_STATUS_BAD_PARAM;
  if (plan->ops != CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION) return CUDNN_STATUS_NOT_SUPPORTED;
  const cudnnFusedOpsConstParamStruct& c = *constPack;
  if (c.place[CUDNN_PARAM_XDATA_PLACEHOLDER] == CUDNN_PTR_NULL ||
      c.place[CUDNN_PARAM_WDATA_PLACEHOLDER] == CUDNN_PTR_NULL ||
      c.place[CUDNN_PARAM_YDATA_PLACEHOLDER] == CUDNN_PTR_NULL)
    return CUDNN_STATUS_BAD_PARAM;
  // Only Z's data and scale are refused. The Z bias is still accepted below, as a second
  // per-channel bias.
  if (c.place[CUDNN_PARAM_ZDATA_PLACEHOLDER] != CUDNN_PTR_NULL ||
      c.place[CUDNN_PARAM_BN_Z_EQSCALE_PLACEHOLDER] != CUDNN_PTR_NULL)
    return CUDNN_STATUS_NOT_SUPPORTED;
  ConvProblem p;
  cudnnStatus_t s = host_dnn::conv_check(
      desc_at<cudnnTensorStruct>(c, CUDNN_PARAM_XDESC), desc_at<cudnnFilterStruct>(c, CUDNN_PARAM_WDESC),
      desc_at<cudnnConvolutionStruct>(c, CUDNN_PARAM_CONV_DESC),
      desc_at<cudnnTensorStruct>(c, CUDNN_PARAM_YDESC), &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  cudnnFusedOpsPlanStruct made{};
  made.ops = plan->ops;
  // Scale and bias share one descriptor label, but each has its own placeholder, flag and copy, so
  // either can be present alone. The first failure skips the remaining terms and is returned after
  // them.
  s = channel_term(p, c, CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER, CUDNN_PARAM_BN_EQSCALEBIAS_DESC,
                   &made.has_scale, &made.scale);
  if (s == CUDNN_STATUS_SUCCESS)
    s = channel_term(p, c, CUDNN_PARAM_BN_EQBIAS_PLACEHOLDER, CUDNN_PARAM_BN_EQSCALEBIAS_DESC,
                     &made.has_bias, &made.bias);
  if (s == CUDNN_STATUS_SUCCESS)
    s = channel_term(p, c, CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER, CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC,
                     &made.has_zbias, &made.zbias);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const auto* act = desc_at<cudnnActivationStruct>(c, CUDNN_PARAM_ACTIVATION_DESC);
  // No activation descriptor at all means identity, while one that was created but never set is an
  // error.
  if (act && !act->set) return CUDNN_STATUS_BAD_PARAM;
  if (act) {
    if (act->mode != CUDNN_ACTIVATION_RELU && act->mode != CUDNN_ACTIVATION_IDENTITY)
      return CUDNN_STATUS_NOT_SUPPORTED;
    made.act = *act;
  } else {
    made.act.set = true;
    made.act.mode = CUDNN_ACTIVATION_IDENTITY;
  }
  s = host_dnn::conv_workspace(p, kPlanAlgo, &made.workspaceSize);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  // The problem refers to the caller's descriptors, so their contents are copied for the plan to
  // outlive them.
  made.x = *p.x;
  made.w = *p.w;
  made.conv = *p.conv;
  made.y = *p.y;
  made.made = true;
  *plan = made;
  *workspaceSizeInBytes = made.workspaceSize;
  return CUDNN_STATUS_SUCCESS;
}

// Rebuilds the problem from the plan's copies, then takes one of two ways: a fast road computes
// all sums first and a second pass finishes them, or the reference hands over runs of sums that
// are finished as they arrive.
cudnnStatus_t cudnnFusedOpsExecute(cudnnHandle_t handle, const cudnnFusedOpsPlan_t plan,
                                   cudnnFusedOpsVariantParamPack_t varPack) {
  if (!handle || !plan || !varPack || !plan->made || varPack->ops != plan->ops)
    return CUDNN_STATUS_BAD_PARAM;
  const cudnnFusedOpsPlanStruct& pl = *plan;
  void* const* ptr = varPack->ptr;
  const void* x = ptr[CUDNN_PTR_XDATA];
  const void* w = ptr[CUDNN_PTR_WDATA];
  void* y = ptr[CUDNN_PTR_YDATA];
  const void* scale = ptr[CUDNN_PTR_BN_EQSCALE];
  const void* bias = ptr[CUDNN_PTR_BN_EQBIAS];
  const void* zbias = ptr[CUDNN_PTR_BN_Z_EQBIAS];
  if (!x || !w || !y) return CUDNN_STATUS_BAD_PARAM;
  // A pointer is needed only for a term the plan has; one given for an absent term is ignored.
  if ((pl.has_scale && !scale) || (pl.has_bias && !bias) || (pl.has_zbias && !zbias))
    return CUDNN_STATUS_BAD_PARAM;
  void* ws = ptr[CUDNN_PTR_WORKSPACE];
  // Demanded before the road is chosen, so the caller has to supply it even when a fast road,
  // which does not use it, is taken.
  if (pl.workspaceSize > 0 && (!ws || varPack->workspaceSize < pl.workspaceSize))
    return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  const cudnnStatus_t s = host_dnn::conv_check(&pl.x, &pl.w, &pl.conv, &pl.y, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const host_dnn::ConvRoad road = host_dnn::conv_fast_road(p);
  if (road != host_dnn::ConvRoad::Reference) {
    // Working in place needs a dense Y, where an output's offset equals its row-major index and
    // each store lands on the sum just read. Otherwise the sums go to this thread's scratch buffer
    // and are stored through Y's strides.
    const bool in_place = host_dnn::tensor_dense(*p.y);
    float* sums = in_place ? static_cast<float*>(y)
                           : host_dnn::conv_fast_scratch((size_t)(p.n * p.k * p.out_count));
    // No finish is passed, so the sums come back bare. ConvFinish would add its bias before
    // scaling, while this plan scales first.
    host_dnn::conv_fast_run(p, road, static_cast<const float*>(x), static_cast<const float*>(w),
                            sums);
    for (int64_t n = 0; n < p.n; ++n)
      for (int64_t k = 0; k < p.k; ++k) {
        const float sk =
            pl.has_scale ? host_dnn::channel_value(p, pl.scale, scale, k, false) : 1.0f;
        float bk = pl.has_bias ? host_dnn::channel_value(p, pl.bias, bias, k, true) : 0.0f;
        // Both biases are added together before they meet the sum. With sum 2, scale 3, bias 1 and
        // Z bias -10, the value is 2 * 3 + (1 - 10) = -3, which RELU turns into 0 and identity
        // keeps.
        if (pl.has_zbias) bk += host_dnn::channel_value(p, pl.zbias, zbias, k, true);
        // Sums lie image by image, then channel by channel: with 3 channels of 4 outputs, image 1,
        // channel 2 starts at (1 * 3 + 2) * 4 = 20.
        const float* s = sums + (n * p.k + k) * p.out_count;
        for (int64_t i = 0; i < p.out_count; ++i) {
          const float v = host_dnn::fused_activation(pl.act, s[i] * sk + bk);
          host_dnn::store(*p.y, y, host_dnn::conv_out_offset(p, n, k, i), v);
        }
      }
    cudnn_call_record_note("cudnnFusedOpsExecute");
    return CUDNN_STATUS_SUCCESS;
  }
  // The callback gets outputs [q0, q0 + len) of one channel of one image. acc is indexed from the
  // start of that run, so the store adds q0: with q0 = 64, acc[3] belongs to output 67.
  host_dnn::conv_run(p, kPlanAlgo, x, w, ws, [&](int64_t n, int64_t k, int64_t q0, int64_t len,
                                                         const double* acc) {
    const float sk = pl.has_scale ? host_dnn::channel_value(p, pl.scale, scale, k, false) : 1.0f;
    float bk = pl.has_bias ? host_dnn::channel_value(p, pl.bias, bias, k, true) : 0.0f;
    if (pl.has_zbias) bk += host_dnn::channel_value(p, pl.zbias, zbias, k, true);
    for (int64_t i = 0; i < len; ++i) {
      // The double sum is narrowed to float before scaling, so the scale and bias are applied in
      // float, as on the fast roads.
      const float v = host_dnn::fused_activation(pl.act, (float)acc[i] * sk + bk);
      host_dnn::store(*p.y, y, host_dnn::conv_out_offset(p, n, k, q0 + i), v);
    }
  });
  cudnn_call_record_note("cudnnFusedOpsExecute");
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
