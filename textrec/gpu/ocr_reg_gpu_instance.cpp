// Instance sizing and creation of the GPU build.
#include <string.h>

#include "textrec/gpu/ocr_reg_gpu.h"
#include "textrec/ocr_reg_memory.h"

// Clears and refills the whole record, so nothing from an earlier call survives. The record
// belongs to the model handle and is shared: sizing and creation both write it, and creation's
// selection replaces the one sizing left.
void ocr_reg_gpu_fill_create(CNN_LIB_CREATE_PARAM* p, void* context, cnn_net_model* model,
                             ocr_reg_gpu_outputs outputs) {
  memset(p, 0, sizeof(*p));
  p->input_num = 1;
  p->input_shape[0][0] = 1;
  p->input_shape[0][1] = 3;
  p->input_shape[0][2] = OCR_REG_LINE_H;
  p->input_shape[0][3] = OCR_REG_LINE_W;
  // The row comes from outputs, the column from the output number. Row 1 gives output 0 the pair
  // {-1, 0} and output 1 the pair {-1, 1}; for OCR_REG_GPU_ONE only the first pair of the row is
  // copied.
  static const int32_t kSel[3][2][2] = {{{-1, -1}, {0, 0}}, {{-1, 0}, {-1, 1}}, {{-1, -1}, {0, 0}}};
  p->output_num = outputs == OCR_REG_GPU_ONE ? 1 : 2;
  for (int32_t k = 0; k < p->output_num; ++k) {
    p->output_sel[k][0] = kSel[outputs][k][0];
    p->output_sel[k][1] = kSel[outputs][k][1];
  }
  p->cuda = static_cast<cuda_handle*>(context);
  p->model = model;
}

int32_t OCR_REG_GetMemSize(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs) {
  if (param == nullptr || tabs == nullptr) return OCR_REG_E_NULL;
  if (param->gpu_context == nullptr) return OCR_REG_E_NO_CONTEXT;
  OCR_REG_MODEL_HANDLE* model = param->model;
  if (model == nullptr) return OCR_REG_E_NO_MODEL;
  if (model->create_rec == nullptr) return OCR_REG_E_NULL;
  // Cleared only after the arguments pass. Table 2 then keeps size 0 when the engine wants no
  // device memory, and OCR_REG_Create asks no base of an empty table 2.
  memset(tabs, 0, sizeof(OCR_REG_MEM_TAB32) * OCR_REG_TABLE_NUM_GPU);
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_GPU; ++t) tabs[t].alignment = OCR_REG_ALIGN;
  tabs[0].size = OCR_REG_GPU_TABLE0;
  tabs[0].kind = OCR_REG_MEM_HOST;
  ocr_reg_gpu_fill_create(model->create_rec, param->gpu_context, model->engine_model,
                          OCR_REG_GPU_QUERY);
  CNN_LIB_MEM_TAB eng[CNN_MEM_TAB_NUM];
  memset(eng, 0, sizeof(eng));
  const int32_t st = CNN_LIB_GetMemSize(model->create_rec, eng);
  if (st != OCR_REG_OK) return st;
  uint64_t host = OCR_REG_GPU_HOST_START, device = 0;
  ocr_reg_add_engine_tables(eng, CNN_MEM_TAB_NUM, ocr_reg_gpu_device_entry, &host, &device);
  const uint64_t t1 = OCR_REG_GPU_TABLE1_BASE + host;
  // Both totals run in 64 bits and are checked before the casts, which would cut an oversized
  // total down to a small one.
  if (t1 > UINT32_MAX || device > UINT32_MAX) return OCR_REG_E_ENGINE_FIT;
  tabs[1].size = (uint32_t)t1;
  tabs[1].kind = OCR_REG_MEM_HOST;
  if (device > 0) {
    tabs[2].size = (uint32_t)device;
    tabs[2].kind = OCR_REG_MEM_DEVICE;
  }
  return OCR_REG_OK;
}

