#pragma once
// Two-level running-histogram median over a window clipped to the plane:
// column histograms (coarse 16 groups and fine 16 x 16 levels, count type C,
// in the caller's scratch) updated by one row in and one row out, and one
// window histogram per output row updated by one column in and one column
// out. Window counts are 16-bit where the window holds at most 65535 pixels
// (one vector of 16 lanes per histogram on the vector roads, ranks found by
// an in-register prefix sum), else 32-bit in the caller's window record.
// Fine groups of the window are brought up to date lazily, only where a
// median lies. Include once per level after leaf_filter_simd.h; LEAF_LVL
// names the level.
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

// Adds (sign 1) or subtracts (sign -1) one row of pixels in the column
// histograms.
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

// ---- 16-lane histogram steps ------------------------------------------------------
// acc[0..15] +=/-= col[0..15].
template <int Sign, typename W, typename C>
inline void lanes_add(W* acc, const C* col) {
#if defined(ZRK_LEAF_AVX2)
  if (std::is_same<W, uint16_t>::value) {
    __m256i* a = reinterpret_cast<__m256i*>(acc);
    const __m256i v =
        sizeof(C) == 1
            ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(col)))
            : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col));
    const __m256i s = _mm256_loadu_si256(a);
    _mm256_storeu_si256(a, Sign > 0 ? _mm256_add_epi16(s, v) : _mm256_sub_epi16(s, v));
    return;
  }
#elif defined(ZRK_LEAF_SSE)
  if (std::is_same<W, uint16_t>::value) {
    __m128i* a = reinterpret_cast<__m128i*>(acc);
    __m128i lo, hi;
    if (sizeof(C) == 1) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col));
      lo = _mm_cvtepu8_epi16(v);
      hi = _mm_cvtepu8_epi16(_mm_srli_si128(v, 8));
    } else {
      lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col));
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col) + 1);
    }
    const __m128i s0 = _mm_loadu_si128(a), s1 = _mm_loadu_si128(a + 1);
    _mm_storeu_si128(a, Sign > 0 ? _mm_add_epi16(s0, lo) : _mm_sub_epi16(s0, lo));
    _mm_storeu_si128(a + 1, Sign > 0 ? _mm_add_epi16(s1, hi) : _mm_sub_epi16(s1, hi));
    return;
  }
#endif
  for (int i = 0; i < 16; ++i) acc[i] = (W)(Sign > 0 ? acc[i] + col[i] : acc[i] - col[i]);
}

// Rank search in one histogram whose total exceeds q: the number i of
// leading bins whose running total stays at or below q (so bin i holds
// rank q), with the count of the bins before it in *below.
template <typename W>
inline int lanes_find(const W* h, uint32_t q, uint32_t* below) {
#if defined(ZRK_LEAF_AVX2) || defined(ZRK_LEAF_SSE)
  if (std::is_same<W, uint16_t>::value) {
    alignas(32) uint16_t pre[16];
#if defined(ZRK_LEAF_AVX2)
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
    // The low half's total into every lane of the high half.
    __m256i t = _mm256_shufflehi_epi16(_mm256_permute2x128_si256(v, v, 0x08), 0xFF);
    v = _mm256_add_epi16(v, _mm256_unpackhi_epi64(t, t));
    const __m256i qv = _mm256_set1_epi16((int16_t)q);
    const __m256i le = _mm256_cmpeq_epi16(_mm256_min_epu16(v, qv), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pre), v);
    const int i = __builtin_popcount((uint32_t)_mm256_movemask_epi8(le)) >> 1;
#else
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h) + 1);
    lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 2));
    hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 2));
    lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
    hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
    lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
    hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
    hi = _mm_add_epi16(hi, _mm_shuffle_epi8(lo, _mm_set1_epi16(0x0F0E)));
    const __m128i qv = _mm_set1_epi16((int16_t)q);
    const __m128i le0 = _mm_cmpeq_epi16(_mm_min_epu16(lo, qv), lo);
    const __m128i le1 = _mm_cmpeq_epi16(_mm_min_epu16(hi, qv), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(pre), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(pre) + 1, hi);
    const int i = (__builtin_popcount((uint32_t)_mm_movemask_epi8(le0)) +
                   __builtin_popcount((uint32_t)_mm_movemask_epi8(le1))) >>
                  1;
#endif
    *below = i ? pre[i - 1] : 0u;
    return i;
  }
#endif
  uint32_t s = 0;
  int i = 0;
  for (; i < 15 && s + h[i] <= q; ++i) s += h[i];
  *below = s;
  return i;
}

// ---- window of one output row --------------------------------------------------------
// Coarse counts, two blocks of fine groups (A: the upper or only median, B:
// the lower one), and for each group the columns [lo, hi) it holds.
template <typename W>
struct WinView {
  W* coarse;
  W* fine;      // (blk 16 + g) 16 + b
  int32_t* hi;  // blk 16 + g
  int32_t lo[32];
};

// Group g of block blk brought to the window's columns [a, b); both ends
// only move right along a row.
template <typename C, typename W>
inline const W* group(const HistCtx<C>& k, WinView<W>& wv, int blk, int g, int32_t a, int32_t b) {
  const int slot = blk * 16 + g;
  W* f = wv.fine + 16 * slot;
  int32_t& lo = wv.lo[slot];
  int32_t& hi = wv.hi[slot];
  const C* col = k.fine + (size_t)g * k.W * 16;
  if (a >= hi || (a - lo) + (b - hi) >= b - a) {
    memset(f, 0, 16 * sizeof(W));
    for (int32_t c = a; c < b; ++c) lanes_add<1>(f, col + 16 * (size_t)c);
  } else {
    for (int32_t c = lo; c < a; ++c) lanes_add<-1>(f, col + 16 * (size_t)c);
    for (int32_t c = hi; c < b; ++c) lanes_add<1>(f, col + 16 * (size_t)c);
  }
  lo = a;
  hi = b;
  return f;
}

