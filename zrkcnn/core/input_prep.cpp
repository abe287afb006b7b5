// Input preparation: geometry, work-buffer layouts, memory sizes and checks.
//
// Work-buffer layouts (R = rounded up to 128 bytes):
//  stretch to float   resized 8-bit plane (pitch W) at 0, resize work at R(W*H)
//  letterbox/fit f32  resized plane (pitch = scaled width) at 0, resize work at R(W*H)
//  letterbox u8       resize work at 0 (the resize writes the destination)
//  square u8          M x M square at 0, resize work at R(M*M)
//  square f32         square at 0, the stretch-to-float layout at R(M*M) + R(W*H)
// The memory-size functions below size exactly these, with the same helpers.
#include "zrkcnn/core/input_prep.h"

#include <stddef.h>
#include <string.h>

#include "support/plane/zrk_plane.h"
#include "support/resize/zrk_resize.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrkcnn_prep_simd {
// Both kernels are reached through sub_scale, which has already dropped empty sizes; the pitch
// they get counts floats, not bytes.
void sub_scale_sse(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean);
void sub_scale_avx2(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean);
}  // namespace zrkcnn_prep_simd

namespace {

// The instruction set that one call runs on, for the resize as well as for the normalisation.
enum class Road { Plain, Sse, Avx2 };

// The AVX road wins when both levels are high enough, and a processor that reaches neither level
// gets the plain loops.
Road pick_road() {
  const ZRKCNN_CPU_LEVELS lv = zrkcnn_cpu_levels();
  if (lv.avx >= 2) return Road::Avx2;
  return lv.sse >= 6 ? Road::Sse : Road::Plain;
}

// How one call runs: the road, chosen once, and the pool (pooled forms only).
struct Exec {
  Road road;
  bool pooled;
  // Handed unchanged to the pooled resize, and the upper limit for the workers in place().
  int32_t threads;
  // May be null: place() then does its rows on the calling thread.
  ZRKTHREAD_HANDLE pool;
};

Exec single_thread() { return Exec{pick_road(), false, 1, nullptr}; }
// The call counts as pooled even with one thread or a null pool, so the resize still takes its
// pooled form with these values; place() is where they are tested.
Exec on_pool(int32_t threads, ZRKTHREAD_HANDLE pool) {
  return Exec{pick_road(), true, threads, pool};
}

// Equal sizes let the members skip the resize, in which case they copy or convert directly and
// leave the work buffer untouched.
bool same_size(ZRK_SIZE a, ZRK_SIZE b) { return a.width == b.width && a.height == b.height; }

// Sizes reaching the members are positive i32, so these products fit easily.
uint64_t area(ZRK_SIZE s) { return (uint64_t)(uint32_t)s.width * (uint32_t)s.height; }
// Every offset into the work buffer is built from this value, so the layouts and need_bytes agree
// as long as both use it: 300 x 300 is 90000 bytes and rounds up to 90112.
uint64_t r128_area(ZRK_SIZE s) { return zrk_round128_u(area(s)); }
uint8_t* at(void* work, uint64_t offset) { return static_cast<uint8_t*>(work) + offset; }

// All image resizing passes through here and is linear. Source and destination pitches are in
// bytes, and `work` must hold what ws() reports for the same two sizes.
void resize_u8(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
               int32_t dst_pitch, ZRK_SIZE ds, void* work) {
  switch (e.road) {
    case Road::Avx2:
      if (e.pooled)
        zrkutil_resize_u8_avx_mt(src, src_pitch, ss, dst, dst_pitch, ds, ZRK_RESIZE_LINEAR, work,
                                 e.threads, e.pool);
      else
        zrkutil_resize_u8_avx(src, src_pitch, ss, dst, dst_pitch, ds, ZRK_RESIZE_LINEAR, work);
      return;
    case Road::Sse:
      if (e.pooled)
        zrkutil_resize_u8_sse_mt(src, src_pitch, ss, dst, dst_pitch, ds, ZRK_RESIZE_LINEAR, work,
                                 e.threads, e.pool);
      else
        zrkutil_resize_u8_sse(src, src_pitch, ss, dst, dst_pitch, ds, ZRK_RESIZE_LINEAR, work);
      return;
    case Road::Plain:
      // The plain road has no pooled form, so the thread count and the pool are ignored here.
      zrkutil_resize_u8(src, src_pitch, ss, dst, dst_pitch, ds, ZRK_RESIZE_LINEAR, work);
      return;
  }
}

// Works in place and subtracts before it multiplies: with mean 127.5 and scale 1/127.5, the value
// 255 becomes 1 and 0 becomes -1. Elements between the width and the pitch stay as they are in the
// plain loop.
void sub_scale(Road road, float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean) {
  // zrkcnn_plane_sub_scale passes its size on unchecked, so empty and negative sizes have to end
  // here.
  if (size.width <= 0 || size.height <= 0) return;
  switch (road) {
    case Road::Avx2:
      zrkcnn_prep_simd::sub_scale_avx2(plane, pitch, size, scale, mean);
      return;
    case Road::Sse:
      zrkcnn_prep_simd::sub_scale_sse(plane, pitch, size, scale, mean);
      return;
    case Road::Plain:
      for (int32_t y = 0; y < size.height; ++y) {
        // Widening before the multiplication keeps the row offset from overflowing 32 bits on
        // large planes.
        float* row = plane + (ptrdiff_t)y * pitch;
        for (int32_t x = 0; x < size.width; ++x) row[x] = (row[x] - mean) * scale;
      }
      return;
  }
}

// ---- geometry ----------------------------------------------------------------

// round() of the scaled length (add 0.5, truncate), held to 1 ... limit: a
// length that rounds past the destination would write outside it, and one
// that rounds to 0 would leave the resize nothing to do.
int32_t scaled_length(float v, int32_t limit) {
  // Testing for "not less than" also sends a NaN to the limit, and it keeps values too large for
  // int32_t away from the cast below, where the conversion would be undefined.
  if (!(v < (float)limit)) return limit;
  // With a limit of 640, 359.6 gives 360, 639.7 gives 640, and 0.3 truncates to 0 and is raised to
  // 1.
  const int32_t r = (int32_t)(v + 0.5f);
  if (r > limit) return limit;
  return r < 1 ? 1 : r;
}

// Result of a geometry function: the size the image is resized to, and the factor reported to the
// caller.
struct Fit {
  ZRK_SIZE scaled;
  // Destination length over source length, before rounding. The scaled size is rounded to whole
  // pixels, so the two can disagree by a fraction of a pixel.
  float s;
  // Read by letterbox_u8 alone; place_rows derives its fill areas from the sizes and handles both
  // sides.
  bool band_below;  // true: rows below the image are filled; else columns to its right
};

Fit letterbox_geometry(ZRK_SIZE src, ZRK_SIZE dst) {
  const float sy = (float)dst.height / (float)src.height;
  const float sx = (float)dst.width / (float)src.width;
  if (sy >= sx)
    return Fit{ZRK_SIZE{dst.width, scaled_length((float)src.height * sx, dst.height)}, sx, true};
  // The upright case: 1080 x 1920 into 640 x 640 becomes 360 x 640, with 280 columns to its right
  // left for the fill.
  return Fit{ZRK_SIZE{scaled_length((float)src.width * sy, dst.width), dst.height}, sy, false};
}

// The height alone sets the factor, and a width that would pass the destination is held to it. For
// 1920 x 1080 into 640 x 640 the scaled width of 1137.8 is cut to 640, while s stays 0.5926.
Fit height_fit_geometry(ZRK_SIZE src, ZRK_SIZE dst) {
  const float s = (float)dst.height / (float)src.height;
  return Fit{ZRK_SIZE{scaled_length((float)src.width * s, dst.width), dst.height}, s, false};
}

// The record is written without a null test, so callers of the unchecked members must supply one.
// Its last two fields are set to 0.
void set_scale(ZRKCNN_PREP_SCALE* out, float sx, float sy) {
  *out = ZRKCNN_PREP_SCALE{sx, sy, 0, 0};
}

// ---- members -----------------------------------------------------------------

void to_float(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
              int32_t dst_pitch, ZRK_SIZE ds, void* work) {
  // No scale record is written by this function; callers that report one do it themselves.
  if (same_size(ss, ds)) {
    zrkutil_convert_u8_f32(src, src_pitch, dst, dst_pitch, ss);
    return;
  }
  uint8_t* plane = at(work, 0);
  // The resize fills a tightly packed plane, and its own scratch starts behind the rounded end of
  // that plane, so the two do not overlap. For a 300 x 300 destination the scratch begins at byte
  // 90112.
  resize_u8(e, src, src_pitch, ss, plane, ds.width, ds, at(work, r128_area(ds)));
  zrkutil_convert_u8_f32(plane, ds.width, dst, dst_pitch, ds);
}

void resize_plane(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                  int32_t dst_pitch, ZRK_SIZE ds, void* work) {
  // The destination is already 8-bit, so no intermediate plane is needed and the whole work buffer
  // goes to the resize.
  if (same_size(ss, ds))
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ss);
  else
    resize_u8(e, src, src_pitch, ss, dst, dst_pitch, ds, work);
}

