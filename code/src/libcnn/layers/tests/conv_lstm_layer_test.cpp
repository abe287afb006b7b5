// ConvLSTM against a double reference: gates i, f, o, g from a
// size-preserving input convolution plus a recurrent one with bias, states
// from zero, the reverse pass over the frames in reverse order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/rnn_test_fixture.h"
#include "testkit/cnn_model_writer.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using rnn_test::param_bytes;

// Runs the ConvLSTM layer on generated frames and compares its output with reference, a
// double-precision version of the recurrence. model_of fills a full set of weight blobs, hyper
// writes the matching settings, and values supplies repeatable numbers for weights and frames. A
// layer goes through model and create, is lent work space, and then runs. The two refusal tests
// stop at each of those stages, with bad models first and bad inputs after.
std::vector<float> values(int64_t n, int seed, float scale = 0.5f) {
  return rnn_test::lcg_values(n, 2246822519u, seed, scale);
}

struct Model {
  int C, K, k, p;
  std::vector<zrk_test::CnnBlob> blobs;
};

// Blobs 1 to 4 and 9 to 12 play no part; they only have to be there.
Model model_of(int C, int K, int k, int seed, int count = 13) {
  // The pad (k - 1) / 2 keeps the map size for odd kernels: k = 1, 3 and 5 give 0, 1 and 2. The
  // state has to keep its size, as it is convolved again for the next frame.
  Model m{C, K, k, (k - 1) / 2, {}};
  for (int b = 0; b < count; ++b) {
    std::vector<int32_t> dims{1, 1, 1, 2};
    // Blob 0 filters the input for both directions. Blobs 5 and 6 are the recurrent weights and
    // bias of the forward pass, 7 and 8 those of the reverse pass.
    if (b == 0) dims = {4 * K, C, k, k};
    if (b == 5 || b == 7) dims = {4 * K, K, k, k};
    if (b == 6 || b == 8) dims = {4 * K, 1, 1, 1};
    const int64_t n = (int64_t)dims[0] * dims[1] * dims[2] * dims[3];
    // The seed moves with the blob index, so two blobs of equal shape, such as 5 and 7, hold
    // different numbers and mixing them up shows.
    m.blobs.push_back({dims, values(n, seed + b, b == 0 ? 0.4f : 0.3f)});
  }
  return m;
}

// y[o][y][x] = sum over i, ky, kx of w[o][i][ky][kx] * in[i][y + ky - p][x + kx - p].
std::vector<double> conv(const std::vector<double>& in, int Ci, int H, int W,
                         const std::vector<float>& w, int Co, int k, int p) {
  std::vector<double> out((size_t)Co * H * W, 0.0);
  for (int o = 0; o < Co; ++o)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double s = 0;
        for (int i = 0; i < Ci; ++i)
          for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx) {
              const int yy = y + ky - p, xx = x + kx - p;
              // Positions outside the map are skipped, which equals padding with zeros.
              if (yy < 0 || yy >= H || xx < 0 || xx >= W) continue;
              s += (double)w[((o * Ci + i) * k + ky) * k + kx] * in[(i * H + yy) * W + xx];
            }
        out[(o * H + y) * W + x] = s;
      }
  return out;
}

double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Output (N, 2K, H, W); channels [K, 2K) only when bidirectional.
std::vector<double> reference(const Model& m, bool bidi, const std::vector<float>& x, int N, int H,
                              int W) {
  const int K = m.K;
  const size_t plane = (size_t)K * H * W;
  // The output has 2K channels even for a forward-only model; the second half then stays zero
  // here.
  std::vector<double> out((size_t)N * 2 * plane, 0.0);
  for (int dir = 0; dir < (bidi ? 2 : 1); ++dir) {
    const auto& wh = m.blobs[dir == 0 ? 5 : 7].data;
    const auto& bh = m.blobs[dir == 0 ? 6 : 8].data;
    // Each direction starts from its own zero states and carries nothing over from the other.
    std::vector<double> h(plane, 0.0), c(plane, 0.0);
    for (int s = 0; s < N; ++s) {
      // The reverse pass takes N = 4 frames in the order 3, 2, 1, 0.
      const int j = dir == 0 ? s : N - 1 - s;
      const std::vector<double> frame(x.begin() + (size_t)j * m.C * H * W,
                                      x.begin() + (size_t)(j + 1) * m.C * H * W);
      const auto gx = conv(frame, m.C, H, W, m.blobs[0].data, 4 * K, m.k, m.p);
      const auto gh = conv(h, K, H, W, wh, 4 * K, m.k, m.p);
      for (size_t q = 0; q < plane; ++q) {
        double a[4];
        for (int g = 0; g < 4; ++g) {
          const size_t e = g * plane + q;
          // e / (H * W) is the gate channel, giving one bias per channel. With K = 2 and a 3x3
          // map, gate 1 and q = 10 give e = 28 and channel 3.
          a[g] = gx[e] + gh[e] + bh[e / (H * W)];
        }
        // The new cell is needed for h, so it is written first. gh already holds the old state's
        // share, so updating h in place does not disturb later positions.
        c[q] = sig(a[1]) * c[q] + sig(a[0]) * std::tanh(a[3]);
        h[q] = sig(a[2]) * std::tanh(c[q]);
        // Results are stored by frame j and not by step, so both directions of one frame lie side
        // by side.
        out[(size_t)j * 2 * plane + dir * plane + q] = h[q];
      }
    }
  }
  return out;
}

