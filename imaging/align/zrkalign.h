#pragma once
// Alignment library: moves geometry and images from a reference pose to a
// current pose, estimates a pose from matched points or lines and converts
// geometry into user coordinate frames. The caller owns every byte: it asks
// for a memory table, grants the blocks and creates a tagged handle in block 0.
// There is no destroy call; the blocks are freed after the last use.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_export.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "support/zrk_types.h"

#define ZRKALIGN_API ZRK_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

// This library's names for codes of the shared list (support/zrk_status.def).
enum {
  ZRKALIGN_ERR_NO_INTERSECTION = ZRK_ERR_GENERIC,  // a corner needed by the line fit does not exist
  ZRKALIGN_ERR_MEM_PLAN = ZRK_ERR_OVERFLOW,        // memory plan above 2^63 - 1 bytes
  ZRKALIGN_ERR_LINES_PARALLEL = ZRK_ERR_ALIGN_LINES_PARALLEL,
  ZRKALIGN_ERR_LINE_LENGTH = ZRK_ERR_ALIGN_LINE_LENGTH,
  ZRKALIGN_ERR_LINE_SET = ZRK_ERR_ALIGN_LINE_SET,
};

// Family enable bits of the create record.
enum {
  ZRKALIGN_FAMILY_MAP = 0x1,    // keys 1 to 7
  ZRKALIGN_FAMILY_FIT = 0x2,    // keys 8 to 10
  ZRKALIGN_FAMILY_FRAME = 0x4,  // keys 11 and 12
};

enum {
  ZRKALIGN_KEY_MAP_POINT = 1,
  ZRKALIGN_KEY_MAP_RECT = 2,
  ZRKALIGN_KEY_MAP_ARC = 3,
  ZRKALIGN_KEY_MAP_IRECT = 4,
  ZRKALIGN_KEY_MAP_SECTOR = 5,
  ZRKALIGN_KEY_MAP_IMAGE = 6,
  ZRKALIGN_KEY_MAP_POINTS = 7,
  ZRKALIGN_KEY_FIT_POINTS = 8,
  ZRKALIGN_KEY_FIT_POINTS_BEST_PAIR = 9,
  ZRKALIGN_KEY_FIT_LINES = 10,
  ZRKALIGN_KEY_SET_FRAME = 11,
  ZRKALIGN_KEY_TO_FRAME = 12,
};

// Mapping modes of keys 1 to 7.
enum {
  ZRKALIGN_MODE_NONE = 1,
  ZRKALIGN_MODE_SHIFT_X = 2,
  ZRKALIGN_MODE_SHIFT_Y = 3,
  ZRKALIGN_MODE_SHIFT = 4,
  ZRKALIGN_MODE_RIGID = 5,       // rotation and shift
  ZRKALIGN_MODE_SIMILARITY = 6,  // rotation, per-axis scale and shift
};

typedef struct ZRKALIGN_CREATE_PARAM {
  uint32_t flags;         // ZRKALIGN_FAMILY_* bits, 1 to 7
  int32_t count;          // most points or lines keys 8 to 10 accept, at least 2
  int32_t threads;        // at most 64 (unsigned); checked, never used
  ZRKTHREAD_HANDLE pool;  // non-null unless threads is 1; checked, never used
} ZRKALIGN_CREATE_PARAM;

// Laid at the start of block 0. The settings words steer keys 8 to 10; no key
// writes them, a caller may.
typedef struct ZRKALIGN_HANDLE {
  char tag[9];  // "ZRKALIGN"
  uint32_t flags;
  int32_t count;
  uint32_t output_form;        // keys 8, 9: 1 (angle, x, y), else the three-axis form
  uint32_t translation_order;  // keys 8, 9: 1 shift first, 2 rotate first
  uint32_t rotate_first;       // keys 8, 9: non-zero forces rotate-first
  uint32_t angle_tolerance;    // key 10: outlier tolerance in tenths of a degree
  uint32_t anchor_mode;        // key 8: 1 one anchor, 2 two anchors, 3 all; key 10: 1, 2, 3
  void* scratch;               // base of block 1
} ZRKALIGN_HANDLE;

enum { ZRKALIGN_HANDLE_BYTES = 256 };

// Pose: position, angle in degrees and per-axis scale.
typedef struct ZRKALIGN_POSE {
  float x;
  float y;
  float angle;
  float scale_x;
  float scale_y;
  uint8_t reserved[24];
} ZRKALIGN_POSE;

// Objects of keys 2, 3 and 5; angles in degrees.
typedef struct ZRKALIGN_RECT_F {
  float cx, cy, w, h, angle;
} ZRKALIGN_RECT_F;

