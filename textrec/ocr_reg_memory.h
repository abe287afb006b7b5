// Carving of the caller's blocks: a cursor over one block hands out pieces
// at 128-byte boundaries; a piece that would pass the block's end is refused.
#pragma once

#include <stdint.h>

inline uint64_t ocr_reg_round128(uint64_t x) { return (x + 127u) & ~uint64_t{127}; }

// Adds an engine's memory tables to running host and device totals: each
// device entry in whole 128-byte granules, host entries packed one after
// another at 128-byte boundaries. is_device tells an entry's space.
template <class Tab, class IsDevice>
void ocr_reg_add_engine_tables(const Tab* eng, int32_t count, IsDevice is_device, uint64_t* host,
                               uint64_t* device) {
  for (int32_t k = 0; k < count; ++k) {
    if (eng[k].size == 0) continue;
    if (is_device(eng[k]))
      *device += ocr_reg_round128(eng[k].size);
    else
      *host = ocr_reg_round128(*host + eng[k].size);
  }
}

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
