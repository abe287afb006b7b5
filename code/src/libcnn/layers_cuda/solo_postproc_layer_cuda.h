// Forward of the SOLO post-processing layer: grid cells that are local
// maxima above a threshold become candidate instances whose masks (the
// product of an X-branch column plane and a Y-branch row plane) are scored,
// filtered, suppressed by a matrix decay per image and resized to the source.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

enum { CNN_SOLO_MAX_LEVELS = 12 };
enum { CNN_SOLO_NMS_GAUSSIAN = 0, CNN_SOLO_NMS_LINEAR = 1 };

struct cnn_solo_params {
  int32_t nms_type;
  int32_t stage;                         // pyramid levels L
  int32_t strides[CNN_SOLO_MAX_LEVELS];  // minimum mask area per level
  float score_thr, mask_thr;
  int32_t nms_pre;
  float sigma, update_thr;
  int32_t max_per_img;
  int32_t max_width, max_height;
};

// One candidate: mask sum (later its score), mask area, flat index
// (image * C + class) * N + cell, or -1 when dropped.
struct cnn_solo_seg_info {
  float sum;
  int32_t area;
  int32_t index;
};
static_assert(sizeof(cnn_solo_seg_info) == 12, "cnn_solo_seg_info layout");

// The layer's buffers and how much each holds.
struct cnn_solo_work {
  cnn_solo_params params;
  // candidate_capacity entries each (C x N x n)
  int32_t* flags;                // device
  float* scores;                 // device
  int32_t* host_flags;           // host; later the candidate list
  int32_t* candidates;           // device
  cnn_solo_seg_info* seg;        // device
  cnn_solo_seg_info* seg_host;   // host
  int64_t candidate_capacity;
  // mask_capacity planes of up to plane_pixels each
  float* soft;                   // device
  int8_t* binary;                // device
  int32_t* index_host;           // host
  int32_t* index_dev;            // device
  int32_t mask_capacity;
  int64_t plane_pixels;
  float* matrix_dev;             // device, matrix_capacity floats
  float* matrix_host;            // host, matrix_capacity floats
  int64_t matrix_capacity;
  int32_t* per_image;            // host, image_capacity
  int32_t image_capacity;
  int32_t* grid_dev;             // device, CNN_SOLO_MAX_LEVELS
  int32_t record_capacity;       // rows of output 0; planes of output 1, each
                                 // max_height x max_width bytes
};

extern "C" {

// Inputs: image information (host, 6 floats: ori_h, ori_w, pad_h, pad_w,
// img_h, img_w), then per level the category grid (n x C x S x S), its point
// maximum filter (n x C x (S+1) x (S+1)), the X planes and the Y planes
// (n x S x h x w), all device fp32. Outputs: records (image, class, score;
// host and device), masks (device bytes, ori_h x ori_w per instance).
int32_t solo_postproc_score_filter_launch(cnn_layer* layer, cnn_solo_work* work);

// The m x m pairwise intersections of m byte masks of k bytes each.
int32_t solo_postproc_mask_gemm(cuda_handle* handle, const int8_t* masks, float* result,
                                int32_t m, int32_t k);

}  // extern "C"
