// ATTRistretto against a reference of its fixed-point decoding loop: the
// integer products, shifts, clamps and truncations in exact integer or double
// arithmetic, the steps the layer computes in fp32 in fp32, so that every
// symbol and score must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/attention_layer_int8.h"
#include "libcnn/layers/tests/attention_out_check.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/net/cnn_base.h"
#include "testkit/cnn_model_writer.h"

namespace {

// Fixed-point settings shared by both sides: text() writes them for the layer and reference()
// computes with them, so a field changed here moves both together.
struct Params {
  int att_type = 0;
  // A code is the value times 2^fl_in, so 0.5 becomes 16 at length 5. ext lowers the floor for
  // quantised weights and inputs from -127 to -127 - ext, while lo and hi bound the results of the
  // products and the decoder state.
  int fl_in = 5, ext = 0, lo = -127, hi = 127;
  // Entries 0, 1 and 3 are right shifts applied to whole integer products. Entries 2, 4 and 5
  // enter as powers of two in the scales of the attention scores, the recurrent product and the
  // class scores.
  int att[6] = {3, 3, 2, 4, 4, 4};
  int elt_in[4] = {4, 4, 0, 0};
  int elt_out[2] = {6, 0};
  int tanh_fl = 5, sm1 = 3, sm2 = 4, lstm_fl = 5, lstm_h = 7;
};

struct Model {
  int T = 0, N = 0, H = 0, K = 0, bos = 0;
  Params p;
  // The order is fixed by index: 0 and 1 project the input and add its bias, 2 projects the state,
  // 3 is the score vector, 4 and 5 project the context with a bias, 6 is the recurrent product, 7
  // gives the classes. Blobs 4 to 6 have 4 * H rows, H for each of the four cell inputs.
  std::vector<std::vector<float>> blobs;   // as stored: out x in
  std::vector<std::vector<int32_t>> dims;  // stored dimensions
  std::vector<float> x;                    // T x N x H

  std::string text() const {
    auto kv = [](const char* k, int v) { return std::string(",") + k + ":" + std::to_string(v); };
    // kv puts a comma before its key, so num_output, which has none, must come first. The
    // reference does not use embed_num_output, hence the constant 3.
    std::string t = "num_output:" + std::to_string(H);
    t += kv("bos", bos) + kv("embed_input_dim", K) + kv("embed_num_output", 3);
    t += kv("att_type", p.att_type) + kv("fl_layer_in", p.fl_in) + kv("negative_expand", p.ext);
    t += kv("max_char", p.hi) + kv("min_char", p.lo);
    for (int i = 0; i < 6; ++i)
      t += kv(("att" + std::to_string(i) + "_decimal_sfift").c_str(), p.att[i]);
    for (int i = 0; i < 4; ++i)
      t += kv(("elt" + std::to_string(i) + "_sum_fl_in").c_str(), p.elt_in[i]);
    t += kv("elt0_sum_fl_out", p.elt_out[0]) + kv("elt1_sum_fl_out", p.elt_out[1]);
    t += kv("tanh_fl_in", p.tanh_fl) + kv("softmax1_fl_in", p.sm1) + kv("softmax2_fl_in", p.sm2);
    t += kv("lstm_fl_in", p.lstm_fl) + kv("lstm_h_fl_out", p.lstm_h);
    return t;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<zrk_test::CnnBlob> list;
    // Values and dimensions are paired by index, so a test that drops or resizes a blob has to
    // change both lists.
    for (size_t i = 0; i < blobs.size(); ++i) list.push_back({dims[i], blobs[i]});
    const zrk_test::Bytes raw = zrk_test::cnn_param_blob_bytes(list);
    return std::vector<uint8_t>(raw.begin(), raw.end());
  }
};

// Weights are halves (2.5 and -2.5 exercise the rounding at model creation),
// the score vector quarters, biases and inputs dyadic: every fp32 product
// and sum of the score path is exact.
Model random_model(int T, int N, int H, int K, unsigned seed, const Params& p = {}) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> half(-7, 7), quarter(-8, 8), bias(-40, 40), xin(-64, 64);
  Model m;
  m.T = T;
  m.N = N;
  m.H = H;
  m.K = K;
  m.p = p;
  const int outs[8] = {H, H, H, 1, 4 * H, 4 * H, 4 * H, K};
  const int ins[8] = {H, 1, H, H, H, 1, H, H};
  for (int i = 0; i < 8; ++i) {
    std::vector<float> b((size_t)outs[i] * ins[i]);
    for (float& v : b) {
      if (i == 3)
        v = quarter(rng) / 4.0f;
      else if (i == 1 || i == 5)
        v = bias(rng) / 2.0f;
      else
        v = half(rng) / 2.0f;
    }
    m.blobs.push_back(b);
    m.dims.push_back({outs[i], ins[i], 1, 1});
  }
  m.x.resize((size_t)T * N * H);
  // In steps of 1/32, an input times 2^5 is a whole number from -64 to 64, so at the default fl_in
  // quantising it neither rounds nor clamps.
  for (float& v : m.x) v = xin(rng) / 32.0f;
  return m;
}

