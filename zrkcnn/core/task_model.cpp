// Model calls of the task modules: the file's subtype is checked before the
// engine reads the whole model.
#include <string.h>

#include "zrkcnn/core/zrkcnn.h"

namespace {

// Guards the engine's model calls with a caller-supplied accept function: sizing and creation both
// read the model info first and stop with ZRKCNN_ERR_SUBTYPE if the subtype is refused. Two
// helpers serve the steps after that, filling net creation parameters and reading one integer from
// the model's configuration.
int32_t read_subtype(ZRKCNN_MODEL_BUF* buf, bool (*accept)(int32_t), int32_t* subtype) {
  ZRKCNN_MODEL_INFO info;
  memset(&info, 0, sizeof(info));
  const int32_t s = ZRKCNN_GetModelInfo(buf, &info);
  if (s != 0) return s;
  if (!accept(info.subtype)) return ZRKCNN_ERR_SUBTYPE;
  *subtype = info.subtype;
  return 0;
}

}  // namespace

int32_t zrkcnn_task_model_mem_size(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                   bool (*accept)(int32_t subtype)) {
  if (!buf || !tab || !accept) return ZRKCNN_ERR_NULL;
  int32_t subtype = 0;
  int32_t s = read_subtype(buf, accept, &subtype);
  if (s != 0) return s;
  s = ZRKCNN_GetModelMemSize(buf, tab);
  // Recorded only after sizing succeeded, so a refused subtype is never stored here.
  if (s == 0) buf->subtype = subtype;
  return s;
}

int32_t zrkcnn_task_create_model(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8], ZRKCNN_MODEL** model,
                                 bool (*accept)(int32_t subtype)) {
  if (!buf || !tab || !model || !accept) return ZRKCNN_ERR_NULL;
  int32_t subtype = 0;
  // Reads the subtype from the buffer again instead of relying on buf->subtype, so the check holds
  // without an earlier size query.
  const int32_t s = read_subtype(buf, accept, &subtype);
  if (s != 0) return s;
  return ZRKCNN_CreateModel(buf, tab, model);
}

ZRKCNN_CREATE_PARAM zrkcnn_task_net_param(ZRKCUDA_CONTEXT* gpu_context, ZRKCNN_MODEL* model,
                                          int32_t thread_count, ZRKTHREAD_HANDLE pool) {
  ZRKCNN_CREATE_PARAM n;
  // Fields not assigned below stay zero.
  memset(&n, 0, sizeof(n));
  n.outputs[0] = ZRKCNN_OUTPUT_REQ{-1, 0};
  n.output_count = 1;
  n.gpu_context = gpu_context;
  n.model = model;
  n.thread_count = thread_count;
  n.pool = pool;
  return n;
}

// Only the first of the two integers is handed on. On failure *value keeps its old content; value
// itself must not be null.
int32_t zrkcnn_model_config_i32(ZRKCNN_MODEL* model, int32_t type, int32_t* value) {
  int32_t rec[2] = {0, 0};
  const int32_t s = ZRKCNN_GetConfig(model, type, rec, sizeof(rec));
  if (s == 0) *value = rec[0];
  return s;
}
