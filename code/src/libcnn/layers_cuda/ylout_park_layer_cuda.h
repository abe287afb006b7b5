// Launcher of the park output: YOLO boxes around rotated anchors decoded
// into quadrilaterals, suppressed on the host. The polygon output shares the
// state record.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// What the park and polygon layers hand their launcher. m = A * H * W boxes
// per image, E = d + 9 channels per anchor.
struct cnn_ylout_quad_state {
  float nms_thresh;
  float conf_thresh;
  int32_t num_classes;        // d
  int32_t num_anchors;        // A
  int32_t poly_predict_mode;  // polygon only
  int32_t nms_mid_filter;     // polygon only
  int32_t vec_align;          // the network's; 2 selects vec32 int8 input
  const float* anchors;       // device, A x (w, h, angle in degrees), grid cells
  cnn_blob* work;             // gpu_data and host_data of work_capacity floats
  int64_t work_capacity;      // at least m * (d + 11)
  float* unzip_buffer;        // device floats for an int8 input 1
  int64_t out_capacity;       // records the output's host_data holds, at least N * m
};

extern "C" {

// Records of 11 floats: eight corners in [0, 1], score, class, image index.
// Input 1 is N x C x H x W with C >= A * (d + 9). Returns 1; 0x80000002 null,
// 0x80000031 for shapes or buffers that do not fit, 0x86004E21 for fp16,
// 0x86000000 + e for a device failure.
int32_t ylout_park_pos_cuda_launch(void* state, cnn_layer* layer);

}  // extern "C"
