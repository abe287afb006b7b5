// The int8 roads of the layers that also take floats, through the ZNANN_
// calls and the compact CNN_LIB_ calls, in the vec4 (capability 6.1) and the
// vec32 (7.5) packing: float inputs are made int8 codes by an identity
// fixed-point convolution, the layer combines them, and an identity
// convolution with float output reads the result back as code / 2^fl. The
// expected codes come from the fixed-point rule: clamp to [-127 - ext, 127],
// then floor(v + 0.5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "single_layer_rig.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"
#include "testkit/python_ref.h"

namespace cnn_iface_test {
namespace {

double trim(double v, int32_t ext = 0) {
  v = std::fmax(v, -127.0 - ext);
  return v >= 127.0 ? 127.0 : std::floor(v + 0.5);
}

double pow2(int32_t e) { return std::ldexp(1.0, e); }

// Deterministic codes in [lo, hi], the bounds and ties among them.
std::vector<int32_t> codes(size_t n, uint32_t seed, int32_t lo = -127, int32_t hi = 127) {
  std::vector<int32_t> v(n);
  uint32_t s = seed * 2654435761u + 7u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (int32_t)((s >> 8) % (uint32_t)(hi - lo + 1));
  }
  const int32_t edges[] = {lo, hi, 0, 1, -1, 3, -3};
  for (size_t i = 0; i < n && i < 7; ++i) v[i * 5 % n] = edges[i];
  return v;
}

// One input of the layer under test: int8 codes at length fl (n, channels,
// h, w), fed as floats code / 2^fl and made int8 by the quantiser; raw: the
// floats x go to the layer as they are.
struct Operand {
  int32_t channels;
  int32_t fl;
  std::vector<int32_t> q;
  int32_t ext = 0;  // the quantiser's negative_expand, for codes of -128
  bool raw = false;
  std::vector<float> x = {};
  int32_t h = 0, w = 0;  // 0: the chain's
  int32_t n = 0;
};

struct Chain {
  int32_t n = 1, h = 3, w = 2;
  std::string type, hyper;
  std::vector<Operand> in;
  int32_t out_channels;
  bool readout = true;  // else the layer's own float outputs are read
  int32_t tops = 1;
  std::vector<zrk_test::CnnBlob> blobs = {};
  std::vector<int> majors = {6, 7};  // capabilities 6.1 (vec4) and 7.5 (vec32)
};

size_t size_of(const Chain& c, int32_t channels) {
  return (size_t)c.n * channels * c.h * c.w;
}

Operand operand(const Chain& c, int32_t channels, int32_t fl, uint32_t seed, int32_t lo = -127,
                int32_t hi = 127) {
  return {channels, fl, codes(size_of(c, channels), seed, lo, hi), 0, false, {}, c.h, c.w};
}

zrk_test::CnnModel model_of(const Chain& c, std::vector<LayerInput>* inputs) {
  zrk_test::CnnModel m;
  std::vector<std::string> names;
  zrk_test::CnnLayer layer;
  layer.name = "layer";
  layer.type = c.type;
  layer.hyper = c.hyper;
  layer.blobs = c.blobs;
  layer.tops = {"y"};
  for (int32_t k = 1; k < c.tops; ++k) layer.tops.push_back("y" + std::to_string(k));
  std::vector<zrk_test::CnnLayer> quantisers;
  for (size_t i = 0; i < c.in.size(); ++i) {
    const Operand& o = c.in[i];
    const std::string x = "x" + std::to_string(i), q = "q" + std::to_string(i);
    names.push_back(x);
    LayerInput li{{o.n > 0 ? o.n : c.n, o.channels, o.h > 0 ? o.h : c.h, o.w > 0 ? o.w : c.w},
                  o.x};
    if (!o.raw) {
      li.values.clear();
      for (int32_t v : o.q) li.values.push_back((float)(v / pow2(o.fl)));
      zrk_test::CnnLayer l = zrk_test::cnn_int8_identity_layer(q, o.channels, x, q, o.fl, o.fl, true);
      if (o.ext != 0) *l.hyper += ",negative_expand:" + std::to_string(o.ext);
      quantisers.push_back(l);
    }
    const size_t count = (size_t)li.shape[0] * li.shape[1] * li.shape[2] * li.shape[3];
    if (li.values.size() != count) ADD_FAILURE() << "input " << i << " holds " << li.values.size();
    inputs->push_back(li);
    m.input_shapes.push_back(li.shape);
    layer.bottoms.push_back(o.raw ? x : q);
  }
  m.input_num = (int32_t)c.in.size();
  m.layers.push_back(zrk_test::cnn_input_layer(names));
  for (const zrk_test::CnnLayer& l : quantisers) m.layers.push_back(l);
  m.layers.push_back(layer);
  if (c.readout) m.layers.push_back(zrk_test::cnn_int8_readout_layer(c.out_channels, "y", "floats"));
  return m;
}

// Runs the chain through both interfaces and both packings; `want` null:
// the status only; `alt`: a second value a result may take (a code whose
// exact value lies at a half, computed in single precision); float results
// computed in single precision within `tol`.
void expect_tops(const Chain& c, int32_t status, const std::vector<LayerTop>* want,
                 const std::vector<LayerTop>* alt = nullptr, double tol = 0) {
  std::vector<LayerInput> inputs;
  const zrk_test::CnnModel m = model_of(c, &inputs);
  for (const int major : c.majors) {
    qdev::host_override_capability(major, major == 6 ? 1 : 5);
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(testing::Message() << "capability " << major << (road ? " CNN_LIB_" : " ZNANN_"));
      std::vector<LayerTop> got;
      const int32_t st = road == 0 ? run_model_znann(m, inputs, &got)
                                   : run_model_cnn_lib(m, inputs, (int32_t)m.layers.size() - 1, &got);
      EXPECT_EQ(st, status);
      if (st != 1 || want == nullptr) continue;
      ASSERT_EQ(got.size(), want->size());
      for (size_t t = 0; t < want->size(); ++t) {
        const LayerTop& w = (*want)[t];
        EXPECT_EQ(got[t].dims, w.dims) << "top " << t;
        ASSERT_EQ(got[t].values.size(), w.values.size()) << "top " << t;
        for (size_t i = 0; i < w.values.size(); ++i) {
          if (alt != nullptr && got[t].values[i] == (*alt)[t].values[i]) continue;
          if (tol > 0) {
            EXPECT_NEAR(got[t].values[i], w.values[i], tol) << "top " << t << " at " << i;
          } else {
            EXPECT_EQ(got[t].values[i], w.values[i]) << "top " << t << " at " << i;
          }
        }
      }
    }
  }
  qdev::host_override_capability(0, 0);
}

