// CosineSimilarity against PyTorch's cosine_similarity, TmpSimilarity
// against a double reference (sum and mean over each class's supports, on a
// non-blocking stream of the instance), zero vectors, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/python_ref.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"

namespace {

using cvdnn_ref::count_of;
using cvdnn_ref::random_values;

constexpr int32_t kNull = (int32_t)0x80000002;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int kLaunch = 5;

std::vector<uint8_t> blob_bytes(const std::vector<zrk_test::CnnBlob>& blobs) {
  const zrk_test::Bytes b = zrk_test::cnn_param_blob_bytes(blobs);
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::string py_list(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (float x : v) s << x << ",";
  s << "]";
  return s.str();
}

std::string py_shape(const std::vector<int32_t>& d) {
  std::ostringstream s;
  for (int32_t x : d) s << x << ",";
  return s.str();
}

zrk_test::CnnModel cosine_model(const std::vector<int32_t>& shape, const std::string& hyper,
                                const std::vector<zrk_test::CnnBlob>& blobs) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {shape};
  m.layers.push_back(zrk_test::cnn_input_layer({"data"}));
  zrk_test::CnnLayer l;
  l.name = "cos";
  l.type = "CosineSimilarity";
  l.hyper = hyper;
  l.blobs = blobs;
  l.bottoms = {"data"};
  l.tops = {"out"};
  m.layers.push_back(l);
  return m;
}

TEST(CosineSimilarityForward, MatchesTorch) {
  const struct {
    std::vector<int32_t> shape;
    int S;
    float scale;
    std::string axis;
  } cases[] = {
      {{2, 3, 4, 5}, 2, 1.5f, ""},
      {{2, 5, 3, 3}, 1, -0.5f, ",axis:-3"},
      {{1, 33, 2, 3}, 4, 2.0f, ",axis:1"},
  };
  std::string script = "import torch\nimport torch.nn.functional as F\n";
  std::vector<std::vector<float>> got;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "C " << c.shape[1] << " supports " << c.S);
    std::vector<int32_t> sdims = c.shape;
    sdims[0] = c.S;
    const std::vector<float> x = random_values(count_of(c.shape), 31);
    const std::vector<float> s = random_values(count_of(sdims), 32);
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(cosine_model(c.shape, "num_supports:" + std::to_string(c.S) + c.axis,
                                     {{sdims, s}, {{1, 1, 1, 1}, {c.scale}}}),
                        {c.shape}),
              1);
    ASSERT_EQ(run.run({x}), 1);
    std::vector<int32_t> oshape = c.shape;
    oshape[1] = 2;
    EXPECT_EQ(run.outputs[0].shape, oshape);
    got.push_back(run.outputs[0].values);
    script += "x = torch.tensor(" + py_list(x) + ").reshape(" + py_shape(c.shape) + ")\n";
    script += "s = torch.tensor(" + py_list(s) + ").reshape(" + py_shape(sdims) + ")\n";
    script += "acc = sum(F.cosine_similarity(x, s[l:l+1], dim=1, eps=1e-8) for l in range(" +
              std::to_string(c.S) + ")) * " + std::to_string(c.scale) + "\n";
    script += "print(' '.join('%.9g' % v for v in torch.stack([acc, -acc], 1).flatten()))\n";
  }
  const std::vector<float> ref = direct_rig::python_floats(script);
  size_t at = 0;
  for (const auto& g : got) {
    ASSERT_LE(at + g.size(), ref.size());
    for (size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], ref[at + i], 2e-5) << i;
    at += g.size();
  }
  EXPECT_EQ(at, ref.size());
}

TEST(CosineSimilarityForward, EqualAndZeroVectors) {
  // Pixel 0 equals the support, pixel 1 is all zero.
  const std::vector<float> x = {1, 0, 2, 0, -3, 0};  // (1, 3, 1, 2)
  const std::vector<float> s = {1, 5, 2, 5, -3, 5};
  direct_rig::Layer l;
  ASSERT_EQ(l.model("CosineSimilarity", "num_supports:1", 1, 1, 0,
                    blob_bytes({{{1, 3, 1, 2}, s}, {{1, 1, 1, 1}, {2.0f}}})),
            1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 1, 2}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  ASSERT_EQ(l.run(), 1);
  const std::vector<float> got = direct_rig::floats_of(l.out());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(got[0], 2.0f, 1e-6);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_NEAR(got[2], -2.0f, 1e-6);
  EXPECT_EQ(got[3], 0.0f);
}