// The source at the top-left corner of an m x m square, the fill elsewhere.
void pad_to_square(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* square, int32_t m,
                   int32_t fill) {
  // Only the low byte of the fill is used: 370 writes 114.
  const uint8_t value = (uint8_t)fill;
  zrkutil_copy_u8(src, src_pitch, square, m, ss);
  // The side equals the longer edge, so at most one of the two strips exists. A 1080 x 1920 source
  // gets 840 columns on the right; a 1920 x 1080 source gets 840 rows below, starting at byte 1080
  // * 1920.
  if (m != ss.width) zrkutil_set_u8(value, square + ss.width, m, ZRK_SIZE{m - ss.width, ss.height});
  if (m != ss.height)
    zrkutil_set_u8(value, square + (ptrdiff_t)ss.height * m, m, ZRK_SIZE{m, m - ss.height});
}

// The smallest square that holds the source without shrinking it.
int32_t square_side(ZRK_SIZE ss) { return ss.width > ss.height ? ss.width : ss.height; }

void square_f32(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
                int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t fill,
                void* work) {
  // This comes before any padding, so a source that is not square but already has the
  // destination's size is converted as it is.
  if (same_size(ss, ds)) {
    zrkutil_convert_u8_f32(src, src_pitch, dst, dst_pitch, ss);
    set_scale(scale, 1.0f, 1.0f);
    return;
  }
  const int32_t m = square_side(ss);
  const ZRK_SIZE sq{m, m};
  uint8_t* square = at(work, 0);
  pad_to_square(src, src_pitch, ss, square, m, fill);
  // The remainder starts R(W*H) bytes after the square, and to_float then places its own plane of
  // R(W*H) bytes there. need_bytes therefore counts R(W*H) twice for this layout. If the square
  // already has the destination's size, to_float only converts it.
  to_float(e, square, m, sq, dst, dst_pitch, ds, at(work, r128_area(sq) + r128_area(ds)));
  // The recorded factor is taken from the width and the padded side, not from the source's own
  // width: for 1080 x 1920 into 640 x 640 it is 640 / 1920, or 0.3333, on both axes.
  const float s = (float)ds.width / (float)m;
  set_scale(scale, s, s);
}

