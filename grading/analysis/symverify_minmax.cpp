// Separable grey maximum and minimum filters of 8-bit planes.
//
// The line passes run the van Herk line shared with the leaf library's float
// filter. The plane filter runs the same prefix / suffix scheme on many lines
// at once, one byte lane per line, so that every step is a vector operation:
// the column pass down strips of adjacent columns in place, the row pass on
// groups of 16 rows whose 16 x 16 tiles are transposed in place first (and
// back afterwards). Both stay inside the scratch of symverify_minmax_buf_size;
// rows that do not fit a group, or a scratch too small for the row lanes, take
// the line pass.
#include "grading/analysis/symverify_minmax.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/leaf/vanherk_line.h"

namespace {

using zrkleaf::VhMax;
using zrkleaf::VhMin;

// Neutral values: positions off the plane never win.
const uint8_t kMaxBorder = 0;
const uint8_t kMinBorder = 255;

// Widest column strip that keeps one block of rows and the pending outputs in
// L1.
const int64_t kStripCacheBytes = 24576;

inline int64_t round128(int64_t v) { return (v + 127) / 128 * 128; }

// An anchor outside the window would place the line past its buffers.
inline int32_t clamp_anchor(int32_t r, int32_t k) { return r < 0 ? 0 : r > k - 1 ? k - 1 : r; }

// Lane operations over m bytes, 16 at a time where the vector unit is there.
#if defined(__SSE2__)
inline __m128i vpick(VhMax, __m128i a, __m128i b) { return _mm_max_epu8(a, b); }
inline __m128i vpick(VhMin, __m128i a, __m128i b) { return _mm_min_epu8(a, b); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }
#endif

// d = pick(a, b); d may be a or b.
template <typename Op>
inline void lanes_pick(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t m) {
  int32_t c = 0;
#if defined(__SSE2__)
  for (; c + 16 <= m; c += 16) store16(d + c, vpick(Op(), load16(a + c), load16(b + c)));
#endif
  for (; c < m; ++c) d[c] = Op::pick(a[c], b[c]);
}

// The waiting output goes to p, which p's own output replaces in the ring.
template <typename Op>
inline void lanes_settle(uint8_t* p, uint8_t* pend, const uint8_t* acc, int32_t m) {
  int32_t c = 0;
#if defined(__SSE2__)
  for (; c + 16 <= m; c += 16) {
    const __m128i done = load16(pend + c);
    store16(pend + c, vpick(Op(), load16(p + c), load16(acc + c)));
    store16(p + c, done);
  }
#endif
  for (; c < m; ++c) {
    const uint8_t done = pend[c];
    pend[c] = Op::pick(p[c], acc[c]);
    p[c] = done;
  }
}

template <typename Op>
void row_pass(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, int32_t n,
              int32_t k, int32_t r, void* scratch, uint8_t border) {
  if (n < 1 || k < 1) return;
  r = clamp_anchor(r, k);
  uint8_t* a = (uint8_t*)scratch;
  uint8_t* s = a + round128((int64_t)n + 2 * (int64_t)k);
  zrkleaf::vh_line<uint8_t, Op, symverify_fill_row_u8>(src, src_step, dst, dst_step, n, k, r,
                                                      border, a, s);
}

// n lines of `lanes` independent bytes each, line j at at(j), filtered in
// place along j (window k, anchor r; kLanes fixes lanes at compile time, 0
// leaves it to `lanes`). Blocks of k lines start at line 0. Walking j = 0, 1,
// ... down the padded sequence: acc is the running extreme of block(j) up to
// line j; when a block is complete its lines are turned into suffix extremes
// in place; output i = j - k + 1 + r is then pick(suffix at line i - r, acc).
// Line i - r is free once read and takes the output of i - r, which waited r
// steps in the ring; the last min(r, n) outputs leave the ring at the end.
// Work: acc (lanes bytes), then the ring (min(r, n) lines of lanes bytes).
template <typename Op, int32_t kLanes, typename At>
void stream_lines(At at, int32_t n, int32_t k, int32_t r, int32_t lanes, uint8_t* work,
                  uint8_t border) {
  const int32_t m = kLanes ? kLanes : lanes;
  uint8_t* acc = work;
  uint8_t* ring = work + m;
  const int32_t last = n + k - 2 - r;  // j of output n - 1
  int32_t pos = 0;                     // j - block start
  int32_t slot = 0;                    // i mod r
  for (int32_t j = 0; j <= last; ++j, pos = pos + 1 == k ? 0 : pos + 1) {
    if (j < n) {
      const uint8_t* line = at(j);
      if (pos == 0) {
        memcpy(acc, line, (size_t)m);
      } else {
        lanes_pick<Op>(acc, line, acc, m);
      }
      if (pos == k - 1 || j == n - 1) {
        for (int32_t y = j - 1; y >= j - pos; --y) {
          uint8_t* p = at(y);
          lanes_pick<Op>(p, p, at(y + 1), m);
        }
      }
    } else if (pos == 0) {
      memset(acc, border, (size_t)m);
    }
    const int32_t lo = j - k + 1;  // first line of output i's window
    const int32_t i = lo + r;
    if (i < 0) continue;
    if (r == 0) {
      uint8_t* p = at(lo);
      lanes_pick<Op>(p, p, acc, m);
      continue;
    }
    uint8_t* pend = ring + (ptrdiff_t)slot * m;
    if (lo >= 0) {
      lanes_settle<Op>(at(lo), pend, acc, m);
    } else {
      memcpy(pend, acc, (size_t)m);
    }
    slot = slot + 1 == r ? 0 : slot + 1;
  }
  if (r == 0) return;
  for (int32_t i = n - r > 0 ? n - r : 0; i < n; ++i)
    memcpy(at(i), ring + (ptrdiff_t)(i % r) * m, (size_t)m);
}

// Column pass over `cols` adjacent columns from data, rows step bytes apart.
template <typename Op>
void col_strip(uint8_t* data, ptrdiff_t step, int32_t n, int32_t k, int32_t r, int32_t cols,
               uint8_t* work, uint8_t border) {
  stream_lines<Op, 0>([data, step](int32_t j) { return data + (ptrdiff_t)j * step; }, n, k, r,
                      cols, work, border);
}

template <typename Op>
void col_pass(uint8_t* data, int32_t step, int32_t n, int32_t k, int32_t r, void* scratch,
              uint8_t border) {
  if (n < 1 || k < 1) return;
  col_strip<Op>(data, step, n, k, clamp_anchor(r, k), 1, (uint8_t*)scratch, border);
}

#if defined(__SSE2__)
// 16 x 16 bytes: v[i] holds row i on entry and column i on return.
inline void transpose16(__m128i v[16]) {
  __m128i a[16], b[16], c[16];
  for (int i = 0; i < 8; ++i) {  // row pairs, columns 0-7 and 8-15
    a[2 * i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]);
  }
  for (int j = 0; j < 4; ++j)  // row quads, four columns each
    for (int x = 0; x < 2; ++x) {
      b[4 * j + 2 * x] = _mm_unpacklo_epi16(a[4 * j + x], a[4 * j + 2 + x]);
      b[4 * j + 2 * x + 1] = _mm_unpackhi_epi16(a[4 * j + x], a[4 * j + 2 + x]);
    }
  for (int m = 0; m < 2; ++m)  // row octets, two columns each
    for (int q = 0; q < 4; ++q) {
      c[8 * m + 2 * q] = _mm_unpacklo_epi32(b[8 * m + q], b[8 * m + 4 + q]);
      c[8 * m + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * m + q], b[8 * m + 4 + q]);
    }
  for (int p = 0; p < 8; ++p) {
    v[2 * p] = _mm_unpacklo_epi64(c[p], c[8 + p]);
    v[2 * p + 1] = _mm_unpackhi_epi64(c[p], c[8 + p]);
  }
}

