// Operation 24: radial lens undistortion of a ROI through a coordinate map in
// sixteenths of a pixel, kept in block 0 and rebuilt when the ROI size or the
// parameters change.
#include "imaging/prepro/prepro_cpu.h"
#include "support/zrk_memtab.h"
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/leaf_bands.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

namespace {


// Size of the map block: 128 bytes for the record, then two maps of w * h entries of e bytes, each
// rounded up to a multiple of 128. For 640 x 480 and e = 2 a map is 614400 bytes, already such a
// multiple, so the total is 1228928. On an error *bytes keeps its old value.
int32_t map_mem_size(ZRK_SIZE s, uint64_t e, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (s.width < 8 || s.height < 8) return ZRK_ERR_PLANE_SIZE;
  uint64_t a;
  if (!zrk_mul_u64((uint64_t)s.width * (uint64_t)s.height, e, &a)) return ZRKPREPRO_ERR_MEM_PLAN;
  a = zrk_round128_sat(a);
  // This bound keeps 2 * a + 128 within INT64_MAX.
  if (a > ((uint64_t)INT64_MAX - 128) / 2) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = 2 * a + 128;
  return ZRK_OK;
}

// Lays the record over the first 128 bytes of area and sets the maps behind it with the same
// rounding as map_mem_size, so area must have at least that function's size for the same s and
// entry width. The maps themselves are not filled.
int32_t map_init(ZRK_SIZE s, void* area, ZRKPREPRO_LENS_MAP** record, int32_t bits) {
  if (!area || !record) return ZRK_ERR_NULL;
  if (s.width < 8 || s.height < 8) return ZRK_ERR_PLANE_SIZE;
  ZRKPREPRO_LENS_MAP* m = static_cast<ZRKPREPRO_LENS_MAP*>(area);
  memset(m, 0, 128);
  m->width = s.width;
  m->height = s.height;
  // These are the values the model gives for zoom 0 and distortion 0, so only valid = 0 keeps the
  // unfilled map from being taken as current.
  m->strength = 0.0001f;
  m->zoom = 1.0f;
  m->valid = 0;
  m->bits = bits;
  m->x_map = static_cast<uint8_t*>(area) + 128;
  m->y_map = static_cast<uint8_t*>(m->x_map) +
             zrk_round128_sat((uint64_t)s.width * (uint64_t)s.height * (uint64_t)(bits / 8));
  *record = m;
  return ZRK_OK;
}

template <typename T>
void build(T* xm, T* ym, int32_t w, int32_t h, float k, float q, T none) {
  // With R the larger centre offset and r the zoomed distance from the centre, s works out to 1 /
  // sqrt(1 + (k r / R)^2) for k > 0 and to -1 / sqrt(1 - (k r / R)^2) for k < 0. For k = 1 a pixel
  // at r = R is read from 0.707 R. k must not be 0, since it is divided by.
  const float cx = (float)(w - 1) * 0.5f, cy = (float)(h - 1) * 0.5f;
  const float R = cy > cx ? cy : cx;
  const float inv = 1.0f / k;
  const float A = inv * R, B = inv * inv * (R * R);
  const float xmax = (float)(w - 1), ymax = (float)(h - 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      // A q of magnitude below 1 shortens the offsets and so enlarges the picture.
      const float dx = ((float)x - cx) * q, dy = ((float)y - cy) * q;
      const float t = dx * dx + dy * dy;
      float s;
      bool ok = true;
      if (k > 0.0f) {
        s = A / sqrtf(t + B);
      } else if (B > t) {
        // A is negative here and q arrives negative too, so the signs cancel in s * dx. With k =
        // -0.5 and q = -1, a pixel at the end of the longer axis is sent to 1.155 R, outside the
        // source, and gets the marker.
        s = A / sqrtf(B - t);
      } else {
        // From r = R / |k| outwards the root is zero or not real, so the model has no source
        // position.
        s = 0.0f;
        ok = false;
      }
      const float sx = s * dx + cx, sy = s * dy + cy;
      // A position of at most w - 1 rounds to at most 16 * (w - 1), so a stored entry never points
      // past the last pixel.
      if (ok && sx >= 0.0f && sx <= xmax && sy >= 0.0f && sy <= ymax) {
        xm[i] = (T)(int32_t)(sx * 16.0f + 0.5f);
        ym[i] = (T)(int32_t)(sy * 16.0f + 0.5f);
      } else {
        xm[i] = none;
        ym[i] = none;
      }
    }
  }
}

