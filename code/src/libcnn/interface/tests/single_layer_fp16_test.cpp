// A model whose header declares half blobs (blob_data_type 2) through the
// ZNANN_ and CNN_LIB_ calls: the interfaces take and give fp32 and no layer
// makes half blobs from fp32 ones, so the model runs as its fp32 neighbour
// does, with values that no half holds (70000, 1e-30, 0.1) reaching the
// caller as they were. The layers' half roads are tried directly
// (half_data_rows_test).
#include <gtest/gtest.h>

#include <vector>

#include "single_layer_rig.h"

namespace cnn_iface_test {
namespace {

TEST(HalfModelRows, DeclaredHalfBlobsRunInFloat) {
  const std::vector<float> a = {70000.0f, 1e-30f, 0.1f, -65520.0f, 3.3f, 1e-7f};
  const std::vector<float> b = {-1e20f, 65519.0f, 2.5e-8f, 0.3f, -0.7f, 123456.0f};
  struct Row {
    const char* what;
    LayerModel m;
    std::vector<float> want;
  };
  std::vector<float> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  // 2 x 2 average of {a0, a1, a3, a4} and {a1, a2, a4, a5} over one row pair.
  std::vector<float> mean;
  for (int x = 0; x < 2; ++x)
    mean.push_back((float)(((double)a[(size_t)x] + a[(size_t)x + 1] + a[(size_t)x + 3] +
                            a[(size_t)x + 4]) / 4));
  const Row rows[] = {
      {"Concat", {"Concat", "axis:1", {}, {{{1, 1, 2, 3}, a}, {{1, 1, 2, 3}, b}}}, joined},
      {"Pooling", {"Pooling", "kernel_size:2,stride:1,pool:AVE", {}, {{{1, 1, 2, 3}, a}}}, mean},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (int32_t type : {1, 2}) {
      SCOPED_TRACE(type);
      zrk_test::CnnModel model = single_layer_model(r.m);
      model.blob_data_type = type;
      for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
        std::vector<LayerTop> got;
        ASSERT_EQ(road == 0 ? run_model_znann(model, r.m.inputs, &got)
                            : run_model_cnn_lib(model, r.m.inputs, 1, &got),
                  1);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].values.size(), r.want.size());
        for (size_t i = 0; i < r.want.size(); ++i)
          EXPECT_FLOAT_EQ(got[0].values[i], r.want[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace cnn_iface_test
