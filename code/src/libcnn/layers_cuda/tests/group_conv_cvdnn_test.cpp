// Grouped and depthwise convolutions against a cv::dnn Convolution layer
// with the same group count, each depthwise kernel family forced in turn.
// (Here rather than beside the grouped convolution: this binary links
// cv::dnn.)
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/convolution_layer.h"
#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/guard_buffer.h"

namespace {

// Runs one convolution geometry through QOR_GROUP_CONV_Process and through cv::dnn on the same
// pseudo-random data, then compares the results value by value. A Geo carries the whole case: it
// sizes the buffers, sets the parameters on both sides and labels a failure. Its fields are filled
// by position, so their order must match the case tables. The output size rounds down, as for
// width 12, kernel 3, stride 2 and no padding: (12 - 3) / 2 + 1 = 5. The padded input must be at
// least as large as the dilated kernel.
struct Geo {
  int32_t n, c, out_c, group, h, w, kh, kw, sh, sw, ph, pw, dh, dw;
  int32_t bias, relu;
  float slope;
  int32_t out_h() const { return (h + 2 * ph - (dh * (kh - 1) + 1)) / sh + 1; }
  int32_t out_w() const { return (w + 2 * pw - (dw * (kw - 1) + 1)) / sw + 1; }
  std::string str() const {
    std::ostringstream s;
    s << "n" << n << " c" << c << "->" << out_c << " g" << group << " " << h << "x" << w << " k"
      << kh << "x" << kw << " s" << sh << "," << sw << " p" << ph << "," << pw << " d" << dh
      << "," << dw << " bias" << bias << " relu" << relu << "/" << slope;
    return s.str();
  }
};

// Depthwise means one group per channel and as many outputs as inputs. Kernel, stride, padding and
// dilation are the same on both axes, so uneven cases have to be written out as a full Geo.
Geo depthwise(int32_t n, int32_t c, int32_t h, int32_t w, int32_t k, int32_t s, int32_t p,
              int32_t d, int32_t bias, int32_t relu, float slope) {
  return Geo{n, c, c, c, h, w, k, k, s, s, p, p, d, d, bias, relu, slope};
}

std::vector<float> peer(const Geo& g, const std::vector<float>& in, const std::vector<float>& f,
                        const std::vector<float>& b) {
  cv::dnn::LayerParams lp;
  lp.set("kernel_h", g.kh);
  lp.set("kernel_w", g.kw);
  lp.set("stride_h", g.sh);
  lp.set("stride_w", g.sw);
  lp.set("pad_h", g.ph);
  lp.set("pad_w", g.pw);
  lp.set("dilation_h", g.dh);
  lp.set("dilation_w", g.dw);
  lp.set("num_output", g.out_c);
  lp.set("group", g.group);
  lp.set("bias_term", g.bias != 0);
  // Each filter sees only its own group's inputs: 6 channels in 2 groups give filters 3 channels
  // deep. The channel count must therefore divide evenly by the group count.
  const int wsz[4] = {g.out_c, g.c / g.group, g.kh, g.kw};
  // The Mat only wraps the caller's memory; clone gives the layer parameters storage of their own.
  lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, const_cast<float*>(f.data())).clone());
  if (g.bias) lp.blobs.push_back(cv::Mat(g.out_c, 1, CV_32F, const_cast<float*>(b.data())).clone());
  std::vector<float> out = cvdnn_ref::forward("Convolution", lp, {{{g.n, g.c, g.h, g.w}, in}})
                               .at(0)
                               .values;
  // The reference layer is a bare convolution, so the rectifier is applied here, after the bias. A
  // slope of 0 makes it a plain ReLU.
  if (g.relu)
    for (float& v : out) v = v > 0 ? v : v * g.slope;
  return out;
}