// Median of the n values in columns [a, b); Odd: n is known to be odd.
template <bool Odd, typename C, typename W>
inline uint8_t select(const HistCtx<C>& k, WinView<W>& wv, int32_t a, int32_t b, uint32_t n) {
  const uint32_t t = n >> 1;
  uint32_t below, in;
  const int gu = lanes_find(wv.coarse, t, &below);
  const int upper = 16 * gu + lanes_find(group(k, wv, 0, gu, a, b), t - below, &in);
  if (Odd || (n & 1)) return (uint8_t)upper;
  // Even: the lower middle value holds rank t - 1.
  const int gl = lanes_find(wv.coarse, t - 1, &below);
  const W* fl = gl == gu ? wv.fine + 16 * gu : group(k, wv, 1, gl, a, b);
  const int lower = 16 * gl + lanes_find(fl, t - 1 - below, &in);
  return (uint8_t)((lower + upper) >> 1);
}

// One output row. odd_full: kw kh is odd, so a row whose window has all kh
// rows selects its full windows (middle columns) by the odd rule alone.
template <typename C, typename W>
inline void hist_output_row(const HistCtx<C>& k, WinView<W>& wv, int32_t y, bool odd_full) {
  const uint32_t ny = (uint32_t)(std::min(k.H - 1, y + k.rb) - std::max(0, y - k.ry) + 1);
  uint8_t* d = k.dst + (ptrdiff_t)y * k.dp;
  memset(wv.coarse, 0, 16 * sizeof(W));
  memset(wv.hi, 0, sizeof(wv.lo));
  memset(wv.lo, 0, sizeof(wv.lo));
  const int32_t W_ = k.W;
  for (int32_t c = 0; c < std::min(k.rr, W_); ++c) lanes_add<1>(wv.coarse, k.coarse + 16 * (size_t)c);
  // Left: columns enter until the window is full or reaches the edge.
  const int32_t left_end = std::min(k.rx, W_ - 1);
  for (int32_t x = 0; x <= left_end; ++x) {
    const int32_t b = std::min(W_, x + k.rr + 1);
    if (x + k.rr < W_) lanes_add<1>(wv.coarse, k.coarse + 16 * (size_t)(x + k.rr));
    d[x] = select<false>(k, wv, 0, b, ny * (uint32_t)b);
  }
  const uint32_t n = ny * (uint32_t)k.kw;
  auto middle = [&](auto odd) {
    for (int32_t x = k.rx + 1; x <= W_ - k.rr - 1; ++x) {
      lanes_add<1>(wv.coarse, k.coarse + 16 * (size_t)(x + k.rr));
      lanes_add<-1>(wv.coarse, k.coarse + 16 * (size_t)(x - k.rx - 1));
      d[x] = select<decltype(odd)::value>(k, wv, x - k.rx, x + k.rr + 1, n);
    }
  };
  if (odd_full && ny == (uint32_t)k.kh)
    middle(std::true_type());
  else
    middle(std::false_type());
  // Right: columns leave; where the window never filled, columns still
  // enter up to the edge.
  for (int32_t x = std::max(W_ - k.rr, k.rx + 1); x < W_; ++x) {
    if (x + k.rr < W_) lanes_add<1>(wv.coarse, k.coarse + 16 * (size_t)(x + k.rr));
    const int32_t a = x - k.rx;
    if (a - 1 >= 0) lanes_add<-1>(wv.coarse, k.coarse + 16 * (size_t)(a - 1));
    const int32_t b = std::min(W_, x + k.rr + 1);
    d[x] = select<false>(k, wv, a, b, ny * (uint32_t)(b - a));
  }
}

template <typename C, typename W>
inline void hist_run_rows(const HistCtx<C>& k, WinView<W>& wv, int32_t first, int32_t count,
                          bool odd_full) {
  for (int32_t y = first; y < first + count; ++y) {
    if (y + k.rb < k.H) hist_row(k, y + k.rb, 1);
    if (y - k.ry - 1 >= 0) hist_row(k, y - k.ry - 1, -1);
    hist_output_row(k, wv, y, odd_full);
  }
}

// Output rows first .. first + count - 1 (none for count <= 0), each adding
// the row entering its window and removing the one leaving it, where they lie
// in the plane. kHistFill first zeroes the column histograms and fills them
// with the window rows of row first - 1.
template <typename C>
inline void hist_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count, C* coarse,
                      C* fine, ZRKPREPRO_MEDIAN_WINDOW* window, int flags) {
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
  if ((uint64_t)k.kw * (uint64_t)k.kh <= 65535u) {
    alignas(32) uint16_t c16[16];
    alignas(32) uint16_t f16[2 * 16 * 16];
    int32_t hi16[32];
    WinView<uint16_t> wv;
    wv.coarse = c16;
    wv.fine = f16;
    wv.hi = hi16;
    hist_run_rows(k, wv, first, count, odd_full);
  } else {
    WinView<uint32_t> wv;
    wv.coarse = window->coarse;
    wv.fine = &window->fine[0][0][0];
    wv.hi = &window->mark[0][0];
    hist_run_rows(k, wv, first, count, odd_full);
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
