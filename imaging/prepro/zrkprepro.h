#pragma once
// Pre-processing library: 25 keyed operations on 8-bit images (contrast,
// filters, rotation and geometric transforms, binarisation, grey and binary
// morphology, arithmetic, histograms, focus score, region masks and region
// extraction, polar unwrapping, rotated crops, contrast stretch, template
// statistics, lens undistortion, model remapping), optionally restricted to a
// ROI or a mask and spread over a worker pool.
//
// The caller owns every byte: it asks for a memory table of two blocks,
// grants them (host memory, 128-byte aligned), creates a tagged handle at the
// start of block 0, runs operations by key with records of exact sizes and
// destroys the handle before freeing the blocks. Calls on one handle must not
// overlap: every operation works in the handle's single scratch block.
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_export.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "support/zrk_types.h"

#define ZRKPREPRO_API ZRK_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

// This library's names for codes of the shared list (support/zrk_status.def).
enum {
  ZRKPREPRO_ERR_NOT_ENABLED = ZRK_ERR_GENERIC,  // operation not enabled by the create flags
  ZRKPREPRO_ERR_MEM_PLAN = ZRK_ERR_OVERFLOW,    // memory plan above 2^63 - 1 bytes
};

// Operation keys of ZRKPREPRO_Process.
enum {
  ZRKPREPRO_OP_CONTRAST = 1,
  ZRKPREPRO_OP_FILTER = 2,
  ZRKPREPRO_OP_ROTATE = 3,
  ZRKPREPRO_OP_BINARIZE = 4,
  ZRKPREPRO_OP_GREY_MORPH = 5,
  ZRKPREPRO_OP_BINARY_MORPH = 6,
  ZRKPREPRO_OP_IMAGE_ARITH = 7,
  ZRKPREPRO_OP_HISTOGRAM = 8,
  ZRKPREPRO_OP_FOCUS_SCORE = 9,
  ZRKPREPRO_OP_CONTRAST_MASKED = 10,
  ZRKPREPRO_OP_FILTER_MASKED = 11,
  ZRKPREPRO_OP_BINARIZE_MASKED = 12,
  ZRKPREPRO_OP_GREY_MORPH_MASKED = 13,
  ZRKPREPRO_OP_BINARY_MORPH_MASKED = 14,
  ZRKPREPRO_OP_HISTOGRAM_MASKED = 15,
  ZRKPREPRO_OP_FOCUS_SCORE_MASKED = 16,
  ZRKPREPRO_OP_DRAW_ROI_MASK = 17,
  ZRKPREPRO_OP_APPLY_ROI_MASK = 18,
  ZRKPREPRO_OP_POLAR_UNWRAP = 19,
  ZRKPREPRO_OP_CROP_ROTATED_RECT = 20,
  ZRKPREPRO_OP_STRETCH = 21,
  ZRKPREPRO_OP_STRETCH_MASKED = 22,
  ZRKPREPRO_OP_TEMPLATE_STATS = 23,
  ZRKPREPRO_OP_LENS_UNDISTORT = 24,
  ZRKPREPRO_OP_REMAP_MODEL = 25,
  ZRKPREPRO_OP_COUNT = 25,
};

