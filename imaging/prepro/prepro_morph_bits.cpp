// Binary dilation and erosion on bit planes: element split, packing with the
// repeated edges, doubling row and column windows, unpacking to 0/1 bytes;
// the word loops per processor road (prepro_morph_bits_ops.h).
#include "imaging/prepro/prepro_morph_bits.h"

#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_morph_bits_ops.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>

namespace zrkprepro {
namespace morph {

namespace {

// More rectangles than this go to the general passes (a 51 x 51 profile has
// 26).
constexpr int32_t kMaxParts = 64;

// Window offsets of one rectangle: the result at (x, y) combines the source
// at (x + i, y + j) for i in x0 .. x1 and j in y0 .. y1, clamped.
struct Part {
  int32_t x0, x1, y0, y1;
};

// The element's rectangles as erosion windows; false when it does not split.
bool split(const uint8_t* e, ZRK_SIZE k, ZRK_POINT a, Part* parts, int32_t* count) {
  int32_t lo[kMaxParts * 2], hi[kMaxParts * 2];
  if (k.height > kMaxParts * 2) return false;
  for (int32_t r = 0; r < k.height; ++r) {
    const uint8_t* row = e + (size_t)r * (size_t)k.width;
    int32_t l = -1, h = -1;
    for (int32_t x = 0; x < k.width; ++x) {
      if (!row[x]) continue;
      if (l < 0)
        l = x;
      else if (h != x - 1)
        return false;  // a gap in the row
      h = x;
    }
    lo[r] = l;
    hi[r] = h;
  }
  int32_t n = 0;
  for (int32_t r = 0; r < k.height; ++r) {
    if (lo[r] < 0) continue;
    bool seen = false;
    for (int32_t q = 0; q < r && !seen; ++q) seen = lo[q] == lo[r] && hi[q] == hi[r];
    if (seen) continue;
    // Rows whose interval holds this one: they must be consecutive.
    int32_t first = -1, last = -1;
    for (int32_t q = 0; q < k.height; ++q) {
      if (lo[q] < 0 || lo[q] > lo[r] || hi[q] < hi[r]) continue;
      if (first < 0)
        first = q;
      else if (last != q - 1)
        return false;
      last = q;
    }
    if (n == kMaxParts) return false;
    parts[n++] = {lo[r] - a.x, hi[r] - a.x, first - a.y, last - a.y};
  }
  if (n == 0) return false;
  *count = n;
  return true;
}

inline uint64_t combine(bool erode, uint64_t a, uint64_t b) { return erode ? a & b : a | b; }

// One byte row to bits (set = non-zero), LSB first.
void pack_row(const uint8_t* s, int32_t w, uint64_t* out) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0, word = 0;
  for (; x + 64 <= w; x += 64, ++word) {
    uint64_t v = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 16 * q));
      const uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)) ^ 0xffffu;
      v |= (uint64_t)m << (16 * q);
    }
    out[word] = v;
  }
  if (x < w) {
    uint64_t v = 0;
    for (int32_t i = 0; x + i < w; ++i) v |= (uint64_t)(s[x + i] != 0) << i;
    out[word] = v;
  }
}

// Bits to 0/1 bytes, 16 at a time: each byte of the pattern spread over
// eight lanes, then every lane tests its own bit.
void unpack_row(const uint64_t* in, int32_t w, uint8_t* d) {
  const __m128i sel = _mm_set1_epi64x((int64_t)0x8040201008040201ull);
  const __m128i one = _mm_set1_epi8(1);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    __m128i v = _mm_cvtsi32_si128((int)((in[x >> 6] >> (x & 63)) & 0xffff));
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);
    v = _mm_unpacklo_epi32(v, v);
    v = _mm_min_epu8(_mm_and_si128(v, sel), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), v);
  }
  for (; x < w; ++x) d[x] = (uint8_t)((in[x >> 6] >> (x & 63)) & 1);
}

// Plane geometry in words: nw words a row of results, pw a padded row (pad
// words each side, one spare for the funnel reads), ph padding rows of the
// column pass each side.
struct Geometry {
  int32_t w, h;
  int64_t nw, pad, pw, ph;
};

// Fills a padded row's margins with its edge bits; the data lies in words
// pad .. pad + nw - 1, bits past w undefined.
void pad_row(uint64_t* row, const Geometry& g) {
  uint64_t* data = row + g.pad;
  const uint64_t left = (data[0] & 1) ? ~(uint64_t)0 : 0;
  const int32_t last = g.w - 1;
  const uint64_t right = ((data[last >> 6] >> (last & 63)) & 1) ? ~(uint64_t)0 : 0;
  for (int64_t i = 0; i < g.pad; ++i) row[i] = left;
  const int used = (last & 63) + 1;
  if (used < 64) {
    const uint64_t keep = ((uint64_t)1 << used) - 1;
    data[last >> 6] = (data[last >> 6] & keep) | (right & ~keep);
  }
  for (int64_t i = g.pad + g.nw; i < g.pw; ++i) row[i] = right;
}

