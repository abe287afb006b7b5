// The float forward roads on the CPU kernels (columns with the blocked
// SGEMM, Winograd, depthwise) against the reference convolution of the host
// back end, on every processor level this machine runs, and for several
// worker counts; then through the public forwards, whose epilogues finish
// the roads' sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "libcuda/host/dnn_conv_core.h"
#include "libcuda/qdev_workers.h"
#include "libcuda/tests/dnn_conv_rig.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cpu_override.h"
#include "testkit/pool.h"

namespace {

using namespace conv_rig;
using qdev::host_dnn::ConvProblem;
using qdev::host_dnn::ConvRoad;

struct Case {
  const char* name;
  Shape s;
  ConvRoad road;  // the road the problem takes
};

// n, c, k, groups, sp, in, filt, pad, stride, dil. Odd extents leave tails
// in the 16-column panels, the 6-row groups and the 6x6 Winograd tiles.
const Case kCases[] = {
    {"winograd pad 1", {1, 5, 7, 1, 2, {13, 11}, {3, 3}, {1, 1}, {1, 1}, {1, 1}}, ConvRoad::Winograd},
    {"winograd pad 0 batch", {2, 3, 9, 1, 2, {10, 17}, {3, 3}, {0, 0}, {1, 1}, {1, 1}},
     ConvRoad::Winograd},
    {"winograd pad mixed", {1, 17, 13, 1, 2, {9, 12}, {3, 3}, {1, 0}, {1, 1}, {1, 1}},
     ConvRoad::Winograd},
    {"small plane goes to columns", {1, 4, 5, 1, 2, {8, 9}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
     ConvRoad::Columns},
    {"pointwise", {2, 19, 23, 1, 2, {7, 9}, {1, 1}, {0, 0}, {1, 1}, {1, 1}}, ConvRoad::Columns},
    {"pointwise strided", {1, 8, 13, 1, 2, {9, 11}, {1, 1}, {0, 0}, {2, 3}, {1, 1}},
     ConvRoad::Columns},
    {"stride 2 pad 1", {1, 3, 14, 1, 2, {23, 21}, {3, 3}, {1, 1}, {2, 2}, {1, 1}},
     ConvRoad::Columns},
    {"dilated", {1, 6, 11, 1, 2, {15, 14}, {3, 3}, {2, 2}, {1, 1}, {2, 2}}, ConvRoad::Columns},
    {"groups", {2, 6, 9, 3, 2, {11, 10}, {3, 3}, {1, 1}, {1, 1}, {1, 1}}, ConvRoad::Columns},
    {"groups non-square", {1, 8, 4, 2, 2, {9, 13}, {3, 5}, {0, 2}, {1, 3}, {2, 1}},
     ConvRoad::Columns},
    {"large pad", {1, 2, 3, 1, 2, {5, 6}, {5, 5}, {3, 4}, {2, 1}, {1, 1}}, ConvRoad::Columns},
    {"depthwise 3x3", {2, 7, 7, 7, 2, {12, 13}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
     ConvRoad::Depthwise},
    {"depthwise strided", {1, 5, 5, 5, 2, {15, 16}, {3, 3}, {1, 1}, {2, 2}, {1, 1}},
     ConvRoad::Depthwise},
    {"depthwise dilated 5x3", {1, 4, 4, 4, 2, {14, 11}, {5, 3}, {3, 1}, {1, 2}, {2, 1}},
     ConvRoad::Depthwise},
    {"multiplier 2 is grouped columns", {1, 3, 6, 3, 2, {9, 9}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
     ConvRoad::Columns},
};

// The descriptors of a case, kept alive with the problem checked on them.
struct Problem {
  Handle h;
  Tensor x, y;
  Filter w;
  Conv cv;
  ConvProblem p{};
  explicit Problem(const Shape& s) {
    describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, x, w, cv, y);
    EXPECT_EQ(qdev::host_dnn::conv_check(x.d, w.d, cv.d, y.d, &p), CUDNN_STATUS_SUCCESS);
  }
};

// The reference convolution's sums in double, dense N x K x positions.
std::vector<double> reference_sums(const ConvProblem& p, const std::vector<float>& x,
                                   const std::vector<float>& w) {
  std::vector<double> out((size_t)(p.n * p.k * p.out_count));
  qdev::host_dnn::conv_run(p, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, x.data(), w.data(),
                           nullptr,
                           [&](int64_t n, int64_t k, int64_t q0, int64_t len, const double* acc) {
                             for (int64_t i = 0; i < len; ++i)
                               out[(size_t)((n * p.k + k) * p.out_count + q0 + i)] = acc[i];
                           });
  return out;
}

std::vector<float> road_sums(const ConvProblem& p, ConvRoad road, const std::vector<float>& x,
                             const std::vector<float>& w) {
  std::vector<float> out((size_t)(p.n * p.k * p.out_count), NAN);
  qdev::host_dnn::conv_fast_run(p, road, x.data(), w.data(), out.data());
  return out;
}

std::vector<float> magnitudes(const std::vector<float>& v) {
  std::vector<float> a(v);
  for (float& f : a) f = std::fabs(f);
  return a;
}

// Each sum within 1e-5 of the sum of its terms' magnitudes (what rounding
// in any order, or a Winograd transform, scales with).
void expect_close(const std::vector<float>& got, const std::vector<double>& want,
                  const std::vector<double>& scale, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_LE(std::fabs(got[i] - want[i]), 1e-5 * scale[i] + 1e-30) << what << " at " << i;
}

const char* road_name(ConvRoad r) {
  switch (r) {
    case ConvRoad::Columns:
      return "columns";
    case ConvRoad::Winograd:
      return "winograd";
    case ConvRoad::Depthwise:
      return "depthwise";
    default:
      return "reference";
  }
}

TEST(DnnConvRoads, EachProblemTakesItsRoad) {
  for (const Case& c : kCases) {
    Problem pr(c.s);
    // A Winograd shape runs on the columns unless the Winograd road is asked for.
    const ConvRoad taken = c.road == ConvRoad::Winograd ? ConvRoad::Columns : c.road;
    EXPECT_EQ(qdev::host_dnn::conv_fast_road(pr.p), taken) << c.name;
    EXPECT_EQ(qdev::host_dnn::conv_fast_allows(pr.p, ConvRoad::Winograd),
              c.road == ConvRoad::Winograd) << c.name;
    EXPECT_TRUE(qdev::host_dnn::conv_fast_allows(pr.p, ConvRoad::Columns)) << c.name;
  }
  // Half data, true convolution and strided inputs stay on the reference.
  const Shape s = kCases[0].s;
  {
    Handle h;
    Tensor x, y;
    Filter w;
    Conv cv;
    describe(s, CUDNN_DATA_HALF, CUDNN_DATA_FLOAT, x, w, cv, y);
    ConvProblem p;
    ASSERT_EQ(qdev::host_dnn::conv_check(x.d, w.d, cv.d, y.d, &p), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(qdev::host_dnn::conv_fast_road(p), ConvRoad::Reference);
  }
  {
    Problem pr(s);
    ASSERT_EQ(cudnnSetConvolutionNdDescriptor(pr.cv.d, 2, s.pad, s.stride, s.dil, CUDNN_CONVOLUTION,
                                              CUDNN_DATA_FLOAT),
              CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(qdev::host_dnn::conv_fast_road(pr.p), ConvRoad::Reference);
  }
  {
    Problem pr(s);
    const int dims[4] = {s.n, s.c, s.in[0], s.in[1]};
    const int strides[4] = {s.c * s.in[0] * (s.in[1] + 3), s.in[0] * (s.in[1] + 3), s.in[1] + 3, 1};
    ASSERT_EQ(cudnnSetTensorNdDescriptor(pr.x.d, CUDNN_DATA_FLOAT, 4, dims, strides),
              CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(qdev::host_dnn::conv_fast_road(pr.p), ConvRoad::Reference);
  }
}

TEST(DnnConvRoads, EveryRoadMatchesTheReferenceOnEveryLevel) {
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Case& c : kCases) {
    Problem pr(c.s);
    const auto x = random_floats((size_t)c.s.in_count(), 11);
    const auto w = random_floats((size_t)c.s.w_count(), 12);
    const auto want = reference_sums(pr.p, x, w);
    const auto scale = reference_sums(pr.p, magnitudes(x), magnitudes(w));
    for (ConvRoad road : {ConvRoad::Columns, ConvRoad::Winograd, ConvRoad::Depthwise}) {
      if (!qdev::host_dnn::conv_fast_allows(pr.p, road)) continue;
      for (int l = 0; l < levels; ++l) {
        zrk_test::ScopedCpuLevel level(all[l]);
        expect_close(road_sums(pr.p, road, x, w), want, scale,
                     std::string(c.name) + " by " + road_name(road) + " at " +
                         zrk_test::cpu_level_name(all[l]));
      }
    }
  }
}

// Problems large enough for several bands, row parts and pool items.
const Shape kLarge[] = {
    {1, 48, 70, 1, 2, {37, 41}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},  // Winograd
    {1, 40, 100, 1, 2, {29, 31}, {3, 3}, {1, 1}, {2, 1}, {1, 1}},  // columns
    {1, 200, 130, 1, 2, {9, 11}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},  // pointwise, row parts
    {2, 33, 33, 33, 2, {40, 35}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},  // depthwise
    {1, 40, 40, 40, 2, {64, 61}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},  // depthwise over the pool
    {1, 512, 256, 1, 2, {5, 8}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},   // pointwise, row parts
    // A filter packed by several items: two K blocks, row groups cut with a tail.
    {1, 600, 455, 1, 2, {3, 4}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},
    {1, 70, 1000, 1, 2, {2, 3}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
    // Few columns: tiles of row parts alone pack their own rows (two K
    // blocks, a row tail); with fewer workers, row parts by column bands
    // share a filter packed by a job first.
    {1, 600, 455, 1, 2, {5, 8}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},
    {1, 256, 256, 1, 2, {14, 14}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},
    // Tiles that expand their own columns: batch, groups, dilation, stride,
    // pad and a last panel of four columns.
    {2, 24, 36, 3, 2, {30, 27}, {3, 3}, {2, 1}, {1, 2}, {2, 1}},
};

TEST(DnnConvRoads, ResultsDoNotDependOnTheWorkers) {
  const zrk_test::IdleMachine idle;  // every cut, whatever the test machine runs
  const int32_t counts[] = {1, 3, 4, 8, 15, ZRKTHREAD_GetProcessorCount()};
  for (const Shape& s : kLarge) {
    Problem pr(s);
    const auto x = random_floats((size_t)s.in_count(), 21);
    const auto w = random_floats((size_t)s.w_count(), 22);
    const auto want = reference_sums(pr.p, x, w);
    const auto scale = reference_sums(pr.p, magnitudes(x), magnitudes(w));
    for (ConvRoad road : {ConvRoad::Columns, ConvRoad::Winograd, ConvRoad::Depthwise}) {
      if (!qdev::host_dnn::conv_fast_allows(pr.p, road)) continue;
      std::vector<float> first;
      for (int32_t t : counts) {
        qdev::workers_scope scope(zrk_test::shared_pool(t));
        const auto got = road_sums(pr.p, road, x, w);
        if (first.empty()) {
          first = got;
          expect_close(got, want, scale, std::string(road_name(road)) + " c " +
                                             std::to_string(s.c) + " k " + std::to_string(s.k));
        } else
          EXPECT_EQ(got, first) << road_name(road) << " at " << t << " workers, c " << s.c;
      }
    }
  }
}

// The public forwards finish the sums: blend with alpha and beta, bias,
// residual z (also when z is y itself) and ReLU.
TEST(DnnConvRoads, ForwardEpiloguesFinishTheSums) {
  for (const Case& c : {kCases[0], kCases[4], kCases[11]}) {
    const Shape& s = c.s;
    Problem pr(s);
    const auto x = random_floats((size_t)s.in_count(), 31);
    const auto w = random_floats((size_t)s.w_count(), 32);
    const auto prior = random_floats((size_t)s.out_count(), 33);
    const auto bias = random_floats((size_t)s.k, 34);
    const auto want = reference_sums(pr.p, x, w);
    const auto scale = reference_sums(pr.p, magnitudes(x), magnitudes(w));
    const int64_t plane = s.out_plane();
    size_t ws_size = 0;
    const auto algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
    ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(pr.h.h, pr.x.d, pr.w.d, pr.cv.d, pr.y.d, algo,
                                                      &ws_size),
              CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size + 1);
    auto check = [&](const std::vector<float>& got, auto expected, const char* what) {
      for (size_t i = 0; i < got.size(); ++i) {
        const double e = expected(i);
        ASSERT_LE(std::fabs(got[i] - e), 2e-5 * scale[i] + 1e-6 * std::fabs(e) + 1e-30)
            << c.name << " " << what << " at " << i;
      }
    };
    {
      std::vector<float> y = prior;
      const float a = 0.5f, b = 0.25f;
      ASSERT_EQ(cudnnConvolutionForward(pr.h.h, &a, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d,
                                        algo, ws.data(), ws_size, &b, pr.y.d, y.data()),
                CUDNN_STATUS_SUCCESS);
      check(y, [&](size_t i) { return 0.5 * want[i] + 0.25 * prior[i]; }, "blend");
    }
    Tensor bd;
    ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
              CUDNN_STATUS_SUCCESS);
    Act act;
    ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN,
                                           0.0),
              CUDNN_STATUS_SUCCESS);
    auto relu_of = [&](double v) { return v > 0.0 ? v : 0.0; };
    for (const float a2 : {0.0f, 0.75f}) {
      // z is y: the residual must be read before the sums land there.
      std::vector<float> y = prior;
      const float a1 = 1.5f;
      ASSERT_EQ(cudnnConvolutionBiasActivationForward(
                    pr.h.h, &a1, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d, algo, ws.data(),
                    ws_size, &a2, pr.y.d, y.data(), bd.d, bias.data(), act.d, pr.y.d, y.data()),
                CUDNN_STATUS_SUCCESS);
      check(y,
            [&](size_t i) {
              const size_t k = (size_t)(i / plane % s.k);
              return relu_of(1.5 * want[i] + a2 * prior[i] + bias[k]);
            },
            a2 == 0.0f ? "bias relu" : "bias residual relu");
    }
  }
}

std::vector<uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<uint32_t> b(v.size());
  if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
  return b;
}

// With alpha 1 and no residual the bias and rectifier are finished inside
// the road's pieces: bit for bit the plain forward's sums then v = s + b[k]
// and the activation's rule (a not-a-number kept, or made 0 when not
// propagated), for any workers. Planted NaN and infinities reach the sums.
TEST(DnnConvRoads, BiasActivationMatchesTheSumsThenTheBiasBitForBit) {
  const zrk_test::IdleMachine idle;  // tiles at 3 and all workers, whatever the machine runs
  std::vector<Shape> shapes;
  for (const Case& c : kCases) shapes.push_back(c.s);
  shapes.insert(shapes.end(), std::begin(kLarge), std::end(kLarge));
  const struct {
    cudnnActivationMode_t mode;
    cudnnNanPropagation_t nan;
    const char* name;
  } acts[] = {{CUDNN_ACTIVATION_IDENTITY, CUDNN_NOT_PROPAGATE_NAN, "identity"},
              {CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, "relu"},
              {CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, "relu keeping NaN"}};
  const int32_t counts[] = {1, 3, ZRKTHREAD_GetProcessorCount()};
  const auto algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Shape& s : shapes) {
    Problem pr(s);
    auto x = random_floats((size_t)s.in_count(), 51);
    x[x.size() / 3] = NAN;
    x[x.size() / 2] = INFINITY;
    x[x.size() - 1] = -INFINITY;
    const auto w = random_floats((size_t)s.w_count(), 52);
    auto bias = random_floats((size_t)s.k, 53);
    bias[0] = -0.0f;
    size_t ws_size = 0;
    ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(pr.h.h, pr.x.d, pr.w.d, pr.cv.d, pr.y.d, algo,
                                                      &ws_size),
              CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size + 1);
    const float one = 1.0f, zero = 0.0f;
    Tensor bd;
    ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
              CUDNN_STATUS_SUCCESS);
    const int64_t plane = s.out_plane();
    for (int l = 0; l < levels; ++l) {
      zrk_test::ScopedCpuLevel level(all[l]);
      std::vector<float> sums((size_t)s.out_count(), NAN);
      ASSERT_EQ(cudnnConvolutionForward(pr.h.h, &one, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d,
                                        algo, ws.data(), ws_size, &zero, pr.y.d, sums.data()),
                CUDNN_STATUS_SUCCESS);
      for (const auto& a : acts) {
        Act act;
        ASSERT_EQ(cudnnSetActivationDescriptor(act.d, a.mode, a.nan, 0.0), CUDNN_STATUS_SUCCESS);
        std::vector<float> want(sums.size());
        for (size_t i = 0; i < sums.size(); ++i) {
          const float v = sums[i] + bias[(size_t)(i / plane % s.k)];
          want[i] = a.mode == CUDNN_ACTIVATION_IDENTITY || (v != v && a.nan == CUDNN_PROPAGATE_NAN)
                        ? v
                        : (v > 0.0f ? v : 0.0f);
        }
        const std::vector<uint32_t> want_bits = bits_of(want);
        for (int32_t t : counts) {
          qdev::workers_scope scope(zrk_test::shared_pool(t));
          std::vector<float> y((size_t)s.out_count(), 7.0f);
          ASSERT_EQ(cudnnConvolutionBiasActivationForward(
                        pr.h.h, &one, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d, algo, ws.data(),
                        ws_size, &zero, pr.y.d, y.data(), bd.d, bias.data(), act.d, pr.y.d,
                        y.data()),
                    CUDNN_STATUS_SUCCESS);
          ASSERT_EQ(bits_of(y), want_bits)
              << a.name << " c " << s.c << " k " << s.k << " groups " << s.groups << " at " << t
              << " workers, " << zrk_test::cpu_level_name(all[l]);
        }
      }
    }
  }
}

