// The polar core on SSE4.2 processors: bilinear sampling through the
// fixed-point unwrap of the leaf code, the other kinds as the portable core.
#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

// Only interp 2 reaches the vector sampler; other kinds are handed whole to zrkprepro_polar_u8.
// None of the arguments is tested here, so a caller that has not checked them goes through
// zrkprepro_polar_checked_sse.
void zrkprepro_polar_u8_sse(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                            const ZRKPREPRO_POLAR_PARAM* sector, uint8_t* dst, ZRK_SIZE* out,
                            const ZRKPREPRO_POLAR_OPT* opt, void* scratch,
                            uint64_t scratch_bytes) {
  if (opt->interp != 2) {
    zrkprepro_polar_u8(src, pitch, size, sector, dst, out, opt);
    return;
  }
  // The walked copy gives both the output size and the sampler's radii and angles, so the two stay
  // in agreement.
  const ZRKPREPRO_POLAR_PARAM p = polar_walk(*sector, *opt);
  const ZRK_SIZE o = polar_out_size(p);
  *out = o;
  // A null scratch goes along with a length of 0, whatever length the caller named.
  zrkprepro_polar_bilinear_sse(src, pitch, size, dst, o, p.r_outer, p.r_inner,
                               ZRK_POINT_F{p.cx, p.cy}, p.start, p.range, opt->row_order,
                               scratch, scratch ? scratch_bytes : 0);
}

int32_t zrkprepro_polar_checked_sse(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                    const ZRKPREPRO_POLAR_PARAM* p, uint8_t* dst, ZRK_SIZE* out,
                                    const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room,
                                    void* scratch, uint64_t scratch_bytes) {
  // The check comes first because the core dereferences opt, the sector and out without a test.
  const int32_t s = polar_check(src, pitch, size, p, dst, out, opt, dst_room);
  if (s != ZRK_OK) return s;
  zrkprepro_polar_u8_sse(src, pitch, size, p, dst, out, opt, scratch, scratch_bytes);
  return ZRK_OK;
}

}  // namespace zrkprepro
