#pragma once
// QR symbol reader: function-pattern mask, codeword map, format information
// and block structure of a sampled symbol, then the data decode.
#include <stdint.h>

#include "grading/qr/symverify_qr_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// modules: N x N i32 row by row, non-zero dark (N and V from the symbol).
// codeword_map: ZRKSYMBOLVERIFY_QR_CODEWORD_MAP bytes, cleared, then N x N
// i32 1-based codeword numbers (0 on function and remainder modules); may be
// null. Uses the work entries QRW_FUNCTION, QRW_PACKED, QRW_GF_LOG, QRW_GF_EXP
// and QRW_DECODER (51200 bytes). grid->text (ZRKSYMBOLVERIFY_QR_TEXT_BYTES),
// grid->block_orders (ZRKSYMBOLVERIFY_QR_MAX_BLOCKS pointers) and
// grid->block_storage (346 i32) are the caller's. A null or inconsistent
// argument, or unreadable format information, only sets grid->decoded to 0.
void symverify_qr_read_symbol(const int32_t* modules, ZRKSYMBOLVERIFY_QR_GRID* grid,
                              int32_t* codeword_map, const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol,
                              const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work);

#ifdef __cplusplus
}
#endif
