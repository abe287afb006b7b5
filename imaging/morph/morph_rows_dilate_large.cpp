// Left borders of the 11x11 and 13x13 cross dilation rows, shared by both
// vector levels: plain bytes, no vector code.
#include "imaging/morph/zrk_morph.h"

namespace {

// out[c] = max(colmax[c], row[0 .. c + R]) for c = 0 .. R - 1.
template <int R>
inline void cross_edge(const uint8_t* row, const uint8_t* colmax, uint8_t* out) {
  uint8_t m = row[0];
  for (int c = 1; c <= R; ++c) m = row[c] > m ? row[c] : m;
  for (int c = 0; c < R; ++c) {
    if (c > 0 && row[c + R] > m) m = row[c + R];
    out[c] = colmax[c] > m ? colmax[c] : m;
  }
}

}  // namespace

extern "C" void zrkprepro_dilate_cross11_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_edge<5>(row, colmax, out);
}

extern "C" void zrkprepro_dilate_cross13_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_edge<6>(row, colmax, out);
}
