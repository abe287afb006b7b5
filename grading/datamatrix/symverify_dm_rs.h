#pragma once
// Reed-Solomon correction of the Data Matrix stages: the shared core of
// codereader/rs/ without the reader's five-check-codeword limit, reporting
// how many codewords it corrected and where.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// GF(256) tables in the caller's memory: log 256 bytes (log[0] = 0), exp 512
// bytes with exp[i] = alpha^(i mod 255) for i = 0 .. 510.
typedef struct ZRKSYMBOLVERIFY_DM_GF {
  uint8_t* log;
  uint8_t* exp;
} ZRKSYMBOLVERIFY_DM_GF;

enum {
  ZRKSYMBOLVERIFY_DM_RS_WORK = 1024,  // bytes of the decoder's work block
};

// Builds both tables for x^8 + reduction (45 for Data Matrix, 0x12D).
// ZRK_ERR_NULL when the record or a table is missing, else ZRK_OK.
uint32_t symverify_dm_gf_init(ZRKSYMBOLVERIFY_DM_GF* tables, uint32_t reduction);

// Corrects codewords[0 .. n) in place, c[0] the highest power, the last t
// codewords the check codewords, generator roots alpha^b .. alpha^(b + t - 1).
// Returns the number of corrected codewords (0 when the block is clean or
// t = 0), or 0xFFFFFFFF when it cannot be corrected: a negative t, t > n,
// n > 255, a locator of degree above t / 2 or short of roots, a null table or
// work. A failed decode leaves the codewords as they were and errors, located
// and positions[0] at 0. On success errors = located = the count, and
// positions (room for t / 2 entries, at least one) gets the 0-based array
// indices of the corrected codewords. Null outputs are skipped.
// work: ZRKSYMBOLVERIFY_DM_RS_WORK bytes.
uint32_t symverify_dm_rs_decode(uint8_t* codewords, uint32_t n, int32_t t,
                                const ZRKSYMBOLVERIFY_DM_GF* tables, int32_t b, uint32_t* errors,
                                uint32_t* positions, uint32_t* located, uint8_t* work);

// Roots in the field of x^2 + c0 x + c1, x^3 + c0 x^2 + c1 x + c2 and
// x^4 + c0 x^3 + c1 x^2 + c2 x + c3 (coefficients c[0 ..] as listed), each
// distinct root once, 0 included when it is one; roots needs room for the
// degree. Returns the count (0 when there is none or an argument is null).
uint32_t symverify_dm_quadratic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables,
                                      const uint8_t* coefficients, uint8_t* roots);
uint32_t symverify_dm_cubic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables, const uint8_t* coefficients,
                                  uint8_t* roots);
uint32_t symverify_dm_quartic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables,
                                    const uint8_t* coefficients, uint8_t* roots);

#ifdef __cplusplus
}
#endif
