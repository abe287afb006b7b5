// The rotated-box proposal layer's instance record and its per-forward
// preparation, which fills the record the device launcher reads.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/rbox_proposal_record.h"
#include "libcnn/net/cnn_types.h"

struct rbox_proposal_param;

struct rbox_proposal_state {
  const rbox_proposal_param* model;
  cnn_rbox_proposal_record rec;
  float empty_row[8];  // -1, then zeros: the one row of an empty result
  int32_t classfix;    // kept; it changes nothing
};

// Copies the model's run parameters into the record, reads im_info (input
// 0: height, width, scale) and the map size of input 1, and derives H * W,
// the stride dw / scale and the boxes per image. The caller has checked
// both inputs.
void rbox_proposal_prepare(rbox_proposal_state* state, const cnn_layer* layer);
