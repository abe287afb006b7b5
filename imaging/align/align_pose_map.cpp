// Keys 1 to 5 and 7: points and shapes carried from the reference pose to the
// current pose, with an inside flag for an image of the given size.
#include <math.h>
#include <string.h>

#include "imaging/align/align_internal.h"
#include "support/zrk_status.h"

namespace zrkalign {

// Call this after prepare_poses and mode_and_scales_ok: the angles must be in radians, and in
// similarity mode the reference scales are divisors.
void motion_init(Motion* m, const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur, uint32_t mode) {
  m->mode = mode;
  m->rx = ref.x;
  m->ry = ref.y;
  m->cx = cur.x;
  m->cy = cur.y;
  // With the reference at 10 degrees and the current pose at 40, d is 30 degrees, giving cos_d of
  // about 0.866 and sin_d of 0.5.
  const float d = cur.angle - ref.angle;
  m->cos_d = cosf(d);
  m->sin_d = sinf(d);
  m->kx = 1.0f;
  m->ky = 1.0f;
  if (mode == ZRKALIGN_MODE_SIMILARITY) {
    m->kx = cur.scale_x / ref.scale_x;
    m->ky = cur.scale_y / ref.scale_y;
  }
}

// The angles are converted in place, so this must run exactly once per record. The handlers call
// it on their own copy, which keeps the caller's degrees intact.
uint32_t prepare_poses(ZRKALIGN_POSE* ref, ZRKALIGN_POSE* cur, uint32_t mode) {
  ref->angle *= kDegToRad;
  cur->angle *= kDegToRad;
  // Scales of 1.0 and 1.00005 count as equal. Both axes must agree; after the reduction the scales
  // play no further part.
  if (mode == ZRKALIGN_MODE_SIMILARITY && fabsf(cur->scale_x - ref->scale_x) < 0.0001f &&
      fabsf(cur->scale_y - ref->scale_y) < 0.0001f)
    mode = ZRKALIGN_MODE_RIGID;
  return mode;
}

// Expects the mode that prepare_poses returned, so scales are examined only where they will be
// used.
bool mode_and_scales_ok(const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur, uint32_t mode) {
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return false;
  if (mode != ZRKALIGN_MODE_SIMILARITY) return true;
  // The negated comparisons also refuse NaN. Current scales must be positive, whereas the
  // reference scales below are tested by magnitude only.
  if (!(cur.scale_x >= kFltEps) || !(cur.scale_y >= kFltEps)) return false;
  // The reference scales divide; a zero one would spread inf and NaN.
  return fabsf(ref.scale_x) >= kFltEps && fabsf(ref.scale_y) >= kFltEps;
}

namespace {

// NaN fails both comparisons and so counts as out of range.
bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Valid only after prepare_poses, since the limits are in radians. turn_angle relies on this
// range.
bool pose_angles_ok(const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur) {
  return in_range(ref.angle, -kPi, kPi) && in_range(cur.angle, -kPi, kPi);
}

// a' = (C + a) - R, brought back by one 2π step each way.
float turn_angle(float a, const ZRKALIGN_POSE& ref, const ZRKALIGN_POSE& cur) {
  // With the three angles each within ±π the sum stays within ±3π, so one step is enough. For a =
  // 170, C = 30 and R = 0 degrees, 200 becomes -160. The mode plays no part here.
  float t = (cur.angle + a) - ref.angle;
  if (t > kPi) t -= kTwoPi;
  if (t < -kPi) t += kTwoPi;
  return t;
}

// Half-open limits for a free position: at width 640, x = 639.5 is still inside.
bool point_inside(float x, float y, int32_t w, int32_t h) {
  return x >= 0.0f && x < (float)w && y >= 0.0f && y < (float)h;
}

// Stricter than point_inside: a corner may not pass the last pixel's coordinate, so at width 640,
// x = 639.5 is outside.
bool corner_inside(float x, float y, int32_t w, int32_t h) {
  return x >= 0.0f && x <= (float)(w - 1) && y >= 0.0f && y <= (float)(h - 1);
}

// Copies the record and checks the sizes; the caller's record is never changed.
template <typename In>
int32_t take(const void* in, uint64_t in_size, uint64_t out_size, uint64_t want_out, In* rec) {
  // Both sizes must match exactly, and they are tested before a byte is read. Handlers can
  // therefore write their output record later without another size check.
  if (in_size != sizeof(In) || out_size != want_out) return ZRK_ERR_IO_SIZE;
  memcpy(rec, in, sizeof(In));
  return ZRK_OK;
}

// Radius factor of keys 3 and 5.
float radius_factor(const Motion& m) {
  // A circle has a single radius, so unequal ratios are averaged: kx = 2 and ky = 1 give 1.5.
  return m.mode == ZRKALIGN_MODE_SIMILARITY ? (m.kx + m.ky) / 2.0f : 1.0f;
}

// The upper limit is strict because 2147483648 is exact as a float but one too large for int32_t.
// NaN fails as well.
bool fits_i32(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

// Adds or subtracts 0.5 by sign, then truncates toward zero.
float round_half_away(float v) { return truncf(v >= 0.0f ? v + 0.5f : v - 0.5f); }

}  // namespace
}  // namespace zrkalign

using namespace zrkalign;

extern "C" {

void zrkalign_rotate_xy(const Motion* m, float x, float y, float* ox, float* oy) {
  // Example: reference (10, 10), current (15, 12), a turn of 90 degrees and the point (20, 10).
  // The offset (10, 0) turns to (0, 10), and the result is (15, 22).
  const float dx = x - m->rx, dy = y - m->ry;
  const float c = m->cos_d, s = m->sin_d;
  *ox = c * dx - s * dy + m->rx + (m->cx - m->rx);
  *oy = c * dy + s * dx + m->ry + (m->cy - m->ry);
}

void zrkalign_similarity_xy(const Motion* m, float x, float y, float* ox, float* oy) {
  // The offset is turned first and then scaled along the image axes, so kx acts on the resulting x
  // and ky on the resulting y. Unequal ratios can therefore skew a turned box.
  const float dx = x - m->rx, dy = y - m->ry;
  const float c = m->cos_d, s = m->sin_d, kx = m->kx, ky = m->ky;
  *ox = kx * c * dx - kx * s * dy + m->rx + (m->cx - m->rx);
  *oy = ky * s * dx + ky * c * dy + m->ry + (m->cy - m->ry);
}

void zrkalign_map_xy(const Motion* m, float x, float y, float* ox, float* oy) {
  // The three shift modes ignore the angle difference, and a mode without a case of its own leaves
  // the point where it is.
  switch (m->mode) {
    case ZRKALIGN_MODE_SHIFT_X:
      *ox = (m->cx - m->rx) + x;
      *oy = y;
      return;
    case ZRKALIGN_MODE_SHIFT_Y:
      *ox = x;
      *oy = (m->cy - m->ry) + y;
      return;
    case ZRKALIGN_MODE_SHIFT:
      *ox = (m->cx - m->rx) + x;
      *oy = (m->cy - m->ry) + y;
      return;
    case ZRKALIGN_MODE_RIGID: zrkalign_rotate_xy(m, x, y, ox, oy); return;
    case ZRKALIGN_MODE_SIMILARITY: zrkalign_similarity_xy(m, x, y, ox, oy); return;
    default:
      *ox = x;
      *oy = y;
      return;
  }
}

int32_t zrkalign_map_point(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                           uint64_t out_size) {
  ZRKALIGN_MAP_IN_POINT r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_POINT), &r);
  if (s != ZRK_OK) return s;
  if (r.width < 32 || r.height < 32) return ZRK_ERR_PARAM;
  // An unknown mode passes through prepare_poses unchanged and is refused by the next test.
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return ZRK_ERR_PARAM;
  if (!pose_angles_ok(r.reference, r.current)) return ZRK_ERR_PARAM;
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);
  ZRKALIGN_MAP_OUT_POINT o;
  zrkalign_map_xy(&m, r.point.x, r.point.y, &o.point.x, &o.point.y);
  o.inside = point_inside(o.point.x, o.point.y, r.width, r.height) ? 1u : 0u;
  // The result is built in a local record and copied last, so a refused call leaves the output as
  // it was.
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_map_shape2(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  ZRKALIGN_MAP_IN_RECT r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_RECT), &r);
  if (s != ZRK_OK) return s;
  if (r.width < 32 || r.height < 32) return ZRK_ERR_IMG_SIZE;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  // The box angle is converted along with the pose angles, because the range test and turn_angle
  // work in radians.
  r.rect.angle *= kDegToRad;
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return ZRK_ERR_PARAM;
  if (!pose_angles_ok(r.reference, r.current)) return ZRK_ERR_PARAM;
  // The negated comparisons refuse NaN sizes along with those below 1.
  if (!(r.rect.w >= 1.0f) || !(r.rect.h >= 1.0f) || !in_range(r.rect.angle, -kPi, kPi))
    return ZRK_ERR_PARAM;
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);

  ZRKALIGN_MAP_OUT_RECT o;
  // This is the angle reported in both branches below, though only the second one also builds its
  // corners from it.
  const float a = turn_angle(r.rect.angle, r.reference, r.current);
  const float hw = r.rect.w / 2.0f, hh = r.rect.h / 2.0f;
  float px[4], py[4];
  if (mode == ZRKALIGN_MODE_SIMILARITY) {
    // Move the corners and rebuild the box from them.
    static const float su[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, sv[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    // The box's own angle is used here, not the turned one: zrkalign_map_xy applies the turn to
    // each corner, and using a would turn them twice.
    const float ca = cosf(r.rect.angle), sa = sinf(r.rect.angle);
    float sx = 0.0f, sy = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float u = su[k] * hw, v = sv[k] * hh;
      // Corners run around the box from (-hw, -hh), so 0-1 and 3-2 are the width sides, 0-3 and
      // 1-2 the height sides. The lengths below depend on this order.
      zrkalign_map_xy(&m, r.rect.cx + ca * u - sa * v, r.rect.cy + sa * u + ca * v, &px[k], &py[k]);
      sx += px[k];
      sy += py[k];
    }
    // Opposite sides are averaged. An unturned 40 x 20 box with kx = 2 and ky = 1 comes out as 80
    // x 20.
    auto len = [&](int i, int j) { return hypotf(px[j] - px[i], py[j] - py[i]); };
    o.rect.cx = sx / 4.0f;
    o.rect.cy = sy / 4.0f;
    o.rect.w = (len(0, 1) + len(3, 2)) / 2.0f;
    o.rect.h = (len(0, 3) + len(1, 2)) / 2.0f;
  } else {
    // Without scaling the box keeps its size, so mapping the centre is enough.
    zrkalign_map_xy(&m, r.rect.cx, r.rect.cy, &o.rect.cx, &o.rect.cy);
    o.rect.w = r.rect.w;
    o.rect.h = r.rect.h;
    const float ca = cosf(a), sa = sinf(a), cx = o.rect.cx, cy = o.rect.cy;
    // Corners 0 and 1 are the two ends of the side at -hw; 2 and 3 are their mirror images through
    // the centre. The order differs from the branch above, which is harmless because only the
    // inside test reads them from here on.
    px[0] = cx - ca * hw + sa * hh;
    py[0] = cy - sa * hw - ca * hh;
    px[1] = cx - ca * hw - sa * hh;
    py[1] = cy - sa * hw + ca * hh;
    px[2] = 2.0f * cx - px[0];
    py[2] = 2.0f * cy - py[0];
    px[3] = 2.0f * cx - px[1];
    py[3] = 2.0f * cy - py[1];
  }
  o.rect.angle = a * kRadToDeg;
  bool inside = true;
  // The box counts as inside only if all four corners are.
  for (int k = 0; k < 4; ++k) inside = inside && corner_inside(px[k], py[k], r.width, r.height);
  o.inside = inside ? 1u : 0u;
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_map_shape3(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  ZRKALIGN_MAP_IN_ARC r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_ARC), &r);
  if (s != ZRK_OK) return s;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  r.arc.start *= kDegToRad;
  r.arc.span *= kDegToRad;
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return ZRK_ERR_PARAM;
  if (!pose_angles_ok(r.reference, r.current)) return ZRK_ERR_PARAM;
  // A span may be anything from zero to a full turn, while the start angle is signed and limited
  // to half a turn each way.
  if (!(r.arc.r > 0.0f) || !in_range(r.arc.start, -kPi, kPi) || !in_range(r.arc.span, 0.0f, kTwoPi))
    return ZRK_ERR_PARAM;
  // This key accepts images from 1 x 1 up, unlike the other keys here, which require 32 x 32.
  if (r.width < 1 || r.height < 1) return ZRK_ERR_PARAM;
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);
  ZRKALIGN_MAP_OUT_ARC o;
  zrkalign_map_xy(&m, r.arc.cx, r.arc.cy, &o.arc.cx, &o.arc.cy);
  o.arc.r = r.arc.r * radius_factor(m);
  // The start angle turns with the pose, whereas the span is a difference of angles and is only
  // converted back to degrees.
  o.arc.start = turn_angle(r.arc.start, r.reference, r.current) * kRadToDeg;
  o.arc.span = r.arc.span * kRadToDeg;
  const float rr = o.arc.r;
  // The whole circle is tested, not just the arc's part of it. A centre at (50, 50) with radius 50
  // in a 100 x 100 image is not inside, since 50 + 50 < 100 fails.
  o.inside = (rr <= o.arc.cx && rr <= o.arc.cy && o.arc.cx + rr < (float)r.width &&
              o.arc.cy + rr < (float)r.height)
                 ? 1u
                 : 0u;
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_map_shape4(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  ZRKALIGN_MAP_IN_IRECT r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_IRECT), &r);
  if (s != ZRK_OK) return s;
  if (r.width < 32 || r.height < 32) return ZRK_ERR_IMG_SIZE;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return ZRK_ERR_PARAM;
  if (!pose_angles_ok(r.reference, r.current)) return ZRK_ERR_PARAM;
  if (r.rect.width < 1 || r.rect.height < 1) return ZRK_ERR_PARAM;
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);
  const float w = (float)r.rect.width, h = (float)r.rect.height;
  float cx, cy;
  // The rectangle stays upright: only its centre is mapped. The half size is taken in floating
  // point, so x = 10 with width 5 has its centre at 12.5.
  zrkalign_map_xy(&m, (float)r.rect.x + w * 0.5f, (float)r.rect.y + h * 0.5f, &cx, &cy);
  // Moved by 0.3, that rectangle has its centre at 12.8 and its left edge at 10.3, which rounds to
  // 10.
  const float left = round_half_away(cx - w * 0.5f), top = round_half_away(cy - h * 0.5f);
  const float right = round_half_away(cx + w * 0.5f), bottom = round_half_away(cy + h * 0.5f);
  float nw = w, nh = h;
  if (mode == ZRKALIGN_MODE_SIMILARITY) {
    // Adding 0.5 and truncating rounds a positive size to the nearest integer: 1.5 * 5 = 7.5
    // becomes 8.
    nw = truncf(m.kx * w + 0.5f);
    nh = truncf(m.ky * h + 0.5f);
  }
  // Far-off or non-finite poses would not convert to 32-bit integers.
  if (!fits_i32(left) || !fits_i32(top) || !fits_i32(right) || !fits_i32(bottom) ||
      !fits_i32(nw) || !fits_i32(nh))
    return ZRK_ERR_PARAM;
  ZRKALIGN_MAP_OUT_IRECT o;
  o.rect.x = (int32_t)left;
  o.rect.y = (int32_t)top;
  o.rect.width = (int32_t)nw;
  o.rect.height = (int32_t)nh;
  const int32_t ir = (int32_t)right, ib = (int32_t)bottom;
  // The right and bottom edges must lie strictly below the image size, so a rectangle whose right
  // edge lands exactly on the width is reported as not inside.
  o.inside = (o.rect.x >= 0 && o.rect.x < r.width && ir >= 0 && ir < r.width && o.rect.y >= 0 &&
              o.rect.y < r.height && ib >= 0 && ib < r.height)
                 ? 1u
                 : 0u;
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_map_shape5(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  ZRKALIGN_MAP_IN_SECTOR r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_SECTOR), &r);
  if (s != ZRK_OK) return s;
  if (r.width < 32 || r.height < 32) return ZRK_ERR_IMG_SIZE;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  r.sector.start *= kDegToRad;
  r.sector.span *= kDegToRad;
  if (mode < ZRKALIGN_MODE_NONE || mode > ZRKALIGN_MODE_SIMILARITY) return ZRK_ERR_PARAM;
  if (!pose_angles_ok(r.reference, r.current)) return ZRK_ERR_PARAM;
  // g refers to the local copy, so its angles are already in radians.
  const ZRKALIGN_SECTOR& g = r.sector;
  // An inner radius of 0 is allowed, as is one equal to the outer radius.
  if (!(g.r_in >= 0.0f) || !(g.r_out > 0.0f) || !(g.r_in <= g.r_out) ||
      !in_range(g.start, -kPi, kPi) || !in_range(g.span, 0.0f, kTwoPi))
    return ZRK_ERR_PARAM;
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);
  ZRKALIGN_MAP_OUT_SECTOR o;
  zrkalign_map_xy(&m, g.cx, g.cy, &o.sector.cx, &o.sector.cy);
  // One factor for both radii keeps their ratio.
  const float k = radius_factor(m);
  o.sector.r_in = g.r_in * k;
  o.sector.r_out = g.r_out * k;
  o.sector.start = turn_angle(g.start, r.reference, r.current) * kRadToDeg;
  o.sector.span = g.span * kRadToDeg;
  // The outer radius alone decides the flag, as a full circle whatever the span.
  const float ro = o.sector.r_out;
  o.inside = (ro <= o.sector.cx && ro <= o.sector.cy && o.sector.cx + ro < (float)r.width &&
              o.sector.cy + ro < (float)r.height)
                 ? 1u
                 : 0u;
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

