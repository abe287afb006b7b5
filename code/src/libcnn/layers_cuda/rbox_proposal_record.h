// The rotated-box proposal layer's private record as its launcher reads it.
// The layer's per-forward preparation fills the image and map fields before
// every forward; the parameter fields come from its hyperparameters.
#pragma once

#include <cstdint>

struct cnn_rbox_proposal_record {
  // Parameters.
  float dw;                 // stride in input pixels
  float orie_gap;           // scale of the predicted angle
  int32_t num_classes;      // d
  int32_t channels;         // per anchor: d + 6
  float conf_thresh;
  int32_t output_mod;       // 1: class score alone, else objectness x class score
  int32_t num_sizes;        // S rows of the anchor table
  int32_t num_ories;        // O columns
  // Per forward.
  int32_t img_h, img_w;     // from im_info, truncated
  float scale;              // im_info scale
  int32_t H, W, HW;         // of input 1
  float stride;             // dw / scale
  int32_t boxes_per_image;  // H * W * S * O
  int32_t count;            // records of the last forward
  // Buffers the layer reserved.
  const float* anchors;          // device, S * O anchors of (w, h, angle), row-major
  const int32_t* silent;         // device, d flags (non-zero: damped class); may be null
  float* unzip_buffer;           // device floats for an int8 input 1
  int32_t* counter;              // device, one 32-bit record counter
  const float* empty_record;     // host, 8 floats written when nothing passes
  int64_t out_capacity;          // records the output's gpu_data holds
  int32_t vec_align;             // the network's; 2 selects vec32 int8 input
};
