// Dispatch of the rotated-box crop: the generic crop for requests outside the
// fast path, exact copies at right angles, bilinear paths otherwise. Corners
// and the inside test are the engines' own, so both crops agree on them.
#include "grading/analysis/symverify_crop.h"

#include <math.h>

#include "support/crop/crop_rotated.h"

namespace {

constexpr float kEdge = 1.1920929e-07f;

static_assert(sizeof(ZRKSYMBOLVERIFY_LINE) == 16, "16 bytes of work per output row");

// trunc(v + 0.5) where the generic crop accepts the side, else -1.
int64_t crop_extent(float v) {
  if (!(v >= 0.0f)) return -1;  // negative or NaN
  const float t = v + 0.5f;
  if (!(t < 2147483648.0f)) return -1;
  return (int64_t)t;
}

// Largest float strictly below n (n >= 1).
float largest_below(int64_t n) {
  float f = (float)n;
  while ((double)f >= (double)n) f = nextafterf(f, -INFINITY);
  return f;
}

// Within 0.001 of a whole number.
bool near_whole(float v) {
  float f = v - truncf(v);
  if (f > 0.999f)
    f -= 1.0f;
  else if (f < -0.001f)
    f += 1.0f;
  return f >= -0.001f && f <= 0.001f;
}

// Quarter turn 0 .. 3 when the angle is a whole multiple of 90 degrees, else -1.
int right_angle_quarter(float angle) {
  float d = angle / 0.017453292f;
  d = d - truncf(d / 360.0f) * 360.0f;
  if (d < 0.0f) d += 360.0f;
  const float whole = truncf(d);
  if (!(fabsf(d - whole) < kEdge)) return -1;
  if (whole == 0.0f) return 0;
  if (whole == 90.0f) return 1;
  if (whole == 180.0f) return 2;
  if (whole == 270.0f) return 3;
  return -1;
}

}  // namespace

extern "C" {

void symverify_line_table_size(ZRK_SIZE size, uint64_t* out_size) {
  zrkcnn_crop_rotated_mem_size(size, out_size);
}

void symverify_crop_rotated(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                            ZRKSYMBOLVERIFY_CROP_SIZE* out_size, ZRK_ROTATED_RECT box,
                            int32_t interpolation, int32_t border, uint8_t fill,
                            uint32_t* out_partial, void* work) {
  const float cx = box.center_x, cy = box.center_y;
  const bool on_plane = cx >= 0.0f && cx <= (float)((int64_t)size.width - 1) && cy >= 0.0f &&
                        cy <= (float)((int64_t)size.height - 1);
  const int64_t ow = crop_extent(box.width), oh = crop_extent(box.height);
  const bool fits = ow >= 0 && oh >= 0 && (uint64_t)ow * (uint64_t)oh <= 0xFFFFFFFFull;
  if (!on_plane || interpolation != ZRKCNN_CROP_BILINEAR || !fits || !isfinite(box.angle) ||
      src == nullptr || dst == nullptr) {
    ZRKCNN_CROP_SIZE generic_size{0, 0};
    int32_t partial = 0;
    zrkcnn_crop_rotated(src, pitch, size, dst, &generic_size, box, interpolation, border, fill,
                        &partial);
    if (out_size != nullptr) *out_size = {generic_size.width, generic_size.height};
    if (out_partial != nullptr) *out_partial = (uint32_t)partial;
    return;
  }

  const uint32_t w_out = (uint32_t)ow, h_out = (uint32_t)oh;
  ZRK_POINT_F corner[4];
  zrkcnn_rotated_rect_points(box, corner);
  const ZRKCNN_IRECT plane{0, 0, size.width - 1, size.height - 1};
  bool inside = true;
  for (const ZRK_POINT_F& k : corner) inside = inside && zrkcnn_point_inside(k, plane) != 0;
  if (out_size != nullptr) *out_size = {w_out, h_out};
  if (out_partial != nullptr) *out_partial = inside ? 0 : 1;

  const int quarter = right_angle_quarter(box.angle);
  if (quarter >= 0 && near_whole(corner[0].x) && near_whole(corner[0].y)) {
    float x = corner[0].x, y = corner[0].y;
    for (const ZRK_POINT_F& k : corner) {
      x = k.x < x ? k.x : x;
      y = k.y < y ? k.y : y;
    }
    symverify_crop_right_angle(src, pitch, size, dst, w_out, h_out, quarter, (int64_t)roundf(x),
                               (int64_t)roundf(y),
                               border == ZRKCNN_CROP_BORDER_REPLICATE && !inside, fill);
    return;
  }

  // The interpolated paths never sample on a plane narrower than 2 pixels:
  // there the inside test and every interior region are empty.
  ZRKSYMBOLVERIFY_CROP_SOURCE s;
  s.data = src;
  s.pitch = pitch;
  s.width = size.width;
  s.height = size.height;
  s.x_max = size.width >= 2 ? largest_below(size.width - 1) : 0.0f;
  s.y_max = size.height >= 2 ? largest_below(size.height - 1) : 0.0f;
  const float c = cosf(box.angle), sn = sinf(box.angle);
  const float last = (float)(w_out > 0 ? w_out - 1 : 0);
  ZRKSYMBOLVERIFY_CROP_PLAN plan;
  plan.width = w_out;
  plan.height = h_out;
  plan.x0 = corner[0].x;
  plan.y0 = corner[0].y;
  plan.ux = c;
  plan.uy = sn;
  plan.vx = -sn;
  plan.vy = c;
  plan.ex = corner[0].x + last * c;
  plan.ey = corner[0].y + last * sn;

  // The table holds whole 16-byte records from the first 4-aligned byte.
  ZRKSYMBOLVERIFY_LINE one;
  ZRKSYMBOLVERIFY_LINE* lines = &one;
  uint32_t line_count = 1;
  if (work != nullptr) {
    uint64_t bytes = 0;
    symverify_line_table_size(size, &bytes);
    const uintptr_t base = (uintptr_t)work;
    const uintptr_t aligned = (base + 3) & ~(uintptr_t)3;
    const uint64_t n = (bytes - (aligned - base)) / sizeof(ZRKSYMBOLVERIFY_LINE);
    lines = reinterpret_cast<ZRKSYMBOLVERIFY_LINE*>(aligned);
    line_count = n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
  }

  if (inside)
    symverify_crop_bilinear_inside(&s, &plan, dst, lines, line_count);
  else if (border == ZRKCNN_CROP_BORDER_REPLICATE)
    symverify_crop_border_replicate(&s, &plan, dst, lines, line_count);
  else
    symverify_crop_border_fill(&s, &plan, fill, dst, lines, line_count);
}

}  // extern "C"
