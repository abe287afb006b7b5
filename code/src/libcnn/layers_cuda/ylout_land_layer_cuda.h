// GPU forward of the landmark YOLO output: boxes that carry L landmark
// points, decoded on the device, suppressed per image on the host. Records
// of 2L + 7 floats: image, class, x1, y1, x2, y2, score, then L (x, y)
// pairs, all normalised to the image.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// Landmarks a record holds at most.
constexpr int32_t kLandMaxPoints = 64;

struct cnn_ylout_land_state {
  float nms_thresh;
  float conf_thresh;
  int32_t output_mod;  // 1: class score, else objectness
  int32_t nms_mod;     // 2: per class, else across classes
  int32_t dw;          // stride in input pixels; needed when refine is 0
  int32_t num_anchors, num_classes, classfix, refine, num_lands;
  int32_t vec_align;   // the network's; 2 selects vec32 int8 maps
  const float* anchor_w;  // device, A each
  const float* anchor_h;
  const float* land_x;    // device, L each
  const float* land_y;
  cnn_blob* work;         // gpu_data: rows of N * w boxes; host_data the same
  int64_t work_capacity;  // floats, at least N * w * (2L + d + 6)
  float* candidates;      // host, w candidates of 2L + 7 floats
  int32_t* keep;          // host, w entries
  int64_t list_capacity;  // entries of both, at least w = A * H * W
  float* unzip[4];        // device floats per int8 map input (1 to 4)
  int64_t out_capacity;   // records of output 0 (host_data and gpu_data), at least N * w
};

extern "C" {

// Input 0: im_info (host height, width, scale). Two inputs: the combined map
// (d + 5 + 2L channels per anchor); five: box (4), objectness (1), class (d)
// and landmark (2L) maps per anchor. Returns 1; 0x80000031 for maps without
// device data, shapes or buffers that do not fit; 0x86004E21 for another
// input count; 0x80000003 for a type other than fp32 or int8 or a missing
// stride; 0x86000000 + e.
int32_t get_region_boxes_launch(cnn_layer* layer, void* state);

// Overlap of corner boxes x1, y1, x2, y2 (continuous areas).
float cnn_land_iou(const float* a, const float* b);
// Greedy suppression over count records of stride floats, class at float 1
// and box at float 2, in the order given: a record is kept unless it
// overlaps a kept one by more than thresh. Appends to keep / *kept.
void cnn_land_nms(int32_t* keep, int32_t* kept, const float* records, int32_t count,
                  int32_t stride, float thresh);
// The same over the records of one class only.
void cnn_land_nms_by_class(int32_t* keep, int32_t* kept, const float* records, int32_t count,
                           int32_t stride, float thresh, int32_t cls);

}  // extern "C"
