// The engine leaves OpenBLAS's process-wide thread setting as the caller has
// it: Create and Destroy do not touch it, and Process holds it at one thread
// while the products OpenBLAS serves run as tiles on the net's own workers.
// The OpenBLAS entries are interposed here (a binary of its own) to see what
// each call finds and every setting the engine asks for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/zrkcnn_test_util.h"

extern "C" {
int openblas_get_num_threads(void);
}

namespace {

std::mutex g_mu;
std::vector<int> g_seen;  // OpenBLAS's thread setting at each product
std::set<std::thread::id> g_callers;
std::vector<int> g_set;  // every setting asked for
bool g_record_sets = false;

void reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_seen.clear();
  g_callers.clear();
  g_set.clear();
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Enumerations travel as int.
extern "C" void cblas_sgemm(int order, int ta, int tb, int m, int n, int k, float alpha,
                            const float* A, int lda, const float* B, int ldb, float beta, float* C,
                            int ldc) {
  using fn = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int,
                      float, float*, int);
  static const fn real = next<fn>("cblas_sgemm");
  {
    const int t = openblas_get_num_threads();
    std::lock_guard<std::mutex> lock(g_mu);
    g_seen.push_back(t);
    g_callers.insert(std::this_thread::get_id());
  }
  real(order, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

extern "C" void openblas_set_num_threads(int n) {
  using fn = void (*)(int);
  static const fn real = next<fn>("openblas_set_num_threads");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_record_sets) g_set.push_back(n);
  }
  real(n);
}

namespace {

using core_test::Inputs;
using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;
using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

constexpr int32_t kC = 3, kH = 21, kW = 23, kK = 6, kKernel = 5, kPad = 2;

std::vector<float> uniform(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

const std::vector<float> kWeights = uniform((size_t)kK * kC * kKernel * kKernel, 3);
const std::vector<float> kBias = uniform((size_t)kK, 4);
const std::vector<float> kInput = uniform((size_t)kC * kH * kW, 5);

// A 5 x 5 convolution (no Winograd) on 21 x 23 planes: 483 columns, two
// tiles of the product.
zrk_test::Bytes conv_model() {
  zrk_test::ModelWriter mw = core_test::writer(kH, kW);
  mw.layer(core_test::layer("in", "Input", {}, {"data"}));
  zrk_test::LayerSpec conv = core_test::layer("conv", "Convolution", {"data"}, {"conv"},
                                              "num_output: 6 kernel_size: 5 pad: 2");
  conv.blobs = {{kK, kC, kKernel, kKernel, kWeights}, {1, kK, 1, 1, kBias}};
  mw.layer(conv);
  return mw.build();
}

// The convolution in double.
std::vector<double> conv_reference() {
  std::vector<double> out((size_t)kK * kH * kW);
  for (int k = 0; k < kK; ++k)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        double s = kBias[k];
        for (int c = 0; c < kC; ++c)
          for (int i = 0; i < kKernel; ++i)
            for (int j = 0; j < kKernel; ++j) {
              const int iy = y - kPad + i, ix = x - kPad + j;
              if (iy < 0 || iy >= kH || ix < 0 || ix >= kW) continue;
              s += (double)kInput[((size_t)c * kH + iy) * kW + ix] *
                   kWeights[(((size_t)k * kC + c) * kKernel + i) * kKernel + j];
            }
        out[((size_t)k * kH + y) * kW + x] = s;
      }
  return out;
}

struct SetsRecorded {
  SetsRecorded() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_record_sets = true;
  }
  ~SetsRecorded() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_record_sets = false;
  }
};

TEST(BlasThreads, EveryCallGivesTheCallersSettingBackAndProductsFindOneThread) {
  const std::vector<double> want = conv_reference();
  std::vector<CpuLevel> levels = {CpuLevel::Avx};  // below AVX2 and FMA: OpenBLAS
  if (zrk_test::cpu_level_available(CpuLevel::Avx2Fma)) levels.push_back(CpuLevel::Avx2Fma);
  for (CpuLevel level : levels) {
    ScopedCpuLevel scoped(level);
    const bool blas_road = level != CpuLevel::Avx2Fma;
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(conv_model(), &m), 0);
    std::vector<float> first;
    for (int caller : {1, 3}) {
      for (int32_t threads : {1, 2, 4}) {
        const std::string where = std::string(zrk_test::cpu_level_name(level)) + ", caller " +
                                  std::to_string(caller) + ", " + std::to_string(threads) +
                                  " threads";
        openblas_set_num_threads(caller);
        reset();
        SetsRecorded sets;
        std::unique_ptr<Net> n;
        ASSERT_EQ(make_net(core_test::create_param(m->model, {{-1, 0}}, threads), &n), 0) << where;
        EXPECT_EQ(openblas_get_num_threads(), caller) << where << ": after Create";
        {
          std::lock_guard<std::mutex> lock(g_mu);
          EXPECT_TRUE(g_set.empty()) << where << ": Create asked OpenBLAS for " << g_set[0];
        }
        Inputs io;
        io.add(1, kC, kH, kW, kInput);
        ASSERT_EQ(io.run(n->net), 0) << where;
        EXPECT_EQ(openblas_get_num_threads(), caller) << where << ": after Process";
        {
          std::lock_guard<std::mutex> lock(g_mu);
          // Never more than one: OpenBLAS's own pool is never grown.
          for (int s : g_set) EXPECT_LE(s, caller) << where;
          if (blas_road) {
            EXPECT_GE(g_seen.size(), 2u) << where;  // one call per tile
            EXPECT_LE(g_callers.size(), (size_t)threads) << where;
          } else {
            EXPECT_TRUE(g_seen.empty()) << where;
          }
          for (int t : g_seen) EXPECT_EQ(t, 1) << where;
        }
        const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
        ASSERT_EQ(o.c * o.h * o.w, kK * kH * kW) << where;
        const float* got = static_cast<const float*>(o.data);
        for (size_t i = 0; i < want.size(); ++i) {
          ASSERT_NEAR(got[i], want[i], 1e-5 * (1.0 + std::fabs(want[i]))) << where << " at " << i;
        }
        // The same tiles whatever the workers and the caller's setting.
        std::vector<float> out(got, got + want.size());
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << where;

        ASSERT_EQ(ZRKCNN_Destroy(n->net), 0);
        n->net = nullptr;
        EXPECT_EQ(openblas_get_num_threads(), caller) << where << ": after Destroy";
      }
    }
  }
  openblas_set_num_threads(1);
}

}  // namespace
