// ConvAtt against a double-precision rendering of its decoding loop.
#include "libcnn/layers/conv_att_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/tests/attention_out_check.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/net/cnn_base.h"
#include "testkit/cnn_model_writer.h"

namespace {

// Decodes class sequences with the ConvAtt layer and compares them with reference, the same loop
// written in double precision. At each step attention weighs the N input maps into one context
// map, a gated convolutional state takes in context, previous class and old state, and a
// classifier ranks the classes; the best one feeds the next step. random_model draws weights and
// input, and Model turns them into the hyper string and parameter bytes. run_layer carries them
// through model, create and run, lending work space before the first run, and expect_matches
// compares output 0 with the reference.
struct Dims {
  int N, C, S, K, E, D, k;
};

struct Model {
  Dims d;
  // bos is the class fed to the first step, and dis_mode is the step limit, which the reference
  // also caps at 256.
  int bos = 0, dis_mode = 256;
  // dims[i] gives the shape of blobs[i]. The two lists run in parallel, so a test that drops or
  // resizes a blob must change both.
  std::vector<std::vector<int32_t>> dims;
  std::vector<std::vector<float>> blobs;
  std::vector<float> x;  // N x C x S x S

  // The pad k / 2 keeps the map size for odd kernels only, as the layer requires; k = 3 gives pad
  // 1 and k = 1 gives pad 0.
  std::string text() const {
    return "num_output:" + std::to_string(d.K) + ",kernel_size:" + std::to_string(d.k) +
           ",stride:1,pad:" + std::to_string(d.k / 2) +
           ",mode:0,multi_task:0,test_mode:1,active_mode:0,embed_mode:1,dis_mode:" +
           std::to_string(dis_mode) + ",bos:" + std::to_string(bos) +
           ",embed_input_dim:" + std::to_string(d.E);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<zrk_test::CnnBlob> list;
    for (size_t i = 0; i < blobs.size(); ++i) list.push_back({dims[i], blobs[i]});
    const zrk_test::Bytes raw = zrk_test::cnn_param_blob_bytes(list);
    return std::vector<uint8_t>(raw.begin(), raw.end());
  }
};

Model random_model(Dims d, unsigned seed, float scale = 0.6f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  Model m;
  m.d = d;
  // A is the width of the attention projections and G the four gate groups of K channels each.
  // They are equal here, but the blobs built from them play different parts.
  const int A = 4 * d.K, G = 4 * d.K;
  m.dims = {{A, d.C, d.S, d.S}, {A, d.K, d.S, d.S}, {A, 1, 1, 1},     {1, A, 1, 1},
            {G, d.C, d.k, d.k}, {G, 1, 1, 1},       {d.E, d.D, 1, 1}, {G, d.D, d.k, d.k},
            {G, d.K, d.k, d.k}, {1, 1, 1, 1},       {1, 1, 1, 1},     {d.E, d.K, d.S, d.S},
            {d.E, 1, 1, 1}};
  // Blobs and input draw from one generator in this order, so adding or reordering a blob changes
  // the numbers every seed yields.
  for (const auto& dm : m.dims) {
    std::vector<float> b((size_t)dm[0] * dm[1] * dm[2] * dm[3]);
    for (float& v : b) v = u(rng);
    m.blobs.push_back(b);
  }
  m.x.resize((size_t)d.N * d.C * d.S * d.S);
  for (float& v : m.x) v = u(rng);
  return m;
}

using Vec = std::vector<double>;

// Size-preserving k x k convolution of a (c, S, S) map into (oc, S, S).
Vec conv_same(const Vec& in, int c, int S, const std::vector<float>& w, int oc, int k,
              const std::vector<float>* bias) {
  const int p = k / 2;
  Vec out((size_t)oc * S * S, 0.0);
  for (int o = 0; o < oc; ++o)
    for (int y = 0; y < S; ++y)
      for (int x = 0; x < S; ++x) {
        double s = bias ? (*bias)[o] : 0.0;
        for (int ci = 0; ci < c; ++ci)
          for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx) {
              const int yy = y + ky - p, xx = x + kx - p;
              // Skipping positions outside the map amounts to zero padding: with k = 3, row 0
              // meets kernel row 0 at row -1 and gains nothing from it.
              if (yy < 0 || yy >= S || xx < 0 || xx >= S) continue;
              s += w[(((size_t)o * c + ci) * k + ky) * k + kx] * in[((size_t)ci * S + yy) * S + xx];
            }
        out[((size_t)o * S + y) * S + x] = s;
      }
  return out;
}