// The net lends its convolution work space to the context; so does the test.
struct WorkSpace {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
  void lend(Layer& l) {
    // Only the address is handed over, so the buffer has to live through every run that follows.
    l.ctx->h->cudnn_handle.cudnn_mem = bytes.data();
    l.ctx->h->cudnn_handle.cudnn_mem_size = bytes.size();
  }
};

std::string hyper(int bidi, int K, int k, int p) {
  return "bidirectional:" + std::to_string(bidi) + ",num_output:" + std::to_string(K) +
         ",kernel_size:" + std::to_string(k) + ",pad:" + std::to_string(p);
}

TEST(ConvLstmLayer, MatchesDoubleReference) {
  const struct {
    int bidi, N, C, K, k, H, W;
  } cases[] = {
      {1, 1, 2, 3, 3, 4, 5},  // one frame through both passes
      {1, 2, 2, 2, 3, 3, 3},  // the reverse pass carries frame 1's cell into frame 0
      {1, 4, 3, 2, 3, 5, 4},
      {0, 3, 2, 3, 1, 4, 4},  // forward only, 1 x 1 kernels
      {1, 3, 1, 2, 5, 6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bidi " + std::to_string(c.bidi) + " N " + std::to_string(c.N) + " k " +
                 std::to_string(c.k));
    // The weight seed depends on N and k, so the cases do not share their weights.
    const Model m = model_of(c.C, c.K, c.k, c.N * 5 + c.k);
    Layer l;
    ASSERT_EQ(l.model("ConvLSTM", hyper(c.bidi, c.K, c.k, m.p), 1, 1, 0, param_bytes(m.blobs)), 1);
    const auto xv = values((int64_t)c.N * c.C * c.H * c.W, 7, 1.5f);
    Blob x = Blob::floats({c.N, c.C, c.H, c.W}, xv);
    ASSERT_EQ(l.create({&x.b}), 1);
    WorkSpace ws;
    ws.lend(l);
    // The channel count is 2K whether or not the reverse pass runs.
    EXPECT_EQ(l.out().shape[1], 2 * c.K);
    ASSERT_EQ(l.run(), 1);
    const auto got = direct_rig::floats_of(l.out());
    const auto want = reference(m, c.bidi != 0, xv, c.N, c.H, c.W);
    ASSERT_EQ(got.size(), want.size());
    const size_t plane = (size_t)c.K * c.H * c.W;
    for (size_t i = 0; i < got.size(); ++i) {
      // Odd planes belong to the reverse pass. With K = 3 and a 4x4 map, a plane is 48 values, so
      // 48 to 95 are skipped.
      if (c.bidi == 0 && (i / plane) % 2 == 1) continue;  // not written
      EXPECT_NEAR(got[i], want[i], 3e-6) << i;
    }
    // States start from zero on every call.
    ASSERT_EQ(l.run(), 1);
    const auto again = direct_rig::floats_of(l.out());
    for (size_t i = 0; i < got.size(); ++i)
      if (c.bidi != 0 || (i / plane) % 2 == 0) {
        EXPECT_EQ(again[i], got[i]) << i;
      }
  }
}

