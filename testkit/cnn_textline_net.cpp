/*
 * Builds a small convolution, LSTM and attention-decoder model from seeded random weights, and
 * computes the same network's decoder output in plain double arithmetic as a reference.
 * cnn_textline_net draws one set of flat weight vectors into the TextlineNet and copies them into
 * the layer blobs; reference() reads the shape and those vectors, not the model. Both rely on the
 * same index order inside each vector, so a layout change in one needs the matching change in the
 * other.
 */
#include "testkit/cnn_textline_net.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace zrk_test {
namespace {

using Vec = std::vector<double>;

// Each call advances the shared generator, so the order of calls fixes the weights: an added or
// moved call changes everything drawn after it for the same seed.
std::vector<float> uniform(size_t n, std::mt19937& rng, float bound) {
  std::uniform_real_distribution<float> u(-bound, bound);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

CnnLayer layer(const std::string& name, const std::string& type, const std::string& bottom,
               const std::string& hyper) {
  return cnn_chain_layer(name, type, bottom, hyper);
}

CnnBlob flat(const std::vector<float>& v) { return {{(int32_t)v.size(), 1, 1, 1}, v}; }

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// (c, h, w) through a 3 x 3 convolution (pad 1) and a ReLU into (k, h, w).
Vec conv_relu(const Vec& in, int c, int h, int w, const std::vector<float>& wt,
              const std::vector<float>& b, int k) {
  Vec out((size_t)k * h * w);
  for (int o = 0; o < k; ++o)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = b[o];
        for (int ci = 0; ci < c; ++ci)
          for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) {
              const int yy = y + dy - 1, xx = x + dx - 1;
              // Skipping neighbours outside the image equals zero padding of one pixel and keeps
              // the output at h x w.
              if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
              // Weights run by output channel, input channel, kernel row, kernel column. With c =
              // 6, o = 1, ci = 2, dy = 1, dx = 0 the index is ((1 * 6 + 2) * 3 + 1) * 3 + 0 = 75.
              s +=
                  wt[(((size_t)o * c + ci) * 3 + dy) * 3 + dx] * in[((size_t)ci * h + yy) * w + xx];
            }
        out[((size_t)o * h + y) * w + x] = std::max(s, 0.0);
      }
  return out;
}

// 2 x 2 windows, step 2.
Vec pool(const Vec& in, int c, int h, int w) {
  // Integer halves: with an odd h or w the last row or column falls in no window and is dropped.
  Vec out((size_t)c * (h / 2) * (w / 2));
  for (int ci = 0; ci < c; ++ci)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        double m = -INFINITY;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            m = std::max(m, in[((size_t)ci * h + 2 * y + dy) * w + 2 * x + dx]);
        out[((size_t)ci * (h / 2) + y) * (w / 2) + x] = m;
      }
  return out;
}

// y[r][o] = sum_k x[r][k] w[o][k] (+ bias[o])
Vec fc(const Vec& x, const std::vector<float>& w, const std::vector<float>* bias, int rows, int in,
       int out, size_t w_off = 0) {
  Vec y((size_t)rows * out);
  for (int r = 0; r < rows; ++r)
    for (int o = 0; o < out; ++o) {
      double s = bias ? (*bias)[o] : 0.0;
      // w_off selects one matrix inside a packed vector, which is how the LSTM weights are read
      // without copying.
      for (int k = 0; k < in; ++k) s += x[(size_t)r * in + k] * w[w_off + (size_t)o * in + k];
      y[(size_t)r * out + o] = s;
    }
  return y;
}

// Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow; the
// quotients stay the same. v must not be empty.
Vec softmax(Vec v) {
  const double mx = *std::max_element(v.begin(), v.end());
  double sum = 0;
  for (double& t : v) sum += t = std::exp(t - mx);
  for (double& t : v) t /= sum;
  return v;
}

}  // namespace

