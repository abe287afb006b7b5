// CosineSimilarity and TmpSimilarity through the ZNANN_ and CNN_LIB_ calls,
// output blocks filled with a pattern first, against the cosine written here
// in double, dot / max(sqrt(xx * ss), 1e-8): inputs whose squares overflow
// or underflow float, vectors of very different magnitudes, and vectors so
// short that the hold decides; the rows of magnitude 1 are the neighbours
// that ran before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "single_layer_rig.h"

namespace cnn_iface_test {
namespace {

constexpr int C = 3, P = 2;
// Channel vectors per pixel of the input and of four supports.
constexpr double kX[P][C] = {{1, 2, -3}, {2, -1, 0.5}};
constexpr double kS[4][P][C] = {{{1, 2, -3}, {-1, 1, 2}},
                                {{3, -1, 0.5}, {2, -1, 0.5}},
                                {{-2, 0.5, 1}, {0, 0, 1}},
                                {{1, 1, 1}, {-3, 2, -1}}};

std::vector<float> planes(const double (*v)[C], double mag) {
  std::vector<float> out((size_t)C * P);
  for (int c = 0; c < C; ++c)
    for (int p = 0; p < P; ++p) out[(size_t)(c * P + p)] = (float)(v[p][c] * mag);
  return out;
}

// The cosine of the float values at x and s (pixel p, step P), in double.
double cosine(const std::vector<float>& x, const std::vector<float>& s, size_t s0, int p) {
  double dot = 0, a = 0, b = 0;
  for (int c = 0; c < C; ++c) {
    const double xv = x[(size_t)(c * P + p)], sv = s[s0 + (size_t)(c * P + p)];
    dot += xv * sv;
    a += xv * xv;
    b += sv * sv;
  }
  return dot / std::max(std::sqrt(a * b), 1e-8);
}

void expect_both_roads(const LayerModel& m, const std::vector<double>& want) {
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
    std::vector<LayerTop> got;
    ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[0].values[i], want[i], 1e-6 * std::max(1.0, std::fabs(want[i]))) << i;
  }
}

// CosineSimilarity with one support: the cosine and its negation per pixel.
void cosine_row(double xmag, double smag) {
  const std::vector<float> x = planes(kX, xmag), s = planes(kS[0], smag);
  std::vector<double> want(2 * P);
  for (int p = 0; p < P; ++p) {
    want[(size_t)p] = cosine(x, s, 0, p);
    want[(size_t)(P + p)] = -want[(size_t)p];
  }
  expect_both_roads({"CosineSimilarity",
                     "num_supports:1",
                     {{{1, C, 1, P}, s}, {{1, 1, 1, 1}, {1.0f}}},
                     {{{1, C, 1, P}, x}}},
                    want);
}

// TmpSimilarity, two classes of two supports (support j of class k is entry
// 2j + k), mode 1: per class the mean of its two cosines times the scale.
void tmp_row(double xmag, double smag) {
  const int K = 2, J = 2;
  const float scale = 1.5f;
  const std::vector<float> x = planes(kX, xmag);
  std::vector<float> s;
  for (int e = 0; e < K * J; ++e) {
    const std::vector<float> one = planes(kS[e], smag);
    s.insert(s.end(), one.begin(), one.end());
  }
  std::vector<double> want;
  for (int k = 0; k < K; ++k)
    for (int p = 0; p < P; ++p) {
      double acc = 0;
      for (int j = 0; j < J; ++j) acc += cosine(x, s, (size_t)((j * K + k) * C * P), p);
      want.push_back(acc / J * scale);
    }
  expect_both_roads({"TmpSimilarity",
                     "num_class:2,num_support:2,mode:1",
                     {{{K * J, C, 1, P}, s}, {{1, 1, 1, 1}, {scale}}},
                     {{{1, C, 1, P}, x}}},
                    want);
}

const struct {
  double xmag, smag;
} kMagnitudes[] = {
    // The input and the supports alike.
    {1, 1},
    {1e-3, 1e-3},
    {1e12, 1e12},
    {1e20, 1e20},
    {1e30, 1e30},
    {1e38, 1e38},
    // Very different magnitudes: one vector's squares overflow or underflow
    // float while the product of the norms is ordinary.
    {1e30, 1e-30},
    {1e-30, 1e30},
    {1e19, 1e-3},
    // Short vectors: norm products of about 1e-7 are above the hold, one of
    // about 1e-9 below it (the score is then dot / 1e-8).
    {100, 1e-10},
    {1e-10, 100},
    {1e-5, 1e-5},
};

TEST(SimilarityRows, AnyFiniteMagnitudeGivesTheCosine) {
  for (const auto& r : kMagnitudes) {
    SCOPED_TRACE(testing::Message() << "input " << r.xmag << ", supports " << r.smag);
    {
      SCOPED_TRACE("CosineSimilarity");
      cosine_row(r.xmag, r.smag);
    }
    {
      SCOPED_TRACE("TmpSimilarity");
      tmp_row(r.xmag, r.smag);
    }
  }
}

}  // namespace
}  // namespace cnn_iface_test
