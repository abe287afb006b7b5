// Class-score maps: cosine logits in both bank layouts, softmax, bilinear
// resize and the cropped byte planes against the test's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

// Compares the class-score functions with reference values computed in double precision. The
// cosine helper recomputes the similarity at one grid position, and the two bank-layout tests sum
// it over the references to predict the logits. The remaining tests feed small hand-made planes to
// softmax, bilinear resize and byte conversion. Random inputs use fixed seeds, so runs repeat.
double cos_sim(const std::vector<float>& f, const float* y, int p, int P, int fc) {
  double xy = 0, xx = 0, yy = 0;
  for (int c = 0; c < fc; ++c) {
    // Vectors are stored by plane: component c of position p is at c * P + p.
    const double a = f[size_t(c) * P + p], b = y[size_t(c) * P + p];
    xy += a * b, xx += a * a, yy += b * b;
  }
  // The floor turns a zero vector into similarity 0 instead of 0 / 0.
  return xy / std::max(std::sqrt(xx * yy), 1e-8);
}

TEST(FlawClassScores, TwoClassAgainstOwnBank) {
  const int fc = 6, h = 3, w = 4, P = h * w, E = 3, groups = 2;
  const float beta = 0.7f;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> feat(size_t(fc) * P), bank(size_t(groups) * E * fc * P);
  for (auto& v : feat) v = u(rng);
  for (auto& v : bank) v = u(rng);
  // Position 0: the feature equals every reference vector of group 1.
  for (int k = 0; k < E; ++k)
    for (int c = 0; c < fc; ++c) bank[size_t(E + k) * fc * P + size_t(c) * P] = feat[size_t(c) * P];
  // Position 1: a zero feature vector.
  for (int c = 0; c < fc; ++c) feat[size_t(c) * P + 1] = 0;
  std::vector<float> logits(2 * P), probs(2 * P);
  ZRKCNN_FLAW_CosineScores(feat.data(), logits.data(), bank.data(), 1, E, fc, h, w, beta, 1, h, w,
                           2, 0);
  for (int p = 0; p < P; ++p) {
    double s = 0;
    // Group 1 is the one scored, so its references start E entries into the bank.
    for (int k = 0; k < E; ++k) s += cos_sim(feat, bank.data() + size_t(E + k) * fc * P, p, P, fc);
    EXPECT_NEAR(logits[p], beta * s, 1e-5);
    // With two classes the second plane is the negative of the first.
    EXPECT_NEAR(logits[P + p], -beta * s, 1e-5);
  }
  ZRKCNN_FLAW_Softmax(logits.data(), probs.data(), 2, h, w);
  // At position 0 all three similarities are 1, so the logits are 2.1 and -2.1 and the second
  // probability is 1 / (1 + exp(4.2)), about 0.015.
  EXPECT_NEAR(probs[P + 0], 1.0 / (1.0 + std::exp(2.0 * beta * E)), 1e-6);
  // The zero feature gives two logits of 0, hence an even split.
  EXPECT_FLOAT_EQ(probs[1], 0.5f);
  EXPECT_FLOAT_EQ(probs[P + 1], 0.5f);
}

// Here the bank runs by group, then reference, then class. An entry has 30 floats, so group 1,
// reference 1, class 2 starts at 180 + 150 = 330.
TEST(FlawClassScores, PerClassLayout) {
  const int fc = 5, h = 2, w = 3, P = h * w, E = 2, K = 3, groups = 2, g = 1;
  const float beta = 1.5f;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> feat(size_t(fc) * P), bank(size_t(groups) * E * K * fc * P);
  for (auto& v : feat) v = u(rng);
  for (auto& v : bank) v = u(rng);
  std::vector<float> logits(size_t(K) * P, -1);
  ZRKCNN_FLAW_CosineScores(feat.data(), logits.data(), bank.data(), 1, E, fc, h, w, beta, g, h, w,
                           K, 1);
  const size_t entry = size_t(fc) * P;
  for (int j = 0; j < K; ++j)
    for (int p = 0; p < P; ++p) {
      double s = 0;
      for (int l = 0; l < E; ++l)
        s += cos_sim(feat, bank.data() + size_t(g) * E * K * entry + (size_t(l) * K + j) * entry, p,
                     P, fc);
      EXPECT_NEAR(logits[size_t(j) * P + p], beta * s, 1e-5) << j << "," << p;
    }
  // A bank whose entries do not match the feature size is not read.
  std::vector<float> small(size_t(fc) * 2);
  // The bank grid is 1 x 2 against a 2 x 3 feature map. The logits still hold the scores from the
  // first call, so the zeros below prove that they were cleared.
  ZRKCNN_FLAW_CosineScores(feat.data(), logits.data(), small.data(), 1, 1, fc, h, w, beta, 0, 1, 2,
                           K, 1);
  for (float v : logits) EXPECT_EQ(v, 0.0f);
}

