#pragma once
// Read-only view of a model buffer in its stored form: a buffer whose first
// four bytes are 0xFF is read through the marked form's rotation (its lead
// bytes as zero). Reads outside the buffer are never made.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libcnn/net/cnn_model_crypt.h"

namespace zrkcnn_flaw {

struct model_view {
  const uint8_t* p;
  uint64_t n;
  bool marked;

  static model_view of(const uint8_t* p, uint64_t n) {
    namespace crypt = cnn_model_crypt;
    bool m = n >= crypt::kMarkSize;
    for (uint64_t i = 0; m && i < crypt::kMarkSize; ++i) m = p[i] == crypt::kMarkByte;
    return {p, n, m};
  }

  uint8_t at(uint64_t i) const {
    if (!marked) return p[i];
    return i < cnn_model_crypt::kMarkSize ? 0 : cnn_model_crypt::unmark_byte(p[i]);
  }

  template <size_t N>
  bool match(uint64_t i, const char (&key)[N]) const {
    const uint64_t len = N - 1;
    if (len > n || i > n - len) return false;
    for (uint64_t k = 0; k < len; ++k)
      if (at(i + k) != (uint8_t)key[k]) return false;
    return true;
  }

  // Little-endian i32 at i (the caller checked i + 4 <= n).
  int32_t i32(uint64_t i) const {
    const uint32_t v = (uint32_t)at(i) | (uint32_t)at(i + 1) << 8 | (uint32_t)at(i + 2) << 16 |
                       (uint32_t)at(i + 3) << 24;
    return (int32_t)v;
  }

  // A C decimal integer (blanks, sign, digits) read inside the buffer;
  // saturated to the 32-bit range.
  int32_t int_at(uint64_t i) const {
    while (i < n && (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r'))) ++i;
    bool neg = false;
    if (i < n && (at(i) == '+' || at(i) == '-')) neg = at(i++) == '-';
    int64_t v = 0;
    for (; i < n && at(i) >= '0' && at(i) <= '9'; ++i) {
      v = v * 10 + (at(i) - '0');
      if (v > (int64_t)INT32_MAX + 1) v = (int64_t)INT32_MAX + 1;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return (int32_t)v;
  }

  // A C decimal real from at most the 4 bytes at i.
  float real_at(uint64_t i) const {
    char text[5] = {};
    for (uint64_t k = 0; k < 4 && i + k < n; ++k) text[k] = (char)at(i + k);
    return (float)atof(text);
  }

  template <size_t N>
  int32_t int_after(uint64_t i, const char (&)[N]) const {
    return int_at(i + N - 1);
  }
  template <size_t N>
  float real_after(uint64_t i, const char (&)[N]) const {
    return real_at(i + N - 1);
  }
};

}  // namespace zrkcnn_flaw
