// Input, kernel and output transforms of every set against the double-precision
// matrix products, and the sets against each other.
#include <cstring>

#include "testkit/guard_buffer.h"
#include "wino_test_util.h"

namespace {

using wino_test::KernelSet;

// Transform values stored with a gap between positions, so that a kernel
// writing outside its 64 positions shows up in the gaps.
constexpr int kGap = 3;  // floats per position in the vector-group buffer
constexpr float kSentinel = 1234.5f;

// Buffer of 64/vw groups, each vw floats followed by kGap sentinels.
struct GroupBuf {
  explicit GroupBuf(int vw) : vw(vw), data((size_t)(64 / vw) * (vw + kGap), kSentinel) {}
  ptrdiff_t stride() const { return (ptrdiff_t)(vw + kGap) * 4; }
  float& at(int p) { return data[(size_t)(p / vw) * (vw + kGap) + p % vw]; }
  bool gaps_intact() const {
    for (size_t g = 0; g < (size_t)(64 / vw); ++g)
      for (int k = 0; k < kGap; ++k)
        if (data[g * (vw + kGap) + vw + k] != kSentinel) return false;
    return true;
  }
  int vw;
  std::vector<float> data;
};

double max_abs(const double* v, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

struct Window {
  int top, left, rows, cols;
};

const Window kWindows[] = {
    {0, 0, 8, 8},  // interior tile
    {1, 1, 7, 7},  // top-left tile of a plane padded by 1
    {0, 7, 8, 1},  // one value per row, in the last column
    {0, 0, 8, 1},  // one value per row, first column
    {3, 2, 1, 5},  // a single row
    {1, 0, 2, 3},  // bottom-right corner of a small plane
    {0, 0, 5, 8},  // bottom tile row
    {2, 4, 6, 4},
};

// The window's source values sit in a plane of NaN, and the last value of the
// window is the last float before a guard page: reading any value outside the
// window either faults or turns the result into NaN.
TEST(WinoInputTransform, MatchesMatrixProductForEveryWindowAndSet) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto input = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT);
    ASSERT_EQ(input, wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT_B));
    for (const Window& w : kWindows) {
      const int ld = 13, lead = 9;  // the window starts `lead` floats into the buffer
      const size_t n = lead + (size_t)(w.rows - 1) * ld + w.cols;
      zrk_test::GuardBuffer buf(n * 4, 4);
      float* p = buf.as<float>();
      for (size_t i = 0; i < n; ++i) p[i] = NAN;
      double d[8][8] = {};
      std::mt19937 rng(w.top * 100 + w.left * 10 + w.rows + w.cols);
      std::uniform_real_distribution<float> u(-2.0f, 2.0f);
      for (int r = 0; r < w.rows; ++r)
        for (int c = 0; c < w.cols; ++c) {
          const float v = u(rng);
          p[lead + r * ld + c] = v;
          d[w.top + r][w.left + c] = v;
        }
      double ref[64], scale[64];
      wino_test::ref_input(d, ref, scale);
      GroupBuf out(set.vw);
      input(p + lead, out.data.data(), ld, out.stride(), w.rows, w.cols, w.top, w.left);
      for (int q = 0; q < 64; ++q)
        ASSERT_NEAR(out.at(q), ref[q], wino_test::kTransformTol * scale[q])
            << set.name << " window " << w.top << "," << w.left << " " << w.rows << "x"
            << w.cols << " position " << q;
      EXPECT_TRUE(out.gaps_intact()) << set.name;
    }
  }
}

TEST(WinoInputTransform, TopLeftWindowEqualsTileWithZeroFirstRowAndColumn) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto input = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT);
    float full[64] = {};
    wino_test::randomize(full, 64, 7);
    for (int i = 0; i < 8; ++i) full[i] = full[i * 8] = 0.0f;
    GroupBuf a(set.vw), b(set.vw);
    input(full + 9, a.data.data(), 8, a.stride(), 7, 7, 1, 1);
    input(full, b.data.data(), 8, b.stride(), 8, 8, 0, 0);
    EXPECT_EQ(a.data, b.data) << set.name;
  }
}

// Windows outside the tile read nothing and give zeros.
TEST(WinoInputTransform, EmptyWindowGivesZeros) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto input = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT);
    const Window empty[] = {{0, 8, 8, 1}, {0, 0, 0, 8}, {0, 0, 8, 0}, {8, 0, 1, 8}};
    for (const Window& w : empty) {
      GroupBuf out(set.vw);
      input(nullptr, out.data.data(), 8, out.stride(), w.rows, w.cols, w.top, w.left);
      for (int q = 0; q < 64; ++q) ASSERT_EQ(out.at(q), 0.0f) << set.name << " " << q;
    }
  }
}

TEST(WinoKernelTransform, MatchesMatrixProduct) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto kernel = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_KERNEL);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      // Exactly nine floats before a guard page.
      zrk_test::GuardBuffer gb(9 * 4, 4);
      float* g = gb.as<float>();
      wino_test::randomize(g, 9, seed, -3.0f, 3.0f);
      double ref[64];
      wino_test::ref_kernel(g, ref);
      GroupBuf out(set.vw);
      kernel(g, out.data.data(), 3, out.stride(), 3, 3, 0, 0);
      for (int q = 0; q < 64; ++q)
        ASSERT_NEAR(out.at(q), ref[q], 3e-6 * max_abs(ref, 64)) << set.name << " " << q;
      EXPECT_TRUE(out.gaps_intact());
    }
  }
}

