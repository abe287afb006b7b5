#include "codereader/qr/qr_format.h"

#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/qr_map.h"

namespace {

// GF(16), x^4 + x + 1, alpha = 2.
constexpr uint8_t kExp[32] = {1, 2, 4, 8, 3, 6, 12, 11, 5, 10, 7, 14, 15, 13, 9, 1,
                              2, 4, 8, 3, 6, 12, 11, 5, 10, 7, 14, 15, 13, 9, 1, 0};
constexpr int8_t kLog[16] = {-1, 0, 1, 4, 2, 8, 5, 10, 3, 14, 9, 7, 6, 13, 11, 12};

int32_t gf_mul(int32_t a, int32_t b) {
  if (a == 0 || b == 0) return 0;
  return kExp[(kLog[a] + kLog[b]) % 15];
}
int32_t gf_div(int32_t a, int32_t b) {
  if (a == 0 || b == 0) return 0;
  return kExp[(kLog[a] - kLog[b] + 15) % 15];
}

// Systematic check part of each data bit 10..14.
constexpr uint32_t kDataCodeword[5] = {0x537, 0xA6E, 0x11EB, 0x23D6, 0x429B};

uint32_t systematic(uint32_t data) {
  uint32_t w = 0;
  for (int i = 0; i < 5; ++i)
    if ((data >> i) & 1u) w ^= kDataCodeword[i];
  return w;
}

constexpr uint32_t kFormatMask = 0x5412;

int32_t sample(const QrHomography* map, const QrFormatImage* img, int32_t u, int32_t v) {
  Code2dPoint p;
  qr_map_forward(&p, map, u, v);
  const int32_t x = qr_clamp(p.x >> 2, 0, img->width - 1);
  const int32_t y = qr_clamp(p.y >> 2, 0, img->height - 1);
  return img->pixels[static_cast<int64_t>(y) * img->stride + x] != 0 ? 1 : 0;
}

// Reads bits first..first+count-1 of one half: module offsets (du, dv) per bit, in finder
// module sizes, exchanged when transposed.
uint32_t read_half(const QrFinder* f, const int32_t (*offsets)[2], int32_t count, int32_t first,
                   bool transposed, const QrHomography* map, const QrFormatImage* img) {
  uint32_t w = 0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t du = transposed ? offsets[j][1] : offsets[j][0];
    const int32_t dv = transposed ? offsets[j][0] : offsets[j][1];
    const int32_t u = qr_wrap_add(f->o[0], qr_wrap_mul(du, f->size[0]));
    const int32_t v = qr_wrap_add(f->o[1], qr_wrap_mul(dv, f->size[1]));
    w |= static_cast<uint32_t>(sample(map, img, u, v)) << (first + j);
  }
  return w;
}

// Offsets of the normal reading.
constexpr int32_t kHalfA[8][2] = {{5, -3}, {5, -2}, {5, -1}, {5, 0}, {5, 1}, {5, 2}, {5, 4}, {5, 5}};
constexpr int32_t kHalfB[7][2] = {{4, 5}, {2, 5}, {1, 5}, {0, 5}, {-1, 5}, {-2, 5}, {-3, 5}};
constexpr int32_t kHalfC[8][2] = {{3, 5}, {2, 5}, {1, 5}, {0, 5}, {-1, 5}, {-2, 5}, {-3, 5}, {-4, 5}};
constexpr int32_t kHalfD[7][2] = {{5, -3}, {5, -2}, {5, -1}, {5, 0}, {5, 1}, {5, 2}, {5, 3}};

void read_format(const QrFinder* u, const QrFinder* r, const QrFinder* l, const QrHomography* map,
                 const QrFormatImage* img, bool transposed, int32_t* result,
                 CodeRecgTraceWord* trace) {
  if (result == nullptr) return;
  *result = -1;
  if (u == nullptr || r == nullptr || l == nullptr || map == nullptr || img == nullptr ||
      img->pixels == nullptr || img->width < 1 || img->height < 1 || img->stride < img->width)
    return;
  const QrFinder* low_at = transposed ? l : r;
  const QrFinder* high_at = transposed ? r : l;
  const uint32_t a = read_half(u, kHalfA, 8, 0, transposed, map, img);
  const uint32_t b = read_half(u, kHalfB, 7, 8, transposed, map, img);
  const uint32_t c = read_half(low_at, kHalfC, 8, 0, transposed, map, img);
  const uint32_t d = read_half(high_at, kHalfD, 7, 8, transposed, map, img);
  *result = qr_vote_format_words(a, b, c, d, trace);
}

}  // namespace

