// Stable orders through the typed sorts.
#include <string.h>

#include "support/hull/hull_order.h"
#include "support/sort/sort_utils.h"

namespace zrkcnn_det {

void stable_order(const uint32_t* keys, int32_t n, uint32_t* sorted, int32_t* cursor,
                  int32_t* perm) {
  if (n <= 0) return;
  memcpy(sorted, keys, (size_t)n * 4);
  zrkcnn_sort_u32(sorted, 0, n);
  memset(cursor, 0, (size_t)n * 4);
  // Every key finds the first slot of its run; the run fills in index order.
  for (int32_t i = 0; i < n; ++i) {
    // Branch-free lower bound: the comparisons are data, not jumps.
    const uint32_t key = keys[i];
    const uint32_t* base = sorted;
    int32_t len = n;
    while (len > 1) {
      const int32_t half = len / 2;
      base = base[half - 1] < key ? base + half : base;
      len -= half;
    }
    const int32_t p = (int32_t)(base - sorted) + (*base < key ? 1 : 0);
    perm[p + cursor[p]++] = i;
  }
}

}  // namespace zrkcnn_det