TEST(CosineSimilarityRefusals, TextBlobsAndShapes) {
  const zrk_test::CnnBlob sup{{2, 3, 2, 2}, std::vector<float>(24, 1.0f)};
  const zrk_test::CnnBlob scale{{1, 1, 1, 1}, {1.0f}};
  const struct {
    const char* what;
    std::string text;
    std::vector<zrk_test::CnnBlob> blobs;
    int32_t model, create, forward;
  } cases[] = {
      {"no num_supports", "axis:1", {sup, scale}, kNull, 0, 0},
      {"unreadable", "num_supports:x", {sup, scale}, kModelErr, 0, 0},
      {"zero supports", "num_supports:0", {sup, scale}, kModelErr, 0, 0},
      {"one blob", "num_supports:2", {sup}, kModelErr, 0, 0},
      {"spatial axis", "num_supports:2,axis:2", {sup, scale}, 1, kModelErr, 0},
      {"scale of two", "num_supports:2", {sup, {{1, 2, 1, 1}, {1, 1}}}, 1, kModelErr, 0},
      {"support of other size",
       "num_supports:2",
       {{{2, 3, 2, 1}, std::vector<float>(12)}, scale},
       1,
       kModelErr,
       0},
      {"count against the blob", "num_supports:3", {sup, scale}, 1, 1, kBadArg},
  };
  const std::vector<float> z(64, 0.5f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("CosineSimilarity", c.text, 1, 1, 0, blob_bytes(c.blobs)), c.model);
    if (c.model != 1) continue;
    direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 2, 2}, z);
    ASSERT_EQ(l.create({&in.b}), c.create);
    if (c.create == 1) {
      EXPECT_EQ(l.run(), c.forward);
    }
  }
  direct_rig::Layer l;
  ASSERT_EQ(l.model("CosineSimilarity", "num_supports:2", 1, 1, 0, blob_bytes({sup, scale})), 1);
  direct_rig::Blob half = direct_rig::Blob::floats({1, 3, 2, 2}, z, CNN_DT_FLT16);
  EXPECT_EQ(l.create({&half.b}), kNotSupport);
}

// Per class k: scale * (sum or mean over supports j of cos(x, support j*K+k)).
std::vector<double> tmp_ref(const std::vector<float>& x, const std::vector<float>& s, int n, int C,
                            int P, int K, int J, double scale, int mode) {
  std::vector<double> out;
  for (int b = 0; b < n; ++b)
    for (int k = 0; k < K; ++k)
      for (int p = 0; p < P; ++p) {
        double acc = 0;
        for (int j = 0; j < J; ++j) {
          const float* t = &s[(size_t)((j * K + k) * C * P)];
          double dot = 0, a = 0, bb = 0;
          for (int c = 0; c < C; ++c) {
            const double xv = x[(size_t)((b * C + c) * P + p)], tv = t[c * P + p];
            dot += xv * tv;
            a += xv * xv;
            bb += tv * tv;
          }
          acc += dot / std::max(std::sqrt(a * bb), 1e-8);
        }
        out.push_back(acc * scale * (mode == 0 ? 1.0 : 1.0 / J));
      }
  return out;
}

