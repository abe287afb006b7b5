// Instance sizing, creation and release of the CPU build.
#include <string.h>

#include "textrec/cpu/ocr_reg_cpu.h"
#include "textrec/ocr_reg_memory.h"

namespace {

// Sizes, builds and releases one recognition instance inside blocks the caller supplies. The size
// query reports table 0 for the handle structures, table 1 for the work area and the engine's host
// memory, and table 2 for device memory when the engine asks for it. Creation carves those pieces
// in a fixed order, queries the engine again and starts one engine on the given model. Release
// ends the engine and leaves the blocks to the caller.
enum : uint64_t {
  // Six buffers of 1 MiB take 0x600000 of the 0x606000-byte work area; the 0x6000 bytes left are
  // 24576 = 3 x 32 x 256, one line image. A change here has to keep that sum within
  // OCR_REG_CPU_WORK, or creation fails with OCR_REG_E_NO_FIT.
  kReservedBuffer = 1u << 20,  // six of these and one line image in the work area
  kReservedBuffers = 6,
};

void clear_tables(OCR_REG_TABLE* tabs) {
  memset(tabs, 0, sizeof(OCR_REG_MEM_TAB) * OCR_REG_TABLE_NUM_CPU);
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_CPU; ++t) tabs[t].alignment = OCR_REG_ALIGN;
}

// The engine's instance needs on the model's create record.
int32_t engine_query(OCR_REG_MODEL_HANDLE* model, mem_tab* eng) {
  // The record belongs to the model handle and is rewritten on each query, so sizing and creating
  // on one model share it and must not overlap.
  ocr_reg_cpu_fill_create(model->create_rec, model->engine_model);
  memset(eng, 0, sizeof(mem_tab) * ZNANN_MEM_TAB_NUM);
  return ZNANN_GetMemSize(model->create_rec, eng);
}

}  // namespace

// Clearing first leaves every field not set below at zero. The descriptor keeps the image pointer
// itself, so the pixels must stay in place while the engine reads them; create passes null because
// only the shape matters there.
void ocr_reg_cpu_line_blob(ZNANN_BLOB_DESC* d, const uint8_t* image) {
  memset(d, 0, sizeof(*d));
  d->ndims = 4;
  d->size[2] = OCR_REG_LINE_H;
  d->size[3] = OCR_REG_LINE_W;
  d->dims[0] = 1;
  d->dims[1] = 3;
  d->dims[2] = OCR_REG_LINE_H;
  d->dims[3] = OCR_REG_LINE_W;
  d->data_type = ZNANN_TYPE_U8;
  d->mem_kind = ZNANN_MEM_HOST;
  d->data = const_cast<uint8_t*>(image);
  // The engine takes planar 8-bit lines at create as at process.
  d->format = ZNANN_FORMAT_PLANAR;
}

void ocr_reg_cpu_fill_create(ZNANN_CREATE_PARAM* p, void* engine_model) {
  memset(p, 0, sizeof(*p));
  p->input_num = 1;
  ocr_reg_cpu_line_blob(&p->inputs[0], nullptr);
  p->output_num = 1;
  p->output_sel[0][0] = -1;
  p->output_sel[0][1] = -1;
  p->item_num = 1;
  p->items[0].kind = ZNANN_ITEM_MODEL;
  p->items[0].ptr = engine_model;
}

// Only the handle passed in is sized: the links to earlier package entries are not followed. From
// clear_tables on, an error leaves the tables without usable sizes.
int32_t OCR_REG_GetMemSize(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs) {
  if (param == nullptr || tabs == nullptr) return OCR_REG_E_NULL;
  OCR_REG_MODEL_HANDLE* model = param->model;
  if (model == nullptr) return OCR_REG_E_NO_MODEL;
  clear_tables(tabs);
  uint64_t t0 = OCR_REG_CPU_TABLE0;
  uint64_t t1 = OCR_REG_CPU_WORK + 128;
  if (model->create_rec == nullptr) return OCR_REG_E_NULL;
  mem_tab eng[ZNANN_MEM_TAB_NUM];
  const int32_t st = engine_query(model, eng);
  if (st != OCR_REG_OK) return st;
  uint64_t host = 0, device = 0;
  ocr_reg_cpu_engine_totals(eng, &host, &device);
  t1 += host;
  // Without device needs table 2 keeps size 0, which tells the caller that no device block is
  // wanted.
  if (device > 0) {
    tabs[2].size = device;
    tabs[2].kind = OCR_REG_MEM_DEVICE;
  }
  t0 += 128;
  t1 += host + 128;
  // The sum is 72064 + 128 + 128 = 72320, already a multiple of 128. The three structures carved
  // from it take 66688 + 4864 + 384 = 71936 bytes, which leaves 384 spare.
  tabs[0].size = ocr_reg_round128(t0 + 128);
  tabs[1].size = ocr_reg_round128(t1 + OCR_REG_CPU_RESERVE + 128);
  tabs[0].kind = OCR_REG_MEM_HOST;
  tabs[1].kind = OCR_REG_MEM_HOST;
  return OCR_REG_OK;
}

