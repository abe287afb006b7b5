// Small pieces the recurrent-layer tests share: a parameter file's bytes for
// the direct rig, and reproducible pseudo-random values.
#pragma once

#include <cstdint>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace rnn_test {

inline std::vector<uint8_t> param_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// n values in [-scale, scale) from a linear congruential stream whose start
// is mult * (seed + 1); each test keeps its own mult so its data stay put.
inline std::vector<float> lcg_values(int64_t n, uint32_t mult, int seed, float scale) {
  std::vector<float> v((size_t)n);
  uint32_t s = mult * (uint32_t)(seed + 1);
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = scale * ((float)(s >> 8) / (float)(1u << 24) * 2.0f - 1.0f);
  }
  return v;
}

}  // namespace rnn_test
