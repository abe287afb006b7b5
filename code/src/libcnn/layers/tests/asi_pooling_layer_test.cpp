// ASI_Pooling against double references of its rules: max pooling over all
// shifts of the grid with the tile reorder, plain max pooling per image,
// window means; the layer configuration changing the output batch; the
// refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/tests/asi_config_record.h"
#include "libcnn/layers/tests/conv_test_util.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

struct MaxCase {
  int32_t n, c, h, w, k, s, pad, interval;
  float lo, hi;  // input range
};

std::string text_of(const MaxCase& m) {
  return "pool:MAX,kernel_size:" + std::to_string(m.k) + ",stride:" + std::to_string(m.s) +
         ",pad:" + std::to_string(m.pad) + ",sample_interval:" + std::to_string(m.interval);
}

int32_t pooled(int32_t in, int32_t pad, int32_t k, int32_t s) {
  int32_t p = (int32_t)std::ceil((double)(in + 2 * pad - k) / s) + 1;
  if (pad != 0 && (p - 1) * s >= in + pad) --p;
  return p;
}

// Output image j of the all-shift mode is phase (row q, column d) of tile
// (a, e) of an s x s batch; without all shifts image j pools image j.
std::vector<float> max_reference(const MaxCase& m, const std::vector<float>& x, int32_t* out_n) {
  const int32_t PH = pooled(m.h, m.pad, m.k, m.s), PW = pooled(m.w, m.pad, m.k, m.s);
  const bool shifts = m.interval == 1;
  const int32_t side = (int32_t)std::lround(std::sqrt((double)m.n));
  *out_n = shifts ? m.n * m.s * m.s : m.n;
  std::vector<float> y;
  for (int32_t j = 0; j < *out_n; ++j) {
    int32_t b = j, row = 0, col = 0;
    if (shifts) {
      const int32_t e = j % side, d = (j / side) % m.s, a = (j / (side * m.s)) % side;
      const int32_t q = j / (side * m.s * side);
      b = a * side + e;
      row = q;
      col = d;
    }
    for (int32_t c = 0; c < m.c; ++c)
      for (int32_t py = 0; py < PH; ++py)
        for (int32_t px = 0; px < PW; ++px) {
          double best = -DBL_MAX;
          bool any = false;
          for (int32_t dy = 0; dy < m.k; ++dy)
            for (int32_t dx = 0; dx < m.k; ++dx) {
              const int32_t yy = row + py * m.s - m.pad + dy, xx = col + px * m.s - m.pad + dx;
              if (yy < 0 || yy >= m.h || xx < 0 || xx >= m.w) continue;
              best = std::max(best, (double)x[(((size_t)b * m.c + c) * m.h + yy) * m.w + xx]);
              any = true;
            }
          y.push_back(any ? (float)best : 0.0f);
        }
  }
  return y;
}

TEST(AsiPoolingMax, PhasesAndTileReorder) {
  const MaxCase cases[] = {
      {1, 3, 8, 8, 2, 2, 0, 0, -1, 1},   // plain: 1 x 3 x 4 x 4
      {1, 3, 8, 8, 2, 2, 0, 1, -1, 1},   // four phases of one image, in phase order
      {4, 3, 7, 6, 3, 2, 1, 1, -1, 1},   // 2 x 2 tiles: phase rows, tile rows, ...
      {9, 1, 5, 5, 2, 3, 0, 1, -1, 1},   // 3 x 3 tiles, 9 phases
      {2, 3, 5, 5, 3, 2, 1, 0, -1, 1},   // a batch without all shifts: each image its own
      {1, 3, 8, 8, 3, 2, 1, 0, -1, 1},   // pad 1: 5 x 5 stays 5 x 5
      {1, 2, 4, 4, 1, 2, 1, 1, -3, -1},  // windows wholly in the padding give 0
  };
  for (const MaxCase& m : cases) {
    SCOPED_TRACE(text_of(m) + " n " + std::to_string(m.n));
    const auto x = conv_test::seeded((size_t)m.n * m.c * m.h * m.w, 21, m.lo, m.hi);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ASI_Pooling", text_of(m)), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({m.n, m.c, m.h, m.w}, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    int32_t out_n = 0;
    const auto want = max_reference(m, x, &out_n);
    EXPECT_EQ(l.out().shape[0], out_n);
    EXPECT_EQ(l.out().shape[2], pooled(m.h, m.pad, m.k, m.s));
    EXPECT_EQ(direct_rig::floats_of(l.out()), want);
  }
}

