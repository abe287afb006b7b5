// Pooling and FloorPooling (CPU build) against cv::dnn's pooling layer and a
// double-precision reference of the window rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/cpu_skip.h"
#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using namespace spatial_test;

const Slots kPool = SPATIAL_SLOTS(pool);
const Slots kFloor = SPATIAL_SLOTS(floor_pool);

struct Geometry {
  int32_t kh, kw, sh, sw, ph, pw;
  bool average;
};

std::string hyper_of(const Geometry& g, const char* extra = "") {
  return "kernel_h:" + std::to_string(g.kh) + " kernel_w:" + std::to_string(g.kw) +
         " stride_h:" + std::to_string(g.sh) + " stride_w:" + std::to_string(g.sw) +
         " pad_h:" + std::to_string(g.ph) + " pad_w:" + std::to_string(g.pw) +
         (g.average ? " pool:AVE" : " pool:MAX") + extra;
}

cv::dnn::LayerParams cv_params(const Geometry& g, bool ceil_mode) {
  cv::dnn::LayerParams p;
  p.set("pool", g.average ? "ave" : "max");
  p.set("kernel_h", g.kh);
  p.set("kernel_w", g.kw);
  p.set("stride_h", g.sh);
  p.set("stride_w", g.sw);
  p.set("pad_h", g.ph);
  p.set("pad_w", g.pw);
  p.set("ceil_mode", ceil_mode);
  return p;
}

// The window rules in double precision: output sizes from the rounding of
// each type, maximum over the window inside the plane, average divided by the
// window clipped to the padded plane; 0 for a window with no input pixel.
struct Reference {
  Shape shape;
  std::vector<double> values;
};

int32_t ref_length(int32_t in, int32_t k, int32_t pad, int32_t s, bool any_pad, bool floor_mode) {
  const double q = (double)(2 * pad + in - k) / s;
  const int32_t r = (int32_t)(floor_mode ? std::trunc(q) : std::ceil(q));
  if (any_pad) return r * s < in + pad ? r + 1 : r;
  return r + 1;
}

Reference reference(const Shape& in, const std::vector<float>& x, Geometry g, bool floor_mode,
                    bool global = false) {
  if (global) {
    g.kh = in.h;
    g.kw = in.w;
  }
  const bool any_pad = g.ph > 0 || g.pw > 0;
  Reference r;
  r.shape = Shape{in.n, in.c, ref_length(in.h, g.kh, g.ph, g.sh, any_pad, floor_mode),
                  ref_length(in.w, g.kw, g.pw, g.sw, any_pad, floor_mode)};
  for (int32_t p = 0; p < in.n * in.c; ++p) {
    const float* plane = x.data() + (size_t)p * in.h * in.w;
    for (int32_t oy = 0; oy < r.shape.h; ++oy) {
      for (int32_t ox = 0; ox < r.shape.w; ++ox) {
        const int32_t hs = oy * g.sh - g.ph, ws = ox * g.sw - g.pw;
        int32_t he = hs + g.kh, we = ws + g.kw;
        if (g.average) {
          he = std::min(he, in.h + g.ph);
          we = std::min(we, in.w + g.pw);
        }
        const double divisor = (double)(he - hs) * (we - ws);
        double best = -FLT_MAX, sum = 0;
        int32_t seen = 0;
        for (int32_t y = std::max(hs, 0); y < std::min(he, in.h); ++y) {
          for (int32_t xx = std::max(ws, 0); xx < std::min(we, in.w); ++xx) {
            const double v = plane[y * in.w + xx];
            best = std::max(best, v);
            sum += v;
            ++seen;
          }
        }
        r.values.push_back(seen == 0 ? 0.0 : g.average ? sum / divisor : best);
      }
    }
  }
  return r;
}

void expect_reference(const Rig& rig, const Reference& ref, const std::string& what) {
  ASSERT_EQ(rig.top_shape().h, ref.shape.h) << what;
  ASSERT_EQ(rig.top_shape().w, ref.shape.w) << what;
  const std::vector<float> got = rig.top();
  ASSERT_EQ(got.size(), ref.values.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // A float sum of at most 25 values against the exact one.
    EXPECT_NEAR(got[i], ref.values[i], 1e-6 * (std::fabs(ref.values[i]) + 1.0))
        << what << " @" << i;
  }
}

// The AVX flags a test runs with: 1 only where this processor has AVX.
std::vector<uint32_t> avx_flags() {
  if (zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx)) return {0u, 1u};
  return {0u};
}
uint32_t best_avx_flag() { return avx_flags().back(); }