TEST(ConvLstmLayer, RefusesModelsItCannotRun) {
  const Model good = model_of(2, 2, 3, 1);
  Model wrong_rec = good;
  // The forward recurrent filter becomes 1x1 while kernel_size says 3; its 8 * 2 values keep data
  // and shape in agreement.
  wrong_rec.blobs[5].dims = {8, 2, 1, 1};
  wrong_rec.blobs[5].data.resize(16);
  Model wrong_in = good;
  // The filter expects three input channels, but the frames below have two. Only create can notice
  // this, since the model stage sees no input.
  wrong_in.blobs[0].dims = {8, 3, 3, 3};
  wrong_in.blobs[0].data.resize(8 * 27);
  Model short_bias = good;
  short_bias.blobs[8].dims = {7, 1, 1, 1};
  short_bias.blobs[8].data.resize(7);
  const struct {
    const char* what;
    std::string hyper;
    std::vector<zrk_test::CnnBlob> blobs;
    // Each row names the status of both stages.
    int32_t at_model, at_create;
  } cases[] = {
      {"12 blobs", hyper(1, 2, 3, 1), model_of(2, 2, 3, 1, 12).blobs, (int32_t)0x80000031, 1},
      {"14 blobs", hyper(1, 2, 3, 1), model_of(2, 2, 3, 1, 14).blobs, (int32_t)0x80000031, 1},
      {"missing pad", "bidirectional:1,num_output:2,kernel_size:3", good.blobs,
       (int32_t)0x80000002, 1},
      {"unreadable K", "bidirectional:1,num_output:x,kernel_size:3,pad:1", good.blobs,
       (int32_t)0x80000031, 1},
      {"kernel shrinks the map", hyper(1, 2, 3, 0), good.blobs, 1, (int32_t)0x80000031},
      {"recurrent kernel shrinks", hyper(1, 2, 3, 1), wrong_rec.blobs, 1, (int32_t)0x80000031},
      {"input filter channels", hyper(1, 2, 3, 1), wrong_in.blobs, 1, (int32_t)0x80000031},
      {"reverse bias", hyper(1, 2, 3, 1), short_bias.blobs, 1, (int32_t)0x80000031},
      {"K the filters lack", hyper(1, 3, 3, 1), good.blobs, 1, (int32_t)0x80000031},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("ConvLSTM", c.hyper, 1, 1, 0, param_bytes(c.blobs)), c.at_model);
    // A row refused at the model stage ends here, so its at_create value is never looked at.
    if (c.at_model != 1) continue;
    Blob x = Blob::floats({2, 2, 4, 4}, values(64, 3));
    EXPECT_EQ(l.create({&x.b}), c.at_create);
  }
}

TEST(ConvLstmLayer, RefusesInputsItCannotServe) {
  const Model m = model_of(2, 2, 3, 1);
  Blob x = Blob::floats({2, 2, 4, 4}, values(64, 3));
  {
    Layer l;
    ASSERT_EQ(l.model("ConvLSTM", hyper(1, 2, 3, 1), 1, 1, 0, param_bytes(m.blobs)), 1);
    // This has the same 64 values as x but in one dimension, so the rank is what gets refused.
    Blob flat = Blob::floats({64}, values(64, 3));
    EXPECT_EQ(l.create({&flat.b}), (int32_t)0x80000031);
    // The same layer tries create again after each refusal, this time with two outputs for one
    // input.
    EXPECT_EQ(l.create({&x.b}, 2), (int32_t)0x80000031);
    Blob half = Blob::floats({2, 2, 4, 4}, values(64, 3), CNN_DT_FLT16);
    EXPECT_EQ(l.create({&half.b}), (int32_t)0x86004E21);
  }
  {  // more frames, or larger maps, than the buffers were carved for
    Layer l;
    ASSERT_EQ(l.model("ConvLSTM", hyper(1, 2, 3, 1), 1, 1, 0, param_bytes(m.blobs)), 1);
    ASSERT_EQ(l.create({&x.b}), 1);
    WorkSpace ws;
    ws.lend(l);
    Blob more = Blob::floats({3, 2, 4, 4}, values(96, 3));
    // The input is swapped without another create, so the run has to compare the new shape with
    // the sizes its buffers were made for: two frames of 4x4.
    l.layer.input_blobs[0] = &more.b;
    EXPECT_EQ(l.run(), (int32_t)0x80000031);
    // This holds 64 values, exactly as many as x, so a check on the total alone would let the
    // larger map through.
    Blob wider = Blob::floats({1, 2, 4, 8}, values(64, 3));
    l.layer.input_blobs[0] = &wider.b;
    EXPECT_EQ(l.run(), (int32_t)0x80000031);
    // One frame fits into the buffers made for two. It also shows that the layer still runs after
    // the two refusals.
    Blob fewer = Blob::floats({1, 2, 4, 4}, values(32, 3));
    l.layer.input_blobs[0] = &fewer.b;
    EXPECT_EQ(l.run(), 1);
  }
  {  // a convolution that fails ends the forward with its status
    Layer l;
    ASSERT_EQ(l.model("ConvLSTM", hyper(1, 2, 3, 1), 1, 1, 0, param_bytes(m.blobs)), 1);
    ASSERT_EQ(l.create({&x.b}), 1);
    EXPECT_EQ(l.run(), (int32_t)0x80000003);  // no work space lent
  }
}

}  // namespace
