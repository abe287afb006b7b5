// Convolution forwards and backward data, the tensor add of their bias,
// fused ops and activation on the cuda back end.
// cuDNN 9 counts them among its legacy operations: the deprecation warnings
// are silenced here. Successful calls are noted in the test aid's record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "libcuda/dev/dev_dnn_cast.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {

using dev::raw;
using dev::st;

// Runs convolution, its backward-data pass, tensor add, activation and fused ops through cuDNN,
// and answers the size and algorithm queries that come before them. Handles and enums are cast on
// the way in and the status on the way out. The calls that do the computing return through noted,
// which records their name on success; queries and setters return through st and leave no record.
// A caller picks an algorithm, asks for its workspace size, then runs with the same descriptors
// and algorithm. The assertions check at compile time that enum numbers agree with cuDNN's.
static_assert((int)CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD_NONFUSED ==
              (int)::CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD_NONFUSED);
// Enum values cross by static_cast, which keeps the number and not the name. An enumerator added
// earlier in one list would shift this one by 1 and stop the build here, instead of selecting
// another setting at run time. The casts to int are there because the two sides are different enum
// types.
static_assert((int)CUDNN_NO_REORDER == (int)::CUDNN_NO_REORDER);
static_assert((int)CUDNN_CONVOLUTION_BWD_DATA_ALGO_1 == (int)::CUDNN_CONVOLUTION_BWD_DATA_ALGO_1);
static_assert((int)CUDNN_CONVOLUTION_BWD_DATA_ALGO_COUNT ==
              (int)::CUDNN_CONVOLUTION_BWD_DATA_ALGO_COUNT);
// The fused-ops labels are numbered lists as well: a shifted label would store a parameter under a
// different key.
static_assert((int)CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER == (int)::CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER);
static_assert((int)CUDNN_PARAM_YDATA_PLACEHOLDER == (int)::CUDNN_PARAM_YDATA_PLACEHOLDER);
static_assert((int)CUDNN_PTR_BN_Z_EQBIAS == (int)::CUDNN_PTR_BN_Z_EQBIAS);
static_assert((int)CUDNN_PTR_WORKSPACE == (int)::CUDNN_PTR_WORKSPACE);
static_assert((int)CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES ==
              (int)::CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES);
static_assert((int)CUDNN_PTR_16B_ALIGNED == (int)::CUDNN_PTR_16B_ALIGNED);

namespace {

// The library call is the first argument, so it has finished by the time its status is tested. A
// failed call leaves no record, and the status goes back to the caller either way. Success means
// that cuDNN accepted the work; the device may still be computing.
cudnnStatus_t noted(::cudnnStatus_t s, const char* name) {
  if (s == ::CUDNN_STATUS_SUCCESS) cudnn_call_record_note(name);
  return st(s);
}

}  // namespace

// Changes the descriptor itself, so it belongs before the queries and the convolution that read
// it.
cudnnStatus_t cudnnSetConvolutionReorderType(cudnnConvolutionDescriptor_t desc,
                                             cudnnReorderType_t reorderType) {
  return st(::cudnnSetConvolutionReorderType(raw<::cudnnConvolutionDescriptor_t>(desc),
                                             static_cast<::cudnnReorderType_t>(reorderType)));
}

// Writes nbDims sizes, so the array needs that much room; the count covers batch and channels too.
// For an input of 1, 3, 32, 32 with 16 filters of 3 by 3, padding 1 and stride 1, it gives 1, 16,
// 32, 32.
cudnnStatus_t cudnnGetConvolutionNdForwardOutputDim(const cudnnConvolutionDescriptor_t convDesc,
                                                    const cudnnTensorDescriptor_t inputTensorDesc,
                                                    const cudnnFilterDescriptor_t filterDesc,
                                                    int nbDims, int tensorOuputDimA[]) {
  return st(::cudnnGetConvolutionNdForwardOutputDim(
      raw<::cudnnConvolutionDescriptor_t>(convDesc), raw<::cudnnTensorDescriptor_t>(inputTensorDesc),
      raw<::cudnnFilterDescriptor_t>(filterDesc), nbDims, tensorOuputDimA));
}

