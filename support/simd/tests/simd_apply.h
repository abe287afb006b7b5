#pragma once
// One operation of a vector type over whole arrays (n a multiple of the
// width), so that each road's results can be set beside the one-lane form's.
#include <stdint.h>

#include <type_traits>

namespace zrk_simd_test {

enum class F32Op { add, sub, mul, div, fma, min, max, sel_gt, sel_le, sel_nan, sel_or };
enum class U8Op { add, adds, min, max };

template <typename V, typename = void>
struct has_fma : std::false_type {};
template <typename V>
struct has_fma<V, decltype((void)V::fma(V::zero(), V::zero(), V::zero()))> : std::true_type {};

// False when V has no such operation.
template <typename V>
bool apply_f32(F32Op op, const float* a, const float* b, const float* c, float* out, int n) {
  for (int i = 0; i < n; i += V::width) {
    const typename V::v x = V::loadu(a + i), y = V::loadu(b + i), z = V::loadu(c + i);
    typename V::v r;
    switch (op) {
      case F32Op::add: r = V::add(x, y); break;
      case F32Op::sub: r = V::sub(x, y); break;
      case F32Op::mul: r = V::mul(x, y); break;
      case F32Op::div: r = V::div(x, y); break;
      case F32Op::fma:
        if constexpr (has_fma<V>::value) {
          r = V::fma(x, y, z);
        } else {
          return false;
        }
        break;
      case F32Op::min: r = V::min(x, y); break;
      case F32Op::max: r = V::max(x, y); break;
      case F32Op::sel_gt: r = V::select(V::gt(x, y), x, z); break;
      case F32Op::sel_le: r = V::select(V::le(x, y), z, y); break;
      case F32Op::sel_nan: r = V::select(V::is_nan(x), z, y); break;
      default: r = V::select(V::or_(V::gt(x, y), V::is_nan(y)), x, z); break;
    }
    V::storeu(out + i, r);
  }
  return true;
}

template <typename V>
void apply_u8(U8Op op, const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  for (int i = 0; i < n; i += V::width) {
    const typename V::v x = V::loadu(a + i), y = V::loadu(b + i);
    typename V::v r;
    switch (op) {
      case U8Op::add: r = V::add(x, y); break;
      case U8Op::adds: r = V::adds(x, y); break;
      case U8Op::min: r = V::min(x, y); break;
      default: r = V::max(x, y); break;
    }
    V::storeu(out + i, r);
  }
}

// The wide road (simd_ops_fma.cpp, built for AVX2 and FMA).
bool apply_f32_x8(F32Op op, const float* a, const float* b, const float* c, float* out, int n);
void apply_u8_x32(U8Op op, const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
float hsum_x8(const float* a);
// Aligned loads and stores round-trip 32-byte aligned arrays.
void copy_aligned_x8(const float* a, float* out, const uint8_t* b, uint8_t* bout);

}  // namespace zrk_simd_test
