// The 44 grading parameters: id table with ranges and defaults, setting by
// pair or list (all or none), defaults.
#include <string.h>

#include "grading/symverify_internal.h"
#include "support/zrk_status.h"

namespace {

struct ParamRow {
  uint32_t id;
  uint32_t min;
  uint32_t max;
  uint32_t def;
};

// Index in this table is the index of the range status (ZRK_ERR_GRADE_RANGE + index).
constexpr ParamRow kParams[ZRKSYMBOLVERIFY_PARAM_COUNT] = {
    {0xE0001, 0, 2, 0},        // Polarity
    {0xE0002, 10, 26, 16},     // SymbolCols
    {0xE0003, 10, 26, 16},     // SymbolRows
    {0xE0004, 1, 255, 1},      // handed to procedures 1 and 2 unchanged
    {0xE0005, 10, 100, 10},    // Aperture, percent of the module
    {0xE0006, 0, 2, 2},        // Mirror
    {0xE0007, 10, 100000, 400},  // StdAperture, thousandths
    {0xE0008, 10, 100000, 150},  // SystemMag, tenths
    {0xE0009, 0, 1, 0},        // EdgeFeature
    {0xE0100, 0, 1, 1},        // DecodeFlag
    {0xE0101, 0, 1, 1},        // EdgeDeterminationFlag
    {0xE0102, 0, 1, 1},        // SymbolContrastFlag
    {0xE0103, 0, 1, 1},        // MinReflectanceFlag
    {0xE0104, 0, 1, 1},        // MinEdgeContrastFlag
    {0xE0105, 0, 1, 1},        // ModulationFlag
    {0xE0106, 0, 1, 1},        // DecodabilityFlag
    {0xE0107, 0, 1, 1},        // DefectsFlag
    {0xE0108, 0, 1, 1},        // QuietZoneFlag
    {0xE0109, 0, 100, 62},     // DecodabilityThrA .. D
    {0xE010A, 0, 100, 50},
    {0xE010B, 0, 100, 37},
    {0xE010C, 0, 100, 25},
    {0xE010D, 0, 100, 15},     // DefectsThrA .. D
    {0xE010E, 0, 100, 20},
    {0xE010F, 0, 100, 25},
    {0xE0110, 0, 100, 30},
    {0xE0111, 0, 255, 50},     // MinReflectanceThrA .. D
    {0xE0112, 0, 255, 50},
    {0xE0113, 0, 255, 50},
    {0xE0114, 0, 255, 50},
    {0xE0115, 0, 100, 15},     // MinEdgeContrastThrA .. D
    {0xE0116, 0, 100, 15},
    {0xE0117, 0, 100, 15},
    {0xE0118, 0, 100, 15},
    {0xE0119, 0, 100, 70},     // ModulationThrA .. D
    {0xE011A, 0, 100, 60},
    {0xE011B, 0, 100, 50},
    {0xE011C, 0, 100, 40},
    {0xE011D, 0, 100, 70},     // SymbolContrastThrA .. D
    {0xE011E, 0, 100, 55},
    {0xE011F, 0, 100, 40},
    {0xE0120, 0, 100, 20},
    {0xE0121, 0, 1, 0},        // ApertureEnable
    {0xE0122, 1, 100, 3},      // ApertureIn, pixels
};

constexpr uint32_t kFirst2d = 0xE0001;
constexpr uint32_t kLast2d = 0xE0009;
constexpr uint32_t kFirst1d = 0xE0100;
constexpr uint32_t kLast1d = 0xE0122;

// Table index of an id, -1 outside the table.
int32_t IndexOf(uint32_t id) {
  if (id >= kFirst2d && id <= kLast2d) return (int32_t)(id - kFirst2d);
  if (id >= kFirst1d && id <= kLast1d) return (int32_t)(id - kFirst1d) + 9;
  return -1;
}

// Index 0-7 live in the 2-D block, 8 (EdgeFeature) and up in the 1-D block.
uint32_t* Slot(ZRKSYMBOLVERIFY_HANDLE* h, int32_t index) {
  return index < ZRKSYMBOLVERIFY_PARAMS_2D ? &h->param_2d[index]
                                           : &h->param_1d[index - ZRKSYMBOLVERIFY_PARAMS_2D];
}

}  // namespace

extern "C" int32_t symverify_check_param_range(const ZRKSYMBOLVERIFY_HANDLE* handle, uint32_t id,
                                               uint32_t value) {
  if (id >= kFirst2d && id <= kLast2d) {
    if ((handle->function_mask & (ZRKSYMBOLVERIFY_PROC1 | ZRKSYMBOLVERIFY_PROC2)) == 0)
      return ZRK_ERR_GRADE_2D_ID;
  } else if (id >= kFirst1d && id <= kLast1d) {
    if ((handle->function_mask & ZRKSYMBOLVERIFY_PROC3) == 0) return ZRK_ERR_GRADE_1D_ID;
  } else {
    return ZRK_ERR_PARAM_ID;
  }
  const int32_t index = IndexOf(id);
  const ParamRow& row = kParams[index];
  if (value < row.min || value > row.max) return ZRK_ERR_GRADE_RANGE + index;
  return ZRK_OK;
}

extern "C" int32_t symverify_set_param(ZRKSYMBOLVERIFY_HANDLE* handle,
                                       const ZRKSYMBOLVERIFY_PARAM_PAIR* pair) {
  const int32_t st = symverify_check_param_range(handle, pair->id, pair->value);
  if (st != ZRK_OK) return st;
  *Slot(handle, IndexOf(pair->id)) = pair->value;
  return ZRK_OK;
}

extern "C" int32_t symverify_set_param_list(ZRKSYMBOLVERIFY_HANDLE* handle,
                                            const ZRKSYMBOLVERIFY_PARAM_LIST* list) {
  if (list->count < 1 || list->count > 256) return ZRK_ERR_LIST_COUNT;
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t st = symverify_check_param_range(handle, list->pair[i].id, list->pair[i].value);
    if (st != ZRK_OK) return st;
  }
  for (int32_t i = 0; i < list->count; ++i)
    *Slot(handle, IndexOf(list->pair[i].id)) = list->pair[i].value;
  return ZRK_OK;
}

extern "C" void symverify_default_config(ZRKSYMBOLVERIFY_HANDLE* handle) {
  for (int32_t i = 0; i < ZRKSYMBOLVERIFY_PARAM_COUNT; ++i) *Slot(handle, i) = kParams[i].def;
}

extern "C" uint32_t symverify_param_value(const ZRKSYMBOLVERIFY_HANDLE* handle, uint32_t id) {
  const int32_t index = IndexOf(id);
  if (index < 0) return 0;
  return *Slot(const_cast<ZRKSYMBOLVERIFY_HANDLE*>(handle), index);
}