// Halves go up, not away from zero: 2.5 becomes 3 but -2.5 becomes -2. std::round would give -3
// and break the exact comparison.
int trim(double v, int ext) {  // round half up, clamp to [-127 - ext, 127]
  if (v >= 127.0) return 127;
  if (v < -127.0 - ext) return -127 - ext;
  return (int)std::floor(v + 0.5);
}
int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
// Rounds towards minus infinity, as an arithmetic right shift does: -5 shifted by 1 gives -3,
// where integer division by 2 would give -2.
int64_t floor_shift(int64_t v, int s) {
  return (int64_t)std::floor((double)v / std::ldexp(1.0, s));
}

// The layer's fp32 cell functions (fp32 exponentials, divisions in double).
float sigm(float x) { return (float)(1.0 / (1.0 + (double)std::exp(-x))); }
// The float argument selects the fp32 exponential, and only the final result is rounded back from
// double. Computing it all in one precision could change the last bit, which the exact comparison
// would catch.
float tanh_f(float x) { return (float)(2.0 / (1.0 + (double)std::exp(-2.0f * x)) - 1.0); }

// Subtracting the maximum makes the largest exponent 0, so exp cannot overflow and the sum is at
// least 1 for finite, non-empty input.
std::vector<float> softmax(const std::vector<float>& v) {
  double mx = -INFINITY, sum = 0;
  for (float t : v) mx = std::max(mx, (double)t);
  for (float t : v) sum += std::exp((double)t - mx);
  std::vector<float> out;
  for (float t : v) out.push_back((float)(std::exp((double)t - mx) / sum));
  return out;
}

