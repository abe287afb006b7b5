// cuDNN handle and descriptors of the host back end. A setter checks all of
// its arguments before it writes anything, so a refused call leaves the
// descriptor as it was.
#include <cmath>
#include <cstring>
#include <new>

#include "libcuda/host/host_dnn_desc.h"
#include "libcuda/qdev.h"

namespace qdev {
namespace {

// Creates, fills, reads and destroys the objects that cuDNN callers hold by pointer. The public
// functions are thin: the 2d and 4d forms gather their arguments into arrays and join the Nd forms
// in one shared setter per kind of descriptor, and creation and destruction go through two
// templates. Malformed arguments give kBad, while too many dimensions or too large a tensor give
// CUDNN_STATUS_NOT_SUPPORTED. No state is shared between objects, and nothing here locks one.
constexpr cudnnStatus_t kOk = CUDNN_STATUS_SUCCESS;
constexpr cudnnStatus_t kBad = CUDNN_STATUS_BAD_PARAM;
// Batch, channels and at least one spatial dimension.
constexpr int kMinTensorDims = 3;
// Convolution and pooling arrays hold spatial dimensions only, so batch and channels come off the
// tensor limit.
constexpr int kMaxConvDims = CUDNN_DIM_MAX - 2;
// 2^31 - 1, the largest int: a packed stride is a product of some of the dims, so it fits an int
// whenever the element count stays within this.
constexpr int64_t kMaxElements = 0x7FFFFFFF;

// Allocates one T and writes *out on success only. T is deduced from the handle typedef, so one
// template serves the handle and every descriptor kind.
template <class T>
cudnnStatus_t create(T** out) {
  if (!out) return kBad;
  // The parentheses value-initialise the object, so plain fields of a struct without its own
  // constructor start at zero. cudnnGetTensorNdDescriptor counts on this when it takes nbDims 0 as
  // a descriptor that was not set.
  T* p = new (std::nothrow) T();
  if (!p) return CUDNN_STATUS_INTERNAL_ERROR_HOST_ALLOCATION_FAILED;
  *out = p;
  return kOk;
}

// A null pointer is accepted and gives success, as delete does nothing with it; cudnnDestroy,
// which does not come through here, refuses null.
template <class T>
cudnnStatus_t destroy(T* p) {
  delete p;
  return kOk;
}

// A range test: every enumerator whose value lies between the two ends passes, so a type added
// between them is accepted here without a change. It then also needs its width in vector_width if
// it is a vector type.
bool type_ok(cudnnDataType_t t) { return t >= CUDNN_DATA_FLOAT && t <= CUDNN_DATA_INT8x32; }

// Elements per vector of a vector type; 1 for scalar types.
int vector_width(cudnnDataType_t t) {
  if (t == CUDNN_DATA_INT8x4 || t == CUDNN_DATA_UINT8x4) return 4;
  if (t == CUDNN_DATA_INT8x32) return 32;
  return 1;
}

// Also a range test, from NCHW up to the vectorised layout.
bool format_ok(cudnnTensorFormat_t f) { return f >= CUDNN_TENSOR_NCHW && f <= CUDNN_TENSOR_NCHW_VECT_C; }
bool nan_ok(cudnnNanPropagation_t n) { return n == CUDNN_NOT_PROPAGATE_NAN || n == CUDNN_PROPAGATE_NAN; }

// Vector types go with the vectorised layout and its channel multiple only.
bool layout_ok(cudnnTensorFormat_t f, cudnnDataType_t t, int channels) {
  // The width is 1 for scalar types, which makes the remainder below 0 for any channel count.
  const int v = vector_width(t);
  // Refuses both mismatches at once: a vector type in a plain layout, and a scalar type in the
  // vectorised one.
  if ((f == CUDNN_TENSOR_NCHW_VECT_C) != (v > 1)) return false;
  // With INT8x32, 64 channels pass as two vectors, while 48 leave a remainder of 16 and are
  // refused.
  return channels % v == 0;
}

// With n of 0 or less this is true without reading the array, so callers check n themselves, and
// check its upper limit before they copy the values into a descriptor.
bool all_positive(const int* a, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] <= 0) return false;
  return true;
}