// Checks the tables and carves the input before it looks at param, so a table error is reported
// first. *handle is written on success only.
int32_t OCR_REG_Create(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs,
                       OCR_REG_HANDLE** handle) {
  if (tabs == nullptr || handle == nullptr) return OCR_REG_E_NULL;
  for (int32_t t = 0; t < OCR_REG_TABLE_NUM_GPU; ++t) {
    if (tabs[t].size == 0) continue;
    if (tabs[t].base == nullptr) return OCR_REG_E_NO_BASE;
    if (!ocr_reg_aligned(tabs[t].base)) return OCR_REG_E_ALIGN;
  }
  // Covers tables 0 and 1 even at size 0. A null base passes, since zero has no low bits set.
  if (!ocr_reg_aligned(tabs[0].base) || !ocr_reg_aligned(tabs[1].base)) return OCR_REG_E_ALIGN;
  // The handle lies at the base of table 1.
  if (tabs[1].base == nullptr) return OCR_REG_E_NO_BASE;
  if (tabs[1].size < sizeof(OCR_REG_HANDLE)) return OCR_REG_E_NO_FIT;
  auto* h = static_cast<OCR_REG_HANDLE*>(tabs[1].base);
  const uint64_t used = ocr_reg_round128(sizeof(OCR_REG_HANDLE));
  memset(h, 0, (size_t)(used < tabs[1].size ? used : tabs[1].size));
  h->table0 = tabs[0].base;
  ocr_reg_cursor c1 = ocr_reg_cursor_of(tabs[1].base, tabs[1].size);
  // A block that ends inside the rounded handle span leaves the cursor past its end, and the next
  // carve returns null.
  c1.pos += used;
  ocr_reg_cursor c2 = ocr_reg_cursor_of(tabs[2].base, tabs[2].size);
  // Not zeroed, because OCR_REG_Proc fills the planes before each engine run.
  h->input = static_cast<float*>(ocr_reg_carve(&c1, OCR_REG_GPU_FLOATS * sizeof(float), false));
  if (h->input == nullptr) return OCR_REG_E_NO_BASE;

  if (param == nullptr) return OCR_REG_E_NULL;
  if (param->gpu_context == nullptr) return OCR_REG_E_NO_CONTEXT;
  OCR_REG_MODEL_HANDLE* model = param->model;
  if (model == nullptr || model->create_rec == nullptr || model->engine_model == nullptr)
    return OCR_REG_E_NO_MODEL;
  ocr_reg_gpu_fill_create(model->create_rec, param->gpu_context, model->engine_model,
                          model->decode_kind == OCR_REG_KIND_PAIRS ? OCR_REG_GPU_PAIRS
                                                                   : OCR_REG_GPU_ONE);
  CNN_LIB_MEM_TAB eng[CNN_MEM_TAB_NUM];
  memset(eng, 0, sizeof(eng));
  // Asked again because the record now holds the selection for this model's kind, while
  // OCR_REG_GetMemSize asked with OCR_REG_GPU_QUERY.
  int32_t st = CNN_LIB_GetMemSize(model->create_rec, eng);
  if (st != OCR_REG_OK) return st;
  for (int32_t k = 0; k < CNN_MEM_TAB_NUM; ++k) {
    if (eng[k].size == 0) continue;
    const bool device = eng[k].kind == (uint32_t)CNN_MEM_LOC_DEVICE;
    // Host pieces are zeroed; device pieces are not, as memset writes host memory.
    eng[k].base = ocr_reg_carve(device ? &c2 : &c1, eng[k].size, !device);
    if (eng[k].base == nullptr) return OCR_REG_E_ENGINE_FIT;
  }
  st = CNN_LIB_Create(model->create_rec, eng, &h->engine);
  if (st != OCR_REG_OK) return st;
  h->decode_kind = model->decode_kind;
  *handle = h;
  return OCR_REG_OK;
}
