// Resize: bilinear resampling against cv::resize (which clamps at every
// edge), the output size rules, padded planes and the refusals.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// cv::resize of every plane of an n, c, h, w tensor.
std::vector<float> cv_resize(const std::vector<float>& x, const std::vector<int32_t>& s, int oh,
                             int ow) {
  std::vector<float> out;
  const size_t plane = (size_t)s[2] * s[3];
  for (int p = 0; p < s[0] * s[1]; ++p) {
    cv::Mat src(s[2], s[3], CV_32F, const_cast<float*>(x.data() + p * plane));
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(ow, oh), 0, 0, cv::INTER_LINEAR);
    const float* d = dst.ptr<float>();
    out.insert(out.end(), d, d + (size_t)oh * ow);
  }
  return out;
}

struct SizeCase {
  std::vector<int32_t> shape;
  const char* text;
  int oh, ow;
};

TEST(ResizeForward, MatchesCvResize) {
  const SizeCase cases[] = {
      {{1, 2, 3, 5}, "zoom_factor:2", 6, 10},
      {{1, 1, 3, 5}, "zoom_factor:2,img_width:4,img_height:4", 6, 10},  // zoom wins
      {{2, 3, 4, 7}, "img_width:5,img_height:9", 9, 5},                 // narrower, taller
      {{1, 2, 5, 4}, "img_width:11,img_height:3", 3, 11},
      {{1, 1, 1, 6}, "img_width:12,img_height:3", 3, 12},  // one row
      {{1, 1, 5, 1}, "img_width:3,img_height:10", 10, 3},  // one column
      {{1, 2, 3, 4}, "zoom_factor:1.5", 5, 6},             // ceil of 4.5 and 6
      {{1, 1, 4, 4}, "img_width:4,img_height:4", 4, 4},
  };
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(k.text);
    const std::vector<float> x = cvdnn_ref::random_values(cvdnn_ref::count_of(k.shape), 21);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Resize", k.text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.out().shape[2], k.oh);
    ASSERT_EQ(l.out().shape[3], k.ow);
    ASSERT_EQ(l.run(), 1);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    const std::vector<float> want = cv_resize(x, k.shape, k.oh, k.ow);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
  }
}

// A 4-column row to 8: column 0 (fx = -0.25) and column 7 (fx = 3.25) take
// the border pixels themselves.
TEST(ResizeForward, BorderColumnsAndRowsTakeTheBorderPixels) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Resize", "img_width:8,img_height:4"), 1);
  std::vector<float> x(8);
  for (int i = 0; i < 8; ++i) x[i] = (float)(i * i);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 2, 4}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  ASSERT_EQ(l.run(), 1);
  const std::vector<float> y = direct_rig::floats_of(l.out());
  EXPECT_EQ(y[0], x[0]);
  EXPECT_EQ(y[7], x[3]);
  EXPECT_EQ(y[3 * 8 + 0], x[4]);
  EXPECT_EQ(y[3 * 8 + 7], x[7]);
  EXPECT_EQ(y[1], 0.75f * x[0] + 0.25f * x[1]);
}

// Padded input and output planes: the pads are neither read nor written.
TEST(ResizeForward, PaddedPlanes) {
  const std::vector<int32_t> shape = {1, 2, 3, 4};
  const std::vector<float> x = cvdnn_ref::random_values(24, 4);
  const int ph = 1, pw = 2, H = 3 + 2 * ph, W = 4 + 2 * pw;
  std::vector<float> padded((size_t)2 * H * W, 1e30f);
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 4; ++s) padded[(p * H + r + ph) * W + s + pw] = x[(p * 3 + r) * 4 + s];
  direct_rig::Blob in = direct_rig::Blob::floats(shape, padded);
  in.b.pad = cnn_blob_pad{ph, pw, 0};
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Resize", "img_width:6,img_height:5"), 1);
  l.layer.output_blobs[0].pad = cnn_blob_pad{1, 1, 0};
  ASSERT_EQ(l.create({&in.b}), 1);
  cnn_blob& o = l.out();
  o.pad = cnn_blob_pad{1, 1, 0};
  // The output block is carved at the unpadded size; point it at a padded one.
  std::vector<float> room((size_t)2 * 7 * 8, -7.0f);
  o.gpu_data = room.data();
  ASSERT_EQ(l.forward(), 1);
  const std::vector<float> want = cv_resize(x, shape, 5, 6);
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 7; ++r)
      for (int s = 0; s < 8; ++s) {
        const float got = room[(p * 7 + r) * 8 + s];
        if (r == 0 || r == 6 || s == 0 || s == 7)
          EXPECT_EQ(got, -7.0f);
        else
          EXPECT_NEAR(got, want[(p * 5 + r - 1) * 6 + s - 1], 1e-5f);
      }
}

TEST(ResizeRefusals, TextTypesAndShrinking) {
  for (const char* text : {"zoom_factor:-1", "zoom_factor:x", "img_width:4", "img_height:4",
                           "img_width:-1,img_height:4", "img_width:4,img_height:y", ""}) {
    SCOPED_TRACE(text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Resize", text), kModelErr);
  }
  const std::vector<float> zeros(64, 0.0f);
  for (int32_t type : {CNN_DT_FLT16, CNN_DT_INT8}) {
    SCOPED_TRACE(type);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Resize", "img_width:8,img_height:8"), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 4, 4}, zeros, type);
    EXPECT_EQ(l.create({&in.b}), kNotSupport);
  }
  // Smaller on both sides has no kernel: refused with the instance. Smaller
  // on one side only runs.
  const struct {
    const char* text;
    int32_t want;
  } sizes[] = {{"img_width:2,img_height:3", kNotSupport},
               {"zoom_factor:0.5", kNotSupport},
               {"img_width:2,img_height:4", 1},
               {"img_width:6,img_height:3", 1}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Resize", c.text), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 4, 4}, zeros);
    EXPECT_EQ(l.create({&in.b}), c.want);
    if (c.want == 1) {
      EXPECT_EQ(l.run(), 1);
    }
  }
  // A reshape to a larger input that the fixed size shrinks on both sides.
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Resize", "img_width:3,img_height:3"), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 3, 3}, zeros);
  ASSERT_EQ(l.create({&in.b}), 1);
  ASSERT_EQ(l.run(), 1);
  in.b.shape[2] = in.b.shape[3] = 4;
  EXPECT_EQ(l.run(), kNotSupport);
}

}  // namespace
