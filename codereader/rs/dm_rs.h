// Reed-Solomon correction of one interleaved Data Matrix ECC 200 block.
#pragma once

#include <cstdint>

#include "codereader/code2d/code2d_types.h"
#include "codereader/rs/gf256.h"

// Corrects data[0..n) in place; *result = -1 uncorrectable, 0 no error, else the number of
// corrected codewords. A block with five check codewords accepts one error. The field's
// `corrected` is set only on the correcting path. `work` holds kRsWorkBytes.
void dm_rs_decode(uint8_t* data, int32_t n, int32_t nec, gf256_field* field, int32_t first_root,
                  int32_t* result, uint8_t* work, CodeRecgTraceWord* trace);
