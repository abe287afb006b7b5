// Matrix-vector product on 256-bit vectors (built with -mavx).
#include "zrkcnn/cpu/gemv_body.h"
#include "zrkcnn/cpu/vec_avx.h"

extern "C" void zrkcnn_gemv_rows_avx(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  zrkcnn_gemv_body::rows<zrkcnn_simd::Avx>(g, begin, end);
}
