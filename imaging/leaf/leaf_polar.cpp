// Sizes of the polar unwrap's table scratch and its column blocking; the
// unwrap itself is the SSE4.2 path (leaf_polar_sse.cpp).
#include <math.h>
#include <stdint.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

extern "C" {

int32_t zrkprepro_polar_table_mem_size(ZRK_SIZE dst_size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (dst_size.width < 1 || dst_size.height < 1) return ZRK_ERR_PARAM;
  uint64_t b;
  if (!zrk_mul_u64((uint64_t)dst_size.width, 8, &b) || !zrk_round128(b, &b)) return ZRK_ERR_PARAM;
  *bytes = b;
  return ZRK_OK;
}

int32_t zrkprepro_polar_unwrap_mem_size(ZRK_SIZE src_size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (src_size.width < 1 || src_size.height < 1) return ZRK_ERR_PARAM;
  // W = trunc((|range| r_out + |range| r_in) 0.5) + 1 with r_in < r_out <= m - 1
  // and |range| <= 6.2831855; a small margin covers single-precision rounding.
  const int64_t m = src_size.width < src_size.height ? src_size.width : src_size.height;
  const double wmax = floor(6.2831855 * (double)(m - 1) * (1.0 + 1e-6)) + 2.0;
  uint64_t b;
  if (!zrk_mul_u64((uint64_t)wmax, 8, &b) || !zrk_round128(b, &b)) return ZRK_ERR_PARAM;
  *bytes = b;
  return ZRK_OK;
}

int32_t zrkprepro_polar_block_width(int32_t W) {
  int32_t b = W - 15;
  if (b > 64) b = 64;
  if (b < 4) b = 4;
  return (b + 3) & ~3;
}

}  // extern "C"
