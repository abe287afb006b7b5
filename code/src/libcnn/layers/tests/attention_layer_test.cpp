// RNNDecWT against a double-precision rendering of its decoding loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/attention_layer.h"
#include "libcnn/layers/tests/attention_out_check.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/net/cnn_base.h"
#include "testkit/cnn_model_writer.h"

namespace {

using Mat = std::vector<double>;

struct Dims {
  int T, N, H, K, E;
};

struct Model {
  Dims d;
  int bos = 0;
  bool mode3 = false;
  int records = 0;  // is_softmax_out
  int max_att = 0;
  std::vector<std::vector<float>> blobs;  // in model order
  std::vector<float> x;                   // T x N x H

  std::string text() const {
    std::string t = "bos:" + std::to_string(bos) + ",embed_input_dim:" + std::to_string(d.K) +
                    ",embed_num_output:" + std::to_string(d.E) +
                    ",num_output:" + std::to_string(d.H);
    if (records) t += ",is_softmax_out:1,max_att_num:" + std::to_string(max_att);
    return t;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<zrk_test::CnnBlob> list;
    for (const auto& b : blobs) list.push_back({{(int32_t)b.size(), 1, 1, 1}, b});
    const zrk_test::Bytes raw = zrk_test::cnn_param_blob_bytes(list);
    return std::vector<uint8_t>(raw.begin(), raw.end());
  }
};

Model random_model(Dims d, unsigned seed, bool mode3 = false, float scale = 0.8f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  Model m;
  m.d = d;
  m.mode3 = mode3;
  if (mode3) m.bos = 3;
  const int H = d.H, K = d.K, E = d.E;
  std::vector<int> sizes = {H * H, H, H * H, H, 4 * H * H, 4 * H};
  if (mode3) {
    sizes.insert(sizes.end(), {4 * H * H, K * H});
  } else {
    sizes.insert(sizes.end(), {K * E, 4 * H * E, 4 * H * H, K * H});
  }
  for (int s : sizes) {
    std::vector<float> b(s);
    for (float& v : b) v = u(rng);
    m.blobs.push_back(b);
  }
  m.x.resize((size_t)d.T * d.N * H);
  for (float& v : m.x) v = u(rng);
  return m;
}

// y[r][o] = sum_k x[r][k] w[o][k] (+ bias[o])
Mat fc(const Mat& x, const std::vector<float>& w, const std::vector<float>* bias, int rows,
       int in, int out, size_t x_off = 0) {
  Mat y((size_t)rows * out);
  for (int r = 0; r < rows; ++r)
    for (int o = 0; o < out; ++o) {
      double s = bias ? (*bias)[o] : 0.0;
      for (int k = 0; k < in; ++k) s += x[x_off + (size_t)r * in + k] * w[(size_t)o * in + k];
      y[(size_t)r * out + o] = s;
    }
  return y;
}

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

struct Result {
  std::vector<double> out0;           // 5N x 2K, or the records
  std::vector<std::vector<double>> glimpse;  // per step run: N x H
  int steps = 0;
};

Result reference(const Model& m) {
  const int T = m.d.T, N = m.d.N, H = m.d.H, K = m.d.K, E = m.d.E;
  const auto& B = m.blobs;
  Mat X(m.x.begin(), m.x.end());
  const Mat P = fc(X, B[0], &B[1], T * N, H, H);
  Mat h((size_t)N * H, 0.0), c((size_t)N * H, 0.0);
  std::vector<double> o0((size_t)10 * N * K, 0.0);
  std::vector<int> sym((size_t)5 * N * K, 0);
  const int row = 2 * K;
  auto S = [&](int rank, int b, int i) -> int& { return sym[(size_t)(rank * N + b) * K + i]; };
  auto V = [&](int rank, int b, int i) -> double& { return o0[(size_t)(rank * N + b) * row + K + i]; };
  for (int b = 0; b < N; ++b) S(0, b, 0) = m.bos;
  std::vector<double> rec((size_t)K * N * (T + 2), 0.0);
  Result res;
  const int L = m.records ? m.max_att : K;
  size_t R = 0;
  int i = 0;
  for (; i < K; ++i) {
    bool all = true;
    for (int b = 0; b < N; ++b) all = all && S(0, b, i) == K - 1 && i <= L - 1;
    if (all) break;
    ++res.steps;
    const Mat q = fc(h, B[2], nullptr, N, H, H);
    Mat a((size_t)T * N);
    for (int b = 0; b < N; ++b) {
      double mx = -1e300;
      for (int t = 0; t < T; ++t) {
        double s = 0;
        for (int k = 0; k < H; ++k)
          s += std::tanh(P[((size_t)t * N + b) * H + k] + q[(size_t)b * H + k]) * B[3][k];
        a[(size_t)t * N + b] = s;
        mx = std::max(mx, s);
      }
      double sum = 0;
      for (int t = 0; t < T; ++t) sum += a[(size_t)t * N + b] = std::exp(a[(size_t)t * N + b] - mx);
      for (int t = 0; t < T; ++t) a[(size_t)t * N + b] /= sum;
    }
    if (m.records)
      for (int t = 0; t < T; ++t) rec[R + 2 + t] = a[t];
    Mat g((size_t)N * H, 0.0);
    for (int b = 0; b < N; ++b)
      for (int k = 0; k < H; ++k)
        for (int t = 0; t < T; ++t)
          g[(size_t)b * H + k] += a[(size_t)t * N + b] * X[((size_t)t * N + b) * H + k];
    res.glimpse.push_back(g);
    const Mat gg = fc(g, B[4], &B[5], N, H, 4 * H);
    const Mat gh = fc(h, m.mode3 ? B[6] : B[8], nullptr, N, H, 4 * H);
    for (int b = 0; b < N; ++b) {
      Mat ge((size_t)4 * H, 0.0);
      if (!m.mode3) {
        Mat emb(B[6].begin(), B[6].end());
        ge = fc(emb, B[7], nullptr, 1, E, 4 * H, (size_t)S(0, b, i) * E);
      }
      for (int k = 0; k < H; ++k) {
        auto z = [&](int q4) {
          const size_t e = (size_t)b * 4 * H + q4 * H + k;
          return gh[e] + gg[e] + ge[(size_t)q4 * H + k];
        };
        double& cc = c[(size_t)b * H + k];
        cc = sig(z(1)) * cc + sig(z(0)) * std::tanh(z(3));
        h[(size_t)b * H + k] = sig(z(2)) * std::tanh(cc);
      }
    }
    const Mat sc = fc(h, m.mode3 ? B[7] : B[9], nullptr, N, H, K);
    for (int b = 0; b < N; ++b) {
      if (S(0, b, i) == K - 1) continue;
      std::vector<double> p(sc.begin() + (size_t)b * K, sc.begin() + (size_t)(b + 1) * K);
      const double mx = *std::max_element(p.begin(), p.end());
      double sum = 0;
      for (double& v : p) sum += v = std::exp(v - mx);
      for (double& v : p) v /= sum;
      std::vector<int> order(K);
      for (int j = 0; j < K; ++j) order[j] = j;
      std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return p[x] > p[y]; });
      for (int r = 0; r < 5; ++r) {
        S(r, b, i) = r < K ? order[r] : 0;
        V(r, b, i) = r < K ? p[order[r]] : -1.0;
      }
      const double p2 = K > 1 ? p[order[1]] : -1.0;
      V(0, b, i) = (p[order[0]] - p2) / (p[order[0]] + p2);
    }
    if (i < K - 1)
      for (int b = 0; b < N; ++b) {
        S(0, b, i + 1) = S(0, b, i);
        V(0, b, i + 1) = V(0, b, i);
        if (m.records) {
          rec[R] = S(0, b, i + 1);
          rec[R + 1] = V(0, b, i + 1);
          R += T + 2;
        }
      }
  }
  if (res.steps > 0) std::fill(res.glimpse.back().begin(), res.glimpse.back().end(), 0.0);
  if (m.records) {
    std::fill(o0.begin(), o0.end(), 0.0);
    std::copy(rec.begin(), rec.begin() + (size_t)(T + 2) * res.steps, o0.begin());
  } else {
    for (int r = 0; r < 5 * N; ++r)
      for (int k = 0; k < K; ++k) o0[(size_t)r * row + k] = sym[(size_t)r * K + k];
  }
  res.out0 = o0;
  return res;
}

