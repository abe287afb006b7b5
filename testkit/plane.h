#pragma once
// Synthetic 2-D planes for tests: padded pitches, guard page after the last
// byte of the last row, and OpenCV views.
#include <stdint.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>

#include "support/zrk_types.h"
#include "testkit/guard_buffer.h"

namespace zrk_test {

template <typename T>
class Plane {
 public:
  // pitch in elements; 0 means width + padding elements. The guard page sits
  // right after element (height - 1) * pitch + width - 1.
  Plane(int width, int height, int pitch = 0, int padding = 7)
      : width_(width), height_(height), pitch_(pitch > 0 ? pitch : width + padding),
        buf_(bytes_for(width, height, pitch_), alignof(T)) {
    for (size_t i = 0; i < buf_.size(); ++i) buf_.data()[i] = 0xA5;
  }

  T* data() { return buf_.as<T>(); }
  const T* data() const { return reinterpret_cast<const T*>(buf_.data()); }
  T* row(int y) { return data() + (ptrdiff_t)y * pitch_; }
  const T* row(int y) const { return data() + (ptrdiff_t)y * pitch_; }
  T& at(int x, int y) { return row(y)[x]; }
  T at(int x, int y) const { return row(y)[x]; }
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }  // elements
  int pitch_bytes() const { return pitch_ * (int)sizeof(T); }
  ZRK_SIZE size() const { return ZRK_SIZE{width_, height_}; }

  void fill(T v) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) at(x, y) = v;
  }
  // Uniform random values in [lo, hi] from a fixed seed.
  void randomize(uint32_t seed, double lo, double hi) {
    std::mt19937 rng(seed);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        if constexpr (std::is_floating_point<T>::value) {
          std::uniform_real_distribution<double> d(lo, hi);
          at(x, y) = (T)d(rng);
        } else {
          std::uniform_int_distribution<long long> d((long long)lo, (long long)hi);
          at(x, y) = (T)d(rng);
        }
      }
  }
  // A view of the plane (no copy); the padding is not part of the view.
  cv::Mat mat() { return cv::Mat(height_, width_, cv_type(), data(), (size_t)pitch_bytes()); }
  cv::Mat clone_mat() const { return const_cast<Plane*>(this)->mat().clone(); }

  static int cv_type() {
    if (std::is_same<T, uint8_t>::value) return CV_8UC1;
    if (std::is_same<T, int8_t>::value) return CV_8SC1;
    if (std::is_same<T, uint16_t>::value) return CV_16UC1;
    if (std::is_same<T, int16_t>::value) return CV_16SC1;
    if (std::is_same<T, int32_t>::value || std::is_same<T, uint32_t>::value) return CV_32SC1;
    if (std::is_same<T, float>::value) return CV_32FC1;
    if (std::is_same<T, double>::value) return CV_64FC1;
    return CV_8UC(sizeof(T));
  }

 private:
  static size_t bytes_for(int w, int h, int pitch) {
    if (w <= 0 || h <= 0) return sizeof(T);
    return ((size_t)(h - 1) * (size_t)pitch + (size_t)w) * sizeof(T);
  }
  int width_, height_, pitch_;
  GuardBuffer buf_;
};

using PlaneU8 = Plane<uint8_t>;

// cv::Mat view of plane k of an image record: width × height bytes of
// `channels` bytes per pixel, at the record's pitch.
cv::Mat image_plane_mat(const ZRK_IMAGE& img, int k, int width, int height, int channels = 1);

// A format-1 image record over a plane.
ZRK_IMAGE mono_image(PlaneU8& p);

// Two planes differ nowhere; on failure the message names the first pixel.
::testing::AssertionResult planes_equal(const cv::Mat& a, const cv::Mat& b);
// Largest absolute difference of two single-channel planes.
double max_abs_diff(const cv::Mat& a, const cv::Mat& b);

}  // namespace zrk_test
