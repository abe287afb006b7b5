#pragma once
// Stable orders through the typed sorts (shared by the hull and the
// detection suppression).
#include <stdint.h>
#include <string.h>

namespace zrkcnn_det {

// Order-preserving map of a float to an unsigned key; -0 maps like 0. NaN is
// not handled here (callers map it themselves).
inline uint32_t float_key(float v) {
  if (v == 0.0f) v = 0.0f;
  uint32_t b;
  memcpy(&b, &v, 4);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

inline uint32_t int_key(int32_t v) { return (uint32_t)v ^ 0x80000000u; }

// perm[r] = index of the key of rank r, ascending, equal keys in index order.
// sorted and cursor are n-entry work arrays. keys is read only.
void stable_order(const uint32_t* keys, int32_t n, uint32_t* sorted, int32_t* cursor,
                  int32_t* perm);

}  // namespace zrkcnn_det
