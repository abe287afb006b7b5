/*
 * Adapts the shared GF(256) and Reed-Solomon core to this module's C interface.
 * symverify_dm_gf_init must fill the caller's tables first; the decoder and the root finders then
 * wrap the same memory in a gf256_field for the length of a call. No state is kept here between
 * calls. The decoder turns the core's result into array indices and counts, while the root finders
 * go through a local buffer and copy_roots.
 */
#include "grading/datamatrix/symverify_dm_rs.h"

#include "codereader/rs/gf256.h"
#include "codereader/rs/rs_decode.h"
#include "support/zrk_status.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

// Checks the pointers, not the contents: tables that were never built pass too.
bool tables_usable(const ZRKSYMBOLVERIFY_DM_GF* t) {
  return t != nullptr && t->log != nullptr && t->exp != nullptr;
}

// The field borrows the caller's two arrays, so building through this temporary record fills the
// caller's tables.
gf256_field field_of(const ZRKSYMBOLVERIFY_DM_GF* t) { return gf256_field{t->log, t->exp, 0}; }

// The core fills up to four entries; the caller's array holds the degree.
uint32_t copy_roots(const uint8_t* found, int32_t count, int32_t degree, uint8_t* roots) {
  // A count of zero or below copies nothing and is reported as 0 roots.
  const int32_t m = count < degree ? count : degree;
  for (int32_t i = 0; i < m; ++i) roots[i] = found[i];
  return m > 0 ? (uint32_t)m : 0u;
}

}  // namespace

extern "C" {

uint32_t symverify_dm_gf_init(ZRKSYMBOLVERIFY_DM_GF* tables, uint32_t reduction) {
  if (!tables_usable(tables)) return ZRK_ERR_NULL;
  gf256_field f = field_of(tables);
  // Keeping the low eight bits lets a caller pass 45 or the full 0x12D with the same result.
  gf256_build_tables(&f, (int32_t)(reduction & 0xFFu));
  return ZRK_OK;
}

// The outputs are zeroed before the first return, so failures leave them defined. t = 0 succeeds
// before the tables and work are looked at. b may be negative: -1 becomes 254, the same power of
// alpha.
uint32_t symverify_dm_rs_decode(uint8_t* codewords, uint32_t n, int32_t t,
                                const ZRKSYMBOLVERIFY_DM_GF* tables, int32_t b, uint32_t* errors,
                                uint32_t* positions, uint32_t* located, uint8_t* work) {
  if (errors != nullptr) *errors = 0;
  if (located != nullptr) *located = 0;
  if (positions != nullptr) positions[0] = 0;
  if (t < 0) return kFail;
  if (t == 0) return 0;
  // The bound on n comes before the signed cast and keeps the positions within the size that
  // powers is made for.
  if (!tables_usable(tables) || work == nullptr || n > (uint32_t)kRsMaxBlock) return kFail;
  const gf256_field f = field_of(tables);
  // Only b mod 255 matters; reducing it keeps the core's exponent sums small.
  const RsRules rules = {(int32_t)(((int64_t)b % 255 + 255) % 255), 0};
  const RsTraceSteps no_trace = {};
  uint8_t powers[kRsMaxBlock / 2 + 1];
  const int32_t r =
      rs_decode_block(&f, codewords, (int32_t)n, t, rules, work, no_trace, nullptr, powers);
  if (r < 0) return kFail;
  // The core reports powers counted from the last codeword: with n = 10, power 0 is index 9 and
  // power 9 is index 0. When r is 0, positions[0] keeps its 0, so the count must be read before
  // the index.
  if (positions != nullptr)
    for (int32_t k = 0; k < r; ++k) positions[k] = n - 1u - powers[k];
  if (errors != nullptr) *errors = (uint32_t)r;
  // Every accepted locator has all its roots inside the block.
  if (located != nullptr) *located = (uint32_t)r;
  return (uint32_t)r;
}

// The leading coefficient 1 is implied. Addition in the field is XOR, so the roots 1 and 2 belong
// to coefficients 3 (1 ^ 2) and 2 (1 * 2).
uint32_t symverify_dm_quadratic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables,
                                      const uint8_t* coefficients, uint8_t* roots) {
  if (!tables_usable(tables) || coefficients == nullptr || roots == nullptr) return 0;
  uint8_t found[4];
  const int32_t m = gf256_solve_quadratic(field_of(tables), coefficients[0], coefficients[1], found);
  return copy_roots(found, m, 2, roots);
}

uint32_t symverify_dm_cubic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables, const uint8_t* coefficients,
                                  uint8_t* roots) {
  if (!tables_usable(tables) || coefficients == nullptr || roots == nullptr) return 0;
  // Sized for the core's four entries, not for the three that the caller's array must hold.
  uint8_t found[4];
  const int32_t m = gf256_solve_cubic(field_of(tables), coefficients[0], coefficients[1],
                                      coefficients[2], found);
  return copy_roots(found, m, 3, roots);
}

uint32_t symverify_dm_quartic_roots(const ZRKSYMBOLVERIFY_DM_GF* tables,
                                    const uint8_t* coefficients, uint8_t* roots) {
  if (!tables_usable(tables) || coefficients == nullptr || roots == nullptr) return 0;
  uint8_t found[4];
  const int32_t m = gf256_solve_quartic(field_of(tables), coefficients[0], coefficients[1],
                                        coefficients[2], coefficients[3], found);
  return copy_roots(found, m, 4, roots);
}

}  // extern "C"