// Runs one layer over `in`, with the CPU record's AVX flag as given.
struct PoolRun {
  PoolRun(const Slots& s, const std::string& hyper, const Shape& in, const std::vector<float>& x,
          uint32_t avx = 0)
      : rig(s, 1) {
    rig.set_bottom(0, in, x);
    rig.cpu.avx = avx;
    status = rig.build(hyper.c_str());
    if (status == 0) status = rig.run();
  }
  Rig rig;
  int32_t status = -1;
};

// ---- against cv::dnn -------------------------------------------------------------

// True when the last window of a direction starts past the plane: the
// ceiling without padding can give one when the stride exceeds the kernel.
bool window_past_plane(const Shape& in, const Geometry& g) {
  const bool any_pad = g.ph > 0 || g.pw > 0;
  const int32_t oh = ref_length(in.h, g.kh, g.ph, g.sh, any_pad, false);
  const int32_t ow = ref_length(in.w, g.kw, g.pw, g.sw, any_pad, false);
  return (oh - 1) * g.sh - g.ph >= in.h || (ow - 1) * g.sw - g.pw >= in.w;
}

// Pooling rounds up like cv::dnn's ceil mode; the last window must start
// inside the plane or its near padding in both. The differences, left to the
// reference test below: with padding in only one direction Pooling also drops
// a last window of the unpadded direction that starts past the plane, and a
// window wholly past the plane gives 0 here but may give NaN in cv::dnn.
TEST(PoolingLayer, CeilModeMatchesCvDnn) {
  const Shape shapes[] = {{1, 3, 7, 9}, {2, 2, 10, 6}, {1, 1, 5, 5}, {1, 4, 1, 13}};
  const Geometry geos[] = {
      {2, 2, 2, 2, 0, 0, false}, {3, 3, 2, 2, 1, 1, false}, {3, 3, 2, 2, 1, 1, true},
      {2, 2, 2, 2, 0, 0, true},  {3, 2, 1, 3, 0, 0, true},  {3, 5, 2, 1, 1, 2, false},
      {3, 5, 2, 1, 1, 2, true},  {1, 1, 3, 3, 0, 0, false}, {4, 4, 3, 3, 2, 2, true},
      {2, 3, 3, 2, 1, 1, false},
  };
  uint32_t seed = 1;
  for (const Shape& in : shapes) {
    for (const Geometry& g : geos) {
      if (g.kh > in.h + 2 * g.ph || g.kw > in.w + 2 * g.pw || window_past_plane(in, g)) continue;
      const std::vector<float> x = noise(in.count(), seed++);
      Shape cv_shape{};
      const std::vector<float> want =
          run_cv("Pooling", cv_params(g, true), {to_mat(in, x)}, &cv_shape);
      for (uint32_t avx : avx_flags()) {
        const std::string what = hyper_of(g) + " on " + std::to_string(in.h) + "x" +
                                 std::to_string(in.w) + " avx " + std::to_string(avx);
        PoolRun r(kPool, hyper_of(g), in, x, avx);
        ASSERT_EQ(r.status, 0) << what;
        ASSERT_EQ(r.rig.top_shape().h, cv_shape.h) << what;
        ASSERT_EQ(r.rig.top_shape().w, cv_shape.w) << what;
        const std::vector<float> got = r.rig.top();
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
          if (g.average) {
            // cv::dnn sums a window in its own order (vector lanes), so the
            // float sums differ in their last bits.
            EXPECT_NEAR(got[i], want[i], 1e-6f * (std::fabs(want[i]) + 1.0f)) << what << " @" << i;
          } else {
            EXPECT_EQ(got[i], want[i]) << what << " @" << i;
          }
        }
      }
    }
  }
}