cudnnStatus_t cudnnGetConvolutionForwardAlgorithm_v7(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t srcDesc,
    const cudnnFilterDescriptor_t filterDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t destDesc, const int requestedAlgoCount, int* returnedAlgoCount,
    cudnnConvolutionFwdAlgoPerf_t* perfResults) {
  // Tested first because both outputs are written below without a further check, and a count below
  // 1 leaves no room for a result.
  if (!perfResults || !returnedAlgoCount || requestedAlgoCount < 1) return CUDNN_STATUS_BAD_PARAM;
  // Size of the stack array that receives the library's results, and so the upper limit on what
  // one call can return.
  constexpr int kMax = 8;
  ::cudnnConvolutionFwdAlgoPerf_t raw_results[kMax];
  // The smaller of the request and the array: a request for 20 asks the library for 8, a request
  // for 3 asks for 3. The library therefore can't write past raw_results or be asked for more than
  // the caller has room for.
  const int asked = requestedAlgoCount < kMax ? requestedAlgoCount : kMax;
  int got = 0;
  // The library fills its own struct type, which is a different type from this layer's, so the
  // results go to a local array and are converted afterwards.
  const ::cudnnStatus_t s = ::cudnnGetConvolutionForwardAlgorithm_v7(
      raw<::cudnnHandle_t>(handle), raw<::cudnnTensorDescriptor_t>(srcDesc),
      raw<::cudnnFilterDescriptor_t>(filterDesc), raw<::cudnnConvolutionDescriptor_t>(convDesc),
      raw<::cudnnTensorDescriptor_t>(destDesc), asked, &got, raw_results);
  // On failure neither perfResults nor returnedAlgoCount has been touched.
  if (s != ::CUDNN_STATUS_SUCCESS) return st(s);
  // Runs over the results delivered, not those asked for: with asked 8 and got 5, entries 0 to 4
  // are written and the caller's others keep their contents. The returned count is bounded the
  // same way.
  for (int i = 0; i < got && i < asked; ++i) {
    // Value-initialized, so a field of this layer's struct that isn't assigned below would be zero
    // and not stack garbage.
    cudnnConvolutionFwdAlgoPerf_t r{};
    r.algo = static_cast<cudnnConvolutionFwdAlgo_t>(raw_results[i].algo);
    // This is the status of the one algorithm, apart from the status of the query, so a successful
    // query doesn't replace checking it.
    r.status = st(raw_results[i].status);
    r.time = raw_results[i].time;
    r.memory = raw_results[i].memory;
    r.determinism = static_cast<cudnnDeterminism_t>(raw_results[i].determinism);
    r.mathType = static_cast<cudnnMathType_t>(raw_results[i].mathType);
    perfResults[i] = r;
  }
  *returnedAlgoCount = got < asked ? got : asked;
  return CUDNN_STATUS_SUCCESS;
}

// The size holds for this algorithm and these descriptors only; after a change to either, ask
// again before running the convolution.
cudnnStatus_t cudnnGetConvolutionForwardWorkspaceSize(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t xDesc,
    const cudnnFilterDescriptor_t wDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t yDesc, cudnnConvolutionFwdAlgo_t algo, size_t* sizeInBytes) {
  return st(::cudnnGetConvolutionForwardWorkspaceSize(
      raw<::cudnnHandle_t>(handle), raw<::cudnnTensorDescriptor_t>(xDesc),
      raw<::cudnnFilterDescriptor_t>(wDesc), raw<::cudnnConvolutionDescriptor_t>(convDesc),
      raw<::cudnnTensorDescriptor_t>(yDesc), static_cast<::cudnnConvolutionFwdAlgo_t>(algo),
      sizeInBytes));
}

// Computes y = alpha * conv(x, w) + beta * y, with alpha and beta passed by pointer. With alpha 2,
// beta 1, a convolution result of 3 and an old y of 4, the new y is 10; beta 0 overwrites y.
cudnnStatus_t cudnnConvolutionForward(cudnnHandle_t handle, const void* alpha,
                                      const cudnnTensorDescriptor_t xDesc, const void* x,
                                      const cudnnFilterDescriptor_t wDesc, const void* w,
                                      const cudnnConvolutionDescriptor_t convDesc,
                                      cudnnConvolutionFwdAlgo_t algo, void* workSpace,
                                      size_t workSpaceSizeInBytes, const void* beta,
                                      const cudnnTensorDescriptor_t yDesc, void* y) {
  // workSpace must have at least the bytes reported by cudnnGetConvolutionForwardWorkspaceSize for
  // the same algo.
  return noted(::cudnnConvolutionForward(
                   raw<::cudnnHandle_t>(handle), alpha, raw<::cudnnTensorDescriptor_t>(xDesc), x,
                   raw<::cudnnFilterDescriptor_t>(wDesc), w,
                   raw<::cudnnConvolutionDescriptor_t>(convDesc),
                   static_cast<::cudnnConvolutionFwdAlgo_t>(algo), workSpace,
                   workSpaceSizeInBytes, beta, raw<::cudnnTensorDescriptor_t>(yDesc), y),
               "cudnnConvolutionForward");
}

