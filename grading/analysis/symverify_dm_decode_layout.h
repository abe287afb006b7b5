#pragma once
// Work layout of the Data Matrix decode stage. symverify_dm_decode_mem_size
// is this layout's total, so the stage and its size query cannot disagree.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Entries of the row and column profiles: the side of the fallback read's
  // plane for 26 x 26 symbols.
  ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES = 134,
};

// Blocks in address order, each starting 128-aligned when the base is.
typedef struct ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT {
  uint8_t* reserved_plane;  // round128(w h), written by no step
  uint8_t* exp_table;       // 512 bytes
  uint8_t* log_table;       // 256 bytes
  uint8_t* codewords;       // 128 bytes
  uint8_t* reserved_4w;     // round128(4 w)
  uint8_t* module_matrix;   // 640 bytes
  uint8_t* reserved_buffer; // 640 bytes
  uint8_t* ec_work;         // 1024 bytes
  uint8_t* quadrants;       // 640 bytes
  uint8_t* fallback_plane;  // 22016 bytes
  uint8_t* row_profile;     // round128(4 ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES)
  uint8_t* column_profile;  // the same
  uint8_t* row_bounds;      // 128 bytes each from here on
  uint8_t* column_bounds;
  uint8_t* row_centres;
  uint8_t* column_centres;
  void* fit_work;           // symverify_fit_mem_size(4)
} ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT;

// Carves the work of a w x h plane from base and returns its total. With a
// null base or layout it only measures (the layout, if given, gets nulls).
// No checks: the size query refuses sides below 64.
uint64_t symverify_dm_decode_layout(void* base, ZRK_SIZE size,
                                    ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT* layout);

#ifdef __cplusplus
}
#endif
