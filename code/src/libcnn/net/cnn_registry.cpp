#include "libcnn/net/cnn_registry.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Operations of a type whose unit is not built yet: sizing already refuses,
// so neither a model query nor a model creation gets past such a layer.
int32_t unbuilt_init_model(const char*, const void*, cnn_layer_desc*, cnn_allocator*, void**) {
  CNN_LOG_STEP("layer type not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
int32_t unbuilt_get_model_memsize(const char*, const void*, cnn_layer_desc*, mem_tab*) {
  CNN_LOG_STEP("layer type not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
int32_t unbuilt_create(cnn_layer*, cnn_allocator*, void**) {
  CNN_LOG_STEP("layer type not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
int32_t unbuilt_get_memsize(cnn_layer*, mem_tab*) {
  CNN_LOG_STEP("layer type not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}
int32_t unbuilt_run(void*, cnn_layer*) {
  CNN_LOG_STEP("layer type not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

const cnn_layer_reg kRegs[] = {
#define CNN_LAYER_BUILT(P, name, in_place, set_config, get_config)                             \
  {name,           CNN_##P##_init_model, CNN_##P##_get_model_memsize, CNN_##P##_create,         \
   CNN_##P##_get_memsize, CNN_##P##_forward, CNN_##P##_reshape, set_config, get_config,          \
   in_place},
#define CNN_LAYER_UNBUILT(name, in_place)                                                      \
  {name,        unbuilt_init_model, unbuilt_get_model_memsize, unbuilt_create,                  \
   unbuilt_get_memsize, unbuilt_run, unbuilt_run, nullptr, nullptr, in_place},
#include "libcnn/layers/cnn_layer_types.def"
};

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

int32_t cnn_registry_is_built(const cnn_layer_reg* reg) {
  return reg != nullptr && reg->get_model_memsize != unbuilt_get_model_memsize;
}