// The filter descriptor comes before the tensor here, the reverse of the forward query, and the
// last tensor is dx, the output.
cudnnStatus_t cudnnGetConvolutionBackwardDataWorkspaceSize(
    cudnnHandle_t handle, const cudnnFilterDescriptor_t wDesc,
    const cudnnTensorDescriptor_t dyDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t dxDesc, cudnnConvolutionBwdDataAlgo_t algo,
    size_t* sizeInBytes) {
  return st(::cudnnGetConvolutionBackwardDataWorkspaceSize(
      raw<::cudnnHandle_t>(handle), raw<::cudnnFilterDescriptor_t>(wDesc),
      raw<::cudnnTensorDescriptor_t>(dyDesc), raw<::cudnnConvolutionDescriptor_t>(convDesc),
      raw<::cudnnTensorDescriptor_t>(dxDesc), static_cast<::cudnnConvolutionBwdDataAlgo_t>(algo),
      sizeInBytes));
}

// Goes from dy back to dx, so dx has the shape of the forward convolution's input. This is also
// how a transposed convolution is computed. The scaling is as in the forward call: dx = alpha *
// result + beta * dx.
cudnnStatus_t cudnnConvolutionBackwardData(cudnnHandle_t handle, const void* alpha,
                                           const cudnnFilterDescriptor_t wDesc, const void* w,
                                           const cudnnTensorDescriptor_t dyDesc, const void* dy,
                                           const cudnnConvolutionDescriptor_t convDesc,
                                           cudnnConvolutionBwdDataAlgo_t algo, void* workSpace,
                                           size_t workSpaceSizeInBytes, const void* beta,
                                           const cudnnTensorDescriptor_t dxDesc, void* dx) {
  return noted(::cudnnConvolutionBackwardData(
                   raw<::cudnnHandle_t>(handle), alpha, raw<::cudnnFilterDescriptor_t>(wDesc), w,
                   raw<::cudnnTensorDescriptor_t>(dyDesc), dy,
                   raw<::cudnnConvolutionDescriptor_t>(convDesc),
                   static_cast<::cudnnConvolutionBwdDataAlgo_t>(algo), workSpace,
                   workSpaceSizeInBytes, beta, raw<::cudnnTensorDescriptor_t>(dxDesc), dx),
               "cudnnConvolutionBackwardData");
}

// Computes C = alpha * A + beta * C in place. Each dimension of A must equal C's or be 1, in which
// case it is repeated: a bias of 1, 16, 1, 1 is added over a whole output of 8, 16, 32, 32. To add
// it unscaled, both factors must be 1.
cudnnStatus_t cudnnAddTensor(cudnnHandle_t handle, const void* alpha,
                             const cudnnTensorDescriptor_t aDesc, const void* A, const void* beta,
                             const cudnnTensorDescriptor_t cDesc, void* C) {
  return noted(::cudnnAddTensor(raw<::cudnnHandle_t>(handle), alpha,
                                raw<::cudnnTensorDescriptor_t>(aDesc), A, beta,
                                raw<::cudnnTensorDescriptor_t>(cDesc), C),
               "cudnnAddTensor");
}

