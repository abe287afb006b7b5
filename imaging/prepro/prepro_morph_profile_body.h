#pragma once
// Body of the offset-table pass (shape 1) on one lane-group width: the
// general dilation and erosion, with the columns whose reads all stay inside
// the row computed a lane group at a time. A level's .cpp defines
// ZRK_PREPRO_RUNS_SSE or ZRK_PREPRO_RUNS_AVX2, includes this once and emits
// its members with ZRK_PREPRO_PROFILE_EMIT.
#include "imaging/prepro/prepro_morph_runs_body.h"

namespace zrkprepro {
namespace {

// Read offsets (ox, oy) = kSign (dx, dy) range over the element's box and over
// every table entry, so that a table reaching beyond the box is still read
// inside the plane. cx0 .. cx1: columns read unclamped; ry0 .. ry1: rows read
// unclamped (empty ranges when the element is larger than the plane).
struct Reach {
  int64_t cx0, cx1, ry0, ry1;
};

template <class Op>
Reach reach_of(ZRK_SIZE size, ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* t) {
  int64_t dx0 = -(int64_t)anchor.x, dx1 = (int64_t)kernel.width - 1 - anchor.x;
  int64_t dy0 = -(int64_t)anchor.y, dy1 = (int64_t)kernel.height - 1 - anchor.y;
  const uint32_t n = t ? t->count : 0;
  for (uint32_t i = 0; i < n; ++i) {
    dx0 = std::min<int64_t>(dx0, t->offsets[2 * i]);
    dx1 = std::max<int64_t>(dx1, t->offsets[2 * i]);
    dy0 = std::min<int64_t>(dy0, t->offsets[2 * i + 1]);
    dy1 = std::max<int64_t>(dy1, t->offsets[2 * i + 1]);
  }
  // Offsets of the reads: kSign d.
  const int64_t ox0 = Op::kSign < 0 ? -dx1 : dx0, ox1 = Op::kSign < 0 ? -dx0 : dx1;
  const int64_t oy0 = Op::kSign < 0 ? -dy1 : dy0, oy1 = Op::kSign < 0 ? -dy0 : dy1;
  Reach r;
  r.cx0 = std::max<int64_t>(0, -ox0);
  r.cx1 = std::min<int64_t>(size.width - 1, size.width - 1 - ox1);
  r.ry0 = std::max<int64_t>(0, -oy0);
  r.ry1 = std::min<int64_t>(size.height - 1, size.height - 1 - oy1);
  return r;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Output row y; clamp_rows reads the source rows clamped into the plane.
template <class Op>
void profile_row(const ZRKPREPRO_MORPH_PROFILE_JOB& j, const Reach& r, int32_t y,
                 bool clamp_rows) {
  const int32_t w = j.size.width, h = j.size.height;
  const ZRKPREPRO_OFFSET_LIST* t = j.table;
  const uint32_t n = t ? t->count : 0;
  uint8_t* o = j.dst + (ptrdiff_t)y * j.dst_pitch;
  auto src_row = [&](uint32_t i, bool clamp) {
    int64_t sy = (int64_t)y + (int64_t)Op::kSign * t->offsets[2 * i + 1];
    if (clamp) sy = clamp64(sy, 0, h - 1);
    return j.src + (ptrdiff_t)sy * j.src_pitch;
  };
  auto pixel = [&](int64_t x) {
    uint8_t v = Op::kInit;
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t sx = clamp64(x + (int64_t)Op::kSign * t->offsets[2 * i], 0, w - 1);
      v = Op::s(v, src_row(i, true)[sx]);
    }
    o[x] = v;
  };
  auto group = [&](int64_t x) {
    Lane::v acc = Lane::set1(Op::kInit);
    for (uint32_t i = 0; i < n; ++i)
      acc = Op::v(acc, Lane::loadu(src_row(i, clamp_rows) + x +
                                   (int64_t)Op::kSign * t->offsets[2 * i]));
    Lane::storeu(o + x, acc);
  };
  if (r.cx1 - r.cx0 + 1 < Lane::width) {
    for (int64_t x = 0; x < w; ++x) pixel(x);
    return;
  }
  for (int64_t x = 0; x < r.cx0; ++x) pixel(x);
  int64_t x = r.cx0;
  for (; x + Lane::width <= r.cx1 + 1; x += Lane::width) group(x);
  if (x <= r.cx1) group(r.cx1 + 1 - Lane::width);
  for (x = r.cx1 + 1; x < w; ++x) pixel(x);
}

enum class Band { Top, Middle, Bottom };

// Rows y0 .. y1 - 1 of a band. The middle reads rows unclamped only where
// that stays inside the plane, so any row range is safe in every band.
template <class Op>
void profile_band(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                  ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table,
                  int32_t y0, int32_t y1, Band band) {
  if (!src || !dst || size.width < 1 || size.height < 1) return;
  const ZRKPREPRO_MORPH_PROFILE_JOB j = {src, sp, dst, dp, size, kernel, anchor, table};
  const Reach r = reach_of<Op>(size, kernel, anchor, table);
  y0 = std::max(y0, 0);
  y1 = std::min(y1, size.height);
  for (int32_t y = y0; y < y1; ++y)
    profile_row<Op>(j, r, y, band != Band::Middle || y < r.ry0 || y > r.ry1);
}

// Rows first .. end - 1 through the bands they fall in.
template <class Op>
void profile_rows(const ZRKPREPRO_MORPH_PROFILE_JOB& j, int32_t first, int32_t end) {
  const int32_t h = j.size.height;
  if (h < 1 || j.size.width < 1) return;
  const Reach r = reach_of<Op>(j.size, j.kernel, j.anchor, j.table);
  const int32_t top_end = (int32_t)std::min<int64_t>(r.ry0, h);
  const int32_t bottom_begin = (int32_t)std::max<int64_t>(r.ry1 + 1, top_end);
  auto band = [&](int32_t a, int32_t b, Band which) {
    a = std::max(a, first);
    b = std::min(b, end);
    if (a < b)
      profile_band<Op>(j.src, j.src_pitch, j.dst, j.dst_pitch, j.size, j.kernel, j.anchor, j.table,
                       a, b, which);
  };
  band(0, top_end, Band::Top);
  band(top_end, bottom_begin, Band::Middle);
  band(bottom_begin, h, Band::Bottom);
}

template <class Op>
void profile_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                  ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table) {
  if (!src || !dst || size.width < 1 || size.height < 1) return;
  if (kernel.width == 1 && kernel.height == 1) {
    for (int32_t y = 0; y < size.height; ++y)
      memcpy(dst + (ptrdiff_t)y * dp, src + (ptrdiff_t)y * sp, (size_t)size.width);
    return;
  }
  const ZRKPREPRO_MORPH_PROFILE_JOB j = {src, sp, dst, dp, size, kernel, anchor, table};
  profile_rows<Op>(j, 0, size.height);
}

}  // namespace
}  // namespace zrkprepro

