#pragma once
// Memory tables, tagged handles and checked sizes shared by the C-style libraries.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRK_MEM_HOST = 1,
  ZRK_MEM_DEVICE = 2,
  ZRK_MEM_DUAL = 4,   // needs a second (cursor) base as well
  ZRK_MEM_ALIGN = 128,
  ZRK_MEM_TAB_COUNT = 8,
};

// One memory-table entry, 120 bytes.
typedef struct ZRK_MEM_TAB {
  uint64_t size;       // bytes needed, a multiple of 128
  uint32_t alignment;  // required alignment of the block
  uint32_t attribute;
  uint32_t lifetime;   // 1: the handle's own records and weights; 0: shareable
  uint32_t reserved0;
  void* base;          // granted block, written by the caller
  void* cursor;        // second base, written by the caller's allocator
  uint32_t space;      // ZRK_MEM_HOST, ZRK_MEM_DEVICE, ZRK_MEM_DUAL
  uint8_t reserved1[76];
} ZRK_MEM_TAB;

// Checks that every entry of non-zero size has a suitable base. Reads only.
int32_t ZNA_MEM_CheckTabsV3(const ZRK_MEM_TAB* tabs, int32_t count, uint32_t alignment);

// 0 when the handle begins with the NUL-terminated tag, else ZRK_ERR_TAG
// (ZRK_ERR_NULL for a null handle).
int32_t zrk_check_tag(const void* handle, const char* tag);

// Host blocks for every entry of non-zero size (aligned to the entry's
// alignment); used by tests, tools and the object layers that own C handles.
int32_t zrk_memtab_alloc_host(ZRK_MEM_TAB* tabs, int32_t count);
void zrk_memtab_free_host(ZRK_MEM_TAB* tabs, int32_t count);

#ifdef __cplusplus
}

// Sizes are computed in 64 bits; these return false instead of wrapping.
inline bool zrk_round128(uint64_t v, uint64_t* out) {
  if (v > UINT64_MAX - 127) return false;
  *out = (v + 127) & ~(uint64_t)127;
  return true;
}
constexpr uint64_t zrk_round128_u(uint64_t v) { return (v + 127) & ~(uint64_t)127; }
// Saturating forms for scratch plans: an impossible request reads as
// UINT64_MAX ("too large") instead of wrapping to a small size.
inline uint64_t zrk_round128_sat(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}
inline uint64_t zrk_mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t zrk_add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline bool zrk_mul_u64(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}
inline bool zrk_add_u64(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}

static_assert(sizeof(ZRK_MEM_TAB) == 120, "ZRK_MEM_TAB entry is 120 bytes");
static_assert(offsetof(ZRK_MEM_TAB, base) == 24, "base at 24");
static_assert(offsetof(ZRK_MEM_TAB, space) == 40, "space at 40");
#endif
