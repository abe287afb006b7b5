/*
 * Checks and fills memory tables and compares handle tags. Entries of size zero are skipped by the
 * check and get no block from the allocator, whose blocks serve as both base and cursor, so dual
 * entries pass the check too.
 */
#include "support/zrk_memtab.h"

#include <stdlib.h>
#include <string.h>

#include "support/zrk_status.h"

extern "C" int32_t ZNA_MEM_CheckTabsV3(const ZRK_MEM_TAB* tabs, int32_t count, uint32_t alignment) {
  if (tabs == nullptr || count < 1) return ZRK_ERR_NULL;
  for (int32_t i = 0; i < count; ++i) {
    const ZRK_MEM_TAB& t = tabs[i];
    if (t.size == 0) continue;
    if (t.base == nullptr) return ZRK_ERR_MEM_BASE;
    if (t.alignment != alignment) return ZRK_ERR_MEM_ALIGN_FIELD;
    if (alignment != 0 && (uintptr_t)t.base % alignment != 0) return ZRK_ERR_MEM_ALIGN;
    if (t.space == ZRK_MEM_DUAL) {
      if (t.cursor == nullptr) return ZRK_ERR_MEM_BASE;
      if (alignment != 0 && (uintptr_t)t.cursor % alignment != 0) return ZRK_ERR_MEM_ALIGN;
    }
  }
  return ZRK_OK;
}

extern "C" int32_t zrk_check_tag(const void* handle, const char* tag) {
  if (handle == nullptr || tag == nullptr) return ZRK_ERR_NULL;
  // The + 1 compares the NUL as well: for tag "AB", a handle that begins with "ABC" fails at the
  // third byte.
  return memcmp(handle, tag, strlen(tag) + 1) == 0 ? ZRK_OK : ZRK_ERR_TAG;
}

extern "C" int32_t zrk_memtab_alloc_host(ZRK_MEM_TAB* tabs, int32_t count) {
  if (tabs == nullptr || count < 1) return ZRK_ERR_NULL;
  for (int32_t i = 0; i < count; ++i) {
    ZRK_MEM_TAB& t = tabs[i];
    t.base = t.cursor = nullptr;
    if (t.size == 0) continue;
    // posix_memalign takes no alignment below a pointer's size, so 0 or 4 becomes 8 on a 64-bit
    // system.
    size_t align = t.alignment < sizeof(void*) ? sizeof(void*) : t.alignment;
    void* p = nullptr;
    if (posix_memalign(&p, align, (size_t)t.size) != 0) {
      // Entries 0 to i - 1 are freed; those after i keep their old pointers.
      zrk_memtab_free_host(tabs, i);
      return ZRK_ERR_MEM_SIZE;
    }
    t.base = t.cursor = p;
  }
  return ZRK_OK;
}

extern "C" void zrk_memtab_free_host(ZRK_MEM_TAB* tabs, int32_t count) {
  if (tabs == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    // The cursor aliases base, so one free covers both.
    free(tabs[i].base);
    tabs[i].base = tabs[i].cursor = nullptr;
  }
}
