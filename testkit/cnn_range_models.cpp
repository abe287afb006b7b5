/*
 * Builds a table of two-layer models, an Input whose top "data" feeds the one layer whose
 * hyper-parameters are tried. Nothing is run here: in_range merely records the expected outcome
 * for the code that uses the table.
 */
#include "testkit/cnn_range_models.h"

namespace zrk_test {
namespace {

// Empty blobs leave the layer without a parameter section.
NamedCnnModel one_layer(const std::string& name, std::vector<int32_t> shape, const std::string& type,
                        const std::string& hyper, std::vector<CnnBlob> blobs, bool in_range) {
  NamedCnnModel n;
  n.name = name;
  n.in_range = in_range;
  n.model.input_shapes = {shape};
  n.model.layers.push_back(cnn_input_layer());
  CnnLayer l = cnn_chain_layer("layer", type, "data", hyper);
  l.blobs = std::move(blobs);
  n.model.layers.push_back(l);
  return n;
}

// hidden is 64-bit, so a caller can also write a value beyond int32 into the text.
std::string curnn_hyper(int64_t hidden) {
  return "bidirectional:1,dropout:0,hidden_states:" + std::to_string(hidden) +
         ",mode:2,num_layers:1";
}

}  // namespace

// The Reshape input holds 14 values, so "1 -1 2 7" leaves 14 / 14 = 1 for the -1, while 65536 *
// 65536 is already 2^32. The second Curnn size is 268435456, and 8 times that is 2^31, one past
// the int32 maximum. For a pooling kernel of 3, pad 2 is in range and pad 3 is not.
std::vector<NamedCnnModel> cnn_range_models() {
  const std::vector<CnnBlob> rnn_blob = {CnnBlob{{1, 1, 1, 1}, {0.0f}}};
  return {
      one_layer("reshape_count_past_32_bits", {1, 1, 2, 7}, "Reshape",
                "dim:1 -2147483648 -2147483648 7", {}, false),
      one_layer("reshape_product_past_32_bits", {1, 1, 2, 7}, "Reshape", "dim:65536 65536 -1 1",
                {}, false),
      one_layer("reshape_size_below_minus_one", {1, 1, 2, 7}, "Reshape", "dim:1 -2 -1 7", {},
                false),
      one_layer("reshape_in_range", {1, 1, 2, 7}, "Reshape", "dim:1 -1 2 7", {}, true),
      one_layer("curnn_hidden_past_32_bits", {4, 1, 3, 1}, "Curnn", curnn_hyper(2147483647),
                rnn_blob, false),
      one_layer("curnn_hidden_gates_past_32_bits", {4, 1, 3, 1}, "Curnn",
                curnn_hyper(2147483647 / 8 + 1), rnn_blob, false),
      one_layer("pooling_pad_past_32_bits", {1, 1, 8, 8}, "Pooling",
                "pool:MAX,kernel_size:3,pad_h:2147483647,stride:100000", {}, false),
      one_layer("pooling_pad_at_window", {1, 1, 8, 8}, "Pooling", "pool:MAX,kernel_size:3,pad:3",
                {}, false),
      one_layer("pooling_stride_past_limit", {1, 1, 8, 8}, "Pooling",
                "pool:MAX,kernel_size:3,stride:1048577", {}, false),
      one_layer("pooling_in_range", {1, 1, 8, 8}, "Pooling",
                "pool:MAX,kernel_size:3,pad:2,stride:2", {}, true),
  };
}

}  // namespace zrk_test
