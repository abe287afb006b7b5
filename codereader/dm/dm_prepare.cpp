/*
 * Measures how wide the dark modules are against the light ones along two edges of a Data Matrix
 * symbol, and corrects an imbalance with grey filters. dm_refine_corners cuts a one-module-deep
 * quad along each edge, straightens it into a horizontal strip and has dm_run_ratio compare the
 * runs in its gradient profiles. dm_prefilter_a takes such a pair of ratios, index 0 acting
 * horizontally and index 1 vertically. A ratio of 100 means balanced and also stands for nothing
 * measurable, so a failed measurement leaves the image unfiltered.
 */
#include "codereader/dm/dm_prepare.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_locate_filters.h"

namespace {

constexpr int32_t kClockPitch = 8;
constexpr int32_t kClockHeight = 10;
constexpr int32_t kMaxModules = 144;
constexpr int32_t kMaxClockWidth = kClockPitch * kMaxModules + 16;

// Scratch laid over the caller's byte buffer and overwritten by each strip in turn. The int32_t
// arrays set its 4-byte alignment.
struct RefineWork {
  int32_t gradient[kMaxClockWidth * kClockHeight];
  int32_t signed_profile[kMaxClockWidth];
  int32_t abs_profile[kMaxClockWidth];
  uint8_t strip[kMaxClockWidth * kClockHeight];
};

// Steps one module from one corner toward another: from x = 10 toward x = 90 over 16 modules gives
// 15.
Code2dPoint lerp_module(Code2dPoint from, Code2dPoint toward, int32_t modules) {
  const double x = from.x + ((double)toward.x - from.x) / modules;
  const double y = from.y + ((double)toward.y - from.y) / modules;
  return Code2dPoint{(int32_t)std::lround(x), (int32_t)std::lround(y)};
}

// Resamples one clock edge at 8 pixels per module and measures its ratio.
int32_t strip_ratio(const uint8_t* image, int32_t stride, Code2dSize box, const Code2dQuad& src,
                    int32_t modules, RefineWork* w, CodeRecgTraceWord* trace) {
  // Eight spare pixels at each end keep the outermost edges away from the profile ends, which
  // dm_run_ratio does not scan.
  const int32_t width = kClockPitch * modules + 16;
  const Code2dSize size{width, kClockHeight};
  Code2dQuad dst;
  dst.p[0] = {8, 1};
  dst.p[1] = {kClockPitch * modules + 7, 1};
  dst.p[2] = {8, 8};
  dst.p[3] = {kClockPitch * modules + 7, 8};
  CodeHomography map;
  // Mapped from strip to image, because the warp looks up a source position for each strip pixel.
  code2d_compute_homography(&dst, &src, &map, trace);
  code2d_warp_perspective(image, stride, box, &map, size, w->strip);
  const Code2dImage strip{w->strip, width, width, kClockHeight};
  code2d_gradient_profiles(&strip, w->signed_profile, w->abs_profile, w->gradient, trace);
  return dm_run_ratio(w->signed_profile, w->abs_profile, width);
}

}  // namespace

void code2d_square_quad(const Code2dPoint q[4], Code2dSize size, int32_t margin, Code2dQuad* source,
                        Code2dQuad* destination) {
  code2d_inner_quad(size, margin, destination);
  source->p[0] = q[3];
  source->p[1] = q[2];
  source->p[2] = q[0];
  source->p[3] = q[1];
}

void dm_clock_strip_quads(const Code2dPoint q[4], const DmSymbolSize* size, Code2dQuad* top,
                          Code2dQuad* right) {
  top->p[0] = q[3];
  top->p[1] = q[2];
  top->p[2] = lerp_module(q[3], q[0], size->rows);
  top->p[3] = lerp_module(q[2], q[1], size->rows);
  // The right edge becomes the strip's long axis, with depth running toward the left side, so a
  // vertical edge is measured by the same horizontal code.
  right->p[0] = q[2];
  right->p[1] = q[1];
  right->p[2] = lerp_module(q[2], q[3], size->cols);
  right->p[3] = lerp_module(q[1], q[0], size->cols);
}