// Whole-map kernel: one value per output channel.
Vec dot_map(const double* in, size_t len, const std::vector<float>& w, int oc,
            const std::vector<float>* bias) {
  Vec out(oc);
  for (int o = 0; o < oc; ++o) {
    double s = bias ? (*bias)[o] : 0.0;
    for (size_t e = 0; e < len; ++e) s += w[(size_t)o * len + e] * in[e];
    out[o] = s;
  }
  return out;
}

Vec softmax(const Vec& v) {
  // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow and the sum is at
  // least 1. The vector must not be empty.
  const double mx = *std::max_element(v.begin(), v.end());
  Vec out;
  double sum = 0;
  for (double t : v) sum += std::exp(t - mx);
  for (double t : v) out.push_back(std::exp(t - mx) / sum);
  return out;
}

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Output 0's first 10 E values as the layer writes them.
std::vector<double> reference(const Model& m, int* steps_run = nullptr) {
  const Dims& d = m.d;
  const int N = d.N, C = d.C, S = d.S, K = d.K, A = 4 * K, E = d.E, D = d.D;
  const size_t map = (size_t)C * S * S, t = (size_t)K * S * S;
  const auto& B = m.blobs;
  Vec X(m.x.begin(), m.x.end());
  std::vector<Vec> proj;
  // The input projections do not depend on the decoder state, so they are computed once, ahead of
  // the loop.
  for (int j = 0; j < N; ++j) proj.push_back(dot_map(&X[j * map], map, B[0], A, nullptr));
  Vec h(t, 0.0), c(t, 0.0);
  std::vector<std::vector<int>> idx;
  std::vector<std::vector<double>> val;
  int prev = m.bos;
  // Decoding ends at the step limit, at 256 steps, or once the previous class is E - 1, the end
  // class. The test comes before the step, so starting with the end class runs none.
  for (int step = 0; step < m.dis_mode && step < 256 && prev != E - 1; ++step) {
    const Vec sp = dot_map(h.data(), t, B[1], A, &B[2]);
    Vec score(N);
    for (int j = 0; j < N; ++j) {
      double s = 0;
      // Additive attention: the projected map and the projected state are summed, squashed by tanh
      // and weighted by B[3] into one score per input map.
      for (int a = 0; a < A; ++a) s += B[3][a] * std::tanh(proj[j][a] + sp[a]);
      score[j] = s;
    }
    const Vec w = softmax(score);
    Vec ctx(map, 0.0);
    for (int j = 0; j < N; ++j)
      for (size_t e = 0; e < map; ++e) ctx[e] += w[j] * X[j * map + e];
    const Vec gc = conv_same(ctx, C, S, B[4], 4 * K, d.k, &B[5]);
    Vec emb((size_t)D * S * S, 0.0);
    // A class outside the table leaves the embedding at zero. Otherwise the D values of its row
    // are repeated at every map position.
    if (prev >= 0 && prev < E)
      for (int q = 0; q < D; ++q)
        for (int s2 = 0; s2 < S * S; ++s2) emb[(size_t)q * S * S + s2] = B[6][(size_t)prev * D + q];
    // The bias B[5] went in with the context convolution, so the embedding and state convolutions
    // take none; it would count more than once otherwise.
    const Vec ge = conv_same(emb, D, S, B[7], 4 * K, d.k, nullptr);
    const Vec gh = conv_same(h, K, S, B[8], 4 * K, d.k, nullptr);
    for (size_t q = 0; q < t; ++q) {
      // The groups are input gate 0, forget gate 1, output gate 2 and candidate 3.
      auto z = [&](int g) { return gh[g * t + q] + gc[g * t + q] + ge[g * t + q]; };
      // The cell is updated first because h is read from the new cell. Writing in place is fine,
      // as gh was computed from the old state before this loop.
      c[q] = sig(z(1)) * c[q] + sig(z(0)) * std::tanh(z(3));
      h[q] = sig(z(2)) * std::tanh(c[q]);
    }
    const Vec p = softmax(dot_map(h.data(), t, B[11], E, &B[12]));
    std::vector<int> order(E);
    for (int e = 0; e < E; ++e) order[e] = e;
    // The stable sort keeps equal probabilities in class order, so the lowest class wins a tie.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] > p[b]; });
    // Ranks beyond the class count keep these defaults: with E = 3, ranks 3 and 4 report class 0
    // with score -1.
    std::vector<int> i5(5, 0);
    std::vector<double> v5(5, -1.0);
    for (int r = 0; r < 5 && r < E; ++r) {
      i5[r] = order[r];
      v5[r] = p[order[r]];
    }
    // Rank 0 reports a margin instead of its probability: 0.6 against 0.2 gives 0.4 / 0.8 = 0.5.
    v5[0] = (v5[0] - v5[1]) / (v5[0] + v5[1]);
    idx.push_back(i5);
    val.push_back(v5);
    prev = i5[0];
  }
  // The count covers every decoded step, including those past E that the output has no room for.
  if (steps_run) *steps_run = (int)idx.size();
  std::vector<double> out((size_t)10 * E, 0.0);
  for (int r = 0; r < 5; ++r)
    for (size_t s = 0; s < idx.size() && s < (size_t)E; ++s) {
      out[(size_t)2 * E * r + s] = idx[s][r];
      out[(size_t)2 * E * r + E + s] = val[s][r];
    }
  return out;
}

