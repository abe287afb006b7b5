// The dense float activation, tensor add, 2-D pooling and channel softmax on
// every processor road (where they have more than one) and worker count give, bit for bit, what the element-by-element loop
// gives on the same values laid out with gaps (which keeps that loop), on
// sizes with vector tails and on both sides of the split over the workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "libcuda/host/host_elementwise.h"
#include "libcuda/qdev_workers.h"
#include "libcuda/tests/dnn_conv_rig.h"
#include "testkit/cpu_override.h"
#include "testkit/pool.h"

namespace {

using namespace conv_rig;

struct Dims {
  int n, c, h, w;
  int64_t count() const { return (int64_t)n * c * h * w; }
};

// 546 values (below the vector roads), one plane of 13, 1 311 (tails of 4
// and 8), and 136 710 (past the split, which the tests lower to 2^15 values
// so that it runs on them).
const Dims kDims[] = {{2, 3, 7, 13}, {1, 1, 1, 13}, {1, 3, 19, 23}, {1, 3, 211, 216}};

struct lower_split {
  lower_split() : previous(qdev::detail::ew_set_split_elements(1 << 15)) {}
  ~lower_split() { qdev::detail::ew_set_split_elements(previous); }
  int64_t previous;
};

using zrk_test::worker_counts;
const std::vector<ZRKTHREAD_HANDLE>& pools() { return zrk_test::worker_pools(); }

// Values around the rules' edges: both zeros, NaN, infinities, denormals,
// values at and around a ceiling of 0.75.
std::vector<float> values(int64_t n, uint32_t seed) {
  const float special[] = {0.0f,  -0.0f, std::numeric_limits<float>::quiet_NaN(),
                           INFINITY, -INFINITY, 1e-40f, -1e-40f, 0.75f, 0.7500001f, -0.75f};
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  std::vector<float> v((size_t)n);
  for (int64_t i = 0; i < n; ++i) v[(size_t)i] = i % 7 == 3 ? special[(i / 7) % 10] : d(g);
  return v;
}

void set_dense(const Tensor& t, const Dims& d) {
  ASSERT_EQ(cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, d.n, d.c, d.h, d.w),
            CUDNN_STATUS_SUCCESS);
}

// Every value two floats apart.
void set_gapped(const Tensor& t, const Dims& d) {
  ASSERT_EQ(cudnnSetTensor4dDescriptorEx(t.d, CUDNN_DATA_FLOAT, d.n, d.c, d.h, d.w,
                                         2 * d.c * d.h * d.w, 2 * d.h * d.w, 2 * d.w, 2),
            CUDNN_STATUS_SUCCESS);
}

std::vector<float> spread(const std::vector<float>& v) {
  std::vector<float> s(v.size() * 2, 0.0f);
  for (size_t i = 0; i < v.size(); ++i) s[2 * i] = v[i];
  return s;
}

// Bit patterns, so that NaN compares and -0 differs from 0.
std::vector<uint32_t> bits(const std::vector<float>& v, size_t step) {
  std::vector<uint32_t> b(v.size() / step);
  for (size_t i = 0; i < b.size(); ++i) std::memcpy(&b[i], &v[i * step], 4);
  return b;
}

struct act_case {
  cudnnActivationMode_t mode;
  cudnnNanPropagation_t nan;
  double coef;
  float alpha, beta;
};

const act_case kActs[] = {
    {CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0, 1.0f, 0.0f},
    {CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0, 0.5f, -1.25f},
    {CUDNN_ACTIVATION_CLIPPED_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.75, 1.0f, 0.0f},
    {CUDNN_ACTIVATION_CLIPPED_RELU, CUDNN_PROPAGATE_NAN, 0.75, -2.0f, 0.5f},
    {CUDNN_ACTIVATION_IDENTITY, CUDNN_PROPAGATE_NAN, 0.0, 3.0f, 1.0f},
};

