// Rotated-box crop against a plain reference written here: the same single
// precision geometry and position chains, the 1/2048 fixed-point sample, the
// right-angle pixel maps and border rules, without strips, row chunks or
// unrolling. Exact agreement is expected; an independent double-precision
// bilinear bounds the interpolated values within one grey level. Requests
// outside the fast path must give the generic crop's bytes. Destinations
// (exactly W x H) and work areas (exactly the table size) sit right before a
// guard page; sources are exact-size heap blocks, so the asan build sees a
// read on either side of the plane.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "grading/analysis/symverify_crop.h"
#include "testkit/guard_buffer.h"
#include "support/crop/crop_rotated.h"

namespace {

using zrk_test::GuardBuffer;

// Lowest coordinate that passes the inside test and, when filling, the interpolation test, so a
// coordinate of exactly 0 fails both. It is also the tolerance, in degrees, for a whole angle.
constexpr float kEdge = 1.1920929e-07f;
constexpr float kHalfPi = 1.57079637f;
// Angles in single precision that the crop takes for whole quarter turns
// (3 x kHalfPi, for one, is not: it lands 2e-5 degrees off 270).
const float kQuarterAngles[] = {0.0f,
                                kHalfPi,
                                (float)M_PI,
                                (float)(1.5 * M_PI),
                                (float)(-M_PI_2),
                                (float)(-M_PI),
                                (float)(2.5 * M_PI)};
// Quarter turn for each entry of kQuarterAngles, index by index, so the two must be kept in step.
// Angles wrap first: -pi/2 is 270 degrees, turn 3, and 2.5 pi is 450 - 360 = 90 degrees, turn 1.
const int kQuarterOf[] = {0, 1, 2, 3, 3, 2, 1};

// Random source plane. The last row has no padding, so the block ends at the final pixel. The
// padding between rows holds random bytes too, so taking it for pixels would change a result. at
// and set do not check their coordinates.
struct Src {
  int w, h, pitch;
  std::vector<uint8_t> px;  // exactly (h - 1) * pitch + w bytes

  Src(int w_, int h_, int pad, uint32_t seed) : w(w_), h(h_), pitch(w_ + pad) {
    px.resize((size_t)(h - 1) * pitch + w);
    std::mt19937 rng(seed);
    for (auto& b : px) b = (uint8_t)rng();
  }
  uint8_t at(int64_t x, int64_t y) const { return px[(size_t)(y * pitch + x)]; }
  void set(int64_t x, int64_t y, uint8_t v) { px[(size_t)(y * pitch + x)] = v; }
  ZRK_SIZE size() const { return {w, h}; }
};

ZRK_ROTATED_RECT box(float cx, float cy, float bw, float bh, float a) {
  return {cx, cy, bw, bh, a};
}

// trunc(v + 0.5), -1 where the crop gives an empty result.
int64_t extent(float v) {
  // Both tests are negated so that NaN is refused along with negative sides. 0.4 gives 0, 2.5
  // gives 3, and 3e9 gives -1 because the limit is 2^31.
  if (!(v >= 0.0f) || !(v + 0.5f < 2147483648.0f)) return -1;
  return (int64_t)(v + 0.5f);
}

// Bytes of the output the crop may write: 0 for an empty crop.
size_t output_bytes(const ZRK_ROTATED_RECT& b) {
  const int64_t ow = extent(b.width), oh = extent(b.height);
  // The product is taken in 64 bits so that it cannot wrap: 70000 x 70000 is 4.9e9, above the
  // 32-bit limit, and counts as empty.
  if (ow < 0 || oh < 0 || (uint64_t)ow * (uint64_t)oh > 0xFFFFFFFFull) return 0;
  return (size_t)(ow * oh);
}

// Moves the centre (keeping it on the plane) so that corner 0 lands on a
// whole pixel at quarter turn q: c0 is (cx - w/2, cy - h/2), (cx + h/2,
// cy - w/2), (cx + w/2, cy + h/2) or (cx - h/2, cy + w/2).
// False when no such centre lies on the plane.
bool snap_centre(ZRK_ROTATED_RECT& b, int q, int w, int h) {
  // At odd quarter turns the box lies on its side, so the height sets the x offset of corner 0 and
  // the width the y offset.
  const float fx = (q & 1) ? b.height * 0.5f : b.width * 0.5f;
  const float fy = (q & 1) ? b.width * 0.5f : b.height * 0.5f;
  auto snap = [](float c, float half, int extent) {
    // Gives the centre the same fraction as the half side, so that their sum and difference are
    // whole: centre 10.7 with half side 2.5 becomes 10.5, and the corner 8 or 13.
    float v = std::floor(c) + (half - std::floor(half));
    if (v > (float)(extent - 1)) v -= 1.0f;
    if (v < 0.0f) v += 1.0f;
    return v;
  };
  b.center_x = snap(b.center_x, fx, w);
  b.center_y = snap(b.center_y, fy, h);
  // A plane one pixel wide only allows centre 0. A box whose half side ends in .5 needs a centre
  // of .5 there, so the snap fails and the caller must not use b.
  return b.center_x >= 0.0f && b.center_x <= (float)(w - 1) && b.center_y >= 0.0f &&
         b.center_y <= (float)(h - 1);
}

// Largest float strictly under n; a plain cast returns n itself or, for a large n, may round above
// it. Clamping to below(w - 1) keeps the truncated column at w - 2 or less, so the column to its
// right still exists.
float below(int64_t n) {
  float f = (float)n;
  while ((double)f >= (double)n) f = nextafterf(f, -INFINITY);
  return f;
}

// ---- reference --------------------------------------------------------------

struct Reference {
  // Held by reference, so the Src must outlive this object.
  const Src& s;
  int border;
  uint8_t fill;
  uint32_t W = 0, H = 0;
  // c0 is where output pixel (0, 0) samples the source, u the step to the next column and v the
  // step to the next row.
  float c0x, c0y, ux, uy, vx, vy;
  ZRK_POINT_F corner[4];
  bool inside = true;
  int quarter = -1;  // right-angle path taken
  std::vector<uint8_t> out;

