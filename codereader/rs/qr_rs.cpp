/*
 * Runs one QR block through the shared Reed-Solomon decoder, with QR trace steps and no extra
 * error cap.
 */
#include "codereader/rs/qr_rs.h"

#include "codereader/rs/rs_decode.h"

namespace {
constexpr RsTraceSteps kQrSteps = {142025, 142030, 142045, 141245, 142033, 142035, 142040};
}

int32_t qr_rs_correct_block(uint8_t* block, int32_t n, int32_t e, QrGfTables* tables,
                            int32_t first_root, uint8_t* work, CodeRecgTraceWord* trace) {
  if (tables != nullptr) tables->corrected = -1;
  const RsRules rules = {first_root, 0};
  const int32_t r = rs_decode_block(tables, block, n, e, rules, work, kQrSteps, trace, nullptr);
  // Null tables make r -1, so this line never dereferences null.
  if (r >= 0) tables->corrected = r;
  return r;
}
