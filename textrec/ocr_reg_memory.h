// Carving of the caller's blocks: a cursor over one block hands out pieces
// at 128-byte boundaries; a piece that would pass the block's end is refused.
#pragma once

#include <stdint.h>

inline uint64_t ocr_reg_round128(uint64_t x) { return (x + 127u) & ~uint64_t{127}; }

inline bool ocr_reg_aligned(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 127u) == 0;
}

struct ocr_reg_cursor {
  uintptr_t pos;
  uintptr_t end;
};

inline ocr_reg_cursor ocr_reg_cursor_of(void* base, uint64_t size) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return ocr_reg_cursor{b, base == nullptr ? b : b + (uintptr_t)size};
}

// n bytes at the next 128-byte boundary, zero-filled when asked; null when
// the block has no base or the piece does not fit.
void* ocr_reg_carve(ocr_reg_cursor* c, uint64_t n, bool zero);
