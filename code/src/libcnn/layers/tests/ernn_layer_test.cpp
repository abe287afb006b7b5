// ERNN against a double reference of its cell (gates i, f, o, g) and against
// the reference LSTM of the tensor library.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/rnn_test_fixture.h"
#include "testkit/python_ref.h"
#include "testkit/cnn_model_writer.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using rnn_test::param_bytes;

std::vector<float> values(int64_t n, int seed, float scale = 0.5f) {
  return rnn_test::lcg_values(n, 2654435761u, seed, scale);
}

// W and U are 4H x H, stored row by row, and bx and bh hold 4H values. The rows stand in blocks of
// H per gate in the order i, f, o, g, so gate j of cell k is row j * H + k.
struct Weights {
  int H;
  std::vector<float> W, bx, U, bh;
};

// Four neighbouring seeds fill the four lists from separate sequences, so a kernel that mixes up
// two of them does not get the same result.
Weights weights(int H, int seed) {
  return {H, values(4 * H * H, seed), values(4 * H, seed + 1), values(4 * H * H, seed + 2),
          values(4 * H, seed + 3)};
}

double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// h for every step, in double, biases added to every sequence.
std::vector<double> reference(const Weights& w, bool use_bx, bool use_bh,
                              const std::vector<float>& x, const std::vector<float>& h0,
                              const std::vector<float>& c0, int T, int N) {
  const int H = w.H;
  std::vector<double> h(h0.begin(), h0.end()), c(c0.begin(), c0.end()), out;
  for (int t = 0; t < T; ++t) {
    // The new state is built apart from the old one. Each gate sum reads all H values of the
    // previous h, so writing h[0] in place would feed the new value into cell 1 of the same step.
    std::vector<double> hn(h.size()), cn(c.size());
    for (int b = 0; b < N; ++b)
      for (int k = 0; k < H; ++k) {
        double z[4];
        for (int j = 0; j < 4; ++j) {
          // With H 4, gate o (j 2) of cell 1 is row 9 in both matrices and both biases.
          const int r = j * H + k;
          double s = (use_bx ? w.bx[r] : 0.0) + (use_bh ? w.bh[r] : 0.0);
          // x is laid out by step, sequence and feature: with N 2 and H 4, step 1 of sequence 1
          // starts at (1 * 2 + 1) * 4 = 12. The state has no step axis and is indexed by sequence
          // alone.
          for (int q = 0; q < H; ++q)
            s += (double)w.W[r * H + q] * x[(t * N + b) * H + q] +
                 (double)w.U[r * H + q] * h[b * H + q];
          z[j] = s;
        }
        // z holds i, f, o, g in that order. The forget gate scales the old cell and the input gate
        // scales tanh of g; the output gate then scales tanh of the new cell, not of the old one.
        const double cc = sig(z[1]) * c[b * H + k] + sig(z[0]) * std::tanh(z[3]);
        cn[b * H + k] = cc;
        hn[b * H + k] = sig(z[2]) * std::tanh(cc);
      }
    h = hn;
    c = cn;
    // The h of every step is kept, T * N * H values in all, while the cell state is not part of
    // the output.
    out.insert(out.end(), h.begin(), h.end());
  }
  return out;
}

// The blobs go in the order W, bx, U, bh, and a bias that is off is left out rather than stored as
// zeros. The list is thus two to four blobs long, and with three blobs only the bias flags tell
// whether the second one is bx or U.
std::vector<zrk_test::CnnBlob> blobs_of(const Weights& w, bool bx, bool bh) {
  const int H = w.H;
  std::vector<zrk_test::CnnBlob> b{{{4 * H, H, 1, 1}, w.W}};
  if (bx) b.push_back({{4 * H, 1, 1, 1}, w.bx});
  b.push_back({{4 * H, H, 1, 1}, w.U});
  if (bh) b.push_back({{4 * H, 1, 1, 1}, w.bh});
  return b;
}

struct Case {
  const char* hyper;
  bool bx, bh;
  int T, N, H;
};

