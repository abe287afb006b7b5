// Writes the seed files of the first-engine model fuzz target:
//   cnn_model_seeds <dir>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/cnn_model_writer.h"
#include "testkit/cnn_range_models.h"

using zrk_test::CnnLayer;
using zrk_test::CnnModel;

namespace {

// The directory in the path must already exist, since fopen creates only the file; an existing
// file of that name is overwritten.
bool write(const std::string& path, const zrk_test::Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only when they are flushed here.
  return fclose(f) == 0 && ok;
}

CnnModel rich_model() {
  CnnModel m;
  m.input_num = 2;
  // One shape per input, in the order of the input layer's tops: four dimensions for "data", five
  // for "aux".
  m.input_shapes = {{1, 3, 24, 32}, {1, 1, 2, 4, 4}};
  m.scale = 0.0039f;
  m.mean_value = std::vector<float>{104.f, 117.f, 123.f};
  m.blob_data_type = 1;
  m.layers.push_back(zrk_test::cnn_input_layer({"data", "aux"}));
  CnnLayer conv;
  conv.name = "conv1";
  conv.type = "Convolution";
  conv.hyper = "num_output:2,kernel_size:1,sample_interval:1";
  // Value counts follow the shapes: 2 x 3 x 1 x 1 gives six weights for two outputs over three
  // channels, and the second blob holds one bias per output.
  conv.blobs = {{{2, 3, 1, 1}, {1, 2, 3, 4, 5, 6}}, {{1, 1, 1, 2}, {0.5f, -0.5f}}};
  conv.bottoms = {"data"};
  conv.tops = {"c1"};
  m.layers.push_back(conv);
  // Bottom and top are both "c1", so the layer works in place and the Concat below still finds its
  // input under that name.
  m.layers.push_back(zrk_test::cnn_dropout_layer("drop", "c1", "c1"));
  CnnLayer cat;
  cat.name = "cat";
  cat.type = "Concat";
  cat.bottoms = {"aux", "c1"};
  cat.tops = {"out"};
  m.layers.push_back(cat);
  m.trailing = {'p', 's', ':', '3', '0', 't', 'm', ':', '1'};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  CnnModel small = zrk_test::cnn_input_dropout_model(1, 3, 8, 8);
  // Copied before the mean is set, so the two models differ in the mean alone.
  CnnModel file_mean = small;
  // 3 x 2 x 2 needs exactly 12 values.
  file_mean.mean_file = zrk_test::CnnBlob{{3, 2, 2}, std::vector<float>(12, 0.5f)};
  const CnnModel rich = rich_model();
  std::vector<std::pair<std::string, zrk_test::Bytes>> seeds = {
      {"plain_small", zrk_test::cnn_plain_model(small)},
      {"plain_mean_file", zrk_test::cnn_plain_model(file_mean)},
      {"plain_rich", zrk_test::cnn_plain_model(rich)},
      {"marked_small", zrk_test::cnn_marked_model(small)},
      {"marked_rich", zrk_test::cnn_marked_model(rich)},
      {"package_small", zrk_test::cnn_package_model(small)},
      {"package_rich", zrk_test::cnn_package_model(rich)},
  };
  // Single layers at and past their hyper-parameters' limits.
  for (const zrk_test::NamedCnnModel& m : zrk_test::cnn_range_models())
    seeds.push_back({"range_" + m.name, zrk_test::cnn_plain_model(m.model)});
  // The first failure ends the run with 1; seeds written before it stay on disk.
  for (const auto& s : seeds) {
    if (!write(dir + "/" + s.first, s.second)) {
      fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.first.c_str());
      return 1;
    }
  }
  return 0;
}