// Output 0 as the layer must write it: per sequence K symbols, K scores.
std::vector<float> reference(const Model& m, std::vector<int>* x8_out = nullptr) {
  const int T = m.T, N = m.N, H = m.H, K = m.K, K4 = (K + 3) / 4 * 4;
  const Params& p = m.p;
  std::vector<std::vector<int>> W(8);
  // The biases (1 and 5) and the score vector (3) stay in floating point, so their entries in W
  // remain empty and must not be read through wq.
  for (int i : {0, 2, 4, 6, 7})
    for (float v : m.blobs[i]) W[i].push_back(trim(v, p.ext));
  auto wq = [&](int i, int o, int k) { return W[i][(size_t)o * H + k]; };
  std::vector<int> X8;
  for (float v : m.x) X8.push_back(trim((double)v * (1 << p.fl_in), p.ext));
  if (x8_out != nullptr) *x8_out = X8;
  // fc8: clamp(floor((trunc(acc + bias)) / 2^shift)).
  auto fc8 = [&](const std::vector<int>& X, int w, const std::vector<float>* bias, int rows,
                 int out, int shift) {
    std::vector<int> Y((size_t)rows * out);
    for (int r = 0; r < rows; ++r)
      for (int o = 0; o < out; ++o) {
        int64_t acc = 0;
        for (int k = 0; k < H; ++k) acc += (int64_t)X[(size_t)r * H + k] * wq(w, o, k);
        // Two roundings follow each other. The biased sum is first cut towards zero, then the
        // shift rounds down: a sum of -5.5 becomes -5, and a shift of 1 turns that into -3.
        // Merging or swapping them changes negative results.
        const int64_t t = bias ? (int64_t)std::trunc((float)acc + (*bias)[o]) : acc;
        Y[(size_t)r * out + o] = clampi((int)floor_shift(t, shift), p.lo, p.hi);
      }
    return Y;
  };
  // The projection of the input does not depend on the decoding step, so it is done once. Its rows
  // are position first: row t * N + b belongs to position t of sequence b.
  const std::vector<int> P8 = fc8(X8, 0, &m.blobs[1], T * N, H, p.att[0]);
  std::vector<int> h8((size_t)N * H, 0);
  std::vector<float> c((size_t)N * H, 0.0f);
  std::vector<int> sym((size_t)N * K, 0);
  std::vector<float> score((size_t)N * K, 0.0f);
  for (int b = 0; b < N; ++b) sym[(size_t)b * K] = m.bos;
  const double sm = std::ldexp(1.0, p.elt_in[0] - p.elt_out[0]);
  const double sv = std::ldexp(1.0, p.elt_in[1] - p.elt_out[0]);
  for (int i = 0; i < K; ++i) {
    // Slot i already holds the previous symbol, copied there at the end of the last step, or the
    // begin symbol at i = 0. When it is the end symbol K - 1 for each sequence, decoding stops and
    // later slots keep their zeros.
    bool all = true;
    for (int b = 0; b < N; ++b) all = all && sym[(size_t)b * K + i] == K - 1;
    if (all) break;
    const std::vector<int> q8 = fc8(h8, 2, nullptr, N, H, p.att[1]);
    std::vector<float> A((size_t)T * N * H);
    for (size_t e = 0; e < A.size(); ++e) {
      // The modulo repeats the N x H state projection for each of the T positions. With the
      // default lengths both factors are 2^(4 - 6), so x is a quarter of the sum.
      const double x = P8[e] * sm + q8[e % ((size_t)N * H)] * sv;
      if (p.att_type == 0) {
        A[e] = (float)std::max(0.0, x);
      } else {
        const float s = (float)x * std::ldexp(1.0f, -p.tanh_fl);
        const float th = 2.0f / (1.0f + std::exp(-2.0f * s)) - 1.0f;
        // The cast cuts towards zero, so th = 0.5 gives 63.5 and then 63. As th lies within -1 and
        // 1, the product stays within the int8 range.
        A[e] = (float)(int8_t)(int)(127.0f * th);
      }
    }
    std::vector<float> a((size_t)T * N);
    for (int b = 0; b < N; ++b) {
      std::vector<float> s(T);
      for (int t = 0; t < T; ++t) {
        double d = 0;
        for (int k = 0; k < H; ++k) d += (double)A[((size_t)t * N + b) * H + k] * m.blobs[3][k];
        s[t] = (float)(d * std::ldexp(1.0, -(p.att[2] + p.sm1)));
      }
      const std::vector<float> w = softmax(s);
      for (int t = 0; t < T; ++t) a[(size_t)t * N + b] = w[t];
    }
    std::vector<int> g8((size_t)N * H);
    for (int b = 0; b < N; ++b)
      for (int k = 0; k < H; ++k) {
        // The sum runs in fp32 with t ascending; another order or a double accumulator could round
        // differently and move a value across the truncation below.
        float s = 0.0f;
        for (int t = 0; t < T; ++t)
          s += a[(size_t)t * N + b] * (float)X8[((size_t)t * N + b) * H + k];
        g8[(size_t)b * H + k] = (int)std::trunc(std::min(std::max(s, (float)p.lo), (float)p.hi));
      }
    const std::vector<int> G8 = fc8(g8, 4, &m.blobs[5], N, 4 * H, p.att[3]);
    // With the defaults F is 5, sa is 2^(0 - 4 - 5) = 1/512 and sq is 1/32. hs is 16129 / 127,
    // about 127, so a cell output near 1 becomes a code near 127.
    const int F = p.lstm_fl + p.elt_out[1];
    const float sa = std::ldexp(1.0f, p.elt_in[2] - p.att[4] - F);
    const float sq = std::ldexp(1.0f, p.elt_in[3] - F);
    const float hs = (float)(1.0 / (std::ldexp(1.0, p.lstm_h) - 1.0)) * 16129.0f;
    // Each cell reads the whole previous state while h8 is being overwritten, so the products must
    // use this copy.
    const std::vector<int> h_prev = h8;
    for (int b = 0; b < N; ++b)
      for (int k = 0; k < H; ++k) {
        float z[4];
        for (int g = 0; g < 4; ++g) {
          int64_t acc = 0;
          for (int j = 0; j < H; ++j)
            acc += (int64_t)h_prev[(size_t)b * H + j] * wq(6, g * H + k, j);
          z[g] = (float)acc * sa + (float)G8[(size_t)b * 4 * H + g * H + k] * sq;
        }
        float& cc = c[(size_t)b * H + k];
        const float ig = sigm(z[0]), fg = sigm(z[1]), og = sigm(z[2]), gg = tanh_f(z[3]);
        // The cell value is updated before h is taken from it, so the output sees the new value.
        // The four gates come in the order input, forget, output, candidate.
        cc = fg * cc + ig * gg;
        const float h = og * tanh_f(cc) * hs;
        h8[(size_t)b * H + k] = (int)std::min(std::max(h, (float)p.lo), (float)p.hi);
      }
    for (int b = 0; b < N; ++b) {
      // K is padded up to a multiple of 4, so K = 6 adds two classes to the softmax. They enlarge
      // its sum but cannot be chosen, since the search below stops at K.
      std::vector<float> cls(K4, 0.0f);  // padding classes score 0
      for (int o = 0; o < K; ++o) {
        int64_t acc = 0;
        for (int j = 0; j < H; ++j) acc += (int64_t)h8[(size_t)b * H + j] * wq(7, o, j);
        cls[o] = (float)((double)acc * std::ldexp(1.0, -((p.att[5] + p.sm2) % 32)));
      }
      const std::vector<float> pr = softmax(cls);
      // A sequence that has ended keeps its end symbol and a score of 0 for this step, though its
      // cell and state were still updated above.
      if (sym[(size_t)b * K + i] == K - 1) continue;
      int best = 0;
      for (int o = 1; o < K; ++o)
        if (pr[o] > pr[best]) best = o;
      float second = -1.0f;
      for (int o = 0; o < K; ++o)
        if (o != best) second = std::max(second, pr[o]);
      sym[(size_t)b * K + i] = best;
      // The score is the margin between the two best classes relative to their sum: 0.6 and 0.3
      // give 0.3 / 0.9, about 0.33. The zero test avoids a division by zero.
      const float sum = pr[best] + second;
      score[(size_t)b * K + i] = sum != 0.0f ? (pr[best] - second) / sum : 0.0f;
    }
    if (i < K - 1)
      for (int b = 0; b < N; ++b) sym[(size_t)b * K + i + 1] = sym[(size_t)b * K + i];
  }
  std::vector<float> out;
  for (int b = 0; b < N; ++b) {
    for (int k = 0; k < K; ++k) out.push_back((float)sym[(size_t)b * K + k]);
    for (int k = 0; k < K; ++k) out.push_back(score[(size_t)b * K + k]);
  }
  return out;
}

