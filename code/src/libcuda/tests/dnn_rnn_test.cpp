// Host reference of the dnn library's LSTM inference against the tensor
// library's nn.LSTM: the test packs that library's weights into the weight
// space where the weight-parameter query places each matrix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/python_ref.h"
#include "libcuda/qdev.h"

namespace {

using namespace qdev;

// Holds the descriptors for one LSTM run and frees them at the end of the scope. A test calls set
// for the network shape, asks for the weight space size, fills the weights, describes the
// sequences and only then runs the forward call, because the queries and the run read the
// descriptors. hd describes the initial and final states; m and b are filled by the weight query
// and not inspected.
struct Rnn {
  cudnnHandle_t h = nullptr;
  cudnnRNNDescriptor_t rnn = nullptr;
  cudnnDropoutDescriptor_t drop = nullptr;
  cudnnRNNDataDescriptor_t x = nullptr, y = nullptr;
  cudnnTensorDescriptor_t hd = nullptr, m = nullptr, b = nullptr;
  Rnn() {
    EXPECT_EQ(cudnnCreate(&h), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateRNNDescriptor(&rnn), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateDropoutDescriptor(&drop), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateRNNDataDescriptor(&x), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateRNNDataDescriptor(&y), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateTensorDescriptor(&hd), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateTensorDescriptor(&m), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateTensorDescriptor(&b), CUDNN_STATUS_SUCCESS);
    // The RNN descriptor takes a dropout descriptor even for inference; rate 0 without a state
    // buffer makes it neutral.
    EXPECT_EQ(cudnnSetDropoutDescriptor(drop, h, 0.0f, nullptr, 0, 1337), CUDNN_STATUS_SUCCESS);
  }
  ~Rnn() {
    cudnnDestroyTensorDescriptor(b);
    cudnnDestroyTensorDescriptor(m);
    cudnnDestroyTensorDescriptor(hd);
    cudnnDestroyRNNDataDescriptor(y);
    cudnnDestroyRNNDataDescriptor(x);
    cudnnDestroyDropoutDescriptor(drop);
    cudnnDestroyRNNDescriptor(rnn);
    cudnnDestroy(h);
  }
  // H is passed twice, as hidden size and as projection size, and equal sizes mean no projection.
  // A D other than 2 gives a one-way network.
  cudnnStatus_t set(int L, int D, int I, int H, cudnnRNNBiasMode_t bias) {
    return cudnnSetRNNDescriptor_v8(rnn, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM, bias,
                                    D == 2 ? CUDNN_BIDIRECTIONAL : CUDNN_UNIDIRECTIONAL,
                                    CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT,
                                    CUDNN_DEFAULT_MATH, I, H, H, L, drop, 0);
  }
  // Gives x and y the same steps, batch and lengths, with out as the width of one output step, D *
  // H in these tests. lengths needs B entries. If x is refused, y keeps its former setting and the
  // caller gets the status.
  cudnnStatus_t data(int T, int B, int I, int out, const std::vector<int>& lengths) {
    cudnnStatus_t s = cudnnSetRNNDataDescriptor(x, CUDNN_DATA_FLOAT,
                                                CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED, T, B, I,
                                                lengths.data(), nullptr);
    if (s != CUDNN_STATUS_SUCCESS) return s;
    return cudnnSetRNNDataDescriptor(y, CUDNN_DATA_FLOAT, CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED,
                                     T, B, out, lengths.data(), nullptr);
  }
};

struct Case {
  int L, D, T, B, I, H;
  bool bias;
};

std::string name(const Case& c) {
  return "L" + std::to_string(c.L) + " D" + std::to_string(c.D) + " T" + std::to_string(c.T) +
         (c.bias ? " bias" : "");
}

// Prints, per case, per layer and direction w_ih, w_hh (and b_ih, b_hh),
// then x, h0, c0, then y, h_n, c_n; one interpreter for all cases.
std::string script(const std::vector<Case>& cases) {
  // The seed depends only on the case, so a rerun draws the same numbers, and %.9g prints enough
  // digits to restore a 32-bit float exactly. The print order is shared with case_floats and the
  // packing loop; change all three together.
  std::string s = "import torch\n";
  for (const Case& c : cases)
    s += "torch.manual_seed(" + std::to_string(c.L * 100 + c.D * 10 + c.T) + ")\n"
         "L,D,T,B,I,H=" + std::to_string(c.L) + "," + std::to_string(c.D) + "," +
         std::to_string(c.T) + "," + std::to_string(c.B) + "," + std::to_string(c.I) + "," +
         std::to_string(c.H) + "\n"
         "m=torch.nn.LSTM(I,H,num_layers=L,bidirectional=(D==2),bias=" +
         (c.bias ? "True" : "False") + ")\n"
         "out=[]\n"
         "for l in range(L):\n"
         "    for d in range(D):\n"
         "        s='_l%d%s'%(l,'_reverse' if d else '')\n"
         "        names=['weight_ih','weight_hh']+(['bias_ih','bias_hh'] if m.bias else [])\n"
         "        for n in names: out+=getattr(m,n+s).detach().flatten().tolist()\n"
         "x=torch.randn(T,B,I); h0=torch.randn(L*D,B,H); c0=torch.randn(L*D,B,H)\n"
         "with torch.no_grad(): y,(hn,cn)=m(x,(h0,c0))\n"
         "for t in (x,h0,c0,y,hn,cn): out+=t.flatten().tolist()\n"
         "print(' '.join('%.9g'%v for v in out))\n";
  return s;
}

// Floats the script prints for one case.
size_t case_floats(const Case& c) {
  size_t n = 0;
  for (int p = 0; p < c.L * c.D; ++p) {
    const int in = p / c.D == 0 ? c.I : c.D * c.H;
    n += (size_t)4 * c.H * (in + c.H) + (c.bias ? (size_t)8 * c.H : 0);
  }
  // Size of one state tensor; four are printed. The first case has 144 weights, 15 inputs, 48
  // state values and 12 outputs, 219 in all.
  const size_t ns = (size_t)c.L * c.D * c.B * c.H;
  return n + (size_t)c.T * c.B * c.I + 4 * ns + (size_t)c.T * c.B * c.D * c.H;
}

TEST(DnnRnn, LstmInferenceMatchesTensorLibrary) {
  const std::vector<Case> cases = {
      {1, 1, 1, 3, 5, 4, false}, {1, 1, 20, 3, 5, 4, false}, {2, 1, 20, 3, 5, 4, false},
      {1, 2, 20, 3, 5, 4, false}, {2, 2, 1, 3, 5, 4, false}, {2, 2, 20, 3, 6, 5, false},
      {2, 2, 7, 3, 4, 3, true},
  };
  const auto all = direct_rig::python_floats(script(cases));
  size_t total = 0;
  for (const Case& c : cases) total += case_floats(c);
  // Checked before slicing, since a missing or extra number would shift the data of the later
  // cases.
  ASSERT_EQ(all.size(), total);
  size_t first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c));
    const std::vector<float> v(all.begin() + first, all.begin() + first + case_floats(c));
    first += case_floats(c);
    Rnn r;
    const cudnnRNNBiasMode_t bias = c.bias ? CUDNN_RNN_DOUBLE_BIAS : CUDNN_RNN_NO_BIAS;
    ASSERT_EQ(r.set(c.L, c.D, c.I, c.H, bias), CUDNN_STATUS_SUCCESS);
    size_t wbytes = 0;
    ASSERT_EQ(cudnnGetRNNWeightSpaceSize(r.h, r.rnn, &wbytes), CUDNN_STATUS_SUCCESS);
    // The fill marks floats that no matrix claims, for the check after packing.
    std::vector<float> w(wbytes / 4, -99.0f);
    // Pack: matrix ids 0..3 are the input rows of gates i, f, g, o, 4..7 the
    // recurrent ones, as the tensor library stacks them.
    size_t at = 0;
    for (int p = 0; p < c.L * c.D; ++p) {
      const int in = p / c.D == 0 ? c.I : c.D * c.H;
      // part follows the printed order w_ih, w_hh, b_ih, b_hh; a bias is handled as a matrix with
      // one column.
      for (int part = 0; part < (c.bias ? 4 : 2); ++part) {
        const int cols = part == 0 ? in : part == 1 ? c.H : 1;
        for (int g = 0; g < 4; ++g) {
          void* ma = nullptr;
          void* ba = nullptr;
          // Input parts use ids 0 to 3 and recurrent ones 4 to 7. A bias shares the id of its
          // matrix and is reached through ba instead of ma.
          const int id = (part % 2 == 0 ? 0 : 4) + g;
          ASSERT_EQ(
              cudnnGetRNNWeightParams(r.h, r.rnn, p, wbytes, w.data(), id, r.m, &ma, r.b, &ba),
              CUDNN_STATUS_SUCCESS);
          float* dst = static_cast<float*>(part < 2 ? ma : ba);
          ASSERT_NE(dst, nullptr);
          // Each gate's rows start H * cols after the last gate's: with H 4 and 5 inputs, gate 1
          // starts at 20. Rows are copied as they are, without a transpose.
          for (int k = 0; k < c.H * cols; ++k) dst[k] = v.at(at + (size_t)g * c.H * cols + k);
        }
        at += (size_t)4 * c.H * cols;
      }
    }
    for (float f : w) ASSERT_NE(f, -99.0f) << "weight space not covered";
    const size_t nx = (size_t)c.T * c.B * c.I, ns = (size_t)c.L * c.D * c.B * c.H;
    const size_t ny = (size_t)c.T * c.B * c.D * c.H;
    // at now stands just past the weights, so the rest must be exactly x, h0, c0, y, h_n and c_n.
    ASSERT_EQ(v.size(), at + nx + 2 * ns + ny + 2 * ns);
    const float* x = v.data() + at;
    const float* h0 = x + nx;
    const float* c0 = h0 + ns;
    const float* y_ref = c0 + ns;
    const float* hn_ref = y_ref + ny;
    const float* cn_ref = hn_ref + ns;
    const std::vector<int> lengths((size_t)c.B, c.T);
    ASSERT_EQ(r.data(c.T, c.B, c.I, c.D * c.H, lengths), CUDNN_STATUS_SUCCESS);
    // One descriptor serves all four state tensors, which share this dense shape.
    const int sd[3] = {c.L * c.D, c.B, c.H}, ss[3] = {c.B * c.H, c.H, 1};
    ASSERT_EQ(cudnnSetTensorNdDescriptor(r.hd, CUDNN_DATA_FLOAT, 3, sd, ss), CUDNN_STATUS_SUCCESS);
    // reserve starts at 1 so that the 0 expected below must come from the query.
    size_t work = 0, reserve = 1;
    ASSERT_EQ(cudnnGetRNNTempSpaceSizes(r.h, r.rnn, CUDNN_FWD_MODE_INFERENCE, r.x, &work,
                                        &reserve),
              CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(reserve, 0u);
    std::vector<uint8_t> ws(work);
    std::vector<float> y(ny), hn(ns), cn(ns);
    ASSERT_EQ(cudnnRNNForward(r.h, r.rnn, CUDNN_FWD_MODE_INFERENCE, lengths.data(), r.x, x, r.y,
                              y.data(), r.hd, h0, hn.data(), r.hd, c0, cn.data(), wbytes, w.data(),
                              ws.size(), ws.empty() ? nullptr : ws.data(), 0, nullptr),
              CUDNN_STATUS_SUCCESS);
    for (size_t i = 0; i < ny; ++i) EXPECT_NEAR(y[i], y_ref[i], 2e-6) << "y " << i;
    for (size_t i = 0; i < ns; ++i) {
      EXPECT_NEAR(hn[i], hn_ref[i], 2e-6) << "h " << i;
      // The cell state gets twice the tolerance: tanh does not bound it as it does h, so it can
      // grow beyond 1.
      EXPECT_NEAR(cn[i], cn_ref[i], 4e-6) << "c " << i;
    }
  }
}

