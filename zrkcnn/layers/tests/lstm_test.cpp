// LSTM layer (CPU build): the forward against cv::dnn's LSTM layer and a
// double-precision reference, on both CPU roads; refused texts, blobs and
// shapes; exact memory; and a net Input -> LSTM run through the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/zrkcnn_model_writer.h"
#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using zrk_test::Bytes;
using zrk_test::GuardBuffer;
using zrk_test::ParamBlob;

// Weights of one layer: W_x (G x I), b (G), W_h (G x H), gates i, f, o, g.
struct Weights {
  // Row k of the three arrays belongs to gate k / H and cell k % H. With H = 4, rows 0..3 are i,
  // 4..7 f, 8..11 o and 12..15 g, so row 9 is gate o of cell 1.
  int32_t I = 0, H = 0;
  std::vector<float> wx, b, wh;
  int32_t G() const { return 4 * H; }
};

// One generator fills W_x, b and W_h in that order, so a seed fixes the whole layer. Changing the
// order of the loops changes the weights of every test that uses them.
Weights random_weights(int32_t I, int32_t H, uint32_t seed, float scale = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  Weights w;
  w.I = I;
  w.H = H;
  w.wx.resize((size_t)w.G() * I);
  w.b.resize((size_t)w.G());
  w.wh.resize((size_t)w.G() * H);
  for (float& v : w.wx) v = u(rng);
  for (float& v : w.b) v = u(rng);
  for (float& v : w.wh) v = u(rng);
  return w;
}

