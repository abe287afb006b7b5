// Polar unwrap, fixed-point bilinear path: pixel for pixel against the
// fixed-point value at the sampling grid, against cv::remap and the float
// bilinear sampler on maps of the same grid, the classification, the runs of
// a sector leaving the image, and hostile sectors. Source, destination and
// table scratch all end at guard pages.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

ZRKPREPRO_POLAR_SECTOR sector(float cx, float cy, float r_in, float r_out, float start,
                              float range, int mode) {
  ZRKPREPRO_POLAR_SECTOR q;
  q.centre.x = cx;
  q.centre.y = cy;
  q.r_in = r_in;
  q.r_out = r_out;
  q.start = start;
  q.range = range;
  q.mode = mode;
  return q;
}

// Fixed-point bilinear of a position, clamped, in exact integer arithmetic.
int fx_ref(const PlaneU8& p, float x, float y) {
  const double w1 = p.width() - 1, h1 = p.height() - 1;
  const double xc = !(x >= 0) ? 0 : (x >= w1 ? w1 : x), yc = !(y >= 0) ? 0 : (y >= h1 ? h1 : y);
  const int x0 = (int)xc, y0 = (int)yc;
  const int x1 = std::min(x0 + 1, (int)w1), y1 = std::min(y0 + 1, (int)h1);
  const int64_t wl = (int64_t)(x0 + 1) * 2048 - (int64_t)(xc * 2048.0);
  const int64_t wb = (int64_t)(yc * 2048.0) - (int64_t)y0 * 2048;
  const int64_t top = (int64_t)(p.at(x0, y0) - p.at(x1, y0)) * wl + p.at(x1, y0) * 2048;
  const int64_t bot = (int64_t)(p.at(x0, y1) - p.at(x1, y1)) * wl + p.at(x1, y1) * 2048;
  return (int)(((2048 - wb) * top + wb * bot + (1 << 21)) >> 22);
}

// Sampling positions of the inside paths, (k, j) at k * W + j.
struct Grid {
  std::vector<float> x, y;
};
// The small loop steps along each ray from the first radius.
Grid grid_small(const ZRKPREPRO_POLAR_SECTOR& q, int W, int H) {
  Grid g{std::vector<float>((size_t)W * H), std::vector<float>((size_t)W * H)};
  const float r0 = q.mode == 2 ? q.r_out : q.r_in + 1.0f, sg = q.mode == 2 ? -1.0f : 1.0f;
  const float step = q.range / (float)W;
  float a = q.start;
  for (int j = 0; j < W; ++j, a += step) {
    const float c = cosf(a), s = sinf(a);
    float X = r0 * c + q.centre.x, Y = q.centre.y - r0 * s;
    for (int k = 0; k < H; ++k, X += c * sg, Y -= s * sg) {
      g.x[(size_t)k * W + j] = X;
      g.y[(size_t)k * W + j] = Y;
    }
  }
  return g;
}
// The tiled loop forms r_k cos a_j + cx, cy - r_k sin a_j.
Grid grid_tiled(const ZRKPREPRO_POLAR_SECTOR& q, int W, int H) {
  Grid g{std::vector<float>((size_t)W * H), std::vector<float>((size_t)W * H)};
  const float r0 = q.mode == 2 ? q.r_out : q.r_in + 1.0f, sg = q.mode == 2 ? -1.0f : 1.0f;
  const float step = q.range / (float)W;
  float a = q.start;
  for (int j = 0; j < W; ++j, a += step) {
    const float c = cosf(a), s = sinf(a);
    float r = r0;
    for (int k = 0; k < H; ++k, r += sg) {
      g.x[(size_t)k * W + j] = r * c + q.centre.x;
      g.y[(size_t)k * W + j] = q.centre.y - r * s;
    }
  }
  return g;
}

struct Out {
  int W, H;
  GuardBuffer dst, table;
  Out(int w, int h) : W(w), H(h), dst((size_t)w * h), table((size_t)w * 8, 4) {
    memset(dst.data(), 0xAA, dst.size());
  }
  uint8_t at(int k, int j) const { return dst.data()[(size_t)k * W + j]; }
  ZRK_SIZE size() const { return ZRK_SIZE{W, H}; }
};

void unwrap(const PlaneU8& src, Out& o, const ZRKPREPRO_POLAR_SECTOR& q) {
  zrkprepro_polar_unwrap_sse42(src.data(), src.pitch(), src.size(), o.dst.data(), o.size(),
                               q.r_out, q.r_in, q.centre, q.start, q.range, q.mode,
                               o.table.data(), o.table.size());
}