bool near(float a, float b) { return fabs((double)(a - b)) <= (double)0.0001f; }

// The map's entries of one entry width.
template <typename T>
struct Maps;
// Ties an entry type to its marker, width, row functions and builder, so that the roads below are
// written once for both widths. The marker must equal the one passed to build, or pixels without a
// source would be read as positions.
template <>
struct Maps<uint16_t> {
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr int32_t kBits = 16;
  static constexpr auto row_sse = zrkprepro_lens_row_map16_sse;
  static constexpr auto row_avx2 = zrkprepro_lens_row_map16_avx2;
  static void build(ZRKPREPRO_LENS_MAP* m, int32_t w, int32_t h, float k, float q) {
    zrkprepro_lens_map16_build((uint16_t*)m->x_map, (uint16_t*)m->y_map, w, h, k, q);
  }
};
template <>
struct Maps<int32_t> {
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kBits = 32;
  static constexpr auto row_sse = zrkprepro_lens_row_map32_sse;
  static constexpr auto row_avx2 = zrkprepro_lens_row_map32_avx2;
  static void build(ZRKPREPRO_LENS_MAP* m, int32_t w, int32_t h, float k, float q) {
    zrkprepro_lens_map32_build((int32_t*)m->x_map, (int32_t*)m->y_map, w, h, k, q);
  }
};

// A source position of one destination pixel.
struct Tap {
  // Whole pixel and sixteenths (0 to 15): an entry of 165 gives ix = 10 and fx = 5.
  int32_t ix, iy, fx, fy;
  bool edge;  // last row or column: the pixel as it is
};

template <typename T>
struct Taps {
  // The entries are packed with a row length of w, the current size's width, whatever size the
  // area was planned for.
  const T* xm;
  const T* ym;
  int32_t w, h;
  bool at(int32_t x, int32_t y, Tap* t) const {
    const size_t i = (size_t)y * w + x;
    const T X = xm[i], Y = ym[i];
    // On false *t still holds an earlier pixel's values, so the result must be tested before
    // blending.
    if (X == Maps<T>::kNone || Y == Maps<T>::kNone) return false;
    const int32_t xi = (int32_t)X, yi = (int32_t)Y;
    t->ix = xi >> 4;
    t->fx = xi & 15;
    t->iy = yi >> 4;
    t->fy = yi & 15;
    // The last row and column have no lower or right neighbour for blend to read.
    t->edge = t->iy >= h - 1 || t->ix >= w - 1;
    return true;
  }
};

// step is the distance to the same byte of the next pixel. The four weights are products of
// sixteenths and sum to 256, so the shift by 8 returns to the byte range, rounding down. Halfway
// between 100 and 200 on one row (fx = 8, fy = 0) this is (100 * 128 + 200 * 128) >> 8 = 150.
inline uint8_t blend(const uint8_t* p, int32_t pitch, int32_t step, const Tap& t) {
  const uint8_t* a = p + (ptrdiff_t)t.iy * pitch + (ptrdiff_t)t.ix * step;
  if (t.edge) return a[0];
  const int32_t gx = 16 - t.fx, gy = 16 - t.fy;
  return (uint8_t)((a[0] * gx * gy + a[step] * t.fx * gy + a[pitch] * gx * t.fy +
                    a[pitch + step] * t.fx * t.fy) >> 8);
}

// The road's checks after the planes, then the map made current for this
// size and these parameters (rebuilt when it is not).
template <typename T>
int32_t current_map(ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* m, Taps<T>* taps) {
  // Whether the map area can hold this size is not tested here; the operation does that
  // beforehand.
  if (!zd || !m) return ZRK_ERR_NULL;
  if (size.width < 8 || size.height < 8) return ZRK_ERR_PLANE_SIZE;
  int32_t s = zrkprepro_lens_check_params(zd);
  if (s != ZRK_OK) return s;
  // Entries laid in one width cannot be read in the other, so the record must match the road's
  // type.
  if (m->bits != Maps<T>::kBits || !m->x_map || !m->y_map) return ZRK_ERR_PARAM;
  const float z = zd[0], d = zd[1];
  // A rebuild finishes before the caller hands out any rows, so the bands only read the map.
  if (!zrkprepro_lens_map_is_current(z, d, size, m)) {
    float k, q;
    zrkprepro_lens_model(z, d, &k, &q);
    // The record keeps the model values rather than z and d, because those are what the currency
    // test compares.
    m->zoom = q;
    m->strength = k;
    m->height = size.height;
    m->width = size.width;
    Maps<T>::build(m, size.width, size.height, k, q);
    m->valid = 1;
  }
  *taps = Taps<T>{(const T*)m->x_map, (const T*)m->y_map, size.width, size.height};
  return ZRK_OK;
}