// The fused plan on float data: act(conv * eqscale[k] + eqbias[k]).
TEST(DnnConvRoads, FusedPlanFinishesTheSums) {
  for (const Case& c : {kCases[1], kCases[8]}) {
    const Shape& s = c.s;
    Problem pr(s);
    const auto x = random_floats((size_t)s.in_count(), 41);
    const auto w = random_floats((size_t)s.w_count(), 42);
    auto scale = random_floats((size_t)s.k, 43);
    auto bias = random_floats((size_t)s.k, 44);
    const auto want = reference_sums(pr.p, x, w);
    const auto mags = reference_sums(pr.p, magnitudes(x), magnitudes(w));
    Tensor cd;
    ASSERT_EQ(cudnnSetTensor4dDescriptor(cd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
              CUDNN_STATUS_SUCCESS);
    Act act;
    ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN,
                                           0.0),
              CUDNN_STATUS_SUCCESS);
    const auto ops = CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION;
    cudnnFusedOpsConstParamPack_t cp = nullptr;
    cudnnFusedOpsVariantParamPack_t vp = nullptr;
    cudnnFusedOpsPlan_t plan = nullptr;
    ASSERT_EQ(cudnnCreateFusedOpsConstParamPack(&cp, ops), CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnCreateFusedOpsVariantParamPack(&vp, ops), CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnCreateFusedOpsPlan(&plan, ops), CUDNN_STATUS_SUCCESS);
    const cudnnFusedOpsPointerPlaceHolder_t a16 = CUDNN_PTR_16B_ALIGNED;
    const std::pair<cudnnFusedOpsConstParamLabel_t, const void*> consts[] = {
        {CUDNN_PARAM_XDESC, pr.x.d},
        {CUDNN_PARAM_XDATA_PLACEHOLDER, &a16},
        {CUDNN_PARAM_WDESC, pr.w.d},
        {CUDNN_PARAM_WDATA_PLACEHOLDER, &a16},
        {CUDNN_PARAM_CONV_DESC, pr.cv.d},
        {CUDNN_PARAM_BN_EQSCALEBIAS_DESC, cd.d},
        {CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER, &a16},
        {CUDNN_PARAM_BN_EQBIAS_PLACEHOLDER, &a16},
        {CUDNN_PARAM_ACTIVATION_DESC, act.d},
        {CUDNN_PARAM_YDESC, pr.y.d},
        {CUDNN_PARAM_YDATA_PLACEHOLDER, &a16}};
    for (const auto& kv : consts)
      ASSERT_EQ(cudnnSetFusedOpsConstParamPackAttribute(cp, kv.first, kv.second),
                CUDNN_STATUS_SUCCESS);
    size_t ws_size = 0;
    ASSERT_EQ(cudnnMakeFusedOpsPlan(pr.h.h, plan, cp, &ws_size), CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size + 1);
    std::vector<float> y((size_t)s.out_count(), NAN);
    const std::pair<cudnnFusedOpsVariantParamLabel_t, void*> vars[] = {
        {CUDNN_PTR_XDATA, const_cast<float*>(x.data())},
        {CUDNN_PTR_WDATA, const_cast<float*>(w.data())},
        {CUDNN_PTR_BN_EQSCALE, scale.data()},
        {CUDNN_PTR_BN_EQBIAS, bias.data()},
        {CUDNN_PTR_YDATA, y.data()},
        {CUDNN_PTR_WORKSPACE, ws.data()},
        {CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES, &ws_size}};
    for (const auto& kv : vars)
      ASSERT_EQ(cudnnSetFusedOpsVariantParamPackAttribute(vp, kv.first, kv.second),
                CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnFusedOpsExecute(pr.h.h, plan, vp), CUDNN_STATUS_SUCCESS);
    const int64_t plane = s.out_plane();
    for (size_t i = 0; i < y.size(); ++i) {
      const size_t k = (size_t)(i / plane % s.k);
      const double v = want[i] * scale[k] + bias[k];
      const double e = v > 0.0 ? v : 0.0;
      ASSERT_LE(std::fabs(y[i] - e),
                2e-5 * mags[i] * std::fabs(scale[k]) + 1e-6 * std::fabs(e) + 1e-30)
          << c.name << " at " << i;
    }
    cudnnDestroyFusedOpsPlan(plan);
    cudnnDestroyFusedOpsVariantParamPack(vp);
    cudnnDestroyFusedOpsConstParamPack(cp);
  }
}