// One output of the input's h and w.
void expect_chain(const Chain& c, int32_t status, const std::vector<float>* want) {
  const std::vector<LayerTop> tops = {{{c.n, c.out_channels, c.h, c.w}, want ? *want : std::vector<float>{}}};
  expect_tops(c, status, want ? &tops : nullptr);
}

// The codes an operand holds when the layer reads it (raw floats become
// codes at `fl` by the layer's own conversion).
double code_at(const Operand& o, size_t i, int32_t fl_out, int32_t ext) {
  if (o.raw) return trim((double)o.x[i] * pow2(fl_out), ext);
  return (double)o.q[i];
}

// ---------------------------------------------------------------- Concat

struct ConcatRow {
  const char* name;
  std::string hyper;
  std::vector<Operand> in;
  int32_t fl_out;  // the output's length (quanti_out 1)
  int32_t ext = 0;
};

std::vector<float> concat_reference(const Chain& c, int32_t fl_out, int32_t ext, bool int8_out) {
  std::vector<float> want;
  const size_t hw = (size_t)c.h * c.w;
  for (int32_t b = 0; b < c.n; ++b)
    for (const Operand& o : c.in)
      for (size_t k = 0; k < (size_t)o.channels * hw; ++k) {
        const size_t i = (size_t)b * o.channels * hw + k;
        if (!int8_out) {
          want.push_back(o.raw ? o.x[i] : (float)(o.q[i] / pow2(o.fl)));
          continue;
        }
        const int32_t from = o.raw ? fl_out : o.fl;
        want.push_back((float)(trim(code_at(o, i, fl_out, ext) * pow2(fl_out - from), ext) /
                               pow2(fl_out)));
      }
  return want;
}

TEST(SingleLayerInt8, ConcatKeepsTheInputsCodes) {
  Chain base;
  base.n = 2;
  base.type = "Concat";
  std::vector<float> floats(size_of(base, 4));
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = -9.0f + 0.3f * (float)i + 0.0625f;
  const Operand raw{4, 0, {}, 0, true, floats, base.h, base.w};
  const ConcatRow rows[] = {
      // No length of its own: the inputs' common one.
      {"one length, none given", "", {operand(base, 3, 3, 1), operand(base, 6, 3, 2)}, 3},
      {"one negative length, none given", "axis:1",
       {operand(base, 5, -2, 3), operand(base, 4, -2, 4)}, -2},
      // Across 32-channel groups.
      {"one length over 37 channels", "", {operand(base, 20, 4, 5), operand(base, 17, 4, 6)}, 4},
      // Lengths 3 and 5: the coarser one, the finer codes rounded to it.
      {"two lengths, none given", "", {operand(base, 3, 5, 7), operand(base, 6, 3, 8)}, 3},
      // A float input joins at the int8 inputs' length.
      {"float input, none given", "", {operand(base, 3, 2, 9), raw}, 2},
      // Given lengths, as before: the smallest of the list; codes that grow
      // saturate, to -128 with the widened bound.
      {"given length", "fl_layer_out:4", {operand(base, 3, 3, 10), operand(base, 6, 5, 11)}, 4},
      {"given list", "fl_layer_out:5,2", {operand(base, 3, 3, 12), operand(base, 6, 5, 13)}, 2},
      {"given length, widened bound", "fl_layer_out:4,negative_expand:1",
       {operand(base, 3, 3, 14), operand(base, 6, 4, 15)}, 4, 1},
  };
  for (const ConcatRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = base;
    c.hyper = row.hyper;
    c.in = row.in;
    c.out_channels = 0;
    for (const Operand& o : c.in) c.out_channels += o.channels;
    const std::vector<float> want = concat_reference(c, row.fl_out, row.ext, true);
    expect_chain(c, 1, &want);
  }
  // A float output gives every input's values.
  Chain c = base;
  c.hyper = "quanti_out:0";
  c.in = {operand(base, 3, 5, 16), operand(base, 6, 1, 17)};
  c.out_channels = 9;
  c.readout = false;
  const std::vector<float> want = concat_reference(c, 0, 0, false);
  expect_chain(c, 1, &want);
}

// ---------------------------------------------------------------- Eltwise

enum class Op { prod, sum, max };

struct EltwiseRow {
  const char* name;
  Op op;
  std::string hyper;
  std::vector<Operand> in;
  int32_t fl_out;
  std::vector<double> coeff = {};  // empty: 1 each
  bool int8_out = true;
  int32_t ext = 0;
};

std::vector<float> eltwise_reference(const EltwiseRow& r) {
  std::vector<float> want(r.in[0].q.size());
  for (size_t i = 0; i < want.size(); ++i) {
    double v = 0;
    if (r.op == Op::prod) {
      v = (double)r.in[0].q[i] * r.in[1].q[i] * pow2(r.fl_out - r.in[0].fl - r.in[1].fl);
    } else {
      for (size_t k = 0; k < r.in.size(); ++k) {
        const double s = (r.coeff.empty() ? 1.0 : r.coeff[k]) * pow2(r.fl_out - r.in[k].fl);
        const double t = s * r.in[k].q[i];
        v = r.op == Op::sum ? v + t : (k == 0 ? t : std::max(v, t));
      }
    }
    want[i] = (float)((r.int8_out ? trim(v, r.ext) : v) / pow2(r.fl_out));
  }
  return want;
}

