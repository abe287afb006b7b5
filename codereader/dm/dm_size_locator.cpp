/*
 * Turns a candidate's corner quad into a size index. dm_locate_l_pattern cuts two side strips into
 * the aligned work area, stretches their contrast and counts the modules in each. The caller's
 * setting or the side ratio then sends the two counts to square_index or rect_index, which match
 * them against the table behind dm_symbol_size. A pitch above 30 pixels per module turns either
 * answer into 0.
 */
#include "codereader/dm/dm_size_locator.h"

#include <stddef.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_locate_count.h"
#include "codereader/dm/dm_locate_sizes.h"
#include "codereader/dm/dm_locate_strips.h"
#include "codereader/dm/dm_sizes.h"

namespace {

// The locator's carve of its work area.
struct LocateWork {
  uint8_t strip[2][kDmStripBytes];
  DmCountWork count;
};
// carve may skip up to alignof - 1 bytes of the caller's buffer, so the published size has to
// cover that slack as well as the struct.
static_assert(sizeof(LocateWork) + alignof(LocateWork) <= kDmLocateWorkBytes,
              "locator work fits its published size");

LocateWork* carve(uint8_t* work) {
  const uintptr_t a = alignof(LocateWork);
  const uintptr_t p = ((uintptr_t)work + a - 1) & ~(a - 1);
  return reinterpret_cast<LocateWork*>(p);
}

// Works in double because the difference of two 32-bit coordinates can overflow int32_t; the
// result is capped for the same reason.
int32_t rounded_length(Code2dPoint p, Code2dPoint q) {
  const double dx = (double)p.x - q.x, dy = (double)p.y - q.y;
  return (int32_t)std::min(std::llround(std::sqrt(dx * dx + dy * dy)), (long long)INT32_MAX);
}

// Square sizes: rows equal to a small count, within 4 of a large one; first in
// table order over all 30 sizes (8 therefore gives the 8 x 18 rectangle).
int32_t square_index(int32_t count) {
  if (count <= 0) return 0;
  for (int32_t i = 1; i <= 30; ++i) {
    const int32_t rows = dm_symbol_size(i)->rows;
    // The tolerance is strict: 70 gives the 72 row, while 68 is 4 away from both 64 and 72 and
    // gives 0.
    if (count < 61 ? rows == count : std::abs(rows - count) < 4) return i;
  }
  return 0;
}

// The quotients are truncated, so with 10 modules a length of 309 passes (30) and 310 does not
// (31). The zero test also guards the divisions.
bool pitch_too_large(int32_t count, int32_t l1, int32_t l2) {
  return count != 0 && (l1 / count > 30 || l2 / count > 30);
}

int32_t rect_index(int32_t long_count, int32_t short_count, int32_t ratio, int32_t l1, int32_t l2) {
  int32_t nominal = 0;
  int32_t index = dm_size_limits_a(long_count, short_count, ratio, &nominal);
  const DmSymbolSize* s = index != 0 ? dm_symbol_size(index) : nullptr;
  // Bit 0 is set when the long count matches the columns, bit 1 when the short count matches the
  // rows; 0 and 3 leave the index as it came.
  const int32_t m =
      (s != nullptr && long_count == s->cols) + 2 * (s != nullptr && short_count == s->rows);
  if (m == 1 || m == 2) {
    // Half the counts agree: the nearest nominal aspect above the measured one.
    const int32_t lo = std::min(l1, l2), hi = std::max(l1, l2);
    const int64_t aspect = (int64_t)100 * hi / (lo < 2 ? 1 : lo);
    int64_t best = -1;
    for (int32_t i = 25; i <= 30; ++i) {
      const DmSymbolSize* r = dm_symbol_size(i);
      if (r->cols != long_count && r->rows != short_count) continue;
      const int64_t n = (int64_t)r->cols * 100 / r->rows;
      // With counts 36 and 10 and sides 210 and 100, the aspect is 210; 12 x 36 has 300 and 16 x
      // 36 has 225, so index 29 wins. If no aspect lies above the measured one, the earlier index
      // stays.
      if (n > aspect && (best < 0 || n - aspect < best)) {
        best = n - aspect;
        index = i;
      }
    }
  }
  if (pitch_too_large(nominal, l1, l2)) index = 0;
  return index;
}

}  // namespace

