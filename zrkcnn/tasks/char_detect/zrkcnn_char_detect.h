#pragma once
// Character-detection task module on the second engine: the characters that a
// net with a character output layer finds in an image region, linked into
// text lines with ranked candidate readings, per-position font filters and
// their verdicts. Memory comes from the caller's tables; nothing is allocated.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_CHAR_DETECT_CFG_KEYS = 2,    // SetConfig type: the key list
  ZRKCNN_CHAR_DETECT_PROC_LINES = 4,  // Process type: text lines
  ZRKCNN_CHAR_DETECT_FLAG_LINES = 2,  // create flag bit 1: process type 4 allowed
  ZRKCNN_CHAR_DETECT_MIN_SIDE = 64,
  ZRKCNN_CHAR_DETECT_MAX_LINES = 100,
  ZRKCNN_CHAR_DETECT_MAX_CHARS = 100,
  ZRKCNN_CHAR_DETECT_CANDIDATES = 10,
  ZRKCNN_CHAR_DETECT_TEXT_BYTES = 100,
  ZRKCNN_CHAR_DETECT_MAX_FILTERS = 100,
  ZRKCNN_CHAR_DETECT_MAX_PAIRS = 256,
  ZRKCNN_CHAR_DETECT_ERR_KEY = 0x10204016,  // + (key - first key) for the first bad pair
};

// The keys of the list; values are integers, thresholds in hundredths.
enum {
  ZRKCNN_CDK_MAX_OBJ_NUM = 0x1040101,  // 1..100 lines
  ZRKCNN_CDK_BOX_SCORE = 0x1040102,    // 1..100: the output layer's character threshold
  ZRKCNN_CDK_MAX_OVERLAP = 0x1040103,  // 1..100: the output layer's suppression overlap
  ZRKCNN_CDK_MIN_WIDTH = 0x1040104,    // >= 1, character box pixels
  ZRKCNN_CDK_MAX_WIDTH = 0x1040105,
  ZRKCNN_CDK_MIN_HEIGHT = 0x1040106,
  ZRKCNN_CDK_MAX_HEIGHT = 0x1040107,
  ZRKCNN_CDK_WIDTH_ENABLE = 0x1040108,   // 0 or 1
  ZRKCNN_CDK_HEIGHT_ENABLE = 0x1040109,  // 0 or 1
  ZRKCNN_CDK_TOP_N = 0x104010A,          // 1..10 candidates
  ZRKCNN_CDK_SORT_MODE = 0x104010B,      // 1 centre x, 2 centre y, 3 score
  ZRKCNN_CDK_FILTER_ENABLE = 0x104010C,  // 0 or 1: apply the font filters
  ZRKCNN_CDK_LINK_THRESH = 0x104010D,    // 1..100: least vertical overlap of linked characters
  ZRKCNN_CDK_FIRST = ZRKCNN_CDK_MAX_OBJ_NUM,
  ZRKCNN_CDK_LAST = ZRKCNN_CDK_LINK_THRESH,
};

enum {
  ZRKCNN_CHAR_SORT_X = 1,
  ZRKCNN_CHAR_SORT_Y = 2,
  ZRKCNN_CHAR_SORT_SCORE = 3,
};

// The 95 characters that class indices and filter bits name, in bit order:
// bit p of word 0 for p < 62, bit p - 62 of word 1 from the space on.
#define ZRKCNN_CHAR_DETECT_CHARSET                                 \
  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" \
  " []+-#$()@=_!?,:;/.%&\"'*<>\\^`{|}~"
// A filter of exactly this pair puts a space at its position.
#define ZRKCNN_CHAR_DETECT_SPACE_WORD1 0x200000000ull

typedef struct ZRKCNN_CHAR_FILTER {
  uint64_t word0;
  uint64_t word1;
} ZRKCNN_CHAR_FILTER;

typedef struct ZRKCNN_CHAR_DETECT_CREATE_PARAM {
  int32_t max_height;
  int32_t max_width;
  int32_t process_flags;  // ZRKCNN_CHAR_DETECT_FLAG_*
  int32_t reserved0;
  ZRKCUDA_CONTEXT* gpu_context;
  ZRKCNN_MODEL* model;
  ZRKTHREAD_HANDLE pool;
  int32_t thread_count;
  int32_t reserved1;
} ZRKCNN_CHAR_DETECT_CREATE_PARAM;

typedef struct ZRKCNN_CHAR_DETECT_PAIR {
  int32_t key;
  int32_t value;
} ZRKCNN_CHAR_DETECT_PAIR;

typedef struct ZRKCNN_CHAR_DETECT_KEY_LIST {
  int32_t count;  // 0..256
  ZRKCNN_CHAR_DETECT_PAIR pairs[ZRKCNN_CHAR_DETECT_MAX_PAIRS];
} ZRKCNN_CHAR_DETECT_KEY_LIST;

