// Handle checks of the entry points: a handle is its tag. Builds write the tag
// last and destroy clears it, so a failed, destroyed or zeroed handle and a
// handle of the other kind are all refused before anything is read or written.
#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

extern "C" {

int32_t zrkcnn_check_model_handle(const ZRKCNN_MODEL* model) {
  if (!model) return ZRKCNN_ERR_NULL;
  return zrk_check_tag(model->tag, ZRKCNN_MODEL_TAG) == 0 ? 0 : ZRKCNN_ERR_RECORD;
}

int32_t zrkcnn_check_net_handle(const ZRKCNN_NET* net) {
  if (!net) return ZRKCNN_ERR_NULL;
  if (zrk_check_tag(net->tag, ZRKCNN_NET_TAG) != 0) return ZRKCNN_ERR_RECORD;
  return zrkcnn_check_model_handle(net->model) == 0 ? 0 : ZRKCNN_ERR_RECORD;
}

}  // extern "C"
