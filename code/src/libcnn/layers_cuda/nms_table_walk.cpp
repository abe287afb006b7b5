// The greedy walk over an overlap table. Bits a row holds for boxes before
// it, and its own, are never consulted: the mask is ORed from the row's own
// group on and each box is tested before its row is added.
#include "libcnn/layers_cuda/nms_table_walk.h"

#include <cstring>

int64_t cnn_nms_table_words(int32_t n, int32_t form) {
  if (n <= 0) return 0;
  const int64_t c = ((int64_t)n + 63) / 64;
  return form == CNN_NMS_TABLE_SQUARE ? (int64_t)n * c : 32 * c * (c + 1);
}

extern "C" int32_t cnn_nms_table_walk(const uint64_t* table, int32_t n, int32_t form,
                                      int32_t max_keep, uint64_t* mask, int32_t* keep) {
  if (n <= 0 || max_keep <= 0 || table == nullptr || mask == nullptr || keep == nullptr) return 0;
  const int64_t c = ((int64_t)n + 63) / 64;
  std::memset(mask, 0, (size_t)c * sizeof(uint64_t));
  int32_t kept = 0;
  for (int64_t r = 0; r < n && kept < max_keep; ++r) {
    const int64_t g = r / 64;
    if ((mask[g] >> (r % 64)) & 1u) continue;
    keep[kept++] = (int32_t)r;
    const uint64_t* row = form == CNN_NMS_TABLE_SQUARE
                              ? table + r * c + g
                              : table + 32 * g * (2 * c + 1 - g) + (r % 64) * (c - g);
    for (int64_t w = g; w < c; ++w) mask[w] |= row[w - g];
  }
  return kept;
}
