// Element-wise maps on 128-bit vectors.
#include "zrkcnn/cpu/elementwise_body.h"
#include "zrkcnn/cpu/vec_sse.h"

using zrkcnn_simd::Sse;

extern "C" {

// Vectors hold four floats, so a plane segment of 7 elements takes one vector and three scalar
// steps.
void zrkcnn_channel_map_span_sse(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::channel_map_span<Sse>(m, begin, end);
}

// The inner loop handles eight vectors at once, here 32 elements, before it falls back to single
// vectors and then to scalars.
void zrkcnn_channel_map_chain_span_sse(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int64_t end) {
  zrkcnn_elementwise::chain_span<Sse>(maps, n, begin, end);
}

void zrkcnn_channel_map_chain_rows_sse(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                    int32_t rows, int64_t ld, int64_t cols) {
  zrkcnn_elementwise::chain_rows<Sse>(maps, n, begin, rows, ld, cols);
}

void zrkcnn_eltwise_map_span_sse(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end) {
  zrkcnn_elementwise::eltwise_map_span<Sse>(m, begin, end);
}

}  // extern "C"