enum class Input { device_float, host_float, int8_plain, int8_packed };

struct LayerRun {
  int32_t status = 0;
  std::vector<float> out0;
};

// Takes one model through creation and the given number of runs, and returns at the first status
// other than 1 with out0 empty. input_fl matters for the int8 kinds only.
LayerRun run_layer(const Model& m, Input kind = Input::device_float, int input_fl = 5,
                   int runs = 1) {
  LayerRun run;
  direct_rig::Layer l;
  run.status = l.model("ATTRistretto", m.text(), 1, 1, 0, m.bytes());
  if (run.status != 1) return run;
  direct_rig::Blob in = direct_rig::Blob::floats({m.T, m.N, m.H, 1}, m.x);
  if (kind == Input::host_float) {
    in.b.host_data = in.b.gpu_data;
    in.b.gpu_data = nullptr;
  } else if (kind != Input::device_float) {
    // Codes of the input at length input_fl (within range for the inputs used).
    std::vector<int32_t> codes;
    for (float v : m.x) codes.push_back(trim((double)v * (1 << input_fl), 0));
    if (kind == Input::int8_packed) {
      in = direct_rig::Blob::int8({m.T, m.N, m.H, 1}, codes, input_fl, CNN_VEC_ALIGN_4);
    } else {
      in = direct_rig::Blob{};
      in.header({m.T, m.N, m.H, 1}, CNN_DT_INT8, CNN_FORMAT_NCHW);
      in.storage.assign(codes.size() + 64, 0);
      for (size_t e = 0; e < codes.size(); ++e) in.storage[e] = (uint8_t)(int8_t)codes[e];
      // The pointer is taken after assign, which may move the storage. The single length in fl
      // tells the layer how to read the codes.
      in.b.gpu_data = in.storage.data();
      in.b.fl_num = 1;
      in.b.fl[0] = input_fl;
    }
  }
  run.status = l.create({&in.b}, 1);
  for (int r = 0; r < runs && run.status == 1; ++r) run.status = l.run();
  if (run.status != 1) return run;
  run.out0 = attention_test::checked_host_floats(l.out(0));
  return run;
}