// Values lie within +-scale. The default of 1, with weights within 0.5, keeps the terms of a sum
// below 1 in magnitude, which the tolerance further down counts on.
std::vector<float> random_values(size_t n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The order W_x, b, W_h is what the layer expects. The matrices carry their G rows in the first
// dimension, while b is a single row of G values.
std::vector<ParamBlob> param_blobs(const Weights& w) {
  return {ParamBlob{w.G(), w.I, 1, 1, w.wx}, ParamBlob{1, w.G(), 1, 1, w.b},
          ParamBlob{w.G(), w.H, 1, 1, w.wh}};
}

std::string hyper_of(int32_t num_output) { return "num_output:" + std::to_string(num_output); }

// The layer's arithmetic in double precision, h(-1) = c(-1) = 0: T x H values.
std::vector<double> reference(const Weights& w, const std::vector<float>& x, int32_t T) {
  const int32_t I = w.I, H = w.H, G = w.G();
  std::vector<double> h(H, 0.0), c(H, 0.0), a(G), out;
  auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
  for (int32_t t = 0; t < T; ++t) {
    for (int32_t k = 0; k < G; ++k) {
      double s = w.b[k];
      for (int32_t i = 0; i < I; ++i) s += (double)w.wx[(size_t)k * I + i] * x[(size_t)t * I + i];
      for (int32_t j = 0; j < H; ++j) s += (double)w.wh[(size_t)k * H + j] * h[j];
      a[k] = s;
    }
    // Starts only after all G sums are done: they need h of the previous step, and writing h[j]
    // inside the loop above would mix new values into later rows.
    for (int32_t j = 0; j < H; ++j) {
      const double i = sig(a[j]), f = sig(a[H + j]), o = sig(a[2 * H + j]);
      const double g = std::tanh(a[3 * H + j]);
      // The right side still reads the old cell value; the next line needs the new one. With all
      // sums 0 the sigmoids are 0.5 and g is 0, so c and h stay 0, which is the case
      // ZeroWeightsKeepEveryStateAtZero checks.
      c[j] = g * i + f * c[j];
      h[j] = std::tanh(c[j]) * o;
      out.push_back(h[j]);
    }
  }
  return out;
}

// cv::dnn's LSTM over the same weights. Convention differences:
// - its blobs come in the order W_h, W_x, b (ours: W_x, b, W_h), with the
//   same shapes (4H x H, 4H x I, 4H values) and the same gate order i, f, o, g
//   inside each group of 4H rows;
// - its initial states are two more blobs h0 and c0 (1 x H), given as zeros
//   here; ours are always 0;
// - its input is T x N x I with N independent sequences and its output
//   T x N x H; ours is one sequence, T images of I values in, T images of H
//   values out, so N = 1.
std::vector<float> opencv_lstm(const Weights& w, const std::vector<float>& x, int32_t T) {
  cv::dnn::LayerParams lp;
  lp.name = "lstm";
  lp.type = "LSTM";
  // The matrices are headers over the vectors of w, hence the const_cast. clone() gives the layer
  // its own copies, so the const weights cannot be changed through them.
  lp.blobs = {cv::Mat(w.G(), w.H, CV_32F, const_cast<float*>(w.wh.data())).clone(),
              cv::Mat(w.G(), w.I, CV_32F, const_cast<float*>(w.wx.data())).clone(),
              cv::Mat(1, w.G(), CV_32F, const_cast<float*>(w.b.data())).clone(),
              cv::Mat::zeros(1, w.H, CV_32F), cv::Mat::zeros(1, w.H, CV_32F)};
  cv::Ptr<cv::dnn::LSTMLayer> layer = cv::dnn::LSTMLayer::create(lp);
  const int in_dims[3] = {T, 1, w.I};
  // No copy this time: the header points into x, which has to stay alive until forward returns.
  cv::Mat input(3, in_dims, CV_32F, const_cast<float*>(x.data()));
  std::vector<cv::dnn::MatShape> in_shapes{cv::dnn::shape(input)}, out_shapes, internal_shapes;
  // Called directly, without a cv::dnn net around it, the layer gets no buffers by itself. The
  // shapes have to be asked for first, then outputs and internals allocated from them, before
  // finalize and forward.
  layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
  std::vector<cv::Mat> ins{input}, outs, internals;
  for (const auto& s : out_shapes) outs.emplace_back(s, CV_32F);
  for (const auto& s : internal_shapes) internals.emplace_back(s, CV_32F);
  layer->finalize(cv::_InputArray(ins), cv::_OutputArray(outs));
  layer->forward(ins, outs, internals);
  const cv::Mat& y = outs.at(0);
  EXPECT_EQ(y.total(), (size_t)T * w.H);
  // Copied out because the matrices are released on return. With N = 1 the T x 1 x H output is
  // already in the order of reference().
  return std::vector<float>(y.ptr<float>(), y.ptr<float>() + y.total());
}

// One layer driven through its six slots, every pool a guarded block of
// exactly the size its need gave.
struct Rig {
  // Wires the records together by address: the layer points at desc, bottom and cpu of this same
  // object. Tests can therefore change those members directly and the layer sees it at the next
  // call.
  Rig() {
    desc.id = 2;
    desc.bottom_count = 1;
    desc.top_count = 1;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = 1;
    layer.top_count = 1;
    layer.bottoms[0] = &bottom;
    layer.cpu = &cpu;
  }
  // A copy would keep pointers into the object it was copied from, so copying is ruled out.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Size 0 still gets a real 128-byte block, but the pool over it is empty, so the pointers are
  // valid while there is nothing to take. The blocks stay in the vector until the rig goes, since
  // model and layer data live inside them.
  void pool_over(ZRKCNN_POOL* pool, uint64_t size) {
    blocks.push_back(std::make_unique<GuardBuffer>(size ? (size_t)size : 128, 128));
    uint8_t* base = blocks.back()->data();
    zrkcnn_pool_init(pool, base, base + size, base);
  }

  // Sizes the model, makes pools of exactly those sizes and creates the model in them. A refused
  // sizing returns its status before any pool is made, so model_data stays null. Has to come
  // before create_layer.
  int32_t create_model(const std::string& text, const Bytes& blobs) {
    // Text and section are copied into members because desc holds pointers to them, and the
    // arguments may be temporaries.
    hyper = text;
    section = blobs;
    desc.hyper = hyper.c_str();
    // The size counts the terminating zero.
    desc.hyper_size = (uint32_t)hyper.size() + 1;
    // An empty section is passed as a null pointer.
    desc.blobs = section.empty() ? nullptr : section.data();
    desc.blobs_size = (uint32_t)section.size();
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = zrkcnn_lstm_model_mem_size(desc.hyper, desc.blobs, &desc, needs);
    if (s != 0) return s;
    for (int i = 0; i < 3; ++i) pool_over(&model_pools[i], needs[i].size);
    return zrkcnn_lstm_model_create(desc.hyper, desc.blobs, &desc, model_pools, &desc.model_data);
  }
  int32_t create_model(const Weights& w) {
    return create_model(hyper_of(w.H), zrk_test::param_blob_bytes(param_blobs(w)));
  }

  // The bottom's last value sits right before a guard page.
  void set_input(int32_t n, int32_t c, int32_t h, int32_t w, const std::vector<float>& values) {
    // Replaces the storage of an earlier input, which is freed here. The alignment of 4 leaves no
    // padding between the last float and the guard page.
    input = std::make_unique<GuardBuffer>(values.size() * 4, 4);
    std::memcpy(input->data(), values.data(), values.size() * 4);
    // Starts from a zeroed blob so that nothing of an earlier input remains. The layer's bottom
    // pointer stays valid, which lets a test feed a built layer a new shape without creating it
    // again.
    bottom = ZRKCNN_BLOB{};
    bottom.ndim = 4;
    bottom.n = n;
    bottom.c = c;
    bottom.h = h;
    bottom.w = w;
    bottom.data_type = ZRKCNN_DT_F32;
    bottom.host = input->data();
  }

  // Net pools of the sizes layer_mem_size asks for; `shrink` bytes less on pool 1.
  int32_t create_layer(uint64_t shrink = 0) {
    // Expects a model and an input, since the sizes depend on both. The needs are kept in
    // layer_needs for tests that check them, and the result goes to instance_data for run().
    ZRK_MEM_TAB needs[3] = {};
    int32_t s = zrkcnn_lstm_layer_mem_size(&layer, needs);
    if (s != 0) return s;
    layer_needs[0] = needs[0];
    layer_needs[1] = needs[1];
    layer_needs[2] = needs[2];
    // Only pool 1 can be made short, which is how a test provokes the pool error.
    for (int i = 0; i < 3; ++i) pool_over(&net_pools[i], needs[i].size - (i == 1 ? shrink : 0));
    return zrkcnn_lstm_layer_create(&layer, net_pools, &layer.instance_data);
  }

  // Reshape goes first because it sets the top for the current bottom, and forward works on that.
  // Doing both in each run lets the sequence length change between runs.
  int32_t run() {
    const int32_t s = zrkcnn_lstm_reshape(layer.instance_data, &layer);
    if (s != 0) return s;
    return zrkcnn_lstm_forward(layer.instance_data, &layer);
  }

  // Reads as many floats as the top's current shape has, so it belongs after a run. The copy
  // survives the next run, which writes into the same storage.
  std::vector<float> top() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    const float* p = static_cast<const float*>(t.host);
    return std::vector<float>(p, p + (size_t)t.n * t.c * t.h * t.w);
  }

  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottom = {};
  ZRKCNN_CPU_INFO cpu = {};
  ZRK_MEM_TAB layer_needs[3] = {};
  // desc points into these two, so they have to live as long as the model does.
  std::string hyper;
  Bytes section;
  std::vector<std::unique_ptr<GuardBuffer>> blocks;
  std::unique_ptr<GuardBuffer> input;
  ZRKCNN_POOL model_pools[3] = {};
  ZRKCNN_POOL net_pools[3] = {};
};

