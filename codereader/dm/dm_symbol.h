#pragma once
// Decoding of one Data Matrix corner set: resampling at 7 pixels per module,
// preparation, binarisation, module reading, correction and data decodation.
#include <stdint.h>

#include "codereader/code2d/code2d_symbol_work.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_codewords.h"

constexpr int32_t kDmPixelsPerModule = 7;

// Outcome of one decoding. status: 1 decoded, 0 tried without success, -1 not
// tried (size or parameter out of range).
struct dm_symbol_result {
  int32_t status;
  int32_t length;
  int32_t orientation;  // 1 as sampled, 2 mirrored
  uint8_t* text;        // caller's buffer of kDmMaxText bytes
  int32_t errors;
  int32_t roots;
};

// Argument check (-21, -28, -27, -26), then dm_read_symbol. The decoding outcome is
// in out->status. work: dm_symbol_get_mem_size bytes, 8-byte aligned.
int32_t dm_decode_symbol(const uint8_t* image, int32_t stride, Code2dSize box,
                         const Code2dPoint corners[4], dm_symbol_result* out,
                         const dm_symbol_params* params, uint8_t* work, CodeRecgTraceWord* trace);

int32_t dm_read_symbol(const uint8_t* image, int32_t stride, Code2dSize box,
                       const Code2dPoint corners[4], dm_symbol_result* out,
                       const dm_symbol_params* params, uint8_t* work, CodeRecgTraceWord* trace);