  // The constructor does the whole crop, so out, inside and quarter are final once it returns.
  Reference(const Src& src, const ZRK_ROTATED_RECT& b, int border_mode, uint8_t fill_value)
      : s(src), border(border_mode), fill(fill_value) {
    // A -1 from extent would turn into 4294967295 here, so only boxes whose sides extent accepts
    // may be passed in.
    W = (uint32_t)extent(b.width);
    H = (uint32_t)extent(b.height);
    const float c = cosf(b.angle), sn = sinf(b.angle);
    ux = c, uy = sn, vx = -sn, vy = c;
    // The centre minus half the width along u and half the height along v. Keep these float
    // expressions as grouped: another order can change the last bit of a position, and with it a
    // sampled byte.
    c0x = b.center_x - (b.width * 0.5f) * c + sn * (b.height * 0.5f);
    c0y = b.center_y - (b.width * 0.5f) * sn - (b.height * 0.5f) * c;
    corner[0] = {c0x, c0y};
    corner[1] = {c0x + b.width * c, c0y + b.width * sn};
    // Corners 2 and 3 are corners 0 and 1 mirrored through the centre. All four come from the
    // unrounded sides, not from W and H.
    corner[2] = {2.0f * b.center_x - corner[0].x, 2.0f * b.center_y - corner[0].y};
    corner[3] = {2.0f * b.center_x - corner[1].x, 2.0f * b.center_y - corner[1].y};
    // One corner off the limits is enough to make the box partial. A width of 30 puts the upper
    // limit at 28.9, and a NaN corner fails as well.
    for (const auto& k : corner)
      inside = inside && k.x >= kEdge && k.x <= (float)(s.w - 1) - 0.1f && k.y >= kEdge &&
               k.y <= (float)(s.h - 1) - 0.1f;
    // Degrees, wrapped into one turn. An angle such as -3e38 overflows to infinity here and d ends
    // as NaN, which fails the comparisons below and leaves quarter at -1.
    float d = b.angle / 0.017453292f;
    d = d - truncf(d / 360.0f) * 360.0f;
    if (d < 0.0f) d += 360.0f;
    auto whole = [](float v) {
      // Accepts values within about 0.001 of a whole number from either side: 7.9995 has the
      // fraction 0.9995, which becomes -0.0005.
      float f = v - truncf(v);
      if (f > 0.999f)
        f -= 1.0f;
      else if (f < -0.001f)
        f += 1.0f;
      return f >= -0.001f && f <= 0.001f;
    };
    // Truncation makes the tolerance one-sided: an angle a hair below 90 truncates to 89 and is
    // interpolated. The corner must be whole too, so an upright box with a half-pixel corner also
    // takes the general path.
    const float td = truncf(d);
    if (fabsf(d - td) < kEdge && whole(c0x) && whole(c0y) &&
        (td == 0.0f || td == 90.0f || td == 180.0f || td == 270.0f))
      quarter = (int)(td / 90.0f);
    out.assign((size_t)W * H, 0);
    if (quarter >= 0)
      right_angle();
    else
      general();
  }

  uint8_t& o(int64_t i, int64_t j) { return out[(size_t)(j * W + i)]; }

  void right_angle() {
    float mx = corner[0].x, my = corner[0].y;
    for (const auto& k : corner) mx = std::min(mx, k.x), my = std::min(my, k.y);
    // Top-left pixel of the copied block, whichever corner c0 is at this turn.
    const int64_t xmin = (int64_t)std::round(mx), ymin = (int64_t)std::round(my);
    const bool replicate = border == 2 && !inside;
    for (int64_t j = 0; j < H; ++j)
      for (int64_t i = 0; i < W; ++i) {
        int64_t x, y;
        switch (quarter) {
          case 0:
            x = xmin + i, y = ymin + j;
            break;
          case 1:
            // Output columns run down the source and output rows from right to left: with xmin 18
            // and H 4, row 0 reads column 21 and row 3 column 18.
            x = xmin + H - 1 - j, y = ymin + i;
            break;
          case 2:
            x = xmin + W - 1 - i, y = ymin + H - 1 - j;
            break;
          default:
            x = xmin + j, y = ymin + W - 1 - i;
            break;
        }
        if (x >= 0 && x < s.w && y >= 0 && y < s.h)
          o(i, j) = s.at(x, y);
        else if (replicate)
          o(i, j) = s.at(std::clamp<int64_t>(x, 0, s.w - 1), std::clamp<int64_t>(y, 0, s.h - 1));
        else
          o(i, j) = fill;
      }
  }

