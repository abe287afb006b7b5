// Keys 11 and 12: user coordinate frames stored in a caller-owned table, and
// measured items converted in place into one of them.
#include <math.h>
#include <string.h>

#include "imaging/align/align_internal.h"
#include "support/zrk_status.h"

using namespace zrkalign;

namespace {

// Run both before a frame is stored and again after it is read back, because the table belongs to
// the caller. A NaN angle or scale fails its comparisons and is refused, and the lower bound on
// scale protects the divisions in Rules.
bool frame_values_ok(float angle, float scale, uint32_t mx, uint32_t my) {
  return angle >= -180.0f && angle <= 180.0f && scale >= kFltEps && mx <= 1 && my <= 1;
}

// Converts from measured coordinates by moving the origin, turning by minus the angle, dividing by
// the scale and then mirroring. One instance serves a whole call, since the methods are const.
struct Rules {
  float fx, fy, theta;  // origin, angle in degrees
  float c, n;           // cos and sin of the angle, divided by the scale
  float s, inv_s;
  uint32_t mx, my;

  explicit Rules(const ZRKALIGN_FRAME& f)
      : fx(f.x), fy(f.y), theta(f.angle), s(f.scale), mx(f.mirror_x), my(f.mirror_y) {
    const float a = f.angle * kDegToRad;
    c = cosf(a) / f.scale;
    n = sinf(a) / f.scale;
    inv_s = 1.0f / f.scale;
  }
  void point(float* x, float* y) const {
    // Both offsets are taken before either output is written. With origin (10, 0), angle 90 and
    // scale 2, the point (10, 4) has offsets (0, 4) and c = 0, n = 0.5 up to rounding, giving (2,
    // 0); mx = 1 then makes it (-2, 0).
    const float dx = *x - fx, dy = *y - fy;
    float px = c * dx + n * dy, py = -n * dx + c * dy;
    if (mx == 1) px = -px;
    if (my == 1) py = -py;
    *x = px;
    *y = py;
  }
  void length(float* v) const { *v *= inv_s; }
  void angle(float* a) const {
    float t = mx != 0 ? *a + (180.0f - theta) : *a - theta;
    // A single correction suffices for inputs within ±180 because theta has the same range: 170
    // with theta -30 gives 200, then -160.
    if (t > 180.0f) t -= 360.0f;
    if (t < -180.0f) t += 360.0f;
    *a = t;
  }
  void orientation(float* a) const {
    float t = mx != 0 ? *a + (90.0f - theta) : *a - theta;
    // An orientation repeats every half turn, so the correction is 180: 80 with theta -30 gives
    // 110, then -70.
    if (t > 90.0f) t -= 180.0f;
    if (t < -90.0f) t += 180.0f;
    *a = t;
  }
};

// Item size of a type, 0 for an unknown type.
size_t item_size(uint32_t type) {
  // The result is also the array stride in zrkalign_to_frame. Float types must stay within 36
  // bytes, the size of the buffer there.
  switch (type) {
    case ZRKALIGN_ITEM_POINT: return 8;
    case ZRKALIGN_ITEM_SEGMENT: return 20;
    case ZRKALIGN_ITEM_POINT_LENGTHS: return 16;
    case ZRKALIGN_ITEM_ROTATED_RECT: return 20;
    case ZRKALIGN_ITEM_ELLIPSE: return 24;
    case ZRKALIGN_ITEM_POINT_LIST: return sizeof(ZRKALIGN_ITEM_POINT_LIST_REC);
    case ZRKALIGN_ITEM_ARC: return 20;
    case ZRKALIGN_ITEM_CIRCLE: return 12;
    case ZRKALIGN_ITEM_ELLIPSE_B: return 24;
    case ZRKALIGN_ITEM_THREE_POINTS: return 36;
    case ZRKALIGN_ITEM_LENGTH:
    case ZRKALIGN_ITEM_AREA:
    case ZRKALIGN_ITEM_ANGLE:
    case ZRKALIGN_ITEM_ORIENTATION: return 4;
    default: return 0;
  }
}

// One item of a float type, converted in f[] (at most nine floats).
void convert_floats(const Rules& rl, uint32_t type, float* f) {
  switch (type) {
    case ZRKALIGN_ITEM_POINT: rl.point(&f[0], &f[1]); return;
    case ZRKALIGN_ITEM_SEGMENT:
      rl.point(&f[0], &f[1]);
      rl.point(&f[2], &f[3]);
      // Recomputed from the converted ends, so the incoming angle is ignored and mirroring and
      // rotation are already included. Both points must be converted first.
      f[4] = atan2f(f[3] - f[1], f[2] - f[0]) * kRadToDeg;
      return;
    case ZRKALIGN_ITEM_POINT_LENGTHS:
      rl.point(&f[0], &f[1]);
      rl.length(&f[2]);
      rl.length(&f[3]);
      return;
    case ZRKALIGN_ITEM_ROTATED_RECT:
    case ZRKALIGN_ITEM_ELLIPSE:
    case ZRKALIGN_ITEM_ELLIPSE_B:
      rl.point(&f[0], &f[1]);
      rl.length(&f[2]);
      rl.length(&f[3]);
      rl.angle(&f[4]);
      return;
    case ZRKALIGN_ITEM_ARC:
      rl.point(&f[0], &f[1]);
      rl.length(&f[2]);
      rl.angle(&f[3]);
      return;
    case ZRKALIGN_ITEM_CIRCLE:
      rl.point(&f[0], &f[1]);
      rl.length(&f[2]);
      return;
    case ZRKALIGN_ITEM_THREE_POINTS:
      rl.point(&f[0], &f[1]);
      rl.point(&f[2], &f[3]);
      rl.point(&f[4], &f[5]);
      rl.length(&f[6]);
      rl.length(&f[7]);
      rl.angle(&f[8]);
      return;
    case ZRKALIGN_ITEM_LENGTH: rl.length(&f[0]); return;
    // Areas shrink with the square of the scale: at scale 2, 12 becomes 3.
    case ZRKALIGN_ITEM_AREA: f[0] *= 1.0f / (rl.s * rl.s); return;
    case ZRKALIGN_ITEM_ANGLE: rl.angle(&f[0]); return;
    case ZRKALIGN_ITEM_ORIENTATION: rl.orientation(&f[0]); return;
    default: return;
  }
}

}  // namespace

