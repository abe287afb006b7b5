// Curnn against the tensor library's nn.LSTM without biases: the test packs
// that library's weights into the dnn library's layout (per layer and
// direction the input rows of gates i, f, g, o, then the recurrent rows),
// split over one blob per layer.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Case {
  int L, D, T, B, I, H;
};

std::string hyper(int L, int D, int H, int mode = 2) {
  return "bidirectional:" + std::to_string(D - 1) + ",dropout:0,hidden_states:" +
         std::to_string(H) + ",mode:" + std::to_string(mode) + ",num_layers:" + std::to_string(L);
}

// Per case, per layer and direction w_ih then w_hh, then x, then y; one
// interpreter for all cases.
std::vector<float> reference(const std::vector<Case>& cases) {
  std::string s = "import torch\n";
  for (const Case& c : cases)
    s += "torch.manual_seed(" + std::to_string(c.L * 100 + c.D * 10 + c.T) + ")\n"
         "L,D,T,B,I,H=" + std::to_string(c.L) + "," + std::to_string(c.D) + "," +
         std::to_string(c.T) + "," + std::to_string(c.B) + "," + std::to_string(c.I) + "," +
         std::to_string(c.H) + "\n"
         "m=torch.nn.LSTM(I,H,num_layers=L,bidirectional=(D==2),bias=False)\n"
         "out=[]\n"
         "for l in range(L):\n"
         "    for d in range(D):\n"
         "        s='_l%d%s'%(l,'_reverse' if d else '')\n"
         "        for n in ('weight_ih','weight_hh'):\n"
         "            out+=getattr(m,n+s).detach().flatten().tolist()\n"
         "x=torch.randn(T,B,I)\n"
         "with torch.no_grad(): y,_=m(x)\n"
         "out+=x.flatten().tolist()+y.flatten().tolist()\n"
         "print(' '.join('%.9g'%v for v in out))\n";
  return direct_rig::python_floats(s);
}

size_t layer_floats(const Case& c, int l) {
  const int in = l == 0 ? c.I : c.D * c.H;
  return (size_t)c.D * 4 * c.H * (in + c.H);
}

// One blob per layer, in the packed order the reference printed them.
std::vector<zrk_test::CnnBlob> blobs_of(const Case& c, const std::vector<float>& v) {
  std::vector<zrk_test::CnnBlob> b;
  size_t at = 0;
  for (int l = 0; l < c.L; ++l) {
    const size_t n = layer_floats(c, l);
    b.push_back({{(int32_t)n, 1, 1, 1}, std::vector<float>(v.begin() + at, v.begin() + at + n)});
    at += n;
  }
  return b;
}

TEST(CurnnLayer, MatchesTensorLibraryLstm) {
  // Layer 0's weights are whole multiples of 128 bytes, so layer 1's blob
  // lies directly behind them.
  const std::vector<Case> cases = {
      {1, 1, 1, 3, 4, 4},  {1, 1, 20, 3, 4, 4}, {2, 1, 20, 3, 4, 4},
      {1, 2, 20, 3, 4, 4}, {2, 2, 1, 3, 4, 4},  {2, 2, 20, 3, 4, 4},
  };
  const auto all = reference(cases);
  size_t first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("L " + std::to_string(c.L) + " D " + std::to_string(c.D) + " T " +
                 std::to_string(c.T));
    size_t w = 0;
    for (int l = 0; l < c.L; ++l) w += layer_floats(c, l);
    const size_t nx = (size_t)c.T * c.B * c.I, ny = (size_t)c.T * c.B * c.D * c.H;
    ASSERT_LE(first + w + nx + ny, all.size());
    const std::vector<float> v(all.begin() + first, all.begin() + first + w + nx + ny);
    first += w + nx + ny;
    Layer l;
    ASSERT_EQ(l.model("Curnn", hyper(c.L, c.D, c.H), 1, 1, 0, param_bytes(blobs_of(c, v))), 1);
    Blob x = Blob::floats({c.T, c.B, c.I}, std::vector<float>(v.begin() + w, v.begin() + w + nx));
    ASSERT_EQ(l.create({&x.b}), 1);
    ASSERT_EQ(l.out().ndims, 3);
    EXPECT_EQ(l.out().shape[2], c.D * c.H);
    ASSERT_EQ(l.run(), 1);
    const auto got = direct_rig::floats_of(l.out());
    ASSERT_EQ(got.size(), ny);
    for (size_t i = 0; i < ny; ++i) EXPECT_NEAR(got[i], v[w + nx + i], 2e-6) << i;
  }
  EXPECT_EQ(first, all.size());
}