  uint8_t bilinear(float x, float y) const {
    // The crop's guard against drifting positions (a no-op for the rest).
    x = std::min(std::max(x, 0.0f), below(s.w - 1));
    y = std::min(std::max(y, 0.0f), below(s.h - 1));
    const int64_t ix = (int64_t)x, iy = (int64_t)y;
    // Fraction in steps of 1/2048, rounded down: x 6.5 gives 13312 - 12288 = 1024. Scaling by a
    // power of two is exact in float, so only the cast drops bits.
    const uint64_t fx = (uint64_t)((int64_t)(2048.0f * x) - 2048 * ix);
    const uint64_t fy = (uint64_t)((int64_t)(2048.0f * y) - 2048 * iy);
    // The four weights add up to 2048 x 2048 = 2^22. Adding half of that, 2097152, before the
    // shift rounds to nearest, and a flat area of 255 stays 255.
    const uint64_t v = (2048 - fy) * ((2048 - fx) * s.at(ix, iy) + fx * s.at(ix + 1, iy)) +
                       fy * ((2048 - fx) * s.at(ix, iy + 1) + fx * s.at(ix + 1, iy + 1)) + 2097152;
    return (uint8_t)(v >> 22);
  }

  bool interior(float x, float y) const {
    // Replication accepts 0 itself and filling does not, so a sample at exactly x 0 gets the fill
    // value. The upper limit is w - 2 because interpolation also reads the next column and row.
    const float lo = border == 2 ? 0.0f : kEdge;
    return x >= lo && x <= (float)(s.w - 2) && y >= lo && y <= (float)(s.h - 2);
  }

  uint8_t border_value(float x, float y) const {
    if (border != 2) return fill;
    // Each axis is settled on its own. Past w - 2 the last column is taken, not the nearest one:
    // with w 3, x 1.4 reads column 2.
    const int64_t c = x < 0.0f ? 0 : x > (float)(s.w - 2) ? s.w - 1 : (int64_t)(x + 0.5f);
    const int64_t r = y < 0.0f ? 0 : y > (float)(s.h - 2) ? s.h - 1 : (int64_t)(y + 0.5f);
    return s.at(c, r);
  }

