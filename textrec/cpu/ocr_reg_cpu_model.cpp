// Model package sizing, loading and release of the CPU build.
#include <string.h>

#include "textrec/cpu/ocr_reg_cpu.h"
#include "textrec/ocr_reg_common.h"
#include "textrec/ocr_reg_memory.h"

namespace {

// Turns a model package into a chain of engine models held in the caller's blocks. Sizing and
// loading walk the entries in the same order and build the engine's parameters the same way,
// passing on the data behind the first 4 bytes of an entry; both reject sizes up to 4 beforehand,
// since the subtraction would leave nothing or wrap. Loading links each handle to the one before
// and returns the last, and release follows those links back.
ZNANN_MODEL_PARAM engine_model_param(const OCR_REG_MODEL_ENTRY& e) {
  ZNANN_MODEL_PARAM mp;
  memset(&mp, 0, sizeof(mp));
  mp.data = static_cast<const uint8_t*>(e.data) + 4;
  mp.size = e.size - 4;
  mp.model_type = OCR_REG_CPU_ENGINE_MODEL_TYPE;
  return mp;
}

// The upper bound also protects the fixed entries array, which is indexed up to the count.
bool count_ok(int32_t n) { return n >= 1 && n <= OCR_REG_MAX_ENTRIES; }

// A load that fails after some engine models exist ends them: no handle
// reaches the caller, so nothing else could.
int32_t fail_load(OCR_REG_MODEL_HANDLE* last, int32_t status) {
  // The release status is dropped so that the caller sees the error that stopped the load.
  if (last != nullptr) OCR_REG_ReleaseModel(last);
  return status;
}

// Sorts engine entries for the shared summing routine; whatever is not device memory counts as
// host.
bool cpu_device_entry(const mem_tab& t) { return t.location == ZNANN_SPACE_DEVICE; }

}  // namespace

void ocr_reg_cpu_engine_totals(const mem_tab* eng, uint64_t* host, uint64_t* device) {
  *host = 0;
  *device = 0;
  // The routine adds to the totals it is given, so they have to start at zero.
  ocr_reg_add_engine_tables(eng, ZNANN_MEM_TAB_NUM, cpu_device_entry, host, device);
}

int32_t OCR_REG_GetModelInfo(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_MODEL_INFO* info,
                             int32_t size) {
  return ocr_reg_model_info(package, info, size, false);
}

int32_t OCR_REG_Get_ModelSize(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs) {
  if (package == nullptr) return OCR_REG_E_NO_MODEL;
  if (tabs == nullptr) return OCR_REG_E_NO_TABLES;
  const int32_t count = package->count;
  if (!count_ok(count)) return OCR_REG_E_COUNT;
  memset(tabs, 0, sizeof(OCR_REG_MEM_TAB) * OCR_REG_TABLE_NUM_CPU);
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_CPU; ++t) tabs[t].alignment = OCR_REG_ALIGN;
  // Runs on across all entries, since they share table 1; the device total restarts per entry and
  // is added to table 2 instead.
  uint64_t host = 0;
  for (int32_t i = 0; i < count; ++i) {
    const OCR_REG_MODEL_ENTRY& e = package->entries[i];
    if (e.data == nullptr) return OCR_REG_E_NO_MODEL;
    if (e.size == 0 || e.size == 0xFFFFFFFFu) return OCR_REG_E_COUNT;
    if (e.type != OCR_REG_ENTRY_TYPE) return OCR_REG_E_ENTRY;
    if (e.size <= 4) return OCR_REG_E_COUNT;
    const ZNANN_MODEL_PARAM mp = engine_model_param(e);
    mem_tab eng[ZNANN_MEM_TAB_NUM];
    memset(eng, 0, sizeof(eng));
    const int32_t st = ZNANN_GetModelMemSize(&mp, eng);
    if (st != OCR_REG_OK) return st;
    uint64_t device = 0;
    ocr_reg_add_engine_tables(eng, ZNANN_MEM_TAB_NUM, cpu_device_entry, &host, &device);
    if (device > 0) {
      tabs[2].size += device;
      tabs[2].alignment = OCR_REG_ALIGN;
      tabs[2].kind = OCR_REG_MEM_DEVICE;
    }
  }
  tabs[1].size = ocr_reg_round128(host);
  tabs[1].kind = OCR_REG_MEM_HOST;
  // Each entry carves its handle and create block (1792 bytes) from table 0.
  const uint64_t formula = ocr_reg_round128(OCR_REG_CPU_MODEL_FORMULA_ROW * (uint64_t)count) +
                           OCR_REG_CPU_MODEL_BYTES + OCR_REG_CPU_CREATE_BLOCK * (uint64_t)count;
  const uint64_t carved = (OCR_REG_CPU_MODEL_BYTES + OCR_REG_CPU_CREATE_BLOCK) * (uint64_t)count;
  // The larger of the two sums wins. One entry gives 128 + 128 + 1664 = 1920 against 1792 carved;
  // at seven entries the formula gives 12416 and the carved sum 12544, so the formula alone would
  // be too small.
  tabs[0].size = formula > carved ? formula : carved;
  tabs[0].kind = OCR_REG_MEM_HOST;
  return OCR_REG_OK;
}