// The offset-table pass, its bands and its job for one operation at one level
// (the _mt form splits in prepro_morph_drivers.cpp). Expand inside namespace zrkprepro.
#define ZRK_PREPRO_PROFILE_BAND(op, OpT, lvl, name, which)                                     \
  void zrkprepro_##op##_profile_##name##_##lvl(                                                 \
      const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size, ZRK_SIZE kernel, \
      ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0, int32_t y1) {           \
    profile_band<OpT>(src, sp, dst, dp, size, kernel, anchor, table, y0, y1, Band::which);      \
  }
#define ZRK_PREPRO_PROFILE_EMIT(op, OpT, lvl)                                                  \
  ZRK_PREPRO_PROFILE_BAND(op, OpT, lvl, top, Top)                                               \
  ZRK_PREPRO_PROFILE_BAND(op, OpT, lvl, middle, Middle)                                         \
  ZRK_PREPRO_PROFILE_BAND(op, OpT, lvl, bottom, Bottom)                                         \
  void zrkprepro_##op##_profile_##lvl(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, \
                                      ZRK_SIZE size, ZRK_SIZE kernel, ZRK_POINT anchor,         \
                                      const ZRKPREPRO_OFFSET_LIST* table,                       \
                                      const ZRKPREPRO_MORPH_SCRATCH*) {                         \
    profile_pass<OpT>(src, sp, dst, dp, size, kernel, anchor, table);                           \
  }                                                                                             \
  void zrkprepro_##op##_profile_##lvl##_job(void* ctx, int32_t first, int32_t count, int32_t) { \
    const auto& j = *static_cast<const ZRKPREPRO_MORPH_PROFILE_JOB*>(ctx);                      \
    profile_rows<OpT>(j, first, range_end(first, count));                                       \
  }