PlaneU8 random_plane(int w, int h, uint32_t seed, int lo = 0) {
  PlaneU8 p(w, h, w + 13);
  p.randomize(seed, lo, 255);
  return p;
}

struct InsideCase {
  int W, H, mode;
  bool tiled;
};

TEST(LeafPolar, InsidePathsEqualFixedPointAtTheirGrid) {
  const InsideCase cases[] = {{50, 10, 1, false}, {50, 10, 2, false}, {599, 99, 1, false}, {599, 100, 2, true},
                              {700, 10, 1, true},  {700, 10, 2, true},  {20, 100, 1, true},
                              {3, 120, 2, true},   {601, 7, 2, true}};
  PlaneU8 src = random_plane(300, 300, 4);
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " mode " << c.mode);
    // Radii from r_in + 1 to r_in + H (mode 1) or r_out down to r_out - H + 1.
    const float r_in = 1.5f, r_out = r_in + (float)c.H - 1.0f;
    const ZRKPREPRO_POLAR_SECTOR q = sector(150.3f, 149.6f, r_in, r_out, -0.7f, 5.9f, c.mode);
    ASSERT_EQ(zrkprepro_polar_classify(src.size(), &q), ZRKPREPRO_POLAR_INSIDE);
    Out o(c.W, c.H);
    unwrap(src, o, q);
    const Grid g = c.tiled ? grid_tiled(q, c.W, c.H) : grid_small(q, c.W, c.H);
    for (int k = 0; k < c.H; ++k)
      for (int j = 0; j < c.W; ++j) {
        const size_t i = (size_t)k * c.W + j;
        ASSERT_EQ(o.at(k, j), fx_ref(src, g.x[i], g.y[i])) << "row " << k << " col " << j;
      }
    if (c.tiled) {
      // Without room for the tables the tiled loop gives the same bytes.
      Out bare(c.W, c.H);
      zrkprepro_polar_unwrap_tiled(src.data(), src.pitch(), src.size(), bare.dst.data(),
                                   bare.size(), &q, bare.table.data(), 8 * (uint64_t)c.W - 1);
      ASSERT_EQ(memcmp(bare.dst.data(), o.dst.data(), o.dst.size()), 0);
      zrkprepro_polar_unwrap_tiled(src.data(), src.pitch(), src.size(), bare.dst.data(),
                                   bare.size(), &q, nullptr, 0);
      ASSERT_EQ(memcmp(bare.dst.data(), o.dst.data(), o.dst.size()), 0);
    }
  }
}

TEST(LeafPolar, BlockWidth) {
  const int cases[][2] = {{1, 4}, {16, 4}, {19, 4}, {20, 8}, {24, 12}, {78, 64}, {79, 64},
                          {700, 64}, {62, 48}, {63, 48}, {64, 52}};
  for (const auto& c : cases) EXPECT_EQ(zrkprepro_polar_block_width(c[0]), c[1]) << c[0];
}

// Mode 1 runs the radii r_in + 1 ... r_in + H down the rows, mode 2 r_out ...
// r_out - H + 1; on a horizontal ramp at angle 0 each row reads cx + r.
TEST(LeafPolar, RadialModes) {
  PlaneU8 ramp(100, 60, 107);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ramp.at(x, y) = (uint8_t)x;
  const float cx = 20, r_in = 5, r_out = 15;
  const int H = (int)(r_out - r_in) + 1;
  for (int mode : {1, 2}) {
    Out o(1, H);
    unwrap(ramp, o, sector(cx, 30, r_in, r_out, 0.0f, 0.0f, mode));
    for (int k = 0; k < H; ++k)
      EXPECT_EQ(o.at(k, 0), mode == 1 ? cx + r_in + 1 + k : cx + r_out - k) << mode << " " << k;
  }
}

struct ClassCase {
  const char* what;
  float cx, cy, r_in, r_out, start, range;
  int mode, expect;
};