TEST(SingleLayerInt8, EltwiseCombinesCodesAtTheOutputsLength) {
  Chain base;
  base.n = 2;
  base.type = "Eltwise";
  const int32_t C = 5;
  auto op = [&](int32_t fl, uint32_t seed, int32_t lo = -127, int32_t hi = 127) {
    return operand(base, C, fl, seed, lo, hi);
  };
  const EltwiseRow rows[] = {
      // No length of its own: the inputs' one, or the coarser of two;
      // sums past the int8 range saturate.
      {"sum, one length, none given", Op::sum, "operation:SUM", {op(3, 1), op(3, 2)}, 3},
      {"sum of four, none given", Op::sum, "operation:SUM", {op(4, 3), op(4, 4), op(4, 5), op(4, 6)},
       4},
      {"sum, two lengths, none given", Op::sum, "", {op(6, 7), op(4, 8)}, 4},
      {"max, none given", Op::max, "operation:MAX", {op(2, 9), op(2, 10)}, 2},
      {"product, none given", Op::prod, "operation:PROD", {op(3, 11, -40, 40), op(5, 12, -40, 40)},
       3},
      // Given lengths, as before: lengths 5 and 6 into 5 scale by coeff and
      // coeff / 2, odd codes leaving ties that round upwards.
      {"difference, lengths 5 and 6 into 5", Op::sum, "coeff:1,-1,fl_layer_out:5",
       {op(5, 13), op(6, 14)}, 5, {1, -1}},
      {"halved sum of three", Op::sum, "coeff:0.5,0.5,2,fl_layer_out:3",
       {op(3, 15), op(3, 16), op(2, 17, -30, 30)}, 3, {0.5, 0.5, 2}},
      {"sum, widened bound", Op::sum, "fl_layer_out:3,negative_expand:1", {op(3, 18), op(3, 19)}, 3,
       {}, true, 1},
      {"max, into a finer length", Op::max, "operation:2,fl_layer_out:4", {op(3, 20), op(5, 21)}, 4},
      {"product into length 4", Op::prod, "operation:PROD,fl_layer_out:4",
       {op(3, 22, -60, 60), op(4, 23, -60, 60)}, 4},
      // Float results of the sum and the maximum.
      {"sum, float out", Op::sum, "quanti_out:0,coeff:1,-2", {op(3, 24), op(6, 25)}, 0, {1, -2},
       false},
      {"max, float out", Op::max, "operation:MAX,quanti_out:0,fl_layer_out:2",
       {op(3, 26), op(6, 27)}, 2, {}, false},
  };
  for (const EltwiseRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = base;
    c.hyper = row.hyper;
    c.in = row.in;
    c.out_channels = C;
    c.readout = row.int8_out;
    const std::vector<float> want = eltwise_reference(row);
    expect_chain(c, 1, &want);
  }
}

// ------------------------------------------- EltwiseWithBias and IntEltBN

TEST(SingleLayerInt8, PerChannelWeightedSumsOfCodes) {
  Chain base;
  base.n = 2;
  const int32_t C = 5;
  // Weights and bias as codes, one per channel.
  const std::vector<float> A = {1, -2, 3, 4, -1}, B = {2, 1, -3, 0, 5}, K = {3, -7, 0, 12, -20};
  const std::vector<zrk_test::CnnBlob> abc = {
      {{1, C, 1, 1}, A}, {{1, C, 1, 1}, B}, {{1, C, 1, 1}, K}};
  // The output code is A a 2^ea + B b 2^eb + K 2^ec of the input codes a, b,
  // trimmed; its value code / 2^fl_out.
  const struct {
    const char* name;
    const char* type;
    std::string hyper;
    int32_t fl0, fl1, fl_out, ea, eb, ec, ext;
  } rows[] = {
      // EltwiseWithBias, the weights at fl_scale_a, fl_scale_b and fl_bias.
      // No length of its own: the inputs' one, or the coarser of two.
      {"one length, none given", "EltwiseWithBiasQuantize", "", 3, 3, 3, 0, 0, 3, 0},
      {"two lengths, none given", "EltwiseWithBiasQuantize", "fl_scale_a:1,fl_scale_b:2,fl_bias:2",
       2, 4, 2, 2 - 1 - 2, 2 - 2 - 4, 2 - 2, 0},
      // Given lengths, as before.
      {"given length, widened bound", "EltwiseWithBiasQuantize",
       "fl_layer_out:5,fl_scale_a:1,fl_scale_b:2,fl_bias:3,negative_expand:1", 3, 4, 5,
       5 - 1 - 3, 5 - 2 - 4, 5 - 3, 1},
      // IntEltBN: the raw codes shifted by fl_params, described at
      // fl_layer_out.
      {"IntEltBN, fl_params 1", "IntEltBN", "fl_params:1,fl_layer_out:2,negative_expand:1", 3, 3, 2,
       -1, -1, -1, 1},
      {"IntEltBN, fl_params 3", "IntEltBN", "fl_params:3,fl_layer_out:2", 3, 5, 2, -3, -3, -3, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = base;
    c.type = row.type;
    c.hyper = row.hyper;
    c.in = {operand(base, C, row.fl0, 31), operand(base, C, row.fl1, 32)};
    c.out_channels = C;
    c.blobs = abc;
    std::vector<float> want;
    const size_t hw = (size_t)c.h * c.w;
    for (size_t i = 0; i < c.in[0].q.size(); ++i) {
      const size_t k = i / hw % C;
      const double v = A[k] * pow2(row.ea) * c.in[0].q[i] + B[k] * pow2(row.eb) * c.in[1].q[i] +
                       K[k] * pow2(row.ec);
      want.push_back((float)(trim(v, row.ext) / pow2(row.fl_out)));
    }
    expect_chain(c, 1, &want);
  }
}

// ------------------------------------------------------- MatrixMultiplication

// Float matrices whose product is written as int8 at fl_layer_out; int8
// operands have no road.
TEST(SingleLayerInt8, MatrixProductWrittenAsCodes) {
  Chain c;
  c.n = 1;
  c.type = "MatrixMultiplication";
  auto quarters = [](size_t n, uint32_t seed) {
    std::vector<float> v;
    for (int32_t q : codes(n, seed, -12, 12)) v.push_back((float)q / 4.0f);
    return v;
  };
  const std::vector<float> a = quarters(2 * 3 * 4, 1), b = quarters(2 * 4 * 5, 2);
  c.in = {{2, 0, {}, 0, true, a, 3, 4}, {2, 0, {}, 0, true, b, 4, 5}};
  c.out_channels = 2;
  c.h = 3;
  c.w = 5;
  for (const int32_t fl : {4, 1}) {
    SCOPED_TRACE(fl);
    c.hyper = "fl_layer_out:" + std::to_string(fl) + ",negative_expand:1";
    std::vector<float> want;
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) {
          double v = 0;
          for (int t = 0; t < 4; ++t) v += (double)a[(k * 3 + i) * 4 + t] * b[(k * 4 + t) * 5 + j];
          want.push_back((float)(trim(v * pow2(fl), 1) / pow2(fl)));
        }
    expect_chain(c, 1, &want);
  }
  Chain q = c;
  q.in[0] = operand(c, 2, 3, 3);
  q.in[0].h = 3;
  q.in[0].w = 4;
  q.in[0].q.resize(2 * 3 * 4);
  expect_chain(q, (int32_t)0x86004E21, nullptr);
}

