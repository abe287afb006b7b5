/*
 * Moves symbol corners to better positions by two routes. One warps the symbol into a flat square
 * view through a homography, scores candidate corners near its bottom right with an integral image
 * and maps the winner back over the fourth image corner. The other shifts the four corners half a
 * pitch outward, takes Sobel gradients in a window around each, sums them into column and row
 * profiles and snaps each coordinate to a nearby edge peak. When no corner or edge is found, the
 * input position stays.
 */
#include "codereader/qr/qr_corners.h"

#include <stdlib.h>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/code2d/code2d_homography.h"
#include "codereader/qr/qr_map.h"

namespace {

constexpr int32_t kSearch = 90;   // side of the corner-search area
constexpr int32_t kNorm = 2295;   // 9 x 255


// Index of the first (or last) local peak of a profile, or -1.
int32_t pick_peak(const int32_t* p, int32_t n, bool last) {
  int32_t found = -1;
  // On a plateau the test picks the last sample: 0 4 4 1 0 gives 2. Stopping at n - 3 leaves the
  // two end entries, which the profile smoothing skips, out of the candidates; with n below 4 the
  // result is -1.
  for (int32_t k = 1; k <= n - 3; ++k)
    if (p[k] >= p[k - 1] && p[k] > p[k + 1]) {
      found = k;
      if (!last) break;
    }
  return found;
}

}  // namespace

void qr_sobel_gradients(const uint8_t* window, int32_t stride, Code2dSize size, int32_t* gx,
                        int32_t* gy, int32_t absolute) {
  code2d_sobel_images(window, stride, size, gx, gy, absolute);
}

void qr_column_profile(const int32_t* gx, Code2dSize size, int32_t* out) {
  for (int32_t x = 0; x < size.width; ++x) out[x] = 0;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) out[x] += gx[static_cast<int64_t>(y) * size.width + x];
  code2d_profile_condition(out, size.width, size.width - 3);
}

void qr_row_profile(const int32_t* gy, Code2dSize size, int32_t* out) {
  for (int32_t y = 0; y < size.height; ++y) {
    int32_t s = 0;
    for (int32_t x = 0; x < size.width; ++x) s += gy[static_cast<int64_t>(y) * size.width + x];
    out[y] = s;
  }
  code2d_profile_condition(out, size.height, size.height - 3);
}

void qr_find_br_corner(const uint8_t* image, int32_t side, Code2dPoint* out, int32_t* integral) {
  out->x = -3;
  out->y = -3;
  if (side < kSearch) return;
  const int32_t o = side - kSearch;
  // integral[y][x] over rows and columns o .. o + y, o .. o + x.
  for (int32_t y = 0; y < kSearch; ++y) {
    int32_t row = 0;
    for (int32_t x = 0; x < kSearch; ++x) {
      row += image[static_cast<int64_t>(o + y) * side + o + x];
      integral[y * kSearch + x] = row + (y > 0 ? integral[(y - 1) * kSearch + x] : 0);
    }
  }
  // Sums a rectangle with inclusive corners, given in view coordinates, by four lookups. The
  // candidates below keep these lookups between indices 15 and 87 of the 90 x 90 area.
  auto sum = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> int64_t {
    x0 -= o; x1 -= o; y0 -= o; y1 -= o;
    auto at = [&](int32_t y, int32_t x) -> int64_t {
      return (y < 0 || x < 0) ? 0 : integral[y * kSearch + x];
    };
    return at(y1, x1) - at(y0 - 1, x1) - at(y1, x0 - 1) + at(y0 - 1, x0 - 1);
  };
  const int32_t c = side - 11;
  // A candidate needs a score of at least 6 to count, and among equal scores the first in row
  // order stays.
  int64_t best = 5;
  for (int32_t y = c - 5; y <= c + 4; ++y)
    for (int32_t x = c - 5; x <= c + 4; ++x) {
      // Compares strips of 59 x 4 pixels just inside and just outside the two edges that would
      // meet at (x, y). The divisor is never below kNorm, which rules out a division by zero and
      // keeps a nearly empty outer strip from inflating the score: a full inner strip of 236 x 255
      // = 60180 over an empty outer one gives 26 per edge.
      const int64_t h_in = sum(x - 58, y - 3, x, y), h_out = sum(x - 58, y + 1, x, y + 4);
      const int64_t v_in = sum(x - 3, y - 58, x, y), v_out = sum(x + 1, y - 58, x + 4, y);
      const int64_t score = (h_in - h_out) / (h_out > kNorm ? h_out : kNorm) +
                            (v_in - v_out) / (v_out > kNorm ? v_out : kNorm) -
                            llabs(v_out - h_out) / kNorm;
      if (score > best) {
        best = score;
        out->x = x - 3;
        out->y = y - 3;
      }
    }
}