// Pixels of `step` bytes (1 or 3), each byte blended on its own; 0 without a source.
template <typename T>
int32_t lens_bytes(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                   const float* zd, ZRKPREPRO_LENS_MAP* m, int32_t step) {
  // Computed in 64 bits, since three times the width can exceed int32_t.
  const int64_t row = (int64_t)step * size.width;
  int32_t s = geom_check_plane(src, sp, size, row);
  if (s == ZRK_OK) s = geom_check_plane(dst, dp, size, row);
  Taps<T> taps;
  // The map is reached only once the planes pass, so a call refused for its planes leaves the map
  // as it was.
  if (s == ZRK_OK) s = current_map(size, zd, m, &taps);
  if (s != ZRK_OK) return s;
  const CpuLevels cpu = cpu_levels();
  // Only one-byte pixels have vector rows; three-byte pixels take the portable loop on every
  // processor.
  const bool vec = step == 1 && cpu.sse >= 6;
  // The gathers' offsets are 32-bit.
  const bool gather = step == 1 && cpu.avx == 2 && (int64_t)sp * size.height <= INT32_MAX;
  zrkprepro_geom::geom_rows(size.height, size.width, [&](int32_t y0, int32_t y1) {
    // Declared inside the band, so that bands share no scratch state.
    Tap t = {};
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* d = dst + (ptrdiff_t)y * dp;
      if (gather || vec) {
        const size_t row = (size_t)y * size.width;
        (gather ? Maps<T>::row_avx2 : Maps<T>::row_sse)(src, sp, size, taps.xm + row,
                                                         taps.ym + row, d);
        continue;
      }
      if (step == 1) {
        for (int32_t x = 0; x < size.width; ++x)
          d[x] = taps.at(x, y, &t) ? blend(src, sp, 1, t) : 0;
        continue;
      }
      for (int32_t x = 0; x < size.width; ++x) {
        // One position serves all the bytes of the pixel; src + k moves blend to byte k.
        const bool has = taps.at(x, y, &t);
        for (int32_t k = 0; k < step; ++k)
          d[step * x + k] = has ? blend(src + k, sp, step, t) : 0;
      }
    }
  });
  return ZRK_OK;
}

template <typename T>
int32_t lens_planes3(const uint8_t* const src[3], const int32_t sp[3], uint8_t* const dst[3],
                     const int32_t dp[3], ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* m) {
  int32_t s = ZRK_OK;
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = geom_check_plane(src[k], sp[k], size, size.width);
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = geom_check_plane(dst[k], dp[k], size, size.width);
  Taps<T> taps;
  if (s == ZRK_OK) s = current_map(size, zd, m, &taps);
  if (s != ZRK_OK) return s;
  zrkprepro_geom::geom_rows(size.height, 3 * (int64_t)size.width, [&](int32_t y0, int32_t y1) {
    Tap t = {};
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < size.width; ++x) {
        // The position is looked up once and shared by the three planes, each read and written
        // with its own pitch.
        const bool has = taps.at(x, y, &t);
        for (int32_t k = 0; k < 3; ++k)
          dst[k][(ptrdiff_t)y * dp[k] + x] = has ? blend(src[k], sp[k], 1, t) : 0;
      }
  });
  return ZRK_OK;
}

