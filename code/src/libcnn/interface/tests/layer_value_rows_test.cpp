// Single layers through the ZNANN_ and CNN_LIB_ calls, their output blocks
// filled with a pattern first, each row beside a neighbour that ran as
// before, against references written here from the layers' formulas:
// cosine scores of inputs whose squares overflow float, ...
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "single_layer_rig.h"

namespace cnn_iface_test {
namespace {

void expect_both_roads(const LayerModel& m, const std::vector<std::vector<float>>& want,
                       double tol) {
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
    std::vector<LayerTop> got;
    ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].values.size(), want[k].size()) << "top " << k;
      for (size_t i = 0; i < want[k].size(); ++i)
        EXPECT_NEAR(got[k].values[i], want[k][i], tol * std::fmax(1.0, std::fabs(want[k][i])))
            << "top " << k << " value " << i;
    }
  }
}

// ---------------------------------------------------------------- cosine

// Two pixels of three channels against one support of the same magnitude;
// the output is the cosine and its negation per pixel (scale 1).
TEST(CosineSimilarityRows, AnyFiniteMagnitude) {
  const double x[2][3] = {{1, 2, -3}, {2, -1, 0.5}};
  const double s[2][3] = {{1, 2, -3}, {-1, 1, 2}};
  for (double mag : {1.0, 1e-3, 1e12, 1e20, 1e30, 1e38}) {
    SCOPED_TRACE(mag);
    std::vector<float> in(6), sup(6);
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 2; ++p) {
        in[(size_t)(c * 2 + p)] = (float)(x[p][c] * mag);
        sup[(size_t)(c * 2 + p)] = (float)(s[p][c] * mag);
      }
    std::vector<float> want(4);
    for (int p = 0; p < 2; ++p) {
      double dot = 0, a = 0, b = 0;
      for (int c = 0; c < 3; ++c) {
        dot += x[p][c] * s[p][c];
        a += x[p][c] * x[p][c];
        b += s[p][c] * s[p][c];
      }
      want[(size_t)p] = (float)(dot / std::sqrt(a * b));
      want[(size_t)(2 + p)] = -want[(size_t)p];
    }
    const LayerModel m{"CosineSimilarity",
                       "num_supports:1",
                       {{{1, 3, 1, 2}, sup}, {{1, 1, 1, 1}, {1.0f}}},
                       {{{1, 3, 1, 2}, in}}};
    expect_both_roads(m, {want}, 1e-6);
  }
}

}  // namespace
}  // namespace cnn_iface_test
