// A device error left by earlier work surfaces at the depthwise launchers:
// the status is the mapped error, each level names its failing callee once,
// and the checks before any launch leave the output alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "libcnn/group_conv/depthwise_conv.h"
#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/convolution_layer.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcuda/qdev_host.h"

namespace {

std::string captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(DepthwiseErrors, AnEarlierDeviceErrorSurfacesThroughEachLevel) {
  const int C = 3, H = 6, W = 8;
  std::vector<float> in(C * H * W, 1.0f), f(C * 9, 0.5f), b(C, 0.25f), out(C * H * W);
  direct_rig::Context ctx;
  struct Case {
    int32_t bias, relu, algo;
    const char* launcher;
  } const cases[] = {
      {1, 0, 1, "dw_conv_bias_fp32"},
      {1, 0, 2, "dw_conv_bias_fp32"},  // channel-looping
      {1, 1, 1, "dw_conv_bias_relu_fp32"},
      {0, 0, 1, "dw_conv_fp32"},
      {0, 1, 1, "dw_conv_relu_fp32"},
  };
  auto expect_levels = [](const std::string& log, std::vector<std::string> levels) {
    for (const std::string& name : levels) {
      const std::string line = " " + name + " 0x860002cf] \n";
      const size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << name << "\n" << log;
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << name << "\n" << log;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), (long)levels.size()) << log;
  };
  // The kernels' levels (on the host a float layer runs the dnn library's
  // convolution instead: see below).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcher + std::string(" algo ") + std::to_string(c.algo));
    std::fill(out.begin(), out.end(), -7.0f);
    dw_info d{1, H, W, C, 3, 3, 1, 1, 1, H, W, C * H * W, 0, 0, 0, C, 1, 1};
    if (c.algo == 2) {
      dw_tile_pairs(d);
    } else {
      dw_tile_rows4(d);
    }
    qdev::host_inject_launch_error(719);
    testing::internal::CaptureStdout();
    EXPECT_EQ(depthwise_conv_entry(CNN_DT_FLT32, d, in.data(), f.data(), c.bias, c.relu, b.data(),
                                   out.data(), c.algo == 2 ? 1 : 0, nullptr),
              (int32_t)(0x86000000u + 719));
    expect_levels(captured(), {c.launcher, "depthwise_conv_fp32_entry failed"});
    for (float v : out) ASSERT_EQ(v, -7.0f);  // the failed launch ran nothing
  }
  // The layer's levels where the host still launches after the convolution:
  // the bias alone, a plain and a leaky rectifier.
  const struct {
    int32_t bias, relu;
    float slope;
    const char* launcher;
  } passes[] = {{1, 0, 0.0f, "CNN_activation_relu_forward_kernel"},
                {0, 1, 0.0f, "CNN_CONV_relu_cuda"},
                {1, 1, 0.1f, "CNN_activation_relu_forward_kernel"}};
  for (const auto& c : passes) {
    SCOPED_TRACE(c.launcher);
    cnn_conv_optimal opt{0, 1, 1, 0};
    qdev::host_inject_launch_error(719);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QOR_GROUP_CONV_Process(ctx.h, in.data(), f.data(), b.data(), out.data(), 1, 0, &opt,
                                     C, 1, C, H, W, 1, C, H, W, 3, 3, 1, 1, 1, 1, 1, 1, c.bias,
                                     c.relu, c.slope),
              (int32_t)(0x86000000u + 719));
    expect_levels(captured(), {c.launcher, "depthwise epilogue", "qor_depthwise_process"});
  }
  // Consumed by the failing call: the next one runs.
  cnn_conv_optimal opt{0, 0, 0, 0};
  ASSERT_EQ(QOR_GROUP_CONV_Process(ctx.h, in.data(), f.data(), b.data(), out.data(), 1, 0, &opt, C,
                                   1, C, H, W, 1, C, H, W, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f),
            1);
  EXPECT_EQ(out[0], 0.25f + 0.5f * 4);  // a corner sees four taps
}

// The entry's type refusals launch nothing; fp16 says nothing.
TEST(DepthwiseErrors, EntryTypeRefusals) {
  dw_info d{1, 4, 4, 1, 3, 3, 1, 1, 1, 4, 4, 16, 1, 4, 16, 1, 1, 1};
  std::vector<float> in(16, 1.0f), f(9, 1.0f), out(16, -1.0f);
  for (int32_t type : {CNN_DT_FLT16, CNN_DT_INT8, 5}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(depthwise_conv_entry(type, d, in.data(), f.data(), 0, 0, nullptr, out.data(), 0,
                                   nullptr),
              (int32_t)0x80000003)
        << type;
    const std::string log = captured();
    if (type == CNN_DT_FLT16) {
      EXPECT_EQ(log, "") << log;
    } else {
      EXPECT_NE(log.find("data_type unsupport"), std::string::npos) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    for (float v : out) ASSERT_EQ(v, -1.0f);
  }
}

}  // namespace
