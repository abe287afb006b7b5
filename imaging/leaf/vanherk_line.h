#pragma once
// One line of a running maximum or minimum over windows of k elements in
// constant time per element (van Herk / Gil-Werman), shared by the float
// maximum filter of this library and the 8-bit grey filters built on it.
//
// Output i is the extreme of line elements i - r .. i - r + k - 1 (0 <= r < k,
// k >= 1); positions off the line hold `fill`, which must be neutral for the
// operation. The line is laid out in a buffer of vh_padded(n, k) elements
// (r fills, the n elements, fills up to the end), cut into blocks of k; a
// holds the running extremes from each block's start, s those from each
// block's end, and output i = pick(s[i], a[i + k - 1]).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace zrkleaf {

// pick(element, running value): the second operand wins unless the first is
// strictly better, in the same order everywhere, so that NaNs and signed zeros
// of the float filter settle the same way whatever the caller.
struct VhMax {
  template <typename T>
  static T pick(T a, T b) {
    return a > b ? a : b;
  }
};
struct VhMin {
  template <typename T>
  static T pick(T a, T b) {
    return a < b ? a : b;
  }
};

// n + k - 1 rounded up to a multiple of k.
inline int32_t vh_padded(int32_t n, int32_t k) {
  return (int32_t)(((int64_t)n + 2 * (int64_t)k - 2) / k * k);
}

// r fills, the n elements (stride in elements), then fills up to L.
template <typename T, void (*Fill)(T, T*, int32_t)>
void vh_gather(const T* line, ptrdiff_t stride, int32_t n, T* buf, int32_t L, int32_t r, T fill) {
  Fill(fill, buf, r);
  if (stride == 1) {
    memcpy(buf + r, line, (size_t)n * sizeof(T));
  } else {
    for (int32_t i = 0; i < n; ++i) buf[r + i] = line[(ptrdiff_t)i * stride];
  }
  Fill(fill, buf + r + n, L - n - r);
}

// Running extremes within each block of k, from the block's start.
template <typename T, typename Op>
void vh_prefix(T* buf, int32_t blocks, int32_t k) {
  for (int32_t b = 0; b < blocks; ++b) {
    T* p = buf + (ptrdiff_t)b * k;
    T run = p[0];
    for (int32_t i = 1; i < k; ++i) p[i] = run = Op::pick(p[i], run);
  }
}

// Running extremes within each block of k, from the block's end.
template <typename T, typename Op>
void vh_suffix(T* buf, int32_t blocks, int32_t k) {
  for (int32_t b = 0; b < blocks; ++b) {
    T* p = buf + (ptrdiff_t)b * k;
    T run = p[k - 1];
    for (int32_t i = k - 2; i >= 0; --i) p[i] = run = Op::pick(p[i], run);
  }
}

template <typename T, typename Op>
void vh_merge(const T* prefix, const T* suffix, T* out, ptrdiff_t out_stride, int32_t n,
              int32_t k) {
  const T* pk = prefix + (k - 1);
  if (out_stride == 1) {
    for (int32_t i = 0; i < n; ++i) out[i] = Op::pick(suffix[i], pk[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) out[(ptrdiff_t)i * out_stride] = Op::pick(suffix[i], pk[i]);
  }
}

// The whole line into out; a and s hold vh_padded(n, k) elements each and
// share nothing with line or out, so out may be line. n >= 1, k >= 1,
// 0 <= r < k.
template <typename T, typename Op, void (*Fill)(T, T*, int32_t)>
void vh_line(const T* line, ptrdiff_t stride, T* out, ptrdiff_t out_stride, int32_t n, int32_t k,
             int32_t r, T fill, T* a, T* s) {
  const int32_t L = vh_padded(n, k);
  vh_gather<T, Fill>(line, stride, n, a, L, r, fill);
  memcpy(s, a, (size_t)L * sizeof(T));
  vh_prefix<T, Op>(a, L / k, k);
  vh_suffix<T, Op>(s, L / k, k);
  vh_merge<T, Op>(a, s, out, out_stride, n, k);
}

}  // namespace zrkleaf
