// Field arithmetic and a systematic Reed-Solomon encoder written independently of the decoder's
// tables, for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace rs_ref {

// Carry-less product reduced by x^8 + poly_low.
inline uint8_t mul(uint8_t a, uint8_t b, int poly_low) {
  uint32_t r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    if (x & 0x100u) x = (x & 0xFFu) ^ static_cast<uint32_t>(poly_low);
  }
  return static_cast<uint8_t>(r);
}

inline uint8_t power(uint8_t a, int e, int poly_low) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = mul(r, a, poly_low);
  return r;
}

// Generator prod_{i<nec} (x - alpha^(b+i)), highest coefficient first.
inline std::vector<uint8_t> generator(int nec, int first_root, int poly_low) {
  std::vector<uint8_t> g{1};
  for (int i = 0; i < nec; ++i) {
    const uint8_t r = power(2, first_root + i, poly_low);
    std::vector<uint8_t> next(g.size() + 1, 0);
    for (size_t k = 0; k < g.size(); ++k) {
      next[k] ^= g[k];
      next[k + 1] ^= mul(g[k], r, poly_low);
    }
    g = next;
  }
  return g;
}

// data followed by nec check codewords (remainder of data(x) x^nec by the generator).
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& data, int nec, int first_root,
                                   int poly_low) {
  const std::vector<uint8_t> g = generator(nec, first_root, poly_low);
  std::vector<uint8_t> rem(static_cast<size_t>(nec), 0);
  for (uint8_t d : data) {
    const uint8_t fb = d ^ (nec > 0 ? rem[0] : 0);
    for (int k = 0; k + 1 < nec; ++k) rem[k] = rem[k + 1] ^ mul(fb, g[k + 1], poly_low);
    if (nec > 0) rem[nec - 1] = mul(fb, g[nec], poly_low);
  }
  std::vector<uint8_t> out = data;
  out.insert(out.end(), rem.begin(), rem.end());
  return out;
}

// True when every syndrome of the block vanishes.
inline bool is_codeword(const std::vector<uint8_t>& c, int nec, int first_root, int poly_low) {
  for (int j = 0; j < nec; ++j) {
    const uint8_t r = power(2, first_root + j, poly_low);
    uint8_t s = 0;
    for (uint8_t v : c) s = mul(s, r, poly_low) ^ v;
    if (s != 0) return false;
  }
  return true;
}

}  // namespace rs_ref
