#pragma once
// ECC 200 symbol sizes, addressed by size index 1..30: 1..24 square, 25..30
// rectangular (rows x columns count the finder and clock modules), and the
// module size a corner quad gives for one of them.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct DmSymbolSize {
  int16_t rows;
  int16_t cols;
  int16_t data_codewords;
  int16_t total_codewords;
  int16_t regions_across;
  int16_t regions_down;
  int16_t blocks;
  int16_t ecc_per_block;
};

// nullptr outside 1..30.
const DmSymbolSize* dm_symbol_size(int32_t index);

// Pixels per module x 10 from the corner quad (P0 P1 P2 P3 in order round the
// symbol) and a Data Matrix size index 1..30 (0 for an unknown index).
void code2d_module_size_x10(const Code2dPoint corners[4], int32_t size_index, int32_t* out);
