// Forward of the instance-mask post-processing layer: detections sorted by
// score, masks resized into their boxes, run-length encoded, filtered by
// overlap and drawn into one label map.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cseg_rle.h"
#include "libcnn/net/cnn_types.h"

struct cnn_cseg_params {
  int32_t max_rle_length;  // L
  float thre_a, thre_b;
  float sample_h, sample_w;
  int32_t img_max_h, img_max_w;
  int32_t keep_max_area;
};

// What the layer reserved: the host run table (L / 2 entries), ten component
// areas, one order slot and taken mark per detection, and the room of its
// outputs (label-map floats on host and device; instance records; floats per
// RLE record, at least L + 4).
struct cnn_cseg_work {
  cnn_cseg_params params;
  cseg_run* run_table;
  int32_t* areas;
  int32_t* order;
  uint8_t* taken;
  int32_t detection_capacity;
  int64_t label_capacity;
  int32_t record_capacity;
  int32_t rle_stride;
};

extern "C" {

// Inputs: image information (host: H0, W0), detections (host, n x 7: class,
// score, x1, y1, x2, y2, carried value), masks (device, n x Cm x mh x mw).
// Outputs: label map (host and device), RLE records (host), detection
// records (host).
int32_t mask_resize_launch(cnn_layer* layer, cnn_cseg_work* work);

}  // extern "C"
