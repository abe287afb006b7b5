#include "codereader/dm/dm_region.h"

#include <math.h>

#include <algorithm>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/dm/dm_candidate.h"
#include "codereader/dm/dm_size_locator.h"
#include "codereader/dm/dm_symbol.h"

namespace {

constexpr int64_t kGap = 8;
constexpr int64_t kInner[4] = {27008, 53888, 27008, 27008};  // A, B, C, D
constexpr int64_t kBlockG = 6400;

bool a128(int64_t v, int64_t* out) {
  if (v < 0 || v > INT64_MAX - 127) return false;
  *out = (v + 127) & ~(int64_t)127;
  return true;
}
bool add(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// The reader samples boxes of at least this side.
constexpr int32_t kLeastBox = 64;

// [lo, hi] grown about its middle to kLeastBox inside [0, limit - 1]
// (limit >= kLeastBox).
void widen(int32_t* lo, int32_t* hi, int32_t limit) {
  const int32_t have = *hi - *lo + 1;
  if (have >= kLeastBox) return;
  int32_t start = *lo - (kLeastBox - have) / 2;
  start = std::max(0, std::min(start, limit - kLeastBox));
  *lo = start;
  *hi = start + kLeastBox - 1;
}

// Wrapping, as the corners of an untouched record may hold anything.
void shift_corners(CodeRecgResult2D* result, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  for (Code2dPoint& c : result->corner) {
    c.x = (int32_t)((uint32_t)c.x + (uint32_t)dx);
    c.y = (int32_t)((uint32_t)c.y + (uint32_t)dy);
  }
}

// The region moved by (dx, dy) in the image.
void move_region(Code2dRegion* r, int32_t dx, int32_t dy) {
  r->left += dx, r->right += dx, r->centre_x += dx;
  r->top += dy, r->bottom += dy, r->centre_y += dy;
  for (Code2dPoint& p : r->corner) {
    p.x = (int32_t)((uint32_t)p.x + (uint32_t)dx);
    p.y = (int32_t)((uint32_t)p.y + (uint32_t)dy);
  }
}

// The box of `box` pixels from (x0, y0) of the image (which may lie outside
// it), packed, each pixel outside taking the nearest edge pixel's value.
void frame_copy(const uint8_t* image, int32_t stride, Code2dSize size, int32_t x0, int32_t y0,
                Code2dSize box, uint8_t* out) {
  for (int32_t y = 0; y < box.height; ++y) {
    const uint8_t* row = image + (int64_t)std::max(0, std::min(y0 + y, size.height - 1)) * stride;
    uint8_t* o = out + (int64_t)y * box.width;
    for (int32_t x = 0; x < box.width; ++x)
      o[x] = row[std::max(0, std::min(x0 + x, size.width - 1))];
  }
}

// Side of the largest box the reader carves; a larger one is read as its
// copy shrunk by the smallest whole factor that fits.
constexpr int32_t kMostBox = 750;
// Smallest module that a shrink may leave: thinner modules merge.
constexpr double kMinModule = 2.0;
// Modules along the longest side of any size.
constexpr int32_t kMostModules = 144;
// The run estimate falls short by up to this much (quiet-zone runs at the ends).
constexpr double kEstimateSlack = 0.25;

int32_t shrink_factor(Code2dSize s) { return std::max(s.width, s.height) / (kMostBox + 1) + 1; }

Code2dSize shrunk_size(Code2dSize s, int32_t f) {
  return f == 1 ? s : Code2dSize{(s.width / f) & ~1, (s.height / f) & ~1};
}

// Module of the symbol in pixels: the least, over the sides of the corner
// quad, of the side's length over the most runs met on a line along it moved
// inward by up to a sixteenth of it (a clock track alternates every module).
// Runs shorter than kMinModule are not counted. Never above the true module;
// the first side over 144 when no side shows a clock track.
double module_estimate(const uint8_t* image, int32_t stride, Code2dSize size,
                       const Code2dPoint c[4]) {
  const double cx = (c[0].x + c[1].x + c[2].x + c[3].x) * 0.25;
  const double cy = (c[0].y + c[1].y + c[2].y + c[3].y) * 0.25;
  double best = 0.0;
  for (int32_t k = 0; k < 4; ++k) {
    const Code2dPoint a = c[k], b = c[(k + 1) & 3];
    const double len = hypot((double)b.x - a.x, (double)b.y - a.y);
    const int32_t n = (int32_t)len;
    if (n < 16) continue;
    int32_t most = 0;
    for (int32_t step = 0; step <= n / 4; ++step) {
      // t moves both ends toward the centre; on a square that is t * len / 2 inward.
      const double t = step * 0.5 / len;
      const double ax = a.x + (cx - a.x) * t, ay = a.y + (cy - a.y) * t;
      const double bx = b.x + (cx - b.x) * t, by = b.y + (cy - b.y) * t;
      auto at = [&](int32_t i) {
        const int32_t x = (int32_t)lround(ax + (bx - ax) * i / n);
        const int32_t y = (int32_t)lround(ay + (by - ay) * i / n);
        if (x < 0 || y < 0 || x >= size.width || y >= size.height) return -1;
        return (int32_t)image[(int64_t)y * stride + x];
      };
      int32_t lo = 255, hi = 0;
      bool inside = true;
      for (int32_t i = 0; i <= n && inside; ++i) {
        const int32_t v = at(i);
        inside = v >= 0;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (!inside || hi - lo < 32) continue;
      const int32_t mid = (lo + hi) / 2;
      int32_t runs = 1, i = 0, start = 0, least = n + 1, longest = 0;
      bool colour = at(0) < mid;
      while (i <= n) {
        int32_t j = i;
        while (j <= n && (at(j) < mid) == colour) ++j;
        if (j > n) break;
        int32_t e = j;
        while (e <= n && (at(e) < mid) != colour) ++e;
        if (e - j >= (int32_t)kMinModule || e > n) {
          // The first and the last run may be cut by the quad's corners.
          if (runs > 1) least = std::min(least, j - start), longest = std::max(longest, j - start);
          ++runs;
          colour = !colour;
          start = j;
        }
        i = e;
      }
      // A clock track's runs are all one module; a line along the border of
      // two module rows or across data is not that even. Nor does it hold
      // more runs than the largest symbol has modules (and two cut ends): a
      // line along a row border of a turned symbol can alternate evenly
      // between the rows.
      if (runs >= 8 && runs <= kMostModules + 2 && longest <= 2 * least + 2)
        most = std::max(most, runs);
    }
    if (most > 0) best = best > 0.0 ? std::min(best, len / most) : len / most;
  }
  if (best > 0.0) return best;
  // No clock track seen: the side over the most modules a side may have.
  return hypot((double)c[1].x - c[0].x, (double)c[1].y - c[0].y) / kMostModules;
}

// Result corners a pass wrote (those off `mark`) scaled by f; the others get
// their values back from `saved`.
void scale_written_corners(CodeRecgResult2D* result, const Code2dPoint mark[4],
                           const Code2dPoint saved[4], int32_t f) {
  for (int32_t k = 0; k < 4; ++k) {
    Code2dPoint& p = result->corner[k];
    if (p.x == mark[k].x && p.y == mark[k].y)
      p = saved[k];
    else
      p = Code2dPoint{p.x * f, p.y * f};
  }
}

}  // namespace

int32_t dm_layout_work(const Code2dSize* size, DmWorkPlan* plan, int64_t* bytes, uint8_t* work) {
  if (size == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  const int64_t w = size->width, h = size->height;
  int64_t ww = 0, hh = 0, n = 0;
  if (!mul(w, w, &ww) || !mul(h, h, &hh) || !add(ww, hh, &n)) return CR_ERR_OVERFLOW;
  const int64_t s = std::min<int64_t>(2 * ((int64_t)sqrt((double)n) + 1), 750);
  const Code2dSize sq{(int32_t)s, (int32_t)s};
  int64_t locator = 0, decoder = 0, image_buf = 0;
  int32_t st = dm_locate_get_mem_size(&sq, &locator);
  if (st == 0) st = dm_symbol_get_mem_size(sq, &decoder);
  if (st == 0) st = code2d_image_buf_size(&sq, &image_buf);
  if (st != 0) return st;
  int64_t an = 0, a4n = 0, n4 = 0, inner = 0, shared = 0, total = 0;
  bool ok = a128(n, &an) && mul(n, 4, &n4) && a128(n4, &a4n);
  // A..G with their gaps, and at least one gap's worth for H.
  ok = ok && add(141376, 2 * an, &inner) && an <= INT64_MAX / 8;
  ok = ok && a128(std::max({locator, decoder, image_buf, inner}), &shared);
  int64_t five = 0, two = 0;
  ok = ok && mul(an, 5, &five) && mul(a4n, 2, &two) && add(shared, five, &total) &&
       add(total, two, &total) && add(total, 48, &total);
  if (!ok) return CR_ERR_OVERFLOW;
  *bytes = total;
  if (plan == nullptr || work == nullptr) return 0;
  DmWorkPlan p{};
  uint8_t* at = work + code2d_align8_lead(work);
  auto block = [&](int32_t gap, int64_t len) {
    p.gap[gap] = at;
    uint8_t* b = at + kGap;
    at = b + len;
    return b;
  };
  p.shared = block(0, shared);
  p.locator = p.decoder = p.image_buf = p.prepass = p.shared;
  uint8_t* u = p.shared;
  uint8_t** inner_blocks[4] = {&p.a, &p.b, &p.c, &p.d};
  for (int32_t k = 0; k < 4; ++k) {
    *inner_blocks[k] = u;
    u += kInner[k] + kGap;
  }
  p.e = u;
  u += an + kGap;
  p.f = u;
  u += an + kGap;
  p.g = u;
  u += kBlockG + kGap;
  p.h = u;
  p.i = block(1, an);
  p.j = block(2, 4 * an);
  p.k = block(3, a4n);
  p.l = p.k + a4n;
  p.shared_bytes = shared;
  p.n = n;
  *plan = p;
  return 0;
}

int32_t dm_get_mem_size(const Code2dSize* size, int64_t* bytes) {
  if (size == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  // The entry widens a smaller box before carving.
  const Code2dSize least{std::max(size->width, kLeastBox), std::max(size->height, kLeastBox)};
  const int32_t f = shrink_factor(least);
  if (f == 1) return dm_layout_work(&least, nullptr, bytes, nullptr);
  // A larger box takes its shrunk copy ahead of the carving of the copy's size;
  // sizes whose own carving overflows stay refused.
  int64_t whole = 0, carve = 0, copy = 0;
  int32_t st = dm_layout_work(&least, nullptr, &whole, nullptr);
  if (st != 0) return st;
  const Code2dSize small = shrunk_size(least, f);
  st = dm_layout_work(&small, nullptr, &carve, nullptr);
  if (st != 0) return st;
  if (!a128((int64_t)small.width * small.height, &copy) || !add(copy, carve, bytes))
    return CR_ERR_OVERFLOW;
  return 0;
}

int32_t dm_check_params(const uint8_t* image, int32_t stride, const Code2dSize* size,
                        const Code2dRegion* region, const CodeRecgResult2D* result,
                        const DmBranchConfig* config, const uint8_t* work,
                        const CodeRecgTraceWord* trace) {
  if (trace == nullptr || trace->word == nullptr || image == nullptr || region == nullptr ||
      size == nullptr || work == nullptr || config == nullptr || result == nullptr)
    return CR_ERR_NULL;
  if (stride < size->width) return CR_ERR_STRIDE;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  const Code2dRegion& r = *region;
  if (r.left < 0 || r.bottom >= size->height || r.right >= size->width || r.top < 0 ||
      r.left > r.right || r.top > r.bottom)
    return CR_ERR_PARAM;
  if (r.centre_x < r.left || r.centre_x > r.right || r.centre_y < r.top || r.centre_y > r.bottom)
    return CR_ERR_PARAM;
  const DmBranchConfig& c = *config;
  if (c.mirror_mode > 2 || c.app_mode > 2 || c.discrete > 2 || c.max_code_size > 1000 ||
      c.option5 > 4 || c.option6 > 128 || c.rectangle > 2 || c.polarity > 2)
    return CR_ERR_PARAM;
  if (c.app_mode == 2 && (c.discrete > 1 || c.rectangle > 1 || c.polarity > 1)) return CR_ERR_PARAM;
  return 0;
}

int32_t dm_decode_region(const uint8_t* image, int32_t stride, const Code2dSize* size,
                         const Code2dRegion* region, CodeRecgResult2D* result,
                         DmBranchConfig* config, uint8_t* work, CodeRecgTraceWord* trace) {
  int32_t st = dm_check_params(image, stride, size, region, result, config, work, trace);
  if (st != 0) return st;
  code2d_trace(trace, 101001);
  // A box below the reader's 64 pixels is widened inside the image: a small
  // symbol boxed tightly would otherwise never be sampled. An image below 64
  // pixels a side is first centred in a frame of 64 whose outside repeats the
  // nearest edge pixel, so the symbol keeps the light ground it has around it.
  const bool framed = size->width < kLeastBox || size->height < kLeastBox;
  const Code2dSize frame{std::max(size->width, kLeastBox), std::max(size->height, kLeastBox)};
  const int32_t ox = (frame.width - size->width) / 2, oy = (frame.height - size->height) / 2;
  Code2dRegion placed = *region;
  if (framed) move_region(&placed, ox, oy);
  Code2dRegion r = placed;
  widen(&r.left, &r.right, frame.width);
  widen(&r.top, &r.bottom, frame.height);
  const Code2dSize box{(r.right - r.left + 1) & ~1, (r.bottom - r.top + 1) & ~1};
  const uint8_t* origin = framed ? nullptr : image + (int64_t)r.top * stride + r.left;
  const int32_t f = shrink_factor(box);
  if (f > 1 && framed) {
    // A strip under 64 pixels and over 750 long: not read.
    result->length = kCode2dResultNothing;
    return 0;
  }
  if (f > 1) {
    if (module_estimate(image, stride, *size, region->corner) + kEstimateSlack <
        kMinModule * f) {
      result->length = kCode2dResultNothing;
      return 0;
    }
    const Code2dSize small = shrunk_size(box, f);
    int64_t copy = 0;
    if (!a128((int64_t)small.width * small.height, &copy)) return CR_ERR_OVERFLOW;
    code2d_reduce_mean(origin, stride, small, f, work);
    Code2dRegion q = r;
    q.left = q.top = 0;
    q.right = small.width - 1;
    q.bottom = small.height - 1;
    q.centre_x = std::max(0, std::min((r.centre_x - r.left) / f, q.right));
    q.centre_y = std::max(0, std::min((r.centre_y - r.top) / f, q.bottom));
    for (Code2dPoint& p : q.corner)
      p = Code2dPoint{std::max(0, std::min((p.x - r.left) / f, q.right)),
                      std::max(0, std::min((p.y - r.top) / f, q.bottom))};
    DmWorkPlan plan{};
    int64_t bytes = 0;
    st = dm_layout_work(&small, &plan, &bytes, work + copy);
    if (st != 0) return st;
    code2d_trace(trace, 101002);
    Code2dPoint saved[4], mark[4];
    for (int32_t k = 0; k < 4; ++k) {
      saved[k] = result->corner[k];
      mark[k] = Code2dPoint{saved[k].x / f, saved[k].y / f};
      result->corner[k] = mark[k];
    }
    st = dm_decode_candidate(work, small.width, small, &q, result, config, &plan, trace);
    scale_written_corners(result, mark, saved, f);
    return st;
  }
  DmWorkPlan plan{};
  int64_t bytes = 0;
  st = dm_layout_work(&box, &plan, &bytes, work);
  if (st != 0) return st;
  int32_t box_stride = stride;
  if (framed) {
    // The framed box goes to the erosion block past its first align128(n)
    // bytes: the erosion writes one w x h plane (at most n / 2 bytes) at the
    // block's start and reads the candidate, so the copy stays intact.
    int64_t an = 0;
    if (!a128(plan.n, &an)) return CR_ERR_OVERFLOW;
    uint8_t* copy = plan.j + an;
    frame_copy(image, stride, *size, r.left - ox, r.top - oy, box, copy);
    origin = copy;
    box_stride = box.width;
  }
  code2d_trace(trace, 101002);
  // The result's corners are in box coordinates: moved into the widened box
  // and back, so those a pass writes end up in the caller's box and the others
  // are unchanged.
  const int32_t dx = r.left - placed.left, dy = r.top - placed.top;
  shift_corners(result, -dx, -dy);
  st = dm_decode_candidate(origin, box_stride, box, &r, result, config, &plan, trace);
  shift_corners(result, dx, dy);
  return st;
}
