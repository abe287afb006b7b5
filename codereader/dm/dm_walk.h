#pragma once
// ECC 200 module placement, written once: the diagonal walk over the mapping
// area and the module positions of the utah and corner shapes. The reader
// reads codewords with it and the grader maps them, so both follow the same
// order by construction.
#include <stdint.h>

// Positions that fall off the top or the left edge re-enter at the opposite
// edge with the standard's shift. Truncating remainders, as the standard has.
// The result may still lie outside a tiny area; callers check.
inline void dm_wrap_module(int32_t nrow, int32_t ncol, int32_t* row, int32_t* col) {
  if (*row < 0) {
    *row += nrow;
    *col += 4 - ((nrow + 4) % 8);
  }
  if (*col < 0) {
    *col += ncol;
    *row += 4 - ((ncol + 4) % 8);
  }
}

// Module i (0 = first placed, the codeword's bit 7) of the utah shape whose
// last module is (row, col), before wrapping.
inline void dm_utah_module(int32_t row, int32_t col, int32_t i, int32_t* r, int32_t* c) {
  static const int8_t kOff[8][2] = {{-2, -2}, {-2, -1}, {-1, -2}, {-1, -1},
                                    {-1, 0},  {0, -2},  {0, -1},  {0, 0}};
  *r = row + kOff[i & 7][0];
  *c = col + kOff[i & 7][1];
}

// Module i of corner shape which (1 to 4), before wrapping.
inline void dm_corner_module(int32_t which, int32_t i, int32_t nrow, int32_t ncol, int32_t* r,
                             int32_t* c) {
  const int32_t R = nrow, C = ncol;
  const int32_t t[4][8][2] = {
      {{R - 1, 0}, {R - 1, 1}, {R - 1, 2}, {0, C - 2}, {0, C - 1}, {1, C - 1}, {2, C - 1},
       {3, C - 1}},
      {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 4}, {0, C - 3}, {0, C - 2}, {0, C - 1},
       {1, C - 1}},
      {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 2}, {0, C - 1}, {1, C - 1}, {2, C - 1},
       {3, C - 1}},
      {{R - 1, 0}, {R - 1, C - 1}, {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 3}, {1, C - 2},
       {1, C - 1}},
  };
  *r = t[(which - 1) & 3][i & 7][0];
  *c = t[(which - 1) & 3][i & 7][1];
}

// The diagonal walk. Codewords are numbered from 1 in placement order; the
// visitor gets each shape with its number:
//   bool is_free(int32_t row, int32_t col)   only asked inside the area
//   void utah(int32_t row, int32_t col, int32_t codeword)
//   void corner(int32_t which, int32_t codeword)   which = 1 .. 4
// Returns the number of shapes visited. nrow, ncol >= 1.
template <class Visitor>
int32_t dm_walk(Visitor& v, int32_t nrow, int32_t ncol) {
  int32_t k = 1;
  int32_t row = 4, col = 0;
  const auto inside = [&](int32_t r, int32_t c) {
    return r >= 0 && r < nrow && c >= 0 && c < ncol;
  };
  do {
    if (row == nrow && col == 0) v.corner(1, k++);
    if (row == nrow - 2 && col == 0 && ncol % 4 != 0) v.corner(2, k++);
    if (row == nrow - 2 && col == 0 && ncol % 8 == 4) v.corner(3, k++);
    if (row == nrow + 4 && col == 2 && ncol % 8 == 0) v.corner(4, k++);
    do {
      if (inside(row, col) && v.is_free(row, col)) v.utah(row, col, k++);
      row -= 2;
      col += 2;
    } while (row >= 0 && col < ncol);
    row += 1;
    col += 3;
    do {
      if (inside(row, col) && v.is_free(row, col)) v.utah(row, col, k++);
      row += 2;
      col -= 2;
    } while (row < nrow && col >= 0);
    row += 3;
    col += 1;
  } while (row < nrow || col < ncol);
  return k - 1;
}
