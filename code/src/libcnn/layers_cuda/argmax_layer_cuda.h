// Launchers of the ArgMax layer: top-1 in one pass, top-k through two stable
// radix sorts of the whole tensor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

int32_t cnn_argmax_forward_top1_launch(const float* in, float* out, int32_t axis,
                                       int32_t out_max_val, int32_t top_k, int64_t dim,
                                       int64_t inner, int64_t outputs, qdev::cudaStream_t stream);

// Bytes of sort storage reorder_for_sort_launch needs for m elements (0 on a
// failed query).
size_t cnn_argmax_sort_storage_bytes(int64_t m);

// keys (4 m bytes), group_keys (4 m), records (8 m), pairs (8 m), then the
// sort storage of cnn_argmax_sort_storage_bytes. A failing sort is a status.
int32_t reorder_for_sort_launch(const float* in, float* out, int32_t n, int32_t c, int32_t h,
                                int32_t w, int32_t on, int32_t oc, int32_t oh, int32_t ow,
                                int32_t axis, int32_t out_max_val, int32_t top_k, void* keys,
                                void* group_keys, void* records, void* pairs, void* storage,
                                size_t storage_bytes, qdev::cudaStream_t stream);

}  // extern "C"