bool have_avx2_fma() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma); }

// The two CPU roads: library products and tanh, or AVX2 with the exponential
// polynomial.
class LstmRoad : public ::testing::TestWithParam<int> {
 protected:
  // The AVX2 road is skipped, not failed, on a processor without it.
  void SetUp() override {
    if (GetParam() == 1 && !have_avx2_fma()) GTEST_SKIP() << "no AVX2/FMA on this machine";
  }
  // The test parameter is itself the flag value, and avx2 and fma are switched together because
  // the fast road needs both. Call it before the model and the layer are created.
  void use_road(Rig& rig) const { rig.cpu.avx2 = rig.cpu.fma = (uint32_t)GetParam(); }
};

struct Size {
  int32_t T, I, H;
};
// Hidden widths 1, 8 and 33 cover no vector step, exactly one and a tail;
// G = 4H rows cover the seven-row passes and their remainder.
const Size kSizes[] = {{1, 1, 1},  {1, 5, 8}, {1, 16, 33}, {2, 3, 1},  {2, 9, 8},
                       {2, 4, 33}, {7, 2, 1}, {7, 12, 8},  {7, 20, 33}};

// float against double: sums of at most I + H = 53 terms of magnitude < 1,
// through 7 steps; outputs lie in (-1, 1), where 5e-7 is about 8 float steps.
constexpr double kRefTolerance = 5e-7;

// Runs the sizes on the current road and compares the largest absolute error with the bound. The
// seed moves on before each use, so weights and inputs never share one.
TEST_P(LstmRoad, MatchesTheDoubleReference) {
  uint32_t seed = 11;
  for (const Size& sz : kSizes) {
    SCOPED_TRACE("T " + std::to_string(sz.T) + " I " + std::to_string(sz.I) + " H " +
                 std::to_string(sz.H));
    const Weights w = random_weights(sz.I, sz.H, ++seed);
    const std::vector<float> x = random_values((size_t)sz.T * sz.I, ++seed);
    Rig rig;
    use_road(rig);
    ASSERT_EQ(rig.create_model(w), 0);
    rig.set_input(sz.T, 1, sz.I, 1, x);
    ASSERT_EQ(rig.create_layer(), 0);
    ASSERT_EQ(rig.run(), 0);
    const ZRKCNN_BLOB& top = rig.layer.tops[0];
    // The top has one image per step, with the channels of the bottom and the hidden values along
    // the height.
    EXPECT_EQ((std::vector<int32_t>{top.ndim, top.n, top.c, top.h, top.w, top.data_type}),
              (std::vector<int32_t>{4, sz.T, 1, sz.H, 1, 1}));
    const std::vector<double> want = reference(w, x, sz.T);
    const std::vector<float> got = rig.top();
    // Fatal, because the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::fabs(got[k] - want[k]));
    EXPECT_LE(worst, kRefTolerance);
  }
}

// float against float: the two sum in different orders and use different
// exponentials; the same bound as against the reference.
constexpr double kOpenCvTolerance = 5e-7;

// An independent check of the conventions: gate order, blob layout and the use of the previous
// step. A misreading shared by the layer and reference() would pass the test above but not this
// one.
TEST_P(LstmRoad, MatchesOpenCvLstm) {
  uint32_t seed = 101;
  for (const Size& sz : kSizes) {
    SCOPED_TRACE("T " + std::to_string(sz.T) + " I " + std::to_string(sz.I) + " H " +
                 std::to_string(sz.H));
    const Weights w = random_weights(sz.I, sz.H, ++seed);
    const std::vector<float> x = random_values((size_t)sz.T * sz.I, ++seed);
    Rig rig;
    use_road(rig);
    ASSERT_EQ(rig.create_model(w), 0);
    rig.set_input(sz.T, 1, 1, sz.I, x);
    ASSERT_EQ(rig.create_layer(), 0);
    ASSERT_EQ(rig.run(), 0);
    const std::vector<float> want = opencv_lstm(w, x, sz.T);
    const std::vector<float> got = rig.top();
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t k = 0; k < got.size(); ++k)
      worst = std::max(worst, (double)std::fabs(got[k] - want[k]));
    EXPECT_LE(worst, kOpenCvTolerance);
  }
}

double max_diff(const std::vector<float>& got, const std::vector<double>& want) {
  // Not fatal, since ASSERT cannot be used in a function that returns a value. The loop therefore
  // stops at the shorter vector to stay inside both.
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t k = 0; k < got.size() && k < want.size(); ++k) {
    const double d = std::fabs(got[k] - want[k]);
    if (!(d <= worst)) worst = d;  // a NaN stays the worst
  }
  return worst;
}

