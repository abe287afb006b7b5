// GF(256) entries of the QR decoder over the code reader's field and
// Berlekamp-Massey core.
#include <string.h>

#include "codereader/rs/gf256.h"
#include "codereader/rs/rs_decode.h"
#include "grading/qr/symverify_qr_decode.h"

namespace {

bool usable(const ZRKSYMBOLVERIFY_GF_TABLES* t) {
  return t != nullptr && t->log != nullptr && t->exp != nullptr;
}

gf256_field field_of(const ZRKSYMBOLVERIFY_GF_TABLES* t) { return gf256_field{t->log, t->exp, 0}; }

// The closed forms find every root of a polynomial that splits into distinct
// linear factors (every correctable locator does). Short of the degree, the
// polynomial may still have roots they miss (a repeated or an irreducible
// factor), so the field is searched; c holds the coefficients below the
// leading 1, highest first.
int32_t all_roots(const gf256_field& f, const uint8_t* c, int32_t degree, const uint8_t* found,
                  int32_t count, uint8_t* roots) {
  if (count >= degree) {
    for (int32_t i = 0; i < degree; ++i) roots[i] = found[i];
    return degree;
  }
  int32_t m = 0;
  for (int32_t x = 0; x < 256 && m < degree; ++x) {
    uint8_t v = 1;
    for (int32_t i = 0; i < degree; ++i) v = gf256_mul(f, v, (uint8_t)x) ^ c[i];
    if (v == 0) roots[m++] = (uint8_t)x;
  }
  return m;
}

}  // namespace

extern "C" {

void symverify_gf256_tables(ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t reduction) {
  if (!usable(tables)) return;
  memset(tables->log, 0, 256);
  memset(tables->exp, 0, 511);
  gf256_field f = field_of(tables);
  gf256_build_tables(&f, reduction);
}

int32_t symverify_rs_error_locator(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t* locator,
                                   const uint8_t* syndromes, uint8_t* scratch, int32_t e,
                                   uint8_t* evaluator) {
  if (!usable(tables) || locator == nullptr || syndromes == nullptr || scratch == nullptr ||
      evaluator == nullptr || e < 0 || e > 254)
    return -1;
  return rs_berlekamp_massey(field_of(tables), syndromes, e, locator, scratch, evaluator);
}

int32_t symverify_gf_quadratic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                     uint8_t* roots) {
  if (!usable(tables) || roots == nullptr) return 0;
  const gf256_field f = field_of(tables);
  const uint8_t c[2] = {a, b};
  uint8_t found[4];
  return all_roots(f, c, 2, found, gf256_solve_quadratic(f, a, b, found), roots);
}

int32_t symverify_gf_cubic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                 uint8_t c, uint8_t* roots) {
  if (!usable(tables) || roots == nullptr) return 0;
  const gf256_field f = field_of(tables);
  const uint8_t k[3] = {a, b, c};
  uint8_t found[4];
  return all_roots(f, k, 3, found, gf256_solve_cubic(f, a, b, c, found), roots);
}

int32_t symverify_gf_quartic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                   uint8_t c, uint8_t d, uint8_t* roots) {
  if (!usable(tables) || roots == nullptr) return 0;
  const gf256_field f = field_of(tables);
  const uint8_t k[4] = {a, b, c, d};
  uint8_t found[4];
  return all_roots(f, k, 4, found, gf256_solve_quartic(f, a, b, c, d, found), roots);
}

int32_t symverify_gf_quartic_roots_reduced(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t b,
                                           uint8_t c, uint8_t d, uint8_t* roots) {
  return symverify_gf_quartic_roots(tables, 0, b, c, d, roots);
}

}  // extern "C"