// Create flags: each enables and sizes the operations named.
enum {
  ZRKPREPRO_FLAG_CONTRAST = 0x1,        // 1, 10
  ZRKPREPRO_FLAG_FILTER = 0x2,          // 2, 11
  ZRKPREPRO_FLAG_GEOMETRY = 0x4,        // 3, 17, 18, 19, 20
  ZRKPREPRO_FLAG_BINARIZE = 0x8,        // 4, 12
  ZRKPREPRO_FLAG_GREY_MORPH = 0x10,     // 5, 13
  ZRKPREPRO_FLAG_BINARY_MORPH = 0x20,   // 6, 14
  ZRKPREPRO_FLAG_IMAGE_ARITH = 0x40,    // 7
  ZRKPREPRO_FLAG_HISTOGRAM = 0x80,      // 8, 15
  ZRKPREPRO_FLAG_FOCUS_SCORE = 0x100,   // 9, 16
  ZRKPREPRO_FLAG_STRETCH = 0x200,       // 21, 22
  ZRKPREPRO_FLAG_TEMPLATE = 0x400,      // 23
  ZRKPREPRO_FLAG_LENS = 0x800,          // 24
  ZRKPREPRO_FLAG_ROI_MASK = 0x1000,     // 17
  ZRKPREPRO_FLAG_EXTRACT = 0x2000,      // 18
  ZRKPREPRO_FLAG_ROTATE_A = 0x4000,     // 3, no scratch of its own
  ZRKPREPRO_FLAG_ROTATE_B = 0x8000,     // 3, no scratch of its own
  ZRKPREPRO_FLAG_POLAR = 0x10000,       // 19 and 3
  ZRKPREPRO_FLAG_CROP = 0x20000,        // 20
  ZRKPREPRO_FLAG_REMAP = 0x40000,       // 25
  ZRKPREPRO_FLAG_ALL = 0x7FFFF,
};

// Image format of this library beside the system's: one plane of packed
// 4:2:2 pixels, 4-byte groups luma, first chroma, luma, second chroma (even
// width, pitch at least twice the width). Operations 3, 24 and 25 take it.
enum { ZRKPREPRO_IMG_PACKED422 = 106 };

// Region shape kinds of operations 17 and 18; the create record's shape mask
// holds bit (1 << kind) for each kind that will be drawn.
enum {
  ZRKPREPRO_SHAPE_BOX = 0,
  ZRKPREPRO_SHAPE_ROTATED_BOX = 1,
  ZRKPREPRO_SHAPE_CIRCLE = 2,
  ZRKPREPRO_SHAPE_SECTOR = 3,
  ZRKPREPRO_SHAPE_POLYGON = 4,
};

// Region shape, 32 bytes, in pixel coordinates of the image drawn into (x to
// the right, y downwards, the centre of the top-left pixel at (0, 0)); angles
// in degrees. Rotated box: width along (cos a, sin a). Sector: angle a points
// along (cos a, sin a), so 90 degrees points down. Polygon: 1 to 100 points,
// the last joined to the first; the array is the caller's and only read.
typedef struct ZRKPREPRO_SHAPE {
  union {
    struct {
      int32_t x, y, width, height;
    } box;
    struct {
      float cx, cy, width, height, angle;
    } rbox;
    struct {
      float cx, cy, radius;
    } circle;
    struct {
      float cx, cy, r_inner, r_outer, start, range;
    } sector;
    struct {
      int32_t count;
      int32_t reserved;
      const ZRK_POINT* points;
    } polygon;
    uint8_t raw[24];
  } param;
  uint32_t kind;
  uint32_t reserved;
} ZRKPREPRO_SHAPE;

typedef struct ZRKPREPRO_CREATE_PARAM {
  int32_t max_w;          // largest image width, >= 8
  int32_t max_h;          // largest image height, >= 8
  uint32_t flags;         // ZRKPREPRO_FLAG_* bits, 1 .. 0x7FFFF
  int32_t size2_w;        // largest destination of the geometric operations, >= 8
  int32_t size2_h;
  int32_t roi_limit_w;    // ROI limit and its second size, >= 1 when roi_limit_on is 1
  int32_t roi_limit_h;
  int32_t roi_size2_w;
  int32_t roi_size2_h;
  int32_t roi_limit_on;   // 0 or 1
  uint32_t shape_mask;    // 0 .. 31, 0 = every shape kind
  uint32_t threads;       // 0 .. 64, 0 = one worker per processor
  ZRKTHREAD_HANDLE pool;  // the caller's pool of `threads` workers, or NULL
} ZRKPREPRO_CREATE_PARAM;