typedef struct ZRKALIGN_ARC {
  float cx, cy, r, start, span;
} ZRKALIGN_ARC;

typedef struct ZRKALIGN_SECTOR {
  float cx, cy, r_in, r_out, start, span;
} ZRKALIGN_SECTOR;

// Inputs of keys 1 to 7 (the ZRKALIGN_MAP_IN family): both poses, then the
// object, the image size that the inside flag refers to and the mode.
typedef struct ZRKALIGN_MAP_IN_POINT {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRK_POINT_F point;
  int32_t width, height;
  uint32_t mode;
} ZRKALIGN_MAP_IN_POINT;

typedef struct ZRKALIGN_MAP_OUT_POINT {
  ZRK_POINT_F point;
  uint32_t inside;
} ZRKALIGN_MAP_OUT_POINT;

typedef struct ZRKALIGN_MAP_IN_RECT {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRKALIGN_RECT_F rect;
  int32_t width, height;
  uint32_t mode;
} ZRKALIGN_MAP_IN_RECT;

typedef struct ZRKALIGN_MAP_OUT_RECT {
  ZRKALIGN_RECT_F rect;
  uint32_t inside;
} ZRKALIGN_MAP_OUT_RECT;

typedef struct ZRKALIGN_MAP_IN_ARC {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRKALIGN_ARC arc;
  int32_t width, height;
  uint32_t mode;
} ZRKALIGN_MAP_IN_ARC;

typedef struct ZRKALIGN_MAP_OUT_ARC {
  ZRKALIGN_ARC arc;
  uint32_t inside;
} ZRKALIGN_MAP_OUT_ARC;

typedef struct ZRKALIGN_MAP_IN_IRECT {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRK_RECT rect;
  int32_t width, height;
  uint32_t mode;
} ZRKALIGN_MAP_IN_IRECT;

typedef struct ZRKALIGN_MAP_OUT_IRECT {
  ZRK_RECT rect;
  uint32_t inside;
} ZRKALIGN_MAP_OUT_IRECT;

typedef struct ZRKALIGN_MAP_IN_SECTOR {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRKALIGN_SECTOR sector;
  int32_t width, height;
  uint32_t mode;
} ZRKALIGN_MAP_IN_SECTOR;

typedef struct ZRKALIGN_MAP_OUT_SECTOR {
  ZRKALIGN_SECTOR sector;
  uint32_t inside;
} ZRKALIGN_MAP_OUT_SECTOR;

// Key 6: the destination descriptor must describe a format-1 plane that can
// hold source width x height bytes; the call rewrites it to the written layout.
typedef struct ZRKALIGN_MAP_IN_IMAGE {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  ZRK_IMAGE source;
  uint32_t mode;
  uint32_t reserved;
} ZRKALIGN_MAP_IN_IMAGE;

typedef struct ZRKALIGN_MAP_OUT_IMAGE {
  ZRK_IMAGE destination;
  uint32_t done;
  uint32_t reserved;
} ZRKALIGN_MAP_OUT_IMAGE;

// Key 7: output points may be the input array itself.
typedef struct ZRKALIGN_MAP_IN_POINTS {
  ZRKALIGN_POSE reference;
  ZRKALIGN_POSE current;
  int32_t count;
  uint32_t reserved0;
  const ZRK_POINT_F* points;
  int32_t width, height;
  uint32_t mode;
  uint32_t reserved1;
} ZRKALIGN_MAP_IN_POINTS;

typedef struct ZRKALIGN_MAP_OUT_POINTS {
  uint32_t count;
  uint32_t reserved0;
  ZRK_POINT_F* points;
  uint32_t inside;
  uint32_t reserved1;
} ZRKALIGN_MAP_OUT_POINTS;

// Keys 8 and 9: pose from matched point sets. Indices are one-based.
typedef struct ZRKALIGN_FIT_POINTS_IN {
  const ZRK_POINT_F* reference;
  float reference_angle;  // degrees, used for one point
  uint32_t reserved0;
  const ZRK_POINT_F* current;
  float current_angle;
  int32_t count;
  float center_x, center_y;
  float extra_angle;  // degrees, added to the estimate
  int32_t index_a;
  int32_t index_b;
  int32_t index_c;
} ZRKALIGN_FIT_POINTS_IN;

typedef struct ZRKALIGN_FIT_POINTS_OUT {
  float angle;  // degrees (or x in the three-axis form)
  float x;
  float y;
  float residual;
} ZRKALIGN_FIT_POINTS_OUT;