// Every case loads weights, runs from given states h0 and c0, and compares all steps with
// reference(). The hyper text and the flags bx and bh must describe the same form, since the text
// steers the layer and the flags steer both the stored blobs and the reference.
TEST(ErnnLayer, MatchesDoubleReferenceForEveryBiasForm) {
  const Case cases[] = {
      {"", true, true, 3, 2, 4},                         // no entry: both biases
      {"bias_term:0", false, true, 3, 2, 4},             // one entry: recurrent bias only
      {"bias_term:1,bias_term:0", true, false, 2, 3, 5},  // input bias only
      {"bias_term:0,bias_term:0", false, false, 2, 2, 3},
      {"", true, true, 1, 2, 4},  // one step from h0, c0
      {"", true, true, 1, 5, 3},  // more sequences than steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("hyper '") + c.hyper + "' T " + std::to_string(c.T) + " N " +
                 std::to_string(c.N));
    const Weights w = weights(c.H, c.T * 7 + c.N);
    Layer l;
    ASSERT_EQ(l.model("ERNN", c.hyper, 3, 1, 0, param_bytes(blobs_of(w, c.bx, c.bh))), 1);
    const auto xv = values(c.T * c.N * c.H, 11, 1.5f);
    const auto h0v = values(c.N * c.H, 12), c0v = values(c.N * c.H, 13);
    Blob x = Blob::floats({c.T, c.N, c.H, 1}, xv);
    Blob h0 = Blob::floats({c.N, c.H, 1, 1}, h0v), c0 = Blob::floats({c.N, c.H, 1, 1}, c0v);
    ASSERT_EQ(l.create({&x.b, &h0.b, &c0.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const auto got = direct_rig::floats_of(l.out());
    const auto want = reference(w, c.bx, c.bh, xv, h0v, c0v, c.T, c.N);
    ASSERT_EQ(got.size(), want.size());
    // An absolute bound is enough here, because each h is a sigmoid times a tanh and so lies
    // between -1 and 1.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-6) << i;
    // A second run starts again from the given states.
    ASSERT_EQ(l.run(), 1);
    // Equality is exact. Had the first run written its last h or c back into the inputs or kept
    // them as the next start, the second result would differ.
    EXPECT_EQ(direct_rig::floats_of(l.out()), got);
  }
}

// Nine significant digits bring a float back unchanged from decimal text. The comma after the last
// number is valid in a Python list.
std::string list(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (float f : v) s << f << ",";
  s << "]";
  return s.str();
}

// reference() shares this file's reading of the gate order, so an outside LSTM checks that reading
// as well. Its default layout is step, sequence, feature, which matches the blob {T, N, H, 1}, and
// its initial states need one leading axis for the layer count.
TEST(ErnnLayer, MatchesTensorLibraryLstm) {
  const int T = 5, N = 2, H = 6;
  // Each list reaches reorder as a flat tensor. The 144 weights become 4 x 6 x 6 and the 24 biases
  // 4 x 6 x 1 with the last axis squeezed off, so one branch serves both. The copies run under
  // no_grad because torch refuses in-place writes to parameters that track gradients.
  const Weights w = weights(H, 3);
  const auto xv = values(T * N * H, 21, 1.5f);
  const auto h0v = values(N * H, 22), c0v = values(N * H, 23);
  // The library orders gates i, f, g, o.
  const std::string script =
      "import torch\n"
      "H=" + std::to_string(H) + "\n"
      "def reorder(t):\n"
      "    i,f,o,g=t.reshape(4,H,-1).squeeze(-1) if t.dim()==1 else t.reshape(4,H,H)\n"
      "    return torch.cat([i,f,g,o])\n"
      "m=torch.nn.LSTM(H,H)\n"
      "with torch.no_grad():\n"
      "    m.weight_ih_l0.copy_(reorder(torch.tensor(" + list(w.W) + ")))\n"
      "    m.weight_hh_l0.copy_(reorder(torch.tensor(" + list(w.U) + ")))\n"
      "    m.bias_ih_l0.copy_(reorder(torch.tensor(" + list(w.bx) + ")))\n"
      "    m.bias_hh_l0.copy_(reorder(torch.tensor(" + list(w.bh) + ")))\n"
      "    x=torch.tensor(" + list(xv) + ").reshape(" + std::to_string(T) + "," +
      std::to_string(N) + ",H)\n"
      "    h0=torch.tensor(" + list(h0v) + ").reshape(1," + std::to_string(N) + ",H)\n"
      "    c0=torch.tensor(" + list(c0v) + ").reshape(1," + std::to_string(N) + ",H)\n"
      "    y,_=m(x,(h0,c0))\n"
      "print(' '.join('%.9g'%v for v in y.flatten().tolist()))\n";
  const auto want = direct_rig::python_floats(script);
  ASSERT_EQ(want.size(), (size_t)(T * N * H));
  Layer l;
  ASSERT_EQ(l.model("ERNN", "", 3, 1, 0, param_bytes(blobs_of(w, true, true))), 1);
  Blob x = Blob::floats({T, N, H, 1}, xv);
  Blob h0 = Blob::floats({N, H, 1, 1}, h0v), c0 = Blob::floats({N, H, 1, 1}, c0v);
  ASSERT_EQ(l.create({&x.b, &h0.b, &c0.b}), 1);
  ASSERT_EQ(l.run(), 1);
  const auto got = direct_rig::floats_of(l.out());
  // The bound is wider than against the double reference, since the library also computes in
  // single precision and adds its own rounding.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

// These models are refused at load, before any input shape is known. The number of stored blobs
// has to agree with the bias flags, and each bias_term entry has to be readable, the second as
// well as the first.
TEST(ErnnLayer, RefusesBadModels) {
  const Weights w = weights(4, 1);
  const struct {
    const char* hyper;
    std::vector<zrk_test::CnnBlob> blobs;
  } cases[] = {
      {"", blobs_of(w, false, true)},                // three blobs where four are expected
      {"bias_term:0", blobs_of(w, true, true)},      // four where three are expected
      {"bias_term:x", blobs_of(w, true, true)},      // unreadable flag
      {"bias_term:1,bias_term:y", blobs_of(w, true, true)},
      {"bias_term:2", blobs_of(w, true, true)},      // a flag no kernel serves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    EXPECT_EQ(l.model("ERNN", c.hyper, 3, 1, 0, param_bytes(c.blobs)), (int32_t)0x80000031);
  }
}

TEST(ErnnLayer, RefusesShapesItCannotServe) {
  const int T = 2, N = 2, H = 4;
  const Weights w = weights(H, 5);
  // The bytes and the three inputs fit each other. Each block below makes its own layer and spoils
  // one thing, so a refusal has one cause.
  const auto bytes = param_bytes(blobs_of(w, true, true));
  Blob x = Blob::floats({T, N, H, 1}, values(T * N * H, 1));
  Blob h0 = Blob::floats({N, H, 1, 1}, values(N * H, 2));
  Blob c0 = Blob::floats({N, H, 1, 1}, values(N * H, 3));
  {  // two inputs
    Layer l;
    ASSERT_EQ(l.model("ERNN", "", 2, 1, 0, bytes), 1);
    EXPECT_EQ(l.create({&x.b, &h0.b}), (int32_t)0x80000031);
  }
  {  // an input width the weights do not have
    Layer l;
    ASSERT_EQ(l.model("ERNN", "", 3, 1, 0, bytes), 1);
    // Input and states agree with each other on width 5, so only a comparison with the weights,
    // made for width 4, can refuse them.
    Blob x5 = Blob::floats({T, N, 5, 1}, values(T * N * 5, 1));
    Blob s5 = Blob::floats({N, 5, 1, 1}, values(N * 5, 2));
    EXPECT_EQ(l.create({&x5.b, &s5.b, &s5.b}), (int32_t)0x80000031);
  }
  {  // states of another size
    Layer l;
    ASSERT_EQ(l.model("ERNN", "", 3, 1, 0, bytes), 1);
    // The width is right but there are 3 state rows for N 2 sequences.
    Blob h3 = Blob::floats({3, H, 1, 1}, values(3 * H, 2));
    EXPECT_EQ(l.create({&x.b, &h3.b, &c0.b}), (int32_t)0x80000031);
  }
  {  // reshape: one input less, then more steps than the buffers were carved for
    Layer l;
    ASSERT_EQ(l.model("ERNN", "", 3, 1, 0, bytes), 1);
    ASSERT_EQ(l.create({&x.b, &h0.b, &c0.b}), 1);
    // The layer's input list is changed directly after create, so the run has to check it again
    // instead of relying on what create accepted.
    l.layer.input_blobs_num = 2;
    EXPECT_EQ(l.run(), (int32_t)0x80000031);
    l.layer.input_blobs_num = 3;
    Blob x3 = Blob::floats({T + 1, N, H, 1}, values((T + 1) * N * H, 1));
    l.layer.input_blobs[0] = &x3.b;
    EXPECT_EQ(l.run(), (int32_t)0x80000031);
    // Fewer steps than at create fit the buffers and are served. This run also shows that the two
    // refusals before it left the layer usable.
    Blob x1 = Blob::floats({1, N, H, 1}, values(N * H, 1));
    l.layer.input_blobs[0] = &x1.b;
    EXPECT_EQ(l.run(), 1);
  }
  {  // half data is not read as floats
    Layer l;
    ASSERT_EQ(l.model("ERNN", "", 3, 1, 0, bytes), 1);
    // The shape is right and only the element type differs, hence a different status from the
    // shape refusals above.
    Blob xh = Blob::floats({T, N, H, 1}, values(T * N * H, 1), CNN_DT_FLT16);
    EXPECT_EQ(l.create({&xh.b, &h0.b, &c0.b}), (int32_t)0x86004E21);
  }
}

}  // namespace