struct DecodeRun {
  int32_t status = 0;
  std::vector<float> out0, out1;
};

DecodeRun run_layer(const Model& m, bool host_input = false) {
  DecodeRun run;
  direct_rig::Layer l;
  run.status = l.model("RNNDecWT", m.text(), 1, 2, 0, m.bytes());
  if (run.status != 1) return run;
  direct_rig::Blob in = direct_rig::Blob::floats({m.d.T, m.d.N, m.d.H, 1}, m.x);
  if (host_input) {
    in.b.host_data = in.b.gpu_data;
    in.b.gpu_data = nullptr;
  }
  run.status = l.create({&in.b}, 2);
  if (run.status != 1) return run;
  run.status = l.run();
  if (run.status != 1) return run;
  run.out0 = attention_test::checked_host_floats(l.out(0));
  const float* o1 = static_cast<const float*>(l.out(1).gpu_data);
  run.out1.assign(o1, o1 + (size_t)cnn_blob_count(&l.out(1)));
  return run;
}

void expect_matches(const Model& m, const DecodeRun& run, const Result& ref) {
  ASSERT_EQ(run.status, 1);
  ASSERT_EQ(run.out0.size(), ref.out0.size());
  for (size_t e = 0; e < ref.out0.size(); ++e)
    ASSERT_NEAR(run.out0[e], ref.out0[e], 2e-4) << "output 0 element " << e;
  const int N = m.d.N, H = m.d.H;
  for (int j = 0; j < std::min(ref.steps, 10); ++j) {
    // Slot 9 holds the latest of steps 9 on.
    const int step = j < 9 ? j : ref.steps - 1;
    for (int b = 0; b < N; ++b)
      for (int k = 0; k < H; ++k)
        ASSERT_NEAR(run.out1[((size_t)b * 10 + j) * H + k], ref.glimpse[step][(size_t)b * H + k],
                    2e-4)
            << "glimpse slot " << j << " sequence " << b;
  }
}

