// The CNN_LIB_ calls on compact entries: widen, call the engine's entry
// points, narrow.
#include <cstring>

#include "libcnn/interface/cnn_lib.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Sizes of 4 GiB or more do not fit the 32-bit size word.
int32_t narrow(const mem_tab wide[CNN_MEM_TAB_NUM], CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]) {
  // All sizes are tested before tab is touched, so a refusal leaves the caller's entries as they
  // were. Cast without this test, a size of 0x100000000 would become 0.
  for (int32_t i = 0; i < CNN_MEM_TAB_NUM; ++i)
    if (wide[i].size > UINT32_MAX) {
      CNN_LOG_STEP("memory entry of 4 GiB or more", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  // Clearing first gives each entry its null base and zeroes whatever is not assigned below.
  std::memset(tab, 0, sizeof(CNN_LIB_MEM_TAB) * CNN_MEM_TAB_NUM);
  for (int32_t i = 0; i < CNN_MEM_TAB_NUM; ++i) {
    tab[i].size = (uint32_t)wide[i].size;
    tab[i].alignment = wide[i].alignment;
    // The names cross over: the compact kind holds the wide location, and the wide kind is
    // dropped.
    tab[i].kind = wide[i].location;
  }
  return CNN_STATUS_OK;
}

// Reverse of narrow for the create calls, this time carrying the base too. It cannot fail, since a
// 32-bit size always fits the wide field.
void widen(const CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM], mem_tab wide[CNN_MEM_TAB_NUM]) {
  std::memset(wide, 0, sizeof(mem_tab) * CNN_MEM_TAB_NUM);
  for (int32_t i = 0; i < CNN_MEM_TAB_NUM; ++i) {
    wide[i].size = tab[i].size;
    wide[i].alignment = tab[i].alignment;
    // The compact entry has no word for this one, so every entry gets 1.
    wide[i].kind = 1;
    wide[i].base = tab[i].base;
    wide[i].location = tab[i].kind;
  }
}

}  // namespace

extern "C" {

int32_t CNN_LIB_GetModelMemSize(const CNN_LIB_MODEL_PARAM* param,
                                CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]) {
  if (param == nullptr || tab == nullptr) return CNN_STATUS_NULL_PTR;
  mem_tab wide[CNN_MEM_TAB_NUM]{};
  const int32_t st = CNN_LIB_GetModelMemSizeImpl(param, wide);
  // On failure tab stays unwritten, as the engine has filled only the local entries.
  if (st != CNN_STATUS_OK) return st;
  return narrow(wide, tab);
}

int32_t CNN_LIB_CreateModel(const CNN_LIB_MODEL_PARAM* param,
                            CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM], cnn_net_model** model) {
  if (param == nullptr || tab == nullptr || model == nullptr) return CNN_STATUS_NULL_PTR;
  mem_tab wide[CNN_MEM_TAB_NUM];
  widen(tab, wide);
  return CNN_LIB_CreateModelImpl(param, wide, model);
}

int32_t CNN_LIB_GetMemSize(const CNN_LIB_CREATE_PARAM* param,
                           CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]) {
  if (param == nullptr || tab == nullptr) return CNN_STATUS_NULL_PTR;
  mem_tab wide[CNN_MEM_TAB_NUM]{};
  const int32_t st = CNN_LIB_GetMemSizeImpl(param, wide);
  if (st != CNN_STATUS_OK) return st;
  return narrow(wide, tab);
}

int32_t CNN_LIB_Create(const CNN_LIB_CREATE_PARAM* param, CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM],
                       cnn_net** net) {
  // widen reads tab at once, so null must be refused here; the Impl call's own test sees only the
  // local array.
  if (param == nullptr || tab == nullptr || net == nullptr) return CNN_STATUS_NULL_PTR;
  mem_tab wide[CNN_MEM_TAB_NUM];
  widen(tab, wide);
  return CNN_LIB_CreateImpl(param, wide, net);
}

}  // extern "C"