// ---------------------------------------------------------------- Scale

struct ScaleRow {
  const char* name;
  const char* type;
  std::string hyper;
  Operand data, factors;
  int32_t fl_out;
  int32_t status = 1;
};

TEST(SingleLayerInt8, ScaleMultipliesCodesPerImageAndChannel) {
  Chain base;
  base.n = 2;
  base.h = 2;
  base.w = 3;
  const int32_t C = 6;
  Chain one = base;  // the factors: one per image and channel
  one.h = one.w = 1;
  const Operand data = operand(base, C, 3, 1), factors = operand(one, C, 4, 2);
  Operand full = data, full_factors = factors;
  std::fill(full.q.begin(), full.q.end(), 127);
  std::fill(full_factors.q.begin(), full_factors.q.end(), 127);
  for (size_t i = 0; i < full.q.size(); i += 2) full.q[i] = -127;
  const ScaleRow rows[] = {
      // No length of its own: input 0's.
      {"none given", "ScaleQuantize", "axis:0", data, factors, 3},
      {"none given, fine factors", "ScaleQuantize", "axis:0", operand(base, C, 2, 3),
       operand(one, C, 7, 4), 2},
      // Given lengths, as before: 127 * 127 at 2^-7 gives 126, at 2^-6 the
      // bound.
      {"127 by 127 at 2^-7", "ScaleQuantize", "axis:0,fl_layer_out:0", full, full_factors, 0},
      {"127 by 127 at 2^-6", "ScaleQuantize", "axis:0,fl_layer_out:1", full, full_factors, 1},
      {"given length", "ScaleQuantize", "axis:0,fl_layer_out:2", data, factors, 2},
      // The float type keeps input 0's length.
      {"float type on int8", "Scale", "axis:0", data, factors, 3},
  };
  for (const ScaleRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = base;
    c.type = row.type;
    c.hyper = row.hyper;
    c.in = {row.data, row.factors};
    c.out_channels = C;
    std::vector<float> want(row.data.q.size());
    const size_t hw = (size_t)c.h * c.w;
    for (size_t i = 0; i < want.size(); ++i) {
      const double a = row.data.q[i], s = row.factors.q[i / hw];
      want[i] = (float)(trim(a * s * pow2(row.fl_out - row.factors.fl - row.data.fl)) /
                        pow2(row.fl_out));
    }
    expect_chain(c, row.status, &want);
  }
}


// ---------------------------------------------------------------- Moves

// The value at (b, k, y, x) of an operand of n images.
struct View {
  const Operand& o;
  int32_t h, w;
  float at(int32_t b, int32_t k, int32_t y, int32_t x) const {
    const size_t i = (((size_t)b * o.channels + k) * h + y) * w + x;
    return o.raw ? o.x[i] : (float)(o.q[i] / pow2(o.fl));
  }
};

// Output (n, c, h, w) from a rule giving each element's value.
LayerTop gather(int32_t n, int32_t c, int32_t h, int32_t w,
                const std::function<float(int32_t, int32_t, int32_t, int32_t)>& f) {
  LayerTop t{{n, c, h, w}, {}};
  for (int32_t b = 0; b < n; ++b)
    for (int32_t k = 0; k < c; ++k)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) t.values.push_back(f(b, k, y, x));
  return t;
}

struct MoveRow {
  const char* name;
  const char* type;
  std::string hyper;
  int32_t n, h, w;
  std::vector<Operand> in;  // codes from operand() of a chain n x h x w unless sized
  int32_t readout;          // the int8 output's channels, 0: float outputs
  int32_t tops;
  int32_t status;
  std::function<std::vector<LayerTop>(const View&)> want;
  std::vector<zrk_test::CnnBlob> blobs = {};
};

// A channel table: 32-bit integers stored in the float words of a blob.
zrk_test::CnnBlob int_table(const std::vector<int32_t>& t) {
  std::vector<float> w(t.size());
  std::memcpy(w.data(), t.data(), t.size() * sizeof(int32_t));
  return {{1, (int32_t)t.size(), 1, 1}, w};
}

Operand sized(int32_t n, int32_t c, int32_t h, int32_t w, int32_t fl, uint32_t seed) {
  Chain s;
  s.n = n;
  s.h = h;
  s.w = w;
  return operand(s, c, fl, seed);
}

