// Erode large row helpers on 16-byte vectors (SSE).
#define ZRK_ERODE_LARGE_SSE 1
#include "imaging/morph/morph_rows_erode_large_body.h"

// clang-format off
ZRK_ERODE_LARGE_TAP(zrkprepro_erode_rect11_sse_edge, 11, __m128i)
ZRK_ERODE_LARGE_TAP(zrkprepro_erode_cross13_sse_b_edge, 13, __m128i)
ZRK_ERODE_LARGE_CROSS_TAIL(zrkprepro_erode_cross11_sse_edge, 5)
ZRK_ERODE_LARGE_CROSS_TAIL(zrkprepro_erode_cross13_sse_edge, 6)
ZRK_ERODE_LARGE_RECT_HEAD(zrkprepro_erode_rect11_sse_c_edge, 5)
ZRK_ERODE_LARGE_RECT_HEAD(zrkprepro_erode_rect13_sse_edge, 6)
ZRK_ERODE_LARGE_RECT_TAIL(zrkprepro_erode_rect11_sse_b_edge, 5)
ZRK_ERODE_LARGE_RECT_TAIL(zrkprepro_erode_rect13_sse_b_edge, 6)
// clang-format on