// Step at which rank 0 of sequence b holds the end symbol.
int end_step(const Result& ref, const Model& m, int b) {
  for (int i = 0; i < m.d.K; ++i)
    if (ref.out0[(size_t)b * 2 * m.d.K + i] == m.d.K - 1) return i;
  return -1;
}

TEST(AttentionDecoder, RandomModelsMatchReference) {
  struct Case {
    Dims d;
    unsigned seed;
    bool mode3;
  };
  const Case cases[] = {
      {{8, 2, 4, 6, 3}, 1, false},  {{8, 3, 4, 7, 2}, 2, false},  {{7, 2, 4, 12, 5}, 3, false},
      {{9, 1, 3, 5, 4}, 4, false},  {{8, 2, 4, 6, 3}, 5, true},   {{10, 4, 2, 14, 3}, 6, false},
  };
  // Coverage: a sequence ending before the others, and a run that stops
  // because every sequence ended.
  int ended_early = 0, all_ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    Model m = random_model(c.d, c.seed, c.mode3);
    // A strong end-symbol bias from the second step on makes sequences end.
    for (int k = 0; k < c.d.H; ++k) m.blobs[c.mode3 ? 7 : 9][(size_t)(c.d.K - 1) * c.d.H + k] *= 3;
    const Result ref = reference(m);
    expect_matches(m, run_layer(m), ref);
    for (int b = 0; b < c.d.N; ++b) {
      const int e = end_step(ref, m, b);
      ended_early += e >= 0 && e < c.d.K - 1 && ref.steps == c.d.K;
    }
    all_ended += ref.steps < c.d.K;
  }
  EXPECT_GT(ended_early, 0) << "no case ends one sequence early";
  EXPECT_GT(all_ended, 0) << "no case stops early";
}

TEST(AttentionDecoder, HostOnlyInputIsCopiedToTheDevice) {
  const Model m = random_model({8, 2, 4, 6, 3}, 11);
  expect_matches(m, run_layer(m, true), reference(m));
}

TEST(AttentionDecoder, BeginWithEndSymbolDecodesNothing) {
  Model m = random_model({8, 2, 4, 6, 3}, 12);
  m.bos = 5;
  const DecodeRun run = run_layer(m);
  ASSERT_EQ(run.status, 1);
  for (size_t e = 0; e < run.out0.size(); ++e) {
    const bool head = e % 12 == 0 && e / 12 < 2;
    EXPECT_EQ(run.out0[e], head ? 5.0f : 0.0f) << e;
  }
}

TEST(AttentionDecoder, EqualProbabilitiesAndFewClasses) {
  // Zero class weights: every class has probability 1/K, so the margin is 0
  // and the lowest symbols win; with K < 5 the ranks beyond K get symbol 0
  // and value -1.
  for (const int K : {3, 6}) {
    SCOPED_TRACE(testing::Message() << "K " << K);
    Model m = random_model({8, 1, 4, K, 2}, 13);
    std::fill(m.blobs[9].begin(), m.blobs[9].end(), 0.0f);
    const DecodeRun run = run_layer(m);
    ASSERT_EQ(run.status, 1);
    for (int i = 0; i < K; ++i) {
      EXPECT_EQ(run.out0[i], 0.0f);
      EXPECT_EQ(run.out0[K + i], 0.0f);
      for (int r = 1; r < 5; ++r) {
        EXPECT_EQ(run.out0[(size_t)r * 2 * K + i], r < K ? (float)r : 0.0f) << r;
        EXPECT_NEAR(run.out0[(size_t)r * 2 * K + K + i], r < K ? 1.0 / K : -1.0, 1e-6) << r;
      }
    }
    expect_matches(m, run, reference(m));
  }
}

