#include "codereader/dm/dm_codewords.h"

void dm_strip_alignment(int32_t width, int32_t height, int32_t regions_across,
                        int32_t regions_down, const uint8_t* matrix, uint8_t* mapping) {
  if (matrix == nullptr || mapping == nullptr || regions_across < 1 || regions_down < 1) return;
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

struct Placement {
  uint8_t* m;
  int32_t rows;
  int32_t cols;
  uint8_t* out;
  int32_t total;
  int32_t count;

  // One module into bit `bit` of the current codeword, positions outside wrapping round.
  void module(int32_t r, int32_t c, uint8_t* cw, int bit) {
    if (r < 0) {
      r += rows;
      c += 4 - ((rows + 4) % 8);
    }
    if (c < 0) {
      c += cols;
      r += 4 - ((cols + 4) % 8);
    }
    if (r < 0 || r >= rows || c < 0 || c >= cols) return;
    uint8_t& v = m[(int64_t)r * cols + c];
    if (v & 1) *cw |= (uint8_t)(1u << bit);
    v |= 2;
  }
  void emit(uint8_t cw) {
    if (count < total) out[count] = cw;
    ++count;
  }
  void shape(const int32_t (*pos)[2], int32_t r0, int32_t c0) {
    uint8_t cw = 0;
    for (int b = 0; b < 8; ++b) module(r0 + pos[b][0], c0 + pos[b][1], &cw, 7 - b);
    emit(cw);
  }
  void utah(int32_t r, int32_t c) {
    static const int32_t k[8][2] = {{-2, -2}, {-2, -1}, {-1, -2}, {-1, -1},
                                    {-1, 0},  {0, -2},  {0, -1},  {0, 0}};
    shape(k, r, c);
  }
  void corner(int which) {
    const int32_t R = rows, C = cols;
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
    shape(t[which], 0, 0);
  }
  bool unread(int32_t r, int32_t c) const { return (m[(int64_t)r * cols + c] & 2) == 0; }
};

}  // namespace

int32_t dm_placement_read(uint8_t* mapping, int32_t rows, int32_t cols, int32_t total,
                          uint8_t* codewords, int32_t* status) {
  int32_t st = -1;
  if (mapping != nullptr && codewords != nullptr && rows >= 6 && cols >= 6 && rows <= 144 &&
      cols <= 144 && total > 0 && total <= kDmMaxCodewords) {
    for (int32_t i = 0; i < total; ++i) codewords[i] = 0;
    Placement p{mapping, rows, cols, codewords, total, 0};
    int32_t r = 4, c = 0;
    do {
      if (r == rows && c == 0) p.corner(0);
      if (r == rows - 2 && c == 0 && (cols % 4) != 0) p.corner(1);
      if (r == rows - 2 && c == 0 && (cols % 8) == 4) p.corner(2);
      if (r == rows + 4 && c == 2 && (cols % 8) == 0) p.corner(3);
      do {
        if (r >= 0 && r < rows && c >= 0 && c < cols && p.unread(r, c)) p.utah(r, c);
        r -= 2;
        c += 2;
      } while (r >= 0 && c < cols);
      r += 1;
      c += 3;
      do {
        if (r >= 0 && r < rows && c >= 0 && c < cols && p.unread(r, c)) p.utah(r, c);
        r += 2;
        c -= 2;
      } while (r < rows && c >= 0);
      r += 3;
      c += 1;
    } while (r < rows || c < cols);
    st = p.count == total ? 0 : -1;
  }
  if (status != nullptr) *status = st;
  return st;
}