// ---- parameter blocks --------------------------------------------------------------
// The handle's parameter area: 88 signed 32-bit words, one block per
// operation family, set to their defaults by the first create and carried
// over by a re-create. No operation writes them (operation 25 clears
// remap.model_pending); a caller may. Word numbers in brackets.

typedef struct ZRKPREPRO_CONTRAST_BLOCK {  // [0-11] operations 1, 10
  int32_t mean_factor;   // 100, hundredths
  int32_t sharp_amount;  // 0, hundredths
  int32_t sharp_size;    // 3
  int32_t mode;          // 4
  int32_t gamma;         // 10, tenths
  int32_t local_dir;     // 3
  int32_t local_size;    // 5
  int32_t local_gain;    // 0, tenths
  int32_t local_offset;  // 128
  int32_t dead_zone;     // 0
  int32_t lin_gain;      // 0, tenths
  int32_t lin_offset;    // 0
} ZRKPREPRO_CONTRAST_BLOCK;

typedef struct ZRKPREPRO_MORPH_BLOCK {  // [12-18] operations 5, 13; [19-25] 6, 14
  int32_t anchor_x;    // 1
  int32_t anchor_y;    // 1
  int32_t kernel_w;    // 3
  int32_t kernel_h;    // 3
  int32_t iterations;  // 1
  int32_t shape;       // 0
  int32_t mode;        // 1
} ZRKPREPRO_MORPH_BLOCK;

typedef struct ZRKPREPRO_GEOM_BLOCK {  // [26-39] operation 3 (27, 38, 39 also 19)
  int32_t rotate_angle;     // 9000, 0.01 degree
  int32_t geom_interp;      // 2
  int32_t resize_w;         // 2048
  int32_t resize_h;         // 1024
  int32_t geom_mode;        // 1
  int32_t polar_start;      // -18000, 0.01 degree
  int32_t polar_range;      // 36000, 0.01 degree
  int32_t polar_cx;         // 500
  int32_t polar_cy;         // 500
  int32_t polar_r_inner;    // 200
  int32_t polar_r_outer;    // 500
  int32_t mirror_kind;      // 3
  int32_t polar_direction;  // 1
  int32_t polar_row_order;  // 1
} ZRKPREPRO_GEOM_BLOCK;

typedef struct ZRKPREPRO_EXTRACT_BLOCK {  // [40-42] operation 18 (42 also 3)
  int32_t mode;           // 1: copy the source inside the shape; else inside_value
  int32_t inside_value;   // 255, low byte
  int32_t outside_value;  // 255, low byte
} ZRKPREPRO_EXTRACT_BLOCK;

typedef struct ZRKPREPRO_CROP_BLOCK {  // [43-45] operation 20
  int32_t crop_interp;  // 2
  int32_t crop_border;  // 1
  int32_t crop_fill;    // 0
} ZRKPREPRO_CROP_BLOCK;

typedef struct ZRKPREPRO_FILTER_BLOCK {  // [46-52] operations 2, 11
  int32_t kernel_w;     // 3
  int32_t kernel_h;     // 3
  int32_t unused;       // 10, read by no operation
  int32_t smooth_size;  // 3
  int32_t mode;         // 1
  int32_t high;         // 0
  int32_t low;          // 0
} ZRKPREPRO_FILTER_BLOCK;

typedef struct ZRKPREPRO_BINARIZE_BLOCK {  // [53-66] operations 4, 12
  int32_t window_w;         // 3
  int32_t window_h;         // 3
  int32_t gauss_window;     // 3
  int32_t gauss_sigma;      // 10, tenths
  int32_t method;           // 1
  int32_t low;              // 128
  int32_t high;             // 255
  int32_t stroke_dir;       // 3
  int32_t stroke_window;    // 3
  int32_t stroke_contrast;  // 10
  int32_t stroke_polarity;  // 1
  int32_t offset;           // 0
  int32_t comparison;       // 0
  int32_t outside_mode;     // 0
} ZRKPREPRO_BINARIZE_BLOCK;

