// Decoding of the inner-product output of a grid network (s x s sub-cells of
// c class values per window) into an 8-bit flaw-score map.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"

using zrkcnn_flaw::step_mark;

extern "C" int32_t ZRKCNN_FLAW_DecodeGridMap(const ZRKCNN_FLAW_NET_OUT* result, int32_t rows,
                                             int32_t cols, uint8_t* dst, int32_t** step) {
  step_mark(step, 1913);
  if (result == nullptr || result->data == nullptr || dst == nullptr) return zrkcnn_flaw::FLAW_NULL;
  // No sub-cell at all leaves nothing to read.
  const int64_t n = int32_t(result->n);
  if (n <= 0) return zrkcnn_flaw::FLAW_SIZE;
  int64_t s = 1;
  while (s * s < n) ++s;
  if (s * s != n) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1914);
  const int64_t c = result->c, h = result->h, w = result->w;
  // Class 1 of every cell; a result without it, or a map wider than the
  // windows' sub-cells, would be read past its end.
  if (c < 2 || int64_t(rows) > s * h || int64_t(cols) > s * w) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1915);
  const float* d = result->data;
  for (int32_t j = 0; j < rows; ++j) {
    step_mark(step, 1916);
    for (int32_t k = 0; k < cols; ++k) {
      const int64_t block = (j % s) * s + (k % s);
      const int64_t at = block * (c * h * w) + ((j / s) * w + (k / s)) * c + 1;
      dst[int64_t(j) * cols + k] = uint8_t(int32_t(255.0f * d[at]));
    }
  }
  step_mark(step, 1917);
  return 0;
}