// Layers that move int8 codes (or give their values as floats) without
// arithmetic: every code arrives where the layer's rule puts it.
TEST(SingleLayerInt8, MovingLayersKeepEveryCode) {
  const float kRing = 0.5f;
  const MoveRow rows[] = {
      {"reshape to floats", "Reshape", "dim:0,-1,3,1", 2, 3, 2, {sized(2, 4, 3, 2, 3, 1)}, 0, 1, 1,
       [](const View& v) {
         LayerTop t{{2, 8, 3, 1}, {}};
         for (size_t i = 0; i < v.o.q.size(); ++i) t.values.push_back((float)(v.o.q[i] / 8.0));
         return std::vector<LayerTop>{t};
       }},
      {"permute channels last", "Permute", "order:0,2,3,1", 2, 2, 5, {sized(2, 3, 2, 5, 3, 2)}, 2,
       1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{
             gather(2, 2, 5, 3, [&](int b, int k, int y, int x) { return v.at(b, x, k, y); })};
       }},
      {"permute 37 channels to the width", "PermuteQuantize", "order:0,3,2,1,fl_layer_out:4", 1, 2,
       3, {sized(1, 37, 2, 3, 4, 3)}, 3, 1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{
             gather(1, 3, 2, 37, [&](int b, int k, int y, int x) { return v.at(b, x, y, k); })};
       }},
      {"permute at another length", "PermuteQuantize", "order:0,1,3,2,fl_layer_out:2", 1, 2, 3,
       {sized(1, 5, 2, 3, 4, 4)}, 5, 1, (int32_t)0x80000031, nullptr},
      {"slice at 2 and 7", "Slice", "axis:1,slice_point:2,7", 1, 2, 2, {sized(1, 10, 2, 2, 4, 5)}, 0,
       3, 1,
       [](const View& v) {
         std::vector<LayerTop> t;
         const int from[] = {0, 2, 7, 10};
         for (int p = 0; p < 3; ++p)
           t.push_back(gather(1, from[p + 1] - from[p], 2, 2, [&](int b, int k, int y, int x) {
             return v.at(b, k + from[p], y, x);
           }));
         return t;
       }},
      {"slice of one part", "Slice", "axis:1", 2, 3, 1, {sized(2, 6, 3, 1, 2, 6)}, 0, 1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{
             gather(2, 6, 3, 1, [&](int b, int k, int y, int x) { return v.at(b, k, y, x); })};
       }},
      {"nearest, factor 2", "UpsampleNearest", "factor:2", 2, 2, 3, {sized(2, 5, 2, 3, 2, 7)}, 5, 1,
       1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(
             2, 5, 4, 6, [&](int b, int k, int y, int x) { return v.at(b, k, y / 2, x / 2); })};
       }},
      {"nearest, factor 3, 33 channels", "UpsampleNearestQuantize", "factor:3", 1, 2, 1,
       {sized(1, 33, 2, 1, 5, 8)}, 33, 1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(
             1, 33, 6, 3, [&](int b, int k, int y, int x) { return v.at(b, k, y / 3, x / 3); })};
       }},
      {"crop from 1, 2", "Crop", "axis:2,offset:1,2", 1, 5, 6,
       {sized(1, 6, 5, 6, 3, 9), Operand{6, 0, {}, 0, true, std::vector<float>(72, 1.0f), 3, 4}}, 6,
       1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(
             1, 6, 3, 4, [&](int b, int k, int y, int x) { return v.at(b, k, y + 1, x + 2); })};
       }},
      // The window must lie inside the input.
      {"crop past the input", "CropQuantize", "axis:2,offset:3", 1, 5, 6,
       {sized(1, 6, 5, 6, 3, 10), Operand{6, 0, {}, 0, true, std::vector<float>(72, 1.0f), 3, 4}},
       6, 1, (int32_t)0x80000031, nullptr},
      // A ring of the padding value's code at the output's length.
      {"pad 1 with 0.5 at length 1", "PadQuantize", "pad:1,pad_val:0.5,fl_layer_in:1,fl_layer_out:1",
       1, 2, 2, {sized(1, 3, 2, 2, 1, 11)}, 3, 1, 1,
       [kRing](const View& v) {
         return std::vector<LayerTop>{gather(1, 3, 4, 4, [&](int b, int k, int y, int x) {
           return y == 0 || x == 0 || y == 3 || x == 3 ? kRing : v.at(b, k, y - 1, x - 1);
         })};
       }},
      {"pad 2 with -2 at length 7", "PadQuantize", "pad:2,pad_val:-2,fl_layer_in:7,fl_layer_out:7",
       2, 1, 3, {sized(2, 6, 1, 3, 7, 12)}, 6, 1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(2, 6, 5, 7, [&](int b, int k, int y, int x) {
           const bool ring = y < 2 || x < 2 || y >= 3 || x >= 5;
           return ring ? (float)(-127 / 128.0) : v.at(b, k, y - 2, x - 2);
         })};
       }},
      // Space to depth: channel 4c + q from (2y + q / 2, 2x + q % 2), 0 past
      // the input.
      {"space to depth, odd height", "FeatReshape", "", 1, 3, 4, {sized(1, 5, 3, 4, 3, 13)}, 20, 1,
       1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(1, 20, 2, 2, [&](int b, int k, int y, int x) {
           const int sy = 2 * y + (k % 4) / 2, sx = 2 * x + k % 2;
           return sy < 3 && sx < 4 ? v.at(b, k / 4, sy, sx) : 0.0f;
         })};
       }},
      {"space to depth, 9 channels", "FeatReshapeQuantize", "", 2, 4, 2, {sized(2, 9, 4, 2, 6, 14)},
       36, 1, 1,
       [](const View& v) {
         return std::vector<LayerTop>{gather(2, 36, 2, 1, [&](int b, int k, int y, int x) {
           return v.at(b, k / 4, 2 * y + (k % 4) / 2, 2 * x + k % 2);
         })};
       }},
      // Channels by a table: kept in its order, or placed at its positions
      // with the others 0.
      {"filter channels", "FilterSample", "tag_filter_upsample:0,num_output:4", 2, 2, 3,
       {sized(2, 6, 2, 3, 3, 15)}, 4, 1, 1,
       [](const View& v) {
         const int t[] = {3, 0, 5, 5};
         return std::vector<LayerTop>{
             gather(2, 4, 2, 3, [&](int b, int k, int y, int x) { return v.at(b, t[k], y, x); })};
       },
       {int_table({3, 0, 5, 5})}},
      {"place channels", "FilterSampleQuantize", "tag_filter_upsample:1,num_output:7", 2, 2, 3,
       {sized(2, 4, 2, 3, 4, 16)}, 7, 1, 1,
       [](const View& v) {
         const int from[7] = {1, 3, -1, 2, -1, -1, 0};
         return std::vector<LayerTop>{gather(2, 7, 2, 3, [&](int b, int k, int y, int x) {
           return from[k] < 0 ? 0.0f : v.at(b, from[k], y, x);
         })};
       },
       {int_table({6, 0, 3, 1})}},
  };
  for (const MoveRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c;
    c.n = row.n;
    c.h = row.h;
    c.w = row.w;
    c.type = row.type;
    c.hyper = row.hyper;
    c.in = row.in;
    c.readout = row.readout > 0;
    c.out_channels = row.readout;
    c.tops = row.tops;
    c.blobs = row.blobs;
    const View v{c.in[0], c.in[0].h, c.in[0].w};
    const std::vector<LayerTop> want = row.want ? row.want(v) : std::vector<LayerTop>{};
    expect_tops(c, row.status, row.want ? &want : nullptr);
  }
}


// A chain of one int8 operand into a layer of the given type, read back
// with as many channels.
Chain single(const Chain& base, const char* type, const std::string& hyper, const Operand& in) {
  Chain c = base;
  c.type = type;
  c.hyper = hyper;
  c.in = {in};
  c.out_channels = in.channels;
  return c;
}

// ---------------------------------------------------------------- Activations

