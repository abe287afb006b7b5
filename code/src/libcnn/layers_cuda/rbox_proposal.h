// Host side of the rotated-box proposals: the anchor table and the decoder
// of the CPU path. Records are 8 floats: cx, cy, w, h (pixels before the
// im_info resize), angle in degrees, score, class, image index.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/rbox_proposal_record.h"
#include "libcnn/net/cnn_types.h"

struct cnn_rbox_anchor {
  float w, h, angle;  // grid cells, degrees
};

// Two 32-bit integers (rows S, columns O), then S * O anchors row-major.
struct cnn_rbox_anchor_table {
  int32_t rows;
  int32_t cols;
};

struct cnn_rbox_thresholds {
  float objectness;  // the layer's fixed 0.5
  float conf;
  int32_t output_mod;
};

struct cnn_rbox_output {
  int32_t count;
  float* records;
  int32_t capacity;  // records; those past it are dropped
};

extern "C" {

cnn_rbox_anchor* rbox_anchor_table_at(int32_t row, int32_t col, cnn_rbox_anchor_table* table);
// 1, or 0x80000002 (logged) outside the table.
int32_t rbox_anchor_table_set(int32_t row, int32_t col, float w, float h, float angle,
                              cnn_rbox_anchor_table* table);

// One record's box from the head at element index e (tx; ty, tw, th and the
// angle follow H * W apart) of the cell (row, col).
void rbox_proposal_decode_box(const cnn_rbox_anchor* anchor, const cnn_rbox_proposal_record* st,
                              const float* head, float* record, int32_t row, int32_t col,
                              int64_t e);

// The CPU path over N images of host data whose channels other than tw and th
// already went through the logistic function. Records class by class in cell,
// size, orientation order; with none, one all-zero record.
void rbox_proposal_decode(const cnn_blob* input, cnn_rbox_anchor_table* table,
                          const cnn_rbox_proposal_record* st, const cnn_rbox_thresholds* th,
                          cnn_rbox_output* out, float silent_factor, const int32_t* silent);

}  // extern "C"
