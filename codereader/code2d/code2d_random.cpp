/*
 * Fills batches of 256 pseudo-random words and hands them out one at a time as bounded integers.
 * Initialisation must come first: it binds the caller's two arrays, which must outlive the state,
 * and leaves a full batch. Drawing counts the batch down from its last word and refills it when
 * none is left.
 */
#include "codereader/code2d/code2d_random.h"

#include <string.h>

#include "codereader/code2d/code2d_types.h"

namespace {

void mix(uint32_t s[8]) {
  s[0] ^= s[1] << 11; s[3] += s[0]; s[1] += s[2];
  s[1] ^= s[2] >> 2;  s[4] += s[1]; s[2] += s[3];
  s[2] ^= s[3] << 8;  s[5] += s[2]; s[3] += s[4];
  s[3] ^= s[4] >> 16; s[6] += s[3]; s[4] += s[5];
  s[4] ^= s[5] << 10; s[7] += s[4]; s[5] += s[6];
  s[5] ^= s[6] >> 4;  s[0] += s[5]; s[6] += s[7];
  s[6] ^= s[7] << 8;  s[1] += s[6]; s[7] += s[0];
  s[7] ^= s[0] >> 9;  s[2] += s[7]; s[0] += s[1];
}

}  // namespace

void qr_isaac_init(QrRandomState* st, uint32_t* results, uint32_t* memory) {
  st->results = results;
  st->memory = memory;
  st->a = st->b = st->c = 0;
  memset(results, 0, 256 * sizeof(uint32_t));
  uint32_t s[8];
  for (uint32_t& v : s) v = 0x9e3779b9u;
  for (int i = 0; i < 4; ++i) mix(s);
  // Two passes: the seed (all zero) into the state, then the state into itself.
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass lets the last words of the first one influence the whole memory.
    const uint32_t* src = pass == 0 ? results : memory;
    for (int i = 0; i < 256; i += 8) {
      for (int k = 0; k < 8; ++k) s[k] += src[i + k];
      mix(s);
      for (int k = 0; k < 8; ++k) memory[i + k] = s[k];
    }
  }
  code2d_random_refill(st);
}

void code2d_random_refill(QrRandomState* st) {
  uint32_t* m = st->memory;
  uint32_t* r = st->results;
  st->c += 1;
  uint32_t a = st->a, b = st->b + st->c;
  for (uint32_t i = 0; i < 256; ++i) {
    // Kept because m[i] is overwritten before its old value goes into b.
    const uint32_t x = m[i];
    switch (i & 3) {
      case 0: a ^= a << 13; break;
      case 1: a ^= a >> 6; break;
      case 2: a ^= a << 2; break;
      default: a ^= a >> 16; break;
    }
    a += m[(i + 128) & 255];
    const uint32_t y = m[(x >> 2) & 255] + a + b;
    m[i] = y;
    b = m[(y >> 10) & 255] + x;
    r[i] = b;
  }
  st->a = a;
  st->b = b;
  st->left = 256;
}

uint32_t code2d_random_below(QrRandomState* st, uint32_t n) {
  if (n == 0) return 0;
  for (;;) {
    if (st->left == 0) code2d_random_refill(st);
    st->left -= 1;
    const uint32_t v = st->results[st->left];
    // With n = 3, v = 4294967295 gives r = 0, and v + 2 passes UINT32_MAX, so this one value is
    // redrawn. In 32 bits the sum would wrap and be accepted.
    const uint32_t r = v % n;
    // Reject the top partial block so that every residue is equally likely.
    if (static_cast<uint64_t>(v - r) + (n - 1) <= UINT32_MAX) return r;
  }
}