// The net lends its convolution work space to the context; so does the test.
std::vector<uint8_t> work_space(1 << 20);
void lend_work_space(direct_rig::Layer& l) {
  // The handle keeps a bare pointer. The buffer lives at file scope, so it outlasts the layers
  // that use it.
  l.ctx->h->cudnn_handle.cudnn_mem = work_space.data();
  l.ctx->h->cudnn_handle.cudnn_mem_size = work_space.size();
}

struct LayerRun {
  int32_t status = 0;
  std::vector<float> out0;
};

LayerRun run_layer(const Model& m, int runs = 1) {
  LayerRun run;
  direct_rig::Layer l;
  run.status = l.model("ConvAtt", m.text(), 1, 1, 0, m.bytes());
  if (run.status != 1) return run;
  direct_rig::Blob in = direct_rig::Blob::floats({m.d.N, m.d.C, m.d.S, m.d.S}, m.x);
  run.status = l.create({&in.b}, 1);
  if (run.status == 1) lend_work_space(l);
  // Further runs reuse the same layer instance, so out0 shows the last one and would reveal state
  // left over from the first.
  for (int r = 0; r < runs && run.status == 1; ++r) run.status = l.run();
  if (run.status != 1) return run;
  // The values are copied out here because the layer is local and ends with this function.
  run.out0 = attention_test::checked_host_floats(l.out(0));
  return run;
}

void expect_matches(const Model& m, const LayerRun& run) {
  ASSERT_EQ(run.status, 1);
  const std::vector<double> ref = reference(m);
  ASSERT_GE(run.out0.size(), ref.size());
  const int E = m.d.E;
  for (size_t e = 0; e < ref.size(); ++e) {
    // Blocks of E alternate between classes and scores: with E = 6, elements 0 to 5 must match
    // exactly and 6 to 11 within the tolerance.
    const bool symbol = (e / E) % 2 == 0;
    if (symbol)
      ASSERT_EQ(run.out0[e], (float)ref[e]) << "index element " << e;
    else
      ASSERT_NEAR(run.out0[e], ref[e], 2e-5) << "score element " << e;
  }
}