// The multiply-add after a convolution runs in the roads' pieces: bit for
// bit the plain forward's sums, v = s + b[k] when there is a bias, then
// fmaf(v, scale[k], shift[k]) and the rectifier that keeps NaN, into its
// own buffer or y itself, on every level and for any workers. It refuses,
// writing nothing, an output over x or over part of y, and a problem the
// roads do not take.
TEST(DnnConvRoads, ThenStepGivesTheBitsOfTheConvolutionThenTheMap) {
  const zrk_test::IdleMachine idle;  // tiles at 3 and all workers, whatever the machine runs
  const Shape shapes[] = {kCases[4].s, kCases[8].s, kCases[11].s, kLarge[0]};
  const int32_t counts[] = {1, 3, ZRKTHREAD_GetProcessorCount()};
  const auto algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM;
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Shape& s : shapes) {
    Problem pr(s);
    auto x = random_floats((size_t)s.in_count(), 71);
    x[x.size() / 3] = NAN;
    x[x.size() / 2] = INFINITY;
    const auto w = random_floats((size_t)s.w_count(), 72);
    auto bias = random_floats((size_t)s.k, 73);
    bias[0] = -0.0f;
    auto scale = random_floats((size_t)s.k, 74);
    scale[s.k - 1] = 0.0f;
    const auto shift = random_floats((size_t)s.k, 75);
    Tensor bd;
    ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
              CUDNN_STATUS_SUCCESS);
    const float one = 1.0f, zero = 0.0f;
    const int64_t plane = s.out_plane();
    for (int l = 0; l < levels; ++l) {
      zrk_test::ScopedCpuLevel level(all[l]);
      std::vector<float> sums((size_t)s.out_count(), NAN);
      ASSERT_EQ(cudnnConvolutionForward(pr.h.h, &one, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d,
                                        algo, nullptr, 0, &zero, pr.y.d, sums.data()),
                CUDNN_STATUS_SUCCESS);
      for (const bool with_bias : {false, true})
        for (const int32_t relu : {0, 1}) {
          std::vector<float> want_y(sums.size()), want(sums.size());
          for (size_t i = 0; i < sums.size(); ++i) {
            const size_t k = (size_t)(i / plane % s.k);
            want_y[i] = with_bias ? sums[i] + bias[k] : sums[i];
            const float v = std::fma(want_y[i], scale[k], shift[k]);
            want[i] = relu ? 1.0f * (v > 0.0f || v != v ? v : 0.0f) : v;
          }
          for (const bool in_y : {false, true})
            for (int32_t t : counts) {
              SCOPED_TRACE(std::string("c ") + std::to_string(s.c) + " k " + std::to_string(s.k) +
                           " groups " + std::to_string(s.groups) + (with_bias ? " bias" : "") +
                           (relu ? " relu" : "") + (in_y ? " into y" : "") + " at " +
                           std::to_string(t) + " workers, " + zrk_test::cpu_level_name(all[l]));
              qdev::workers_scope scope(zrk_test::shared_pool(t));
              std::vector<float> y((size_t)s.out_count(), 7.0f), z(y.size(), 9.0f);
              const qdev::host_conv_then then{scale.data(), shift.data(),
                                              in_y ? y.data() : z.data(), relu};
              ASSERT_EQ(qdev::host_convolution_bias_then(
                            pr.h.h, pr.x.d, x.data(), pr.w.d, w.data(), pr.cv.d,
                            with_bias ? bd.d : nullptr, with_bias ? bias.data() : nullptr, pr.y.d,
                            y.data(), &then),
                        CUDNN_STATUS_SUCCESS);
              if (in_y) {
                ASSERT_EQ(bits_of(y), bits_of(want));
              } else {
                ASSERT_EQ(bits_of(z), bits_of(want));
                ASSERT_EQ(bits_of(y), bits_of(want_y));  // the convolution's own output
              }
            }
        }
    }
  }
  // Refusals: nothing is written.
  const Shape& s = kCases[4].s;
  Problem pr(s);
  std::vector<float> xy((size_t)(s.in_count() + s.out_count()), 1.0f);
  const auto w = random_floats((size_t)s.w_count(), 76);
  const std::vector<float> scale((size_t)s.k, 2.0f), shift((size_t)s.k, 0.5f);
  std::vector<float> y((size_t)s.out_count() + 1, 3.0f);
  const std::vector<float> xy0 = xy, y0 = y;
  auto call = [&](float* out) {
    const qdev::host_conv_then then{scale.data(), shift.data(), out, 0};
    return qdev::host_convolution_bias_then(pr.h.h, pr.x.d, xy.data(), pr.w.d, w.data(), pr.cv.d,
                                            nullptr, nullptr, pr.y.d, y.data(), &then);
  };
  EXPECT_EQ(call(xy.data() + s.in_count() - 1), CUDNN_STATUS_NOT_SUPPORTED);  // over x's end
  EXPECT_EQ(call(y.data() + 1), CUDNN_STATUS_NOT_SUPPORTED);                  // over part of y
  EXPECT_EQ(xy, xy0);
  EXPECT_EQ(y, y0);
  EXPECT_EQ(call(xy.data() + s.in_count()), CUDNN_STATUS_SUCCESS);  // right behind x
  EXPECT_EQ(qdev::host_convolution_bias_then(pr.h.h, pr.x.d, xy.data(), pr.w.d, w.data(), pr.cv.d,
                                             nullptr, nullptr, pr.y.d, y.data(), nullptr),
            CUDNN_STATUS_BAD_PARAM);
  {
    Problem half(s);
    describe(s, CUDNN_DATA_HALF, CUDNN_DATA_FLOAT, half.x, half.w, half.cv, half.y);
    std::vector<float> z(y.size(), 5.0f);
    const qdev::host_conv_then then{scale.data(), shift.data(), z.data(), 0};
    EXPECT_EQ(qdev::host_convolution_bias_then(half.h.h, half.x.d, xy.data(), half.w.d, w.data(),
                                               half.cv.d, nullptr, nullptr, half.y.d, y.data(),
                                               &then),
              CUDNN_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(z, std::vector<float>(y.size(), 5.0f));
  }
}

