// The "precision" word of the fixed-point convolution, deconvolution and
// fully connected layers.
#pragma once

#include <cstdint>

// 1 with *mode 0 (one length per layer) or 1 (per-filter alphas) and
// *alpha_is_params set when the alphas stand for the parameter length; 1 with
// mode 0 when the key is absent; 0x80000031 for a bad value or a word outside
// the table. Words compare without case over each name's length, longest
// first where one name begins another.
int32_t cnn_layer_read_precision(const char* text, int32_t* mode, bool* alpha_is_params);
