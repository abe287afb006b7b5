#pragma once
// A small text-line net for the first engine (Input with a scale, two
// Convolution-ReLU-Pooling stages that bring the line to one row, Permute to
// a time-major sequence, a bidirectional Curnn LSTM and the RNNDecWT
// attention decoder) written with the model writer, and a double-precision
// reference of the same net with the same weights.
#include <stdint.h>

#include <vector>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

struct TextlineNetShape {
  int32_t h = 4, w = 32;       // 1-channel 8-bit input; h / 4 must be 1
  int32_t c1 = 6, c2 = 8;      // channels of the two stages (c2: the LSTM's input)
  int32_t hidden = 4;          // per direction; the decoder's width is twice that
  int32_t classes = 6;         // K, the last one ends a line
  int32_t embed = 3;           // E
  int32_t bos = 0;             // begin symbol, below K and not 3 or 4
  float scale = 1.0f / 64.0f;  // input scale (no mean)
  float end_bias = 1.0f;       // the end class takes this much of class K - 2's weights
  uint32_t seed = 1;
};

struct TextlineNet {
  TextlineNetShape shape;
  CnnModel model;  // the last layer is the decoder, outputs 0 (symbols) and 1 (glimpses)
  std::vector<float> conv1_w, conv1_b, conv2_w, conv2_b;
  std::vector<float> lstm;                       // packed: per direction W_ih (i, f, g, o), W_hh
  std::vector<std::vector<float>> decoder;       // the decoder's ten parameter blobs
  int32_t steps() const { return shape.w / 4; }  // T
  int32_t width() const { return 2 * shape.hidden; }  // H

  // Output 0 of the decoder, (5, 2, K) values, for one h x w 8-bit image.
  std::vector<double> reference(const uint8_t* image) const;
};

TextlineNet cnn_textline_net(const TextlineNetShape& s);

}  // namespace zrk_test
