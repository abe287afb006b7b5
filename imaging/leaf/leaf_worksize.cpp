// Work size of the gradient step: an 8-bit plane and a 16-bit plane of the
// region, each rounded to 128 bytes.
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "support/zrk_memtab.h"

void zrkprepro_grad_work_size(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return;
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  const uint64_t wh = zrk_mul_sat(w, h);
  *bytes = zrk_add_sat(zrk_round128_sat(wh), zrk_round128_sat(zrk_mul_sat(2, wh)));
}