// The value of the code of x (code units) at length fl, and the value of
// the code below it where x computed in single precision may fall either
// side of a half.
void add_result(double x, int32_t fl, int32_t ext, bool inexact, std::vector<float>* want,
                std::vector<float>* alt) {
  want->push_back((float)(trim(x, ext) / pow2(fl)));
  const bool tie = inexact && std::fabs(x - std::floor(x) - 0.5) < 1e-4;
  alt->push_back(tie ? (float)(trim(x - 0.5, ext) / pow2(fl)) : want->back());
}

struct ActRow {
  const char* name;
  const char* type;
  std::string hyper;
  Operand in;
  int32_t fl_out;  // of the int8 result; float results: -1000
  int32_t status;
  std::function<double(double, int32_t)> f;  // value, channel -> the exact result (code units when
                                             // code_rule, else a value)
  bool code_rule = false;  // f gives the output code itself
  int32_t ext = 0;
  std::vector<zrk_test::CnnBlob> blobs = {};
};

// Element-wise layers on int8 codes: the value of each code through the
// layer's function, brought to the output's length by the fixed-point rule.
TEST(SingleLayerInt8, ActivationsFollowTheirFunction) {
  Chain base;
  base.n = 2;
  base.h = 2;
  base.w = 3;
  auto op = [&](int32_t fl, uint32_t seed, int32_t channels = 6) {
    return operand(base, channels, fl, seed);
  };
  auto tanh_f = [](double v, int32_t) { return std::tanh(v); };
  auto sigmoid_f = [](double v, int32_t) { return 1.0 / (1.0 + std::exp(-v)); };
  // Slopes as codes at length 3, one per channel (37 for the 32-lane groups).
  std::vector<float> slopes(37);
  for (size_t k = 0; k < slopes.size(); ++k) slopes[k] = (float)((int)(k * 5 % 11) - 3);
  const std::vector<zrk_test::CnnBlob> slope_blob = {{{1, 37, 1, 1}, slopes}};
  auto prelu = [&](int32_t fl_in, int32_t fl_out, int32_t fl_slope) {
    return [=](double q, int32_t k) {
      return q > 0 ? q * pow2(fl_out - fl_in) : q * slopes[(size_t)k] / pow2(fl_slope);
    };
  };
  const ActRow rows[] = {
      // Bounds truncated towards zero at the input's length: [0, 6] at 4 is
      // codes 0..96; -1.3 is -20.
      {"hardtanh, defaults", "HardTanh", "", op(4, 1), 4, 1,
       [](double q, int32_t) { return std::min(std::max(q, 0.0), 96.0); }, true},
      {"hardtanh -1.3..6", "HardTanh", "min:-1.3,max:6", op(4, 2), 4, 1,
       [](double q, int32_t) { return std::min(std::max(q, -20.0), 96.0); }, true},
      {"tanh 7 to 7", "TanH", "fl_layer_in:7,fl_layer_out:7", op(7, 3), 7, 1, tanh_f},
      {"tanh 2 to 7, widened bound", "TanHQuantize",
       "fl_layer_in:2,fl_layer_out:7,negative_expand:1", op(2, 4), 7, 1, tanh_f, false, 1},
      {"tanh without lengths", "TanH", "", op(3, 5), 3, (int32_t)0x86004E21, nullptr},
      {"sigmoid 4 to 7", "Sigmoid", "fl_layer_in:4,fl_layer_out:7", op(4, 6), 7, 1, sigmoid_f},
      {"sigmoid 0 to 6", "SigmoidQuantize", "fl_layer_in:0,fl_layer_out:6", op(0, 7), 6, 1,
       sigmoid_f},
      {"sigmoid of another length", "Sigmoid", "fl_layer_in:3,fl_layer_out:7", op(4, 8), 7,
       (int32_t)0x86004E21, nullptr},
      // Slopes by each value's own channel in the packing.
      {"prelu 3 to 3", "PReLUQuantize", "quanti_out:1,fl_layer_in:3,fl_layer_out:3,fl_slope:2",
       op(3, 9), 3, 1, prelu(3, 3, 2), true, 0, slope_blob},
      {"prelu over 37 channels", "PReLU", "quanti_out:1,fl_layer_in:5,fl_layer_out:5,fl_slope:1",
       op(5, 10, 37), 5, 1, prelu(5, 5, 1), true, 0, slope_blob},
      // Positive codes move by 2^(out - in), negative ones by the slope code
      // alone.
      {"prelu 5 to 4", "PReLU", "quanti_out:1,fl_layer_in:5,fl_layer_out:4,fl_slope:3", op(5, 11),
       4, 1, prelu(5, 4, 3), true, 0, slope_blob},
      // Without lengths the codes keep the input's length.
      {"prelu without lengths", "PReLUQuantize", "quanti_out:1,fl_slope:2", op(3, 18), 3, 1,
       prelu(0, 0, 2), true, 0, slope_blob},
      // (shift + scale x)^power of the codes' values; without fl lengths
      // refused.
      {"power linear, scale -0.5", "Power", "scale:-0.5,shift:1.25,fl_layer_in:3,fl_layer_out:4",
       op(3, 12), 4, 1, [](double v, int32_t) { return 1.25 - 0.5 * v; }},
      {"power 2, scale 0.5", "Power", "power:2,scale:0.5,shift:0.25,fl_layer_in:2,fl_layer_out:2",
       op(2, 13), 2, 1, [](double v, int32_t) { return std::pow(0.5 * v + 0.25, 2); }},
      {"power 3 of negative bases", "Power", "power:3,fl_layer_in:2,fl_layer_out:1,negative_expand:1",
       op(2, 14), 1, 1, [](double v, int32_t) { return std::pow(v, 3); }, false, 1},
      {"power, shift only", "Power", "shift:-0.5,fl_layer_in:3,fl_layer_out:3", op(3, 15), 3, 1,
       [](double v, int32_t) { return v - 0.5; }},
      {"power without lengths", "Power", "scale:2", op(3, 16), 3, (int32_t)0x86004E21, nullptr},
      // The rounded-down pooling has no int8 road.
      {"floor pooling", "FloorPooling", "kernel_size:2,stride:2,pool:MAX", op(3, 17), 3,
       (int32_t)0x86004E21, nullptr},
  };
  for (const ActRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = single(base, row.type, row.hyper, row.in);
    c.blobs = row.blobs;
    if (!row.f) {
      expect_chain(c, row.status, nullptr);
      continue;
    }
    std::vector<float> want, alt;
    const size_t hw = (size_t)c.h * c.w;
    for (size_t i = 0; i < row.in.q.size(); ++i) {
      const int32_t k = (int32_t)(i / hw % (size_t)row.in.channels);
      const double u = row.code_rule ? row.f(row.in.q[i], k)
                                     : row.f(row.in.q[i] / pow2(row.in.fl), k) * pow2(row.fl_out);
      add_result(u, row.fl_out, row.ext, !row.code_rule, &want, &alt);
    }
    const std::vector<LayerTop> w = {{{c.n, c.out_channels, c.h, c.w}, want}};
    const std::vector<LayerTop> a = {{{c.n, c.out_channels, c.h, c.w}, alt}};
    expect_tops(c, row.status, &w, &a);
  }
}


