// Records and status codes of the first CNN engine. Layouts are fixed: the
// layer units, the net and the call interfaces all read them, and the layer
// configuration records travel through the C entry points.
#pragma once

#include <cstddef>
#include <cstdint>

// The GPU context lives in the device layer (libcuda); layers only hold it.
struct cuda_handle;

// ---------------------------------------------------------------- status
// Plain int32 constants, so that they mix with computed statuses; the list
// is cnn_status.def.
typedef int32_t CNN_STATUS;
#define CNN_STATUS_ENTRY(name, value, description) constexpr int32_t name = (int32_t)value;
#include "cnn_status.def"
#undef CNN_STATUS_ENTRY

// ---------------------------------------------------------------- limits
constexpr int32_t CNN_MAX_OUTPUT_BLOBS = 8;
constexpr int32_t CNN_MAX_INPUT_BLOBS = 64;
constexpr int32_t CNN_NAME_LEN = 64;
constexpr int32_t CNN_MAX_FL = 8;
constexpr int32_t CNN_MEM_TAB_NUM = 3;  // [0] host, [1] host output copies, [2] device
constexpr int32_t CNN_ALIGN = 128;

// ---------------------------------------------------------------- blob
typedef int32_t _BLOB_DATA_TYPE_;
constexpr int32_t CNN_DT_INT8 = 0;
constexpr int32_t CNN_DT_FLT32 = 1;
constexpr int32_t CNN_DT_FLT16 = 2;

typedef int32_t _BLOB_DATA_FORMAT_;
constexpr int32_t CNN_FORMAT_NCHW = 0;
constexpr int32_t CNN_FORMAT_NCHW_PAD = 1;
constexpr int32_t CNN_FORMAT_NCHW_ZIP = 2;
constexpr int32_t CNN_FORMAT_NCHW_VEC = 4;

typedef int32_t _VEC_ALIGN_NUM_;
constexpr int32_t CNN_VEC_ALIGN_4 = 1;
constexpr int32_t CNN_VEC_ALIGN_32 = 2;

struct cnn_blob_pad {
  int32_t pad_h;
  int32_t pad_w;
  int32_t pad_l;
};

// One tensor. shape is n, c, h, w (4-D) or n, c, l, h, w (5-D). An int8 blob
// describes its fixed-point lengths per channel group: group g covers the
// channels below fl_end[g] and holds values q * 2^-fl[g].
struct cnn_blob {
  int16_t ndims;
  int32_t shape[5];
  int32_t type;
  int32_t format;
  cnn_blob_pad pad;
  void* host_data;
  void* gpu_data;
  void* gpu_half_data;
  int32_t vec_align;
  int32_t fl_num;
  int32_t fl[CNN_MAX_FL];
  int32_t fl_end[CNN_MAX_FL];
  int32_t real_channels;
  int32_t reserved;
};

static_assert(offsetof(cnn_blob, ndims) == 0, "cnn_blob layout");
static_assert(offsetof(cnn_blob, shape) == 4, "cnn_blob layout");
static_assert(offsetof(cnn_blob, type) == 24, "cnn_blob layout");
static_assert(offsetof(cnn_blob, format) == 28, "cnn_blob layout");
static_assert(offsetof(cnn_blob, pad) == 32, "cnn_blob layout");
static_assert(offsetof(cnn_blob, host_data) == 48, "cnn_blob layout");
static_assert(offsetof(cnn_blob, gpu_data) == 56, "cnn_blob layout");
static_assert(offsetof(cnn_blob, gpu_half_data) == 64, "cnn_blob layout");
static_assert(offsetof(cnn_blob, vec_align) == 72, "cnn_blob layout");
static_assert(offsetof(cnn_blob, fl_num) == 76, "cnn_blob layout");
static_assert(offsetof(cnn_blob, fl) == 80, "cnn_blob layout");
static_assert(offsetof(cnn_blob, fl_end) == 112, "cnn_blob layout");
static_assert(offsetof(cnn_blob, real_channels) == 144, "cnn_blob layout");
static_assert(sizeof(cnn_blob) == 152, "cnn_blob layout");

// ---------------------------------------------------------------- memory
struct cnn_allocator {
  uint64_t base;
  uint64_t end;
  uint64_t cursor;
};
static_assert(sizeof(cnn_allocator) == 24, "cnn_allocator layout");

constexpr int32_t CNN_MEM_LOC_HOST = 0;
constexpr int32_t CNN_MEM_LOC_DEVICE = 1;

