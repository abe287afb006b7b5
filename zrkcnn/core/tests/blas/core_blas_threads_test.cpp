// The engine leaves OpenBLAS's process-wide thread setting as the caller has
// it: Create and Destroy do not touch it, and Process holds it at one thread
// while the products OpenBLAS serves run as tiles on the net's own workers.
// The OpenBLAS entries are interposed (testkit/blas_spy.h, a binary of its
// own) to see what each call finds and every setting the engine asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/blas_spy.h"
#include "testkit/cpu_override.h"
#include "testkit/layer_rig.h"
#include "testkit/zrkcnn_test_util.h"

extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int);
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

const std::vector<float> kWeights =
    zrk_test::random_values((size_t)kK * kC * kKernel * kKernel, 3);
const std::vector<float> kBias = zrk_test::random_values((size_t)kK, 4);
const std::vector<float> kInput = zrk_test::random_values((size_t)kC * kH * kW, 5);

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
  SetsRecorded() { zrk_test::blas_spy_record_sets(true); }
  ~SetsRecorded() { zrk_test::blas_spy_record_sets(false); }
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
        zrk_test::blas_spy_reset();
        SetsRecorded sets;
        std::unique_ptr<Net> n;
        ASSERT_EQ(make_net(core_test::create_param(m->model, {{-1, 0}}, threads), &n), 0) << where;
        EXPECT_EQ(openblas_get_num_threads(), caller) << where << ": after Create";
        EXPECT_TRUE(zrk_test::blas_spy_calls().sets.empty()) << where << ": Create set OpenBLAS";
        Inputs io;
        io.add(1, kC, kH, kW, kInput);
        ASSERT_EQ(io.run(n->net), 0) << where;
        EXPECT_EQ(openblas_get_num_threads(), caller) << where << ": after Process";
        {
          const zrk_test::BlasCalls calls = zrk_test::blas_spy_calls();
          // Never above the caller's: OpenBLAS's own pool is never grown.
          for (int s : calls.sets) EXPECT_LE(s, caller) << where;
          if (blas_road) {
            EXPECT_GE(calls.seen.size(), 2u) << where;  // one call per tile
            EXPECT_LE(calls.callers.size(), (size_t)threads) << where;
          } else {
            EXPECT_TRUE(calls.seen.empty()) << where;
          }
          for (int t : calls.seen) EXPECT_EQ(t, 1) << where;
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