void qr_reestimate_corner(QrRetryImage* retry, const QrSamplingGrid* grid, QrDecodeWork* work,
                          CodeRecgTraceWord* trace) {
  if (retry == nullptr || retry->corners == nullptr || grid == nullptr || work == nullptr) return;
  const int32_t v = grid->version;
  if (v < 1 || v > work->version) return;
  const int32_t side = 20 * v + 105;
  code2d_trace(trace, 141820);
  Code2dQuad dst{}, src{};
  code2d_inner_quad({side, side}, 12, &dst);
  code2d_trace(trace, 141825);
  for (int32_t k = 0; k < 4; ++k) src.p[k] = retry->corners[k];
  CodeHomography map{};
  // The view square is the source and the image corners the target, so map leads from view to
  // image. The warp fetches pixels with it, and qr_transform_point carries the found point back
  // through the same map.
  code2d_compute_homography(&dst, &src, &map, trace);
  code2d_trace(trace, 41830);
  uint8_t* view = work->block[kQrWorkImages + 3];
  code2d_warp_perspective_c(retry->image, retry->stride, {retry->width, retry->height}, &map,
                            {side, side}, view);
  code2d_trace(trace, 41835);
  Code2dPoint found{};
  qr_find_br_corner(view, side, &found, reinterpret_cast<int32_t*>(work->block[kQrWorkIntegral]));
  code2d_trace(trace, 41840);
  if (found.x <= 0 || found.y <= 0) return;
  code2d_trace(trace, 142318);
  int32_t x = 0, y = 0;
  if (!qr_transform_point(&map, found.x, found.y, &x, &y)) x = y = 0;
  code2d_trace(trace, 142320);
  retry->corners[3].x = qr_clamp(x, 0, retry->width - 1);
  retry->corners[3].y = qr_clamp(y, 0, retry->height - 1);
}

void qr_refine_corner_edges(const QrResampledImage* res, Code2dPoint point, int32_t dx,
                            int32_t dy, Code2dPoint* out, int32_t* found, int32_t* scratch) {
  const int32_t P = res->pitch, half = P / 2;
  // Undoes the half-pitch shift made by qr_refine_corners, so an axis without a usable peak keeps
  // its original coordinate: with pitch 5 and dx 1, corner 100 arrives as 102 and leaves as 100.
  out->x = point.x - dx * half;
  out->y = point.y - dy * half;
  *found = 0;
  const int32_t x0 = point.x - (res->window_x / 2) * P < 0 ? 0 : point.x - (res->window_x / 2) * P;
  const int32_t x1 = point.x + (res->window_x / 2) * P > res->width ? res->width
                                                                    : point.x + (res->window_x / 2) * P;
  const int32_t y0 = point.y - (res->window_y / 2) * P < 0 ? 0 : point.y - (res->window_y / 2) * P;
  const int32_t y1 = point.y + (res->window_y / 2) * P > res->height
                         ? res->height
                         : point.y + (res->window_y / 2) * P;
  const int32_t w = x1 - x0, h = y1 - y0;
  if (w < 3 || h < 3) return;
  // scratch is split into gx and gy of w x h words each, then w column sums and h row sums.
  int32_t* gx = scratch;
  int32_t* gy = gx + static_cast<int64_t>(w) * h;
  int32_t* cols = gy + static_cast<int64_t>(w) * h;
  int32_t* rows = cols + w;
  qr_sobel_gradients(res->image + static_cast<int64_t>(y0) * res->stride + x0, res->stride, {w, h},
                     gx, gy, 1);
  qr_column_profile(gx, {w, h}, cols);
  qr_row_profile(gy, {w, h}, rows);
  // A right-hand corner takes the last peak and a left-hand one the first, which is the outermost
  // in its direction.
  const int32_t px = pick_peak(cols, w, dx >= 0);
  if (px >= 0) {
    const int32_t xf = px + x0;
    // A peak at distance 0 would only give the coordinate already stored, and one more than a
    // pitch away is not accepted.
    if (abs(xf - point.x) >= 1 && abs(xf - point.x) <= P) {
      out->x = xf - dx * half;
      *found = 1;
    }
  }
  if (h < 4) return;
  const int32_t py = pick_peak(rows, h, dy >= 0);
  if (py >= 0) {
    const int32_t yf = py + y0;
    if (abs(yf - point.y) >= 1 && abs(yf - point.y) <= P) {
      out->y = yf - dy * half;
      *found = 1;
    }
  }
}

void qr_refine_corners(const QrResampledImage* res, const Code2dPoint in[4], Code2dPoint out[4],
                       int32_t flags[4], int32_t* scratch, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142315);
  const int32_t dirs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const int32_t half = res->pitch / 2;
  Code2dPoint moved[4];
  for (int32_t k = 0; k < 4; ++k) {
    out[k] = in[k];
    flags[k] = 0;
    // Computed from in before any refined point reaches out, so both may be the same array.
    moved[k] = {in[k].x + dirs[k][0] * half, in[k].y + dirs[k][1] * half};
  }
  code2d_trace(trace, 142317);
  for (int32_t k = 0; k < 4; ++k) {
    Code2dPoint p{};
    int32_t found = 0;
    qr_refine_corner_edges(res, moved[k], dirs[k][0], dirs[k][1], &p, &found, scratch);
    if (found) {
      out[k] = p;
      flags[k] = 1;
    }
  }
}