TEST(AttentionDecoder, RecordForm) {
  // max_att_num 0 never stops early; 3 lets the run stop below step 3.
  for (const int max_att : {0, 3, 6}) {
    SCOPED_TRACE(testing::Message() << "max_att_num " << max_att);
    Model m = random_model({8, 1, 4, 6, 3}, 21);
    for (int k = 0; k < 4; ++k) m.blobs[9][5 * 4 + k] *= 4;
    m.records = 1;
    m.max_att = max_att;
    const Result ref = reference(m);
    expect_matches(m, run_layer(m), ref);
    if (max_att == 0) {
      EXPECT_EQ(ref.steps, 6);
    }
  }
}

TEST(AttentionDecoder, FailingProductOrSoftmaxEndsTheRun) {
  const Model m = random_model({8, 2, 4, 6, 3}, 41);
  for (const bool blas : {true, false}) {
    SCOPED_TRACE(blas ? "product" : "softmax");
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RNNDecWT", m.text(), 1, 2, 0, m.bytes()), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({8, 2, 4, 1}, m.x);
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    cuda_handle* h = l.ctx->h;
    const auto blas_handle = h->cublas_handle.cublas_handle;
    const auto dnn_handle = h->cudnn_handle.cudnn_handle;
    if (blas)
      h->cublas_handle.cublas_handle = nullptr;
    else
      h->cudnn_handle.cudnn_handle = nullptr;
    const int32_t st = l.run();
    h->cublas_handle.cublas_handle = blas_handle;
    h->cudnn_handle.cudnn_handle = dnn_handle;
    const int32_t base = blas ? CNN_STATUS_CUBLAS_BASE : CNN_STATUS_CUDNN_BASE;
    EXPECT_GT(st, base);
    EXPECT_LT(st, base + 6000);
  }
}

