// The CPU twin's engine: the ZNANN_ calls of the outside CPU engine library
// (eight 48-byte entries per table, of which [0] to [2] are used). Without a
// GPU context the engine lays its own.
#include <string.h>

#include "libcnn/interface/znann_lib_interface.h"
#include "zrkcnn/flaw/twin/flaw_engines.h"

namespace zrkcnn_flaw {
namespace {

constexpr uint32_t kModelType = 1;

// The engine takes the full array, so all of it is cleared and the entries from 3 on go in as
// zeros. Entry 2 gets kind 1, the two before it kind 0.
void to_engine(const ZRKCNN_FLAW_MEM_TAB in[3], mem_tab out[ZNANN_MEM_TAB_NUM]) {
  memset(out, 0, ZNANN_MEM_TAB_NUM * sizeof(mem_tab));
  for (int i = 0; i < 3; ++i) {
    out[i].size = in[i].size;
    out[i].alignment = in[i].alignment;
    out[i].base = in[i].base;
    out[i].kind = i == 2 ? 1 : 0;
  }
}

// Entries from 3 on are dropped, and the caller's base pointers are not touched.
void from_engine(const mem_tab in[ZNANN_MEM_TAB_NUM], ZRKCNN_FLAW_MEM_TAB out[3]) {
  for (int i = 0; i < 3; ++i) {
    out[i].size = in[i].size;
    out[i].alignment = in[i].alignment;
  }
}

// The record borrows the model bytes, so they must stay in place during the call that receives it.
ZNANN_MODEL_PARAM model_record(const void* data, uint32_t length) {
  ZNANN_MODEL_PARAM m;
  memset(&m, 0, sizeof(m));
  m.size = length;
  m.data = data;
  m.model_type = kModelType;
  return m;
}

// Serves both the create record, where data is null because only the shape matters, and the real
// input of process.
void fill_blob(ZNANN_BLOB_DESC* d, int32_t n, int32_t c, int32_t h, int32_t w, const void* data) {
  memset(d, 0, sizeof(*d));
  d->ndims = 4;
  d->dims[0] = n;
  d->dims[1] = c;
  d->dims[2] = h;
  d->dims[3] = w;
  // size repeats dims: an input of 2, 3, 64, 64 puts the same four numbers in both arrays.
  for (int i = 0; i < 4; ++i) d->size[i] = d->dims[i];
  d->data_type = ZNANN_TYPE_U8;
  d->mem_kind = ZNANN_MEM_HOST;
  d->format = ZNANN_FORMAT_PLANAR;
  d->data = const_cast<void*>(data);
}

// mem_size and create both build their record here, so for the same request the memory queried
// fits the net created.
void create_record(const ZRKCNN_FLAW_NET_REQ* req, ZNANN_CREATE_PARAM* p) {
  memset(p, 0, sizeof(*p));
  p->input_num = 1;
  fill_blob(&p->inputs[0], req->batch, req->channels, req->height, req->width, nullptr);
  p->output_num = 1;
  p->output_sel[0][0] = engine_output_layer(req->output_layer);
  p->output_sel[0][1] = -1;
  p->item_num = 1;
  p->items[0].kind = ZNANN_ITEM_MODEL;
  p->items[0].ptr = req->model;
  // The context is added as a second item only when there is one; otherwise item_num stays 1 and
  // the engine sees just the model.
  if (req->gpu_context) {
    p->items[1].kind = ZNANN_ITEM_GPU_CONTEXT;
    p->items[1].ptr = req->gpu_context;
    p->item_num = 2;
  }
}

int32_t model_mem_size(const void* data, uint32_t length, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  const ZNANN_MODEL_PARAM m = model_record(data, length);
  // The table starts zeroed and is copied back only on status 1, so a failed query leaves the
  // caller's entries alone.
  mem_tab t[ZNANN_MEM_TAB_NUM] = {};
  const int32_t s = ZNANN_GetModelMemSize(&m, t);
  if (s == 1) from_engine(t, tab);
  return s;
}

int32_t create_model(const void* data, uint32_t length, const ZRKCNN_FLAW_MEM_TAB tab[3],
                     void** model) {
  const ZNANN_MODEL_PARAM m = model_record(data, length);
  mem_tab t[ZNANN_MEM_TAB_NUM];
  to_engine(tab, t);
  // The engine writes the handle directly into *model, and its status is returned as it is.
  return ZNANN_CreateModel(&m, t, model);
}

int32_t mem_size(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  ZNANN_CREATE_PARAM p;
  create_record(req, &p);
  mem_tab t[ZNANN_MEM_TAB_NUM] = {};
  const int32_t s = ZNANN_GetMemSize(&p, t);
  if (s == 1) from_engine(t, tab);
  return s;
}

int32_t create(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_MEM_TAB tab[3],
               void** instance) {
  ZNANN_CREATE_PARAM p;
  create_record(req, &p);
  mem_tab t[ZNANN_MEM_TAB_NUM];
  // Fills all the entries of t, which is declared without an initialiser.
  to_engine(tab, t);
  return ZNANN_Create(&p, t, instance);
}

// Builds a host input blob from in, runs the net up to last_layer and translates the first output
// blob. Any status but 1 is returned before out is written.
int32_t process(void* instance, const ZRKCNN_FLAW_NET_IN* in, int32_t last_layer,
                ZRKCNN_FLAW_NET_OUT* out) {
  ZNANN_PROC_IN pin;
  ZNANN_PROC_OUT pout;
  memset(&pin, 0, sizeof(pin));
  pin.blob_num = 1;
  fill_blob(&pin.blobs[0], in->n, in->c, in->h, in->w, in->data);
  pin.last_layer = last_layer;
  memset(&pout, 0, sizeof(pout));
  const int32_t s = ZNANN_Process(instance, 0, &pin, ZNANN_PROC_IN_SIZE, &pout,
                                  ZNANN_PROC_OUT_SIZE);
  if (s != 1) return s;
  // create_record asks for one output, so blob 0 is the only one read.
  const ZNANN_OUT_DESC& b = pout.blobs[0];
  out->n = (uint32_t)b.dims[0];
  out->c = (uint32_t)b.dims[1];
  out->h = (uint32_t)b.dims[2];
  out->w = (uint32_t)b.dims[3];
  // Hands out the engine's own pointer without copying the floats, so the caller must not free it.
  out->data = (const float*)b.data;
  return 1;
}

int32_t get_config(void* instance, void* list, int32_t size) {
  return ZNANN_GetConfig(instance, list, size);
}

int32_t set_config(void* instance, void* list, int32_t size) {
  return ZNANN_SetConfig(instance, list, size);
}

// Takes a handle from create, whereas release_model below takes one from create_model.
int32_t release_instance(void* instance) { return ZNANN_Release(instance); }

int32_t release_model(void* model) { return ZNANN_ReleaseModel(model); }

// Positional like the members of engine_ops, so a reordering there has to be repeated here.
const engine_ops kOps = {"ZNANN", false, model_mem_size, create_model, mem_size,         create,
                         process,    get_config,     set_config,   release_instance, release_model};

}  // namespace

// Returns the address of a static table, which callers share and do not free.
const engine_ops* znann_engine() { return &kOps; }

}  // namespace zrkcnn_flaw
