#pragma once
// ECC 200 codeword extraction: module matrix (finder and clock border removed,
// one byte per module, bit 0 = dark) to Reed-Solomon corrected codewords.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/rs/gf256.h"

// One size row as the readers carry it, plus the words extraction fills in.
struct DmSizeRecord {
  int32_t index;  // zero-based row of the size table
  int32_t rows;
  int32_t cols;
  int32_t regions_across;
  int32_t regions_down;
  int32_t blocks;
  int32_t ecc_per_block;
  int32_t total_codewords;
  int32_t data_codewords;
  int32_t ecc_total;
  int32_t orientation;  // 1 as sampled, 2 mirrored
  int32_t errors;       // error count of the last block corrected
  int32_t roots;        // root count of the last block that needed correction
};

struct dm_symbol_params {
  int32_t size_index;   // 1..30
  int32_t mirror_mode;  // 0 as sampled, 1 mirrored, 2 both (as sampled first)
  int32_t eroded;
  int32_t max_code_size;
  int32_t orientation_flag;
};

// Fills the record from size index 1..30; -1 outside.
int32_t dm_size_record_fill(int32_t size_index, DmSizeRecord* rec);

constexpr int32_t kDmMaxMatrix = 144 * 144;
constexpr int32_t kDmMaxCodewords = 2178;

// Work of dm_read_codewords (kDmReadCodewordsWork bytes).
constexpr int32_t kDmCwCopy = 0;                           // matrix copied aside
constexpr int32_t kDmCwMapping = kDmCwCopy + kDmMaxMatrix;  // mapping matrix
constexpr int32_t kDmCwCodewords = kDmCwMapping + kDmMaxMatrix;
constexpr int32_t kDmCwBlock = kDmCwCodewords + 2304;  // one gathered block
constexpr int32_t kDmCwLog = kDmCwBlock + 256;
constexpr int32_t kDmCwExp = kDmCwLog + 256;
constexpr int32_t kDmCwRs = kDmCwExp + 512;
constexpr int32_t kDmReadCodewordsWork = kDmCwRs + 1024;

// Copies the data modules of every region into the packed mapping matrix.
void dm_strip_alignment(int32_t width, int32_t height, int32_t regions_across,
                        int32_t regions_down, const uint8_t* matrix, uint8_t* mapping);

// Reads the codewords in placement order, marking each module read with bit 1.
// 0 when exactly `total` codewords were read, else -1 (also in *status).
int32_t dm_placement_read(uint8_t* mapping, int32_t rows, int32_t cols, int32_t total,
                          uint8_t* codewords, int32_t* status);

// Corrects every interleaved block in place. Returns (and stores) -1 when a
// block fails, else the last block's error count.
int32_t dm_rs_correct_blocks(DmSizeRecord* rec, uint8_t* codewords, gf256_field* field,
                             int32_t* status, uint8_t* work, CodeRecgTraceWord* trace);

// Tries the matrix as sampled and/or mirrored by the mirror mode; marks the
// matrix in place. 0 with the record's orientation and counts, else -1.
int32_t dm_read_codewords(uint8_t* matrix, DmSizeRecord* rec, const dm_symbol_params* params,
                          uint8_t* codewords, int32_t* status, uint8_t* work,
                          CodeRecgTraceWord* trace);

// dm_read_codewords with the codeword buffer at work + kDmCwCodewords.
int32_t dm_read_codewords_entry(uint8_t* matrix, DmSizeRecord* rec, int32_t* status,
                                const dm_symbol_params* params, uint8_t* work,
                                CodeRecgTraceWord* trace);