// A centre-only kernel and a ramp give back the ramp's inner 6x6 window.
TEST(WinoTransforms, CentreKernelReturnsInnerWindowOfRamp) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto input = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT);
    auto kernel = wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_KERNEL);
    auto output = wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, ZRKCNN_WINO_POS_OUTPUT);
    float d[64], g[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) d[r * 8 + c] = (float)(r * 8 + c);
    float U[64], V[64], M[64], y[36];
    input(d, U, 8, set.vw * 4, 8, 8, 0, 0);
    kernel(g, V, 3, set.vw * 4, 3, 3, 0, 0);
    for (int i = 0; i < 64; ++i) M[i] = U[i] * V[i];
    output(M, y, nullptr, set.vw * 4, 6, 6, 6, 1.0f);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(y[r * 6 + c], d[(r + 1) * 8 + c + 1], 2e-4) << set.name << " " << r << c;
  }
}

struct OutCase {
  int pos;
  bool bias, leaky;
};
const OutCase kOutputs[] = {{ZRKCNN_WINO_POS_OUTPUT, false, false},
                            {ZRKCNN_WINO_POS_OUTPUT_BIAS, true, false},
                            {ZRKCNN_WINO_POS_OUTPUT_BIAS_LEAKY, true, true},
                            {ZRKCNN_WINO_POS_OUTPUT_LEAKY, false, true}};

// y is a 10 x 9 sentinel plane; the tile goes to (1, 2) and only rows x cols of
// it may change.
TEST(WinoOutputTransform, MatchesMatrixProductInsideTheWindowOnly) {
  const int sizes[][2] = {{6, 6}, {6, 2}, {1, 6}, {6, 1}, {3, 3}, {1, 1}, {5, 4}};
  const float slopes[] = {0.0f, 0.5f, 1.0f, 0.1f};
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    for (const OutCase& oc : kOutputs) {
      auto output = wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, oc.pos);
      for (const auto& sz : sizes)
        for (float slope : slopes) {
          GroupBuf m(set.vw);
          double md[64];
          std::mt19937 rng(sz[0] * 7 + sz[1]);
          std::uniform_real_distribution<float> u(-1.0f, 1.0f);
          for (int q = 0; q < 64; ++q) md[q] = m.at(q) = u(rng);
          const float bias = 0.75f;
          if (oc.bias) md[9] += bias;
          double ref[6][6], scale[6][6];
          wino_test::ref_output(md, ref, scale);
          const int ld = 9;
          std::vector<float> y(10 * ld, kSentinel);
          output(m.data.data(), y.data() + 1 * ld + 2, &bias, m.stride(), ld, sz[0], sz[1],
                 slope);
          for (int r = 0; r < 10; ++r)
            for (int c = 0; c < ld; ++c) {
              const int tr = r - 1, tc = c - 2;
              const float v = y[r * ld + c];
              if (tr >= 0 && tr < sz[0] && tc >= 0 && tc < sz[1]) {
                const double want = oc.leaky ? wino_test::leaky(ref[tr][tc], slope) : ref[tr][tc];
                ASSERT_NEAR(v, want, wino_test::kTransformTol * scale[tr][tc])
                    << set.name << " pos " << oc.pos << " " << sz[0] << "x" << sz[1] << " ("
                    << tr << "," << tc << ") slope " << slope;
              } else {
                ASSERT_EQ(v, kSentinel) << set.name << " wrote outside at " << r << "," << c;
              }
            }
        }
    }
  }
}

// All-zero transform values and a bias give the bias everywhere; a missing
// bias counts as 0.
TEST(WinoOutputTransform, ZeroProductsGiveTheBias) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    for (int pos : {ZRKCNN_WINO_POS_OUTPUT_BIAS, ZRKCNN_WINO_POS_OUTPUT_BIAS_LEAKY}) {
      auto output = wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, pos);
      float m[64] = {}, y[36];
      const float b = -0.375f;
      output(m, y, &b, set.vw * 4, 6, 6, 6, 1.0f);  // slope 1: the rectifier passes it
      for (float v : y) EXPECT_EQ(v, b) << set.name << " " << pos;
      output(m, y, nullptr, set.vw * 4, 6, 6, 6, 1.0f);
      for (float v : y) EXPECT_EQ(v, 0.0f) << set.name << " " << pos;
    }
  }
}

