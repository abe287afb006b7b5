// Launchers of the DensePose post-processing layer: per person box, the head's
// S, P, I, U, V maps become label planes, as fixed-size tiles ("box") or
// pasted into one map per image ("image").
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

enum { CNN_DENSEPOSE_TOP_IMAGE = 0, CNN_DENSEPOSE_TOP_BOX = 1, CNN_DENSEPOSE_TOP_IMAGE_AND_BOX = 2 };

// What the layer derives from its hyperparameters. Offsets of absent inputs
// and outputs are -1.
struct cnn_densepose_params {
  float box_score_thresh;
  int32_t in_s, in_p, in_i, in_u, in_v;  // input channel offsets
  int32_t ch_s, ch_p, ch_i, ch_u, ch_v;  // input channel counts
  int32_t input_has_s, input_has_p;
  int32_t out_s, out_p, out_i, out_u, out_v;  // output label channels
  int32_t output_has_s, output_has_p;
  int32_t out_channels;
  int32_t is_p_refine_i;
  int32_t max_height, max_width;
  int32_t top_type;
  int32_t box_height, box_width;
  int32_t max_num_person;
  int32_t uint8_out;
};

// The layer's state: parameters first, then the two device work buffers,
// each holding `capacity` pixels per plane (head channels of floats;
// out_channels planes of the output element type).
struct cnn_densepose_state {
  const cnn_densepose_params* params;
  float* resized_maps;
  void* pixel_labels;
  int64_t capacity;
};

extern "C" {

// Inputs: head maps (n_box x C x H x W, device fp32), box rows (host fp32,
// score at column 1, corners 2-5, image index 6), image information (host:
// height, width, scale), a blob whose n is the image count. The tile top is
// output 0 ("box") or output 1 ("image_and_box"); the image top output 0.
int32_t cnn_densepose_post_process_forward_type_box(void* state, cnn_layer* layer);
int32_t cnn_densepose_post_process_forward_type_image(void* state, cnn_layer* layer);

}  // extern "C"
