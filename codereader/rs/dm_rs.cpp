#include "codereader/rs/dm_rs.h"

#include "codereader/rs/rs_decode.h"

namespace {
constexpr RsTraceSteps kDmSteps = {121001, 121002, 121003, 121004, 121005, 121006, 121007};
}

void dm_rs_decode(uint8_t* data, int32_t n, int32_t nec, gf256_field* field, int32_t first_root,
                  int32_t* result, uint8_t* work, CodeRecgTraceWord* trace) {
  // With five check codewords two corrections would leave no margin against miscorrection.
  const RsRules rules = {first_root, nec == 5 ? 1 : 0};
  const int32_t r = rs_decode_block(field, data, n, nec, rules, work, kDmSteps, trace, nullptr);
  if (r > 0) field->corrected = r;
  if (result != nullptr) *result = r;
}