typedef struct ZRKPREPRO_FOCUS_BLOCK {  // [69-70] operations 9, 16
  int32_t method;  // 1
  int32_t p;       // 0
} ZRKPREPRO_FOCUS_BLOCK;

typedef struct ZRKPREPRO_STRETCH_BLOCK {  // [71-77] operations 21, 22
  int32_t target_mean;    // 1500, hundredths
  int32_t target_sdev;    // 800, hundredths
  int32_t low_fraction;   // 10, hundredths
  int32_t high_fraction;  // 10, hundredths
  int32_t out_low;        // 1000, hundredths
  int32_t out_high;       // 25000, hundredths
  int32_t mode;           // 1
} ZRKPREPRO_STRETCH_BLOCK;

typedef struct ZRKPREPRO_TEMPLATE_BLOCK {  // [78-81] operation 23, hundredths
  int32_t low_factor;   // 30
  int32_t low_offset;   // 1000
  int32_t high_factor;  // 100
  int32_t high_offset;  // 1000
} ZRKPREPRO_TEMPLATE_BLOCK;

typedef struct ZRKPREPRO_LENS_BLOCK {  // [82-83] operation 24, hundredths
  int32_t zoom;        // 0
  int32_t distortion;  // 0
} ZRKPREPRO_LENS_BLOCK;

typedef struct ZRKPREPRO_REMAP_BLOCK {  // [84-85] operation 25
  int32_t model_pending;  // 1, cleared by operation 25, read by none
  int32_t variant;        // 1
} ZRKPREPRO_REMAP_BLOCK;

typedef struct ZRKPREPRO_PARAMS {
  ZRKPREPRO_CONTRAST_BLOCK contrast;    // [0-11]
  ZRKPREPRO_MORPH_BLOCK grey_morph;     // [12-18]
  ZRKPREPRO_MORPH_BLOCK binary_morph;   // [19-25]
  ZRKPREPRO_GEOM_BLOCK geometry;        // [26-39]
  ZRKPREPRO_EXTRACT_BLOCK extract;      // [40-42]
  ZRKPREPRO_CROP_BLOCK crop;            // [43-45]
  ZRKPREPRO_FILTER_BLOCK filter;        // [46-52]
  ZRKPREPRO_BINARIZE_BLOCK binarize;    // [53-66]
  int32_t arith_mode;                   // [67] operation 7, 1
  int32_t hist_kind;                    // [68] operations 8, 15, 1
  ZRKPREPRO_FOCUS_BLOCK focus;          // [69-70]
  ZRKPREPRO_STRETCH_BLOCK stretch;      // [71-77]
  ZRKPREPRO_TEMPLATE_BLOCK template_stats;  // [78-81]
  ZRKPREPRO_LENS_BLOCK lens;            // [82-83]
  ZRKPREPRO_REMAP_BLOCK remap;          // [84-85]
  int32_t reserved[2];                  // [86-87] no reader, 0
} ZRKPREPRO_PARAMS;

enum { ZRKPREPRO_PARAM_WORDS = 88, ZRKPREPRO_HANDLE_BYTES = 640 };

// The handle, laid at the start of block 0; the caller keeps its address.
typedef struct ZRKPREPRO_HANDLE {
  char tag[10];  // "ZRKPREPRO"
  int32_t max_w;
  int32_t max_h;
  int32_t size2_h;
  int32_t size2_w;
  uint32_t flags;
  int32_t roi_limit_w;
  int32_t roi_limit_h;
  int32_t roi_size2_h;
  int32_t roi_size2_w;
  int32_t roi_limit_on;
  uint32_t shape_mask;
  uint32_t threads;  // resolved: at least 1
  ZRKPREPRO_PARAMS params;
  ZRKTHREAD_HANDLE pool;  // NULL: operations run on the calling thread
  uint32_t pool_kind;     // 1 the caller's pool (or none), 2 owned by the handle
  void* template_state;   // operation 23's state record in block 0
  void* lens_map;         // operation 24's map header in block 0
  void* scratch;          // block 1
  void* template_model;   // operation 23's model area in block 0
  void* lens_map_area;    // operation 24's map area in block 0
  void* pool_area;        // block 0 + 640
  uint8_t reserved[ZRKPREPRO_HANDLE_BYTES - 480];
} ZRKPREPRO_HANDLE;