TEST(DnnElementwiseRoads, ActivationGivesTheLoopsBitsOnEveryRoadAndWorkerCount) {
  const lower_split split;
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Dims& d : kDims) {
    const std::vector<float> x = values(d.count(), 1), y0 = values(d.count(), 2);
    for (const act_case& c : kActs) {
      SCOPED_TRACE(testing::Message() << "count " << d.count() << " mode " << (int)c.mode << " nan "
                                      << (int)c.nan << " beta " << c.beta);
      Handle h;
      Act a;
      ASSERT_EQ(cudnnSetActivationDescriptor(a.d, c.mode, c.nan, c.coef), CUDNN_STATUS_SUCCESS);
      Tensor gapped, dense;
      set_gapped(gapped, d);
      set_dense(dense, d);
      const std::vector<float> xs = spread(x);
      std::vector<float> ys = spread(y0);
      ASSERT_EQ(cudnnActivationForward(h.h, a.d, &c.alpha, gapped.d, xs.data(), &c.beta, gapped.d,
                                       ys.data()),
                CUDNN_STATUS_SUCCESS);
      const std::vector<uint32_t> want = bits(ys, 2);
      for (int l = 0; l < levels; ++l) {
        SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
        zrk_test::ScopedCpuLevel level(all[l]);
        for (ZRKTHREAD_HANDLE pool : pools()) {
          SCOPED_TRACE(&pool - pools().data());
          qdev::workers_scope scope(pool);
          std::vector<float> y = y0;
          ASSERT_EQ(cudnnActivationForward(h.h, a.d, &c.alpha, dense.d, x.data(), &c.beta, dense.d,
                                           y.data()),
                    CUDNN_STATUS_SUCCESS);
          EXPECT_EQ(bits(y, 1), want);
          // In place, x and y one buffer.
          std::vector<float> inplace = x;
          if (c.beta == 0.0f) {
            ASSERT_EQ(cudnnActivationForward(h.h, a.d, &c.alpha, dense.d, inplace.data(), &c.beta,
                                             dense.d, inplace.data()),
                      CUDNN_STATUS_SUCCESS);
            EXPECT_EQ(bits(inplace, 1), want);
          }
        }
      }
    }
  }
}

TEST(DnnElementwiseRoads, AddTensorGivesTheLoopsBitsOnEveryRoadAndWorkerCount) {
  const lower_split split;
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  const float scales[][2] = {{1.0f, 1.0f}, {0.5f, 0.0f}, {-1.5f, 0.25f}};
  for (const Dims& d : kDims) {
    // A of C's shape, one value per channel (a bias), one value for all.
    const Dims as[] = {d, {1, d.c, 1, 1}, {1, 1, 1, 1}};
    for (const Dims& ad : as) {
      const std::vector<float> A = values(ad.count(), 3), C0 = values(d.count(), 4);
      for (const auto& s : scales) {
        SCOPED_TRACE(testing::Message() << "count " << d.count() << " a " << ad.count() << " alpha "
                                        << s[0] << " beta " << s[1]);
        Handle h;
        Tensor a_gapped, a_dense, c_dense;
        set_gapped(a_gapped, ad);
        set_dense(a_dense, ad);
        set_dense(c_dense, d);
        // The loop: A laid out with gaps.
        std::vector<float> want_c = C0;
        const std::vector<float> a_spread = spread(A);
        ASSERT_EQ(cudnnAddTensor(h.h, &s[0], a_gapped.d, a_spread.data(), &s[1], c_dense.d,
                                 want_c.data()),
                  CUDNN_STATUS_SUCCESS);
        const std::vector<uint32_t> want = bits(want_c, 1);
        for (int l = 0; l < levels; ++l) {
          SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
          zrk_test::ScopedCpuLevel level(all[l]);
          for (ZRKTHREAD_HANDLE pool : pools()) {
            SCOPED_TRACE(&pool - pools().data());
            qdev::workers_scope scope(pool);
            std::vector<float> c = C0;
            ASSERT_EQ(cudnnAddTensor(h.h, &s[0], a_dense.d, A.data(), &s[1], c_dense.d, c.data()),
                      CUDNN_STATUS_SUCCESS);
            EXPECT_EQ(bits(c, 1), want);
          }
        }
      }
    }
  }
}

struct pool_case {
  cudnnPoolingMode_t mode;
  cudnnNanPropagation_t nan;
  int window, stride, pad;
  Dims in;
  float alpha, beta;
  int extra_w = 1;  // outputs along the width past the floor formula
};

// Clipped and padded windows, output extents past the floor formula, both
// average counts, NaN kept or dropped, and planes enough to split.
const pool_case kPools[] = {
    {CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 2, 2, 0, {2, 3, 9, 11}, 1.0f, 0.0f},
    {CUDNN_POOLING_MAX, CUDNN_PROPAGATE_NAN, 3, 2, 1, {1, 4, 13, 8}, 0.5f, 1.0f},
    {CUDNN_POOLING_MAX_DETERMINISTIC, CUDNN_NOT_PROPAGATE_NAN, 3, 1, 1, {1, 9, 70, 67}, 1.0f, 0.0f},
    {CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, CUDNN_NOT_PROPAGATE_NAN, 3, 2, 1, {2, 2, 7, 10}, 1.0f, 0.0f},
    {CUDNN_POOLING_AVERAGE_COUNT_EXCLUDE_PADDING, CUDNN_PROPAGATE_NAN, 2, 3, 1, {1, 3, 11, 5}, 2.0f, -0.5f},
    {CUDNN_POOLING_AVERAGE_COUNT_EXCLUDE_PADDING, CUDNN_NOT_PROPAGATE_NAN, 7, 1, 0, {1, 8, 7, 7}, 1.0f, 0.0f},
    // One output a plane: global windows, a clipped one, and enough to split.
    {CUDNN_POOLING_AVERAGE_COUNT_EXCLUDE_PADDING, CUDNN_PROPAGATE_NAN, 7, 1, 0, {2, 9, 7, 7}, 1.0f, 0.0f, 0},
    {CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 5, 1, 0, {1, 6, 5, 5}, 2.0f, -0.5f, 0},
    {CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, CUDNN_NOT_PROPAGATE_NAN, 3, 1, 1, {1, 5, 1, 1}, 1.0f, 0.0f, 0},
    // (A max: an average of +inf, -inf and NaN gives a NaN whose sign the
    // compiler's operand order picks.)
    {CUDNN_POOLING_MAX, CUDNN_PROPAGATE_NAN, 16, 1, 0, {1, 1103, 16, 16}, 1.0f, 0.0f, 0},
};

