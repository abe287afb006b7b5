// The half-precision roads of the float layer types, called directly (a net
// fed through the interfaces makes fp32 blobs only): edge halves (65504,
// infinities, subnormals, NaN) and random ones against references written
// here. Copies and reorders must keep every bit; computed types are held
// to the reference in double rounded to the nearest half, within one unit
// in its last place. Output blocks are filled with a pattern first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libcnn/net/cnn_base.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr uint16_t kFill = 0x5A5A;

// Round to nearest even, straight from double.
uint16_t half_of(double v) {
  const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  if (std::isnan(v)) return 0x7E00;
  const double a = std::fabs(v);
  if (a >= 65520.0) return sign | 0x7C00;
  if (a < std::ldexp(1.0, -14)) return sign | (uint16_t)std::nearbyint(std::ldexp(a, 24));
  int e = 0;
  std::frexp(a, &e);  // a in [2^(e-1), 2^e)
  const uint32_t q = (uint32_t)std::nearbyint(std::ldexp(a, 11 - e));  // 1024 .. 2048
  return sign | (uint16_t)(((uint32_t)(e - 1 + 15) << 10) + q - 1024);
}

double value_of(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const double v = e == 0    ? std::ldexp((double)m, -24)
                   : e == 31 ? (m != 0 ? NAN : INFINITY)
                             : std::ldexp((double)(m | 1024), e - 25);
  return (h & 0x8000) ? -v : v;
}

// One unit in the last place of the half nearest to v.
double half_ulp(double v) {
  const double a = std::fabs(value_of(half_of(v)));
  if (a < std::ldexp(1.0, -14)) return std::ldexp(1.0, -24);
  return std::ldexp(1.0, std::ilogb(a) - 10);
}

// A half blob whose block holds exactly its halves (device and half data
// pointers alike, as an fp16 producer leaves it), with slack behind.
struct HalfBlob {
  cnn_blob b{};
  std::vector<uint16_t> h;
  HalfBlob(const std::vector<int32_t>& shape, const std::vector<uint16_t>& v) {
    b = direct_rig::blob(shape, CNN_DT_FLT16);
    h = v;
    h.resize(v.size() + 64, 0);
    b.gpu_data = h.data();
    b.gpu_half_data = h.data();
  }
  bool holds(const void* p) const {
    const uint16_t* q = static_cast<const uint16_t*>(p);
    return q >= h.data() && q < h.data() + h.size();
  }
};

int64_t count_of(const std::vector<int32_t>& s) {
  int64_t n = 1;
  for (int32_t d : s) n *= d;
  return n;
}

// Edge halves first, then random bit patterns (NaNs of every payload among
// them) or random finite values.
const std::vector<uint16_t> kEdges = {0x7BFF, 0xFBFF, 0x0001, 0x8001, 0x03FF, 0x0400,
                                      0x7C00, 0xFC00, 0x7E01, 0xFD55, 0x8000, 0x0000,
                                      0x3C00, 0x3555, 0xC900, 0x5640};

std::vector<uint16_t> halves(int64_t n, uint32_t seed, bool any_bits) {
  std::vector<uint16_t> v;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-8.0, 8.0);
  for (int64_t i = 0; i < n; ++i) {
    if (i < (int64_t)kEdges.size() && any_bits) {
      v.push_back(kEdges[(size_t)i]);
    } else {
      v.push_back(any_bits ? (uint16_t)rng() : half_of(u(rng)));
    }
  }
  return v;
}

struct HalfRun {
  direct_rig::Layer l;
  std::vector<HalfBlob> in;
  int32_t st = 0;
  HalfRun(const char* type, const char* hyper, const std::vector<std::vector<int32_t>>& shapes,
      const std::vector<std::vector<uint16_t>>& values) {
    st = l.model(type, hyper, (int32_t)shapes.size(), 1, 0);
    if (st != 1) return;
    for (size_t i = 0; i < shapes.size(); ++i) in.emplace_back(shapes[i], values[i]);
    std::vector<cnn_blob*> p;
    for (HalfBlob& b : in) p.push_back(&b.b);
    st = l.create(p);
    if (st != 1) return;
    // The output's own block gets the pattern (a view of an input keeps it).
    cnn_blob& o = l.out();
    void* block = o.type == CNN_DT_FLT16 ? o.gpu_half_data : o.gpu_data;
    bool own = block != nullptr;
    for (const HalfBlob& b : in) own = own && !b.holds(block);
    const size_t bytes = (size_t)cnn_blob_count(&o) * (o.type == CNN_DT_FLT16 ? 2 : 4);
    if (own) std::memset(block, kFill & 0xFF, bytes);
    st = l.run();
  }
  std::vector<uint16_t> out_halves() {
    const cnn_blob& o = l.out();
    const uint16_t* d = static_cast<const uint16_t*>(o.gpu_half_data);
    return std::vector<uint16_t>(d, d + cnn_blob_count(&o));
  }
};

