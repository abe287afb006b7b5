#include "testkit/cnn_flaw_net.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

namespace zrk_test {
namespace {

struct Planes {
  int32_t n, c, h, w;
  std::vector<double> v;
  double& at(int32_t b, int32_t ch, int32_t y, int32_t x) {
    return v[(((size_t)b * c + ch) * h + y) * w + x];
  }
  double get(int32_t b, int32_t ch, int32_t y, int32_t x) const {
    return v[(((size_t)b * c + ch) * h + y) * w + x];
  }
};

std::vector<float> seeded(std::mt19937& g, size_t n, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

// 3 x 3, pad 1, stride 1.
Planes conv3(const Planes& x, const std::vector<float>& w, const std::vector<float>& b, int32_t k) {
  Planes y{x.n, k, x.h, x.w, std::vector<double>((size_t)x.n * k * x.h * x.w)};
  for (int32_t n = 0; n < x.n; ++n)
    for (int32_t o = 0; o < k; ++o)
      for (int32_t i = 0; i < x.h; ++i)
        for (int32_t j = 0; j < x.w; ++j) {
          double s = b[o];
          for (int32_t c = 0; c < x.c; ++c)
            for (int32_t a = 0; a < 3; ++a)
              for (int32_t e = 0; e < 3; ++e) {
                const int32_t yy = i + a - 1, xx = j + e - 1;
                if (yy < 0 || yy >= x.h || xx < 0 || xx >= x.w) continue;
                s += x.get(n, c, yy, xx) * w[(((size_t)o * x.c + c) * 3 + a) * 3 + e];
              }
          y.at(n, o, i, j) = s;
        }
  return y;
}

// One input image: all shifts of the grid at interval 1 (phase order), else
// plain max pooling.
Planes pool(const Planes& x, int32_t k, int32_t s, int32_t interval) {
  const int32_t ph = (int32_t)std::ceil((double)(x.h - k) / s) + 1;
  const int32_t pw = (int32_t)std::ceil((double)(x.w - k) / s) + 1;
  const int32_t phases = interval == 1 ? s * s : 1;
  Planes y{phases, x.c, ph, pw, std::vector<double>((size_t)phases * x.c * ph * pw)};
  for (int32_t p = 0; p < phases; ++p)
    for (int32_t c = 0; c < x.c; ++c)
      for (int32_t i = 0; i < ph; ++i)
        for (int32_t j = 0; j < pw; ++j) {
          double best = -DBL_MAX;
          for (int32_t a = 0; a < k; ++a)
            for (int32_t e = 0; e < k; ++e) {
              const int32_t yy = p / s + i * s + a, xx = p % s + j * s + e;
              if (yy < x.h && xx < x.w) best = std::max(best, x.get(0, c, yy, xx));
            }
          y.at(p, c, i, j) = best == -DBL_MAX ? 0.0 : best;
        }
  return y;
}

}  // namespace

FlawNet cnn_flaw_net(const FlawNetShape& s) {
  FlawNet net;
  net.shape = s;
  std::mt19937 g(s.seed);
  net.conv1_w = seeded(g, (size_t)s.c1 * s.c * 9, 0.02f);
  net.conv1_b = seeded(g, (size_t)s.c1, 0.5f);
  net.conv2_w = seeded(g, (size_t)s.c2 * s.c1 * 9, 0.3f);
  net.conv2_b = seeded(g, (size_t)s.c2, 0.5f);
  const int32_t K = s.c2 * s.window * s.window;
  net.fc_w = seeded(g, (size_t)s.fc_out * K, 0.3f);
  net.fc_b = seeded(g, (size_t)s.fc_out, 0.5f);
  net.deconv_w = seeded(g, (size_t)s.fc_out * s.classes * s.cell * s.cell, 0.5f);
  net.deconv_b = seeded(g, (size_t)s.classes, 0.5f);

  CnnModel& m = net.model;
  m.input_num = 1;
  m.input_shapes = {{1, s.c, s.h, s.w}};
  auto layer = [](const std::string& name, const std::string& type, const std::string& bottom,
                  const std::string& text, std::vector<CnnBlob> blobs) {
    CnnLayer l;
    l.name = name;
    l.type = type;
    l.hyper = text;
    l.blobs = std::move(blobs);
    l.bottoms = {bottom};
    l.tops = {name};
    return l;
  };
  const std::string conv = ",kernel_size:3,pad:1";
  m.layers = {
      cnn_input_layer({"data"}),
      layer("conv1", "Convolution", "data", "num_output:" + std::to_string(s.c1) + conv,
            {{{s.c1, s.c, 3, 3}, net.conv1_w}, {{s.c1, 1, 1, 1}, net.conv1_b}}),
      layer("pool", "ASI_Pooling", "conv1",
            "pool:MAX,kernel_size:" + std::to_string(s.pool_kernel) +
                ",stride:" + std::to_string(s.pool_stride) + ",sample_interval:" +
                std::to_string(s.pool_interval) + ",patch_size:" + std::to_string(s.patch_size),
            {}),
      layer("conv2", "Convolution", "pool", "num_output:" + std::to_string(s.c2) + conv,
            {{{s.c2, s.c1, 3, 3}, net.conv2_w}, {{s.c2, 1, 1, 1}, net.conv2_b}}),
      layer("fc", "ASI_InnerProduct", "conv2",
            "num_output:" + std::to_string(s.fc_out) +
                ",layer_index:1,sample_interval:" + std::to_string(s.fc_interval),
            {{{s.fc_out, K, 1, 1}, net.fc_w}, {{s.fc_out, 1, 1, 1}, net.fc_b}}),
      layer("deconv", "Deconvolution", "fc",
            "num_output:" + std::to_string(s.classes) + ",kernel_size:" + std::to_string(s.cell) +
                ",stride:" + std::to_string(s.cell),
            {{{s.fc_out, s.classes, s.cell, s.cell}, net.deconv_w},
             {{s.classes, 1, 1, 1}, net.deconv_b}}),
  };
  return net;
}

FlawNetOutput FlawNet::reference(const std::vector<float>& input, int32_t pool_interval,
                                 int32_t fc_interval) const {
  const FlawNetShape& s = shape;
  Planes x{1, s.c, s.h, s.w, std::vector<double>(input.begin(), input.end())};
  const Planes a = conv3(x, conv1_w, conv1_b, s.c1);
  const Planes p = pool(a, s.pool_kernel, s.pool_stride, pool_interval);
  const Planes b = conv3(p, conv2_w, conv2_b, s.c2);
  const int32_t e = s.window, st = fc_interval;
  const int32_t wh = (b.h - e) / st + 1, ww = (b.w - e) / st + 1;
  FlawNetOutput out;
  out.shape = {b.n * wh * ww, s.classes, s.cell, s.cell};
  for (int32_t n = 0; n < b.n; ++n)
    for (int32_t wy = 0; wy < wh; ++wy)
      for (int32_t wx = 0; wx < ww; ++wx) {
        std::vector<double> f(s.fc_out);
        for (int32_t o = 0; o < s.fc_out; ++o) {
          double v = fc_b[o];
          size_t k = 0;
          for (int32_t c = 0; c < s.c2; ++c)
            for (int32_t ky = 0; ky < e; ++ky)
              for (int32_t kx = 0; kx < e; ++kx, ++k)
                v += b.get(n, c, wy * st + ky, wx * st + kx) * fc_w[(size_t)o * s.c2 * e * e + k];
          f[o] = v;
        }
        for (int32_t c = 0; c < s.classes; ++c)
          for (int32_t q = 0; q < s.cell * s.cell; ++q) {
            double v = deconv_b[c];
            for (int32_t i = 0; i < s.fc_out; ++i)
              v += f[i] * deconv_w[((size_t)i * s.classes + c) * s.cell * s.cell + q];
            out.values.push_back(v);
          }
      }
  return out;
}

}  // namespace zrk_test

namespace zrk_test {

CnnModel cnn_flaw_pointwise_net(int32_t c, int32_t h, int32_t w,
                                const std::vector<std::vector<float>>& weights,
                                const std::vector<float>& biases) {
  const int32_t k = (int32_t)weights.size();
  CnnModel m;
  m.input_num = 1;
  m.input_shapes = {{1, c, h, w}};
  std::vector<float> wv;
  for (const auto& row : weights)
    for (int32_t i = 0; i < c; ++i) wv.push_back(i < (int32_t)row.size() ? row[i] : 0.0f);
  CnnLayer conv;
  conv.name = "map";
  conv.type = "Convolution";
  conv.hyper = "num_output:" + std::to_string(k) + ",kernel_size:1";
  conv.blobs = {{{k, c, 1, 1}, wv}, {{k, 1, 1, 1}, biases}};
  conv.bottoms = {"data"};
  conv.tops = {"map"};
  m.layers = {cnn_input_layer({"data"}), conv};
  return m;
}

}  // namespace zrk_test

namespace zrk_test {

CnnModel cnn_flaw_grid_net(int32_t c, int32_t h, int32_t w, int32_t patch_size) {
  const int32_t q = patch_size - patch_size / 2 + 1, K = c * q * q;
  std::vector<float> weights((size_t)2 * K, 0.0f);
  for (int32_t i = 0; i < c; ++i)
    weights[(size_t)K + ((size_t)i * q + q - 1) * q + q - 1] = 1.0f / (255.0f * (float)c);
  CnnModel m;
  m.input_num = 1;
  m.input_shapes = {{1, c, h, w}};
  CnnLayer pool;
  pool.name = "pool";
  pool.type = "ASI_Pooling";
  pool.hyper = "pool:MAX,kernel_size:1,stride:1,sample_interval:2,patch_size:" +
               std::to_string(patch_size);
  pool.bottoms = {"data"};
  pool.tops = {"pool"};
  CnnLayer fc;
  fc.name = "fc";
  fc.type = "ASI_InnerProduct";
  fc.hyper = "num_output:2,layer_index:1,sample_interval:2";
  fc.blobs = {{{2, K, 1, 1}, weights}, {{2, 1, 1, 1}, {0.0f, 0.5f / 255.0f}}};
  fc.bottoms = {"pool"};
  fc.tops = {"fc"};
  m.layers = {cnn_input_layer({"data"}), pool, fc};
  return m;
}

}  // namespace zrk_test
