#pragma once
// Carving of a caller's work block into sub-blocks: each one preceded by an
// 8-byte gap and rounded up to 128 bytes. With a null base the same walk only
// measures, so one routine gives both the memory query and the layout.
#include <stdint.h>

inline int64_t code2d_align128(int64_t v) { return (v + 127) & ~(int64_t)127; }

struct Code2dCarver {
  uint8_t* base;
  int64_t at = 0;
  uint8_t* take(int64_t bytes) {
    at += 8;
    uint8_t* p = base != nullptr ? base + at : nullptr;
    at += code2d_align128(bytes);
    return p;
  }
  // Bytes walked, with the closing 8-byte gap.
  int64_t total() const { return at + 8; }
};
