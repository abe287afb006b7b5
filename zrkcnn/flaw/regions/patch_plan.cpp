// Patch planning: which candidate boxes the fine network sees again (full-
// resolution crops, rotated for slanted boxes, split when taller or wider
// than the strip) and which are settled from coarse-map windows. The list's
// entry capacity and pixel buffer bound the planning: once either is full the
// boxes left keep the coarse result.
#include <algorithm>
#include <cstring>

#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/regions/flaw_trig.h"

using zrkcnn_flaw::kCos16;
using zrkcnn_flaw::kSin16;

namespace {

// Turns boxes, in list order, into patch entries whose pixels are appended through one shared
// cursor into out->pixels. One box covering most of the coarse map replaces the whole plan with a
// single map entry. Otherwise a box becomes a coarse window, an upright strip crop or a rotated
// crop built in crop_scratch, and split_patch cuts a rotated crop that exceeds the strip. An
// entry's fields are filled before its pixels are copied, and the index moves on afterwards, so
// stopping midway leaves the unfinished slot outside out->count.
struct Extent {
  int32_t x_lo, x_hi, y_lo, y_hi;
};

Extent corner_extent(const ZRKCNN_FLAW_BOX& b) {
  return Extent{std::min({b.x0, b.x1, b.x2, b.x3}), std::max({b.x0, b.x1, b.x2, b.x3}),
                std::min({b.y0, b.y1, b.y2, b.y3}), std::max({b.y0, b.y1, b.y2, b.y3})};
}

// The lower bound is applied last, so a negative m still yields 0; m itself is an allowed result.
int32_t clamp_to(int64_t v, int32_t m) { return int32_t(std::max<int64_t>(std::min<int64_t>(v, m), 0)); }

// Copies `rows` rows of `cols` bytes per plane; false when the buffer is full.
bool copy_planes(const uint8_t* src, int64_t pitch, int64_t plane_step, int32_t planes,
                 int32_t rows, int32_t cols, uint8_t*& cursor, const uint8_t* end) {
  // An empty block counts as copied, so its entry stays in the list without pixels.
  if (rows <= 0 || cols <= 0) return true;
  const int64_t bytes = int64_t(rows) * cols * planes;
  // Room for the whole block is checked before the first byte, so a failure leaves the cursor
  // where it was.
  if (bytes > end - cursor) return false;
  for (int32_t k = 0; k < planes; ++k)
    for (int32_t r = 0; r < rows; ++r) {
      std::memcpy(cursor, src + k * plane_step + r * pitch, size_t(cols));
      cursor += cols;
    }
  return true;
}

}  // namespace

