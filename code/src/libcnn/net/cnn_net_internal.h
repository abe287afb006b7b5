// The net's own records: what the model and an instance hold. Only the net's
// units and its tests read them.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_net.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

enum : uint32_t {
  CNN_NET_MODEL_MAGIC = 0x4C444D43u,  // "CMDL"
  CNN_NET_MAGIC = 0x54454E43u,        // "CNET"
};

// Work space of the convolutions when the net has none.
constexpr uint64_t CNN_NET_DEFAULT_WORKSPACE = 0xF00000;

inline uint64_t cnn_round128(uint64_t bytes) {
  return bytes > UINT64_MAX - 127 ? UINT64_MAX & ~uint64_t(127) : (bytes + 127) & ~uint64_t(127);
}

// Sums that stop at UINT64_MAX instead of wrapping.
inline uint64_t cnn_add_sat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct cnn_net_model {
  uint32_t magic;
  int32_t model_type;
  int32_t layer_num;
  int32_t input_num;  // outputs of the Input layer
  // Told apart from every other model made in this process, those made
  // later in the same blocks included.
  uint64_t generation;
  cnn_layer_desc* descs;
  // Input preparation the model asks for.
  float scale;
  int32_t mean_kind;  // 0 none, 1 per channel, 2 mean file
  cnn_blob mean;      // fp32, device data
  int32_t is_3d_net;
  int32_t hw_type;
  int32_t zip_support;
  int32_t net_pad[3];  // pad_h, pad_w, pad_l of the zipped layout
  void* scratch;
  uint64_t scratch_size;
  const uint8_t* image;  // the model's own copy of the plain image
  uint64_t image_size;
  void* device;  // the device block the model was carved from
  uint64_t device_size;
};

// Where one layer's device region lies and what its outputs may hold.
struct cnn_net_layer_plan {
  uint64_t offset;  // in the device block
  uint64_t size;
  uint64_t out_cap[CNN_MAX_OUTPUT_BLOBS];  // bytes carved behind each output
  int32_t last_use;  // index of the last layer that reads this region
  int32_t live;
  int32_t next;  // next live region by offset while planning, -1 at the end
};

struct cnn_net_out_slot {
  int32_t layer;
  int32_t output;
  float* host;  // fp32 copy in the output block
  uint64_t cap;
};

struct cnn_net {
  uint32_t magic;
  const cnn_net_model* model;
  uint64_t model_generation;  // of the model the instance was made from
  int32_t layer_num;
  cnn_layer* layers;
  cnn_net_layer_plan* plan;
  cuda_handle* cuda;
  int32_t own_cuda;   // 1 when the context was laid in this instance's memory
  int32_t vec_align;  // 2 with tensor cores (capability 7.2 or more), else 0
  int32_t has_stream;         // the context's stream flag, taken per process call
  qdev::cudaStream_t stream;  // the context's stream, taken per process call
  int32_t zip_flag;
  // Net inputs as created: the largest each process call may bring.
  int32_t input_num;
  int32_t input_ndims[CNN_NET_MAX_INPUTS];
  int32_t input_shape[CNN_NET_MAX_INPUTS][5];
  uint64_t input_f32_bytes[CNN_NET_MAX_INPUTS];
  void* input_f32[CNN_NET_MAX_INPUTS];  // device, fp32 (the Input layer's outputs)
  void* input_u8[CNN_NET_MAX_INPUTS];   // device, 8-bit samples on their way
  // YUV input: conversion room (device: input then output planes) and host planes.
  int32_t yuv;
  void* yuv_device;
  uint64_t yuv_device_size;
  void* yuv_host;
  uint64_t yuv_host_size;
  // Convolution work space.
  void* workspace;
  uint64_t workspace_size;
  int32_t out_num;
  cnn_net_out_slot out[CNN_NET_MAX_OUTPUTS];
};

// Model and instance from the handles the interfaces pass around.
inline bool cnn_net_model_ok(const cnn_net_model* m) {
  return m != nullptr && m->magic == CNN_NET_MODEL_MAGIC;
}
inline bool cnn_net_ok(const cnn_net* n) { return n != nullptr && n->magic == CNN_NET_MAGIC; }
// The instance's model is live and is still the one it was made from, not a
// later one made in the blocks of a released one.
inline bool cnn_net_model_current(const cnn_net* n) {
  return cnn_net_model_ok(n->model) && n->model->generation == n->model_generation;
}

// Allocators over three granted entries; a null base with a non-zero size is
// 0x80000002, a base off the 128-byte grid 0x80000003.
int32_t cnn_net_blocks_from_tabs(const mem_tab tab[3], cnn_allocator alloc[3]);

// Compute capability of the current device as major * 10 + minor.
int32_t cnn_net_capability(int32_t* capability);
// hw_type of the layer descriptions: 2 with tensor cores, else 0.
int32_t cnn_net_hw_type(int32_t* hw_type);

// A copy by the stream rule: on the instance's stream and synchronised when
// it has one, else blocking on the default stream.
int32_t cnn_net_copy(const cnn_net* net, void* dst, const void* src, uint64_t bytes,
                     qdev::cudaMemcpyKind kind);
qdev::cudaStream_t cnn_net_stream(const cnn_net* net);

// Runs layer i's reshape, then checks its outputs against what was carved
// behind them (0x80000003 when one grew past it).
int32_t cnn_net_reshape_layer(cnn_net* net, int32_t i);

// Where the values of output `output` of `layer` are: the layer that wrote
// them decides (a Dropout hands its input's data on). It may
// leave them in host data only, or hold 32-bit integers there.
struct cnn_net_out_source {
  bool host;
  bool int32;
};
cnn_net_out_source cnn_net_output_source(const cnn_layer* layers, int32_t layer_num,
                                         int32_t layer, int32_t output);

// Selected outputs are given back as fp32 copies: an int8 or fp16 output
// holding values has none (0x86004E21); 32-bit integers are converted.
// Asked by instance sizing and creation at the created shapes and by every
// process.
int32_t cnn_net_output_limits(const cnn_blob& b, const cnn_net_out_source& src);

// Input stage: the caller's inputs into the Input layer's outputs.
int32_t cnn_net_input_stage(cnn_net* net, const cnn_lib_input_desc* inputs, int32_t input_num);
