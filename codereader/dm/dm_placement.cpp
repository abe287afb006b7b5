/*
 * Removes the alignment patterns between data regions and gathers the remaining modules into
 * codewords. The packed mapping is handed to dm_walk through a PlacementReader, and the result
 * counts as good only if the walk returns the expected number of codewords. The mapping doubles as
 * shared state, since its mark bits record which modules are taken.
 */
#include "codereader/dm/dm_codewords.h"
#include "codereader/dm/dm_walk.h"

void dm_strip_alignment(int32_t width, int32_t height, int32_t regions_across,
                        int32_t regions_down, const uint8_t* matrix, uint8_t* mapping) {
  if (matrix == nullptr || mapping == nullptr || regions_across < 1 || regions_down < 1) return;
  // The width has no outer border, so only the two-module seams between regions come off: 30 with
  // 2 regions gives (30 - 4 + 2) / 2 = 14.
  const int32_t rw = (width - 2 * regions_across + 2) / regions_across;
  const int32_t rh = (height - 2 * regions_down + 2) / regions_down;
  if (rw <= 0 || rh <= 0) return;
  const int32_t map_w = rw * regions_across;
  for (int32_t ry = 0; ry < regions_down; ++ry)
    for (int32_t y = 0; y < rh; ++y) {
      const uint8_t* src = matrix + (int64_t)(ry * (rh + 2) + y) * width;
      uint8_t* dst = mapping + (int64_t)(ry * rh + y) * map_w;
      for (int32_t rx = 0; rx < regions_across; ++rx)
        for (int32_t x = 0; x < rw; ++x) dst[rx * rw + x] = src[rx * (rw + 2) + x];
    }
}

namespace {

// Reads each shape's eight modules into a codeword (bit 0 of a module = dark)
// and marks them read with bit 1, which is also what makes a position taken.
struct PlacementReader {
  uint8_t* m;
  int32_t rows;
  int32_t cols;
  uint8_t* out;
  int32_t total;

  void module(int32_t r, int32_t c, uint8_t* cw, int32_t bit) {
    dm_wrap_module(rows, cols, &r, &c);
    // A position still outside after wrapping is dropped, leaving its codeword bit 0.
    if (r < 0 || r >= rows || c < 0 || c >= cols) return;
    uint8_t& v = m[(int64_t)r * cols + c];
    if (v & 1) *cw |= (uint8_t)(1u << bit);
    v |= 2;
  }
  // Shapes past `total` are still walked and counted, only not stored.
  void emit(int32_t codeword, uint8_t cw) {
    // Codeword numbers start at 1.
    if (codeword <= total) out[codeword - 1] = cw;
  }
  bool is_free(int32_t r, int32_t c) const { return (m[(int64_t)r * cols + c] & 2) == 0; }
  void utah(int32_t row, int32_t col, int32_t codeword) {
    uint8_t cw = 0;
    for (int32_t i = 0; i < 8; ++i) {
      int32_t r = 0, c = 0;
      dm_utah_module(row, col, i, &r, &c);
      // Module 0 goes to bit 7, so codewords are filled from the most significant bit.
      module(r, c, &cw, 7 - i);
    }
    emit(codeword, cw);
  }
  void corner(int32_t which, int32_t codeword) {
    uint8_t cw = 0;
    for (int32_t i = 0; i < 8; ++i) {
      int32_t r = 0, c = 0;
      dm_corner_module(which, i, rows, cols, &r, &c);
      module(r, c, &cw, 7 - i);
    }
    emit(codeword, cw);
  }
};

}  // namespace

// Bit 1 must be clear in every module on entry, as a set bit means taken. The marks remain
// afterwards, so another read needs a fresh mapping.
int32_t dm_placement_read(uint8_t* mapping, int32_t rows, int32_t cols, int32_t total,
                          uint8_t* codewords, int32_t* status) {
  int32_t st = -1;
  if (mapping != nullptr && codewords != nullptr && rows >= 6 && cols >= 6 && rows <= 144 &&
      cols <= 144 && total > 0 && total <= kDmMaxCodewords) {
    for (int32_t i = 0; i < total; ++i) codewords[i] = 0;
    PlacementReader p{mapping, rows, cols, codewords, total};
    st = dm_walk(p, rows, cols) == total ? 0 : -1;
  }
  if (status != nullptr) *status = st;
  return st;
}
