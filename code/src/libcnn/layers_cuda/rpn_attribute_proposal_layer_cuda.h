// Forward of the attribute proposal layer: every anchor of every image
// decoded with its score and per-anchor attribute values, then the records
// above the confidence threshold kept in order on the host.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// What the decode reads of the layer's model record.
struct cnn_rpn_attr_params {
  int32_t stride_w, stride_h;
  int32_t min_width, min_height;
  int32_t anchor_count;  // A = ratios x scales
  float conf_thresh;
  float target_stds[4];  // this layer keeps the scales first
  float target_means[4];
  const float* anchors;  // device, A x (x1, y1, x2, y2) relative to a cell
};

struct cnn_rpn_attr_state {
  const cnn_rpn_attr_params* param;
};

extern "C" {

// Inputs: scores (N, C0, H, W; channels A.. when C0 != A), deltas (N, 4A,
// H, W), im_info (host: height, width, scale), attributes (N, A k, H, W),
// k = C0 / A <= 32, all fp32 with device data. Output 0 (host and device
// room for N A H W records of k + 7 floats) ends as (records, k + 7).
int32_t AnchorsToAttributeProposals_launch(cnn_layer* layer, const cnn_rpn_attr_state* state);

}  // extern "C"