namespace zrkcnn_flaw {

// One split along the crop's rows (tall) or columns (wide). Returns the
// pieces written; `full` says the entries or the pixel buffer ran out.
int32_t split_patch(bool tall, const uint8_t* crop, ZRK_SIZE size, const ZRKCNN_FLAW_DIMS* strip,
                    ZRK_POINT* centres, uint8_t** cursor, const uint8_t* end, int32_t* angles,
                    int32_t* heights, int32_t* widths, int32_t margin, int32_t max_pieces,
                    bool* full) {
  *full = false;
  const int32_t w = size.width, h = size.height;
  const int32_t side = tall ? strip->height : strip->width;
  const int32_t length = tall ? h : w;
  // Pieces advance by side - margin; a step of zero or less would never reach the end of the crop.
  if (w <= 0 || h <= 0 || side - margin <= 0) return 0;
  // Angle and centre are read before the loop because piece 0 overwrites slot 0 of the same
  // arrays.
  const int32_t a = angles[0];
  // The clamp protects the table lookups only; the pieces store the angle as it came in.
  const int64_t sn = kSin16[std::min(std::max(a, 0), 89)], cs = kCos16[std::min(std::max(a, 0), 90)];
  const ZRK_POINT c0 = centres[0];
  const int64_t plane = int64_t(w) * h;
  int32_t advance = 0, remaining = length, i = 0;
  for (;;) {
    // With length 100, side 40 and margin 10 the pieces start at 0, 30 and 60. The third has
    // exactly 40 left and ends the loop, and neighbours share 10 lines.
    const bool last = remaining <= side;
    const int32_t piece = last ? remaining : side;
    if (i >= max_pieces) {
      *full = true;
      return i;
    }
    // Distance from the piece's middle to the crop's middle along the cut: 30, 0 and -30 for those
    // three pieces.
    const int64_t g = (length >> 1) - (piece >> 1) - advance;
    ZRK_POINT c;
    if (tall) {
      // PlanPatches samples the crop at the negated box angle, so its rows advance along (sin,
      // cos) in the strip and its columns along (cos, -sin). That is why the sine term changes
      // sign between the two branches.
      c.x = clamp_to(c0.x - ((g * sn) >> 16), strip->width);
      c.y = clamp_to(c0.y - ((g * cs) >> 16), strip->height);
    } else {
      c.x = clamp_to(c0.x - ((g * cs) >> 16), strip->width);
      c.y = clamp_to(c0.y + ((g * sn) >> 16), strip->height);
    }
    const int32_t pw = tall ? w : piece, ph = tall ? piece : h;
    const int64_t bytes = int64_t(pw) * ph * strip->planes;
    // Checked before anything of this piece is stored, so the i pieces already returned are
    // complete.
    if (bytes > end - *cursor) {
      *full = true;
      return i;
    }
    for (int32_t k = 0; k < strip->planes; ++k) {
      // A tall piece starts whole rows further down, a wide one further along each row; the source
      // row step is w in both cases.
      const uint8_t* base = crop + k * plane + (tall ? int64_t(advance) * w : advance);
      for (int32_t r = 0; r < ph; ++r) {
        std::memcpy(*cursor, base + int64_t(r) * w, size_t(pw));
        *cursor += pw;
      }
    }
    centres[i] = c;
    angles[i] = a;
    widths[i] = pw;
    heights[i] = ph;
    ++i;
    if (last) return i;
    advance += side - margin;
    remaining = length - advance;
  }
}

}  // namespace zrkcnn_flaw

extern "C" int32_t ZRKCNN_FLAW_SplitTallPatch(const uint8_t* crop, ZRK_SIZE size,
                                              const ZRKCNN_FLAW_DIMS* strip, ZRK_POINT* centres,
                                              uint8_t** cursor, const uint8_t* cursor_end,
                                              int32_t* extra, int32_t* angles, int32_t* heights,
                                              int32_t* widths, int32_t margin,
                                              int32_t max_pieces) {
  bool full = false;
  // With no piece written extra becomes -1, which makes the caller's index step come out as zero.
  const int32_t n = zrkcnn_flaw::split_patch(true, crop, size, strip, centres, cursor, cursor_end,
                                             angles, heights, widths, margin, max_pieces, &full);
  *extra = n - 1;
  return full ? 1 : 0;
}

extern "C" int32_t ZRKCNN_FLAW_SplitWidePatch(const uint8_t* crop, ZRK_SIZE size,
                                              const ZRKCNN_FLAW_DIMS* strip, ZRK_POINT* centres,
                                              uint8_t** cursor, const uint8_t* cursor_end,
                                              int32_t* extra, int32_t* angles, int32_t* heights,
                                              int32_t* widths, int32_t margin,
                                              int32_t max_pieces) {
  bool full = false;
  const int32_t n = zrkcnn_flaw::split_patch(false, crop, size, strip, centres, cursor, cursor_end,
                                             angles, heights, widths, margin, max_pieces, &full);
  *extra = n - 1;
  // A return of 1 means space ran out, yet the pieces counted in extra are complete and usable.
  return full ? 1 : 0;
}

