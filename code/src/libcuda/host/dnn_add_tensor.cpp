// cudnnAddTensor on the host back end: C = alpha * A + beta * C over FLOAT
// tensors of one rank, A broadcast along every axis where its extent is 1
// (a per-channel bias is (1, C, 1, 1)).
#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/host/host_elementwise.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {
namespace {

// Walks from the innermost axis outwards and compares each stride with the product of the extents
// inside it. An axis of extent 1 is not compared, since its index stays 0 and its stride moves
// nothing. Extents (2, 3, 4, 5) need strides (60, 20, 5, 1), while a bias of (1, 3, 1, 1) needs
// only stride 1 on its channel axis.
bool packed(const cudnnTensorStruct& d) {
  int64_t stride = 1;
  for (int i = d.nbDims - 1; i >= 0; --i) {
    if (d.dims[i] > 1 && d.strides[i] != stride) return false;
    stride *= d.dims[i];
  }
  return true;
}

}  // namespace

cudnnStatus_t cudnnAddTensor(cudnnHandle_t handle, const void* alpha,
                             const cudnnTensorDescriptor_t aDesc, const void* A, const void* beta,
                             const cudnnTensorDescriptor_t cDesc, void* C) {
  if (!handle || !alpha || !beta || !aDesc || !cDesc || !A || !C) return CUDNN_STATUS_BAD_PARAM;
  const cudnnTensorStruct& a = *aDesc;
  const cudnnTensorStruct& c = *cDesc;
  if (a.nbDims == 0 || a.nbDims != c.nbDims) return CUDNN_STATUS_BAD_PARAM;
  for (int i = 0; i < c.nbDims; ++i)
    if (a.dims[i] != c.dims[i] && a.dims[i] != 1) return CUDNN_STATUS_BAD_PARAM;
  if (a.dataType != CUDNN_DATA_FLOAT || c.dataType != CUDNN_DATA_FLOAT)
    return CUDNN_STATUS_NOT_SUPPORTED;
  const float al = *static_cast<const float*>(alpha), be = *static_cast<const float*>(beta);
  int64_t count = 1;
  for (int i = 0; i < c.nbDims; ++i) count *= c.dims[i];
  // The test for a count above 0 also keeps the division that gives plane below from dividing by
  // zero.
  if (count > 0 && packed(a) && packed(c)) {
    // The element-wise maps over whole tensors, per-channel values (a bias)
    // or one value: the loop's bits, on vectors.
    bool same = true, ones_but_channel = c.nbDims >= 2;
    for (int i = 0; i < c.nbDims; ++i) {
      same = same && a.dims[i] == c.dims[i];
      if (i != 1 && a.dims[i] != 1) ones_but_channel = false;
    }
    const detail::ew_axpby op{al, be};
    float* cp = static_cast<float*>(C);
    const float* ap = static_cast<const float*>(A);
    bool done = true;
    if (same) {
      detail::ew_axpby_run(op, ap, 1, 1, cp, 1, count);
    } else if (ones_but_channel) {
      // The check of extents above leaves A either one channel or as many as C. For C of (2, 3, 4,
      // 5), count is 120 and plane 20, so a bias of 3 values goes in with 6 rows of 20.
      const int64_t channels = a.dims[1], plane = count / ((int64_t)c.dims[0] * c.dims[1]);
      if (channels == 1)
        detail::ew_axpby_run(op, ap, 0, 1, cp, 1, count);
      else
        detail::ew_axpby_run(op, ap, 0, channels, cp, count / plane, plane);
    } else {
      // Other broadcasts, such as A of (1, 1, 4, 5) against C of (2, 3, 4, 5), go to the loop
      // below.
      done = false;
    }
    if (done) {
      cudnn_call_record_note("cudnnAddTensor");
      return CUDNN_STATUS_SUCCESS;
    }
  }
  int pos[CUDNN_DIM_MAX] = {};
  do {
    int64_t ao = 0, co = 0;
    for (int i = 0; i < c.nbDims; ++i) {
      co += (int64_t)pos[i] * c.strides[i];
      // An axis of extent 1 adds nothing to A's offset, so the same value of A is read again for
      // every position of C along it.
      if (a.dims[i] != 1) ao += (int64_t)pos[i] * a.strides[i];
    }
    host_dnn::blend(c, C, co, host_dnn::load(a, A, ao), al, be);
  } while (host_dnn::next_position(pos, c.dims, c.nbDims));
  cudnn_call_record_note("cudnnAddTensor");
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