TEST(AsiPoolingGav, WindowMeansAndCopy) {
  struct Case {
    int32_t n, c, h, w, k, interval;
  };
  const Case cases[] = {{1, 3, 8, 8, 4, 2}, {2, 5, 7, 9, 3, 3}, {1, 2, 4, 4, 4, 1}};
  for (const Case& g : cases) {
    SCOPED_TRACE("k " + std::to_string(g.k) + " interval " + std::to_string(g.interval));
    const auto x = conv_test::seeded((size_t)g.n * g.c * g.h * g.w, 22);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ASI_Pooling", "pool:gav,layer_index:1,kernel_size:" + std::to_string(g.k) +
                                         ",sample_interval:" + std::to_string(g.interval)),
              1);
    direct_rig::Blob in = direct_rig::Blob::floats({g.n, g.c, g.h, g.w}, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const int32_t wh = (g.h - g.k) / g.interval + 1, ww = (g.w - g.k) / g.interval + 1;
    ASSERT_EQ(l.out().shape[0], g.n * wh * ww);
    ASSERT_EQ(l.out().shape[1], g.c);
    ASSERT_EQ(l.out().shape[2], 1);
    const auto got = direct_rig::floats_of(l.out());
    for (int32_t b = 0; b < g.n; ++b)
      for (int32_t wy = 0; wy < wh; ++wy)
        for (int32_t wx = 0; wx < ww; ++wx)
          for (int32_t c = 0; c < g.c; ++c) {
            double sum = 0;
            for (int32_t dy = 0; dy < g.k; ++dy)
              for (int32_t dx = 0; dx < g.k; ++dx)
                sum += x[(((size_t)b * g.c + c) * g.h + wy * g.interval + dy) * g.w +
                         wx * g.interval + dx];
            const size_t at = (((size_t)b * wh + wy) * ww + wx) * g.c + c;
            ASSERT_NEAR(got[at], sum / (g.k * g.k), 1e-5) << "window " << wy << "," << wx;
          }
  }
  // Without the windowed form the values pass as they lie, one image per pixel.
  const auto x = conv_test::seeded(2 * 3 * 4 * 5, 23);
  direct_rig::Layer plain;
  ASSERT_EQ(plain.model("ASI_Pooling", "pool:GAV,kernel_size:2"), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({2, 3, 4, 5}, x);
  ASSERT_EQ(plain.create({&in.b}), 1);
  ASSERT_EQ(plain.run(), 1);
  EXPECT_EQ(plain.out().shape[0], 40);
  EXPECT_EQ(plain.out().shape[1], 3);
  EXPECT_EQ(direct_rig::floats_of(plain.out()), x);
}

using asi_test::Record;

TEST(AsiPoolingConfig, SetThenReshapeChangesTheBatch) {
  const MaxCase m{1, 3, 8, 8, 2, 2, 0, 1, -1, 1};
  const auto x = conv_test::seeded(3 * 64, 24);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("ASI_Pooling", text_of(m) + ",patch_size:17"), 1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 8, 8}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[0], 4);
  Record rec;
  ASSERT_EQ(l.reg->set_config(l.priv, &l.layer, 0, rec.set(2)), 1);
  ASSERT_EQ(l.run(), 1);
  MaxCase plain = m;
  plain.interval = 2;
  int32_t n = 0;
  EXPECT_EQ(l.out().shape[0], 1);
  EXPECT_EQ(direct_rig::floats_of(l.out()), max_reference(plain, x, &n));
  ASSERT_EQ(l.reg->get_config(l.priv, &l.layer, 0, rec.cells.data()), 1);
  EXPECT_EQ(rec.cells[602], 4);
  EXPECT_EQ(rec.cells[402], 4);
  EXPECT_EQ(rec.cells[802], 0);
  EXPECT_EQ(rec.cells[1002], 17);
  EXPECT_EQ(rec.cells[1003], 17);
  // Back to all shifts: the buffers carved at creation hold it again.
  ASSERT_EQ(l.reg->set_config(l.priv, &l.layer, 0, rec.set(1)), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[0], 4);

  // Created without all shifts, the larger batch does not fit and is refused.
  direct_rig::Layer small;
  ASSERT_EQ(small.model("ASI_Pooling", "kernel_size:2,stride:2"), 1);
  ASSERT_EQ(small.create({&in.b}), 1);
  ASSERT_EQ(small.reg->set_config(small.priv, &small.layer, 0, rec.set(1)), 1);
  EXPECT_EQ(small.run(), kModelErr);

  // Window means: a larger step, fewer windows, and the counts reported.
  direct_rig::Layer gav;
  ASSERT_EQ(gav.model("ASI_Pooling", "pool:gav,layer_index:1,kernel_size:4,sample_interval:2"), 1);
  ASSERT_EQ(gav.create({&in.b}), 1);
  EXPECT_EQ(gav.out().shape[0], 9);
  ASSERT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 0, rec.set(4)), 1);
  ASSERT_EQ(gav.run(), 1);
  EXPECT_EQ(gav.out().shape[0], 4);
  ASSERT_EQ(gav.reg->get_config(gav.priv, &gav.layer, 0, rec.cells.data()), 1);
  EXPECT_EQ(rec.cells[602], 2);
  EXPECT_EQ(rec.cells[802], 1);
}

