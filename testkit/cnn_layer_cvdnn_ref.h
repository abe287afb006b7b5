// Float references of single layers from cv::dnn: one net holding the layer,
// its inputs named in0, in1, ... in order.
#pragma once

#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

namespace cvdnn_ref {

struct Tensor {
  std::vector<int32_t> shape;
  std::vector<float> values;
};

// The net's built-in input layer has id 0, so its output i is wired to input i of the tested
// layer. The names must be registered before setInput can find them. lp comes by value because its
// name and type are overwritten.
inline std::vector<Tensor> forward(const std::string& type, cv::dnn::LayerParams lp,
                                   const std::vector<Tensor>& inputs) {
  cv::dnn::Net net;
  lp.name = "L";
  lp.type = type;
  const int id = net.addLayer("L", type, lp);
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) names.push_back("in" + std::to_string(i));
  net.setInputsNames(names);
  for (size_t i = 0; i < inputs.size(); ++i) net.connect(0, (int)i, id, (int)i);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<int> sh(inputs[i].shape.begin(), inputs[i].shape.end());
    // The Mat only wraps the caller's const memory, hence the cast; the clone below gives the net
    // a buffer of its own.
    cv::Mat m((int)sh.size(), sh.data(), CV_32F, const_cast<float*>(inputs[i].values.data()));
    net.setInput(m.clone(), names[i]);
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  std::vector<cv::Mat> outs;
  net.forward(outs, "L");
  std::vector<Tensor> r;
  for (const cv::Mat& o : outs) {
    Tensor t;
    for (int d = 0; d < o.dims; ++d) t.shape.push_back(o.size[d]);
    const float* p = o.ptr<float>();
    t.values.assign(p, p + o.total());
    r.push_back(std::move(t));
  }
  return r;
}

// The same seed repeats the same values under one standard library.
inline std::vector<float> random_values(size_t count, uint32_t seed, float lo = -2.0f,
                                        float hi = 2.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(count);
  for (float& x : v) x = d(g);
  return v;
}

// An empty shape counts 1 and a zero extent gives 0; {2, 3, 4} gives 24.
inline size_t count_of(const std::vector<int32_t>& shape) {
  size_t c = 1;
  for (int32_t s : shape) c *= (size_t)s;
  return c;
}

}  // namespace cvdnn_ref
