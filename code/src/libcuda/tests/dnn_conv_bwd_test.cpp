// Backward data of the host convolution reference against a plain double
// loop written from the definition: every dy element spreads its filter
// taps over the dx positions the forward would have read. And the tensor
// add that follows it with the bias.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "libcuda/tests/dnn_conv_rig.h"

namespace {

using namespace conv_rig;

// dx[n][c][i] = sum of w[k][c mod cg][t] * dy[n][k][o] over the group's k,
// the taps t and the dy positions o with i = o * stride - pad + t * dil.
std::vector<double> backward_reference(const Shape& s, const std::vector<double>& dy,
                                       const std::vector<double>& w) {
  // Channels and filters per group. With c 4, k 6 and two groups, cg is 2 and kg is 3, so filters
  // 0 to 2 serve dx channels 0 and 1, and filters 3 to 5 serve channels 2 and 3.
  const int cg = s.c / s.groups, kg = s.k / s.groups;
  int oext[3] = {1, 1, 1}, iext[3] = {1, 1, 1}, fext[3] = {1, 1, 1};
  int st[3] = {1, 1, 1}, pd[3] = {0, 0, 0}, dl[3] = {1, 1, 1};
  // The spatial axes are right-aligned in arrays of three. With two axes off is 1, so axis 0 keeps
  // extent 1, stride 1, pad 0 and dilation 1, and one loop nest serves every rank up to three.
  const int off = 3 - s.sp;
  for (int i = 0; i < s.sp; ++i) {
    oext[off + i] = s.out(i);
    iext[off + i] = s.in[i];
    fext[off + i] = s.filt[i];
    st[off + i] = s.stride[i];
    pd[off + i] = s.pad[i];
    dl[off + i] = s.dil[i];
  }
  const int64_t iplane = (int64_t)iext[0] * iext[1] * iext[2];
  const int64_t oplane = (int64_t)oext[0] * oext[1] * oext[2];
  const int64_t taps = (int64_t)fext[0] * fext[1] * fext[2];
  // Starts at zero because the loops below accumulate. Positions that no tap reaches keep the
  // zero: with filter 2, stride 3 and no padding, dy positions 0 and 1 write dx 0, 1, 3 and 4, and
  // dx 2 stays 0.
  std::vector<double> dx((size_t)s.in_count(), 0.0);
  for (int n = 0; n < s.n; ++n)
    for (int k = 0; k < s.k; ++k)
      for (int c = 0; c < cg; ++c)
        for (int64_t o = 0; o < oplane; ++o)
          for (int64_t t = 0; t < taps; ++t) {
            // Splits the flat dy index with the last axis fastest. For extents {1, 3, 4}, o = 7
            // gives o0 = 0, o1 = 7 / 4 % 3 = 1 and o2 = 3.
            const int o0 = (int)(o / (oext[1] * oext[2])), o1 = (int)(o / oext[2] % oext[1]),
                      o2 = (int)(o % oext[2]);
            const int t0 = (int)(t / (fext[1] * fext[2])), t1 = (int)(t / fext[2] % fext[1]),
                      t2 = (int)(t % fext[2]);
            // The dx position the forward reads for this output and tap. With stride 2, pad 1 and
            // dilation 1, output 1 and tap 2 give 1 * 2 - 1 + 2 = 3.
            const int i0 = o0 * st[0] - pd[0] + t0 * dl[0];
            const int i1 = o1 * st[1] - pd[1] + t1 * dl[1];
            const int i2 = o2 * st[2] - pd[2] + t2 * dl[2];
            // A tap that falls into the padding has no dx element, so its share is dropped. Output
            // 0 with tap 0 and pad 1 gives -1. Without this test the index below would leave the
            // plane.
            if (i0 < 0 || i0 >= iext[0] || i1 < 0 || i1 >= iext[1] || i2 < 0 || i2 >= iext[2])
              continue;
            // Turns the channel within the group into a dx channel. With kg 3 and cg 2, filter 4
            // lies in group 1, so c = 1 becomes channel 3.
            const int xc = (k / kg) * cg + c;
            // Several pairs of output and tap can meet at one dx element, hence the sum. dx
            // strides over all s.c channels, while a filter row holds just the cg channels of its
            // group.
            dx[(size_t)(((int64_t)n * s.c + xc) * iplane + ((int64_t)i0 * iext[1] + i1) * iext[2] +
                        i2)] += w[(size_t)(((int64_t)k * cg + c) * taps + t)] *
                                dy[(size_t)(((int64_t)n * s.k + k) * oplane + o)];
          }
  return dx;
}

// One problem and its two scalars. The call under test has to give alpha * reference + beta *
// previous dx, so a case with beta other than zero also checks that the old content of dx is read.
struct BwdCase {
  Shape s;
  float alpha, beta;
};

// Shapes as the transposed convolution meets them: strides larger than the
// kernel (gaps), padding, dilation, groups, one and three spatial axes.
const BwdCase kCases[] = {
    {{1, 3, 4, 1, 2, {8, 8}, {4, 4}, {1, 1}, {2, 2}, {1, 1}}, 1.0f, 0.0f},
    {{2, 4, 6, 2, 2, {9, 7}, {3, 3}, {2, 1}, {1, 2}, {2, 1}}, 1.0f, 0.0f},
    {{1, 2, 3, 1, 2, {7, 7}, {2, 2}, {0, 0}, {3, 3}, {1, 1}}, 0.5f, 2.0f},
    {{1, 5, 5, 5, 2, {6, 6}, {3, 3}, {1, 1}, {1, 1}, {3, 3}}, 1.0f, 0.0f},
    {{2, 3, 2, 1, 2, {5, 4}, {1, 1}, {0, 0}, {1, 1}, {1, 1}}, 1.0f, 1.0f},
    {{1, 2, 4, 2, 3, {4, 5, 6}, {2, 3, 2}, {0, 1, 1}, {2, 1, 2}, {1, 1, 1}}, 1.0f, 0.0f},
};

// Uses the forward description with the roles kept: dx stands where the forward input goes and dy
// where its output goes. The arguments here follow that order too, dx first and dy last.
void describe_bwd(const Shape& s, Tensor& dx, Filter& w, Conv& cv, Tensor& dy) {
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, dx, w, cv, dy);
}

