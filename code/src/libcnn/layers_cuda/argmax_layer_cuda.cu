// ArgMax launchers. The top-k path sorts the whole tensor twice with stable
// radix sorts (values descending, then group ids ascending) instead of
// sorting each group; the sort storage is the caller's, sized beforehand.
#include <cstring>

#include "libcnn/layers_cuda/argmax_kernel.h"
#include "libcnn/layers_cuda/argmax_layer_cuda.h"
#include "libcnn/layers_cuda/cnn_host_sort.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

#if ZRK_WITH_CUDA
#include <cub/device/device_radix_sort.cuh>
#endif

namespace {

#if ZRK_WITH_CUDA

int32_t sort_values_desc(void* temp, size_t* bytes, const float* kin, float* kout,
                         const uint64_t* vin, uint64_t* vout, int64_t m,
                         qdev::cudaStream_t stream) {
  const ::cudaError_t e = cub::DeviceRadixSort::SortPairsDescending(
      temp, *bytes, kin, kout, vin, vout, (int)m, 0, 32, reinterpret_cast<::cudaStream_t>(stream));
  return e == ::cudaSuccess ? CNN_STATUS_OK : cnn_error_from_cuda(e);
}

int32_t sort_groups_asc(void* temp, size_t* bytes, const int32_t* kin, int32_t* kout,
                        const uint64_t* vin, uint64_t* vout, int64_t m, qdev::cudaStream_t stream) {
  const cudaError_t e = cub::DeviceRadixSort::SortPairs(
      temp, *bytes, kin, kout, vin, vout, (int)m, 0, 32, reinterpret_cast<::cudaStream_t>(stream));
  return e == ::cudaSuccess ? CNN_STATUS_OK : cnn_error_from_cuda(e);
}

#else

size_t host_storage(int64_t m) { return ((size_t)m * 4 + 7) / 8 * 8 + (size_t)m * 8; }

// The stable merge sort in the caller's storage: keys first, then the values
// on an 8-byte boundary.
template <bool Descending, typename K>
int32_t host_sort(void* temp, size_t* bytes, const K* kin, K* kout, const uint64_t* vin,
                  uint64_t* vout, int64_t m) {
  if (temp == nullptr) {
    *bytes = host_storage(m);
    return CNN_STATUS_OK;
  }
  if (*bytes < host_storage(m)) return CNN_STATUS_BAD_ARG;
  std::memmove(kout, kin, (size_t)m * sizeof(K));
  std::memmove(vout, vin, (size_t)m * sizeof(uint64_t));
  uint64_t* tv =
      reinterpret_cast<uint64_t*>(static_cast<char*>(temp) + ((size_t)m * 4 + 7) / 8 * 8);
  cnn_stable_merge_sort<Descending>(kout, vout, m, static_cast<K*>(temp), tv);
  return CNN_STATUS_OK;
}

int32_t sort_values_desc(void* temp, size_t* bytes, const float* kin, float* kout,
                         const uint64_t* vin, uint64_t* vout, int64_t m, qdev::cudaStream_t) {
  return host_sort<true>(temp, bytes, kin, kout, vin, vout, m);
}

int32_t sort_groups_asc(void* temp, size_t* bytes, const int32_t* kin, int32_t* kout,
                        const uint64_t* vin, uint64_t* vout, int64_t m, qdev::cudaStream_t) {
  return host_sort<false>(temp, bytes, kin, kout, vin, vout, m);
}

#endif

}  // namespace