int32_t dm_run_ratio(const int32_t* s, const int32_t* a, int32_t n) {
  if (n < 8) return 100;
  int32_t m = a[0];
  for (int32_t i = 3; i <= n - 4; ++i) m = std::max(m, a[i]);
  // Peaks must exceed a sixteenth of the strongest one, which drops faint ripple.
  const int32_t floor_level = m >> 4;
  // Edges stream in order; a run between edges e and e + 1 counts when e - 1,
  // e and e + 1 alternate (the first edge has no predecessor to check).
  int64_t dark_sum = 0, light_sum = 0, dark_n = 0, light_n = 0;
  int32_t edges = 0, prev_pos = 0;
  bool prev_fall = false, before_fall = false;
  for (int32_t i = 3; i <= n - 4; ++i) {
    // Strict comparisons on both sides mean a flat plateau yields no edge.
    if (!(a[i] > a[i - 1] && a[i] > a[i + 1] && a[i] > floor_level)) continue;
    const bool fall = s[i] < 0;
    // Falls at 10 and 26 with rises at 20 and 36 give dark runs of 10 and 10 and a light run of 6,
    // hence 167. Two falls in a row discard the run between them and the one after.
    if (edges >= 1 && fall != prev_fall && (edges == 1 || before_fall != prev_fall)) {
      if (prev_fall) {
        dark_sum += i - prev_pos;
        ++dark_n;
      } else {
        light_sum += i - prev_pos;
        ++light_n;
      }
    }
    before_fall = prev_fall;
    prev_fall = fall;
    prev_pos = i;
    ++edges;
  }
  if (dark_n == 0 || light_n == 0) return 100;
  const float dark = (float)dark_sum / (float)dark_n, light = (float)light_sum / (float)light_n;
  return (int32_t)std::lround(dark / light * 100.0f);
}

int64_t dm_refine_corners_work_bytes() { return (int64_t)sizeof(RefineWork); }

int32_t dm_refine_corners(const uint8_t* image, int32_t stride, Code2dSize box,
                          const Code2dPoint q[4], const DmSymbolSize* size, uint8_t* work,
                          int32_t ratios[2], CodeRecgTraceWord* trace) {
  if (image == nullptr || q == nullptr || size == nullptr || work == nullptr || ratios == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 113001);
  if (box.width < 0 || box.height < 0) return CR_ERR_SIZE;
  if (stride < box.width) return CR_ERR_STRIDE;
  // Bounds the strip width to the arrays in RefineWork, so it must precede any strip work.
  if (size->rows < 8 || size->rows > kMaxModules || size->cols < 8 || size->cols > kMaxModules)
    return CR_ERR_PARAM;
  // Set before the empty-box return, so that success always leaves usable ratios.
  ratios[0] = ratios[1] = 100;
  if (box.width < 1 || box.height < 1) return 0;
  RefineWork* w = reinterpret_cast<RefineWork*>(work);
  Code2dQuad top, right;
  dm_clock_strip_quads(q, size, &top, &right);
  ratios[0] = strip_ratio(image, stride, box, top, size->cols, w, trace);
  code2d_trace(trace, 113002);
  ratios[1] = strip_ratio(image, stride, box, right, size->rows, w, trace);
  code2d_trace(trace, 113003);
  return 0;
}

void dm_prefilter_a(uint8_t* image, Code2dSize size, const int32_t ratios[2], uint8_t* scratch,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, 113010);
  if (size.width < 1 || size.height < 1) return;
  const size_t bytes = (size_t)size.width * (size_t)size.height;
  const int32_t w = size.width;
  const int32_t top = ratios[0], right = ratios[1];
  if (top > 161 || top < 61) {
    // The filter reads neighbours from the copy while it writes the image, so filtered pixels
    // never feed back into it.
    memcpy(scratch, image, bytes);
    if (top > 161)
      code2d_max_filter_3h(scratch, w, image, w, size);
    else
      code2d_min_filter_3h(scratch, w, image, w, size);
    code2d_trace(trace, 113011);
  }
  if (size.height >= 2 && (right > 161 || right < 61)) {
    // Copied afresh, since the vertical pass has to build on the horizontal result.
    memcpy(scratch, image, bytes);
    if (right > 161)
      code2d_max_filter_3v(scratch, w, image, w, size);
    else
      code2d_min_filter_3v(scratch, w, image, w, size);
    code2d_trace(trace, 113012);
  }
}