enum { ZRKPREPRO_POOL_CALLER = 1, ZRKPREPRO_POOL_OWNED = 2 };

// ---- operation records ----------------------------------------------------------

// Input of the plain operations (24 bytes). The ROI is columns roi_x ..
// roi_x + roi_w - 1 and rows roi_y .. roi_y + roi_h - 1; it must be non-empty
// and lie inside the source.
typedef struct ZRKPREPRO_OP_IN {
  ZRK_IMAGE* src;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
} ZRKPREPRO_OP_IN;

// Input of the masked twins (40 bytes): with use_mask 1 the bounding box of
// the mask's set pixels replaces the ROI, and pixels under a zero mask keep
// the source value.
typedef struct ZRKPREPRO_OP_IN_MASKED {
  ZRK_IMAGE* src;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
  ZRK_IMAGE* mask;
  uint32_t use_mask;  // 0 or 1
  uint32_t reserved;
} ZRKPREPRO_OP_IN_MASKED;

// Output of the image-producing operations (8 bytes).
typedef struct ZRKPREPRO_OP_OUT {
  ZRK_IMAGE* dst;
} ZRKPREPRO_OP_OUT;

// Input of operations 17 (the mask image drawn into) and 18 (the source whose
// shape is extracted), 40 bytes. Operation 17 has no output record; operation
// 18 writes the shape's bounding box into ZRKPREPRO_OP_OUT's image, whose
// record must describe planes of at least that many bytes (pitch[0] x height
// per plane).
typedef struct ZRKPREPRO_SHAPE_IN {
  ZRK_IMAGE* image;
  ZRKPREPRO_SHAPE shape;
} ZRKPREPRO_SHAPE_IN;

// Input of operation 7 (32 bytes): d = a (op) b over the ROI, the first image
// outside it.
typedef struct ZRKPREPRO_ARITH_IN {
  ZRK_IMAGE* src_a;
  ZRK_IMAGE* src_b;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
} ZRKPREPRO_ARITH_IN;

// Output of operations 8 and 15 (1024 bytes): bin v counts the pixels of value v.
typedef struct ZRKPREPRO_HISTOGRAM_OUT {
  uint32_t counts[256];
} ZRKPREPRO_HISTOGRAM_OUT;

// Output of operations 9 and 16 (4 bytes).
typedef struct ZRKPREPRO_FOCUS_OUT {
  float score;
} ZRKPREPRO_FOCUS_OUT;

// Input of operation 19 (32 bytes): the sector in pixels of the whole source,
// angles in degrees (0 points right, positive turns counter-clockwise as
// displayed).
typedef struct ZRKPREPRO_POLAR_IN {
  ZRK_IMAGE* src;
  float cx;
  float cy;
  float r_inner;
  float r_outer;
  float start;
  float range;
} ZRKPREPRO_POLAR_IN;

// Input of operation 20 (40 bytes): the rectangle in pixels, its angle in
// degrees; the output is scale x the height and scale x aspect x the width.
typedef struct ZRKPREPRO_CROP_IN {
  ZRK_IMAGE* src;
  float cx;
  float cy;
  float w;
  float h;
  float angle;
  float scale;
  float aspect;
} ZRKPREPRO_CROP_IN;

// Operation 23's modes.
enum { ZRKPREPRO_TEMPLATE_ADD = 1, ZRKPREPRO_TEMPLATE_FINISH = 2, ZRKPREPRO_TEMPLATE_RESET = 3 };

