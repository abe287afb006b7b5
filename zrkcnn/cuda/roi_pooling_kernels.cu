// ROI maximum pooling on one image: one thread per output cell (pw, ph) of one
// ROI, covering all channels. The arithmetic is the CPU forward's, with every
// float operation rounded on its own (no fused multiply-add), so both builds
// pick the same bins.
#include <cuda_runtime.h>

#include <cfloat>
#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr int32_t kMaxGridZ = 65535;

__device__ int64_t to_index(float v) {
  if (!(v == v)) return 0;
  if (v > 1.0e9f) return 1000000000;
  if (v < -1.0e9f) return -1000000000;
  return (int64_t)v;
}

__device__ int64_t clamp64(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

__device__ int64_t corner(float coordinate, float scale) {
  return to_index(floorf(__fadd_rn(__fmul_rn(coordinate, scale), 0.5f)));
}

}  // namespace

__global__ void zrkcnn_roi_max_pooling_forward_kernel(float* top, const float* features, int32_t H,
                                                      int32_t W, int32_t C, float spatial_scale,
                                                      const float* rois, int32_t roi_count,
                                                      int32_t pooled_h, int32_t pooled_w) {
  const int32_t pw = (int32_t)(blockIdx.x * blockDim.x + threadIdx.x);
  const int32_t ph = (int32_t)(blockIdx.y * blockDim.y + threadIdx.y);
  const int32_t r = (int32_t)blockIdx.z;
  if (pw >= pooled_w || ph >= pooled_h || r >= roi_count) return;
  const float* roi = rois + 5 * (int64_t)r;
  const int64_t xs = corner(roi[1], spatial_scale);
  const int64_t ys = corner(roi[2], spatial_scale);
  const int64_t xe = corner(roi[3], spatial_scale);
  const int64_t ye = corner(roi[4], spatial_scale);
  const int64_t rw = xe - xs + 1 > 1 ? xe - xs + 1 : 1;
  const int64_t rh = ye - ys + 1 > 1 ? ye - ys + 1 : 1;
  const float bw = __fdiv_rn((float)rw, (float)pooled_w);
  const float bh = __fdiv_rn((float)rh, (float)pooled_h);
  const int64_t h0 = clamp64(to_index(floorf(__fmul_rn((float)ph, bh))) + ys, H);
  const int64_t h1 = clamp64(to_index(ceilf(__fmul_rn((float)(ph + 1), bh))) + ys, H);
  const int64_t w0 = clamp64(to_index(floorf(__fmul_rn((float)pw, bw))) + xs, W);
  const int64_t w1 = clamp64(to_index(ceilf(__fmul_rn((float)(pw + 1), bw))) + xs, W);
  const bool empty = h1 <= h0 || w1 <= w0;
  const int64_t plane = (int64_t)H * W;
  const int64_t cells = (int64_t)pooled_h * pooled_w;
  float* out = top + (int64_t)r * C * cells + (int64_t)ph * pooled_w + pw;
  for (int32_t c = 0; c < C; ++c) {
    float v = 0.0f;
    if (!empty) {
      const float* f = features + c * plane;
      v = -FLT_MAX;
      for (int64_t y = h0; y < h1; ++y) {
        for (int64_t x = w0; x < w1; ++x) {
          const float e = f[y * W + x];
          if (e > v) v = e;
        }
      }
    }
    out[c * cells] = v;
  }
}

extern "C" int32_t zrkcnn_gpu_roi_max_pooling(float* top, const float* features, int32_t H,
                                              int32_t W, int32_t C, float spatial_scale,
                                              const float* rois, int32_t roi_count,
                                              int32_t pooled_h, int32_t pooled_w,
                                              int32_t data_type) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  if (!top || !features || !rois) return ZRKCNN_ERR_NULL;
  if (roi_count <= 0 || pooled_h <= 0 || pooled_w <= 0 || C <= 0) return 0;
  const int64_t grid_x = ((int64_t)pooled_w + 7) / 8, grid_y = ((int64_t)pooled_h + 7) / 8;
  if (grid_x > 0x7fffffff || grid_y > kMaxGridZ) return ZRKCNN_ERR_VALUE;
  const dim3 threads(8, 8, 1);
  const int64_t cells = (int64_t)pooled_h * pooled_w;
  // The grid's third dimension holds at most 65535 ROIs per launch.
  for (int32_t first = 0; first < roi_count; first += kMaxGridZ) {
    const int32_t n = roi_count - first < kMaxGridZ ? roi_count - first : kMaxGridZ;
    const dim3 blocks((unsigned)grid_x, (unsigned)grid_y, (unsigned)n);
    zrkcnn_roi_max_pooling_forward_kernel<<<blocks, threads>>>(
        top + (int64_t)first * C * cells, features, H, W, C, spatial_scale,
        rois + 5 * (int64_t)first, n, pooled_h, pooled_w);
    const int32_t s = zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
    if (s != 0) return s;
  }
  return 0;
}
