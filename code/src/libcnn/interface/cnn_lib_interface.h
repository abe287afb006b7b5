// The first CNN engine's entry points on its own records: three 48-byte
// memory entries per phase ([0] host, [1] host output copies, [2] device),
// the 408-byte create record, the 272 / 1032-byte process records and the
// configuration item list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_net.h"
#include "libcnn/net/cnn_types.h"

// The model file: data, its length, the model type (1, 3, 11; 30 for the
// outside CPU engine's interface).
struct CNN_LIB_MODEL {
  const void* data;
  uint32_t length;
  uint32_t model_type;
};
static_assert(sizeof(CNN_LIB_MODEL) == 16, "CNN_LIB_MODEL layout");
static_assert(offsetof(CNN_LIB_MODEL, length) == 8, "CNN_LIB_MODEL layout");
static_assert(offsetof(CNN_LIB_MODEL, model_type) == 12, "CNN_LIB_MODEL layout");

enum {
  CNN_LIB_MAX_INPUTS = 8,
  CNN_LIB_MAX_OUTPUTS = 32,
  CNN_LIB_PROC_IN_SIZE = 272,
  CNN_LIB_PROC_OUT_SIZE = 1032,
  CNN_LIB_CONFIG_SIZE = 30408,
  CNN_LIB_CONFIG_MAX_ITEMS = 200,
  CNN_LIB_LAYER_INFO_SIZE = 4080,
  CNN_LIB_LAYER_INFO_MAX = 200,
  CNN_LIB_PRE_PARAM_SIZE = 100,
  CNN_LIB_TOPOLOGY_SIZE = 64,
};

// Instance request: input shapes n, c, h, w; output selectors (layer,
// output), layer -1 = the last layer, output -1 = all its outputs.
struct CNN_LIB_CREATE_PARAM {
  int32_t input_num;
  int32_t input_shape[CNN_LIB_MAX_INPUTS][4];
  int32_t output_num;
  int32_t output_sel[CNN_LIB_MAX_OUTPUTS][2];
  cuda_handle* cuda;
  cnn_net_model* model;
};
static_assert(sizeof(CNN_LIB_CREATE_PARAM) == 408, "CNN_LIB_CREATE_PARAM layout");
static_assert(offsetof(CNN_LIB_CREATE_PARAM, input_shape) == 4, "CNN_LIB_CREATE_PARAM layout");
static_assert(offsetof(CNN_LIB_CREATE_PARAM, output_num) == 132, "CNN_LIB_CREATE_PARAM layout");
static_assert(offsetof(CNN_LIB_CREATE_PARAM, output_sel) == 136, "CNN_LIB_CREATE_PARAM layout");
static_assert(offsetof(CNN_LIB_CREATE_PARAM, cuda) == 392, "CNN_LIB_CREATE_PARAM layout");
static_assert(offsetof(CNN_LIB_CREATE_PARAM, model) == 400, "CNN_LIB_CREATE_PARAM layout");

// One blob of a process record. Input kind: 0 = 8-bit host samples,
// 1 = fp32 host data. Output blobs carry fp32 host data (kind 1).
enum {
  CNN_LIB_BLOB_U8 = 0,
  CNN_LIB_BLOB_FLT32 = 1,
};
struct CNN_LIB_BLOB {
  int32_t shape[4];
  int32_t kind;
  int32_t reserved;
  void* data;
};
static_assert(sizeof(CNN_LIB_BLOB) == 32, "CNN_LIB_BLOB layout");
static_assert(offsetof(CNN_LIB_BLOB, kind) == 16, "CNN_LIB_BLOB layout");
static_assert(offsetof(CNN_LIB_BLOB, data) == 24, "CNN_LIB_BLOB layout");

struct CNN_LIB_PROC_IN {
  int32_t blob_num;
  int32_t reserved;
  CNN_LIB_BLOB blobs[CNN_LIB_MAX_INPUTS];
  int32_t last_layer;  // negative counts from the end; -1 = the whole net
  int32_t reserved2;
};
static_assert(sizeof(CNN_LIB_PROC_IN) == CNN_LIB_PROC_IN_SIZE, "CNN_LIB_PROC_IN layout");
static_assert(offsetof(CNN_LIB_PROC_IN, blobs) == 8, "CNN_LIB_PROC_IN layout");
static_assert(offsetof(CNN_LIB_PROC_IN, last_layer) == 264, "CNN_LIB_PROC_IN layout");

struct CNN_LIB_PROC_OUT {
  int32_t blob_num;
  int32_t reserved;
  CNN_LIB_BLOB blobs[CNN_LIB_MAX_OUTPUTS];
};
static_assert(sizeof(CNN_LIB_PROC_OUT) == CNN_LIB_PROC_OUT_SIZE, "CNN_LIB_PROC_OUT layout");
static_assert(offsetof(CNN_LIB_PROC_OUT, blobs) == 8, "CNN_LIB_PROC_OUT layout");

