/*
 * Turns detected candidates into small grey patches of fixed size for the nets that follow.
 * recg_patch_create serves both the size query and the real layout, depending on the cursors it
 * gets. recg_patch_process checks the plane once, then sends each candidate to the upright
 * nearest-pixel crop or to the strip, which is rotated, sheared and interpolated. The strip path
 * also writes its two angles back into the candidate. Its estimator uses the stage's single work
 * area, so one stage cannot serve two calls at the same time.
 */
#include "codereader/pipeline/recg_patch.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code2d_edge_angle.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The length is cut to whole pixels: a step of (10, 10) gives 14.
int32_t side_len(Code2dPoint a, Code2dPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return (int32_t)sqrt(dx * dx + dy * dy);
}

// Direction from b to a in degrees, within -180..180, with y growing downwards as in the image.
float direction(Code2dPoint a, Code2dPoint b) {
  return (float)(atan2((double)(a.y - b.y), (double)(a.x - b.x)) / kDeg);
}

// One crop axis: [lo, hi] of the wanted extent, moved inward against the
// border it touches when clamping shortened it.
void crop_axis(int32_t start, int32_t extent, int32_t limit, int32_t* lo, int32_t* hi) {
  // Start 90, extent 64, limit 100 clamps to [90, 99]; the end touches the border, so the start
  // moves back to 36 and the length is 64 again. An axis shorter than the extent yields all of it,
  // [0, limit - 1].
  int32_t a = clampi(start, 0, limit - 1), z = clampi(start + extent - 1, 0, limit - 1);
  if (((z - a + 1) & ~1) < extent) {
    if (a == 0) z = std::min(extent - 1, limit - 1);
    else if (z == limit - 1) a = std::max(limit - extent, 0);
  }
  *lo = a;
  *hi = z;
}

int32_t round32(int32_t v) { return (v + 31) & ~31; }

}  // namespace

int32_t recg_patch_mem_size(int32_t max_width, int32_t max_height, CodeRecgMemTab* tab) {
  if (tab == nullptr) return CR_ERR_NULL;
  RecgBlocks b;
  recg_blocks_measure(&b);
  return recg_blocks_measure_stage(&b, recg_patch_create(max_width, max_height, &b, nullptr), tab);
}

int32_t recg_patch_create(int32_t max_width, int32_t max_height, RecgBlocks* b,
                          CodeRecgPatchStage** stage) {
  const int32_t w = std::min(max_width, 960), h = std::min(max_height, 960);
  if (w < 96 || w > 960 || h < 32 || h > 960) return CR_ERR_RANGE;
  int64_t bytes = 0;
  // Only the status of this query counts; the next one overwrites `bytes`. For a maximum width of
  // 1000 that one asks for 1024.
  int32_t st = code2d_edge_angle_get_mem_size({w, h}, &bytes);
  if (st != 0) return st;
  // The estimator runs on the padded image, whose width may pass 960.
  st = code2d_edge_angle_get_mem_size({round32(max_width), std::max(h, 40)}, &bytes);
  if (st != 0) return st;
  auto* s = static_cast<CodeRecgPatchStage*>(recg_take(b, kRecgHost0, sizeof(CodeRecgPatchStage)));
  auto* work = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)bytes));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  if (s != nullptr) {
    s->width = w;
    s->height = h;
    s->work = work;
  }
  if (stage != nullptr) *stage = s;
  return 0;
}

// Kinds other than 0 and 1 are not counted.
void recg_count_kinds(int32_t count, const CodeRecgCandidate* c, int32_t counts[2]) {
  counts[0] = counts[1] = 0;
  for (int32_t i = 0; i < count; ++i)
    if (c[i].kind == 0 || c[i].kind == 1) ++counts[c[i].kind];
}

void recg_patch_square(const RecgPlane* im, const CodeRecgCandidate* c, uint8_t* patch,
                       float* scale) {
  const Code2dPoint* p = c->corner;
  const int32_t cx = (p[0].x + p[1].x + p[2].x + p[3].x) / 4;
  const int32_t cy = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;
  int32_t side = (side_len(p[0], p[1]) + side_len(p[1], p[2]) + side_len(p[2], p[3]) +
                  side_len(p[3], p[0])) / 4;
  // The mean side decides the crop, held within 64..192 pixels, so the scale normally lies between
  // 0.67 and 2.
  side = clampi(side, 64, 192);
  int32_t l, r, t, b;
  crop_axis(cx - side / 2 + 1, side, im->width, &l, &r);
  crop_axis(cy - side / 2 + 1, side, im->height, &t, &b);
  // The crop is the shorter of the two even lengths, which falls below `side` only when the image
  // is too small for it.
  const int32_t crop = std::min((r - l + 1) & ~1, (b - t + 1) & ~1);
  *scale = (float)crop / 96.0f;
  int32_t src[96];
  // The step follows `side`, while the indices stop at the crop's end. With side 96 in an image 80
  // pixels high, entries 80 to 95 all read index 79 and the scale is 80/96.
  const float step = (float)side / 96.0f;
  float acc = 0.0f;
  for (int32_t k = 0; k < 96; ++k, acc += step)
    src[k] = k == 0 ? 0 : std::min((int32_t)(acc + 0.5f), std::max(crop - 1, 0));
  for (int32_t y = 0; y < 96; ++y) {
    const uint8_t* row = im->pixels + (int64_t)(t + src[y]) * im->stride + l;
    for (int32_t x = 0; x < 96; ++x) patch[y * 96 + x] = row[src[x]];
  }
}