// Scratch of the row groups: the columns past the last whole tile, then the
// stream work of 16 lanes.
inline int64_t row_group_bytes(int32_t w, int32_t r) {
  return 16 * 16 + 16 + 16 * (int64_t)(r < w ? r : w);
}

// Rows y .. y + 15 from src into dst (which may be src). Tile t of the group
// is transposed in place in dst, so that column x is the 16 bytes at row
// x % 16, byte 16 (x / 16) of the group; the last w % 16 columns go to the
// spare lines. The stream then filters the columns of the transposed group,
// which are its rows.
template <typename Op>
void row_group(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t w,
               int32_t k, int32_t r, uint8_t* scratch, uint8_t border) {
  const int32_t whole = w & ~15;
  uint8_t* spare = scratch;
  __m128i v[16];
  for (int32_t x = 0; x < whole; x += 16) {
    for (int i = 0; i < 16; ++i)
      v[i] = load16(src + (ptrdiff_t)i * src_pitch + x);
    transpose16(v);
    for (int i = 0; i < 16; ++i) store16(dst + (ptrdiff_t)i * dst_pitch + x, v[i]);
  }
  for (int32_t x = whole; x < w; ++x)
    for (int i = 0; i < 16; ++i) spare[(x - whole) * 16 + i] = src[(ptrdiff_t)i * src_pitch + x];
  stream_lines<Op, 16>(
      [dst, dst_pitch, whole, spare](int32_t x) {
        return x < whole ? dst + (ptrdiff_t)(x & 15) * dst_pitch + (x & ~15)
                         : spare + (ptrdiff_t)(x - whole) * 16;
      },
      w, k, r, 16, scratch + 16 * 16, border);
  for (int32_t x = 0; x < whole; x += 16) {
    for (int i = 0; i < 16; ++i)
      v[i] = load16(dst + (ptrdiff_t)i * dst_pitch + x);
    transpose16(v);
    for (int i = 0; i < 16; ++i) store16(dst + (ptrdiff_t)i * dst_pitch + x, v[i]);
  }
  for (int32_t x = whole; x < w; ++x)
    for (int i = 0; i < 16; ++i) dst[(ptrdiff_t)i * dst_pitch + x] = spare[(x - whole) * 16 + i];
}
#endif