// For pads, where 0 is a valid value; strides, dilations and windows go through all_positive.
bool all_non_negative(const int* a, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] < 0) return false;
  return true;
}

// The furthest element a tensor reaches must stay in the 32-bit range.
bool span_ok(const int* dims, const int* strides, int n) {
  // Sums the offset of the last element along each dimension. Packed dims 2, 3, 4, 5 with strides
  // 60, 20, 5, 1 give 60 + 40 + 15 + 4 = 119, the last of 120 elements.
  int64_t last = 0;
  for (int i = 0; i < n; ++i) {
    last += (int64_t)(dims[i] - 1) * strides[i];
    // Tested after each term, so the 64-bit sum cannot overflow: it is below 2^31 before a term of
    // less than 2^62 is added. Leaving early is right only because dims and strides are positive,
    // so that no later term lowers the sum.
    if (last >= kMaxElements) return false;
  }
  return true;
}

// Packed strides of a layout (vectorised layouts count in vectors).
void packed_strides(cudnnTensorFormat_t f, int width, const int* dims, int n, int* strides) {
  // A copy, because the vectorised layout changes the channel count for the computation while the
  // caller's dims stay in elements.
  int d[CUDNN_DIM_MAX];
  std::memcpy(d, dims, sizeof(int) * (size_t)n);
  // Width 4 turns dims 2, 8, 4, 5 into 2, 2, 4, 5 and gives strides 40, 20, 5, 1. The division is
  // exact because layout_ok has checked the channel multiple.
  if (f == CUDNN_TENSOR_NCHW_VECT_C) d[1] /= width;
  int64_t s = 1;
  if (f == CUDNN_TENSOR_NHWC) {
    // Channels lie innermost, then the spatial dimensions from the last to the first, then the
    // batch. Strides are still stored in N, C, spatial order: dims 2, 3, 4, 5 give 60, 1, 15, 3.
    strides[1] = 1;
    s = d[1];
    for (int i = n - 1; i >= 2; --i) {
      strides[i] = (int)s;
      s *= d[i];
    }
    strides[0] = (int)s;
    return;
  }
  // Row-major order for the other layouts: dims 2, 3, 4, 5 give 60, 20, 5, 1. The casts to int
  // lose nothing as long as count_ok has passed the same dims.
  for (int i = n - 1; i >= 0; --i) {
    strides[i] = (int)s;
    s *= d[i];
  }
}

// Products formed while computing packed strides stay below the span limit
// only when the element count does.
bool count_ok(const int* dims, int n) {
  // The test after each factor keeps the product in range: at most 2^31 - 1 times an int stays
  // below 2^62. Dims 65536 and 32768 make 2^31 and are refused, one above the limit.
  int64_t c = 1;
  for (int i = 0; i < n; ++i) {
    c *= dims[i];
    if (c > kMaxElements) return false;
  }
  return true;
}

// Last step of both tensor roads, packed and with given strides. It checks the span and nothing
// else, so desc, both arrays, n and the sign of the values must have been checked by the caller.
cudnnStatus_t set_tensor(cudnnTensorDescriptor_t desc, cudnnTensorFormat_t format,
                         cudnnDataType_t type, int n, const int* dims, const int* strides) {
  // Stands before the first write, so a tensor that is too large leaves the earlier description in
  // place.
  if (!span_ok(dims, strides, n)) return CUDNN_STATUS_NOT_SUPPORTED;
  desc->nbDims = n;
  desc->dataType = type;
  desc->format = format;
  std::memcpy(desc->dims, dims, sizeof(int) * (size_t)n);
  std::memcpy(desc->strides, strides, sizeof(int) * (size_t)n);
  return kOk;
}

