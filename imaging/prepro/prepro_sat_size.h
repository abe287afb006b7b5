#pragma once
// Scratch-size arithmetic that saturates at UINT64_MAX, so an impossible
// request reads as "too large" instead of wrapping to a small size.
#include <stdint.h>

namespace zrkprepro {

// Internal linkage: files built for different instruction sets include this.
namespace {

// Rounded up to a multiple of 128.
inline uint64_t r128(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

}  // namespace zrkprepro