// FloorPooling rounds towards zero like cv::dnn without ceil mode. It also
// drops a last window that would start past the near padding, which cv::dnn
// keeps; that needs a pad of at least the kernel, so those cases are in the
// reference test.
TEST(PoolingLayer, FloorModeMatchesCvDnn) {
  const Shape shapes[] = {{1, 3, 7, 9}, {2, 1, 5, 5}, {1, 2, 12, 4}};
  const Geometry geos[] = {
      {2, 2, 2, 2, 0, 0, false}, {2, 2, 2, 2, 0, 0, true}, {3, 3, 2, 2, 1, 1, true},
      {3, 3, 2, 2, 1, 1, false}, {3, 2, 2, 3, 1, 1, true}, {4, 4, 3, 3, 2, 2, false},
  };
  uint32_t seed = 100;
  for (const Shape& in : shapes) {
    for (const Geometry& g : geos) {
      const std::vector<float> x = noise(in.count(), seed++);
      Shape cv_shape{};
      const std::vector<float> want =
          run_cv("Pooling", cv_params(g, false), {to_mat(in, x)}, &cv_shape);
      const std::string what =
          hyper_of(g) + " on " + std::to_string(in.h) + "x" + std::to_string(in.w);
      PoolRun r(kFloor, hyper_of(g), in, x, 1);
      ASSERT_EQ(r.status, 0) << what;
      ASSERT_EQ(r.rig.top_shape().h, cv_shape.h) << what;
      ASSERT_EQ(r.rig.top_shape().w, cv_shape.w) << what;
      const std::vector<float> got = r.rig.top();
      for (size_t i = 0; i < got.size(); ++i) {
        if (g.average) {
          EXPECT_NEAR(got[i], want[i], 1e-6f * (std::fabs(want[i]) + 1.0f)) << what << " @" << i;
        } else {
          EXPECT_EQ(got[i], want[i]) << what << " @" << i;
        }
      }
    }
  }
}

// ---- against the reference -------------------------------------------------------

TEST(PoolingLayer, ConventionsOutsideCvDnnMatchTheReference) {
  struct Case {
    const char* what;
    bool floor_mode;
    Shape in;
    Geometry g;
  };
  const Case cases[] = {
      // One padded direction decides for both.
      {"pad_h only, width window past the plane", false, {1, 2, 6, 7}, {3, 2, 1, 4, 1, 0, false}},
      {"pad_w only, average", false, {1, 1, 6, 7}, {2, 3, 3, 2, 0, 1, true}},
      // Windows wholly in the padding.
      {"pad 3 kernel 2 maximum", false, {1, 1, 4, 4}, {2, 2, 2, 2, 3, 3, false}},
      {"pad 3 kernel 2 average", false, {1, 1, 4, 4}, {2, 2, 2, 2, 3, 3, true}},
      {"floor pad 2 kernel 2", true, {1, 2, 5, 5}, {2, 2, 2, 2, 2, 2, false}},
      {"floor pad 3 kernel 2 average", true, {1, 1, 4, 6}, {2, 2, 1, 1, 3, 3, true}},
      // Strides larger than the kernel, no padding: a last window past the plane.
      {"stride 3 kernel 1", false, {1, 1, 5, 5}, {1, 1, 3, 3, 0, 0, false}},
      {"stride 3 kernel 1 average", false, {1, 1, 5, 5}, {1, 1, 3, 3, 0, 0, true}},
      {"stride 3 kernel 2 average", false, {1, 2, 10, 7}, {3, 2, 1, 3, 0, 0, true}},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    const std::vector<float> x = noise(c.in.count(), seed++);
    PoolRun r(c.floor_mode ? kFloor : kPool, hyper_of(c.g), c.in, x, best_avx_flag());
    ASSERT_EQ(r.status, 0) << c.what;
    expect_reference(r.rig, reference(c.in, x, c.g, c.floor_mode), c.what);
  }
}

