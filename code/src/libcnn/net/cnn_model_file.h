// The first engine's model container, as the net reads it. Three stored forms
// (docs/formats.md, "First-engine model container"):
//   plain    the model image itself, read where it lies;
//   marked   the plain image with every byte rotated and a 0xFF x4 mark;
//   package  a 144-byte header, then an information block and a plain image
//            under a keyless transform.
// Marked and packaged models are decoded into a copy that the caller grants
// (the model's own memory); the caller's buffer is never written.
//
// Two calls, one parser: cnn_model_file_measure reads the whole model straight
// from the caller's bytes (decoding byte by byte, no memory) and reports how
// large the copy and the layer table must be; cnn_model_file_read runs the same
// parse and fills the view. A model that measures also reads, with the same
// layer count and header.
//
// Everything in the view points into the plain image: the caller's buffer for
// the plain form (it must outlive the model), else the copy. Multi-byte values
// inside the image (mean values, parameter blobs) are little-endian and not
// aligned: copy them out with memcpy.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

extern "C" {

enum cnn_model_form : int32_t {
  CNN_MODEL_FORM_PLAIN = 0,
  CNN_MODEL_FORM_MARKED = 1,
  CNN_MODEL_FORM_PACKAGE = 2,
};

enum cnn_model_mean_kind : int32_t {
  CNN_MEAN_NONE = 0,
  CNN_MEAN_CHANNEL = 1,  // one value per channel
  CNN_MEAN_FILE = 2,     // one value per channel and position (c, h, w or c, l, h, w)
};

enum {
  CNN_MODEL_MAX_INPUTS = CNN_MAX_OUTPUT_BLOBS,  // the Input layer's outputs
  CNN_MODEL_MAX_BOTTOMS = CNN_MAX_INPUT_BLOBS,
  CNN_MODEL_MAX_TOPS = CNN_MAX_OUTPUT_BLOBS,
  CNN_MODEL_MAX_LAYERS = 4096,
  CNN_MODEL_NAME_MAX = CNN_NAME_LEN - 1,  // characters of a layer, type or blob name
  CNN_MODEL_PACKAGE_NAME_LEN = 52,
};

// Model types the reader accepts (1, 3 and 11 through the CNN_LIB_ calls, 30
// through the ZNANN_ calls); every form is accepted with each of them.
bool cnn_model_type_supported(int32_t model_type);

struct cnn_model_file_info {
  int32_t form;        // cnn_model_form
  int32_t layer_num;   // entries the layer table of cnn_model_file_read needs
  uint64_t copy_size;  // bytes of copy cnn_model_file_read needs (0 for plain)
};

// One input as the header gives it; ndims 0 when the header gives no shape.
struct cnn_model_input_shape {
  int32_t ndims;     // 0, 4 or 5
  int32_t shape[5];  // n, c, h, w or n, c, l, h, w; unused entries 0
};

struct cnn_model_header {
  int32_t input_num;  // 1..8
  cnn_model_input_shape input_shape[CNN_MODEL_MAX_INPUTS];
  float scale;         // finite; 1 by default
  int32_t mean_kind;   // cnn_model_mean_kind
  int32_t mean_ndims;  // 1 (channel: {count}), 3 (file: c, h, w) or 4 (file: c, l, h, w)
  int32_t mean_shape[4];
  uint64_t mean_count;     // f32 values at mean_data
  const void* mean_data;   // null when mean_count is 0
  int32_t blob_data_type;  // _BLOB_DATA_TYPE_ (0, 1, 2); 1 by default
};

// Information block of a package (68 bytes, the first part of its payload).
struct cnn_model_package_info {
  uint32_t size;     // 68
  uint32_t version;  // 1
  int32_t layer_num;
  int32_t input_num;
  char name[CNN_MODEL_PACKAGE_NAME_LEN];  // NUL-terminated
};

// One layer. Bottoms are resolved to their producers: the latest earlier layer
// with a top of that name (its first such top). A layer's own tops never feed
// it, so an in-place layer names the same blob as bottom and top.
struct cnn_model_layer {
  const char* name;           // 1..63 characters, NUL-terminated
  const char* type;           // 1..63 characters, NUL-terminated
  const char* hyperparams;    // NUL-terminated text, or null when the record has none
  uint64_t hyperparams_size;  // bytes of the stored section (text, NUL and any slack)
  const void* paramblobs;     // stored parameter data, or null when none (or empty)
  uint64_t paramblobs_size;   // bytes readable at paramblobs
  int32_t bottom_num;         // 0..64
  int32_t top_num;            // 0..8
  int32_t bottom_refs[CNN_MODEL_MAX_BOTTOMS];  // producer output << 16 | producer layer
  const char* bottom_names[CNN_MODEL_MAX_BOTTOMS];
  const char* top_names[CNN_MODEL_MAX_TOPS];
};

struct cnn_model_view {
  int32_t form;
  int32_t model_type;
  const uint8_t* image;  // the plain image everything points into
  uint64_t image_size;
  cnn_model_header header;
  int32_t layer_num;        // 1..4096
  cnn_model_layer* layers;  // the caller's table, layer_num entries filled
  const uint8_t* trailing;  // bytes after the last layer, not read (null when none)
  uint64_t trailing_size;
  int32_t is_package;        // 1: package_version and package_info are set
  uint32_t package_version;  // header version of the package (1 is the current one)
  cnn_model_package_info package_info;
};

// data/size: the stored model; model_type: as the caller's model record gives
// it. 1 with *info filled; 0x80000002 null data or info; 0x80000031 a model
// type not supported, or any format error (the model cannot be read); 0x8000002E
// a package header version other than the current one.
int32_t cnn_model_file_measure(const void* data, uint64_t size, int32_t model_type,
                               cnn_model_file_info* info);

// As measure, then decodes into copy (copy_size bytes; not overlapping data;
// may be null when measure reported 0) and fills *view and layers[0 ..
// layer_num). A copy or layer table smaller than measured: 0x80000003. On a
// failure the view is cleared; the copy and table may hold partial data.
int32_t cnn_model_file_read(const void* data, uint64_t size, int32_t model_type, void* copy,
                            uint64_t copy_size, cnn_model_layer* layers, int32_t layer_capacity,
                            cnn_model_view* view);

}  // extern "C"
