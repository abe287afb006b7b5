#pragma once
// Two-level running-histogram median over a window clipped to the plane:
// column histograms (coarse 16 groups and fine 16 x 16 levels, count type C,
// in the caller's scratch) and one window histogram per output row with
// 32-bit counts, so a window of any size counts exactly. Groups of the fine
// blocks are brought up to date lazily, only where a median lies. Include once
// per level after leaf_filter_simd.h; LEAF_LVL names the level.
#include <type_traits>

#include "imaging/leaf/leaf_filter_simd.h"

namespace {

template <typename C>
struct HistCtx {
  const uint8_t* src;
  int32_t sp;
  uint8_t* dst;
  int32_t dp;
  int32_t W, H, kw, kh, rx, rr, ry, rb;
  C* coarse;  // 16 per column
  C* fine;    // ((g W) + c) 16 + b
};

using WinHist = ZRKPREPRO_MEDIAN_WINDOW;

template <typename C>
inline void hist_row(const HistCtx<C>& k, int32_t y, int sign) {
  const uint8_t* s = k.src + (ptrdiff_t)y * k.sp;
  const C d = (C)sign;
  for (int32_t c = 0; c < k.W; ++c) {
    const int v = s[c];
    k.coarse[16 * c + (v >> 4)] += d;
    k.fine[((size_t)(v >> 4) * k.W + c) * 16 + (v & 15)] += d;
  }
}

template <typename C>
inline void fold(const HistCtx<C>& k, uint32_t* f, int g, int32_t c, int sign) {
  const C* src = k.fine + ((size_t)g * k.W + c) * 16;
  if (sign > 0)
    for (int b = 0; b < 16; ++b) f[b] += src[b];
  else
    for (int b = 0; b < 16; ++b) f[b] -= src[b];
}

enum Stretch { kLeft, kMiddle, kRight };

// Brings group g of block blk up to date for output column x.
template <typename C, Stretch S>
inline const uint32_t* group(const HistCtx<C>& k, WinHist& wh, int blk, int g, int32_t x) {
  uint32_t* f = wh.fine[blk][g];
  int32_t& mark = wh.mark[blk][g];
  if (S == kLeft) {
    for (int32_t c = mark; c <= x + k.rr; ++c) fold(k, f, g, c, 1);
    mark = x + k.rr + 1;
  } else if (S == kMiddle) {
    const int32_t e = x - k.rx, z = x + k.rr + 1;
    if (mark <= e) {
      memset(f, 0, 16 * sizeof(uint32_t));
      for (int32_t c = e; c < z; ++c) fold(k, f, g, c, 1);
    } else {
      for (int32_t c = mark; c < z; ++c) {
        fold(k, f, g, c - k.kw, -1);
        fold(k, f, g, c, 1);
      }
    }
    mark = z;
  } else {
    memset(f, 0, 16 * sizeof(uint32_t));
    for (int32_t c = x - k.rx; c < k.W; ++c) fold(k, f, g, c, 1);
  }
  return f;
}

// Odd: the count is known to be odd, so the parity tests drop out.
template <typename C, Stretch S, bool Odd = false>
inline uint8_t select(const HistCtx<C>& k, WinHist& wh, int32_t x, uint32_t n) {
  const uint32_t t = n >> 1;
  const bool odd = Odd || (n & 1);
  uint32_t sum = 0, base_u = 0, base_l = 0;
  int gu = 15, gl = -1;
  for (int g = 0; g < 16; ++g) {
    const uint32_t prev = sum;
    sum += wh.coarse[g];
    if (!odd && gl < 0 && sum == t) {
      gl = g;
      base_l = prev;
    }
    if (sum > t) {
      gu = g;
      base_u = prev;
      break;
    }
  }
  const uint32_t* fu = group<C, S>(k, wh, 0, gu, x);
  int upper = 16 * gu + 15, lower = -1;
  uint32_t s = base_u;
  for (int b = 0; b < 16; ++b) {
    s += fu[b];
    if (lower < 0 && s >= t) lower = 16 * gu + b;
    if (s > t) {
      upper = 16 * gu + b;
      break;
    }
  }
  if (odd) return (uint8_t)upper;
  if (gl >= 0) {
    const uint32_t* fl = group<C, S>(k, wh, 1, gl, x);
    s = base_l;
    lower = 16 * gl + 15;
    for (int b = 0; b < 16; ++b) {
      s += fl[b];
      if (s >= t) {
        lower = 16 * gl + b;
        break;
      }
    }
  }
  if (lower < 0) lower = upper;
  return (uint8_t)((lower + upper) >> 1);
}

template <typename C>
inline void coarse_add(const HistCtx<C>& k, WinHist& wh, int32_t c, int sign) {
  const C* p = k.coarse + 16 * (size_t)c;
  if (sign > 0)
    for (int g = 0; g < 16; ++g) wh.coarse[g] += p[g];
  else
    for (int g = 0; g < 16; ++g) wh.coarse[g] -= p[g];
}

// One output row. odd_full: kw kh is odd, so a row whose window has all kh
// rows selects its full windows (middle columns) by the odd rule alone.
template <typename C>
inline void hist_output_row(const HistCtx<C>& k, WinHist& wh, int32_t y, bool odd_full) {
  const uint32_t ny = (uint32_t)(std::min(k.H - 1, y + k.rb) - std::max(0, y - k.ry) + 1);
  uint8_t* d = k.dst + (ptrdiff_t)y * k.dp;
  memset(&wh, 0, sizeof(wh));
  for (int32_t c = 0; c < k.rr; ++c) coarse_add(k, wh, c, 1);
  for (int32_t x = 0; x <= k.rx; ++x) {
    coarse_add(k, wh, x + k.rr, 1);
    d[x] = select<C, kLeft>(k, wh, x, ny * (uint32_t)(x + k.rr + 1));
  }
  memset(wh.mark, 0, sizeof(wh.mark));
  const uint32_t n = ny * (uint32_t)k.kw;
  auto middle = [&](auto odd) {
    for (int32_t x = k.rx + 1; x <= k.W - k.rr - 1; ++x) {
      coarse_add(k, wh, x + k.rr, 1);
      coarse_add(k, wh, x - k.rx - 1, -1);
      d[x] = select<C, kMiddle, decltype(odd)::value>(k, wh, x, n);
    }
  };
  if (odd_full && ny == (uint32_t)k.kh)
    middle(std::true_type());
  else
    middle(std::false_type());
  for (int32_t x = std::max(k.W - k.rr, k.rx + 1); x < k.W; ++x) {
    coarse_add(k, wh, x - k.rx - 1, -1);
    d[x] = select<C, kRight>(k, wh, x, ny * (uint32_t)(k.W - x + k.rx));
  }
}

// Output rows first .. first + count - 1 (none for count <= 0), each adding
// the row entering its window and removing the one leaving it, where they lie
// in the plane. kHistFill first zeroes the column histograms and fills them
// with the window rows of row first - 1.
template <typename C>
inline void hist_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count, C* coarse,
                      C* fine, WinHist* window, int flags) {
  HistCtx<C> k;
  k.src = job->src;
  k.sp = job->src_pitch;
  k.dst = job->dst;
  k.dp = job->dst_pitch;
  k.W = job->size.width;
  k.H = job->size.height;
  k.kw = job->ksize.width;
  k.kh = job->ksize.height;
  k.rx = (k.kw - 1) >> 1;
  k.rr = k.kw - 1 - k.rx;
  k.ry = (k.kh - 1) >> 1;
  k.rb = k.kh - 1 - k.ry;
  k.coarse = coarse;
  k.fine = fine;
  if (flags & kHistFill) {
    memset(coarse, 0, sizeof(C) * 16 * (size_t)k.W);
    memset(fine, 0, sizeof(C) * 256 * (size_t)k.W);
    for (int32_t r = std::max(0, first - k.ry - 1); r < std::min(k.H, first + k.rb); ++r)
      hist_row(k, r, 1);
  }
  const bool odd_full = (flags & kHistOddFull) != 0;
  for (int32_t y = first; y < first + count; ++y) {
    if (y + k.rb < k.H) hist_row(k, y + k.rb, 1);
    if (y - k.ry - 1 >= 0) hist_row(k, y - k.ry - 1, -1);
    hist_output_row(k, *window, y, odd_full);
  }
}

}  // namespace

#define ZRK_LEAF_CAT2(a, b) a##b
#define ZRK_LEAF_CAT(a, b) ZRK_LEAF_CAT2(a, b)

void ZRK_LEAF_CAT(zrk_leaf_hist8_rows_, LEAF_LVL)(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,
                                                  int32_t count, void* coarse, void* fine,
                                                  ZRKPREPRO_MEDIAN_WINDOW* window, int flags) {
  hist_rows(job, first, count, static_cast<uint8_t*>(coarse), static_cast<uint8_t*>(fine), window,
            flags);
}
void ZRK_LEAF_CAT(zrk_leaf_hist16_rows_, LEAF_LVL)(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first,
                                                   int32_t count, void* coarse, void* fine,
                                                   ZRKPREPRO_MEDIAN_WINDOW* window, int flags) {
  hist_rows(job, first, count, static_cast<uint16_t*>(coarse), static_cast<uint16_t*>(fine),
            window, flags);
}
