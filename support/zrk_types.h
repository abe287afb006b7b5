#pragma once
// Plain records shared by every C-style library of the system.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size pair, passed by value as one 64-bit word (width low, height high).
typedef struct ZRK_SIZE {
  int32_t width;
  int32_t height;
} ZRK_SIZE;

// Integer rectangle, x and y the top-left pixel.
typedef struct ZRK_RECT {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} ZRK_RECT;

typedef struct ZRK_POINT {
  int32_t x;
  int32_t y;
} ZRK_POINT;

typedef struct ZRK_POINT_F {
  float x;
  float y;
} ZRK_POINT_F;

typedef struct ZRK_POLYGON_F {
  int32_t count;
  ZRK_POINT_F* points;
} ZRK_POLYGON_F;

// Width along (cos a, sin a), height along (-sin a, cos a); angle in radians.
typedef struct ZRK_ROTATED_RECT {
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;
} ZRK_ROTATED_RECT;

typedef struct ZRK_ARC {
  float center_x;
  float center_y;
  float radius;
  float start;
  float end;
} ZRK_ARC;

// Sector from start to start + range (radians).
typedef struct ZRK_RING_SECTOR {
  float center_x;
  float center_y;
  float inner_radius;
  float outer_radius;
  float start;
  float range;
} ZRK_RING_SECTOR;

// Image formats understood by zrkutil_check_image.
enum {
  ZRK_IMG_MONO8 = 1,
  ZRK_IMG_YUV420 = 100,
  ZRK_IMG_YUV420_B = 101,
  ZRK_IMG_NV12 = 102,
  ZRK_IMG_YUV422P = 103,
  ZRK_IMG_YUYV = 104,
  ZRK_IMG_YUV444P = 105,
  ZRK_IMG_RGB_PLANAR = 200,
  ZRK_IMG_RGB_PACKED = 201,
  ZRK_IMG_RGBA_PLANAR = 202,
  ZRK_IMG_RGBA_PACKED = 203,
  ZRK_IMG_RGBA_PLANAR_B = 204,
  ZRK_IMG_RGBA_PACKED_B = 205,
};

// The one image record that crosses the C interfaces (64 bytes). Every plane
// holds 8-bit samples; plane k advances pitch[k] bytes per row.
typedef struct ZRK_IMAGE {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t pitch[4];
  uint8_t* plane[4];
} ZRK_IMAGE;

// Region of interest: 24 bytes of parameters, then the type.
enum {
  ZRK_ROI_RECT = 0,
  ZRK_ROI_ROTATED_RECT = 1,
  ZRK_ROI_CIRCLE = 2,
  ZRK_ROI_RING_SECTOR = 3,
  ZRK_ROI_POLYGON = 4,
};

typedef struct ZRK_ROI_CIRCLE_PARAM {
  float center_x;
  float center_y;
  float radius;
} ZRK_ROI_CIRCLE_PARAM;

typedef struct ZRK_ROI_POLYGON_PARAM {
  int32_t count;
  ZRK_POINT* points;
} ZRK_ROI_POLYGON_PARAM;

typedef struct ZRK_ROI_SHAPE {
  union {
    ZRK_RECT rect;
    ZRK_ROTATED_RECT rotated_rect;
    ZRK_ROI_CIRCLE_PARAM circle;
    ZRK_RING_SECTOR sector;
    ZRK_ROI_POLYGON_PARAM polygon;
    uint8_t raw[24];
  } param;
  int32_t type;
} ZRK_ROI_SHAPE;

// Boundary as 8-neighbour chain codes from a start pixel; in work blocks the
// codes begin 128 bytes after the record.
typedef struct ZRK_CHAIN {
  int16_t start_x;
  int16_t start_y;
  int32_t length;
  uint8_t* codes;
} ZRK_CHAIN;

typedef struct ZRK_SPAN_ENTRY {
  int16_t row;
  int16_t column;
} ZRK_SPAN_ENTRY;

// Entries 2k and 2k+1 form one span: row of entry 2k, columns inclusive.
typedef struct ZRK_SPAN_LIST {
  int32_t count;
  ZRK_SPAN_ENTRY* entries;
} ZRK_SPAN_LIST;

#ifdef __cplusplus
}
static_assert(sizeof(ZRK_SIZE) == 8, "ZRK_SIZE is one 64-bit word");
static_assert(sizeof(ZRK_IMAGE) == 64, "ZRK_IMAGE is 64 bytes");
static_assert(offsetof(ZRK_IMAGE, plane) == 32, "ZRK_IMAGE planes at 32");
static_assert(offsetof(ZRK_ROI_SHAPE, type) == 24, "ZRK_ROI_SHAPE type after 24 bytes");
static_assert(sizeof(ZRK_ROTATED_RECT) == 20, "rotated rectangle is five floats");
#endif
