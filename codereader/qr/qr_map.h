#pragma once
// A grid or pixel position through one projective cell.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// With da = a - T11, db = b - T12: X, Y, W from the forward rows (32-bit, wrapping), then
// X / W and Y / W rounded half away from zero plus the offsets. Returns false when W is 0,
// with each coordinate the largest or smallest 32-bit value by the sign of its numerator.
bool qr_transform_point(const QrRegionTransform* t, int32_t a, int32_t b, int32_t* x, int32_t* y);

// The same from X, Y, W already formed.
bool qr_transform_divide(const QrRegionTransform* t, int32_t X, int32_t Y, int32_t W, int32_t* x,
                         int32_t* y);

inline int32_t qr_wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t qr_wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t qr_wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t qr_clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