// Takes the longer pair of opposite sides and compares their directions without sign. Directions
// 10 and 14 give d = 4 and the angle 12; the same sides seen backwards, -170 and -166, give -168
// and, after adding 180, 12 as well.
float recg_patch_code_angle(const Code2dPoint p[4]) {
  const int32_t across = side_len(p[0], p[3]) + side_len(p[1], p[2]);
  const int32_t along = side_len(p[0], p[1]) + side_len(p[3], p[2]);
  const float a = across > along ? direction(p[0], p[3]) : direction(p[0], p[1]);
  const float b = across > along ? direction(p[1], p[2]) : direction(p[3], p[2]);
  float d = fabsf(fabsf(a) - fabsf(b));
  // Folds differences near 90 or 180 towards zero: 2 and 178 differ by 176, which becomes 86 and
  // then 4, so the sides count as agreeing.
  if (d >= 90.0f) d -= 90.0f;
  if (d > 65.0f) d = 90.0f - d;
  if (d > 15.0f) return 255.0f;
  float angle = d / 2.0f + std::min(a, b);
  if (angle < 0.0f) angle += 180.0f;
  return angle;
}

void recg_patch_strip(const RecgPlane* im, CodeRecgCandidate* c, uint8_t* patch, float* scale,
                      uint8_t* work, CodeRecgTraceWord* trace) {
  const Code2dPoint* p = c->corner;
  // Cleared first because samples that fall outside the image are skipped below and must read as
  // 0. Only the 3072 bytes of the strip are touched, not the whole slot.
  memset(patch, 0, 96 * 32);
  *scale = 0.0f;
  c->angle = recg_patch_code_angle(p);
  int32_t l = p[0].x, r = l, t = p[0].y, b = t;
  for (int k = 1; k < 4; ++k) {
    l = std::min(l, p[k].x);
    r = std::max(r, p[k].x);
    t = std::min(t, p[k].y);
    b = std::max(b, p[k].y);
  }
  const Code2dPoint centre = {(p[0].x + p[1].x + p[2].x + p[3].x) >> 2,
                              (p[0].y + p[1].y + p[2].y + p[3].y) >> 2};
  const Code2dSize box = {std::min(r - l + 1, im->width), std::min(b - t + 1, im->height)};
  const Code2dEdgeAngleParams params = {25, 8};
  float second = 0.0f;
  // A refusal (image below the estimator's size) leaves a zero patch and scale 0.
  if (code2d_edge_angle(im->pixels, im->stride, {im->width, im->height}, &centre, box, &second,
                        &params, work, trace) != 0)
    return;
  c->angle2 = second;
  // 255 is a marker, not an angle, and has to be replaced before the trigonometry below.
  if (c->angle == 255.0f) c->angle = c->angle2;
  // A and B each add two opposite sides, so `shortside` is a full mean length but `longside` only
  // half of one. A 200 x 50 code gives 50 and 100.
  const int32_t A = side_len(p[2], p[3]) + side_len(p[0], p[1]);
  const int32_t B = side_len(p[0], p[3]) + side_len(p[1], p[2]);
  const int32_t shortside = std::min(B / 2, A / 2), longside = std::max(A / 4, B / 4);
  // True when the corner angle and the measured angle are about perpendicular, in either order: 90
  // against 0 gives e = 0, and 0 against 90 gives 180.
  const float e = fabsf(c->angle - (c->angle2 + 90.0f));
  if ((e < 20.0f || e > 160.0f) && longside > 0) {
    // q is 0 for a square and 0.75 for 200 x 50. Near a square the longer side says little about
    // direction, so the angle is turned by 90. For a clearly long shape the corner angle wins and
    // replaces `angle2`, which leaves practically no shear. In between both stay.
    const float q = fabsf(1.0f - (float)shortside / (2.0f * (float)longside));
    if (q < 0.2f) {
      c->angle += 90.0f;
      if (c->angle >= 180.0f) c->angle -= 180.0f;
    } else if (q > 0.5f) {
      c->angle2 = c->angle >= 90.0f ? c->angle - 180.0f : c->angle;
    }
  }
  const int32_t T = clampi(shortside, 16, 64), L = clampi(longside, 48, 192);
  const double a = (double)c->angle * kDeg, cs = cos(a), sn = sin(a);
  const int32_t W = im->width, H = im->height;
  // Size of the image's bounding box after rotation; at 90 degrees width and height swap. The
  // window is placed in this frame so that crop_axis can shift it along the code's own axes.
  const int32_t RW = (int32_t)(fabs(W * cs) + fabs(H * sn));
  const int32_t RH = (int32_t)(fabs(H * cs) + fabs(W * sn));
  const int32_t u = clampi((int32_t)((centre.x - W / 2) * cs + (centre.y - H / 2) * sn + RW / 2), 0,
                           std::max(RW - 1, 0));
  const int32_t v = clampi((int32_t)((centre.y - H / 2) * cs - (centre.x - W / 2) * sn + RH / 2), 0,
                           std::max(RH - 1, 0));
  int32_t u0, u1, t0, t1;
  crop_axis(u - L / 2 + 1, L, std::max(RW, 1), &u0, &u1);
  crop_axis(v - T / 2 + 1, T, std::max(RH, 1), &t0, &t1);
  // Rotates the window's first corner back into image coordinates, the inverse of the step that
  // gave u and v.
  const int32_t ox = clampi((int32_t)((u0 - RW / 2) * cs - (t0 - RH / 2) * sn + W / 2), 0, W - 1);
  const int32_t oy = clampi((int32_t)((u0 - RW / 2) * sn + (t0 - RH / 2) * cs + H / 2), 0, H - 1);
  const int32_t len = (u1 - u0 + 1) & ~1, thick = (t1 - t0 + 1) & ~1;
  *scale = (float)len / 96.0f;
  const float sx = (float)len / 96.0f, sy = (float)thick / 32.0f;
  // Fixed point with 12 fraction bits: 4096 is one pixel. K is the shear per row, from the
  // difference between the two angles.
  const int64_t C = (int64_t)(4096.0 * cs), S = (int64_t)(4096.0 * sn);
  const int64_t K = (int64_t)(4096.0 * tan(((double)c->angle2 - c->angle) * kDeg));
  const int64_t xmax = (int64_t)4096 * (W - 1), ymax = (int64_t)4096 * (H - 1);
  for (int32_t row = 0; row < 32; ++row) {
    const float vv = (float)row * sy;
    const int64_t shear = (int64_t)((float)K * vv);
    for (int32_t k = 0; k < 96; ++k) {
      const float uu = (float)k * sx;
      int64_t X = (int64_t)((float)C * uu - (float)S * vv) + 4096 * (int64_t)ox;
      int64_t Y = (int64_t)((float)S * uu + (float)C * vv) + 4096 * (int64_t)oy;
      // The shear moves samples along the image axis nearer to the strip's direction. From 135
      // degrees on the strip runs towards smaller x, so the sign flips to keep the shift the same
      // relative to the strip.
      if (c->angle <= 45.0f) X -= shear;
      else if (c->angle >= 135.0f) X += shear;
      else Y -= shear;
      // The upper bounds exclude the last column and row, because the blend reads the right and
      // lower neighbours too.
      if (X < 0 || X >= xmax || Y < 0 || Y >= ymax) continue;
      const int64_t fx = X & 4095, fy = Y & 4095;
      const uint8_t* q = im->pixels + (Y >> 12) * im->stride + (X >> 12);
      // The four weights add up to 2^24, hence the shift by 24. Each term is cut separately, so a
      // flat area of 255 sampled midway gives 4 x 63 = 252; the sum cannot pass 255.
      const int64_t v00 = q[0] * (4096 - fx) * (4096 - fy), v01 = q[1] * fx * (4096 - fy);
      const int64_t v10 = q[im->stride] * (4096 - fx) * fy, v11 = q[im->stride + 1] * fx * fy;
      patch[row * 96 + k] = (uint8_t)((v00 >> 24) + (v01 >> 24) + (v10 >> 24) + (v11 >> 24));
    }
  }
}

