/*
 * Rasterises polygons into an 8-bit plane, one image row at a time. The two MaskImage functions
 * turn pixel points into fractions of the plane, and Polygon_FillScanline scales them back, finds
 * where the edges cross each row, sorts the crossings and hands each pair to fill_span. A rotated
 * box takes the same path as a four-point polygon. Polygons are drawn one after another with the
 * same value, so areas where two of them overlap stay filled, while a polygon that overlaps itself
 * follows the even-odd pairing.
 */
#include "modules/heavy/frame/mask_scanline.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "modules/heavy/frame/heavy_codes.h"
#include "modules/heavy/frame/roi_geometry.h"

namespace {

constexpr int32_t kMaxPoints = HEAVY_MAX_POLYGON_POINTS;

// Pixel coordinates of one normalised polygon, at most kMaxPoints of them.
struct PixelPolygon {
  int32_t n = 0;
  float x[kMaxPoints];
  float y[kMaxPoints];
};

void fill_span(uint8_t* row, int32_t width, float first, float second, uint8_t value) {
  int32_t start = first == 0.0f ? 0 : static_cast<int32_t>(first + 1.0f);
  // Pixels x < second: the end is the first integer not below it.
  int32_t end = static_cast<int32_t>(second);
  if (static_cast<float>(end) < second) ++end;
  if (start < 0) start = 0;
  if (end > width) end = width;
  if (end > start) memset(row + start, value, static_cast<size_t>(end - start));
}

}  // namespace

void Polygon_FillScanline(const ZRK_POINT_F* points, int32_t n, int32_t width, int32_t height,
                          uint8_t* plane, uint8_t value) {
  if (n <= 0 || n > kMaxPoints || points == nullptr || plane == nullptr || width < 1 ||
      height < 1)
    return;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  PixelPolygon p;
  p.n = n;
  // The starting values double as clamps: a polygon wholly below the plane keeps min_y at 1, one
  // wholly above keeps max_y at 0, and either way the row loop has nothing to do.
  float min_x = 1.0f, max_x = 0.0f, min_y = 1.0f, max_y = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    if (!isfinite(points[i].x) || !isfinite(points[i].y)) return;
    min_x = fminf(min_x, points[i].x);
    max_x = fmaxf(max_x, points[i].x);
    min_y = fminf(min_y, points[i].y);
    max_y = fmaxf(max_y, points[i].y);
    p.x[i] = points[i].x * W;
    p.y[i] = points[i].y * H;
  }
  const float top = fmaxf(min_y, 0.0f) * H, bottom = fminf(max_y, 1.0f) * H;
  const float left = fmaxf(min_x, 0.0f) * W, right = fminf(max_x, 1.0f) * W;
  // Each edge adds at most one crossing per row, so n entries are enough.
  float cross[kMaxPoints];
  for (int32_t y = static_cast<int32_t>(top); static_cast<float>(y) < bottom && y < height; ++y) {
    const float fy = static_cast<float>(y);
    int32_t nc = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = i == 0 ? n - 1 : i - 1;
      const int32_t k = i == n - 1 ? 0 : i + 1;
      const float yi = p.y[i], yj = p.y[j];
      if ((yj - fy) * (yi - fy) > 0.0f) continue;
      // With neighbours on opposite sides, this edge is dropped and the vertex is counted by the
      // next edge; with both on one side, both edges count it. A horizontal edge on the row is
      // also dropped, before the division by yj - yi.
      if (yi == fy && (yj - fy) * (p.y[k] - fy) <= 0.0f) continue;
      const float c = p.x[i] + ((fy - yi) / (yj - yi)) * (p.x[j] - p.x[i]);
      if (c == c) cross[nc++] = c;  // huge coordinates may overflow; NaN would break the sort
    }
    std::sort(cross, cross + nc);
    uint8_t* row = plane + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t q = 0; q + 1 < nc; q += 2) {
      // The crossings are sorted, so all later pairs lie beyond the right limit too.
      if (cross[q] >= right) break;
      if (!(cross[q + 1] > left)) continue;
      const float a = std::min(std::max(cross[q], left), right);
      const float b = std::min(std::max(cross[q + 1], left), right);
      fill_span(row, width, a, b, value);
    }
  }
}

int32_t MaskImage_FillPolygonsF(const ZRK_POLYGON_F* polygons, int32_t count, uint8_t* plane,
                                ZRK_SIZE size, uint8_t value) {
  if (polygons == nullptr || plane == nullptr) return HEAVY_ERR_ARG;
  const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
  ZRK_POINT_F norm[kMaxPoints];
  for (int32_t k = 0; k < count; ++k) {
    const ZRK_POLYGON_F& g = polygons[k];
    // An unusable polygon is passed over and the others are still drawn; the result stays 0. The
    // upper limit also protects norm.
    if (g.points == nullptr || g.count < 1 || g.count > kMaxPoints) continue;
    for (int32_t i = 0; i < g.count; ++i) norm[i] = {g.points[i].x / W, g.points[i].y / H};
    Polygon_FillScanline(norm, g.count, size.width, size.height, plane, value);
  }
  return 0;
}

int32_t MaskImage_FillPolygonsI(const ZRK_ROI_POLYGON_PARAM* polygons, int32_t count,
                                uint8_t* plane, ZRK_SIZE size, uint8_t value) {
  if (polygons == nullptr || plane == nullptr) return HEAVY_ERR_ARG;
  const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
  ZRK_POINT_F norm[kMaxPoints];
  for (int32_t k = 0; k < count; ++k) {
    const ZRK_ROI_POLYGON_PARAM& g = polygons[k];
    if (g.points == nullptr || g.count < 1 || g.count > kMaxPoints) continue;
    for (int32_t i = 0; i < g.count; ++i)
      norm[i] = {static_cast<float>(g.points[i].x) / W, static_cast<float>(g.points[i].y) / H};
    Polygon_FillScanline(norm, g.count, size.width, size.height, plane, value);
  }
  return 0;
}

void RoiBox_ToPolygon(const RoiBox* box, uint8_t* plane, ZRK_SIZE size, uint8_t value) {
  ZRK_POINT_F c[4];
  RoiBox_Corners(box, c);
  const ZRK_POLYGON_F polygon = {4, c};
  MaskImage_FillPolygonsF(&polygon, 1, plane, size, value);
}
