#pragma once
// Records of the QR grid stage of procedure 2: the symbol it is handed, the
// grid record it fills (read by the grading stage), the expected and found
// pattern lists, the block structure handed to the data decoder and the
// carved work record.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_QR_MAX_VERSION = 10,
  ZRKSYMBOLVERIFY_QR_MAX_SIDE = 57,        // 4 x 10 + 17
  ZRKSYMBOLVERIFY_QR_MAX_GRID = 65,        // side plus the 4-module margin each side
  ZRKSYMBOLVERIFY_QR_MAX_BLOCKS = 9,       // block lengths the grid record holds
  ZRKSYMBOLVERIFY_QR_ORDERS = 256,         // corrected-codeword order numbers
  ZRKSYMBOLVERIFY_QR_TEXT_CLEAR = 256,     // bytes the reader clears
  ZRKSYMBOLVERIFY_QR_TEXT_BYTES = 1024,    // text buffer the driver grants
  ZRKSYMBOLVERIFY_QR_CODEWORD_MAP = 14400, // codeword map bytes the caller grants
  ZRKSYMBOLVERIFY_QR_PAIRS = 50,           // room of the point lists
  ZRKSYMBOLVERIFY_QR_STAGE_ENTRIES = 30,
};

// Built by the driver; corners in region-image pixels, top-left,
// bottom-left, bottom-right, top-right.
typedef struct ZRKSYMBOLVERIFY_QR_SYMBOL {
  int32_t n;         // modules a side
  int32_t version;   // 1 .. 10
  ZRK_POINT corners[4];
  int32_t polarity;  // 0 dark modules on light, 1 light on dark
} ZRKSYMBOLVERIFY_QR_SYMBOL;

// Output of the grid stage; the driver supplies the four buffers.
typedef struct ZRKSYMBOLVERIFY_QR_GRID {
  int32_t version;
  ZRK_POINT_F corners[4];   // estimates: top-left, bottom-left, bottom-right, top-right
  ZRK_POINT_F* grid;        // (N + 8)^2 module centres; (0, 0) outside the image
  int32_t decoded;          // 1 when the data decoded
  int32_t text_length;
  uint8_t* text;            // ZRKSYMBOLVERIFY_QR_TEXT_BYTES
  int32_t corrected;        // corrected codeword errors, all blocks
  int32_t located;          // error positions found, all blocks
  uint32_t orders[ZRKSYMBOLVERIFY_QR_ORDERS];  // order numbers of corrected codewords
  uint8_t* agreement;       // (N + 8)^2: 1 where the sample matches the function patterns
  int32_t block_count;
  int32_t block_lengths[ZRKSYMBOLVERIFY_QR_MAX_BLOCKS];
  int32_t** block_orders;   // per block, its list of codeword order numbers
  int32_t* block_storage;   // storage of those lists (total codewords of version 10)
  int32_t block_t;          // correctable errors a block, first group
  int32_t block_ec;         // error-correction codewords a block
  float mean_distance;      // module-blob check: the grid deviation
} ZRKSYMBOLVERIFY_QR_GRID;

// One half of the pattern lists (finder order: top-left, bottom-left,
// top-right). Expected half: status 2 for every pattern of versions 2 .. 10,
// 0 for version 1; found half: found flags 1 or 0.
typedef struct ZRKSYMBOLVERIFY_QR_PATTERN_SET {
  ZRK_POINT_F* finders;    // 3
  int32_t* finder_flags;   // 3
  int32_t finder_count;
  ZRK_POINT_F* aligns;     // up to 6
  int32_t* align_flags;    // up to 6
  int32_t align_count;
} ZRKSYMBOLVERIFY_QR_PATTERN_SET;

typedef struct ZRKSYMBOLVERIFY_QR_PATTERNS {
  ZRKSYMBOLVERIFY_QR_PATTERN_SET expected;
  ZRKSYMBOLVERIFY_QR_PATTERN_SET found;
} ZRKSYMBOLVERIFY_QR_PATTERNS;

// Handed to the data decoder.
typedef struct ZRKSYMBOLVERIFY_QR_BLOCKS {
  int32_t count;    // n = g1 + g2
  int32_t c1;       // codewords a block of the first group
  int32_t g1;       // blocks of the first group
  int32_t ec;       // error-correction codewords a block
} ZRKSYMBOLVERIFY_QR_BLOCKS;