// The row window of one padded row (see BitOps::row), word by word.
void row_words(bool erode, const uint64_t* src, int64_t pw, uint64_t* line, int64_t base,
               int64_t L, uint64_t* out, int64_t nw) {
  const int64_t K = pow2_floor(L);
  if (L == 1) {
    for (int64_t i = 0; i < nw; ++i) out[i] = bits_at(src, pw, 64 * i + base);
    return;
  }
  memcpy(line, src, (size_t)pw * 8);
  // line(q) becomes the extreme of q .. q + k - 1, k doubling up to K.
  for (int64_t k = 1; k < K; k *= 2)
    for (int64_t i = 0; i < pw; ++i)
      line[i] = combine(erode, line[i], bits_at(line, pw, 64 * i + k));
  for (int64_t i = 0; i < nw; ++i) {
    const int64_t q = 64 * i + base;
    out[i] = combine(erode, bits_at(line, pw, q), bits_at(line, pw, q + L - K));
  }
}

void fold_words(bool erode, uint64_t* a, const uint64_t* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i) a[i] = combine(erode, a[i], b[i]);
}

void fold_into_words(bool erode, const uint64_t* a, const uint64_t* b, uint64_t* o, int64_t n,
                     bool first) {
  if (first)
    for (int64_t i = 0; i < n; ++i) o[i] = combine(erode, a[i], b[i]);
  else if (erode)
    for (int64_t i = 0; i < n; ++i) o[i] &= a[i] & b[i];
  else
    for (int64_t i = 0; i < n; ++i) o[i] |= a[i] | b[i];
}

const BitOps kBitOpsBase = {pack_row, unpack_row, row_words, fold_words, fold_into_words};

// Row pass of one rectangle: H (row y at ph + y) from the padded rows P, or,
// with `src`, from its rows packed one at a time into P's first row.
void row_pass(const BitOps& ops, bool erode, const Geometry& g, const Part& p, uint64_t* P,
              uint64_t* line, uint64_t* H, const uint8_t* src, int32_t sp) {
  const int64_t L = (int64_t)p.x1 - p.x0 + 1;
  const int64_t base = 64 * g.pad + p.x0;
  for (int32_t y = 0; y < g.h; ++y) {
    const uint64_t* row = P + y * g.pw;
    if (src) {
      ops.pack(src + (ptrdiff_t)y * sp, g.w, P + g.pad);
      pad_row(P, g);
      row = P;
    }
    ops.row(erode, row, g.pw, line, base, L, H + (g.ph + y) * g.nw, g.nw);
  }
}

// Output rows of the column pass's bands: their doubling rows stay in the
// cache (about 128 KiB).
inline int64_t band_rows(int64_t nw) { return std::max<int64_t>(32, 16384 / nw); }

// Column pass of one rectangle from H into A (first: A is written, else
// combined), and with `dst` each band of A unpacked there while it is in the
// cache. H's padding rows repeat its edge rows. Band by band, the doubling
// windows run in T (band_rows + the rectangle's height rows), whose rows lie
// back to back, so that each step is one run of words.
void column_pass(const BitOps& ops, bool erode, const Geometry& g, const Part& p, uint64_t* H,
                 uint64_t* T, uint64_t* A, bool first, uint8_t* dst, int32_t dp) {
  for (int64_t r = 0; r < g.ph; ++r) {
    memcpy(H + r * g.nw, H + g.ph * g.nw, (size_t)g.nw * 8);
    memcpy(H + (g.ph + g.h + r) * g.nw, H + (g.ph + g.h - 1) * g.nw, (size_t)g.nw * 8);
  }
  const int64_t L = (int64_t)p.y1 - p.y0 + 1, K = pow2_floor(L), band = band_rows(g.nw);
  for (int64_t y0 = 0; y0 < g.h; y0 += band) {
    const int64_t n = std::min<int64_t>(band, g.h - y0);
    const uint64_t* a = H + (g.ph + y0 + p.y0) * g.nw;  // the first window row of row y0
    uint64_t* o = A + y0 * g.nw;
    if (K == 1) {
      ops.fold_into(erode, a, a, o, n * g.nw, first);
    } else {
      // T row r: the extreme of window rows r .. r + k - 1 from row y0's first.
      const int64_t rows = n + L - 1;
      ops.fold_into(erode, a, a + g.nw, T, (rows - 1) * g.nw, true);
      for (int64_t k = 2; k < K; k *= 2) ops.fold(erode, T, T + k * g.nw, (rows - 1 - k) * g.nw);
      ops.fold_into(erode, T, T + (L - K) * g.nw, o, n * g.nw, first);
    }
    if (dst)
      for (int64_t y = y0; y < y0 + n; ++y)
        ops.unpack(A + y * g.nw, g.w, dst + (ptrdiff_t)y * dp);
  }
}

}  // namespace

