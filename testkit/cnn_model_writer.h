#pragma once
// Writer of first-engine model containers (bytes only; no engine link), in
// the three stored forms of docs/formats.md: plain, marked, package. Every
// field is written as given, also when it is wrong, so that tests can build
// bad models; the defaults make a readable one.
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "testkit/zrkcnn_model_writer.h"  // Bytes, append_i32 and friends

namespace zrk_test {

struct CnnBlob {
  std::vector<int32_t> dims;  // 4 (n, c, h, w) or 5 (n, c, l, h, w) entries
  std::vector<float> data;    // written as given, even when it does not match dims
};

struct CnnLayer {
  std::string name;
  std::string type;
  std::optional<std::string> hyper;  // "hyperparams:", written with its NUL
  std::vector<CnnBlob> blobs;        // "paramblobs:" when not empty (or emit_blobs)
  bool emit_blobs = false;           // write "paramblobs:" even with no blob
  std::optional<Bytes> raw_blobs;    // "paramblobs:" section bytes verbatim (instead of blobs)
  std::vector<std::string> bottoms;  // "bottom:" when not empty
  std::vector<std::string> tops;     // "top:" when not empty
};

struct CnnModel {
  std::optional<int32_t> input_num;                // "input_num:"
  std::vector<std::vector<int32_t>> input_shapes;  // "input_shape:" when not empty; ndims = size
  std::optional<float> scale;                      // "scale:"
  std::optional<std::vector<float>> mean_value;    // "mean_value:" (count, then the values)
  std::optional<CnnBlob> mean_file;                // "mean_file:" (ndims, dims, values)
  std::optional<int32_t> blob_data_type;           // "blob_data_type:"
  std::vector<CnnLayer> layers;
  std::optional<int32_t> layer_num;  // written instead of layers.size()
  Bytes trailing;                    // after the last layer (a flaw description, say)
};

// Package header and information block; unset counts come from the model.
struct CnnPackage {
  uint32_t header_version = 1;
  uint32_t info_size = 68;  // the information block's own size word
  uint32_t info_version = 1;
  std::optional<int32_t> layer_num;
  std::optional<int32_t> input_num;
  std::string name = "test model";
  std::optional<uint32_t> part0_size;  // header words at bytes 4 and 8, when not the real ones
  std::optional<uint32_t> part1_size;
};

Bytes cnn_plain_model(const CnnModel& m);
Bytes cnn_marked_model(const CnnModel& m);
Bytes cnn_package_model(const CnnModel& m, const CnnPackage& p = {});

// The stored forms of a plain image made elsewhere (by hand, say).
Bytes cnn_mark(const Bytes& plain);
Bytes cnn_package(const Bytes& plain, const CnnPackage& p, int32_t layer_num, int32_t input_num);

// {i32 count; per blob i32 dims[], values} as the layers read it.
Bytes cnn_param_blob_bytes(const std::vector<CnnBlob>& blobs);

CnnLayer cnn_input_layer(const std::vector<std::string>& tops = {"data"});
CnnLayer cnn_dropout_layer(const std::string& name, const std::string& bottom,
                           const std::string& top);
// A 1 x 1 identity ConvolutionQuantize of `channels`. With int8_out, its
// input as int8 codes at length fl_in (floats rounded to them) written at
// fl_out (fl_out = fl_in keeps them); else the values of its int8 input as
// floats.
CnnLayer cnn_int8_identity_layer(const std::string& name, int32_t channels,
                                 const std::string& bottom, const std::string& top, int32_t fl_in,
                                 int32_t fl_out, bool int8_out);
// A 1 x 1 identity ConvolutionQuantize of `channels` with float output: it
// reads int8 codes at fixed-point length 3 back as code / 2^3 ("unpack").
CnnLayer cnn_int8_readout_layer(int32_t channels, const std::string& bottom,
                                const std::string& top);
// A layer on one bottom whose top is its own name; an empty hyper writes no
// hyperparameter section.
CnnLayer cnn_chain_layer(const std::string& name, const std::string& type,
                         const std::string& bottom, const std::string& hyper);

// Input (top "data", shape n, c, h, w) then Dropout "drop" ("data" -> "out").
CnnModel cnn_input_dropout_model(int32_t n, int32_t c, int32_t h, int32_t w);

}  // namespace zrk_test