TEST(DnnElementwiseRoads, PoolingGivesTheLoopsBitsForEveryWorkerCount) {
  for (const pool_case& c : kPools) {
    SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " window " << c.window
                                    << " stride " << c.stride << " pad " << c.pad);
    cudnnPoolingDescriptor_t pd = nullptr;
    ASSERT_EQ(cudnnCreatePoolingDescriptor(&pd), CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnSetPooling2dDescriptor(pd, c.mode, c.nan, c.window, c.window, c.pad, c.pad,
                                          c.stride, c.stride),
              CUDNN_STATUS_SUCCESS);
    // One more output than the floor formula gives along the width.
    const Dims out{c.in.n, c.in.c, (c.in.h + 2 * c.pad - c.window) / c.stride + 1,
                   (c.in.w + 2 * c.pad - c.window) / c.stride + 1 + c.extra_w};
    Handle h;
    Tensor x_gapped, y_gapped, x_dense, y_dense;
    set_gapped(x_gapped, c.in);
    set_gapped(y_gapped, out);
    set_dense(x_dense, c.in);
    set_dense(y_dense, out);
    const std::vector<float> x = values(c.in.count(), 7), y0 = values(out.count(), 8);
    const std::vector<float> xs = spread(x);
    std::vector<float> ys = spread(y0);
    ASSERT_EQ(cudnnPoolingForward(h.h, pd, &c.alpha, x_gapped.d, xs.data(), &c.beta, y_gapped.d,
                                  ys.data()),
              CUDNN_STATUS_SUCCESS);
    const std::vector<uint32_t> want = bits(ys, 2);
    for (ZRKTHREAD_HANDLE pool : pools()) {
      SCOPED_TRACE(&pool - pools().data());
      qdev::workers_scope scope(pool);
      std::vector<float> y = y0;
      ASSERT_EQ(cudnnPoolingForward(h.h, pd, &c.alpha, x_dense.d, x.data(), &c.beta, y_dense.d,
                                    y.data()),
                CUDNN_STATUS_SUCCESS);
      EXPECT_EQ(bits(y, 1), want);
    }
    cudnnDestroyPoolingDescriptor(pd);
  }
}

TEST(DnnElementwiseRoads, ChannelSoftmaxGivesTheLoopsBitsForEveryWorkerCount) {
  // Few positions, and enough values to split over the workers.
  const Dims shapes[] = {{1, 5, 1, 3}, {2, 37, 15, 17}};
  const cudnnSoftmaxAlgorithm_t algos[] = {CUDNN_SOFTMAX_FAST, CUDNN_SOFTMAX_ACCURATE,
                                           CUDNN_SOFTMAX_LOG};
  const float scales[][2] = {{1.0f, 0.0f}, {0.5f, -2.0f}};
  for (const Dims& d : shapes)
    for (cudnnSoftmaxAlgorithm_t algo : algos)
      for (const auto& sc : scales) {
        SCOPED_TRACE(testing::Message() << "count " << d.count() << " algo " << (int)algo
                                        << " beta " << sc[1]);
        Handle h;
        Tensor gapped, dense;
        set_gapped(gapped, d);
        set_dense(dense, d);
        const std::vector<float> x = values(d.count(), 9), y0 = values(d.count(), 10);
        const std::vector<float> xs = spread(x);
        std::vector<float> ys = spread(y0);
        ASSERT_EQ(cudnnSoftmaxForward(h.h, algo, CUDNN_SOFTMAX_MODE_CHANNEL, &sc[0], gapped.d,
                                      xs.data(), &sc[1], gapped.d, ys.data()),
                  CUDNN_STATUS_SUCCESS);
        const std::vector<uint32_t> want = bits(ys, 2);
        for (ZRKTHREAD_HANDLE pool : pools()) {
          SCOPED_TRACE(&pool - pools().data());
          qdev::workers_scope scope(pool);
          std::vector<float> y = y0;
          ASSERT_EQ(cudnnSoftmaxForward(h.h, algo, CUDNN_SOFTMAX_MODE_CHANNEL, &sc[0], dense.d,
                                        x.data(), &sc[1], dense.d, y.data()),
                    CUDNN_STATUS_SUCCESS);
          EXPECT_EQ(bits(y, 1), want);
        }
      }
}

}  // namespace
