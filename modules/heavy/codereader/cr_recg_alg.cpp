/*
 * Forwards the module's calls to the CodeRecg library, filling in the fixed parameters, keys and
 * sizes, and manages the blocks the library asks for. For both the model and the instance, a size
 * query fills a CodeRecgMemTab, KORTCnnCodeRecgAlg_AllocMemTab gives its entries memory, and the
 * create call receives the same table. An instance is then configured and run, and its blocks go
 * back through KORTCnnCodeRecgAlg_FreeMemTab after release. The functions keep no state of their
 * own.
 */
#include "modules/heavy/codereader/cr_recg_alg.h"

#include <string.h>

#include "codereader/pipeline/code_recg.h"
#include "modules/heavy/frame/alg_common.h"
#include "support/zrk_status.h"

namespace code_recg_modu {

namespace {

// Shared by the size query and the create call, so that for equal arguments both describe the same
// instance and the blocks fit what is built in them. The memset gives every field not set here a
// zero.
CodeRecgCreateParam CreateParam(int32_t width, int32_t height, CodeRecgModelInstance* model) {
  CodeRecgCreateParam p;
  memset(&p, 0, sizeof(p));
  p.max_width = width;
  p.max_height = height;
  p.mask = 255;
  p.extra = 1;
  p.model = model;
  return p;
}

CodeRecgModelParam ModelParam() {
  CodeRecgModelParam p;
  memset(&p, 0, sizeof(p));
  p.mask = 255;
  return p;
}

}  // namespace

int32_t KORTCnnCodeRecgAlg_GetModelMemSize(const CodeRecgModelBuffer* buffers,
                                           CodeRecgMemTab* tab, CodeRecgTrace* trace) {
  CodeRecgModelParam p = ModelParam();
  return CodeRecg_GetModelMemSize(&p, buffers, tab, trace);
}

int32_t KORTCnnCodeRecgAlg_CreateModel(const CodeRecgModelBuffer* buffers, CodeRecgMemTab* tab,
                                       CodeRecgModelInstance** model, CodeRecgTrace* trace) {
  CodeRecgModelParam p = ModelParam();
  CodeRecgModelInstance* m = nullptr;
  int32_t st = CodeRecg_CreateModel(&p, buffers, tab, &m, trace);
  // The caller's pointer is written only on success; after a failure it keeps its earlier value.
  if (st == 0) *model = m;
  return st;
}

int32_t KORTCnnCodeRecgAlg_GetMemSize(int32_t width, int32_t height,
                                      CodeRecgModelInstance* model, CodeRecgMemTab* tab,
                                      CodeRecgTrace* trace) {
  CodeRecgCreateParam p = CreateParam(width, height, model);
  int32_t st = CodeRecg_GetMemSize(&p, tab, trace);
  // Status 1 from the size query counts as success here; every other status passes through
  // unchanged.
  return st == 1 ? 0 : st;
}

int32_t KORTCnnCodeRecgAlg_Create(int32_t width, int32_t height, CodeRecgModelInstance* model,
                                  CodeRecgMemTab* tab, CodeRecgInstance** instance,
                                  CodeRecgTrace* trace) {
  CodeRecgCreateParam p = CreateParam(width, height, model);
  CodeRecgInstance* h = nullptr;
  int32_t st = CodeRecg_Create(&p, tab, &h, trace);
  if (st == 0) *instance = h;
  return st;
}

int32_t KORTCnnCodeRecgAlg_SetAllConfig(CodeRecgInstance* instance, const CodeRecgConfigList* list,
                                        CodeRecgTrace* trace) {
  // The size passed is that of the whole list structure, however few pairs list->count announces.
  return CodeRecg_SetConfig(instance, 2, list, (int32_t)sizeof(*list), trace);
}

int32_t KORTCnnCodeRecgAlg_Process(CodeRecgInstance* instance, const CodeRecgInput* input,
                                   CodeRecgOutput* output, CodeRecgTrace* trace) {
  if (instance == nullptr || input == nullptr || output == nullptr)
    return zrk_status_to_internal(ZRK_ERR_NULL);
  return CodeRecg_Process(instance, kRecgProcessKey, input, kRecgInputSize, output,
                          kRecgMaxResults, trace);
}

int32_t KORTCnnCodeRecgAlg_Release(CodeRecgInstance* instance, CodeRecgTrace* trace) {
  // A null handle is a successful no-op, so teardown can run after a setup that stopped halfway.
  return instance == nullptr ? 0 : CodeRecg_Release(instance, trace);
}

int32_t KORTCnnCodeRecgAlg_ReleaseModel(CodeRecgModelInstance* model, CodeRecgTrace* trace) {
  return model == nullptr ? 0 : CodeRecg_ReleaseModel(model, trace);
}

// Gives each entry with a non-zero size a block and stops at the first failure. Blocks obtained
// before that stay in the table, so the caller still has to free them.
int32_t KORTCnnCodeRecgAlg_AllocMemTab(CodeRecgMemTab* tab, int32_t count) {
  if (tab == nullptr || count < 0 || count > 4) return zrk_status_to_internal(ZRK_ERR_NULL);
  for (int32_t i = 0; i < count; ++i) {
    CodeRecgMemEntry& e = tab->entry[i];
    e.base = nullptr;
    if (e.size == 0) continue;
    if (e.space != 0 && e.space != 1) return zrk_status_to_internal(ZRK_ERR_GENERIC);
#ifdef CODE_RECG_MODU_GPU
    if (e.space == 1) {
      e.base = AlgCommon_CudaMemMalloc(e.size);
      if (e.base == nullptr) return zrk_status_to_internal(ZRK_ERR_NULL);
      continue;
    }
#endif
    // An entry that states no alignment gets 128.
    e.base = AlgCommon_MemMalloc(e.size, e.alignment > 0 ? (int32_t)e.alignment : 128);
    if (e.base == nullptr) return zrk_status_to_internal(ZRK_ERR_NULL);
  }
  return 0;
}

// Clears each base after freeing it, so a second call does nothing. In the GPU build space selects
// the matching free function and must not change between allocation and release.
void KORTCnnCodeRecgAlg_FreeMemTab(CodeRecgMemTab* tab, int32_t count) {
  if (tab == nullptr) return;
  for (int32_t i = 0; i < count && i < 4; ++i) {
    CodeRecgMemEntry& e = tab->entry[i];
    if (e.base != nullptr && (e.space == 0 || e.space == 1)) {
#ifdef CODE_RECG_MODU_GPU
      if (e.space == 1) {
        AlgCommon_CudaMemFree(e.base);
        e.base = nullptr;
        continue;
      }
#endif
      AlgCommon_MemFree(e.base);
      e.base = nullptr;
    }
  }
}

}  // namespace code_recg_modu