// Key 10: pose from matched line sets. The key reorders both arrays and
// rewrites the indices (one-based on entry, zero-based positions after).
typedef struct ZRKALIGN_LINE {
  float x0, y0, x1, y1;
  uint32_t user;  // not read; moves with its line
} ZRKALIGN_LINE;

typedef struct ZRKALIGN_FIT_LINES_IN {
  ZRKALIGN_LINE* reference;
  ZRKALIGN_LINE* current;
  float center_x, center_y;
  int32_t count;
  int32_t kind;  // 0 open chain, 1 closed polygon
  int32_t index_a;
  int32_t index_b;
  int32_t index_c;
  uint32_t reserved;
} ZRKALIGN_FIT_LINES_IN;

typedef struct ZRKALIGN_FIT_LINES_OUT {
  float angle;  // degrees
  float x;
  float y;
} ZRKALIGN_FIT_LINES_OUT;

// Keys 11 and 12: user coordinate frames in a table the caller owns.
enum {
  ZRKALIGN_FRAME_USABLE = 4097,
  ZRKALIGN_FRAME_STORED = 4098,
  ZRKALIGN_FRAME_MAX = 50,
  ZRKALIGN_FRAME_MARKER = 100,
};

typedef struct ZRKALIGN_FRAME {
  float x, y;
  float angle;  // degrees, -180 to 180
  float scale;  // image units per frame unit
  uint32_t mirror_x;
  uint32_t mirror_y;
  int32_t index;
  uint32_t kind;
} ZRKALIGN_FRAME;

typedef struct ZRKALIGN_FRAME_TABLE {
  uint32_t user;    // not touched
  uint32_t marker;  // 100 once key 11 wrote the table
  ZRKALIGN_FRAME entry[ZRKALIGN_FRAME_MAX + 1];  // entry 0 the identity
} ZRKALIGN_FRAME_TABLE;

typedef struct ZRKALIGN_SET_FRAME_IN {
  float x, y, angle, scale;
  uint32_t mirror_x, mirror_y;
  uint32_t kind;
  int32_t index;
} ZRKALIGN_SET_FRAME_IN;

typedef struct ZRKALIGN_SET_FRAME_OUT {
  ZRKALIGN_FRAME_TABLE* table;
} ZRKALIGN_SET_FRAME_OUT;

// Key 12 works in place: results go into this record (given as input; the
// output record must have the same size and is not written).
typedef struct ZRKALIGN_TO_FRAME_REC {
  ZRKALIGN_FRAME_TABLE* table;
  int32_t index;
  float frame_x, frame_y, frame_angle, frame_scale;
  uint32_t frame_mirror_x, frame_mirror_y, frame_kind;
  void* items;
  int32_t count;
  uint32_t type;
} ZRKALIGN_TO_FRAME_REC;

// Item types of key 12.
enum {
  ZRKALIGN_ITEM_POINT = 0,           // f32 x, y
  ZRKALIGN_ITEM_SEGMENT = 1,         // f32 x0, y0, x1, y1, angle
  ZRKALIGN_ITEM_POINT_LENGTHS = 2,   // f32 x, y, a, b
  ZRKALIGN_ITEM_ROTATED_RECT = 3,    // f32 cx, cy, w, h, angle
  ZRKALIGN_ITEM_ELLIPSE = 4,         // f32 cx, cy, a, b, angle, 4 bytes
  ZRKALIGN_ITEM_POINT_LIST = 5,      // i32 count, 4 bytes, pointer to points
  ZRKALIGN_ITEM_ARC = 6,             // f32 cx, cy, r, start, span
  ZRKALIGN_ITEM_CIRCLE = 7,          // f32 cx, cy, r
  ZRKALIGN_ITEM_ELLIPSE_B = 8,       // as type 4
  ZRKALIGN_ITEM_THREE_POINTS = 9,    // three points, f32 a, b, angle
  ZRKALIGN_ITEM_LENGTH = 256,        // f32
  ZRKALIGN_ITEM_AREA = 257,          // f32
  ZRKALIGN_ITEM_ANGLE = 513,         // f32 degrees
  ZRKALIGN_ITEM_ORIENTATION = 514,   // f32 degrees, modulo 180
};

typedef struct ZRKALIGN_ITEM_POINT_LIST_REC {
  int32_t count;
  uint32_t reserved;
  ZRK_POINT_F* points;
} ZRKALIGN_ITEM_POINT_LIST_REC;

// Fills tab[0..7]: block 0 the handle, block 1 the scratch of keys 8 to 10.
ZRKALIGN_API int32_t ZRKALIGN_GetMemSize(const ZRKALIGN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8]);
// *handle: null or an earlier handle, whose settings words a re-create keeps.
// Unchanged on failure.
ZRKALIGN_API int32_t ZRKALIGN_Create(const ZRKALIGN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8],
                                     ZRKALIGN_HANDLE** handle);
