#pragma once
// Output hook of the product drivers (blocked SGEMM tasks, Winograd,
// depthwise): a call per piece of the output as soon as the piece holds its
// final values, on the thread that wrote it, so that element-wise work on the
// output runs while the piece is still in that thread's cache. Each output
// element is in exactly one call. The driver names its output's rows: a
// product's rows of C; Winograd and depthwise the rows of the output planes,
// row (image · channels + channel) · out_h + y.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_OUTPUT_HOOK {
  // Rows row0 .. row0 + rows - 1, columns col0 .. col0 + cols - 1.
  void (*fn)(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols);
  void* ctx;
} ZRKCNN_OUTPUT_HOOK;

static inline void zrkcnn_output_hook_call(const ZRKCNN_OUTPUT_HOOK* h, int64_t row0,
                                           int32_t rows, int32_t col0, int32_t cols) {
  if (h && h->fn && rows > 0 && cols > 0) h->fn(h->ctx, row0, rows, col0, cols);
}

#ifdef __cplusplus
}
#endif
