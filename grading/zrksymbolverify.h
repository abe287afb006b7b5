#pragma once
// Print-quality grading library: memory query, create in the caller's blocks,
// configuration and process by key. Nothing is allocated; every entry point
// returns a ZRK_STATUS code (0 = success). The records crossing the interface
// are laid out byte for byte below. The library is linked into the code-reader
// module libraries; its entry points are not exported from them.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_memtab.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRKSYMBOLVERIFY_TAG "ZRKSYMBOLVERIFY"

enum {
  ZRKSYMBOLVERIFY_HANDLE_BYTES = 384,
  ZRKSYMBOLVERIFY_PROC2_EXTRA_BYTES = 1280,
  ZRKSYMBOLVERIFY_MIN_SIDE = 64,
  ZRKSYMBOLVERIFY_PARAM_COUNT = 44,
};

// Function-mask bits: which procedures (process keys 1, 2, 3) a handle serves.
enum {
  ZRKSYMBOLVERIFY_PROC1 = 1,
  ZRKSYMBOLVERIFY_PROC2 = 2,
  ZRKSYMBOLVERIFY_PROC3 = 4,
};

// Configuration keys.
enum {
  ZRKSYMBOLVERIFY_CFG_PARAM = 1,     // one {id, value} pair, 8 bytes
  ZRKSYMBOLVERIFY_CFG_LIST = 2,      // count and 256 pairs, 2052 bytes
  ZRKSYMBOLVERIFY_CFG_DEFAULTS = 3,  // data not read
  ZRKSYMBOLVERIFY_CFG_IDLE4 = 4,     // accepted, no effect
  ZRKSYMBOLVERIFY_CFG_IDLE7 = 7,     // 40-byte record, no effect
  ZRKSYMBOLVERIFY_CFG_IDLE8 = 8,     // 88-byte record, no effect
};

typedef struct ZRKSYMBOLVERIFY_CREATE_PARAM {
  int32_t width;           // largest image to grade, at least 64
  int32_t height;          // at least 64
  uint32_t function_mask;  // 1 to 7
  uint32_t count;          // at most 64; validated only
  const void* list;        // non-null unless count is 1; validated only
} ZRKSYMBOLVERIFY_CREATE_PARAM;

typedef struct ZRKSYMBOLVERIFY_PARAM_PAIR {
  uint32_t id;
  uint32_t value;
} ZRKSYMBOLVERIFY_PARAM_PAIR;

typedef struct ZRKSYMBOLVERIFY_PARAM_LIST {
  int32_t count;  // 1 to 256
  ZRKSYMBOLVERIFY_PARAM_PAIR pair[256];
} ZRKSYMBOLVERIFY_PARAM_LIST;

// Process input record, the same for all three keys.
typedef struct ZRKSYMBOLVERIFY_PROC_IN {
  const ZRK_IMAGE* image;
  const void* codes;   // code records back to back: 4168 bytes (keys 1, 2) or 608 (key 3)
  int32_t count;
  uint32_t standard;   // 1 or 2 for the 2-D procedures, 3 for the 1-D one
  uint32_t label_type; // 1 or 2
  uint32_t reserved;
} ZRKSYMBOLVERIFY_PROC_IN;

// Process output record: 16 bytes for keys 1 and 2, 56 for key 3; only the
// first twelve are used.
typedef struct ZRKSYMBOLVERIFY_PROC_OUT {
  void* grades;   // caller's array of count grade records (56 bytes 2-D, 48 bytes 1-D)
  int32_t count;  // written on success
  uint32_t reserved;
} ZRKSYMBOLVERIFY_PROC_OUT;

// First 40 bytes of every code record: four corners (form 1) or a rotated box.
typedef struct ZRKSYMBOLVERIFY_REGION {
  union {
    ZRK_POINT corner[4];
    struct {
      float center_x;
      float center_y;
      float width;
      float height;
      float angle_deg;
    } box;
  } shape;
  float angle_deg;  // angle of the code
  uint32_t form;    // 1 corners, any other value a rotated box
} ZRKSYMBOLVERIFY_REGION;

enum {
  ZRKSYMBOLVERIFY_KIND_DM = 1,
  ZRKSYMBOLVERIFY_KIND_QR = 2,
  ZRKSYMBOLVERIFY_KIND_C128 = 3,
  ZRKSYMBOLVERIFY_KIND_C39 = 4,
};

