#pragma once
// Denormal-heavy inputs and the floating-point modes a caller may leave on its
// thread around an engine's calls, for tests that an engine's results do not
// depend on its thread count or on the thread that made its pool.
#include <fenv.h>
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

namespace zrk_test {

constexpr uint32_t kFtzDaz = 0x8040u;  // flush-to-zero (bit 15), denormals-are-zero (bit 6)

// A c x h x w input in bands of 8 rows, by turns: denormals; small normals
// whose tenths are denormal; values near 1e-20, whose products with weights
// near 1e-19 are denormal; values in [-100, 5], whose sigmoid is denormal
// below about -87.3.
inline std::vector<float> denormal_heavy(int c, int h, int w, uint32_t seed) {
  std::vector<float> v((size_t)c * h * w);
  uint32_t s = seed * 2654435761u + 1u;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    const float u = (float)(s >> 8) / 16777216.0f;  // [0, 1)
    const float sign = (s & 1) ? -1.0f : 1.0f;
    switch ((i / (size_t)w % (size_t)h) / 8 % 4) {
      case 0: v[i] = sign * (1.0f + 999.0f * u) * 1e-42f; break;
      case 1: v[i] = sign * (1.0f + 9.0f * u) * 1e-37f; break;
      case 2: v[i] = sign * (0.5f + u) * 1e-20f; break;
      default: v[i] = -100.0f + 105.0f * u; break;
    }
  }
  return v;
}

// Weights near ±1e-19, so that their products with the 1e-20 band are denormal.
inline std::vector<float> tiny_weights(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed * 2246822519u + 7u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = ((s & 1) ? -1.0f : 1.0f) * (0.5f + (float)(s >> 8) / 16777216.0f) * 1e-19f;
  }
  return v;
}

inline size_t denormal_count(const std::vector<float>& v) {
  size_t n = 0;
  for (float x : v) n += std::fpclassify(x) == FP_SUBNORMAL;
  return n;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

// The modes a caller leaves on its thread before an engine's Create and
// before its Process: a rounding direction (fesetround) and whether
// flush-to-zero and denormals-are-zero are set.
struct FloatMode {
  int round;
  bool flush;
};

struct FloatModeRow {
  const char* name;
  FloatMode create, process;
};

inline const std::vector<FloatModeRow>& float_mode_rows() {
  static const std::vector<FloatModeRow> rows = {
      {"default", {FE_TONEAREST, false}, {FE_TONEAREST, false}},
      {"flush set before Process", {FE_TONEAREST, false}, {FE_TONEAREST, true}},
      {"flush set before Create, cleared before Process",
       {FE_TONEAREST, true},
       {FE_TONEAREST, false}},
      {"toward zero set before Process", {FE_TONEAREST, false}, {FE_TOWARDZERO, false}},
      {"toward zero set before Create, nearest before Process",
       {FE_TOWARDZERO, false},
       {FE_TONEAREST, false}},
  };
  return rows;
}

// Sets `m` on the calling thread.
inline void set_float_mode(const FloatMode& m) {
  fesetround(m.round);
  const uint32_t csr = _mm_getcsr();
  _mm_setcsr(m.flush ? csr | kFtzDaz : csr & ~kFtzDaz);
}

// Puts the calling thread's modes back as they were when it was made.
class FloatModeScope {
 public:
  FloatModeScope() : round_(fegetround()), csr_(_mm_getcsr()) {}
  ~FloatModeScope() {
    fesetround(round_);
    _mm_setcsr(csr_);
  }
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  int round_;
  uint32_t csr_;
};

// x[i] times the factor of its channel (planes of `plane` values), computed
// here in mode `m`: the reference of a per-channel scale.
inline std::vector<float> scaled_in_mode(const std::vector<float>& x,
                                         const std::vector<float>& factors, size_t plane,
                                         const FloatMode& m) {
  FloatModeScope keep;
  set_float_mode(m);
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    volatile float a = x[i], f = factors[i / plane % factors.size()];
    y[i] = a * f;
  }
  return y;
}

// max(x, 0) + slope · min(x, 0) element by element, computed here in mode `m`.
inline std::vector<float> relu_in_mode(const std::vector<float>& x, float slope,
                                       const FloatMode& m) {
  FloatModeScope keep;
  set_float_mode(m);
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    volatile float a = x[i], s = slope;
    y[i] = a > 0.0f ? a : a * s;
  }
  return y;
}

// The size of the rows' single-layer nets (large enough for every layer to
// split over its workers), the factors of their Scale, and the formulas of
// their per-element layers in a mode.
constexpr int32_t kModeC = 3, kModeH = 160, kModeW = 160;
inline const std::vector<float>& mode_factors() {
  static const std::vector<float> f = {0.1f, 1e-3f, 0.7f};
  return f;
}
inline std::vector<float> relu_formula(const std::vector<float>& x, const FloatMode& m) {
  return relu_in_mode(x, 0.0f, m);
}
inline std::vector<float> sloped_relu_formula(const std::vector<float>& x, const FloatMode& m) {
  return relu_in_mode(x, 0.1f, m);
}
inline std::vector<float> scale_formula(const std::vector<float>& x, const FloatMode& m) {
  return scaled_in_mode(x, mode_factors(), (size_t)kModeH * kModeW, m);
}

}  // namespace zrk_test
