// Batch-norm, Scale and convolution bias/rectifier launches that the host
// runs over vectors give, bit for bit, what their per-thread rules give
// thread by thread, on every processor level and worker count: values at
// the rules' edges, tails of every vector width, runs that end inside a
// block, a grid that sweeps more than once, in place and out of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "libcnn/layers_cuda/asi_fully_connected_kernel.h"
#include "libcnn/layers_cuda/asi_fully_connected_layer_cuda.h"
#include "libcnn/layers_cuda/bn_kernel.h"
#include "libcnn/layers_cuda/bn_layer_cuda.h"
#include "libcnn/layers_cuda/conv_epilogue_kernel.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/layers_cuda/scale_kernel.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_launch.h"
#include "libcuda/qdev_workers.h"
#include "testkit/cpu_override.h"
#include "testkit/pool.h"

namespace {

static_assert(qdev::detail::has_host_blocks<CNN_BN_nchw_kernel>::value, "BN runs over vectors");
static_assert(qdev::detail::has_host_blocks<conv_pair_kernel>::value, "bias pass over vectors");
static_assert(qdev::detail::has_host_blocks<ScaleForward>::value, "Scale over vectors");
static_assert(qdev::detail::has_host_blocks<ScaleBiasForward>::value, "Scale over vectors");
static_assert(qdev::detail::has_host_blocks<cnn_rearrange_kernel>::value, "windows copied in runs");

std::vector<ZRKTHREAD_HANDLE> pools() {
  const int32_t np = (int32_t)std::thread::hardware_concurrency();
  std::vector<ZRKTHREAD_HANDLE> v;
  for (int32_t w : {1, 3, 4}) v.push_back(zrk_test::shared_pool(w));
  if (np > 4) v.push_back(zrk_test::shared_pool(np));
  return v;
}

// Random values with both zeros, NaN, infinities, denormals and values
// whose fused and unfused multiply-adds round apart mixed in.
std::vector<float> values(size_t n, uint32_t seed) {
  const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                           INFINITY, -INFINITY, 1e-40f, -1e-40f, 1.0f + 0x1p-23f, 3e38f};
  std::vector<float> v(n);
  uint32_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = (s >> 28) == 0 ? special[(s >> 8) % 9] : (float)((int32_t)(s >> 8) - (1 << 23)) * 0x1p-21f;
  }
  return v;
}

std::vector<uint32_t> bits(const std::vector<float>& v) {
  std::vector<uint32_t> b(v.size());
  std::memcpy(b.data(), v.data(), v.size() * 4);
  return b;
}

// Every thread of the kernel's grid in turn: the rule the launch must keep.
template <class K>
void per_thread(const K& k, qdev::dim3 grid, qdev::dim3 block) {
  qdev::detail::host_grid<K>::threads(k, grid, block, 0, (uint64_t)grid.x * grid.y * grid.z);
}

// f(out) runs the launch into out; each level and pool must give `want`.
template <class F>
void expect_everywhere(const std::vector<uint32_t>& want, size_t n, const F& f) {
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (int l = 0; l < levels; ++l) {
    SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
    zrk_test::ScopedCpuLevel level(all[l]);
    for (ZRKTHREAD_HANDLE pool : pools()) {
      qdev::workers_scope scope(pool);
      std::vector<float> out(n, 7.0f);
      f(out);
      ASSERT_EQ(bits(out), want);
    }
  }
}

struct BnCase {
  int32_t n, c, hw;
};
// One value; a tail under 8; a block and one past it; several blocks with
// a part block per channel; more images than channels; a launch of 2^22
// values, far above the size from which it splits over the workers.
const BnCase kBn[] = {{1, 1, 1},    {2, 3, 7},  {1, 2, 256},      {2, 3, 257},
                      {1, 5, 1100}, {4, 2, 33}, {1, 64, 1 << 16}};

