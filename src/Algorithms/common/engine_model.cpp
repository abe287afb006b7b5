/*
 * Wraps the engine's two-step creation in calls that return a status: the engine first states its
 * memory needs in a table, the table is granted, and only then is the object created in it.
 * zrk_engine_device fills in the allocator and context that zrk_engine_create_net reads from its
 * device argument, and Load builds the model such a net is made on. Each sequence stops at the
 * first failing step, and blocks granted by then stay with the owner of the table, which has to
 * free them.
 */
#include "src/Algorithms/common/engine_model.h"

#include <string.h>

#include <new>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/include/tql_algo_status.h"

namespace {

constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;

#if ZRK_WITH_CUDA
int32_t context_size(uint64_t* bytes, uint32_t* alignment) {
  ZRK_MEM_TAB t;
  memset(&t, 0, sizeof(t));
  const int32_t st = ZRKCUDA_GetMemSize(&t);
  if (st != 0) return st;
  *bytes = t.size;
  *alignment = t.alignment;
  return 0;
}

int32_t context_create(void* block, uint64_t bytes, void** context) {
  ZRK_MEM_TAB t;
  memset(&t, 0, sizeof(t));
  t.size = bytes;
  t.alignment = ZRK_MEM_ALIGN;
  t.base = block;
  t.space = ZRK_MEM_HOST;
  ZRKCUDA_CONTEXT* c = nullptr;
  // A failed create still names the block; only success hands it out.
  const int32_t st = ZRKCUDA_Create(&t, &c);
  if (st != 0) return st;
  *context = c;
  return 0;
}

void context_release(void* context) { ZRKCUDA_Destroy(static_cast<ZRKCUDA_CONTEXT*>(context)); }

const TQL_DeviceContextKind kEngineContext = {context_size, context_create, context_release};
#endif

}  // namespace

int32_t zrk_engine_device(CTQL_DeviceContext* holder, bool with_context, ZrkEngineDevice* out) {
  if (!out) return TQL_ALGO_E_ARG;
  *out = ZrkEngineDevice{};
#if ZRK_WITH_CUDA
  if (!holder) return out->status = TQL_ALGO_E_NO_DEVICE;
  out->memory = holder->Allocator();
  if (with_context) {
    void* context = nullptr;
    const int32_t st = holder->Context(&kEngineContext, &context);
    if (st != 0) return out->status = st;
    out->context = static_cast<ZRKCUDA_CONTEXT*>(context);
  }
#else
  (void)holder;
  (void)with_context;
#endif
  return 0;
}

int32_t zrk_engine_create_net(ZRKCNN_MODEL* model, const ZRKCNN_OUTPUT_REQ* outputs,
                              int32_t output_count, int32_t threads, ZRKTHREAD_HANDLE pool,
                              const ZrkEngineDevice& device, ZRK_MEM_TAB* tab, bool* granted,
                              ZRKCNN_NET** net, ZRKCNN_INPUT_SHAPE* shape) {
  ZRKCNN_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  for (int32_t i = 0; i < output_count; ++i) p.outputs[i] = outputs[i];
  p.output_count = output_count;
  p.gpu_context = device.context;
  p.model = model;
  p.thread_count = threads < 1 ? 1 : threads;
  p.pool = pool;
  int32_t st = ZRKCNN_GetMemSize(&p, tab);
  if (st != 0) return st;
  // From here the table holds blocks, so the flag is raised before the create can fail. The caller
  // then knows to free them even when no net was made.
  if (TQL_GrantEngineTable(tab, ZRK_MEM_TAB_COUNT, device.memory) != 0) return kNoMemory;
  *granted = true;
  ZRKCNN_NET* made = nullptr;
  st = ZRKCNN_Create(&p, tab, &made);
  if (st != 0) return st;
  *net = made;
  // The net is already handed out at this point, so a failing shape query returns an error with
  // *net set.
  return zrkcnn_get_input_shape(made, shape);
}

// A model dropped by Load before its grant has granted_ false and frees nothing. memory_ has to be
// the allocator the grant used.
ZrkRetrievalModel::~ZrkRetrievalModel() {
  if (granted_) TQL_FreeEngineTable(tab_, ZRK_MEM_TAB_COUNT, memory_);
}

int32_t ZrkRetrievalModel::Load(const std::vector<uint8_t>& bytes,
                                std::unique_ptr<ZrkRetrievalModel>* out,
                                const TQL_DeviceAllocator* memory) {
  std::unique_ptr<ZrkRetrievalModel> m(new (std::nothrow) ZrkRetrievalModel);
  if (!m) return kNoMemory;
  m->memory_ = memory;
  if (TQL_KeepModelBytes(bytes, &m->bytes_) != 0) return kNoMemory;
  memset(m->tab_, 0, sizeof(m->tab_));
  // buf_ points into bytes_, the object's own copy, so bytes_ must not be resized while buf_ is in
  // use.
  m->buf_.data = m->bytes_.data();
  m->buf_.length = m->bytes_.size();
  int32_t st = ZRKCNN_GetModelMemSize(&m->buf_, m->tab_);
  if (st != 0) return st;
  st = TQL_GrantEngineTable(m->tab_, ZRK_MEM_TAB_COUNT, memory);
  // Whatever the grant returned, callers see the one out-of-memory status.
  if (st != 0) return kNoMemory;
  m->granted_ = true;
  st = ZRKCNN_CreateModel(&m->buf_, m->tab_, &m->model_);
  if (st != 0) return st;
  *out = std::move(m);
  return 0;
}