TEST(FlawClassScores, SoftmaxFlushesTinyValues) {
  // Position 0 pairs logits 0 and 50. The smaller probability, about 2e-22, would fit in a float,
  // yet exactly 0 is expected.
  const float logits[4] = {0, 1, 50, 1};
  float probs[4];
  ZRKCNN_FLAW_Softmax(logits, probs, 2, 1, 2);
  EXPECT_EQ(probs[0], 0.0f);
  EXPECT_FLOAT_EQ(probs[2], 1.0f);
  EXPECT_FLOAT_EQ(probs[1], 0.5f);
  EXPECT_FLOAT_EQ(probs[3], 0.5f);
}

TEST(FlawClassScores, ResizeBilinear) {
  const float src[2 * 4] = {0, 10, 20, 30, 100, 110, 120, 130};  // two 2x2 planes
  float dst[2 * 16];
  ZRKCNN_FLAW_ResizeBilinear(src, dst, 2, 2, 2, 4, 4);
  auto ref = [&](int k, int i, int j) {
    // Pixel centres are mapped, not corners: output index 0 falls at -0.25 and is clamped to 0,
    // index 1 falls at 0.25, and index 3 at 1.25, where the second neighbour is clamped to the
    // last sample.
    double fy = std::max((i + 0.5) * 0.5 - 0.5, 0.0), fx = std::max((j + 0.5) * 0.5 - 0.5, 0.0);
    const int y0 = int(fy), x0 = int(fx), y1 = std::min(y0 + 1, 1), x1 = std::min(x0 + 1, 1);
    const double dy = fy - y0, dx = fx - x0;
    const float* s = src + 4 * k;
    return (1 - dy) * ((1 - dx) * s[y0 * 2 + x0] + dx * s[y0 * 2 + x1]) +
           dy * ((1 - dx) * s[y1 * 2 + x0] + dx * s[y1 * 2 + x1]);
  };
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(dst[16 * k + 4 * i + j], ref(k, i, j), 1e-4);
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_FLOAT_EQ(dst[5], 0.1875f * 10 + 0.1875f * 20 + 0.0625f * 30);  // fx = fy = 0.25
}

TEST(FlawClassScores, BytesWithCrop) {
  // Two planes of 6 x 5; padH = 3 keeps rows 1..2 (one off the top, two off the bottom).
  const int W = 5, H = 6;
  std::vector<float> planes(2 * W * H);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = float(i % 31) / 30.0f;
  // Row 1 is the first row kept by the crop, so this value must come out as the first byte, 255.
  planes[W + 0] = 1.0f;
  const ZRKCNN_FLAW_PROB rec{1, 2, H, W, planes.data()};
  // The eight extra bytes reveal a write past the two cropped planes.
  std::vector<uint8_t> out(2 * W * 3 + 8, 0xEE);
  int32_t cell = 0, *cp = &cell;
  EXPECT_EQ(ZRKCNN_FLAW_ScoreToBytes(&rec, H, W, 3, 0, out.data(), &cp), 0);
  EXPECT_EQ(cell, 10501);
  // Three rows per plane are compared, source rows 1 to 3. Output planes are packed 15 bytes
  // apart, source planes 30 floats apart. Conversion truncates, so 0.5 becomes 127.
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < W; ++x)
        EXPECT_EQ(out[size_t(k) * W * 3 + y * W + x],
                  uint8_t(int(255.0f * planes[size_t(k) * W * H + (1 + y) * W + x])));
  EXPECT_EQ(out[0], 255);
  for (size_t i = 2 * W * 3; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
}

}  // namespace