// Setter for tensors whose strides follow from the format. The checks build on each other: n is
// bounded before dims is walked and before the fixed strides array is filled, and the channel
// multiple and element count hold before packed_strides divides and casts.
cudnnStatus_t set_packed_tensor(cudnnTensorDescriptor_t desc, cudnnTensorFormat_t format,
                                cudnnDataType_t type, int n, const int* dims) {
  if (!desc || !dims || !format_ok(format) || !type_ok(type)) return kBad;
  if (n < kMinTensorDims) return kBad;
  if (n > CUDNN_DIM_MAX) return CUDNN_STATUS_NOT_SUPPORTED;
  // dims[1] is the channel count whatever the format, because callers give dims in N, C, spatial
  // order even for NHWC.
  if (!all_positive(dims, n) || !layout_ok(format, type, dims[1])) return kBad;
  if (!count_ok(dims, n)) return CUDNN_STATUS_NOT_SUPPORTED;
  int strides[CUDNN_DIM_MAX];
  packed_strides(format, vector_width(type), dims, n, strides);
  return set_tensor(desc, format, type, n, dims, strides);
}

// Same checks as for a packed tensor, but no strides are computed or stored: the format alone
// tells how a filter lies in memory. Type and format come in the opposite order to
// set_packed_tensor.
cudnnStatus_t set_filter(cudnnFilterDescriptor_t desc, cudnnDataType_t type,
                         cudnnTensorFormat_t format, int n, const int* dims) {
  if (!desc || !dims || !type_ok(type) || !format_ok(format)) return kBad;
  if (n < kMinTensorDims) return kBad;
  if (n > CUDNN_DIM_MAX) return CUDNN_STATUS_NOT_SUPPORTED;
  if (!all_positive(dims, n) || !layout_ok(format, type, dims[1])) return kBad;
  if (!count_ok(dims, n)) return CUDNN_STATUS_NOT_SUPPORTED;
  desc->nbDims = n;
  desc->dataType = type;
  desc->format = format;
  std::memcpy(desc->dims, dims, sizeof(int) * (size_t)n);
  return kOk;
}

// Fills the geometry, mode and compute type only. The group count and math type have setters of
// their own and keep their values when a descriptor is described again, so those calls may come
// before or after this one.
cudnnStatus_t set_convolution(cudnnConvolutionDescriptor_t desc, int n, const int* pads,
                              const int* strides, const int* dilations,
                              cudnnConvolutionMode_t mode, cudnnDataType_t type) {
  if (!desc || !pads || !strides || !dilations || n <= 0) return kBad;
  if (n > kMaxConvDims) return CUDNN_STATUS_NOT_SUPPORTED;
  if (mode != CUDNN_CONVOLUTION && mode != CUDNN_CROSS_CORRELATION) return kBad;
  // Vector types describe how data is stored, so only scalar types are taken as the type to
  // compute in.
  if (!type_ok(type) || vector_width(type) > 1) return kBad;
  if (!all_non_negative(pads, n) || !all_positive(strides, n) || !all_positive(dilations, n))
    return kBad;
  desc->arrayLength = n;
  std::memcpy(desc->pads, pads, sizeof(int) * (size_t)n);
  std::memcpy(desc->strides, strides, sizeof(int) * (size_t)n);
  std::memcpy(desc->dilations, dilations, sizeof(int) * (size_t)n);
  desc->mode = mode;
  desc->computeType = type;
  return kOk;
}

