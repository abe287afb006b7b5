// Boxes of the suppression benches: n inclusive integer corners gathered
// around `objects` centres, in a shuffled order, with distinct scores, so
// most are suppressed. Each box goes to add(x1, y1, x2, y2, score); rects
// gets the same boxes as Rect2d of width x2 - x1 + 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

template <class Add>
void nms_bench_boxes(int n, int objects, std::vector<cv::Rect2d>& rects, Add add) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> pos(0, 1000), size(20, 200), jitter(-12, 12);
  std::vector<std::array<int, 4>> centres((size_t)objects);
  for (auto& c : centres) c = {pos(rng), pos(rng), size(rng), size(rng)};
  std::vector<float> s((size_t)n);
  for (int i = 0; i < n; ++i) s[(size_t)i] = 0.05f + 0.95f * (float)(i + 1) / (float)(n + 1);
  std::shuffle(s.begin(), s.end(), rng);
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[rng() % (uint32_t)objects];
    const float x1 = (float)(c[0] + jitter(rng)), y1 = (float)(c[1] + jitter(rng));
    const float x2 = x1 + (float)(c[2] + jitter(rng)), y2 = y1 + (float)(c[3] + jitter(rng));
    add(x1, y1, x2, y2, s[(size_t)i]);
    rects.emplace_back(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  }
}
