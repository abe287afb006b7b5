// The layer registry: every type name the engine knows, with its operations.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_layer_registry {
  int32_t count;
  const cnn_layer_reg* regs;
};

const cnn_layer_registry* cnn_get_layer_registry(void);

// Exact name match; null for a name the engine does not know.
const cnn_layer_reg* cnn_registry_find(const char* type);