  void general() {
    // W - 1 is unsigned and would wrap for an empty row.
    if (W == 0) return;
    float sx = c0x, sy = c0y;
    // The row end comes from a multiplication, the pixels from the row start by repeated addition,
    // so the two chains can differ in their last bits. Which pixel uses which chain is therefore
    // part of the expected result.
    float ex = c0x + (float)(W - 1) * ux, ey = c0y + (float)(W - 1) * uy;
    for (int64_t j = 0; j < H; ++j) {
      float px = sx, py = sy;
      if (inside) {
        for (int64_t i = 0; i < W; ++i, px += ux, py += uy) o(i, j) = bilinear(px, py);
      } else {
        int64_t a = 0;
        // Writes border pixels up to the first interior sample, a. If there is none, this loop has
        // already finished the row.
        for (; a < W && !interior(px, py); ++a, px += ux, py += uy) o(a, j) = border_value(px, py);
        if (a < W) {
          float qx = ex, qy = ey;
          int64_t b = W - 1;
          // Walks back from the row end to the last interior sample, b. A row is a straight line
          // across a rectangle, so the samples between a and b need no test.
          for (; b > a && !interior(qx, qy); --b, qx -= ux, qy -= uy)
            o(b, j) = border_value(qx, qy);
          // b and b - 1 are sampled on the chain from the row end, the rest on the chain from the
          // start. With a == b there is one interior pixel, and b - 1 already holds its border
          // value or does not exist.
          o(b, j) = bilinear(qx, qy);
          if (b - 1 >= a) o(b - 1, j) = bilinear(qx - ux, qy - uy);
          for (int64_t i = a; i <= b - 2; ++i, px += ux, py += uy) o(i, j) = bilinear(px, py);
        }
      }
      // Row starts and ends advance by addition as well, so rounding carries over from row to row;
      // computing a row directly from j could give other bytes.
      sx += vx, sy += vy, ex += vx, ey += vy;
    }
  }
};

// ---- running the crop -------------------------------------------------------

struct Result {
  std::vector<uint8_t> px;
  // These start values show up in the comparison when the crop does not write its size or partial
  // result.
  ZRKSYMBOLVERIFY_CROP_SIZE size{0xDEAD, 0xBEEF};
  uint32_t partial = 77;
};

enum class Mem { kGuard, kHeap, kNoWork };

// dst holds exactly the W x H bytes the box asks for and work exactly the
// table size: before guard pages, or as exact heap blocks for asan.
Result run(const Src& s, const ZRK_ROTATED_RECT& b, int interp, int border, uint8_t fill,
           Mem mem = Mem::kGuard) {
  const size_t n = output_bytes(b);
  uint64_t table = 0;
  symverify_line_table_size(s.size(), &table);
  Result r;
  if (mem == Mem::kHeap) {
    std::vector<uint8_t> dst(n, 0xEE), work((size_t)table);
    symverify_crop_rotated(s.px.data(), s.pitch, s.size(), dst.data(), &r.size, b, interp, border,
                           fill, &r.partial, work.data());
    r.px = dst;
  } else {
    GuardBuffer dst(n), work((size_t)table);
    // A pixel the crop leaves out keeps 0xEE and fails against the reference, unless that very
    // byte is expected there.
    memset(dst.data(), 0xEE, n);
    symverify_crop_rotated(s.px.data(), s.pitch, s.size(), dst.data(), &r.size, b, interp, border,
                           fill, &r.partial, mem == Mem::kNoWork ? nullptr : work.data());
    // Copied while dst still exists; the guard buffer ends with this block.
    r.px.assign(dst.data(), dst.data() + n);
  }
  return r;
}

Result run_generic(const Src& s, const ZRK_ROTATED_RECT& b, int interp, int border, uint8_t fill) {
  // Same 0xEE start as in run, so bytes that neither crop writes compare equal.
  std::vector<uint8_t> dst(output_bytes(b), 0xEE);
  ZRKCNN_CROP_SIZE sz{0, 0};
  int32_t flag = 0;
  zrkcnn_crop_rotated(s.px.data(), s.pitch, s.size(), dst.data(), &sz, b, interp, border, fill,
                      &flag);
  Result r;
  r.px = dst;
  r.size = {sz.width, sz.height};
  r.partial = (uint32_t)flag;
  return r;
}

::testing::AssertionResult same(const Result& got, const Reference& want) {
  if (got.size.width != want.W || got.size.height != want.H)
    return ::testing::AssertionFailure() << "size " << got.size.width << " x " << got.size.height
                                         << ", want " << want.W << " x " << want.H;
  // partial follows from the corners alone, also at right angles; it does not tell whether a
  // border pixel was written.
  if (got.partial != (want.inside ? 0u : 1u))
    return ::testing::AssertionFailure() << "partial " << got.partial;
  for (size_t k = 0; k < want.out.size(); ++k)
    if (got.px[k] != want.out[k])
      return ::testing::AssertionFailure()
             << "pixel (" << k % want.W << ", " << k / want.W << ") " << (int)got.px[k] << ", want "
             << (int)want.out[k] << (want.quarter >= 0 ? " (right angle)" : "");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same(const Result& got, const Result& want) {
  if (got.size.width != want.size.width || got.size.height != want.size.height)
    return ::testing::AssertionFailure()
           << "size " << got.size.width << " x " << got.size.height << ", want " << want.size.width
           << " x " << want.size.height;
  if (got.partial != want.partial) return ::testing::AssertionFailure() << "partial differs";
  if (got.px != want.px) return ::testing::AssertionFailure() << "pixels differ";
  return ::testing::AssertionSuccess();
}

// Interpolation is fixed at 2. The box is evaluated once but the other arguments several times, so
// pass those without side effects.
#define EXPECT_CROP(s, b, border, fill)                                                 \
  do {                                                                                  \
    const ZRK_ROTATED_RECT bx_ = (b);                                                   \
    const Reference ref_((s), bx_, (border), (fill));                                   \
    EXPECT_TRUE(same(run((s), bx_, 2, (border), (fill)), ref_))                         \
        << "box " << bx_.center_x << ", " << bx_.center_y << ", " << bx_.width << " x " \
        << bx_.height << ", angle " << bx_.angle << ", border " << (border);            \
  } while (0)

// ---- sizes, bounds and blocks -----------------------------------------------

TEST(SymverifyCrop, LineTableSize) {
  // The figures follow 128 x (longer side / 4 + 1) in whole-number division, with negative sides
  // taken as 0: 100 gives 26 x 128 = 3328. The INT32_MAX row needs 64-bit arithmetic.
  const struct {
    ZRK_SIZE size;
    uint64_t bytes;
  } cases[] = {{{1, 1}, 128},     {{3, 2}, 128},      {{4, 1}, 256},
               {{100, 50}, 3328}, {{50, 100}, 3328},  {{0, 0}, 128},
               {{-5, -7}, 128},   {{1000, 1}, 32128}, {{INT32_MAX, 1}, 68719476736ull}};
  for (const auto& c : cases) {
    uint64_t got = 0;
    symverify_line_table_size(c.size, &got);
    EXPECT_EQ(got, c.bytes) << c.size.width << " x " << c.size.height;
  }
}

TEST(SymverifyCrop, SpanBounds) {
  // A span of n pixels from start is cut into the parts before, on and after 0 .. extent - 1,
  // which add up to n. Start 7, n 5, extent 10 has 7, 8, 9 on the plane and 10, 11 after it.
  const struct {
    int64_t start, n, extent, before, on, after;
  } cases[] = {
      {0, 5, 10, 0, 5, 0},    {3, 5, 10, 0, 5, 0},  {7, 5, 10, 0, 3, 2},  {-2, 5, 10, 2, 3, 0},
      {-3, 20, 10, 3, 10, 7}, {-8, 5, 10, 5, 0, 0}, {12, 5, 10, 0, 0, 5}, {10, 5, 10, 0, 0, 5},
      {-5, 5, 10, 5, 0, 0},   {0, 0, 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ZRKSYMBOLVERIFY_CROP_BOUNDS b, t;
    symverify_crop_bounds(c.start, 1, (uint32_t)c.n, 3, {(int32_t)c.extent, 4}, &b);
    EXPECT_EQ(b.x.before, c.before) << c.start << " " << c.n;
    EXPECT_EQ(b.x.on, c.on) << c.start << " " << c.n;
    EXPECT_EQ(b.x.after, c.after) << c.start << " " << c.n;
    EXPECT_EQ(b.y.before + b.y.on + b.y.after, 3);
    EXPECT_EQ(b.y.on, 3);
    // The transposed form spans out_h columns and out_w rows.
    symverify_crop_bounds_transposed(1, c.start, (uint32_t)c.n, 2, {4, (int32_t)c.extent}, &t);
    // Here out_w runs along y, so the split found in x above must come back in y.
    EXPECT_EQ(t.y.before, c.before);
    EXPECT_EQ(t.y.on, c.on);
    EXPECT_EQ(t.y.after, c.after);
    EXPECT_EQ(t.x.on, 2);
    symverify_crop_bounds_transposed(c.start, 1, 3, (uint32_t)c.n, {(int32_t)c.extent, 4}, &t);
    EXPECT_EQ(t.x.before, c.before);
    EXPECT_EQ(t.x.on, c.on);
    EXPECT_EQ(t.x.after, c.after);
  }
}

TEST(SymverifyCrop, Rotate90BlockEverySize) {
  std::mt19937 rng(4);
  for (int bw = 1; bw <= 8; ++bw)
    for (int bh = 1; bh <= 8; ++bh) {
      // Both pitches are wider than any block and dst has two spare rows, so a write beyond bw
      // rows of bh columns shows up as a changed 0x5A.
      uint8_t src[8 * 13], dst[10 * 11];
      for (auto& v : src) v = (uint8_t)rng();
      memset(dst, 0x5A, sizeof(dst));
      symverify_rotate90_block(src, 13, dst, 11, bw, bh);
      for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 11; ++c) {
          // Row r, column c holds source pixel (bw - 1 - r, c).
          const bool in = r < bw && c < bh;
          ASSERT_EQ(dst[r * 11 + c], in ? src[c * 13 + (bw - 1 - r)] : 0x5A)
              << bw << " x " << bh << " at row " << r << " column " << c;
        }
    }
}

// ---- edge cases of the dispatch ---------------------------------------------

// A ramp x + 2y: bilinear samples of it are exact, so the fixed-point value
// at (x, y) is floor(x + 2y + 0.5).
Src ramp(int w, int h) {
  // The last pixel is the largest, 63 + 126 = 189 for 64 x 64. A plane where it passes 255 would
  // wrap and no longer be a ramp.
  Src s(w, h, 5, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.set(x, y, (uint8_t)(x + 2 * y));
  return s;
}

TEST(SymverifyCrop, HalfPixelCentreInterpolatesWholeCentreCopies) {
  const Src s = ramp(64, 64);
  // c0 is (6.5, 18.5), so even this upright box is interpolated: its first pixel is floor(6.5 + 37
  // + 0.5) = 44.
  Result r = run(s, box(10.5f, 20.5f, 8, 4, 0), 2, 1, 0);
  ASSERT_EQ(r.size.width, 8u);
  ASSERT_EQ(r.size.height, 4u);
  EXPECT_EQ(r.partial, 0u);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i)  // samples at (6.5 + i, 18.5 + j)
      EXPECT_EQ(r.px[j * 8 + i], (uint8_t)std::floor(6.5 + i + 2 * (18.5 + j) + 0.5)) << i << j;
  EXPECT_CROP(s, box(10.5f, 20.5f, 8, 4, 0), 1, 0);

  const Src n(64, 64, 3, 9);
  // A whole centre with even sides puts c0 on pixel (6, 18), so the pixels are copied; on random
  // data blending would show.
  r = run(n, box(10, 20, 8, 4, 0), 2, 1, 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.px[j * 8 + i], n.at(6 + i, 18 + j)) << i << j;
}

TEST(SymverifyCrop, QuarterTurnReadsColumnsDownwards) {
  const Src s(64, 64, 3, 17);
  // c0 = (cx + h/2, cy - w/2) = (22, 26); box columns 18 .. 21, rows 26 .. 33.
  const Result r = run(s, box(20, 30, 8, 4, kHalfPi), 2, 1, 0);
  ASSERT_EQ(r.size.width, 8u);
  ASSERT_EQ(r.size.height, 4u);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.px[j * 8 + i], s.at(18 + 4 - 1 - j, 26 + i)) << i << j;
}

TEST(SymverifyCrop, LeftEdgeReplicatesOrFills) {
  const Src s(40, 30, 6, 23);
  for (float a : {0.0f, 0.3f}) {
    for (float cx : {2.0f, 2.5f}) {  // whole c0 (copy) and half c0 (interpolated) at angle 0
      const ZRK_ROTATED_RECT b = box(cx, 10, 12, 4, a);
      const Result rep = run(s, b, 2, 2, 0), fill = run(s, b, 2, 1, 0);
      EXPECT_EQ(rep.partial, 1u);
      EXPECT_EQ(fill.partial, 1u);
      EXPECT_CROP(s, b, 2, 0);
      EXPECT_CROP(s, b, 1, 0);
      if (a == 0.0f) {
        // c0 x is -4 or -3.5, so columns 0 to 2 lie off the plane in both cases. The rows start at
        // 10 - 4 / 2 = 8.
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rep.px[j * 12 + i], s.at(0, 8 + j)) << i << " " << j;
            EXPECT_EQ(fill.px[j * 12 + i], 0) << i << " " << j;
          }
      }
    }
  }
}