extern "C" {

int32_t cnn_argmax_forward_top1_launch(const float* in, float* out, int32_t axis,
                                       int32_t out_max_val, int32_t /*top_k*/, int64_t dim,
                                       int64_t inner, int64_t outputs, qdev::cudaStream_t stream) {
  if (dim < 0 || outputs < 0 || (outputs > 0 && inner <= 0)) return CNN_STATUS_BAD_ARG;
  if (outputs > 0 && (in == nullptr || out == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(outputs, 256)), qdev::dim3(256), stream,
               cnn_argmax_forward_kernel_top1{in, out, axis, out_max_val, dim, inner, outputs});
  return CNN_LAUNCH_RESULT("cnn_argmax_forward_kernel_top1");
}

size_t cnn_argmax_sort_storage_bytes(int64_t m) {
  size_t a = 0, b = 0;
  if (sort_values_desc(nullptr, &a, nullptr, nullptr, nullptr, nullptr, m, nullptr) !=
          CNN_STATUS_OK ||
      sort_groups_asc(nullptr, &b, nullptr, nullptr, nullptr, nullptr, m, nullptr) != CNN_STATUS_OK)
    return 0;
  return a > b ? a : b;
}

int32_t reorder_for_sort_launch(const float* in, float* out, int32_t n, int32_t c, int32_t h,
                                int32_t w, int32_t on, int32_t oc, int32_t oh, int32_t ow,
                                int32_t axis, int32_t out_max_val, int32_t top_k, void* keys,
                                void* group_keys, void* records, void* pairs, void* storage,
                                size_t storage_bytes, qdev::cudaStream_t stream) {
  if (!cnn_dims_ok(n, c, h, w) || axis < 1 || axis > 4) return CNN_STATUS_BAD_ARG;
  const int64_t A = axis == 1 ? c : axis == 2 ? h : axis == 3 ? w : (int64_t)c * h * w;
  // The output must be the input with the axis cut to top_k, else a rank or
  // a group would fall outside the sorted records.
  int32_t want[4] = {n, c, h, w};
  if (axis < 4) {
    want[axis] = top_k;
  } else {
    want[1] = out_max_val != 0 ? 2 : 1;
    want[2] = top_k;
    want[3] = 1;
  }
  if (top_k < 1 || top_k > A || on != want[0] || oc != want[1] || oh != want[2] ||
      ow != want[3])
    return CNN_STATUS_BAD_ARG;
  const int64_t m = (int64_t)n * c * h * w;
  const int64_t count = (int64_t)on * oc * oh * ow;
  if (m > 0 && (in == nullptr || out == nullptr || keys == nullptr || group_keys == nullptr ||
                records == nullptr || pairs == nullptr || storage == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const qdev::dim3 block(256);
  qdev::launch(
      qdev::dim3(cnn_blocks(m, 256)), block, stream,
      reorder_for_sort_kernel{in, static_cast<float*>(keys),
                              static_cast<_GROUPID_IN_OUTSIDE_*>(pairs), n, c, h, w, axis});
  // Launch errors are read once, after the last kernel; a sort reports its
  // own failure.
  // Values descending: keys -> group_keys, pairs -> records.
  size_t bytes = storage_bytes;
  int32_t r = sort_values_desc(storage, &bytes, static_cast<const float*>(keys),
                       static_cast<float*>(group_keys), static_cast<const uint64_t*>(pairs),
                       static_cast<uint64_t*>(records), m, stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("argmax value sort", r);
    return r;
  }
  qdev::launch(qdev::dim3(cnn_blocks(m, 256)), block, stream,
               get_second_sort_kv_kernel{static_cast<const float*>(group_keys),
                                         static_cast<const _GROUPID_IN_OUTSIDE_*>(records),
                                         static_cast<int32_t*>(keys),
                                         static_cast<_GROUPID_OUTSIDE_AND_DATA_*>(pairs), m});
  // Group ids ascending, stable: keys -> group_keys, pairs -> records.
  bytes = storage_bytes;
  r = sort_groups_asc(storage, &bytes, static_cast<const int32_t*>(keys),
                      static_cast<int32_t*>(group_keys), static_cast<const uint64_t*>(pairs),
                      static_cast<uint64_t*>(records), m, stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("argmax group sort", r);
    return r;
  }
  qdev::launch(qdev::dim3(cnn_blocks(count, 256)), block, stream,
               reorder_for_out_kernel{static_cast<const _GROUPID_OUTSIDE_AND_DATA_*>(records), out,
                                      c, h, w, oc, oh, ow, A, count, axis, out_max_val});
  return CNN_LAUNCH_RESULT("reorder_for_out_kernel");
}

}  // extern "C"