extern "C" {

int32_t zrkalign_set_frame(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                           uint64_t out_size) {
  if (in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  if (in_size != sizeof(ZRKALIGN_SET_FRAME_IN) || out_size != sizeof(ZRKALIGN_SET_FRAME_OUT))
    return ZRK_ERR_IO_SIZE;
  ZRKALIGN_SET_FRAME_IN r;
  memcpy(&r, in, sizeof(r));
  // The output record is read, not filled: the caller must put the table pointer in it beforehand.
  // All checks precede the first table write, so a refused call changes nothing.
  ZRKALIGN_FRAME_TABLE* t = static_cast<ZRKALIGN_SET_FRAME_OUT*>(out)->table;
  if (t == nullptr) return ZRK_ERR_NULL;
  if (!frame_values_ok(r.angle, r.scale, r.mirror_x, r.mirror_y)) return ZRK_ERR_PARAM;
  if (r.kind != ZRKALIGN_FRAME_USABLE && r.kind != ZRKALIGN_FRAME_STORED) return ZRK_ERR_PARAM;
  // Slot 0 is kept for the identity frame written below, so callers may not choose it.
  if (r.index < 1 || r.index > ZRKALIGN_FRAME_MAX) return ZRK_ERR_PARAM;
  // This marker is what zrkalign_to_frame demands before it reads an entry. Slots other than 0 and
  // the chosen one keep whatever they held.
  t->marker = ZRKALIGN_FRAME_MARKER;
  t->entry[0] = ZRKALIGN_FRAME{0.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, ZRKALIGN_FRAME_USABLE};
  t->entry[r.index] =
      ZRKALIGN_FRAME{r.x, r.y, r.angle, r.scale, r.mirror_x, r.mirror_y, r.index, r.kind};
  return ZRK_OK;
}

// Items are overwritten, so a second call on the same array converts them again.
int32_t zrkalign_to_frame(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                          uint64_t out_size) {
  if (in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  if (in_size != sizeof(ZRKALIGN_TO_FRAME_REC) || out_size != sizeof(ZRKALIGN_TO_FRAME_REC))
    return ZRK_ERR_IO_SIZE;
  ZRKALIGN_TO_FRAME_REC r;
  memcpy(&r, in, sizeof(r));
  if (r.table == nullptr) return ZRK_ERR_NULL;
  if (r.count < 1) return ZRK_ERR_PARAM;
  if (r.index < 1 || r.index > ZRKALIGN_FRAME_MAX) return ZRK_ERR_PARAM;
  if (r.table->marker != ZRKALIGN_FRAME_MARKER) return ZRK_ERR_PARAM;
  const ZRKALIGN_FRAME f = r.table->entry[r.index];
  // A frame set as ZRKALIGN_FRAME_STORED is accepted into the table but refused here.
  if (f.kind != ZRKALIGN_FRAME_USABLE) return ZRK_ERR_PARAM;
  if (!frame_values_ok(f.angle, f.scale, f.mirror_x, f.mirror_y)) return ZRK_ERR_PARAM;
  if (f.index < 1 || f.index > ZRKALIGN_FRAME_MAX) return ZRK_ERR_PARAM;
  const size_t size = item_size(r.type);
  if (size == 0) return ZRK_ERR_PARAM;
  if (r.items == nullptr) return ZRK_ERR_NULL;
  uint8_t* items = static_cast<uint8_t*>(r.items);

  // Point lists carry their own arrays: all are checked before anything is
  // converted, so that a failure writes nothing.
  if (r.type == ZRKALIGN_ITEM_POINT_LIST) {
    for (int32_t i = 0; i < r.count; ++i) {
      ZRKALIGN_ITEM_POINT_LIST_REC pl;
      memcpy(&pl, items + (size_t)i * size, sizeof(pl));
      // An empty list is valid even with a null pointer, as the conversion loop then never touches
      // it.
      if (pl.count < 0) return ZRK_ERR_PARAM;
      if (pl.count > 0 && pl.points == nullptr) return ZRK_ERR_NULL;
    }
  }

  const Rules rl(f);
  for (int32_t i = 0; i < r.count; ++i) {
    uint8_t* it = items + (size_t)i * size;
    if (r.type == ZRKALIGN_ITEM_POINT_LIST) {
      ZRKALIGN_ITEM_POINT_LIST_REC pl;
      memcpy(&pl, it, sizeof(pl));
      // The points change through the record's pointer, so the record needs no copying back. An
      // array shared by two lists is converted twice.
      for (int32_t k = 0; k < pl.count; ++k) rl.point(&pl.points[k].x, &pl.points[k].y);
      continue;
    }
    // Only the leading floats of types 4 and 8 are converted; their last
    // four bytes stay as they are.
    float f9[9];
    const size_t nf = (r.type == ZRKALIGN_ITEM_ELLIPSE || r.type == ZRKALIGN_ITEM_ELLIPSE_B)
                          ? 20
                          : size;
    // Copying through a local array avoids any alignment demand on the caller's items.
    memcpy(f9, it, nf);
    convert_floats(rl, r.type, f9);
    memcpy(it, f9, nf);
  }

  // The frame used is reported in the input record only after all checks and conversions, so a
  // failed call leaves these fields alone.
  auto* rec = static_cast<ZRKALIGN_TO_FRAME_REC*>(in);
  rec->frame_x = f.x;
  rec->frame_y = f.y;
  rec->frame_angle = f.angle;
  rec->frame_scale = f.scale;
  rec->frame_mirror_x = f.mirror_x;
  rec->frame_mirror_y = f.mirror_y;
  rec->frame_kind = f.kind;
  return ZRK_OK;
}

}  // extern "C"
