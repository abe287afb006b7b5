// Reconstruction tiles: grey conversion, the overlapping tile cut of the
// padded strip and the reassembly of the tiles' centres into one map.
#include <algorithm>
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

using zrkcnn_flaw::round128;
using zrkcnn_flaw::step_mark;
using zrkcnn_flaw::step_ok;

namespace {

// Cuts a padded strip into square tiles that step by tile minus overlap, and later pastes the
// middles of equally sized tiles into one map. SplitTiles and MergeTiles derive the same grid when
// the padded side equals the merge side plus two overlaps, and both store tiles row by row. That
// shared order and count is the contract between them. The layout functions size the working
// buffers beforehand, and the check functions test arguments and leave a mark in step before most
// tests.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_CheckTileArgs(const ZRKCNN_FLAW_IMG* strip,
                                             const ZRKCNN_FLAW_TILING* tiling, uint8_t* dst,
                                             int32_t mode, const ZRKCNN_FLAW_IMG* out,
                                             int32_t** step) {
  if (!step_ok(step)) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1100);
  if (strip == nullptr || strip->data == nullptr || dst == nullptr || out == nullptr ||
      out->data == nullptr || tiling == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1101);
  const ZRKCNN_FLAW_DIMS& d = strip->dims;
  // The smallest accepted side is 10.
  if (d.width <= 9 || d.height <= 9) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1102);
  if (d.planes != 1 && d.planes != 3) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1103);
  if (d.pitch < d.width) return zrkcnn_flaw::FLAW_STRIDE;
  step_mark(step, 1104);
  if (tiling->tile < 30 || tiling->tile > 256) return zrkcnn_flaw::FLAW_PARAM;
  // Limiting the overlap to half a tile keeps the stride positive: a tile of 30 allows at most 15,
  // leaving a stride of 15.
  if (tiling->overlap < 0 || tiling->overlap > (tiling->tile >> 1)) return zrkcnn_flaw::FLAW_PARAM;
  step_mark(step, 1105);
  if (mode < 0 || mode >= 2) return zrkcnn_flaw::FLAW_PARAM;
  return 0;
}

// Can be called with a null base to learn the size alone; grey and padded are optional outputs.
extern "C" int32_t ZRKCNN_FLAW_TileLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                          const ZRKCNN_FLAW_TILING* tiling, uint64_t* size,
                                          uint8_t** grey, uint8_t** padded, int32_t** step) {
  step_mark(step, 8100);
  if (strip == nullptr || tiling == nullptr || size == nullptr) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 8101);
  const int64_t w = strip->width, h = strip->height, ov = tiling->overlap;
  if (w < 0 || h < 0 || ov < 0) return zrkcnn_flaw::FLAW_OVERFLOW;
  const int64_t a = round128(w * h);
  // The second area holds the strip grown by the overlap on all four sides: 100 by 50 with overlap
  // 10 needs 120 * 70 = 8400 bytes per plane before rounding. A plane count below 1 is sized as 1.
  const int64_t b = round128((w + 2 * ov) * (h + 2 * ov) * std::max<int64_t>(strip->planes, 1));
  step_mark(step, 8102);
  // The sum is tested by subtraction so that the test itself cannot overflow.
  if (a < 0 || b < 0 || a > INT64_MAX - b - 1) return zrkcnn_flaw::FLAW_OVERFLOW;
  *size = uint64_t(a + b);
  if (grey != nullptr) *grey = base;
  // The padded copy begins right after the rounded grey area.
  if (padded != nullptr) *padded = base == nullptr ? nullptr : base + a;
  step_mark(step, 8103);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_ToGrey(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_IMG* out,
                                      int32_t** step) {
  step_mark(step, 8500);
  if (strip == nullptr || strip->data == nullptr) return zrkcnn_flaw::FLAW_NULL;
  if (strip->dims.planes != 3) return zrkcnn_flaw::FLAW_GENERIC;
  if (out == nullptr || out->data == nullptr) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 8501);
  const int32_t w = strip->dims.width, h = strip->dims.height;
  const int64_t n = int64_t(w) * h;
  const uint8_t* p0 = strip->data;
  // The planes are read back to back with w bytes per row; pitch is not used, so rows must be
  // tightly packed.
  const uint8_t* p1 = p0 + n;
  const uint8_t* p2 = p1 + n;
  // The weights add up to 1, so the result stays within a byte, and the fraction is cut off.
  // Planes holding 100, 150 and 200 give 88.05 + 59.8 + 11.4 = 159.25, stored as 159.
  for (int64_t i = 0; i < n; ++i)
    out->data[i] = uint8_t(int32_t(0.587 * p1[i] + 0.299 * p2[i] + 0.114 * p0[i]));
  out->dims = ZRKCNN_FLAW_DIMS{w, h, w, 1};
  step_mark(step, 8502);
  return 0;
}