void expect_exact(const Model& m, const LayerRun& run) {
  ASSERT_EQ(run.status, 1);
  const std::vector<float> ref = reference(m);
  ASSERT_EQ(run.out0.size(), ref.size());
  for (size_t e = 0; e < ref.size(); ++e) ASSERT_EQ(run.out0[e], ref[e]) << "element " << e;
}

// A strong end-symbol row in W_out makes sequences end.
void favour_end(Model& m, float f) {
  // The alternating signs give the last class a high score when the state follows the same
  // pattern. Quantising is not symmetric here: 3.5 becomes 4 and -3.5 becomes -3.
  for (int k = 0; k < m.H; ++k) m.blobs[7][(size_t)(m.K - 1) * m.H + k] = f * (k % 2 ? 1 : -1);
}

TEST(AttentionInt8, RandomModelsMatchTheFixedPointReference) {
  struct Case {
    int T, N, H, K;
    unsigned seed;
    int att_type;
    int lo, hi, ext;
  };
  const Case cases[] = {
      {8, 2, 4, 6, 1, 0, -127, 127, 0}, {8, 3, 4, 7, 2, 1, -127, 127, 0},
      {6, 1, 8, 5, 3, 0, -90, 100, 1},  {9, 2, 4, 12, 4, 1, -127, 127, 1},
      {8, 4, 4, 3, 5, 0, -127, 127, 0}, {7, 2, 8, 9, 6, 1, -60, 60, 0},
  };
  int stopped_early = 0, ended_alone = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    Params p;
    p.att_type = c.att_type;
    p.lo = c.lo;
    p.hi = c.hi;
    p.ext = c.ext;
    Model m = random_model(c.T, c.N, c.H, c.K, c.seed, p);
    // A weight beyond the int8 range is clamped when it is quantised.
    m.blobs[6][0] = 200.0f;
    m.blobs[6][1] = -200.0f;
    if (c.seed % 2 == 0) favour_end(m, 3.5f);
    expect_exact(m, run_layer(m));
    const std::vector<float> ref = reference(m);
    int ended = 0;
    for (int b = 0; b < c.N; ++b) ended += ref[(size_t)b * 2 * c.K + c.K - 2] == c.K - 1;
    stopped_early += ended == c.N;
    ended_alone += ended > 0 && ended < c.N;
  }
  EXPECT_GT(stopped_early + ended_alone, 0) << "no sequence ends";
}

