// The first CNN engine's net: a model built once from a model file inside
// three caller blocks, and instances of it, each inside three more blocks.
// Both call interfaces (the CNN_LIB_ records and the ZNANN_ records) turn
// their records into the requests below and call these routines.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

enum {
  CNN_NET_MAX_INPUTS = 8,    // net inputs (outputs of the Input layer)
  CNN_NET_MAX_OUTPUTS = 32,  // blobs of one output record
  CNN_NET_MAX_LAYERS = 4096,
};

// Model types the engine builds: 1, 3 and 11 (the GPU interfaces), 30 (the
// outside CPU engine's interface).
enum {
  CNN_MODEL_TYPE_1 = 1,
  CNN_MODEL_TYPE_3 = 3,
  CNN_MODEL_TYPE_11 = 11,
  CNN_MODEL_TYPE_DLA = 12,
  CNN_MODEL_TYPE_ZNANN = 30,
};

// Where an input's data lies, and its pixel layout.
enum {
  CNN_INPUT_MEM_HOST = 0,
  CNN_INPUT_MEM_DEVICE = 3,
};
enum {
  CNN_INPUT_U8 = 0,    // 8-bit samples
  CNN_INPUT_FLT32 = 1, // 32-bit floats
};
enum {
  CNN_PIXEL_PLANAR = 0,
  CNN_PIXEL_NV12 = 3,
  CNN_PIXEL_I420 = 4,
  CNN_PIXEL_NV21 = 6,
};

// One net input of a process call. shape is n, c, h, w (n, c, l, h, w for 5
// dimensions). A YUV input (NV12, I420, NV21; first input only, 8-bit) gives
// h x w pixels per image and turns into three 8-bit planes B, G, R.
struct cnn_lib_input_desc {
  int32_t ndims;
  int32_t shape[5];
  int32_t data_type;     // CNN_INPUT_U8 / CNN_INPUT_FLT32
  int32_t mem_location;  // CNN_INPUT_MEM_HOST / CNN_INPUT_MEM_DEVICE
  int32_t pixel_format;  // CNN_PIXEL_*
  int32_t reserved;
  void* data;
};

// One blob of a process call's result: fp32 host data in the instance's
// output block, valid until the next process call.
struct cnn_net_output {
  int32_t ndims;
  int32_t shape[5];
  float* data;
};

// ---------------------------------------------------------------- model
struct cnn_net_model;

// The model file as the caller gives it.
struct cnn_net_model_src {
  const void* data;
  uint64_t length;
  int32_t model_type;
};

// Three entries [0] host, [1] host, [2] device (sizes, alignments, location).
int32_t CNN_NET_get_model_memsize(const cnn_net_model_src* src, mem_tab tab[3]);
// tab: the same entries with bases. The model keeps no pointer into src.
int32_t CNN_NET_create_model(const cnn_net_model_src* src, const mem_tab tab[3],
                             cnn_net_model** model);
int32_t CNN_NET_model_valid(const cnn_net_model* model);
// Ends the model (its memory stays the caller's): every later use of the
// handle is refused. Not a live model: 0x80000003 and nothing written.
int32_t CNN_NET_release_model(cnn_net_model* model);
int32_t CNN_NET_model_type(const cnn_net_model* model);
int32_t CNN_NET_model_layer_num(const cnn_net_model* model);
int32_t CNN_NET_model_input_num(const cnn_net_model* model);

// ---------------------------------------------------------------- instance
struct cnn_net;

// What one instance is built for. Inputs give the largest shapes a process
// call may bring (by fp32 bytes). An output selector is (layer, output): a
// negative layer counts from the end (-1 the last layer), output -1 means
// every output of that layer. No selector at all means (-1, -1).
struct cnn_net_create_req {
  const cnn_net_model* model;
  cuda_handle* cuda;  // the GPU context; null lays one in the instance's memory
  int32_t input_num;
  int32_t input_ndims[CNN_NET_MAX_INPUTS];
  int32_t input_shape[CNN_NET_MAX_INPUTS][5];
  int32_t input_pixel_format;  // of input 0: CNN_PIXEL_* (YUV reserves conversion room)
  int32_t output_num;
  int32_t output_sel[CNN_NET_MAX_OUTPUTS][2];
};

// Entries [0] host (records), [1] host (output copies), [2] device.
int32_t CNN_NET_get_memsize(const cnn_net_create_req* req, mem_tab tab[3]);
int32_t CNN_NET_create(const cnn_net_create_req* req, const mem_tab tab[3], cnn_net** net);

// Runs layers 0 to last_layer (negative counts from the end; -1 the whole
// net) on the inputs and writes the selected outputs (fp32 host copies).
int32_t CNN_NET_process(cnn_net* net, const cnn_lib_input_desc* inputs, int32_t input_num,
                        int32_t last_layer, cnn_net_output* outputs, int32_t output_cap,
                        int32_t* output_num);

// Gives back the handles of a GPU context laid in the instance's memory; the
// blocks stay the caller's. The instance is unusable afterwards.
int32_t CNN_NET_release(cnn_net* net);

int32_t CNN_NET_valid(const cnn_net* net);
// 1 when ctx is a live GPU context. The tag lies at the context's end: a
// model or instance handle is told by its leading tag before that is read.
int32_t CNN_NET_cuda_valid(const cuda_handle* ctx);
int32_t CNN_NET_layer_num(const cnn_net* net);
cnn_layer* CNN_NET_layer(cnn_net* net, int32_t index);
cuda_handle* CNN_NET_cuda(cnn_net* net);

// ---------------------------------------------------------------- configuration
// The item list of CNN_LIB_GetConfig / CNN_LIB_SetConfig.
struct cnn_lib_config_item;
int32_t CNN_NET_set_config(cnn_net* net, const cnn_lib_config_item* items, int32_t count);
int32_t CNN_NET_get_config(cnn_net* net, const cnn_lib_config_item* items, int32_t count);

// ---------------------------------------------------------------- model-creation steps
// Each layer's next_type: the type of the first layer that reads its outputs
// (null when none does).
int32_t CNN_NET_set_layer_next_types(cnn_net_model* model);
// Pads of the zipped input layout (none in this build: zip is unsupported).
int32_t CNN_NET_set_net_pad(cnn_net_model* model);
// Whether the net may run on the zipped layout; always 0 here.
extern "C" int32_t CNN_NET_EX_support_zip(cnn_net_model* net, int32_t* ret);

// Instance-creation steps named by the layer protocol.
int32_t net_get_instance_mem_size(cnn_net* net, uint64_t* workspace);
int32_t CNN_NET_predict_cudnnOptimalAlgo(cnn_net* net);
int32_t net_forward(cnn_net* net, int32_t last_layer);