int32_t dm_locate_get_mem_size(const Code2dSize* size, int64_t* bytes) {
  if (size == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  *bytes = kDmLocateWorkBytes;
  return 0;
}

int32_t dm_locate_l_pattern(const DmLocateRequest* req, const Code2dPoint q[4], int32_t option_a,
                            int32_t option_b, int32_t* size_index, int32_t* orientation,
                            uint8_t* work, CodeRecgTraceWord* trace) {
  if (trace == nullptr || req == nullptr || req->image == nullptr || q == nullptr ||
      size_index == nullptr || orientation == nullptr || work == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 112001);
  if (req->width < 0 || req->height < 0) return CR_ERR_SIZE;
  if (req->stride < req->width) return CR_ERR_STRIDE;
  if (option_a < 0 || option_b < 0 || req->width < 40 || req->height < 40) {
    *size_index = 0;
    *orientation = 0;
    return 0;
  }
  const int32_t a = rounded_length(q[0], q[1]), b = rounded_length(q[0], q[3]);
  if (a == 0) {
    // No side ratio without the side Q0-Q1.
    *size_index = 0;
    return 0;
  }
  LocateWork* w = carve(work);
  const DmStripSource src{req->image, req->stride, req->width, req->height, 1, kDmStripRows};
  int32_t l1 = 0, l2 = 0;
  dm_cut_side_strips(&src, q, w->strip[0], w->strip[1], &l1, &l2, trace);
  code2d_trace(trace, 112002);
  // Without both strips there is nothing to count, and the caller's size index and orientation
  // stay as they were.
  if (l1 == 0 || l2 == 0) return 0;
  dm_stretch_contrast(w->strip[0], Code2dSize{l1, kDmStripRows}, trace);
  dm_stretch_contrast(w->strip[1], Code2dSize{l2, kDmStripRows}, trace);
  code2d_trace(trace, 112003);

  const int64_t ratio64 = (int64_t)b * 1000 / a;
  const int32_t ratio = (int32_t)std::min<int64_t>(ratio64, INT32_MAX);
  bool rect = req->rect_setting == 1;
  // Sides 100 and 150 give 1500 and count as rectangular; 601 to 1499 is square.
  if (req->rect_setting == 2) rect = ratio < 601 || ratio > 1499;
  const int32_t f = a <= b ? 1 : 0;

  DmCountResult r1{0, 0, 0}, r2{0, 0, 0};
  const DmStrip s1{w->strip[0], l1, kDmStripRows}, s2{w->strip[1], l2, kDmStripRows};
  // Both counts use the same scratch one after the other; only r1 and r2 outlive a call.
  dm_count_modules_a(&s1, option_a, option_b, &w->count, &r1, trace);
  dm_count_modules_a(&s2, option_a, option_b, &w->count, &r2, trace);
  const int32_t c1 = (int32_t)r1.count, c2 = (int32_t)r2.count;
  code2d_trace(trace, 112004);

  if (!rect) {
    int32_t count = 0;
    if (c1 > 0 && c2 <= 0)
      count = c1;
    else if (c1 > 0 && c2 > 0)
      count = r2.quality <= r1.quality ? c1 : c2;
    else if (c1 <= 0)
      count = c2 >= 1 ? c2 : 0;
    int32_t index = square_index(count);
    if (pitch_too_large(count, l1, l2)) index = 0;
    *size_index = index;
    code2d_trace(trace, 112005);
    return 0;
  }
  // Counts as (long side, short side); the tables take short / long x 1000.
  const int32_t long_count = f ? c2 : c1, short_count = f ? c1 : c2;
  // Always short over long, at most 1000: sides 100 and 225 give 444 in either order.
  const int32_t aspect =
      f ? (int32_t)std::min<int64_t>((int64_t)a * 1000 / std::max(b, 1), 1000) : ratio;
  const int32_t index = rect_index(long_count, short_count, aspect, l1, l2);
  *size_index = index;
  if (index >= 1) *orientation = f;
  code2d_trace(trace, 112006);
  return 0;
}
