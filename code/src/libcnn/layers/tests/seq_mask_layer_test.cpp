// SeqMask: a host mask of ones at the front of a fixed 640-value output,
// zeros behind it whatever the block held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

TEST(SeqMaskLayer, OnesThenZeros) {
  struct Case {
    std::string text;
    int ones;
  };
  const Case cases[] = {
      {"batch_size:3,max_length:4", 12},   {"batch_size:0,max_length:4", 0},
      {"batch_size:-2,max_length:-3", 0},  {"batch_size:64,max_length:10", 640},
      {"max_length:1,batch_size:5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("SeqMask", c.text, 0, 1), 1);
    ASSERT_EQ(l.create({}, 1), 1);
    const cnn_blob& out = l.out();
    ASSERT_EQ(out.ndims, 4);
    EXPECT_EQ(out.shape[0] * out.shape[1], 1);
    EXPECT_EQ(out.shape[2], 10);
    EXPECT_EQ(out.shape[3], 64);
    EXPECT_EQ(out.gpu_data, nullptr);
    float* m = static_cast<float*>(out.host_data);
    for (int e = 0; e < 640; ++e) m[e] = -7.0f;
    ASSERT_EQ(l.run(), 1);
    for (int e = 0; e < 640; ++e) ASSERT_EQ(m[e], e < c.ones ? 1.0f : 0.0f) << e;
  }
}

TEST(SeqMaskLayer, Refusals) {
  const struct {
    std::string text;
    int32_t status;
  } texts[] = {
      {"max_length:4", CNN_STATUS_NULL_PTR},
      {"batch_size:4", CNN_STATUS_NULL_PTR},
      {"batch_size:a,max_length:4", CNN_STATUS_MODEL_ERR},
      {"batch_size:4,max_length:", CNN_STATUS_MODEL_ERR},
  };
  for (const auto& t : texts) {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("SeqMask", t.text, 0, 1), t.status) << t.text;
  }
  // A mask larger than the output is refused when sized and created.
  direct_rig::Layer l;
  ASSERT_EQ(l.model("SeqMask", "batch_size:65,max_length:10", 0, 1), 1);
  EXPECT_EQ(l.create({}, 1), CNN_STATUS_MODEL_ERR);
}

}  // namespace
