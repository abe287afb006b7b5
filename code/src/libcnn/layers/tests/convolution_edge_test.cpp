// Convolution refusals and limits: parameter text and blobs, output sizes,
// the fixed-point precision words, int8 refusals, and the work space the
// net reserves and the forward checks.
#include <gtest/gtest.h>

#include <string>

#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers/tests/conv_test_util.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/net/cnn_net_internal.h"

namespace {

using zrk_test::CnnBlob;

std::vector<CnnBlob> conv_blobs(int32_t k, int32_t c, int32_t kh, int32_t kw, bool bias,
                                int32_t bias_channels = 1) {
  std::vector<CnnBlob> b = {
      {{k, c, kh, kw}, std::vector<float>((size_t)k * c * kh * kw, 1.0f)}};
  if (bias) b.push_back({{k, bias_channels, 1, 1}, std::vector<float>((size_t)k * bias_channels, 2.0f)});
  return b;
}

const char kFl[] = "fl_layer_in:4,fl_layer_out:3,fl_params:5,";

TEST(ConvolutionModel, TextAndBlobRefusals) {
  struct Case {
    const char* what;
    const char* type;
    std::string text;
    std::vector<CnnBlob> blobs;
  } const cases[] = {
      {"no num_output", "Convolution", "kernel_size:3", conv_blobs(2, 3, 3, 3, true)},
      {"no kernel", "Convolution", "num_output:2", conv_blobs(2, 3, 3, 3, true)},
      {"bad num_output", "Convolution", "num_output:x,kernel_size:3", conv_blobs(2, 3, 3, 3, true)},
      {"zero stride", "Convolution", "num_output:2,kernel_size:3,stride:0",
       conv_blobs(2, 3, 3, 3, true)},
      {"bias missing", "Convolution", "num_output:2,kernel_size:3", conv_blobs(2, 3, 3, 3, false)},
      {"bias extra", "Convolution", "num_output:2,kernel_size:3,bias_term:0",
       conv_blobs(2, 3, 3, 3, true)},
      {"weights of other filters", "Convolution", "num_output:3,kernel_size:3",
       conv_blobs(2, 3, 3, 3, true)},
      {"weights of other kernel", "Convolution", "num_output:2,kernel_size:5",
       conv_blobs(2, 3, 3, 3, true)},
      {"bias short", "Convolution", "num_output:2,kernel_size:3",
       {{{2, 3, 3, 3}, std::vector<float>(54, 1.0f)}, {{1, 1, 1, 1}, {1.0f}}}},
      {"no fixed-point lengths", "ConvolutionRistretto", "num_output:2,kernel_size:3",
       conv_blobs(2, 3, 3, 3, true)},
      {"unknown precision", "ConvolutionQuantize",
       std::string(kFl) + "num_output:2,kernel_size:3,precision:FLOAT",
       conv_blobs(2, 3, 3, 3, true)},
      {"alpha mode with one blob", "ConvolutionQuantize",
       std::string(kFl) + "num_output:2,kernel_size:3,bias_term:0,precision:DYNAMIC_FIXED_POINT_WITHALPHA",
       conv_blobs(2, 3, 3, 3, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conv_test::Direct d;
    EXPECT_EQ(d.model(c.type, c.text, c.blobs), (int32_t)0x80000031);
  }
}

TEST(ConvolutionModel, PrecisionWords) {
  struct Case {
    const char* word;
    int32_t mode;
    int32_t fl_params;
  } const cases[] = {
      {"dynamic_fixed_point_withalpha", 1, 5},
      {"Dynamic_Fixed_Point_WithAlpha_v2", 1, 5},
      {"DYNAMIC_FIXED_POINT", 0, 5},
      {"WEIGHTS_PER_FILTER_ALPHA", 1, 7},
      {"weights_per_layer_fl", 0, 5},
      {nullptr, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(none)");
    std::string text = std::string(kFl) + "fl_alpha:7,quanti_out:0,num_output:2,kernel_size:3";
    if (c.word) text += std::string(",precision:") + c.word;
    conv_test::Direct d;
    ASSERT_EQ(d.model("ConvolutionRistretto", text, conv_blobs(2, 3, 3, 3, true, c.mode ? 2 : 1)),
              1);
    const auto* m = static_cast<const cnn_conv_model*>(d.desc.model_priv);
    EXPECT_EQ(m->is_quantized, 1);
    EXPECT_EQ(m->quanti_mode, c.mode);
    EXPECT_EQ(m->fl_params, c.fl_params);
    EXPECT_EQ(m->quanti_out, 0);
  }
}

TEST(ConvolutionShape, OutputSizesAndRefusals) {
  struct Case {
    int32_t in_h, kernel, pad, stride;
    int32_t status, out_h;
  } const cases[] = {
      {5, 3, 0, 2, 1, 2},
      {2, 5, 0, 2, 1, 0},  // -3 / 2 truncates to -1
      {1, 7, 0, 2, (int32_t)0x80000031, 0},  // -2: refused
      {7, 7, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_h << "/" << c.kernel << "/" << c.pad << "/"
                                    << c.stride);
    std::ostringstream text;
    text << "num_output:2,kernel_h:" << c.kernel << ",kernel_w:1,pad:" << c.pad
         << ",stride:" << c.stride;
    layer_rig::NetRun run;
    const auto m = conv_test::conv_model({1, 3, c.in_h, 4}, "Convolution", text.str(),
                                         conv_blobs(2, 3, c.kernel, 1, true));
    ASSERT_EQ(run.build(m, {{1, 3, c.in_h, 4}}), c.status);
    if (c.status != 1) continue;
    ASSERT_EQ(run.run({std::vector<float>((size_t)3 * c.in_h * 4, 1.0f)}), 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape[2], c.out_h);
    if (c.out_h > 0) {
      EXPECT_EQ(run.outputs[0].values[0], 3.0f * c.kernel + 2.0f);
    }
  }
}

TEST(ConvolutionShape, WiringRefusals) {
  // Convolution3D fed 4-D, a channel count the weights do not cover, fp16.
  conv_test::Direct d3;
  ASSERT_EQ(d3.model("Convolution3D",
                     "num_output:2,kernel_w:1,kernel_h:1,kernel_l:1",
                     {{{2, 3, 1, 1, 1}, std::vector<float>(6, 1.0f)}, {{2, 1, 1, 1, 1}, {0, 0}}}),
            1);
  cnn_blob four = direct_rig::blob({1, 3, 4, 4}, CNN_DT_FLT32);
  EXPECT_EQ(d3.create({&four}), (int32_t)0x80000031);

  conv_test::Direct d;
  ASSERT_EQ(d.model("Convolution", "num_output:2,kernel_size:3", conv_blobs(2, 3, 3, 3, true)), 1);
  cnn_blob five_channels = direct_rig::blob({1, 5, 4, 4}, CNN_DT_FLT32);
  EXPECT_EQ(d.create({&five_channels}), (int32_t)0x80000031);
  cnn_blob half = direct_rig::blob({1, 3, 4, 4}, CNN_DT_FLT16);
  EXPECT_EQ(d.create({&half}), (int32_t)0x86004E21);
  cnn_blob ok = direct_rig::blob({1, 3, 4, 4}, CNN_DT_FLT32);
  EXPECT_EQ(d.create({&ok, &ok}), (int32_t)0x80000031);
  EXPECT_EQ(d.create({&ok}, 2), (int32_t)0x80000031);
}

// A quantised layer on an fp32 input blob; the input data is the test's.
struct Int8Layer {
  conv_test::Direct d;
  std::vector<float> x = conv_test::seeded(3 * 6 * 6, 11, -4.0f, 4.0f);
  cnn_blob in = direct_rig::blob({1, 3, 6, 6}, CNN_DT_FLT32);
  int32_t build(const std::string& extra, int32_t hw_type, int32_t mode, int32_t tool_opt = 0) {
    in.gpu_data = x.data();
    std::string text = std::string(kFl) + "num_output:4,kernel_size:3,pad:1," + extra;
    if (mode == 1) text += ",precision:DYNAMIC_FIXED_POINT_WITHALPHA";
    const int32_t st = d.model("ConvolutionQuantize", text, conv_blobs(4, 3, 3, 3, true, mode ? 2 : 1),
                               hw_type);
    d.desc.tool_opt = tool_opt;
    if (st != 1) return st;
    return d.create({&in});
  }
};

TEST(ConvolutionInt8, RefusalsByModeAndLayout) {
  struct Case {
    const char* what;
    const char* extra;
    int32_t hw_type, mode, tool_opt;
    int32_t status;
    bool with_model = false;  // refused by the model, else by the run
  } const cases[] = {
      {"vec4 dilation", "dilation:2", 0, 0, 0, (int32_t)0x80000003, true},
      {"vec4 alpha dilation", "dilation:2", 0, 1, 0, (int32_t)0x80000031, true},
      {"vec4 height dilation", "dilation_h:2,dilation_w:1", 0, 0, 0, (int32_t)0x80000003, true},
      {"vec32 dilation", "dilation:2", 2, 0, 0, 1},
      {"vec32 alpha dilation", "dilation:2", 2, 1, 0, 1},
      {"tool_opt", "dilation:1", 2, 0, 1, (int32_t)0x80000003},
      {"tool_opt alpha", "dilation:1", 2, 1, 1, (int32_t)0x80000003},
      {"vec4 tool_opt", "dilation:1", 0, 0, 1, 1},
      {"groups", "group:1", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Int8Layer l;
    if (c.with_model) {
      EXPECT_EQ(l.build(c.extra, c.hw_type, c.mode, c.tool_opt), c.status);
      continue;
    }
    ASSERT_EQ(l.build(c.extra, c.hw_type, c.mode, c.tool_opt), 1);
    EXPECT_EQ(l.d.run(), c.status);
  }
}

// No int8 road runs groups: the model is refused, not first its forward.
TEST(ConvolutionInt8, GroupsAreRefusedWithTheModel) {
  conv_test::Direct d;
  EXPECT_EQ(d.model("ConvolutionRistretto",
                    std::string(kFl) + "num_output:4,kernel_size:1,group:2",
                    conv_blobs(4, 2, 1, 1, true)),
            (int32_t)0x86004E21);
}

int64_t net_workspace(const zrk_test::CnnModel& m, const std::vector<int32_t>& shape) {
  layer_rig::NetRun run;
  run.check_tight = false;
  EXPECT_EQ(run.build(m, {shape}), 1);
  return run.inst.net ? (int64_t)run.inst.net->workspace_size : -1;
}

TEST(ConvolutionWorkspace, WhatTheNetReserves) {
  EXPECT_EQ(net_workspace(zrk_test::cnn_input_dropout_model(1, 3, 8, 8), {1, 3, 8, 8}), 0xF00000);
  // Depthwise only: the engine's own kernels need none.
  const auto dw = conv_test::conv_model({1, 4, 8, 8}, "Convolution", "num_output:4,kernel_size:3,group:4",
                                        conv_blobs(4, 1, 3, 3, true));
  EXPECT_EQ(net_workspace(dw, {1, 4, 8, 8}), 0);
  // A plain layer: the largest need of the algorithms offered, below the default.
  const auto plain = conv_test::conv_model({1, 3, 8, 8}, "Convolution", "num_output:2,kernel_size:3",
                                           conv_blobs(2, 3, 3, 3, true));
  const int64_t ws = net_workspace(plain, {1, 3, 8, 8});
  EXPECT_GT(ws, 0);
  EXPECT_LT(ws, 0xF00000);
}

TEST(ConvolutionWorkspace, FailingQueriesAnswerTheDefault) {
  conv_test::Direct d;
  ASSERT_EQ(d.model("Convolution", "num_output:2,kernel_size:3", conv_blobs(2, 3, 3, 3, true)), 1);
  cnn_blob in = direct_rig::blob({1, 3, 2, 2}, CNN_DT_FLT32);  // output 0 x 0: no descriptor
  ASSERT_EQ(d.create({&in}), 1);
  EXPECT_EQ(CNN_CONV_get_workspace_size(nullptr, d.ctx.h, cnn_conv_model_of(&d.desc), &d.layer),
            0xF00000u);
}

TEST(ConvolutionWorkspace, TooSmallIsRefusedWithTheSizes) {
  // The 3-D path has no fallback algorithm.
  conv_test::Direct d;
  ASSERT_EQ(d.model("Convolution3D", "num_output:2,kernel_w:3,kernel_h:3,kernel_l:3",
                    {{{2, 2, 3, 3, 3}, std::vector<float>(108, 1.0f)}, {{2, 1, 1, 1, 1}, {0, 0}}}),
            1);
  std::vector<float> x(2 * 4 * 5 * 5, 1.0f);
  cnn_blob in = direct_rig::blob({1, 2, 4, 5, 5}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  ASSERT_EQ(d.create({&in}), 1);
  testing::internal::CaptureStdout();
  const int32_t st = d.run(0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st, (int32_t)0x80000003);
  EXPECT_NE(said.find("requires more workspace ("), std::string::npos) << said;
  EXPECT_NE(said.find("than pre-allocated (0 MB) memory"), std::string::npos) << said;
  EXPECT_EQ(d.run(), 1);
  // The 2-D path falls back to the algorithm without work space.
  conv_test::Direct d2;
  ASSERT_EQ(d2.model("Convolution", "num_output:2,kernel_size:3", conv_blobs(2, 3, 3, 3, true)), 1);
  std::vector<float> x2(3 * 25, 1.0f);
  cnn_blob in2 = direct_rig::blob({1, 3, 5, 5}, CNN_DT_FLT32);
  in2.gpu_data = x2.data();
  ASSERT_EQ(d2.create({&in2}), 1);
  EXPECT_EQ(d2.run(0), 1);
  EXPECT_EQ(static_cast<float*>(d2.out().gpu_data)[0], 27.0f + 2.0f);
}

}  // namespace

namespace {

// The net predicts each plain or ConvReLU layer's optimal record: depthwise
// 3 x 3 with bias and no ReLU is timed and stores a choice, others not.
TEST(ConvolutionPredict, StoredChoiceAfterCreation) {
  struct Case {
    const char* type;
    std::string text;
    bool bias;
    int32_t choice;
  } const cases[] = {
      {"Convolution", "num_output:4,kernel_size:3,pad:1,group:4", true, 1},
      {"Convolution", "num_output:4,kernel_size:3,pad:1,group:4,bias_term:0", false, 0},
      {"Convolution", "num_output:4,kernel_size:5,pad:2,group:4", true, 0},
      {"ConvReLU", "num_output:4,kernel_size:3,pad:1,group:4", true, 0},
      {"Convolution", "num_output:4,kernel_size:3,pad:1", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const bool dw = c.text.find("group:4") != std::string::npos;
    const int32_t ks = c.text.find("kernel_size:5") != std::string::npos ? 5 : 3;
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(conv_test::conv_model({1, 4, 8, 8}, c.type, c.text,
                                              conv_blobs(4, dw ? 1 : 4, ks, ks, c.bias)),
                        {{1, 4, 8, 8}}),
              1);
    const cnn_conv_instance* inst = cnn_conv_instance_of(run.layer(1));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->conv_optimal.use, 1);
    EXPECT_EQ(inst->conv_optimal.choice, c.choice);
    if (c.choice) {
      EXPECT_TRUE(inst->conv_optimal.algo == 1 || inst->conv_optimal.algo == 2)
          << inst->conv_optimal.algo;
    }
    ASSERT_EQ(run.run({std::vector<float>(4 * 64, 1.0f)}), 1);
  }
}

}  // namespace
