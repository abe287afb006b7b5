// Element-wise maps on 256-bit vectors (built with -mavx).
#include "zrkcnn/cpu/elementwise_body.h"
#include "zrkcnn/cpu/vec_avx.h"

using zrkcnn_simd::Avx;

extern "C" {

void zrkcnn_channel_map_span_avx(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::channel_map_span<Avx>(m, begin, end);
}

void zrkcnn_channel_map_chain_span_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int64_t end) {
  zrkcnn_elementwise::chain_span<Avx>(maps, n, begin, end);
}

void zrkcnn_channel_map_chain_rows_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int32_t rows, int64_t ld, int64_t cols) {
  zrkcnn_elementwise::chain_rows<Avx>(maps, n, begin, rows, ld, cols);
}

void zrkcnn_eltwise_map_span_avx(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::eltwise_map_span<Avx>(m, begin, end);
}

}  // extern "C"
