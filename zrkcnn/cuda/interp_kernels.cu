// Align-corners bilinear resampling: thread t handles output position
// (t / OW, t mod OW) in every plane. The arithmetic is the CPU forward's,
// every float operation rounded on its own (no fused multiply-add).
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

}  // namespace

__global__ void ZRKCNN_INTERP_gpu_interp_kernel(int64_t positions, float rh, float rw,
                                                int32_t planes, const float* bottom,
                                                int32_t x_offset, int32_t y_offset, int32_t H,
                                                int32_t W, int32_t plane_h, int32_t plane_w,
                                                float* top, int32_t OH, int32_t OW) {
  const int64_t t = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= positions) return;
  const int64_t y2 = t / OW, x2 = t % OW;
  const float hr = __fmul_rn(rh, (float)y2);
  int64_t h = (int64_t)hr;
  if (h > H - 1) h = H - 1;
  const int64_t hp = h < H - 1 ? 1 : 0;
  const float lh1 = __fsub_rn(hr, (float)h), lh0 = __fsub_rn(1.0f, lh1);
  const float wr = __fmul_rn(rw, (float)x2);
  int64_t w = (int64_t)wr;
  if (w > W - 1) w = W - 1;
  const int64_t wp = w < W - 1 ? 1 : 0;
  const float lw1 = __fsub_rn(wr, (float)w), lw0 = __fsub_rn(1.0f, lw1);
  const int64_t plane = (int64_t)plane_h * plane_w;
  const int64_t r0 = (y_offset + h) * (int64_t)plane_w + x_offset + w;
  const int64_t r1 = r0 + hp * plane_w;
  for (int32_t p = 0; p < planes; ++p) {
    const float* B = bottom + p * plane;
    const float a = __fadd_rn(__fmul_rn(lw0, B[r0]), __fmul_rn(lw1, B[r0 + wp]));
    const float b = __fadd_rn(__fmul_rn(lw0, B[r1]), __fmul_rn(lw1, B[r1 + wp]));
    top[p * (int64_t)OH * OW + t] = __fadd_rn(__fmul_rn(lh0, a), __fmul_rn(lh1, b));
  }
}

extern "C" int32_t zrkcnn_gpu_interp(int32_t planes, const float* bottom, int32_t x_offset,
                                     int32_t y_offset, int32_t src_h, int32_t src_w,
                                     int32_t plane_h, int32_t plane_w, float* top, int32_t OH,
                                     int32_t OW) {
  if (!bottom || !top) return ZRKCNN_ERR_NULL;
  if (planes <= 0) return 0;
  if (src_h < 1 || src_w < 1 || OH < 1 || OW < 1 || x_offset < 0 || y_offset < 0 ||
      (int64_t)x_offset + src_w > plane_w || (int64_t)y_offset + src_h > plane_h) {
    return ZRKCNN_ERR_VALUE;
  }
  // Same size: a copy, as on the CPU (the weights would turn an infinite
  // neighbour into NaN).
  if (src_h == OH && src_w == OW && x_offset == 0 && y_offset == 0 && plane_h == OH &&
      plane_w == OW) {
    const size_t bytes = (size_t)planes * (size_t)OH * (size_t)OW * sizeof(float);
    return zrkcnn_cuda_status_to_code(
        (int32_t)cudaMemcpy(top, bottom, bytes, cudaMemcpyDeviceToDevice));
  }
  const float rh = OH > 1 ? (float)(src_h - 1) / (float)(OH - 1) : 0.0f;
  const float rw = OW > 1 ? (float)(src_w - 1) / (float)(OW - 1) : 0.0f;
  const int64_t positions = (int64_t)OH * OW;
  const int64_t blocks = (positions + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffff) return ZRKCNN_ERR_VALUE;
  ZRKCNN_INTERP_gpu_interp_kernel<<<(unsigned)blocks, kThreads>>>(
      positions, rh, rw, planes, bottom, x_offset, y_offset, src_h, src_w, plane_h, plane_w, top,
      OH, OW);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
