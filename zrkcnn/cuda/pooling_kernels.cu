// Pooling windows that touch the padding, recomputed after the cuDNN call with
// the CPU forward's rule: the maximum over the part inside the plane; the
// average divides by the window clipped to the padded plane. A window with no
// input pixel gives 0 for both.
#include <cuda_runtime.h>

#include <cfloat>
#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

__global__ void zrkcnn_pool_edge_kernel(const float* bottom, float* top, uint64_t count,
                                        ZRKCNN_POOL_GEOMETRY g) {
  const uint64_t t = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  const int64_t ox = (int64_t)(t % (uint64_t)g.OW);
  const int64_t oy = (int64_t)((t / (uint64_t)g.OW) % (uint64_t)g.OH);
  const uint64_t p = t / ((uint64_t)g.OW * (uint64_t)g.OH);
  const int64_t hs = oy * g.stride_h - g.pad_h;
  const int64_t ws = ox * g.stride_w - g.pad_w;
  int64_t he = hs + g.kernel_h, we = ws + g.kernel_w;
  if (hs >= 0 && ws >= 0 && he <= g.H && we <= g.W) return;  // cuDNN's value stands

  if (g.method == 1) {
    if (he > (int64_t)g.H + g.pad_h) he = (int64_t)g.H + g.pad_h;
    if (we > (int64_t)g.W + g.pad_w) we = (int64_t)g.W + g.pad_w;
  }
  const int64_t divisor = (he - hs) * (we - ws);
  const int64_t h0 = hs > 0 ? hs : 0, w0 = ws > 0 ? ws : 0;
  const int64_t h1 = he < g.H ? he : g.H, w1 = we < g.W ? we : g.W;
  const float* in = bottom + p * (uint64_t)g.H * (uint64_t)g.W;
  float v;
  if (h1 <= h0 || w1 <= w0) {
    v = 0.0f;
  } else if (g.method == 0) {
    v = -FLT_MAX;
    for (int64_t y = h0; y < h1; ++y) {
      for (int64_t x = w0; x < w1; ++x) {
        const float e = in[y * g.W + x];
        if (e > v) v = e;
      }
    }
  } else {
    float sum = 0.0f;
    for (int64_t y = h0; y < h1; ++y) {
      for (int64_t x = w0; x < w1; ++x) sum = __fadd_rn(sum, in[y * g.W + x]);
    }
    v = __fdiv_rn(sum, (float)divisor);
  }
  top[t] = v;
}

}  // namespace

extern "C" int32_t zrkcnn_gpu_pool_edges(const float* bottom, float* top,
                                         const ZRKCNN_POOL_GEOMETRY* g) {
  if (!bottom || !top || !g) return ZRKCNN_ERR_NULL;
  if (g->planes < 0 || g->OH < 1 || g->OW < 1) return ZRKCNN_ERR_VALUE;
  // Without padding and with every window inside the plane nothing is redone.
  const bool overhang_h = (int64_t)(g->OH - 1) * g->stride_h + g->kernel_h > g->H;
  const bool overhang_w = (int64_t)(g->OW - 1) * g->stride_w + g->kernel_w > g->W;
  if (g->pad_h == 0 && g->pad_w == 0 && !overhang_h && !overhang_w) return 0;
  const uint64_t count = (uint64_t)g->planes * (uint64_t)g->OH * (uint64_t)g->OW;
  if (count == 0) return 0;
  const uint64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  zrkcnn_pool_edge_kernel<<<(unsigned)blocks, kThreads>>>(bottom, top, count, *g);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
