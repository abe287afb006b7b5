// ROI alignment: one thread per top element (r, c, ph, pw), one bilinear
// sample at the bin's centre. The arithmetic is the CPU forward's, every float
// operation rounded on its own (no fused multiply-add).
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

__device__ float clampf(float v, float hi) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > hi ? hi : v;
}

}  // namespace

__global__ void zrkcnn_roi_align_kernel_forward(int64_t count, const float* features, int32_t N,
                                                int32_t C, int32_t W, int32_t H,
                                                int32_t pooled_h, int32_t pooled_w,
                                                const float* rois, float* top) {
  const int64_t t = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  const int32_t pw = (int32_t)(t % pooled_w);
  const int32_t ph = (int32_t)((t / pooled_w) % pooled_h);
  const int32_t c = (int32_t)((t / ((int64_t)pooled_w * pooled_h)) % C);
  const int64_t r = t / ((int64_t)pooled_w * pooled_h * C);
  const float* roi = rois + 5 * r;
  const float bf = roi[0];
  if (!(bf > -1.0f && bf < (float)N)) {  // refused at reshape; never read outside the map
    top[t] = 0.0f;
    return;
  }
  const int64_t b = (int64_t)bf;
  const float wf = (float)W;
  const float xmax = (float)(W - 1), ymax = (float)(H - 1);
  const float x0 = __fmul_rn(wf, roi[1]), y0 = __fmul_rn(wf, roi[2]);
  const float rw0 = __fadd_rn(__fsub_rn(__fmul_rn(wf, roi[3]), x0), 1.0f);
  const float rh0 = __fadd_rn(__fsub_rn(__fmul_rn(wf, roi[4]), y0), 1.0f);
  const float rw = rw0 > 1.0f ? rw0 : 1.0f, rh = rh0 > 1.0f ? rh0 : 1.0f;
  const float bw = __fdiv_rn(rw, (float)pooled_w), bh = __fdiv_rn(rh, (float)pooled_h);
  const float ys = clampf(__fadd_rn(__fmul_rn((float)ph, bh), y0), ymax);
  const float ye = clampf(__fadd_rn(__fmul_rn((float)(ph + 1), bh), y0), ymax);
  const float xs = clampf(__fadd_rn(__fmul_rn((float)pw, bw), x0), xmax);
  const float xe = clampf(__fadd_rn(__fmul_rn((float)(pw + 1), bw), x0), xmax);
  const float cy = __fmul_rn(__fadd_rn(ys, ye), 0.5f);
  const float cx = __fmul_rn(__fadd_rn(xs, xe), 0.5f);
  const int64_t ya = (int64_t)clampf(floorf(cy), ymax), yb = (int64_t)clampf(ceilf(cy), ymax);
  const int64_t xa = (int64_t)clampf(floorf(cx), xmax), xb = (int64_t)clampf(ceilf(cx), xmax);
  const float fy = __fsub_rn(cy, (float)ya), fx = __fsub_rn(cx, (float)xa);
  const float gy = __fsub_rn(1.0f, fy), gx = __fsub_rn(1.0f, fx);
  const float* f = features + (b * C + c) * (int64_t)H * W;
  const float* ra = f + ya * W;
  const float* rb = f + yb * W;
  float v = __fmul_rn(__fmul_rn(gy, gx), ra[xa]);
  v = __fadd_rn(v, __fmul_rn(__fmul_rn(gy, fx), ra[xb]));
  v = __fadd_rn(v, __fmul_rn(__fmul_rn(fy, gx), rb[xa]));
  v = __fadd_rn(v, __fmul_rn(__fmul_rn(fy, fx), rb[xb]));
  top[t] = v;
}

extern "C" int32_t zrkcnn_gpu_roi_align(int64_t count, const float* features, int32_t N,
                                        int32_t C, int32_t W, int32_t H, int32_t pooled_h,
                                        int32_t pooled_w, const float* rois, float* top) {
  if (count <= 0) return 0;
  if (!features || !rois || !top) return ZRKCNN_ERR_NULL;
  if (N < 1 || C < 1 || W < 1 || H < 1 || pooled_h < 1 || pooled_w < 1) return ZRKCNN_ERR_VALUE;
  const int64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffff) return ZRKCNN_ERR_VALUE;
  zrkcnn_roi_align_kernel_forward<<<(unsigned)blocks, kThreads>>>(count, features, N, C, W, H,
                                                                  pooled_h, pooled_w, rois, top);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
