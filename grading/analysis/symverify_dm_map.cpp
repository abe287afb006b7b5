/*
 * Fills a table that tells, for each module of a Data Matrix mapping area, which codeword owns it.
 * symverify_dm_codeword_map zeroes the table, then hands dm_walk a MapPlacer through which cells
 * are tested and shapes placed. Each shape works out its eight modules one by one and stores them
 * through put, where positions are wrapped and checked against the area. The zeroing has to come
 * first, because a cell counts as free only while it holds 0.
 */
#include "grading/analysis/symverify_dm_map.h"

#include <stddef.h>

#include "codereader/dm/dm_walk.h"

namespace {

// The wrap rule keeps every module of the standard sizes inside the area;
// a position still outside (a tiny area, a stray direct call) is dropped.
void put(int32_t row, int32_t col, int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  // Wrapping changes the local row and col, so the range test below sees the final position.
  dm_wrap_module(nrow, ncol, &row, &col);
  if (row < 0 || row >= nrow || col < 0 || col >= ncol) return;
  // Stores without looking at the old value: a later codeword replaces an earlier one on the same
  // module.
  map[(ptrdiff_t)row * ncol + col] = codeword;
}

void place_corner(int32_t which, int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  if (map == nullptr) return;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t r = 0, c = 0;
    dm_corner_module(which, i, nrow, ncol, &r, &c);
    put(r, c, codeword, nrow, ncol, map);
  }
}

struct MapPlacer {
  int32_t* map;
  int32_t nrow;
  int32_t ncol;
  // Has no range check, so row and col must lie inside the area.
  bool is_free(int32_t row, int32_t col) const { return map[(ptrdiff_t)row * ncol + col] == 0; }
  void utah(int32_t row, int32_t col, int32_t codeword) {
    symverify_place_utah(row, col, codeword, nrow, ncol, map);
  }
  void corner(int32_t which, int32_t codeword) {
    switch (which) {
      case 1: symverify_place_corner1(codeword, nrow, ncol, map); break;
      case 2: symverify_place_corner2(codeword, nrow, ncol, map); break;
      case 3: symverify_place_corner3(codeword, nrow, ncol, map); break;
      // Takes 4 and any other number.
      default: symverify_place_corner4(codeword, nrow, ncol, map); break;
    }
  }
};

}  // namespace

extern "C" {

void symverify_place_utah(int32_t row, int32_t column, int32_t codeword, int32_t nrow,
                          int32_t ncol, int32_t* map) {
  if (map == nullptr) return;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t r = 0, c = 0;
    dm_utah_module(row, column, i, &r, &c);
    put(r, c, codeword, nrow, ncol, map);
  }
}

void symverify_place_corner1(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  place_corner(1, codeword, nrow, ncol, map);
}
void symverify_place_corner2(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  place_corner(2, codeword, nrow, ncol, map);
}
void symverify_place_corner3(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  place_corner(3, codeword, nrow, ncol, map);
}
void symverify_place_corner4(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map) {
  place_corner(4, codeword, nrow, ncol, map);
}

int32_t symverify_dm_codeword_map(int32_t* map, int32_t nrow, int32_t ncol) {
  if (map == nullptr || nrow < 1 || ncol < 1) return 0;
  // Widened before multiplying, so that on 64-bit targets large sides do not overflow 32 bits.
  const ptrdiff_t cells = (ptrdiff_t)nrow * ncol;
  for (ptrdiff_t i = 0; i < cells; ++i) map[i] = 0;
  MapPlacer placer{map, nrow, ncol};
  const int32_t count = dm_walk(placer, nrow, ncol);
  // The fixed pattern of the lower-right corner belongs to no codeword.
  if (map[cells - 1] == 0) {
    map[cells - 1] = 0;
    if (cells - ncol - 2 >= 0) map[cells - ncol - 2] = 0;
  }
  return count;
}

}  // extern "C"