// The caller must provide dst with room for the full grid of T * T byte tiles; the size is not
// checked here.
extern "C" int32_t ZRKCNN_FLAW_SplitTiles(const uint8_t* padded, ZRK_SIZE padded_size,
                                          const ZRKCNN_FLAW_TILING* tiling, uint8_t* dst,
                                          ZRKCNN_FLAW_DIMS* out, int32_t** step) {
  step_mark(step, 2800);
  if (padded == nullptr || dst == nullptr || tiling == nullptr || out == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  const int32_t T = tiling->tile, ov = tiling->overlap, t = T - ov;
  const int32_t wp = padded_size.width, hp = padded_size.height;
  step_mark(step, 2801);
  // Has to come before the grid is computed, which divides by t.
  if (t == 0) return zrkcnn_flaw::FLAW_GENERIC;
  // A negative stride, or an image smaller than one tile, would cut outside it.
  if (t < 0 || T <= 0 || wp < T || hp < T) return zrkcnn_flaw::FLAW_GENERIC;
  // Tiles across: width 100, tile 40 and overlap 10 give a stride of 30 and 90 / 30 = 3 tiles.
  // Width 110 gives 100 / 30, rounded up to 4.
  const int64_t A = std::max<int64_t>(ceil_div(int64_t(wp) - ov, t), 1);
  const int64_t B = std::max<int64_t>(ceil_div(int64_t(hp) - ov, t), 1);
  step_mark(step, 2802);
  const int64_t tile_bytes = int64_t(T) * T;
  for (int64_t i = 0; i < B; ++i) {
    // The last tile is pulled back to end flush with the edge instead of reading past it. For
    // width 110 the starts are 0, 30, 60 and 70, so the last pair overlaps by more than the
    // nominal amount.
    const int64_t y = i < B - 1 ? i * t : hp - T;
    for (int64_t j = 0; j < A; ++j) {
      const int64_t x = j < A - 1 ? j * t : wp - T;
      uint8_t* d = dst + (i * A + j) * tile_bytes;
      for (int32_t r = 0; r < T; ++r)
        std::memcpy(d + int64_t(r) * T, padded + (y + r) * wp + x, size_t(T));
    }
  }
  step_mark(step, 2804);
  *out = ZRKCNN_FLAW_DIMS{T, T, T, int32_t(A * B)};
  step_mark(step, 2805);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_CheckMergeArgs(const ZRKCNN_FLAW_IMG* maps,
                                              const ZRKCNN_FLAW_MERGE* merge, int32_t mode,
                                              const uint8_t* buffer, const ZRKCNN_FLAW_IMG* out,
                                              int32_t** step) {
  if (!step_ok(step)) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 9500);
  if (maps == nullptr || maps->data == nullptr || merge == nullptr || buffer == nullptr ||
      out == nullptr || out->data == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 9501);
  // Mode 1 is the one value accepted here, unlike the tile check, which takes 0 or 1.
  if (merge->overlap < 0 || mode != 1) return zrkcnn_flaw::FLAW_PARAM;
  step_mark(step, 9502);
  const ZRKCNN_FLAW_DIMS& d = maps->dims;
  if (d.height <= 9 || d.width <= 9 || d.width != d.height || d.planes <= 0 ||
      merge->width <= 9 || merge->height <= 9)
    return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 9503);
  if (d.pitch < d.width) return zrkcnn_flaw::FLAW_STRIDE;
  step_mark(step, 9504);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_MergeLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* tile,
                                           const ZRKCNN_FLAW_MERGE* merge, uint64_t* size,
                                           uint8_t** buffer, int32_t** step) {
  step_mark(step, 8100);
  if (tile == nullptr || merge == nullptr || size == nullptr) return zrkcnn_flaw::FLAW_NULL;
  const int64_t T = tile->width, ov = merge->overlap;
  // Must match the output sides computed in MergeTiles, which clears and fills exactly that many
  // bytes.
  const int64_t w = std::max<int64_t>(T, merge->width) + 2 * ov;
  const int64_t h = std::max<int64_t>(T, merge->height) + 2 * ov;
  // Dividing avoids forming a product that overflows, and the 127 leaves headroom for the
  // rounding.
  if (w < 0 || h < 0 || (h != 0 && w > (INT64_MAX - 127) / h)) return zrkcnn_flaw::FLAW_OVERFLOW;
  *size = uint64_t(round128(w * h));
  if (buffer != nullptr) *buffer = base;
  step_mark(step, 8101);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_MergeTiles(const uint8_t* maps, const ZRKCNN_FLAW_DIMS* tile,
                                          const ZRKCNN_FLAW_MERGE* merge, uint8_t* dst,
                                          ZRKCNN_FLAW_DIMS* out, int32_t** step) {
  step_mark(step, 2900);
  if (maps == nullptr || tile == nullptr || merge == nullptr || dst == nullptr || out == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  const int64_t T = tile->width, ov = merge->overlap, t = T - ov;
  const int64_t W = merge->width, H = merge->height;
  step_mark(step, 2901);
  // With the overlap at most half a tile and a positive stride, the divisions below are valid.
  if (T < 2 * ov || tile->width != tile->height || t <= 0 || W <= 0 || H <= 0)
    return zrkcnn_flaw::FLAW_GENERIC;
  const int64_t F = ceil_div(ov + W, t), G = ceil_div(ov + H, t);
  // A tile count that differs from the grid would shift later tiles or read past the stack, so it
  // is refused.
  if (F * G != tile->planes) return zrkcnn_flaw::FLAW_GENERIC;
  step_mark(step, 2903);
  // The output keeps the overlap border on each side. Only l, half the overlap, is skipped at a
  // tile's inner edges, so neighbours meet in the middle of their shared band.
  const int64_t wo = std::max(T, W + 2 * ov), ho = std::max(T, H + 2 * ov), l = ov >> 1;
  // Tiles are pasted from row l and column l onward, so the first l rows and columns keep this
  // zero.
  std::memset(dst, 0, size_t(wo * ho));
  step_mark(step, 2904);
  const int64_t tile_bytes = T * T;
  for (int64_t i = 0; i < G; ++i) {
    // Rows of the output this tile row covers, and the tile row they start at.
    const bool last_row = i == G - 1;
    // With side 110, tile 40 and overlap 10 the bands start at 5, 35, 65 and 95, and the last one
    // runs to the edge.
    const int64_t y0 = l + i * t, y1 = last_row ? ho : std::min(ho, y0 + t);
    // The last tile was cut flush with the far edge, so its reading offset is counted from that
    // edge. In the same example 40 - (110 - 95) = 25, which matches a tile that started at 70.
    const int64_t ty = last_row ? T - (ho - y0) : l;
    for (int64_t j = 0; j < F; ++j) {
      const bool last_col = j == F - 1;
      const int64_t x0 = l + j * t, x1 = last_col ? wo : std::min(wo, x0 + t);
      const int64_t tx = last_col ? x0 + T - wo : l;
      const uint8_t* src = maps + (i * F + j) * tile_bytes;
      for (int64_t y = y0; y < y1; ++y) {
        const int64_t r = ty + (y - y0);
        // Positions outside the tile are skipped and leave the output at zero.
        if (r < 0 || r >= T) continue;
        for (int64_t x = x0; x < x1; ++x) {
          const int64_t c = tx + (x - x0);
          if (c >= 0 && c < T) dst[y * wo + x] = src[r * T + c];
        }
      }
    }
  }
  step_mark(step, 2905);
  *out = ZRKCNN_FLAW_DIMS{int32_t(wo), int32_t(ho), int32_t(wo), 1};
  step_mark(step, 2906);
  step_mark(step, 2907);
  return 0;
}
