// Gaussian smoothing as three cascaded boxes of width m, each 1-D pass a
// third-order running sum. Borders: taps past the ROI count as 0 and the sum
// is divided by a Gaussian estimate of the weight that lies inside. One
// implementation serves both roads, so their bytes are the same.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_op_filter.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

struct Geometry {
  int32_t n, m, taps, half, ring;
  bool odd;
  uint32_t cube;  // m^3
};

Geometry geometry(int32_t k) {
  Geometry g;
  g.n = gauss_box_n(k);
  g.m = g.n + 1;
  g.taps = 3 * g.n + 1;
  g.half = g.taps / 2;
  g.ring = 3 * g.n + 4;
  g.odd = (g.n & 1) != 0;
  g.cube = (uint32_t)g.m * (uint32_t)g.m * (uint32_t)g.m;
  return g;
}

// R[j] = 1 / P_j for j = 0 .. half (odd n) or 0 .. half - 1 (even n).
void edge_table(const Geometry& g, float* r) {
  const float var = ((float)(g.n + 2) * ((float)g.n * 3.0f)) / 12.0f;
  const float scale = (float)g.cube / sqrtf(var * 6.2831855f);
  const float k = 0.5f / var;
  auto gauss = [&](float d) { return expf(-(d * d) * k) * scale; };
  const float off = g.odd ? 0.5f : 0.0f;
  float p = 0.0f;
  for (int32_t i = g.half; i >= (g.odd ? 1 : 0); --i) p += gauss((float)i - off);
  const int32_t count = g.odd ? g.half + 1 : g.half;
  for (int32_t j = 0; j < count; ++j) {
    if (j > 0) p += gauss((float)j - off);
    r[j] = 1.0f / p;
  }
}

inline uint8_t border_value(int32_t s, float r) {
  return (uint8_t)(int32_t)std::min(255.0f, (float)s * r);
}

// Output position x of a line of length len from its kernel sum.
inline uint8_t output(const Geometry& g, const float* table, float inv_cube, int32_t x,
                      int32_t len, int32_t s) {
  if (x < g.half) return border_value(s, table[g.odd ? x + 1 : x]);
  if (x <= len - 1 - g.half) return (uint8_t)(int32_t)((float)s * inv_cube);
  return border_value(s, table[len - 1 - x]);
}

struct Layout {
  uint8_t* row;
  uint8_t* ring;
  int32_t* a;
  int32_t* b;
  int32_t* c;
  float* table;
};

Layout lay_out(void* scratch, int32_t w, const Geometry& g) {
  uint8_t* base = static_cast<uint8_t*>(scratch);
  Layout l;
  l.row = base;
  base += r128((uint64_t)w + 6 * (uint64_t)g.m + 2);
  l.ring = base;
  base += r128((uint64_t)w * (uint64_t)g.ring);
  l.a = reinterpret_cast<int32_t*>(base);
  base += r128(4 * (uint64_t)w);
  l.b = reinterpret_cast<int32_t*>(base);
  base += r128(4 * (uint64_t)w);
  l.c = reinterpret_cast<int32_t*>(base);
  base += r128(4 * (uint64_t)w);
  l.table = reinterpret_cast<float*>(base);
  return l;
}

// Factor of output position x of a line of length len and whether the
// result is clamped (border phases).
inline float factor(const Geometry& g, const float* table, float inv_cube, int32_t x, int32_t len,
                    bool* border) {
  *border = true;
  if (x < g.half) return table[g.odd ? x + 1 : x];
  if (x <= len - 1 - g.half) {
    *border = false;
    return inv_cube;
  }
  return table[len - 1 - x];
}