void square_u8(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
               int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t fill,
               void* work) {
  if (same_size(ss, ds)) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ss);
    set_scale(scale, 1.0f, 1.0f);
    return;
  }
  const int32_t m = square_side(ss);
  const ZRK_SIZE sq{m, m};
  uint8_t* square = at(work, 0);
  pad_to_square(src, src_pitch, ss, square, m, fill);
  // The resize writes straight into the destination, so its scratch can follow the square
  // directly. Equal sizes turn this step into a copy.
  resize_plane(e, square, m, sq, dst, dst_pitch, ds, at(work, r128_area(sq)));
  const float s = (float)ds.width / (float)m;
  set_scale(scale, s, s);
}

// The resized plane converted into the top-left corner of the float
// destination, the rest filled; rows first ... end - 1 of the destination.
struct Placement {
  // Points into the work buffer, which must stay untouched until all rows are placed.
  const uint8_t* plane;  // pitch = scaled width
  ZRK_SIZE scaled;
  float* dst;
  // Counted in floats, unlike the byte pitch of the source plane.
  int32_t dst_pitch;
  ZRK_SIZE ds;
  float fill;
};

// Writes only the rows in its range and reads only shared input, so ranges that do not overlap can
// run at the same time.
void place_rows(const Placement& p, int32_t first, int32_t end) {
  // The range is split at the last image row. With an image of 360 rows in a destination of 640,
  // the range 320 to 480 converts rows 320 to 359 and fills rows 360 to 479.
  const int32_t image_end = end < p.scaled.height ? end : p.scaled.height;
  if (first < image_end) {
    const ZRK_SIZE band{p.scaled.width, image_end - first};
    float* out = p.dst + (ptrdiff_t)first * p.dst_pitch;
    zrkutil_convert_u8_f32(p.plane + (ptrdiff_t)first * p.scaled.width, p.scaled.width, out,
                           p.dst_pitch, band);
    // Next to the image rows, the columns right of a narrower image are filled in the same pass.
    if (p.scaled.width < p.ds.width)
      zrkutil_set_f32(p.fill, out + p.scaled.width, p.dst_pitch,
                      ZRK_SIZE{p.ds.width - p.scaled.width, band.height});
  }
  // A range that starts below the image is filled from its own first row, not from the image's
  // end, which would write rows of another worker.
  const int32_t fill_first = first > p.scaled.height ? first : p.scaled.height;
  if (fill_first < end)
    zrkutil_set_f32(p.fill, p.dst + (ptrdiff_t)fill_first * p.dst_pitch, p.dst_pitch,
                    ZRK_SIZE{p.ds.width, end - fill_first});
}

// Adapts place_rows to the pool's callback, which gives a start and a count instead of an end. The
// last argument is not needed because the ranges share no scratch memory.
void place_task(void* ctx, int32_t first, int32_t count, int32_t) {
  place_rows(*static_cast<const Placement*>(ctx), first, first + count);
}

// Destination floats per worker below which another worker costs more than
// it saves (the 640 x 640 letterbox takes three). On the 1080p letterbox at
// 4 threads, load 8-13: 0.32-0.33 ms on the calling thread alone, 0.27-0.28
// ms with 2^17, 0.25-0.27 with 2^16 and 2^15, which were slower at 15 threads.
constexpr int64_t kFloatsPerWorker = 1 << 17;

void place(const Exec& e, const Placement& p) {
  // A 640 x 640 destination has 409600 floats, and 409600 / 131072 gives three workers. A result
  // of 0 or 1 keeps the work on the calling thread.
  int64_t workers = e.pooled && e.pool && e.threads > 1 ? (int64_t)area(p.ds) / kFloatsPerWorker
                                                        : 0;
  if (workers > e.threads) workers = e.threads;
  // More workers than rows would leave some with nothing to do.
  if (workers > p.ds.height) workers = p.ds.height;
  if (workers > 1) {
    // Rounded up so that the chunks cover all rows: 640 rows for three workers make chunks of 214,
    // 214 and 212.
    const int32_t chunk = (int32_t)((p.ds.height + workers - 1) / workers);
    // The cast only satisfies the callback's void pointer, since place_task reads the placement as
    // const. The placement is a temporary of the caller, so no task may outlive this call.
    if (ZRKTHREAD_ParallelFor(e.pool, place_task, const_cast<Placement*>(&p), p.ds.height,
                              chunk) == ZRK_OK)
      return;
  }
  // Also the way out when the pool reports an error: all rows are written again from the plane,
  // whatever some tasks may already have done.
  place_rows(p, 0, p.ds.height);
}