template <typename Op>
void plane_filter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                  ZRK_SIZE size, ZRK_SIZE ksize, void* scratch, uint8_t border) {
  const int32_t w = size.width, h = size.height;
  const int32_t kw = ksize.width, kh = ksize.height;
  if (w < 1 || h < 1 || kw < 1 || kh < 1) return;
  const int32_t rx = (kw - 1) >> 1, ry = (kh - 1) >> 1;
  uint64_t bytes = 0;
  symverify_minmax_buf_size(size, ksize, &bytes);

  int32_t y = 0;
#if defined(__SSE2__)
  if (w >= 16 && row_group_bytes(w, rx) <= (int64_t)bytes)
    for (; y + 16 <= h; y += 16)
      row_group<Op>(src + (ptrdiff_t)y * src_pitch, src_pitch, dst + (ptrdiff_t)y * dst_pitch,
                    dst_pitch, w, kw, rx, (uint8_t*)scratch, border);
#endif
  for (; y < h; ++y)
    row_pass<Op>(src + (ptrdiff_t)y * src_pitch, 1, dst + (ptrdiff_t)y * dst_pitch, 1, w, kw, rx,
                 scratch, border);
  if (kh == 1) return;

  // Strip width: what the scratch holds (acc plus the ring) and the cache
  // holds, in whole vectors when there is room for one.
  const int64_t per_col = 1 + (ry < h ? ry : h);
  int64_t cols = (int64_t)bytes / per_col;
  int64_t cached = kStripCacheBytes / (per_col + kh);
  if (cached < 32) cached = 32;
  if (cols > cached) cols = cached;
  if (cols >= 16) cols &= ~(int64_t)15;
  if (cols > w) cols = w;
  for (int32_t x = 0; x < w; x += (int32_t)cols) {
    const int32_t c = w - x < cols ? w - x : (int32_t)cols;
    col_strip<Op>(dst + x, dst_pitch, h, kh, ry, c, (uint8_t*)scratch, border);
  }
}

}  // namespace

extern "C" {

void symverify_minmax_line_buf_size(int32_t n, int32_t k, uint64_t* out_size) {
  int64_t e = (int64_t)n + 2 * (int64_t)k + 127;
  if (e < 0) e = 0;
  *out_size = (uint64_t)(e / 128) * 256;
}

void symverify_minmax_buf_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* out_size) {
  const int32_t n = size.width > size.height ? size.width : size.height;
  const int32_t k = ksize.width > ksize.height ? ksize.width : ksize.height;
  symverify_minmax_line_buf_size(n, k, out_size);
}

void symverify_fill_row_u8(uint8_t value, uint8_t* ptr, int32_t count) {
  if (count > 0) memset(ptr, value, (size_t)count);
}

void symverify_max_row_pass(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                            int32_t n, int32_t k, int32_t r, void* scratch) {
  row_pass<VhMax>(src, src_step, dst, dst_step, n, k, r, scratch, kMaxBorder);
}

void symverify_min_row_pass(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                            int32_t n, int32_t k, int32_t r, void* scratch) {
  row_pass<VhMin>(src, src_step, dst, dst_step, n, k, r, scratch, kMinBorder);
}

void symverify_max_col_pass(uint8_t* data, int32_t step, int32_t n, int32_t k, int32_t r,
                            void* scratch) {
  col_pass<VhMax>(data, step, n, k, r, scratch, kMaxBorder);
}

void symverify_min_col_pass(uint8_t* data, int32_t step, int32_t n, int32_t k, int32_t r,
                            void* scratch) {
  col_pass<VhMin>(data, step, n, k, r, scratch, kMinBorder);
}

void symverify_grey_dilate(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  plane_filter<VhMax>(src, src_pitch, dst, dst_pitch, size, ksize, scratch, kMaxBorder);
}

void symverify_grey_erode(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                          ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  plane_filter<VhMin>(src, src_pitch, dst, dst_pitch, size, ksize, scratch, kMinBorder);
}

}  // extern "C"