void qr_bch_syndromes(uint32_t word, int32_t syn[3], int32_t* error) {
  syn[0] = syn[1] = syn[2] = 0;
  for (int32_t i = 0; i < 15; ++i) {
    if (((word >> i) & 1u) == 0) continue;
    syn[0] ^= kExp[i % 15];
    syn[1] ^= kExp[(3 * i) % 15];
    syn[2] ^= kExp[(5 * i) % 15];
  }
  *error = (syn[0] | syn[1] | syn[2]) != 0 ? 1 : 0;
}

void qr_bch_locator(const int32_t syn[3], int32_t sigma[3], int32_t* degree) {
  const int32_t s1 = syn[0], s3 = syn[1], s5 = syn[2];
  const int32_t s1sq = gf_mul(s1, s1);
  const int32_t d = s3 ^ gf_mul(s1sq, s1);
  const int32_t num = s5 ^ gf_mul(s1sq, s3);
  sigma[0] = s1;
  sigma[1] = d != 0 && num != 0 ? gf_div(num, d) : 0;
  sigma[2] = gf_mul(s1, sigma[1]) ^ d;
  *degree = sigma[2] != 0 ? 3 : sigma[1] != 0 ? 2 : sigma[0] != 0 ? 1 : 0;
}

int32_t qr_bch_error_positions(const int32_t syn[3], const int32_t sigma[3], int32_t degree,
                               int32_t positions[3]) {
  if (degree == 0) return 0;
  if (degree == 1) {
    positions[0] = kLog[syn[0]];
    return 1;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < 15 && n < 3; ++i) {
    const int32_t v = kExp[(3 * i) % 15] ^ gf_mul(sigma[0], kExp[(2 * i) % 15]) ^
                      gf_mul(sigma[1], kExp[i % 15]) ^ sigma[2];
    if (v == 0) positions[n++] = i;
  }
  return n < degree ? 0 : n;
}

void qr_bch_format_decode(uint32_t* word, int32_t* result, CodeRecgTraceWord*) {
  const uint32_t w = *word & 0x7FFFu;
  int32_t syn[3], sigma[3], error = 0, degree = 0, pos[3];
  qr_bch_syndromes(w, syn, &error);
  qr_bch_locator(syn, sigma, &degree);
  const int32_t n = qr_bch_error_positions(syn, sigma, degree, pos);
  if (n > 0) {
    uint32_t fixed = w;
    for (int32_t i = 0; i < n; ++i) fixed ^= 1u << pos[i];
    if (fixed == systematic(fixed >> 10)) {
      *word = fixed;
      *result = n;
      return;
    }
  }
  *result = error != 0 ? -1 : 0;
}

int32_t qr_vote_format_words(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                             CodeRecgTraceWord* trace) {
  uint32_t words[4];
  int32_t count = 0;
  const uint32_t highs[2] = {b, d};
  const uint32_t lows[2] = {a, c};
  for (int32_t hi = 0; hi < (b == d ? 1 : 2); ++hi)
    for (int32_t lo = 0; lo < (a == c ? 1 : 2); ++lo)
      words[count++] = ((highs[hi] | lows[lo]) ^ kFormatMask) & 0x7FFFu;

  int32_t value[4], votes[4], errors[4], distinct = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t w = words[i];
    int32_t e = 0;
    qr_bch_format_decode(&w, &e, trace);
    if (e < 0) e = 4;
    const int32_t data = static_cast<int32_t>(w >> 10);
    int32_t k = 0;
    while (k < distinct && value[k] != data) ++k;
    if (k == distinct) {
      value[k] = data;
      votes[k] = 0;
      errors[k] = e;
      ++distinct;
    }
    ++votes[k];
    if (e < errors[k]) errors[k] = e;
  }
  int32_t win = 0;
  for (int32_t k = 1; k < distinct; ++k) {
    if (errors[k] < 4 && errors[win] > 3) {
      win = k;
    } else if (errors[k] > 3 && errors[win] < 4) {
      // An uncorrectable value never outvotes one that corrects.
    } else if (votes[k] > votes[win] || (votes[k] == votes[win] && errors[k] < errors[win])) {
      win = k;
    }
  }
  return errors[win] == 4 ? -1 : value[win];
}

void qr_read_format_info(const QrFinder* u, const QrFinder* r, const QrFinder* l,
                         const QrHomography* map, const QrFormatImage* image, int32_t* result,
                         CodeRecgTraceWord* trace) {
  read_format(u, r, l, map, image, false, result, trace);
}

void qr_read_format_info_transposed(const QrFinder* u, const QrFinder* r, const QrFinder* l,
                                    const QrHomography* map, const QrFormatImage* image,
                                    int32_t* result, CodeRecgTraceWord* trace) {
  read_format(u, r, l, map, image, true, result, trace);
}
