// Reed-Solomon correction of one QR Code block.
#pragma once

#include <cstdint>

#include "codereader/code2d/code2d_types.h"
#include "codereader/rs/gf256.h"

// Corrects block[0..n) in place (the last e codewords are check codewords); returns -1 failure,
// 0 no error, else the number of corrected codewords, and leaves the same value in
// tables->corrected (-1 while running). `work` holds kRsWorkBytes.
int32_t qr_rs_correct_block(uint8_t* block, int32_t n, int32_t e, QrGfTables* tables,
                            int32_t first_root, uint8_t* work, CodeRecgTraceWord* trace);
