// Stable sorts of keys carrying fixed-size records, on the host over the
// caller's scratch. The order is the radix order of a device radix sort:
// -0 equals +0 and NaNs rank by their bits (a positive NaN above +inf), so
// both back ends agree for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Ascending in this value is ascending in the key.
inline uint32_t cnn_sort_radix_order(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof(u));
  if (u == 0x80000000u) u = 0;
  return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}
inline uint32_t cnn_sort_radix_order(int32_t v) { return (uint32_t)v ^ 0x80000000u; }

// Bottom-up merge sort of keys[0, n) with their records, ascending or
// descending by radix order; equal keys keep their input order. tk and tr
// are scratch for n keys and n records; the result ends in keys and recs.
template <bool Descending, class K, class R>
void cnn_stable_merge_sort(K* keys, R* recs, int64_t n, K* tk, R* tr) {
  if (n < 2) return;
  auto rank = [](K k) {
    return Descending ? ~cnn_sort_radix_order(k) : cnn_sort_radix_order(k);
  };
  K* sk = keys;
  R* sr = recs;
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = lo + width < n ? lo + width : n;
      const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      int64_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) {
        const bool right = rank(sk[j]) < rank(sk[i]);
        const int64_t s = right ? j++ : i++;
        tk[o] = sk[s];
        std::memcpy(&tr[o++], &sr[s], sizeof(R));
      }
      for (; i < mid; ++i, ++o) tk[o] = sk[i], std::memcpy(&tr[o], &sr[i], sizeof(R));
      for (; j < hi; ++j, ++o) tk[o] = sk[j], std::memcpy(&tr[o], &sr[j], sizeof(R));
    }
    K* k2 = sk;
    R* r2 = sr;
    sk = tk, sr = tr;
    tk = k2, tr = r2;
  }
  if (sk != keys) {
    std::memcpy(keys, sk, (size_t)n * sizeof(K));
    std::memcpy(recs, sr, (size_t)n * sizeof(R));
  }
}

// Bytes of scratch cnn_stable_sort_desc needs for n entries.
template <class R>
inline size_t cnn_stable_sort_desc_bytes(int64_t n) {
  return n <= 0 ? 0 : (size_t)n * (sizeof(float) + sizeof(R));
}

// Descending float keys; scratch holds cnn_stable_sort_desc_bytes<R>(n).
template <class R>
void cnn_stable_sort_desc(float* keys, R* recs, int64_t n, void* scratch) {
  if (n < 2) return;
  cnn_stable_merge_sort<true>(
      keys, recs, n, static_cast<float*>(scratch),
      reinterpret_cast<R*>(static_cast<char*>(scratch) + (size_t)n * sizeof(float)));
}
