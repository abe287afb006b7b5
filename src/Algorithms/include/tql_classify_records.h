#pragma once
// Records of the classification algorithm (one process code: input 88 bytes,
// output 16 bytes, items of 136 bytes), shared by the classification tool and
// the algorithm layer.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TQL_CLASS_NAME_BYTES = 128 };  // 127 characters and a terminating zero

typedef struct TQL_CLASSIFY_INPUT {
  ZRK_IMAGE image;  // all planes
  ZRK_RECT rect;    // processing rectangle, upper-left corner and size
  uint32_t top_k;
  int32_t reserved;
} TQL_CLASSIFY_INPUT;

// Items in falling order of score.
typedef struct TQL_CLASSIFY_ITEM {
  int32_t class_index;
  float score;
  char class_name[TQL_CLASS_NAME_BYTES];
} TQL_CLASSIFY_ITEM;

typedef struct TQL_CLASSIFY_OUTPUT {
  TQL_CLASSIFY_ITEM* items;  // owned by the algorithm, valid until its next call
  int32_t count;             // min(top K, class count)
  float confidence;          // first score minus second; 1 for a one-class model
} TQL_CLASSIFY_OUTPUT;

#ifdef __cplusplus
}

static_assert(offsetof(TQL_CLASSIFY_INPUT, rect) == 64, "rectangle at 64");
static_assert(offsetof(TQL_CLASSIFY_INPUT, top_k) == 80, "top K at 80");
static_assert(sizeof(TQL_CLASSIFY_INPUT) == 88, "classify input is 88 bytes");
static_assert(offsetof(TQL_CLASSIFY_OUTPUT, count) == 8, "count at 8");
static_assert(offsetof(TQL_CLASSIFY_OUTPUT, confidence) == 12, "confidence at 12");
static_assert(sizeof(TQL_CLASSIFY_OUTPUT) == 16, "classify output is 16 bytes");
static_assert(offsetof(TQL_CLASSIFY_ITEM, score) == 4, "score at 4");
static_assert(offsetof(TQL_CLASSIFY_ITEM, class_name) == 8, "name at 8");
static_assert(sizeof(TQL_CLASSIFY_ITEM) == 136, "classify item is 136 bytes");
#endif