TEST(TmpSimilarityForward, SumAndMeanOnTheInstanceStream) {
  const int n = 2, C = 3, h = 3, w = 4, P = h * w, K = 2, J = 3;
  const std::vector<float> x = random_values((size_t)n * C * P, 41);
  std::vector<float> s = random_values((size_t)K * J * C * P, 42);
  // Support 0 of class 1 equals image 0 at pixel 0; image 1's pixel 1 is zero.
  for (int c = 0; c < C; ++c) s[(size_t)((0 * K + 1) * C * P + c * P)] = x[(size_t)(c * P)];
  std::vector<float> xs = x;
  for (int c = 0; c < C; ++c) xs[(size_t)((1 * C + c) * P + 1)] = 0.0f;
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("TmpSimilarity", "num_class:2,num_support:3,mode:" + std::to_string(mode), 1,
                      1, 0, blob_bytes({{{K * J, C, h, w}, s}, {{1, 1, 1, 1}, {1.5f}}})),
              1);
    direct_rig::Blob in = direct_rig::Blob::floats({n, C, h, w}, xs);
    ASSERT_EQ(l.create({&in.b}), 1);
    // The instance's own non-blocking stream.
    qdev::cudaStream_t stream = nullptr;
    ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), qdev::cudaSuccess);
    const cnn_stream_record rec{CNN_STREAM_KIND_OWN, 0, stream};
    ASSERT_EQ(cnn_cuda_set_stream(l.ctx->h, &rec), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(qdev::cudaStreamSynchronize(stream), qdev::cudaSuccess);
    const std::vector<float> got = direct_rig::floats_of(l.out());
    const std::vector<double> want = tmp_ref(xs, s, n, C, P, K, J, 1.5, mode);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5) << i;
    // Image 1, pixel 1: every score 0.
    EXPECT_EQ(got[(size_t)((1 * K + 0) * P + 1)], 0.0f);
    // A second pass gives the same: each class plane starts from zero.
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(direct_rig::floats_of(l.out()), got);
    const cnn_stream_record none{0, 0, nullptr};
    ASSERT_EQ(cnn_cuda_set_stream(l.ctx->h, &none), 1);
    qdev::cudaStreamDestroy(stream);
  }
}

TEST(TmpSimilarityRefusals, TextBlobsAndShapes) {
  const zrk_test::CnnBlob sup{{6, 3, 2, 2}, std::vector<float>(72, 1.0f)};
  const zrk_test::CnnBlob scale{{1, 1, 1, 1}, {1.0f}};
  const struct {
    const char* what;
    std::string text;
    std::vector<int32_t> in;
    int32_t model, create;
  } cases[] = {
      {"no num_class", "num_support:3", {1, 3, 2, 2}, kNull, 0},
      {"no num_support", "num_class:2", {1, 3, 2, 2}, kNull, 0},
      {"one class", "num_class:1,num_support:6", {1, 3, 2, 2}, kModelErr, 0},
      {"no supports", "num_class:2,num_support:0", {1, 3, 2, 2}, kModelErr, 0},
      {"unreadable mode", "num_class:2,num_support:3,mode:m", {1, 3, 2, 2}, kModelErr, 0},
      {"spatial axis", "num_class:2,num_support:3,axis:2", {1, 3, 2, 2}, 1, kModelErr},
      {"supports against the blob", "num_class:2,num_support:2", {1, 3, 2, 2}, 1, kModelErr},
      {"input channels", "num_class:2,num_support:3", {1, 4, 2, 2}, 1, kModelErr},
      {"input size", "num_class:2,num_support:3", {1, 3, 2, 3}, 1, kModelErr},
      {"3-D input", "num_class:2,num_support:3", {3, 2, 2}, 1, kModelErr},
      {"axis from the end", "num_class:2,num_support:3,axis:-3", {1, 3, 2, 2}, 1, 1},
  };
  const std::vector<float> z(64, 0.5f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("TmpSimilarity", c.text, 1, 1, 0, blob_bytes({sup, scale})), c.model);
    if (c.model != 1) continue;
    direct_rig::Blob in = direct_rig::Blob::floats(c.in, z);
    EXPECT_EQ(l.create({&in.b}), c.create);
  }
  direct_rig::Layer one;
  EXPECT_EQ(one.model("TmpSimilarity", "num_class:2,num_support:3", 1, 1, 0, blob_bytes({sup})),
            kModelErr);
}

TEST(SimilarityLayersForward, LaunchFailureReachesTheCaller) {
  const std::vector<float> v = random_values(64, 51);
  const struct {
    const char* type;
    const char* text;
    int S;
  } cases[] = {{"CosineSimilarity", "num_supports:2", 2},
               {"TmpSimilarity", "num_class:2,num_support:1", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    direct_rig::Layer l;
    ASSERT_EQ(
        l.model(c.type, c.text, 1, 1, 0,
                blob_bytes({{{c.S, 3, 2, 2}, std::vector<float>(v.begin(), v.begin() + 12 * c.S)},
                            {{1, 1, 1, 1}, {1.0f}}})),
        1);
    direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 2, 2}, v);
    ASSERT_EQ(l.create({&in.b}), 1);
    qdev::host_inject_launch_error(kLaunch);
    EXPECT_EQ(l.run(), (int32_t)0x86000000 + kLaunch);
    EXPECT_EQ(l.run(), 1);
  }
}

}  // namespace
