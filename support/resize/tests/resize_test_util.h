#pragma once
// Helpers shared by the resize tests: work buffers, pools, the version table
// of the 8-bit resize, and a double-precision reference of the filters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace resize_test {

using zrk_test::GuardBuffer;
using zrk_test::Plane;
using zrk_test::PlaneU8;

inline uint64_t mem_size_u8(ZRK_SIZE s, ZRK_SIZE d) {
  uint64_t b = 0;
  zrkutil_resize_mem_size_u8(s, d, &b);
  return b;
}
inline uint64_t mem_size_f64(ZRK_SIZE s, ZRK_SIZE d) {
  uint64_t b = 0;
  zrkutil_resize_mem_size_f64(s, d, &b);
  return b;
}

// Work buffers of exactly the reported size, ending at a guard page.
inline GuardBuffer work_u8(ZRK_SIZE s, ZRK_SIZE d) { return GuardBuffer(mem_size_u8(s, d)); }
inline GuardBuffer work_f64(ZRK_SIZE s, ZRK_SIZE d) { return GuardBuffer(mem_size_f64(s, d)); }

inline std::string size_name(ZRK_SIZE s, ZRK_SIZE d) {
  std::ostringstream os;
  os << s.width << "x" << s.height << " -> " << d.width << "x" << d.height;
  return os.str();
}

using Pool = zrk_test::Pool;

inline ZRKTHREAD_HANDLE pool_of(int threads) {
  static Pool p3(3), p15(15);
  return threads == 3 ? p3.get() : threads == 15 ? p15.get() : nullptr;
}

using ResizeU8 = std::function<void(const uint8_t*, int32_t, ZRK_SIZE, uint8_t*, int32_t,
                                     ZRK_SIZE, int32_t, void*)>;

// One road of the 8-bit resize. `scalar_width`: widths up to it go to the
// scalar member (0 for the scalar member itself).
struct VersionU8 {
  std::string name;
  ResizeU8 fn;
  int scalar_width;
};

inline ResizeU8 pooled(void (*fn)(const uint8_t*, int32_t, ZRK_SIZE, uint8_t*, int32_t, ZRK_SIZE,
                                  int32_t, void*, int32_t, ZRKTHREAD_HANDLE),
                       int32_t threads, ZRKTHREAD_HANDLE pool) {
  return [=](const uint8_t* s, int32_t sp, ZRK_SIZE ss, uint8_t* d, int32_t dp, ZRK_SIZE ds,
             int32_t type, void* work) { fn(s, sp, ss, d, dp, ds, type, work, threads, pool); };
}

// The roads this processor can run: the SSE forms need SSE4.2, the 8-bit AVX
// forms AVX2 and the float AVX form AVX.
inline bool sse_here() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Sse42); }
inline bool avx2_here() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma); }
inline bool avx_here() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx); }

// Every vector and pool road that runs here, with the thread counts 1, 3 and
// 15, a count of -1 (above 1 when taken unsigned) and a missing pool; the SSE
// road first, then (where it runs) the AVX road.
inline std::vector<VersionU8> vector_versions() {
  std::vector<VersionU8> v;
  const bool sse = sse_here(), avx = avx2_here();
  if (sse) v.push_back({"sse", zrkutil_resize_u8_sse, 16});
  if (avx) v.push_back({"avx", zrkutil_resize_u8_avx, 32});
  for (int t : {1, 3, 15}) {
    if (sse)
      v.push_back({"sse_mt" + std::to_string(t), pooled(zrkutil_resize_u8_sse_mt, t, pool_of(t)),
                   16});
    if (avx)
      v.push_back({"avx_mt" + std::to_string(t), pooled(zrkutil_resize_u8_avx_mt, t, pool_of(t)),
                   32});
  }
  if (sse) {
    v.push_back({"sse_mt-1", pooled(zrkutil_resize_u8_sse_mt, -1, pool_of(3)), 16});
    v.push_back({"sse_mt15_nopool", pooled(zrkutil_resize_u8_sse_mt, 15, nullptr), 16});
  }
  if (avx) {
    v.push_back({"avx_mt-1", pooled(zrkutil_resize_u8_avx_mt, -1, pool_of(15)), 32});
    v.push_back({"avx_mt15_nopool", pooled(zrkutil_resize_u8_avx_mt, 15, nullptr), 32});
  }
  return v;
}

using ResizeF32 = void (*)(const float*, int32_t, ZRK_SIZE, float*, int32_t, ZRK_SIZE, int32_t,
                           void*);
