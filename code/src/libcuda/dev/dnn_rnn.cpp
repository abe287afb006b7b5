// The cuda back end's RNN inference calls: straight to the dnn library.
#include "libcuda/dev/dev_dnn_cast.h"
#include "libcuda/qdev.h"

namespace qdev {

using dev::raw;
using dev::st;

// Forwards RNN sequence descriptors, size queries, weight lookup and the forward pass to cuDNN,
// with casts alone in between. The caller first sets a data descriptor and asks for the weight and
// temporary sizes, then allocates, places the weights by the addresses that
// cudnnGetRNNWeightParams returns, and runs cudnnRNNForward. Buffers and handles stay the caller's
// throughout, and statuses come back through st.
cudnnStatus_t cudnnCreateRNNDataDescriptor(cudnnRNNDataDescriptor_t* desc) {
  return dev::create_into<::cudnnRNNDataDescriptor_t>(
      desc, [](::cudnnRNNDataDescriptor_t* d) { return ::cudnnCreateRNNDataDescriptor(d); });
}

cudnnStatus_t cudnnDestroyRNNDataDescriptor(cudnnRNNDataDescriptor_t desc) {
  return st(::cudnnDestroyRNNDataDescriptor(raw<::cudnnRNNDataDescriptor_t>(desc)));
}

// seqLengthArray needs one length per sequence, batchSize in all, none above maxSeqLength: for a
// batch of 3 and a maximum of 10, lengths 10, 7, 4 fit. paddingFill points to a value of dataType
// for the output's padded steps, and null leaves them unfilled.
cudnnStatus_t cudnnSetRNNDataDescriptor(cudnnRNNDataDescriptor_t desc, cudnnDataType_t dataType,
                                        cudnnRNNDataLayout_t layout, int maxSeqLength,
                                        int batchSize, int vectorSize,
                                        const int seqLengthArray[], void* paddingFill) {
  return st(::cudnnSetRNNDataDescriptor(
      raw<::cudnnRNNDataDescriptor_t>(desc), static_cast<::cudnnDataType_t>(dataType),
      static_cast<::cudnnRNNDataLayout_t>(layout), maxSeqLength, batchSize, vectorSize,
      seqLengthArray, paddingFill));
}

cudnnStatus_t cudnnGetRNNWeightSpaceSize(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                         size_t* weightSpaceSize) {
  return st(::cudnnGetRNNWeightSpaceSize(raw<::cudnnHandle_t>(handle),
                                         raw<::cudnnRNNDescriptor_t>(rnnDesc), weightSpaceSize));
}

// The sizes depend on fwdMode and on the shape in xDesc, so ask again when the mode changes or a
// larger batch or longer sequence comes.
cudnnStatus_t cudnnGetRNNTempSpaceSizes(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                        cudnnForwardMode_t fwdMode,
                                        cudnnRNNDataDescriptor_t xDesc, size_t* workSpaceSize,
                                        size_t* reserveSpaceSize) {
  return st(::cudnnGetRNNTempSpaceSizes(
      raw<::cudnnHandle_t>(handle), raw<::cudnnRNNDescriptor_t>(rnnDesc),
      static_cast<::cudnnForwardMode_t>(fwdMode), raw<::cudnnRNNDataDescriptor_t>(xDesc),
      workSpaceSize, reserveSpaceSize));
}

// Copies no weights: it describes one matrix and one bias in mDesc and bDesc and sets mAddr and
// bAddr to their places inside weightSpace. Both descriptors must already exist. The caller
// repeats this for each pseudoLayer and linLayerID; an address comes back null where that
// parameter doesn't exist.
cudnnStatus_t cudnnGetRNNWeightParams(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                      int32_t pseudoLayer, size_t weightSpaceSize,
                                      const void* weightSpace, int32_t linLayerID,
                                      cudnnTensorDescriptor_t mDesc, void** mAddr,
                                      cudnnTensorDescriptor_t bDesc, void** bAddr) {
  return st(::cudnnGetRNNWeightParams(
      raw<::cudnnHandle_t>(handle), raw<::cudnnRNNDescriptor_t>(rnnDesc), pseudoLayer,
      weightSpaceSize, weightSpace, linLayerID, raw<::cudnnTensorDescriptor_t>(mDesc), mAddr,
      raw<::cudnnTensorDescriptor_t>(bDesc), bAddr));
}

// Null hx or cx means a zero initial state, and null hy or cy that the final state isn't wanted.
// The c arguments matter for LSTM cells only. The reserve space is for training, so inference can
// pass size 0 and null.
cudnnStatus_t cudnnRNNForward(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                              cudnnForwardMode_t fwdMode, const int32_t devSeqLengths[],
                              cudnnRNNDataDescriptor_t xDesc, const void* x,
                              cudnnRNNDataDescriptor_t yDesc, void* y,
                              cudnnTensorDescriptor_t hDesc, const void* hx, void* hy,
                              cudnnTensorDescriptor_t cDesc, const void* cx, void* cy,
                              size_t weightSpaceSize, const void* weightSpace,
                              size_t workSpaceSize, void* workSpace, size_t reserveSpaceSize,
                              void* reserveSpace) {
  return st(::cudnnRNNForward(
      raw<::cudnnHandle_t>(handle), raw<::cudnnRNNDescriptor_t>(rnnDesc),
      static_cast<::cudnnForwardMode_t>(fwdMode), devSeqLengths,
      raw<::cudnnRNNDataDescriptor_t>(xDesc), x, raw<::cudnnRNNDataDescriptor_t>(yDesc), y,
      raw<::cudnnTensorDescriptor_t>(hDesc), hx, hy, raw<::cudnnTensorDescriptor_t>(cDesc), cx,
      cy, weightSpaceSize, weightSpace, workSpaceSize, workSpace, reserveSpaceSize,
      reserveSpace));
}

}  // namespace qdev
