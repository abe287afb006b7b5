// The testkit text-line net (two Convolution-ReLU-Pooling stages, Permute,
// a bidirectional Curnn LSTM, the RNNDecWT decoder) through the ZNANN_ calls,
// against the double reference of the same net: the decoded symbols of all
// five ranks exactly, their scores closely.
#include <gtest/gtest.h>

#include <cmath>

#include "interface_rig.h"
#include "testkit/cnn_textline_net.h"

namespace cnn_iface_test {
namespace {

struct Decoded {
  int32_t status = 0;
  std::vector<float> symbols;  // output 0
  int32_t glimpse_dims[4] = {};
};

Decoded run_net(const zrk_test::TextlineNet& net, const cv::Mat& img, int runs = 1) {
  Decoded d;
  const int32_t h = net.shape.h, w = net.shape.w;
  ZnannRun zn;
  d.status = zn.open(stored(net.model, Form::plain));
  if (d.status != 1) return d;
  d.status = zn.create(create_param({u8_desc(1, h, w, nullptr)}));
  if (d.status != 1) return d;
  for (int r = 0; r < runs; ++r) {
    ZNANN_PROC_OUT out{};
    d.status = zn.process(proc_in({u8_desc(1, h, w, img.data)}), &out);
    if (d.status != 1) return d;
    EXPECT_EQ(out.blob_num, 2);
    if (out.blob_num != 2) return d;
    d.symbols = out_values(out.blobs[0]);
    for (int i = 0; i < 4; ++i) d.glimpse_dims[i] = out.blobs[1].dims[i];
  }
  return d;
}

// Scores are margins and probabilities of a few classes after about a
// thousand float operations per step: 1e-4 covers the rounding, a wrong
// weight, gate or step moves them by far more.
void expect_matches(const zrk_test::TextlineNet& net, const Decoded& got,
                    const std::vector<double>& want) {
  ASSERT_EQ(got.status, 1);
  const int K = net.shape.classes;
  ASSERT_EQ(got.symbols.size(), want.size());
  for (size_t e = 0; e < want.size(); ++e) {
    if ((e / K) % 2 == 0)
      EXPECT_EQ(got.symbols[e], (float)want[e]) << "symbol " << e;
    else
      EXPECT_NEAR(got.symbols[e], want[e], 1e-4) << "score " << e;
  }
  EXPECT_EQ(got.glimpse_dims[0], 1);
  EXPECT_EQ(got.glimpse_dims[1], 10);
  EXPECT_EQ(got.glimpse_dims[2], net.width());
}

TEST(ZnannTextlineNet, MatchesDoubleReference) {
  struct Case {
    uint32_t seed;
    float end_bias;
    int classes, bos;
  };
  // Lines that run all K steps (one symbol, several), one that ends at its
  // first step, fewer than five classes, other begin symbols.
  const Case cases[] = {{1, -1.0f, 6, 0}, {7, 1.1f, 6, 0}, {3, 2.5f, 7, 2}, {4, 0.5f, 3, 1}};
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    zrk_test::TextlineNetShape s;
    s.seed = c.seed;
    s.end_bias = c.end_bias;
    s.classes = c.classes;
    s.bos = c.bos;
    const zrk_test::TextlineNet net = zrk_test::cnn_textline_net(s);
    const cv::Mat img = test_image(s.h, s.w, 1, 40 + c.seed);
    const std::vector<double> want = net.reference(img.data);
    ended += want[0] == s.classes - 1;
    // A second run of the same instance decodes afresh.
    expect_matches(net, run_net(net, img, 2), want);
  }
  EXPECT_GT(ended, 0) << "no line ends early";
}

TEST(ZnannTextlineNet, BeginWithEndSymbolDecodesNothing) {
  zrk_test::TextlineNetShape s;
  s.classes = 5;
  s.bos = 4;
  const zrk_test::TextlineNet net = zrk_test::cnn_textline_net(s);
  const cv::Mat img = test_image(s.h, s.w, 1, 9);
  const Decoded got = run_net(net, img);
  ASSERT_EQ(got.status, 1);
  for (size_t e = 0; e < got.symbols.size(); ++e)
    EXPECT_EQ(got.symbols[e], e == 0 ? 4.0f : 0.0f) << e;
}

}  // namespace
}  // namespace cnn_iface_test
