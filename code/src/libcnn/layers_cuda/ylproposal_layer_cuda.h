// GPU forward of the YOLO proposal layer: every anchor of every cell of the
// batch becomes a pixel box with a score; boxes over the threshold become
// 7-float records (class, score, x1, y1, x2, y2, image), no suppression.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

enum { CNN_YLP_SOFTMAX = 0, CNN_YLP_SIGMOID = 1 };

struct cnn_ylproposal_state {
  int32_t num_anchors;   // A
  int32_t num_classes;   // d
  int32_t dw;            // stride in input pixels
  int32_t output_mod;    // 1: class score, else objectness
  int32_t classfix;      // -1 zeroes the classes of boxes with objectness below 0.5
  int32_t cls_acti_type; // CNN_YLP_SOFTMAX or CNN_YLP_SIGMOID
  float conf_thresh;
  int32_t vec_align;     // the network's; 2 selects vec32 int8 maps
  const float* anchors;  // device, A x (w, h) in grid cells
  cnn_blob* work;        // gpu_data and host_data of work_capacity floats
  int64_t work_capacity; // at least f * (d + 6), f = N * A * H * W
  int64_t out_capacity;  // records of output 0 (host_data and gpu_data): at
                         // least f (softmax) or f * d (sigmoid)
};

extern "C" {

// Input 0: im_info (host height, width, scale). Two inputs: the combined map
// (A * (d + 5) channels); four: box (4A), objectness (A) and class (A * d)
// maps. fp32 NCHW or int8 vec codes (fl[0] of each map). Returns 1;
// 0x80000003 for an fp16 or unknown type; 0x86004E21 for another input count
// or activation; 0x80000031 for maps or buffers that do not fit; 0x86000000 + e.
int32_t ylproposal_get_region_boxes_launch(cnn_layer* layer, void* state);

}  // extern "C"
