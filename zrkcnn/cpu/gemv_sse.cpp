// Matrix-vector product on 128-bit vectors.
#include "zrkcnn/cpu/gemv_body.h"
#include "zrkcnn/cpu/vec_sse.h"

extern "C" void zrkcnn_gemv_rows_sse(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  zrkcnn_gemv_body::rows<zrkcnn_simd::Sse>(g, begin, end);
}
