// Left borders of the 11x11 and 13x13 cross dilation and erosion rows, shared
// by both vector levels: plain bytes, no vector code.
#include "imaging/morph/morph_rows_bytes.h"
#include "imaging/morph/zrk_morph.h"

using rows_bytes::ByteMax;
using rows_bytes::ByteMin;
using rows_bytes::cross_head;

extern "C" void zrkprepro_dilate_cross11_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_head<ByteMax, 5>(row, colmax, out);
}

extern "C" void zrkprepro_dilate_cross13_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out) {
  cross_head<ByteMax, 6>(row, colmax, out);
}

extern "C" void zrkprepro_erode_cross11_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out_row) {
  cross_head<ByteMin, 5>(row, vert, out_row);
}

extern "C" void zrkprepro_erode_cross13_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out) {
  cross_head<ByteMin, 6>(row, vert, out);
}