// Windows and strides must be at least 1 and pads at least 0; pads are not compared with the
// windows here.
cudnnStatus_t set_pooling(cudnnPoolingDescriptor_t desc, cudnnPoolingMode_t mode,
                          cudnnNanPropagation_t nan, int n, const int* windows, const int* pads,
                          const int* strides) {
  if (!desc || !windows || !pads || !strides || n <= 0) return kBad;
  if (n > kMaxConvDims) return CUDNN_STATUS_NOT_SUPPORTED;
  if (mode < CUDNN_POOLING_MAX || mode > CUDNN_POOLING_MAX_DETERMINISTIC || !nan_ok(nan))
    return kBad;
  if (!all_positive(windows, n) || !all_non_negative(pads, n) || !all_positive(strides, n))
    return kBad;
  desc->nbDims = n;
  desc->mode = mode;
  desc->nan = nan;
  std::memcpy(desc->windows, windows, sizeof(int) * (size_t)n);
  std::memcpy(desc->pads, pads, sizeof(int) * (size_t)n);
  std::memcpy(desc->strides, strides, sizeof(int) * (size_t)n);
  return kOk;
}

// Used for both the data type and the math precision of an RNN, which may differ from each other:
// no check here ties one to the other.
bool rnn_type_ok(cudnnDataType_t t) {
  return t == CUDNN_DATA_FLOAT || t == CUDNN_DATA_DOUBLE || t == CUDNN_DATA_HALF;
}

}  // namespace

cudnnStatus_t cudnnCreate(cudnnHandle_t* handle) { return create(handle); }

cudnnStatus_t cudnnDestroy(cudnnHandle_t handle) {
  if (!handle) return kBad;
  delete handle;
  return kOk;
}

// Only records the stream in the handle; nothing is launched or waited for.
cudnnStatus_t cudnnSetStream(cudnnHandle_t handle, cudaStream_t stream) {
  if (!handle) return kBad;
  handle->stream = stream;
  return kOk;
}

cudnnStatus_t cudnnGetStream(cudnnHandle_t handle, cudaStream_t* stream) {
  if (!handle || !stream) return kBad;
  *stream = handle->stream;
  return kOk;
}

// Returns string literals, which live as long as the program and must not be freed. A value
// outside the listed ones leaves the switch and gets the unknown text, so the result is never
// null.
const char* cudnnGetErrorString(cudnnStatus_t status) {
  switch (status) {
    case CUDNN_STATUS_SUCCESS: return "CUDNN_STATUS_SUCCESS";
    case CUDNN_STATUS_NOT_INITIALIZED: return "CUDNN_STATUS_NOT_INITIALIZED";
    case CUDNN_STATUS_BAD_PARAM: return "CUDNN_STATUS_BAD_PARAM";
    case CUDNN_STATUS_BAD_PARAM_NULL_POINTER: return "CUDNN_STATUS_BAD_PARAM_NULL_POINTER";
    case CUDNN_STATUS_NOT_SUPPORTED: return "CUDNN_STATUS_NOT_SUPPORTED";
    case CUDNN_STATUS_INTERNAL_ERROR: return "CUDNN_STATUS_INTERNAL_ERROR";
    case CUDNN_STATUS_INTERNAL_ERROR_HOST_ALLOCATION_FAILED:
      return "CUDNN_STATUS_INTERNAL_ERROR_HOST_ALLOCATION_FAILED";
    case CUDNN_STATUS_EXECUTION_FAILED: return "CUDNN_STATUS_EXECUTION_FAILED";
  }
  return "CUDNN_STATUS_UNKNOWN";
}

// ---------------------------------------------------------------- tensors
cudnnStatus_t cudnnCreateTensorDescriptor(cudnnTensorDescriptor_t* desc) { return create(desc); }
cudnnStatus_t cudnnDestroyTensorDescriptor(cudnnTensorDescriptor_t desc) { return destroy(desc); }

// The arguments stay in n, c, h, w order for every format; the format changes the strides, not the
// stored dims.
cudnnStatus_t cudnnSetTensor4dDescriptor(cudnnTensorDescriptor_t desc, cudnnTensorFormat_t format,
                                         cudnnDataType_t dataType, int n, int c, int h, int w) {
  const int dims[4] = {n, c, h, w};
  return set_packed_tensor(desc, format, dataType, 4, dims);
}

