#pragma once
// Carving of a caller's work block into sub-blocks: each one preceded by an
// 8-byte gap and rounded up to 128 bytes. With a null base the same walk only
// measures, so one routine gives both the memory query and the layout.
#include <stdint.h>

inline int64_t code2d_align128(int64_t v) { return (v + 127) & ~(int64_t)127; }

// Bytes from p up to the next 8-byte boundary. Every layout ends on a spare
// 8-byte gap, so all its blocks may move up by this much: a caller's block at
// any address is carved into 8-aligned blocks without asking for more bytes.
inline int64_t code2d_align8_lead(const void* p) {
  return (int64_t)((8u - ((uintptr_t)p & 7u)) & 7u);
}

struct Code2dCarver {
  uint8_t* base;
  int64_t at = 0;
  uint8_t* take(int64_t bytes) {
    at += 8;
    uint8_t* p = base != nullptr ? base + code2d_align8_lead(base) + at : nullptr;
    at += code2d_align128(bytes);
    return p;
  }
  // Bytes walked, with the closing 8-byte gap.
  int64_t total() const { return at + 8; }
};
