#include "codereader/rs/gf256.h"

#include "codereader/code2d/code2d_status.h"

int32_t gf256_build_tables(gf256_field* f, int32_t poly_low) {
  if (f == nullptr || f->log == nullptr || f->exp == nullptr) return CR_ERR_NULL;
  uint32_t v = 1;
  for (int i = 0; i < 256; ++i) {
    f->exp[i] = static_cast<uint8_t>(v);
    if (i + 255 < 511) f->exp[i + 255] = static_cast<uint8_t>(v);
    const uint32_t high = v & 0x80u;
    v = ((v << 1) & 0xFFu) ^ (high ? static_cast<uint32_t>(poly_low) & 0xFFu : 0u);
  }
  for (int i = 0; i < 255; ++i) f->log[f->exp[i]] = static_cast<uint8_t>(i);
  f->log[0] = 0;
  return 0;
}

namespace {

// Appends r unless it is already listed, so repeated roots come back once.
void push_root(uint8_t* roots, int32_t* count, uint8_t r) {
  for (int32_t i = 0; i < *count; ++i)
    if (roots[i] == r) return;
  roots[(*count)++] = r;
}

uint8_t square(const gf256_field& f, uint8_t a) { return gf256_mul(f, a, a); }

// y with y^2 + y = c, or false when c has trace 1. Artin-Schreier solution for the even
// degree 8: y = sum_{i<7} c^(2^i) sum_{j>i} delta^(2^j), delta any element of trace 1.
bool solve_artin_schreier(const gf256_field& f, uint8_t c, uint8_t* y) {
  uint8_t delta = 0;
  uint8_t dpow[8] = {};
  for (int k = 0; k < 255 && delta == 0; ++k) {
    uint8_t x = f.exp[k], tr = 0;
    for (int j = 0; j < 8; ++j) {
      dpow[j] = x;
      tr ^= x;
      x = square(f, x);
    }
    if (tr == 1) delta = f.exp[k];
  }
  uint8_t sum = 0, cp = c;
  for (int i = 0; i < 7; ++i) {
    uint8_t inner = 0;
    for (int j = i + 1; j < 8; ++j) inner ^= dpow[j];
    sum ^= gf256_mul(f, cp, inner);
    cp = square(f, cp);
  }
  if ((square(f, sum) ^ sum) != c) return false;
  *y = sum;
  return true;
}

// Cube root of a nonzero cube (log a multiple of 3); false otherwise.
bool cube_root(const gf256_field& f, uint8_t a, uint8_t* r) {
  const int l = f.log[a];
  if (a == 0 || l % 3 != 0) return false;
  *r = f.exp[l / 3];
  return true;
}

}  // namespace

int32_t gf256_solve_quadratic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t* roots) {
  int32_t n = 0;
  if (a == 0) {
    push_root(roots, &n, gf256_sqrt(f, b));
    return n;
  }
  if (b == 0) {
    push_root(roots, &n, 0);
    push_root(roots, &n, a);
    return n;
  }
  // x = a y turns it into y^2 + y = b / a^2.
  uint8_t y = 0;
  if (!solve_artin_schreier(f, gf256_div(f, b, square(f, a)), &y)) return 0;
  const uint8_t r = gf256_mul(f, a, y);
  push_root(roots, &n, r);
  push_root(roots, &n, r ^ a);
  return n;
}