// Strides count elements, not bytes, and are taken as given instead of being derived from a
// format.
cudnnStatus_t cudnnSetTensor4dDescriptorEx(cudnnTensorDescriptor_t desc, cudnnDataType_t dataType,
                                           int n, int c, int h, int w, int nStride, int cStride,
                                           int hStride, int wStride) {
  const int dims[4] = {n, c, h, w};
  const int strides[4] = {nStride, cStride, hStride, wStride};
  return cudnnSetTensorNdDescriptor(desc, dataType, 4, dims, strides);
}

// Vector types are refused because this road has no format argument to pair them with. Any
// positive strides within the span limit pass, so a tensor with channels innermost can be
// described too, though its format field then says NCHW.
cudnnStatus_t cudnnSetTensorNdDescriptor(cudnnTensorDescriptor_t desc, cudnnDataType_t dataType,
                                         int nbDims, const int dimA[], const int strideA[]) {
  if (!desc || !dimA || !strideA || !type_ok(dataType) || vector_width(dataType) > 1) return kBad;
  if (nbDims < kMinTensorDims) return kBad;
  if (nbDims > CUDNN_DIM_MAX) return CUDNN_STATUS_NOT_SUPPORTED;
  if (!all_positive(dimA, nbDims) || !all_positive(strideA, nbDims)) return kBad;
  return set_tensor(desc, CUDNN_TENSOR_NCHW, dataType, nbDims, dimA, strideA);
}

cudnnStatus_t cudnnSetTensorNdDescriptorEx(cudnnTensorDescriptor_t desc,
                                           cudnnTensorFormat_t format, cudnnDataType_t dataType,
                                           int nbDims, const int dimA[]) {
  return set_packed_tensor(desc, format, dataType, nbDims, dimA);
}

// Copies out at most nbDimsRequested entries but reports the full count. Asking for 4 entries of a
// 5-dimensional tensor fills 4 and sets *nbDims to 5, so a caller can tell that its arrays were
// too short.
cudnnStatus_t cudnnGetTensorNdDescriptor(cudnnTensorDescriptor_t desc, int nbDimsRequested,
                                         cudnnDataType_t* dataType, int* nbDims, int dimA[],
                                         int strideA[]) {
  if (!desc || !dataType || !nbDims || nbDimsRequested < 0) return kBad;
  // The arrays may be null when 0 entries are requested, which allows a query for the type and
  // count alone.
  if (nbDimsRequested > 0 && (!dimA || !strideA)) return kBad;
  if (desc->nbDims == 0) return kBad;  // never described
  *dataType = desc->dataType;
  *nbDims = desc->nbDims;
  const int n = nbDimsRequested < desc->nbDims ? nbDimsRequested : desc->nbDims;
  for (int i = 0; i < n; ++i) {
    dimA[i] = desc->dims[i];
    strideA[i] = desc->strides[i];
  }
  return kOk;
}

// ---------------------------------------------------------------- filters
cudnnStatus_t cudnnCreateFilterDescriptor(cudnnFilterDescriptor_t* desc) { return create(desc); }
cudnnStatus_t cudnnDestroyFilterDescriptor(cudnnFilterDescriptor_t desc) { return destroy(desc); }

cudnnStatus_t cudnnSetFilter4dDescriptor(cudnnFilterDescriptor_t desc, cudnnDataType_t dataType,
                                         cudnnTensorFormat_t format, int k, int c, int h, int w) {
  const int dims[4] = {k, c, h, w};
  return set_filter(desc, dataType, format, 4, dims);
}

cudnnStatus_t cudnnSetFilterNdDescriptor(cudnnFilterDescriptor_t desc, cudnnDataType_t dataType,
                                         cudnnTensorFormat_t format, int nbDims,
                                         const int filterDimA[]) {
  return set_filter(desc, dataType, format, nbDims, filterDimA);
}

