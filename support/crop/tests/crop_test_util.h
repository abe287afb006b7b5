/*
 * Works out in double precision what a rotated crop should give for each pixel, and supplies test
 * images whose out-of-bounds accesses can fault. reference_crop turns the centre, size and angle
 * into the position of output pixel (0, 0), then tests the four corners once to settle whether the
 * whole crop can be sampled without border handling. If not, each pixel is tested by itself and is
 * sampled, filled or replicated. Results close to a decision boundary are marked ambiguous,
 * because a single-precision crop may decide the other way there.
 */
#pragma once
// Shared by the crop tests: planes fenced on both sides, and an independent
// double-precision model of the rotated crop.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "support/crop/crop_rotated.h"

namespace crop_test {

// W × H bytes with pitch W, the first byte right after a PROT_NONE page and
// the last right before one: W × H must be a multiple of the page size.
class FencedPlane {
 public:
  // The mapping is fence, body, fence. mprotect needs a page-aligned address, hence the rule on W
  // × H: with 4096-byte pages, 128 × 64 gives a body of 8192, and the second fence starts at
  // offset 12288.
  FencedPlane(int w, int h) : w_(w), h_(h) {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    body_ = (size_t)w * (size_t)h;
    map_bytes_ = body_ + 2 * page_;
    void* m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<uint8_t*>(m);
    mprotect(map_, page_, PROT_NONE);
    mprotect(map_ + page_ + body_, page_, PROT_NONE);
  }
  ~FencedPlane() { munmap(map_, map_bytes_); }
  // The destructor unmaps the pages, so a copy would unmap the same range twice.
  FencedPlane(const FencedPlane&) = delete;
  FencedPlane& operator=(const FencedPlane&) = delete;

  uint8_t* data() { return map_ + page_; }
  int width() const { return w_; }
  int height() const { return h_; }
  ZRK_SIZE size() const { return ZRK_SIZE{w_, h_}; }
  // The output of mt19937 is fixed by the standard, so a seed gives the same picture on every
  // platform.
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < body_; ++i) data()[i] = (uint8_t)(rng() & 0xFF);
  }

 private:
  int w_, h_;
  size_t page_ = 0, body_ = 0, map_bytes_ = 0;
  uint8_t* map_ = nullptr;
};

// One destination pixel of the model: its value, or "ambiguous" when the
// sample lies so close to a decision boundary (area edge, rounding point)
// that single-precision positions may fall on either side.
struct RefPixel {
  int value;
  bool ambiguous;
};

// px is row-major, ow entries per row.
struct RefCrop {
  int ow = 0, oh = 0;
  bool inside = false;
  bool inside_ambiguous = false;  // a corner lies on the fast-test boundary
  std::vector<RefPixel> px;
};

struct Box {
  double x0, x1, y0, y1;
};

// Catmull-Rom: gives b at t = 0 and c at t = 1. It can overshoot its inputs: 0, 255, 255, 0 at t =
// 0.5 gives 286.875.
inline double cubic(double a, double b, double c, double d, double t) {
  return b + 0.5 * t * ((c - a) + t * ((2 * a - 5 * b + 4 * c - d) + t * (3 * (b - c) + d - a)));
}

