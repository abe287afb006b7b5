// ConvReLU: which cuDNN calls its forward makes, its configuration slots,
// and what a failed creation leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers/tests/conv_test_util.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcuda/qdev_dnn.h"

namespace {

using zrk_test::CnnBlob;

std::vector<CnnBlob> blobs(bool bias) {
  std::vector<CnnBlob> b = {{{4, 3, 3, 3}, conv_test::seeded(108, 41)}};
  if (bias) b.push_back({{4, 1, 1, 1}, conv_test::seeded(4, 42)});
  return b;
}

TEST(ConvRelu, OneFusedCallOnlyForBiasWithAPlainRelu) {
  struct Case {
    const char* text;
    bool bias;
    int fused, plain;
  } const cases[] = {
      {"num_output:4,kernel_size:3", true, 1, 0},
      {"num_output:4,kernel_size:3,negative_slope:0.1", true, 0, 1},
      {"num_output:4,kernel_size:3,bias_term:0", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    conv_test::Direct d;
    ASSERT_EQ(d.model("ConvReLU", c.text, blobs(c.bias)), 1);
    std::vector<float> x = conv_test::seeded(3 * 36, 43);
    cnn_blob in = direct_rig::blob({1, 3, 6, 6}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(d.create({&in}), 1);
    qdev::cudnn_call_record_clear();
    ASSERT_EQ(d.run(), 1);
    EXPECT_EQ(qdev::cudnn_call_record_count("cudnnConvolutionBiasActivationForward"), c.fused);
    EXPECT_EQ(qdev::cudnn_call_record_count("cudnnConvolutionForward"), c.plain);
  }
}

TEST(ConvRelu, ConfigurationSlots) {
  conv_test::Direct d;
  ASSERT_EQ(d.model("ConvReLU", "num_output:4,kernel_size:3,pad:1", blobs(true)), 1);
  std::vector<float> x(3 * 36, 1.0f);
  cnn_blob in = direct_rig::blob({1, 3, 6, 6}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  ASSERT_EQ(d.create({&in}), 1);
  int32_t out[32];
  std::memset(out, 0x5A, sizeof(out));
  EXPECT_EQ(d.desc.get_config(d.priv, &d.layer, 5, out), 1);
  for (int32_t v : out) EXPECT_EQ(v, 0x5A5A5A5A);
  EXPECT_EQ(d.desc.get_config(d.priv, &d.layer, 1, nullptr), (int32_t)0x80000002);
  EXPECT_EQ(d.desc.get_config(d.priv, nullptr, 1, out), (int32_t)0x80000002);
  // Code 1 predicts (nothing to time here) and reports the record.
  ASSERT_EQ(d.desc.get_config(d.priv, &d.layer, 1, out), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[17], 0);
  EXPECT_EQ(out[18], -1);
  // Set code 1 stores choice, algo, math; code 3 the use word.
  int32_t rec[32] = {1};
  rec[17] = 1;
  rec[18] = 2;
  rec[19] = 1;
  ASSERT_EQ(d.desc.set_config(d.priv, &d.layer, 1, rec), 1);
  int32_t use = 7;
  ASSERT_EQ(d.desc.set_config(d.priv, &d.layer, 3, &use), 1);
  d.layer.priv = d.priv;
  const cnn_conv_instance* inst = cnn_conv_instance_of(&d.layer);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->conv_optimal.use, 7);
  EXPECT_EQ(inst->conv_optimal.choice, 1);
  EXPECT_EQ(inst->conv_optimal.algo, 2);
  EXPECT_EQ(inst->conv_optimal.math, 1);
  EXPECT_EQ(inst->fused_relu, 1);
  EXPECT_EQ(d.desc.set_config(d.priv, &d.layer, 1, nullptr), (int32_t)0x80000002);
}

TEST(ConvRelu, ConvolutionTopologyWords) {
  conv_test::Direct d;
  ASSERT_EQ(d.model("Convolution", "num_output:4,kernel_h:3,kernel_w:3,pad:1,stride:2,dilation:1",
                    blobs(true)),
            1);
  std::vector<float> x(3 * 36, 1.0f);
  cnn_blob in = direct_rig::blob({1, 3, 6, 6}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  ASSERT_EQ(d.create({&in}), 1);
  int32_t out[16];
  std::memset(out, 0x5A, sizeof(out));
  ASSERT_EQ(d.desc.get_config(d.priv, &d.layer, 5, out), 1);
  const int32_t want[14] = {4, 1, 1, 1, 0, 3, 3, 1, 2, 2, 1, 1, 1, 1};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(out[14], 0x5A5A5A5A);
}

TEST(ConvRelu, FailedCreateLeavesTheModelsDescription) {
  conv_test::Direct d;
  ASSERT_EQ(d.model("ConvReLU", "num_output:4,kernel_size:3", blobs(true)), 1);
  cnn_blob in = direct_rig::blob({1, 3, 6, 6}, CNN_DT_FLT32);
  cnn_blob wrong = direct_rig::blob({1, 5, 6, 6}, CNN_DT_FLT32);
  // Two inputs: the ReLU half refuses; channels the weights do not cover: the convolution half.
  for (auto inputs : {std::vector<cnn_blob*>{&in, &in}, std::vector<cnn_blob*>{&wrong}}) {
    EXPECT_EQ(d.create(inputs), (int32_t)0x80000031);
    EXPECT_EQ(d.layer.desc, &d.desc);
  }
  // get_memsize refuses two inputs as well.
  std::memset(&d.layer, 0, sizeof(d.layer));
  d.layer.desc = &d.desc;
  d.layer.input_blobs_num = 2;
  d.layer.input_blobs[0] = d.layer.input_blobs[1] = &in;
  d.layer.output_blobs_num = 2;
  mem_tab tab[3];
  EXPECT_EQ(d.desc.get_memsize(&d.layer, tab), (int32_t)0x80000031);
  EXPECT_EQ(d.layer.desc, &d.desc);
}

}  // namespace