TEST(SymverifyCrop, OutsideTheFastPathGoesToTheGenericCrop) {
  const Src s(50, 40, 4, 31);
  // Each case has a centre outside 0 .. w - 1 or 0 .. h - 1, an interpolation other than 2, or
  // both centre coordinates off. 39.5 on a plane 40 high is already outside, since the limit is
  // 39.
  const struct {
    ZRK_ROTATED_RECT b;
    int interp;
  } cases[] = {
      {box(-1, 10, 9, 3, 0.2f), 2}, {box(50, 10, 9, 3, 0.2f), 2}, {box(10, -0.5f, 9, 3, 0), 2},
      {box(10, 39.5f, 9, 3, 0), 2}, {box(20, 20, 9, 3, 0.2f), 1}, {box(20, 20, 9, 3, 0.2f), 4},
      {box(20, 20, 9, 3, 0.2f), 0}, {box(20, 20, 8, 4, 0), 1},    {box(-30, -30, 9, 3, 1), 2},
  };
  for (const auto& c : cases)
    for (int border : {1, 2}) {
      EXPECT_TRUE(same(run(s, c.b, c.interp, border, 9), run_generic(s, c.b, c.interp, border, 9)))
          << c.b.center_x << ", " << c.b.center_y << " interpolation " << c.interp;
    }
}