// ---------------------------------------------------------------- Reductions

struct ReduceRow {
  const char* name;
  const char* type;
  std::string hyper;
  Operand in;
  bool int8_out;
  int32_t fl_out;  // the length the result is written at
  bool softmax;    // else the L2 normalisation of each image
};

// Softmax over the channels of each position and the L2 normalisation of
// each image, from the codes' values.
TEST(SingleLayerInt8, ReductionsOverTheCodesValues) {
  Chain base;
  base.n = 2;
  base.h = 2;
  base.w = 3;
  auto op = [&](int32_t channels, int32_t fl, uint32_t seed, int32_t lo = -127, int32_t hi = 127) {
    return operand(base, channels, fl, seed, lo, hi);
  };
  const ReduceRow rows[] = {
      {"softmax to floats", "Softmax", "", op(5, 4, 1), false, 0, true},
      {"softmax of 37 channels to floats", "Softmax", "", op(37, 5, 2), false, 0, true},
      {"softmax to int8 at 7", "Softmax", "fl_layer_in:4,fl_layer_out:7,quanti_out:1",
       op(6, 4, 3, -40, 40), true, 7, true},
      // The norm of the raw codes; the result at the output's length (the
      // input's, or fl_layer_out - fl_layer_in).
      {"normalize at the input's length", "Normalize", "", op(6, 5, 4), true, 5, false},
      {"normalize at 7", "NormalizeQuantize", "quanti_out:1,fl_layer_in:0,fl_layer_out:7",
       op(5, 0, 5), true, 7, false},
      {"normalize of 37 channels at 6", "NormalizeQuantize",
       "quanti_out:1,fl_layer_in:3,fl_layer_out:9", op(37, 3, 6), true, 6, false},
  };
  for (const ReduceRow& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = single(base, row.type, row.hyper, row.in);
    c.readout = row.int8_out;
    const size_t hw = (size_t)c.h * c.w, C = (size_t)row.in.channels;
    const std::vector<int32_t>& q = row.in.q;
    std::vector<double> u(q.size());
    for (size_t b = 0; b < (size_t)c.n; ++b) {
      const size_t at = b * C * hw;
      if (row.softmax) {
        for (size_t p = 0; p < hw; ++p) {
          double sum = 0;
          for (size_t k = 0; k < C; ++k) sum += std::exp(q[at + k * hw + p] / pow2(row.in.fl));
          for (size_t k = 0; k < C; ++k)
            u[at + k * hw + p] = std::exp(q[at + k * hw + p] / pow2(row.in.fl)) / sum;
        }
      } else {
        double ss = 0;
        for (size_t i = 0; i < C * hw; ++i) ss += (double)q[at + i] * q[at + i];
        for (size_t i = 0; i < C * hw; ++i) u[at + i] = q[at + i] / std::sqrt(ss);
      }
    }
    std::vector<float> want, alt;
    for (double v : u) {
      if (!row.int8_out) {
        want.push_back((float)v);
        alt.push_back((float)v);
        continue;
      }
      add_result(v * pow2(row.fl_out), row.fl_out, 0, true, &want, &alt);
    }
    const std::vector<LayerTop> w = {{{c.n, c.out_channels, c.h, c.w}, want}};
    const std::vector<LayerTop> a = {{{c.n, c.out_channels, c.h, c.w}, alt}};
    expect_tops(c, 1, &w, &a, row.int8_out ? 0 : 1e-6);
  }
}


// ---------------------------------------------------------- Deconvolution

// Fixed-point weights and bias over the values of int8 codes, the result
// written at fl_layer_out; against PyTorch in float64.
TEST(SingleLayerInt8, FixedPointDeconvolutionOverCodes) {
  Chain c;
  c.n = 2;
  c.h = 3;
  c.w = 4;
  c.type = "DeconvolutionQuantize";
  const int32_t cin = 3, cout = 5, k = 3, fl_in = 3, fl_params = 4, fl_out = 2;
  std::vector<float> w, bias;
  for (int32_t q : codes((size_t)cin * cout * k * k, 51, -30, 30)) w.push_back((float)q);
  for (int32_t q : codes(cout, 52, -300, 300)) bias.push_back((float)q);
  c.blobs = {{{cin, cout, k, k}, w}, {{1, 1, 1, cout}, bias}};
  c.hyper = "num_output:5,kernel_size:3,stride:2,pad:1,bias_term:1,fl_layer_in:3,fl_layer_out:2,"
            "fl_params:4";
  c.in = {operand(c, cin, fl_in, 53)};
  c.out_channels = cout;
  std::vector<float> x;
  for (int32_t q : c.in[0].q) x.push_back((float)(q / pow2(fl_in)));
  const std::vector<float> ref = direct_rig::python_floats(
      "import torch\nimport torch.nn.functional as F\n"
      "x = torch.tensor(" + direct_rig::python_list(x) + ", dtype=torch.float64).reshape(2, 3, 3, 4)\n"
      "w = torch.tensor(" + direct_rig::python_list(w) +
      ", dtype=torch.float64).reshape(3, 5, 3, 3) / 2**" + std::to_string(fl_params) + "\n"
      "b = torch.tensor(" + direct_rig::python_list(bias) + ", dtype=torch.float64) / 2**" +
      std::to_string(fl_in + fl_params) + "\n"
      "y = F.conv_transpose2d(x, w, b, stride=2, padding=1)\n"
      "print(' '.join('%.12g' % v for v in y.flatten().tolist()))\n");
  const int32_t oh = (c.h - 1) * 2 - 2 + k, ow = (c.w - 1) * 2 - 2 + k;
  ASSERT_EQ(ref.size(), (size_t)2 * cout * oh * ow);
  std::vector<float> want, alt;
  for (float v : ref) add_result(v * pow2(fl_out), fl_out, 0, true, &want, &alt);
  const std::vector<LayerTop> wt = {{{2, cout, oh, ow}, want}};
  const std::vector<LayerTop> at = {{{2, cout, oh, ow}, alt}};
  expect_tops(c, 1, &wt, &at);
}

