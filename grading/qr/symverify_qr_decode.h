#pragma once
// QR data decoder: unmasking, codeword unpacking into the interleaved
// Reed-Solomon blocks, per-block correction and the segment parser, with the
// GF(256) entries it is built on. The field arithmetic and the block decoder
// are the code reader's (codereader/rs/); these entries only adapt them.
#include <stdint.h>

#include "grading/qr/symverify_qr_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// log: 256 bytes (log[0] = 0); exp: 511 bytes, exp[i] = alpha^(i mod 255).
typedef struct ZRKSYMBOLVERIFY_GF_TABLES {
  uint8_t* log;
  uint8_t* exp;
} ZRKSYMBOLVERIFY_GF_TABLES;

// Clears and builds both tables for x^8 + reduction (0x1D for QR); nothing
// when the record or a table is null.
void symverify_gf256_tables(ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t reduction);

// Berlekamp-Massey over e syndromes. locator: max(e, 4) + 1 bytes (lambda_0
// first); scratch: e + 1 bytes; evaluator: e bytes (the error evaluator is
// left there). Returns the locator degree, or -1 for a null pointer or e
// outside 0 .. 254.
int32_t symverify_rs_error_locator(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t* locator,
                                   const uint8_t* syndromes, uint8_t* scratch, int32_t e,
                                   uint8_t* evaluator);

// Distinct roots in GF(256) of x^2 + a x + b, x^3 + a x^2 + b x + c,
// x^4 + a x^3 + b x^2 + c x + d and x^4 + b x^2 + c x + d; roots holds the
// degree. Each returns the number written (0 for a null argument).
int32_t symverify_gf_quadratic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                     uint8_t* roots);
int32_t symverify_gf_cubic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                 uint8_t c, uint8_t* roots);
int32_t symverify_gf_quartic_roots(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t a, uint8_t b,
                                   uint8_t c, uint8_t d, uint8_t* roots);
int32_t symverify_gf_quartic_roots_reduced(const ZRKSYMBOLVERIFY_GF_TABLES* tables, uint8_t b,
                                           uint8_t c, uint8_t d, uint8_t* roots);

// Parser output: up to capacity bytes at out; length is what was written.
typedef struct ZRKSYMBOLVERIFY_QR_PARSE {
  uint8_t* out;
  int32_t length;
  int32_t capacity;
} ZRKSYMBOLVERIFY_QR_PARSE;

// Parses the numeric, alphanumeric, byte and ECI segments of a corrected
// data stream (MSB first) into parse->out. 0 on success, -1 on a bad mode,
// a short or malformed segment, a text beyond the capacity (or 4096 bytes)
// or a null argument.
int32_t symverify_qr_parse_bits(const uint8_t* data, int32_t bytes, int32_t version,
                                ZRKSYMBOLVERIFY_QR_PARSE* parse);

// Work of one decode: the buffers of the QR symbol workspace and the symbol's
// function mask and format. Packed bit matrices hold N column words of
// ceil(N / 32) u32, bit i of column j being row i.
typedef struct ZRKSYMBOLVERIFY_QR_DECODE_WORK {
  uint32_t* bits;                 // data bits, packed
  int32_t bit_words;              // u32 room of bits
  uint8_t** blocks;               // start of each block in codewords
  int32_t block_slots;            // room of blocks
  uint8_t* codewords;             // the blocks, back to back
  int32_t codeword_bytes;         // room of codewords
  uint8_t* text;                  // parser output
  int32_t text_bytes;             // room of text
  uint8_t* rs_work;               // 1024 bytes: syndromes, locator, roots
  const uint32_t* function_mask;  // packed, 1 on function modules
  int32_t version;                // 1 .. 10
  int32_t mask;                   // data-mask pattern 0 .. 7
} ZRKSYMBOLVERIFY_QR_DECODE_WORK;

// Decodes an N x N module matrix (row by row, non-zero dark) of the work's
// version. Fills out->block_orders[i] (pointers into out->block_storage,
// which holds the version's codewords) with each block's 1-based order
// numbers in the placement walk, and out->corrected, located, orders,
// text_length and, on success, text (out->text, at most
// ZRKSYMBOLVERIFY_QR_TEXT_BYTES). *status: 0 decoded, -1 otherwise (bad
// arguments included; then out is left as it was when it is unusable).
void symverify_qr_decode_data(const ZRKSYMBOLVERIFY_QR_BLOCKS* blocks,
                              const ZRKSYMBOLVERIFY_QR_DECODE_WORK* work, const int32_t* modules,
                              const ZRKSYMBOLVERIFY_GF_TABLES* gf, ZRKSYMBOLVERIFY_QR_GRID* out,
                              int32_t* status);

// The placement walk shared by the codeword map and the unpacking: two-column
// strips from the right edge, the first going up, column 6 skipped, right
// module before left, function modules (packed mask bit 1) skipped.
typedef struct ZRKSYMBOLVERIFY_QR_WALK {
  const uint32_t* function_mask;
  int32_t n;
  int32_t right;   // right column of the current strip
  int32_t step;    // row step within the strip
  int32_t side;    // 0 right module, 1 left module
  int32_t upward;
} ZRKSYMBOLVERIFY_QR_WALK;

void symverify_qr_walk_start(ZRKSYMBOLVERIFY_QR_WALK* walk, const uint32_t* function_mask,
                             int32_t n);
// 1 and the next data module's row and column, or 0 once the walk has left
// the symbol.
int32_t symverify_qr_walk_next(ZRKSYMBOLVERIFY_QR_WALK* walk, int32_t* row, int32_t* col);

#ifdef __cplusplus
}
#endif
