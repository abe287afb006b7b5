// Padding amounts of the three users: the network border (kinds 0 and 1), the
// tile grid (kind 2) and the size grid (kinds 3 and 4).
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"

using zrkcnn_flaw::step_mark;
using zrkcnn_flaw::step_ok;

// Decides how many rows and columns go on each side of a strip and passes them to the matching
// filler, chosen by plane count and mode. The argument check belongs before the border padding,
// which does not validate sizes itself. The fillers receive width and height but no pitch, so
// source and destination rows are packed, with planes one after another. A plane count other than
// 1 or 3, or a mode with no filler, writes no pixels and still returns 0.
extern "C" int32_t ZRKCNN_FLAW_CheckBorderArgs(const ZRKCNN_FLAW_IMG* strip, uint32_t border,
                                               const uint8_t* dst, uint32_t mode,
                                               const ZRKCNN_FLAW_IMG* out, int32_t** step) {
  if (!step_ok(step)) return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1100);
  if (strip == nullptr || strip->data == nullptr || dst == nullptr || out == nullptr ||
      out->data == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  step_mark(step, 1101);
  const ZRKCNN_FLAW_DIMS& d = strip->dims;
  if (d.width <= 9 || d.height <= 9) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1102);
  if (d.planes != 1 && d.planes != 3) return zrkcnn_flaw::FLAW_SIZE;
  step_mark(step, 1103);
  if (d.pitch < d.width) return zrkcnn_flaw::FLAW_STRIDE;
  step_mark(step, 1104);
  // Both limits are allowed, so 30 to 256 passes.
  if (border < 30 || border > 256) return zrkcnn_flaw::FLAW_PARAM;
  step_mark(step, 1105);
  // The mode is unsigned, so a negative value converted to it becomes large and is refused too.
  if (mode >= 2) return zrkcnn_flaw::FLAW_PARAM;
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_BorderSize(const void* unused, uint64_t* size) {
  (void)unused;
  if (size != nullptr) *size = 0;
  return 0;
}

// A total of 31 rows gives 16 above and 15 below. Mode 1 mirrors only while no side exceeds the
// strip: a strip 10 wide with a border of 30 would need 15 columns per side, so the symmetric
// filler falls back to zeros for the whole plane.
extern "C" int32_t ZRKCNN_FLAW_PadBorder(const ZRKCNN_FLAW_DIMS* strip, ZRK_SIZE border,
                                         int32_t planes, int32_t mode, const uint8_t* src,
                                         uint8_t* dst, int32_t** step) {
  step_mark(step, 1211);
  if (strip == nullptr) return 0;
  const int32_t w = strip->width, h = strip->height;
  const int32_t top = border.height - (border.height >> 1), bottom = border.height >> 1;
  const int32_t left = border.width - (border.width >> 1), right = border.width >> 1;
  if (planes == 1) {
    step_mark(step, 1212);
    if (mode == 0) {
      ZRKCNN_FLAW_PadZero(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 1213);
    } else if (mode == 1) {
      ZRKCNN_FLAW_PadSymmetric(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 1215);
    }
  } else if (planes == 3) {
    step_mark(step, 1217);
    if (mode == 0) {
      ZRKCNN_FLAW_PadZeroPlanar(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 1218);
    } else if (mode == 1) {
      ZRKCNN_FLAW_PadSymmetricPlanar(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 1220);
    }
  }
  return 0;
}

