#pragma once
// A small classification net for the first engine (Input with the model's
// mean and scale, then two Convolution-ReLU-Pooling stages, InnerProduct and
// an optional Softmax) written with the model writer, and the same layers
// with the same weights as a cv::dnn::Net fed by blobFromImage.
#include <stdint.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

struct ClassicNetShape {
  int32_t h = 128, w = 128;            // 3-channel input
  int32_t c1 = 16, c2 = 32;            // channels of the two stages
  int32_t classes = 10;
  bool softmax = true;                 // false: the net ends at the InnerProduct
  float mean[3] = {104.0f, 117.0f, 123.0f};
  float scale = 0.017f;
  uint32_t seed = 1;
};

struct ClassicNet {
  ClassicNetShape shape;
  CnnModel model;     // the engine's model; its last layer's top is the output
  cv::dnn::Net twin;  // OpenCV back end on the CPU
  std::string fc_name = "fc";
  // blobFromImage with the model's mean and scale.
  cv::Mat twin_input(const cv::Mat& bgr) const;
};

ClassicNet cnn_classic_net(const ClassicNetShape& s);

}  // namespace zrk_test