// Shared by the letterbox and the height fit: the image at the top-left
// corner, the band filled.
void place_f32(const Exec& e, const Fit& g, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss,
               float* dst, int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, float fill,
               void* work) {
  uint8_t* plane = at(work, 0);
  // The plane is packed at the scaled width, but the scratch offset uses the full destination
  // area. The scaled image is never larger than the destination, so the plane fits below that
  // offset, and need_bytes counts the same amount.
  resize_u8(e, src, src_pitch, ss, plane, g.scaled.width, g.scaled, at(work, r128_area(ds)));
  place(e, Placement{plane, g.scaled, dst, dst_pitch, ds, fill});
  set_scale(scale, g.s, g.s);
}

void letterbox_f32(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
                   int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, float fill,
                   void* work) {
  // Equal sizes need neither resize nor fill, so the fill value goes unused and the factors are
  // exactly 1.
  if (same_size(ss, ds)) {
    zrkutil_convert_u8_f32(src, src_pitch, dst, dst_pitch, ss);
    set_scale(scale, 1.0f, 1.0f);
    return;
  }
  // The letterbox and the height fit differ only in the geometry they pass on; resize, placement
  // and scale record are the same.
  place_f32(e, letterbox_geometry(ss, ds), src, src_pitch, ss, dst, dst_pitch, ds, scale, fill,
            work);
}

void fit_f32(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
             int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, float fill, void* work) {
  if (same_size(ss, ds)) {
    zrkutil_convert_u8_f32(src, src_pitch, dst, dst_pitch, ss);
    set_scale(scale, 1.0f, 1.0f);
    return;
  }
  place_f32(e, height_fit_geometry(ss, ds), src, src_pitch, ss, dst, dst_pitch, ds, scale, fill,
            work);
}

void letterbox_u8(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                  int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t fill,
                  void* work) {
  if (same_size(ss, ds)) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ss);
    set_scale(scale, 1.0f, 1.0f);
    return;
  }
  // The geometry is needed before the resize because the image goes directly into the
  // destination's top-left corner, at the destination's pitch, with the whole work buffer as
  // scratch.
  const Fit g = letterbox_geometry(ss, ds);
  resize_u8(e, src, src_pitch, ss, dst, dst_pitch, g.scaled, work);
  // One band is enough because the other side fills the destination exactly. When the proportions
  // match, as for 1280 x 720 into 640 x 360, the band has 0 rows.
  if (g.band_below)
    zrkutil_set_u8((uint8_t)fill, dst + (ptrdiff_t)g.scaled.height * dst_pitch, dst_pitch,
                   ZRK_SIZE{ds.width, ds.height - g.scaled.height});
  else
    zrkutil_set_u8((uint8_t)fill, dst + g.scaled.width, dst_pitch,
                   ZRK_SIZE{ds.width - g.scaled.width, ds.height});
  // One factor serves both axes, because a letterbox keeps the proportions.
  set_scale(scale, g.s, g.s);
}

void letterbox_normalize(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss,
                         float* dst, int32_t dst_pitch, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale_out,
                         float fill, float scale, float mean, void* work) {
  // The placement has to finish before the normalisation, which then covers the whole destination,
  // filled band included. The fill is therefore given in pixel values: 114 with mean 0 and scale
  // 1/255 ends as about 0.447.
  letterbox_f32(e, src, src_pitch, ss, dst, dst_pitch, ds, scale_out, fill, work);
  sub_scale(e.road, dst, dst_pitch, ds, scale, mean);
}

// ---- image-level -------------------------------------------------------------

float* dst_plane(float* dst, ZRK_SIZE ds, int k) { return dst + (ptrdiff_t)(k * area(ds)); }

// A stretch has its own factor for each axis: 1920 x 1080 into 640 x 640 gives 0.3333 across and
// 0.5926 down.
void stretch_scale(ZRKCNN_PREP_SCALE* scale, ZRK_SIZE ss, ZRK_SIZE ds) {
  set_scale(scale, (float)ds.width / (float)ss.width, (float)ds.height / (float)ss.height);
}

void prepare_one(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
                 ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t mode, int32_t fill, void* work) {
  // Any mode other than ZRKCNN_PREP_STRETCH is handled as a letterbox; an unknown value is not
  // reported.
  if (mode == ZRKCNN_PREP_STRETCH) {
    to_float(e, src, src_pitch, ss, dst, ds.width, ds, work);
    stretch_scale(scale, ss, ds);
  } else {
    // The destination pitch is the width itself, which keeps the planes of a multi-plane image
    // adjacent as dst_plane expects.
    letterbox_f32(e, src, src_pitch, ss, dst, ds.width, ds, scale, (float)fill, work);
  }
}