TEST(AttentionDecoder, TopFiveSelection) {
  struct Case {
    std::vector<float> p;
    std::vector<int32_t> symbols;
    std::vector<float> scores;
  };
  const Case cases[] = {
      // A later larger value replaces the weakest slot, the lowest of equals.
      {{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.5f}, {5, 1, 2, 3, 4}, {(0.5f - 0.1f) / 0.6f, 0.1f, 0.1f, 0.1f, 0.1f}},
      {{0.2f, 0.7f, 0.1f}, {1, 0, 2, 0, 0}, {0.5f / 0.9f, 0.2f, 0.1f, -1.0f, -1.0f}},
      {{0.0f, 0.0f}, {0, 1, 0, 0, 0}, {0.0f, 0.0f, -1.0f, -1.0f, -1.0f}},
      {{0.3f, 0.3f, 0.4f}, {2, 0, 1, 0, 0}, {0.1f / 0.7f, 0.3f, 0.3f, -1.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    int32_t s[5];
    float v[5];
    CNN_ATT_top5(c.p.data(), (int32_t)c.p.size(), s, v);
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(s[r], c.symbols[r]) << r;
      EXPECT_NEAR(v[r], c.scores[r], 1e-6) << r;
    }
  }
}

TEST(AttentionDecoder, Refusals) {
  const Model good = random_model({8, 2, 4, 6, 3}, 31);
  const std::vector<uint8_t> ten = good.bytes();
  Model eight_m = random_model({8, 2, 4, 6, 3}, 31, true);
  const std::vector<uint8_t> eight = eight_m.bytes();
  Model seven_m = eight_m;
  seven_m.blobs.pop_back();
  Model eleven_m = good;
  eleven_m.blobs.push_back({1.0f});
  Model small_m = good;
  small_m.blobs[9].pop_back();
  const std::string dims = ",embed_input_dim:6,embed_num_output:3,num_output:4";
  struct Case {
    std::string text;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  const Case cases[] = {
      {"bos:0,embed_input_dim:6,embed_num_output:3", ten, CNN_STATUS_NULL_PTR},
      {"embed_input_dim:6,embed_num_output:3,num_output:4", ten, CNN_STATUS_NULL_PTR},
      {"bos:x" + dims, ten, CNN_STATUS_MODEL_ERR},
      {"bos:6" + dims, ten, CNN_STATUS_MODEL_ERR},
      {"bos:-1" + dims, ten, CNN_STATUS_MODEL_ERR},
      {"bos:5" + dims, eight, CNN_STATUS_MODEL_ERR},
      {"bos:3" + dims, seven_m.bytes(), CNN_STATUS_MODEL_ERR},
      {"bos:3" + dims, eleven_m.bytes(), CNN_STATUS_MODEL_ERR},
      {"bos:0" + dims, small_m.bytes(), CNN_STATUS_MODEL_ERR},
      {"bos:0" + dims + ",is_softmax_out:y", ten, CNN_STATUS_MODEL_ERR},
      {"bos:0" + dims + ",max_att_num:z", ten, CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("RNNDecWT", c.text, 1, 2, 0, c.blobs), c.status) << c.text;
  }
  // Mode 3 takes eight to ten blobs; the begin symbol then needs no table row.
  {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("RNNDecWT", "bos:3,embed_input_dim:3,embed_num_output:3,num_output:4", 1, 2,
                      0, random_model({8, 2, 4, 3, 3}, 32, true).bytes()),
              1);
  }
  // "num_output" is read from its own key, not from the tail of
  // "embed_num_output".
  {
    Model m = random_model({8, 1, 4, 6, 2}, 33);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RNNDecWT", "bos:0,embed_num_output:2,num_output:4,embed_input_dim:6", 1, 2,
                      0, m.bytes()),
              1);
    EXPECT_EQ(static_cast<const att_model*>(l.desc.model_priv)->num_output, 4);
  }
  // Input shapes: one dimension, a feature width other than H, too few
  // positions to hold the decoder state, more classes than W1 holds, record
  // form longer than output 0, a non-float input.
  struct ShapeCase {
    std::vector<int32_t> shape;
    int32_t type;
    int records;
    int32_t status;
  };
  const ShapeCase shapes[] = {
      {{64}, CNN_DT_FLT32, 0, CNN_STATUS_MODEL_ERR},
      {{8, 2, 5, 1}, CNN_DT_FLT32, 0, CNN_STATUS_MODEL_ERR},
      {{8, 2, 2, 2}, CNN_DT_FLT32, 0, CNN_STATUS_MODEL_ERR},
      {{6, 2, 4, 1}, CNN_DT_FLT32, 0, CNN_STATUS_MODEL_ERR},
      {{9, 1, 4, 1}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{8, 2, 4, 1}, CNN_DT_FLT16, 0, CNN_STATUS_NOT_SUPPORT},
  };
  for (const ShapeCase& s : shapes) {
    SCOPED_TRACE(testing::Message() << "dims " << s.shape.size() << " T " << s.shape[0]);
    Model m = good;
    m.records = s.records;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RNNDecWT", m.text(), 1, 2, 0, ten), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(s.shape, std::vector<float>(64, 0.0f), s.type);
    EXPECT_EQ(l.create({&in.b}, 2), s.status);
  }
  {
    Model m = random_model({8, 2, 4, 40, 3}, 34);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RNNDecWT", m.text(), 1, 2, 0, m.bytes()), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({8, 2, 4, 1}, m.x);
    EXPECT_EQ(l.create({&in.b}, 2), CNN_STATUS_MODEL_ERR);
  }
  // Reshape refuses an input beyond what create carved, and a 1-D input.
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("RNNDecWT", good.text(), 1, 2, 0, ten), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({8, 2, 4, 1}, std::vector<float>(200, 0.0f));
    ASSERT_EQ(l.create({&in.b}, 2), 1);
    in.b.shape[1] = 3;
    EXPECT_EQ(l.reg->reshape(l.priv, &l.layer), CNN_STATUS_MODEL_ERR);
    in.b.shape[1] = 1;
    EXPECT_EQ(l.reg->reshape(l.priv, &l.layer), 1);
    in.b.ndims = 1;
    EXPECT_EQ(l.reg->reshape(l.priv, &l.layer), CNN_STATUS_MODEL_ERR);
  }
  // The product takes fp32 only.
  float x[4] = {}, w[4] = {}, y[4] = {7, 7, 7, 7};
  EXPECT_EQ(att_cnn_sgemm_cublas(nullptr, x, w, nullptr, y, CNN_DT_FLT16, 2, 2, 2, 0),
            CNN_STATUS_BAD_ARG);
  EXPECT_EQ(y[0], 7.0f);
}

}  // namespace
