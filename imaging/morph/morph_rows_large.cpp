// Left borders of the 11x11 and 13x13 cross dilation and erosion rows, shared
// by both vector levels: plain bytes, no vector code.
#include "imaging/morph/zrk_morph.h"

namespace {

struct ByteMax {
  static uint8_t s(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
struct ByteMin {
  static uint8_t s(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

// out[c] = extreme of col[c] and row[0 .. c + R] for c = 0 .. R - 1: the
// centre row's window is clipped on the left, so a running extreme grows by
// one column per output.
template <class Op, int R>
inline void cross_edge(const uint8_t* row, const uint8_t* col, uint8_t* out) {
  uint8_t m = row[0];
  for (int c = 1; c <= R; ++c) m = Op::s(m, row[c]);
  for (int c = 0; c < R; ++c) {
    if (c > 0) m = Op::s(m, row[c + R]);
    out[c] = Op::s(m, col[c]);
  }
}

}  // namespace

extern "C" void zrkprepro_dilate_cross11_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_edge<ByteMax, 5>(row, colmax, out);
}

extern "C" void zrkprepro_dilate_cross13_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_edge<ByteMax, 6>(row, colmax, out);
}

extern "C" void zrkprepro_erode_cross11_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out_row) {
  cross_edge<ByteMin, 5>(row, vert, out_row);
}

extern "C" void zrkprepro_erode_cross13_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out) {
  cross_edge<ByteMin, 6>(row, vert, out);
}