// Runs each case through both algorithms from the same inputs and the same starting dx, and
// compares both with one double reference.
TEST(DnnConvBackwardData, MatchesTheDefinitionForBothAlgorithms) {
  Handle h;
  unsigned seed = 1;
  for (const BwdCase& bc : kCases) {
    const Shape& s = bc.s;
    Tensor dxd, dyd;
    Filter wd;
    Conv cv;
    describe_bwd(s, dxd, wd, cv, dyd);
    const std::vector<float> dy = random_floats((size_t)s.out_count(), seed++);
    const std::vector<float> w = random_floats((size_t)s.w_count(), seed++);
    // The content of dx before the call. It is kept apart because the call overwrites its dx,
    // while the beta term of the expected value and the second algorithm both need the original.
    const std::vector<float> dx0 = random_floats((size_t)s.in_count(), seed++);
    // Holds neither alpha nor beta, so it can be computed once per case. The comparison below
    // applies both.
    const std::vector<double> ref = backward_reference(s, to_double(dy), to_double(w));
    for (cudnnConvolutionBwdDataAlgo_t algo :
         {CUDNN_CONVOLUTION_BWD_DATA_ALGO_0, CUDNN_CONVOLUTION_BWD_DATA_ALGO_1}) {
      // Starts at 1 so that a query which succeeds without storing an answer fails the zero check
      // for algorithm 0.
      size_t need = 1;
      ASSERT_EQ(cudnnGetConvolutionBackwardDataWorkspaceSize(h.h, wd.d, dyd.d, cv.d, dxd.d, algo,
                                                             &need),
                CUDNN_STATUS_SUCCESS);
      if (algo == CUDNN_CONVOLUTION_BWD_DATA_ALGO_0) {
        EXPECT_EQ(need, 0u);
      }
      // Exactly the answered work space, with a guard word behind it.
      std::vector<float> ws(need / 4 + 1, 0.0f);
      // The query answers in bytes, so need / 4 floats are the work space and the last one is the
      // guard. When need is 0 the vector is the guard alone, and the call gets a null pointer
      // instead.
      ws.back() = 1234.5f;
      std::vector<float> dx = dx0;
      ASSERT_EQ(cudnnConvolutionBackwardData(h.h, &bc.alpha, wd.d, w.data(), dyd.d, dy.data(),
                                             cv.d, algo, need ? ws.data() : nullptr, need,
                                             &bc.beta, dxd.d, dx.data()),
                CUDNN_STATUS_SUCCESS);
      EXPECT_EQ(ws.back(), 1234.5f);
      double worst = 0.0;
      for (size_t i = 0; i < dx.size(); ++i) {
        // With alpha 0.5 and beta 2, a reference of 3 over an old value of 1 has to give 0.5 * 3 +
        // 2 * 1 = 3.5.
        const double want = bc.alpha * ref[i] + bc.beta * (double)dx0[i];
        worst = std::fmax(worst, std::fabs(dx[i] - want));
      }
      EXPECT_LT(worst, 1e-4) << "case c" << s.c << " k" << s.k << " g" << s.groups << " algo "
                             << algo;
    }
  }
}

