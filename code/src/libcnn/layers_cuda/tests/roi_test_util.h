// Shared pieces of the ROI launcher tests: seeded data, Python list
// literals for the torchvision references, and int8 vec packing of a plain
// float image through the trim launchers' own layout rule.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testkit/python_ref.h"

namespace roi_test {

inline std::vector<float> uniform(size_t n, float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

inline std::string py_list(const std::vector<float>& v) { return direct_rig::python_list(v); }

// Byte offset of (n, c, hw) in vec4 (groups of 4) or vec32 packing.
inline int64_t vec_offset(int64_t n, int64_t c, int64_t hw, int64_t groups, int64_t HW,
                          bool vec32) {
  const int64_t g = vec32 ? 32 : 4;
  return ((n * groups + c / g) * HW + hw) * g + c % g;
}

// Plain int8 codes (N, C, HW) packed with zero padding channels.
inline std::vector<int8_t> pack(const std::vector<int8_t>& plain, int N, int C, int64_t HW,
                                bool vec32) {
  const int g = vec32 ? 32 : 4, groups = (C + g - 1) / g;
  std::vector<int8_t> out((size_t)N * groups * g * HW, 0);
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int64_t p = 0; p < HW; ++p)
        out[(size_t)vec_offset(n, c, p, groups, HW, vec32)] = plain[((size_t)n * C + c) * HW + p];
  return out;
}

inline std::vector<int8_t> unpack(const std::vector<int8_t>& packed, int N, int C, int64_t HW,
                                  bool vec32) {
  const int g = vec32 ? 32 : 4, groups = (C + g - 1) / g;
  std::vector<int8_t> out((size_t)N * C * HW);
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int64_t p = 0; p < HW; ++p)
        out[((size_t)n * C + c) * HW + p] = packed[(size_t)vec_offset(n, c, p, groups, HW, vec32)];
  return out;
}

}  // namespace roi_test
