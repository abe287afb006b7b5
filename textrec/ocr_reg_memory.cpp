/*
 * Rounds the cursor up to 128 bytes and advances it only when the piece fits, so a refusal changes
 * nothing.
 */
#include "textrec/ocr_reg_memory.h"

#include <string.h>

void* ocr_reg_carve(ocr_reg_cursor* c, uint64_t n, bool zero) {
  if (c->pos == 0) return nullptr;
  const uintptr_t at = (c->pos + 127u) & ~uintptr_t{127};
  if (at < c->pos || at > c->end || n > (uint64_t)(c->end - at)) return nullptr;
  c->pos = at + (uintptr_t)n;
  void* p = reinterpret_cast<void*>(at);
  if (zero && n > 0) memset(p, 0, (size_t)n);
  return p;
}
