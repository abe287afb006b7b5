// Rotated crop: geometry, the three samplers, the all-inside and border
// routines, and the plain entry points.
#include <math.h>
#include <string.h>

#include "support/crop/crop_rotated_internal.h"

namespace zrkcnn_crop {

namespace {

// Largest float strictly below n (n >= 1), so that trunc of a clamped
// position stays at most n - 1 even where n itself is not representable.
float largest_below(int64_t n) {
  // The cast may round n up or down, so the loop steps down until the value is below n; comparing
  // in double keeps the test exact for large n. For n = 5 the result is about 4.9999995, while
  // 16777217 already rounds to 16777216 and needs no step.
  float f = (float)n;
  while ((double)f >= (double)n) f = nextafterf(f, -INFINITY);
  return f;
}

// Closed box of sample positions. A NaN coordinate fails the comparisons and counts as outside,
// and on a plane too small for the kind x1 falls below x0, so that no position is inside.
struct Area {
  float x0, x1, y0, y1;
  bool has(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Fast test, and the inside area of the fill routine.
Area safe_area(Kind kind, int32_t w, int32_t h) {
  // With w = 10 the bicubic box ends at 7.9, so columns 6 to 9 are the last ones read; the
  // bilinear box ends at 8.9 and reads columns 8 and 9. The lower bounds exclude exactly 1 and
  // exactly 0, unlike the replicate boxes.
  if (kind == kBicubic)
    return {1.0000001f, (float)(w - 2) - 0.1f, 1.0000001f, (float)(h - 2) - 0.1f};
  return {1.1920929e-7f, (float)(w - 1) - 0.1f, 1.1920929e-7f, (float)(h - 1) - 0.1f};
}

// Inside area of the replicate routine.
Area replicate_area(Kind kind, int32_t w, int32_t h) {
  // The upper bounds are whole and inclusive: for w = 10 the bilinear box ends at 8, so x = 8.4
  // already takes the replicated edge instead of a blend of columns 8 and 9.
  if (kind == kBicubic) return {1.0f, (float)(w - 3), 1.0f, (float)(h - 3)};
  return {0.0f, (float)(w - 2), 0.0f, (float)(h - 2)};
}

// Edge index of an outside sample along one axis: `low` below lo_t (or NaN),
// `high` above hi_t, else the rounded position; kept on the plane for planes
// too small for the kind.
int64_t replicate_index(float v, float lo_t, float hi_t, int64_t low, int64_t high,
                        int64_t extent) {
  // The middle case is reached when the other axis put the sample outside. With bilinear and w =
  // 10, -3 gives 0, 5.6 gives 6 and 8.4 gives 9.
  int64_t i;
  if (v < lo_t || v != v)
    i = low;
  else if (v > hi_t)
    i = high;
  else
    i = (int64_t)(v + 0.5f);
  // The upper bound goes first and the lower one last, so the index ends at 0 or more. Bicubic on
  // a plane one pixel wide offers 1 or -1 here, and both become 0.
  if (i > extent - 1) i = extent - 1;
  if (i < 0) i = 0;
  return i;
}

// Each axis picks its index independently, so a sample beyond a corner takes the corner's edge
// pixel. For bicubic the edge is one pixel in from the border (columns 1 and w - 2), matching the
// first and last centre pixels of a full 4 × 4 neighbourhood.
uint8_t replicate_pixel(const Source& s, Kind kind, float x, float y) {
  const int32_t w = s.width, h = s.height;
  int64_t c, r;
  if (kind == kBicubic) {
    c = replicate_index(x, 1.0f, (float)(w - 3), 1, w - 2, w);
    r = replicate_index(y, 1.0f, (float)(h - 3), 1, h - 2, h);
  } else {
    c = replicate_index(x, 0.0f, (float)(w - 2), 0, w - 1, w);
    r = replicate_index(y, 0.0f, (float)(h - 2), 0, h - 1, h);
  }
  return s.data[r * s.pitch + c];
}

// Clamp in the exact form of the vector max/min instructions.
inline float clamp_pos(float v, float lo, float hi) {
  // The operand order matters for NaN: the first comparison is false and yields lo, so the
  // samplers convert a number to an integer, never a NaN.
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// Reads one pixel, the nearest to the clamped position. The integer caps after the conversion are
// still needed, because for large planes the float bound or the addition of 0.5 can round up past
// the last column or row.
inline uint8_t sample_nearest(const Source& s, float x, float y) {
  x = clamp_pos(x, s.lo, s.hi_x);
  y = clamp_pos(y, s.lo, s.hi_y);
  int64_t c = (int64_t)(x + 0.5f), r = (int64_t)(y + 0.5f);
  if (c > s.width - 1) c = s.width - 1;
  if (r > s.height - 1) r = s.height - 1;
  return s.data[r * s.pitch + c];
}

// Interpolates between b (t = 0) and c (t = 1), with a and d as the outer neighbours. For a = b =
// 0, c = d = 100 and t = 0.5 it gives 0.25 · (100 + 0.5 · 200) = 50.
inline float cubic(float a, float b, float c, float d, float t) {
  return b + 0.5f * t *
                 ((c - a) + t * ((2.0f * a - 5.0f * b + 4.0f * c - d) + t * (3.0f * (b - c) + d - a)));
}

// Reads rows y0 - 1 .. y0 + 2, columns x0 - 1 .. x0 + 2.
uint8_t bicubic_at(const uint8_t* src, ptrdiff_t pitch, float x, float y) {
  const int64_t x0 = (int64_t)x, y0 = (int64_t)y;
  const float tx = x - (float)x0, ty = y - (float)y0;
  float r[4];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* p = src + (y0 - 1 + k) * pitch + x0;
    r[k] = cubic((float)p[-1], (float)p[0], (float)p[1], (float)p[2], tx);
  }
  // Unlike the bilinear blend, the cubic can leave the range of its inputs: 0, 255, 255, 0 at t =
  // 0.5 gives 286.875. The limits must be tested before the cast to a byte.
  const float v = cubic(r[0], r[1], r[2], r[3], ty) + 0.5f;
  if (v < 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return (uint8_t)(int32_t)v;
}

inline uint8_t sample_bicubic(const Source& s, float x, float y) {
  return bicubic_at(s.data, s.pitch, clamp_pos(x, s.lo, s.hi_x), clamp_pos(y, s.lo, s.hi_y));
}

// Corners 2 and 3 are mirrored through the centre instead of being built from the height again.
// Centre (5, 5), width 4, height 2 and angle 0 give (3, 4), (7, 4), (7, 6) and (3, 6).
void corners_of(const ZRK_ROTATED_RECT& r, float c, float s, ZRK_POINT_F out[4]) {
  const float hw = r.width * 0.5f, hh = r.height * 0.5f;
  out[0].x = r.center_x - hw * c + hh * s;
  out[0].y = r.center_y - hw * s - hh * c;
  out[1].x = out[0].x + r.width * c;
  out[1].y = out[0].y + r.width * s;
  out[2].x = 2.0f * r.center_x - out[0].x;
  out[2].y = 2.0f * r.center_y - out[0].y;
  out[3].x = 2.0f * r.center_x - out[1].x;
  out[3].y = 2.0f * r.center_y - out[1].y;
}

// trunc(v + 0.5) when it is a usable crop extent, else -1.
int64_t crop_extent(float v) {
  if (!(v >= 0.0f)) return -1;  // negative or NaN
  const float t = v + 0.5f;
  if (!(t < 2147483648.0f)) return -1;  // infinite or beyond 31 bits
  return (int64_t)t;
}

}  // namespace

Kind kind_of(int32_t kind) {
  if (kind == ZRKCNN_CROP_NEAREST) return kNearest;
  if (kind == ZRKCNN_CROP_BICUBIC) return kBicubic;
  return kBilinear;
}

// Sets the bounds to which the samplers clamp. They are the last guard against reading off the
// plane when accumulated rounding carries a sample slightly past the area that was tested.
Source make_source(const uint8_t* data, int32_t pitch, ZRK_SIZE size, Kind kind) {
  Source s{data, (ptrdiff_t)pitch, size.width, size.height, 0.0f, 0.0f, 0.0f};
  if (kind == kNearest) {
    s.hi_x = (float)(size.width > 1 ? size.width - 1 : 0);
    s.hi_y = (float)(size.height > 1 ? size.height - 1 : 0);
  } else {
    // Only used where the kind's areas are non-empty, that is W, H >= 2
    // (bilinear) or >= 4 (bicubic); the bounds stay ordered otherwise.
    const int64_t off = kind == kBicubic ? 2 : 1;
    s.lo = kind == kBicubic ? 1.0f : 0.0f;
    // The bound stays strictly below the first position that would read past the edge. For w = 10
    // bilinear stops just under 9, so x0 + 1 is at most 9; bicubic stops just under 8, so x0 + 2
    // is at most 9.
    s.hi_x = size.width - off >= 1 ? largest_below(size.width - off) : s.lo;
    s.hi_y = size.height - off >= 1 ? largest_below(size.height - off) : s.lo;
  }
  return s;
}

// Works out what the row routines share: corners, the steps u along a row and v between rows, the
// crop extents, and whether the per-sample border test can be skipped.
Plan make_plan(const ZRK_ROTATED_RECT& rect, Kind kind, ZRK_SIZE src_size) {
  Plan p;
  memset(&p, 0, sizeof(p));
  const float c = cosf(rect.angle), s = sinf(rect.angle);
  corners_of(rect, c, s, p.corner);
  p.ux = c;
  p.uy = s;
  p.vx = -s;
  p.vy = c;

  const int64_t ow = crop_extent(rect.width), oh = crop_extent(rect.height);
  // The sign tests come first so that -1 never reaches the unsigned product, which fits 64 bits
  // because each extent is below 2^31. A zero extent is not "empty" here: 0 × 5 keeps its height
  // of 5 in the reported size.
  p.empty = ow < 0 || oh < 0 || (uint64_t)ow * (uint64_t)oh > 0xFFFFFFFFull;
  p.ow = p.empty ? 0 : ow;
  p.oh = p.empty ? 0 : oh;

  // (ex, ey) is the position of row 0's last column, where crop_border starts its leftward scan.
  // It comes from one multiplication, so it can differ in the last bits from stepping there from
  // corner 0.
  const float steps = (float)(p.ow > 0 ? p.ow - 1 : 0);
  p.ex = p.corner[0].x + steps * c;
  p.ey = p.corner[0].y + steps * s;

  const Area a = safe_area(kind, src_size.width, src_size.height);
  // The area is an axis-aligned box, so four corners inside it put the whole rectangle inside. The
  // samples do not reach past the corners: a width of 3.5 gives 4 columns, the last one 3 steps
  // from corner 0.
  p.inside = !p.empty;
  for (int k = 0; k < 4; ++k) p.inside = p.inside && a.has(p.corner[k].x, p.corner[k].y);
  return p;
}

// The clamp keeps x0 + 1 and y0 + 1 on the plane. A blend of bytes stays at about 255 at most, so
// v is below 256 after adding 0.5 and the cast needs no limit, unlike bicubic.
uint8_t sample_bilinear(const Source& s, float x, float y) {
  x = clamp_pos(x, s.lo, s.hi_x);
  y = clamp_pos(y, s.lo, s.hi_y);
  const int32_t x0 = (int32_t)x, y0 = (int32_t)y;
  const float tx = x - (float)x0, ty = y - (float)y0;
  const uint8_t* r0 = s.data + (ptrdiff_t)y0 * s.pitch + x0;
  const uint8_t* r1 = r0 + s.pitch;
  const float wx = 1.0f - tx, wy = 1.0f - ty;
  const float top = (float)r0[0] * wx + (float)r0[1] * tx;
  const float bottom = (float)r1[0] * wx + (float)r1[1] * tx;
  const float v = top * wy + bottom * ty + 0.5f;
  return (uint8_t)(int32_t)v;
}

// n samples along (ux, uy) from (x, y), written `step` bytes apart.
template <uint8_t (*Sample)(const Source&, float, float)>
void run_scalar(const Source& s, float x, float y, float ux, float uy, int64_t n, uint8_t* dst,
                ptrdiff_t step) {
  // The position is accumulated, not computed as x + k · ux, which would round differently. The
  // rounding is part of the result, since the checked crop must match this one bit for bit.
  for (int64_t k = 0; k < n; ++k, dst += step) {
    *dst = Sample(s, x, y);
    x += ux;
    y += uy;
  }
}

// Gives the sampler loop the RunFn signature; the context pointer is unused here and in the two
// variants below.
void run_scalar_nearest(const Source& s, float x, float y, float ux, float uy, int64_t n,
                        uint8_t* dst, ptrdiff_t step, void*) {
  run_scalar<sample_nearest>(s, x, y, ux, uy, n, dst, step);
}

void run_scalar_bilinear(const Source& s, float x, float y, float ux, float uy, int64_t n,
                         uint8_t* dst, ptrdiff_t step, void*) {
  run_scalar<sample_bilinear>(s, x, y, ux, uy, n, dst, step);
}

void run_scalar_bicubic(const Source& s, float x, float y, float ux, float uy, int64_t n,
                        uint8_t* dst, ptrdiff_t step, void*) {
  run_scalar<sample_bicubic>(s, x, y, ux, uy, n, dst, step);
}

RunBatch::RunBatch(const Source& s, float ux, float uy, ptrdiff_t step, RunFn run, void* ctx,
                   LanesFn lanes)
    : s_(s), ux_(ux), uy_(uy), step_(step), run_(run), ctx_(ctx), lanes_(lanes) {}

// Queued runs may still be unwritten until this point, so the source and destination must stay
// valid until the batch goes out of scope.
RunBatch::~RunBatch() { flush(); }

// Without a lanes routine the run is written at once. Otherwise it is queued, and a full queue is
// flushed immediately, so count_ is below kRuns on entry.
void RunBatch::add(float x, float y, int64_t n, uint8_t* dst) {
  if (n <= 0) return;
  if (lanes_ == nullptr) {
    run_(s_, x, y, ux_, uy_, n, dst, step_, ctx_);
    return;
  }
  xs_[count_] = x;
  ys_[count_] = y;
  n_[count_] = n;
  dst_[count_] = dst;
  if (++count_ == kRuns) flush();
}

// Runs are taken in groups of up to kMaxLanes. A group goes side by side for the length of its
// shortest run, and run_ finishes the rest one by one: lengths 10, 7 and 9 share 7 samples,
// leaving 3, 0 and 2.
void RunBatch::flush() {
  if (count_ == 0) return;
  // One entry for each group; kRuns must be a multiple of kMaxLanes, or a full queue would need
  // one more entry than this holds.
  int64_t common[kRuns / kMaxLanes], longest = 0;
  for (int g = 0; g * kMaxLanes < count_; ++g) {
    const int end = (g + 1) * kMaxLanes < count_ ? (g + 1) * kMaxLanes : count_;
    common[g] = n_[g * kMaxLanes];
    for (int l = g * kMaxLanes + 1; l < end; ++l)
      if (n_[l] < common[g]) common[g] = n_[l];
    if (common[g] > longest) longest = common[g];
  }
  // The groups advance together in pieces of kBatchPiece samples, so each piece is finished across
  // the queued rows before the next one starts.
  for (int64_t k0 = 0; k0 < longest; k0 += kBatchPiece) {
    for (int g = 0; g * kMaxLanes < count_; ++g) {
      if (k0 >= common[g]) continue;
      const int first = g * kMaxLanes;
      const int count = count_ - first < kMaxLanes ? count_ - first : kMaxLanes;
      uint8_t* d[kMaxLanes];
      for (int l = 0; l < count; ++l) d[l] = dst_[first + l] + k0 * step_;
      const int64_t len = common[g] - k0 < kBatchPiece ? common[g] - k0 : kBatchPiece;
      // The destinations are advanced by k0 here but the start positions are not. The loop relies
      // on lanes_ leaving xs_ and ys_ moved on by len samples, both for the next piece and for the
      // remainder below.
      lanes_(s_, xs_ + first, ys_ + first, d, step_, count, ux_, uy_, len);
    }
  }
  for (int l = 0; l < count_; ++l) {
    const int64_t done = common[l / kMaxLanes];
    if (n_[l] > done)
      run_(s_, xs_[l], ys_[l], ux_, uy_, n_[l] - done, dst_[l] + done * step_, step_, ctx_);
  }
  count_ = 0;
}

// The result satisfies 0 <= first <= end <= oh. With oh = 10, the range -2 to INT64_MAX becomes
// [0, 10), 7 to 3 becomes [7, 7), and 12 to 20 becomes [10, 10).
Rows clip_rows(int64_t row0, int64_t row1, int64_t oh) {
  Rows r;
  r.first = row0 < 0 ? 0 : row0 > oh ? oh : row0;
  r.end = row1 > oh ? oh : row1 < r.first ? r.first : row1;
  return r;
}

void crop_inside(const Source& s, const Plan& p, uint8_t* dst, RunFn run, void* ctx, Rows rows) {
  float sx = p.corner[0].x, sy = p.corner[0].y;
  // Skipped rows are stepped through, not multiplied out, so that a partial call starts from the
  // same bits as a call for the whole crop. The same holds in crop_border.
  for (int64_t j = 0; j < rows.first; ++j) {
    sx += p.vx;
    sy += p.vy;
  }
  for (int64_t j = rows.first; j < rows.end; ++j) {
    run(s, sx, sy, p.ux, p.uy, p.ow, dst + j * p.ow, 1, ctx);
    sx += p.vx;
    sy += p.vy;
  }
}

void crop_border(const Source& s, const Plan& p, Kind kind, int32_t border_mode, uint8_t fill,
                 uint8_t* dst, RunFn run, void* ctx, Rows rows, LanesFn lanes) {
  // The left batch walks backwards: negated direction in the source and a step of -1 in the
  // destination.
  RunBatch right(s, p.ux, p.uy, 1, run, ctx, lanes), left(s, -p.ux, -p.uy, -1, run, ctx, lanes);
  const bool replicate = border_mode == ZRKCNN_CROP_BORDER_REPLICATE;
  const Area area =
      replicate ? replicate_area(kind, s.width, s.height) : safe_area(kind, s.width, s.height);
  float sx = p.corner[0].x, sy = p.corner[0].y;
  float ex = p.ex, ey = p.ey;
  for (int64_t j = 0; j < rows.first; ++j) {
    sx += p.vx;
    sy += p.vy;
    ex += p.vx;
    ey += p.vy;
  }
  for (int64_t j = rows.first; j < rows.end; ++j) {
    uint8_t* row = dst + j * p.ow;
    // Rightwards from column 0 up to the first inside sample.
    float px = sx, py = sy;
    // Border pixels are written as the scan meets them, and the position stops at column a. If no
    // sample is inside, a reaches p.ow and the row is complete.
    int64_t a = 0;
    while (a < p.ow && !area.has(px, py)) {
      row[a] = replicate ? replicate_pixel(s, kind, px, py) : fill;
      px += p.ux;
      py += p.uy;
      ++a;
    }
    if (a < p.ow) {
      // Leftwards from the last column; the inside part of a row is one run.
      float qx = ex, qy = ey;
      int64_t b = p.ow - 1;
      // Stopping at a keeps this scan from overwriting the sample already found inside from the
      // left, even if its own rounding places that sample outside.
      while (b > a && !area.has(qx, qy)) {
        row[b] = replicate ? replicate_pixel(s, kind, qx, qy) : fill;
        qx -= p.ux;
        qy -= p.uy;
        --b;
      }
      // The inside run is split so that each half continues from its own end. With a = 2 and b =
      // 7, m is 4: the right batch writes columns 2 to 4 and the left one 7 down to 5. When a
      // equals b the left run has length 0 and add ignores it.
      const int64_t m = (a + b) / 2;
      right.add(px, py, m - a + 1, row + a);
      left.add(qx, qy, b - m, row + b);
    }
    sx += p.vx;
    sy += p.vy;
    ex += p.vx;
    ey += p.vy;
  }
}

// Common path of the entry points: plan the crop, clip the rows, pick a row routine, then report.
// A NULL dst skips the writing but still reports the size, so a caller can ask for the size before
// providing the buffer.
int32_t crop_with(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                  ZRKCNN_CROP_SIZE* out_size, const ZRK_ROTATED_RECT& rect, Kind kind,
                  int32_t border_mode, int32_t fill_value, int32_t* border_flag, RunFn run,
                  void* ctx, int64_t row0, int64_t row1, bool moves, int64_t* moved_rows,
                  LanesFn lanes) {
  const Plan p = make_plan(rect, kind, src_size);
  const Rows rows = clip_rows(row0, row1, p.oh);
  // Keeps the low byte, so 256 fills with 0 and -1 with 255.
  const uint8_t fill = (uint8_t)(fill_value & 0xFF);
  int32_t flag = p.inside ? 0 : 1;
  int64_t moved = 0;
  const bool no_source = src == nullptr || src_size.width < 1 || src_size.height < 1;
  // The flag is the whole crop's, whichever rows this call writes.
  if (no_source && dst != nullptr && p.ow > 0 && p.oh > 0) flag = 1;
  if (dst != nullptr && p.ow > 0 && rows.end > rows.first) {
    if (no_source) {
      memset(dst + rows.first * p.ow, fill, (size_t)((rows.end - rows.first) * p.ow));
    } else {
      const Source s = make_source(src, src_pitch, src_size, kind);
      if (!p.inside)
        crop_border(s, p, kind, border_mode, fill, dst, run, ctx, rows, lanes);
      else if (moves)
        moved = crop_inside_moves(s, p, dst, run, ctx, rows, lanes);
      else
        crop_inside(s, p, dst, run, ctx, rows);
    }
  }
  if (out_size != nullptr) {
    out_size->width = (uint32_t)p.ow;
    out_size->height = (uint32_t)p.oh;
  }
  if (border_flag != nullptr) *border_flag = flag;
  if (moved_rows != nullptr) *moved_rows = moved;
  // The height of the whole crop, not the number of rows written by this call.
  return (int32_t)p.oh;
}

}  // namespace zrkcnn_crop

using namespace zrkcnn_crop;

extern "C" {

// The row range 0 to INT64_MAX is clipped to the crop's height, which selects every row.
int32_t zrkcnn_crop_rotated_kind1(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag) {
  return crop_with(src, src_pitch, src_size, dst, out_size, rect, kNearest, border_mode,
                   fill_value, border_flag, run_scalar_nearest, nullptr, 0, INT64_MAX);
}

int32_t zrkcnn_crop_rotated_kind4(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag) {
  return crop_with(src, src_pitch, src_size, dst, out_size, rect, kBicubic, border_mode,
                   fill_value, border_flag, run_scalar_bicubic, nullptr, 0, INT64_MAX);
}

int32_t zrkcnn_crop_rotated_other(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag) {
  return crop_with(src, src_pitch, src_size, dst, out_size, rect, kBilinear, border_mode,
                   fill_value, border_flag, run_scalar_bilinear, nullptr, 0, INT64_MAX);
}

void zrkcnn_crop_rotated(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect, int32_t kind,
                         int32_t border_mode, int32_t fill_value, int32_t* border_flag) {
  if (kind == ZRKCNN_CROP_NEAREST)
    zrkcnn_crop_rotated_kind1(src, src_pitch, src_size, dst, out_size, rect, border_mode,
                              fill_value, border_flag);
  else if (kind == ZRKCNN_CROP_BICUBIC)
    zrkcnn_crop_rotated_kind4(src, src_pitch, src_size, dst, out_size, rect, border_mode,
                              fill_value, border_flag);
  else
    zrkcnn_crop_rotated_other(src, src_pitch, src_size, dst, out_size, rect, border_mode,
                              fill_value, border_flag);
}

// Uses the width and height as given, without rounding them to crop extents.
void zrkcnn_rotated_rect_points(ZRK_ROTATED_RECT rect, ZRK_POINT_F corners[4]) {
  if (corners == nullptr) return;
  corners_of(rect, cosf(rect.angle), sinf(rect.angle), corners);
}

// With the rectangle (0, 0, w - 1, h - 1) this is the bilinear safe area test. The lower margin
// matters near 0; at x0 = 4 it is lost in single-precision rounding and x = 4 passes.
int32_t zrkcnn_point_inside(ZRK_POINT_F pt, ZRKCNN_IRECT r) {
  return pt.x >= (float)r.x0 + 1.1920929e-7f && pt.x <= (float)r.x1 - 0.1f &&
                 pt.y >= (float)r.y0 + 1.1920929e-7f && pt.y <= (float)r.y1 - 0.1f
             ? 1
             : 0;
}

// Both axes are evaluated even if the first was replaced, so both outputs are set. With bounds 0
// and 9, 7.6 gives 8 and is kept, while 8.4 exceeds 8 and is replaced by 9. If the bounds are
// equal, no value counts as kept.
int32_t zrkcnn_round_clamp_point(ZRK_POINT_F pt, ZRKCNN_IRECT r, int32_t* column, int32_t* row) {
  int32_t kept = 1;
  auto axis = [&kept](float v, int32_t lo, int32_t hi) -> int32_t {
    if (v < (float)lo || v != v) {
      kept = 0;
      return lo;
    }
    if (v > (float)hi - 1.0f) {
      kept = 0;
      return hi;
    }
    const int64_t i = (int64_t)(v + 0.5f);
    return i > hi ? hi : (int32_t)i;
  };
  const int32_t c = axis(pt.x, r.x0, r.x1);
  const int32_t w = axis(pt.y, r.y0, r.y1);
  if (column != nullptr) *column = c;
  if (row != nullptr) *row = w;
  return kept;
}

// The range tests are negated "less than" comparisons so that NaN is rejected too.
uint8_t zrkcnn_sample_bicubic_u8(const uint8_t* src, int32_t pitch, ZRK_POINT_F pt) {
  // Keeps the index arithmetic defined; which pixels exist is the caller's.
  if (src == nullptr || !(fabsf(pt.x) < 1.0e9f) || !(fabsf(pt.y) < 1.0e9f)) return 0;
  return bicubic_at(src, (ptrdiff_t)pitch, pt.x, pt.y);
}

void zrkcnn_crop_rotated_mem_size(ZRK_SIZE src_size, uint64_t* bytes) {
  if (bytes == nullptr) return;
  // The larger side is held in 64 bits so that 32 · m cannot overflow. A 100 × 40 source needs
  // 3216 bytes, rounded up to 3328; the extra 16 bytes leave room for carve_scratch to align the
  // start.
  int64_t m = src_size.width > src_size.height ? src_size.width : src_size.height;
  if (m < 0) m = 0;
  *bytes = ((uint64_t)(32 * m + 16) + 127) & ~(uint64_t)127;
}

}  // extern "C"
