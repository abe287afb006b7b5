// Level-free erode large row helpers: the left borders of the cross rows.
#include "imaging/morph/zrk_morph_rows_erode_large.h"

namespace {

// Columns 0 .. r - 1: the centre row's window is clipped on the left, so a
// running minimum over columns 0 .. c + r grows by one column per output.
template <int R>
void cross_head(const uint8_t* row, const uint8_t* vert, uint8_t* out) {
  uint8_t m = row[0];
  for (int j = 1; j <= R; ++j) m = row[j] < m ? row[j] : m;
  for (int c = 0; c < R; ++c) {
    if (c > 0 && row[c + R] < m) m = row[c + R];
    out[c] = vert[c] < m ? vert[c] : m;
  }
}

}  // namespace

extern "C" void zrkprepro_erode_cross11_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out_row) {
  cross_head<5>(row, vert, out_row);
}

extern "C" void zrkprepro_erode_cross13_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out) {
  cross_head<6>(row, vert, out);
}