// One memory request of a size query; the net writes the granted base.
struct mem_tab {
  uint64_t size;
  uint32_t alignment;
  uint32_t kind;
  void* base;
  uint32_t location;
  uint32_t reserved[5];
};
static_assert(offsetof(mem_tab, size) == 0, "mem_tab layout");
static_assert(offsetof(mem_tab, alignment) == 8, "mem_tab layout");
static_assert(offsetof(mem_tab, kind) == 12, "mem_tab layout");
static_assert(offsetof(mem_tab, base) == 16, "mem_tab layout");
static_assert(offsetof(mem_tab, location) == 24, "mem_tab layout");
static_assert(sizeof(mem_tab) == 48, "mem_tab layout");

// ---------------------------------------------------------------- layers
struct cnn_layer_desc;
struct cnn_layer;

typedef int32_t (*cnn_init_model_fn)(const char* hyperparams, const void* paramblobs,
                                     cnn_layer_desc* desc, cnn_allocator* alloc /*[3]*/,
                                     void** model);
typedef int32_t (*cnn_get_model_memsize_fn)(const char* hyperparams, const void* paramblobs,
                                            cnn_layer_desc* desc, mem_tab* tab /*[3]*/);
typedef int32_t (*cnn_create_fn)(cnn_layer* layer, cnn_allocator* alloc /*[3]*/, void** priv);
typedef int32_t (*cnn_get_memsize_fn)(cnn_layer* layer, mem_tab* tab /*[3]*/);
typedef int32_t (*cnn_forward_fn)(void* priv, cnn_layer* layer);
typedef int32_t (*cnn_reshape_fn)(void* priv, cnn_layer* layer);
typedef int32_t (*cnn_set_config_fn)(void* priv, cnn_layer* layer, int32_t code, void* data);
typedef int32_t (*cnn_get_config_fn)(void* priv, cnn_layer* layer, int32_t code, void* out);

// Registry entry of one layer type; only set_config and get_config may be null.
struct cnn_layer_reg {
  const char* name;
  cnn_init_model_fn init_model;
  cnn_get_model_memsize_fn get_model_memsize;
  cnn_create_fn create;
  cnn_get_memsize_fn get_memsize;
  cnn_forward_fn forward;
  cnn_reshape_fn reshape;
  cnn_set_config_fn set_config;
  cnn_get_config_fn get_config;
  int32_t in_place;
};

// Model-side description of one layer, shared by every instance of a model.
// An input reference is (producer output index << 16) | producer layer index.
struct cnn_layer_desc {
  int16_t index;
  char name[CNN_NAME_LEN];
  char type[CNN_NAME_LEN];
  void* model_priv;
  const char* hyperparams;
  const void* paramblobs;
  uint64_t paramblobs_size;  // bytes readable at paramblobs
  int32_t input_num;
  int16_t producer_num;
  int16_t producers[CNN_MAX_INPUT_BLOBS];
  int32_t output_num;
  int32_t input_refs[CNN_MAX_INPUT_BLOBS];
  int32_t consumer_num;  // layers that read this layer's outputs
  cnn_init_model_fn init_model;
  cnn_get_model_memsize_fn get_model_memsize;
  cnn_create_fn create;
  cnn_get_memsize_fn get_memsize;
  cnn_forward_fn forward;
  cnn_reshape_fn reshape;
  cnn_set_config_fn set_config;
  cnn_get_config_fn get_config;
  int32_t in_place;
  void* scratch;
  int32_t scratch_size;
  const char* next_type;
  int32_t is_3d_net;
  int32_t hw_type;  // 2: tensor-core mode (int8 vec32), else vec4
  int32_t tuning;
  int32_t tool_opt;
};

// Runtime record of one layer of a net instance.
struct cnn_layer {
  int32_t index;
  void* priv;
  cnn_layer_desc* desc;
  int32_t output_blobs_num;
  cnn_blob output_blobs[CNN_MAX_OUTPUT_BLOBS];
  int32_t ref_count;
  int32_t input_blobs_num;
  cnn_blob* input_blobs[CNN_MAX_INPUT_BLOBS];
  cnn_create_fn create;
  cnn_get_memsize_fn get_memsize;
  cnn_reshape_fn reshape;
  cnn_set_config_fn set_config;
  cnn_get_config_fn get_config;
  cnn_forward_fn forward;
  struct cuda_handle* cuda_handle;
};

static_assert(offsetof(cnn_layer_desc, name) == 2, "cnn_layer_desc layout");
static_assert(offsetof(cnn_layer_desc, type) == 66, "cnn_layer_desc layout");
static_assert(offsetof(cnn_layer_desc, model_priv) == 136, "cnn_layer_desc layout");
static_assert(offsetof(cnn_layer, output_blobs) == 32, "cnn_layer layout");
static_assert(offsetof(cnn_layer, ref_count) == 32 + 8 * sizeof(cnn_blob), "cnn_layer layout");
