// Patch geometry of the region nets: window, angle, upright frame, crop,
// scales, nearest-sample cut and the way back into the image.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_region.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// With hi below lo the result is hi, so callers must pass a non-empty range.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// 12-bit fixed-point cosine and sine of whole degrees.
void rotation(int32_t angle, int64_t* cs, int64_t* sn) {
  *cs = (int64_t)lround(cos(angle * kDeg) * 4096.0);
  *sn = (int64_t)lround(sin(angle * kDeg) * 4096.0);
}

void bounds(const Code2dPoint p[4], int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  *l = *r = p[0].x;
  *t = *b = p[0].y;
  for (int k = 1; k < 4; ++k) {
    *l = std::min(*l, p[k].x);
    *r = std::max(*r, p[k].x);
    *t = std::min(*t, p[k].y);
    *b = std::max(*b, p[k].y);
  }
}

// Rounds toward minus infinity for both signs: -1 shifted by 10 gives -1, not 0. A sample just
// left of or above the window therefore stays negative and is rejected instead of landing on
// column or row 0.
int64_t floor_shift(int64_t v, int s) { return v >= 0 ? v >> s : -((-v + (1LL << s) - 1) >> s); }

// Upright-frame point back into the window.
void frame_to_window(int64_t X1024, int64_t Y1024, const RegionGeometry* g, int64_t cs, int64_t sn,
                     int64_t* x, int64_t* y) {
  const int32_t ww = g->window[2] - g->window[0] + 1, wh = g->window[3] - g->window[1] + 1;
  // Coordinates are in 1/1024 pixel, so half a size is size * 512. The 12-bit cosine adds 12 more
  // fraction bits, hence the shift by 22 below. At angle 0 with frame and window both 100 wide,
  // X1024 = 10240 gives dx = -40960 and comes back as x = 10.
  const int64_t dx = X1024 - (int64_t)g->frame_width * 512, dy = Y1024 - (int64_t)g->frame_height * 512;
  *x = floor_shift(dx * cs - dy * sn + (int64_t)ww * 512 * 4096, 22);
  *y = floor_shift(dx * sn + dy * cs + (int64_t)wh * 512 * 4096, 22);
}

void corners_in_window(const RegionInput* in, const RegionGeometry* g, Code2dPoint rel[4]) {
  for (int k = 0; k < 4; ++k)
    rel[k] = {in->corner[k].x - g->window[0], in->corner[k].y - g->window[1]};
}

}  // namespace

// Grows the bounding box by num/den of its size on each side and clamps it to the image. Corners
// at x 20 to 120 with 1/2 in a 200-pixel image give -30 to 170, held to 0 to 170. Width and height
// must be at least 1.
void region_window(const Code2dPoint corner[4], int32_t width, int32_t height, int32_t num,
                   int32_t den, int32_t window[4]) {
  int32_t l, t, r, b;
  bounds(corner, &l, &t, &r, &b);
  const int32_t mx = (int32_t)((int64_t)(r - l) * num / den);
  const int32_t my = (int32_t)((int64_t)(b - t) * num / den);
  window[0] = clampi(l - mx, 0, width - 1);
  window[1] = clampi(t - my, 0, height - 1);
  window[2] = clampi(r + mx, 0, width - 1);
  window[3] = clampi(b + my, 0, height - 1);
}

// Takes the direction of the longer of the first two sides, the second one on a tie, and truncates
// to whole degrees. Reversed corner order turns the result by 180 degrees, which does no harm to
// the mapping because the cut and the way back use the same stored angle.
int32_t region_angle(const Code2dPoint p[4]) {
  const double a01 = hypot((double)p[0].x - p[1].x, (double)p[0].y - p[1].y);
  const double a12 = hypot((double)p[1].x - p[2].x, (double)p[1].y - p[2].y);
  const Code2dPoint d = a01 > a12 ? Code2dPoint{p[0].x - p[1].x, p[0].y - p[1].y}
                                  : Code2dPoint{p[1].x - p[2].x, p[1].y - p[2].y};
  return (int32_t)(atan2((double)d.y, (double)d.x) / kDeg);
}

void region_rotate_points(const Code2dPoint in[4], int32_t ww, int32_t wh, int32_t angle,
                          Code2dPoint out[4], int32_t* fw, int32_t* fh) {
  // The frame is the box around the rotated window: 100 x 60 at 90 degrees becomes 60 x 100.
  // Points turn about the window centre onto the frame centre, the inverse of frame_to_window.
  const double c = cos(angle * kDeg), s = sin(angle * kDeg);
  *fw = (int32_t)(fabs(ww * c) + fabs(wh * s));
  *fh = (int32_t)(fabs(ww * s) + fabs(wh * c));
  for (int k = 0; k < 4; ++k) {
    const double dx = in[k].x - ww / 2.0, dy = in[k].y - wh / 2.0;
    out[k] = {(int32_t)floor(dx * c + dy * s + *fw / 2.0), (int32_t)floor(-dx * s + dy * c + *fh / 2.0)};
  }
}

