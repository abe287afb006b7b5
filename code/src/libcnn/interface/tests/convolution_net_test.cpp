// A net of convolution layers (Convolution, ConvReLU with a leaky slope, a
// grouped 1 x 1) through the ZNANN_ and the CNN_LIB_ calls, against its
// cv::dnn twin.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/dnn.hpp>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

struct ConvSpec {
  const char* name;
  const char* type;
  const char* bottom;
  int32_t c, k, kernel, stride, pad, group;
  float slope;
};

std::vector<float> seeded(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

TEST(ConvolutionNet, BothInterfacesMatchOpenCvDnn) {
  const int h = 23, w = 31;
  const ConvSpec specs[] = {
      {"c1", "Convolution", "out", 3, 6, 3, 1, 1, 1, 0.0f},
      {"c2", "ConvReLU", "c1", 6, 6, 3, 2, 1, 1, 0.1f},
      {"c3", "Convolution", "c2", 6, 4, 1, 1, 0, 2, 0.0f},
  };
  zrk_test::CnnModel m = input_dropout(3, h, w);
  cv::dnn::Net twin;
  uint32_t seed = 50;
  for (const ConvSpec& s : specs) {
    const std::vector<int32_t> ws = {s.k, s.c / s.group, s.kernel, s.kernel};
    const auto wv = seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3], seed++);
    const auto bv = seeded((size_t)s.k, seed++);
    zrk_test::CnnLayer l;
    l.name = s.name;
    l.type = s.type;
    std::string text = "num_output:" + std::to_string(s.k) +
                       ",kernel_size:" + std::to_string(s.kernel) +
                       ",stride:" + std::to_string(s.stride) + ",pad:" + std::to_string(s.pad) +
                       ",group:" + std::to_string(s.group);
    if (s.slope != 0.0f) text += ",negative_slope:0.1";
    l.hyper = text;
    l.blobs = {{ws, wv}, {{s.k, 1, 1, 1}, bv}};
    l.bottoms = {s.bottom};
    l.tops = {s.name};
    m.layers.push_back(l);

    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = s.name;
    lp.set("num_output", s.k);
    lp.set("kernel_size", s.kernel);
    lp.set("stride", s.stride);
    lp.set("pad", s.pad);
    lp.set("group", s.group);
    lp.set("bias_term", true);
    int wd[4] = {ws[0], ws[1], ws[2], ws[3]};
    lp.blobs.push_back(cv::Mat(4, wd, CV_32F, const_cast<float*>(wv.data())).clone());
    int bd[2] = {1, s.k};
    lp.blobs.push_back(cv::Mat(2, bd, CV_32F, const_cast<float*>(bv.data())).clone());
    twin.addLayerToPrev(lp.name, lp.type, lp);
    if (std::string(s.type) == "ConvReLU") {
      cv::dnn::LayerParams rp;
      rp.type = "ReLU";
      rp.name = std::string(s.name) + "_relu";
      rp.set("negative_slope", s.slope);
      twin.addLayerToPrev(rp.name, rp.type, rp);
    }
  }
  const cv::Mat img = test_image(h, w, 3, 9);
  const std::vector<float> blob = reference_blob(img);
  int xd[4] = {1, 3, h, w};
  twin.setInput(cv::Mat(4, xd, CV_32F, const_cast<float*>(blob.data())));
  twin.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const cv::Mat y = twin.forward();
  const std::vector<float> want(y.ptr<float>(), y.ptr<float>() + y.total());

  const Bytes file = stored(m, Form::plain);
  ZnannRun zn;
  ASSERT_EQ(zn.open(file), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, h, w, nullptr)})), 1);
  const std::vector<uint8_t> data = planar(img);
  ZNANN_PROC_OUT out{};
  ASSERT_EQ(zn.process(proc_in({u8_desc(3, h, w, data.data())}), &out), 1);
  ASSERT_EQ(out.blob_num, 1);
  const std::vector<float> got = out_values(out.blobs[0]);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;

  CnnLibRun cl;
  ASSERT_EQ(cl.open(file), 1);
  ASSERT_EQ(cl.create(3, h, w), 1);
  std::vector<float> lib;
  ASSERT_EQ(cl.process(3, h, w, data.data(), &lib), 1);
  EXPECT_EQ(lib, got);
}

}  // namespace
}  // namespace cnn_iface_test