TEST(AttentionInt8, InputForms) {
  Model m = random_model(8, 2, 4, 6, 11);
  favour_end(m, 2.0f);
  expect_exact(m, run_layer(m, Input::host_float));
  // int8 codes at the layer's length are used as they are; at another length
  // they are brought to it (once, however many runs); packed codes unpacked.
  expect_exact(m, run_layer(m, Input::int8_plain, 5));
  // At length 6 a value of 0.5 is code 32 instead of 16. The second run would be off if the codes
  // were converted again, or if it began from the cell and state that the first run left.
  expect_exact(m, run_layer(m, Input::int8_plain, 6, 2));
  expect_exact(m, run_layer(m, Input::int8_packed, 5));
  expect_exact(m, run_layer(m, Input::int8_packed, 6));
}

TEST(AttentionInt8, BeginWithEndSymbolDecodesNothing) {
  Model m = random_model(8, 2, 4, 6, 12);
  // With K = 6 the end symbol is 5, so the stop test holds before the first step. Each sequence
  // fills 2 * 6 = 12 outputs, hence the modulo below.
  m.bos = 5;
  const LayerRun run = run_layer(m);
  ASSERT_EQ(run.status, 1);
  // Only the first symbol slot holds the begin symbol.
  for (size_t e = 0; e < run.out0.size(); ++e)
    EXPECT_EQ(run.out0[e], e % 12 == 0 ? 5.0f : 0.0f) << e;
}

TEST(AttentionInt8, TopOneSelection) {
  struct Case {
    std::vector<float> p;
    int32_t symbol;
    float score;
  };
  const Case cases[] = {
      {{0.1f, 0.6f, 0.3f}, 1, (0.6f - 0.3f) / 0.9f},
      {{0.4f, 0.4f, 0.2f}, 0, 0.0f},  // equal best: the first, margin 0
      {{-3.0f, -2.0f}, 0, 0.0f},      // nothing above -1: index 0, margin 0
      {{0.0f, 0.0f}, 0, 0.0f},
  };
  for (const Case& c : cases) {
    // No case expects -9, so an output that the function fails to write shows up.
    int32_t s = -9;
    float v = -9.0f;
    CNN_ATT_RISTT_top1(c.p.data(), (int32_t)c.p.size(), &s, &v);
    EXPECT_EQ(s, c.symbol);
    EXPECT_NEAR(v, c.score, 1e-7);
  }
}