TEST(SymverifyCrop, EmptyWidthOrHeightWritesNothing) {
  const Src s(20, 20, 2, 1);
  for (float a : {0.0f, 0.4f, kHalfPi}) {
    // 0.4 rounds to no columns, yet the height is still reported as 5. The destination has zero
    // bytes in front of its guard page, so a write would fault.
    Result r = run(s, box(10, 10, 0.4f, 5, a), 2, 1, 0);
    EXPECT_EQ(r.size.width, 0u);
    EXPECT_EQ(r.size.height, 5u);
    r = run(s, box(10, 10, 6, 0.3f, a), 2, 2, 0);
    EXPECT_EQ(r.size.width, 6u);
    EXPECT_EQ(r.size.height, 0u);
  }
}

TEST(SymverifyCrop, InsideTestAtItsLimits) {
  const Src s(30, 20, 3, 2);
  // Angle 0, centre chosen so that the corners sit at x0 .. x0 + 10, y0 .. y0 + 4.
  const struct {
    float x0, y0;
    uint32_t partial;
  } cases[] = {
      {0.5f, 0.5f, 0},
      {18.9f, 14.9f, 0},  // last corner at exactly (w - 1) - 0.1 and (h - 1) - 0.1
      {0.0f, 3.5f, 1},
      {3.5f, 0.0f, 1},  // a corner on the first column or row
      {18.95f, 3.5f, 1},
      {3.5f, 14.95f, 1},
  };
  for (const auto& c : cases) {
    // The wanted corner plus half the sides gives the centre. A right edge at 18.95 + 10 = 28.95
    // is still on a plane of 30 columns but past the 28.9 limit, so the box counts as partial.
    const ZRK_ROTATED_RECT b = box(c.x0 + 5.0f, c.y0 + 2.0f, 10, 4, 0);
    EXPECT_EQ(run(s, b, 2, 1, 0).partial, c.partial) << c.x0 << ", " << c.y0;
    EXPECT_CROP(s, b, 1, 0);
    EXPECT_CROP(s, b, 2, 0);
  }
}

TEST(SymverifyCrop, SingleInteriorPixelInARow) {
  // Plane 3 wide: the interior columns are x in [0, 1]; samples at x = -3.9 + i
  // meet it only at i = 4 (x = 0.1).
  const Src s(3, 5, 2, 8);
  const ZRK_ROTATED_RECT b = box(1.1f, 2.0f, 10, 1, 0);
  for (int border : {1, 2}) {
    // The first and last interior samples coincide here. The next sample, x 1.1 at i = 5, lies on
    // the plane but above w - 2 = 1, so it is already a border pixel.
    const Result r = run(s, b, 2, border, 7);
    const Reference ref(s, b, border, 7);
    EXPECT_TRUE(same(r, ref));
    ASSERT_EQ(r.px.size(), 10u);
    const int row = 1;  // y = 1.5 + 0: iy 1, fy 1024
    const double v = 0.9 * (0.5 * s.at(0, row) + 0.5 * s.at(0, row + 1)) +
                     0.1 * (0.5 * s.at(1, row) + 0.5 * s.at(1, row + 1));
    EXPECT_NEAR(r.px[4], v, 1.0);
    for (int i = 0; i < 10; ++i) {
      if (i != 4 && border == 1) {
        EXPECT_EQ(r.px[i], 7) << i;
      }
    }
    if (border == 2) {
      EXPECT_EQ(r.px[0], s.at(0, 2));  // y = 1.5 rounds to row 2
    }
  }
}