// The handle is written only on success, so after any error the caller has nothing to release.
int32_t OCR_REG_Create(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs,
                       OCR_REG_HANDLE** handle) {
  if (tabs == nullptr || param == nullptr || handle == nullptr) return OCR_REG_E_NULL;
  if (tabs[0].base == nullptr || tabs[1].base == nullptr) return OCR_REG_E_NO_BASE;
  for (int32_t t = 0; t < 3; ++t)
    if (!ocr_reg_aligned(tabs[t].base)) return OCR_REG_E_ALIGN;
  ocr_reg_cursor c0 = ocr_reg_cursor_of(tabs[0].base, tabs[0].size);
  ocr_reg_cursor c1 = ocr_reg_cursor_of(tabs[1].base, tabs[1].size);
  ocr_reg_cursor c2 = ocr_reg_cursor_of(tabs[2].base, tabs[2].size);
  auto* h = static_cast<OCR_REG_HANDLE*>(ocr_reg_carve(&c0, sizeof(OCR_REG_HANDLE), true));
  auto* net = static_cast<ocr_reg_cpu_net*>(h ? ocr_reg_carve(&c0, sizeof(ocr_reg_cpu_net), true)
                                              : nullptr);
  auto* list = static_cast<ocr_reg_cpu_list*>(
      net ? ocr_reg_carve(&c0, sizeof(ocr_reg_cpu_list), true) : nullptr);
  if (list == nullptr) return OCR_REG_E_NO_FIT;

  void* work = ocr_reg_carve(&c1, OCR_REG_CPU_WORK, true);
  if (work == nullptr) return OCR_REG_E_NO_FIT;
  ocr_reg_cursor cw = ocr_reg_cursor_of(work, OCR_REG_CPU_WORK);
  for (uint64_t b = 0; b < kReservedBuffers + 1; ++b) {
    const uint64_t n = b < kReservedBuffers ? kReservedBuffer : (uint64_t)OCR_REG_IMAGE_BYTES;
    net->reserved_buffers[b] = ocr_reg_carve(&cw, n, false);
    if (net->reserved_buffers[b] == nullptr) return OCR_REG_E_NO_FIT;
  }

  list->count = 1;
  OCR_REG_MODEL_HANDLE* model = param->model;
  if (model == nullptr || model->create_rec == nullptr) return OCR_REG_E_NULL;
  mem_tab eng[ZNANN_MEM_TAB_NUM];
  int32_t st = engine_query(model, eng);
  if (st != OCR_REG_OK) return st;
  uint64_t host = 0, device = 0;
  ocr_reg_cpu_engine_totals(eng, &host, &device);
  // The engine's host share is cut as one piece, so its entries can be laid out by a cursor of
  // their own that cannot reach the reserve behind it.
  void* engine_block = ocr_reg_carve(&c1, host, true);
  if (engine_block == nullptr) return OCR_REG_E_NULL;
  list->first_word = param->first_word;
  list->models[0] = model;
  if (model->engine_model == nullptr) return OCR_REG_E_NULL;
  // The table is queried afresh just before the bases are filled in, and this same table then goes
  // to ZNANN_Create along with the record it was computed from.
  st = engine_query(model, eng);
  if (st != OCR_REG_OK) return st;
  ocr_reg_cursor ce = ocr_reg_cursor_of(engine_block, host);
  for (int32_t k = 0; k < ZNANN_MEM_TAB_NUM; ++k) {
    if (eng[k].size == 0) continue;
    const bool dev = eng[k].location == ZNANN_SPACE_DEVICE;
    // Device entries come from table 2, all others from the host piece cut above.
    eng[k].base = ocr_reg_carve(dev ? &c2 : &ce, eng[k].size, !dev);
    if (eng[k].base == nullptr) return OCR_REG_E_NULL;
  }
  st = ZNANN_Create(model->create_rec, eng, &list->engines[0]);
  if (st != OCR_REG_OK) return st;
  if (ocr_reg_carve(&c1, OCR_REG_CPU_RESERVE, true) == nullptr) {
    ZNANN_Release(list->engines[0]);  // no handle reaches the caller to release it
    list->engines[0] = nullptr;
    return OCR_REG_E_NO_FIT;
  }
  net->list = list;
  h->net = net;
  h->decode_kind = model->decode_kind;
  *handle = h;
  return OCR_REG_OK;
}

// The model is only borrowed by the instance, so it is not released here.
int32_t OCR_REG_Release(OCR_REG_HANDLE* handle) {
  if (handle == nullptr || handle->net == nullptr || handle->net->list == nullptr)
    return OCR_REG_E_NULL;
  ocr_reg_cpu_list* list = handle->net->list;
  // The count is clamped to the array bounds before it is used as a loop limit.
  const int32_t n = list->count < 0 ? 0 : list->count > OCR_REG_MAX_ENTRIES ? OCR_REG_MAX_ENTRIES
                                                                           : list->count;
  for (int32_t i = 0; i < n; ++i) {
    if (list->engines[i] == nullptr) continue;
    const int32_t st = ZNANN_Release(list->engines[i]);
    if (st != OCR_REG_OK) return st;
    // Clearing the pointer makes a repeated call skip this engine and return OK. After a failure
    // the pointer stays set, so a later call tries that engine again.
    list->engines[i] = nullptr;
  }
  return OCR_REG_OK;
}
