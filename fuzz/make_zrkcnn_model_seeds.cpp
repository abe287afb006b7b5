// Writes the seed model files of the model fuzz target:
//   zrkcnn_model_seeds <dir>
#include <stdio.h>

#include <string>
#include <vector>

#include "testkit/zrkcnn_model_writer.h"

using zrk_test::LayerSpec;
using zrk_test::ModelWriter;

namespace {

bool write(const std::string& path, const zrk_test::Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty buffer passes as well: fwrite returns 0, which equals the size.
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// Leaves hyper text and blobs at their defaults; callers that need them set them on the returned
// copy before handing it to the writer.
LayerSpec layer(const char* name, const char* type, std::vector<std::string> bottoms,
                std::vector<std::string> tops) {
  LayerSpec l;
  l.name = name;
  l.type = type;
  l.bottoms = std::move(bottoms);
  l.tops = std::move(tops);
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, zrk_test::Bytes>> seeds;

  {
    // Every seed gets its own writer in its own scope, so no header setting leaks into the next
    // model.
    ModelWriter w;
    w.layer(zrk_test::input_layer());
    seeds.push_back({"input_only", w.build()});
  }
  {
    ModelWriter w;
    w.auto_head_length().plat_type(1).version(1, 2, 3).subtype(0x20003).scale(0.0039f);
    // The header values agree with each other: three means for the three channels, and width 32
    // and height 24 as in the blob shape 1 x 3 x 24 x 32 below.
    w.mean_value({104.f, 117.f, 123.f}).input_width(32).input_height(24).blob_data_type(1);
    // Three labels for class number 3, with indices 0 to 2; the last label has a colon inside its
    // text.
    w.class_number(3).label_map({{"cat", 0}, {"dog", 1}, {"a:b", 2}}).resize_mode(1);
    w.resize_value(2).blob_num(1).blob_shape({{1, 3, 24, 32}}).model_flag({'f', 'l'});
    w.version_digit('2');
    w.layer(zrk_test::input_layer());
    w.layer(layer("relu1", "ReLU", {"data"}, {"data"}));
    LayerSpec p = layer("prelu1", "PReLU", {"data"}, {"p1"});
    // One slope for each of the three channels of "data".
    p.blobs = {{1, 3, 1, 1, {0.25f, 0.5f, 0.75f}}};
    w.layer(p);
    LayerSpec sig = layer("sig1", "Sigmoid", {"p1"}, {"out"});
    sig.hyper = "";
    w.layer(sig);
    seeds.push_back({"full_header", w.build()});
  }
  {
    ModelWriter w;
    // 60 values in channel, height, width order, which is why the input width below is 5 and the
    // height 4.
    std::vector<float> mean(3 * 4 * 5, 0.5f);
    w.mean_file(3, 4, 5, mean).input_width(5).input_height(4).version_digit('4');
    w.layer(zrk_test::input_layer());
    LayerSpec c = layer("conv1", "Convolution", {"data"}, {"c1"});
    c.hyper = "num_output:2 kernel_size:3 pad:1 stride:1 bias_term:1";
    // 2 outputs x 3 channels x 3 x 3 kernel makes 54 weights; the second blob is the bias, one
    // value per output, that bias_term:1 announces.
    c.blobs = {{2, 3, 3, 3, std::vector<float>(54, 0.1f)}, {1, 1, 1, 2, {0.f, 1.f}}};
    w.layer(c);
    w.layer(layer("relu", "ReLU", {"c1"}, {"c1"}));
    seeds.push_back({"mean_file_conv", w.build()});
  }
  {
    ModelWriter w;
    w.blob_num(2).blob_shape({{1, 3, 8, 8}, {1, 1, 8, 8}}).subtype(0x90001);
    LayerSpec in = zrk_test::input_layer();
    // Replaces the default tops with two names, to go with blob_num 2 and its two shapes.
    in.tops = {"a", "b"};
    w.layer(in);
    w.layer(layer("sum", "Eltwise", {"a", "b"}, {"s"}));
    // "a" is listed twice, so one blob feeds the same layer through two bottoms.
    w.layer(layer("cat", "Concat", {"a", "b", "a"}, {"c"}));
    seeds.push_back({"two_inputs", w.build()});
  }

  for (const auto& s : seeds) {
    if (!write(dir + "/" + s.first + ".zcm", s.second)) {
      fprintf(stderr, "cannot write %s\n", s.first.c_str());
      return 1;
    }
  }
  return 0;
}
