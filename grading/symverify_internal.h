#pragma once
// Records inside the grading library: the handle, the parameter blocks handed
// to the procedures, the request a process entry hands a procedure driver and
// the table of procedures.
#include <stddef.h>
#include <stdint.h>

#include "grading/zrksymbolverify.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_PARAMS_2D = 8,   // ids 0xE0001 .. 0xE0008
  ZRKSYMBOLVERIFY_PARAMS_1D = 36,  // id 0xE0009, then 0xE0100 .. 0xE0122
  ZRKSYMBOLVERIFY_CODE_2D_BYTES = 4168,
  ZRKSYMBOLVERIFY_CODE_1D_BYTES = 608,
  ZRKSYMBOLVERIFY_MIN_REGION = 21,  // fewest pixels a region spans on either axis
};

// The handle at the base of memory entry 0 (384 bytes).
typedef struct ZRKSYMBOLVERIFY_HANDLE {
  char tag[16];
  uint64_t work_size;   // granted bytes of the work and extra blocks, for the drivers
  uint64_t extra_size;
  uint8_t unused0[96];
  uint32_t width;
  uint32_t height;
  uint32_t function_mask;
  uint32_t param_2d[ZRKSYMBOLVERIFY_PARAMS_2D];
  uint32_t unused1;
  void* work;
  void* extra;
  uint32_t param_1d[ZRKSYMBOLVERIFY_PARAMS_1D];
  uint8_t unused2[48];
} ZRKSYMBOLVERIFY_HANDLE;

// Parameter block of procedures 1 and 2 (40 bytes), built per code.
typedef struct ZRKSYMBOLVERIFY_PARAM_2D {
  int32_t polarity;
  int32_t symbol_cols;
  int32_t symbol_rows;
  int32_t grade_setting4;
  float aperture;      // Aperture x 0.01
  int32_t mirror;
  float std_aperture;  // StdAperture x 0.001
  float system_mag;    // SystemMag x 0.1
  int32_t size_flag;   // 1 when the size came from the code record
  int32_t edge_feature;
} ZRKSYMBOLVERIFY_PARAM_2D;

// Parameter block of procedure 3 (140 bytes), built once per call.
typedef struct ZRKSYMBOLVERIFY_PARAM_1D {
  int32_t flag[9];      // DecodeFlag .. QuietZoneFlag
  float threshold[24];  // DecodabilityThrA .. SymbolContrastThrD, x 0.01
  int32_t aperture_enable;
  float aperture_in;    // unscaled
} ZRKSYMBOLVERIFY_PARAM_1D;

// Inclusive pixel bounds.
typedef struct ZRKSYMBOLVERIFY_BOUNDS {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} ZRKSYMBOLVERIFY_BOUNDS;

// What a process entry hands a procedure driver for one code.
typedef struct ZRKSYMBOLVERIFY_DRIVE {
  uint32_t key;
  const uint8_t* plane;  // image plane 0
  int32_t pitch;
  ZRK_SIZE image;
  uint32_t standard;
  uint32_t label_type;
  // Key 1 and 3: the caller's code record; key 2: the entry's copy, with
  // EdgeFeature at byte 60.
  const void* code;
  // Key 1: size index, modules a side, polarity, region {x0, y0, width,
  // height}, side length and the ordered corners.
  int32_t size_index;
  int32_t modules;
  int32_t polarity;
  ZRK_RECT region;
  int32_t side_length;
  ZRK_POINT_F corners[4];
  // Key 2: the region of interest, inclusive.
  ZRKSYMBOLVERIFY_BOUNDS roi;
  // The driver's grade record (56 bytes 2-D, 48 bytes 1-D), cleared before the call.
  void* grade;
  const ZRKSYMBOLVERIFY_PARAM_2D* param_2d;  // keys 1 and 2
  const ZRKSYMBOLVERIFY_PARAM_1D* param_1d;  // key 3
  void* work;
  uint64_t work_size;
  void* extra;  // key 2, Data Matrix path
  uint64_t extra_size;
  ZRK_SIZE create_size;
} ZRKSYMBOLVERIFY_DRIVE;

