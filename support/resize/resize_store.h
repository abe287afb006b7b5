#pragma once
// Final stores of the resize family. Internal linkage: this header is included
// by translation units built with different instruction-set flags.
#include <stdint.h>

#include <type_traits>

namespace {
namespace resize_store {

// Round half away from zero in double. NaN gives 0.
inline double round_away(double v) { return v < 0.0 ? v - 0.5 : v + 0.5; }

// 0 ... 255: 0 below 0.5, 255 from 254.5 on, else the rounded value.
struct U8 {
  static uint8_t apply(float sum) {
    const double v = sum;
    if (!(v >= 0.5)) return 0;
    if (v >= 254.5) return 255;
    return (uint8_t)(int32_t)(v + 0.5);
  }
};

// Rounded, then cut to 16 bits without clamping (the wrap is the documented
// behaviour). Values outside the 32-bit range give the processor's
// out-of-range result, INT32_MIN, whose low 16 bits are 0.
template <typename T>
struct Wrap16 {
  static T apply(float sum) {
    const double r = round_away(sum);
    if (!(r > -2147483649.0 && r < 2147483648.0)) return (T)0;
    return (T)(uint16_t)(uint32_t)(int32_t)r;
  }
};

// Rounded and held to the element's range (the float sum of a full-scale
// plane can land just past it); NaN gives 0.
template <typename T>
struct Saturate32 {
  static T apply(float sum) {
    constexpr double lo = (double)(T)(std::is_signed<T>::value ? INT32_MIN : 0);
    constexpr double hi = (double)(T)(std::is_signed<T>::value ? INT32_MAX : UINT32_MAX);
    const double r = round_away(sum);
    if (r != r) return (T)0;
    if (r <= lo) return (T)lo;
    if (r >= hi) return (T)hi;
    return (T)(int64_t)r;
  }
};

template <typename T>
struct Plain {
  static T apply(T sum) { return sum; }
};

}  // namespace resize_store
}  // namespace
