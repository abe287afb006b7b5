/*
 * Corrects codeword errors at unknown positions in one Reed-Solomon block over GF(256).
 * rs_decode_block drives the stages in order: syndromes, Berlekamp-Massey for the locator and
 * evaluator, locator roots turned into positions, then Forney values XORed into the data. The
 * stages pass their polynomials through the caller's work buffer, and the data is first written
 * after the degree and root checks, so a -1 leaves it unchanged.
 */
#include "codereader/rs/rs_decode.h"

#include <cstring>

namespace {

uint8_t eval_poly(const gf256_field& f, const uint8_t* p, int32_t degree, uint8_t x) {
  uint8_t s = 0;
  for (int32_t i = degree; i >= 0; --i) s = gf256_mul(f, s, x) ^ p[i];
  return s;
}

void step(CodeRecgTraceWord* trace, uint32_t value) {
  if (value != 0) code2d_trace(trace, value);
}

}  // namespace

void rs_syndromes(const gf256_field& f, int32_t first_root, const uint8_t* data, int32_t n,
                  int32_t nec, uint8_t* syn) {
  for (int32_t j = 0; j < nec; ++j) {
    // The double modulo keeps the index in 0..254 for a negative first_root too: -1 with j = 0
    // gives 254.
    const uint8_t root = f.exp[((first_root + j) % 255 + 255) % 255];
    uint8_t s = 0;
    for (int32_t i = 0; i < n; ++i) s = gf256_mul(f, s, root) ^ data[i];
    syn[j] = s;
  }
}

void rs_error_evaluator(const gf256_field& f, const uint8_t* lambda, int32_t degree,
                        const uint8_t* syn, int32_t nec, uint8_t* omega) {
  for (int32_t k = 0; k < nec; ++k) {
    uint8_t s = 0;
    for (int32_t i = 0; i <= degree && i <= k; ++i) s ^= gf256_mul(f, lambda[i], syn[k - i]);
    omega[k] = s;
  }
}

int32_t rs_berlekamp_massey(const gf256_field& f, const uint8_t* syn, int32_t nec, uint8_t* lambda,
                            uint8_t* aux, uint8_t* omega) {
  // rs_find_roots reads lambda[1..4] for small degrees, so these must be zeroed even when nec is
  // below 4.
  const int32_t top = nec > 4 ? nec : 4;
  std::memset(lambda, 0, static_cast<size_t>(top) + 1);
  lambda[0] = 1;
  std::memset(aux, 0, static_cast<size_t>(nec) + 1);
  aux[0] = 1;
  int32_t L = 0;
  for (int32_t r = 1; r <= nec; ++r) {
    // B is multiplied by x in every round, even when d is 0, moving from the top down so no entry
    // is lost.
    for (int32_t i = nec; i >= 1; --i) aux[i] = aux[i - 1];
    aux[0] = 0;
    uint8_t d = 0;
    for (int32_t i = 0; i <= L; ++i) d ^= gf256_mul(f, lambda[i], syn[r - 1 - i]);
    if (d == 0) continue;
    // Coefficients of B beyond its degree are zero, so whole-length updates stay exact.
    if (2 * L < r) {
      // The old locator divided by d becomes the new B. In round 1 with d = 5, lambda goes from 1
      // to 1 + 5x, B becomes 1/5 and L becomes 1.
      for (int32_t i = 0; i <= nec; ++i) {
        const uint8_t old = lambda[i];
        lambda[i] = old ^ gf256_mul(f, d, aux[i]);
        aux[i] = gf256_div(f, old, d);
      }
      L = r - L;
    } else {
      for (int32_t i = 0; i <= nec; ++i) lambda[i] ^= gf256_mul(f, d, aux[i]);
    }
  }
  rs_error_evaluator(f, lambda, L, syn, nec, omega);
  return L;
}