void row_pass(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
              ZRK_SIZE size, const Geometry& g, const Layout& l) {
  const int32_t w = size.width, pad = 3 * g.m;
  const float inv_cube = 1.0f / (float)g.cube;
  memset(l.row, 0, (size_t)w + 6 * (size_t)g.m);
  const uint8_t* q = l.row + pad;
  // Interior outputs x = half .. w - 1 - half, i.e. steps 2 half .. w - 1.
  const int32_t lead_end = std::min(w + g.half, 2 * g.half);
  const int32_t mid_end = std::max(lead_end, w);
  for (int32_t y = 0; y < size.height; ++y) {
    memcpy(l.row + pad, src + (ptrdiff_t)y * src_pitch, (size_t)w);
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    // Wrap-around arithmetic: the sums never exceed 255 m^3 < 2^31.
    uint32_t A = 0, B = 0, C = 0;
    auto step = [&](int32_t i) {
      A += (uint32_t)q[i] - 3u * q[i - g.m] + 3u * q[i - 2 * g.m] - q[i - 3 * g.m];
      B += A;
      C += B;
    };
    int32_t i = 0;
    for (; i < lead_end; ++i) {
      step(i);
      if (i >= g.half) d[i - g.half] = output(g, l.table, inv_cube, i - g.half, w, (int32_t)C);
    }
    for (; i < mid_end; ++i) {
      step(i);
      d[i - g.half] = (uint8_t)(int32_t)((float)(int32_t)C * inv_cube);
    }
    for (; i < w + g.half; ++i) {
      step(i);
      d[i - g.half] = output(g, l.table, inv_cube, i - g.half, w, (int32_t)C);
    }
  }
}

inline void add_row(uint32_t* acc, const uint8_t* row, uint32_t coef, bool negative, int32_t w) {
  if (negative)
    for (int32_t x = 0; x < w; ++x) acc[x] -= coef * row[x];
  else
    for (int32_t x = 0; x < w; ++x) acc[x] += coef * row[x];
}

void col_pass(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, const Geometry& g, const Layout& l) {
  const int32_t w = size.width, h = size.height;
  const float inv_cube = 1.0f / (float)g.cube;
  uint32_t* A = reinterpret_cast<uint32_t*>(l.a);
  uint32_t* B = reinterpret_cast<uint32_t*>(l.b);
  uint32_t* C = reinterpret_cast<uint32_t*>(l.c);
  memset(A, 0, 4 * (size_t)w);
  memset(B, 0, 4 * (size_t)w);
  memset(C, 0, 4 * (size_t)w);
  auto slot = [&](int32_t row) { return l.ring + (ptrdiff_t)(row % g.ring) * w; };
  for (int32_t i = 0; i < h + g.half; ++i) {
    if (i < h) {
      uint8_t* s = slot(i);
      memcpy(s, dst + (ptrdiff_t)i * dst_pitch, (size_t)w);
      add_row(A, s, 1, false, w);
    }
    const int32_t back[3] = {i - g.m, i - 2 * g.m, i - 3 * g.m};
    const uint32_t coef[3] = {3, 3, 1};
    for (int32_t t = 0; t < 3; ++t)
      if (back[t] >= 0 && back[t] < h) add_row(A, slot(back[t]), coef[t], t != 1, w);
    for (int32_t x = 0; x < w; ++x) {
      B[x] += A[x];
      C[x] += B[x];
    }
    if (i >= g.half) {
      const int32_t y = i - g.half;
      uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
      bool border = false;
      const float f = factor(g, l.table, inv_cube, y, h, &border);
      if (border)
        for (int32_t x = 0; x < w; ++x)
          d[x] = (uint8_t)(int32_t)std::min(255.0f, (float)(int32_t)C[x] * f);
      else
        for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)(int32_t)((float)(int32_t)C[x] * f);
    }
  }
}

}  // namespace

int32_t gauss_box_n(int32_t k) {
  if (k == 2) return 1;
  return (int32_t)((float)(k - 1) * 0.333333f + 0.5f);
}

uint64_t gauss_box_scratch_size(int32_t w, int32_t k) {
  if (w < 1 || k < 1) return UINT64_MAX;
  const Geometry g = geometry(std::max(k, 2));
  const uint64_t uw = (uint64_t)w;
  uint64_t s = r128(uw + 6 * (uint64_t)g.m + 2);
  s = add_sat(s, r128(mul_sat(uw, (uint64_t)g.ring)));
  s = add_sat(s, mul_sat(3, r128(4 * uw)));
  s = add_sat(s, r128(std::max<uint64_t>(8 * uw, 4 * ((uint64_t)g.taps + 1))));
  return s;
}

void gauss_box(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
               ZRK_SIZE size, int32_t k, void* scratch) {
  if (k <= 1) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
    return;
  }
  const Geometry g = geometry(k);
  const Layout l = lay_out(scratch, size.width, g);
  edge_table(g, l.table);
  row_pass(src, src_pitch, dst, dst_pitch, size, g, l);
  col_pass(dst, dst_pitch, size, g, l);
}

}  // namespace zrkprepro