TEST(DnnRnn, RefusesWhatItCannotCompute) {
  Rnn r;
  ASSERT_EQ(r.set(2, 1, 4, 3, CUDNN_RNN_NO_BIAS), CUDNN_STATUS_SUCCESS);
  size_t wbytes = 0;
  ASSERT_EQ(cudnnGetRNNWeightSpaceSize(r.h, r.rnn, &wbytes), CUDNN_STATUS_SUCCESS);
  // Layer 0 has 12 rows of 4 + 3 weights and layer 1 has 12 rows of 3 + 3: 84 + 72 = 156 floats,
  // or 624 bytes.
  EXPECT_EQ(wbytes, (size_t)4 * (4 * 3 * (4 + 3) + 4 * 3 * (3 + 3)));
  std::vector<float> w(wbytes / 4, 0.1f), x(2 * 2 * 4, 0.5f), y(2 * 2 * 3);
  const std::vector<int> lengths{2, 2};
  ASSERT_EQ(r.data(2, 2, 4, 3, lengths), CUDNN_STATUS_SUCCESS);
  size_t work = 0;
  ASSERT_EQ(cudnnGetRNNTempSpaceSizes(r.h, r.rnn, CUDNN_FWD_MODE_INFERENCE, r.x, &work, nullptr),
            CUDNN_STATUS_SUCCESS);
  // At zero, work - 1 below would wrap around to a huge size.
  ASSERT_GT(work, 0u);
  std::vector<uint8_t> ws(work);
  auto forward = [&](cudnnForwardMode_t mode, size_t wsize, size_t work_size,
                     const std::vector<int>& dev_lengths) {
    return cudnnRNNForward(r.h, r.rnn, mode, dev_lengths.data(), r.x, x.data(), r.y, y.data(),
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, wsize, w.data(),
                           work_size, ws.data(), 0, nullptr);
  };
  // The valid call comes first, which shows that null states are accepted and that each refusal
  // after it is due to the one argument changed.
  EXPECT_EQ(forward(CUDNN_FWD_MODE_INFERENCE, wbytes, work, lengths), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(forward(CUDNN_FWD_MODE_TRAINING, wbytes, work, lengths), CUDNN_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(forward(CUDNN_FWD_MODE_INFERENCE, wbytes - 4, work, lengths), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(forward(CUDNN_FWD_MODE_INFERENCE, wbytes, work - 1, lengths), CUDNN_STATUS_BAD_PARAM);
  // The lengths given to the call must agree with the {2, 2} in the descriptors.
  EXPECT_EQ(forward(CUDNN_FWD_MODE_INFERENCE, wbytes, work, {2, 1}), CUDNN_STATUS_BAD_PARAM);
  // Out-of-range ids and lengths longer than the sequence.
  void* ma = nullptr;
  // Two layers in one direction allow 0 and 1, so 2 is the first invalid index; likewise 8 is the
  // first invalid matrix id.
  EXPECT_EQ(cudnnGetRNNWeightParams(r.h, r.rnn, 2, wbytes, w.data(), 0, r.m, &ma, r.b, nullptr),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnGetRNNWeightParams(r.h, r.rnn, 0, wbytes, w.data(), 8, r.m, &ma, r.b, nullptr),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(r.data(2, 2, 4, 3, {3, 2}), CUDNN_STATUS_BAD_PARAM);
  // A GRU, or a projection, is not computed here.
  ASSERT_EQ(cudnnSetRNNDescriptor_v8(r.rnn, CUDNN_RNN_ALGO_STANDARD, CUDNN_GRU, CUDNN_RNN_NO_BIAS,
                                     CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT,
                                     CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 4, 3, 3, 1, r.drop, 0),
            CUDNN_STATUS_SUCCESS);
  // Describing a GRU succeeds; the refusal comes only with the size query.
  EXPECT_EQ(cudnnGetRNNWeightSpaceSize(r.h, r.rnn, &wbytes), CUDNN_STATUS_NOT_SUPPORTED);
}

TEST(DnnRnn, ShorterSequencesStopAndPad) {
  // Sequence 1 is one step long: its step-0 output equals a one-step run's,
  // and its step-1 slot holds the padding fill.
  Rnn r;
  ASSERT_EQ(r.set(1, 2, 2, 2, CUDNN_RNN_NO_BIAS), CUDNN_STATUS_SUCCESS);
  size_t wbytes = 0;
  ASSERT_EQ(cudnnGetRNNWeightSpaceSize(r.h, r.rnn, &wbytes), CUDNN_STATUS_SUCCESS);
  std::vector<float> w(wbytes / 4);
  // Simple weights from -0.25 to 0.25 are enough, since two runs of the same code are compared
  // with each other.
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.05f * (float)((i * 7) % 11) - 0.25f;
  // Steps come first, then sequences: 0.9, 0.4 is step 0 of sequence 1, and -0.5, 0.6 is its step
  // 1, which lies past its length.
  const std::vector<float> x{0.3f, -0.2f, 0.9f, 0.4f, 0.7f, 0.1f, -0.5f, 0.6f};  // T 2, B 2
  float fill = 7.0f;
  const std::vector<int> lengths{2, 1};
  constexpr cudnnRNNDataLayout_t kSeqMajor = CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED;
  ASSERT_EQ(cudnnSetRNNDataDescriptor(r.x, CUDNN_DATA_FLOAT, kSeqMajor, 2, 2, 2, lengths.data(),
                                      nullptr),
            CUDNN_STATUS_SUCCESS);
  // Set directly because the data helper passes no fill pointer.
  ASSERT_EQ(cudnnSetRNNDataDescriptor(r.y, CUDNN_DATA_FLOAT, kSeqMajor, 2, 2, 4, lengths.data(),
                                      &fill),
            CUDNN_STATUS_SUCCESS);
  std::vector<float> y(16);
  // This single-layer network runs with no workspace, unlike the two-layer one above.
  ASSERT_EQ(cudnnRNNForward(r.h, r.rnn, CUDNN_FWD_MODE_INFERENCE, lengths.data(), r.x, x.data(),
                            r.y, y.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            wbytes, w.data(), 0, nullptr, 0, nullptr),
            CUDNN_STATUS_SUCCESS);
  Rnn one;
  // The same network shape, so w and wbytes can be used again unchanged.
  ASSERT_EQ(one.set(1, 2, 2, 2, CUDNN_RNN_NO_BIAS), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(one.data(1, 1, 2, 4, {1}), CUDNN_STATUS_SUCCESS);
  std::vector<float> y1(4);
  const std::vector<int> one_length{1};
  ASSERT_EQ(cudnnRNNForward(one.h, one.rnn, CUDNN_FWD_MODE_INFERENCE, one_length.data(), one.x,
                            x.data() + 2, one.y, y1.data(), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, wbytes, w.data(), 0, nullptr, 0, nullptr),
            CUDNN_STATUS_SUCCESS);
  // Each step holds 2 sequences of 4 floats, the forward pair then the backward pair. Equality
  // also shows that the backward pass of sequence 1 starts at its own last step: had it read -0.5,
  // 0.6 first, elements 6 and 7 would depend on them.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(y[4 + k], y1[k]) << k;  // step 0, sequence 1
    EXPECT_EQ(y[12 + k], 7.0f) << k;  // step 1, sequence 1
  }
}

}  // namespace