// The rectifier on values that make v exactly: a tile whose only non-zero
// transform value is m0 gives m0 at (0, 0) (o0 = m0 in both directions).
TEST(WinoOutputTransform, LeakyRectifierKeepsPositivesScalesNegativesAndKeepsNaN) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto output = wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, ZRKCNN_WINO_POS_OUTPUT_LEAKY);
    struct Case {
      float v, slope, want;
    };
    const Case cases[] = {{3.0f, 0.5f, 3.0f},  {-3.0f, 0.5f, -1.5f}, {-3.0f, 0.0f, 0.0f},
                          {-3.0f, 1.0f, -3.0f}, {2.0f, 0.0f, 2.0f},   {0.0f, 0.5f, 0.0f}};
    for (const Case& c : cases) {
      float m[64] = {}, y[36];
      m[0] = c.v;
      output(m, y, nullptr, set.vw * 4, 6, 1, 1, c.slope);
      EXPECT_EQ(y[0], c.want) << set.name << " v " << c.v << " slope " << c.slope;
    }
    float m[64] = {}, y[36];
    m[0] = NAN;
    output(m, y, nullptr, set.vw * 4, 6, 1, 1, 0.5f);
    EXPECT_TRUE(std::isnan(y[0])) << set.name;
  }
}

TEST(WinoOutputWindow, WritesTheRequestedPartOfTheTile) {
  struct Case {
    int rows, cols, row0, col0;
  };
  const Case cases[] = {{6, 6, 0, 0}, {2, 3, 4, 3}, {1, 1, 5, 5}, {3, 6, 1, 0}, {6, 1, 0, 2}};
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto window = wino_test::slot<ZRKCNN_WINO_WINDOW_FN>(t, ZRKCNN_WINO_POS_OUTPUT_WINDOW);
    auto plain = wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, ZRKCNN_WINO_POS_OUTPUT);
    GroupBuf m(set.vw);
    for (int q = 0; q < 64; ++q) m.at(q) = std::sin(q * 0.7f);
    float whole[36];
    plain(m.data.data(), whole, nullptr, m.stride(), 6, 6, 6, 1.0f);
    for (const Case& c : cases) {
      const int ld = 8;
      std::vector<float> y(8 * ld, kSentinel);
      window(m.data.data(), y.data(), m.stride(), ld, c.rows, c.cols, c.row0, c.col0);
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < ld; ++k) {
          const float v = y[r * ld + k];
          if (r < c.rows && k < c.cols)
            ASSERT_EQ(v, whole[(c.row0 + r) * 6 + c.col0 + k]) << set.name;
          else
            ASSERT_EQ(v, kSentinel) << set.name << " " << r << "," << k;
        }
    }
  }
}

// The scalar, SSE and AVX sets run the same operations in the same order, so
// their transforms agree bit for bit (the AVX set adds the bias elsewhere); the
// FMA set rounds differently.
TEST(WinoTransforms, SetsAgree) {
  const auto& sets = wino_test::all_sets();
  float d[64], g[9], m[64];
  wino_test::randomize(d, 64, 11);
  wino_test::randomize(g, 9, 12);
  wino_test::randomize(m, 64, 13, -10.0f, 10.0f);
  const float bias = 0.3f;
  struct Result {
    std::vector<float> u, v, y[4];
  };
  std::vector<Result> res;
  for (const KernelSet& set : sets) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    Result r;
    r.u.resize(64);
    r.v.resize(64);
    wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_INPUT)(
        d + 9, r.u.data(), 8, set.vw * 4, 7, 6, 1, 2);
    wino_test::slot<ZRKCNN_WINO_TRANSFORM_FN>(t, ZRKCNN_WINO_POS_KERNEL)(
        g, r.v.data(), 3, set.vw * 4, 3, 3, 0, 0);
    for (int k = 0; k < 4; ++k) {
      r.y[k].assign(36, 0.0f);
      wino_test::slot<ZRKCNN_WINO_OUTPUT_FN>(t, kOutputs[k].pos)(m, r.y[k].data(), &bias,
                                                                  set.vw * 4, 6, 6, 6, 0.25f);
    }
    res.push_back(r);
  }
  for (size_t s = 1; s < sets.size(); ++s) {
    const bool exact = !sets[s].fused;
    for (int i = 0; i < 64; ++i) {
      if (exact) {
        ASSERT_EQ(res[s].u[i], res[0].u[i]) << sets[s].name << " input " << i;
        ASSERT_EQ(res[s].v[i], res[0].v[i]) << sets[s].name << " kernel " << i;
      } else {
        ASSERT_NEAR(res[s].u[i], res[0].u[i], 1e-5f * 64) << sets[s].name;
        ASSERT_NEAR(res[s].v[i], res[0].v[i], 1e-6f * 8) << sets[s].name;
      }
    }
    double md[64], yref[6][6], yscale[6][6];
    for (int i = 0; i < 64; ++i) md[i] = m[i];
    wino_test::ref_output(md, yref, yscale);
    for (int k = 0; k < 4; ++k) {
      const bool same_bias_place = sets[s].vw != 8 || !kOutputs[k].bias;
      for (int i = 0; i < 36; ++i) {
        if (exact && same_bias_place)
          ASSERT_EQ(res[s].y[k][i], res[0].y[k][i]) << sets[s].name << " output " << k;
        else
          ASSERT_NEAR(res[s].y[k][i], res[0].y[k][i],
                      2 * wino_test::kTransformTol * yscale[i / 6][i % 6])
              << sets[s].name << " output " << k;
      }
    }
  }
}

}  // namespace
