// Model package sizing and loading of the GPU build (the engine model ends
// when the caller frees the blocks).
#include <string.h>

#include "textrec/gpu/ocr_reg_gpu.h"
#include "textrec/ocr_reg_common.h"
#include "textrec/ocr_reg_memory.h"

namespace {

// The one network entry (type 34) of a package, checked; other types are
// skipped.
int32_t network_entry(const OCR_REG_MODEL_PACKAGE* package, const OCR_REG_MODEL_ENTRY** found) {
  // The count is checked before it bounds the loop over the entries array.
  if (package->count < 1 || package->count > OCR_REG_MAX_ENTRIES) return OCR_REG_E_COUNT;
  int32_t n = 0;
  for (int32_t i = 0; i < package->count; ++i) {
    const OCR_REG_MODEL_ENTRY& e = package->entries[i];
    if (e.type != OCR_REG_ENTRY_TYPE) continue;
    if (e.data == nullptr) return OCR_REG_E_NO_MODEL;
    // The first 4 bytes are split off as the kind word, so at least one byte must remain for the
    // engine: size 5 is the smallest accepted.
    if (e.size <= 4 || e.size == 0xFFFFFFFFu) return OCR_REG_E_COUNT;
    *found = &e;
    ++n;
  }
  // No network entry and two of them are refused alike. *found may be set even then, so callers
  // read it only after OCR_REG_OK.
  return n == 1 ? OCR_REG_OK : OCR_REG_E_ENTRY;
}

// Points into the package's own bytes without copying them. An entry of 1004 bytes gives the
// engine 1000, starting behind the word that ocr_reg_model_kind reads.
CNN_LIB_MODEL_PARAM engine_model_param(const OCR_REG_MODEL_ENTRY& e) {
  CNN_LIB_MODEL_PARAM mp;
  memset(&mp, 0, sizeof(mp));
  mp.data = static_cast<const uint8_t*>(e.data) + 4;
  mp.length = e.size - 4;
  mp.model_type = OCR_REG_GPU_ENGINE_MODEL_TYPE;
  return mp;
}

}  // namespace

int32_t OCR_REG_GetModelInfo(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_MODEL_INFO* info,
                             int32_t size) {
  return ocr_reg_model_info(package, info, size, true);
}

int32_t OCR_REG_Get_ModelSize(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs) {
  if (package == nullptr) return OCR_REG_E_NO_MODEL;
  if (tabs == nullptr) return OCR_REG_E_NO_TABLES;
  const OCR_REG_MODEL_ENTRY* e = nullptr;
  int32_t st = network_entry(package, &e);
  if (st != OCR_REG_OK) return st;
  // From here on a failure leaves the tables cleared except for their alignment; the earlier
  // refusals do not touch them.
  memset(tabs, 0, sizeof(OCR_REG_MEM_TAB32) * OCR_REG_TABLE_NUM_GPU);
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_GPU; ++t) tabs[t].alignment = OCR_REG_ALIGN;
  const CNN_LIB_MODEL_PARAM mp = engine_model_param(*e);
  CNN_LIB_MEM_TAB eng[CNN_MEM_TAB_NUM];
  memset(eng, 0, sizeof(eng));
  st = CNN_LIB_GetModelMemSize(&mp, eng);
  if (st != OCR_REG_OK) return st;
  // Each step rounds up to 128: host entries of 100 and 200 bytes give 128, then 128 + 200 = 328
  // rounded to 384. OCR_REG_Load_Model carves in the same order with the same rounding, so blocks
  // of these sizes suffice.
  uint64_t host = 0, device = 0;
  ocr_reg_add_engine_tables(eng, CNN_MEM_TAB_NUM, ocr_reg_gpu_device_entry, &host, &device);
  if (host > UINT32_MAX || device > UINT32_MAX) return OCR_REG_E_ENGINE_FIT;
  if (device > 0) {
    tabs[2].size = (uint32_t)device;
    tabs[2].kind = OCR_REG_MEM_DEVICE;
  }
  tabs[1].size = (uint32_t)host;
  tabs[1].kind = OCR_REG_MEM_HOST;
  tabs[0].size = OCR_REG_GPU_TABLE0_MODEL;
  tabs[0].kind = OCR_REG_MEM_HOST;
  return OCR_REG_OK;
}

int32_t OCR_REG_Load_Model(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs,
                           OCR_REG_MODEL_HANDLE** model) {
  if (package == nullptr) return OCR_REG_E_NO_MODEL;
  if (tabs == nullptr) return OCR_REG_E_NO_TABLES;
  if (model == nullptr) return OCR_REG_E_NULL;
  // An empty table may come without a base; its cursor then starts at 0 and each carve from it
  // returns null.
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_GPU; ++t)
    if (tabs[t].size > 0 && (tabs[t].base == nullptr || !ocr_reg_aligned(tabs[t].base)))
      return OCR_REG_E_NULL;
  const OCR_REG_MODEL_ENTRY* e = nullptr;
  int32_t st = network_entry(package, &e);
  if (st != OCR_REG_OK) return st;
  ocr_reg_cursor c0 = ocr_reg_cursor_of(tabs[0].base, tabs[0].size);
  ocr_reg_cursor c1 = ocr_reg_cursor_of(tabs[1].base, tabs[1].size);
  ocr_reg_cursor c2 = ocr_reg_cursor_of(tabs[2].base, tabs[2].size);
  // The handle is zeroed, but the create record behind it is not, since ocr_reg_gpu_fill_create
  // clears that record before filling it. A failed first carve skips the second, so one test of
  // block covers both.
  auto* h = static_cast<OCR_REG_MODEL_HANDLE*>(ocr_reg_carve(&c0, sizeof(OCR_REG_MODEL_HANDLE), true));
  void* block = h == nullptr ? nullptr : ocr_reg_carve(&c0, OCR_REG_GPU_CREATE_BLOCK, false);
  if (block == nullptr) return OCR_REG_E_NO_FIT;
  h->create_rec = static_cast<CNN_LIB_CREATE_PARAM*>(block);
  const CNN_LIB_MODEL_PARAM mp = engine_model_param(*e);
  CNN_LIB_MEM_TAB eng[CNN_MEM_TAB_NUM];
  memset(eng, 0, sizeof(eng));
  st = CNN_LIB_GetModelMemSize(&mp, eng);
  if (st != OCR_REG_OK) return st;
  for (int32_t k = 0; k < CNN_MEM_TAB_NUM; ++k) {
    if (eng[k].size == 0) continue;
    const bool device = eng[k].kind == (uint32_t)CNN_MEM_LOC_DEVICE;
    eng[k].base = ocr_reg_carve(device ? &c2 : &c1, eng[k].size, false);
    if (eng[k].base == nullptr) return OCR_REG_E_ENGINE_FIT;
  }
  // Entries of size 0 reach the engine with a null base, left from the memset.
  st = CNN_LIB_CreateModel(&mp, eng, &h->engine_model);
  if (st != OCR_REG_OK) return st;
  const int32_t kind = ocr_reg_model_kind(e);
  // A kind other than CTC or pairs, including an unknown one, is decoded as a sequence. *model is
  // set only after this, so a failed load leaves it alone.
  h->decode_kind = kind == OCR_REG_KIND_CTC || kind == OCR_REG_KIND_PAIRS ? kind
                                                                          : OCR_REG_KIND_SEQUENCE;
  *model = h;
  return OCR_REG_OK;
}
