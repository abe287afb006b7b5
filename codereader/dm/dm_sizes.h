#pragma once
// ECC 200 symbol sizes, addressed by size index 1..30: 1..24 square, 25..30
// rectangular (rows x columns count the finder and clock modules).
#include <stdint.h>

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
