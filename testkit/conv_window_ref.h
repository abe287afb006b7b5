#pragma once
// What the windowed layer tests (convolution, deconvolution) share: the
// window's hyper-parameter text, random data, a one-layer run on the layer
// rig and the cv::dnn layer of the same window. A case is any record with
// n, c, h, w (bottom), k, group, kh, kw, sh, sw, ph, pw, dh, dw and bias.
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/layer_rig.h"

namespace zrk_test {

// "num_output:.. kernel_h:.. ... group:.. bias_term:..": the keys both
// layers read, each layer's own keys after them.
template <class Case>
std::string window_hyper(const Case& c) {
  return "num_output:" + std::to_string(c.k) + " kernel_h:" + std::to_string(c.kh) +
         " kernel_w:" + std::to_string(c.kw) + " stride_h:" + std::to_string(c.sh) +
         " stride_w:" + std::to_string(c.sw) + " pad_h:" + std::to_string(c.ph) +
         " pad_w:" + std::to_string(c.pw) + " dilation_h:" + std::to_string(c.dh) +
         " dilation_w:" + std::to_string(c.dw) + " group:" + std::to_string(c.group) +
         " bias_term:" + std::to_string(c.bias);
}

struct WindowData {
  std::vector<float> input, weights, bias;
};

// Input in [-1, 1), weights in [-0.5, 0.5), bias when the case has one.
template <class Case>
WindowData window_data(const Case& c, uint32_t seed) {
  WindowData d;
  d.input = random_values((uint64_t)c.n * c.c * c.h * c.w, seed);
  d.weights = random_values((uint64_t)c.k * (c.c / c.group) * c.kh * c.kw, seed + 1, -0.5f, 0.5f);
  if (c.bias) d.bias = random_values((uint64_t)c.k, seed + 2);
  return d;
}

struct WindowBlob {
  LayerShape shape;
  std::vector<float> data;
};

// The weights blob of `shape`, then the bias blob when there is one.
template <class Case>
std::vector<uint8_t> window_blobs(const Case& c, const WindowData& d, const LayerShape& shape) {
  std::vector<WindowBlob> blobs = {{shape, d.weights}};
  if (c.bias) blobs.push_back({{1, c.k, 1, 1}, d.bias});
  return blob_section(blobs);
}

// A double-precision result and, per output, the sum of the magnitudes of
// its terms (the scale of its rounding).
struct WindowReference {
  int32_t oh, ow;
  std::vector<double> out, scale;
};

// A row of a bad-parameter table: the model's text and blobs, and the
// status sizing and creation answer.
struct HyperCase {
  const char* what;
  const char* hyper;
  std::vector<uint8_t> blobs;
  int32_t status;
};

// One run of the rig's layer on the case's input.
struct WindowRun {
  int32_t status = 0;
  std::vector<float> out;
  LayerShape top = {};
};

template <class Case>
WindowRun run_window(LayerRig& rig, const std::string& hyper, const std::vector<uint8_t>& blobs,
                     const Case& c, const std::vector<float>& input, int32_t threads,
                     ZRKTHREAD_HANDLE pool) {
  WindowRun r;
  r.status = rig.build_model(hyper.c_str(), blobs);
  if (r.status != 0) return r;
  r.status = rig.build_layer(LayerShape{c.n, c.c, c.h, c.w}, threads, pool);
  if (r.status != 0) return r;
  r.status = rig.run(input);
  if (r.status != 0) return r;
  r.out = rig.top();
  r.top = rig.top_shape();
  return r;
}

// The cv::dnn layer of the case's window with its weights of `wshape` and bias.
template <class Case>
cv::dnn::LayerParams cv_window_layer(const Case& c, const char* name, const char* type,
                                     const WindowData& d, const int (&wshape)[4]) {
  cv::dnn::LayerParams lp;
  lp.name = name;
  lp.type = type;
  lp.set("kernel_h", c.kh);
  lp.set("kernel_w", c.kw);
  lp.set("stride_h", c.sh);
  lp.set("stride_w", c.sw);
  lp.set("pad_h", c.ph);
  lp.set("pad_w", c.pw);
  lp.set("dilation_h", c.dh);
  lp.set("dilation_w", c.dw);
  lp.set("group", c.group);
  lp.set("num_output", c.k);
  lp.set("bias_term", c.bias != 0);
  lp.blobs.push_back(cv::Mat(4, wshape, CV_32F, const_cast<float*>(d.weights.data())).clone());
  if (c.bias)
    lp.blobs.push_back(cv::Mat(c.k, 1, CV_32F, const_cast<float*>(d.bias.data())).clone());
  return lp;
}

// The net's output on the case's input, on OpenCV's own CPU back end.
template <class Case>
std::vector<float> cv_window_forward(cv::dnn::Net& net, const Case& c, const WindowData& d) {
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int ishape[4] = {c.n, c.c, c.h, c.w};
  net.setInput(cv::Mat(4, ishape, CV_32F, const_cast<float*>(d.input.data())));
  cv::Mat out = net.forward();
  const float* p = out.ptr<float>();
  return std::vector<float>(p, p + out.total());
}

}  // namespace zrk_test