// Top images of C * num_output values: h(t) fills the first H, the rest is
// 0 whatever the scratch chunk held before.
TEST_P(LstmRoad, WideTopImagesHoldTheHiddenStateThenZeros) {
  const int32_t T = 3, C = 2, H = 5;
  const Weights w = random_weights(C * 3, H, 7);
  const std::vector<float> x = random_values((size_t)T * C * 3, 8);
  Rig rig;
  use_road(rig);
  ASSERT_EQ(rig.create_model(w), 0);
  rig.set_input(T, C, 3, 1, x);
  ASSERT_EQ(rig.create_layer(), 0);
  // The top already has its storage after create_layer, before the first reshape.
  float* top = static_cast<float*>(rig.layer.tops[0].host);
  // NaN marks what forward fails to write: a value left alone fails both the near check and the
  // zero check.
  for (int32_t k = 0; k < T * C * H; ++k) top[k] = std::nanf("");
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.layer.tops[0].c, C);
  EXPECT_EQ(rig.layer.tops[0].h, H);
  const std::vector<double> want = reference(w, x, T);
  const std::vector<float> got = rig.top();
  for (int32_t t = 0; t < T; ++t) {
    for (int32_t k = 0; k < C * H; ++k) {
      // The top advances by C * H = 10 values a step, the reference by H = 5. Step 1, value 2
      // compares got[12] with want[7].
      const float v = got[(size_t)t * C * H + k];
      if (k < H) {
        EXPECT_NEAR(v, want[(size_t)t * H + k], kRefTolerance) << "step " << t << " value " << k;
      } else {
        EXPECT_EQ(v, 0.0f) << "step " << t << " value " << k;
      }
    }
  }
}

TEST_P(LstmRoad, ZeroWeightsKeepEveryStateAtZero) {
  Weights w = random_weights(4, 33, 1);
  // The random layer serves only for its sizes; all its values are cleared.
  for (auto* v : {&w.wx, &w.b, &w.wh}) std::fill(v->begin(), v->end(), 0.0f);
  Rig rig;
  use_road(rig);
  ASSERT_EQ(rig.create_model(w), 0);
  // The inputs are not zero, so a zero top has to come from the weights. H = 33 takes four vectors
  // of eight and one value of tail through the same check.
  rig.set_input(7, 1, 4, 1, random_values(28, 2));
  ASSERT_EQ(rig.create_layer(), 0);
  ASSERT_EQ(rig.run(), 0);
  // Exact, without a tolerance: tanh(0) is 0 and the products with it are 0 on either road.
  for (float v : rig.top()) ASSERT_EQ(v, 0.0f);
}

// Pre-activations far beyond the exponential's range saturate the gates:
// tanh gives +-1 and the sigmoid 0 or 1, never infinity or NaN (on the AVX2
// road, 2 e^2x overflows for x above about 44 unless the factor 2 comes
// after the division).
TEST_P(LstmRoad, HugePreActivationsSaturateWithoutOverflow) {
  // Eight cells fill one vector, nine add a single tail value, so both ways of computing the
  // functions are driven into saturation.
  for (int32_t H : {8, 9}) {
    SCOPED_TRACE("H " + std::to_string(H));
    // Each gate row is +-100 on every input and x = 1, so |a| >= 300 - 0.5 - H / 2.
    Weights w = random_weights(3, H, 40 + H, 0.5f);
    std::mt19937 rng(H);
    for (int32_t k = 0; k < w.G(); ++k) {
      // One sign for the whole row, so its three inputs add up to +-300 instead of cancelling. The
      // sign is drawn per row so that gates can end at 0 as well as at 1.
      const float sign = (rng() & 1) ? 100.0f : -100.0f;
      for (int32_t i = 0; i < 3; ++i) w.wx[(size_t)k * 3 + i] = sign;
    }
    const int32_t T = 5;
    const std::vector<float> x((size_t)T * 3, 1.0f);
    Rig rig;
    use_road(rig);
    ASSERT_EQ(rig.create_model(w), 0);
    rig.set_input(T, 1, 3, 1, x);
    ASSERT_EQ(rig.create_layer(), 0);
    ASSERT_EQ(rig.run(), 0);
    // The reference stays finite here: e^305 fits a double, while a float overflows just below
    // e^89.
    EXPECT_LE(max_diff(rig.top(), reference(w, x, T)), kRefTolerance);
  }
}