TEST(LeafPolar, Classification) {
  const ClassCase cases[] = {
      {"ring inside", 50, 50, 10, 40, -3.1415927f, 6.2831855f, 1, ZRKPREPRO_POLAR_INSIDE},
      {"sector inside near the right edge", 80, 50, 0, 17, -0.3f, 0.6f, 2, ZRKPREPRO_POLAR_INSIDE},
      {"far left, facing away", -500, 50, 50, 100, 2.6f, 1.0f, 1, ZRKPREPRO_POLAR_OUTSIDE},
      {"far left, reaching in", -500, 50, 400, 560, -0.3f, 0.6f, 1, ZRKPREPRO_POLAR_PARTIAL},
      {"leaves through the right border", 90, 50, 0, 40, -0.2f, 0.4f, 1, ZRKPREPRO_POLAR_PARTIAL},
      {"wholly above", 50, -200, 10, 50, 0.5f, 2.0f, 2, ZRKPREPRO_POLAR_OUTSIDE},
      {"wholly below, negative range", 50, 300, 10, 50, -0.5f, -2.0f, 1, ZRKPREPRO_POLAR_OUTSIDE},
      {"ring larger than the image", 50, 50, 10, 80, -3.1415927f, 6.2831855f, 1,
       ZRKPREPRO_POLAR_PARTIAL},
  };
  PlaneU8 src = random_plane(100, 100, 8, 1);
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ZRKPREPRO_POLAR_SECTOR q = sector(c.cx, c.cy, c.r_in, c.r_out, c.start, c.range, c.mode);
    EXPECT_EQ(zrkprepro_polar_classify(src.size(), &q), c.expect);
    if (c.expect == ZRKPREPRO_POLAR_OUTSIDE) {
      Out o(37, 11);
      unwrap(src, o, q);
      for (size_t i = 0; i < o.dst.size(); ++i) ASSERT_EQ(o.dst.data()[i], 0);
    }
  }
}

// Walk positions of the partial path: rows of growing radius, stepped by addition.
Grid grid_partial(const ZRKPREPRO_POLAR_SECTOR& q, int W, int H) {
  Grid g{std::vector<float>((size_t)W * H), std::vector<float>((size_t)W * H)};
  const float r0 = q.mode == 2 ? (q.r_out - (float)H) + 1.0f : q.r_in + 1.0f;
  const float step = q.range / (float)W;
  float a = q.start;
  for (int j = 0; j < W; ++j, a += step) {
    const float c = cosf(a), s = sinf(a);
    float X = r0 * c + q.centre.x, Y = q.centre.y - r0 * s;
    for (int t = 0; t < H; ++t, X += c, Y -= s) {
      const int k = q.mode == 2 ? H - 1 - t : t;
      g.x[(size_t)k * W + j] = X;
      g.y[(size_t)k * W + j] = Y;
    }
  }
  return g;
}

// A sector leaving through the right border: bilinear up to the border, at
// most five clamped samples beyond it, then 0.
TEST(LeafPolar, PartialSectorLeavesThroughTheBorder) {
  PlaneU8 src = random_plane(100, 100, 12, 1);  // no zero pixels
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const ZRKPREPRO_POLAR_SECTOR q = sector(90.0f, 50.0f, 0.0f, 40.0f, -0.2f, 0.4f, mode);
    ASSERT_EQ(zrkprepro_polar_classify(src.size(), &q), ZRKPREPRO_POLAR_PARTIAL);
    const int W = 8, H = 41;
    Out o(W, H);
    unwrap(src, o, q);
    const Grid g = grid_partial(q, W, H);
    for (int j = 0; j < W; ++j) {
      int beyond = 0, nonzero_beyond = 0;
      for (int t = 0; t < H; ++t) {
        const int k = mode == 2 ? H - 1 - t : t;
        const size_t i = (size_t)k * W + j;
        const float x = g.x[i], y = g.y[i];
        if (x <= 99.0f && y >= 0.0f && y <= 99.0f) {
          ASSERT_EQ(beyond, 0);
          ASSERT_EQ(o.at(k, j), fx_ref(src, x, y)) << "col " << j << " t " << t;
        } else {
          ++beyond;
          if (o.at(k, j) != 0) {
            ++nonzero_beyond;
            ASSERT_EQ(o.at(k, j), fx_ref(src, x, y));
          }
          if (beyond > 5) {
            ASSERT_EQ(o.at(k, j), 0) << "col " << j << " t " << t;
          }
        }
      }
      EXPECT_GT(beyond, 10);
      EXPECT_LE(nonzero_beyond, 5);
    }
  }
}

