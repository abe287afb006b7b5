#pragma once
// The word loops of the bit-plane passes, one table per processor road; every
// road writes the same words wherever the passes read them.
#include <stdint.h>

namespace zrkprepro {
namespace morph {

struct BitOps {
  // One byte row to bits (set = non-zero), LSB first; bits past w are 0.
  void (*pack)(const uint8_t* s, int32_t w, uint64_t* out);
  // Bits to 0/1 bytes.
  void (*unpack)(const uint64_t* in, int32_t w, uint8_t* d);
  // The row window of a padded row `src` (pw words): out[i] (i < nw) holds the
  // extreme of bits 64 i + base .. 64 i + base + L - 1, by doubling windows in
  // `line` (pw words and bit_slack(L) more).
  void (*row)(bool erode, const uint64_t* src, int64_t pw, uint64_t* line, int64_t base,
              int64_t L, uint64_t* out, int64_t nw);
  // a[i] = a[i] op b[i], i < n; b may lie after a in the same array.
  void (*fold)(bool erode, uint64_t* a, const uint64_t* b, int64_t n);
  // o[i] = a[i] op b[i] (first), else o[i] op= a[i] op b[i]; i < n.
  void (*fold_into)(bool erode, const uint64_t* a, const uint64_t* b, uint64_t* o, int64_t n,
                    bool first);
};

// The 64 bits of a row starting at bit `pos`; words past `words` read as 0.
inline uint64_t bits_at(const uint64_t* row, int64_t words, int64_t pos) {
  const int64_t j = pos >> 6;
  const int s = (int)(pos & 63);
  const uint64_t a = j < words ? row[j] : 0;
  if (s == 0) return a;
  const uint64_t b = j + 1 < words ? row[j + 1] : 0;
  return (a >> s) | (b << (64 - s));
}

// The largest power of two at most v (v >= 1): the doubling windows' span.
inline int64_t pow2_floor(int64_t v) {
  int64_t p = 1;
  while (p * 2 <= v) p *= 2;
  return p;
}

// Words behind a row window's line that its doubling reads.
inline int64_t bit_slack(int64_t L) { return 8 + L / 64; }

// AVX2.
extern const BitOps kBitOpsAvx2;

}  // namespace morph
}  // namespace zrkprepro
