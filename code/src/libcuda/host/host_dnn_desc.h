// What the host back end's cuDNN objects hold, for the host references of
// the operations to read.
#pragma once

#include "libcuda/qdev_dnn.h"

namespace qdev {

struct cudnn_st {
  cudaStream_t stream;
};

struct cudnnTensorStruct {
  int nbDims;  // 0 until set
  cudnnDataType_t dataType;
  cudnnTensorFormat_t format;  // the format it was described with (strides say the rest)
  int dims[CUDNN_DIM_MAX];
  int strides[CUDNN_DIM_MAX];
};

struct cudnnFilterStruct {
  int nbDims;
  cudnnDataType_t dataType;
  cudnnTensorFormat_t format;
  int dims[CUDNN_DIM_MAX];
};

struct cudnnConvolutionStruct {
  int arrayLength;
  int pads[CUDNN_DIM_MAX];
  int strides[CUDNN_DIM_MAX];
  int dilations[CUDNN_DIM_MAX];
  cudnnConvolutionMode_t mode;
  cudnnDataType_t computeType;
  int groupCount;
  cudnnMathType_t mathType;
  cudnnReorderType_t reorderType;
};

struct cudnnPoolingStruct {
  int nbDims;
  cudnnPoolingMode_t mode;
  cudnnNanPropagation_t nan;
  int windows[CUDNN_DIM_MAX];
  int pads[CUDNN_DIM_MAX];
  int strides[CUDNN_DIM_MAX];
};

struct cudnnActivationStruct {
  bool set;
  cudnnActivationMode_t mode;
  cudnnNanPropagation_t nan;
  double coef;
};

struct cudnnDropoutStruct {
  bool set;
  float dropout;
  void* states;
  size_t stateSizeInBytes;
  unsigned long long seed;
};

struct cudnnRNNStruct {
  bool set;
  cudnnRNNAlgo_t algo;
  cudnnRNNMode_t cellMode;
  cudnnRNNBiasMode_t biasMode;
  cudnnDirectionMode_t dirMode;
  cudnnRNNInputMode_t inputMode;
  cudnnDataType_t dataType;
  cudnnDataType_t mathPrec;
  cudnnMathType_t mathType;
  int32_t inputSize, hiddenSize, projSize, numLayers;
  cudnnDropoutDescriptor_t dropoutDesc;
  uint32_t auxFlags;
};

// Fused-ops packs by label: descriptors as given, placeholders by value.
constexpr int kFusedConstLabels = CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER + 1;
constexpr int kFusedVariantPtrs = CUDNN_PTR_BN_Z_EQBIAS + 1;

struct cudnnFusedOpsConstParamStruct {
  cudnnFusedOps_t ops;
  const void* desc[kFusedConstLabels];
  cudnnFusedOpsPointerPlaceHolder_t place[kFusedConstLabels];
};
struct cudnnFusedOpsVariantParamStruct {
  cudnnFusedOps_t ops;
  void* ptr[kFusedVariantPtrs];
  size_t workspaceSize;
};
// A made plan keeps copies of the descriptors it was made from.
struct cudnnFusedOpsPlanStruct {
  cudnnFusedOps_t ops;
  bool made;
  cudnnTensorStruct x, y, scale, bias, zbias;
  cudnnFilterStruct w;
  cudnnConvolutionStruct conv;
  cudnnActivationStruct act;
  bool has_scale, has_bias, has_zbias;
  size_t workspaceSize;
};

}  // namespace qdev
