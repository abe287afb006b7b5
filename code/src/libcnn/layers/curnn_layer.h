// Curnn: records and the dnn-library set-up shared by its slots.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

struct curnn_model {
  int32_t hidden_states;
  int32_t num_layers;
  int32_t bidirectional;
  int32_t mode;
  int32_t dropout;
  cnn_blob params[2];  // the weight space, split over num_layers blobs
};

struct curnn_instance {
  curnn_model* model;
  void* work;
  uint64_t work_size;
  float* hx;
  float* cx;
  int32_t* dev_lengths;  // B lengths on the device
  int32_t* lengths;      // the same on the host
  int32_t cap_T, cap_B;  // the shapes the buffers were carved for
  uint64_t weight_size;
};

// Sets the context's dropout, RNN, sequence-data and state descriptors for
// (T, B, I) with every length T (lengths: B host ints), and reports the
// weight-space size. 1 or the dnn library's status.
int32_t curnn_describe(cuda_handle* ctx, const curnn_model* m, int32_t T, int32_t B, int32_t I,
                       const int32_t* lengths, uint64_t* weight_size);

// Work-space bytes of an inference over the described sequences.
int32_t curnn_work_size(cuda_handle* ctx, uint64_t* bytes);

// 1 when the dnn library places every matrix where the packed layout has it
// (per pseudo-layer, input then recurrent rows of gates i, f, g, o), else
// 0x80000031.
int32_t curnn_check_layout(cuda_handle* ctx, const curnn_model* m, int32_t I, const void* weights,
                           uint64_t weight_size);