// Pixel pairs: luma blended over the luma bytes; chroma interpolated along
// the rows only, even pixels carrying the first chroma and odd ones the
// second, each from the sample's own pixel pair. Without a source: 0, 128.
template <typename T>
int32_t lens_packed422(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                       const float* zd, ZRKPREPRO_LENS_MAP* m) {
  const int64_t row = 2 * (int64_t)size.width;
  int32_t s = geom_check_plane(src, sp, size, row);
  if (s == ZRK_OK) s = geom_check_plane(dst, dp, size, row);
  Taps<T> taps;
  if (s == ZRK_OK) s = current_map(size, zd, m, &taps);
  if (s != ZRK_OK) return s;
  zrkprepro_geom::geom_rows(size.height, 2 * (int64_t)size.width, [&](int32_t y0, int32_t y1) {
    Tap t = {};
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < size.width; ++x) {
        uint8_t* d = dst + (ptrdiff_t)y * dp + 2 * x;
        if (!taps.at(x, y, &t)) {
          d[0] = 0;
          d[1] = 128;
          continue;
        }
        // A step of 2 takes blend from one luma byte to the next, past the chroma byte between
        // them.
        d[0] = blend(src, sp, 2, t);
        // ix selects the source pair and the parity of x the chroma within it: ix = 7 with an odd
        // x gives 4 * 3 + 1 + 2 = 15, the second chroma of pair 3. Using the parity of ix instead
        // would mix up the two chroma kinds in the output.
        const int32_t off = 4 * (t.ix >> 1) + 1 + 2 * (x & 1);
        const uint8_t* c = src + (ptrdiff_t)t.iy * sp + off;
        // Chroma is weighted by fy between row iy and the row below it, and fx is not used. The
        // two weights sum to 16, hence the shift by 4.
        d[1] = t.edge ? c[0] : (uint8_t)((c[sp] * t.fy + c[0] * (16 - t.fy)) >> 4);
      }
  });
  return ZRK_OK;
}

// Luma plane and a half-height plane of chroma pairs (even sizes). The even
// pixel of each pair in an even row takes the chroma pair of its sample's
// pixel pair, copied; without a source: luma 0, chroma 128, 128.
template <typename T>
int32_t lens_semiplanar(const uint8_t* luma, int32_t lp, const uint8_t* chroma, int32_t cp,
                        uint8_t* dl, int32_t dlp, uint8_t* dc, int32_t dcp, ZRK_SIZE size,
                        const float* zd, ZRKPREPRO_LENS_MAP* m) {
  // A chroma row holds w / 2 pairs of two bytes, so it is as many bytes wide as a luma row.
  const ZRK_SIZE half = {size.width, size.height / 2};
  int32_t s = geom_check_plane(luma, lp, size, size.width);
  if (s == ZRK_OK) s = geom_check_plane(chroma, cp, half, size.width);
  if (s == ZRK_OK) s = geom_check_plane(dl, dlp, size, size.width);
  if (s == ZRK_OK) s = geom_check_plane(dc, dcp, half, size.width);
  Taps<T> taps;
  if (s == ZRK_OK) s = current_map(size, zd, m, &taps);
  if (s != ZRK_OK) return s;
  // Row pairs per band, so that each chroma row has one writer.
  const int32_t pairs = (size.height + 1) / 2;
  zrkprepro_geom::geom_rows(pairs, 2 * (int64_t)size.width, [&](int32_t p0, int32_t p1) {
    Tap t = {};
    // Pairs p0 to p1 - 1 cover luma rows 2 * p0 to 2 * p1 - 1: pairs 2 and 3 are rows 4 to 7,
    // which write chroma rows 2 and 3.
    const int32_t y_end = std::min(2 * p1, size.height);
    for (int32_t y = 2 * p0; y < y_end; ++y)
      for (int32_t x = 0; x < size.width; ++x) {
        const bool has = taps.at(x, y, &t);
        dl[(ptrdiff_t)y * dlp + x] = has ? blend(luma, lp, 1, t) : 0;
        if ((y & 1) != 0 || (x & 1) != 0) continue;
        uint8_t* c = dc + (ptrdiff_t)(y / 2) * dcp + x;
        if (has) {
          // A sample at ix = 7, iy = 5 reads chroma row 2, bytes 6 and 7. Clearing the low bit of
          // ix keeps the pointer on the first byte of a pair; the fractions are ignored.
          const uint8_t* sc = chroma + (ptrdiff_t)(t.iy >> 1) * cp + (t.ix & ~1);
          c[0] = sc[0];
          c[1] = sc[1];
        } else {
          c[0] = c[1] = 128;
        }
      }
  });
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_lens_map16_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  return map_mem_size(size, 2, bytes);
}
int32_t zrkprepro_lens_map32_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  return map_mem_size(size, 4, bytes);
}
int32_t zrkprepro_lens_map16_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record) {
  return map_init(size, area, record, 16);
}
int32_t zrkprepro_lens_map32_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record) {
  return map_init(size, area, record, 32);
}

