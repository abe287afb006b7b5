#pragma once
// Records of the detection algorithm (input 152 bytes, output 16 bytes, items
// of 188 bytes) and of the instance segmentation algorithm (the same input,
// output 24 bytes, items of 288 bytes), shared by the tools and the algorithm
// layer.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TQL_DETECT_NAME_BYTES = 128,  // 127 characters and a terminating zero
  TQL_INSTANCE_SEG_MAX_POINTS = 16,
  TQL_INSTANCE_SEG_MIN_POINTS = 3,
  TQL_INSTANCE_SEG_MAX_ITEMS = 255,  // segment map values 1..255
};

enum { TQL_REGION_RECT = 0, TQL_REGION_IMAGE = 1 };

typedef struct TQL_DETECT_INPUT {
  ZRK_IMAGE image;      // all planes of the input image
  ZRK_RECT roi;         // upper-left corner and size, input image pixels
  ZRK_IMAGE region;     // region image (format 1); its non-zero pixels select
  int32_t region_flag;  // TQL_REGION_IMAGE: use region, TQL_REGION_RECT: roi
  int32_t reserved;
} TQL_DETECT_INPUT;

typedef struct TQL_DETECT_ITEM {
  int32_t class_index;
  float score;
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // degrees
  ZRK_POINT_F corners[4];
  char class_name[TQL_DETECT_NAME_BYTES];
} TQL_DETECT_ITEM;

typedef struct TQL_DETECT_OUTPUT {
  TQL_DETECT_ITEM* items;  // owned by the algorithm, valid until its next call
  int32_t count;
  int32_t reserved;
} TQL_DETECT_OUTPUT;

typedef TQL_DETECT_INPUT TQL_INSTANCE_SEG_INPUT;

typedef struct TQL_INSTANCE_SEG_ITEM {
  int32_t class_index;
  float score;
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // always 0: boxes are upright
  char class_name[TQL_DETECT_NAME_BYTES];
  ZRK_POINT contour[TQL_INSTANCE_SEG_MAX_POINTS];  // input image pixels
  int32_t point_count;                             // 3..16
} TQL_INSTANCE_SEG_ITEM;

typedef struct TQL_INSTANCE_SEG_OUTPUT {
  TQL_INSTANCE_SEG_ITEM* items;  // owned by the algorithm
  int32_t count;
  int32_t reserved;
  // Caller's 8-bit map of the input image's size: 0 background, k for the
  // k-th item (1-based).
  ZRK_IMAGE* segment_map;
} TQL_INSTANCE_SEG_OUTPUT;

#ifdef __cplusplus
}

static_assert(offsetof(TQL_DETECT_INPUT, roi) == 64, "ROI at 64");
static_assert(offsetof(TQL_DETECT_INPUT, region) == 80, "region image at 80");
static_assert(offsetof(TQL_DETECT_INPUT, region_flag) == 144, "region flag at 144");
static_assert(sizeof(TQL_DETECT_INPUT) == 152, "detect input is 152 bytes");
static_assert(offsetof(TQL_DETECT_OUTPUT, count) == 8, "count at 8");
static_assert(sizeof(TQL_DETECT_OUTPUT) == 16, "detect output is 16 bytes");
static_assert(offsetof(TQL_DETECT_ITEM, center_x) == 8, "box at 8");
static_assert(offsetof(TQL_DETECT_ITEM, angle) == 24, "angle at 24");
static_assert(offsetof(TQL_DETECT_ITEM, corners) == 28, "corners at 28");
static_assert(offsetof(TQL_DETECT_ITEM, class_name) == 60, "name at 60");
static_assert(sizeof(TQL_DETECT_ITEM) == 188, "detect item is 188 bytes");
static_assert(sizeof(TQL_INSTANCE_SEG_INPUT) == 152, "instance input is 152 bytes");
static_assert(offsetof(TQL_INSTANCE_SEG_OUTPUT, count) == 8, "count at 8");
static_assert(offsetof(TQL_INSTANCE_SEG_OUTPUT, segment_map) == 16, "segment map at 16");
static_assert(sizeof(TQL_INSTANCE_SEG_OUTPUT) == 24, "instance output is 24 bytes");
static_assert(offsetof(TQL_INSTANCE_SEG_ITEM, angle) == 24, "angle at 24");
static_assert(offsetof(TQL_INSTANCE_SEG_ITEM, class_name) == 28, "name at 28");
static_assert(offsetof(TQL_INSTANCE_SEG_ITEM, contour) == 156, "contour at 156");
static_assert(offsetof(TQL_INSTANCE_SEG_ITEM, point_count) == 284, "point count at 284");
static_assert(sizeof(TQL_INSTANCE_SEG_ITEM) == 288, "instance item is 288 bytes");
#endif
