// Two-plane pixel operations: the portable road and the entry points, which
// pick the widest road the support library's CPU levels allow.
#define ZRK_POINT_NS zrk_point_plain
// The portable table function that road() calls below takes its name from this macro, so the
// define has to come before the body is included.
#define ZRK_POINT_ROAD_FN zrk_point_road_plain
#include "imaging/leaf/leaf_cpu.h"
#include "imaging/leaf/leaf_pixelops_body.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"

namespace {

// Tested from the widest road down, so a sufficient avx level wins without a look at sse. With avx
// 1 and sse 5 neither test passes and the plain road is taken. The choice is made anew on every
// entry call.
const ZrkPointRoad* road() {
  const ZrkLeafLevels l = zrk_leaf_levels();
  if (l.avx >= 2) return zrk_point_road_avx2();
  return l.sse >= 6 ? zrk_point_road_sse() : zrk_point_road_plain();
}

}  // namespace

extern "C" {

// Like the other entries, this forwards planes, pitches and size unchanged and checks none of
// them, so the caller must pass arguments the chosen road accepts.
void zrkprepro_add_sat(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                       int32_t cp, ZRK_SIZE size) {
  road()->add_sat(a, ap, b, bp, c, cp, size);
}
void zrkprepro_sub_sat(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                       int32_t cp, ZRK_SIZE size) {
  road()->sub_sat(a, ap, b, bp, c, cp, size);
}
void zrkprepro_absdiff(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                       int32_t cp, ZRK_SIZE size) {
  road()->absdiff(a, ap, b, bp, c, cp, size);
}
void zrkprepro_max2(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE size) {
  road()->max2(a, ap, b, bp, c, cp, size);
}
void zrkprepro_min2(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE size) {
  road()->min2(a, ap, b, bp, c, cp, size);
}
void zrkprepro_and_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                       int32_t cp, ZRK_SIZE size) {
  road()->and_bin(a, ap, b, bp, c, cp, size);
}
void zrkprepro_or_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                      int32_t cp, ZRK_SIZE size) {
  road()->or_bin(a, ap, b, bp, c, cp, size);
}
void zrkprepro_xor_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                       int32_t cp, ZRK_SIZE size) {
  road()->xor_bin(a, ap, b, bp, c, cp, size);
}
// Plane a is both first operand and destination, with the same pitch for both, so each result
// replaces the very element it was computed from.
void zrkprepro_sub_sat_into_a(uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp,
                              ZRK_SIZE size) {
  road()->sub_sat(a, ap, b, bp, a, ap, size);
}
// The operands keep their order, a first and b second, and only the destination changes.
// Subtraction is not symmetric, so swapping the planes in the call above would not give this
// result.
void zrkprepro_sub_sat_into_b(const uint8_t* a, int32_t ap, uint8_t* b, int32_t bp,
                              ZRK_SIZE size) {
  road()->sub_sat(a, ap, b, bp, b, bp, size);
}

}  // extern "C"
