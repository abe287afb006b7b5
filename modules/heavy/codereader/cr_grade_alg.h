#pragma once
// Adapters between the module and the symbol-grading library, and the
// records the module hands it.
#include <stdint.h>

#include "modules/heavy/codereader/cr_module_types.h"
#include "support/zrk_types.h"

namespace code_recg_modu {

struct GradeParamPair {
  uint32_t id;
  uint32_t value;
};
struct GradeParamList {
  uint32_t count;
  GradeParamPair pair[256];
};
static_assert(sizeof(GradeParamList) == 2052, "grading parameter list is 2052 bytes");

struct GradeProcessRecord {
  const ZRK_IMAGE* image;
  const void* input;
  uint32_t one;
  uint32_t type_a;  // 2-D: standard type; 1-D: 3
  uint32_t type_b;  // 2-D: verify label type; 1-D: 1
  uint32_t zero;
};
static_assert(sizeof(GradeProcessRecord) == 32, "grading process record is 32 bytes");

struct Grade2dOutRecord {
  void* result;
  uint8_t filled[8];
};
struct Grade1dOutRecord {
  void* result;
  uint8_t filled[48];
};
static_assert(sizeof(Grade2dOutRecord) == 16 && sizeof(Grade1dOutRecord) == 56,
              "grading output records");

int32_t KORTCodeGradeAlg_GetMemSize(_ZNA_SIZE_I size, GradeBlock block[3]);
// The three blocks, with their bases, become entries 0-2 of the library's table.
int32_t KORTCodeGradeAlg_Create(_ZNA_SIZE_I size, const GradeBlock block[3], void** handle);
int32_t KORTCodeGradeAlg_SetAllConfig(void* handle, const GradeParamList* list);
int32_t KORTCodeGradeAlg_Process2D(void* handle, int32_t key, const GradeProcessRecord* in,
                                   Grade2dOutRecord* out);
int32_t KORTCodeGradeAlg_Process1D(void* handle, int32_t key, const GradeProcessRecord* in,
                                   Grade1dOutRecord* out);

}  // namespace code_recg_modu
