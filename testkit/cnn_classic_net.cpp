#include "testkit/cnn_classic_net.h"

#include <cmath>

namespace zrk_test {
namespace {

std::vector<float> uniform(size_t n, cv::RNG& rng, float bound) {
  std::vector<float> v(n);
  for (float& x : v) x = (float)rng.uniform(-bound, bound);
  return v;
}

cv::Mat mat_of(const std::vector<int>& dims, const std::vector<float>& v) {
  return cv::Mat((int)dims.size(), dims.data(), CV_32F, const_cast<float*>(v.data())).clone();
}

CnnLayer layer(const std::string& name, const std::string& type, const std::string& bottom,
               const std::string& hyper) {
  return cnn_chain_layer(name, type, bottom, hyper);
}

struct Builder {
  ClassicNet& net;
  cv::RNG rng;
  std::string last = "out";  // the input stage's top
  int32_t channels = 3, h, w;

  void conv(const std::string& name, int32_t k) {
    // Weights of unit gain so the activations keep their size through the net.
    const float bound = std::sqrt(3.0f / (float)(channels * 9));
    const std::vector<float> wv = uniform((size_t)k * channels * 9, rng, bound);
    const std::vector<float> bv = uniform((size_t)k, rng, 0.1f);
    CnnLayer l = layer(name, "Convolution", last,
                       "num_output:" + std::to_string(k) + ",kernel_size:3,stride:1,pad:1,group:1");
    l.blobs = {{{k, channels, 3, 3}, wv}, {{k, 1, 1, 1}, bv}};
    net.model.layers.push_back(l);
    cv::dnn::LayerParams lp;
    lp.set("num_output", k);
    lp.set("kernel_size", 3);
    lp.set("stride", 1);
    lp.set("pad", 1);
    lp.set("bias_term", true);
    lp.blobs = {mat_of({k, channels, 3, 3}, wv), mat_of({1, k}, bv)};
    net.twin.addLayerToPrev(name, "Convolution", lp);
    channels = k;
    last = name;
  }

  void relu(const std::string& name) {
    net.model.layers.push_back(layer(name, "ReLU", last, ""));
    cv::dnn::LayerParams lp;
    net.twin.addLayerToPrev(name, "ReLU", lp);
    last = name;
  }

  // 2 x 2 windows, step 2, on even extents: ceil and floor agree.
  void pool(const std::string& name, const char* mode) {
    net.model.layers.push_back(
        layer(name, "Pooling", last, std::string("kernel_size:2,stride:2,pool:") + mode));
    cv::dnn::LayerParams lp;
    lp.set("pool", mode);
    lp.set("kernel_size", 2);
    lp.set("stride", 2);
    net.twin.addLayerToPrev(name, "Pooling", lp);
    h /= 2;
    w /= 2;
    last = name;
  }

  void fc(const std::string& name, int32_t n) {
    const int32_t k = channels * h * w;
    // Logits of a few units, so the Softmax output is far from uniform.
    const std::vector<float> wv = uniform((size_t)n * k, rng, 3.0f * std::sqrt(3.0f / (float)k));
    const std::vector<float> bv = uniform((size_t)n, rng, 0.5f);
    CnnLayer l = layer(name, "InnerProduct", last, "num_output:" + std::to_string(n));
    l.blobs = {{{n, k, 1, 1}, wv}, {{n, 1, 1, 1}, bv}};
    net.model.layers.push_back(l);
    cv::dnn::LayerParams lp;
    lp.set("num_output", n);
    lp.set("bias_term", true);
    lp.blobs = {mat_of({n, k}, wv), mat_of({1, n}, bv)};
    net.twin.addLayerToPrev(name, "InnerProduct", lp);
    last = name;
  }

  void softmax(const std::string& name) {
    net.model.layers.push_back(layer(name, "Softmax", last, "axis:1"));
    cv::dnn::LayerParams lp;
    lp.set("axis", 1);
    net.twin.addLayerToPrev(name, "Softmax", lp);
    last = name;
  }
};

}  // namespace

cv::Mat ClassicNet::twin_input(const cv::Mat& bgr) const {
  return cv::dnn::blobFromImage(bgr, shape.scale, cv::Size(),
                                cv::Scalar(shape.mean[0], shape.mean[1], shape.mean[2]), false,
                                false, CV_32F);
}

ClassicNet cnn_classic_net(const ClassicNetShape& s) {
  ClassicNet net;
  net.shape = s;
  net.model = cnn_input_dropout_model(1, 3, s.h, s.w);
  net.model.mean_value = std::vector<float>(s.mean, s.mean + 3);
  net.model.scale = s.scale;
  Builder b{net, cv::RNG(s.seed), "out", 3, s.h, s.w};
  b.conv("conv1", s.c1);
  b.relu("relu1");
  b.pool("pool1", "max");
  b.conv("conv2", s.c2);
  b.relu("relu2");
  b.pool("pool2", "ave");
  b.fc(net.fc_name, s.classes);
  if (s.softmax) b.softmax("prob");
  net.twin.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.twin.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}

}  // namespace zrk_test
