// Enlarge: rows cut into h x h windows at a stride, against a direct
// reference; the last columns a window never reaches; refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// K is the number of windows per row, (w - h) / stride + 1 rounded down. For h 4, w 11 and stride
// 2 the windows start at 0, 2, 4 and 6, so column 10 is in no window. For w 10 and stride 3 they
// end exactly on the last column.
struct Case {
  int h, w, stride, K;
};

TEST(EnlargeForward, WindowsSideBySide) {
  const Case cases[] = {{4, 11, 2, 4}, {4, 10, 3, 3}, {3, 3, 5, 1}, {2, 200, 1, 199}};
  for (const Case& k : cases) {
    SCOPED_TRACE("h " + std::to_string(k.h) + " w " + std::to_string(k.w) + " stride " +
                 std::to_string(k.stride));
    const int N = 2, C = 3;
    std::vector<float> x((size_t)N * C * k.h * k.w);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Enlarge", "stride:" + std::to_string(k.stride)), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({N, C, k.h, k.w}, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.out().shape[3], k.h * k.K);
    ASSERT_EQ(l.out().shape[2], k.h);
    ASSERT_EQ(l.run(), 1);
    std::vector<float> want;
    // r counts rows across images and channels at once, because rows lie one after another in x.
    // An output row holds its K windows side by side, which gives the width h * K.
    for (int r = 0; r < N * C * k.h; ++r)
      for (int w = 0; w < k.K; ++w)
        for (int j = 0; j < k.h; ++j) want.push_back(x[(size_t)r * k.w + w * k.stride + j]);
    EXPECT_EQ(direct_rig::floats_of(l.out()), want);
  }
}

TEST(EnlargeRefusals, TextSpansAndTypes) {
  // A stride has to be given: empty text is refused like an unreadable number, already when the
  // model is loaded.
  for (const char* text : {"", "stride:x"}) {
    SCOPED_TRACE(text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Enlarge", text), kModelErr);
  }
  const std::vector<float> zeros(4096, 0.0f);
  struct Shape {
    const char* why;
    const char* text;
    std::vector<int32_t> shape;
    int32_t type;
    int32_t want;
  };
  // A readable stride passes the load and is judged at create, once the shape is known. Stride -1
  // with h 4 and w 2 would give (2 - 4) / -1 + 1 = 3 windows, so a check of the window count alone
  // would let it through.
  const Shape cases[] = {
      {"stride 0", "stride:0", {1, 1, 4, 11}, CNN_DT_FLT32, kModelErr},
      {"negative stride", "stride:-1", {1, 1, 4, 2}, CNN_DT_FLT32, kModelErr},
      {"narrower than high", "stride:2", {1, 1, 4, 3}, CNN_DT_FLT32, kModelErr},
      {"span over 256", "stride:1", {1, 1, 2, 257}, CNN_DT_FLT32, 1},
      {"span of 256", "stride:1", {1, 1, 2, 256}, CNN_DT_FLT32, 1},
      {"3-D", "stride:1", {1, 4, 11}, CNN_DT_FLT32, kModelErr},
      {"int8", "stride:2", {1, 1, 4, 11}, CNN_DT_INT8, kNotSupport},
      {"fp16", "stride:2", {1, 1, 4, 11}, CNN_DT_FLT16, kNotSupport},
  };
  for (const Shape& k : cases) {
    SCOPED_TRACE(k.why);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Enlarge", k.text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, zeros, k.type);
    EXPECT_EQ(l.create({&in.b}), k.want);
  }
  direct_rig::Layer two;
  ASSERT_EQ(two.model("Enlarge", "stride:1", 2, 1), 1);
  direct_rig::Blob a = direct_rig::Blob::floats({1, 1, 2, 4}, zeros);
  EXPECT_EQ(two.create({&a.b, &a.b}), kModelErr);
}

}  // namespace