typedef int32_t (*ZRKSYMBOLVERIFY_MEM_FN)(ZRK_SIZE size, uint64_t* bytes);
typedef int32_t (*ZRKSYMBOLVERIFY_DRIVE_FN)(const ZRKSYMBOLVERIFY_DRIVE* request);

// One procedure: its work size for the create size and its driver (procedure
// 2 has one per symbology). A row without a driver is not built: it adds no
// work and its process key answers ZRK_ERR_KEY.
typedef struct ZRKSYMBOLVERIFY_PROC_ROW {
  ZRKSYMBOLVERIFY_MEM_FN mem_size;
  ZRKSYMBOLVERIFY_DRIVE_FN drive;     // procedure 1, 2 (Data Matrix), 3
  ZRKSYMBOLVERIFY_DRIVE_FN drive_qr;  // procedure 2 (QR Code)
} ZRKSYMBOLVERIFY_PROC_ROW;

// Rows 0, 1, 2 serve process keys 1, 2, 3. The table is the library's; tests
// may swap a row for a recording one and restore it.
ZRKSYMBOLVERIFY_PROC_ROW* symverify_proc_rows(void);

// Memory plan pieces.
uint64_t symverify_second_block_size(void);
// Procedure 2's extra block (grading/proc2): ZRK_ERR_NULL for a null out, else 0.
int32_t symverify_proc2_extra_size(uint64_t* bytes);
int32_t symverify_handle_size(uint64_t offered, uint64_t* bytes);
int32_t symverify_check_create_params(const ZRKSYMBOLVERIFY_CREATE_PARAM* param);
void symverify_copy_create_params(ZRKSYMBOLVERIFY_HANDLE* handle,
                                  const ZRKSYMBOLVERIFY_CREATE_PARAM* param);

// Parameters (configuration keys 1 to 3).
int32_t symverify_check_param_range(const ZRKSYMBOLVERIFY_HANDLE* handle, uint32_t id,
                                    uint32_t value);
int32_t symverify_set_param(ZRKSYMBOLVERIFY_HANDLE* handle, const ZRKSYMBOLVERIFY_PARAM_PAIR* pair);
int32_t symverify_set_param_list(ZRKSYMBOLVERIFY_HANDLE* handle,
                                 const ZRKSYMBOLVERIFY_PARAM_LIST* list);
void symverify_default_config(ZRKSYMBOLVERIFY_HANDLE* handle);
// The stored value of an id (0 for an id outside the table).
uint32_t symverify_param_value(const ZRKSYMBOLVERIFY_HANDLE* handle, uint32_t id);

// Process entries.
void symverify_region_bounds(const ZRKSYMBOLVERIFY_REGION* region, int32_t width, int32_t height,
                             int32_t* flag);
int32_t symverify_proc1(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKSYMBOLVERIFY_HANDLE* handle);
int32_t symverify_proc2(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKSYMBOLVERIFY_HANDLE* handle);
int32_t symverify_proc3(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKSYMBOLVERIFY_HANDLE* handle);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKSYMBOLVERIFY_HANDLE) == ZRKSYMBOLVERIFY_HANDLE_BYTES, "handle is 384 bytes");
static_assert(offsetof(ZRKSYMBOLVERIFY_HANDLE, width) == 128, "create values at 128");
static_assert(offsetof(ZRKSYMBOLVERIFY_HANDLE, param_2d) == 140, "2-D block at 140");
static_assert(offsetof(ZRKSYMBOLVERIFY_HANDLE, work) == 176, "work pointer at 176");
static_assert(offsetof(ZRKSYMBOLVERIFY_HANDLE, extra) == 184, "extra pointer at 184");
static_assert(offsetof(ZRKSYMBOLVERIFY_HANDLE, param_1d) == 192, "1-D block at 192");
static_assert(sizeof(ZRKSYMBOLVERIFY_PARAM_2D) == 40, "2-D parameter block is 40 bytes");
static_assert(sizeof(ZRKSYMBOLVERIFY_PARAM_1D) == 140, "1-D parameter block is 140 bytes");
#endif
