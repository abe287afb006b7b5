// Small Data Matrix symbols: the rotated cut for the corner net and the
// affine resampling from the net's map.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_lsq.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_strip.h"
#include "codereader/pipeline/dmcnn.h"

namespace {

// Prepares the corner net's input and applies its result. dmcnn_cut_patch_small finds the quad's
// angle, turns the corners into an upright frame, cuts that box at 4 pixels per module and reports
// where the quad's corners landed in the patch. dmcnn_apply_corner_net needs those same corners:
// it moves them through the inverse of the net's map, fits an affine map from there back to the
// image and warps straight from the image, so the patch itself is not resampled again. Angles are
// in degrees between functions and become radians only for the trigonometric calls.
constexpr float kDeg = (float)(M_PI / 180.0);

// Treats a direction as a line without a sense, so 135 becomes -45 and -90 becomes 90.
float fold90(float a) {
  while (a > 90.0f) a -= 180.0f;
  while (a <= -90.0f) a += 180.0f;
  return a;
}

float direction(Code2dPoint a, Code2dPoint b) {
  return fold90(atan2f((float)(b.y - a.y), (float)(b.x - a.x)) / kDeg);
}

float length(Code2dPoint a, Code2dPoint b) {
  return hypotf((float)(b.x - a.x), (float)(b.y - a.y));
}

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Shifts b by 180 when the two are more than 90 apart, since 80 and -80 are lines only 20 degrees
// apart: b becomes 100 and the mean 90, where a plain mean would give 0, at right angles to both.
// For -85 and 80, b becomes -100 and the mean -92.5 is brought back to 87.5.
float dmcnn_mean_angle(float a, float b) {
  if (a - b > 90.0f) b += 180.0f;
  if (a - b < -90.0f) b -= 180.0f;
  float m = (a + b) / 2;
  if (m < -90.0f) m += 180.0f;
  return m;
}

float dmcnn_box_angle(const Code2dPoint p[4]) {
  const float first = length(p[0], p[1]) + length(p[2], p[3]);
  const float second = length(p[1], p[2]) + length(p[3], p[0]);
  // Equal sums take the first pair, so an exact square is measured along p[0] to p[1].
  if (first >= second) return dmcnn_mean_angle(direction(p[0], p[1]), direction(p[3], p[2]));
  return dmcnn_mean_angle(direction(p[1], p[2]), direction(p[0], p[3]));
}

void dmcnn_rotate_box(const Code2dPoint in[4], Code2dSize image, float angle, int32_t margin,
                      Code2dPoint out[4], Code2dSize* frame) {
  const float c = cosf(angle * kDeg), s = sinf(angle * kDeg);
  // The frame is the bounding box of the whole turned image: 640 x 480 at 30 degrees gives 554.3 +
  // 240 by 320 + 415.7, cut to 794 x 735.
  const Code2dSize f{(int32_t)(fabsf(image.width * c) + fabsf(image.height * s)),
                     (int32_t)(fabsf(image.width * s) + fabsf(image.height * c))};
  const float cx = image.width / 2.0f, cy = image.height / 2.0f;
  float rx[4], ry[4], mx = 0, my = 0;
  for (int k = 0; k < 4; ++k) {
    const float dx = in[k].x - cx, dy = in[k].y - cy;
    rx[k] = dx * c + dy * s + f.width / 2.0f;
    ry[k] = -dx * s + dy * c + f.height / 2.0f;
    mx += rx[k] / 4, my += ry[k] / 4;
  }
  // A second loop, because the push needs the finished mean of all four corners. Each axis moves
  // away from it separately: with margin 2 and mean 120, 100.7 becomes 98 and 140.3 becomes 142.
  for (int k = 0; k < 4; ++k) {
    const int32_t x = (int32_t)rx[k] + (rx[k] < mx ? -margin : margin);
    const int32_t y = (int32_t)ry[k] + (ry[k] < my ? -margin : margin);
    // The inner max keeps the upper bound at 0 or more when a frame side truncates to 0.
    out[k] = {clampi(x, 0, std::max(f.width - 1, 0)), clampi(y, 0, std::max(f.height - 1, 0))};
  }
  *frame = f;
}

void dmcnn_cut_rotated(const uint8_t* image, int32_t stride, Code2dSize size, float angle,
                       Code2dSize frame, float origin_x, float origin_y, float sx, float sy,
                       uint8_t* patch, Code2dSize patch_size) {
  const float c = cosf(angle * kDeg), s = sinf(angle * kDeg);
  const float cx = size.width / 2.0f, cy = size.height / 2.0f;
  // Turning back happens about the centres, so the origin is first taken relative to the frame
  // centre; the image centre is added afterwards. This must mirror the forward turn in
  // dmcnn_rotate_box, or the cut shifts away from the box.
  const float fx = origin_x - frame.width / 2.0f, fy = origin_y - frame.height / 2.0f;
  // Image position of the origin and the steps along u and v, 1/4096 pixel.
  const int64_t x0 = (int64_t)((fx * c - fy * s + cx) * 4096);
  const int64_t y0 = (int64_t)((fx * s + fy * c + cy) * 4096);
  // Each truncated step is off by less than 1/4096 pixel, so 255 steps along a row or column drift
  // by less than 1/16 pixel.
  const int64_t ux = (int64_t)(sx * c * 4096), uy = (int64_t)(sx * s * 4096);
  const int64_t vx = (int64_t)(-sy * s * 4096), vy = (int64_t)(sy * c * 4096);
  for (int32_t v = 0; v < patch_size.height; ++v) {
    int64_t X = x0 + v * vx, Y = y0 + v * vy;
    uint8_t* row = patch + (int64_t)v * patch_size.width;
    for (int32_t u = 0; u < patch_size.width; ++u, X += ux, Y += uy) {
      // Positions are kept in 64 bits and tested before the narrowing cast; otherwise a far
      // outside point could wrap round to a place inside the image.
      const bool in = X >= INT32_MIN && X <= INT32_MAX && Y >= INT32_MIN && Y <= INT32_MAX;
      row[u] = in ? code1d_bilinear_q12(image, stride, size, (int32_t)X, (int32_t)Y) : 0;
    }
  }
}

int32_t dmcnn_cut_patch_small(const CodeRecgImage* image, const CodeRecgCandidate* candidate,
                              uint8_t* patch, Code2dSize* patch_size, Code2dPoint corners[4],
                              DmcnnHandle* handle, CodeRecgTraceWord* trace) {
  if (image == nullptr || candidate == nullptr || patch == nullptr || patch_size == nullptr ||
      corners == nullptr || handle == nullptr || image->plane[0] == nullptr ||
      handle->work_image == nullptr)
    return CR_ERR_NULL;
  if (image->stride[0] < image->width) return CR_ERR_STRIDE;
  // module divides below, so zero must be refused before the patch size is worked out.
  if (candidate->module_2d < 1) return CR_ERR_PARAM;
  code2d_trace(trace, 23129);
  const Code2dSize size{image->width, image->height};
  const float module = (float)candidate->module_2d;
  const float angle = dmcnn_box_angle(candidate->refined);
  Code2dPoint box[4];
  Code2dSize frame;
  // module_2d is used in tenths of a pixel: 50 means 5 pixels a module, and the margin 2 * 50 / 10
  // = 10 pixels is two modules on each side.
  dmcnn_rotate_box(candidate->refined, size, angle, (int32_t)(2 * module / 10), box, &frame);
  int32_t l = box[0].x, r = box[0].x, t = box[0].y, b = box[0].y;
  for (int k = 1; k < 4; ++k) {
    l = std::min(l, box[k].x), r = std::max(r, box[k].x);
    t = std::min(t, box[k].y), b = std::max(b, box[k].y);
  }
  const int32_t bw = r - l, bh = b - t;
  // A box 120 pixels high at module_2d 50 becomes 120 * 40 / 50 = 96 rows, 4 per module. Above 256
  // the side is capped and sy grows instead, so the whole box still fits but at fewer pixels per
  // module.
  const int32_t ph = std::min((int32_t)(bh * 40 / module), kDmcnnPatch);
  const int32_t pw = std::min((int32_t)(bw * 40 / module), kDmcnnPatch);
  if (pw < 1 || ph < 1) return CR_ERR_PARAM;
  const float sx = (float)bw / pw, sy = (float)bh / ph;
  // Cut into the work image, then centre it in the patch.
  dmcnn_cut_rotated(image->plane[0], image->stride[0], size, angle, frame, (float)l, (float)t, sx,
                    sy, handle->work_image, Code2dSize{pw, ph});
  memset(patch, 0, (size_t)kDmcnnPatch * kDmcnnPatch);
  const int32_t ox = (kDmcnnPatch - pw) / 2, oy = (kDmcnnPatch - ph) / 2;
  for (int32_t y = 0; y < ph; ++y)
    memcpy(patch + (int64_t)(oy + y) * kDmcnnPatch + ox, handle->work_image + (int64_t)y * pw,
           (size_t)pw);
  // The quad's own corners (not pushed) in patch pixels.
  const float c = cosf(angle * kDeg), s = sinf(angle * kDeg);
  // Recomputed from the refined corners because box holds pushed and clamped ones. A corner 10
  // pixels inside the left edge of a 120-pixel box cut to 96 has sx 1.25 and lands at 8, plus ox
  // 80, so 88.
  for (int k = 0; k < 4; ++k) {
    const float dx = candidate->refined[k].x - size.width / 2.0f;
    const float dy = candidate->refined[k].y - size.height / 2.0f;
    const float x = dx * c + dy * s + frame.width / 2.0f, y = -dx * s + dy * c + frame.height / 2.0f;
    corners[k] = {clampi((int32_t)((x - l) / sx), 0, kDmcnnPatch) + ox,
                  clampi((int32_t)((y - t) / sy), 0, kDmcnnPatch) + oy};
  }
  *patch_size = Code2dSize{kDmcnnPatch, kDmcnnPatch};
  return 0;
}

// Each output coordinate has three unknowns and gets three equations, so x and y are solved
// separately over the same rows (u, v, 1). The second solve reads a again and reuses the work
// arrays, so a has to survive the first. Points on one line fix no map.
bool dmcnn_fit_affine(const float from[3][2], const float to[3][2], float map[6],
                      DmcnnHandle* handle, CodeRecgTraceWord* trace) {
  float a[9], bx[3], by[3];
  for (int k = 0; k < 3; ++k) {
    a[3 * k] = from[k][0], a[3 * k + 1] = from[k][1], a[3 * k + 2] = 1.0f;
    bx[k] = to[k][0], by[k] = to[k][1];
  }
  float at[9], ata[9], atb[3];
  int32_t piv[6];
  Code2dLsqWork<float> w{at, ata, atb, piv};
  (void)handle;
  int32_t fx = 0, fy = 0;
  if (code2d_lsq_solve_f32(a, bx, 3, map, 3, &fx, &w, trace) != 0 || fx == 0) return false;
  if (code2d_lsq_solve_f32(a, by, 3, map + 3, 3, &fy, &w, trace) != 0 || fy == 0) return false;
  return true;
}

void dmcnn_warp_affine(const uint8_t* image, int32_t stride, Code2dSize size, const float map[6],
                       Code2dPoint origin, Code2dSize out_size, uint8_t* out) {
  // As a projective map with a constant divisor of 2^14.
  const float S = 16384.0f;
  const float cx = map[0] * origin.x + map[1] * origin.y + map[2];
  const float cy = map[3] * origin.x + map[4] * origin.y + map[5];
  CodeHomography h{};
  // The whole part of the start goes into w[9] and w[10] and just the fraction is scaled, which
  // keeps w[2] and w[5] within 0..16384. floorf matters left of the image: -3.25 splits into -4
  // and 0.75, stored as 12288.
  h.w[9] = (int32_t)floorf(cx);
  h.w[10] = (int32_t)floorf(cy);
  h.w[0] = (int32_t)lroundf(map[0] * S), h.w[1] = (int32_t)lroundf(map[1] * S);
  h.w[2] = (int32_t)lroundf((cx - h.w[9]) * S);
  h.w[3] = (int32_t)lroundf(map[3] * S), h.w[4] = (int32_t)lroundf(map[4] * S);
  h.w[5] = (int32_t)lroundf((cy - h.w[10]) * S);
  h.w[8] = (int32_t)S;
  code2d_warp_perspective_b(image, stride, size, &h, out_size, out);
}

int32_t dmcnn_apply_corner_net(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                               uint8_t* out, const float net[6], const Code2dPoint corners[4],
                               int32_t* status, DmcnnHandle* handle, CodeRecgTraceWord* trace) {
  if (image == nullptr || candidate == nullptr || out == nullptr || net == nullptr ||
      corners == nullptr || status == nullptr || handle == nullptr || image->plane[0] == nullptr)
    return CR_ERR_NULL;
  if (image->stride[0] < image->width) return CR_ERR_STRIDE;
  code2d_trace(trace, 23130);
  *status = -1;
  // An unusable net answer is not an error: the call returns 0 and leaves *status at -1, here and
  // at the singular and range checks below.
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(net[i])) return 0;
  float m[9] = {net[0], net[1], net[2], net[3], net[4], net[5], 0.0f, 0.0f, 1.0f};
  int32_t flag = 0, piv[6];
  // m is replaced by its inverse; its last row stays 0 0 1, so the first six values are enough
  // below.
  code2d_gauss_jordan_f32(m, 3, Code2dSize{3, 3}, &flag, piv, trace);
  if (flag == 0) return 0;
  float frame[4][2];
  for (int k = 0; k < 4; ++k) {
    // Patch pixels 0, 128 and 256 become -1, 0 and 1. With an identity map, corner 88 gives
    // -0.3125 and then frame position 0.34375 * 160 = 55.
    const float nx = 2.0f * corners[k].x / kDmcnnPatch - 1, ny = 2.0f * corners[k].y / kDmcnnPatch - 1;
    const float vx = m[0] * nx + m[1] * ny + m[2], vy = m[3] * nx + m[4] * ny + m[5];
    // The bound keeps frame positions near 800000 at most, so the later casts to int32_t stay in
    // range.
    if (!std::isfinite(vx) || !std::isfinite(vy) || fabsf(vx) > 1e4f || fabsf(vy) > 1e4f) return 0;
    frame[k][0] = truncf((vx + 1) / 2 * kDmcnnFrame);
    frame[k][1] = truncf((vy + 1) / 2 * kDmcnnFrame);
  }
  // Three pairs fix an affine map, so the fourth corner counts only for the side lengths and
  // bounds. corners[k] and refined[k] must mean the same corner.
  const float to[3][2] = {{(float)candidate->refined[0].x, (float)candidate->refined[0].y},
                          {(float)candidate->refined[1].x, (float)candidate->refined[1].y},
                          {(float)candidate->refined[2].x, (float)candidate->refined[2].y}};
  float map[6];
  if (!dmcnn_fit_affine(frame, to, map, handle, trace)) return 0;
  int32_t rows = 0, cols = 0;
  if (!dmcnn_size_of(candidate->size_index, &rows, &cols)) return CR_ERR_PARAM;
  auto len = [&](int i, int j) { return hypotf(frame[i][0] - frame[j][0], frame[i][1] - frame[j][1]); };
  const float s1 = (len(0, 1) + len(2, 3)) / 2, s2 = (len(1, 2) + len(3, 0)) / 2;
  // The shorter side is divided by rows and the longer by cols, so a rectangular symbol lying
  // either way gets the same module size. For 80 x 80 with 20 modules ms is 4 and the margin 16.
  const float ms = (fminf(s1, s2) / rows + fmaxf(s1, s2) / cols) / 2;
  const int32_t margin = 2 * (int32_t)(2 * ms);
  float l = frame[0][0], r = l, t = frame[0][1], b = t;
  for (int k = 1; k < 4; ++k) {
    l = fminf(l, frame[k][0]), r = fmaxf(r, frame[k][0]);
    t = fminf(t, frame[k][1]), b = fmaxf(b, frame[k][1]);
  }
  const int32_t bl = (int32_t)l - margin, bt = (int32_t)t - margin;
  // Both end pixels count: l 40, r 120 and margin 16 give bl 24 and bw 113. The cap at 160 drops
  // columns on the right, since bl stays put.
  const int32_t bw = std::min((int32_t)r + margin - bl + 1, kDmcnnFrame);
  const int32_t bh = std::min((int32_t)b + margin - bt + 1, kDmcnnFrame);
  memset(out, 0, (size_t)kDmcnnFrame * kDmcnnFrame);
  if (bw < 1 || bh < 1) return 0;
  uint8_t* tmp = handle->frame[0];
  if (tmp == nullptr) return CR_ERR_NULL;
  dmcnn_warp_affine(image->plane[0], image->stride[0], Code2dSize{image->width, image->height},
                    map, Code2dPoint{bl, bt}, Code2dSize{bw, bh}, tmp);
  const int32_t ox = (kDmcnnFrame - bw) / 2, oy = (kDmcnnFrame - bh) / 2;
  for (int32_t y = 0; y < bh; ++y)
    memcpy(out + (int64_t)(oy + y) * kDmcnnFrame + ox, tmp + (int64_t)y * bw, (size_t)bw);
  // The candidate is changed only here, after the warp, so every earlier return leaves its work
  // size alone.
  candidate->work_width = kDmcnnFrame;
  candidate->work_height = kDmcnnFrame;
  *status = 0;
  return 0;
}
