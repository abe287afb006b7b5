// GF(256) field record shared by the Data Matrix and QR roads, its element arithmetic and the
// closed-form root finders of polynomials of degree 2 to 4.
#pragma once

#include <cstdint>

struct gf256_field {
  uint8_t* log;       // 256 bytes; log[0] = 0, so every use tests for zero first
  uint8_t* exp;       // 511 bytes; doubled so a sum of two logs needs no reduction
  int32_t corrected;  // positions found by the last corrected block
};

// The QR strategies keep the same record under their own name.
using QrGfTables = gf256_field;

constexpr int32_t kGf256PolyDataMatrix = 45;  // x^8 + x^5 + x^3 + x^2 + 1 (0x12D)
constexpr int32_t kGf256PolyQr = 29;          // x^8 + x^4 + x^3 + x^2 + 1 (0x11D)

// Fills exp and log for x^8 + poly_low; -21 when the record or a table is missing.
int32_t gf256_build_tables(gf256_field* f, int32_t poly_low);

inline uint8_t gf256_mul(const gf256_field& f, uint8_t a, uint8_t b) {
  return (a == 0 || b == 0) ? 0 : f.exp[f.log[a] + f.log[b]];
}
// a / b for b nonzero.
inline uint8_t gf256_div(const gf256_field& f, uint8_t a, uint8_t b) {
  return a == 0 ? 0 : f.exp[f.log[a] + 255 - f.log[b]];
}
// 1 / a for a nonzero.
inline uint8_t gf256_inv(const gf256_field& f, uint8_t a) { return f.exp[255 - f.log[a]]; }
inline uint8_t gf256_sqrt(const gf256_field& f, uint8_t a) {
  if (a == 0) return 0;
  const int l = f.log[a];
  return f.exp[(l + ((l & 1) ? 255 : 0)) / 2];
}

// Roots of x^2 + a x + b, x^3 + a x^2 + b x + c and x^4 + a x^3 + b x^2 + c x + d, each distinct
// root once (0 may be among them); `roots` holds 4 entries; the result is the count. Every
// returned value is a root, and all roots come back whenever the polynomial has distinct ones.
int32_t gf256_solve_quadratic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t* roots);
int32_t gf256_solve_cubic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t c, uint8_t* roots);
int32_t gf256_solve_quartic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                            uint8_t* roots);