// ---------------------------------------------------------------- convolutions
cudnnStatus_t cudnnCreateConvolutionDescriptor(cudnnConvolutionDescriptor_t* desc) {
  const cudnnStatus_t s = create(desc);
  // A fresh descriptor must already describe an ungrouped convolution, as set_convolution leaves
  // this field alone and the group setter takes no value below 1.
  if (s == kOk) (*desc)->groupCount = 1;
  return s;
}

cudnnStatus_t cudnnDestroyConvolutionDescriptor(cudnnConvolutionDescriptor_t desc) {
  return destroy(desc);
}

cudnnStatus_t cudnnSetConvolution2dDescriptor(cudnnConvolutionDescriptor_t desc, int pad_h,
                                              int pad_w, int u, int v, int dilation_h,
                                              int dilation_w, cudnnConvolutionMode_t mode,
                                              cudnnDataType_t computeType) {
  // Height comes before width in all three arrays, matching the order of the spatial dims in a
  // tensor; u therefore goes with pad_h and v with pad_w.
  const int pads[2] = {pad_h, pad_w}, strides[2] = {u, v}, dilations[2] = {dilation_h, dilation_w};
  return set_convolution(desc, 2, pads, strides, dilations, mode, computeType);
}

cudnnStatus_t cudnnSetConvolutionNdDescriptor(cudnnConvolutionDescriptor_t desc, int arrayLength,
                                              const int padA[], const int filterStrideA[],
                                              const int dilationA[], cudnnConvolutionMode_t mode,
                                              cudnnDataType_t computeType) {
  return set_convolution(desc, arrayLength, padA, filterStrideA, dilationA, mode, computeType);
}

// Checks the count alone; whether it divides the channels depends on tensors that are not known at
// this point.
cudnnStatus_t cudnnSetConvolutionGroupCount(cudnnConvolutionDescriptor_t desc, int groupCount) {
  if (!desc || groupCount < 1) return kBad;
  desc->groupCount = groupCount;
  return kOk;
}

cudnnStatus_t cudnnSetConvolutionMathType(cudnnConvolutionDescriptor_t desc,
                                          cudnnMathType_t mathType) {
  if (!desc || mathType < CUDNN_DEFAULT_MATH || mathType > CUDNN_FMA_MATH) return kBad;
  desc->mathType = mathType;
  return kOk;
}

// ---------------------------------------------------------------- pooling
cudnnStatus_t cudnnCreatePoolingDescriptor(cudnnPoolingDescriptor_t* desc) { return create(desc); }
cudnnStatus_t cudnnDestroyPoolingDescriptor(cudnnPoolingDescriptor_t desc) { return destroy(desc); }

cudnnStatus_t cudnnSetPooling2dDescriptor(cudnnPoolingDescriptor_t desc, cudnnPoolingMode_t mode,
                                          cudnnNanPropagation_t nan, int windowHeight,
                                          int windowWidth, int verticalPadding,
                                          int horizontalPadding, int verticalStride,
                                          int horizontalStride) {
  // Height first, as in the tensor's spatial dims, so that entry i of each array belongs to
  // spatial dimension i.
  const int windows[2] = {windowHeight, windowWidth};
  const int pads[2] = {verticalPadding, horizontalPadding};
  const int strides[2] = {verticalStride, horizontalStride};
  return set_pooling(desc, mode, nan, 2, windows, pads, strides);
}

cudnnStatus_t cudnnSetPoolingNdDescriptor(cudnnPoolingDescriptor_t desc, cudnnPoolingMode_t mode,
                                          cudnnNanPropagation_t nan, int nbDims,
                                          const int windowDimA[], const int paddingA[],
                                          const int strideA[]) {
  return set_pooling(desc, mode, nan, nbDims, windowDimA, paddingA, strideA);
}