// An in-place ReLU layer's rectifier: cudnnActivationForward, NaN kept.
void relu_layer(std::vector<float>& v, const BnCase& b) {
  qdev::cudnnHandle_t h = nullptr;
  qdev::cudnnTensorDescriptor_t d = nullptr;
  qdev::cudnnActivationDescriptor_t act = nullptr;
  ASSERT_EQ(qdev::cudnnCreate(&h), qdev::CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(qdev::cudnnCreateTensorDescriptor(&d), qdev::CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(qdev::cudnnCreateActivationDescriptor(&act), qdev::CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(qdev::cudnnSetTensor4dDescriptor(d, qdev::CUDNN_TENSOR_NCHW, qdev::CUDNN_DATA_FLOAT,
                                             b.n, b.c, b.hw, 1),
            qdev::CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(qdev::cudnnSetActivationDescriptor(act, qdev::CUDNN_ACTIVATION_RELU,
                                               qdev::CUDNN_PROPAGATE_NAN, 0.0),
            qdev::CUDNN_STATUS_SUCCESS);
  const float one = 1.0f, zero = 0.0f;
  EXPECT_EQ(qdev::cudnnActivationForward(h, act, &one, d, v.data(), &zero, d, v.data()),
            qdev::CUDNN_STATUS_SUCCESS);
  qdev::cudnnDestroyActivationDescriptor(act);
  qdev::cudnnDestroyTensorDescriptor(d);
  qdev::cudnnDestroy(h);
}

TEST(HostVectorLaunch, BatchNormKeepsTheFusedRuleBitForBit) {
  for (const BnCase& b : kBn) {
    for (int32_t relu : {0, 1}) {
      SCOPED_TRACE(testing::Message() << b.n << "x" << b.c << "x" << b.hw << " relu " << relu);
      const size_t count = (size_t)b.n * b.c * b.hw;
      const std::vector<float> in = values(count, 1);
      std::vector<float> scale = values((size_t)b.c, 2), shift = values((size_t)b.c, 3);
      scale[0] = 1.0f + 0x1p-22f;  // products that need the fused rounding
      const qdev::dim3 grid(cnn_blocks(b.hw, 256), (uint32_t)b.c), block(256);
      std::vector<float> ref(count, 7.0f);
      per_thread(CNN_BN_nchw_kernel{in.data(), ref.data(), scale.data(), shift.data(), b.n, b.c,
                                    b.hw, b.hw, relu},
                 grid, block);
      const std::vector<uint32_t> want = bits(ref);
      if (relu) {
        // The rule is the plain one followed by the ReLU layer's.
        std::vector<float> two(count, 7.0f);
        per_thread(CNN_BN_nchw_kernel{in.data(), two.data(), scale.data(), shift.data(), b.n,
                                      b.c, b.hw, b.hw, 0},
                   grid, block);
        relu_layer(two, b);
        ASSERT_EQ(bits(two), want);
      }
      const auto launch = relu ? CNN_BN_nchw_relu_cuda : CNN_BN_nchw_cuda;
      expect_everywhere(want, count, [&](std::vector<float>& out) {
        ASSERT_EQ(launch(in.data(), out.data(), scale.data(), shift.data(), b.n, b.c, b.hw, b.hw,
                         CNN_DT_FLT32, nullptr),
                  1);
      });
      expect_everywhere(want, count, [&](std::vector<float>& out) {  // in place
        out = in;
        ASSERT_EQ(launch(out.data(), out.data(), scale.data(), shift.data(), b.n, b.c, b.hw,
                         b.hw, CNN_DT_FLT32, nullptr),
                  1);
      });
    }
  }
}

struct PairCase {
  int32_t n, c, hw;
  int32_t mode;
  float slope;
};
// Planes shorter than a block, a plane of one, odd totals (a lone last
// element), planes that cross blocks; each mode of the pair rule.
const PairCase kPairs[] = {
    {1, 3, 5, CONV_PAIR_BIAS, 0.0f},        {2, 7, 1, CONV_PAIR_BIAS_RELU, 0.0f},
    {1, 3, 701, CONV_PAIR_BIAS_LEAKY, 0.1f}, {2, 5, 37, CONV_PAIR_RELU, 0.0f},
    {1, 2, 1025, CONV_PAIR_LEAKY, -0.3f},   {3, 4, 513, CONV_PAIR_BIAS, 0.0f},
};

TEST(HostVectorLaunch, ConvolutionBiasAndRectifierKeepTheirRuleBitForBit) {
  for (const PairCase& p : kPairs) {
    SCOPED_TRACE(testing::Message() << p.n << "x" << p.c << "x" << p.hw << " mode " << p.mode);
    const size_t count = (size_t)p.n * p.c * p.hw;
    const std::vector<float> in = values(count, 4), bias = values((size_t)p.c, 5);
    const int64_t pairs = ((int64_t)count + 1) / 2;
    std::vector<float> ref(count, 7.0f);
    per_thread(conv_pair_kernel{in.data(), ref.data(), bias.data(), (int64_t)count, p.hw, p.c,
                                p.mode, p.slope},
               qdev::dim3(cnn_blocks(pairs, 256)), qdev::dim3(256));
    const bool with_bias = p.mode <= CONV_PAIR_BIAS_LEAKY;
    const int32_t relu = p.mode == CONV_PAIR_BIAS ? 0 : 1;
    expect_everywhere(bits(ref), count, [&](std::vector<float>& out) {
      out = in;  // the bias alone is added in place
      const int32_t st =
          with_bias ? CNN_CONV_relu_bias_cuda(out.data(), out.data(), bias.data(), CNN_DT_FLT32,
                                              p.hw, p.c, p.n, relu, nullptr, p.slope)
                    : CNN_CONV_relu_cuda(in.data(), out.data(), CNN_DT_FLT32, p.hw, p.c, p.n,
                                         nullptr, p.slope);
      ASSERT_EQ(st, 1);
    });
  }
}

struct ScaleCase {
  int64_t count, S, inner;
  uint32_t blocks;  // the grid: fewer blocks than the elements need sweep again
};
const ScaleCase kScale[] = {{1, 1, 1, 1},       {37, 1, 37, 1},    {3 * 130, 3, 130, 4},
                            {2 * 5 * 77, 5, 77, 2}, {4000, 8, 100, 3}, {1031, 1031, 1, 9}};

template <bool Bias>
void check_scale() {
  for (const ScaleCase& c : kScale) {
    SCOPED_TRACE(testing::Message() << c.count << " S " << c.S << " inner " << c.inner
                                    << " blocks " << c.blocks << " bias " << Bias);
    const std::vector<float> in = values((size_t)c.count, 6), s = values((size_t)c.S, 7),
                             b = values((size_t)c.S, 8);
    const qdev::dim3 grid(c.blocks), block(128);
    std::vector<float> ref((size_t)c.count, 7.0f);
    per_thread(scale_fp32_kernel<Bias>{in.data(), s.data(), b.data(), ref.data(), c.count, c.S,
                                       c.inner},
               grid, block);
    expect_everywhere(bits(ref), (size_t)c.count, [&](std::vector<float>& out) {
      ASSERT_EQ(qdev::launch(grid, block, nullptr,
                             scale_fp32_kernel<Bias>{in.data(), s.data(), b.data(), out.data(),
                                                     c.count, c.S, c.inner}),
                qdev::cudaSuccess);
    });
  }
}

TEST(HostVectorLaunch, ScaleKeepsItsRuleBitForBit) {
  check_scale<false>();
  check_scale<true>();
}

struct WindowCase {
  int32_t images, C, H, W, kh, kw, S;
  int64_t count;    // 0: every window
  uint32_t blocks;  // of 64 threads; 0: one thread per value
};
// One value; windows of one tap; strides that skip inputs; counts that stop
// inside a window row; grids that sweep the values several times, and one
// with idle threads past the end.
const WindowCase kWindows[] = {
    {1, 1, 1, 1, 1, 1, 1, 0, 0},  {1, 3, 5, 7, 1, 1, 1, 0, 0},  {2, 3, 9, 8, 3, 2, 2, 0, 0},
    {1, 2, 7, 7, 3, 3, 2, 53, 0}, {3, 5, 11, 6, 4, 3, 1, 0, 3}, {2, 4, 10, 13, 5, 5, 3, 0, 7},
    {1, 1, 4, 4, 2, 2, 2, 0, 5},
};

TEST(HostVectorLaunch, WindowRearrangementCopiesWhatItsThreadsCopy) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(testing::Message()
                 << c.images << "x" << c.C << "x" << c.H << "x" << c.W << " k " << c.kh << "x"
                 << c.kw << " S " << c.S << " count " << c.count << " blocks " << c.blocks);
    const int32_t Ho = (c.H - c.kh) / c.S + 1, Wo = (c.W - c.kw) / c.S + 1;
    const int64_t all = (int64_t)c.images * Ho * Wo * c.C * c.kh * c.kw;
    const int64_t count = c.count ? c.count : all;
    const std::vector<float> in = values((size_t)c.images * c.C * c.H * c.W, 9);
    const qdev::dim3 grid(c.blocks ? c.blocks : cnn_blocks(count, 64)), block(64);
    const cnn_rearrange_kernel k{in.data(), nullptr, count, c.images, c.C, c.H,
                                 c.W,       c.kh,    c.kw,  c.S,      Ho,  Wo};
    std::vector<float> ref((size_t)all, 7.0f);
    cnn_rearrange_kernel r = k;
    r.out = ref.data();
    per_thread(r, grid, block);
    expect_everywhere(bits(ref), (size_t)all, [&](std::vector<float>& out) {
      cnn_rearrange_kernel o = k;
      o.out = out.data();
      ASSERT_EQ(qdev::launch(grid, block, nullptr, o), qdev::cudaSuccess);
    });
    // Any cut of the grid into block ranges.
    std::vector<float> cut((size_t)all, 7.0f);
    r.out = cut.data();
    for (uint32_t b = 0; b < grid.x; b += 2)
      r.host_blocks(grid, block, b, std::min(2u, grid.x - b));
    EXPECT_EQ(bits(cut), bits(ref));
  }
  // The layer's launcher on the host takes the same road.
  std::vector<float> x = values(2 * 3 * 9 * 8, 10), want(2 * 3 * 4 * 4 * 3 * 2, 7.0f);
  per_thread(
      cnn_rearrange_kernel{x.data(), want.data(), (int64_t)want.size(), 2, 3, 9, 8, 3, 2, 2, 4, 4},
      qdev::dim3(cnn_blocks((int64_t)want.size(), 256)), qdev::dim3(256));
  std::vector<float> got(want.size(), 7.0f);
  ASSERT_EQ(
      cnn_rearrange_launch((int64_t)got.size(), x.data(), 2, 3, 9, 8, 3, 2, 2, got.data(), nullptr),
      1);
  EXPECT_EQ(bits(got), bits(want));
}

}  // namespace
