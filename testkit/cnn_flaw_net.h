#pragma once
// A flaw-style net for the first engine, written with the model writer:
// Input, Convolution, sliding-window max pooling (all shifts of its grid at
// sample interval 1), Convolution, the sliding-window fully connected layer
// in its window form, and a Deconvolution that spreads each window's vector
// into cell x cell class values. With it, a double-precision reference of
// the same rules for any sample intervals of the two sliding-window layers.
// The flaw module's grid decoding reads one class vector per window: for it
// the net needs cell 1, and pool_stride 1 so that the sampling scale the
// module writes reaches the window layer undivided.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

struct FlawNetShape {
  int32_t c = 3, h = 14, w = 12;  // one input image
  int32_t c1 = 5;                 // 3 x 3 convolution, pad 1
  int32_t pool_kernel = 2, pool_stride = 2, pool_interval = 1;
  int32_t c2 = 4;  // 3 x 3 convolution, pad 1
  int32_t window = 3, fc_out = 6, fc_interval = 1;
  int32_t classes = 2, cell = 2;  // deconvolution kernel and stride
  int32_t patch_size = 24;
  uint32_t seed = 1;
};

struct FlawNetOutput {
  std::vector<int32_t> shape;  // n, c, h, w
  std::vector<double> values;
};

struct FlawNet {
  FlawNetShape shape;
  CnnModel model;  // its last layer's top is the output
  std::vector<float> conv1_w, conv1_b, conv2_w, conv2_b, fc_w, fc_b, deconv_w, deconv_b;
  // The net's output for one c x h x w input under these intervals.
  FlawNetOutput reference(const std::vector<float>& input, int32_t pool_interval,
                          int32_t fc_interval) const;
};

FlawNet cnn_flaw_net(const FlawNetShape& s);

// A grid net whose flaw probability follows the pixels: a 1 x 1 max pooling
// of stride 1 (so a sampling scale written into the net reaches the window
// layer undivided) and the window form of ASI_InnerProduct over windows of
// q x q, q = patch_size - patch_size / 2 + 1, with two outputs: class 0 is 0,
// class 1 = (mean over the planes of the window's last pixel + 0.5) / 255.
// Window (j, k) at scale d starts at (j d, k d) of the padded strip, whose
// first q - 1 rows and columns are the border, so its class 1 is pixel
// (j d, k d) of the strip itself.
CnnModel cnn_flaw_grid_net(int32_t c, int32_t h, int32_t w, int32_t patch_size);

// A map net of one 1 x 1 convolution: output plane k is
// weights[k][0..c-1] . pixel + biases[k], one value per input pixel.
CnnModel cnn_flaw_pointwise_net(int32_t c, int32_t h, int32_t w,
                                const std::vector<std::vector<float>>& weights,
                                const std::vector<float>& biases);

}  // namespace zrk_test