// Input of operation 23 (48 bytes).
typedef struct ZRKPREPRO_TEMPLATE_IN {
  ZRK_IMAGE* src;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
  ZRK_IMAGE* mask;       // read when use_mask is 1
  uint32_t mode;         // ZRKPREPRO_TEMPLATE_*
  uint32_t use_mask;     // 0 or 1
  uint32_t want_mean;    // 0 or 1
  uint32_t want_limits;  // 0 or 1
} ZRKPREPRO_TEMPLATE_IN;

// Output of operation 23 (40 bytes): model and model_size are written by the
// call; the three images are the caller's and written on request.
typedef struct ZRKPREPRO_TEMPLATE_OUT {
  void* model;  // a ZRKPREPRO_TEMPLATE_MODEL in block 0
  uint64_t model_size;
  ZRK_IMAGE* mean;
  ZRK_IMAGE* lower;
  ZRK_IMAGE* upper;
} ZRKPREPRO_TEMPLATE_OUT;

// Header (64 bytes) of the template model that operation 23 keeps in block 0;
// its planes follow it and have the image's size.
typedef struct ZRKPREPRO_TEMPLATE_MODEL {
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
  int32_t image_w;
  int32_t image_h;
  float* sum_plane;     // sums; the mean after a finish
  double* sumsq_plane;  // sums of squares; the deviation after a finish
  uint8_t* mask_plane;
  uint32_t mask_stored;
  uint64_t total_size;
} ZRKPREPRO_TEMPLATE_MODEL;

// Input of operation 25 (80 bytes): 18 model floats, read in one of two
// layouts told apart by where the image size is stored (m12, m13 or m16, m17).
typedef struct ZRKPREPRO_REMAP_IN {
  ZRK_IMAGE* src;
  float m[18];
} ZRKPREPRO_REMAP_IN;

// ---- entry points ----------------------------------------------------------------

// Clears the 8-entry table and fills entries 0 (handle, pool, persistent
// areas) and 1 (scratch) for the create record.
ZRKPREPRO_API int32_t ZRKPREPRO_GetMemSize(const ZRKPREPRO_CREATE_PARAM* param, ZRK_MEM_TAB* tabs);
// Lays the handle into block 0 and writes its address to *handle. When
// *handle already holds a live handle, the call re-creates over it.
ZRKPREPRO_API int32_t ZRKPREPRO_Create(const ZRKPREPRO_CREATE_PARAM* param, ZRK_MEM_TAB* tabs,
                                       ZRKPREPRO_HANDLE** handle);
// Runs one operation; `out` may be NULL for operation 17 only. An image the
// operation writes may be exactly one it reads (same planes and pitches) in
// operations 5, 6, 7, 13 and 14; any other shared byte between an image read
// (a mask included) and one written is refused with ZRK_ERR_PARAM, nothing
// written. An image side out of range or images of unequal sizes are
// reported before that (ZRK_ERR_IMG_SIZE).
ZRKPREPRO_API int32_t ZRKPREPRO_Process(ZRKPREPRO_HANDLE* handle, uint32_t op, const void* in,
                                        uint64_t in_size, void* out, uint64_t out_size);
// Stops a pool that the handle created. The blocks stay the caller's.
ZRKPREPRO_API int32_t ZRKPREPRO_Destroy(ZRKPREPRO_HANDLE* handle);

#ifdef __cplusplus
}

