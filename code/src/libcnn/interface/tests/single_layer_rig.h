// A model of one layer behind the input layer (optionally an in-place
// Dropout behind it), run through the ZNANN_ calls or the compact CNN_LIB_
// calls on fp32 inputs, with the caller's output block filled with a
// pattern before the process, so that a value left unwritten shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace cnn_iface_test {

struct LayerInput {
  std::vector<int32_t> shape;  // n, c, h, w
  std::vector<float> values;
};

struct LayerTop {
  std::vector<int32_t> dims;  // as the interface reports them
  std::vector<float> values;
};

struct LayerModel {
  std::string type;
  std::optional<std::string> hyper;  // none: the layer has no hyper-parameter item
  std::vector<zrk_test::CnnBlob> blobs;
  std::vector<LayerInput> inputs;
  int32_t tops = 1;
  bool dropout = false;  // an in-place Dropout on top 0 is the last layer
  int32_t output = -1;   // the top selected, -1 every one
};

constexpr uint8_t kOutputFill = 0x5A;  // the caller's output block before a process

zrk_test::CnnModel single_layer_model(const LayerModel& m);

// 1 with every output of the last layer (ZNANN_), or of the layer itself
// (CNN_LIB_), else the first refusal.
int32_t run_layer_znann(const LayerModel& m, std::vector<LayerTop>* got);
int32_t run_layer_cnn_lib(const LayerModel& m, std::vector<LayerTop>* got);

// ZNANN_CreateModel of `file` in the memory that the model sizing granted
// `sized` (a model that can be made), *model_made whether a handle came
// back (it is released); -1 when `sized` cannot be sized.
int32_t znann_create_model_in(const zrk_test::Bytes& file, const zrk_test::Bytes& sized,
                              bool* model_made);

// The same for any model: every output of its last layer (ZNANN_), or of
// layer `layer` (CNN_LIB_), or the one numbered `output`.
int32_t run_model_znann(const zrk_test::CnnModel& model, const std::vector<LayerInput>& inputs,
                        std::vector<LayerTop>* got, int32_t output = -1);
int32_t run_model_cnn_lib(const zrk_test::CnnModel& model, const std::vector<LayerInput>& inputs,
                          int32_t layer, std::vector<LayerTop>* got, int32_t output = -1);

}  // namespace cnn_iface_test