int32_t OCR_REG_Load_Model(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs,
                           OCR_REG_MODEL_HANDLE** model) {
  if (package == nullptr) return OCR_REG_E_NO_MODEL;
  if (tabs == nullptr) return OCR_REG_E_NO_TABLES;
  const int32_t count = package->count;
  if (!count_ok(count) || package->entries[0].size == 0xFFFFFFFFu) return OCR_REG_E_ENTRY;
  if (model == nullptr) return OCR_REG_E_NULL;
  // A table of size 0 may come without a base, as table 2 does when no device memory is needed.
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_CPU; ++t)
    if (tabs[t].size > 0 && (tabs[t].base == nullptr || !ocr_reg_aligned(tabs[t].base)))
      return OCR_REG_E_NULL;
  ocr_reg_cursor c0 = ocr_reg_cursor_of(tabs[0].base, tabs[0].size);
  ocr_reg_cursor c1 = ocr_reg_cursor_of(tabs[1].base, tabs[1].size);
  ocr_reg_cursor c2 = ocr_reg_cursor_of(tabs[2].base, tabs[2].size);
  OCR_REG_MODEL_HANDLE* last = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const OCR_REG_MODEL_ENTRY& e = package->entries[i];
    // The checks of the size query are repeated because nothing ties this package to the one that
    // was sized.
    if (e.data == nullptr || e.size == 0 || e.size == 0xFFFFFFFFu) return fail_load(last, OCR_REG_E_ENTRY);
    if (e.type != OCR_REG_ENTRY_TYPE) return fail_load(last, OCR_REG_E_ENTRY);
    if (e.size <= 4) return fail_load(last, OCR_REG_E_COUNT);
    auto* h = static_cast<OCR_REG_MODEL_HANDLE*>(ocr_reg_carve(&c0, sizeof(OCR_REG_MODEL_HANDLE), true));
    void* block = h == nullptr ? nullptr : ocr_reg_carve(&c0, OCR_REG_CPU_CREATE_BLOCK, true);
    if (block == nullptr) return fail_load(last, OCR_REG_E_NO_FIT);
    h->create_rec = static_cast<ZNANN_CREATE_PARAM*>(block);
    // Points at the last entry that loaded completely, or null for the first.
    h->previous = last;
    const ZNANN_MODEL_PARAM mp = engine_model_param(e);
    mem_tab eng[ZNANN_MEM_TAB_NUM];
    memset(eng, 0, sizeof(eng));
    int32_t st = ZNANN_GetModelMemSize(&mp, eng);
    if (st != OCR_REG_OK) return fail_load(last, st);
    for (int32_t k = 0; k < 3; ++k) {
      if (eng[k].size == 0) continue;
      const bool device = eng[k].location == ZNANN_SPACE_DEVICE;
      eng[k].base = ocr_reg_carve(device ? &c2 : &c1, eng[k].size, !device);
      if (eng[k].base == nullptr) return fail_load(last, OCR_REG_E_ENGINE_FIT);
    }
    st = ZNANN_CreateModel(&mp, eng, &h->engine_model);
    if (st != OCR_REG_OK) {
      // This handle is not yet in the chain, so fail_load ends only the entries before it.
      h->engine_model = nullptr;
      return fail_load(last, st);
    }
    // Advanced only once the engine model exists, which keeps half-built handles out of the
    // release chain.
    last = h;
  }
  // Entry 0 alone decides the decode kind for the whole chain. The check comes after loading, so a
  // rejected kind has to release every engine model again.
  const int32_t kind = ocr_reg_model_kind(&package->entries[0]);
  if (kind != OCR_REG_KIND_CTC) return fail_load(last, OCR_REG_E_KIND);
  for (OCR_REG_MODEL_HANDLE* h = last; h != nullptr; h = h->previous) h->decode_kind = kind;
  *model = last;
  return OCR_REG_OK;
}

// The links live inside table 0, so that block must still be intact here.
int32_t OCR_REG_ReleaseModel(OCR_REG_MODEL_HANDLE* model) {
  if (model == nullptr) return OCR_REG_E_NULL;
  int32_t first = OCR_REG_OK;
  for (OCR_REG_MODEL_HANDLE* h = model; h != nullptr; h = h->previous) {
    if (h->engine_model == nullptr) continue;
    const int32_t st = ZNANN_ReleaseModel(h->engine_model);
    // Cleared even when the release fails, so a second call does not release the model twice. The
    // walk goes on to the other entries, and the first error is what gets returned.
    h->engine_model = nullptr;
    if (st != OCR_REG_OK && first == OCR_REG_OK) first = st;
  }
  return first;
}
