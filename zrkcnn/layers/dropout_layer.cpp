// Dropout layer: the identity at inference. Its tops are its bottoms.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

using namespace zrkcnn_eltnorm;

namespace {

struct DropoutShell : zrkcnn_shell::NoParamsTraits {
  static constexpr uint64_t kBytes = kRecordBytes;
};

using DropoutInstanceShell = zrkcnn_shell::ModelRefTraits<zrkcnn_dropout_reshape>;

}  // namespace

extern "C" {

// Every top becomes the bottom of its index, storage included, so a bottom
// that points at new data (the net's input at each process) is followed.
int32_t zrkcnn_dropout_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 0 || layer->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER) {
    return ZRKCNN_ERR_GRAPH;
  }
  for (int32_t i = 0; i < layer->bottom_count; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
  }
  layer->top_count = layer->bottom_count;
  for (int32_t i = 0; i < layer->bottom_count; ++i) layer->tops[i] = *layer->bottoms[i];
  return 0;
}

ZRKCNN_SHELL_SLOTS(dropout, DropoutShell, DropoutInstanceShell)

int32_t zrkcnn_dropout_forward(void* /*instance_data*/, ZRKCNN_LAYER* /*layer*/) { return 0; }

}  // extern "C"