// The return value is 0 on each path, so the result has to be read from out->count and out->mode.
// Null arguments return before out is touched.
extern "C" int32_t ZRKCNN_FLAW_PlanPatches(const uint8_t* strip_data, const ZRKCNN_FLAW_DIMS* coarse,
                                           const ZRKCNN_FLAW_DIMS* strip, int32_t box_count,
                                           const ZRKCNN_FLAW_REGION_BUFS* bufs, int32_t cell,
                                           int32_t border, ZRKCNN_FLAW_PATCHES* out) {
  if (strip_data == nullptr || coarse == nullptr || strip == nullptr || bufs == nullptr ||
      out == nullptr || out->flags == nullptr || out->widths == nullptr ||
      out->heights == nullptr || out->angles == nullptr || out->centres == nullptr ||
      out->pixels == nullptr)
    return 0;
  out->count = 0;
  out->mode = 1;
  const int32_t W = strip->width, H = strip->height, P = strip->pitch, L = strip->planes;
  const int32_t wc = coarse->width, hc = coarse->height;
  const int32_t b = cell, e = border;
  const int32_t cap = std::min<int32_t>(out->capacity, ZRKCNN_FLAW_MAX_PATCHES);
  ZRKCNN_FLAW_BOX* boxes = bufs->boxes;
  const uint8_t* cmap = bufs->coarse_map;
  uint8_t* cursor = out->pixels;
  const uint8_t* end = out->pixels + out->pixel_bytes;
  if (cap <= 0 || box_count <= 0 || boxes == nullptr || cmap == nullptr) return 0;

  // Shares of the strip area used as limits: a 640 by 64 strip gives 2048 and 6963 pixels.
  const int32_t t05 = int32_t(0.05 * double(W) * double(H));
  const int32_t t17 = int32_t(0.17 * double(W) * double(H));
  int64_t a_max = 0, planned = 0;
  for (int32_t i = 0; i < box_count; ++i) {
    const Extent x = corner_extent(boxes[i]);
    a_max = std::max<int64_t>(a_max, int64_t(boxes[i].width) * boxes[i].height);
    // Estimates the strip pixels needed if each box were cropped upright with its border.
    planned += (2 * int64_t(e) + int64_t(b) * (x.x_hi - x.x_lo + 1)) *
               (2 * int64_t(e) + int64_t(b) * (x.y_hi - x.y_lo + 1));
  }
  // True when the largest box exceeds 70 percent of the coarse map, for example more than 840
  // cells of a 40 by 30 map.
  if (10 * a_max > 7 * int64_t(wc) * hc) {
    out->mode = 0;
    out->flags[0] = 0;
    out->widths[0] = wc;
    out->heights[0] = hc;
    out->angles[0] = 0;
    out->centres[0] = ZRK_POINT{(W - e) >> 1, (H - e) >> 1};
    // If the map does not fit, count stays 0 although mode is already 0.
    if (copy_planes(cmap, wc, 0, 1, hc, wc, cursor, end)) out->count = 1;
    return 0;
  }
  // When upright crops are cheap enough in total, rotation is dropped for the whole list. This
  // changes the caller's boxes.
  if (planned < t17)
    for (int32_t i = 0; i < box_count; ++i) boxes[i].angle = 0;

  const int64_t cap1 = 2 * int64_t(H) * P, cap2 = 2 * int64_t(H) * W;
  const int64_t plane_step = int64_t(H) * P;
  int64_t t1 = 0, t2 = 0;
  int32_t j = 0;
  // Each break below ends the planning, not just the current box.
  for (int32_t i = 0; i < box_count && j < cap; ++i) {
    const ZRKCNN_FLAW_BOX& box = boxes[i];
    const Extent x = corner_extent(box);
    out->angles[j] = box.angle;
    // One spare cell and one border go on either side: 5 cells high with cell 8 and border 16
    // gives 7 * 8 + 32 = 88.
    out->heights[j] = (box.height + 2) * b + 2 * e;
    out->widths[j] = (box.width + 2) * b + 2 * e;
    out->centres[j] = ZRK_POINT{b * box.cx, b * box.cy};
    const int64_t area = int64_t(out->widths[j]) * out->heights[j];
    t1 += area;
    if (t1 > cap1) break;
    // A box gets the fine path while the fine budget lasts and it is either large or scores above
    // 180. Only fine boxes use up t2, so a smaller one may still fit after a big one was refused.
    const bool fine = t2 + area <= t17 &&
                      (int64_t(box.width) * box.height * b * b > t05 || box.mean_score > 180);
    if (fine) t2 += area;
    out->flags[j] = fine ? 1 : 0;
    int32_t extra = 0;
    if (!fine) {
      out->angles[j] = 0;
      // Window size in coarse cells: extent 3 to 7 with border 16 and cell 8 gives 2 + 4 + 1 = 7.
      int32_t hh = std::min(hc, e / b + (x.y_hi - x.y_lo) + 1);
      int32_t ww = std::min(wc, e / b + (x.x_hi - x.x_lo) + 1);
      t1 += int64_t(ww) * hh;
      if (t1 > cap2) break;
      int32_t top = box.cy - (hh >> 1), left = box.cx - (ww >> 1);
      // The window is in cells but the centre in strip pixels, hence factor b; the upright branch
      // has both in pixels and passes 1.
      ZRKCNN_FLAW_ClampWindow(&top, &left, &out->centres[j], &ww, &hh, b, wc, hc);
      out->widths[j] = ww;
      out->heights[j] = hh;
      if (!copy_planes(cmap + int64_t(top) * wc + left, wc, 0, 1, hh, ww, cursor, end)) break;
    } else if (box.angle == 0) {
      int32_t hh = std::min<int32_t>(H, (x.y_hi - x.y_lo + 1) * b + 2 * e);
      int32_t ww = std::min<int32_t>(W, (x.x_hi - x.x_lo + 1) * b + 2 * e);
      out->centres[j] = ZRK_POINT{b * ((x.x_lo + x.x_hi) >> 1), b * ((x.y_lo + x.y_hi) >> 1)};
      // Centres are stored without half the border, so e / 2 is added to find the strip pixel. The
      // whole-map centre, (W - e) / 2, follows the same convention.
      int32_t left = out->centres[j].x + (e >> 1) - (ww >> 1);
      int32_t top = out->centres[j].y + (e >> 1) - (hh >> 1);
      ZRKCNN_FLAW_ClampWindow(&top, &left, &out->centres[j], &ww, &hh, 1, W, H);
      // A window starting beyond the far edge comes back with a negative size, which is stored as
      // 0 and copies nothing.
      out->widths[j] = std::max(ww, 0);
      out->heights[j] = std::max(hh, 0);
      if (!copy_planes(strip_data + int64_t(top) * P + left, P, plane_step, L, hh, ww, cursor, end))
        break;
    } else {
      const int32_t ww = out->widths[j], hh = out->heights[j];
      const int64_t plane = int64_t(ww) * hh;
      // The rotated crop needs scratch room for all planes at once, because splitting reads them
      // together.
      if (bufs->crop_scratch == nullptr || plane * L > int64_t(bufs->crop_bytes)) break;
      const ZRKCNN_FLAW_CROP req{-box.angle, out->centres[j].x + (e >> 1),
                                 out->centres[j].y + (e >> 1)};
      for (int32_t k = 0; k < L; ++k)
        ZRKCNN_FLAW_CropRotated(strip_data + k * plane_step, P, ZRK_SIZE{W, H}, &req,
                                bufs->crop_scratch + k * plane, ZRK_SIZE{ww >> 1, hh >> 1},
                                ZRK_SIZE{ww, hh});
      // Height is tested first, so a crop exceeding both limits is cut along its rows. The split
      // writes from slot j and may fill at most cap - j slots.
      if (hh > H || ww > W) {
        int32_t full = 0;
        if (hh > H)
          full = ZRKCNN_FLAW_SplitTallPatch(bufs->crop_scratch, ZRK_SIZE{ww, hh}, strip,
                                            &out->centres[j], &cursor, end, &extra,
                                            &out->angles[j], &out->heights[j], &out->widths[j], e,
                                            cap - j);
        else
          full = ZRKCNN_FLAW_SplitWidePatch(bufs->crop_scratch, ZRK_SIZE{ww, hh}, strip,
                                            &out->centres[j], &cursor, end, &extra,
                                            &out->angles[j], &out->heights[j], &out->widths[j], e,
                                            cap - j);
        for (int32_t k = 0; k <= extra; ++k) out->flags[j + k] = 1;
        // Pieces finished before space ran out are counted, then planning stops.
        if (full) {
          j += extra + 1;
          break;
        }
      } else if (!copy_planes(bufs->crop_scratch, ww, plane, L, hh, ww, cursor, end)) {
        break;
      }
    }
    j += 1 + extra;
  }
  out->count = j;
  return 0;
}