// Maps of the sampling grid for cv::remap: row k at radius r_in + 1 + k (mode 1)
// or r_out - k (mode 2), column j at start + j range / W, (cx + r cos a, cy - r sin a).
cv::Mat polar_map(const ZRKPREPRO_POLAR_SECTOR& q, int W, int H) {
  cv::Mat m(H, W, CV_32FC2);
  for (int k = 0; k < H; ++k)
    for (int j = 0; j < W; ++j) {
      const double r = q.mode == 2 ? q.r_out - k : q.r_in + 1.0 + k;
      const double a = q.start + j * ((double)q.range / W);
      m.at<cv::Vec2f>(k, j) = cv::Vec2f((float)(q.centre.x + r * cos(a)),
                                        (float)(q.centre.y - r * sin(a)));
    }
  return m;
}

// On a smooth image the fixed-point path, cv::remap (positions on a 1/32 grid,
// 15-bit weights) and the float bilinear sampler over the same grid (the
// general path) agree within one grey level wherever the grid lies in the
// image; samples more than six pixels outside are 0 on the fast path.
TEST(LeafPolar, AgreesWithRemapAndTheGeneralPath) {
  PlaneU8 src(120, 90, 131);
  {
    PlaneU8 noise = random_plane(120, 90, 21);
    cv::Mat sm;
    cv::GaussianBlur(noise.mat(), sm, cv::Size(0, 0), 2.5);
    cv::normalize(sm, sm, 10, 245, cv::NORM_MINMAX);
    sm.copyTo(src.mat());
  }
  struct C {
    ZRKPREPRO_POLAR_SECTOR q;
    int W, H;
  };
  const C cases[] = {
      {sector(60, 45, 5, 40, -3.1415927f, 6.2831855f, 1), 0, 0},
      {sector(60, 45, 5, 40, 1.0f, -2.5f, 2), 0, 0},
      {sector(60, 45, 20, 44, 0.0f, 6.2831855f, 1), 0, 0},  // leaves at top and bottom
      {sector(110, 80, 0, 60, -3.0f, 6.0f, 2), 0, 0},       // centre near a corner
      {sector(60, 45, 2, 30, 0.3f, 1.0f, 1), 700, 29},      // tiled
      {sector(-30, 45, 10, 170, -0.3f, 0.6f, 1), 0, 0},     // long interior runs
      {sector(-30, 45, 10, 170, -0.3f, 0.6f, 2), 0, 0},
  };
  for (const C& cc : cases) {
    const ZRKPREPRO_POLAR_SECTOR& q = cc.q;
    const float ar = fabsf(q.range);
    const int H = cc.H ? cc.H : (int)(q.r_out - q.r_in) + 1;
    const int W = cc.W ? cc.W : (int)((ar * q.r_out + ar * q.r_in) * 0.5f) + 1;
    SCOPED_TRACE(testing::Message() << "sector r " << q.r_in << ".." << q.r_out << " W " << W);
    Out o(W, H);
    unwrap(src, o, q);
    const cv::Mat map = polar_map(q, W, H);
    cv::Mat lin;
    cv::remap(src.mat(), lin, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    int inside = 0;
    for (int k = 0; k < H; ++k)
      for (int j = 0; j < W; ++j) {
        const cv::Vec2f p = map.at<cv::Vec2f>(k, j);
        const int fast = o.at(k, j);
        if (p[0] >= 0 && p[0] <= 119 && p[1] >= 0 && p[1] <= 89) {
          ++inside;
          ASSERT_LE(abs(fast - lin.at<uint8_t>(k, j)), 1) << k << " " << j;
          const int general =
              zrkprepro_sample_bilinear(src.data(), src.pitch(), src.size(), p[0], p[1]);
          ASSERT_LE(abs(fast - general), 1) << k << " " << j;
        } else if (p[0] < -6 || p[0] > 125 || p[1] < -6 || p[1] > 95) {
          ASSERT_EQ(fast, 0) << k << " " << j;
        }
      }
    EXPECT_GT(inside, W * H / 4);
  }
}

// Non-finite, huge and degenerate sectors on tiny planes: the unwrap reads the
// source only inside the plane (guard page, sanitizer) and writes exactly W x H.
TEST(LeafPolar, HostileSectorsStayInsideTheBuffers) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {nan, inf, -inf, 3e38f, -3e38f, 0.0f, 1e-30f, 0.5f, 1.0f, 2.0f};
  const ZRK_SIZE sizes[] = {{1, 1}, {2, 2}, {1, 7}, {5, 3}, {31, 17}};
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> pos(-40.0f, 70.0f), rad(0.0f, 60.0f), ang(-7.0f, 7.0f);
  std::uniform_int_distribution<int> pick(0, 9), dim(1, 40), big(0, 5);
  for (const ZRK_SIZE& s : sizes) {
    PlaneU8 src(s.width, s.height, s.width + 3);
    src.randomize(5, 0, 255);
    for (int it = 0; it < 400; ++it) {
      float f[6] = {pos(rng), pos(rng), rad(rng), rad(rng), ang(rng), ang(rng)};
      if (f[2] > f[3]) std::swap(f[2], f[3]);
      for (float& v : f)
        if (pick(rng) == 0) v = specials[pick(rng)];
      const ZRKPREPRO_POLAR_SECTOR q = sector(f[0], f[1], f[2], f[3], f[4], f[5], 1 + (it & 1));
      const int W = big(rng) == 0 ? 600 + dim(rng) : dim(rng), H = big(rng) == 0 ? 100 : dim(rng);
      Out o(W, H);
      unwrap(src, o, q);
      zrkprepro_polar_unwrap_partial(src.data(), src.pitch(), src.size(), o.dst.data(), o.size(), &q);
      zrkprepro_polar_unwrap_inside(src.data(), src.pitch(), src.size(), o.dst.data(), o.size(), &q,
                                    o.table.data(), o.table.size());
      // A table slot one float short makes the tiled loop work without it.
      zrkprepro_polar_unwrap_tiled(src.data(), src.pitch(), src.size(), o.dst.data(), o.size(), &q,
                                   o.table.data() + 4, o.table.size() - 4);
    }
  }
  // Empty output: nothing written; empty source: all zero.
  PlaneU8 src(4, 4);
  Out o(3, 2);
  zrkprepro_polar_unwrap_sse42(src.data(), src.pitch(), src.size(), nullptr, ZRK_SIZE{0, 5}, 2,
                               0, ZRK_POINT_F{1, 1}, 0, 1, 1, nullptr, 0);
  const ZRKPREPRO_POLAR_SECTOR q = sector(1, 1, 0, 2, 0, 1, 1);
  zrkprepro_polar_unwrap_sse42(nullptr, 0, ZRK_SIZE{0, 0}, o.dst.data(), o.size(), q.r_out,
                               q.r_in, q.centre, q.start, q.range, q.mode, nullptr, 0);
  for (size_t i = 0; i < o.dst.size(); ++i) EXPECT_EQ(o.dst.data()[i], 0);
}