// Keeps a filter for one scope, and forgets it however the scope ends.
struct Kept {
  const void* at;
  size_t bytes;
  explicit Kept(const std::vector<float>& w) : at(w.data()), bytes(w.size() * sizeof(float)) {
    EXPECT_EQ(qdev::host_keep_filter(at, bytes), CUDNN_STATUS_SUCCESS);
  }
  ~Kept() { qdev::host_forget_filters(at, bytes); }
};

// A kept filter's packed form, made at the first call of a shape and taken
// after, gives the bits of the filter packed at every call, for any workers
// and on every level.
TEST(DnnConvRoads, KeptFiltersGiveTheBitsOfPackingAtEveryCall) {
  const zrk_test::IdleMachine idle;  // tiles at 3 and all workers, whatever the machine runs
  std::vector<Shape> shapes;
  for (const Case& c : kCases) shapes.push_back(c.s);
  shapes.insert(shapes.end(), std::begin(kLarge), std::end(kLarge));
  const int32_t counts[] = {1, 3, ZRKTHREAD_GetProcessorCount()};
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Shape& s : shapes) {
    Problem pr(s);
    const auto x = random_floats((size_t)s.in_count(), 81);
    const auto w = random_floats((size_t)s.w_count(), 82);
    for (int l = 0; l < levels; ++l) {
      zrk_test::ScopedCpuLevel level(all[l]);
      std::vector<std::vector<uint32_t>> want;
      for (int32_t t : counts) {
        qdev::workers_scope scope(zrk_test::shared_pool(t));
        want.push_back(bits_of(road_sums(pr.p, ConvRoad::Columns, x, w)));
      }
      const Kept kept(w);
      for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(counts); ++i) {
          qdev::workers_scope scope(zrk_test::shared_pool(counts[i]));
          EXPECT_EQ(bits_of(road_sums(pr.p, ConvRoad::Columns, x, w)), want[i])
              << "c " << s.c << " k " << s.k << " groups " << s.groups << " at " << counts[i]
              << " workers, " << zrk_test::cpu_level_name(all[l]) << ", call " << round;
        }
    }
  }
}

