// The cuda back end's cuDNN calls that cuDNN 9 keeps current: the handle,
// tensor, dropout and RNN descriptors. The deprecated ones are in
// dev_dnn_legacy.cpp.
#include "libcuda/dev/dev_dnn_cast.h"
#include "libcuda/qdev.h"

namespace qdev {

using dev::raw;
using dev::st;

// The lambda gives create_into the vendor's own create function for the handle type named in the
// template argument. The descriptor creators below follow the same route, so they share one
// treatment of the result.
cudnnStatus_t cudnnCreate(cudnnHandle_t* handle) {
  return dev::create_into<::cudnnHandle_t>(handle, [](::cudnnHandle_t* h) { return ::cudnnCreate(h); });
}

cudnnStatus_t cudnnDestroy(cudnnHandle_t handle) { return st(::cudnnDestroy(raw<::cudnnHandle_t>(handle))); }

// The stream is a CUDA handle, not a cuDNN one, and is cast directly. Work issued later through
// this handle goes to that stream.
cudnnStatus_t cudnnSetStream(cudnnHandle_t handle, cudaStream_t stream) {
  return st(::cudnnSetStream(raw<::cudnnHandle_t>(handle), reinterpret_cast<::cudaStream_t>(stream)));
}

cudnnStatus_t cudnnGetStream(cudnnHandle_t handle, cudaStream_t* stream) {
  // cuDNN is given the address of a local, so a null argument wouldn't reach it and must be
  // refused here.
  if (!stream) return CUDNN_STATUS_BAD_PARAM;
  ::cudaStream_t s = nullptr;
  const ::cudnnStatus_t r = ::cudnnGetStream(raw<::cudnnHandle_t>(handle), &s);
  // On failure the caller's stream variable is left as it was.
  if (r == ::CUDNN_STATUS_SUCCESS) *stream = reinterpret_cast<cudaStream_t>(s);
  return st(r);
}

const char* cudnnGetErrorString(cudnnStatus_t status) {
  // The text belongs to cuDNN, so the caller must not free it.
  return ::cudnnGetErrorString(static_cast<::cudnnStatus_t>(status));
}

// A new descriptor describes no tensor yet: one of the Set functions below has to fill it before
// it's used in an operation.
cudnnStatus_t cudnnCreateTensorDescriptor(cudnnTensorDescriptor_t* desc) {
  return dev::create_into<::cudnnTensorDescriptor_t>(
      desc, [](::cudnnTensorDescriptor_t* d) { return ::cudnnCreateTensorDescriptor(d); });
}

cudnnStatus_t cudnnDestroyTensorDescriptor(cudnnTensorDescriptor_t desc) {
  return st(::cudnnDestroyTensorDescriptor(raw<::cudnnTensorDescriptor_t>(desc)));
}

// Strides follow from the format, for a tensor packed without gaps. With NCHW, 2x3x4x5 gets
// strides 60, 20, 5 and 1.
cudnnStatus_t cudnnSetTensor4dDescriptor(cudnnTensorDescriptor_t desc, cudnnTensorFormat_t format,
                                         cudnnDataType_t dataType, int n, int c, int h, int w) {
  return st(::cudnnSetTensor4dDescriptor(raw<::cudnnTensorDescriptor_t>(desc),
                                         static_cast<::cudnnTensorFormat_t>(format),
                                         static_cast<::cudnnDataType_t>(dataType), n, c, h, w));
}

// Here the caller gives the strides, counted in elements rather than bytes, which allows padded
// rows or a view into a larger tensor. No format is needed, because the strides already fix the
// layout.
cudnnStatus_t cudnnSetTensor4dDescriptorEx(cudnnTensorDescriptor_t desc, cudnnDataType_t dataType,
                                           int n, int c, int h, int w, int nStride, int cStride,
                                           int hStride, int wStride) {
  return st(::cudnnSetTensor4dDescriptorEx(raw<::cudnnTensorDescriptor_t>(desc),
                                           static_cast<::cudnnDataType_t>(dataType), n, c, h, w,
                                           nStride, cStride, hStride, wStride));
}

// Both arrays must hold nbDims entries, with the outermost dimension first. They're read during
// the call and may be temporary.
cudnnStatus_t cudnnSetTensorNdDescriptor(cudnnTensorDescriptor_t desc, cudnnDataType_t dataType,
                                         int nbDims, const int dimA[], const int strideA[]) {
  return st(::cudnnSetTensorNdDescriptor(raw<::cudnnTensorDescriptor_t>(desc),
                                         static_cast<::cudnnDataType_t>(dataType), nbDims, dimA,
                                         strideA));
}

// Takes a format in place of strides, which cuDNN then derives for a packed tensor, as in the 4d
// form.
cudnnStatus_t cudnnSetTensorNdDescriptorEx(cudnnTensorDescriptor_t desc,
                                           cudnnTensorFormat_t format, cudnnDataType_t dataType,
                                           int nbDims, const int dimA[]) {
  return st(::cudnnSetTensorNdDescriptorEx(raw<::cudnnTensorDescriptor_t>(desc),
                                           static_cast<::cudnnTensorFormat_t>(format),
                                           static_cast<::cudnnDataType_t>(dataType), nbDims, dimA));
}

cudnnStatus_t cudnnGetTensorNdDescriptor(cudnnTensorDescriptor_t desc, int nbDimsRequested,
                                         cudnnDataType_t* dataType, int* nbDims, int dimA[],
                                         int strideA[]) {
  // Only dataType needs a check here, because it's the one result that goes through a local. The
  // int pointers are passed on as they are.
  if (!dataType) return CUDNN_STATUS_BAD_PARAM;
  ::cudnnDataType_t t;
  // t is of the vendor's enum type, so cuDNN never writes through a pointer to this layer's type.
  // nbDimsRequested limits how many entries go into dimA and strideA, while nbDims receives the
  // tensor's real number of dimensions.
  const ::cudnnStatus_t s = ::cudnnGetTensorNdDescriptor(raw<::cudnnTensorDescriptor_t>(desc),
                                                         nbDimsRequested, &t, nbDims, dimA, strideA);
  // t has no value unless the call succeeded, so it must not be copied on a failure.
  if (s == ::CUDNN_STATUS_SUCCESS) *dataType = static_cast<cudnnDataType_t>(t);
  return st(s);
}

cudnnStatus_t cudnnCreateDropoutDescriptor(cudnnDropoutDescriptor_t* desc) {
  return dev::create_into<::cudnnDropoutDescriptor_t>(
      desc, [](::cudnnDropoutDescriptor_t* d) { return ::cudnnCreateDropoutDescriptor(d); });
}

cudnnStatus_t cudnnDestroyDropoutDescriptor(cudnnDropoutDescriptor_t desc) {
  return st(::cudnnDestroyDropoutDescriptor(raw<::cudnnDropoutDescriptor_t>(desc)));
}

// Comes before cudnnSetDropoutDescriptor: the caller asks for the size, allocates that much device
// memory and passes it there as states.
cudnnStatus_t cudnnDropoutGetStatesSize(cudnnHandle_t handle, size_t* sizeInBytes) {
  return st(::cudnnDropoutGetStatesSize(raw<::cudnnHandle_t>(handle), sizeInBytes));
}

// The descriptor refers to the states buffer and doesn't own it, so the buffer must stay allocated
// as long as the descriptor is in use. Destroying the descriptor doesn't free it.
cudnnStatus_t cudnnSetDropoutDescriptor(cudnnDropoutDescriptor_t desc, cudnnHandle_t handle,
                                        float dropout, void* states, size_t stateSizeInBytes,
                                        unsigned long long seed) {
  return st(::cudnnSetDropoutDescriptor(raw<::cudnnDropoutDescriptor_t>(desc),
                                        raw<::cudnnHandle_t>(handle), dropout, states,
                                        stateSizeInBytes, seed));
}

// As with tensors, creation only allocates the descriptor; cudnnSetRNNDescriptor_v8 gives it its
// meaning.
cudnnStatus_t cudnnCreateRNNDescriptor(cudnnRNNDescriptor_t* desc) {
  return dev::create_into<::cudnnRNNDescriptor_t>(
      desc, [](::cudnnRNNDescriptor_t* d) { return ::cudnnCreateRNNDescriptor(d); });
}

cudnnStatus_t cudnnDestroyRNNDescriptor(cudnnRNNDescriptor_t desc) {
  return st(::cudnnDestroyRNNDescriptor(raw<::cudnnRNNDescriptor_t>(desc)));
}

cudnnStatus_t cudnnSetRNNDescriptor_v8(cudnnRNNDescriptor_t desc, cudnnRNNAlgo_t algo,
                                       cudnnRNNMode_t cellMode, cudnnRNNBiasMode_t biasMode,
                                       cudnnDirectionMode_t dirMode,
                                       cudnnRNNInputMode_t inputMode, cudnnDataType_t dataType,
                                       cudnnDataType_t mathPrec, cudnnMathType_t mathType,
                                       int32_t inputSize, int32_t hiddenSize, int32_t projSize,
                                       int32_t numLayers, cudnnDropoutDescriptor_t dropoutDesc,
                                       uint32_t auxFlags) {
  // Each enum is cast by number, so this layer's modes must match cuDNN's values one for one.
  // Several neighbouring parameters are plain int32_t, and the compiler won't notice if two of
  // them are swapped; keep them in the order of the signature. auxFlags is passed on bit for bit.
  return st(::cudnnSetRNNDescriptor_v8(
      raw<::cudnnRNNDescriptor_t>(desc), static_cast<::cudnnRNNAlgo_t>(algo),
      static_cast<::cudnnRNNMode_t>(cellMode), static_cast<::cudnnRNNBiasMode_t>(biasMode),
      static_cast<::cudnnDirectionMode_t>(dirMode), static_cast<::cudnnRNNInputMode_t>(inputMode),
      static_cast<::cudnnDataType_t>(dataType), static_cast<::cudnnDataType_t>(mathPrec),
      static_cast<::cudnnMathType_t>(mathType), inputSize, hiddenSize, projSize, numLayers,
      raw<::cudnnDropoutDescriptor_t>(dropoutDesc), auxFlags));
}

}  // namespace qdev
