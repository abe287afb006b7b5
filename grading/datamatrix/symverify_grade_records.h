#pragma once
// Records the 2-D grading stages pass between them: the module grid, what the
// decoder reported, the stage's grades and the reference levels that select
// the module distance rule.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Entries of the corrected-codeword list.
  ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES = 256,
};

// Procedure 1 reads the first four words.
typedef struct ZRKSYMBOLVERIFY_MODULE_GRID {
  int32_t n;          // modules a side
  int32_t c;          // pixels a cell (procedure 1)
  int32_t b;          // quiet-zone rings sampled around the symbol
  int32_t polarity;   // 0 or less: dark modules on light; positive: light on dark
  int32_t mirror;     // 1: the symbol was read mirrored
  int32_t symbology;  // 1 Data Matrix, 2 QR Code
  int32_t version;    // QR version 1 .. 10
} ZRKSYMBOLVERIFY_MODULE_GRID;

// Procedure 1 reads up to the error list; the rest is procedure 2's QR part.
typedef struct ZRKSYMBOLVERIFY_DECODE_INFO {
  int32_t errors;         // corrected codewords, also the length of error_list
  int32_t located;        // error positions found inside the codeword range
  int32_t size_index;     // Data Matrix size index
  int32_t decoded;        // 1 when the message was decoded
  int32_t standard_type;  // 1 symbol contrast, 2 cell contrast
  int32_t label_type;     // 1 or 2
  int32_t error_list[ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES];  // codeword (QR: order) numbers
  uint8_t* agreement;      // QR: W x W function-pattern agreement map
  int32_t block_count;     // QR: error-correction blocks
  int32_t* block_lengths;  // QR: codewords of each block
  int32_t** block_orders;  // QR: each block's list of codeword order numbers
  void* block_storage;     // QR: storage of those lists
  int32_t block_t;         // QR: correctable errors a block (first block group)
  int32_t block_ec;        // QR: error-correction codewords a block
  float grid_deviation;    // QR: grid deviation of the grid stage
} ZRKSYMBOLVERIFY_DECODE_INFO;

// The driver zeroes it before a stage runs.
typedef struct ZRKSYMBOLVERIFY_STAGE_GRADE {
  float sc_score;
  float mod_score;
  float fpd_score;
  float an_score;
  float gn_score;
  float pgh_score;
  float pgv_score;
  float uec_score;
  float rm_score;
  uint8_t overall;
  uint8_t decode;
  uint8_t sc;
  uint8_t mod;
  uint8_t fpd;
  uint8_t an;
  uint8_t gn;
  uint8_t pgh;
  uint8_t pgv;
  uint8_t rm;
  uint8_t uec;
} ZRKSYMBOLVERIFY_STAGE_GRADE;

// One per grading run: the stage fills it before the segment grades read it.
typedef struct ZRKSYMBOLVERIFY_LEVEL_REF {
  uint32_t split;  // 0: distance by contrast; otherwise by the two levels
  float dark;
  float light;
} ZRKSYMBOLVERIFY_LEVEL_REF;

#ifdef __cplusplus
}
static_assert(sizeof(ZRKSYMBOLVERIFY_MODULE_GRID) == 28, "module grid is seven words");
static_assert(offsetof(ZRKSYMBOLVERIFY_MODULE_GRID, b) == 8, "border is the third word");
static_assert(offsetof(ZRKSYMBOLVERIFY_MODULE_GRID, version) == 24, "version is the seventh word");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, standard_type) == 16, "standard type at 16");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, error_list) == 24, "error list at 24");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, agreement) == 1048, "QR part at 1048");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, block_count) == 1056, "block count at 1056");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, block_lengths) == 1064, "lengths at 1064");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, block_orders) == 1072, "orders at 1072");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, block_t) == 1088, "block t at 1088");
static_assert(offsetof(ZRKSYMBOLVERIFY_DECODE_INFO, grid_deviation) == 1096, "deviation at 1096");
static_assert(sizeof(ZRKSYMBOLVERIFY_DECODE_INFO) == 1104, "decode information is 1104 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_STAGE_GRADE, overall) == 36, "grades follow nine scores");
static_assert(offsetof(ZRKSYMBOLVERIFY_STAGE_GRADE, uec) == 46, "uec is the last grade");
static_assert(sizeof(ZRKSYMBOLVERIFY_STAGE_GRADE) == 48, "stage grade is 48 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_LEVEL_REF) == 12, "level record is 12 bytes");
#endif