TEST(PoolingLayer, EdgeCases) {
  const Shape in5{1, 1, 5, 5};
  const std::vector<float> x = ramp(25, 1.0f);
  {
    PoolRun up(kPool, "kernel_size:2 stride:2", in5, x);
    PoolRun down(kFloor, "kernel_size:2 stride:2", in5, x);
    ASSERT_EQ(up.status, 0);
    ASSERT_EQ(down.status, 0);
    EXPECT_EQ(up.rig.top_shape().h, 3);
    EXPECT_EQ(down.rig.top_shape().h, 2);
    // The last row and column of the ceiling hold the clipped windows.
    EXPECT_EQ(up.rig.top()[8], 25.0f);
  }
  {
    PoolRun up(kPool, "kernel_size:3 stride:2 pad:1 pool:AVE", in5, x);
    PoolRun down(kFloor, "kernel_size:3 stride:2 pad:1 pool:AVE", in5, x);
    ASSERT_EQ(up.status, 0);
    ASSERT_EQ(down.status, 0);
    EXPECT_EQ(up.rig.top_shape().h, 3);
    EXPECT_EQ(down.rig.top_shape().h, 3);
    // Top-left: one padded row and column inside a 3 x 3 window divide by 9.
    EXPECT_FLOAT_EQ(up.rig.top()[0], (1.0f + 2.0f + 6.0f + 7.0f) / 9.0f);
  }
  {
    // Global pooling ignores the text's kernel and stride.
    const Shape in{2, 3, 4, 6};
    const std::vector<float> v = noise(in.count(), 3);
    PoolRun r(kPool, "pool:ave kernel_size:1 stride:5 global_pooling:1", in, v);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top_shape().h, 1);
    EXPECT_EQ(r.rig.top_shape().w, 1);
    Geometry g{1, 1, 5, 5, 0, 0, true};
    expect_reference(r.rig, reference(in, v, g, false, true), "global average");
  }
  {
    // MAX, Max and maximum select the maximum; average and AVE the average.
    for (const char* t : {"pool:MAX", "pool: Max", "pool:maximum", "kernel_size:2"}) {
      PoolRun r(kPool, std::string("kernel_size:2 ") + t, Shape{1, 1, 2, 2}, {1, 4, 2, 3});
      ASSERT_EQ(r.status, 0) << t;
      EXPECT_EQ(r.rig.top()[0], 4.0f) << t;
    }
    PoolRun r(kFloor, "kernel_size:2 pool:average", Shape{1, 1, 2, 2}, {1, 4, 2, 3});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top()[0], 2.5f);
  }
}

// Ceil rounding with a stride longer than the kernel and no padding adds a
// last row and column of windows that start past the plane. The shape keeps
// them; they hold no input pixel and give 0. Every value is negative, so a
// maximum that started from the most negative float would show. Worked by
// hand: 6 x 5 plane, x(y, c) = -(10y + c + 1), kernel 2 x 1, stride 3.
struct PastPlaneCase {
  const char* pool;
  std::vector<float> want;  // 3 x 3
};
const PastPlaneCase kPastPlane[] = {
    {"MAX", {-1, -4, 0, -31, -34, 0, 0, 0, 0}},
    // Each inner window holds two pixels and divides by 2.
    {"AVE", {-6, -9, 0, -36, -39, 0, 0, 0, 0}},
};
const Shape kPastPlaneIn{1, 1, 6, 5};
std::vector<float> past_plane_input() {
  std::vector<float> x;
  for (int y = 0; y < kPastPlaneIn.h; ++y)
    for (int c = 0; c < kPastPlaneIn.w; ++c) x.push_back(-(float)(10 * y + c + 1));
  return x;
}
std::string past_plane_hyper(const char* pool) {
  return std::string("kernel_h:2 kernel_w:1 stride:3 pool:") + pool;
}

TEST(PoolingLayer, CeilWindowsPastThePlaneGiveZero) {
  for (const PastPlaneCase& c : kPastPlane) {
    for (uint32_t avx : avx_flags()) {
      PoolRun r(kPool, past_plane_hyper(c.pool), kPastPlaneIn, past_plane_input(), avx);
      ASSERT_EQ(r.status, 0) << c.pool;
      ASSERT_EQ(r.rig.top_shape().h, 3) << c.pool;
      ASSERT_EQ(r.rig.top_shape().w, 3) << c.pool;
      const std::vector<float> got = r.rig.top();
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], c.want[i]) << c.pool << " avx " << avx << " @" << i;
        EXPECT_FALSE(std::signbit(got[i]) && got[i] == 0.0f) << "-0 @" << i;
      }
    }
  }
}

TEST(PoolingLayer, CeilWindowsPastThePlaneThroughTheEntryPoints) {
  using namespace core_test;
  for (const PastPlaneCase& c : kPastPlane) {
    ModelWriter w = writer(kPastPlaneIn.h, kPastPlaneIn.w);
    w.blob_num(1).blob_shape({{1, 1, kPastPlaneIn.h, kPastPlaneIn.w}});
    w.layer(layer("in", "Input", {}, {"x"}));
    const std::string hyper = past_plane_hyper(c.pool);
    w.layer(layer("pool", "Pooling", {"x"}, {"y"}, hyper.c_str()));
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(w.build(), &m), 0) << c.pool;
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0) << c.pool;
    Inputs io;
    io.add(1, 1, kPastPlaneIn.h, kPastPlaneIn.w, past_plane_input());
    ASSERT_EQ(io.run(n->net), 0) << c.pool;
    ASSERT_EQ(io.out.count, 1);
    const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
    ASSERT_EQ(o.h, 3);
    ASSERT_EQ(o.w, 3);
    EXPECT_EQ(std::vector<float>(o.data, o.data + 9), c.want) << c.pool;
  }
}