void prepare_1x3(const Exec& e, const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
                 ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t mode, int32_t fill, void* work) {
  // One plane is prepared and then copied twice, which saves two resizes. The plain copies are
  // possible because the planes are packed and do not overlap; the destination must hold 3 * W * H
  // floats.
  prepare_one(e, src, src_pitch, ss, dst, ds, scale, mode, fill, work);
  const size_t bytes = (size_t)area(ds) * sizeof(float);
  memcpy(dst_plane(dst, ds, 1), dst, bytes);
  memcpy(dst_plane(dst, ds, 2), dst, bytes);
}

void prepare_3(const Exec& e, const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE ss, float* dst,
               ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t mode, int32_t fill, void* work) {
  // The planes run one after the other, so they can share one work buffer. All have the same size,
  // so each pass writes the same scale record.
  for (int k = 0; k < 3; ++k)
    prepare_one(e, static_cast<const uint8_t*>(src->plane[k]), src_pitch, ss,
                dst_plane(dst, ds, k), ds, scale, mode, fill, work);
}

// True when the image, scaled to the destination's height, fits its width. For 1920 x 1080 the
// division gives 1137 at height 640: a width of 1280 qualifies, 640 does not. The products are
// 64-bit so large sizes do not overflow, and the source height must not be 0.
bool height_fit_applies(ZRK_SIZE ss, ZRK_SIZE ds, int32_t mode) {
  return mode != ZRKCNN_PREP_STRETCH &&
         (int64_t)ds.width >= (int64_t)ds.height * ss.width / ss.height;
}

void prepare_3_fit(const Exec& e, const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE ss,
                   float* dst, ZRK_SIZE ds, ZRKCNN_PREP_SCALE* scale, int32_t mode, int32_t fill,
                   void* work) {
  // When the height fit does not apply, the image is stretched, even in a mode other than stretch;
  // this is where the function departs from prepare_3, which letterboxes.
  const bool fit = height_fit_applies(ss, ds, mode);
  for (int k = 0; k < 3; ++k) {
    const uint8_t* plane = static_cast<const uint8_t*>(src->plane[k]);
    float* out = dst_plane(dst, ds, k);
    if (fit)
      fit_f32(e, plane, src_pitch, ss, out, ds.width, ds, scale, (float)fill, work);
    else
      to_float(e, plane, src_pitch, ss, out, ds.width, ds, work);
  }
  // The fit records its own factor for each plane, while to_float records none, so the stretch is
  // reported here, once.
  if (!fit) stretch_scale(scale, ss, ds);
}

// ---- memory sizes ------------------------------------------------------------

constexpr uint64_t kSaturated = UINT64_MAX;

// Overflow sticks: once a term is saturated, every further sum stays saturated, so need_bytes can
// chain additions and the caller tests only the final total.
uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (a == kSaturated || b == kSaturated || !zrk_add_u64(a, b, &r)) return kSaturated;
  return r;
}
uint64_t max2(uint64_t a, uint64_t b) { return a > b ? a : b; }

// The resize's own work size; saturated when it does not fit.
uint64_t ws(ZRK_SIZE a, ZRK_SIZE b) {
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(a, b, &bytes);
  return bytes;
}

// Names the work-buffer layout to be sized. The height fit has no value of its own, because
// LetterboxF32 covers it.
enum class Need { Stretch, SquareF32, SquareU8, LetterboxF32, LetterboxU8 };

bool positive(ZRK_SIZE s) { return s.width > 0 && s.height > 0; }

// Bytes of the layouts above; kSaturated on overflow.
uint64_t need_bytes(Need need, ZRK_SIZE ss, ZRK_SIZE ds) {
  const uint64_t rd = r128_area(ds);
  switch (need) {
    case Need::Stretch:
      // One 8-bit plane of the destination's size plus the scratch of the resize, matching
      // to_float.
      return add(ws(ss, ds), rd);
    case Need::SquareF32:
    case Need::SquareU8: {
      const int32_t m = square_side(ss);
      const ZRK_SIZE sq{m, m};
      const uint64_t rs = r128_area(sq);
      // The larger of two arrangements behind the square is taken: a destination plane with the
      // resize from the square, or a second square with a resize the other way. square_u8 uses
      // only the square and the scratch of the first resize, so the total covers it with room to
      // spare.
      uint64_t total = add(rs, max2(add(rd, ws(sq, ds)), add(ws(ds, sq), rs)));
      // The float form also skips R(W*H) bytes in front of to_float's area, hence one more
      // destination plane.
      if (need == Need::SquareF32) total = add(total, rd);
      return total;
    }
    case Need::LetterboxF32: {
      // The same buffer serves the letterbox, the height fit (whose scaled
      // size differs from the letterbox's when the width is held to W) and
      // the stretch that the image-level preparations fall back to.
      const uint64_t lb = ws(ss, letterbox_geometry(ss, ds).scaled);
      const uint64_t fit = ws(ss, height_fit_geometry(ss, ds).scaled);
      // The scratch terms exclude each other, as one call runs one kind of resize, so the largest
      // is enough; the destination plane is added once.
      return add(max2(max2(lb, fit), ws(ss, ds)), rd);
    }
    case Need::LetterboxU8:
      // No plane is added, since letterbox_u8 resizes directly into the destination.
      return ws(ss, letterbox_geometry(ss, ds).scaled);
  }
  // Reached only for a value outside the enum, which is then treated like an overflow.
  return kSaturated;
}

