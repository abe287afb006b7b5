// The bit-plane word loops on 256-bit vectors (AVX2): four words a step,
// funnel shifts with counts of 64 giving 0, so that whole-word offsets need
// no branch.
#include <immintrin.h>
#include <string.h>

#include "imaging/prepro/prepro_morph_bits_ops.h"

namespace zrkprepro {
namespace morph {

namespace {

inline __m256i load(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(uint64_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
template <bool E>
inline __m256i op(__m256i a, __m256i b) {
  return E ? _mm256_and_si256(a, b) : _mm256_or_si256(a, b);
}
template <bool E>
inline uint64_t op(uint64_t a, uint64_t b) {
  return E ? a & b : a | b;
}

// Words i .. i + 3 of the row read from bit `pos` on: p = row + (pos >> 6).
struct Funnel {
  __m128i lo, hi;
  explicit Funnel(int64_t pos)
      : lo(_mm_cvtsi32_si128((int)(pos & 63))), hi(_mm_cvtsi32_si128(64 - (int)(pos & 63))) {}
  __m256i at(const uint64_t* p) const {
    return _mm256_or_si256(_mm256_srl_epi64(load(p), lo), _mm256_sll_epi64(load(p + 1), hi));
  }
};

void pack(const uint8_t* s, int32_t w, uint64_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  auto mask = [&](const uint8_t* p) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return (uint64_t)(uint32_t)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero));
  };
  int32_t x = 0;
  for (; x + 64 <= w; x += 64) out[x >> 6] = mask(s + x) | mask(s + x + 32) << 32;
  if (x < w) {
    uint64_t v = 0;
    int32_t i = 0;
    if (x + 32 <= w) {
      v = mask(s + x);
      i = 32;
    }
    for (; x + i < w; ++i) v |= (uint64_t)(s[x + i] != 0) << i;
    out[x >> 6] = v;
  }
}

// Each byte of a 32-bit pattern spread over eight lanes, each lane testing
// its own bit.
void unpack(const uint64_t* in, int32_t w, uint8_t* d) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i sel = _mm256_set1_epi64x((int64_t)0x8040201008040201ull);
  const __m256i one = _mm256_set1_epi8(1);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const uint32_t u = (uint32_t)(in[x >> 6] >> (x & 63));
    __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32((int)u), spread);
    v = _mm256_min_epu8(_mm256_and_si256(v, sel), one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), v);
  }
  for (; x < w; ++x) d[x] = (uint8_t)((in[x >> 6] >> (x & 63)) & 1);
}

template <bool E>
void row_t(const uint64_t* src, int64_t pw, uint64_t* line, int64_t base, int64_t L,
           uint64_t* out, int64_t nw) {
  int64_t i = 0;
  if (L == 1) {
    const Funnel f(base);
    const uint64_t* p = src + (base >> 6);
    for (; i + 4 <= nw; i += 4) store(out + i, f.at(p + i));
    for (; i < nw; ++i) out[i] = bits_at(src, pw, 64 * i + base);
    return;
  }
  const int64_t K = pow2_floor(L);
  memcpy(line, src, (size_t)pw * 8);
  // line(q) becomes the extreme of q .. q + k - 1, k doubling up to K; each
  // step reads only words at or after the ones it writes.
  for (int64_t k = 1; k < K; k *= 2) {
    const Funnel f(k);
    const uint64_t* p = line + (k >> 6);
    for (int64_t j = 0; j < pw; j += 4) store(line + j, op<E>(load(line + j), f.at(p + j)));
  }
  const Funnel fa(base), fb(base + L - K);
  const uint64_t* pa = line + (base >> 6);
  const uint64_t* pb = line + ((base + L - K) >> 6);
  for (; i + 4 <= nw; i += 4) store(out + i, op<E>(fa.at(pa + i), fb.at(pb + i)));
  for (; i < nw; ++i) {
    const int64_t q = 64 * i + base;
    out[i] = op<E>(bits_at(line, pw, q), bits_at(line, pw, q + L - K));
  }
}

void row(bool erode, const uint64_t* src, int64_t pw, uint64_t* line, int64_t base, int64_t L,
         uint64_t* out, int64_t nw) {
  (erode ? row_t<true> : row_t<false>)(src, pw, line, base, L, out, nw);
}

// Every vector is read before it is stored, and b lies at or after a.
template <bool E>
void fold_t(uint64_t* a, const uint64_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) store(a + i, op<E>(load(a + i), load(b + i)));
  for (; i < n; ++i) a[i] = op<E>(a[i], b[i]);
}

void fold(bool erode, uint64_t* a, const uint64_t* b, int64_t n) {
  (erode ? fold_t<true> : fold_t<false>)(a, b, n);
}

template <bool E, bool First>
void fold_into_t(const uint64_t* a, const uint64_t* b, uint64_t* o, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i v = op<E>(load(a + i), load(b + i));
    store(o + i, First ? v : op<E>(load(o + i), v));
  }
  for (; i < n; ++i) o[i] = First ? op<E>(a[i], b[i]) : op<E>(o[i], op<E>(a[i], b[i]));
}

void fold_into(bool erode, const uint64_t* a, const uint64_t* b, uint64_t* o, int64_t n,
               bool first) {
  if (erode)
    (first ? fold_into_t<true, true> : fold_into_t<true, false>)(a, b, o, n);
  else
    (first ? fold_into_t<false, true> : fold_into_t<false, false>)(a, b, o, n);
}

}  // namespace

const BitOps kBitOpsAvx2 = {pack, unpack, row, fold, fold_into};

}  // namespace morph
}  // namespace zrkprepro