// Entries of the stage work record. Sizes with M = max(w, h), P =
// roundup128(w h); entries 14, 22 and 24 stay unset; 6, 7, 12, 21, 23, 26,
// 27 and 28 share one scratch block.
enum {
  ZRKSYMBOLVERIFY_QRW_RUNS = 0,          // 8M: run transitions of one row (i32)
  ZRKSYMBOLVERIFY_QRW_CANDIDATES = 1,    // 16M: finder candidates {i32 x, i32 y}
  ZRKSYMBOLVERIFY_QRW_WIDTHS = 2,        // 8M: candidate widths (i32)
  ZRKSYMBOLVERIFY_QRW_CENTRES = 3,       // 16M: confirmed centres {i32 x, i32 y}
  ZRKSYMBOLVERIFY_QRW_LABELS = 4,        // labelling area, connectivity 8
  ZRKSYMBOLVERIFY_QRW_BOUNDARY = 5,      // boundary pixels of the region analysis
  ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH = 6, // shared
  ZRKSYMBOLVERIFY_QRW_REGION_WORK = 7,   // shared
  ZRKSYMBOLVERIFY_QRW_REGIONS = 8,       // 1920: 15 region records of the pattern search
  ZRKSYMBOLVERIFY_QRW_BLOB_LIST = 9,     // candidate region list of the blob check
  ZRKSYMBOLVERIFY_QRW_DECODER = 10,      // 51200: the data decoder's workspace
  ZRKSYMBOLVERIFY_QRW_INVERTED = 11,     // P: inverted copy of the binarised image
  ZRKSYMBOLVERIFY_QRW_FIT_WORK = 12,     // shared
  ZRKSYMBOLVERIFY_QRW_FUNCTION = 13,     // P: N x N function-pattern mask
  ZRKSYMBOLVERIFY_QRW_MODULES = 15,      // 14464: N x N module matrix (i32)
  ZRKSYMBOLVERIFY_QRW_SAMPLES = 16,      // 4736: (N + 8)^2 sample map
  ZRKSYMBOLVERIFY_QRW_GF_LOG = 17,       // 256
  ZRKSYMBOLVERIFY_QRW_GF_EXP = 18,       // 512 (511 used)
  ZRKSYMBOLVERIFY_QRW_REFERENCE = 19,    // P: (N + 8)^2 nominal function-pattern image
  ZRKSYMBOLVERIFY_QRW_PACKED = 20,       // roundup128(4 w h): packed mask, column words
  ZRKSYMBOLVERIFY_QRW_SCRATCH_A = 21,    // shared: binarisation scratch
  ZRKSYMBOLVERIFY_QRW_SCRATCH_B = 23,    // shared
  ZRKSYMBOLVERIFY_QRW_OPENED = 25,       // P: opened image of the blob check
  ZRKSYMBOLVERIFY_QRW_OPEN_WORK = 26,    // shared
  ZRKSYMBOLVERIFY_QRW_RECT_SCRATCH = 27, // shared
  ZRKSYMBOLVERIFY_QRW_SCRATCH_C = 28,    // shared
  ZRKSYMBOLVERIFY_QRW_ELEMENT = 29,      // 128: 3 x 3 structuring element
};

typedef struct ZRKSYMBOLVERIFY_QR_STAGE_WORK {
  uint8_t* entry[ZRKSYMBOLVERIFY_QR_STAGE_ENTRIES];
  uint64_t shared_bytes;  // size of the shared scratch block
  int32_t max_side;       // M, so list capacities (2M entries) are known
  int32_t reserved;
} ZRKSYMBOLVERIFY_QR_STAGE_WORK;

#ifdef __cplusplus
}
static_assert(sizeof(ZRKSYMBOLVERIFY_QR_SYMBOL) == 44, "QR symbol record is 44 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_QR_GRID, grid) == 40, "grid pointer after the corners");
static_assert(sizeof(ZRKSYMBOLVERIFY_QR_GRID) <= 1184, "grid record fits the measurement record");
#endif