// ------------------------------------------------------------ copies

// Concatenation along axis: per index before the axis, each input's rows
// in input order.
std::vector<uint16_t> concat_ref(const std::vector<std::vector<int32_t>>& s,
                                 const std::vector<std::vector<uint16_t>>& v, int axis) {
  int64_t outer = 1;
  for (int i = 0; i < axis; ++i) outer *= s[0][(size_t)i];
  std::vector<uint16_t> out;
  for (int64_t o = 0; o < outer; ++o)
    for (size_t k = 0; k < s.size(); ++k) {
      const int64_t row = count_of(s[k]) / outer;
      out.insert(out.end(), v[k].begin() + o * row, v[k].begin() + (o + 1) * row);
    }
  return out;
}

// Space to depth by 2: output channel 4c + q holds channel c at (2y, 2x),
// (2y, 2x + 1), (2y + 1, 2x), (2y + 1, 2x + 1) for q = 0 .. 3; +0 outside.
std::vector<uint16_t> s2d_ref(const std::vector<int32_t>& s, const std::vector<uint16_t>& v) {
  const int N = s[0], C = s[1], H = s[2], W = s[3], OH = (H + 1) / 2, OW = (W + 1) / 2;
  std::vector<uint16_t> out;
  for (int b = 0; b < N; ++b)
    for (int c = 0; c < C; ++c)
      for (int q = 0; q < 4; ++q)
        for (int y = 0; y < OH; ++y)
          for (int x = 0; x < OW; ++x) {
            const int sy = 2 * y + q / 2, sx = 2 * x + q % 2;
            out.push_back(sy < H && sx < W ? v[(size_t)(((b * C + c) * H + sy) * W + sx)] : 0);
          }
  return out;
}

TEST(HalfCopyRows, EveryBitReachesItsPlace) {
  using Shapes = std::vector<std::vector<int32_t>>;
  const struct {
    const char* what;
    const char* type;
    const char* hyper;
    Shapes shapes;
    std::vector<int32_t> out;
    std::function<std::vector<uint16_t>(const Shapes&, const std::vector<std::vector<uint16_t>>&)>
        ref;
  } rows[] = {
      {"Concat on channels", "Concat", "axis:1", {{1, 2, 2, 3}, {1, 1, 2, 3}}, {1, 3, 2, 3},
       [](const Shapes& s, const auto& v) { return concat_ref(s, v, 1); }},
      {"Concat on rows of two images", "Concat", "axis:2", {{2, 2, 1, 3}, {2, 2, 2, 3}},
       {2, 2, 3, 3}, [](const Shapes& s, const auto& v) { return concat_ref(s, v, 2); }},
      {"Concat of three on columns", "Concat", "axis:3", {{1, 2, 2, 1}, {1, 2, 2, 3}, {1, 2, 2, 2}},
       {1, 2, 2, 6}, [](const Shapes& s, const auto& v) { return concat_ref(s, v, 3); }},
      {"FeatReshape of odd sides", "FeatReshape", "", {{1, 2, 3, 5}}, {1, 8, 2, 3},
       [](const Shapes& s, const auto& v) { return s2d_ref(s[0], v[0]); }},
      {"FeatReshape of two images", "FeatReshape", "", {{2, 1, 4, 4}}, {2, 4, 2, 2},
       [](const Shapes& s, const auto& v) { return s2d_ref(s[0], v[0]); }},
      {"Reshape", "Reshape", "dim:0 -1 1 1", {{1, 2, 2, 3}}, {1, 12, 1, 1},
       [](const Shapes&, const auto& v) { return v[0]; }},
  };
  uint32_t seed = 7;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::vector<uint16_t>> v;
    for (const auto& s : r.shapes) v.push_back(halves(count_of(s), seed++, true));
    HalfRun run(r.type, r.hyper, r.shapes, v);
    ASSERT_EQ(run.st, 1);
    const cnn_blob& o = run.l.out();
    ASSERT_EQ(o.type, CNN_DT_FLT16);
    ASSERT_EQ(std::vector<int32_t>(o.shape, o.shape + 4), r.out);
    const std::vector<uint16_t> want = r.ref(r.shapes, v), got = run.out_halves();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << "value " << i << ": " << value_of(got[i]) << " for "
                                 << value_of(want[i]);
  }
}

