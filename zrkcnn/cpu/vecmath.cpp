// Float32 vector helpers on 128-bit vectors (the x86-64 baseline), with the
// scalar tail computing the same expression per element.
#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/simd/simd_sse.h"
#include "zrkcnn/cpu/vecmath_body.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"

namespace {

// True when [out, out + count) shares a byte with [in, in + count).
bool overlaps(const float* out, const float* in, int32_t count) {
  // Works on integer addresses, since ordering pointers into separate arrays is not defined in
  // C++.
  const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
  // Count must be positive here, as a negative one would turn into a huge unsigned length; both
  // callers return early on count <= 0.
  const uintptr_t bytes = (uintptr_t)count * sizeof(float);
  // Ranges that merely touch do not overlap. With count = 20 and out one float past in, o = i + 4
  // lies below i + 80, so the answer is true.
  return o < i + bytes && i < o + bytes;
}

// out[k] = op(a[k], b[k]); vectors only when the output is apart from both
// inputs and there are at least `min_count` elements.
template <typename VecOp, typename ScalarOp>
void binary(int32_t count, const float* a, const float* b, float* out, VecOp vop, ScalarOp sop) {
  if (count <= 0) return;
  int32_t i = 0;
  // Overlap, including out equal to an input, goes to the scalar loop, where each store is visible
  // to the next load. Loading four elements at once would read values that earlier steps should
  // have replaced.
  if (count >= 8 && !overlaps(out, a, count) && !overlaps(out, b, count)) {
    for (; i + 4 <= count; i += 4)
      _mm_storeu_ps(out + i, vop(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  }
  // Handles the tail or, when vectors were ruled out, the whole range. Both operators must compute
  // the same expression, or an element's bits would depend on its position and on the count.
  for (; i < count; ++i) out[i] = sop(a[i], b[i]);
}

// One-input counterpart of binary, with the vector threshold chosen by the caller. Thresholds are
// 4 or more; with count = 7 and a threshold of 4, one vector covers elements 0 to 3 and the scalar
// loop the other three.
template <typename VecOp, typename ScalarOp>
void unary(int32_t count, int32_t min_count, const float* src, float* dst, VecOp vop,
           ScalarOp sop) {
  if (count <= 0) return;
  int32_t i = 0;
  if (count >= min_count && !overlaps(dst, src, count)) {
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, vop(_mm_loadu_ps(src + i)));
  }
  for (; i < count; ++i) dst[i] = sop(src[i]);
}

}  // namespace

extern "C" {

void zrkcnn_vec_add_channel(float* data, const float* values, int32_t h, int32_t w,
                            int32_t channels) {
  zrkcnn_vecmath::add_channel<zrk_simd::F32x4>(data, values, h, w, channels);
}

// Adds strictly from left to right, since float addition is not associative and splitting the sum
// into lanes would change its rounding. A count of zero or less gives 0.
float zrkcnn_vec_sum(int32_t count, const float* values) {
  float s = 0.0f;
  for (int32_t i = 0; i < count; ++i) s += values[i];
  return s;
}

void zrkcnn_vec_copy(int32_t count, const float* source, float* destination) {
  if (count <= 0) return;
  // memmove allows source and destination to overlap. The early return also keeps a negative count
  // from becoming an enormous size_t.
  std::memmove(destination, source, (size_t)count * sizeof(float));
}

void zrkcnn_vec_add(int32_t count, const float* a, const float* b, float* out) {
  binary(
      count, a, b, out, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); },
      [](float x, float y) { return x + y; });
}

void zrkcnn_vec_sub(int32_t count, const float* a, const float* b, float* out) {
  binary(
      count, a, b, out, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); },
      [](float x, float y) { return x - y; });
}

void zrkcnn_vec_mul(int32_t count, const float* a, const float* b, float* out) {
  binary(
      count, a, b, out, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); },
      [](float x, float y) { return x * y; });
}

// The epsilon is added to the divisor as it stands, sign included, so a zero divisor gives x /
// 1e-10f instead of infinity or NaN for ordinary x.
void zrkcnn_vec_div_eps(int32_t count, const float* a, const float* b, float* out) {
  const __m128 eps = _mm_set1_ps(1e-10f);
  binary(
      count, a, b, out, [eps](__m128 x, __m128 y) { return _mm_div_ps(x, _mm_add_ps(y, eps)); },
      [](float x, float y) { return x / (y + 1e-10f); });
}

void zrkcnn_vec_sqr(int32_t count, const float* source, float* destination) {
  unary(
      count, 8, source, destination, [](__m128 x) { return _mm_mul_ps(x, x); },
      [](float x) { return x * x; });
}

void zrkcnn_vec_sqrt(int32_t count, const float* source, float* destination) {
  unary(
      count, 4, source, destination, [](__m128 x) { return _mm_sqrt_ps(x); },
      [](float x) { return std::sqrt(x); });
}

void zrkcnn_vec_scale(int32_t count, float factor, float* data) {
  if (count <= 0) return;
  const __m128 f = _mm_set1_ps(factor);
  int32_t i = 0;
  // Each vector is stored where it was loaded from, so working in place needs no overlap check.
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(data + i, _mm_mul_ps(f, _mm_loadu_ps(data + i)));
  for (; i < count; ++i) data[i] = factor * data[i];
}

void zrkcnn_vec_set(int32_t count, float value, float* data) {
  if (count <= 0) return;
  const __m128 v = _mm_set1_ps(value);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(data + i, v);
  for (; i < count; ++i) data[i] = value;
}

int32_t zrkcnn_in_range(int32_t a, int32_t b) { return a >= 0 && a < b ? 1 : 0; }

// Plain row-by-column product of row-major matrices. C must not overlap A or B, because entries
// are written while later ones still read the inputs. K <= 0 leaves each sum empty and fills C
// with zeros.
void zrkcnn_small_gemm(int32_t M, int32_t N, int32_t K, const float* A, const float* B, float* C) {
  if (M <= 0 || N <= 0) return;
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      float s = 0.0f;
      // Indices are widened before multiplying: i = 50000 with K = 50000 gives 2.5e9, beyond
      // int32_t.
      for (int32_t k = 0; k < K; ++k) s += A[(int64_t)i * K + k] * B[(int64_t)k * N + j];
      C[(int64_t)i * N + j] = s;
    }
  }
}

// A large negative x makes the exponential infinite and the result 0, so neither end of the range
// yields NaN.
float zrkcnn_sigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

// Replaces the values with their softmax and reports the position of the largest. The index is
// written only when some value exceeds -FLT_MAX, so the caller must set it beforehand if the input
// may be empty or all NaN.
void zrkcnn_softmax_argmax(float* values, int32_t count, int32_t* out_index) {
  if (count <= 0) return;
  float max = -FLT_MAX;
  for (int32_t i = 0; i < count; ++i) {
    // The strict comparison keeps the first of equal maxima and is false for NaN.
    if (values[i] > max) {
      max = values[i];
      *out_index = i;
    }
  }
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    // Subtracting the maximum makes the largest exponent 0, so finite inputs cannot overflow:
    // exp(100) exceeds float, while 100 and 99 become 1 and about 0.37.
    values[i] = std::exp(values[i] - max);
    sum += values[i];
  }
  for (int32_t i = 0; i < count; ++i) values[i] = values[i] / sum;
}

}  // extern "C"
