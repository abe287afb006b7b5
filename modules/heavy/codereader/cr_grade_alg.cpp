/*
 * Adapts the module's grading calls to the ZRKSYMBOLVERIFY library, turning three size-and-base
 * blocks into its memory table and passing records on with their byte sizes. GetMemSize and Create
 * must be given the same image size, since the blocks are measured for it. Create hands out the
 * handle that SetAllConfig and the Process calls then work on.
 */
#include "modules/heavy/codereader/cr_grade_alg.h"

#include <string.h>

#include "modules/heavy/codereader/symbol_verify.h"
#include "support/zrk_status.h"

namespace code_recg_modu {

namespace {

// Shared by the size query and the creation, so that both describe the same instance.
ZRKSYMBOLVERIFY_CREATE_PARAM CreateRecord(_ZNA_SIZE_I size) {
  ZRKSYMBOLVERIFY_CREATE_PARAM c{};
  c.width = size.width;
  c.height = size.height;
  c.function_mask = 7;
  c.count = 1;
  return c;
}

}  // namespace

int32_t KORTCodeGradeAlg_GetMemSize(_ZNA_SIZE_I size, GradeBlock block[3]) {
  if (block == nullptr) return zrk_status_to_internal(ZRK_ERR_NULL);
  ZRKSYMBOLVERIFY_CREATE_PARAM c = CreateRecord(size);
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memset(tab, 0, sizeof(tab));
  int32_t st = ZRKSYMBOLVERIFY_GetMemSize(&c, tab);
  if (st != 0) return st;
  // Only sizes are written: the base pointers in block are left as they were, and a failed query
  // changes nothing.
  for (int k = 0; k < 3; ++k) block[k].size = tab[k].size;
  return 0;
}

int32_t KORTCodeGradeAlg_Create(_ZNA_SIZE_I size, const GradeBlock block[3], void** handle) {
  if (block == nullptr || handle == nullptr) return zrk_status_to_internal(ZRK_ERR_NULL);
  ZRKSYMBOLVERIFY_CREATE_PARAM c = CreateRecord(size);
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memset(tab, 0, sizeof(tab));
  for (int k = 0; k < 3; ++k) {
    tab[k].size = block[k].size;
    tab[k].alignment = ZRK_MEM_ALIGN;
    tab[k].base = block[k].base;
    tab[k].space = ZRK_MEM_HOST;
  }
  void* h = nullptr;
  int32_t st = ZRKSYMBOLVERIFY_Create(&c, tab, &h);
  // The caller's handle is written on success only, so it should be cleared before the call to
  // tell the cases apart.
  if (st == 0) *handle = h;
  return st;
}

int32_t KORTCodeGradeAlg_SetAllConfig(void* handle, const GradeParamList* list) {
  return ZRKSYMBOLVERIFY_Config(handle, 2, list, sizeof(*list));
}

int32_t KORTCodeGradeAlg_Process2D(void* handle, int32_t key, const GradeProcessRecord* in,
                                   Grade2dOutRecord* out) {
  if (handle == nullptr || in == nullptr || out == nullptr)
    return zrk_status_to_internal(ZRK_ERR_NULL);
  return ZRKSYMBOLVERIFY_Process(handle, (uint32_t)key, in, sizeof(*in), out, sizeof(*out));
}

int32_t KORTCodeGradeAlg_Process1D(void* handle, int32_t key, const GradeProcessRecord* in,
                                   Grade1dOutRecord* out) {
  if (handle == nullptr || in == nullptr || out == nullptr)
    return zrk_status_to_internal(ZRK_ERR_NULL);
  return ZRKSYMBOLVERIFY_Process(handle, (uint32_t)key, in, sizeof(*in), out, sizeof(*out));
}

}  // namespace code_recg_modu