TEST(DnnConvBackwardData, RefusesWhatCudnnRefuses) {
  Handle h;
  const Shape s = kCases[0].s;
  Tensor dxd, dyd, wrong;
  Filter wd;
  Conv cv;
  describe_bwd(s, dxd, wd, cv, dyd);
  std::vector<float> dy((size_t)s.out_count(), 1.0f), w((size_t)s.w_count(), 1.0f);
  // 7 cannot be mistaken for a result: dy and w are all ones, four filters add up and beta is
  // zero, so a completed call would write multiples of 4.
  std::vector<float> dx((size_t)s.in_count(), 7.0f);
  const float one = 1.0f, zero = 0.0f;
  size_t need = 0;
  ASSERT_EQ(cudnnGetConvolutionBackwardDataWorkspaceSize(
                h.h, wd.d, dyd.d, cv.d, dxd.d, CUDNN_CONVOLUTION_BWD_DATA_ALGO_1, &need),
            CUDNN_STATUS_SUCCESS);
  // need is unsigned, so the need - 4 passed below would wrap to a huge size if the answer were
  // zero.
  ASSERT_GT(need, 0u);
  std::vector<float> ws(need / 4);
  // Too little work space, an algorithm not offered, an unknown one.
  EXPECT_EQ(cudnnConvolutionBackwardData(h.h, &one, wd.d, w.data(), dyd.d, dy.data(), cv.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_1, ws.data(), need - 4,
                                         &zero, dxd.d, dx.data()),
            CUDNN_STATUS_BAD_PARAM);
  // A real enumerator that is not offered gives NOT_SUPPORTED, whereas the value 9 in the query
  // below gives BAD_PARAM. Callers can tell the two apart by status.
  EXPECT_EQ(cudnnConvolutionBackwardData(h.h, &one, wd.d, w.data(), dyd.d, dy.data(), cv.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_FFT, ws.data(), need,
                                         &zero, dxd.d, dx.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cudnnGetConvolutionBackwardDataWorkspaceSize(
                h.h, wd.d, dyd.d, cv.d, dxd.d, (cudnnConvolutionBwdDataAlgo_t)9, &need),
            CUDNN_STATUS_BAD_PARAM);
  // dy of another size than the forward of dx gives.
  const int bad[4] = {s.n, s.k, s.out(0) + 1, s.out(1)};
  // Input 8 with pad 1, filter 4 and stride 2 gives a dy height of 4, and this descriptor claims
  // 5. It describes more elements than dy holds, so the refusal has to come before the data is
  // read.
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(wrong.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, bad),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnConvolutionBackwardData(h.h, &one, wd.d, w.data(), wrong.d, dy.data(), cv.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_0, nullptr, 0, &zero,
                                         dxd.d, dx.data()),
            CUDNN_STATUS_BAD_PARAM);
  // Only float data.
  Tensor hx, hy;
  Filter hw;
  Conv hc;
  // The buffers remain float and just the descriptors change, so the refusal must come from the
  // described types.
  describe(s, CUDNN_DATA_HALF, CUDNN_DATA_FLOAT, hx, hw, hc, hy);
  EXPECT_EQ(cudnnConvolutionBackwardData(h.h, &one, hw.d, w.data(), hy.d, dy.data(), hc.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_0, nullptr, 0, &zero,
                                         hx.d, dx.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cudnnConvolutionBackwardData(h.h, nullptr, wd.d, w.data(), dyd.d, dy.data(), cv.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_0, nullptr, 0, &zero,
                                         dxd.d, dx.data()),
            CUDNN_STATUS_BAD_PARAM);
  for (float v : dx) ASSERT_EQ(v, 7.0f);  // nothing written by a refused call
}

TEST(DnnConvBackwardData, IsRecordedWhenItRuns) {
  Handle h;
  const Shape s = kCases[4].s;
  Tensor dxd, dyd;
  Filter wd;
  Conv cv;
  describe_bwd(s, dxd, wd, cv, dyd);
  std::vector<float> dy((size_t)s.out_count(), 1.0f), w((size_t)s.w_count(), 1.0f);
  std::vector<float> dx((size_t)s.in_count());
  const float one = 1.0f, zero = 0.0f;
  // Calls recorded earlier would add to the count, so the record is emptied right before the call
  // that is counted.
  cudnn_call_record_clear();
  ASSERT_EQ(cudnnConvolutionBackwardData(h.h, &one, wd.d, w.data(), dyd.d, dy.data(), cv.d,
                                         CUDNN_CONVOLUTION_BWD_DATA_ALGO_0, nullptr, 0, &zero,
                                         dxd.d, dx.data()),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnn_call_record_count("cudnnConvolutionBackwardData"), 1);
  for (float v : dx) EXPECT_EQ(v, (float)s.k);  // 1x1: the sum over the dy channels
}

// The bias step of the transposed convolution: a (1, C, 1, 1) tensor
// broadcast over (N, C, H, W), alpha and beta weighed.
TEST(DnnAddTensor, BroadcastsAlongUnitAxes) {
  Handle h;
  Tensor a, c, bad;
  // Two channels against three: the extent is neither 1 nor equal to the target, so it cannot be
  // broadcast.
  const int cd[4] = {2, 3, 2, 2}, ad[4] = {1, 3, 1, 1}, wrong[4] = {1, 2, 1, 1};
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(c.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, cd),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(a.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, ad),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(bad.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, wrong),
            CUDNN_STATUS_SUCCESS);
  const float bias[3] = {1.0f, -2.0f, 0.5f};
  std::vector<float> y(24);
  for (size_t i = 0; i < y.size(); ++i) y[i] = (float)i;
  const float alpha = 2.0f, beta = 0.5f;
  cudnn_call_record_clear();
  ASSERT_EQ(cudnnAddTensor(h.h, &alpha, a.d, bias, &beta, c.d, y.data()), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnn_call_record_count("cudnnAddTensor"), 1);
  // i / 4 numbers the 2x2 planes and % 3 returns to channel 0 for the second batch item. For i =
  // 13 this is plane 3, channel 0: 2 * 1 + 0.5 * 13 = 8.5. All values are multiples of 0.5, so
  // exact equality holds.
  for (size_t i = 0; i < y.size(); ++i)
    EXPECT_EQ(y[i], 2.0f * bias[(i / 4) % 3] + 0.5f * (float)i) << i;
  // Taken after the successful add, so the final comparison shows that the two refused calls left
  // that result alone.
  const std::vector<float> before = y;
  EXPECT_EQ(cudnnAddTensor(h.h, &alpha, bad.d, bias, &beta, c.d, y.data()), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnAddTensor(h.h, nullptr, a.d, bias, &beta, c.d, y.data()), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(y, before);
}

}  // namespace