int32_t zrkalign_map_shape7(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                            uint64_t out_size) {
  ZRKALIGN_MAP_IN_POINTS r;
  int32_t s = take(in, in_size, out_size, sizeof(ZRKALIGN_MAP_OUT_POINTS), &r);
  if (s != ZRK_OK) return s;
  if (r.width < 32 || r.height < 32) return ZRK_ERR_IMG_SIZE;
  ZRKALIGN_MAP_OUT_POINTS o;
  // The output record is also an input here: it brings the caller's array pointer. take has
  // already confirmed its size.
  memcpy(&o, out, sizeof(o));
  if (r.points == nullptr || o.points == nullptr) return ZRK_ERR_NULL;
  if (r.count < 1) return ZRK_ERR_PARAM;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;
  Motion m;
  motion_init(&m, r.reference, r.current, mode);
  // One flag covers the whole set, but the loop still maps the remaining points after one falls
  // outside.
  bool inside = true;
  for (int32_t i = 0; i < r.count; ++i) {
    // Read before write: the output array may be the input array.
    const ZRK_POINT_F p = r.points[i];
    ZRK_POINT_F q;
    // The output array must have room for r.count points; the count in the output record is not
    // consulted, only set afterwards.
    zrkalign_map_xy(&m, p.x, p.y, &q.x, &q.y);
    o.points[i] = q;
    inside = inside && point_inside(q.x, q.y, r.width, r.height);
  }
  o.count = (uint32_t)r.count;
  o.inside = inside ? 1u : 0u;
  // The array pointer goes back unchanged, together with the new count and flag.
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}

}  // extern "C"