bool binary_bits_morph(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                       ZRK_SIZE size, const uint8_t* element, ZRK_SIZE kernel, ZRK_POINT anchor,
                       int32_t passes, void* scratch, uint64_t scratch_bytes) {
  if (!src || !dst || !element || !scratch || size.width < 1 || size.height < 1 ||
      kernel.width < 1 || kernel.height < 1)
    return false;
  Part parts[kMaxParts];
  int32_t n = 0;
  if (!split(element, kernel, anchor, parts, &n)) return false;
  // Dilation reads (x - dx, y - dy): its windows are the reflected ones.
  int64_t reach_x = 0, reach_y = 0;
  for (int32_t i = 0; i < n; ++i) {
    Part& p = parts[i];
    if (!erode) p = {-p.x1, -p.x0, -p.y1, -p.y0};
    reach_x = std::max<int64_t>({reach_x, -(int64_t)p.x0, p.x1});
    reach_y = std::max<int64_t>({reach_y, -(int64_t)p.y0, p.y1});
  }
  const bool holds_anchor = anchor.x >= 0 && anchor.x < kernel.width && anchor.y >= 0 &&
                            anchor.y < kernel.height &&
                            element[(size_t)anchor.y * (size_t)kernel.width + (size_t)anchor.x];
  Geometry g;
  g.w = size.width;
  g.h = size.height;
  g.nw = ((int64_t)g.w + 63) / 64;
  g.pad = (reach_x + 63) / 64 + 1;
  g.pw = g.nw + 2 * g.pad;
  g.ph = reach_y;
  // P (padded rows), one working line with its slack, H (with padding rows),
  // the column bands' T, A (result).
  int64_t widest = 1;
  for (int32_t i = 0; i < n; ++i)
    widest = std::max<int64_t>(widest, (int64_t)parts[i].x1 - parts[i].x0 + 1);
  const int64_t slack = bit_slack(widest);
  const int64_t trows = std::min<int64_t>(band_rows(g.nw), g.h) + 2 * g.ph;
  const uint64_t words = (uint64_t)g.h * g.pw + g.pw + slack + (uint64_t)(g.h + 2 * g.ph) * g.nw +
                         (uint64_t)trows * g.nw + (uint64_t)g.h * g.nw;
  const uintptr_t at = ((uintptr_t)scratch + 63) & ~(uintptr_t)63;
  const uint64_t skip = at - (uintptr_t)scratch;
  if (scratch_bytes < skip || (scratch_bytes - skip) / 8 < words) return false;
  uint64_t* P = reinterpret_cast<uint64_t*>(at);
  uint64_t* line = P + (uint64_t)g.h * g.pw;
  uint64_t* H = line + g.pw + slack;
  memset(line + g.pw, 0, (size_t)slack * 8);
  const BitOps& ops = cpu_levels().avx == 2 ? kBitOpsAvx2 : kBitOpsBase;
  uint64_t* T = H + (uint64_t)(g.h + 2 * g.ph) * g.nw;
  uint64_t* A = T + (uint64_t)trows * g.nw;

  // One pass packs the source as its row pass reads it when one rectangle
  // reads it once, and unpacks as its last column pass writes.
  const bool once = passes <= 1;
  if (!once || n > 1)
    for (int32_t y = 0; y < g.h; ++y) {
      uint64_t* row = P + y * g.pw;
      ops.pack(src + (ptrdiff_t)y * sp, g.w, row + g.pad);
      pad_row(row, g);
    }
  for (int32_t it = 0; it < std::max(passes, 1); ++it) {
    if (it > 0)
      for (int32_t y = 0; y < g.h; ++y) {
        uint64_t* row = P + y * g.pw;
        memcpy(row + g.pad, A + y * g.nw, (size_t)g.nw * 8);
        pad_row(row, g);
      }
    for (int32_t i = 0; i < n; ++i) {
      row_pass(ops, erode, g, parts[i], P, line, H, once && n == 1 ? src : nullptr, sp);
      column_pass(ops, erode, g, parts[i], H, T, A, i == 0, once && i == n - 1 ? dst : nullptr,
                  dp);
    }
    // Further dilation passes keep what the plane held: it matters only for
    // an element without its anchor.
    if (it > 0 && !erode && !holds_anchor)
      for (int32_t y = 0; y < g.h; ++y)
        for (int64_t i = 0; i < g.nw; ++i) A[y * g.nw + i] |= P[y * g.pw + g.pad + i];
  }
  if (!once)
    for (int32_t y = 0; y < g.h; ++y) ops.unpack(A + y * g.nw, g.w, dst + (ptrdiff_t)y * dp);
  return true;
}

}  // namespace morph
}  // namespace zrkprepro