struct VersionF32 {
  const char* name;
  ResizeF32 fn;
};

// The float vector forms that run here.
inline std::vector<VersionF32> f32_vector_versions() {
  std::vector<VersionF32> v;
  if (sse_here()) v.push_back({"f32_sse", zrkutil_resize_f32_sse});
  if (avx_here()) v.push_back({"f32_avx", zrkutil_resize_f32_avx});
  return v;
}

inline std::vector<VersionU8> all_versions() {
  std::vector<VersionU8> v{{"scalar", zrkutil_resize_u8, 0}};
  for (auto& x : vector_versions()) v.push_back(x);
  return v;
}

inline const int kFilters[] = {ZRK_RESIZE_BOX, ZRK_RESIZE_LINEAR, ZRK_RESIZE_CUBIC,
                               ZRK_RESIZE_LANCZOS2, ZRK_RESIZE_LANCZOS3};

// ---- double-precision reference of the filters ----------------------------------

inline double ref_kernel(int type, double x) {
  const double pi = M_PI, eps = 1.1920929e-7;
  const double t = std::fabs(x);
  switch (type) {
    case ZRK_RESIZE_BOX: return (x >= -0.5 && x < 0.5) ? 1.0 : 0.0;
    case ZRK_RESIZE_CUBIC:
      if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
      if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
      return 0;
    case ZRK_RESIZE_LANCZOS2:
      if (t >= 2) return 0;
      return (std::sin(pi * x / 2) * std::sin(pi * x) + eps) / (pi * x * pi * x * 0.5 + eps);
    case ZRK_RESIZE_LANCZOS3:
      if (t >= 3) return 0;
      return (std::sin(pi * x / 3) * std::sin(pi * x) + eps) / (pi * x * pi * x / 3 + eps);
    default: return t < 1 ? 1 - t : 0;
  }
}

inline double ref_support(int type) {
  switch (type) {
    case ZRK_RESIZE_BOX: return 1;
    case ZRK_RESIZE_CUBIC:
    case ZRK_RESIZE_LANCZOS2: return 4;
    case ZRK_RESIZE_LANCZOS3: return 6;
    default: return 2;
  }
}

struct RefTap {
  int index;
  double weight;
};

// Per output sample its taps: centres aligned, the kernel widened by the
// shrink factor, edge samples repeated, each row normalised. Tap positions and
// kernel arguments are formed in single precision, as the resize forms them
// (the box filter's edges fall exactly on a tap for some sizes, and there the
// float rounding decides); kernel values and every sum are double.
inline std::vector<std::vector<RefTap>> ref_axis(int S, int D, int type) {
  const float s = (float)D / (float)S;
  float c = (float)ref_support(type), q = 1.0f;
  if (D < S) {
    c = c / s;
    q = 1.0f / s;
  }
  const int T = (int)std::ceil(c) + 2;
  std::vector<std::vector<RefTap>> rows(D);
  for (int d = 0; d < D; ++d) {
    const float x = ((float)d + 0.5f) / s - 0.5f;
    const int j0 = (int)std::floor(x - c * 0.5f);
    double sum = 0;
    for (int t = 0; t < T; ++t) {
      const int j = j0 + t;
      const double w = ref_kernel(type, (double)((x - (float)j) / q));
      rows[d].push_back({j < 0 ? 0 : (j >= S ? S - 1 : j), w});
      sum += w;
    }
    for (auto& tap : rows[d]) tap.weight /= sum;
  }
  return rows;
}

// The exact (double) resized values, row-major dh x dw.
template <typename T>
std::vector<double> ref_resize(const Plane<T>& src, int dw, int dh, int type) {
  const int sw = src.width(), sh = src.height();
  const auto v = ref_axis(sh, dh, type), h = ref_axis(sw, dw, type);
  std::vector<double> mid((size_t)dh * sw, 0.0), out((size_t)dh * dw, 0.0);
  for (int r = 0; r < dh; ++r)
    for (const auto& tap : v[r])
      for (int x = 0; x < sw; ++x) mid[(size_t)r * sw + x] += tap.weight * src.at(x, tap.index);
  for (int r = 0; r < dh; ++r)
    for (int y = 0; y < dw; ++y) {
      double s = 0;
      for (const auto& tap : h[y]) s += tap.weight * mid[(size_t)r * sw + tap.index];
      out[(size_t)r * dw + y] = s;
    }
  return out;
}

inline int round_clamp_u8(double v) {
  const double r = std::floor(v + 0.5);
  return r < 0 ? 0 : (r > 255 ? 255 : (int)r);
}

}  // namespace resize_test