// A failed ASSERT leaves only this function, so the callers' loops still go on to the remaining
// cases.
void check(const Geo& g, const cnn_conv_optimal& variant, const char* what) {
  SCOPED_TRACE(std::string(what) + " " + g.str());
  direct_rig::Context ctx;
  zrk_test::GuardBuffer work(16u << 20, 128);
  // The convolution takes its scratch memory from the handle. The size set here must match the
  // buffer, which has to outlive the call.
  ctx.h->cudnn_handle.cudnn_mem = work.data();
  ctx.h->cudnn_handle.cudnn_mem_size = 16u << 20;
  const std::vector<float> in = cvdnn_ref::random_values((size_t)g.n * g.c * g.h * g.w, 1);
  const std::vector<float> f =
      cvdnn_ref::random_values((size_t)g.out_c * (g.c / g.group) * g.kh * g.kw, 2);
  const std::vector<float> b = cvdnn_ref::random_values(g.out_c, 3);
  const size_t count = (size_t)g.n * g.out_c * g.out_h() * g.out_w();
  zrk_test::GuardBuffer ob(count * 4, 4);
  float* out = ob.as<float>();
  // An element the convolution fails to write stays NaN and cannot pass the tolerance check below.
  for (size_t i = 0; i < count; ++i) out[i] = NAN;
  // The call takes a pointer to the options, so it gets a copy and the shared table entry stays
  // constant.
  cnn_conv_optimal opt = variant;
  ASSERT_EQ(QOR_GROUP_CONV_Process(ctx.h, in.data(), f.data(), g.bias ? b.data() : nullptr, out,
                                   CNN_DT_FLT32, 0, &opt, g.group, g.n, g.c, g.h, g.w, g.n,
                                   g.out_c, g.out_h(), g.out_w(), g.kh, g.kw, g.sh, g.sw, g.ph,
                                   g.pw, g.dh, g.dw, g.bias, g.relu, g.slope),
            1);
  const std::vector<float> want = peer(g, in, f, b);
  ASSERT_EQ(want.size(), count);
  // Sums of taps x inputs in [-2, 2]: float rounding grows with the terms.
  const double terms = (double)g.kh * g.kw * (g.c / g.group) + 1;
  for (size_t i = 0; i < count; ++i)
    ASSERT_NEAR(out[i], want[i], 4e-7 * terms * (4.0 + std::fabs(want[i]))) << i;
}

TEST(GroupConvCvDnn, DepthwiseEachFamily) {
  const Geo cases[] = {
      depthwise(1, 32, 14, 14, 3, 1, 1, 1, 1, 0, 0.0f),  // paired, even widths
      depthwise(2, 7, 9, 12, 3, 2, 0, 1, 1, 0, 0.0f),    // paired, odd output width
      depthwise(1, 5, 9, 10, 3, 2, 1, 1, 1, 0, 0.0f),    // stride 2, width not x4
      depthwise(1, 3, 11, 9, 3, 1, 2, 2, 1, 0, 0.0f),    // dilated: the default kernel
      depthwise(2, 5, 12, 11, 5, 1, 2, 1, 1, 1, 0.0f),   // K = 5, fused rectifier
      depthwise(1, 9, 13, 12, 7, 2, 3, 1, 0, 1, 0.1f),   // 7 x 7, leaky, no bias
      depthwise(1, 33, 6, 5, 1, 1, 0, 1, 1, 0, 0.0f),    // 1 x 1, C past 32
      depthwise(3, 1, 1, 1, 3, 1, 1, 1, 1, 0, 0.0f),     // 1 x 1 map, one channel
      depthwise(1, 6, 8, 8, 5, 1, 4, 2, 0, 0, 0.0f),     // dilated 5 x 5
  };
  const struct {
    cnn_conv_optimal opt;
    const char* what;
  } variants[] = {{{0, 0, 0, 0}, "tiled"}, {{0, 1, 2, 0}, "channel-looping"}};
  // Every geometry runs under both option sets, and the label in the trace tells which one failed.
  for (const Geo& g : cases)
    for (const auto& v : variants) check(g, v.opt, v.what);
}

TEST(GroupConvCvDnn, GroupedOnTheDnnPath) {
  // Values follow the field order of Geo. The first case has 6 inputs, 4 outputs and 2 groups, so
  // each group maps 3 channels to 2. Both channel counts must be multiples of the group count.
  const Geo cases[] = {
      {1, 6, 4, 2, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f},
      {2, 9, 6, 3, 10, 11, 5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 0.0f},  // fused bias + ReLU
      {1, 6, 9, 3, 9, 9, 3, 3, 1, 1, 2, 2, 2, 2, 0, 1, 0.1f},    // dilated, leaky
      {1, 4, 4, 4, 8, 9, 3, 3, 2, 1, 1, 1, 1, 1, 1, 0, 0.0f},    // depthwise, stride 2 x 1
      {1, 64, 32, 32, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f}, // 1 x 1 map
  };
  for (const Geo& g : cases) check(g, {0, 0, 0, 0}, "dnn");
}

}  // namespace
