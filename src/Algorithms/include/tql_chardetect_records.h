#pragma once
// Records of the character-detection algorithm: mode 1 detection (input 40
// bytes, output 16 bytes, items of 24 bytes) and mode 4 recognition (input
// 1,656 bytes, output 5,480 bytes), shared by the tools and the algorithm
// layer.
#include <stddef.h>
#include <stdint.h>

#include "src/Algorithms/include/tql_ocr_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- mode 1: character boxes ----

typedef struct TQL_CHAR_DETECT_INPUT {
  ZRK_IMAGE* image;     // all planes of the input image
  ZRK_IMAGE* region;    // format, size, pitch[0], plane[0]; null for a rectangle
  ZRK_RECT roi;         // upper-left corner and size; zero with a region image
  uint8_t region_flag;  // 1 region image, 0 rectangle
  uint8_t reserved[7];
} TQL_CHAR_DETECT_INPUT;

typedef struct TQL_CHAR_DETECT_ITEM {
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // degrees
  float score;
} TQL_CHAR_DETECT_ITEM;

typedef struct TQL_CHAR_DETECT_OUTPUT {
  TQL_CHAR_DETECT_ITEM* items;  // owned by the algorithm, valid until its next call
  int32_t count;
  int32_t reserved;
} TQL_CHAR_DETECT_OUTPUT;

// ---- mode 4: one text line's candidate readings ----

enum {
  TQL_CHAR_RECOG_MAX_FILTERS = 100,
  TQL_CHAR_RECOG_MASK_SLOTS = 101,
  TQL_CHAR_RECOG_CANDIDATES = 10,
  TQL_CHAR_RECOG_TEXT_BYTES = 100,  // zero-terminated, so 99 characters
  TQL_CHAR_RECOG_MAX_CHARS = 100,
};

// The filter word pair puts a space at its position instead of restricting it:
// bit 33 of word 1, one past the last character of the table.
#define TQL_CHAR_RECOG_SPACE_WORD1 0x200000000ull

typedef TQL_OCR_MASK_PAIR TQL_CHAR_RECOG_MASK_PAIR;

typedef struct TQL_CHAR_RECOG_INPUT {
  ZRK_IMAGE* image;
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // degrees
  int32_t reserved0;
  TQL_CHAR_RECOG_MASK_PAIR masks[TQL_CHAR_RECOG_MASK_SLOTS];  // entry i: position i
  int32_t filter_count;                                       // 0..100
  int32_t reserved1;
} TQL_CHAR_RECOG_INPUT;

typedef struct TQL_CHAR_RECOG_OUTPUT {
  char text[TQL_CHAR_RECOG_CANDIDATES][TQL_CHAR_RECOG_TEXT_BYTES];
  float char_confidence[TQL_CHAR_RECOG_CANDIDATES][TQL_CHAR_RECOG_MAX_CHARS];
  int32_t filter_effect[TQL_CHAR_RECOG_MAX_FILTERS];
  float score[TQL_CHAR_RECOG_CANDIDATES];
  int32_t char_count;       // the same for every candidate
  int32_t candidate_count;  // 0..10
  uint8_t reserved[32];
} TQL_CHAR_RECOG_OUTPUT;

#ifdef __cplusplus
}

static_assert(offsetof(TQL_CHAR_DETECT_INPUT, region) == 8, "region record at 8");
static_assert(offsetof(TQL_CHAR_DETECT_INPUT, roi) == 16, "ROI at 16");
static_assert(offsetof(TQL_CHAR_DETECT_INPUT, region_flag) == 32, "region flag at 32");
static_assert(sizeof(TQL_CHAR_DETECT_INPUT) == 40, "char detect input is 40 bytes");
static_assert(offsetof(TQL_CHAR_DETECT_OUTPUT, count) == 8, "count at 8");
static_assert(sizeof(TQL_CHAR_DETECT_OUTPUT) == 16, "char detect output is 16 bytes");
static_assert(offsetof(TQL_CHAR_DETECT_ITEM, angle) == 16, "angle at 16");
static_assert(offsetof(TQL_CHAR_DETECT_ITEM, score) == 20, "score at 20");
static_assert(sizeof(TQL_CHAR_DETECT_ITEM) == 24, "char detect item is 24 bytes");
static_assert(offsetof(TQL_CHAR_RECOG_INPUT, center_x) == 8, "ROI at 8");
static_assert(offsetof(TQL_CHAR_RECOG_INPUT, angle) == 24, "angle at 24");
static_assert(offsetof(TQL_CHAR_RECOG_INPUT, masks) == 32, "masks at 32");
static_assert(offsetof(TQL_CHAR_RECOG_INPUT, filter_count) == 1648, "filter count at 1648");
static_assert(sizeof(TQL_CHAR_RECOG_INPUT) == 1656, "char recog input is 1,656 bytes");
static_assert(offsetof(TQL_CHAR_RECOG_OUTPUT, char_confidence) == 1000, "confidences at 1000");
static_assert(offsetof(TQL_CHAR_RECOG_OUTPUT, filter_effect) == 5000, "effects at 5000");
static_assert(offsetof(TQL_CHAR_RECOG_OUTPUT, score) == 5400, "scores at 5400");
static_assert(offsetof(TQL_CHAR_RECOG_OUTPUT, char_count) == 5440, "char count at 5440");
static_assert(offsetof(TQL_CHAR_RECOG_OUTPUT, candidate_count) == 5444, "candidate count at 5444");
static_assert(sizeof(TQL_CHAR_RECOG_OUTPUT) == 5480, "char recog output is 5,480 bytes");
#endif