// The output is written only on success, so after an error the caller's variable keeps its old
// value.
int32_t mem_size_checked(Need need, ZRK_SIZE ss, ZRK_SIZE ds, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  // This must precede need_bytes, whose geometry divides by the source's width and height.
  if (!positive(ss) || !positive(ds)) return ZRK_ERR_PARAM;
  const uint64_t total = need_bytes(need, ss, ds);
  if (total == kSaturated) return ZRKCNN_PREP_ERR_OVERFLOW;
  *bytes = total;
  return 0;
}

// Reports no status: a null pointer is ignored, sizes that are not positive give 0, and an
// overflow shows up as UINT64_MAX, which callers have to recognise before allocating.
void mem_size_unchecked(Need need, ZRK_SIZE ss, ZRK_SIZE ds, uint64_t* bytes) {
  if (!bytes) return;
  *bytes = positive(ss) && positive(ds) ? need_bytes(need, ss, ds) : 0;
}

// ---- checks ------------------------------------------------------------------

int32_t check_plane(const void* data, int32_t pitch, ZRK_SIZE size, int64_t bytes_per_pixel) {
  // The order decides which error is reported: a null plane with a bad size returns the null
  // error, and the pitch is judged only against a valid width.
  if (!data) return ZRK_ERR_NULL;
  if (!positive(size)) return ZRK_ERR_PLANE_SIZE;
  // Computed in 64 bits: a width of 2^30 at 3 bytes per pixel would not fit in 32.
  if ((int64_t)pitch < (int64_t)size.width * bytes_per_pixel) return ZRK_ERR_PLANE_PITCH;
  return 0;
}

// Markers of the entry table's columns: an entry without a scale record, and
// one whose fill is not checked (an int whose low byte is written).
struct NoScale {};
// Marker types rather than flag values, so that the overloads below are chosen at compile time and
// entries without the argument skip its check.
struct NoFill {};
constexpr NoScale no_scale{};
constexpr NoFill no_fill{};

bool scale_given(NoScale) { return true; }
bool scale_given(const ZRKCNN_PREP_SCALE* scale) { return scale != nullptr; }
bool fill_in_range(NoFill) { return true; }
// A NaN fails both comparisons and is refused along with values outside 0 to 255.
bool fill_in_range(float fill) { return fill >= 0.0f && fill <= 255.0f; }

// What every checked entry checks, in this order; 0 when the call may run.
template <typename Scale, typename Fill, typename D>
int32_t check_call(const void* work, Scale scale, Fill fill, const uint8_t* src, int32_t src_pitch,
                   ZRK_SIZE ss, const D* dst, int32_t dst_pitch, ZRK_SIZE ds) {
  // The work buffer is required even when equal sizes would leave it unused, so the result does
  // not depend on the sizes. Its capacity cannot be checked here.
  if (!work || !scale_given(scale)) return ZRK_ERR_NULL;
  if (int32_t st = check_plane(src, src_pitch, ss, 1)) return st;
  if (int32_t st = check_plane(dst, dst_pitch, ds, 1)) return st;  // float pitches count elements
  return fill_in_range(fill) ? 0 : ZRK_ERR_PARAM;
}

}  // namespace

