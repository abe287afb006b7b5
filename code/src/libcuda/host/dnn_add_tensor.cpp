// cudnnAddTensor on the host back end: C = alpha * A + beta * C over FLOAT
// tensors of one rank, A broadcast along every axis where its extent is 1
// (a per-channel bias is (1, C, 1, 1)).
#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {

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
  int pos[CUDNN_DIM_MAX] = {};
  do {
    int64_t ao = 0, co = 0;
    for (int i = 0; i < c.nbDims; ++i) {
      co += (int64_t)pos[i] * c.strides[i];
      if (a.dims[i] != 1) ao += (int64_t)pos[i] * a.strides[i];
    }
    host_dnn::blend(c, C, co, host_dnn::load(a, A, ao), al, be);
  } while (host_dnn::next_position(pos, c.dims, c.nbDims));
  cudnn_call_record_note("cudnnAddTensor");
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
