// Polar unwrap, fixed-point bilinear path (the SSE4.2 level: callers run it
// only when the CPU has SSE4.2). The sector is classified against
// the image first so that most samples skip clamping. The classification and
// the run bounds are estimates in single precision (radii truncated, rays
// stepped by addition), so every unclamped sample checks that its four pixels
// lie in the plane and falls back to the clamped sampler otherwise: the bytes
// are those of the definition wherever it reads inside the image, and the
// source is never read outside it whatever the sector.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <smmintrin.h>

#include "imaging/leaf/leaf_bands.h"
#include "imaging/leaf/leaf_cpu.h"
#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "support/zrk_status.h"

namespace {

using zrkprepro_geom::fx_blend;

// Slack for the single-precision angle and position tests, so that a value a rounding step below
// zero still counts as on the edge.
constexpr float kEps = 1.1920929e-7f;
constexpr double kPi = 3.14159265358979323846;

// The source plane as the samplers need it; it borrows the pixels and owns nothing.
struct Src {
  const uint8_t* p;
  int32_t pitch;
  ZRK_SIZE size;
  double w1, h1;  // last column and row, exact
};

// trunc toward zero of a float that may be huge, infinite or NaN (NaN gives 0).
inline int64_t sat_trunc(float v) {
  // NaN is the one value unequal to itself. It has to be caught first, since it fails both range
  // tests and converting it to an integer is undefined.
  if (!(v == v)) return 0;
  // The cap is far beyond any 32-bit image size, yet leaves room for callers to add or subtract
  // small margins without overflow.
  if (v > 1.0e12f) return (int64_t)1000000000000LL;
  if (v < -1.0e12f) return -(int64_t)1000000000000LL;
  return (int64_t)v;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint8_t sample_clamped(const Src& s, float x, float y) {
  return zrkprepro_sample_bilinear_fx(s.p, s.pitch, s.size, x, y);
}

// Unclamped sample: columns x0, x0 + 1 and rows y0, y0 + 1. For 0 <= x < w1
// and 0 <= y < h1 this equals the clamped sampler.
inline uint8_t sample_interior(const Src& s, float x, float y) {
  // The limits are compared in double because a float cannot hold every width above 16777216 and
  // could round w1 upwards. A NaN position fails these tests and takes the clamped route.
  if ((double)x >= 0.0 && (double)x < s.w1 && (double)y >= 0.0 && (double)y < s.h1) {
    const int32_t x0 = (int32_t)x, y0 = (int32_t)y;
    return fx_blend(s.p, s.pitch, x, y, x0, y0, x0 + 1, y0 + 1);
  }
  return sample_clamped(s, x, y);
}

// Radius of output row 0: mode 2 starts at the outer radius and goes inwards, the other modes
// start one step beyond the inner radius and go outwards.
inline float first_radius_inside(const ZRKPREPRO_POLAR_SECTOR& q) {
  return q.mode == 2 ? q.r_out : q.r_in + 1.0f;
}

// Both comparisons are strict; the caller widens the interval by kEps so that a sector starting
// exactly at 0 still covers angle 0.
inline bool covered(double l, double u, double theta) { return l < theta && theta < u; }

// Safe box of unclamped samples: [-eps, w - 2 + eps] x [-eps, h - 2 + eps].
inline bool in_safe_box(float x, float y, float xs, float ys) {
  return x >= -kEps && x <= xs && y >= -kEps && y <= ys;
}

// Exit index E of the partial path: where the ray leaves the image, counted
// from the first radius k0 and clamped to [0, H].
int64_t ray_exit(float c, float s, float cx, float cy, ZRK_SIZE size, int64_t k0, int64_t H) {
  // Each axis gives the distance at which the ray x = cx + r c, y = cy - r s meets the edge it is
  // heading for, less k0 to turn the radius into an index.
  const float wf = (float)size.width, hf = (float)size.height, w1 = (float)(size.width - 1);
  float tx, ty;
  // A ray almost parallel to an axis would divide by nearly zero, so it gets no limit from that
  // axis when the centre lies within the image's span, and index 0 when it does not.
  if (c > kEps)
    tx = (w1 - cx) / c - (float)k0;
  else if (c < -kEps)
    tx = -(cx / c) - (float)k0;
  else
    tx = (cx >= 0.0f && cx < wf) ? (float)(H - 1) : 0.0f;
  // Image rows grow downwards, so a positive sine heads for row 0 and a negative one for the last
  // row.
  if (s > kEps)
    ty = cy / s - (float)k0;
  else if (s < -kEps)
    ty = (cy - hf + 1.0f) / s - (float)k0;
  else
    ty = (cy >= 0.0f && cy < hf) ? (float)(H - 1) : 0.0f;
  // The first edge met ends the ray. With cx = 100, width 640, c = 1, s = 0, k0 = 11 and the
  // centre's row inside, tx is 528; for a large H the exclusive end is 527, one index short of the
  // estimate.
  const float m = tx < ty ? tx : ty;
  return clamp64(sat_trunc(m) - 1, 0, H);
}

// Four columns of one row of the tiled loop: positions r cos_j + cx,
// cy - r sin_j as in the scalar formula (no contraction), the blend in 32-bit
// lanes. Lanes outside the interior take the scalar route. Only used when
// every position of the interior times 2048 fits a 32-bit lane.
inline void row_segment_sse(const Src& s, float r, float cx, float cy, const float* cos_t,
                            const float* sin_t, int64_t j0, int64_t j1, uint8_t* row,
                            bool avx2) {
  if (avx2) {
    // Eight columns a step while they lie inside; a group that does not
    // goes column by column.
    while (j0 + 8 <= j1) {
      // Returns the first column not written: either fewer than eight remain, or the group
      // starting there has a position outside the interior.
      j0 = zrkprepro_polar_row_avx2(s.p, s.pitch, s.size, r, cx, cy, cos_t, sin_t, j0, j1, row);
      // Without this test the loop below would write past j1 when the vector routine simply ran
      // out of full groups.
      if (j0 + 8 > j1) break;
      // Finishing the refused group here moves j0 on by eight, which guarantees progress before
      // the vector routine is tried again.
      for (int64_t e = j0 + 8; j0 < e; ++j0)
        row[j0] = sample_interior(s, r * cos_t[j0] + cx, cy - r * sin_t[j0]);
    }
  }
  const __m128 r4 = _mm_set1_ps(r), cx4 = _mm_set1_ps(cx), cy4 = _mm_set1_ps(cy);
  const __m128 zero = _mm_setzero_ps(), k2048 = _mm_set1_ps(2048.0f);
  const __m128 w1 = _mm_set1_ps((float)s.w1), h1 = _mm_set1_ps((float)s.h1);
  const __m128i one = _mm_set1_epi32(1), i2048 = _mm_set1_epi32(2048);
  const __m128i half = _mm_set1_epi32(1 << 21);
  int64_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const __m128 X = _mm_add_ps(_mm_mul_ps(r4, _mm_loadu_ps(cos_t + j)), cx4);
    const __m128 Y = _mm_sub_ps(cy4, _mm_mul_ps(r4, _mm_loadu_ps(sin_t + j)));
    // The ordered comparisons are false for NaN, so such lanes also leave the fast path.
    const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(X, zero), _mm_cmplt_ps(X, w1)),
                                 _mm_and_ps(_mm_cmpge_ps(Y, zero), _mm_cmplt_ps(Y, h1)));
    if (_mm_movemask_ps(ok) != 15) {
      // The already computed positions are reused, one lane at a time; lanes that do lie inside
      // still get the same result from sample_interior.
      alignas(16) float xs[4], ys[4];
      _mm_store_ps(xs, X);
      _mm_store_ps(ys, Y);
      for (int l = 0; l < 4; ++l) row[j + l] = sample_interior(s, xs[l], ys[l]);
      continue;
    }
    const __m128i x0 = _mm_cvttps_epi32(X), y0 = _mm_cvttps_epi32(Y);
    // wl is the weight of the left column in 1/2048 units: X = 10.25 gives 11 * 2048 - 20992 =
    // 1536, or three quarters. wb below is the weight of the lower row, so Y = 4.5 gives 1024.
    const __m128i wl = _mm_sub_epi32(_mm_slli_epi32(_mm_add_epi32(x0, one), 11),
                                     _mm_cvttps_epi32(_mm_mul_ps(X, k2048)));
    const __m128i wb = _mm_sub_epi32(_mm_cvttps_epi32(_mm_mul_ps(Y, k2048)), _mm_slli_epi32(y0, 11));
    alignas(16) int32_t xi[4], yi[4], q[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xi), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(yi), y0);
    // SSE has no gather, so the four neighbours of each lane are fetched singly. The mask test
    // above ensures that column x0 + 1 and row y0 + 1 exist.
    for (int l = 0; l < 4; ++l) {
      const uint8_t* p = s.p + (int64_t)yi[l] * s.pitch + xi[l];
      q[0][l] = p[0];
      q[1][l] = p[1];
      q[2][l] = p[s.pitch];
      q[3][l] = p[(int64_t)s.pitch + 1];
    }
    const __m128i p00 = _mm_load_si128(reinterpret_cast<const __m128i*>(q[0]));
    const __m128i p10 = _mm_load_si128(reinterpret_cast<const __m128i*>(q[1]));
    const __m128i p01 = _mm_load_si128(reinterpret_cast<const __m128i*>(q[2]));
    const __m128i p11 = _mm_load_si128(reinterpret_cast<const __m128i*>(q[3]));
    // Rearranged from p00 * wl + p10 * (2048 - wl) to save a multiply; the result carries 11
    // fraction bits.
    const __m128i top = _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(p00, p10), wl),
                                      _mm_slli_epi32(p10, 11));
    const __m128i bot = _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(p01, p11), wl),
                                      _mm_slli_epi32(p11, 11));
    __m128i v = _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(i2048, wb), top),
                              _mm_mullo_epi32(wb, bot));
    // Two 11-bit weights leave 22 fraction bits, and adding half first rounds to nearest. The
    // largest sum, 255 * 2048 * 2048 + 2^21 = 1071644672, still fits a signed lane.
    v = _mm_srai_epi32(_mm_add_epi32(v, half), 22);
    v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    // Only the low four bytes belong to this group; memcpy stores them without asking for an
    // aligned row pointer.
    const int32_t four = _mm_cvtsi128_si32(v);
    memcpy(row + j, &four, 4);
  }
  // Covers a segment whose length is not a multiple of four; the block width used by the tiled
  // loop is one, so its segments end exactly.
  for (; j < j1; ++j) row[j] = sample_interior(s, r * cos_t[j] + cx, cy - r * sin_t[j]);
}

}  // namespace

