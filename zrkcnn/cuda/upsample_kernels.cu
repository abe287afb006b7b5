// Nearest-neighbour enlargement: thread t writes top element t from
// bottom[n][c][y / s][x / s].
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

}  // namespace

// C, H, W are the top's.
__global__ void upscale(const float* bottom, float* top, uint64_t count, int32_t s, int32_t C,
                        int32_t H, int32_t W) {
  const uint64_t t = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  (void)C;
  const uint64_t x = t % (uint64_t)W;
  const uint64_t y = (t / (uint64_t)W) % (uint64_t)H;
  const uint64_t plane = t / ((uint64_t)W * (uint64_t)H);
  const uint64_t bw = (uint64_t)(W / s), bh = (uint64_t)(H / s);
  top[t] = bottom[(plane * bh + y / (uint64_t)s) * bw + x / (uint64_t)s];
}

extern "C" int32_t zrkcnn_gpu_upscale(const ZRKCNN_BLOB* top, const float* bottom,
                                      float* top_data, int32_t data_type, uint64_t count,
                                      int32_t factor) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (!top || !bottom || !top_data) return ZRKCNN_ERR_NULL;
  if (count == 0) return 0;
  if (factor < 1 || top->h < 1 || top->w < 1) return ZRKCNN_ERR_VALUE;
  const uint64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  upscale<<<(unsigned)blocks, kThreads>>>(bottom, top_data, count, factor, top->c, top->h,
                                          top->w);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