void zrkprepro_lens_map16_build(uint16_t* x_map, uint16_t* y_map, int32_t w, int32_t h, float k,
                                float q) {
  build<uint16_t>(x_map, y_map, w, h, k, q, (uint16_t)0xFFFF);
}
void zrkprepro_lens_map32_build(int32_t* x_map, int32_t* y_map, int32_t w, int32_t h, float k,
                                float q) {
  build<int32_t>(x_map, y_map, w, h, k, q, -1);
}

// This and the following entries fix the entry type and pixel layout of the templates above;
// operation 24 picks one by the image format and the plan's entry width.
int32_t zrkprepro_lens_u8_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_bytes<uint16_t>(src, sp, dst, dp, size, zd, map, 1);
}
int32_t zrkprepro_lens_u8_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_bytes<int32_t>(src, sp, dst, dp, size, zd, map, 1);
}
int32_t zrkprepro_lens_c3_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_bytes<uint16_t>(src, sp, dst, dp, size, zd, map, 3);
}
int32_t zrkprepro_lens_c3_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_bytes<int32_t>(src, sp, dst, dp, size, zd, map, 3);
}
int32_t zrkprepro_lens_planes3_map16(const uint8_t* const src[3], const int32_t sp[3],
                                     uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                     const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_planes3<uint16_t>(src, sp, dst, dp, size, zd, map);
}
int32_t zrkprepro_lens_planes3_map32(const uint8_t* const src[3], const int32_t sp[3],
                                     uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                     const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_planes3<int32_t>(src, sp, dst, dp, size, zd, map);
}
int32_t zrkprepro_lens_packed422_map16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                       ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_packed422<uint16_t>(src, sp, dst, dp, size, zd, map);
}
int32_t zrkprepro_lens_packed422_map32(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                       ZRK_SIZE size, const float* zd, ZRKPREPRO_LENS_MAP* map) {
  return lens_packed422<int32_t>(src, sp, dst, dp, size, zd, map);
}
int32_t zrkprepro_lens_semiplanar_map16(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                        int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                        int32_t dcp, ZRK_SIZE size, const float* zd,
                                        ZRKPREPRO_LENS_MAP* map) {
  return lens_semiplanar<uint16_t>(luma, lp, chroma, cp, dl, dlp, dc, dcp, size, zd, map);
}
int32_t zrkprepro_lens_semiplanar_map32(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                        int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                        int32_t dcp, ZRK_SIZE size, const float* zd,
                                        ZRKPREPRO_LENS_MAP* map) {
  return lens_semiplanar<int32_t>(luma, lp, chroma, cp, dl, dlp, dc, dcp, size, zd, map);
}

// k is d / 32, with 0.0001 in place of a distortion near 0 because the map build divides by k. For
// a positive zoom q falls from 1 (z = 128 gives 0.5), for a negative one it grows (z = -51 gives
// about 1.98). In the accepted range it does not reach 0: z = 255 gives 1 / 256.
void zrkprepro_lens_model(float z, float d, float* k, float* q) {
  *k = fabsf(d) < 0.0001f ? 0.0001f : d * 0.03125f;
  *q = z > 0.0f ? (256.0f - z) * 0.00390625f : z < 0.0f ? 0.98039216f - z / 51.0f : 1.0f;
  // For a negative k the build's factor s is negative, and this sign turns the offsets back.
  // Without it the picture would come out rotated by 180 degrees.
  if (*k < 0.0f) *q = -*q;
}

int32_t zrkprepro_lens_check_params(const float* zoom_distortion) {
  if (zoom_distortion == nullptr) return ZRK_ERR_NULL;
  const float z = zoom_distortion[0], d = zoom_distortion[1];
  // Written as passing conditions, so that a NaN is refused. The upper bound of 255 keeps 256 - z
  // above 0 in the model.
  return z >= -256.0f && z <= 255.0f && d >= -256.0f && d <= 255.0f ? ZRK_OK : ZRK_ERR_PARAM;
}