// ---- right angles -----------------------------------------------------------

TEST(SymverifyCrop, RightAnglesCopyExactlyOnAndOffThePlane) {
  const Src s(13, 9, 4, 41);
  const struct {
    float cx, cy, bw, bh;
  } boxes[] = {
      {6, 4, 6, 4}, {6, 4, 4, 2},   {6, 4, 5, 3},                    // inside
      {1, 4, 8, 2}, {11, 4, 8, 2},  {6, 1, 4, 8},   {6, 7, 4, 8},    // past one edge
      {0, 0, 6, 6}, {12, 8, 10, 4}, {6, 4, 40, 30}, {6, 4, 21, 17},  // corners, larger
      {6, 4, 1, 1}, {6, 4, 2, 16},  {12, 8, 3, 1},
  };
  for (const auto& b : boxes)
    for (int k = 0; k < 7; ++k)
      for (int border : {1, 2}) {
        ZRK_ROTATED_RECT r = box(b.cx, b.cy, b.bw, b.bh, kQuarterAngles[k]);
        // Without a whole corner 0 the box would be interpolated; the check on ref.quarter
        // confirms the copy path. The 5 x 3 box at turn 0 moves from (6, 4) to (6.5, 4.5), which
        // puts the corner on (4, 3).
        ASSERT_TRUE(snap_centre(r, kQuarterOf[k], s.w, s.h));
        const Reference ref(s, r, border, 200);
        ASSERT_EQ(ref.quarter, kQuarterOf[k]) << b.cx << " " << b.cy << " " << b.bw << " " << b.bh;
        EXPECT_CROP(s, r, border, 200);
      }
}

TEST(SymverifyCrop, NearRightAnglesInterpolate) {
  const Src s(40, 40, 3, 43);
  // -1e-6 wraps to just under 360 degrees, not to 0, and so must interpolate like the rest.
  for (float a : {1e-3f, kHalfPi + 1e-4f, 2 * kHalfPi - 1e-4f, -1e-6f})
    for (int border : {1, 2}) {
      const ZRK_ROTATED_RECT b = box(20, 20, 10, 6, a);
      const Reference ref(s, b, border, 0);
      EXPECT_LT(ref.quarter, 0) << a;
      EXPECT_CROP(s, b, border, 0);
      // Centre x 2 with a half width of 5 pushes the box past the left edge, so border handling
      // runs at these angles too.
      EXPECT_CROP(s, box(2, 20, 10, 6, a), border, 0);
    }
}

// ---- random boxes -----------------------------------------------------------

ZRK_ROTATED_RECT random_box(std::mt19937& rng, const Src& s) {
  // All draws come from one generator in a fixed order, so adding or removing one changes every
  // later box and the path counts the test checks.
  std::uniform_real_distribution<float> u(0, 1);
  const float cx = u(rng) * (float)(s.w - 1), cy = u(rng) * (float)(s.h - 1);
  const float scale = (float)std::max(s.w, s.h);
  // Sides reach 1.6 and 1.2 times the longer plane side, so many boxes overhang. About one height
  // in four is a single row.
  const float bw = u(rng) * 1.6f * scale, bh = (rng() % 4 == 0) ? 1.0f : u(rng) * 1.2f * scale;
  // Up to 7 radians either way is a little more than a full turn, so wrapping is covered in both
  // directions.
  float a = (u(rng) - 0.5f) * 14.0f;
  ZRK_ROTATED_RECT b = box(cx, cy, bw, bh, a);
  if (rng() % 4 == 0) {
    // Whole sides at a right angle, corner 0 on a whole pixel.
    const int k = (int)(rng() % 7);
    ZRK_ROTATED_RECT r = box(cx, cy, std::round(bw), std::round(bh), kQuarterAngles[k]);
    // If no centre fits on the plane, the freely rotated box is kept.
    if (snap_centre(r, kQuarterOf[k], s.w, s.h)) b = r;
  }
  return b;
}

TEST(SymverifyCrop, RandomBoxesMatchTheReference) {
  std::mt19937 rng(2024);
  const struct {
    int w, h;
  } planes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}, {17, 9}, {64, 48}, {9, 120}};
  int right = 0, inside = 0, border = 0;
  for (const auto& p : planes) {
    // On a plane with a side of 1 the upper interpolation limit is -1, so no sample is interior
    // and the general path writes border pixels only.
    const Src s(p.w, p.h, 1 + (int)(rng() % 9), rng());
    for (int t = 0; t < 250; ++t) {
      const ZRK_ROTATED_RECT b = random_box(rng, s);
      const int mode = 1 + (int)(rng() % 2);
      const uint8_t fill = (uint8_t)rng();
      const Reference ref(s, b, mode, fill);
      // The memory set-ups take turns by box number, so each plane meets exact heap blocks, guard
      // pages and a null work area.
      const Mem mem = t % 3 == 0 ? Mem::kHeap : t % 3 == 1 ? Mem::kGuard : Mem::kNoWork;
      ASSERT_TRUE(same(run(s, b, 2, mode, fill, mem), ref))
          << "plane " << p.w << " x " << p.h << " box " << b.center_x << ", " << b.center_y << ", "
          << b.width << " x " << b.height << ", angle " << b.angle << ", border " << mode;
      // Each of the 2000 boxes falls in exactly one of these three groups. The minimums below fail
      // if a change to random_box starves a path.
      right += ref.quarter >= 0;
      inside += ref.quarter < 0 && ref.inside;
      border += ref.quarter < 0 && !ref.inside;
    }
  }
  // Every path ran.
  EXPECT_GT(right, 300);
  EXPECT_GT(inside, 30);
  EXPECT_GT(border, 300);
}

