// Element-wise maps on 256-bit vectors (built with -mavx).
#include "support/simd/simd_avx.h"
#include "zrkcnn/cpu/elementwise_body.h"

using zrk_simd::F32x8;

extern "C" {

// Each plane segment ends with its own scalar tail: a plane of 17 elements takes two vectors of
// eight and one single element.
void zrkcnn_channel_map_span_avx(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::channel_map_span<F32x8>(m, begin, end);
}

void zrkcnn_channel_map_chain_span_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int64_t end) {
  zrkcnn_elementwise::chain_span<F32x8>(maps, n, begin, end);
}

// Must run only where the CPU record reports AVX, which the choosers in elementwise.cpp check
// first.
void zrkcnn_channel_map_chain_rows_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int32_t rows, int64_t ld, int64_t cols) {
  zrkcnn_elementwise::chain_rows<F32x8>(maps, n, begin, rows, ld, cols);
}

// Up to seven elements at the end of the range go through the scalar form.
void zrkcnn_eltwise_map_span_avx(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::eltwise_map_span<F32x8>(m, begin, end);
}

}  // extern "C"
