// The cuDNN calls that cuDNN 9 marks deprecated (filter, convolution,
// pooling and activation descriptors, fused operations), in this one file so
// that only here the deprecation warnings are silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "libcuda/dev/dev_dnn_cast.h"
#include "libcuda/qdev.h"

namespace qdev {

using dev::raw;
using dev::st;

// Passes the set-up of cuDNN's filter, convolution, pooling and activation descriptors, and of its
// fused-ops packs and plans, to the library. Creators go through dev::create_into, which writes
// the caller's slot only on success. Setters and destroyers turn the handle back with raw and
// return the library's status through st. A handle is cuDNN's own pointer under another type, so
// no state is kept here and the caller owns it until the matching destroy call. The order to keep
// is create, set, use, destroy.
cudnnStatus_t cudnnCreateFilterDescriptor(cudnnFilterDescriptor_t* desc) {
  // Only the library's handle type is spelled out; the other two template arguments are deduced. A
  // null desc gives CUDNN_STATUS_BAD_PARAM before the library is reached, and after a failed
  // creation *desc still holds its old value.
  return dev::create_into<::cudnnFilterDescriptor_t>(
      desc, [](::cudnnFilterDescriptor_t* d) { return ::cudnnCreateFilterDescriptor(d); });
}

// The handle comes in by value, so the caller's variable still holds the old pointer afterwards
// and must not be used again.
cudnnStatus_t cudnnDestroyFilterDescriptor(cudnnFilterDescriptor_t desc) {
  return st(::cudnnDestroyFilterDescriptor(raw<::cudnnFilterDescriptor_t>(desc)));
}

// The sizes go in the order k, c, h, w whatever the format says: 64 filters of 5 by 7 over 3
// channels are 64, 3, 5, 7 for a channels-last layout too.
cudnnStatus_t cudnnSetFilter4dDescriptor(cudnnFilterDescriptor_t desc, cudnnDataType_t dataType,
                                         cudnnTensorFormat_t format, int k, int c, int h, int w) {
  return st(::cudnnSetFilter4dDescriptor(raw<::cudnnFilterDescriptor_t>(desc),
                                         static_cast<::cudnnDataType_t>(dataType),
                                         static_cast<::cudnnTensorFormat_t>(format), k, c, h, w));
}

// filterDimA must hold at least nbDims entries, since only the pointer and the count reach the
// library. The count covers all filter dimensions, so a 2-D convolution's filter has 4.
cudnnStatus_t cudnnSetFilterNdDescriptor(cudnnFilterDescriptor_t desc, cudnnDataType_t dataType,
                                         cudnnTensorFormat_t format, int nbDims,
                                         const int filterDimA[]) {
  return st(::cudnnSetFilterNdDescriptor(raw<::cudnnFilterDescriptor_t>(desc),
                                         static_cast<::cudnnDataType_t>(dataType),
                                         static_cast<::cudnnTensorFormat_t>(format), nbDims,
                                         filterDimA));
}

cudnnStatus_t cudnnCreateConvolutionDescriptor(cudnnConvolutionDescriptor_t* desc) {
  return dev::create_into<::cudnnConvolutionDescriptor_t>(
      desc, [](::cudnnConvolutionDescriptor_t* d) { return ::cudnnCreateConvolutionDescriptor(d); });
}

cudnnStatus_t cudnnDestroyConvolutionDescriptor(cudnnConvolutionDescriptor_t desc) {
  return st(::cudnnDestroyConvolutionDescriptor(raw<::cudnnConvolutionDescriptor_t>(desc)));
}

// u and v are the vertical and horizontal strides. Padding counts on both sides: height 32 with a
// filter of 3, pad_h 1, u 2 and dilation_h 1 gives 1 + (32 + 2 - 3) / 2 = 16 rows, the division
// rounding down.
cudnnStatus_t cudnnSetConvolution2dDescriptor(cudnnConvolutionDescriptor_t desc, int pad_h,
                                              int pad_w, int u, int v, int dilation_h,
                                              int dilation_w, cudnnConvolutionMode_t mode,
                                              cudnnDataType_t computeType) {
  return st(::cudnnSetConvolution2dDescriptor(
      raw<::cudnnConvolutionDescriptor_t>(desc), pad_h, pad_w, u, v, dilation_h, dilation_w,
      static_cast<::cudnnConvolutionMode_t>(mode), static_cast<::cudnnDataType_t>(computeType)));
}

// arrayLength counts the spatial dimensions alone, unlike nbDims of the filter setter: a 5-D
// tensor needs 3 here. Each of the three arrays must have that many entries.
cudnnStatus_t cudnnSetConvolutionNdDescriptor(cudnnConvolutionDescriptor_t desc, int arrayLength,
                                              const int padA[], const int filterStrideA[],
                                              const int dilationA[], cudnnConvolutionMode_t mode,
                                              cudnnDataType_t computeType) {
  return st(::cudnnSetConvolutionNdDescriptor(
      raw<::cudnnConvolutionDescriptor_t>(desc), arrayLength, padA, filterStrideA, dilationA,
      static_cast<::cudnnConvolutionMode_t>(mode), static_cast<::cudnnDataType_t>(computeType)));
}

// With groups, the filter's c is the input channels divided by groupCount: 32 channels in 4 groups
// need a filter with c = 8.
cudnnStatus_t cudnnSetConvolutionGroupCount(cudnnConvolutionDescriptor_t desc, int groupCount) {
  return st(::cudnnSetConvolutionGroupCount(raw<::cudnnConvolutionDescriptor_t>(desc), groupCount));
}

// The math type is held in the descriptor, so it has to be set before the algorithm and workspace
// queries that read this descriptor.
cudnnStatus_t cudnnSetConvolutionMathType(cudnnConvolutionDescriptor_t desc,
                                          cudnnMathType_t mathType) {
  return st(::cudnnSetConvolutionMathType(raw<::cudnnConvolutionDescriptor_t>(desc),
                                          static_cast<::cudnnMathType_t>(mathType)));
}

cudnnStatus_t cudnnCreatePoolingDescriptor(cudnnPoolingDescriptor_t* desc) {
  return dev::create_into<::cudnnPoolingDescriptor_t>(
      desc, [](::cudnnPoolingDescriptor_t* d) { return ::cudnnCreatePoolingDescriptor(d); });
}

cudnnStatus_t cudnnDestroyPoolingDescriptor(cudnnPoolingDescriptor_t desc) {
  return st(::cudnnDestroyPoolingDescriptor(raw<::cudnnPoolingDescriptor_t>(desc)));
}

// Height comes before width in each pair. The six sizes are plain ints, so the compiler would
// accept a swapped pair and the result would differ only for uneven windows, paddings or strides.
cudnnStatus_t cudnnSetPooling2dDescriptor(cudnnPoolingDescriptor_t desc, cudnnPoolingMode_t mode,
                                          cudnnNanPropagation_t nan, int windowHeight,
                                          int windowWidth, int verticalPadding,
                                          int horizontalPadding, int verticalStride,
                                          int horizontalStride) {
  return st(::cudnnSetPooling2dDescriptor(
      raw<::cudnnPoolingDescriptor_t>(desc), static_cast<::cudnnPoolingMode_t>(mode),
      static_cast<::cudnnNanPropagation_t>(nan), windowHeight, windowWidth, verticalPadding,
      horizontalPadding, verticalStride, horizontalStride));
}

// nbDims is the number of pooled dimensions, 2 for a 4-D tensor, and the three arrays must each
// have that many entries.
cudnnStatus_t cudnnSetPoolingNdDescriptor(cudnnPoolingDescriptor_t desc, cudnnPoolingMode_t mode,
                                          cudnnNanPropagation_t nan, int nbDims,
                                          const int windowDimA[], const int paddingA[],
                                          const int strideA[]) {
  return st(::cudnnSetPoolingNdDescriptor(
      raw<::cudnnPoolingDescriptor_t>(desc), static_cast<::cudnnPoolingMode_t>(mode),
      static_cast<::cudnnNanPropagation_t>(nan), nbDims, windowDimA, paddingA, strideA));
}

cudnnStatus_t cudnnCreateActivationDescriptor(cudnnActivationDescriptor_t* desc) {
  return dev::create_into<::cudnnActivationDescriptor_t>(
      desc, [](::cudnnActivationDescriptor_t* d) { return ::cudnnCreateActivationDescriptor(d); });
}

cudnnStatus_t cudnnDestroyActivationDescriptor(cudnnActivationDescriptor_t desc) {
  return st(::cudnnDestroyActivationDescriptor(raw<::cudnnActivationDescriptor_t>(desc)));
}

// What coef means depends on the mode: for clipped ReLU it is the ceiling, so with 6.0 an input of
// 8 becomes 6. Plain ReLU ignores it.
cudnnStatus_t cudnnSetActivationDescriptor(cudnnActivationDescriptor_t desc,
                                           cudnnActivationMode_t mode, cudnnNanPropagation_t nan,
                                           double coef) {
  return st(::cudnnSetActivationDescriptor(raw<::cudnnActivationDescriptor_t>(desc),
                                           static_cast<::cudnnActivationMode_t>(mode),
                                           static_cast<::cudnnNanPropagation_t>(nan), coef));
}

cudnnStatus_t cudnnCreateFusedOpsConstParamPack(cudnnFusedOpsConstParamPack_t* pack,
                                                cudnnFusedOps_t ops) {
  // create_into calls its function with the output slot alone, so ops has to travel in the
  // capture.
  return dev::create_into<::cudnnFusedOpsConstParamPack_t>(
      pack, [ops](::cudnnFusedOpsConstParamPack_t* p) {
        return ::cudnnCreateFusedOpsConstParamPack(p, static_cast<::cudnnFusedOps_t>(ops));
      });
}

cudnnStatus_t cudnnDestroyFusedOpsConstParamPack(cudnnFusedOpsConstParamPack_t pack) {
  return st(::cudnnDestroyFusedOpsConstParamPack(raw<::cudnnFusedOpsConstParamPack_t>(pack)));
}

// Holds what changes from run to run, such as data pointers, while the constant pack holds
// descriptors and settings. Both packs and the plan must be created for the same ops value.
cudnnStatus_t cudnnCreateFusedOpsVariantParamPack(cudnnFusedOpsVariantParamPack_t* pack,
                                                  cudnnFusedOps_t ops) {
  return dev::create_into<::cudnnFusedOpsVariantParamPack_t>(
      pack, [ops](::cudnnFusedOpsVariantParamPack_t* p) {
        return ::cudnnCreateFusedOpsVariantParamPack(p, static_cast<::cudnnFusedOps_t>(ops));
      });
}

cudnnStatus_t cudnnDestroyFusedOpsVariantParamPack(cudnnFusedOpsVariantParamPack_t pack) {
  return st(::cudnnDestroyFusedOpsVariantParamPack(raw<::cudnnFusedOpsVariantParamPack_t>(pack)));
}

// A new plan can't be executed yet: cudnnMakeFusedOpsPlan has to prepare it from a filled constant
// pack first.
cudnnStatus_t cudnnCreateFusedOpsPlan(cudnnFusedOpsPlan_t* plan, cudnnFusedOps_t ops) {
  return dev::create_into<::cudnnFusedOpsPlan_t>(plan, [ops](::cudnnFusedOpsPlan_t* p) {
    return ::cudnnCreateFusedOpsPlan(p, static_cast<::cudnnFusedOps_t>(ops));
  });
}

cudnnStatus_t cudnnDestroyFusedOpsPlan(cudnnFusedOpsPlan_t plan) {
  return st(::cudnnDestroyFusedOpsPlan(raw<::cudnnFusedOpsPlan_t>(plan)));
}

}  // namespace qdev

#pragma GCC diagnostic pop
