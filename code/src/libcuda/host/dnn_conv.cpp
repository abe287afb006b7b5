// Convolution forward, its algorithm and work-space queries, the
// convolution with bias and activation and the backward data, on the host
// back end. Scaling
// factors are floats; int8 outputs are finished in float and then rounded.
#include <vector>

#include "libcuda/host/dnn_conv_core.h"
#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {
namespace {

using host_dnn::ConvProblem;

// Checks the problem and the caller's work space for one algorithm.
cudnnStatus_t prepare(cudnnHandle_t handle, const cudnnTensorDescriptor_t xDesc, const void* x,
                      const cudnnFilterDescriptor_t wDesc, const void* w,
                      const cudnnConvolutionDescriptor_t convDesc, cudnnConvolutionFwdAlgo_t algo,
                      const void* workSpace, size_t workSpaceSizeInBytes,
                      const cudnnTensorDescriptor_t yDesc, const void* y, ConvProblem* p) {
  // Only the handle and the data pointers are tested here; the descriptors go to conv_check, which
  // also fills p for the steps that follow.
  if (!handle || !x || !w || !y) return CUDNN_STATUS_BAD_PARAM;
  cudnnStatus_t s = host_dnn::conv_check(xDesc, wDesc, convDesc, yDesc, p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  size_t need = 0;
  s = host_dnn::conv_workspace(*p, algo, &need);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  // A null work space passes when the algorithm needs no bytes; otherwise it must be there and
  // hold at least what the size query reports for the same problem.
  if (need > 0 && (!workSpace || workSpaceSizeInBytes < need)) return CUDNN_STATUS_BAD_PARAM;
  return CUDNN_STATUS_SUCCESS;
}

// The bias of every output channel as floats, in this thread's buffer.
const float* channel_biases(const ConvProblem& p, const cudnnTensorStruct& desc,
                            const void* bias) {
  // The buffer belongs to the calling thread and is used again by its next call, which may move or
  // overwrite it. The returned pointer therefore holds only until this thread calls the function
  // again.
  thread_local std::vector<float> t_bias;
  t_bias.resize((size_t)p.k);
  for (int64_t k = 0; k < p.k; ++k)
    t_bias[(size_t)k] = host_dnn::channel_value(p, desc, bias, k, true);
  return t_bias.data();
}

// Backward data: the problem of the forward from dx to dy, FLOAT only.
cudnnStatus_t bwd_data_check(const cudnnFilterDescriptor_t wDesc,
                             const cudnnTensorDescriptor_t dyDesc,
                             const cudnnConvolutionDescriptor_t convDesc,
                             const cudnnTensorDescriptor_t dxDesc, ConvProblem* p) {
  // The gradient dx stands where the forward has its input and dy where it has its output, so p->x
  // describes the tensor that backward data writes.
  const cudnnStatus_t s = host_dnn::conv_check(dxDesc, wDesc, convDesc, dyDesc, p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  if (p->x->dataType != CUDNN_DATA_FLOAT) return CUDNN_STATUS_NOT_SUPPORTED;
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace

cudnnStatus_t cudnnGetConvolutionBackwardDataWorkspaceSize(
    cudnnHandle_t handle, const cudnnFilterDescriptor_t wDesc,
    const cudnnTensorDescriptor_t dyDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t dxDesc, cudnnConvolutionBwdDataAlgo_t algo,
    size_t* sizeInBytes) {
  if (!handle || !sizeInBytes) return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  const cudnnStatus_t s = bwd_data_check(wDesc, dyDesc, convDesc, dxDesc, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  // cudnnConvolutionBackwardData asks the same function about the same problem, so the size given
  // here is the one it will demand.
  return host_dnn::conv_bwd_data_workspace(p, algo, sizeInBytes);
}

cudnnStatus_t cudnnConvolutionBackwardData(cudnnHandle_t handle, const void* alpha,
                                           const cudnnFilterDescriptor_t wDesc, const void* w,
                                           const cudnnTensorDescriptor_t dyDesc, const void* dy,
                                           const cudnnConvolutionDescriptor_t convDesc,
                                           cudnnConvolutionBwdDataAlgo_t algo, void* workSpace,
                                           size_t workSpaceSizeInBytes, const void* beta,
                                           const cudnnTensorDescriptor_t dxDesc, void* dx) {
  // The work space is not among these null tests because an algorithm may need none; it is judged
  // below, once the need is known.
  if (!handle || !alpha || !beta || !w || !dy || !dx) return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  cudnnStatus_t s = bwd_data_check(wDesc, dyDesc, convDesc, dxDesc, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  size_t need = 0;
  s = host_dnn::conv_bwd_data_workspace(p, algo, &need);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  if (need > 0 && (!workSpace || workSpaceSizeInBytes < need)) return CUDNN_STATUS_BAD_PARAM;
  const float a = *static_cast<const float*>(alpha), b = *static_cast<const float*>(beta);
  const cudnnTensorStruct& xd = *p.x;
  const int64_t count = host_dnn::spatial_count(xd);
  // The run hands over one plane of sums for each call, addressed by batch n and channel c. Alpha
  // and beta come in only here, after a sum is complete and has been narrowed from double to
  // float.
  host_dnn::conv_bwd_data_run(p, algo, dy, w, workSpace, [&](int64_t n, int64_t c,
                                                             const double* acc) {
    // The position holds spatial axes only, which is why the extents passed below start at dims +
    // 2. It moves on once for each i, so that acc, which is packed, and dx, which may have strides
    // of its own, stay in step.
    int sp[CUDNN_DIM_MAX] = {};
    for (int64_t i = 0; i < count; ++i) {
      host_dnn::blend(xd, dx, host_dnn::elem_offset(xd, n, c, sp), (float)acc[i], a, b);
      host_dnn::next_position(sp, xd.dims + 2, xd.nbDims - 2);
    }
  });
  cudnn_call_record_note("cudnnConvolutionBackwardData");
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t cudnnSetConvolutionReorderType(cudnnConvolutionDescriptor_t desc,
                                             cudnnReorderType_t reorderType) {
  if (!desc || (reorderType != CUDNN_DEFAULT_REORDER && reorderType != CUDNN_NO_REORDER))
    return CUDNN_STATUS_BAD_PARAM;
  desc->reorderType = reorderType;
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t cudnnGetConvolutionNdForwardOutputDim(const cudnnConvolutionDescriptor_t convDesc,
                                                    const cudnnTensorDescriptor_t inputTensorDesc,
                                                    const cudnnFilterDescriptor_t filterDesc,
                                                    int nbDims, int tensorOuputDimA[]) {
  if (!convDesc || !inputTensorDesc || !filterDesc || !tensorOuputDimA)
    return CUDNN_STATUS_BAD_PARAM;
  const cudnnTensorStruct& x = *inputTensorDesc;
  const cudnnFilterStruct& w = *filterDesc;
  // Batch and channel come on top of the spatial axes, so a convolution over two spatial axes asks
  // for tensors and a filter of 4 dimensions.
  const int nd = convDesc->arrayLength + 2;
  if (convDesc->arrayLength == 0 || x.nbDims != nd || w.nbDims != nd || nbDims != nd)
    return CUDNN_STATUS_BAD_PARAM;
  // A group count below 1 is taken as one group. The filter's second extent counts the input
  // channels of one group: 32 input channels in 4 groups need a filter with 8 there.
  const int groups = convDesc->groupCount < 1 ? 1 : convDesc->groupCount;
  if ((int64_t)w.dims[1] * groups != x.dims[1]) return CUDNN_STATUS_BAD_PARAM;
  // The result is put together in a local array and copied out only when every extent is valid, so
  // a failing call leaves the caller's array as it was. By cuDNN's rule, an input extent of 5 with
  // filter 3, padding 1, stride 2 and dilation 1 gives 1 + (5 + 2 - 3) / 2 = 3.
  int out[CUDNN_DIM_MAX] = {x.dims[0], w.dims[0]};
  for (int i = 0; i < convDesc->arrayLength; ++i) {
    const int64_t e =
        host_dnn::conv_out_extent(x.dims[i + 2], w.dims[i + 2], convDesc->pads[i],
                                  convDesc->strides[i], convDesc->dilations[i]);
    if (e < 1) return CUDNN_STATUS_BAD_PARAM;
    out[i + 2] = (int)e;
  }
  for (int i = 0; i < nd; ++i) tensorOuputDimA[i] = out[i];
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t cudnnGetConvolutionForwardAlgorithm_v7(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t srcDesc,
    const cudnnFilterDescriptor_t filterDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t destDesc, const int requestedAlgoCount, int* returnedAlgoCount,
    cudnnConvolutionFwdAlgoPerf_t* perfResults) {
  if (!handle || !returnedAlgoCount || !perfResults || requestedAlgoCount < 1)
    return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  const cudnnStatus_t s = host_dnn::conv_check(srcDesc, filterDesc, convDesc, destDesc, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  // Offered algorithms first (the column form is the faster), then the rest.
  static const cudnnConvolutionFwdAlgo_t order[] = {
      CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM,
      CUDNN_CONVOLUTION_FWD_ALGO_GEMM,                  CUDNN_CONVOLUTION_FWD_ALGO_DIRECT,
      CUDNN_CONVOLUTION_FWD_ALGO_FFT,                   CUDNN_CONVOLUTION_FWD_ALGO_FFT_TILING,
      CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD,              CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD_NONFUSED};
  // The limit is the length of the order table and must change with it. A caller asking for 20
  // gets 8 entries and reads that number from returnedAlgoCount; one asking for 2 gets the first
  // two.
  const int count = requestedAlgoCount < 8 ? requestedAlgoCount : 8;
  for (int i = 0; i < count; ++i) {
    cudnnConvolutionFwdAlgoPerf_t r{};
    r.algo = order[i];
    size_t need = 0;
    // An algorithm that cannot run this problem is still listed, with the failing status and a
    // memory of 0. The call as a whole succeeds even then, so a caller has to look at each entry's
    // status before using its algorithm.
    r.status = host_dnn::conv_workspace(p, order[i], &need);
    r.memory = r.status == CUDNN_STATUS_SUCCESS ? need : 0;
    // Nothing is timed here; the negative value keeps the field from passing for a measurement.
    r.time = -1.0f;
    r.determinism = CUDNN_DETERMINISTIC;
    r.mathType = convDesc->mathType;
    perfResults[i] = r;
  }
  *returnedAlgoCount = count;
  return CUDNN_STATUS_SUCCESS;
}

cudnnStatus_t cudnnGetConvolutionForwardWorkspaceSize(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t xDesc,
    const cudnnFilterDescriptor_t wDesc, const cudnnConvolutionDescriptor_t convDesc,
    const cudnnTensorDescriptor_t yDesc, cudnnConvolutionFwdAlgo_t algo, size_t* sizeInBytes) {
  if (!handle || !sizeInBytes) return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  const cudnnStatus_t s = host_dnn::conv_check(xDesc, wDesc, convDesc, yDesc, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  // These are the same two checks that prepare() makes, so the forward calls accept a work space
  // of exactly this size.
  return host_dnn::conv_workspace(p, algo, sizeInBytes);
}

// Takes one of two ways after prepare(). A fast road makes all sums as packed floats, in y itself
// or in a scratch buffer, and blends them afterwards; the reference run delivers its sums piece by
// piece as doubles, each piece being blended as it arrives.
cudnnStatus_t cudnnConvolutionForward(cudnnHandle_t handle, const void* alpha,
                                      const cudnnTensorDescriptor_t xDesc, const void* x,
                                      const cudnnFilterDescriptor_t wDesc, const void* w,
                                      const cudnnConvolutionDescriptor_t convDesc,
                                      cudnnConvolutionFwdAlgo_t algo, void* workSpace,
                                      size_t workSpaceSizeInBytes, const void* beta,
                                      const cudnnTensorDescriptor_t yDesc, void* y) {
  if (!alpha || !beta) return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  const cudnnStatus_t s = prepare(handle, xDesc, x, wDesc, w, convDesc, algo, workSpace,
                                  workSpaceSizeInBytes, yDesc, y, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const float a = *static_cast<const float*>(alpha), b = *static_cast<const float*>(beta);
  // The road depends on the problem alone. A fast road uses neither algo nor workSpace, yet both
  // have already passed prepare(), so a call with an unsupported algorithm or a short work space
  // fails whichever road would have been taken.
  const host_dnn::ConvRoad road = host_dnn::conv_fast_road(p);
  if (road != host_dnn::ConvRoad::Reference) {
    const int64_t count = p.n * p.k * p.out_count;
    // The sums may land in y only if y has their packed layout and needs no further step. With
    // beta other than 0 they would overwrite the old values that the blend still has to read.
    const bool in_place = host_dnn::tensor_dense(*p.y) && a == 1.0f && b == 0.0f;
    float* sums = in_place ? static_cast<float*>(y) : host_dnn::conv_fast_scratch((size_t)count);
    host_dnn::conv_fast_run(p, road, static_cast<const float*>(x), static_cast<const float*>(w),
                            sums);
    if (!in_place)
      for (int64_t n = 0; n < p.n; ++n)
        for (int64_t k = 0; k < p.k; ++k) {
          // Sums lie in the order batch, channel, position, whatever the strides of y. With 3
          // channels of 20 positions, batch 1 and channel 2 start at (1 * 3 + 2) * 20 = 100.
          const float* s = sums + (n * p.k + k) * p.out_count;
          for (int64_t i = 0; i < p.out_count; ++i)
            host_dnn::blend(*p.y, y, host_dnn::conv_out_offset(p, n, k, i), s[i], a, b);
        }
    cudnn_call_record_note("cudnnConvolutionForward");
    return CUDNN_STATUS_SUCCESS;
  }
  host_dnn::conv_run(p, algo, x, w, workSpace, [&](int64_t n, int64_t k, int64_t q0, int64_t len,
                                                         const double* acc) {
    // A piece covers len positions of one output channel beginning at q0; acc is indexed from the
    // start of the piece, y from the start of the channel.
    for (int64_t i = 0; i < len; ++i)
      host_dnn::blend(*p.y, y, host_dnn::conv_out_offset(p, n, k, q0 + i), (float)acc[i], a, b);
  });
  cudnn_call_record_note("cudnnConvolutionForward");
  return CUDNN_STATUS_SUCCESS;
}

// Each output is the activation of alpha1 * sum + alpha2 * z + bias, so the bias is not scaled by
// alpha1. Three ways lead there: bias and activation inside the fast product, a fast product
// followed by a loop, and the reference run. A change to the arithmetic has to be made in all of
// them, or results will depend on the road taken.
cudnnStatus_t cudnnConvolutionBiasActivationForward(
    cudnnHandle_t handle, const void* alpha1, const cudnnTensorDescriptor_t xDesc, const void* x,
    const cudnnFilterDescriptor_t wDesc, const void* w,
    const cudnnConvolutionDescriptor_t convDesc, cudnnConvolutionFwdAlgo_t algo, void* workSpace,
    size_t workSpaceSizeInBytes, const void* alpha2, const cudnnTensorDescriptor_t zDesc,
    const void* z, const cudnnTensorDescriptor_t biasDesc, const void* bias,
    const cudnnActivationDescriptor_t activationDesc, const cudnnTensorDescriptor_t yDesc,
    void* y) {
  if (!alpha1 || !alpha2 || !bias || !activationDesc || !activationDesc->set)
    return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  cudnnStatus_t s = prepare(handle, xDesc, x, wDesc, w, convDesc, algo, workSpace,
                            workSpaceSizeInBytes, yDesc, y, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const cudnnActivationStruct& act = *activationDesc;
  if (act.mode != CUDNN_ACTIVATION_RELU && act.mode != CUDNN_ACTIVATION_IDENTITY)
    return CUDNN_STATUS_NOT_SUPPORTED;
  // Identity is accepted with this one algorithm only; the rectifier goes with any algorithm that
  // prepare() let through.
  if (act.mode == CUDNN_ACTIVATION_IDENTITY &&
      algo != CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM)
    return CUDNN_STATUS_NOT_SUPPORTED;
  // This has to follow prepare(), since the bias is checked against the problem that call fills
  // in.
  s = host_dnn::channel_desc_check(p, biasDesc);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const float a1 = *static_cast<const float*>(alpha1), a2 = *static_cast<const float*>(alpha2);
  // z is read only when it is weighed in; it must then match y.
  if (a2 != 0.0f) {
    // With alpha2 at 0 this block is skipped, so z and its descriptor may then be null.
    if (!zDesc || !z || zDesc->nbDims != p.y->nbDims || zDesc->dataType != p.y->dataType)
      return CUDNN_STATUS_BAD_PARAM;
    for (int i = 0; i < zDesc->nbDims; ++i)
      if (zDesc->dims[i] != p.y->dims[i]) return CUDNN_STATUS_BAD_PARAM;
  }
  ConvProblem pz = p;  // addresses z through its own strides
  // This may set a null pointer when alpha2 is 0. Each use of pz below stands behind a test that
  // alpha2 is not 0, and a new use needs the same test.
  pz.y = zDesc;
  const host_dnn::ConvRoad road = host_dnn::conv_fast_road(p);
  // ConvFinish is given only a bias and a rectifier switch here, so alpha1 must be 1 and alpha2
  // must be 0. A rectifier that has to pass NaN on goes to the loops below, which look at act.nan;
  // for identity the NaN setting makes no difference.
  if (road != host_dnn::ConvRoad::Reference && host_dnn::tensor_dense(*p.y) && a1 == 1.0f &&
      a2 == 0.0f &&
      (act.mode == CUDNN_ACTIVATION_IDENTITY || act.nan == CUDNN_NOT_PROPAGATE_NAN)) {
    // The bias and rectifier go into the product's pieces, while they are in
    // cache and on the workers that made them: the bits of the loop below.
    const host_dnn::ConvFinish finish{channel_biases(p, *biasDesc, bias),
                                      act.mode == CUDNN_ACTIVATION_RELU ? 1 : 0,
                                      detail::ew_bias_act_rows_road()};
    // The finish borrows this thread's bias buffer, so channel_biases() must not be called again
    // on this thread until the run has returned.
    host_dnn::conv_fast_run(p, road, static_cast<const float*>(x), static_cast<const float*>(w),
                            static_cast<float*>(y), &finish);
    cudnn_call_record_note("cudnnConvolutionBiasActivationForward");
    return CUDNN_STATUS_SUCCESS;
  }
  if (road != host_dnn::ConvRoad::Reference) {
    // y takes the sums in place unless z, still to be read, lies there.
    const bool dense = host_dnn::tensor_dense(*p.y);
    // With alpha2 other than 0 and z the same buffer as y, sums written into y would destroy z
    // before the loop below adds it; the scratch buffer keeps them apart.
    const bool in_place = dense && (a2 == 0.0f || z != y);
    float* sums = in_place ? static_cast<float*>(y)
                           : host_dnn::conv_fast_scratch((size_t)(p.n * p.k * p.out_count));
    host_dnn::conv_fast_run(p, road, static_cast<const float*>(x), static_cast<const float*>(w),
                            sums);
    for (int64_t n = 0; n < p.n; ++n)
      for (int64_t k = 0; k < p.k; ++k) {
        const float bk = host_dnn::channel_value(p, *biasDesc, bias, k, true);
        const float* s = sums + (n * p.k + k) * p.out_count;
        // This shorter loop serves what the route above turned away only because alpha1 is not 1.
        // As y is dense, plain indexing replaces the offset call. Sums and outputs may share
        // memory, which works because element i is read before it is written and not needed again.
        if (dense && a2 == 0.0f && act.mode == CUDNN_ACTIVATION_RELU &&
            act.nan == CUDNN_NOT_PROPAGATE_NAN) {
          float* o = static_cast<float*>(y) + (n * p.k + k) * p.out_count;
          for (int64_t i = 0; i < p.out_count; ++i) {
            const float v = a1 * s[i] + bk;
            o[i] = v > 0.0f ? v : 0.0f;  // NaN gives 0, as the activation does
          }
          continue;
        }
        for (int64_t i = 0; i < p.out_count; ++i) {
          const int64_t o = host_dnn::conv_out_offset(p, n, k, i);
          float v = a1 * s[i];
          // z goes in before the bias and the activation. With alpha1 = 1, a sum of 3, alpha2 =
          // 0.5, z = 4 and a bias of -6, v becomes 5 and the activation sees -1, which the
          // rectifier turns into 0.
          if (a2 != 0.0f) v += a2 * host_dnn::load(*zDesc, z, host_dnn::conv_out_offset(pz, n, k, i));
          // When the sums lie in y, its dense layout makes o the place of s[i] itself, so a store
          // overwrites only the sum just used.
          host_dnn::store(*p.y, y, o, host_dnn::fused_activation(act, v + bk));
        }
      }
    cudnn_call_record_note("cudnnConvolutionBiasActivationForward");
    return CUDNN_STATUS_SUCCESS;
  }
  host_dnn::conv_run(p, algo, x, w, workSpace, [&](int64_t n, int64_t k, int64_t q0, int64_t len,
                                                         const double* acc) {
    // The bias is looked up once for each piece, as a piece stays within one channel.
    const float bk = host_dnn::channel_value(p, *biasDesc, bias, k, true);
    for (int64_t i = 0; i < len; ++i) {
      const int64_t o = host_dnn::conv_out_offset(p, n, k, q0 + i);
      float v = a1 * (float)acc[i];
      // z is read right before the output at the same position is stored, so z may be y itself
      // here if both descriptors have the same strides.
      if (a2 != 0.0f)
        v += a2 * host_dnn::load(*zDesc, z, host_dnn::conv_out_offset(pz, n, k, q0 + i));
      host_dnn::store(*p.y, y, o, host_dnn::fused_activation(act, v + bk));
    }
  });
  cudnn_call_record_note("cudnnConvolutionBiasActivationForward");
  return CUDNN_STATUS_SUCCESS;
}

namespace {

// Treats both ranges as half open and counts 4 bytes to a float, so ranges that merely touch do
// not overlap: 4 floats at address 1000 end at 1016, where the next buffer may begin. The
// comparison is made on integers because C++ leaves the order of pointers into different arrays
// unspecified.
bool overlap(const void* a, int64_t a_floats, const void* b, int64_t b_floats) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + (uintptr_t)b_floats * 4 && b0 < a0 + (uintptr_t)a_floats * 4;
}

}  // namespace

// Runs convolution, optional bias and a following scale-and-shift map in one pass: y receives the
// biased sums and then->out the mapped values. It covers only fast roads with a dense y and
// buffers that do not collide; for the rest it returns NOT_SUPPORTED before writing to either
// output, so a caller can still do the steps one by one.
cudnnStatus_t host_convolution_bias_then(
    cudnnHandle_t handle, const cudnnTensorDescriptor_t xDesc, const void* x,
    const cudnnFilterDescriptor_t wDesc, const void* w,
    const cudnnConvolutionDescriptor_t convDesc, const cudnnTensorDescriptor_t biasDesc,
    const void* bias, const cudnnTensorDescriptor_t yDesc, void* y, const host_conv_then* then) {
  if (!handle || !x || !w || !y || !then || !then->scale || !then->shift || !then->out ||
      (bias && !biasDesc))
    return CUDNN_STATUS_BAD_PARAM;
  ConvProblem p;
  cudnnStatus_t s = host_dnn::conv_check(xDesc, wDesc, convDesc, yDesc, &p);
  if (s != CUDNN_STATUS_SUCCESS) return s;
  const host_dnn::ConvRoad road = host_dnn::conv_fast_road(p);
  if (road == host_dnn::ConvRoad::Reference || !host_dnn::tensor_dense(*p.y))
    return CUDNN_STATUS_NOT_SUPPORTED;
  // The count is in floats and holds for both y and then->out. Mapping in place, with then->out
  // equal to y, is accepted; a shifted overlap, such as then->out at y + 8 with a count of 100, is
  // refused.
  const int64_t count = p.n * p.k * p.out_count;
  // The pieces write then->out while others still read x or have y to write.
  if (overlap(then->out, count, x, p.n * p.c * host_dnn::spatial_count(*p.x)) ||
      (then->out != y && overlap(then->out, count, y, count)))
    return CUDNN_STATUS_NOT_SUPPORTED;
  if (bias) {
    s = host_dnn::channel_desc_check(p, biasDesc);
    if (s != CUDNN_STATUS_SUCCESS) return s;
  }
  // A null bias pointer in the finish stands for no bias. The 0 leaves the rectifier off at this
  // stage, so what goes into the map is the plain biased sum; then->relu takes effect only through
  // the map chosen below.
  host_dnn::ConvFinish finish{bias ? channel_biases(p, *biasDesc, bias) : nullptr, 0,
                              detail::ew_bias_act_rows_road()};
  finish.scale = then->scale;
  finish.shift = then->shift;
  finish.then_out = then->out;
  // The map is chosen once from the size of the whole output, not of a piece, so all pieces of one
  // call go through the same function.
  finish.then = then->relu ? host_fma_relu_map_road(count) : host_fma_map_road(count);
  host_dnn::conv_fast_run(p, road, static_cast<const float*>(x), static_cast<const float*>(w),
                          static_cast<float*>(y), &finish);
  cudnn_call_record_note("host_convolution_bias_then");
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