TEST(CurnnLayer, UploadsHostInputAndServesShorterSequences) {
  const Case c{2, 2, 6, 3, 4, 4};
  const auto v = reference({c});
  const size_t w = layer_floats(c, 0) + layer_floats(c, 1), nx = (size_t)c.T * c.B * c.I;
  Layer l;
  ASSERT_EQ(l.model("Curnn", hyper(c.L, c.D, c.H, 7), 1, 1, 0, param_bytes(blobs_of(c, v))), 1);
  std::vector<float> host(v.begin() + w, v.begin() + w + nx);
  Blob x = Blob::floats({c.T, c.B, c.I}, std::vector<float>(nx, 0.0f));
  x.b.host_data = host.data();
  ASSERT_EQ(l.create({&x.b}), 1);
  ASSERT_EQ(l.run(), 1);  // any mode builds an LSTM; host data replaces device data
  const auto got = direct_rig::floats_of(l.out());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], v[w + nx + i], 2e-6) << i;
  // Two steps on the same instance: as a layer created for two steps.
  x.b.host_data = nullptr;
  std::copy(host.begin(), host.end(), static_cast<float*>(x.b.gpu_data));
  x.b.shape[0] = 2;
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[0], 2);
  const auto two = direct_rig::floats_of(l.out());
  Layer fresh;
  ASSERT_EQ(fresh.model("Curnn", hyper(c.L, c.D, c.H), 1, 1, 0, param_bytes(blobs_of(c, v))), 1);
  Blob x2 =
      Blob::floats({2, c.B, c.I}, std::vector<float>(host.begin(), host.begin() + 2 * c.B * c.I));
  ASSERT_EQ(fresh.create({&x2.b}), 1);
  ASSERT_EQ(fresh.run(), 1);
  EXPECT_EQ(direct_rig::floats_of(fresh.out()), two);
  // Longer than the buffers were carved for.
  x.b.shape[0] = c.T + 1;
  EXPECT_EQ(l.run(), (int32_t)0x80000031);
}

TEST(CurnnLayer, RefusesWhatItCannotRun) {
  const Case c{2, 1, 3, 3, 4, 4};
  std::vector<float> zeros(2000, 0.01f);
  const auto good = blobs_of(c, zeros);
  auto short_blob = good;
  short_blob[1].dims[0] -= 1;
  short_blob[1].data.pop_back();
  // Layer 0's data no longer ends on a 128-byte boundary: blob 1 is not
  // directly behind it.
  auto split = good;
  split[1].data.insert(split[1].data.begin(), split[0].data.back());
  split[1].dims[0] += 1;
  split[0].data.pop_back();
  split[0].dims[0] -= 1;
  const struct {
    const char* what;
    std::string hyper;
    std::vector<zrk_test::CnnBlob> blobs;
    int32_t at_model, at_create;
  } cases[] = {
      {"three layers", hyper(3, 1, 4), {good[0], good[1], good[1]}, (int32_t)0x80000031, 1},
      {"one blob for two layers", hyper(2, 1, 4), {good[0]}, (int32_t)0x80000031, 1},
      {"missing key", "bidirectional:0,dropout:0,hidden_states:4,mode:2", good,
       (int32_t)0x80000002, 1},
      {"unreadable", "bidirectional:0,dropout:0,hidden_states:z,mode:2,num_layers:2", good,
       (int32_t)0x80000031, 1},
      {"less weight data than the weight space", hyper(2, 1, 4), short_blob, 1,
       (int32_t)0x80000031},
      {"weights not contiguous", hyper(2, 1, 4), split, 1, (int32_t)0x80000031},
      {"hidden size the weights lack", hyper(2, 1, 5), good, 1, (int32_t)0x80000031},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Layer l;
    ASSERT_EQ(l.model("Curnn", k.hyper, 1, 1, 0, param_bytes(k.blobs)), k.at_model);
    if (k.at_model != 1) continue;
    Blob x = Blob::floats({c.T, c.B, c.I}, std::vector<float>((size_t)c.T * c.B * c.I, 0.5f));
    EXPECT_EQ(l.create({&x.b}), k.at_create);
  }
  {  // shapes
    Layer l;
    ASSERT_EQ(l.model("Curnn", hyper(2, 1, 4), 2, 1, 0, param_bytes(good)), 1);
    Blob x = Blob::floats({c.T, c.B, c.I}, std::vector<float>((size_t)c.T * c.B * c.I, 0.5f));
    EXPECT_EQ(l.create({&x.b, &x.b}), (int32_t)0x80000031);
    Blob flat = Blob::floats({12}, std::vector<float>(12, 0.5f));
    EXPECT_EQ(l.create({&flat.b}), (int32_t)0x80000031);
    Blob half = Blob::floats({c.T, c.B, c.I}, std::vector<float>(36, 0.5f), CNN_DT_FLT16);
    EXPECT_EQ(l.create({&half.b}), (int32_t)0x86004E21);
  }
}

}  // namespace
