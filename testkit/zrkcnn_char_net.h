#pragma once
// Second-engine character nets for tests: an Input, one convolution whose
// weights are all zero (so only its bias speaks, unless one class is set to
// read the pixels) and a character output layer. Every cell of the head map
// then decodes to the same planted character: a grid of head_h lines of
// head_w characters, each centred on its cell, with the planted class
// ranking. Text mode 2 keeps each box's sides as planted.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/zrkcnn_model_writer.h"

namespace zrk_test {

struct CharNetSpec {
  char version_digit = '2';
  int32_t subtype = 0x40002;  // 0: none written (the version digit is the model type)
  int32_t channels = 1;
  int32_t input_w = 128, input_h = 64;
  int32_t cell_w = 16, cell_h = 16;  // kernel and stride: the head is input / cell
  int32_t resize_mode = 1;           // 1 stretch, 2 letterbox, 3 square
  int32_t resize_value = 0;
  std::vector<float> class_probs = {0.1f, 0.2f, 0.9f};  // per class, read as probabilities
  float box_w = 0.5f, box_h = 0.5f;                     // character size in cells
  float dx = 0.0f, dy = 0.0f;  // centre offset from the cell centre, in cells
  float conf = 0.3f, nms = 0.3f;
  // With pixel_class >= 0 that class's probability is, besides its bias, the
  // mean of the cell's input values over 255: bright cells then read it.
  int32_t pixel_class = -1;
  bool output_layer = true;  // false: the head itself is the last layer
};

inline int32_t char_net_head_w(const CharNetSpec& s) { return s.input_w / s.cell_w; }
inline int32_t char_net_head_h(const CharNetSpec& s) { return s.input_h / s.cell_h; }

inline Bytes char_net_model(const CharNetSpec& s) {
  const int32_t nc = (int32_t)s.class_probs.size();
  const int32_t out = nc + 13;
  ModelWriter w;
  w.version_digit(s.version_digit);
  if (s.subtype) w.subtype(s.subtype);
  w.input_width(s.input_w).input_height(s.input_h);
  w.resize_mode(s.resize_mode).resize_value(s.resize_value);
  w.blob_num(1).blob_shape({{1, s.channels, s.input_h, s.input_w}});

  LayerSpec in;
  in.name = "input";
  in.type = "Input";
  in.tops = {"data"};
  w.layer(in);

  std::vector<float> bias((size_t)out, 0.0f);
  bias[1] = bias[6] = s.dx;
  bias[2] = bias[7] = s.dy;
  bias[3] = bias[8] = s.box_w;
  bias[4] = bias[9] = s.box_h;
  for (int32_t l = 0; l < nc; ++l) bias[(size_t)(10 + l)] = s.class_probs[(size_t)l];
  bias[(size_t)(10 + nc)] = 1.0f;  // objectness (unused in mode 2)
  bias[(size_t)(11 + nc)] = 0.5f;  // equal group scores choose group A
  bias[(size_t)(12 + nc)] = 0.5f;
  LayerSpec conv;
  conv.name = "head";
  conv.type = "Convolution";
  conv.bottoms = {"data"};
  conv.tops = {"head"};
  conv.hyper = "num_output:" + std::to_string(out) + " kernel_w:" + std::to_string(s.cell_w) +
               " kernel_h:" + std::to_string(s.cell_h) + " stride_w:" + std::to_string(s.cell_w) +
               " stride_h:" + std::to_string(s.cell_h) + " pad:0";
  const size_t per_output = (size_t)s.channels * s.cell_h * s.cell_w;
  std::vector<float> weights((size_t)out * per_output, 0.0f);
  if (s.pixel_class >= 0 && s.pixel_class < nc) {
    const size_t at = (size_t)(10 + s.pixel_class) * per_output;
    for (size_t i = 0; i < per_output; ++i) weights[at + i] = 1.0f / (255.0f * (float)per_output);
  }
  conv.blobs = {{out, s.channels, s.cell_h, s.cell_w, weights}, {1, out, 1, 1, bias}};
  w.layer(conv);
  if (!s.output_layer) return w.build();

  LayerSpec det;
  det.name = "chars";
  det.type = "AnchorFreeCharDetectionOutput";
  det.bottoms = {"head"};
  det.tops = {"chars"};
  det.hyper = "num_class: " + std::to_string(nc) +
              " mode: 2 ignore_angle: 0 is_soft_nms: 0 extern_sigmoid: 1 text_mode: 2"
              " confidence_threshold: " +
              std::to_string(s.conf) + " nms_threshold: " + std::to_string(s.nms);
  w.layer(det);
  return w.build();
}

}  // namespace zrk_test
