// Proposal layer, GPU build: the pairwise overlap table of its suppression
// and the score order of its candidates (host, sequential Thrust).
#include <cuda_runtime.h>
#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/cuda/rpn_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr int32_t kBlock = 64;
constexpr int32_t kMaxGrid = 65535;
constexpr float kEps = 1.1920929e-7f;

// The host scan's comparison, each operation rounded on its own (no fused
// multiply-add), so the table holds exactly the pairs the CPU build marks.
__device__ bool overlaps(const float* a, const float* b, float thresh) {
  const float iw = __fadd_rn(__fsub_rn(fminf(a[2], b[2]), fmaxf(a[0], b[0])), 1.0f);
  const float ih = __fadd_rn(__fsub_rn(fminf(a[3], b[3]), fmaxf(a[1], b[1])), 1.0f);
  if (!(iw > 0.0f) || !(ih > 0.0f) || fabsf(iw) < kEps || fabsf(ih) < kEps) return false;
  const float area_a = __fmul_rn(__fadd_rn(__fsub_rn(a[2], a[0]), 1.0f),
                                 __fadd_rn(__fsub_rn(a[3], a[1]), 1.0f));
  const float area_b = __fmul_rn(__fadd_rn(__fsub_rn(b[2], b[0]), 1.0f),
                                 __fadd_rn(__fsub_rn(b[3], b[1]), 1.0f));
  const float inter = __fmul_rn(iw, ih);
  return inter > __fmul_rn(thresh, __fsub_rn(__fadd_rn(area_a, area_b), inter));
}

// Host order of the descending score: ascending keys, NaN after everything.
uint32_t desc_key(float s) {
  if (s != s) return 0xFFFFFFFFu;
  if (s == 0.0f) s = 0.0f;
  uint32_t b;
  std::memcpy(&b, &s, 4);
  const uint32_t asc = (b & 0x80000000u) ? ~b : (b | 0x80000000u);
  return ~asc;
}

}  // namespace

__global__ void zrkcnn_proposal_init_nms_table_kernel(int32_t n, float nms_thresh,
                                                      const float* boxes, uint64_t* table) {
  const int32_t rb = (int32_t)blockIdx.y;
  const int32_t cb = (int32_t)blockIdx.x;
  const int32_t words = (n + kBlock - 1) / kBlock;
  __shared__ float column[kBlock * 4];
  const int32_t first_col = cb * kBlock;
  const int32_t cols = n - first_col < kBlock ? n - first_col : kBlock;
  if ((int32_t)threadIdx.x < cols) {
    const float* src = boxes + 4 * (int64_t)(first_col + (int32_t)threadIdx.x);
    for (int k = 0; k < 4; ++k) column[threadIdx.x * 4 + k] = src[k];
  }
  __syncthreads();
  const int32_t i = rb * kBlock + (int32_t)threadIdx.x;
  if (i >= n) return;
  const float* box = boxes + 4 * (int64_t)i;
  uint64_t bits = 0;
  for (int32_t b = 0; b < cols; ++b) {
    const int32_t j = first_col + b;
    if (j > i && overlaps(box, column + 4 * b, nms_thresh)) bits |= (uint64_t)1 << b;
  }
  table[(int64_t)i * words + cb] = bits;
}

extern "C" {

int32_t zrkcnn_proposal_init_nms_table_launch(int32_t n, float nms_thresh, const float* boxes,
                                              uint64_t* table) {
  if (n <= 0) return 0;
  if (!boxes || !table) return ZRKCNN_ERR_NULL;
  const int32_t words = (n + kBlock - 1) / kBlock;
  if (words > kMaxGrid) return ZRKCNN_ERR_VALUE;
  const dim3 grid((unsigned)words, (unsigned)words, 1);
  zrkcnn_proposal_init_nms_table_kernel<<<grid, kBlock>>>(n, nms_thresh, boxes, table);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}

int32_t zrkcnn_proposal_sort_desc(const float* scores, int32_t score_stride, uint32_t* keys,
                                  int32_t* order, int32_t n) {
  if (n <= 0) return 0;
  if (!scores || !keys || !order || score_stride < 1) return ZRKCNN_ERR_NULL;
  for (int32_t i = 0; i < n; ++i) {
    keys[i] = desc_key(scores[(int64_t)i * score_stride]);
    order[i] = i;
  }
  try {
    thrust::stable_sort_by_key(thrust::seq, keys, keys + n, order);
  } catch (const std::bad_alloc&) {
    return ZRKCNN_ERR_POOL;
  }
  return 0;
}

}  // extern "C"
