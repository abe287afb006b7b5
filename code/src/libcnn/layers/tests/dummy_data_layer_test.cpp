// DummyData: two constant one-channel planes at the input's size, each value
// written in the output's element type (fp32, fp16, packed int8); the value
// keys and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcuda/qdev_host.h"

namespace {

// Each test takes a direct_rig::Layer through model, create and run, and a status of 1 from one
// step is needed before the next. Value text that cannot be read is refused at model, while wrong
// input or output counts pass model and are refused only at create. The planes are read back from
// the layer's output blobs after run, and the input supplies size, element type and fl while its
// own values do not show in the result.
constexpr int32_t kModelErr = (int32_t)0x80000031;

TEST(DummyDataForward, Fp32Values) {
  // Keys fill the planes in order and a plane without a key stays 0, so "value:5" gives 5 and 0.
  const struct {
    const char* text;
    float first, second;
  } cases[] = {
      {"", 0, 0},        {"value:0", 0, 0}, {"value:0,value:1", 0, 1}, {"value:-3,value:7", -3, 7},
      {"value:5", 5, 0},
  };
  const std::vector<float> x(2 * 3 * 5 * 7, 9.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DummyData", c.text, 1, 2, 0), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 5, 7}, x);
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    // Fresh memory may already hold zeros, so the planes are first filled with bytes 0x7f, a huge
    // float. The expected zeros can then only come from the forward pass.
    for (int j = 0; j < 2; ++j) std::memset(l.out(j).gpu_data, 0x7f, 5 * 7 * sizeof(float));
    ASSERT_EQ(l.run(), 1);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(l.out(j).ndims, 4);
      EXPECT_EQ((std::vector<int32_t>(l.out(j).shape, l.out(j).shape + 4)),
                (std::vector<int32_t>{1, 1, 5, 7}));
      EXPECT_EQ(direct_rig::floats_of(l.out(j)),
                std::vector<float>(35, j == 0 ? c.first : c.second));
    }
  }
}

TEST(DummyDataForward, HalfAndInt8Planes) {
  // fp16: 3 and -2 as halves.
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DummyData", "value:3,value:-2", 1, 2, 0), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 3, 3}, std::vector<float>(18), 2);
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out(0).type, CNN_DT_FLT16);
    const uint16_t* a = static_cast<const uint16_t*>(l.out(0).gpu_half_data);
    const uint16_t* b = static_cast<const uint16_t*>(l.out(1).gpu_half_data);
    for (int i = 0; i < 9; ++i) {
      // 0x4200 has exponent field 16 and fraction 512/1024, so it is 1.5 * 2 = 3. 0xC000 has the
      // sign bit, the same exponent and no fraction, so it is -2.
      EXPECT_EQ(a[i], 0x4200) << i;
      EXPECT_EQ(b[i], 0xC000) << i;
    }
  }
  // int8: the code of the value at the input's fl (3 at fl 2 is 12; 100 at
  // fl 2 saturates to 127), padding lanes 0.
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DummyData", "value:3,value:100", 1, 2, 0), 1);
    direct_rig::Blob in = direct_rig::Blob::int8({2, 5, 2, 3}, std::vector<int32_t>(60, 1), 2, vec);
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    ASSERT_EQ(l.run(), 1);
    const int lanes = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(l.out(j).type, CNN_DT_INT8);
      EXPECT_EQ(direct_rig::codes_of(l.out(j)), std::vector<int32_t>(6, j == 0 ? 12 : 127));
      const int8_t* d = static_cast<const int8_t*>(l.out(j).gpu_data);
      // One channel still takes a whole group of lanes bytes per pixel. The code sits in byte 0 of
      // each of the 6 groups, and the rest must be written as 0.
      for (int i = 0; i < 6 * lanes; ++i) {
        if (i % lanes != 0) {
          ASSERT_EQ(d[i], 0) << i;
        }
      }
    }
  }
}

TEST(DummyDataRefusals, TextInputsAndOutputs) {
  for (const char* text : {"value:x", "value:1,value:y"}) {
    SCOPED_TRACE(text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("DummyData", text, 1, 2, 0), kModelErr);
  }
  const std::vector<float> x(16, 1.0f);
  direct_rig::Blob a = direct_rig::Blob::floats({1, 1, 4, 4}, x);
  const struct {
    const char* what;
    std::vector<cnn_blob*> inputs;
    int outputs;
  } cases[] = {
      {"two inputs", {&a.b, &a.b}, 2},
      {"one output", {&a.b}, 1},
      {"three outputs", {&a.b}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DummyData", "", (int32_t)c.inputs.size(), c.outputs, 0), 1);
    EXPECT_EQ(l.create(c.inputs, c.outputs), kModelErr);
  }
}

TEST(DummyDataForward, LaunchFailureReachesTheCaller) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("DummyData", "value:1", 1, 2, 0), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 2}, std::vector<float>(4));
  ASSERT_EQ(l.create({&in.b}, 2), 1);
  // The injected number 4 comes back in the low bits of the status. The second run returns 1, so a
  // failed launch leaves the instance usable.
  qdev::host_inject_launch_error(4);
  EXPECT_EQ(l.run(), (int32_t)0x86000004);
  EXPECT_EQ(l.run(), 1);
}

}  // namespace
