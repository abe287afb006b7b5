// InnerProduct layer against cblas_sgemv row by row, its shapes and bad
// parameters; and a small net Input -> Convolution -> ReLU -> InnerProduct
// through the entry points against the same net in cv::dnn.
#include <cblas.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <memory>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "cpukernels/gemm/zrk_gemm.h"
#include "testkit/cpu_override.h"
#include "testkit/zrkcnn_model_writer.h"
#include "zrkcnn/layers/conv_layer.h"
#include "testkit/zrkcnn_test_util.h"

namespace {

using namespace conv_test;

// One layer shape with its expected split. Dimensions before the axis multiply to M, those from
// the axis on to K: {2, 256, 7, 7} at axis 1 gives M = 2 and K = 256 * 7 * 7 = 12544.
struct IpCase {
  const char* name;
  int32_t ndim;
  Shape4 bottom;
  // A negative axis counts from ndim: -1 with four dimensions is axis 3.
  int32_t axis;  // as written in the text
  int32_t num_output;
  int32_t bias_term;
  int32_t M, K;  // expected
  // The dimensions before the axis followed by num_output, with 1 in the unused fields; top_ndim
  // is thus the resolved axis plus 1.
  Shape4 top;    // expected dimension fields
  int32_t top_ndim;
};

// clang-format off
const IpCase kIp[] = {
  {"axis 1",          4, {2, 256, 7, 7}, 1, 10, 1, 2, 12544, {2, 10, 1, 1}, 2},
  {"axis -1",         4, {1, 3, 4, 5},  -1,  6, 1, 12, 5, {1, 3, 4, 6}, 4},
  {"bias_term 2",     4, {3, 2, 2, 2},   1,  4, 2, 3, 8, {3, 4, 1, 1}, 2},
  {"no bias",         4, {2, 5, 1, 3},   1,  7, 0, 2, 15, {2, 7, 1, 1}, 2},
  {"axis 0",          4, {2, 3, 1, 1},   0,  5, 1, 1, 6, {5, 1, 1, 1}, 1},
  {"axis 2",          4, {2, 3, 4, 2},   2,  3, 1, 6, 8, {2, 3, 3, 1}, 3},
  {"2-D bottom",      2, {4, 9, 1, 1},   1,  2, 1, 4, 9, {4, 2, 1, 1}, 2},
};
// clang-format on

std::string ip_hyper(const IpCase& c) {
  // Writes bias_term as given, so the table's value of 2 shows that any nonzero number turns the
  // bias on.
  return "num_output:" + std::to_string(c.num_output) + " axis:" + std::to_string(c.axis) +
         " bias_term:" + std::to_string(c.bias_term);
}

// The weights are num_output x K in row-major order, so each of the M input rows is one
// matrix-vector product, with the bias added afterwards.
TEST(InnerProductLayer, AgainstSgemvPerRow) {
  uint32_t seed = 3;
  for (const IpCase& c : kIp) {
    // The seed moves by 3 for each case because weights, bias and input take seed, seed + 1 and
    // seed + 2.
    const std::vector<float> w = random_values((uint64_t)c.num_output * c.K, seed += 3);
    const std::vector<float> b = random_values((uint64_t)c.num_output, seed + 1);
    const std::vector<float> x = random_values(c.bottom.count(), seed + 2);
    std::vector<Blob> blobs = {{{c.num_output, c.K, 1, 1}, w}};
    // The bias blob is there only when the text asks for it; a blob count that disagrees with
    // bias_term is an error (see BadParameters).
    if (c.bias_term) blobs.push_back({{1, c.num_output, 1, 1}, b});
    Rig rig(CONV_TEST_SLOTS(ip));
    ASSERT_EQ(rig.build_model(ip_hyper(c).c_str(), blob_section(blobs)), 0) << c.name;
    ASSERT_EQ(rig.build_layer(c.bottom), 0) << c.name;
    // build_layer was given just the four dimension fields, so the dimension count of the case is
    // put in before the run.
    rig.bottoms[0].ndim = c.ndim;
    ASSERT_EQ(rig.run(x), 0) << c.name;
    const ZRKCNN_BLOB& t = rig.layer.tops[0];
    EXPECT_EQ(t.ndim, c.top_ndim) << c.name;
    EXPECT_EQ((std::vector<int32_t>{t.n, t.c, t.h, t.w}),
              (std::vector<int32_t>{c.top.n, c.top.c, c.top.h, c.top.w}))
        << c.name;
    // The model record keeps the axis as written.
    EXPECT_EQ(static_cast<const int32_t*>(rig.desc.model_data)[2], c.axis) << c.name;
    const std::vector<float> got = rig.top();
    ASSERT_EQ(got.size(), (size_t)c.M * c.num_output) << c.name;
    std::vector<float> row((size_t)c.num_output);
    for (int32_t r = 0; r < c.M; ++r) {
      // The factor 0.0f makes sgemv overwrite row, so nothing carries over from the previous input
      // row.
      cblas_sgemv(CblasRowMajor, CblasNoTrans, c.num_output, c.K, 1.0f, w.data(), c.K,
                  x.data() + (size_t)r * c.K, 1, 0.0f, row.data(), 1);
      for (int32_t o = 0; o < c.num_output; ++o) {
        const float want = row[o] + (c.bias_term ? b[o] : 0.0f);
        // The allowance grows with the square root of the number of summed terms: about 3.2e-5 for
        // K = 5 and 1.1e-3 for K = 12544.
        EXPECT_NEAR(got[(size_t)r * c.num_output + o], want, 1e-5f * (1.0f + std::sqrt((float)c.K)))
            << c.name << " row " << r << " output " << o;
      }
    }
  }
}

// Pins the exact memory needs of the first case, then runs the instance with a smaller and a
// larger batch than it was built for.
TEST(InnerProductLayer, MemoryAndOnes) {
  const IpCase c = kIp[0];
  const std::vector<float> w((size_t)c.num_output * c.K, 0.01f), b((size_t)c.num_output, 1.0f);
  Rig rig(CONV_TEST_SLOTS(ip));
  ASSERT_EQ(rig.build_model(ip_hyper(c).c_str(),
                            blob_section({{{c.num_output, c.K, 1, 1}, w}, {{1, 10, 1, 1}, b}})),
            0);
  EXPECT_EQ(rig.model_pools->used(0), 128u);
  // The weights take 10 * 12544 * 4 = 501760 bytes, already a multiple of 128, and the ten bias
  // values round up from 40 to 128.
  EXPECT_EQ(rig.model_pools->used(1), zrk_round128_u(125440ull * 4) + 128u);
  ASSERT_EQ(rig.build_layer(c.bottom), 0);
  EXPECT_EQ(rig.layer_needs[0].size, 128u + 128u);  // record + ones (M = 2)
  // 2 x 10 floats; on the packed multiply also the packed 2 x 12544 bottom
  // and the one-thread workspace.
  int64_t ws = 0;
  zrkcnn_gemm_workspace_size(10, 12544, 1, &ws, nullptr);
  // The packed input is 2 * 12544 * 4 = 100352 bytes, also a multiple of 128. Whether it is needed
  // depends on the path picked for the CPU, so the expected size asks the same question as the
  // layer.
  const uint64_t packed =
      zrkcnn_cpu_packed_path(&rig.layer) ? zrk_round128_u(2ull * 12544 * 4) + (uint64_t)ws : 0;
  // The top of 2 x 10 floats is 80 bytes and rounds up to 128.
  EXPECT_EQ(rig.layer_needs[1].size, 128u + packed);
  EXPECT_EQ(rig.net_pools->used(0), 256u);
  // A smaller batch later: M = 1.
  const Shape4 one = {1, 256, 7, 7};
  ASSERT_EQ(rig.run(std::vector<float>(12544, 1.0f), &one), 0);
  const std::vector<float> out = rig.top();
  ASSERT_EQ(out.size(), 10u);
  // Every weight is 0.01 and every input 1, so each output is 125.44 + 1 = 126.44.
  EXPECT_NEAR(out[0], 12544 * 0.01f + 1.0f, 1e-2f);
  const Shape4 more = {3, 256, 7, 7};
  // The top and the ones were sized for M = 2, so a batch of 3 is refused.
  EXPECT_EQ(rig.run(std::vector<float>(3 * 12544, 1.0f), &more), ZRKCNN_ERR_VALUE);
}

TEST(InnerProductLayer, BadParameters) {
  const std::vector<float> w(6, 0.5f), b(2, 0.0f);
  // Weights of 2 x 3 with a bias of 2: valid for num_output 2 and K = 3, so each failure below
  // comes from the text, the blobs or the shape that the case changes.
  const std::vector<uint8_t> good = blob_section({{{2, 3, 1, 1}, w}, {{1, 2, 1, 1}, b}});
  struct Case {
    const char* what;
    const char* hyper;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  // A missing key gives ZRKCNN_ERR_NULL, an unreadable value ZRKCNN_ERR_GRAPH, and readable values
  // that do not fit the blobs ZRKCNN_ERR_VALUE. Leaving bias_term out means a bias is expected, as
  // "one blob with bias" shows.
  const Case cases[] = {
      {"no text", nullptr, good, ZRKCNN_ERR_NULL},
      {"no num_output", "axis:1", good, ZRKCNN_ERR_NULL},
      {"unreadable num_output", "num_output:n", good, ZRKCNN_ERR_GRAPH},
      {"unreadable bias_term", "num_output:2 bias_term:", good, ZRKCNN_ERR_GRAPH},
      {"unreadable axis", "num_output:2 axis:a", good, ZRKCNN_ERR_GRAPH},
      {"num_output 0", "num_output:0", good, ZRKCNN_ERR_VALUE},
      {"one blob with bias", "num_output:2", blob_section({{{2, 3, 1, 1}, w}}), ZRKCNN_ERR_VALUE},
      {"two blobs without bias", "num_output:2 bias_term:0", good, ZRKCNN_ERR_VALUE},
      {"bias of 3", "num_output:2", blob_section({{{2, 3, 1, 1}, w}, {{1, 3, 1, 1}, {0, 0, 0}}}),
       ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(CONV_TEST_SLOTS(ip));
    EXPECT_EQ(rig.build_model(c.hyper, c.blobs), c.status) << c.what;
  }
  struct Shape {
    const char* what;
    const char* hyper;
    int32_t ndim;
    Shape4 bottom;
    int32_t bottoms, tops, status;
  };
  // These pass as models and fail once a bottom is known. K = 4 would need 2 * 4 = 8 weights where
  // there are 6, and with four dimensions the valid axes are -4 to 3.
  const Shape shapes[] = {
      {"weights count against K", "num_output:2", 4, {1, 4, 1, 1}, 1, 1, ZRKCNN_ERR_VALUE},
      {"axis beyond ndim", "num_output:2 axis:4", 4, {1, 3, 1, 1}, 1, 1, ZRKCNN_ERR_VALUE},
      {"axis -5", "num_output:2 axis:-5", 4, {1, 3, 1, 1}, 1, 1, ZRKCNN_ERR_VALUE},
      {"1-D bottom", "num_output:2", 1, {3, 1, 1, 1}, 1, 1, ZRKCNN_ERR_GRAPH},
      {"two bottoms", "num_output:2", 4, {1, 3, 1, 1}, 2, 1, ZRKCNN_ERR_GRAPH},
      {"no top", "num_output:2", 4, {1, 3, 1, 1}, 1, 0, ZRKCNN_ERR_GRAPH},
  };
  for (const Shape& c : shapes) {
    Rig rig(CONV_TEST_SLOTS(ip));
    ASSERT_EQ(rig.build_model(c.hyper, good), 0) << c.what;
    // Cleared, then filled with a shape and a type but no data: the two functions called below
    // work from the shape alone.
    rig.bottoms[0] = {};
    rig.bottoms[0].ndim = c.ndim;
    rig.bottoms[0].n = c.bottom.n;
    rig.bottoms[0].c = c.bottom.c;
    rig.bottoms[0].h = c.bottom.h;
    rig.bottoms[0].w = c.bottom.w;
    rig.bottoms[0].data_type = ZRKCNN_DT_F32;
    // Gives the two-bottom case a valid second pointer, so the count is what gets refused.
    rig.layer.bottoms[1] = &rig.bottoms[0];
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_ip_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    // The size query and the reshape have to give the same status, so neither accepts a shape the
    // other refuses.
    EXPECT_EQ(zrkcnn_ip_reshape(nullptr, &rig.layer), c.status) << c.what;
  }
}

// Batches above 1: every forced level and thread count near the double
// product, and each level's bits the same on every thread count.
TEST(InnerProductLayer, BatchesNearTheDoubleProductOnEveryLevel) {
  struct Batch {
    int32_t M, K, O, bias_term;
  };
  // K and O include 1 and values one off a power of two, such as 513, 33, 17 and 1025, where a
  // blocked kernel has leftover rows and columns to handle.
  const Batch cases[] = {{2, 1, 1, 1}, {3, 5, 17, 0}, {7, 513, 33, 1}, {13, 1025, 1000, 1},
                         {6, 64, 16, 1}, {64, 300, 41, 0}};
  std::vector<std::unique_ptr<zrk_test::Pool>> pools(16);
  // Indexed by thread count. The other entries stay null, and one thread runs without a pool, so a
  // count added to the loop below needs a pool here too.
  for (int32_t t : {2, 3, 4, 15}) pools[t] = std::make_unique<zrk_test::Pool>(t);
  int levels_n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  uint32_t seed = 40;
  for (const Batch& c : cases) {
    const std::vector<float> w = random_values((uint64_t)c.O * c.K, seed += 3);
    const std::vector<float> b = random_values((uint64_t)c.O, seed + 1);
    const std::vector<float> x = random_values((uint64_t)c.M * c.K, seed + 2);
    std::vector<double> want((size_t)c.M * c.O), scale((size_t)c.M * c.O);
    for (int32_t m = 0; m < c.M; ++m)
      for (int32_t o = 0; o < c.O; ++o) {
        // mag sums the absolute terms. Where positive and negative terms cancel, the result is
        // small but its rounding error is not, so the error is judged against mag and not against
        // the sum.
        double sum = c.bias_term ? b[o] : 0.0, mag = c.bias_term ? std::fabs(b[o]) : 0.0;
        for (int32_t k = 0; k < c.K; ++k) {
          const double t = (double)x[(size_t)m * c.K + k] * w[(size_t)o * c.K + k];
          sum += t;
          mag += std::fabs(t);
        }
        want[(size_t)m * c.O + o] = sum;
        scale[(size_t)m * c.O + o] = mag;
      }
    std::vector<Blob> blobs = {{{c.O, c.K, 1, 1}, w}};
    if (c.bias_term) blobs.push_back({{1, c.O, 1, 1}, b});
    const std::string hyper =
        "num_output:" + std::to_string(c.O) + " bias_term:" + std::to_string(c.bias_term);
    for (int li = 0; li < levels_n; ++li) {
      // Stays in force until the end of this pass, so the layers are built and run under the same
      // level.
      zrk_test::ScopedCpuLevel scoped(levels[li]);
      // Reset for each level: equal bits are asked for across thread counts, while different
      // levels need only be near the double product.
      std::vector<float> first;
      for (int32_t threads : {1, 2, 3, 4, 15}) {
        const std::string what = "M " + std::to_string(c.M) + " K " + std::to_string(c.K) +
                                 " O " + std::to_string(c.O) + ", " +
                                 zrk_test::cpu_level_name(levels[li]) + ", " +
                                 std::to_string(threads) + " threads";
        Rig rig(CONV_TEST_SLOTS(ip));
        ASSERT_EQ(rig.build_model(hyper.c_str(), blob_section(blobs)), 0) << what;
        ASSERT_EQ(rig.build_layer(Shape4{c.M, c.K, 1, 1}, threads,
                                  threads > 1 ? pools[threads]->get() : nullptr),
                  0)
            << what;
        ASSERT_EQ(rig.run(x), 0) << what;
        const std::vector<float> got = rig.top();
        // The relative allowance is 4e-6 * (1 + sqrt(K)), about 1.3e-4 for K = 1025.
        EXPECT_TRUE(near_all(got, want, scale, 4e-6 * (1.0 + std::sqrt((double)c.K)), 1e-6))
            << what;
        // The one-thread run comes first in the list and becomes the pattern for the others.
        if (first.empty())
          first = got;
        else
          EXPECT_TRUE(same_bits(got, first)) << what;
      }
    }
  }
}

// ---- A small net through the entry points -------------------------------------

TEST(ConvNet, InputConvReluInnerProductAgainstOpenCv) {
  // A 3 x 3 kernel with pad 1 and stride 1 keeps the 12 x 14 size, so the fully connected layer
  // sees 8 * 12 * 14 = 1344 inputs and has 5 * 1344 weights.
  const int32_t C = 3, H = 12, W = 14, K = 8, O = 5;
  const std::vector<float> cw = random_values((uint64_t)K * C * 9, 21, -0.4f, 0.4f);
  const std::vector<float> cb = random_values((uint64_t)K, 22);
  const std::vector<float> iw = random_values((uint64_t)O * K * H * W, 23, -0.05f, 0.05f);
  const std::vector<float> ib = random_values((uint64_t)O, 24);
  const std::vector<float> input = random_values((uint64_t)C * H * W, 25);

  zrk_test::ModelWriter mw = core_test::writer(H, W);
  mw.layer(core_test::layer("in", "Input", {}, {"data"}));
  zrk_test::LayerSpec conv = core_test::layer("conv", "Convolution", {"data"}, {"conv"},
                                              "num_output:8 kernel_size:3 pad:1 stride:1");
  conv.blobs = {{K, C, 3, 3, cw}, {1, K, 1, 1, cb}};
  mw.layer(conv);
  // The ReLU writes to the blob it reads, so the next layer's "conv" input is the rectified one.
  mw.layer(core_test::layer("relu", "ReLU", {"conv"}, {"conv"}));
  zrk_test::LayerSpec ip = core_test::layer("ip", "InnerProduct", {"conv"}, {"ip"}, "num_output:5");
  ip.blobs = {{O, K * H * W, 1, 1, iw}, {1, O, 1, 1, ib}};
  mw.layer(ip);
  const zrk_test::Bytes file = mw.build();

  // The peer: the same three layers in cv::dnn.
  cv::dnn::Net net;
  {
    cv::dnn::LayerParams lp;
    lp.name = "conv";
    lp.type = "Convolution";
    lp.set("kernel_size", 3);
    lp.set("pad", 1);
    lp.set("num_output", K);
    lp.set("bias_term", true);
    const int ws[4] = {K, C, 3, 3};
    // A cv::Mat built on a pointer does not own the data; clone() gives the layer its own copy,
    // and the const_cast is there because the constructor takes a non-const pointer.
    lp.blobs.push_back(cv::Mat(4, ws, CV_32F, const_cast<float*>(cw.data())).clone());
    lp.blobs.push_back(cv::Mat(K, 1, CV_32F, const_cast<float*>(cb.data())).clone());
    // Each layer is attached to the one added before it, so the order of these calls is the order
    // of the net.
    net.addLayerToPrev(lp.name, lp.type, lp);
    cv::dnn::LayerParams rp;
    rp.name = "relu";
    rp.type = "ReLU";
    net.addLayerToPrev(rp.name, rp.type, rp);
    cv::dnn::LayerParams ipp;
    ipp.name = "ip";
    ipp.type = "InnerProduct";
    ipp.set("num_output", O);
    ipp.set("bias_term", true);
    // The same row-major O x (K * H * W) layout as in the written model, so both nets read one
    // weight table without a transpose.
    ipp.blobs.push_back(cv::Mat(O, K * H * W, CV_32F, const_cast<float*>(iw.data())).clone());
    ipp.blobs.push_back(cv::Mat(1, O, CV_32F, const_cast<float*>(ib.data())).clone());
    net.addLayerToPrev(ipp.name, ipp.type, ipp);
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const int is[4] = {1, C, H, W};
  // Not cloned: input outlives the forward pass below.
  net.setInput(cv::Mat(4, is, CV_32F, const_cast<float*>(input.data())));
  const cv::Mat peer = net.forward().clone();
  // Checked here because the loop below reads O floats through a raw pointer.
  ASSERT_EQ(peer.total(), (size_t)O);

  // Saves the SSE control register, which holds the rounding and denormal modes, so that the state
  // from before the runs can be put back after them.
  const unsigned saved_csr = _mm_getcsr();
  std::vector<float> first;
  int levels_n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  for (int li = 0; li < levels_n; ++li) {
    for (int32_t threads : {1, 3}) {
      // Set before the model and the net are made, so both are prepared for the level they run on.
      zrk_test::ScopedCpuLevel scoped(levels[li]);
      const std::string what = std::string(zrk_test::cpu_level_name(levels[li])) + ", " +
                               std::to_string(threads) + " threads";
      std::unique_ptr<core_test::Model> m;
      // The file bytes are shared, but model and net are made afresh for each level and thread
      // count, so no prepared state is carried over.
      ASSERT_EQ(core_test::make_model(file, &m), 0) << what;
      std::unique_ptr<core_test::Net> n;
      ASSERT_EQ(core_test::make_net(core_test::create_param(m->model, {{-1, 0}}, threads), &n), 0)
          << what;
      core_test::Inputs io;
      io.add(1, C, H, W, input);
      ASSERT_EQ(ZRKCNN_Process(n->net, 1, &io.in, sizeof(io.in), &io.out, sizeof(io.out)), 0)
          << what;
      ASSERT_EQ(io.out.count, 1) << what;
      const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
      EXPECT_EQ((std::vector<int32_t>{o.n, o.c, o.h, o.w}), (std::vector<int32_t>{1, O, 1, 1}))
          << what;
      // Copied out of the output blob, because the result of the one-thread run is needed after
      // its net is gone.
      std::vector<float> got(o.data, o.data + O);
      for (int32_t i = 0; i < O; ++i)
        EXPECT_NEAR(got[i], peer.ptr<float>()[i], 2e-4f) << what << " output " << i;
      // The same level gives the same bits on any thread count.
      if (threads == 1) {
        // One thread comes first at each level, so first holds this level's bits by the time three
        // threads are compared with it.
        first = got;
      } else {
        EXPECT_TRUE(same_bits(got, first)) << what;
      }
    }
  }
  _mm_setcsr(saved_csr);
}

}  // namespace