// The table need covers the widest output the polar operation accepts:
// r_out <= min(w, h) - 1, r_in < r_out, |range| <= 2 pi.
TEST(LeafPolar, TableSizes) {
  uint64_t b = 0;
  EXPECT_EQ(zrkprepro_polar_table_mem_size(ZRK_SIZE{700, 10}, &b), ZRK_OK);
  EXPECT_EQ(b, 5632u);  // round128(5600)
  EXPECT_EQ(zrkprepro_polar_table_mem_size(ZRK_SIZE{INT32_MAX, 1}, &b), ZRK_OK);
  EXPECT_EQ(b, ((uint64_t)INT32_MAX * 8 + 127) / 128 * 128);
  EXPECT_EQ(zrkprepro_polar_table_mem_size(ZRK_SIZE{0, 10}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_polar_table_mem_size(ZRK_SIZE{10, -1}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_polar_table_mem_size(ZRK_SIZE{10, 10}, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_polar_unwrap_mem_size(ZRK_SIZE{0, 10}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_polar_unwrap_mem_size(ZRK_SIZE{10, 10}, nullptr), ZRK_ERR_NULL);
  const ZRK_SIZE srcs[] = {{1, 1}, {2, 9}, {100, 80}, {4000, 3000}, {INT32_MAX, INT32_MAX}};
  for (const ZRK_SIZE& s : srcs) {
    ASSERT_EQ(zrkprepro_polar_unwrap_mem_size(s, &b), ZRK_OK);
    const float r_out = (float)(std::min(s.width, s.height) - 1);
    const float r_in = nextafterf(r_out, 0.0f), ar = 6.2831855f;
    const double W = (double)(int64_t)((ar * r_out + ar * r_in) * 0.5f) + 1;
    EXPECT_GE((double)b, 8 * W) << s.width << "x" << s.height;
    EXPECT_EQ(b % 128, 0u);
  }
}

}  // namespace
