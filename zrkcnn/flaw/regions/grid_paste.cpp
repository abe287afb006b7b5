// Fine-network maps back into the strip mask: doubling for stride 1, and the
// rotated paste of a patch map with hole filling.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"

// Turns network maps back into strip-sized pixels. Upsample2x spreads a half-size map over its
// target, while PasteRotated carries a patch map, pixel by pixel, into a scratch plane laid out
// like the mask and then moves the touched rectangle to the output. A turned paste goes through
// FillPasteHoles, an upright one is copied row by row. The scratch plane is not cleared here, so
// values left by an earlier paste blend with the next one.
extern "C" int32_t ZRKCNN_FLAW_FineNetScale(int32_t stride, int32_t* scale) {
  if (scale != nullptr) *scale = stride == 1 ? 2 : stride;
  return 0;
}

// Map samples land on the odd rows and columns, and the gaps between them get the mean of their
// neighbours: a map row 10, 20 becomes 0, 10, 15, 20. Row 0 and column 0 stay zero, as does the
// last row or column of an odd target size. The map must be exactly half the target, rounded down.
extern "C" int32_t ZRKCNN_FLAW_Upsample2x(const uint8_t* map, int32_t h, int32_t w, uint8_t* dst,
                                          int32_t target_rows, int32_t target_cols) {
  if (map == nullptr || dst == nullptr) return zrkcnn_flaw::FLAW_NULL;
  if (h != (target_rows >> 1) || w != (target_cols >> 1) || h <= 0 || w <= 0)
    return zrkcnn_flaw::FLAW_GENERIC;
  const int64_t tw = target_cols;
  std::memset(dst, 0, size_t(int64_t(target_rows) * tw));
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* d = dst + (2 * int64_t(r) + 1) * tw;
    for (int32_t c = 0; c < w; ++c) d[2 * c + 1] = map[int64_t(r) * w + c];
    for (int32_t c = 0; c + 1 < w; ++c) d[2 * c + 2] = uint8_t((d[2 * c + 1] + d[2 * c + 3]) >> 1);
  }
  // Needs the odd rows complete, because whole rows are averaged, in-between columns included.
  for (int32_t i = 1; i < h; ++i) {
    const uint8_t* a = dst + (2 * int64_t(i) - 1) * tw;
    const uint8_t* b = dst + (2 * int64_t(i) + 1) * tw;
    uint8_t* d = dst + 2 * int64_t(i) * tw;
    for (int64_t x = 0; x < tw; ++x) d[x] = uint8_t((a[x] + b[x]) >> 1);
  }
  return 0;
}

// A zero pixel is filled with its largest neighbour only if no direct neighbour inside the box is
// zero; otherwise `out` keeps its value. Neighbours are read from `scratch`, so a filled hole
// cannot help to close the next one.
extern "C" void ZRKCNN_FLAW_FillPasteHoles(const uint8_t* scratch, int32_t pitch, uint8_t* out,
                                           int32_t top, int32_t left, ZRK_SIZE box) {
  if (scratch == nullptr || out == nullptr) return;
  const int32_t y_end = top + box.height, x_end = left + box.width;
  for (int32_t y = top; y < y_end; ++y) {
    const uint8_t* s = scratch + int64_t(y) * pitch;
    uint8_t* o = out + int64_t(y) * pitch;
    for (int32_t x = left; x < x_end; ++x) {
      if (s[x] != 0) {
        o[x] = s[x];
        continue;
      }
      uint8_t best = 0;
      bool closed = true;
      auto look = [&](bool inside, uint8_t v) {
        if (!inside) return;
        if (v == 0) closed = false;
        best = std::max(best, v);
      };
      look(x > left, x > left ? s[x - 1] : 0);
      look(x + 1 < x_end, x + 1 < x_end ? s[x + 1] : 0);
      look(y > top, y > top ? s[x - pitch] : 0);
      look(y + 1 < y_end, y + 1 < y_end ? s[x + pitch] : 0);
      if (closed) o[x] = best;
    }
  }
}

extern "C" int32_t ZRKCNN_FLAW_PasteRotated(const uint8_t* map, const ZRKCNN_FLAW_PLACEMENT* place,
                                            uint8_t* scratch, ZRK_POINT centre, ZRK_SIZE mask_size,
                                            uint8_t* out) {
  if (map == nullptr || place == nullptr || scratch == nullptr || out == nullptr) return 0;
  const int32_t rows = place->rows, cols = place->cols;
  const int32_t ox = place->col_offset, oy = place->row_offset;
  const int32_t wm = mask_size.width, hm = mask_size.height;
  const float theta = float(place->angle * M_PI / 180.0);
  const float ct = std::cos(theta), st = std::sin(theta);
  // Twelve fractional bits; the later shift by 12 rounds down. At angle 0, cq is 4096 and sq is 0,
  // so column c lands at centre.x - ox + c.
  const int32_t cq = int32_t(4096.0f * ct), sq = int32_t(4096.0f * st);
  const int32_t gx = int32_t(4096.0f * (-float(ox) * ct - float(oy) * st));
  const int32_t gy = int32_t(4096.0f * (float(ox) * st - float(oy) * ct));
  int32_t x_lo = INT32_MAX, x_hi = INT32_MIN, y_lo = INT32_MAX, y_hi = INT32_MIN;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t x = centre.x + ((int64_t(gx) + int64_t(c) * cq + int64_t(r) * sq) >> 12);
      const int64_t y = centre.y + ((int64_t(gy) - int64_t(c) * sq + int64_t(r) * cq) >> 12);
      if (x < 0 || y < 0 || x >= wm || y >= hm) continue;
      uint8_t& s = scratch[y * wm + x];
      const uint8_t v = map[int64_t(r) * cols + c];
      // Zero means "not yet written". Later hits are averaged in, so 100 followed by 50 gives 75
      // and the order of hits matters.
      s = s == 0 ? v : uint8_t((s + v) >> 1);
      x_lo = std::min<int32_t>(x_lo, int32_t(x)), x_hi = std::max<int32_t>(x_hi, int32_t(x));
      y_lo = std::min<int32_t>(y_lo, int32_t(y)), y_hi = std::max<int32_t>(y_hi, int32_t(y));
    }
  }
  // When the whole map falls outside the mask the extremes stay reversed, the size becomes 0 and
  // `out` is left alone.
  const int32_t bw = x_hi > x_lo ? x_hi - x_lo + 1 : 0;
  const int32_t bh = y_hi > y_lo ? y_hi - y_lo + 1 : 0;
  if (bw == 0 || bh == 0) return 0;
  if (place->angle != 0 && bw >= 3 && bh >= 3) {
    ZRKCNN_FLAW_FillPasteHoles(scratch, wm, out, y_lo, x_lo, ZRK_SIZE{bw, bh});
    return 0;
  }
  // The whole rectangle is copied, zeros included, unlike the hole-filling path.
  for (int32_t y = y_lo; y < y_lo + bh; ++y)
    std::memcpy(out + int64_t(y) * wm + x_lo, scratch + int64_t(y) * wm + x_lo, size_t(bw));
  return 0;
}
