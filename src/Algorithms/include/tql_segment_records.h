#pragma once
// Records of the segmentation algorithms: the one-class run (process code 2,
// 40 / 72 bytes), the class run (code 4, 328 / 1216 bytes), the class query
// (code 5, 192 / 128 bytes) and the model information (code 0x10050001,
// 40 / 1048 bytes), shared by both segmentation tools and the algorithm layer.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TQL_SEGMENT_CODE_ONE_CLASS = 2,
  TQL_SEGMENT_CODE_CLASSES = 4,
  TQL_SEGMENT_CODE_CLASS_MAP = 5,
  TQL_SEGMENT_CODE_MODEL_INFO = 0x10050001,
  TQL_SEGMENT_CLASS_TABLE = 256,
  TQL_SEGMENT_CLASS_TEXT_BYTES = 32768,
};

typedef struct TQL_SEGMENT_INPUT {  // code 2
  const ZRK_IMAGE* image;
  ZRK_RECT roi;             // zero when the region image is used
  const ZRK_IMAGE* region;  // read when region_flag is 1
  int32_t region_flag;
  int32_t reserved;
} TQL_SEGMENT_INPUT;

typedef struct TQL_SEGMENT_OUTPUT {  // code 2
  ZRK_IMAGE map;                     // caller's 8-bit map of the input image's size
  int32_t class_count;
  int32_t reserved;
} TQL_SEGMENT_OUTPUT;

typedef struct TQL_SEGMENTV2_INPUT {  // code 4
  const ZRK_IMAGE* image;
  ZRK_RECT roi;
  const ZRK_IMAGE* region;
  int32_t region_flag;
  uint8_t class_table[TQL_SEGMENT_CLASS_TABLE];  // label value of class position i
  uint8_t reserved[36];
} TQL_SEGMENTV2_INPUT;

typedef struct TQL_SEGMENTV2_OUTPUT {  // code 4
  ZRK_IMAGE class_map;                 // caller's map
  ZRK_IMAGE score_map;                 // the algorithm's pixels, valid until its next run
  int32_t class_count;
  int32_t histogram[256];  // pixels per winning score value
  uint8_t reserved[60];
} TQL_SEGMENTV2_OUTPUT;

typedef struct TQL_SEGMENTV2_CLASS_INPUT {  // code 5
  ZRK_IMAGE score_map;                      // of the last code-4 run
  int32_t class_count;                      // of the last run
  int32_t class_position;                   // 1-based
  ZRK_RECT roi;                             // of the last run
  ZRK_IMAGE region;                         // copy of the last run's region descriptor
  int32_t region_flag;
  uint8_t reserved[36];
} TQL_SEGMENTV2_CLASS_INPUT;

typedef struct TQL_SEGMENTV2_CLASS_OUTPUT {  // code 5
  ZRK_IMAGE map;                             // caller's map
  uint8_t reserved[64];
} TQL_SEGMENTV2_CLASS_OUTPUT;

typedef struct TQL_SEGMENT_MODEL_INFO_INPUT {  // code 0x10050001
  const uint8_t* model;
  int64_t model_size;
  uint8_t reserved[24];
} TQL_SEGMENT_MODEL_INFO_INPUT;

typedef struct TQL_SEGMENT_MODEL_INFO_OUTPUT {  // code 0x10050001
  int32_t model_kind;                           // -1 when the model cannot be read
  int32_t reserved0;
  // "value:name" entries separated by '/', in the algorithm's 32,768-byte buffer.
  const char* class_names;
  int32_t class_count;
  uint8_t reserved1[1028];
} TQL_SEGMENT_MODEL_INFO_OUTPUT;

#ifdef __cplusplus
}

static_assert(offsetof(TQL_SEGMENT_INPUT, roi) == 8, "ROI at 8");
static_assert(offsetof(TQL_SEGMENT_INPUT, region) == 24, "region at 24");
static_assert(offsetof(TQL_SEGMENT_INPUT, region_flag) == 32, "region flag at 32");
static_assert(sizeof(TQL_SEGMENT_INPUT) == 40, "segment input is 40 bytes");
static_assert(offsetof(TQL_SEGMENT_OUTPUT, class_count) == 64, "class count at 64");
static_assert(sizeof(TQL_SEGMENT_OUTPUT) == 72, "segment output is 72 bytes");
static_assert(offsetof(TQL_SEGMENTV2_INPUT, region) == 24, "region at 24");
static_assert(offsetof(TQL_SEGMENTV2_INPUT, region_flag) == 32, "region flag at 32");
static_assert(offsetof(TQL_SEGMENTV2_INPUT, class_table) == 36, "class table at 36");
static_assert(offsetof(TQL_SEGMENTV2_INPUT, reserved) == 292, "gap at 292");
static_assert(sizeof(TQL_SEGMENTV2_INPUT) == 328, "class run input is 328 bytes");
static_assert(offsetof(TQL_SEGMENTV2_OUTPUT, score_map) == 64, "score map at 64");
static_assert(offsetof(TQL_SEGMENTV2_OUTPUT, class_count) == 128, "class count at 128");
static_assert(offsetof(TQL_SEGMENTV2_OUTPUT, histogram) == 132, "histogram at 132");
static_assert(sizeof(TQL_SEGMENTV2_OUTPUT) == 1216, "class run output is 1216 bytes");
static_assert(offsetof(TQL_SEGMENTV2_CLASS_INPUT, class_count) == 64, "class count at 64");
static_assert(offsetof(TQL_SEGMENTV2_CLASS_INPUT, class_position) == 68, "position at 68");
static_assert(offsetof(TQL_SEGMENTV2_CLASS_INPUT, roi) == 72, "ROI at 72");
static_assert(offsetof(TQL_SEGMENTV2_CLASS_INPUT, region) == 88, "region at 88");
static_assert(offsetof(TQL_SEGMENTV2_CLASS_INPUT, region_flag) == 152, "region flag at 152");
static_assert(sizeof(TQL_SEGMENTV2_CLASS_INPUT) == 192, "class query input is 192 bytes");
static_assert(sizeof(TQL_SEGMENTV2_CLASS_OUTPUT) == 128, "class query output is 128 bytes");
static_assert(offsetof(TQL_SEGMENT_MODEL_INFO_INPUT, model_size) == 8, "size at 8");
static_assert(sizeof(TQL_SEGMENT_MODEL_INFO_INPUT) == 40, "model info input is 40 bytes");
static_assert(offsetof(TQL_SEGMENT_MODEL_INFO_OUTPUT, class_names) == 8, "names at 8");
static_assert(offsetof(TQL_SEGMENT_MODEL_INFO_OUTPUT, class_count) == 16, "count at 16");
static_assert(sizeof(TQL_SEGMENT_MODEL_INFO_OUTPUT) == 1048, "model info output is 1048 bytes");
#endif