int32_t gf256_solve_cubic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t c, uint8_t* roots) {
  int32_t n = 0;
  if (c == 0) {
    uint8_t q[4];
    const int32_t m = gf256_solve_quadratic(f, a, b, q);
    for (int32_t i = 0; i < m; ++i) push_root(roots, &n, q[i]);
    if (b != 0) push_root(roots, &n, 0);
    return n;
  }
  // x = y + a: y^3 + p y + q.
  const uint8_t p = square(f, a) ^ b;
  const uint8_t q = gf256_mul(f, a, b) ^ c;
  const uint8_t w = f.exp[85];  // primitive cube root of unity
  if (p == 0) {
    uint8_t t;
    if (q == 0) {
      push_root(roots, &n, a);
    } else if (cube_root(f, q, &t)) {
      push_root(roots, &n, a ^ t);
      push_root(roots, &n, a ^ gf256_mul(f, t, w));
      push_root(roots, &n, a ^ gf256_mul(f, t, square(f, w)));
    }
    return n;
  }
  // y = sqrt(p) z: z^3 + z + k; z = t + 1/t with t^3 = u, u^2 + k u + 1 = 0.
  const uint8_t sp = gf256_sqrt(f, p);
  const uint8_t k = gf256_div(f, q, gf256_mul(f, p, sp));
  if (k == 0) {
    push_root(roots, &n, a);
    return n;
  }
  uint8_t u[4];
  if (gf256_solve_quadratic(f, k, 1, u) == 0) return 0;
  if (u[0] == 1) {
    push_root(roots, &n, a);
    return n;
  }
  uint8_t t;
  if (!cube_root(f, u[0], &t)) return 0;
  const uint8_t tw = gf256_mul(f, t, w);
  const uint8_t r1 = a ^ gf256_mul(f, sp, t ^ gf256_inv(f, t));
  const uint8_t r2 = a ^ gf256_mul(f, sp, tw ^ gf256_inv(f, tw));
  push_root(roots, &n, r1);
  push_root(roots, &n, r2);
  push_root(roots, &n, a ^ r1 ^ r2);
  return n;
}

int32_t gf256_solve_quartic(const gf256_field& f, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                            uint8_t* roots) {
  int32_t n = 0;
  uint8_t tmp[4];
  if (d == 0) {
    const int32_t m = gf256_solve_cubic(f, a, b, c, tmp);
    for (int32_t i = 0; i < m; ++i) push_root(roots, &n, tmp[i]);
    if (c != 0) push_root(roots, &n, 0);
    return n;
  }
  if (a != 0) {
    const uint8_t s = gf256_div(f, c, a);
    const uint8_t t = gf256_sqrt(f, s);
    const uint8_t e = square(f, s) ^ gf256_mul(f, b, s) ^ d;  // value at x = t
    if (e == 0) {
      // (x + t)^2 (x^2 + a x + s + b)
      const int32_t m = gf256_solve_quadratic(f, a, s ^ b, tmp);
      for (int32_t i = 0; i < m; ++i) push_root(roots, &n, tmp[i]);
      push_root(roots, &n, t);
      return n;
    }
    // x = 1/z + t leaves z^4 + B z^2 + C z + D without the cubic term.
    const uint8_t dd = gf256_inv(f, e);
    const uint8_t cc = gf256_mul(f, a, dd);
    const uint8_t bb = gf256_mul(f, gf256_mul(f, a, t) ^ b, dd);
    const int32_t m = gf256_solve_quartic(f, 0, bb, cc, dd, tmp);
    for (int32_t i = 0; i < m; ++i)
      if (tmp[i] != 0) push_root(roots, &n, gf256_inv(f, tmp[i]) ^ t);
    return n;
  }
  if (c != 0) {
    // (x^2 + y x + z1)(x^2 + y x + z2) with y a root of the resolvent y^3 + b y + c.
    uint8_t y[4], z[4];
    if (gf256_solve_cubic(f, 0, b, c, y) == 0 || y[0] == 0) return 0;
    if (gf256_solve_quadratic(f, gf256_div(f, c, y[0]), d, z) < 2) return 0;
    for (int h = 0; h < 2; ++h) {
      const int32_t m = gf256_solve_quadratic(f, y[0], z[h], tmp);
      for (int32_t i = 0; i < m; ++i) push_root(roots, &n, tmp[i]);
    }
    return n;
  }
  // x^4 + b x^2 + d = (x^2 + sqrt(b) x + sqrt(d))^2
  const int32_t m = gf256_solve_quadratic(f, gf256_sqrt(f, b), gf256_sqrt(f, d), tmp);
  for (int32_t i = 0; i < m; ++i) push_root(roots, &n, tmp[i]);
  return n;
}
