// The attention decoders write output 0 on the host and the device alike:
// the host values, after checking that the device copy holds the same.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/net/cnn_base.h"

namespace attention_test {

inline std::vector<float> checked_host_floats(const cnn_blob& b) {
  const float* o = static_cast<const float*>(b.host_data);
  std::vector<float> v(o, o + (size_t)cnn_blob_count(&b));
  EXPECT_EQ(direct_rig::floats_of(b), v);
  return v;
}

}  // namespace attention_test
