// Reorg: one thread per bottom element. Space to depth (down) moves bottom
// (n, c, y, x) to top (n, (c·s + y mod s)·s + x mod s, y / s, x / s); depth to
// space (up) moves bottom (n, (c·s + dy)·s + dx, y, x) to top
// (n, c, y·s + dy, x·s + dx).
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

}  // namespace

__global__ void zrkcnn_reorg_reverse_down_kernel_32f(const float* bottom, int32_t N, int32_t C,
                                                     int32_t H, int32_t W, float* top,
                                                     int32_t out_c, int32_t out_h,
                                                     int32_t out_w, uint64_t count, int32_t s) {
  const uint64_t t = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  (void)N;
  const uint64_t x = t % (uint64_t)W;
  const uint64_t y = (t / (uint64_t)W) % (uint64_t)H;
  const uint64_t c = (t / ((uint64_t)W * H)) % (uint64_t)C;
  const uint64_t n = t / ((uint64_t)W * H * C);
  const uint64_t oc = (c * s + y % s) * s + x % s;
  top[((n * out_c + oc) * out_h + y / s) * out_w + x / s] = bottom[t];
}

__global__ void zrkcnn_reorg_reverse_up_kernel_32f(const float* bottom, int32_t N, int32_t C,
                                                   int32_t H, int32_t W, float* top,
                                                   int32_t out_c, int32_t out_h, int32_t out_w,
                                                   uint64_t count, int32_t s) {
  const uint64_t t = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  (void)N;
  const uint64_t x = t % (uint64_t)W;
  const uint64_t y = (t / (uint64_t)W) % (uint64_t)H;
  const uint64_t cb = (t / ((uint64_t)W * H)) % (uint64_t)C;
  const uint64_t n = t / ((uint64_t)W * H * C);
  const uint64_t ss = (uint64_t)s * s;
  const uint64_t c = cb / ss, dy = (cb / s) % s, dx = cb % s;
  top[((n * out_c + c) * out_h + y * s + dy) * out_w + x * s + dx] = bottom[t];
}

extern "C" int32_t zrkcnn_gpu_reorg(const float* bottom, int32_t N, int32_t C, int32_t H,
                                    int32_t W, int32_t reverse, int32_t stride, float* top) {
  if (!bottom || !top) return ZRKCNN_ERR_NULL;
  if (N < 0 || C < 0 || H < 0 || W < 0 || stride < 1) return ZRKCNN_ERR_VALUE;
  const uint64_t count = (uint64_t)N * C * H * W;
  if (count == 0) return 0;
  const int64_t s = stride, s2 = s * s;
  const uint64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  if (reverse == 1) {
    if (C % s2 != 0) return ZRKCNN_ERR_VALUE;
    zrkcnn_reorg_reverse_up_kernel_32f<<<(unsigned)blocks, kThreads>>>(
        bottom, N, C, H, W, top, (int32_t)(C / s2), (int32_t)(H * s), (int32_t)(W * s), count,
        stride);
  } else {
    if (H % s != 0 || W % s != 0) return ZRKCNN_ERR_VALUE;
    zrkcnn_reorg_reverse_down_kernel_32f<<<(unsigned)blocks, kThreads>>>(
        bottom, N, C, H, W, top, (int32_t)(C * s2), (int32_t)(H / s), (int32_t)(W / s), count,
        stride);
  }
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
