// Device-to-device copies and clears of a layer on the net's stream when the
// context says one is in use, else on the default stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// The stream the layer's work is queued on (null: the default stream).
qdev::cudaStream_t cnn_layer_stream(const cnn_layer* layer);

// Logged as "stream copy failed" or "default stream copy failed".
int32_t cnn_layer_copy(const cnn_layer* layer, void* dst, const void* src, size_t bytes);

// Clears bytes at dst; a failure is logged as fail_text.
int32_t cnn_layer_clear(const cnn_layer* layer, void* dst, size_t bytes, const char* fail_text);