// kind 1 nearest, 4 bicubic, else bilinear; border 2 replicate, else fill.
inline RefCrop reference_crop(const uint8_t* src, int pitch, int W, int H, ZRK_ROTATED_RECT r,
                              int kind, int border, int fill) {
  const double eps = 1e-3;
  RefCrop out;
  out.ow = (int)(r.width + 0.5f);
  out.oh = (int)(r.height + 0.5f);
  const double a = r.angle, c = std::cos(a), s = std::sin(a);
  const double w = r.width, h = r.height;
  // Half the width back along the rotated x axis and half the height back along the rotated y
  // axis. At angle 0, centre (50, 40) and size 20 × 10 give (40, 35).
  const double c0x = r.center_x - 0.5 * w * c + 0.5 * h * s;
  const double c0y = r.center_y - 0.5 * w * s - 0.5 * h * c;
  const bool cubic_kind = kind == 4, nearest = kind == 1;
  // The upper limits keep the whole neighbourhood readable. For W = 100, cubic x = 97.9 reads
  // columns 96 to 99.
  const Box safe = cubic_kind ? Box{1.0000001, W - 2.1, 1.0000001, H - 2.1}
                              : Box{1.1920929e-7, W - 1.1, 1.1920929e-7, H - 1.1};
  const Box rep = cubic_kind ? Box{1, W - 3.0, 1, H - 3.0} : Box{0, W - 2.0, 0, H - 2.0};
  auto in_box = [](const Box& b, double x, double y, double grow) {
    return x >= b.x0 - grow && x <= b.x1 + grow && y >= b.y0 - grow && y <= b.y1 + grow;
  };
  // The last two corners are the first two mirrored through the centre.
  const double cx[4] = {c0x, c0x + w * c, 2 * r.center_x - c0x, 2 * r.center_x - (c0x + w * c)};
  const double cy[4] = {c0y, c0y + w * s, 2 * r.center_y - c0y, 2 * r.center_y - (c0y + w * s)};
  out.inside = true;
  for (int k = 0; k < 4; ++k) {
    out.inside = out.inside && in_box(safe, cx[k], cy[k], 0);
    if (in_box(safe, cx[k], cy[k], 1e-4) != in_box(safe, cx[k], cy[k], -1e-4))
      out.inside_ambiguous = true;
  }
  auto P = [&](long long col, long long row) { return (int)src[row * pitch + col]; };
  auto near_half = [eps](double v) {  // v + 0.5 close to a whole number
    const double f = v + 0.5 - std::floor(v + 0.5);
    return f < eps || f > 1 - eps;
  };
  auto sample = [&](double x, double y, bool* amb) -> int {
    if (nearest) {
      if (near_half(x) || near_half(y)) *amb = true;
      return P((long long)(x + 0.5), (long long)(y + 0.5));
    }
    const long long x0 = (long long)std::floor(x), y0 = (long long)std::floor(y);
    const double tx = x - x0, ty = y - y0;
    if (!cubic_kind) {
      const double v = (P(x0, y0) * (1 - tx) + P(x0 + 1, y0) * tx) * (1 - ty) +
                       (P(x0, y0 + 1) * (1 - tx) + P(x0 + 1, y0 + 1) * tx) * ty;
      return (int)std::floor(v + 0.5);
    }
    // Four rows are interpolated across, then the four results down.
    double rows[4];
    for (int k = 0; k < 4; ++k) {
      const long long yy = y0 - 1 + k;
      rows[k] = cubic(P(x0 - 1, yy), P(x0, yy), P(x0 + 1, yy), P(x0 + 2, yy), tx);
    }
    const double v = cubic(rows[0], rows[1], rows[2], rows[3], ty) + 0.5;
    // Clamping is needed because the cubic can leave 0..255.
    return v < 0 ? 0 : (v >= 255 ? 255 : (int)v);
  };
  // Positions beyond a threshold take a fixed index, those between round to nearest. For cubic and
  // W = 100, x = 97.2 gives column 98, while x = 96.6 gives 97.
  auto rep_index = [&](double v, double lo_t, double hi_t, long long low, long long high,
                       bool* amb) -> long long {
    if (std::fabs(v - lo_t) < eps || std::fabs(v - hi_t) < eps) *amb = true;
    if (v < lo_t) return low;
    if (v > hi_t) return high;
    if (near_half(v)) *amb = true;
    return (long long)(v + 0.5);
  };
  out.px.resize((size_t)out.ow * out.oh);
  for (int j = 0; j < out.oh; ++j)
    for (int i = 0; i < out.ow; ++i) {
      const double x = c0x + i * c - j * s, y = c0y + i * s + j * c;
      RefPixel& o = out.px[(size_t)j * out.ow + i];
      o.ambiguous = false;
      // An inside crop ignores the border mode even where rep is tighter than safe: with cubic and
      // W = 100, x = 97.5 is interpolated here but replicated in a crop that is not inside.
      if (out.inside) {
        o.value = sample(x, y, &o.ambiguous);
        continue;
      }
      const Box& area = border == 2 ? rep : safe;
      // The widened and shrunken boxes disagree only near an edge, where either branch below could
      // be right, so no value is computed.
      if (in_box(area, x, y, eps) != in_box(area, x, y, -eps)) {
        o.ambiguous = true;
        o.value = 0;
        continue;
      }
      if (in_box(area, x, y, 0)) {
        o.value = sample(x, y, &o.ambiguous);
      } else if (border != 2) {
        o.value = fill & 0xFF;
      } else if (cubic_kind) {
        const long long col = rep_index(x, 1, W - 3.0, 1, W - 2, &o.ambiguous);
        const long long row = rep_index(y, 1, H - 3.0, 1, H - 2, &o.ambiguous);
        o.value = P(col, row);
      } else {
        const long long col = rep_index(x, 0, W - 2.0, 0, W - 1, &o.ambiguous);
        const long long row = rep_index(y, 0, H - 2.0, 0, H - 1, &o.ambiguous);
        o.value = P(col, row);
      }
    }
  return out;
}

}  // namespace crop_test