void region_crop_1d(const Code2dPoint p[4], int32_t k, int32_t fw, int32_t fh, int32_t crop[4]) {
  int32_t l, t, r, b;
  bounds(p, &l, &t, &r, &b);
  const int32_t cx = (l + r) / 2, cy = (t + b) / 2;
  // With k = 10 the half width equals the full width, so the crop is twice as wide as the box; the
  // height is doubled whatever k is. A box from 100 to 300 gives 0 to 400 before clamping.
  const int32_t hx = (r - l) * (k + 10) / 20, hy = b - t;
  crop[0] = clampi(cx - hx, 0, std::max(fw - 1, 0));
  crop[1] = clampi(cy - hy, 0, std::max(fh - 1, 0));
  crop[2] = clampi(cx + hx, 0, std::max(fw - 1, 0));
  crop[3] = clampi(cy + hy, 0, std::max(fh - 1, 0));
}

void region_crop_2d(const Code2dPoint p[4], int32_t k, int32_t fw, int32_t fh, int32_t crop[4]) {
  int32_t l, t, r, b;
  bounds(p, &l, &t, &r, &b);
  const int32_t cx = (l + r) / 2, cy = (t + b) / 2;
  // One half side, taken from the longer extent, makes the crop square until the frame clamps it.
  // With k = 4 a 100 x 80 box gives 100 * 14 / 20 = 70, so 141 pixels a side.
  const int32_t h = std::max(r - l, b - t) * (k + 10) / 20;
  crop[0] = clampi(cx - h, 0, std::max(fw - 1, 0));
  crop[1] = clampi(cy - h, 0, std::max(fh - 1, 0));
  crop[2] = clampi(cx + h, 0, std::max(fw - 1, 0));
  crop[3] = clampi(cy + h, 0, std::max(fh - 1, 0));
}

namespace {

// The order matters: corners are made relative to the window before they are rotated, and the crop
// needs the frame size that the rotation returns.
void frame_and_crop(const RegionInput* in, RegionGeometry* g, bool two_d) {
  region_window(in->corner, in->width, in->height, two_d ? 2 : 1, two_d ? 5 : 2, g->window);
  g->angle = region_angle(in->corner);
  Code2dPoint rel[4], up[4];
  corners_in_window(in, g, rel);
  region_rotate_points(rel, g->window[2] - g->window[0] + 1, g->window[3] - g->window[1] + 1,
                       g->angle, up, &g->frame_width, &g->frame_height);
  if (two_d) region_crop_2d(up, 4, g->frame_width, g->frame_height, g->crop);
  else region_crop_1d(up, 10, g->frame_width, g->frame_height, g->crop);
}

// Rounds to nearest in 1/1024 units: 101 at scale 512 gives 51.
int32_t scaled(int32_t size, int32_t scale) {
  return (int32_t)(((int64_t)size * scale + 512) >> 10);
}

}  // namespace

int32_t region_setup_1d(const RegionInput* in, RegionGeometry* g) {
  if (in == nullptr || g == nullptr) return CR_ERR_NULL;
  memset(g, 0, sizeof(*g));
  frame_and_crop(in, g, false);
  const int32_t w = g->crop[2] - g->crop[0] + 1, h = g->crop[3] - g->crop[1] + 1;
  const int32_t e = in->element_width;
  int64_t sx = 1024, sy = 1024;
  // Wide elements are brought to about 10 pixels: e = 20 gives scale 512. Smaller values, zero
  // included, keep scale 1024 and never reach the division.
  if (e >= 11) {
    sx = sy = 10240 / e;
    // Keeps at least 32 rows where possible without enlarging: h = 50 at scale 512 would leave 25
    // rows, so sy becomes 655 and gives 32.
    if (scaled(h, (int32_t)sy) < 32) sy = std::min<int64_t>(32768 / h, 1024);
  }
  const int32_t sw = scaled(w, (int32_t)sx), sh = scaled(h, (int32_t)sy);
  // Too wide for the patch. The height shrinks by the same ratio unless that leaves under 32 rows:
  // 672 x 70 becomes 336 x 35, while 672 x 50 would drop to 25 and is held near 32 instead.
  if (sw >= 337) {
    sx = sx * 336 / sw;
    if (sh > 80) sy = sy * 80 / sh;
    else if ((int64_t)sh * 336 / sw < 32) sy = std::min<int64_t>(sy * 32 / std::max(sh, 1), 1024);
    else sy = sy * 336 / sw;
  } else if (sh > 80) {
    sy = sy * 80 / sh;
  }
  // A scale of at least 1 keeps the divisions for the inverse scales defined.
  g->scale_x = (int32_t)std::max<int64_t>(sx, 1);
  g->scale_y = (int32_t)std::max<int64_t>(sy, 1);
  g->patch_width = std::min(scaled(w, g->scale_x), kRegion1dWidth);
  g->patch_height = std::min(scaled(h, g->scale_y), kRegion1dHeight);
  g->inverse_x = (int32_t)((1 << 20) / g->scale_x);
  g->inverse_y = (int32_t)((1 << 20) / g->scale_y);
  return 0;
}

