#pragma once
// Records of the OCR algorithm's process code 1 (input 856 bytes, output
// 1504 bytes), shared by the OCR tool and the algorithm layer.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TQL_OCR_MAX_FILTERS = 50,
  TQL_OCR_CANDIDATES = 5,
  TQL_OCR_TEXT_BYTES = 51,  // 50 characters and a terminating zero
  TQL_OCR_MAX_CHARS = 50,
};

// The 95 characters a filter can name, in bit order: bit p of word 0 for
// p < 62 (digits, upper case, lower case), bit p - 62 of word 1 from the
// space on.
#define TQL_OCR_CHARSET                                            \
  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" \
  " []+-#$()@=_!?,:;/.%&\"'*<>\\^`{|}~"
enum { TQL_OCR_CHARSET_SIZE = 95, TQL_OCR_WORD0_BITS = 62 };

// One per-position filter: bits 0..61 of word 0 and 0..32 of word 1 name the
// allowed characters of the tool's 95-character table.
typedef struct TQL_OCR_MASK_PAIR {
  uint64_t word0;
  uint64_t word1;
} TQL_OCR_MASK_PAIR;

typedef struct TQL_OCR_PROCESS_INPUT {
  ZRK_IMAGE* image;  // plane[3] receives the run-information record
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // degrees
  int32_t reserved0;
  TQL_OCR_MASK_PAIR masks[TQL_OCR_MAX_FILTERS];
  uint8_t reserved1[16];
  int32_t filter_count;  // 0..50
  int32_t filter_mode;   // 2 with filters, else 0
} TQL_OCR_PROCESS_INPUT;

typedef struct TQL_OCR_PROCESS_OUTPUT {
  char text[TQL_OCR_CANDIDATES][TQL_OCR_TEXT_BYTES];
  uint8_t reserved0;
  float char_score[TQL_OCR_CANDIDATES][TQL_OCR_TEXT_BYTES];
  int32_t char_count[TQL_OCR_CANDIDATES];
  int32_t flag[TQL_OCR_MAX_CHARS];
  int32_t reserved1;
  float score;
} TQL_OCR_PROCESS_OUTPUT;

// What the algorithm writes to plane[3] of the input image during a run: its
// position snapshot buffer and that buffer's length (32,768).
typedef struct TQL_OCR_RUN_INFO {
  uint8_t* data;
  int32_t length;
} TQL_OCR_RUN_INFO;

enum { TQL_OCR_RUN_INFO_BYTES = 32768 };

#ifdef __cplusplus
}

static_assert(sizeof(TQL_OCR_MASK_PAIR) == 16, "mask pair is two words");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, center_x) == 8, "ROI at 8");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, angle) == 24, "angle at 24");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, masks) == 32, "masks at 32");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, reserved1) == 832, "gap at 832");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, filter_count) == 848, "filter count at 848");
static_assert(offsetof(TQL_OCR_PROCESS_INPUT, filter_mode) == 852, "filter mode at 852");
static_assert(sizeof(TQL_OCR_PROCESS_INPUT) == 856, "OCR input is 856 bytes");
static_assert(offsetof(TQL_OCR_PROCESS_OUTPUT, reserved0) == 255, "texts fill 255 bytes");
static_assert(offsetof(TQL_OCR_PROCESS_OUTPUT, char_score) == 256, "scores at 256");
static_assert(offsetof(TQL_OCR_PROCESS_OUTPUT, char_count) == 1276, "counts at 1276");
static_assert(offsetof(TQL_OCR_PROCESS_OUTPUT, flag) == 1296, "flags at 1296");
static_assert(offsetof(TQL_OCR_PROCESS_OUTPUT, score) == 1500, "score at 1500");
static_assert(sizeof(TQL_OCR_PROCESS_OUTPUT) == 1504, "OCR output is 1504 bytes");
static_assert(sizeof(TQL_OCR_RUN_INFO) == 16, "run information is pointer and length");
#endif