// ---------------------------------------------------------------- activation
cudnnStatus_t cudnnCreateActivationDescriptor(cudnnActivationDescriptor_t* desc) {
  return create(desc);
}

cudnnStatus_t cudnnDestroyActivationDescriptor(cudnnActivationDescriptor_t desc) {
  return destroy(desc);
}

cudnnStatus_t cudnnSetActivationDescriptor(cudnnActivationDescriptor_t desc,
                                           cudnnActivationMode_t mode, cudnnNanPropagation_t nan,
                                           double coef) {
  // A NaN coefficient is refused for every mode, including those that have no use for one;
  // infinities pass.
  if (!desc || mode < CUDNN_ACTIVATION_SIGMOID || mode > CUDNN_ACTIVATION_SWISH || !nan_ok(nan) ||
      std::isnan(coef))
    return kBad;
  // Marks the descriptor as described: unlike tensors, it has no dimension count whose 0 could
  // show that it was not set.
  desc->set = true;
  desc->mode = mode;
  desc->nan = nan;
  desc->coef = coef;
  return kOk;
}

// ---------------------------------------------------------------- dropout
cudnnStatus_t cudnnCreateDropoutDescriptor(cudnnDropoutDescriptor_t* desc) { return create(desc); }
cudnnStatus_t cudnnDestroyDropoutDescriptor(cudnnDropoutDescriptor_t desc) { return destroy(desc); }

// The host back end draws no random states: inference needs none.
cudnnStatus_t cudnnDropoutGetStatesSize(cudnnHandle_t handle, size_t* sizeInBytes) {
  if (!handle || !sizeInBytes) return kBad;
  *sizeInBytes = 0;
  return kOk;
}

cudnnStatus_t cudnnSetDropoutDescriptor(cudnnDropoutDescriptor_t desc, cudnnHandle_t handle,
                                        float dropout, void* states, size_t stateSizeInBytes,
                                        unsigned long long seed) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. Both
  // ends, 0 and 1, are allowed.
  if (!desc || !handle || !(dropout >= 0.0f && dropout <= 1.0f)) return kBad;
  desc->set = true;
  desc->dropout = dropout;
  // The pointer is stored as given, without a null check, which fits the state size of 0 reported
  // by cudnnDropoutGetStatesSize. The handle is tested above but not kept.
  desc->states = states;
  desc->stateSizeInBytes = stateSizeInBytes;
  desc->seed = seed;
  return kOk;
}

// ---------------------------------------------------------------- RNN
cudnnStatus_t cudnnCreateRNNDescriptor(cudnnRNNDescriptor_t* desc) { return create(desc); }
cudnnStatus_t cudnnDestroyRNNDescriptor(cudnnRNNDescriptor_t desc) { return destroy(desc); }