int32_t region_setup_2d(const RegionInput* in, RegionGeometry* g) {
  if (in == nullptr || g == nullptr) return CR_ERR_NULL;
  memset(g, 0, sizeof(*g));
  frame_and_crop(in, g, true);
  const int32_t w = g->crop[2] - g->crop[0] + 1, h = g->crop[3] - g->crop[1] + 1;
  const int32_t larger = std::max(w, h), smaller = std::min(w, h);
  // 196608 is 192 * 1024, so the longer side fills the patch, and small crops are enlarged.
  const int32_t s = 196608 / larger;
  g->scale_x = g->scale_y = s;
  // Half of the unused space on the shorter axis: 10 bits of scale and one for halving. A 141 x
  // 101 crop has s = 1394 and offset 40 * 1394 >> 11 = 27.
  const int32_t offset = (int32_t)(((int64_t)(larger - smaller) * s) >> 11);
  if (w >= h) g->offset_y = offset;
  else g->offset_x = offset;
  g->patch_width = std::min(scaled(w, s), kRegion2dSide - g->offset_x);
  g->patch_height = std::min(scaled(h, s), kRegion2dSide - g->offset_y);
  g->inverse_x = g->inverse_y = larger * 1024 / kRegion2dSide;
  return 0;
}

void region_cut_patch(const RegionInput* in, const RegionGeometry* g, uint8_t* patch,
                      int32_t stride, int32_t rows) {
  memset(patch, 0, (size_t)stride * rows);
  int64_t cs, sn;
  rotation(g->angle, &cs, &sn);
  const int32_t ww = g->window[2] - g->window[0] + 1, wh = g->window[3] - g->window[1] + 1;
  for (int32_t v = 0; v < g->patch_height && v + g->offset_y < rows; ++v) {
    const int64_t Y = (int64_t)g->crop[1] * 1024 + (int64_t)v * g->inverse_y;
    uint8_t* out = patch + (int64_t)(v + g->offset_y) * stride + g->offset_x;
    for (int32_t u = 0; u < g->patch_width && u + g->offset_x < stride; ++u) {
      const int64_t X = (int64_t)g->crop[0] * 1024 + (int64_t)u * g->inverse_x;
      int64_t x, y;
      frame_to_window(X, Y, g, cs, sn, &x, &y);
      // Skipped pixels keep the cleared 0, which the + 1 below reserves for "no image here"; 254
      // and 255 therefore share the value 255.
      if (x < 0 || y < 0 || x >= ww || y >= wh) continue;
      const uint8_t p = in->image[(int64_t)(g->window[1] + y) * in->stride + g->window[0] + x];
      out[u] = p == 255 ? 255 : (uint8_t)(p + 1);
    }
  }
}

void region_cut_patch_1d(const RegionInput* in, const RegionGeometry* g, uint8_t* patch) {
  region_cut_patch(in, g, patch, kRegion1dWidth, kRegion1dHeight);
}

void region_cut_patch_2d(const RegionInput* in, const RegionGeometry* g, uint8_t* patch) {
  region_cut_patch(in, g, patch, kRegion2dSide, kRegion2dSide);
}

Code2dPoint region_map_back(float x, float y, int32_t stride, int32_t rows,
                            const RegionGeometry* g) {
  // Net coordinates outside 0..1 (or not numbers) are held to the patch.
  const double px = x == x ? std::min(std::max((double)x, 0.0), 1.0) : 0.0;
  const double py = y == y ? std::min(std::max((double)y, 0.0), 1.0) : 0.0;
  // Undoes the cut in reverse order: patch pixel, minus the centring offset, times the inverse
  // scale, plus the crop origin. For x = 0.5, stride 192, offset 0, inverse 752 and crop start 10,
  // X is 10240 + 72192, or 80.5 frame pixels.
  const int64_t u1024 = (int64_t)(px * stride * 1024.0) - (int64_t)g->offset_x * 1024;
  const int64_t v1024 = (int64_t)(py * rows * 1024.0) - (int64_t)g->offset_y * 1024;
  const int64_t X = (int64_t)g->crop[0] * 1024 + floor_shift(u1024 * g->inverse_x, 10);
  const int64_t Y = (int64_t)g->crop[1] * 1024 + floor_shift(v1024 * g->inverse_y, 10);
  int64_t cs, sn, wx, wy;
  rotation(g->angle, &cs, &sn);
  frame_to_window(X, Y, g, cs, sn, &wx, &wy);
  // A point in the padding maps outside the crop, and the sum is returned without clamping to the
  // image.
  return {(int32_t)(wx + g->window[0]), (int32_t)(wy + g->window[1])};
}