// A window wholly in the padding holds no input pixel: 0 for both methods.
TEST(PoolingLayer, WindowsWhollyInThePadding) {
  for (bool average : {false, true}) {
    for (const Slots* s : {&kPool, &kFloor}) {
      PoolRun r(*s, hyper_of(Geometry{1, 1, 1, 1, 2, 2, average}), Shape{1, 1, 1, 1}, {5.0f});
      ASSERT_EQ(r.status, 0);
      // 4 rows: a last window that would start in the bottom padding is dropped.
      ASSERT_EQ(r.rig.top_shape().h, 4);
      const std::vector<float> got = r.rig.top();
      for (size_t i = 0; i < got.size(); ++i) {
        const float want = i == 10 ? 5.0f : 0.0f;
        EXPECT_EQ(got[i], want) << i;
        EXPECT_FALSE(std::signbit(got[i])) << i;
      }
    }
  }
}

// The AVX row scan gives the scalar result, NaN included (a NaN never
// replaces the running maximum).
TEST(PoolingLayer, VectorRowScanMatchesScalar) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Avx);
  const Shape in{1, 2, 9, 37};
  std::vector<float> x = noise(in.count(), 11);
  for (size_t i = 0; i < x.size(); i += 7) x[i] = std::nanf("");
  x[3] = INFINITY;
  for (const char* hyper : {"kernel_size:11 stride:3 pad:2", "kernel_h:9 kernel_w:37",
                            "kernel_h:2 kernel_w:17 stride:1"}) {
    PoolRun scalar(kPool, hyper, in, x, 0);
    PoolRun vector(kPool, hyper, in, x, 1);
    ASSERT_EQ(scalar.status, 0);
    ASSERT_EQ(vector.status, 0);
    const std::vector<float> a = scalar.rig.top(), b = vector.rig.top();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << hyper;
    for (float v : a) EXPECT_FALSE(std::isnan(v));
  }
}

// ---- errors ---------------------------------------------------------------------

TEST(PoolingLayer, BadHyperParameters) {
  struct Case {
    const char* hyper;
    int32_t pooling, floor_pooling;  // model_create status of each type
  };
  const Case cases[] = {
      {nullptr, ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"stride:2", ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"kernel_w:3", ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"global_pooling:1", ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"kernel_size:x", ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"kernel_size:0", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_h:3 kernel_w:-1", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 stride:0", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 stride_h:-2", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 pad:-1", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 pool:MIN", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 pool:ma", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"kernel_size:2 pool:", ZRKCNN_ERR_GRAPH, ZRKCNN_ERR_GRAPH},
      {"pool:max kernel_size:2 global_pooling:2", ZRKCNN_ERR_VALUE, 0},
      {"pool:max kernel_size:2 global_pooling:-1", ZRKCNN_ERR_VALUE, 0},
      {"pool:max kernel_size:2 global_pooling:y", ZRKCNN_ERR_GRAPH, 0},
      // "pool" is not found inside "global_pooling", before it or alone.
      {"kernel_size:2 global_pooling:0 pool:AVE", 0, 0},
      {"kernel_size:3 global_pooling:1", 0, 0},
      // A global layer's kernel is replaced by the plane, but its stride is used.
      {"pool:max kernel_size:0 global_pooling:1", 0, ZRKCNN_ERR_GRAPH},
      {"pool:max kernel_size:3 global_pooling:1 stride:0", ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    for (int type = 0; type < 2; ++type) {
      const char* what = c.hyper ? c.hyper : "(no text)";
      const int32_t want = type == 0 ? c.pooling : c.floor_pooling;
      Rig rig(type == 0 ? kPool : kFloor, 1);
      EXPECT_EQ(rig.build_model(c.hyper), want) << what << " type " << type;
      ZRK_MEM_TAB needs[3] = {};
      EXPECT_EQ(rig.slots.model_mem_size(c.hyper, nullptr, &rig.desc, needs), want) << what;
    }
  }
}

TEST(PoolingLayer, ShapesTheForwardCannotHonour) {
  struct Case {
    const char* what;
    const char* hyper;
    int32_t bottoms, tops, ndim;
    int32_t pooling, floor_pooling;
  };
  const Case cases[] = {
      {"kernel past the padded plane", "kernel_size:8", 1, 1, 4, ZRKCNN_ERR_VALUE,
       ZRKCNN_ERR_GRAPH},
      {"no window left at stride 2", "kernel_size:7 stride:2", 1, 1, 4, ZRKCNN_ERR_VALUE,
       ZRKCNN_ERR_GRAPH},
      {"two bottoms", "kernel_size:2", 2, 1, 4, ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"no top", "kernel_size:2", 1, 0, 4, ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
      {"3-D bottom", "kernel_size:2", 1, 1, 3, ZRKCNN_ERR_VALUE, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    for (int type = 0; type < 2; ++type) {
      Rig rig(type == 0 ? kPool : kFloor, c.bottoms, c.tops);
      for (int i = 0; i < c.bottoms; ++i) rig.set_bottom(i, Shape{1, 2, 5, 5}, ramp(50));
      rig.bottoms[0].ndim = c.ndim;
      ASSERT_EQ(rig.build_model(c.hyper), 0) << c.what;
      const int32_t want = type == 0 ? c.pooling : c.floor_pooling;
      ZRK_MEM_TAB needs[3] = {};
      EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), want) << c.what;
      Pools np;
      void* inst = nullptr;
      EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), want) << c.what;
    }
  }
}

