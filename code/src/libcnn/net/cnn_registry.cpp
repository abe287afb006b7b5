/*
 * Builds one constant table of layer operations and looks entries up by type name. A
 * CNN_LAYER_BUILT line in the included list expands to one record, with its P token pasted into
 * the function names. The finder scans that table in order and returns a pointer into static
 * storage, so callers hold it without freeing it.
 */
#include "libcnn/net/cnn_registry.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"

namespace {

const cnn_layer_reg kRegs[] = {
#define CNN_LAYER_BUILT(P, name, in_place, set_config, get_config, defaults) \
  {name,                                                                     \
   CNN_##P##_init_model,                                                     \
   CNN_##P##_get_model_memsize,                                              \
   CNN_##P##_create,                                                         \
   CNN_##P##_get_memsize,                                                    \
   CNN_##P##_forward,                                                        \
   CNN_##P##_reshape,                                                        \
   set_config,                                                               \
   get_config,                                                               \
   in_place},
#include "libcnn/layers/cnn_layer_types.def"
};

// The count is derived from the array, so a layer added to the list needs no second edit here.
const cnn_layer_registry kRegistry = {(int32_t)(sizeof(kRegs) / sizeof(kRegs[0])), kRegs};

}  // namespace

const cnn_layer_registry* cnn_get_layer_registry(void) { return &kRegistry; }

const cnn_layer_reg* cnn_registry_find(const char* type) {
  if (type == nullptr) return nullptr;
  for (int32_t i = 0; i < kRegistry.count; ++i) {
    if (std::strcmp(kRegistry.regs[i].name, type) == 0) return &kRegistry.regs[i];
  }
  return nullptr;
}