// ------------------------------------------------------------ computed

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Element-wise types and 2 x 2 average pooling on maps that begin with the
// edges: four 65504 in a window (a half accumulator would overflow), three
// and one -65504, four subnormals.
TEST(HalfComputedRows, NearestHalfOfTheReference) {
  const std::vector<int32_t> shape = {1, 2, 4, 4};
  std::vector<uint16_t> v = halves(32, 21, false);
  // Element-wise rows: the edges in order (NaN only for ReLU, whose
  // cuDNN activation propagates it).
  std::vector<uint16_t> edges = v;
  std::copy(kEdges.begin(), kEdges.end(), edges.begin());
  // Pooling windows of channel 0: (0,0) four 65504; (0,1) three 65504 and
  // one -65504; (1,0) four subnormals.
  std::vector<uint16_t> pool = v;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      pool[(size_t)(y * 4 + x)] = 0x7BFF;
      pool[(size_t)(y * 4 + 2 + x)] = y == 1 && x == 1 ? 0xFBFF : 0x7BFF;
      pool[(size_t)((2 + y) * 4 + x)] = (uint16_t)(0x0001 + 0x0100 * (y * 2 + x));
    }
  const struct {
    const char* type;
    const char* hyper;
    const std::vector<uint16_t>& in;
    bool nan;
    std::function<double(double)> f;  // element-wise, or null for the pooling
  } rows[] = {
      {"ReLU", "", edges, true, [](double x) { return std::isnan(x) || x > 0 ? x : 0.0; }},
      {"Sigmoid", "", edges, false, sigmoid},
      {"TanH", "", edges, false, [](double x) { return std::tanh(x); }},
      {"Pooling", "kernel_size:2,stride:2,pool:AVE", pool, false, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    std::vector<uint16_t> in = r.in;
    if (!r.nan)
      for (uint16_t& h : in)
        if (std::isnan(value_of(h))) h = 0x3800;
    HalfRun run(r.type, r.hyper, {shape}, {in});
    ASSERT_EQ(run.st, 1);
    ASSERT_EQ(run.l.out().type, CNN_DT_FLT16);
    std::vector<double> want;
    if (r.f) {
      for (uint16_t h : in) want.push_back(r.f(value_of(h)));
    } else {
      for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 2; ++x) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
              s += value_of(in[(size_t)((c * 4 + 2 * y + k / 2) * 4 + 2 * x + k % 2)]);
            want.push_back(s / 4);
          }
    }
    const std::vector<uint16_t> got = run.out_halves();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const double g = value_of(got[i]), w = value_of(half_of(want[i]));
      if (std::isnan(w) || std::isinf(w)) {
        EXPECT_EQ(got[i] & 0x7E00, half_of(want[i]) & 0x7E00) << i << ": " << g;
        continue;
      }
      EXPECT_LE(std::fabs(g - w), half_ulp(want[i])) << i << ": " << g << " for " << want[i];
    }
  }
}

// Softmax of half maps gives fp32 probabilities; the largest magnitudes
// cancel in each channel vector.
TEST(HalfComputedRows, SoftmaxOfHalvesIsTheFloatSoftmax) {
  const int C = 4, P = 6;
  std::vector<uint16_t> v = halves(C * P, 33, false);
  const uint16_t big[4][2] = {{0x7BFF, 0x0000}, {0xFBFF, 0x7BFF}, {0x7BFF, 0x7BFF}, {0x0001, 0x03FF}};
  for (int c = 0; c < C; ++c) {
    v[(size_t)(c * P)] = big[c][0];
    v[(size_t)(c * P + 1)] = big[c][1];
  }
  HalfRun run("Softmax", "", {{1, C, 1, P}}, {v});
  ASSERT_EQ(run.st, 1);
  const cnn_blob& o = run.l.out();
  ASSERT_EQ(o.type, CNN_DT_FLT32);
  const float* got = static_cast<const float*>(o.gpu_data);
  for (int p = 0; p < P; ++p) {
    double m = -INFINITY, s = 0;
    for (int c = 0; c < C; ++c) m = std::fmax(m, value_of(v[(size_t)(c * P + p)]));
    for (int c = 0; c < C; ++c) s += std::exp(value_of(v[(size_t)(c * P + p)]) - m);
    for (int c = 0; c < C; ++c)
      EXPECT_NEAR(got[c * P + p], std::exp(value_of(v[(size_t)(c * P + p)]) - m) / s, 1e-6)
          << c << " " << p;
  }
}

}  // namespace