TEST(AsiPoolingRefusals, ModelShapesAndForward) {
  const std::vector<float> x(4 * 3 * 64, 0.25f);
  struct Case {
    const char* why;
    std::string text;
    std::vector<int32_t> shape;
    int32_t dtype, format;
    int32_t model, create, forward;
  };
  const int32_t F = CNN_DT_FLT32, ZIP = CNN_FORMAT_NCHW_ZIP, PAD = CNN_FORMAT_NCHW_PAD;
  const std::vector<int32_t> one = {1, 3, 8, 8};
  // clang-format off
  const Case cases[] = {
      {"no kernel", "stride:2", one, F, 0, kModelErr, 0, 0},
      {"unknown pool word", "pool:min,kernel_size:2", one, F, 0, kModelErr, 0, 0},
      {"more than 64 phases", "kernel_size:2,stride:9", one, F, 0, kModelErr, 0, 0},
      {"stride 0", "kernel_size:2,stride:0", one, F, 0, kModelErr, 0, 0},
      {"unreadable interval", "kernel_size:2,sample_interval:x", one, F, 0, kModelErr, 0, 0},
      {"batch of 2, all shifts", "kernel_size:2,stride:2,sample_interval:1", {2, 3, 8, 8}, F, 0,
       1, kModelErr, 0},
      {"window step 0", "pool:gav,layer_index:1,kernel_size:2", one, F, 0, 1, kModelErr, 0},
      {"window over the input", "pool:gav,layer_index:1,kernel_size:9,sample_interval:1", one, F,
       0, 1, kModelErr, 0},
      {"three dimensions", "kernel_size:2", {3, 8, 8}, F, 0, 1, kModelErr, 0},
      // No road runs them: refused as soon as their facts are known, with
      // the status the forward gives.
      {"average pooling", "pool:AVE,kernel_size:2", one, F, 0, kBadArg, 0, 0},
      {"fp16", "kernel_size:2", one, CNN_DT_FLT16, 0, 1, kBadArg, 0},
      {"int8", "kernel_size:2", one, CNN_DT_INT8, 0, 1, kNotSupport, 0},
      {"zipped", "kernel_size:2", one, F, ZIP, 1, kBadArg, 0},
      {"padded layout", "kernel_size:2", one, F, PAD, 1, kNotSupport, 0},
      {"padded layout, global average", "pool:gav,kernel_size:2", one, F, PAD, 1, kNotSupport, 0},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ASI_Pooling", k.text), k.model == 0 ? 1 : k.model);
    if (k.model != 0) continue;
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x, k.dtype);
    in.b.format = k.format;
    ASSERT_EQ(l.create({&in.b}), k.create);
    if (k.create == 1) {
      EXPECT_EQ(l.run(), k.forward);
    } else if (k.create != kModelErr) {
      // The forward keeps the same guard for an input changed behind it.
      direct_rig::Blob fine = direct_rig::Blob::floats(k.shape, x);
      ASSERT_EQ(l.create({&fine.b}), 1);
      fine.b.type = k.dtype;
      fine.b.format = k.format;
      EXPECT_EQ(l.forward(), k.create);
    }
  }
}

TEST(AsiPoolingRefusals, Configuration) {
  const std::vector<float> x(3 * 64, 0.25f);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 8, 8}, x);
  Record rec;
  // An average model, which has no road, is refused before any configuration.
  direct_rig::Layer ave;
  EXPECT_EQ(ave.model("ASI_Pooling", "pool:ave,kernel_size:2"), kBadArg);
  direct_rig::Layer gav;
  ASSERT_EQ(gav.model("ASI_Pooling", "pool:gav,layer_index:1,kernel_size:2,sample_interval:2"), 1);
  ASSERT_EQ(gav.create({&in.b}), 1);
  EXPECT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 0, rec.set(0)), kBadArg);
  EXPECT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 0, rec.set(-2)), kBadArg);
  EXPECT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 0, nullptr), kNullPtr);
  EXPECT_EQ(gav.reg->get_config(gav.priv, &gav.layer, 0, nullptr), kNullPtr);
  rec.cells[1] = 200;
  EXPECT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 0, rec.cells.data()), kBadArg);
  // Other codes are not this layer's: nothing changes.
  EXPECT_EQ(gav.reg->set_config(gav.priv, &gav.layer, 3, rec.set(0)), 1);
  ASSERT_EQ(gav.run(), 1);
  EXPECT_EQ(gav.out().shape[0], 16);
}

}  // namespace