// ---------------------------------------------------------------- Unpooling

// Codes scattered to the positions an index map names, one index per byte
// of the packed codes (the map is laid out as the packing, 4 or 32 lanes);
// the positions no index names are 0.
TEST(SingleLayerInt8, UnpoolingScattersCodes) {
  const struct {
    const char* name;
    int major;
    int32_t channels, fl;
    std::string hyper;
    int32_t status;
  } rows[] = {
      {"vec32, 5 channels", 7, 5, 3, "scale:2", 1},
      {"vec32, 37 channels", 7, 37, 4, "scale:2,fl_layer_out:4", 1},
      {"vec32, another length", 7, 6, 4, "scale:2,fl_layer_out:3", (int32_t)0x80000031},
      // Without tensor cores the net's hardware type names no int8 road of
      // the layer: refused with the instance.
      {"vec4", 6, 5, 3, "scale:2", (int32_t)0x86004E21},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c;
    c.n = 2;
    c.h = 2;
    c.w = 3;
    c.majors = {row.major};
    c.type = "UnpoolingQuantize";
    c.hyper = row.hyper;
    const int32_t L = row.major == 6 ? 4 : 32, G = (row.channels + L - 1) / L;
    const int32_t hw = c.h * c.w, ow = 2 * c.w, ohw = 4 * hw;
    // Each value goes to one cell of its 2 x 2 block, chosen by channel and
    // position.
    auto target = [&](int32_t k, int32_t p) {
      const int32_t y = p / c.w, x = p % c.w, d = (k + p) % 4;
      return (2 * y + d / 2) * ow + 2 * x + d % 2;
    };
    std::vector<float> map((size_t)c.n * G * L * hw, -1.0f);
    for (int32_t b = 0; b < c.n; ++b)
      for (int32_t k = 0; k < row.channels; ++k)
        for (int32_t p = 0; p < hw; ++p)
          map[(((size_t)b * G + k / L) * hw + p) * L + k % L] = (float)target(k, p);
    c.in = {operand(c, row.channels, row.fl, 41),
            Operand{G * L, 0, {}, 0, true, map, c.h, c.w}};
    c.out_channels = row.channels;
    const View v{c.in[0], c.h, c.w};
    std::vector<LayerTop> want = {gather(c.n, row.channels, 2 * c.h, ow, [](int, int, int, int) {
      return 0.0f;
    })};
    for (int32_t b = 0; b < c.n; ++b)
      for (int32_t k = 0; k < row.channels; ++k)
        for (int32_t p = 0; p < hw; ++p)
          want[0].values[((size_t)b * row.channels + k) * ohw + target(k, p)] =
              v.at(b, k, p / c.w, p % c.w);
    expect_tops(c, row.status, row.status == 1 ? &want : nullptr);
  }
}

// ---------------------------------------------------------------- Rois

// Max and average pooling over rois of int8 features, against torchvision
// on the codes' values: the maxima are codes themselves; the averages are
// written at the output's length.
TEST(SingleLayerInt8, RoiPoolingOverCodes) {
  Chain base;
  base.n = 2;
  base.h = 9;
  base.w = 11;
  const float boxes[6][4] = {{0, 0, 7, 5},  {2, 1, 12, 9},   {4.5f, 3, 9, 8},
                             {1, 2, 5, 16}, {0, 0, 20, 17}, {6, 6.5f, 19, 11}};
  const int order[6] = {0, 1, 0, 1, 1, 0};
  std::vector<float> r;
  for (int i = 0; i < 6; ++i) {
    r.push_back((float)order[i]);
    for (float b : boxes[i]) r.push_back(b);
  }
  const Operand rois{5, 0, {}, 0, true, r, 1, 1, 6};
  const struct {
    const char* name;
    const char* type;
    std::string hyper;
    int32_t channels, fl;
    bool average;
  } rows[] = {
      {"max over 5 channels", "ROIPooling", "pooled_w:3,pooled_h:2,spatial_scale:0.5", 5, 3, false},
      {"max over 37 channels", "ROIPooling", "pooled_w:3,pooled_h:2,spatial_scale:0.5", 37, 5,
       false},
      {"average at length 3", "ROIAlign",
       "pooled_w:3,pooled_h:2,spatial_scale:0.5,sampling_ratio:2,sampling_type:0,fl_layer_in:3,"
       "fl_layer_out:3,quanti_out:1",
       5, 3, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Chain c = base;
    c.type = row.type;
    c.hyper = row.hyper;
    c.in = {operand(base, row.channels, row.fl, 21), rois};
    c.out_channels = row.channels;
    std::vector<float> x;
    for (int32_t q : c.in[0].q) x.push_back((float)(q / pow2(row.fl)));
    const std::string call =
        row.average ? "torchvision.ops.roi_align(x, r, output_size=(2, 3), spatial_scale=0.5, "
                      "sampling_ratio=2, aligned=False)"
                    : "torchvision.ops.roi_pool(x, r, output_size=(2, 3), spatial_scale=0.5)";
    const std::vector<float> ref = direct_rig::python_floats(
        "import torch, torchvision\n"
        "x = torch.tensor(" + direct_rig::python_list(x) + ", dtype=torch.float64).reshape(2, " +
        std::to_string(row.channels) + ", 9, 11)\n"
        "r = torch.tensor(" + direct_rig::python_list(r) + ", dtype=torch.float64).reshape(6, 5)\n"
        "y = " + call + "\n"
        "print(' '.join('%.12g' % v for v in y.flatten().tolist()))\n");
    ASSERT_EQ(ref.size(), (size_t)6 * row.channels * 6);
    std::vector<float> want, alt;
    for (float v : ref) {
      if (row.average) {
        add_result(v * pow2(row.fl), row.fl, 0, true, &want, &alt);
      } else {
        want.push_back(v);
        alt.push_back(v);
      }
    }
    const std::vector<LayerTop> w = {{{6, row.channels, 2, 3}, want}};
    const std::vector<LayerTop> a = {{{6, row.channels, 2, 3}, alt}};
    expect_tops(c, 1, &w, &a);
  }
}

}  // namespace
}  // namespace cnn_iface_test
