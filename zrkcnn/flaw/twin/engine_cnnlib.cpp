// The GPU twin's engine: the CNN_LIB_ entry points of the linked first
// engine, on its 48-byte memory entries and 408 / 272 / 1032-byte records.
#include <string.h>

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "zrkcnn/flaw/twin/flaw_engines.h"

namespace zrkcnn_flaw {
namespace {

constexpr uint32_t kModelType = 1;

// The engine's kind follows from the position alone: entries 0 and 1 get 0, entry 2 gets 1. The
// memset leaves the fields not set here at zero.
void to_engine(const ZRKCNN_FLAW_MEM_TAB in[3], mem_tab out[3]) {
  memset(out, 0, 3 * sizeof(mem_tab));
  for (int i = 0; i < 3; ++i) {
    out[i].size = in[i].size;
    out[i].alignment = in[i].alignment;
    out[i].base = in[i].base;
    out[i].kind = i == 2 ? 1 : 0;
  }
}

// Copies only what a query answers; the base pointers in the caller's table stay as they were.
void from_engine(const mem_tab in[3], ZRKCNN_FLAW_MEM_TAB out[3]) {
  for (int i = 0; i < 3; ++i) {
    out[i].size = in[i].size;
    out[i].alignment = in[i].alignment;
  }
}

// Used by both mem_size and create, so the same request gives the same record and the sizes asked
// for belong to the net that is then built. A null gpu_context is passed on as null.
CNN_LIB_CREATE_PARAM create_record(const ZRKCNN_FLAW_NET_REQ* req) {
  CNN_LIB_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.input_num = 1;
  p.input_shape[0][0] = req->batch;
  p.input_shape[0][1] = req->channels;
  p.input_shape[0][2] = req->height;
  p.input_shape[0][3] = req->width;
  p.output_num = 1;
  p.output_sel[0][0] = engine_output_layer(req->output_layer);
  p.output_sel[0][1] = -1;
  p.cuda = (cuda_handle*)req->gpu_context;
  p.model = (cnn_net_model*)req->model;
  return p;
}

int32_t model_mem_size(const void* data, uint32_t length, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  const CNN_LIB_MODEL m = {data, length, kModelType};
  mem_tab t[3] = {};
  const int32_t s = CNN_LIB_GetModelMemSizeImpl(&m, t);
  // The caller's table is changed only when the engine returns 1, its success value.
  if (s == 1) from_engine(t, tab);
  return s;
}

int32_t create_model(const void* data, uint32_t length, const ZRKCNN_FLAW_MEM_TAB tab[3],
                     void** model) {
  const CNN_LIB_MODEL m = {data, length, kModelType};
  mem_tab t[3];
  to_engine(tab, t);
  cnn_net_model* h = nullptr;
  const int32_t s = CNN_LIB_CreateModelImpl(&m, t, &h);
  // The typed local keeps a failed call from touching *model.
  if (s == 1) *model = h;
  return s;
}

int32_t mem_size(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  const CNN_LIB_CREATE_PARAM p = create_record(req);
  mem_tab t[3] = {};
  const int32_t s = CNN_LIB_GetMemSizeImpl(&p, t);
  if (s == 1) from_engine(t, tab);
  return s;
}

int32_t create(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_MEM_TAB tab[3],
               void** instance) {
  const CNN_LIB_CREATE_PARAM p = create_record(req);
  mem_tab t[3];
  to_engine(tab, t);
  // The engine writes straight into the caller's pointer here, so on failure its content is
  // whatever the engine left.
  return CNN_LIB_CreateImpl(&p, t, (cnn_net**)instance);
}

// Describes one unsigned 8-bit input in n, c, h, w order, runs the net up to last_layer and
// reports the first output. On failure out is left untouched.
int32_t process(void* instance, const ZRKCNN_FLAW_NET_IN* in, int32_t last_layer,
                ZRKCNN_FLAW_NET_OUT* out) {
  CNN_LIB_PROC_IN pin;
  memset(&pin, 0, sizeof(pin));
  pin.blob_num = 1;
  pin.blobs[0].shape[0] = in->n;
  pin.blobs[0].shape[1] = in->c;
  pin.blobs[0].shape[2] = in->h;
  pin.blobs[0].shape[3] = in->w;
  pin.blobs[0].kind = CNN_LIB_BLOB_U8;
  // The engine's field is not const, hence the cast.
  pin.blobs[0].data = (void*)in->data;
  pin.last_layer = last_layer;
  CNN_LIB_PROC_OUT pout;
  memset(&pout, 0, sizeof(pout));
  const int32_t s = CNN_LIB_Process((cnn_net*)instance, 0, &pin, CNN_LIB_PROC_IN_SIZE, &pout,
                                    CNN_LIB_PROC_OUT_SIZE);
  if (s != 1) return s;
  // Only blob 0 is read, which matches the single output selected in create_record.
  const CNN_LIB_BLOB& b = pout.blobs[0];
  out->n = (uint32_t)b.shape[0];
  out->c = (uint32_t)b.shape[1];
  out->h = (uint32_t)b.shape[2];
  out->w = (uint32_t)b.shape[3];
  // The floats are not copied: out->data points at the blob the engine returned, and nothing here
  // frees it.
  out->data = (const float*)b.data;
  return 1;
}

int32_t get_config(void* instance, void* list, int32_t size) {
  return CNN_LIB_GetConfig((cnn_net*)instance, list, size);
}

int32_t set_config(void* instance, void* list, int32_t size) {
  return CNN_LIB_SetConfig((cnn_net*)instance, list, size);
}

// Instances and models are released through different calls, so the two pointers must not be
// swapped.
int32_t release_instance(void* instance) { return ZNANN_Release(instance); }

int32_t release_model(void* model) { return CNN_LIB_Release((cnn_net_model*)model); }

// The initialisers are positional and must keep the member order of engine_ops.
const engine_ops kOps = {"CNN_LIB", true, model_mem_size, create_model, mem_size,        create,
                         process,    get_config,     set_config,   release_instance, release_model};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and is not freed.
const engine_ops* cnnlib_engine() { return &kOps; }

}  // namespace zrkcnn_flaw