TEST(ConvAttLayer, RandomModelsMatchReference) {
  struct Case {
    Dims d;
    unsigned seed;
  };
  const Case cases[] = {
      {{3, 2, 3, 2, 6, 4, 3}, 1},
      {{4, 3, 2, 1, 8, 2, 1}, 2},
      {{2, 1, 4, 2, 7, 3, 3}, 3},
      {{5, 2, 3, 3, 3, 2, 3}, 4},  // fewer than five classes
  };
  int ended_by_class = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    // The last classifier bias belongs to the end class, and 1.5 lies well above the random range
    // of 0.6.
    Model m = random_model(c.d, c.seed);
    // The end class grows likelier with every step in some of the runs.
    if (c.seed % 2 == 1) m.blobs[12].back() = 1.5f;
    int steps = 0;
    reference(m, &steps);
    // With dis_mode at 256, a count below that can only mean the end class was chosen.
    ended_by_class += steps < 256;
    expect_matches(m, run_layer(m));
  }
  EXPECT_GT(ended_by_class, 0) << "no run stops at the end class";
}

TEST(ConvAttLayer, StepLimitAndEndClass) {
  Model m = random_model({3, 2, 3, 2, 6, 4, 3}, 7);
  m.blobs[12].back() = -8.0f;  // the end class never wins
  // Limits of 0 and below decode nothing. The count check also proves that the bias of -8 really
  // keeps the end class away.
  for (const int dis : {0, -2, 1, 4}) {
    SCOPED_TRACE(testing::Message() << "dis_mode " << dis);
    m.dis_mode = dis;
    expect_matches(m, run_layer(m));
    int steps = 0;
    reference(m, &steps);
    EXPECT_EQ(steps, std::max(dis, 0));
  }
  // A step whose best class is the end class is kept, and the last.
  m.blobs[12].back() = 8.0f;
  // The loop above left the limit at 4; it is raised again so that only the end class can stop
  // this run.
  m.dis_mode = 256;
  {
    const LayerRun run = run_layer(m);
    expect_matches(m, run);
    // Class 5 is E - 1. The next class slot stays 0 because no second step ran, and element 6 is
    // the margin of step 0.
    EXPECT_EQ(run.out0[0], 5.0f);
    EXPECT_EQ(run.out0[1], 0.0f);
    EXPECT_GT(run.out0[6], 0.5f);
  }
  // Beginning with the end class decodes nothing; a class outside the table
  // decodes from a zero embedding. The second run starts afresh.
  m.blobs[12].back() = -8.0f;
  m.dis_mode = 5;
  for (const int bos : {5, -1, 9}) {
    SCOPED_TRACE(testing::Message() << "bos " << bos);
    m.bos = bos;
    const LayerRun run = run_layer(m, 2);
    expect_matches(m, run);
    if (bos == 5) {
      // With no step decoded the whole output must be zero, including anything beyond the 10 E
      // values the reference covers.
      for (float v : run.out0) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST(ConvAttLayer, EqualProbabilitiesGiveLowestClassesAndZeroMargin) {
  // A zero classifier: every class 1/E; the five lowest classes win, the
  // margin is 0, and class 0 is chosen again at every step.
  Model m = random_model({3, 2, 3, 2, 6, 4, 3}, 8);
  std::fill(m.blobs[11].begin(), m.blobs[11].end(), 0.0f);
  std::fill(m.blobs[12].begin(), m.blobs[12].end(), 0.0f);
  m.dis_mode = 3;
  const LayerRun run = run_layer(m);
  expect_matches(m, run);
  const int E = 6;
  for (int s = 0; s < 3; ++s) {
    // The margin is (1/6 - 1/6) / (2/6) = 0.
    EXPECT_EQ(run.out0[E + s], 0.0f);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(run.out0[2 * E * r + s], (float)r);
  }
}

TEST(ConvAttLayer, Refusals) {
  const Model good = random_model({3, 2, 3, 2, 6, 4, 3}, 31);
  Model twelve = good;
  twelve.blobs.pop_back();
  twelve.dims.pop_back();
  Model wide_ux = good;  // Ux with 5 projections, not 4K
  wide_ux.dims[0][0] = 5;
  wide_ux.blobs[0].resize((size_t)5 * 2 * 3 * 3);
  Model short_table = good;
  // Five embedding rows of 4 values cannot serve the six classes that embed_input_dim announces.
  short_table.dims[6] = {5, 4, 1, 1};
  short_table.blobs[6].resize(20);
  const std::string base = good.text();
  auto without = [&](const std::string& key) {
    // The leading comma lets the first key match like the rest and stops "pad" or "mode" from
    // matching inside a longer key. The key must be present, and the added comma is dropped again
    // at the end.
    std::string t = "," + base;
    const size_t at = t.find("," + key + ":");
    const size_t end = t.find(',', at + 1);
    t.erase(at, end == std::string::npos ? std::string::npos : end - at);
    return t.substr(1);
  };
  struct Case {
    std::string text;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  const Case cases[] = {
      {without("dis_mode"), good.bytes(), CNN_STATUS_NULL_PTR},
      {without("embed_mode"), good.bytes(), CNN_STATUS_NULL_PTR},
      {without("embed_input_dim"), good.bytes(), CNN_STATUS_NULL_PTR},
      {base + ",x:1", twelve.bytes(), CNN_STATUS_MODEL_ERR},
      {"bos:x," + without("bos"), good.bytes(), CNN_STATUS_MODEL_ERR},
      {base, wide_ux.bytes(), CNN_STATUS_MODEL_ERR},
      {base, short_table.bytes(), CNN_STATUS_MODEL_ERR},
      // A kernel that does not keep the map size.
      {"pad:0," + without("pad"), good.bytes(), CNN_STATUS_MODEL_ERR},
  };
  // Each of these is refused at the model stage, before an input exists. A missing key and a
  // contradictory one give different statuses.
  for (const Case& c : cases) {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("ConvAtt", c.text, 1, 1, 0, c.blobs), c.status) << c.text;
  }
  // Inputs: not square, other channel count, other map size than the
  // whole-map kernels, one dimension, half data, two outputs.
  struct ShapeCase {
    std::vector<int32_t> shape;
    int32_t type;
    int outputs;
    int32_t status;
  };
  // The flat shape holds 54 = 3 * 2 * 3 * 3 values, as many as a good input, so it is the rank
  // that gets it refused.
  const ShapeCase shapes[] = {
      {{3, 2, 3, 4}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{3, 1, 3, 3}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{3, 2, 4, 4}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{54}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{3, 2, 3, 3}, CNN_DT_FLT16, 1, CNN_STATUS_NOT_SUPPORT},
      {{3, 2, 3, 3}, CNN_DT_FLT32, 2, CNN_STATUS_MODEL_ERR},
  };
  for (const ShapeCase& s : shapes) {
    SCOPED_TRACE(testing::Message() << "shape size " << s.shape.size());
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ConvAtt", base, 1, s.outputs, 0, good.bytes()), 1);
    // 96 values are enough for the largest shape here, 3 * 2 * 4 * 4.
    direct_rig::Blob in = direct_rig::Blob::floats(s.shape, std::vector<float>(96, 0.0f), s.type);
    EXPECT_EQ(l.create({&in.b}, s.outputs), s.status);
  }
  // More positions than create carved for; a failing context product ends
  // the forward with its status.
  direct_rig::Layer l;
  ASSERT_EQ(l.model("ConvAtt", base, 1, 1, 0, good.bytes()), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({3, 2, 3, 3}, std::vector<float>(96, 0.1f));
  ASSERT_EQ(l.create({&in.b}, 1), 1);
  lend_work_space(l);
  // The layer reads the shape through the blob it was given, so growing it here is what reshape
  // sees. It goes back to 3 before the run.
  in.b.shape[0] = 5;
  EXPECT_EQ(l.reg->reshape(l.priv, &l.layer), CNN_STATUS_MODEL_ERR);
  in.b.shape[0] = 3;
  cuda_handle* h = l.ctx->h;
  const auto blas = h->cublas_handle.cublas_handle;
  // With a null handle the matrix product fails. The real handle is put back straight after the
  // run, for whatever uses the context next.
  h->cublas_handle.cublas_handle = nullptr;
  const int32_t st = l.run();
  h->cublas_handle.cublas_handle = blas;
  // Only the range is checked, so the status must come from the product but its exact code is left
  // open.
  EXPECT_GT(st, CNN_STATUS_CUBLAS_BASE);
  EXPECT_LT(st, CNN_STATUS_CUBLAS_BASE + 6000);
}

}  // namespace