// Needs at least two classes, because the end class borrows the output row of class K - 2.
TextlineNet cnn_textline_net(const TextlineNetShape& s) {
  TextlineNet net;
  net.shape = s;
  std::mt19937 rng(s.seed);
  CnnModel& m = net.model;
  m.input_num = 1;
  m.input_shapes = {{1, 1, s.h, s.w}};
  m.scale = s.scale;
  m.layers = {cnn_input_layer({"data"})};
  // Name of the layer the next one reads from; conv moves it on to its own pooling layer, so the
  // order of the conv calls is the order of the chain.
  std::string last = "data";
  auto conv = [&](const std::string& name, int c, int k, std::vector<float>* wt,
                  std::vector<float>* b) {
    *wt = uniform((size_t)k * c * 9, rng, std::sqrt(6.0f / (float)(c * 9)));
    *b = uniform((size_t)k, rng, 0.2f);
    CnnLayer l = layer(name, "Convolution", last,
                       "num_output:" + std::to_string(k) + ",kernel_size:3,stride:1,pad:1,group:1");
    l.blobs = {{{k, c, 3, 3}, *wt}, {{k, 1, 1, 1}, *b}};
    m.layers.push_back(l);
    m.layers.push_back(layer(name + "_relu", "ReLU", name, ""));
    m.layers.push_back(
        layer(name + "_pool", "Pooling", name + "_relu", "kernel_size:2,stride:2,pool:max"));
    last = name + "_pool";
  };
  conv("conv1", 1, s.c1, &net.conv1_w, &net.conv1_b);
  conv("conv2", s.c1, s.c2, &net.conv2_w, &net.conv2_b);
  // (1, c2, 1, T) -> (T, 1, c2, 1): time-major.
  m.layers.push_back(layer("permute", "Permute", last, "order:3 0 1 2"));
  const int Hd = s.hidden, I = s.c2;
  net.lstm = uniform((size_t)2 * 4 * Hd * (I + Hd), rng, 0.6f);
  CnnLayer rnn = layer(
      "lstm", "Curnn", "permute",
      "bidirectional:1,dropout:0,hidden_states:" + std::to_string(Hd) + ",mode:2,num_layers:1");
  rnn.blobs = {flat(net.lstm)};
  m.layers.push_back(rnn);
  const int H = 2 * Hd, K = s.classes, E = s.embed;
  // In order: memory projection and bias, query projection, attention vector, context gates and
  // bias, embedding table, embedding gates, recurrent gates, output layer. reference() uses them
  // by these positions as B[0] to B[9].
  const size_t sizes[10] = {(size_t)H * H,     (size_t)H,     (size_t)H * H, (size_t)H,
                            (size_t)4 * H * H, (size_t)4 * H, (size_t)K * E, (size_t)4 * H * E,
                            (size_t)4 * H * H, (size_t)K * H};
  for (size_t n : sizes) net.decoder.push_back(uniform(n, rng, 0.7f));
  // The end class follows class K - 2, end_bias times as strongly: where that
  // class is likely the end class is likelier still.
  for (int k = 0; k < H; ++k)
    net.decoder[9][(size_t)(K - 1) * H + k] += s.end_bias * net.decoder[9][(size_t)(K - 2) * H + k];
  CnnLayer dec =
      layer("decoder", "RNNDecWT", "lstm",
            "bos:" + std::to_string(s.bos) + ",embed_input_dim:" + std::to_string(K) +
                ",embed_num_output:" + std::to_string(E) + ",num_output:" + std::to_string(H));
  dec.tops = {"symbols", "glimpses"};
  // Copied only after the end class row was changed above, so the model and reference() hold the
  // same values.
  for (const auto& b : net.decoder) dec.blobs.push_back(flat(b));
  m.layers.push_back(dec);
  return net;
}

