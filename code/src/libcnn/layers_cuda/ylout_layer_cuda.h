// GPU forward of the YOLO region output: per image the head is decoded on
// the device, the boxes over the threshold suppressed on the host and
// written as 7-float records (class, score, x1, y1, x2, y2 in input pixels,
// image index). The multitask variant shares the state record.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// e = A * H * W boxes per image, E = d + 5 channels per anchor.
struct cnn_ylout_state {
  float nms_thresh;
  float conf_thresh;
  int32_t output_mod;   // 1: score times class probability
  int32_t num_classes;  // d
  int32_t num_anchors;  // A
  int32_t absolute;     // non-zero: anchor sizes in grid cells
  int32_t dw;           // down-sampling stride, -1: the map size is the grid
  int32_t nms_mod;      // 2: per class
  int32_t vec_align;    // the network's; 2 selects vec32 int8 input
  const float* anchors; // device, A x (w, h)
  cnn_blob* work;       // gpu_data and host_data of work_capacity floats
  int64_t work_capacity;  // region: e * (d + 7); multitask: e * (d + 9)
  float* unzip_buffer;  // device floats for an int8 input 1
  float* unzip_attr;    // multitask: device floats for an int8 input 2
  int64_t out_capacity; // records output 0's host_data holds, at least N * e
};

extern "C" {

// Input 0: im_info (host height, width); input 1: N x C x H x W head, fp32
// or int8. Returns 1; 0x80000002 null; 0x80000031 shapes or buffers that do
// not fit; 0x80000003 a stride of 0 or below other than -1; 0x86004E21 fp16;
// 0x86000000 + e a device failure.
int32_t YLoutSaveAnchorCuda_launch(cnn_layer* layer, void* state);

}  // extern "C"