// Each direction ends up at the larger of the tile side and the strip size plus two overlaps.
// `dst` must hold that padded area for each plane.
extern "C" int32_t ZRKCNN_FLAW_PadForTiles(const uint8_t* src, const ZRKCNN_FLAW_DIMS* strip,
                                           const ZRKCNN_FLAW_TILING* tiling, int32_t mode,
                                           uint8_t* dst, ZRKCNN_FLAW_DIMS* padded,
                                           int32_t** step) {
  step_mark(step, 2500);
  if (src == nullptr || dst == nullptr || strip == nullptr || tiling == nullptr)
    return zrkcnn_flaw::FLAW_NULL;
  const int32_t w = strip->width, h = strip->height, T = tiling->tile, ov = tiling->overlap;
  int32_t top = ov, bottom = ov, left = ov, right = ov;
  // A strip too small for one tile is centred in it, with the odd row going below, the reverse of
  // PadBorder. With T = 256, overlap 16 and h = 101, 133 is less than 256, so top is 77 and bottom
  // 78. Both pads are then at least the overlap, because T - h exceeds twice that value.
  if (h + 2 * ov < T) top = (T - h) >> 1, bottom = T - h - top;
  if (w + 2 * ov < T) left = (T - w) >> 1, right = T - w - left;
  // The padded size is reported before filling and does not depend on the mode; a null `padded` is
  // simply skipped.
  if (padded != nullptr) {
    const int32_t pw = left + w + right;
    *padded = ZRKCNN_FLAW_DIMS{pw, top + h + bottom, pw, strip->planes};
  }
  if (strip->planes == 1) {
    step_mark(step, 2501);
    if (mode == 0) {
      step_mark(step, 2502);
      ZRKCNN_FLAW_PadZero(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 2503);
    } else if (mode == 1) {
      step_mark(step, 2504);
      ZRKCNN_FLAW_PadSymmetric(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 2505);
    }
  } else if (strip->planes == 3) {
    step_mark(step, 2506);
    if (mode == 0) {
      step_mark(step, 2507);
      ZRKCNN_FLAW_PadZeroPlanar(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 2508);
    } else if (mode == 1) {
      step_mark(step, 2509);
      ZRKCNN_FLAW_PadSymmetricPlanar(h, w, top, bottom, left, right, src, dst);
      step_mark(step, 2510);
    }
  }
  return 0;
}

namespace {

// `rows` and `cols` are the amounts to add, not the multiple or the final size. Placement 0 splits
// them with the smaller half first, so 5 rows become 2 above and 3 below; placement 1 puts
// everything below and to the right. Another placement adds nothing and yields a plain copy. The
// two marks let both callers share this code while keeping their own trace values.
void pad_multiple(const ZRKCNN_FLAW_DIMS* strip, int32_t rows, int32_t cols, int32_t placement,
                  int32_t planes, const uint8_t* src, uint8_t* dst, int32_t** step,
                  int32_t mark_one, int32_t mark_three) {
  step_mark(step, 2611);
  if (strip == nullptr) return;
  int32_t top = 0, bottom = 0, left = 0, right = 0;
  if (placement == 0) {
    top = rows >> 1, bottom = rows - top, left = cols >> 1, right = cols - left;
  } else if (placement == 1) {
    bottom = rows, right = cols;
  }
  const int32_t w = strip->width, h = strip->height;
  if (planes == 1) {
    step_mark(step, mark_one);
    ZRKCNN_FLAW_PadReflect101(h, w, top, bottom, left, right, src, dst);
    step_mark(step, mark_one + 1);
  } else if (planes == 3) {
    step_mark(step, mark_three);
    ZRKCNN_FLAW_PadReflect101Planar(h, w, top, bottom, left, right, src, dst);
    step_mark(step, mark_three + 1);
  }
}

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_PadToMultiple(const ZRKCNN_FLAW_DIMS* strip, int32_t rows,
                                             int32_t cols, int32_t placement, int32_t planes,
                                             const uint8_t* src, uint8_t* dst, int32_t** step) {
  pad_multiple(strip, rows, cols, placement, planes, src, dst, step, 2612, 2614);
  return 0;
}

// Fixes placement to 0. Mark 2614 occurs in both wrappers: here it stands for one plane, in
// PadToMultiple for three, so the value alone does not tell which one ran.
extern "C" int32_t ZRKCNN_FLAW_PadToMultipleEven(const ZRKCNN_FLAW_DIMS* strip, int32_t rows,
                                                 int32_t cols, int32_t planes,
                                                 const uint8_t* src, uint8_t* dst,
                                                 int32_t** step) {
  pad_multiple(strip, rows, cols, 0, planes, src, dst, step, 2614, 2618);
  return 0;
}