// The record keeps the map of the road that laid it (its entry width).
int32_t zrkprepro_lens_map_is_current(float z, float d, ZRK_SIZE size,
                                      const ZRKPREPRO_LENS_MAP* m) {
  float k, q;
  zrkprepro_lens_model(z, d, &k, &q);
  // Model values are compared, so zooms 0 and -1, which both give a q of about 1, share a map. The
  // size must match exactly, because the map's rows are packed by width. The ROI's origin plays no
  // part: entries count from the corner of the view, so a ROI that moves without changing size
  // keeps its map.
  return m->valid != 0 && near(m->zoom, q) && near(m->strength, k) && m->height == size.height &&
                 m->width == size.width
             ? 1
             : 0;
}

// Validates the request, fills in the destination record, makes sure the lens record lies where
// the plan puts it, then calls the road for the format and entry width. The map lives in the
// handle and can be rewritten here, so two calls on one handle must not overlap.
int32_t zrkprepro_lens_undistort(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_OP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_OP_IN& r = *static_cast<const ZRKPREPRO_OP_IN*>(in);
  const ZRK_IMAGE* src = r.src;
  int32_t s = check_image(src);
  if (s != ZRK_OK) return s;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  if (!dst) return ZRK_ERR_NULL;
  if (!dst->plane[0]) return ZRK_ERR_IMG_PLANE;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  // The 64-bit sums keep origin plus size from overflowing. A ROI side below 8 passes here and is
  // refused later by current_map.
  if (r.roi_y < 0 || r.roi_y > src->height || r.roi_x < 0 || r.roi_x > src->width ||
      r.roi_h < 1 || (int64_t)r.roi_y + r.roi_h > src->height || r.roi_w < 1 ||
      (int64_t)r.roi_x + r.roi_w > src->width)
    return ZRK_ERR_PARAM;
  if (h->roi_limit_on == 1 && (r.roi_h > h->roi_limit_h || r.roi_w > h->roi_limit_w))
    return ZRK_ERR_PARAM;
  // The handle holds both parameters in hundredths: 1250 means 12.5.
  const float z = (float)h->params.lens.zoom * 0.01f;
  const float d = (float)h->params.lens.distortion * 0.01f;

  // The map area of the plan: its entry width is the road, its planning size
  // bounds the ROI it can hold.
  Plan plan;
  if (!handle_plan(h, &plan) || plan.lens_map_bits == 0 || !h->lens_map_area)
    return ZRK_ERR_NULL;
  const int32_t bits = plan.lens_map_bits;
  const int32_t w = r.roi_w, hh = r.roi_h;
  const int32_t f = src->format;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PACKED && f != ZRKPREPRO_IMG_PACKED422 &&
      f != ZRK_IMG_RGB_PLANAR && f != ZRK_IMG_NV12)
    return ZRK_ERR_IMG_FORMAT;
  // Pixel pairs (106, 102) and row pairs (102) need even sizes and origins.
  if ((f == ZRKPREPRO_IMG_PACKED422 && (w % 2 != 0 || r.roi_x % 2 != 0)) ||
      (f == ZRK_IMG_NV12 && (w % 2 || hh % 2)))
    return ZRK_ERR_PARAM;
  // need is the size of a packed output plane: 640 x 480 takes 921600 bytes as packed RGB, and
  // 307200 for luma plus 153600 for chroma as NV12.
  const uint64_t bpp = f == ZRK_IMG_RGB_PACKED ? 3 : f == ZRKPREPRO_IMG_PACKED422 ? 2 : 1;
  const uint64_t need = bpp * (uint64_t)w * (uint64_t)hh;
  const int32_t planes = f == ZRK_IMG_RGB_PLANAR ? 3 : f == ZRK_IMG_NV12 ? 2 : 1;
  // This must run before the destination record is rewritten below, since the room comes from its
  // incoming pitch and height. For NV12 chroma a negative value counts as no room.
  for (int32_t k = 0; k < planes; ++k) {
    const uint64_t want = (f == ZRK_IMG_NV12 && k == 1) ? need / 2 : need;
    const uint64_t room = (f == ZRK_IMG_NV12 && k == 1)
                              ? (uint64_t)std::max(dst->pitch[1], 0) * (uint64_t)std::max(dst->height / 2, 0)
                              : geom_plane_room(dst, k);
    if (want > room) return ZRK_ERR_IMG_SIZE;
  }
  // With a side of at most 4095 the largest 16-bit entry is 4094 * 16 = 65504, which stays below
  // the marker 0xFFFF.
  if (bits == 16 && (w >= 4096 || hh >= 4096)) return ZRK_ERR_IMG_SIZE;
  // Only the number of entries counts, as the map is packed for each ROI size: a 400 x 100 ROI
  // fits an area planned for 200 x 200.
  if ((uint64_t)w * (uint64_t)hh > (uint64_t)plan.lens_size.width * (uint64_t)plan.lens_size.height)
    return ZRK_ERR_IMG_SIZE;

  // From here on the record describes the packed result. A caller reusing it for a larger ROI must
  // first restore the pitch and height of its buffer, or the room check will measure the smaller
  // image.
  dst->format = f;
  dst->width = w;
  dst->height = hh;
  dst->pitch[0] = (int32_t)bpp * w;
  if (f == ZRK_IMG_NV12) dst->pitch[1] = w;
  if (f == ZRK_IMG_RGB_PLANAR) dst->pitch[1] = dst->pitch[2] = w;

  // Lay the record where create has not (or laid it for another width).
  ZRKPREPRO_LENS_MAP* m = static_cast<ZRKPREPRO_LENS_MAP*>(h->lens_map_area);
  uint8_t* const expect_x = static_cast<uint8_t*>(h->lens_map_area) + 128;
  const uint64_t plan_area = (uint64_t)plan.lens_size.width * (uint64_t)plan.lens_size.height;
  // The y map's place follows from the planning size, not the ROI, so it stays put when the ROI
  // changes. The formula must agree with map_init, or the record would be laid again and the map
  // rebuilt on every call.
  uint8_t* const expect_y = expect_x + zrk_round128_sat(plan_area * (uint64_t)(bits / 8));
  // Leaving a matching record alone is what lets a built map survive between calls; map_init
  // clears valid and so forces a rebuild.
  if (m->x_map != expect_x || m->y_map != expect_y || m->bits != bits) {
    s = map_init(plan.lens_size, h->lens_map_area, &m, bits);
    if (s != ZRK_OK) return s;
  }
  h->lens_map = m;
  // A named object that lives until the function returns, so it is still in place while the roads
  // called below run.
  const zrkprepro_geom::PoolScope bands(h->pool, h->threads);

  // The format's road on the source view at the ROI (102: the top-left part).
  const float zd[2] = {z, d};
  const ZRK_SIZE size = {w, hh};
  const bool b16 = bits == 16;
  const ptrdiff_t row = (ptrdiff_t)r.roi_y;
  const int32_t* sp = src->pitch;
  const int32_t* dp = dst->pitch;
  auto at = [&](int32_t k) -> const uint8_t* {
    // A missing plane stays null instead of becoming an offset from null, so that the road's plane
    // check can report it.
    if (!src->plane[k]) return nullptr;
    return src->plane[k] + row * sp[k] + (ptrdiff_t)r.roi_x * (ptrdiff_t)bpp;
  };
  switch (f) {
    case ZRK_IMG_MONO8:
      return (b16 ? zrkprepro_lens_u8_map16 : zrkprepro_lens_u8_map32)(at(0), sp[0], dst->plane[0],
                                                                       dp[0], size, zd, m);
    case ZRK_IMG_RGB_PACKED:
      return (b16 ? zrkprepro_lens_c3_map16 : zrkprepro_lens_c3_map32)(at(0), sp[0], dst->plane[0],
                                                                       dp[0], size, zd, m);
    case ZRKPREPRO_IMG_PACKED422:
      return (b16 ? zrkprepro_lens_packed422_map16 : zrkprepro_lens_packed422_map32)(
          at(0), sp[0], dst->plane[0], dp[0], size, zd, m);
    case ZRK_IMG_RGB_PLANAR: {
      const uint8_t* const views[3] = {at(0), at(1), at(2)};
      uint8_t* const outs[3] = {dst->plane[0], dst->plane[1], dst->plane[2]};
      return (b16 ? zrkprepro_lens_planes3_map16 : zrkprepro_lens_planes3_map32)(views, sp, outs,
                                                                                 dp, size, zd, m);
    }
    // The format check above leaves only NV12 here. Its planes are passed from their first byte,
    // so just the ROI's size has an effect.
    default:
      return (b16 ? zrkprepro_lens_semiplanar_map16 : zrkprepro_lens_semiplanar_map32)(
          src->plane[0], sp[0], src->plane[1], sp[1], dst->plane[0], dp[0], dst->plane[1], dp[1],
          size, zd, m);
  }
}

}  // namespace zrkprepro