// Outputs taller than the work table holds rows for run in chunks, with the
// bytes of one pass.
TEST(SymverifyCrop, TallOutputsBeyondTheTable) {
  const Src s(20, 10, 3, 5);  // table of 768 bytes: 48 rows
  // Height 97 is 2 x 48 + 1, one row more than two full tables.
  for (const ZRK_ROTATED_RECT& b : {box(10, 5, 7, 300, 0.25f), box(10, 5, 7, 300, 1.4f),
                                    box(10, 5, 3, 1000, -2.0f), box(10, 5, 400, 97, 0.7f)})
    for (int mode : {1, 2}) {
      const Reference ref(s, b, mode, 3);
      EXPECT_GT(ref.H, 48u);
      EXPECT_TRUE(same(run(s, b, 2, mode, 3, Mem::kGuard), ref));
      // A null work area must give the same bytes as a full table.
      EXPECT_TRUE(same(run(s, b, 2, mode, 3, Mem::kNoWork), ref));
    }
}

// Independent check of the interpolated values: a double-precision bilinear
// at c0 + i u + j v stays within one grey level.
TEST(SymverifyCrop, InterpolationWithinOneGreyLevelOfDoubleBilinear) {
  const Src s(80, 60, 7, 77);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (int t = 0; t < 60; ++t) {
    // Sides stay under 35 and 21, a half diagonal of about 20.4, so with centres in 40 .. 46 and
    // 30 .. 36 the box stays inside the 80 x 60 plane at any angle.
    const double a = (u(rng) - 0.5) * 7.0, bw = 5 + u(rng) * 30, bh = 1 + u(rng) * 20;
    const ZRK_ROTATED_RECT b =
        box(40 + (float)(u(rng) * 6), 30 + (float)(u(rng) * 6), (float)bw, (float)bh, (float)a);
    const Reference ref(s, b, 1, 0);
    if (!ref.inside || ref.quarter >= 0) continue;
    const Result r = run(s, b, 2, 1, 0);
    const double c = std::cos((double)b.angle), sn = std::sin((double)b.angle);
    // Positions are computed from i and j directly, not by running sums, so drift in the crop's
    // own chains counts against the one-level tolerance.
    const double x0 = b.center_x - b.width / 2.0 * c + b.height / 2.0 * sn;
    const double y0 = b.center_y - b.width / 2.0 * sn - b.height / 2.0 * c;
    for (uint32_t j = 0; j < ref.H; ++j)
      for (uint32_t i = 0; i < ref.W; ++i) {
        const double x = x0 + i * c - j * sn, y = y0 + i * sn + j * c;
        const int ix = (int)x, iy = (int)y;
        const double fx = x - ix, fy = y - iy;
        const double v = (1 - fy) * ((1 - fx) * s.at(ix, iy) + fx * s.at(ix + 1, iy)) +
                         fy * ((1 - fx) * s.at(ix, iy + 1) + fx * s.at(ix + 1, iy + 1));
        ASSERT_NEAR(r.px[j * ref.W + i], v, 1.0) << "box " << t << " at " << i << ", " << j;
      }
  }
}

// ---- hostile boxes ----------------------------------------------------------

TEST(SymverifyCrop, NonFiniteAndHugeBoxesStaySafe) {
  const Src s(16, 12, 3, 3);
  const float nan = NAN, inf = INFINITY;
  const ZRK_ROTATED_RECT cases[] = {
      box(nan, 5, 4, 4, 0),    box(5, nan, 4, 4, 0), box(5, 5, nan, 4, 0),
      box(5, 5, 4, nan, 0),    box(5, 5, inf, 4, 0), box(5, 5, 4, -inf, 0),
      box(5, 5, 1e30f, 1, 0),  box(5, 5, -3, 4, 0),  box(5, 5, 70000, 70000, 0),
      box(5, 5, 4, 4, nan),    box(5, 5, 4, 4, inf), box(5, 5, 6, 3, 1e30f),
      box(5, 5, 6, 3, -3e38f), box(inf, 5, 4, 4, 0), box(5, 5, 3e9f, 1, 0.5f),
  };
  for (const auto& b : cases)
    for (int mode : {1, 2}) {
      const Result r = run(s, b, 2, mode, 4), g = run_generic(s, b, 2, mode, 4);
      EXPECT_EQ(r.size.width, g.size.width);
      EXPECT_EQ(r.size.height, g.size.height);
      // Finite angles on fitting sizes stay on the fast path.
      if (std::isfinite(b.angle) && std::isfinite(b.center_x) && std::isfinite(b.center_y) &&
          output_bytes(b) > 0)
        EXPECT_TRUE(same(r, Reference(s, b, mode, 4)));
      else
        EXPECT_TRUE(same(r, g));
    }
}

}  // namespace
