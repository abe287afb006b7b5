// The classification algorithm on nets whose scores are softmax(planted logits).
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "src/Algorithms/classify/zrk_classify.h"
#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using cnn_test::Algo;
using cnn_test::Image;

CTQL_BaseAlgorithm* classifier() {
  return CreateZRKClassify(TQL_ALGORITHM_CLASSIFY, TQL_DEVICE_CPU);
}

// Subtracting the largest logit first keeps each exponent at or below 0, so exp cannot overflow;
// the shift cancels in the division. Logits {1, 1, 0, 1} become 1, 1, 0.3679, 1 with sum 3.3679,
// giving 0.2969 three times and 0.1092. z must not be empty, since the maximum is dereferenced.
std::vector<double> softmax(const std::vector<float>& z) {
  const double m = *std::max_element(z.begin(), z.end());
  std::vector<double> p(z.size());
  double sum = 0;
  for (size_t i = 0; i < z.size(); ++i) sum += p[i] = exp((double)z[i] - m);
  for (double& v : p) v /= sum;
  return p;
}

// Runs Process once while being constructed and keeps its records and status for the checks.
// out.items points into the algorithm's own storage, so read it before the next call on the same
// Algo.
struct Call {
  TQL_CLASSIFY_INPUT in{};
  TQL_CLASSIFY_OUTPUT out{};
  int32_t status = -1;
  Call(Algo& a, const Image& img, ZRK_RECT rect, uint32_t top_k) {
    in.image = img.rec;
    in.rect = rect;
    in.top_k = top_k;
    status = a.a->Process(1, &in, &out);
  }
};

TEST(ZrkClassify, TopKFollowsADoublePrecisionSoftmax) {
  struct Case {
    std::vector<float> logits;
    uint32_t top_k;
    int32_t channels;
    int32_t format;
  };
  const Case cases[] = {
      {{0.5f, 2.0f, -1.0f, 1.25f, 3.0f}, 10, 1, ZRK_IMG_MONO8},      // K above the class count
      {{0.5f, 2.0f, -1.0f, 1.25f, 3.0f}, 3, 3, ZRK_IMG_RGB_PACKED},  // colour planes
      {{1.0f, 1.0f, 0.0f, 1.0f}, 4, 1, ZRK_IMG_RGB_PLANAR},          // ties keep class order
      {{7.0f}, 2, 3, ZRK_IMG_MONO8},                                 // one class
  };
  for (const Case& c : cases) {
    zrk_test::HeadNetInput hin;
    hin.channels = c.channels;
    hin.width = 24;
    hin.height = 20;
    std::vector<std::string> labels;
    for (size_t i = 0; i < c.logits.size(); ++i) labels.push_back("class_" + std::to_string(i));
    Algo a(classifier(), zrk_test::classify_head_net(hin, c.logits, labels), TQL_MODEL_CLASSIFY);
    Image img(40, 30, c.format, 90);
    Call r(a, img, ZRK_RECT{3, 4, 30, 20}, c.top_k);
    ASSERT_EQ(r.status, 0);
    const std::vector<double> p = softmax(c.logits);
    std::vector<int32_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    // Stability mirrors the algorithm's rule for ties: logits {1, 1, 0, 1} have to give the order
    // 0, 1, 3, 2.
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return p[x] > p[y]; });
    // Asking for more than there is gives what there is: top_k 10 on five classes expects 5 items.
    const int32_t expected = (int32_t)std::min<size_t>(c.top_k, p.size());
    ASSERT_EQ(r.out.count, expected);
    for (int32_t k = 0; k < expected; ++k) {
      const TQL_CLASSIFY_ITEM& item = r.out.items[k];
      EXPECT_EQ(item.class_index, order[(size_t)k]) << k;
      EXPECT_NEAR(item.score, p[(size_t)order[(size_t)k]], 1e-6) << k;
      EXPECT_STREQ(item.class_name, labels[(size_t)order[(size_t)k]].c_str());
    }
    // The lead of the best class over the second, taken from all classes even when top_k is
    // smaller. A single class has no second, so its confidence is 1.
    const double confidence = p.size() == 1 ? 1.0 : p[(size_t)order[0]] - p[(size_t)order[1]];
    EXPECT_NEAR(r.out.confidence, confidence, 1e-6);
  }
}

TEST(ZrkClassify, RefusesBadImagesAndRectangles) {
  zrk_test::HeadNetInput hin;
  Algo a(classifier(), zrk_test::classify_head_net(hin, {1.0f, 2.0f}), TQL_MODEL_CLASSIFY);
  // small is one pixel narrower than the least side of 16.
  Image ok(40, 30), small(15, 40), yuv(40, 30);
  yuv.rec.format = ZRK_IMG_YUV420;
  struct Case {
    const Image* img;
    ZRK_RECT rect;
    int32_t status;
  };
  // Each refused case breaks one rule: 30 + 11 = 41 passes the width of 40, and 20 + 11 = 31
  // passes the height of 30. The last rectangle ends exactly on both limits and is accepted, as
  // the least side applies to the image and not to the rectangle.
  const Case cases[] = {
      {&small, {0, 0, 15, 16}, TQL_ALGO_ST_SIZE},
      {&yuv, {0, 0, 16, 16}, TQL_ALGO_ST_FORMAT},
      {&ok, {-1, 0, 16, 16}, TQL_ALGO_ST_ROI},
      {&ok, {0, 0, 0, 16}, TQL_ALGO_ST_ROI},
      {&ok, {30, 0, 11, 16}, TQL_ALGO_ST_ROI},
      {&ok, {0, 20, 16, 11}, TQL_ALGO_ST_ROI},
      {&ok, {39, 29, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    Call r(a, *c.img, c.rect, 2);
    EXPECT_EQ(r.status, c.status) << c.rect.x << "," << c.rect.y << " " << c.rect.width;
  }
  // Built from empty model bytes. Image and rectangle are both good here, so the status cannot
  // come from their checks.
  Algo none(classifier(), {}, TQL_MODEL_CLASSIFY);
  EXPECT_EQ(Call(none, ok, ZRK_RECT{0, 0, 16, 16}, 1).status, TQL_ALGO_ST_NULL);
}

// No model is needed, because the four calls return their status without looking at their
// arguments.
TEST(ZrkClassify, HasNoRunParameters) {
  Algo a(classifier(), {}, TQL_MODEL_CLASSIFY);
  char buf[64] = {};
  int32_t len = 0;
  EXPECT_EQ(a.a->GetValueByString("MinScore", sizeof(buf), buf), TQL_ALGO_E_UNSUPPORTED);
  EXPECT_EQ(a.a->SetValueByString("MinScore", "0.5"), TQL_ALGO_E_UNSUPPORTED);
  EXPECT_EQ(a.a->SaveConfigData(buf, sizeof(buf), &len), TQL_ALGO_E_UNSUPPORTED);
  EXPECT_EQ(a.a->LoadConfigData("<AlgorithmParam/>", 17), TQL_ALGO_E_UNSUPPORTED);
}

}  // namespace