// States start at 0 in every forward; a shorter sequence fits the storage
// of the one the layer was built for, a longer one is refused.
TEST_P(LstmRoad, EachForwardStartsFromZeroStates) {
  const Weights w = random_weights(5, 8, 21);
  const std::vector<float> x = random_values(6 * 5, 22);
  Rig rig;
  use_road(rig);
  ASSERT_EQ(rig.create_model(w), 0);
  rig.set_input(6, 1, 5, 1, x);
  ASSERT_EQ(rig.create_layer(), 0);
  ASSERT_EQ(rig.run(), 0);
  // A copy, since the next run writes the same storage.
  const std::vector<float> first = rig.top();
  ASSERT_EQ(rig.run(), 0);
  // Bit-equal, because the same input runs through the same code. A state left over from the first
  // run would show in step 0 already.
  EXPECT_EQ(rig.top(), first);
  EXPECT_LE(max_diff(first, reference(w, x, 6)), kRefTolerance);

  // Ten values are two steps of five, which leaves 20 values or four steps.
  const std::vector<float> tail(x.begin() + 10, x.end());  // steps 2..5 alone
  void* storage = rig.layer.tops[0].host;
  rig.set_input(4, 1, 5, 1, tail);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.layer.tops[0].n, 4);
  // The shorter sequence must use the storage taken at creation; only the step count of the top
  // changes.
  EXPECT_EQ(rig.layer.tops[0].host, storage);
  // Compared with a reference over the tail alone. Its states start at 0, so these are not the
  // values that steps 2..5 gave in the first run.
  EXPECT_LE(max_diff(rig.top(), reference(w, tail, 4)), kRefTolerance);

  const std::vector<float> longer = random_values(7 * 5, 23);
  rig.set_input(7, 1, 5, 1, longer);
  // Called one by one instead of through run(), which would stop at the refused reshape. Forward
  // has to refuse by itself: seven steps would write past storage sized for six.
  EXPECT_EQ(zrkcnn_lstm_reshape(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(zrkcnn_lstm_forward(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Roads, LstmRoad, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           // Names the two instances after their road, so a failure reads as Blas
                           // or Avx2 instead of 0 or 1.
                           return p.param ? std::string("Avx2") : std::string("Blas");
                         });

// ---- model creation -----------------------------------------------------------

// Both model slots read the same way: what one refuses the other refuses.
int32_t model_status(const std::string& text, const Bytes& blobs) {
  ZRKCNN_LAYER_DESC desc = {};
  desc.blobs = blobs.empty() ? nullptr : blobs.data();
  desc.blobs_size = (uint32_t)blobs.size();
  ZRK_MEM_TAB needs[3] = {};
  const int32_t sized = zrkcnn_lstm_model_mem_size(text.c_str(), desc.blobs, &desc, needs);
  Rig rig;
  // create_model sizes once more and returns at the first refusal, so a status of 0 here means
  // that both slots accepted the record.
  const int32_t created = rig.create_model(text, blobs);
  EXPECT_EQ(sized, created) << text;
  return created;
}

TEST(LstmModel, HyperParameterText) {
  // These blobs fit num_output 4 and stay the same for all cases, so a refusal can only come from
  // the text.
  const Weights w = random_weights(3, 4, 5);
  const Bytes blobs = zrk_test::param_blob_bytes(param_blobs(w));
  struct Case {
    const char* text;
    int32_t status;
  };
  // 4294967300 is 2^32 + 4: cut to 32 bits it would read as 4 and match the blobs, so the number
  // has to be range-checked before it is narrowed. 1073741824 is 2^30, which fits, but four times
  // it is 2^32.
  const Case cases[] = {
      {"num_output:4", 0},
      {"num_output: 4 isbias:1", 0},
      {"isbias:0 num_output:4", 0},
      {"", ZRKCNN_ERR_VALUE},
      {"num_outputs", ZRKCNN_ERR_VALUE},
      {"num_output", ZRKCNN_ERR_VALUE},
      {"num_output:x", ZRKCNN_ERR_VALUE},
      {"num_output:0", ZRKCNN_ERR_VALUE},
      {"num_output:-4", ZRKCNN_ERR_VALUE},
      {"num_output:4294967300", ZRKCNN_ERR_VALUE},
      {"num_output:1073741824", ZRKCNN_ERR_VALUE},  // 4H does not fit an i32
      {"num_output:4 isbias:yes", ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(model_status(c.text, blobs), c.status) << c.text;
}

// "isbias" does not switch the bias off: the layer always adds b.
TEST(LstmModel, BiasIsAddedWhateverIsbiasSays) {
  const Weights w = random_weights(3, 4, 6);
  const std::vector<float> x = random_values(6, 7);
  Rig rig;
  ASSERT_EQ(rig.create_model("num_output:4 isbias:0", zrk_test::param_blob_bytes(param_blobs(w))),
            0);
  rig.set_input(2, 1, 3, 1, x);
  ASSERT_EQ(rig.create_layer(), 0);
  ASSERT_EQ(rig.run(), 0);
  // reference() adds b in every gate sum, so a layer that honoured isbias:0 would miss the bound.
  EXPECT_LE(max_diff(rig.top(), reference(w, x, 2)), kRefTolerance);
}

TEST(LstmModel, BlobsThatDisagreeWithTheHiddenSizeAreRefused) {
  const int32_t I = 3, H = 4, G = 16;
  const Weights w = random_weights(I, H, 9);
  const std::vector<float> wx = w.wx, b = w.b, wh = w.wh;
  // Filler for blobs of a wrong shape, whose values do not matter.
  auto floats = [](size_t n) { return std::vector<float>(n, 0.25f); };
  // The trailing defaults let a case name only what it breaks: no bytes cut, the real blob count,
  // the matching text.
  struct Case {
    const char* what;
    std::vector<ParamBlob> blobs;
    int32_t cut = 0;     // bytes cut from the end of the section
    int32_t count = -1;  // blob count written instead of the real one
    const char* text = "num_output:4";
  };
  // Most cases break one thing in an otherwise valid section. "W_h as 1 x 4H x H" keeps all 64
  // values and is still refused, so dimensions count and not just totals. "W_h's last row missing"
  // declares 16 x 4 but carries 60 values, so the declared size has to be checked against the
  // bytes present.
  const Case cases[] = {
      {"num_output differs from the blobs", param_blobs(w), 0, -1, "num_output:5"},
      {"W_h has H + 1 columns",
       {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {G, H + 1, 1, 1, floats(G * (H + 1))}}},
      {"W_h has H - 1 columns",
       {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {G, H - 1, 1, 1, floats(G * (H - 1))}}},
      {"W_h has 4H - 4 rows",
       {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {G - 4, H, 1, 1, floats((G - 4) * H)}}},
      {"W_h as 1 x 4H x H", {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {1, G, H, 1, wh}}},
      {"W_x has 4H - 4 rows",
       {{G - 4, I, 1, 1, floats((G - 4) * I)}, {1, G, 1, 1, b}, {G, H, 1, 1, wh}}},
      {"W_x has no columns", {{G, 0, 1, 1, {}}, {1, G, 1, 1, b}, {G, H, 1, 1, wh}}},
      {"b has 4H - 1 values",
       {{G, I, 1, 1, wx}, {1, G - 1, 1, 1, floats(G - 1)}, {G, H, 1, 1, wh}}},
      {"b has 4H + 1 values",
       {{G, I, 1, 1, wx}, {1, G + 1, 1, 1, floats(G + 1)}, {G, H, 1, 1, wh}}},
      {"only W_x and W_h", {{G, I, 1, 1, wx}, {G, H, 1, 1, wh}}},
      {"a fourth blob",
       {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {G, H, 1, 1, wh}, {1, 1, 1, 1, {1.0f}}}},
      {"no blob", {}},
      {"count 3, two blobs present", {{G, I, 1, 1, wx}, {1, G, 1, 1, b}}, 0, 3},
      {"count 2, three blobs present", param_blobs(w), 0, 2},
      {"last value cut short", param_blobs(w), 1},
      {"W_h's last row missing",
       {{G, I, 1, 1, wx}, {1, G, 1, 1, b}, {G, H, 1, 1, floats((G - 1) * H)}}},
      {"negative rows", {{-G, I, 1, 1, {}}, {1, G, 1, 1, b}, {G, H, 1, 1, wh}}},
  };
  for (const Case& c : cases) {
    Bytes section = zrk_test::param_blob_bytes(c.blobs);
    // The blob count is the first four bytes of the section. Overwriting it leaves the blobs
    // themselves as they were.
    if (c.count >= 0) std::memcpy(section.data(), &c.count, 4);
    // A cut of 1 removes the last byte only, leaving the final float with three.
    section.resize(section.size() - (size_t)c.cut);
    EXPECT_EQ(model_status(c.text, section), ZRKCNN_ERR_VALUE) << c.what;
  }
  // The untouched section passes, which ties the refusals above to their one change.
  EXPECT_EQ(model_status("num_output:4", zrk_test::param_blob_bytes(param_blobs(w))), 0);
}

TEST(LstmModel, MissingPointersAndSmallPools) {
  const Weights w = random_weights(3, 4, 10);
  const Bytes section = zrk_test::param_blob_bytes(param_blobs(w));
  Rig rig;
  // Filled by hand instead of through create_model, so that single arguments can be left out of
  // the slot calls below.
  rig.desc.blobs = section.data();
  rig.desc.blobs_size = (uint32_t)section.size();
  const char* text = "num_output:4";
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(zrkcnn_lstm_model_mem_size(nullptr, section.data(), &rig.desc, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_mem_size(text, nullptr, &rig.desc, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_mem_size(text, section.data(), nullptr, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_mem_size(text, section.data(), &rig.desc, nullptr), ZRKCNN_ERR_NULL);
  ASSERT_EQ(zrkcnn_lstm_model_mem_size(text, section.data(), &rig.desc, needs), 0);
  // Model data: 256 bytes; the three blobs in host memory, each rounded to 128.
  EXPECT_EQ(needs[0].size, 256u);
  EXPECT_EQ(needs[0].alignment, 128u);
  // W_x takes 192 bytes, rounded to 256; b 64, rounded to 128; W_h exactly 256. Together that is
  // 640.
  EXPECT_EQ(needs[1].size,
            zrk_round128_u(16 * 3 * 4) + zrk_round128_u(16 * 4) + zrk_round128_u(16 * 4 * 4));
  EXPECT_EQ(needs[1].space, (uint32_t)ZRK_MEM_HOST);
  EXPECT_EQ(needs[2].size, 0u);

  // Pools of exactly the sizes asked for, shared by the refused calls and the successful one
  // below.
  for (int i = 0; i < 2; ++i) rig.pool_over(&rig.model_pools[i], needs[i].size);
  rig.pool_over(&rig.model_pools[2], 0);
  void* out = nullptr;
  EXPECT_EQ(zrkcnn_lstm_model_create(nullptr, section.data(), &rig.desc, rig.model_pools, &out),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_create(text, nullptr, &rig.desc, rig.model_pools, &out),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_create(text, section.data(), nullptr, rig.model_pools, &out),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_create(text, section.data(), &rig.desc, nullptr, &out),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_model_create(text, section.data(), &rig.desc, rig.model_pools, nullptr),
            ZRKCNN_ERR_NULL);
  // Also shows that the refused calls took nothing: the pools have no slack, so memory lost to one
  // of them would make this creation fail.
  ASSERT_EQ(zrkcnn_lstm_model_create(text, section.data(), &rig.desc, rig.model_pools, &out), 0);
  // The cursor at the end means that creation took precisely what sizing announced, neither less
  // nor more.
  EXPECT_EQ(rig.model_pools[0].cursor, rig.model_pools[0].end);
  EXPECT_EQ(rig.model_pools[1].cursor, rig.model_pools[1].end);

  // Shortens one pool at a time by a single 128-byte step: first pool 0 from 256 to 128, then pool
  // 1 from 640 to 512. Either alone must give the pool error.
  for (int shrunk = 0; shrunk < 2; ++shrunk) {
    Rig small;
    small.pool_over(&small.model_pools[0], needs[0].size - (shrunk == 0 ? 128 : 0));
    small.pool_over(&small.model_pools[1], needs[1].size - (shrunk == 1 ? 128 : 0));
    small.pool_over(&small.model_pools[2], 0);
    EXPECT_EQ(zrkcnn_lstm_model_create(text, section.data(), &rig.desc, small.model_pools, &out),
              ZRKCNN_ERR_POOL)
        << "pool " << shrunk;
  }
}

// ---- layer slots ---------------------------------------------------------------

TEST(LstmLayer, MemoryIsExact) {
  const int32_t T = 5, I = 6, H = 33, G = 4 * H;
  const Weights w = random_weights(I, H, 12);
  Rig rig;
  ASSERT_EQ(rig.create_model(w), 0);
  // Two channels of three values make the I = 6 inputs and double the width of the top images.
  rig.set_input(T, 2, 3, 1, random_values((size_t)T * I, 13));
  ASSERT_EQ(rig.create_layer(), 0);
  EXPECT_EQ(rig.layer_needs[0].size, 256u);
  // In numbers: the top is 5 * 2 * 33 * 4 = 1320 bytes, rounded to 1408; two blocks of T x G
  // floats are 2640 each, rounded to 2688; two of (T + 1) x G are 3168 each, rounded to 3200. The
  // total is 1408 + 5376 + 6400 = 13184.
  const uint64_t want = zrk_round128_u((uint64_t)T * 2 * H * 4) +
                        2 * zrk_round128_u((uint64_t)T * G * 4) +
                        2 * zrk_round128_u((uint64_t)(T + 1) * G * 4);
  EXPECT_EQ(rig.layer_needs[1].size, want);
  EXPECT_EQ(rig.layer_needs[1].space, (uint32_t)ZRK_MEM_HOST);
  EXPECT_EQ(rig.layer_needs[2].size, 0u);
  EXPECT_EQ(rig.net_pools[0].cursor, rig.net_pools[0].end);
  EXPECT_EQ(rig.net_pools[1].cursor, rig.net_pools[1].end);

  // Sizing does not depend on the worker pool or on an earlier sizing.
  ZRK_MEM_TAB again[3] = {};
  rig.layer.threads = 8;
  ASSERT_EQ(zrkcnn_lstm_layer_mem_size(&rig.layer, again), 0);
  EXPECT_EQ(again[1].size, want);

  Rig small;
  ASSERT_EQ(small.create_model(w), 0);
  small.set_input(T, 2, 3, 1, random_values((size_t)T * I, 13));
  // 128 bytes less than the need is one rounding step short, and creation has to notice it instead
  // of writing past the end.
  EXPECT_EQ(small.create_layer(128), ZRKCNN_ERR_POOL);
}

TEST(LstmLayer, RefusedBottomsAndTops) {
  const int32_t I = 6, H = 4;
  const Weights w = random_weights(I, H, 14);
  struct Case {
    const char* what;
    int32_t bottoms, tops;
    int32_t ndim, n, c, h, wd, data_type;
  };
  // The weights expect six inputs, and the valid bottom is 2 x 1 x 6 x 1. A case departs from it
  // in one field or in the bottom and top counts.
  const Case cases[] = {
      {"two bottoms", 2, 1, 4, 2, 1, 6, 1, 1},
      {"two tops", 1, 2, 4, 2, 1, 6, 1, 1},
      {"no top", 1, 0, 4, 2, 1, 6, 1, 1},
      {"no bottom", 0, 1, 4, 2, 1, 6, 1, 1},
      {"3-dimensional bottom", 1, 1, 3, 2, 1, 6, 1, 1},
      {"no step", 1, 1, 4, 0, 1, 6, 1, 1},
      {"zero channels", 1, 1, 4, 2, 0, 6, 1, 1},
      {"negative width", 1, 1, 4, 2, 1, 6, -1, 1},
      {"images of I - 1 values", 1, 1, 4, 2, 1, 5, 1, 1},
      {"images of 2 I values", 1, 1, 4, 2, 2, 6, 1, 1},
      {"bytes, not floats", 1, 1, 4, 2, 1, 6, 1, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.create_model(w), 0);
    rig.set_input(2, 1, 6, 1, random_values(12, 15));
    // A built layer whose bottom changes is refused by reshape and forward too.
    ASSERT_EQ(rig.create_layer(), 0) << c.what;
    // Edits the blob in place; the layer already points at it. The storage still holds 12 floats,
    // so a shape that got through would not match it.
    rig.bottom.ndim = c.ndim;
    rig.bottom.n = c.n;
    rig.bottom.c = c.c;
    rig.bottom.h = c.h;
    rig.bottom.w = c.wd;
    rig.bottom.data_type = c.data_type;
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    // The second bottom is a valid pointer, so "two bottoms" is refused for its count and not for
    // a null.
    rig.layer.bottoms[1] = &rig.bottom;
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_lstm_layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE) << c.what;
    void* out = nullptr;
    // create_layer has already used up these exact pools. The value error, not the pool error,
    // shows that the bottom is checked before memory is taken.
    EXPECT_EQ(zrkcnn_lstm_layer_create(&rig.layer, rig.net_pools, &out), ZRKCNN_ERR_VALUE)
        << c.what;
    // Forward is called even though reshape refused, because it has to make the same check on its
    // own.
    EXPECT_EQ(zrkcnn_lstm_reshape(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_VALUE) << c.what;
    EXPECT_EQ(zrkcnn_lstm_forward(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_VALUE) << c.what;
  }
}

TEST(LstmLayer, MissingPointers) {
  const Weights w = random_weights(3, 4, 16);
  Rig rig;
  // The input is set but no model created, so model_data is still null and is the one thing the
  // first sizing lacks.
  rig.set_input(2, 1, 3, 1, random_values(6, 17));
  ZRK_MEM_TAB needs[3] = {};
  void* out = nullptr;
  // No private model data yet.
  EXPECT_EQ(zrkcnn_lstm_layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_layer_create(&rig.layer, rig.net_pools, &out), ZRKCNN_ERR_NULL);
  ASSERT_EQ(rig.create_model(w), 0);
  EXPECT_EQ(zrkcnn_lstm_layer_mem_size(nullptr, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_layer_mem_size(&rig.layer, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_layer_create(&rig.layer, nullptr, &out), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_layer_create(&rig.layer, rig.net_pools, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_reshape(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_forward(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
  // From here on there is an instance, so the nulls that follow are the other arguments and the
  // bottom's own pointers.
  ASSERT_EQ(rig.create_layer(), 0);
  EXPECT_EQ(zrkcnn_lstm_reshape(rig.layer.instance_data, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_lstm_forward(rig.layer.instance_data, nullptr), ZRKCNN_ERR_NULL);
  rig.layer.bottoms[0] = nullptr;
  EXPECT_EQ(zrkcnn_lstm_reshape(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_NULL);
  // Put back so that the missing storage is the only thing wrong in the next call.
  rig.layer.bottoms[0] = &rig.bottom;
  rig.bottom.host = nullptr;
  EXPECT_EQ(zrkcnn_lstm_forward(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_NULL);
}

// ---- a net through the entry points ----------------------------------------------

Bytes lstm_file(int32_t T, const Weights& w, const std::string& text,
                const std::vector<ParamBlob>& blobs) {
  // The layer reads blob "data" and writes "h"; the names tie it to the Input layer below.
  zrk_test::LayerSpec lstm = core_test::layer("lstm", "LSTM", {"data"}, {"h"}, text.c_str());
  lstm.blobs = blobs;
  zrk_test::ModelWriter mw = core_test::writer(w.I, 1).blob_num(1).blob_shape({{T, 1, w.I, 1}});
  // Input is written first, as it produces the blob the LSTM layer consumes.
  return mw.layer(core_test::layer("in", "Input", {}, {"data"})).layer(lstm).build();
}

TEST(LstmNet, InputThenLstmThroughTheEntryPoints) {
  // One step with a single full vector of hidden values, then seven steps with a tail.
  for (const Size sz : {Size{1, 4, 8}, Size{7, 5, 33}}) {
    SCOPED_TRACE("T " + std::to_string(sz.T) + " H " + std::to_string(sz.H));
    const Weights w = random_weights(sz.I, sz.H, 30 + sz.H);
    std::unique_ptr<core_test::Model> m;
    ASSERT_EQ(core_test::make_model(lstm_file(sz.T, w, hyper_of(sz.H), param_blobs(w)), &m), 0);
    std::unique_ptr<core_test::Net> n;
    ASSERT_EQ(core_test::make_net(core_test::create_param(m->model), &n), 0);
    const std::vector<float> x = random_values((size_t)sz.T * sz.I, 31);
    const std::vector<double> want = reference(w, x, sz.T);
    std::vector<float> first;
    // Two passes through one net: the second must equal the first bit for bit, so no state may
    // carry over between runs of the net.
    for (int pass = 0; pass < 2; ++pass) {
      core_test::Inputs io;
      io.add(sz.T, 1, sz.I, 1, x);
      ASSERT_EQ(io.run(n->net), 0);
      ASSERT_EQ(io.out.count, 1);
      const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
      EXPECT_EQ((std::vector<int32_t>{o.n, o.c, o.h, o.w, o.data_type}),
                (std::vector<int32_t>{sz.T, 1, sz.H, 1, 1}));
      // Fatal, because the next line reads through the pointer.
      ASSERT_NE(o.data, nullptr);
      const std::vector<float> got(o.data, o.data + (size_t)sz.T * sz.H);
      EXPECT_LE(max_diff(got, want), kRefTolerance);
      if (pass == 0)
        first = got;
      else
        EXPECT_EQ(got, first);
    }
  }
}

TEST(LstmNet, ModelsWithBadLstmBlobsAreRefused) {
  const Weights w = random_weights(4, 8, 40);
  std::vector<ParamBlob> no_bias = param_blobs(w);
  // Drops b, the middle blob, and leaves W_x and W_h.
  no_bias.erase(no_bias.begin() + 1);
  struct Case {
    const char* what;
    std::string text;
    std::vector<ParamBlob> blobs;
  };
  // isbias:0 does not excuse a missing bias blob. A hidden size of 9 asks for 36 rows where the
  // blobs have 32.
  const Case cases[] = {
      {"no bias blob", "num_output:8 isbias:0", no_bias},
      {"hidden size 9 over blobs of 8", hyper_of(9), param_blobs(w)},
      {"no num_output", "isbias:1", param_blobs(w)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<core_test::Model> m;
    // The refusal comes when the model is created from the file, before there is a net or an
    // input.
    EXPECT_EQ(core_test::make_model(lstm_file(3, w, c.text, c.blobs), &m), ZRKCNN_ERR_VALUE)
        << c.what;
  }
}

}  // namespace