// The packed form stands for the values the filter had when it was packed:
// a filter changed without telling keeps its old form, while keeping the
// memory again (a new filter there), forgetting it, or keeping only part of
// it makes the next call read the filter anew. Several shapes over one kept
// filter each have their own form.
TEST(DnnConvRoads, AKeptFilterIsReadOnceUntilKeptAgainOrForgotten) {
  if (!zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma))
    GTEST_SKIP() << "filters are packed on the AVX2 and FMA road only";
  const Shape a = kLarge[2];  // pointwise, in row parts
  Shape b = a;
  b.k = a.k / 2;  // its filter is the first half of a's
  Problem pa(a), pb(b);
  const auto x = random_floats((size_t)a.in_count(), 83);
  const auto w1 = random_floats((size_t)a.w_count(), 84);
  auto w2 = w1;
  w2[w2.size() / 3] += 1.0f;  // between two of the checked values
  const size_t bytes = w1.size() * sizeof(float);
  std::vector<float> w = w1;
  auto run = [&](const Problem& p) { return bits_of(road_sums(p.p, ConvRoad::Columns, x, w)); };
  const auto a1 = run(pa), b1 = run(pb);
  w = w2;
  const auto a2 = run(pa), b2 = run(pb);
  ASSERT_NE(a1, a2);
  ASSERT_NE(b1, b2);
  {
    w = w1;
    ASSERT_EQ(qdev::host_keep_filter(w.data(), bytes), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(run(pa), a1);
    EXPECT_EQ(run(pb), b1);
    w = w2;  // broken promise: the forms made of w1 stand
    EXPECT_EQ(run(pa), a1);
    EXPECT_EQ(run(pb), b1);
    ASSERT_EQ(qdev::host_keep_filter(w.data(), bytes), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(run(pa), a2);
    EXPECT_EQ(run(pb), b2);
    // The second half kept on its own: the region over all of it goes, and
    // only b's filter, the first half, is outside every kept one.
    ASSERT_EQ(qdev::host_keep_filter(w.data() + w.size() / 2, bytes / 2), CUDNN_STATUS_SUCCESS);
    w = w1;
    EXPECT_EQ(run(pa), a1);
    EXPECT_EQ(run(pb), b1);
    qdev::host_forget_filters(w.data(), bytes);
  }
  {
    ASSERT_EQ(qdev::host_keep_filter(w.data(), bytes), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(run(pa), a1);
    qdev::host_forget_filters(w.data() + 7, sizeof(float));  // any overlap forgets it all
    w = w2;
    EXPECT_EQ(run(pa), a2);
    EXPECT_EQ(run(pa), a2);
  }
  {
    // A filter whose memory was given back without forgetting it and now
    // holds other values where the form looks is packed anew.
    w = w1;
    ASSERT_EQ(qdev::host_keep_filter(w.data(), bytes), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(run(pa), a1);
    w = random_floats(w.size(), 85);
    const auto a3 = run(pa);
    qdev::host_forget_filters(w.data(), bytes);
    EXPECT_EQ(run(pa), a3);
    EXPECT_NE(a3, a1);
  }
  EXPECT_EQ(qdev::host_keep_filter(nullptr, bytes), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(qdev::host_keep_filter(w.data(), 0), CUDNN_STATUS_BAD_PARAM);
  qdev::host_forget_filters(nullptr, bytes);
  qdev::host_forget_filters(w.data(), 0);
}

}  // namespace
