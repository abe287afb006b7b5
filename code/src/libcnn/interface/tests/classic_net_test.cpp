// The benchmark's classic net (two Convolution-ReLU-Pooling stages,
// InnerProduct, Softmax on 1 x 3 x 128 x 128) through the ZNANN_ and the
// CNN_LIB_ calls, against its cv::dnn twin with the same weights.
#include <gtest/gtest.h>

#include <cmath>

#include "interface_rig.h"
#include "testkit/cnn_classic_net.h"

namespace cnn_iface_test {
namespace {

std::vector<float> twin_output(zrk_test::ClassicNet& net, const cv::Mat& img,
                               const std::string& layer = "") {
  net.twin.setInput(net.twin_input(img));
  const cv::Mat y = layer.empty() ? net.twin.forward() : net.twin.forward(layer);
  return std::vector<float>(y.ptr<float>(), y.ptr<float>() + y.total());
}

std::vector<float> znann_output(const Bytes& file, const std::vector<uint8_t>& data, int32_t h,
                                int32_t w, int64_t workers) {
  ZnannRun zn;
  EXPECT_EQ(zn.open(file), 1);
  ZNANN_CREATE_PARAM p = create_param({u8_desc(3, h, w, nullptr)});
  if (workers >= 0) add_item(&p, ZNANN_ITEM_WORKERS, workers);
  EXPECT_EQ(zn.create(p), 1);
  if (zn.net == nullptr) return {};
  ZNANN_PROC_OUT out{};
  EXPECT_EQ(zn.process(proc_in({u8_desc(3, h, w, data.data())}), &out), 1);
  EXPECT_EQ(out.blob_num, 1);
  if (out.blob_num != 1) return {};
  return out_values(out.blobs[0]);
}

// The logits are dot products of 32768 terms (after 27 and 144 in the two
// convolutions) summed in another order than cv::dnn's: a relative 2e-5 of
// the largest logit covers their rounding; a misplaced window, weight or
// channel moves them by whole units. The probabilities are bounded by the
// same logit error times p (1 - p) <= 1/4.
TEST(ClassicNet, BothInterfacesMatchOpenCvDnn) {
  const int32_t h = 128, w = 128;
  const cv::Mat img = test_image(h, w, 3, 21);
  const std::vector<uint8_t> data = planar(img);
  for (bool softmax : {false, true}) {
    SCOPED_TRACE(softmax ? "softmax" : "logits");
    zrk_test::ClassicNetShape s;
    s.h = h;
    s.w = w;
    s.softmax = softmax;
    s.seed = 7;
    zrk_test::ClassicNet net = zrk_test::cnn_classic_net(s);
    const std::vector<float> want = twin_output(net, img);
    ASSERT_EQ(want.size(), (size_t)s.classes);
    const std::vector<float> logits = twin_output(net, img, net.fc_name);
    float top = 0.0f;
    for (float v : logits) top = std::max(top, std::fabs(v));
    const float tol = 2e-5f * std::max(1.0f, top) * (softmax ? 0.25f : 1.0f);

    const Bytes file = stored(net.model, Form::plain);
    const std::vector<float> got = znann_output(file, data, h, w, -1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
    if (softmax) {
      double sum = 0;
      for (float v : got) sum += v;
      EXPECT_NEAR(sum, 1.0, 1e-5);
    }

    // Every output is written by one worker: the worker count changes nothing.
    EXPECT_EQ(znann_output(file, data, h, w, 1), got);
    EXPECT_EQ(znann_output(file, data, h, w, 3), got);

    CnnLibRun cl;
    ASSERT_EQ(cl.open(file), 1);
    ASSERT_EQ(cl.create(3, h, w), 1);
    std::vector<float> lib;
    ASSERT_EQ(cl.process(3, h, w, data.data(), &lib), 1);
    EXPECT_EQ(lib, got);
  }
}

}  // namespace
}  // namespace cnn_iface_test