TEST(PoolingLayer, MemoryAndPools) {
  Rig rig(kPool, 1);
  rig.set_bottom(0, Shape{2, 3, 9, 9}, ramp(486));
  ASSERT_EQ(rig.build("kernel_size:3 stride:2"), 0);
  EXPECT_EQ(rig.layer_needs[0].size, 128u);
  EXPECT_EQ(rig.layer_needs[1].size, 384u);  // 2·3·4·4 floats
  EXPECT_EQ(rig.layer_needs[1].alignment, 128u);
  EXPECT_EQ(rig.layer_needs[1].lifetime, 1u);
  EXPECT_EQ(rig.model_pools->used(0), 128u);
  // Pool 1 one block short of the top: refused, not written past.
  Pools small(128, 256, 0);
  void* inst = nullptr;
  EXPECT_EQ(rig.slots.layer_create(&rig.layer, small.p, &inst), ZRKCNN_ERR_POOL);
  Pools no_record(64, 4096, 0);
  EXPECT_EQ(rig.slots.layer_create(&rig.layer, no_record.p, &inst), ZRKCNN_ERR_POOL);
  Pools tiny(64);
  EXPECT_EQ(rig.slots.model_create("kernel_size:2", nullptr, &rig.desc, tiny.p, &inst),
            ZRKCNN_ERR_POOL);
}

// The kernel a global layer derives from the plane stays with its net: two
// nets of one model with different plane sizes, run in turns.
TEST(PoolingLayer, GlobalKernelIsPerNet) {
  Rig a(kPool, 1), b(kPool, 1);
  const Shape sa{1, 2, 3, 5}, sb{1, 2, 6, 4};
  const std::vector<float> xa = noise(sa.count(), 21), xb = noise(sb.count(), 22);
  a.set_bottom(0, sa, xa);
  b.set_bottom(0, sb, xb);
  ASSERT_EQ(a.build_model("pool:max kernel_size:2 global_pooling:1"), 0);
  b.desc.model_data = a.desc.model_data;
  ASSERT_EQ(a.build_layer(), 0);
  ASSERT_EQ(b.build_layer(), 0);
  const Geometry g{2, 2, 1, 1, 0, 0, false};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(a.run(), 0);
    ASSERT_EQ(b.run(), 0);
    expect_reference(a, reference(sa, xa, g, false, true), "net a");
    expect_reference(b, reference(sb, xb, g, false, true), "net b");
  }
}

// A net built for a large plane runs a smaller one.
TEST(PoolingLayer, SmallerInputAfterBuild) {
  Rig rig(kPool, 1);
  const Shape big{1, 2, 11, 11}, small{1, 2, 6, 5};
  rig.set_bottom(0, big, noise(big.count(), 5));
  const Geometry g{3, 3, 2, 2, 1, 1, true};
  ASSERT_EQ(rig.build(hyper_of(g).c_str()), 0);
  const std::vector<float> x = noise(small.count(), 6);
  rig.refill(0, small, x);
  ASSERT_EQ(rig.run(), 0);
  expect_reference(rig, reference(small, x, g, false), "smaller input");
  // A forward that was not preceded by the matching reshape refuses.
  rig.bottoms[0].h = 11;
  EXPECT_EQ(rig.slots.forward(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_VALUE);
}

}  // namespace