static_assert(sizeof(ZRKPREPRO_SHAPE) == 32, "region shape is 32 bytes");
static_assert(offsetof(ZRKPREPRO_SHAPE, kind) == 24, "shape kind at 24");
static_assert(offsetof(ZRKPREPRO_SHAPE, param.polygon.points) == 8, "polygon points at 8");
static_assert(sizeof(ZRKPREPRO_CREATE_PARAM) == 56, "create record");
static_assert(sizeof(ZRKPREPRO_PARAMS) == 4 * ZRKPREPRO_PARAM_WORDS, "88 parameter words");
static_assert(offsetof(ZRKPREPRO_PARAMS, grey_morph) == 4 * 12, "word 12");
static_assert(offsetof(ZRKPREPRO_PARAMS, geometry) == 4 * 26, "word 26");
static_assert(offsetof(ZRKPREPRO_PARAMS, extract) == 4 * 40, "word 40");
static_assert(offsetof(ZRKPREPRO_PARAMS, filter) == 4 * 46, "word 46");
static_assert(offsetof(ZRKPREPRO_PARAMS, binarize) == 4 * 53, "word 53");
static_assert(offsetof(ZRKPREPRO_PARAMS, arith_mode) == 4 * 67, "word 67");
static_assert(offsetof(ZRKPREPRO_PARAMS, stretch) == 4 * 71, "word 71");
static_assert(offsetof(ZRKPREPRO_PARAMS, template_stats) == 4 * 78, "word 78");
static_assert(offsetof(ZRKPREPRO_PARAMS, remap) == 4 * 84, "word 84");
static_assert(sizeof(ZRKPREPRO_HANDLE) == ZRKPREPRO_HANDLE_BYTES, "handle is 640 bytes");
static_assert(offsetof(ZRKPREPRO_HANDLE, pool_area) == 472, "last field of the handle");
static_assert(sizeof(ZRKPREPRO_OP_IN) == 24, "plain input record");
static_assert(sizeof(ZRKPREPRO_OP_IN_MASKED) == 40, "masked input record");
static_assert(offsetof(ZRKPREPRO_OP_IN_MASKED, use_mask) == 32, "use_mask at 32");
static_assert(sizeof(ZRKPREPRO_OP_OUT) == 8, "output record");
static_assert(sizeof(ZRKPREPRO_SHAPE_IN) == 40, "shape input record");
static_assert(sizeof(ZRKPREPRO_ARITH_IN) == 32, "arithmetic input record");
static_assert(offsetof(ZRKPREPRO_ARITH_IN, roi_x) == 16, "arithmetic ROI at 16");
static_assert(sizeof(ZRKPREPRO_HISTOGRAM_OUT) == 1024, "histogram output record");
static_assert(sizeof(ZRKPREPRO_FOCUS_OUT) == 4, "focus output record");
static_assert(sizeof(ZRKPREPRO_POLAR_IN) == 32, "polar input record");
static_assert(offsetof(ZRKPREPRO_POLAR_IN, range) == 28, "polar range at 28");
static_assert(sizeof(ZRKPREPRO_CROP_IN) == 40, "crop input record");
static_assert(offsetof(ZRKPREPRO_CROP_IN, aspect) == 32, "crop aspect at 32, then padding");
static_assert(sizeof(ZRKPREPRO_TEMPLATE_IN) == 48, "template input record");
static_assert(offsetof(ZRKPREPRO_TEMPLATE_IN, mask) == 24, "template mask at 24");
static_assert(offsetof(ZRKPREPRO_TEMPLATE_IN, want_limits) == 44, "template flags end at 48");
static_assert(sizeof(ZRKPREPRO_TEMPLATE_OUT) == 40, "template output record");
static_assert(offsetof(ZRKPREPRO_TEMPLATE_OUT, mean) == 16, "template mean image at 16");
static_assert(sizeof(ZRKPREPRO_TEMPLATE_MODEL) == 64, "template model header");
static_assert(offsetof(ZRKPREPRO_TEMPLATE_MODEL, sum_plane) == 24, "template planes at 24");
static_assert(offsetof(ZRKPREPRO_TEMPLATE_MODEL, total_size) == 56, "template size at 56");
static_assert(sizeof(ZRKPREPRO_REMAP_IN) == 80, "remap input record");
static_assert(offsetof(ZRKPREPRO_REMAP_IN, m) == 8, "remap model at 8");
#endif
