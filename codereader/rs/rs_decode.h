// One Reed-Solomon block decoder over a gf256_field: syndromes, Berlekamp-Massey locator, error
// positions (closed forms up to degree 4, a search above), Forney values. The Data Matrix, QR and
// grading roads differ only in the rules and trace numbers passed here.
#pragma once

#include <cstdint>

#include "codereader/code2d/code2d_types.h"
#include "codereader/rs/gf256.h"

constexpr int32_t kRsWorkBytes = 1024;
constexpr int32_t kRsMaxBlock = 255;

// Work area layout: four 256-byte polynomials.
constexpr int32_t kRsWorkLocator = 0;
constexpr int32_t kRsWorkEvaluator = 256;
constexpr int32_t kRsWorkAux = 512;  // Berlekamp-Massey's B, then the error positions
constexpr int32_t kRsWorkSyndromes = 768;

struct RsRules {
  int32_t first_root;  // exponent b of the generator's first root alpha^b
  int32_t max_errors;  // cap below nEC / 2; 0 for none
};

// Step numbers written into the trace word; 0 leaves the word alone for that step.
struct RsTraceSteps {
  uint32_t bad_args;
  uint32_t syndromes;
  uint32_t clean;
  uint32_t locator;
  uint32_t too_many;
  uint32_t roots_short;
  uint32_t corrected;
};

// S_j = c(alpha^(b + j)), j < nec, by Horner's rule over codewords 0..n-1.
void rs_syndromes(const gf256_field& f, int32_t first_root, const uint8_t* data, int32_t n,
                  int32_t nec, uint8_t* syn);
// Massey's form; fills lambda (coefficients 0..max(nec, 4) defined), uses aux as B, and ends
// with the evaluator. Returns the locator degree L.
int32_t rs_berlekamp_massey(const gf256_field& f, const uint8_t* syn, int32_t nec, uint8_t* lambda,
                            uint8_t* aux, uint8_t* omega);
// omega = lambda * S mod x^nec.
void rs_error_evaluator(const gf256_field& f, const uint8_t* lambda, int32_t degree,
                        const uint8_t* syn, int32_t nec, uint8_t* omega);
// Error positions p < n (the locator's roots are alpha^-p), each once; returns their count.
int32_t rs_find_roots(const gf256_field& f, const uint8_t* lambda, int32_t degree, int32_t n,
                      uint8_t* positions);

// Corrects data[0..n) in place (the last nec codewords are check codewords). Returns -1 when the
// block cannot be corrected (data untouched), 0 when it has no error, else the number L of
// corrected codewords, whose positions (p, codeword n-1-p) are left at work + kRsWorkAux and,
// when `positions` is given, copied there (nec / 2 bytes at most). Blocks longer than 255, nec
// outside 0..n and missing pointers give -1.
int32_t rs_decode_block(const gf256_field* f, uint8_t* data, int32_t n, int32_t nec,
                        const RsRules& rules, uint8_t* work, const RsTraceSteps& steps,
                        CodeRecgTraceWord* trace, uint8_t* positions);
