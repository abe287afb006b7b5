#pragma once
// A plane inside a larger zeroed plane (with a guard page after it), so that
// any write outside the plane shows up as a non-zero byte in the margin.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support/zrk_types.h"
#include "testkit/plane.h"

namespace draw_test {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

class Window {
 public:
  Window(int width, int height, int margin = 16)
      : w_(width), h_(height), m_(margin), outer_(width + 2 * margin, height + 2 * margin) {
    outer_.fill(0);
  }
  uint8_t* data() { return &outer_.at(m_, m_); }
  int32_t pitch() const { return outer_.pitch(); }
  ZRK_SIZE size() const { return {w_, h_}; }
  uint8_t at(int x, int y) const { return outer_.at(x + m_, y + m_); }
  void clear() { outer_.fill(0); }

  Pixels set_pixels(uint8_t value = 255) const {
    Pixels out;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (at(x, y) == value) out.insert({x, y});
    return out;
  }
  // Nothing outside the plane changed, and nothing inside holds another value.
  ::testing::AssertionResult clean(uint8_t value = 255) const {
    for (int y = -m_; y < h_ + m_; ++y)
      for (int x = -m_; x < w_ + m_; ++x) {
        const bool in = x >= 0 && x < w_ && y >= 0 && y < h_;
        const uint8_t v = at(x, y);
        if ((!in && v != 0) || (in && v != 0 && v != value))
          return ::testing::AssertionFailure() << "byte " << int(v) << " at (" << x << ", " << y << ")";
      }
    return ::testing::AssertionSuccess();
  }

 private:
  int w_, h_, m_;
  zrk_test::PlaneU8 outer_;
};

}  // namespace draw_test