TEST(AttentionInt8, Refusals) {
  const Model good = random_model(8, 2, 4, 6, 31);
  const std::vector<uint8_t> eight = good.bytes();
  Model seven = good;
  seven.blobs.pop_back();
  seven.dims.pop_back();
  Model flat = good;  // W_enc stored as one row: its transposition is unknown
  flat.dims[0] = {16, 1, 1, 1};
  Model short_bias = good;
  // The bias of the context projection needs 4 * H = 16 values for H = 4; here the data and its
  // dimensions agree with each other on 3, so only the comparison with H can reveal it.
  short_bias.blobs[5].resize(3);
  short_bias.dims[5] = {3, 1, 1, 1};
  const std::string tail = ",bos:0,embed_input_dim:6,embed_num_output:3";
  struct Case {
    std::string text;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  const Case cases[] = {
      {"bos:0,embed_input_dim:6,embed_num_output:3", eight, CNN_STATUS_NULL_PTR},
      {"num_output:4,bos:0,embed_input_dim:6", eight, CNN_STATUS_NULL_PTR},
      {"num_output:q" + tail, eight, CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail + ",fl_layer_in:x", eight, CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail + ",att0_decimal_sfift:32", eight, CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail + ",att3_decimal_sfift:-1", eight, CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail, seven.bytes(), CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail, flat.bytes(), CNN_STATUS_MODEL_ERR},
      {"num_output:4" + tail, short_bias.bytes(), CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("ATTRistretto", c.text, 1, 1, 0, c.blobs), c.status) << c.text;
  }
  // Shapes: one dimension, a feature width other than H, too few positions
  // for the decoder state (T 5), half data, two outputs.
  struct ShapeCase {
    std::vector<int32_t> shape;
    int32_t type;
    int outputs;
    int32_t status;
  };
  const ShapeCase shapes[] = {
      {{64}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{8, 2, 5, 1}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{8, 2, 2, 2}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{5, 2, 4, 1}, CNN_DT_FLT32, 1, CNN_STATUS_MODEL_ERR},
      {{8, 2, 4, 1}, CNN_DT_FLT16, 1, CNN_STATUS_NOT_SUPPORT},
      {{8, 2, 4, 1}, CNN_DT_FLT32, 2, CNN_STATUS_MODEL_ERR},
  };
  for (const ShapeCase& s : shapes) {
    SCOPED_TRACE(testing::Message() << "dims " << s.shape.size() << " T " << s.shape[0]);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ATTRistretto", good.text(), 1, s.outputs, 0, eight), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(s.shape, std::vector<float>(64, 0.0f), s.type);
    EXPECT_EQ(l.create({&in.b}, s.outputs), s.status);
  }
  // H not a multiple of 4, and more classes than the work blobs hold.
  for (const auto& d : std::vector<std::vector<int>>{{8, 1, 6, 6}, {8, 1, 4, 40}}) {
    // The model itself is accepted in both cases; the refusal is expected from create.
    const Model m = random_model(d[0], d[1], d[2], d[3], 35);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ATTRistretto", m.text(), 1, 1, 0, m.bytes()), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({d[0], d[1], d[2], 1}, m.x);
    EXPECT_EQ(l.create({&in.b}, 1), CNN_STATUS_MODEL_ERR) << d[2] << " " << d[3];
  }
  // Reshape refuses an input beyond what create carved; an input without
  // any data is refused by the forward.
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ATTRistretto", good.text(), 1, 1, 0, eight), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({8, 2, 4, 1}, good.x);
    ASSERT_EQ(l.create({&in.b}, 1), 1);
    // The layer sees changes made to the input header after create. The batch is put back to 2
    // before the data pointer is cleared, so that the missing data is the only reason left for the
    // second refusal.
    in.b.shape[1] = 3;
    EXPECT_EQ(l.reg->reshape(l.priv, &l.layer), CNN_STATUS_MODEL_ERR);
    in.b.shape[1] = 2;
    in.b.gpu_data = nullptr;
    EXPECT_EQ(l.run(), CNN_STATUS_NULL_PTR);
  }
}

TEST(AttentionInt8, FailingProductEndsTheRun) {
  const Model m = random_model(8, 2, 4, 6, 41);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("ATTRistretto", m.text(), 1, 1, 0, m.bytes()), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({8, 2, 4, 1}, m.x);
  ASSERT_EQ(l.create({&in.b}, 1), 1);
  // The BLAS handle is taken away for one run and put back before the checks and before the layer
  // is destroyed. The status must lie in the range above CNN_STATUS_CUBLAS_BASE, which shows that
  // the library's own error was passed on.
  cuda_handle* h = l.ctx->h;
  const auto blas = h->cublas_handle.cublas_handle;
  h->cublas_handle.cublas_handle = nullptr;
  const int32_t st = l.run();
  h->cublas_handle.cublas_handle = blas;
  EXPECT_GT(st, CNN_STATUS_CUBLAS_BASE);
  EXPECT_LT(st, CNN_STATUS_CUBLAS_BASE + 6000);
}

}  // namespace