// Computes y = act(alpha1 * conv(x, w) + alpha2 * z + bias) in one call. With a convolution result
// of 3, alpha1 1, alpha2 0.5, z -8 and bias 0.5, the sum is -0.5 and ReLU gives 0. It is recorded
// under its own name, with no separate entries for the convolution, add or activation.
cudnnStatus_t cudnnConvolutionBiasActivationForward(
    cudnnHandle_t handle, const void* alpha1, const cudnnTensorDescriptor_t xDesc, const void* x,
    const cudnnFilterDescriptor_t wDesc, const void* w,
    const cudnnConvolutionDescriptor_t convDesc, cudnnConvolutionFwdAlgo_t algo, void* workSpace,
    size_t workSpaceSizeInBytes, const void* alpha2, const cudnnTensorDescriptor_t zDesc,
    const void* z, const cudnnTensorDescriptor_t biasDesc, const void* bias,
    const cudnnActivationDescriptor_t activationDesc, const cudnnTensorDescriptor_t yDesc,
    void* y) {
  return noted(
      ::cudnnConvolutionBiasActivationForward(
          raw<::cudnnHandle_t>(handle), alpha1, raw<::cudnnTensorDescriptor_t>(xDesc), x,
          raw<::cudnnFilterDescriptor_t>(wDesc), w, raw<::cudnnConvolutionDescriptor_t>(convDesc),
          static_cast<::cudnnConvolutionFwdAlgo_t>(algo), workSpace, workSpaceSizeInBytes,
          alpha2, raw<::cudnnTensorDescriptor_t>(zDesc), z,
          raw<::cudnnTensorDescriptor_t>(biasDesc), bias,
          raw<::cudnnActivationDescriptor_t>(activationDesc),
          raw<::cudnnTensorDescriptor_t>(yDesc), y),
      "cudnnConvolutionBiasActivationForward");
}

// Computes y = alpha * act(x) + beta * y; the function and its coefficient come from
// activationDesc, which must have been set before.
cudnnStatus_t cudnnActivationForward(cudnnHandle_t handle,
                                     cudnnActivationDescriptor_t activationDesc,
                                     const void* alpha, const cudnnTensorDescriptor_t xDesc,
                                     const void* x, const void* beta,
                                     const cudnnTensorDescriptor_t yDesc, void* y) {
  return noted(::cudnnActivationForward(raw<::cudnnHandle_t>(handle),
                                        raw<::cudnnActivationDescriptor_t>(activationDesc), alpha,
                                        raw<::cudnnTensorDescriptor_t>(xDesc), x, beta,
                                        raw<::cudnnTensorDescriptor_t>(yDesc), y),
               "cudnnActivationForward");
}

// param is untyped: the label decides what the library reads through it, so a mismatch between the
// two isn't caught by the compiler.
cudnnStatus_t cudnnSetFusedOpsConstParamPackAttribute(cudnnFusedOpsConstParamPack_t constPack,
                                                      cudnnFusedOpsConstParamLabel_t paramLabel,
                                                      const void* param) {
  return st(::cudnnSetFusedOpsConstParamPackAttribute(
      raw<::cudnnFusedOpsConstParamPack_t>(constPack),
      static_cast<::cudnnFusedOpsConstParamLabel_t>(paramLabel), param));
}

// As with the constant pack, the label fixes the meaning of ptr. For CUDNN_PTR_WORKSPACE it is the
// buffer itself, for CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES the address of a size_t.
cudnnStatus_t cudnnSetFusedOpsVariantParamPackAttribute(
    cudnnFusedOpsVariantParamPack_t varPack, cudnnFusedOpsVariantParamLabel_t paramLabel,
    void* ptr) {
  return st(::cudnnSetFusedOpsVariantParamPackAttribute(
      raw<::cudnnFusedOpsVariantParamPack_t>(varPack),
      static_cast<::cudnnFusedOpsVariantParamLabel_t>(paramLabel), ptr));
}

// Needs a filled constant pack. The size it reports is for the workspace that the caller then
// allocates and puts in the variant pack, before cudnnFusedOpsExecute.
cudnnStatus_t cudnnMakeFusedOpsPlan(cudnnHandle_t handle, cudnnFusedOpsPlan_t plan,
                                    const cudnnFusedOpsConstParamPack_t constPack,
                                    size_t* workspaceSizeInBytes) {
  return st(::cudnnMakeFusedOpsPlan(raw<::cudnnHandle_t>(handle), raw<::cudnnFusedOpsPlan_t>(plan),
                                    raw<::cudnnFusedOpsConstParamPack_t>(constPack),
                                    workspaceSizeInBytes));
}

// Tensors, scalars and workspace all come from varPack, so the same prepared plan can run again
// with other pointers.
cudnnStatus_t cudnnFusedOpsExecute(cudnnHandle_t handle, const cudnnFusedOpsPlan_t plan,
                                   cudnnFusedOpsVariantParamPack_t varPack) {
  return noted(::cudnnFusedOpsExecute(raw<::cudnnHandle_t>(handle),
                                      raw<::cudnnFusedOpsPlan_t>(plan),
                                      raw<::cudnnFusedOpsVariantParamPack_t>(varPack)),
               "cudnnFusedOpsExecute");
}

}  // namespace qdev

#pragma GCC diagnostic pop