// One keyed operation; in_size and out_size must equal the key's record sizes.
ZRKALIGN_API int32_t ZRKALIGN_Process(ZRKALIGN_HANDLE* handle, int32_t key, void* in,
                                      uint64_t in_size, void* out, uint64_t out_size);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKALIGN_POSE) == 44, "pose is 44 bytes");
static_assert(sizeof(ZRKALIGN_HANDLE) <= ZRKALIGN_HANDLE_BYTES, "handle fits block 0");
static_assert(offsetof(ZRKALIGN_HANDLE, flags) == 12, "handle flags after the tag");
static_assert(sizeof(ZRKALIGN_CREATE_PARAM) == 24, "create record");
static_assert(sizeof(ZRKALIGN_MAP_IN_POINT) == 108 && sizeof(ZRKALIGN_MAP_OUT_POINT) == 12, "key 1");
static_assert(sizeof(ZRKALIGN_MAP_IN_RECT) == 120 && sizeof(ZRKALIGN_MAP_OUT_RECT) == 24, "key 2");
static_assert(sizeof(ZRKALIGN_MAP_IN_ARC) == 120 && sizeof(ZRKALIGN_MAP_OUT_ARC) == 24, "key 3");
static_assert(sizeof(ZRKALIGN_MAP_IN_IRECT) == 116 && sizeof(ZRKALIGN_MAP_OUT_IRECT) == 20, "key 4");
static_assert(sizeof(ZRKALIGN_MAP_IN_SECTOR) == 124 && sizeof(ZRKALIGN_MAP_OUT_SECTOR) == 28,
              "key 5");
static_assert(sizeof(ZRKALIGN_MAP_IN_IMAGE) == 160 && sizeof(ZRKALIGN_MAP_OUT_IMAGE) == 72, "key 6");
static_assert(offsetof(ZRKALIGN_MAP_IN_IMAGE, source) == 88, "key 6 source at 88");
static_assert(offsetof(ZRKALIGN_MAP_IN_IMAGE, mode) == 152, "key 6 mode at 152");
static_assert(sizeof(ZRKALIGN_MAP_IN_POINTS) == 120 && sizeof(ZRKALIGN_MAP_OUT_POINTS) == 24,
              "key 7");
static_assert(offsetof(ZRKALIGN_MAP_IN_POINTS, points) == 96, "key 7 points at 96");
static_assert(offsetof(ZRKALIGN_MAP_IN_POINTS, mode) == 112, "key 7 mode at 112");
static_assert(offsetof(ZRKALIGN_MAP_OUT_POINTS, inside) == 16, "key 7 flag at 16");
static_assert(sizeof(ZRKALIGN_FIT_POINTS_IN) == 56 && sizeof(ZRKALIGN_FIT_POINTS_OUT) == 16,
              "keys 8, 9");
static_assert(offsetof(ZRKALIGN_FIT_POINTS_IN, current) == 16, "current points at 16");
static_assert(offsetof(ZRKALIGN_FIT_POINTS_IN, count) == 28, "count at 28");
static_assert(offsetof(ZRKALIGN_FIT_POINTS_IN, index_c) == 52, "index c at 52");
static_assert(sizeof(ZRKALIGN_LINE) == 20, "line record");
static_assert(sizeof(ZRKALIGN_FIT_LINES_IN) == 48 && sizeof(ZRKALIGN_FIT_LINES_OUT) == 12,
              "key 10");
static_assert(offsetof(ZRKALIGN_FIT_LINES_IN, index_c) == 40, "key 10 index c at 40");
static_assert(sizeof(ZRKALIGN_FRAME) == 32 && sizeof(ZRKALIGN_FRAME_TABLE) == 1640, "frames");
static_assert(sizeof(ZRKALIGN_SET_FRAME_IN) == 32 && sizeof(ZRKALIGN_SET_FRAME_OUT) == 8, "key 11");
static_assert(sizeof(ZRKALIGN_TO_FRAME_REC) == 56, "key 12");
static_assert(offsetof(ZRKALIGN_TO_FRAME_REC, frame_x) == 12, "key 12 result at 12");
static_assert(offsetof(ZRKALIGN_TO_FRAME_REC, items) == 40, "key 12 items at 40");
static_assert(offsetof(ZRKALIGN_TO_FRAME_REC, type) == 52, "key 12 type at 52");
static_assert(sizeof(ZRKALIGN_ITEM_POINT_LIST_REC) == 16, "point list item");
#endif