extern "C" {

// ---- checks ------------------------------------------------------------------

int32_t zrkcnn_check_plane_u8(const void* data, int32_t pitch, ZRK_SIZE size) {
  return check_plane(data, pitch, size, 1);
}

// The pitch is in bytes: a width of 640 needs at least 1920.
int32_t zrkcnn_check_plane_u8c3(const void* data, int32_t pitch, ZRK_SIZE size) {
  return check_plane(data, pitch, size, 3);
}

// The pitch is in bytes here too, so 640 pixels of 16 bits need at least 1280.
int32_t zrkcnn_check_plane_u16(const void* data, int32_t pitch, ZRK_SIZE size) {
  return check_plane(data, pitch, size, 2);
}

int32_t zrkcnn_check_planes2(const ZRK_PLANES2* planes, int32_t pitch, ZRK_SIZE size) {
  if (!planes || !planes->plane[0] || !planes->plane[1]) return ZRK_ERR_NULL;
  // Both planes share one pitch and size, so checking those against the first plane is enough once
  // both pointers are known to be set.
  return check_plane(planes->plane[0], pitch, size, 1);
}

int32_t zrkcnn_check_planes3(const ZRK_PLANES3* planes, int32_t pitch, ZRK_SIZE size) {
  if (!planes || !planes->plane[0] || !planes->plane[1] || !planes->plane[2]) return ZRK_ERR_NULL;
  return check_plane(planes->plane[0], pitch, size, 1);
}

int32_t zrkcnn_check_planes_yuv420(const void* y, const void* u, const void* v, int32_t y_pitch,
                                   int32_t u_pitch, int32_t v_pitch, ZRK_SIZE size) {
  if (!y || !u || !v) return ZRK_ERR_NULL;
  // Each chroma plane has half the width and half the height, so odd sizes are refused; a width of
  // 640 needs chroma pitches of at least 320.
  if (!positive(size) || (size.width & 1) || (size.height & 1)) return ZRK_ERR_PLANE_SIZE;
  const int32_t half = size.width / 2;
  if (y_pitch < size.width || u_pitch < half || v_pitch < half) return ZRK_ERR_PLANE_PITCH;
  return 0;
}

// ---- memory sizes ------------------------------------------------------------

int32_t zrkcnn_resize_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  return mem_size_checked(Need::Stretch, src_size, dst_size, bytes);
}
// The void forms return the same number as the checked ones when all is well, but without a
// status: see mem_size_unchecked for what stands in the result otherwise.
void zrkcnn_resize_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  mem_size_unchecked(Need::Stretch, src_size, dst_size, bytes);
}
int32_t zrkcnn_square_resize_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  return mem_size_checked(Need::SquareF32, src_size, dst_size, bytes);
}
void zrkcnn_square_resize_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  mem_size_unchecked(Need::SquareF32, src_size, dst_size, bytes);
}
// Smaller than the float square's size by R(W*H), so a buffer sized here is not enough for the
// float members.
int32_t zrkcnn_square_u8_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  return mem_size_checked(Need::SquareU8, src_size, dst_size, bytes);
}
void zrkcnn_square_u8_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  mem_size_unchecked(Need::SquareU8, src_size, dst_size, bytes);
}
// This size also serves the height fit and the image-level preparations in all their modes,
// because it takes the largest of the resizes they may run.
int32_t zrkcnn_letterbox_mem_size_checked(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  return mem_size_checked(Need::LetterboxF32, src_size, dst_size, bytes);
}
void zrkcnn_letterbox_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  mem_size_unchecked(Need::LetterboxF32, src_size, dst_size, bytes);
}
// Holds resize scratch alone; the float letterbox needs the larger size above.
int32_t zrkcnn_letterbox_u8_mem_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  return mem_size_checked(Need::LetterboxU8, src_size, dst_size, bytes);
}
void zrkcnn_letterbox_u8_size(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  mem_size_unchecked(Need::LetterboxU8, src_size, dst_size, bytes);
}

// ---- geometry-only members ---------------------------------------------------

void zrkcnn_plane_to_float_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              float* dst, int32_t dst_pitch, ZRK_SIZE dst_size, void* work) {
  // The members in this group check nothing: sizes must be positive, pointers valid, and the work
  // buffer as large as the matching size function reports. The processor level is looked up on
  // each call.
  to_float(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, work);
}
void zrkcnn_plane_to_float(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, void* work, int32_t threads,
                           ZRKTHREAD_HANDLE pool) {
  // The pool serves the resize; the conversion to float that follows runs on the calling thread.
  to_float(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, work);
}

void zrkcnn_plane_resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, void* work) {
  resize_plane(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, work);
}
void zrkcnn_plane_resize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                            uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, void* work,
                            int32_t threads, ZRKTHREAD_HANDLE pool) {
  resize_plane(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, work);
}

void zrkcnn_plane_square_resize_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                   ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work) {
  // The work buffer is the one sized by zrkcnn_square_resize_mem_size.
  square_f32(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill,
             work);
}
void zrkcnn_plane_square_resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                int32_t threads, ZRKTHREAD_HANDLE pool) {
  square_f32(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale,
             fill, work);
}
void zrkcnn_plane_square_resize_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                   ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work) {
  square_u8(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill,
            work);
}
void zrkcnn_plane_square_resize_u8_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                      uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                      ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                      int32_t threads, ZRKTHREAD_HANDLE pool) {
  // Padding runs on the calling thread, and only the resize is given the pool.
  square_u8(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale,
            fill, work);
}

void zrkcnn_plane_letterbox_st(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, float fill, void* work) {
  letterbox_f32(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill,
                work);
}
void zrkcnn_plane_letterbox(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            int32_t dst_pitch, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                            float fill, void* work, int32_t threads, ZRKTHREAD_HANDLE pool) {
  // Here the pool serves two steps, the resize and then the placement of the rows, if the
  // destination is large enough for more than one worker.
  letterbox_f32(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale,
                fill, work);
}
void zrkcnn_plane_letterbox_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work) {
  letterbox_u8(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill,
               work);
}
void zrkcnn_plane_letterbox_u8_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                  ZRKCNN_PREP_SCALE* scale, int32_t fill, void* work,
                                  int32_t threads, ZRKTHREAD_HANDLE pool) {
  letterbox_u8(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale,
               fill, work);
}

void zrkcnn_plane_fit_to_float(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                               ZRKCNN_PREP_SCALE* scale, float fill, void* work) {
  // There is no size function of its own for the fit; zrkcnn_letterbox_mem_size_checked gives a
  // buffer large enough.
  fit_f32(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill, work);
}
void zrkcnn_plane_fit_to_float_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                  ZRKCNN_PREP_SCALE* scale, float fill, void* work,
                                  int32_t threads, ZRKTHREAD_HANDLE pool) {
  fit_f32(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size, scale, fill,
          work);
}

// ---- normalisation -----------------------------------------------------------