// ---------------------------------------------------------------- configuration
// Item kinds: 0 the per-layer record (CNN_LIB_LAYER_INFO), 1 pre-parameter
// records (100 bytes per layer, record i for layer i), 2 topology entries
// (CNN_LIB_TOPOLOGY per layer; read only), 3 one i32 sent to every layer.
enum {
  CNN_LIB_CFG_LAYER_INFO = 0,
  CNN_LIB_CFG_PRE_PARAM = 1,
  CNN_LIB_CFG_TOPOLOGY = 2,
  CNN_LIB_CFG_VALUE = 3,
};

struct cnn_lib_config_item {
  int32_t kind;
  int32_t reserved;
  void* buf;
  int32_t size;
  int32_t reserved2[33];
};
static_assert(sizeof(cnn_lib_config_item) == 152, "cnn_lib_config_item layout");
static_assert(offsetof(cnn_lib_config_item, buf) == 8, "cnn_lib_config_item layout");
static_assert(offsetof(cnn_lib_config_item, size) == 16, "cnn_lib_config_item layout");

struct CNN_LIB_CONFIG {
  int32_t count;
  int32_t reserved;
  cnn_lib_config_item items[CNN_LIB_CONFIG_MAX_ITEMS];
};
static_assert(sizeof(CNN_LIB_CONFIG) == CNN_LIB_CONFIG_SIZE, "CNN_LIB_CONFIG layout");
static_assert(offsetof(CNN_LIB_CONFIG, items) == 8, "CNN_LIB_CONFIG layout");

// Per-layer record as 1020 i32 cells: [0] entry count, [1] the entry being
// handed to a layer, then per entry i: layer number (1-based) / index,
// scale (value), columns, rows, mode; two patch-size cells; the type name.
struct CNN_LIB_LAYER_INFO {
  int32_t count;
  int32_t current;
  int32_t layer[CNN_LIB_LAYER_INFO_MAX];
  int32_t scale[CNN_LIB_LAYER_INFO_MAX];
  int32_t cols[CNN_LIB_LAYER_INFO_MAX];
  int32_t rows[CNN_LIB_LAYER_INFO_MAX];
  int32_t mode[CNN_LIB_LAYER_INFO_MAX];
  int32_t patch_size[2];
  char type[CNN_NAME_LEN];
};
static_assert(sizeof(CNN_LIB_LAYER_INFO) == CNN_LIB_LAYER_INFO_SIZE, "CNN_LIB_LAYER_INFO layout");
static_assert(offsetof(CNN_LIB_LAYER_INFO, layer) == 8, "CNN_LIB_LAYER_INFO layout");
static_assert(offsetof(CNN_LIB_LAYER_INFO, scale) == 808, "CNN_LIB_LAYER_INFO layout");
static_assert(offsetof(CNN_LIB_LAYER_INFO, patch_size) == 4008, "CNN_LIB_LAYER_INFO layout");
static_assert(offsetof(CNN_LIB_LAYER_INFO, type) == 4016, "CNN_LIB_LAYER_INFO layout");

// Pre-parameter record of one layer: valid word, name, type-specific words.
struct CNN_LIB_PRE_PARAM {
  int32_t valid;
  char name[CNN_NAME_LEN];
  int32_t words[8];
};
static_assert(sizeof(CNN_LIB_PRE_PARAM) == CNN_LIB_PRE_PARAM_SIZE, "CNN_LIB_PRE_PARAM layout");

// Topology entry of one layer: its index, 1 when the layer answered, and
// the 14 words a quantised convolution reports.
struct CNN_LIB_TOPOLOGY {
  int32_t index;
  int32_t filled;
  int32_t words[14];
};
static_assert(sizeof(CNN_LIB_TOPOLOGY) == CNN_LIB_TOPOLOGY_SIZE, "CNN_LIB_TOPOLOGY layout");

// ---------------------------------------------------------------- entry points
extern "C" {

int32_t CNN_LIB_GetModelMemSizeImpl(const CNN_LIB_MODEL* model, mem_tab tab[3]);
int32_t CNN_LIB_CreateModelImpl(const CNN_LIB_MODEL* model, mem_tab tab[3],
                                cnn_net_model** handle);
int32_t CNN_LIB_GetMemSizeImpl(const CNN_LIB_CREATE_PARAM* param, mem_tab tab[3]);
int32_t CNN_LIB_CreateImpl(const CNN_LIB_CREATE_PARAM* param, mem_tab tab[3], cnn_net** handle);
int32_t CNN_LIB_Process(cnn_net* net, int32_t type, const void* in, int32_t in_size, void* out,
                        int32_t out_size);
int32_t CNN_LIB_GetConfig(cnn_net* net, const void* list, int32_t size);
int32_t CNN_LIB_SetConfig(cnn_net* net, const void* list, int32_t size);
// Ends a model: 1, 0x80000002 for null, 0x80000003 (nothing written) for a
// handle that is not a live model. An instance ends with ZNANN_Release.
int32_t CNN_LIB_Release(cnn_net_model* model);

}  // extern "C"