typedef struct ZRKSYMBOLVERIFY_CODE_2D {
  ZRKSYMBOLVERIFY_REGION region;
  uint32_t kind;          // 1 Data Matrix, 2 QR Code
  uint32_t size;          // DM size index 1-9, QR version 1-10, 0 not given
  uint32_t decoder[2];    // decoder values, for the procedures' fallbacks
  uint32_t polarity;      // 0 to 2
  uint32_t edge_feature;  // written by entry 2 in its own copy
  uint32_t qr_field64;    // at most 3 for QR Code
  uint32_t qr_field68;    // at most 7 for QR Code
  uint8_t data[4096];
} ZRKSYMBOLVERIFY_CODE_2D;

typedef struct ZRKSYMBOLVERIFY_CODE_1D {
  ZRKSYMBOLVERIFY_REGION region;
  uint32_t kind;  // 3 Code 128, 4 Code 39
  uint32_t reserved0;
  uint8_t text[512];
  // Code 128: the symbol values start to stop, length of them. Code 39: the
  // grade writes length + 2 values here, so it must hold that many.
  int32_t* values;
  int32_t length;
  uint8_t reserved1[36];
} ZRKSYMBOLVERIFY_CODE_1D;

// Grades: 4 = A ... 0 = F.
typedef struct ZRKSYMBOLVERIFY_GRADE_2D {
  uint8_t over_quality;
  uint8_t decode;
  uint8_t symbol_contrast;
  uint8_t modulation;
  uint8_t fixed_pattern_damage;
  uint8_t axial;
  uint8_t grid;
  uint8_t unused_error_correction;
  uint8_t print_growth_hor;
  uint8_t print_growth_ver;
  uint8_t rm_grade;
  uint8_t not_graded;  // 1: outside what the procedure grades, no field measured
  uint8_t zero[8];
  float sc_score;
  float mod_score;
  float fpd_score;
  float an_score;
  float gn_score;
  float uec_score;
  float pgh_score;
  float pgv_score;
  float rm_score;
} ZRKSYMBOLVERIFY_GRADE_2D;

typedef struct ZRKSYMBOLVERIFY_GRADE_1D {
  uint8_t over_quality;
  uint8_t decode;
  uint8_t edge_determination;
  uint8_t symbol_contrast;
  uint8_t min_reflectance;
  uint8_t min_edge_contrast;
  uint8_t modulation;
  uint8_t decodability;
  uint8_t defects;
  uint8_t quiet_zone;
  uint8_t not_graded;  // 1: outside what the procedure grades, no field measured
  uint8_t zero[5];
  float edge_score;
  float sc_score;
  float minr_score;
  float mine_score;
  float mod_score;
  float dcd_score;
  float def_score;
  float qz_score;
} ZRKSYMBOLVERIFY_GRADE_1D;

int32_t ZRKSYMBOLVERIFY_GetMemSize(const ZRKSYMBOLVERIFY_CREATE_PARAM* param,
                                              ZRK_MEM_TAB tabs[ZRK_MEM_TAB_COUNT]);
int32_t ZRKSYMBOLVERIFY_Create(const ZRKSYMBOLVERIFY_CREATE_PARAM* param,
                                          ZRK_MEM_TAB tabs[ZRK_MEM_TAB_COUNT], void** handle);
int32_t ZRKSYMBOLVERIFY_Config(void* handle, uint32_t key, const void* data,
                                          uint64_t size);
int32_t ZRKSYMBOLVERIFY_Process(void* handle, uint32_t key, const void* in,
                                           uint64_t in_size, void* out, uint64_t out_size);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKSYMBOLVERIFY_CREATE_PARAM) == 24, "create record is 24 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_PARAM_LIST) == 2052, "parameter list is 2052 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_PROC_IN) == 32, "process input is 32 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_PROC_OUT) == 16, "process output is 16 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_REGION) == 40, "code region is 40 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_CODE_2D) == 4168, "2-D code record is 4168 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_CODE_2D, data) == 72, "2-D data at 72");
static_assert(sizeof(ZRKSYMBOLVERIFY_CODE_1D) == 608, "1-D code record is 608 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_CODE_1D, values) == 560, "1-D values at 560");
static_assert(offsetof(ZRKSYMBOLVERIFY_CODE_1D, length) == 568, "1-D length at 568");
static_assert(sizeof(ZRKSYMBOLVERIFY_GRADE_2D) == 56, "2-D grade record is 56 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_GRADE_2D, not_graded) == 11, "not-graded flag at 11");
static_assert(offsetof(ZRKSYMBOLVERIFY_GRADE_2D, sc_score) == 20, "2-D scores at 20");
static_assert(sizeof(ZRKSYMBOLVERIFY_GRADE_1D) == 48, "1-D grade record is 48 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_GRADE_1D, not_graded) == 10, "not-graded flag at 10");
static_assert(offsetof(ZRKSYMBOLVERIFY_GRADE_1D, edge_score) == 16, "1-D scores at 16");
#endif