void zrkcnn_plane_sub_scale(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean) {
  // A null plane is ignored without a report, since the function has no status to return.
  if (!plane) return;
  sub_scale(pick_road(), plane, pitch, size, scale, mean);
}

void zrkcnn_plane_letterbox_normalize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                      float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                      ZRKCNN_PREP_SCALE* scale_out, float fill, float scale,
                                      float mean, void* work) {
  // The fill is in pixel values and is normalised together with the image. `scale_out` receives
  // the geometric factor, while `scale` is the multiplier applied to the pixels.
  letterbox_normalize(single_thread(), src, src_pitch, src_size, dst, dst_pitch, dst_size,
                      scale_out, fill, scale, mean, work);
}
void zrkcnn_plane_letterbox_normalize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                         float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                         ZRKCNN_PREP_SCALE* scale_out, float fill, float scale,
                                         float mean, void* work, int32_t threads,
                                         ZRKTHREAD_HANDLE pool) {
  letterbox_normalize(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_pitch, dst_size,
                      scale_out, fill, scale, mean, work);
}
void zrkcnn_plane_fit_normalize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                ZRKCNN_PREP_SCALE* scale_out, float fill, float scale, float mean,
                                void* work) {
  // Kept in a variable so that the resize and the normalisation run on the same road after a
  // single lookup.
  const Exec e = single_thread();
  fit_f32(e, src, src_pitch, src_size, dst, dst_pitch, dst_size, scale_out, fill, work);
  sub_scale(e.road, dst, dst_pitch, dst_size, scale, mean);
}

// ---- checked entries -----------------------------------------------------------

#define ZRKCNN_PREP_DEFINE_CHECKED(entry, member, scale_rec, fill_value, params, args)       \
  int32_t entry params {                                                                    \
    if (int32_t st = check_call(work, scale_rec, fill_value, src, src_pitch, src_size, dst, \
                                dst_pitch, dst_size))                                       \
      return st;                                                                            \
    member args;                                                                            \
    return 0;                                                                               \
  }
// Each table entry becomes a function that checks its arguments and then calls its member, so a
// refused call writes nothing. The macro refers to work, src, src_pitch, src_size, dst, dst_pitch
// and dst_size by name, so each entry's parameter list must use exactly these names.
ZRKCNN_PREP_CHECKED_ENTRIES(ZRKCNN_PREP_DEFINE_CHECKED)
#undef ZRKCNN_PREP_DEFINE_CHECKED

// ---- image-level preparations -------------------------------------------------

void zrkcnn_prepare_plane_1(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                            ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t mode,
                            int32_t fill, void* work) {
  // Like the plane members, the image-level functions check nothing. The destination has no pitch
  // argument because its rows are packed at the destination width.
  prepare_one(single_thread(), src, src_pitch, src_size, dst, dst_size, scale, mode, fill, work);
}
void zrkcnn_prepare_plane_1_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                               float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                               int32_t mode, int32_t fill, void* work, int32_t threads,
                               ZRKTHREAD_HANDLE pool) {
  prepare_one(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_size, scale, mode, fill,
              work);
}
void zrkcnn_prepare_plane_1x3(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                              int32_t mode, int32_t fill, void* work) {
  prepare_1x3(single_thread(), src, src_pitch, src_size, dst, dst_size, scale, mode, fill, work);
}
void zrkcnn_prepare_plane_1x3_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                 float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                 int32_t mode, int32_t fill, void* work, int32_t threads,
                                 ZRKTHREAD_HANDLE pool) {
  // The pool helps with the first plane; the two copies are made on the calling thread.
  prepare_1x3(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_size, scale, mode, fill,
              work);
}
void zrkcnn_prepare_planes_3_st(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                int32_t mode, int32_t fill, void* work) {
  prepare_3(single_thread(), src, src_pitch, src_size, dst, dst_size, scale, mode, fill, work);
}
void zrkcnn_prepare_planes_3(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                             float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale, int32_t mode,
                             int32_t fill, void* work, int32_t threads, ZRKTHREAD_HANDLE pool) {
  // The pool works inside one plane at a time, so the planes themselves are not prepared in
  // parallel.
  prepare_3(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_size, scale, mode, fill,
            work);
}
void zrkcnn_prepare_planes_3_fit_st(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                    float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                    int32_t mode, int32_t fill, void* work) {
  // For a source too wide for the height fit, this stretches where zrkcnn_prepare_planes_3_st
  // would letterbox, so the two give different images and scale records for the same arguments.
  prepare_3_fit(single_thread(), src, src_pitch, src_size, dst, dst_size, scale, mode, fill,
                work);
}
void zrkcnn_prepare_planes_3_fit(const ZRK_PLANES3* src, int32_t src_pitch, ZRK_SIZE src_size,
                                 float* dst, ZRK_SIZE dst_size, ZRKCNN_PREP_SCALE* scale,
                                 int32_t mode, int32_t fill, void* work, int32_t threads,
                                 ZRKTHREAD_HANDLE pool) {
  prepare_3_fit(on_pool(threads, pool), src, src_pitch, src_size, dst, dst_size, scale, mode,
                fill, work);
}

}  // extern "C"