typedef struct ZRKCNN_CHAR_DETECT_PROC_IN {
  const ZRK_IMAGE* image;  // formats 1, 200, 201
  const ZRK_IMAGE* mask;   // format 1, the image's size; used when mask_flag is 1
  ZRK_RECT roi;            // used when mask_flag is 0; clipped to the image
  int32_t mask_flag;       // 0 rectangle, 1 bounding box of the mask's non-zero pixels
  int32_t filter_count;    // 0..100: filter n applies to character position n
  ZRKCNN_CHAR_FILTER filters[ZRKCNN_CHAR_DETECT_MAX_FILTERS];
} ZRKCNN_CHAR_DETECT_PROC_IN;

// One text line; boxes in image pixels, angles in degrees.
typedef struct ZRKCNN_CHAR_DETECT_LINE {
  char text[ZRKCNN_CHAR_DETECT_CANDIDATES][ZRKCNN_CHAR_DETECT_TEXT_BYTES];
  float candidate_char_conf[ZRKCNN_CHAR_DETECT_CANDIDATES][ZRKCNN_CHAR_DETECT_MAX_CHARS];
  float char_box[ZRKCNN_CHAR_DETECT_MAX_CHARS][5];  // centre x, centre y, width, height, angle
  float char_conf[ZRKCNN_CHAR_DETECT_MAX_CHARS];    // candidate 0's
  uint32_t verdict[ZRKCNN_CHAR_DETECT_MAX_CHARS];   // 1 = the position's filter admits it
  float candidate_conf[ZRKCNN_CHAR_DETECT_CANDIDATES];
  int32_t char_count;
  int32_t candidate_count;
  float score;  // mean character confidence
  uint8_t reserved[28];
  float text_box[5];
} ZRKCNN_CHAR_DETECT_LINE;

typedef struct ZRKCNN_CHAR_DETECT_PROC_OUT {
  ZRKCNN_CHAR_DETECT_LINE* lines;  // the instance's, valid until its next call
  int32_t count;
  int32_t reserved;
} ZRKCNN_CHAR_DETECT_PROC_OUT;

typedef struct ZRKCNN_CHAR_DETECT ZRKCNN_CHAR_DETECT;

// Model: subtypes 4, 0x40001..0x40009 and 0x50001..0x50005, else 0x1000002a.
// The table has the engine's eight entries.
int32_t ZRKCNN_CHAR_DETECT_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]);
int32_t ZRKCNN_CHAR_DETECT_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                       ZRKCNN_MODEL** model);
// Instance: entry 0 the instance record, 1 the work buffer, 2..5 the engine
// net's blocks 0..3.
int32_t ZRKCNN_CHAR_DETECT_GetMemSize(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                      ZRK_MEM_TAB tab[8]);
int32_t ZRKCNN_CHAR_DETECT_Create(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[8],
                                  ZRKCNN_CHAR_DETECT** instance);
int32_t ZRKCNN_CHAR_DETECT_Destroy(ZRKCNN_CHAR_DETECT* instance);
// Type 2 with a ZRKCNN_CHAR_DETECT_KEY_LIST of 2052 bytes; every pair is
// checked before any is taken.
int32_t ZRKCNN_CHAR_DETECT_SetConfig(ZRKCNN_CHAR_DETECT* instance, int32_t type, void* buffer,
                                     uint64_t size);
// Type 4: PROC_IN of 1640 bytes into PROC_OUT of 16 bytes.
int32_t ZRKCNN_CHAR_DETECT_Process(ZRKCNN_CHAR_DETECT* instance, int32_t type, const void* in,
                                   uint64_t in_size, void* out, uint64_t out_size);

// Whether the filter admits the character (a space marker admits the space).
int32_t zrkcnn_char_filter_admits(ZRKCNN_CHAR_FILTER filter, char c);
int32_t zrkcnn_char_filter_is_space(ZRKCNN_CHAR_FILTER filter);

#ifdef __cplusplus
}

static_assert(sizeof(ZRKCNN_CHAR_DETECT_CREATE_PARAM) == 48, "create record is 48 bytes");
static_assert(sizeof(ZRKCNN_CHAR_DETECT_KEY_LIST) == 2052, "key list is 2052 bytes");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_PROC_IN, filters) == 40, "filters at 40");
static_assert(sizeof(ZRKCNN_CHAR_DETECT_PROC_IN) == 1640, "process record is 1640 bytes");
static_assert(sizeof(ZRKCNN_CHAR_DETECT_PROC_OUT) == 16, "output record is 16 bytes");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, char_box) == 5000, "character boxes at 5000");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, char_conf) == 7000, "confidences at 7000");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, verdict) == 7400, "verdicts at 7400");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, candidate_conf) == 7800, "candidates at 7800");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, char_count) == 7840, "count at 7840");
static_assert(offsetof(ZRKCNN_CHAR_DETECT_LINE, text_box) == 7880, "text box at 7880");
static_assert(sizeof(ZRKCNN_CHAR_DETECT_LINE) == 7900, "line record is 7900 bytes");
#endif
