// Deconvolution and sliding-window launchers: the column fold's coverage
// rules, the bias grid, the phase-expanded pooling's phase order, the
// reorder's bounds, and launch failures reaching the caller.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "libcnn/layers_cuda/asi_fully_connected_layer_cuda.h"
#include "libcnn/layers_cuda/asi_pooling_layer_cuda.h"
#include "libcnn/layers_cuda/deconvolution_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

namespace {

// A launcher returns 1 on success. These are the two refusals checked here: kBadArg for sizes,
// strides or counts that cannot work, kNotSupport for a data type the pooling launchers do not
// take.
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Column rows (c * kh + y) * kw + x of hc x wc values, all ones: each image
// element counts the column values that cover it.
std::vector<float> fold_ones(int32_t C, int32_t H, int32_t W, int32_t k, int32_t pad,
                             int32_t stride) {
  // Window positions per axis, which fix the column buffer's length. For H 4, W 5, k 3, pad 1,
  // stride 1 this gives hc = (4 + 2 - 3) / 1 + 1 = 4 and wc = 5.
  const int32_t hc = (H + 2 * pad - k) / stride + 1, wc = (W + 2 * pad - k) / stride + 1;
  // The image starts at -1, not 0, so a fold that added onto old contents instead of starting from
  // zero would give 3 where 4 is expected.
  std::vector<float> col((size_t)C * k * k * hc * wc, 1.0f), img((size_t)C * H * W, -1.0f);
  EXPECT_EQ(col2im_launch(col.data(), C, H, W, k, k, pad, pad, stride, stride, img.data(), nullptr),
            1);
  return img;
}

TEST(Col2imLaunch, CoverageRules) {
  // 1 x 1, stride 1: the image is the column buffer.
  std::vector<float> col = {1, 2, 3, 4, 5, 6}, img(6, 0.0f);
  ASSERT_EQ(col2im_launch(col.data(), 2, 1, 3, 1, 1, 0, 0, 1, 1, img.data(), nullptr), 1);
  EXPECT_EQ(img, col);
  // 2 x 2, stride 2 on 4 x 4: every element receives exactly one value.
  EXPECT_EQ(fold_ones(2, 4, 4, 2, 0, 2), std::vector<float>(32, 1.0f));
  // 3 x 3, stride 1, pad 1: interior 9 values, corners 4, edges 6.
  const auto img3 = fold_ones(1, 4, 5, 3, 1, 1);
  // With padding 1 a corner is reached by 2 window rows times 2 window columns, a border element
  // away from the corners by 2 times 3, an inner one by 3 times 3.
  EXPECT_EQ(img3[0], 4.0f);
  EXPECT_EQ(img3[4], 4.0f);
  EXPECT_EQ(img3[2], 6.0f);
  EXPECT_EQ(img3[1 * 5 + 2], 9.0f);
  EXPECT_EQ(img3[3 * 5 + 4], 4.0f);
  // A zero stride has no valid window count, since the count divides by it, so it must be refused.
  EXPECT_EQ(col2im_launch(col.data(), 1, 2, 2, 1, 1, 0, 0, 0, 1, img.data(), nullptr), kBadArg);
}

TEST(CalcBiasLaunch, EveryChannelRowWithOneColumn) {
  // With W = 1 each channel is a run of H values, so element (c, h) lies at c * H + h.
  const int32_t C = 19, H = 5, W = 1;
  // The image starts at 1 so that the expected 1 + c tells adding the bias apart from overwriting
  // with it.
  std::vector<float> bias(C), img((size_t)C * H * W, 1.0f);
  for (int32_t c = 0; c < C; ++c) bias[c] = (float)c;
  ASSERT_EQ(calc_bias_launch(bias.data(), C, H, W, img.data(), nullptr), 1);
  for (int32_t c = 0; c < C; ++c)
    for (int32_t h = 0; h < H; ++h) EXPECT_EQ(img[(size_t)c * H + h], 1.0f + c);
}

TEST(AsiPoolingLaunch, PhasesOfOneImageInPhaseOrder) {
  // One 4 x 4 plane holding its own index; 2 x 2 windows, stride 2, four phases.
  std::vector<float> x(16);
  for (int i = 0; i < 16; ++i) x[i] = (float)i;
  // Phase p shifts the window grid right by col[p] and down by row[p]. Phase 3 starts at (1, 1):
  // its first window holds 5, 6, 9, 10 and gives 10, its last is clipped to the single value 15.
  const std::vector<int32_t> col = {0, 1, 0, 1}, row = {0, 0, 1, 1};
  // No input is negative, so a -7 left in y marks an output that was not written.
  std::vector<float> y(16, -7.0f);
  ASSERT_EQ(
      cnn_max_pooling_forward_asi_launch(x.data(), y.data(), 0, 0, 1, 1, 4, 4, 4, 1, 2, 2, 2, 2, 2,
                                         2, 0, 0, col.data(), row.data(), CNN_DT_FLT32, nullptr),
      1);
  // Phase (0,0): maxima 5 7 13 15; (0,1): 6 7 14 15 (last column clipped); ...
  const std::vector<float> want = {5, 7, 13, 15, 6, 7, 14, 15, 9, 11, 13, 15, 10, 11, 14, 15};
  EXPECT_EQ(y, want);
  EXPECT_EQ(
      cnn_max_pooling_forward_asi_launch(x.data(), y.data(), 0, 0, 1, 1, 4, 4, 4, 1, 2, 2, 2, 2, 2,
                                         2, 0, 0, col.data(), row.data(), CNN_DT_FLT16, nullptr),
      kNotSupport);
  EXPECT_EQ(cnn_pooling_shape_data_asi_launch(x.data(), y.data(), 0, 1, 1, 1, 4, 4, 2, 2,
                                              CNN_DT_INT8, nullptr),
            kNotSupport);
  // More images than the tiles and phases hold would read past the input.
  EXPECT_EQ(cnn_pooling_shape_data_asi_launch(x.data(), y.data(), 0, 1, 5, 1, 2, 2, 2, 2,
                                              CNN_DT_FLT32, nullptr),
            kBadArg);
  // Another mode launches nothing.
  std::vector<float> untouched(y);
  // Only the fourth argument differs from the successful call above. The result is still 1, so a
  // return of 1 alone does not prove that y was written.
  EXPECT_EQ(
      cnn_max_pooling_forward_asi_launch(x.data(), y.data(), 0, 1, 1, 1, 4, 4, 4, 1, 2, 2, 2, 2, 2,
                                         2, 0, 0, col.data(), row.data(), CNN_DT_FLT32, nullptr),
      1);
  EXPECT_EQ(y, untouched);
}

TEST(RearrangeLaunch, RefusesWindowsPastTheImage) {
  std::vector<float> x(25, 1.0f), y(100, 0.0f);
  // The first argument counts output values: 3 x 3 windows at stride 2 fit (5 - 3) / 2 + 1 = 2
  // times per axis of a 5 x 5 image, so 4 windows of 9 values are the limit. One value more would
  // start a fifth window.
  EXPECT_EQ(cnn_rearrange_launch(9 * 4, x.data(), 1, 1, 5, 5, 3, 3, 2, y.data(), nullptr), 1);
  EXPECT_EQ(cnn_rearrange_launch(9 * 4 + 1, x.data(), 1, 1, 5, 5, 3, 3, 2, y.data(), nullptr),
            kBadArg);
  // A 6 x 6 window does not fit the 5 x 5 image even once; the next call has a zero stride.
  EXPECT_EQ(cnn_rearrange_launch(9, x.data(), 1, 1, 5, 5, 6, 6, 1, y.data(), nullptr), kBadArg);
  EXPECT_EQ(cnn_rearrange_launch(9, x.data(), 1, 1, 5, 5, 3, 3, 0, y.data(), nullptr), kBadArg);
}

TEST(DeconvAsiLaunch, LaunchFailureReachesTheCaller) {
  const int e = 719;
  const int32_t want = (int32_t)0x86000000 + e;
  std::vector<float> a(256, 1.0f), b(256, 0.0f);
  const std::vector<int32_t> tab(64, 0);
  // The lambdas capture a, b and tab by reference, so these buffers must outlive the table.
  struct Launcher {
    const char* name;
    std::function<int32_t()> call;
  };
  const Launcher launchers[] = {
      {"col2im_launch",
       [&] { return col2im_launch(a.data(), 1, 4, 4, 2, 2, 0, 0, 2, 2, b.data(), nullptr); }},
      {"calc_bias_launch", [&] { return calc_bias_launch(a.data(), 2, 3, 3, b.data(), nullptr); }},
      {"cnn_max_pooling_forward_asi_launch max",
       [&] {
         return cnn_max_pooling_forward_asi_launch(a.data(), b.data(), 0, 0, 1, 1, 4, 4, 4, 1, 2, 2,
                                                   2, 2, 2, 2, 0, 0, tab.data(), tab.data(),
                                                   CNN_DT_FLT32, nullptr);
       }},
      {"cnn_max_pooling_forward_asi_launch gav",
       [&] {
         // This mode is run without phase tables, so both pointers are null.
         return cnn_max_pooling_forward_asi_launch(a.data(), b.data(), 0, 2, 1, 2, 4, 4, 1, 2, 2, 2,
                                                   2, 2, 2, 2, 0, 0, nullptr, nullptr, CNN_DT_FLT32,
                                                   nullptr);
       }},
      {"cnn_pooling_shape_data_asi_launch",
       [&] {
         return cnn_pooling_shape_data_asi_launch(a.data(), b.data(), 0, 1, 4, 1, 2, 2, 2, 2,
                                                  CNN_DT_FLT32, nullptr);
       }},
      {"cnn_rearrange_launch",
       [&] { return cnn_rearrange_launch(36, a.data(), 1, 1, 5, 5, 3, 3, 2, b.data(), nullptr); }},
  };
  for (const auto& l : launchers) {
    SCOPED_TRACE(l.name);
    // The first call proves the arguments valid, so the error in the second can only come from the
    // injection. The third shows that one injection spoils one call and does not leak into the
    // next launcher.
    ASSERT_EQ(l.call(), 1);
    qdev::host_inject_launch_error(e);
    EXPECT_EQ(l.call(), want);
    EXPECT_EQ(l.call(), 1);
  }
}

}  // namespace