int32_t rs_find_roots(const gf256_field& f, const uint8_t* lambda, int32_t degree, int32_t n,
                      uint8_t* positions) {
  int32_t count = 0;
  if (degree > 4) {
    for (int32_t p = 0; p < n && count < degree; ++p)
      if (eval_poly(f, lambda, degree, f.exp[(255 - p % 255) % 255]) == 0)
        positions[count++] = static_cast<uint8_t>(p);
    return count;
  }
  uint8_t roots[4];
  // These coefficients form the reversed locator, whose roots are alpha^p itself, not the inverses
  // tested above. For lambda = 1 + alpha^3 x the roots are 0 and alpha^3, so p = 3; the zero only
  // pads the degree to 4.
  const int32_t m = gf256_solve_quartic(f, lambda[1], lambda[2], lambda[3], lambda[4], roots);
  for (int32_t i = 0; i < m; ++i) {
    if (roots[i] == 0) continue;
    const int32_t p = f.log[roots[i]];
    // A root beyond the block is dropped, which leaves the count below L and makes rs_decode_block
    // fail.
    if (p < n) positions[count++] = static_cast<uint8_t>(p);
  }
  return count;
}

int32_t rs_decode_block(const gf256_field* f, uint8_t* data, int32_t n, int32_t nec,
                        const RsRules& rules, uint8_t* work, const RsTraceSteps& steps,
                        CodeRecgTraceWord* trace, uint8_t* positions) {
  if (f == nullptr || f->log == nullptr || f->exp == nullptr || work == nullptr || nec < 0 ||
      n < nec || n > kRsMaxBlock || (n > 0 && data == nullptr)) {
    step(trace, steps.bad_args);
    return -1;
  }
  uint8_t* lambda = work + kRsWorkLocator;
  uint8_t* omega = work + kRsWorkEvaluator;
  uint8_t* aux = work + kRsWorkAux;
  uint8_t* syn = work + kRsWorkSyndromes;
  rs_syndromes(*f, rules.first_root, data, n, nec, syn);
  step(trace, steps.syndromes);
  bool clean = true;
  for (int32_t j = 0; j < nec; ++j) clean = clean && syn[j] == 0;
  if (clean) {
    step(trace, steps.clean);
    return 0;
  }
  const int32_t L = rs_berlekamp_massey(*f, syn, nec, lambda, aux, omega);
  step(trace, steps.locator);
  if (L < 1 || L > nec / 2 || (rules.max_errors > 0 && L > rules.max_errors)) {
    step(trace, steps.too_many);
    return -1;
  }
  uint8_t* pos = aux;  // B is no longer needed
  if (rs_find_roots(*f, lambda, L, n, pos) < L) {
    step(trace, steps.roots_short);
    return -1;
  }
  // Forney: e = Omega(X^-1) X^(1-b) / Lambda'(X^-1), Lambda' = sum over odd i of Lambda_i x^(i-1).
  for (int32_t k = 0; k < L; ++k) {
    const int32_t p = pos[k];
    const uint8_t xinv = f->exp[(255 - p) % 255];
    const uint8_t num = eval_poly(*f, omega, nec - 1, xinv);
    if (num == 0) continue;
    // L distinct roots of a polynomial of degree at most L are simple, so Lambda' is nonzero at
    // each of them.
    uint8_t den = 0;
    const uint8_t xinv2 = gf256_mul(*f, xinv, xinv);
    uint8_t pw = 1;  // xinv^(i-1) for odd i
    for (int32_t i = 1; i <= L; i += 2) {
      den ^= gf256_mul(*f, lambda[i], pw);
      pw = gf256_mul(*f, pw, xinv2);
    }
    const int32_t shift = (((1 - rules.first_root) * p) % 255 + 255) % 255;
    const uint8_t e = gf256_mul(*f, gf256_div(*f, num, den), f->exp[shift]);
    // p counts from the block's end, as data[n - 1] is the constant term.
    data[n - 1 - p] ^= e;
  }
  if (positions != nullptr) std::memcpy(positions, pos, static_cast<size_t>(L));
  step(trace, steps.corrected);
  return L;
}