extern "C" {

// Decides from the arc's extreme points and the sector's four corners. An extreme point is where
// the outer arc crosses an axis direction; it counts only if the sector covers that angle.
int32_t zrkprepro_polar_classify(ZRK_SIZE src_size, const ZRKPREPRO_POLAR_SECTOR* q) {
  const float cx = q->centre.x, cy = q->centre.y;
  // Mode 1 is tested with one extra unit of outer radius.
  const float R = q->mode == 1 ? q->r_out + 1.0f : q->r_out;
  const float Ri = (float)sat_trunc(R);
  const float a0 = q->start, a1 = q->start + q->range;
  // A negative range sweeps the other way, so the ends are sorted before the coverage tests.
  const float lo = a0 < a1 ? a0 : a1, hi = a0 < a1 ? a1 : a0;
  const double l = (double)(lo - kEps), u = (double)(hi + kEps);
  // Last column that still has a right neighbour: 638 for a width of 640.
  const float Wm = (float)sat_trunc((float)(src_size.width - 2) + kEps);
  const float Hm = (float)sat_trunc((float)(src_size.height - 2) + kEps);
  // out and in record whether some extreme point left the image and whether some other one stayed
  // within it.
  bool out = false, in = false;

  // Angle 0 is the rightmost point of the arc, checked also one turn either way because start and
  // range may run past a full turn. If even this point is left of the image, nothing of the sector
  // can reach it.
  if (covered(l, u, 0.0) || covered(l, u, 2 * kPi) || covered(l, u, -2 * kPi)) {
    const float x = Ri + cx;
    if (x < 0.0f) return ZRKPREPRO_POLAR_OUTSIDE;
    (x > Wm ? out : in) = true;
  }
  // The same test for the leftmost point, at half a turn.
  if (covered(l, u, kPi) || covered(l, u, -kPi) || covered(l, u, 3 * kPi) ||
      covered(l, u, -3 * kPi)) {
    const float x = cx - Ri;
    if (x > Wm) return ZRKPREPRO_POLAR_OUTSIDE;
    (x < -kEps ? out : in) = true;
  }
  // A quarter turn is the topmost point, as y is measured downwards.
  if (covered(l, u, kPi / 2) || covered(l, u, -3 * kPi / 2) || covered(l, u, 5 * kPi / 2)) {
    const float y = cy - Ri;
    if (y > Hm) return ZRKPREPRO_POLAR_OUTSIDE;
    (y < -kEps ? out : in) = true;
  }
  // Three quarters of a turn is the bottommost point.
  if (covered(l, u, 3 * kPi / 2) || covered(l, u, -kPi / 2) || covered(l, u, -5 * kPi / 2)) {
    const float y = cy + Ri;
    if (y < 0.0f) return ZRKPREPRO_POLAR_OUTSIDE;
    (y > Hm ? out : in) = true;
  }

  // The corners combine both end angles with the outer and inner radius.
  const float angles[2] = {lo, hi}, radii[2] = {Ri, q->r_in};
  float xs[4], ys[4];
  for (int i = 0; i < 2; ++i) {
    const float c = cosf(angles[i]), s = sinf(angles[i]);
    for (int k = 0; k < 2; ++k) {
      const float x = radii[k] * c + cx, y = cy - radii[k] * s;
      xs[2 * i + k] = x;
      ys[2 * i + k] = y;
      // A corner can only raise out. It never sets in, so a sector with no covered axis direction
      // is decided by the tests below.
      if (x < -kEps || x > Wm || y < -kEps || y > Hm) out = true;
    }
  }
  if (out && in) return ZRKPREPRO_POLAR_PARTIAL;
  // Four corners beyond the same edge mean that the sector misses the image. This comes after the
  // mixed case, where a bulging arc may enter although its corners do not.
  bool left = true, right = true, above = true, below = true;
  for (int i = 0; i < 4; ++i) {
    left = left && xs[i] < 0.0f;
    right = right && xs[i] > Wm;
    above = above && ys[i] < 0.0f;
    below = below && ys[i] > Hm;
  }
  if (left || right || above || below) return ZRKPREPRO_POLAR_OUTSIDE;
  return out ? ZRKPREPRO_POLAR_PARTIAL : ZRKPREPRO_POLAR_INSIDE;
}

// Walks each column as a ray, stepping X and Y by the cosine and sine, so there is one pair of
// trigonometric calls per column and no table.
void zrkprepro_polar_unwrap_small(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size,
                                  const ZRKPREPRO_POLAR_SECTOR* q) {
  const int64_t W = dst_size.width, H = dst_size.height;
  if (W < 1 || H < 1) return;
  const Src s = {src, src_pitch, src_size, (double)src_size.width - 1, (double)src_size.height - 1};
  const float cx = q->centre.x, cy = q->centre.y;
  const float r_first = first_radius_inside(*q);
  const float sigma = q->mode == 2 ? -1.0f : 1.0f;
  // The end angle itself is not sampled: a range of 2 over 4 columns gives offsets 0, 0.5, 1 and
  // 1.5.
  const float step = q->range / (float)W;
  float a = q->start;
  for (int64_t j = 0; j < W; ++j, a += step) {
    const float c = cosf(a), sn = sinf(a);
    float X = r_first * c + cx, Y = cy - r_first * sn;
    const float dx = c * sigma, dy = sn * sigma;
    for (int64_t k = 0; k < H; ++k) {
      // Output rows are packed at W bytes with no pitch of their own.
      dst[k * W + j] = sample_interior(s, X, Y);
      X += dx;
      Y -= dy;
    }
  }
}

void zrkprepro_polar_unwrap_tiled(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size,
                                  const ZRKPREPRO_POLAR_SECTOR* q, void* scratch,
                                  uint64_t scratch_bytes) {
  const int64_t W = dst_size.width, H = dst_size.height;
  if (W < 1 || H < 1) return;
  const Src s = {src, src_pitch, src_size, (double)src_size.width - 1, (double)src_size.height - 1};
  const float cx = q->centre.x, cy = q->centre.y;
  const float r_first = first_radius_inside(*q);
  const float sigma = q->mode == 2 ? -1.0f : 1.0f;
  const float step = q->range / (float)W;

  // The table is two float arrays of W entries, so 1000 columns need 8000 bytes. A null,
  // misaligned or short scratch is not an error; it selects the loop without a table.
  const bool table = scratch && ((uintptr_t)scratch & 3) == 0 &&
                     scratch_bytes / 8 >= (uint64_t)W;
  if (!table) {
    // Same positions column by column; only the cache behaviour differs.
    float a = q->start;
    for (int64_t j = 0; j < W; ++j, a += step) {
      const float c = cosf(a), sn = sinf(a);
      float r = r_first;
      for (int64_t k = 0; k < H; ++k, r += sigma)
        dst[k * W + j] = sample_interior(s, r * c + cx, cy - r * sn);
    }
    return;
  }
  float* cos_t = static_cast<float*>(scratch);
  // The sines follow the cosines directly in the same scratch block.
  float* sin_t = cos_t + W;
  // The angles accumulate, so they are stepped here; their cosines and sines
  // are taken by the bands, each for its own columns (sin_t holds the angles
  // until then).
  float a = q->start;
  // Repeated addition gives the same rounded angles as the loop without a table; start + j * step
  // could differ in the last bit and change pixels.
  for (int64_t j = 0; j < W; ++j, a += step) sin_t[j] = a;
  // Must run exactly once per column, because it overwrites the angle with its sine; a second pass
  // would take the sine of a sine.
  auto trig = [&](int64_t j0, int64_t j1) {
    for (int64_t j = j0; j < j1; ++j) {
      const float t = sin_t[j];
      cos_t[j] = cosf(t);
      sin_t[j] = sinf(t);
    }
  };
  // W = 1000 gives blocks of 64 columns: 15 blocks cover 0 to 959 and the remaining 40 are handled
  // after the bands.
  const int64_t B = zrkprepro_polar_block_width((int32_t)(W > 0x7fffffff ? 0x7fffffff : W));
  const int64_t blocks = W / B;
  // The leftover columns belong to no band, so their trigonometry is done here.
  trig(blocks * B, W);
  // Lanes hold x * 2048 and the blend of in-range weights in 32 bits.
  const bool lanes = src_size.width <= (1 << 20) && src_size.height <= (1 << 20);
  // Besides the processor level, the plane must fit signed 32-bit offsets, as the eight-column
  // routine computes y * pitch + x in 32-bit gather lanes.
  const bool avx2 =
      lanes && zrk_leaf_levels().avx == 2 && (int64_t)src_pitch * src_size.height <= INT32_MAX;
  // Column blocks in bands: each block writes its own columns of every row.
  zrkprepro_geom::geom_rows((int32_t)blocks, H * B, [&](int32_t b0, int32_t b1) {
    // Each band touches only its own table entries and output columns, so bands do not depend on
    // each other's order.
    trig(b0 * B, b1 * B);
    for (int64_t b = b0; b < b1; ++b) {
      const int64_t j0 = b * B;
      // The radius restarts for every block and is stepped by addition, giving each row the same r
      // in all blocks.
      float r = r_first;
      for (int64_t k = 0; k < H; ++k, r += sigma) {
        uint8_t* row = dst + k * W;
        if (lanes) {
          row_segment_sse(s, r, cx, cy, cos_t, sin_t, j0, j0 + B, row, avx2);
          continue;
        }
        for (int64_t j = j0; j < j0 + B; ++j)
          row[j] = sample_interior(s, r * cos_t[j] + cx, cy - r * sin_t[j]);
      }
    }
  });
  // Leftover columns right of the last full block, row by row with the same radius steps.
  float r = r_first;
  for (int64_t k = 0; k < H; ++k, r += sigma) {
    uint8_t* row = dst + k * W;
    for (int64_t j = blocks * B; j < W; ++j)
      row[j] = sample_interior(s, r * cos_t[j] + cx, cy - r * sin_t[j]);
  }
}

void zrkprepro_polar_unwrap_inside(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   uint8_t* dst, ZRK_SIZE dst_size,
                                   const ZRKPREPRO_POLAR_SECTOR* q, void* scratch,
                                   uint64_t scratch_bytes) {
  // The choice can affect bytes as well as speed: the small path accumulates X and Y, while the
  // tiled one multiplies the radius anew for each row, so rounding may differ. Moving these limits
  // may move pixels.
  if (dst_size.width < 600 && dst_size.height < 100)
    zrkprepro_polar_unwrap_small(src, src_pitch, src_size, dst, dst_size, q);
  else
    zrkprepro_polar_unwrap_tiled(src, src_pitch, src_size, dst, dst_size, q, scratch,
                                 scratch_bytes);
}

void zrkprepro_polar_ray_range_inside(ZRK_SIZE src_size, ZRK_POINT_F centre, float c, float s,
                                      int64_t k0, int64_t H, int64_t* entry, int64_t* exit) {
  *entry = 0;
  *exit = ray_exit(c, s, centre.x, centre.y, src_size, k0, H);
}

void zrkprepro_polar_ray_range_outside(ZRK_SIZE src_size, ZRK_POINT_F centre, ZRK_POINT_F first,
                                       float c, float s, int64_t k0, int64_t H, int64_t* entry,
                                       int64_t* exit) {
  const float cx = centre.x, cy = centre.y, X = first.x, Y = first.y;
  const float w1 = (float)(src_size.width - 1), h1 = (float)(src_size.height - 1);
  float ex = 0.0f, ey = 0.0f;
  // Only an axis on which the first point lies outside delays the entry; the other keeps 0.
  if (X < 0.0f)
    ex = -(cx / c) - (float)k0;
  else if (X > w1)
    ex = (w1 - cx) / c - (float)k0;
  if (Y < 0.0f)
    ey = cy / s - (float)k0;
  else if (Y > h1)
    ey = (cy - (float)src_size.height + 1.0f) / s - (float)k0;
  // The ray is inside once it has crossed both limits, so the later crossing counts. With cx =
  // -50, c = 1 and k0 = 11, ex is 39 and the entry becomes 42, three indices past the estimated
  // edge.
  const float m = ex > ey ? ex : ey;
  *entry = clamp64(sat_trunc(m) + 3, 0, H);
  *exit = ray_exit(c, s, cx, cy, src_size, k0, H);
}

// The position is re-derived at the start of every full 64-index block so
// that the stepping error stays bounded.
void zrkprepro_polar_run_interior(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* out, ptrdiff_t out_step, int64_t t0, int64_t t1,
                                  float r_first, float c, float s, ZRK_POINT_F centre, float* x,
                                  float* y) {
  const Src sp = {src, src_pitch, src_size, (double)src_size.width - 1,
                  (double)src_size.height - 1};
  const float cx = centre.x, cy = centre.y;
  float X = *x, Y = *y;
  // Run length rounded down to a multiple of four, or 0 for an empty run; it bounds which 64-index
  // blocks count as full.
  const int64_t n4 = t1 > t0 ? (t1 - t0) & ~(int64_t)3 : 0;
  for (int64_t t = t0; t < t1; ++t, X += c, Y -= s) {
    const int64_t off = t - t0;
    // For t0 = 10 and t1 = 150 the position is derived afresh at offsets 0 and 64. Offset 128 has
    // no full block left, so the last 12 samples go on by addition, and a run under 64 keeps the
    // caller's position throughout.
    if ((off & 63) == 0 && off + 64 <= n4) {
      const float r = (float)t + r_first;
      X = r * c + cx;
      Y = cy - r * s;
    }
    // t is the walk index from the first radius, not from t0, and a negative out_step writes
    // upwards.
    out[t * out_step] = sample_interior(sp, X, Y);
  }
  *x = X;
  *y = Y;
}

// Each column is one ray cut into stretches: zeros before the image, clamped samples near the
// entry, the interior run, clamped samples near the exit, zeros again. Every index from 0 to H - 1
// is written once.
void zrkprepro_polar_unwrap_partial(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                    uint8_t* dst, ZRK_SIZE dst_size,
                                    const ZRKPREPRO_POLAR_SECTOR* q) {
  const int64_t W = dst_size.width, H = dst_size.height;
  if (W < 1 || H < 1) return;
  const Src s = {src, src_pitch, src_size, (double)src_size.width - 1, (double)src_size.height - 1};
  const float cx = q->centre.x, cy = q->centre.y;
  const float w1 = (float)(src_size.width - 1), h1 = (float)(src_size.height - 1);
  const float xs = (float)(src_size.width - 2) + kEps, ys = (float)(src_size.height - 2) + kEps;
  // Mode 2 also starts at its smallest radius: r_out = 50 and H = 40 give 11, and t = 39 reaches
  // 50, which lands in row 0.
  const float r_first = q->mode == 2 ? (q->r_out - (float)H) + 1.0f : q->r_in + 1.0f;
  // The whole part of the first radius, subtracted when edge distances are turned into indices.
  const int64_t k0 = sat_trunc(r_first);
  const float step = q->range / (float)W;
  // Walk index t in order of growing radius: mode 2 walks the rows upwards.
  const ptrdiff_t out_step = q->mode == 2 ? -(ptrdiff_t)W : (ptrdiff_t)W;
  // Columns in bands; a band's first angle is stepped up to it as one pass does.
  zrkprepro_geom::geom_rows((int32_t)W, H, [&](int32_t jb, int32_t je) {
    float a = q->start;
    // Repeats the additions instead of multiplying, so the angles do not depend on how the columns
    // were split into bands.
    for (int64_t j = 0; j < jb; ++j) a += step;
    for (int64_t j = jb; j < je; ++j, a += step) {
      // In mode 2 index 0 is the bottom row, and the negative step climbs from there.
      uint8_t* out = dst + (q->mode == 2 ? (H - 1) * W : 0) + j;
      auto at = [&](int64_t t) -> uint8_t& { return out[t * out_step]; };
      const float c = cosf(a), sn = sinf(a);
      float X = r_first * c + cx, Y = cy - r_first * sn;
      const bool first_in = X >= -kEps && X <= w1 && Y >= -kEps && Y <= h1;
      int64_t S, E;
      if (first_in)
        zrkprepro_polar_ray_range_inside(src_size, q->centre, c, sn, k0, H, &S, &E);
      else
        zrkprepro_polar_ray_range_outside(src_size, q->centre, ZRK_POINT_F{X, Y}, c, sn, k0, H, &S,
                                          &E);
      // The ray leaves one axis before it has entered the other, so it misses the image and the
      // column is black. A ray starting inside has S = 0 and cannot meet this case.
      if (!first_in && E < S) {
        for (int64_t t = 0; t < H; ++t) at(t) = 0;
        continue;
      }
      int64_t t = 0;
      // The entry is an estimate, so up to five samples before it are taken with clamping: S = 20
      // zeroes indices 0 to 14 and samples 15 to 19.
      const int64_t z = S - 5 > 0 ? S - 5 : 0;
      // X and Y advance even while zeros are written, since the later stretches continue from
      // them.
      for (; t < z; ++t, X += c, Y -= sn) at(t) = 0;
      for (; t < S; ++t, X += c, Y -= sn) at(t) = sample_clamped(s, X, Y);
      // If the estimate came too early, clamping continues until the position has really reached
      // the safe box.
      for (; t < E && !in_safe_box(X, Y, xs, ys); ++t, X += c, Y -= sn)
        at(t) = sample_clamped(s, X, Y);
      if (t < E) {
        zrkprepro_polar_run_interior(src, src_pitch, src_size, out, out_step, t, E, r_first, c, sn,
                                     q->centre, &X, &Y);
        // The run has left X and Y at the position for index E, so the index is brought level with
        // them.
        t = E;
      }
      // E was set slightly short, so this extends the run for as long as the position itself is
      // still inside.
      for (; t < H && in_safe_box(X, Y, xs, ys); ++t, X += c, Y -= sn)
        at(t) = sample_interior(s, X, Y);
      // At most five clamped samples soften the exit, mirroring the entry; the rest of the column
      // is zero.
      for (int n = 0; t < H && n < 5; ++t, ++n, X += c, Y -= sn) at(t) = sample_clamped(s, X, Y);
      for (; t < H; ++t) at(t) = 0;
    }
  });
}

// Entry that picks the path: wholly inside, partly inside, or a black image when the sector misses
// the source. An empty destination returns untouched.
void zrkprepro_polar_unwrap_sse42(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size, float r_out, float r_in,
                                  ZRK_POINT_F centre, float start, float range, int32_t mode,
                                  void* scratch, uint64_t scratch_bytes) {
  const int64_t W = dst_size.width, H = dst_size.height;
  if (W < 1 || H < 1) return;
  // Filled by position, so the order must follow the struct: centre, outer radius, inner radius,
  // start, range, mode.
  const ZRKPREPRO_POLAR_SECTOR q = {centre, r_out, r_in, start, range, mode};
  // An empty source is treated as missed before classification, so no sampler sees it.
  const int32_t cls = src_size.width < 1 || src_size.height < 1
                          ? ZRKPREPRO_POLAR_OUTSIDE
                          : zrkprepro_polar_classify(src_size, &q);
  if (cls == ZRKPREPRO_POLAR_INSIDE)
    zrkprepro_polar_unwrap_inside(src, src_pitch, src_size, dst, dst_size, &q, scratch,
                                  scratch_bytes);
  else if (cls == ZRKPREPRO_POLAR_PARTIAL)
    zrkprepro_polar_unwrap_partial(src, src_pitch, src_size, dst, dst_size, &q);
  else
    memset(dst, 0, (size_t)(W * H));
}

// Forwards its arguments unchanged; row_order becomes the mode, where 2 puts the outer radius in
// row 0.
void zrkprepro_polar_bilinear_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size, float r_outer, float r_inner,
                                  ZRK_POINT_F centre, float start, float range, int32_t row_order,
                                  void* scratch, uint64_t scratch_bytes) {
  zrkprepro_polar_unwrap_sse42(src, src_pitch, src_size, dst, dst_size, r_outer, r_inner, centre,
                               start, range, row_order, scratch, scratch_bytes);
}

}  // extern "C"
