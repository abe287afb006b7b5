// The forward loop's rules on a hand-wired net of recording layers: empty
// inputs skip a layer (YoloV3Combine excepted), a ReLU behind a quantised
// convolution only reshapes, formats are reset before each forward, the
// first failing forward stops the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libcnn/net/cnn_net_internal.h"

namespace {

std::vector<std::string>* g_calls = nullptr;
int32_t g_fail_layer = -1;

int32_t rec_reshape(void*, cnn_layer* l) {
  g_calls->push_back("reshape " + std::to_string(l->index));
  // Shape passes through: output 0 takes input 0's shape.
  if (l->input_blobs_num > 0) {
    std::memcpy(l->output_blobs[0].shape, l->input_blobs[0]->shape, sizeof(l->output_blobs[0].shape));
  }
  l->output_blobs[0].format = CNN_FORMAT_NCHW_VEC;
  return 1;
}

int32_t rec_forward(void*, cnn_layer* l) {
  g_calls->push_back("forward " + std::to_string(l->index) + " format " +
                     std::to_string(l->output_blobs[0].format));
  return l->index == g_fail_layer ? (int32_t)0x86004E21 : 1;
}

struct HandNet {
  std::vector<cnn_layer_desc> descs;
  std::vector<cnn_layer> layers;
  std::vector<cnn_net_layer_plan> plan;
  cnn_net_model model{};
  cnn_net net{};

  // A chain: layer i reads output 0 of layer i - 1.
  explicit HandNet(const std::vector<const char*>& types) {
    const int n = (int)types.size();
    descs.resize(n);
    layers.resize(n);
    plan.resize(n);
    for (int i = 0; i < n; ++i) {
      cnn_layer_desc& d = descs[i];
      std::memset(&d, 0, sizeof(d));
      d.index = (int16_t)i;
      std::strcpy(d.type, types[i]);
      d.output_num = 1;
      if (i > 0) {
        d.input_num = 1;
        d.producer_num = 1;
        d.producers[0] = (int16_t)(i - 1);
        d.input_refs[0] = i - 1;
      }
      cnn_layer& l = layers[i];
      std::memset(&l, 0, sizeof(l));
      l.index = i;
      l.desc = &d;
      l.output_blobs_num = 1;
      l.output_blobs[0].ndims = 4;
      l.output_blobs[0].type = CNN_DT_FLT32;
      for (int k = 0; k < 4; ++k) l.output_blobs[0].shape[k] = 2;
      if (i > 0) {
        l.input_blobs_num = 1;
        l.input_blobs[0] = &layers[i - 1].output_blobs[0];
      }
      l.reshape = rec_reshape;
      l.forward = rec_forward;
      plan[i].out_cap[0] = 1 << 20;
    }
    for (int i = 0; i + 1 < n; ++i) descs[i].next_type = descs[i + 1].type;
    model.layer_num = n;
    model.descs = descs.data();
    net.magic = CNN_NET_MAGIC;
    net.model = &model;
    net.layer_num = n;
    net.layers = layers.data();
    net.plan = plan.data();
  }
};

class NetForward : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls;
    g_fail_layer = -1;
  }
  void TearDown() override { g_calls = nullptr; }
  std::vector<std::string> calls;
};

TEST_F(NetForward, ReshapesResetsFormatsThenForwards) {
  HandNet h({"Input", "Dropout", "Dropout"});
  ASSERT_EQ(net_forward(&h.net, -1), 1);
  const std::vector<std::string> want = {"reshape 0", "forward 0 format 0", "reshape 1",
                                         "forward 1 format 0", "reshape 2", "forward 2 format 0"};
  EXPECT_EQ(calls, want);
}

TEST_F(NetForward, LastLayerCountsFromTheEnd) {
  const struct {
    int32_t last;
    int32_t status;
    size_t calls;
  } cases[] = {{-1, 1, 6}, {-2, 1, 4}, {-3, 1, 2}, {0, 1, 2}, {2, 1, 6},
               {3, (int32_t)0x80000003, 0}, {-4, (int32_t)0x80000003, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    calls.clear();
    HandNet h({"Input", "Dropout", "Dropout"});
    EXPECT_EQ(net_forward(&h.net, c.last), c.status);
    EXPECT_EQ(calls.size(), c.calls);
  }
}

TEST_F(NetForward, EmptyInputSkipsEveryLayerBehindItButYoloV3Combine) {
  HandNet h({"Input", "Dropout", "Dropout", "YoloV3Combine"});
  h.layers[0].output_blobs[0].shape[1] = 0;  // the Input's output holds nothing
  ASSERT_EQ(net_forward(&h.net, -1), 1);
  const std::vector<std::string> want = {"reshape 0", "forward 0 format 0", "reshape 3",
                                         "forward 3 format 0"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(h.layers[1].output_blobs[0].shape[0], 0);
  EXPECT_EQ(h.layers[2].output_blobs[0].shape[0], 0);
}

TEST_F(NetForward, ReluBehindQuantisedConvolutionOnlyReshapes) {
  for (const char* conv : {"ConvolutionRistretto", "ConvolutionQuantize"}) {
    SCOPED_TRACE(conv);
    calls.clear();
    HandNet h({"Input", conv, "ReLU", "Dropout"});
    ASSERT_EQ(net_forward(&h.net, -1), 1);
    const std::vector<std::string> want = {"reshape 0", "forward 0 format 0", "reshape 1",
                                           "forward 1 format 0", "reshape 2", "reshape 3",
                                           "forward 3 format 0"};
    EXPECT_EQ(calls, want);
  }
  // A float convolution, or a ReLU that does not read the convolution, runs.
  calls.clear();
  HandNet f({"Input", "Convolution", "ReLU"});
  ASSERT_EQ(net_forward(&f.net, -1), 1);
  EXPECT_EQ(calls.size(), 6u);
  calls.clear();
  HandNet g({"Input", "ConvolutionQuantize", "ReLU"});
  g.descs[2].producers[0] = 0;
  g.layers[2].input_blobs[0] = &g.layers[0].output_blobs[0];
  ASSERT_EQ(net_forward(&g.net, -1), 1);
  EXPECT_EQ(calls.size(), 6u);
  // Nor does the rule reach past the last layer asked for.
  calls.clear();
  HandNet k({"Input", "ConvolutionQuantize", "ReLU"});
  ASSERT_EQ(net_forward(&k.net, 1), 1);
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(NetForward, FirstFailingForwardStops) {
  HandNet h({"Input", "Dropout", "Dropout"});
  g_fail_layer = 1;
  EXPECT_EQ(net_forward(&h.net, -1), (int32_t)0x86004E21);
  EXPECT_EQ(calls.back(), "forward 1 format 0");
}

TEST_F(NetForward, OutputGrownPastItsCarveIsRefused) {
  HandNet h({"Input", "Dropout"});
  h.plan[1].out_cap[0] = 2 * 2 * 2 * 2 * 4 - 4;
  EXPECT_EQ(net_forward(&h.net, -1), (int32_t)0x80000003);
  EXPECT_EQ(calls.back(), "reshape 1");
}

}  // namespace