std::vector<double> TextlineNet::reference(const uint8_t* image) const {
  const TextlineNetShape& s = shape;
  Vec x((size_t)s.h * s.w);
  // The product is taken in float and then widened, so the input carries single-precision
  // rounding.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (double)((float)image[i] * s.scale);
  Vec a = pool(conv_relu(x, 1, s.h, s.w, conv1_w, conv1_b, s.c1), s.c1, s.h, s.w);
  a = pool(conv_relu(a, s.c1, s.h / 2, s.w / 2, conv2_w, conv2_b, s.c2), s.c2, s.h / 2, s.w / 2);
  const int T = steps(), I = s.c2, Hd = s.hidden, H = width(), K = s.classes, E = s.embed;
  // Sequence t is column t of the one remaining row.
  Vec X((size_t)T * H, 0.0);
  for (int d = 0; d < 2; ++d) {
    // rec is where this direction's recurrent matrix starts, behind its input matrix. With the
    // default shape direction 1 has base 192 and rec 320.
    const size_t base = (size_t)d * 4 * Hd * (I + Hd), rec = base + (size_t)4 * Hd * I;
    Vec h(Hd, 0.0), c(Hd, 0.0);
    for (int q = 0; q < T; ++q) {
      const int t = d == 0 ? q : T - 1 - q;
      Vec xt(I);
      for (int k = 0; k < I; ++k) xt[k] = a[(size_t)k * T + t];
      const Vec gx = fc(xt, lstm, nullptr, 1, I, 4 * Hd, base);
      const Vec gh = fc(h, lstm, nullptr, 1, Hd, 4 * Hd, rec);
      for (int j = 0; j < Hd; ++j) {
        auto z = [&](int g) { return gx[(size_t)g * Hd + j] + gh[(size_t)g * Hd + j]; };
        c[j] = sig(z(1)) * c[j] + sig(z(0)) * std::tanh(z(2));  // gates i, f, g, o
        h[j] = sig(z(3)) * std::tanh(c[j]);
      }
      // Stored under t, not q, so both directions' states for one column share a row: forward in
      // the first Hd places, backward in the rest.
      for (int j = 0; j < Hd; ++j) X[(size_t)t * H + d * Hd + j] = h[j];
    }
  }
  // The decoder, one sequence: gates i, f, o, g.
  const auto& B = decoder;
  const Vec P = fc(X, B[0], &B[1], T, H, H);
  Vec h(H, 0.0), c(H, 0.0);
  std::vector<int> sym((size_t)5 * K, 0);
  Vec score((size_t)5 * K, 0.0);
  sym[0] = s.bos;
  for (int i = 0; i < K; ++i) {
    // Row 0 of sym doubles as the decoder's input: sym[i] holds the previous step's best class
    // until this step overwrites it.
    if (sym[i] == K - 1) break;
    const Vec q = fc(h, B[2], nullptr, 1, H, H);
    Vec e(T);
    for (int t = 0; t < T; ++t) {
      double v = 0;
      for (int k = 0; k < H; ++k) v += std::tanh(P[(size_t)t * H + k] + q[k]) * B[3][k];
      e[t] = v;
    }
    const Vec w = softmax(e);
    Vec g(H, 0.0);
    for (int t = 0; t < T; ++t)
      for (int k = 0; k < H; ++k) g[k] += w[t] * X[(size_t)t * H + k];
    const Vec gg = fc(g, B[4], &B[5], 1, H, 4 * H);
    const Vec gh = fc(h, B[8], nullptr, 1, H, 4 * H);
    Vec emb(B[6].begin() + (size_t)sym[i] * E, B[6].begin() + (size_t)(sym[i] + 1) * E);
    const Vec ge = fc(emb, B[7], nullptr, 1, E, 4 * H);
    for (int k = 0; k < H; ++k) {
      auto z = [&](int g4) {
        return gh[(size_t)g4 * H + k] + gg[(size_t)g4 * H + k] + ge[(size_t)g4 * H + k];
      };
      // The gate order differs from the encoder's: here 2 is the output gate and 3 the candidate.
      c[k] = sig(z(1)) * c[k] + sig(z(0)) * std::tanh(z(3));
      h[k] = sig(z(2)) * std::tanh(c[k]);
    }
    const Vec p = softmax(fc(h, B[9], nullptr, 1, H, K));
    std::vector<int> order(K);
    for (int k = 0; k < K; ++k) order[k] = k;
    // Stable, so classes of equal probability stay in ascending order.
    std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return p[l] > p[r]; });
    for (int r = 0; r < 5; ++r) {
      sym[(size_t)r * K + i] = r < K ? order[r] : 0;
      score[(size_t)r * K + i] = r < K ? p[order[r]] : -1.0;
    }
    const double p2 = K > 1 ? p[order[1]] : -1.0;
    // Rank 0 reports a margin instead of its probability: 0.6 against 0.2 gives 0.4 / 0.8 = 0.5.
    // The other ranks keep their probabilities.
    score[i] = (p[order[0]] - p2) / (p[order[0]] + p2);
    if (i < K - 1) {
      // Feeds the winner to the next step. If it is the end class the loop stops there, so the end
      // class and its score stand in two neighbouring places.
      sym[i + 1] = sym[i];
      score[i + 1] = score[i];
    }
  }
  // Each rank holds K symbols, then K scores. With K = 6, rank 1 has symbols at 12 to 17 and
  // scores at 18 to 23.
  std::vector<double> out((size_t)10 * K, 0.0);
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < K; ++k) {
      out[(size_t)r * 2 * K + k] = sym[(size_t)r * K + k];
      out[(size_t)r * 2 * K + K + k] = score[(size_t)r * K + k];
    }
  return out;
}

}  // namespace zrk_test
