#pragma once
// Shared preparation of the depthwise kernels: shape checks, the per-image
// job, padded-plane copy and the channel split over the worker pool. Compiled
// once (dw_common.cpp, no instruction-set flags); the SIMD bodies only call it.
#include <stddef.h>
#include <stdint.h>

#include "cpukernels/depthwise/zrk_depthwise.h"

#ifdef __cplusplus
extern "C" {
#endif

// Everything a kernel needs of one call, read from the blobs, the parameter
// record and the state, checked once.
typedef struct ZRKCNN_DW_GEOM {
  int32_t N, C, H, W;      // input
  int32_t OH, OW;          // output plane (the output blob's, equal to the layer formula)
  int32_t kh, kw;          // from the weight blob
  int32_t sh, sw, ph, pw, dh, dw;
  int32_t WP, HP;          // padded plane
  int64_t plane_floats;    // HP·WP + ZRKCNN_DW_PLANE_SLACK
  const float* weights;    // plain weights, C·kh·kw
  const float* bias;       // bias blob data or the zero bias
  float slope;             // state->slope
  const float* input;
  float* output;
  int32_t window_fits;     // 1 when every window lies inside the padded plane
} ZRKCNN_DW_GEOM;

// 1 and *g filled when the call is consistent: non-null records and data, a
// 4-D input of positive sizes, an output of the same N and C whose plane is
// what the layer formula gives (and positive), enough weights and bias, and
// plane and tap offsets that fit their types. 0 (and nothing to run) otherwise.
// The output plane follows the layer's truncating formula, which gives one
// row (column) even when the window is larger than the padded input: only the
// generic kernel computes such shapes (window_fits 0); the padded-plane
// kernels refuse them.
// param may be NULL: state->param is used then.
int32_t zrkcnn_dw_geometry(const ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                           const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param,
                           float* out_data, ZRKCNN_DW_GEOM* g);

// Per-image context of a channel task (read-only for the tasks).
typedef struct ZRKCNN_DWCONV_JOB {
  float* work;             // plane 0 of the work area
  const float* input;      // this image's input: C planes of H·W
  const float* bias;       // C floats
  float* output;           // this image's output: C planes of OH·OW
  const float* weights;    // the set's weight copy, kh·kw vectors per channel
  const int32_t* taps;
  int32_t W, H, pad_h, pad_w, OH, OW;
  float slope;
  int32_t WP;
  int64_t plane_floats;    // distance between two workers' planes
  // 1: each task writes its plane's zero border (planes of pool workers, so
  // no one clears them ahead of the job); 0: the border is clear already.
  int32_t fill_border;
} ZRKCNN_DWCONV_JOB;

// Worker count of a pool: 1 when the pool is NULL or the query fails.
int32_t zrkcnn_dw_thread_count(ZRKTHREAD_HANDLE pool);

// Copies the H rows of `src` (W floats each) to rows ph.. of `plane` at column
// pw; nothing else of the plane is written.
void zrkcnn_dw_copy_plane(const float* src, int32_t H, int32_t W, float* plane, int32_t WP,
                          int32_t ph, int32_t pw);
// The same, and zeros in the ph rows above and below and the pw columns on
// either side: the whole padded plane but its slack.
void zrkcnn_dw_fill_plane(const float* src, int32_t H, int32_t W, float* plane, int32_t WP,
                          int32_t ph, int32_t pw);

// Input plus output bytes of one image below which the channels run on the
// calling thread. Measured in the net (net_bench, 112 x 112, element-wise
// maps split from 128 KB, load 7-11): the depthwise layers on the caller
// took 0.7 ms of a 2.5 ms forward at 4 threads (0.42 ms on one thread), as
// their inputs and tops sat in the workers' caches; split from 128 KB the
// forward took 1.6-1.75 ms at 4, 8 and 15 threads, from 256 KB 1.7-1.9.
constexpr uint64_t kDwSplitBytes = 128u << 10;

// The per-image channel split of the 3x3 and 5x5 drivers: fills `tap_rows`
// rows of kw tap entries, then for every image runs task(job, c, worker) for
// every channel, on the pool when the state has one, the image holds
// kDwSplitBytes and its planes fit the work area (each task then writes its
// whole plane), else on the calling thread with plane 0, cleared once.
// Does nothing when not even one plane fits.
void zrkcnn_dw_drive(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_GEOM* g,
                     const float* set_weights, int32_t tap_rows, ZRKTHREAD_INDEX_FN task);

// The job's plane for a worker, its channel's input plane and output plane.
static inline float* zrkcnn_dw_job_plane(const ZRKCNN_DWCONV_JOB* job, int32_t worker) {
  return job->work + (int64_t)worker * job->plane_floats;
}
static inline const float* zrkcnn_dw_job_input(const ZRKCNN_DWCONV_JOB* job, int32_t c) {
  return job->input + (int64_t)c * job->H * job->W;
}
static inline float* zrkcnn_dw_job_output(const ZRKCNN_DWCONV_JOB* job, int32_t c) {
  return job->output + (int64_t)c * job->OH * job->OW;
}
// Channel c in the worker's padded plane; returns the plane.
static inline float* zrkcnn_dw_job_load(const ZRKCNN_DWCONV_JOB* job, int32_t c, int32_t worker) {
  float* plane = zrkcnn_dw_job_plane(job, worker);
  if (job->fill_border)
    zrkcnn_dw_fill_plane(zrkcnn_dw_job_input(job, c), job->H, job->W, plane, job->WP, job->pad_h,
                         job->pad_w);
  else
    zrkcnn_dw_copy_plane(zrkcnn_dw_job_input(job, c), job->H, job->W, plane, job->WP, job->pad_h,
                         job->pad_w);
  return plane;
}

#ifdef __cplusplus
}
#endif
