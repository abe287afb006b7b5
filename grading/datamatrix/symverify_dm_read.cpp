/*
 * Turns a matrix of sampled modules into codeword bytes and records which codeword a module went
 * to. symverify_dm_read_codewords clears its outputs and hands a Reader to dm_walk; the Reader
 * passes the shapes on to the utah and corner functions, which end in read_module. Bit 1 of a
 * matrix byte carries state between shapes: read_module sets it and is_free tests it. Nothing here
 * clears that bit, so a matrix must arrive with it at 0 before a walk.
 */
#include "grading/datamatrix/symverify_dm_read.h"

#include <stddef.h>

#include "codereader/dm/dm_walk.h"

namespace {

// Largest side accepted: the walk's arithmetic and n * n stay far from overflow.
constexpr uint32_t kMaxSide = 144;

// Callers test this before they cast n to a signed type or form an index, so both stay in range.
bool usable(const uint8_t* matrix, uint32_t n, const uint32_t* map, const uint8_t* codeword) {
  return matrix != nullptr && map != nullptr && codeword != nullptr && n >= 1 && n <= kMaxSide;
}

// One module for bit `bit` of codeword k; returns its value. A position that
// still lies outside after wrapping (tiny areas) reads nothing.
uint32_t read_module(uint8_t* matrix, int32_t n, uint32_t* map, int32_t k, int32_t r, int32_t c,
                     int32_t bit, uint8_t* codeword) {
  dm_wrap_module(n, n, &r, &c);
  if (r < 0 || r >= n || c < 0 || c >= n) return 0;
  // With n = 10, row 3 and column 4 give index 34, in the matrix and in the map alike.
  const ptrdiff_t at = (ptrdiff_t)r * n + c;
  // The mask drops the read flag, so a module that an earlier shape has read still gives its
  // value.
  const uint32_t v = matrix[at] & 1u;
  *codeword = (uint8_t)(*codeword | (v << bit));
  map[at] = (uint32_t)k;
  // Bit 0 is kept: a foreground byte goes from 1 to 3, a background byte from 0 to 2.
  matrix[at] = (uint8_t)(matrix[at] | 2u);
  return v;
}

void read_corner(int32_t which, uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                 uint8_t* codeword) {
  if (!usable(matrix, n, map, codeword)) return;
  const int32_t side = (int32_t)n;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t r = 0, c = 0;
    dm_corner_module(which, i, side, side, &r, &c);
    // Module i fills bit 7 - i, so i = 2 with value 1 ORs in 0x20. Bits are never cleared here, so
    // the codeword must start at 0.
    read_module(matrix, side, map, k, r, c, 7 - i, codeword);
  }
}

struct Reader {
  uint8_t* matrix;
  uint32_t* map;
  uint32_t n;
  uint8_t* codewords;
  int32_t total;
  uint8_t spill;  // target of shapes past total

  // k counts from 1: with total = 8, codeword 8 goes to index 7 and codeword 9 to spill.
  uint8_t* target(int32_t k) { return k <= total ? codewords + (k - 1) : &(spill = 0); }
  // Row and column must already lie inside the area, as the index is not range-checked.
  bool is_free(int32_t row, int32_t col) const {
    return (matrix[(ptrdiff_t)row * n + col] & 2u) == 0;
  }
  void utah(int32_t row, int32_t col, int32_t k) {
    symverify_dm_utah(matrix, n, map, k, row, col, target(k));
  }
  void corner(int32_t which, int32_t k) {
    uint8_t* cw = target(k);
    switch (which) {
      case 1: symverify_dm_corner1(matrix, n, map, k, cw); break;
      case 2: symverify_dm_corner2(matrix, n, map, k, cw); break;
      case 3: symverify_dm_corner3(matrix, n, map, k, cw); break;
      default: symverify_dm_corner4(matrix, n, map, k, cw); break;
    }
  }
};

}  // namespace

extern "C" {

uint32_t symverify_dm_read_codewords(uint8_t* matrix, uint32_t* map, int32_t total, uint32_t n,
                                     uint8_t* codewords) {
  if (!usable(matrix, n, map, codewords) || total < 0) return 0xFFFFFFFFu;
  for (int32_t i = 0; i < total; ++i) codewords[i] = 0;
  const ptrdiff_t cells = (ptrdiff_t)n * n;
  for (ptrdiff_t i = 0; i < cells; ++i) map[i] = 0;
  Reader reader{matrix, map, n, codewords, total, 0};
  const int32_t read = dm_walk(reader, (int32_t)n, (int32_t)n);
  // Fewer shapes than total fail just as more do; by then the codewords, the map and the read
  // flags have been written.
  return read == total ? 0u : 0xFFFFFFFFu;
}

uint32_t symverify_dm_utah(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k, int32_t row,
                           int32_t column, uint8_t* codeword) {
  if (!usable(matrix, n, map, codeword)) return 0;
  // Beyond this no module of the shape can wrap into the area; the bound also
  // keeps the offsets from overflowing.
  const int32_t reach = 4 * (int32_t)n;
  if (row < -reach || row > reach || column < -reach || column > reach) return 0;
  // Ends up as the value of module i = 7, which is bit 0 of the codeword, or 0 when that module
  // was skipped.
  uint32_t last = 0;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t r = 0, c = 0;
    dm_utah_module(row, column, i, &r, &c);
    last = read_module(matrix, (int32_t)n, map, k, r, c, 7 - i, codeword);
  }
  return last;
}

void symverify_dm_corner1(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword) {
  read_corner(1, matrix, n, map, k, codeword);
}
void symverify_dm_corner2(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword) {
  read_corner(2, matrix, n, map, k, codeword);
}
void symverify_dm_corner3(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword) {
  read_corner(3, matrix, n, map, k, codeword);
}
void symverify_dm_corner4(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword) {
  read_corner(4, matrix, n, map, k, codeword);
}

}  // extern "C"
