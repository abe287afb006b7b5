#pragma once
// GPU build only: launchers of the spatial layers' CUDA kernels (pooling
// edges, ROI pooling and alignment, upsample, interp, crop, reorg, pixel
// shuffle). Each returns 0 or an engine status; launch errors come back
// through the CUDA status mapping of zrkcnn_gpu.h.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Window geometry of one pooling forward (planes = N·C).
typedef struct ZRKCNN_POOL_GEOMETRY {
  int64_t planes;
  int32_t H, W, OH, OW;
  int32_t kernel_h, kernel_w;
  int32_t stride_h, stride_w;
  int32_t pad_h, pad_w;
  int32_t method;  // 0 maximum, 1 average
} ZRKCNN_POOL_GEOMETRY;

// Rewrites every output whose window touches the padding or lies past it with
// the CPU forward's value; outputs of windows inside the plane are left alone.
int32_t zrkcnn_gpu_pool_edges(const float* bottom, float* top, const ZRKCNN_POOL_GEOMETRY* g);

// ROI maximum pooling of `roi_count` ROIs (five floats each) on one image's
// C×H×W features; top holds roi_count·C·pooled_h·pooled_w values. Data type
// other than float32: 0x10000000.
int32_t zrkcnn_gpu_roi_max_pooling(float* top, const float* features, int32_t H, int32_t W,
                                   int32_t C, float spatial_scale, const float* rois,
                                   int32_t roi_count, int32_t pooled_h, int32_t pooled_w,
                                   int32_t data_type);

// ROI alignment: count = R·C·pooled_h·pooled_w top elements; features are
// N×C×H×W, ROIs R×5 (batch index, x1, y1, x2, y2 as fractions of W).
int32_t zrkcnn_gpu_roi_align(int64_t count, const float* features, int32_t N, int32_t C,
                             int32_t W, int32_t H, int32_t pooled_h, int32_t pooled_w,
                             const float* rois, float* top);

// Nearest-neighbour enlargement by `factor`; count = the top's element count,
// whose c, h, w the kernel uses. Data type other than float32: 0x10000019.
int32_t zrkcnn_gpu_upscale(const ZRKCNN_BLOB* top, const float* bottom, float* top_data,
                           int32_t data_type, uint64_t count, int32_t factor);

// Align-corners bilinear resampling of `planes` planes: the source window of
// src_h × src_w pixels at (x_offset, y_offset) in planes of plane_h × plane_w
// pixels, to OH × OW. An unchanged size is a copy.
int32_t zrkcnn_gpu_interp(int32_t planes, const float* bottom, int32_t x_offset, int32_t y_offset,
                          int32_t src_h, int32_t src_w, int32_t plane_h, int32_t plane_w,
                          float* top, int32_t OH, int32_t OW);

// top[t] = bottom[Σ (t split by out_steps + offsets) · in_steps]; the three
// arrays of `axes` i32 are device memory.
int32_t zrkcnn_gpu_crop(uint64_t count, int32_t axes, const int32_t* in_steps,
                        const int32_t* out_steps, const int32_t* offsets, const float* bottom,
                        float* top);

// Space to depth (reverse 0) or depth to space (reverse 1) with stride s of an
// N×C×H×W bottom.
int32_t zrkcnn_gpu_reorg(const float* bottom, int32_t N, int32_t C, int32_t H, int32_t W,
                         int32_t reverse, int32_t stride, float* top);

// Axis transposition: top element k comes from Σ i_j · in_steps[order[j]],
// (i_0 … i_axes-1) being k split by out_steps; order and both step arrays are
// device memory. permute 0 is a plain copy. Data type other than float32:
// 0x10000019.
int32_t zrkcnn_gpu_shuffle_permute(const float* bottom, const int32_t* order,
                                   const int32_t* in_steps, const int32_t* out_steps,
                                   uint64_t count, int32_t axes, int32_t permute, float* top,
                                   int32_t data_type);

#ifdef __cplusplus
}
#endif
