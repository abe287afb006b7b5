#pragma once
// One operation of a vector type over whole arrays (n a multiple of the
// width), so that each road's results can be set beside the one-lane form's.
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "support/cpu/zrk_cpu.h"

namespace zrk_simd_test {

inline uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline float from_bits(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// The 256-bit road of these tests needs AVX2 and FMA on the processor itself.
inline bool wide_road() {
  int32_t avx = 0, fma = 0;
  zrkutil_cpu_hw_levels(nullptr, &avx, &fma);
  return avx >= 2 && fma == 1;
}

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

enum class I32Op { load_u8, load_u16, to_f32, trunc_f32, and_, store_u8_sat };

// The integer lanes' inputs and outputs, one element of each per position.
struct I32Arrays {
  const uint8_t* u8;
  const uint16_t* u16;
  const int32_t* a;
  const int32_t* b;
  const float* f;
  int32_t* out;
  float* fout;
  uint8_t* bytes;
};

template <typename I, typename F>
void apply_i32(I32Op op, const I32Arrays& t, int n) {
  for (int i = 0; i < n; i += I::width) {
    switch (op) {
      case I32Op::load_u8: I::storeu(t.out + i, I::load_u8(t.u8 + i)); break;
      case I32Op::load_u16: I::storeu(t.out + i, I::load_u16(t.u16 + i)); break;
      case I32Op::to_f32: F::storeu(t.fout + i, I::to_f32(I::loadu(t.a + i))); break;
      case I32Op::trunc_f32: I::storeu(t.out + i, I::trunc_f32(F::loadu(t.f + i))); break;
      case I32Op::and_: I::storeu(t.out + i, I::and_(I::loadu(t.a + i), I::loadu(t.b + i))); break;
      default: I::store_u8_sat(t.bytes + i, I::loadu(t.a + i)); break;
    }
  }
}

// The 128-bit integer road (simd_ops_sse.cpp, built for SSE4.2).
void apply_i32_x4(I32Op op, const I32Arrays& t, int n);

// The wide road (simd_ops_fma.cpp, built for AVX2 and FMA).
bool apply_f32_x8(F32Op op, const float* a, const float* b, const float* c, float* out, int n);
// The 128-bit fused form, which exists only where a file is built for FMA.
bool apply_fma_x4(const float* a, const float* b, const float* c, float* out, int n);
void apply_u8_x32(U8Op op, const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
float hsum_x8(const float* a);
void apply_i32_x8(I32Op op, const I32Arrays& t, int n);
// Aligned loads and stores round-trip 32-byte aligned arrays.
void copy_aligned_x8(const float* a, float* out, const uint8_t* b, uint8_t* bout);

// The lane moves and the fused negative form, over whole arrays as above.
template <typename V>
void apply_fnmadd(const float* a, const float* b, const float* c, float* out, int n) {
  for (int i = 0; i < n; i += V::width)
    V::storeu(out + i, V::fnmadd(V::loadu(a + i), V::loadu(b + i), V::loadu(c + i)));
}

// even[i] and odd[i] from the 2·n floats at p.
template <typename V>
void apply_even_odd(const float* p, float* even, float* odd, int n) {
  for (int i = 0; i < n; i += V::width) {
    V::storeu(even + i, V::load_even(p + 2 * i));
    V::storeu(odd + i, V::load_odd(p + 2 * i));
  }
}

// A width x width block, row-major, in place.
template <typename V>
void apply_transpose(float* m) {
  typename V::v r[V::width];
  for (int i = 0; i < V::width; ++i) r[i] = V::loadu(m + i * V::width);
  V::transpose(r);
  for (int i = 0; i < V::width; ++i) V::storeu(m + i * V::width, r[i]);
}

// All width lanes of load_lanes(q, first, n) to out; x's lanes through store_lanes to q.
template <typename V>
void apply_load_lanes(const float* q, int first, int n, float* out) {
  V::storeu(out, V::load_lanes(q, first, n));
}
template <typename V>
void apply_store_lanes(float* q, const float* x, int first, int n) {
  V::store_lanes(q, V::loadu(x), first, n);
}

// *p in every lane of out.
template <typename V>
void apply_bcast(const float* p, float* out) {
  V::storeu(out, V::bcast(p));
}

// The same on the wide road (false: not built for it).
void bcast_x8(const float* p, float* out);
bool fnmadd_x8(const float* a, const float* b, const float* c, float* out, int n);
void even_odd_x8(const float* p, float* even, float* odd, int n);
void transpose_x8(float* m);
void load_lanes_x8(const float* q, int first, int n, float* out);
void store_lanes_x8(float* q, const float* x, int first, int n);

}  // namespace zrk_simd_test
