#pragma once
// Second-engine nets for the inspection module: one 1 x 1 convolution that
// rebuilds the input (weights 1/255) or a flat grey (bias 0.5 only). Types
// below 0x10001 are written as the file's version digit, others as a subtype.
#include <vector>

#include "testkit/zrkcnn_head_net.h"

namespace zrk_test {

struct InspectNetSpec {
  int32_t width = 48, height = 40;
  int32_t resize_mode = 1;
  int32_t fill = 0;
  int32_t subtype = 6;
  bool identity = true;
};

inline Bytes inspect_net(const InspectNetSpec& s) {
  ModelWriter mw;
  if (s.subtype < 0x10001) mw.version_digit(static_cast<char>('0' + s.subtype));
  else mw.subtype(s.subtype);
  mw.input_width(s.width).input_height(s.height);
  mw.resize_mode(s.resize_mode).resize_value(s.fill);
  mw.blob_num(1).blob_shape({Shape4{1, 3, s.height, s.width}});
  mw.layer(input_layer("data"));
  std::vector<float> w(9, 0.0f), b(3, 0.5f);
  if (s.identity) {
    for (int i = 0; i < 3; ++i) w[static_cast<size_t>(i) * 4] = 1.0f / 255.0f;
    b.assign(3, 0.0f);
  }
  mw.layer(head_conv("rebuild", "data", "rebuild", 3, 1, 1, w, b));
  return mw.build();
}

}  // namespace zrk_test