// One call sets the whole RNN description. Each argument is checked alone except projSize, which
// is checked against the cell mode and hidden size: with hiddenSize 512, an LSTM takes 1 to 512
// and the other cells exactly 512.
cudnnStatus_t cudnnSetRNNDescriptor_v8(cudnnRNNDescriptor_t desc, cudnnRNNAlgo_t algo,
                                       cudnnRNNMode_t cellMode, cudnnRNNBiasMode_t biasMode,
                                       cudnnDirectionMode_t dirMode,
                                       cudnnRNNInputMode_t inputMode, cudnnDataType_t dataType,
                                       cudnnDataType_t mathPrec, cudnnMathType_t mathType,
                                       int32_t inputSize, int32_t hiddenSize, int32_t projSize,
                                       int32_t numLayers, cudnnDropoutDescriptor_t dropoutDesc,
                                       uint32_t auxFlags) {
  if (!desc) return kBad;
  if (algo < CUDNN_RNN_ALGO_STANDARD || algo > CUDNN_RNN_ALGO_PERSIST_STATIC_SMALL_H) return kBad;
  if (cellMode < CUDNN_RNN_RELU || cellMode > CUDNN_GRU) return kBad;
  if (biasMode < CUDNN_RNN_NO_BIAS || biasMode > CUDNN_RNN_SINGLE_REC_BIAS) return kBad;
  if (dirMode != CUDNN_UNIDIRECTIONAL && dirMode != CUDNN_BIDIRECTIONAL) return kBad;
  if (inputMode != CUDNN_LINEAR_INPUT && inputMode != CUDNN_SKIP_INPUT) return kBad;
  if (!rnn_type_ok(dataType) || !rnn_type_ok(mathPrec)) return kBad;
  if (mathType < CUDNN_DEFAULT_MATH || mathType > CUDNN_FMA_MATH) return kBad;
  if (inputSize <= 0 || hiddenSize <= 0 || numLayers <= 0) return kBad;
  // Only an LSTM projects its output to a smaller size.
  if (cellMode == CUDNN_LSTM ? (projSize <= 0 || projSize > hiddenSize) : projSize != hiddenSize)
    return kBad;
  // Only bit 0 may be set: 0 and 1 pass, while 2 or 3 is refused.
  if ((auxFlags & ~1u) != 0) return kBad;
  desc->set = true;
  desc->algo = algo;
  desc->cellMode = cellMode;
  desc->biasMode = biasMode;
  desc->dirMode = dirMode;
  desc->inputMode = inputMode;
  desc->dataType = dataType;
  desc->mathPrec = mathPrec;
  desc->mathType = mathType;
  desc->inputSize = inputSize;
  desc->hiddenSize = hiddenSize;
  desc->projSize = projSize;
  desc->numLayers = numLayers;
  // Kept as a pointer and not checked, so null passes, and later changes to the dropout descriptor
  // show through this one.
  desc->dropoutDesc = dropoutDesc;
  desc->auxFlags = auxFlags;
  return kOk;
}

// ---------------------------------------------------------------- fused operations
namespace {

// Range test over the fused operations, shared by the three create functions below through
// create_fused.
bool fused_ok(cudnnFusedOps_t ops) {
  return ops >= CUDNN_FUSED_SCALE_BIAS_ACTIVATION_CONV_BNSTATS &&
         ops <= CUDNN_FUSED_DACTIVATION_FORK_DBATCHNORM;
}

template <class T>
cudnnStatus_t create_fused(T** out, cudnnFusedOps_t ops) {
  // Tested before allocating, so an unknown operation leaves *out untouched and there is nothing
  // to free.
  if (!fused_ok(ops)) return kBad;
  const cudnnStatus_t s = create(out);
  // Records which operation the object was made for; reading *out is valid here because create has
  // returned success.
  if (s == kOk) (*out)->ops = ops;
  return s;
}

}  // namespace

cudnnStatus_t cudnnCreateFusedOpsConstParamPack(cudnnFusedOpsConstParamPack_t* pack,
                                                cudnnFusedOps_t ops) {
  return create_fused(pack, ops);
}
cudnnStatus_t cudnnDestroyFusedOpsConstParamPack(cudnnFusedOpsConstParamPack_t pack) {
  return destroy(pack);
}
cudnnStatus_t cudnnCreateFusedOpsVariantParamPack(cudnnFusedOpsVariantParamPack_t* pack,
                                                  cudnnFusedOps_t ops) {
  return create_fused(pack, ops);
}
cudnnStatus_t cudnnDestroyFusedOpsVariantParamPack(cudnnFusedOpsVariantParamPack_t pack) {
  return destroy(pack);
}
cudnnStatus_t cudnnCreateFusedOpsPlan(cudnnFusedOpsPlan_t* plan, cudnnFusedOps_t ops) {
  return create_fused(plan, ops);
}
cudnnStatus_t cudnnDestroyFusedOpsPlan(cudnnFusedOpsPlan_t plan) { return destroy(plan); }

}  // namespace qdev