// Candidates beyond kRecgMaxCandidates are ignored, and a count of zero or less succeeds without
// work. Slots follow candidate order, and every kind other than 1 is cut as a strip.
int32_t recg_patch_process(const RecgPlane* im, int32_t count, CodeRecgCandidate* candidates,
                           uint8_t* patches, float* scales, CodeRecgPatchStage* stage,
                           CodeRecgTraceWord* trace) {
  if (im == nullptr || candidates == nullptr || patches == nullptr || scales == nullptr ||
      stage == nullptr)
    return CR_ERR_NULL;
  if (im->format != 1) return CR_ERR_FORMAT;
  if (im->width < 1 || im->width > 8000 || im->height < 1 || im->height > 6000)
    return CR_ERR_IMAGE_SIZE;
  if (im->stride < im->width) return CR_ERR_BELOW_MIN;
  if (im->pixels == nullptr) return CR_ERR_PLANE;
  for (int32_t i = 0; i < count && i < kRecgMaxCandidates; ++i) {
    uint8_t* patch = patches + (int64_t)i * kRecgPatchBytes;
    if (candidates[i].kind == 1) recg_patch_square(im, &candidates[i], patch, &scales[i]);
    else recg_patch_strip(im, &candidates[i], patch, &scales[i], stage->work, trace);
  }
  return 0;
}
