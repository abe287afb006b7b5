// ReLU, PReLU and Sigmoid, driven through their slots with hand-made layer
// records, blobs and pools (CPU build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using zrk_test::GuardBuffer;

// Three pools over guarded blocks (a carve past a block's end faults).
struct Pools {
  explicit Pools(size_t b0 = 4096, size_t b1 = 4096, size_t b2 = 4096) {
    const size_t sizes[3] = {b0, b1, b2};
    for (int i = 0; i < 3; ++i) {
      // A size of 0 still gets a block of 128 bytes, while the pool's end stays at its base, so
      // that pool has a valid address but no room.
      blocks[i] = std::make_unique<GuardBuffer>(sizes[i] ? sizes[i] : 128, 128);
      uint8_t* base = blocks[i]->data();
      zrkcnn_pool_init(&p[i], base, base + sizes[i], base);
    }
  }
  // Bytes carved so far, measured from the base to the cursor.
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  std::unique_ptr<GuardBuffer> blocks[3];
  ZRKCNN_POOL p[3];
};

// Float data whose last element sits right before a guard page.
struct Data {
  // The alignment is that of one float, because a wider one could not always put the last element
  // at the guard page: 19 floats take 76 bytes, which is no multiple of 32.
  explicit Data(const std::vector<float>& v) : buf(v.size() * sizeof(float), sizeof(float)) {
    std::memcpy(buf.data(), v.data(), v.size() * sizeof(float));
  }
  float* f() { return buf.as<float>(); }
  std::vector<float> values() const {
    const float* p = reinterpret_cast<const float*>(buf.data());
    return std::vector<float>(p, p + buf.size() / sizeof(float));
  }
  GuardBuffer buf;
};

ZRKCNN_BLOB blob4(int32_t n, int32_t c, int32_t h, int32_t w, float* host) {
  ZRKCNN_BLOB b = {};
  b.ndim = 4;
  b.n = n;
  b.c = c;
  b.h = h;
  b.w = w;
  b.data_type = ZRKCNN_DT_F32;
  b.host = host;
  return b;
}

// A layer with its description, bottoms and CPU record.
struct TestLayer {
  // Links the layer to the description, blobs and CPU record inside this same object, which is why
  // copying is deleted: a copy would still point into the old one. The blobs stay zeroed until a
  // test fills them, and so does the CPU record, so its avx2 field is 0 unless set.
  TestLayer(int32_t bottoms_n, int32_t tops_n) {
    desc.id = 2;
    desc.bottom_count = bottoms_n;
    desc.top_count = tops_n;
    layer.id = 2;
    layer.desc = &desc;
    layer.bottom_count = bottoms_n;
    layer.top_count = tops_n;
    for (int32_t i = 0; i < bottoms_n && i < 8; ++i) layer.bottoms[i] = &bottoms[i];
    layer.cpu = &cpu;
  }
  TestLayer(const TestLayer&) = delete;
  TestLayer& operator=(const TestLayer&) = delete;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottoms[8] = {};
  ZRKCNN_CPU_INFO cpu = {};
};

// Parameter-blob section: count, then per blob n, c, h, w and its values.
std::vector<uint8_t> blob_section(const std::vector<std::vector<float>>& blobs,
                                  int32_t count = -1) {
  // A count of -1 stands for the real number of blobs; 0 or more is written as given. One blob
  // with two slopes takes 4 + 16 + 8 = 28 bytes.
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    // An empty vector may return a null data pointer, which must not reach memcpy even with a
    // length of 0.
    if (n == 0) return;
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
  };
  const int32_t k = count >= 0 ? count : (int32_t)blobs.size();
  put(&k, 4);
  for (const auto& v : blobs) {
    // The values are laid out as channels, so the number of slopes arrives as c.
    const int32_t shape[4] = {1, (int32_t)v.size(), 1, 1};
    put(shape, sizeof shape);
    put(v.data(), v.size() * sizeof(float));
  }
  return out;
}

// The size check leaves this helper before the loop could index past the shorter vector. The
// comparison allows a few units in the last place, and a NaN never compares equal, so tests with
// NaN check those elements themselves.
void expect_values(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "element " << i;
}

// ---- ReLU ---------------------------------------------------------------------

struct ReluNet {
  // The model comes first and its record goes into the description before the layer is created.
  // The status of the first failing step is returned; model and layer carve from separate pools so
  // that their use can be counted apart.
  int32_t build(const char* hyper, TestLayer& t, Pools& model_pools, Pools& net_pools) {
    int32_t s = zrkcnn_relu_model_create(hyper, nullptr, &t.desc, model_pools.p, &t.desc.model_data);
    if (s != 0) return s;
    return zrkcnn_relu_layer_create(&t.layer, net_pools.p, &t.layer.instance_data);
  }
  int32_t run(TestLayer& t) {
    zrkcnn_relu_reshape(t.layer.instance_data, &t.layer);
    return zrkcnn_relu_forward(t.layer.instance_data, &t.layer);
  }
};

TEST(Relu, NegativeSlope) {
  struct Case {
    const char* hyper;
    std::vector<float> want;
  };
  // Negative elements are multiplied by the slope: -2 with slope 0.1 gives -0.2, and with slope -2
  // it gives 4. Null text, or text without the key, means slope 0, so negatives become 0.
  const Case cases[] = {
      {"negative_slope: 0.1", {-0.2f, 3.0f, 0.0f, -0.05f}},
      {"negative_slope:-2", {4.0f, 3.0f, 0.0f, 1.0f}},
      {nullptr, {0.0f, 3.0f, 0.0f, 0.0f}},
      {"other: 1", {0.0f, 3.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    Pools mp, np;
    TestLayer t(1, 1);
    Data d({-2.0f, 3.0f, 0.0f, -0.5f});
    t.bottoms[0] = blob4(1, 1, 2, 2, d.f());
    ReluNet net;
    ASSERT_EQ(net.build(c.hyper, t, mp, np), 0) << (c.hyper ? c.hyper : "no text");
    // Model and layer each take exactly one 128-byte record from pool 0 of their own set.
    EXPECT_EQ(mp.used(0), 128u);
    EXPECT_EQ(np.used(0), 128u);
    ASSERT_EQ(net.run(t), 0);
    expect_values(d.values(), c.want);
    EXPECT_EQ(t.layer.tops[0].host, d.f());  // in place
  }
}

// Two bottoms of different shapes show that each top follows its own bottom and that each buffer
// is processed.
TEST(Relu, EveryTopInPlaceAndNaNTakesTheSlope) {
  Pools mp, np;
  TestLayer t(2, 2);
  Data a({-1.0f, 1.0f});
  Data b({std::numeric_limits<float>::quiet_NaN(), -4.0f, 2.0f});
  t.bottoms[0] = blob4(1, 2, 1, 1, a.f());
  t.bottoms[1] = blob4(1, 1, 1, 3, b.f());
  ReluNet net;
  ASSERT_EQ(net.build("negative_slope:0.5", t, mp, np), 0);
  EXPECT_EQ(t.layer.tops[1].w, 3);  // layer_create ran reshape
  ASSERT_EQ(net.run(t), 0);
  expect_values(a.values(), {-0.5f, 1.0f});
  const std::vector<float> bv = b.values();
  EXPECT_TRUE(std::isnan(bv[0]));
  // Exact comparison works here because a slope of 0.5 scales these values without rounding.
  EXPECT_EQ(bv[1], -2.0f);
  EXPECT_EQ(bv[2], 2.0f);
}

TEST(Relu, LeavesOtherDataTypesAlone) {
  Pools mp, np;
  TestLayer t(1, 1);
  Data d({-1.0f, -2.0f});
  t.bottoms[0] = blob4(1, 1, 1, 2, d.f());
  // Only the type tag changes; the buffer still holds floats, so any write by forward would show
  // in the values. The run itself must still report success.
  t.bottoms[0].data_type = ZRKCNN_DT_F16;
  ReluNet net;
  ASSERT_EQ(net.build(nullptr, t, mp, np), 0);
  ASSERT_EQ(net.run(t), 0);
  expect_values(d.values(), {-1.0f, -2.0f});
}

TEST(Relu, Failures) {
  {
    Pools mp;
    TestLayer t(1, 1);
    EXPECT_EQ(zrkcnn_relu_model_create("negative_slope: x", nullptr, &t.desc, mp.p,
                                       &t.desc.model_data),
              ZRKCNN_ERR_GRAPH);
    // Pool 0 has 64 bytes, less than the 128-byte record.
    Pools tiny(64);
    EXPECT_EQ(zrkcnn_relu_model_create(nullptr, nullptr, &t.desc, tiny.p, &t.desc.model_data),
              ZRKCNN_ERR_POOL);
  }
  struct Counts {
    int32_t bottoms, tops;
  };
  // Unequal counts fail in both directions, and 0 with 0 shows that equal counts alone are not
  // enough.
  for (const Counts c : {Counts{2, 1}, Counts{1, 2}, Counts{0, 0}}) {
    Pools mp, np;
    TestLayer t(c.bottoms, c.tops);
    float x = 1;
    for (int i = 0; i < c.bottoms; ++i) t.bottoms[i] = blob4(1, 1, 1, 1, &x);
    ReluNet net;
    EXPECT_EQ(net.build(nullptr, t, mp, np), ZRKCNN_ERR_GRAPH) << c.bottoms << " " << c.tops;
  }
  Pools mp, tiny(64);
  TestLayer t(1, 1);
  float x = 1;
  t.bottoms[0] = blob4(1, 1, 1, 1, &x);
  // The model gets ample room and must succeed, so the pool error below can only come from the
  // layer's own record.
  ASSERT_EQ(zrkcnn_relu_model_create(nullptr, nullptr, &t.desc, mp.p, &t.desc.model_data), 0);
  EXPECT_EQ(zrkcnn_relu_layer_create(&t.layer, tiny.p, &t.layer.instance_data), ZRKCNN_ERR_POOL);
}

TEST(Relu, MemSizes) {
  ZRK_MEM_TAB needs[3] = {};
  // The size query works from the text alone; parameter data and description may be null.
  ASSERT_EQ(zrkcnn_relu_model_mem_size("negative_slope:0.1", nullptr, nullptr, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
  EXPECT_EQ(needs[0].alignment, 128u);
  EXPECT_EQ(needs[0].lifetime, 1u);
  EXPECT_EQ(needs[1].size + needs[2].size, 0u);

  TestLayer t(1, 1);
  float x = 1;
  t.bottoms[0] = blob4(2, 3, 4, 5, &x);
  ZRK_MEM_TAB lneeds[3] = {};
  // No model or instance has been created for this layer, yet the query succeeds and shapes the
  // top from the bottom.
  ASSERT_EQ(zrkcnn_relu_layer_mem_size(&t.layer, lneeds), 0);
  EXPECT_EQ(lneeds[0].size, 128u);
  EXPECT_EQ(t.layer.tops[0].c, 3);  // reshape ran
}

// ---- PReLU --------------------------------------------------------------------

struct PreluNet {
  TestLayer t{1, 1};
  Pools mp, np;
  std::vector<uint8_t> section;

  int32_t build(const std::vector<uint8_t>& blobs) {
    // The description points into the section, so the bytes are kept in a member that lives as
    // long as the net.
    section = blobs;
    t.desc.blobs = section.data();
    t.desc.blobs_size = (uint32_t)section.size();
    int32_t s = zrkcnn_prelu_model_create(nullptr, t.desc.blobs, &t.desc, mp.p, &t.desc.model_data);
    if (s != 0) return s;
    return zrkcnn_prelu_layer_create(&t.layer, np.p, &t.layer.instance_data);
  }
  int32_t run() {
    zrkcnn_prelu_reshape(t.layer.instance_data, &t.layer);
    return zrkcnn_prelu_forward(t.layer.instance_data, &t.layer);
  }
};

TEST(Prelu, PerChannelSlopes) {
  struct Case {
    const char* what;
    int32_t n, c, h, w;
    std::vector<float> slopes, in, want;
  };
  // Each channel of h x w elements uses its own slope, for negative elements only. In the planes
  // of 3, slope 2 turns -1, 0, 1 into -2, 0, 1, and slope 3 turns -1, -2, 5 into -3, -6, 5.
  const Case cases[] = {
      {"1x2x1x2", 1, 2, 1, 2, {0.5f, 0.25f}, {-4, 4, -4, -8}, {-2, 4, -1, -2}},
      // Every image of a batch gets the per-channel slopes.
      {"batch 2", 2, 2, 1, 2, {0.5f, 0.25f}, {-4, 4, -4, -8, -8, -2, 4, -4},
       {-2, 4, -1, -2, -4, -1, 4, -1}},
      // One shared slope covers every channel.
      {"shared slope", 1, 3, 1, 1, {0.1f}, {-10, -20, 30}, {-1, -2, 30}},
      // More slopes than channels: nothing beyond the top is touched.
      {"more slopes than channels", 1, 2, 1, 1, {0.5f, 0.25f, 2.0f, 3.0f}, {-4, -4}, {-2, -1}},
      {"planes of 3", 1, 2, 1, 3, {2.0f, 3.0f}, {-1, 0, 1, -1, -2, 5}, {-2, 0, 1, -3, -6, 5}},
  };
  for (const Case& c : cases) {
    PreluNet net;
    Data d(c.in);
    net.t.bottoms[0] = blob4(c.n, c.c, c.h, c.w, d.f());
    ASSERT_EQ(net.build(blob_section({c.slopes})), 0) << c.what;
    // The PReLU model record is itself a blob: c is the number of slopes and host their storage.
    const auto* slope_blob = static_cast<const ZRKCNN_BLOB*>(net.t.desc.model_data);
    EXPECT_EQ(slope_blob->c, (int32_t)c.slopes.size());
    EXPECT_EQ(slope_blob->device, nullptr);
    // Slopes are carved from model pool 1 in steps of 128 bytes: two slopes need 8 bytes and use
    // 128.
    EXPECT_EQ(net.mp.used(1), zrk_round128_u(c.slopes.size() * 4)) << c.what;
    EXPECT_EQ(net.mp.used(2), 0u);
    ASSERT_EQ(net.run(), 0);
    expect_values(d.values(), c.want);
  }
}

TEST(Prelu, SlopesAreReadAtEveryForward) {
  PreluNet net;
  Data d({-4, -4});
  net.t.bottoms[0] = blob4(1, 2, 1, 1, d.f());
  ASSERT_EQ(net.build(blob_section({{0.5f, 0.25f}})), 0);
  auto* slope_blob = static_cast<ZRKCNN_BLOB*>(net.t.desc.model_data);
  // Changes the second slope after both model and layer exist. The second channel must then stay
  // at -4; a value of -1 would mean that the old slope 0.25 had been kept somewhere.
  static_cast<float*>(slope_blob->host)[1] = 1.0f;
  ASSERT_EQ(net.run(), 0);
  expect_values(d.values(), {-2, -4});
}

TEST(Prelu, ModelFailures) {
  struct Case {
    const char* what;
    int32_t bottoms, tops;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  // Wrong bottom or top counts give the layer I/O code, while wrong parameter data gives the value
  // code. Two matching bottoms and tops are refused as well, as the model takes one of each.
  const Case cases[] = {
      {"no bottom", 0, 1, blob_section({{0.5f}}), ZRKCNN_ERR_LAYER_IO},
      {"two tops", 2, 2, blob_section({{0.5f}}), ZRKCNN_ERR_LAYER_IO},
      {"two blobs", 1, 1, blob_section({{0.5f}, {0.5f}}), ZRKCNN_ERR_VALUE},
      {"no blob", 1, 1, blob_section({}), ZRKCNN_ERR_VALUE},
      {"empty slope blob", 1, 1, blob_section({{}}), ZRKCNN_ERR_VALUE},
      {"truncated", 1, 1, blob_section({{0.5f, 0.25f}}), ZRKCNN_ERR_VALUE},
      {"no parameter data", 1, 1, {}, ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    TestLayer t(c.bottoms, c.tops);
    std::vector<uint8_t> sec = c.blobs;
    // One byte less, 27 instead of 28, leaves the last slope incomplete although the count and
    // shape in front of it are intact.
    if (std::string(c.what) == "truncated") sec.resize(sec.size() - 1);
    // The case without parameter data passes a null pointer along with its size of 0.
    t.desc.blobs = sec.empty() ? nullptr : sec.data();
    t.desc.blobs_size = (uint32_t)sec.size();
    Pools mp;
    EXPECT_EQ(zrkcnn_prelu_model_create(nullptr, t.desc.blobs, &t.desc, mp.p, &t.desc.model_data),
              c.status)
        << c.what;
    ZRK_MEM_TAB needs[3] = {};
    // The size query has to refuse the same input with the same code as creation, so a caller
    // learns of it before reserving memory.
    EXPECT_EQ(zrkcnn_prelu_model_mem_size(nullptr, t.desc.blobs, &t.desc, needs), c.status)
        << c.what;
  }
  // Slope storage that does not fit model pool 1.
  std::vector<float> many(64, 0.5f);  // 256 bytes
  std::vector<uint8_t> sec = blob_section({many});
  TestLayer t(1, 1);
  t.desc.blobs = sec.data();
  t.desc.blobs_size = (uint32_t)sec.size();
  // Pool 0 has room for the record, but the 256 bytes of slopes exceed the 128 bytes of pool 1.
  Pools small(4096, 128);
  EXPECT_EQ(zrkcnn_prelu_model_create(nullptr, sec.data(), &t.desc, small.p, &t.desc.model_data),
            ZRKCNN_ERR_POOL);
  // Here the record itself does not fit pool 0, while pool 1 has its full default size.
  Pools tiny0(64);
  EXPECT_EQ(zrkcnn_prelu_model_create(nullptr, sec.data(), &t.desc, tiny0.p, &t.desc.model_data),
            ZRKCNN_ERR_POOL);
}

// Takes one net through its states in order: no parameter data, model created, wrong layer counts,
// valid counts, and finally no description. Each step relies on what the one before it left
// behind.
TEST(Prelu, LayerSlots) {
  PreluNet net;
  float x[4] = {};
  net.t.bottoms[0] = blob4(1, 2, 1, 2, x);
  net.t.bottoms[1] = blob4(1, 2, 1, 2, x);
  ASSERT_EQ(zrkcnn_prelu_model_create(nullptr, nullptr, &net.t.desc, net.mp.p,
                                      &net.t.desc.model_data),
            ZRKCNN_ERR_VALUE);  // no parameter data yet
  // Has to outlive the calls below, since the description keeps a pointer into it.
  const std::vector<uint8_t> sec = blob_section({{0.5f, 0.25f}});
  net.t.desc.blobs = sec.data();
  net.t.desc.blobs_size = (uint32_t)sec.size();
  ASSERT_EQ(zrkcnn_prelu_model_create(nullptr, sec.data(), &net.t.desc, net.mp.p,
                                      &net.t.desc.model_data),
            0);
  ZRK_MEM_TAB needs[3] = {};
  ASSERT_EQ(zrkcnn_prelu_model_mem_size(nullptr, sec.data(), &net.t.desc, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
  EXPECT_EQ(needs[1].size, 128u);  // the slope storage, host memory in the CPU build
  EXPECT_EQ(needs[1].space, (uint32_t)ZRK_MEM_HOST);
  EXPECT_EQ(needs[2].size, 0u);

  // Bottom count must equal top count at layer creation.
  net.t.layer.bottom_count = 2;
  EXPECT_EQ(zrkcnn_prelu_layer_create(&net.t.layer, net.np.p, &net.t.layer.instance_data),
            ZRKCNN_ERR_LAYER_IO);
  // Equal counts of 0 pass a plain equality test, so this covers the separate demand for at least
  // one bottom.
  net.t.layer.bottom_count = 0;
  net.t.layer.top_count = 0;
  EXPECT_EQ(zrkcnn_prelu_layer_create(&net.t.layer, net.np.p, &net.t.layer.instance_data),
            ZRKCNN_ERR_LAYER_IO);
  // Back to valid counts, so the size queries below fail only for the pointer that each one leaves
  // out.
  net.t.layer.bottom_count = 1;
  net.t.layer.top_count = 1;

  ZRK_MEM_TAB lneeds[3] = {};
  ASSERT_EQ(zrkcnn_prelu_layer_mem_size(&net.t.layer, lneeds), 0);
  EXPECT_EQ(lneeds[0].size, 128u);
  EXPECT_EQ(lneeds[1].size, 128u);
  EXPECT_EQ(lneeds[2].size, 0u);
  EXPECT_EQ(zrkcnn_prelu_layer_mem_size(&net.t.layer, nullptr), ZRKCNN_ERR_NULL);
  // Comes last because the layer is of no use to further slots without its description.
  net.t.layer.desc = nullptr;
  EXPECT_EQ(zrkcnn_prelu_layer_mem_size(&net.t.layer, lneeds), ZRKCNN_ERR_NULL);
}

// ---- Sigmoid ------------------------------------------------------------------

bool have_avx2() { return zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma); }

// Like the nets above, but the hyper-parameter text is an argument, because a null text makes
// sigmoid model creation fail and one test depends on that.
struct SigmoidNet {
  explicit SigmoidNet(int32_t bottoms = 1, int32_t tops = 1) : t(bottoms, tops) {}
  TestLayer t;
  Pools mp, np;
  int32_t build(const char* hyper = "") {
    int32_t s = zrkcnn_sigmoid_model_create(hyper, nullptr, &t.desc, mp.p, &t.desc.model_data);
    if (s != 0) return s;
    return zrkcnn_sigmoid_layer_create(&t.layer, np.p, &t.layer.instance_data);
  }
  int32_t run() {
    zrkcnn_sigmoid_reshape(t.layer.instance_data, &t.layer);
    return zrkcnn_sigmoid_forward(t.layer.instance_data, &t.layer);
  }
};

// Runs each test once per value of the CPU record's avx2 field, 0 and 1, so both code paths meet
// the same expectations.
class SigmoidRoad : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no AVX2 instruction is reached on a
    // machine that lacks it.
    if (GetParam() == 1 && !have_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
  }
};

TEST_P(SigmoidRoad, SaturatesWithoutNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  // 19 elements: two vector steps and a tail on the AVX2 road.
  const std::vector<float> in = {0.0f,  100.0f, -100.0f, 88.5f,  -88.5f,  89.0f, -89.0f,
                                 1e30f, -1e30f, inf,     -inf,   1.0f,    -1.0f, 3.0f,
                                 0.0f,  100.0f, -100.0f, 1e30f,  -1e30f};
  SigmoidNet net;
  Data d(in);
  net.t.bottoms[0] = blob4(1, 1, 1, (int32_t)in.size(), d.f());
  // Set before build, so that creation and forward both see the chosen path.
  net.t.cpu.avx2 = (uint32_t)GetParam();
  ASSERT_EQ(net.build(), 0);
  ASSERT_EQ(net.run(), 0);
  const std::vector<float> out = d.values();
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_FALSE(std::isnan(out[i])) << "x = " << in[i];
    // Exact results are demanded at 0 and from 89 outwards. In between, as at 88.5 or 3, only the
    // absence of NaN is checked here; accuracy is the next test's matter.
    if (in[i] == 0.0f) {
      EXPECT_EQ(out[i], 0.5f) << i;
    } else if (in[i] >= 89.0f) {
      EXPECT_EQ(out[i], 1.0f) << "x = " << in[i];
    } else if (in[i] <= -89.0f) {
      EXPECT_EQ(out[i], 0.0f) << "x = " << in[i];
    }
  }
}

TEST_P(SigmoidRoad, MatchesTheLogisticFunction) {
  // A NaN in the first vector step and in the tail stays NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {nan};
  // The step of 1/16 is exact in binary, so the sum does not drift and the loop ends on 30 itself:
  // 961 values, 963 with the two NaNs.
  for (float x = -30.0f; x <= 30.0f; x += 0.0625f) in.push_back(x);
  in.push_back(nan);
  // Keeps the last NaN in the tail if the range is ever changed: 963 is 120 steps of 8 and 3 left
  // over.
  ASSERT_NE(in.size() % 8, 0u);
  SigmoidNet net;
  Data d(in);
  net.t.bottoms[0] = blob4(1, 1, 1, (int32_t)in.size(), d.f());
  net.t.cpu.avx2 = (uint32_t)GetParam();
  ASSERT_EQ(net.build(), 0);
  ASSERT_EQ(net.run(), 0);
  const std::vector<float> out = d.values();
  // Leaves out both ends, where a NaN would fail any nearness check; they are tested after the
  // loop.
  for (size_t i = 1; i + 1 < in.size(); ++i) {
    const double want = 1.0 / (1.0 + std::exp(-(double)in[i]));
    // The reference is computed in double, so the bound of 3e-7, about 2.5 times the float
    // epsilon, measures the layer's error alone.
    EXPECT_NEAR(out[i], want, 3e-7) << "x = " << in[i];
  }
  EXPECT_TRUE(std::isnan(out.front()));
  EXPECT_TRUE(std::isnan(out.back()));
}

INSTANTIATE_TEST_SUITE_P(Roads, SigmoidRoad, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           // Gives the two runs readable names in the test report instead of bare
                           // indices.
                           return p.param ? std::string("Avx2Exp") : std::string("Tanh");
                         });

TEST(Sigmoid, RequiresHyperParameterTextAtModelCreation) {
  SigmoidNet net;
  EXPECT_EQ(net.build(nullptr), ZRKCNN_ERR_NULL);
  ZRK_MEM_TAB needs[3] = {};
  // Creation and size query both insist on the text, so neither accepts a model that the other
  // refuses.
  EXPECT_EQ(zrkcnn_sigmoid_model_mem_size(nullptr, nullptr, &net.t.desc, needs), ZRKCNN_ERR_NULL);
  ASSERT_EQ(zrkcnn_sigmoid_model_mem_size("", nullptr, &net.t.desc, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
}

TEST(Sigmoid, PresenceChecks) {
  SigmoidNet net;
  float x = 0;
  net.t.bottoms[0] = blob4(1, 1, 1, 1, &x);
  // The calls meant to fail write to this local, which leaves the description's model pointer null
  // for the layer checks further down.
  void* out = nullptr;
  EXPECT_EQ(zrkcnn_sigmoid_model_create("", nullptr, nullptr, net.mp.p, &out), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_sigmoid_model_create("", nullptr, &net.t.desc, net.mp.p, nullptr),
            ZRKCNN_ERR_NULL);
  // A copy of the pool records, so that clearing a cursor does not spoil the net's own pools,
  // which the successful creation below still needs.
  ZRKCNN_POOL no_cursor[3] = {net.mp.p[0], net.mp.p[1], net.mp.p[2]};
  no_cursor[0].cursor = nullptr;
  EXPECT_EQ(zrkcnn_sigmoid_model_create("", nullptr, &net.t.desc, no_cursor, &out),
            ZRKCNN_ERR_NULL);
  // No private model data yet.
  EXPECT_EQ(zrkcnn_sigmoid_layer_create(&net.t.layer, net.np.p, &out), ZRKCNN_ERR_NULL);
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(zrkcnn_sigmoid_layer_mem_size(&net.t.layer, needs), ZRKCNN_ERR_NULL);
  ASSERT_EQ(zrkcnn_sigmoid_model_create("", nullptr, &net.t.desc, net.mp.p, &net.t.desc.model_data),
            0);
  // The same query failed just above; the model created in between is the only difference.
  ASSERT_EQ(zrkcnn_sigmoid_layer_mem_size(&net.t.layer, needs), 0);
  EXPECT_EQ(needs[0].size, 128u);
  Pools tiny(64);
  EXPECT_EQ(zrkcnn_sigmoid_layer_create(&net.t.layer, tiny.p, &out), ZRKCNN_ERR_POOL);
}

TEST(Sigmoid, ShapeChecks) {
  // For sigmoid, bad counts and bad shapes share the value code, unlike ReLU and PReLU, which have
  // other codes for wrong counts.
  struct Case {
    const char* what;
    int32_t bottoms, tops;
    int32_t n, c, h, w;
  };
  const Case cases[] = {
      {"two bottoms", 2, 2, 1, 1, 1, 1}, {"two bottoms, one top", 2, 1, 1, 1, 1, 1},
      {"two tops", 1, 2, 1, 1, 1, 1},    {"zero height", 1, 1, 1, 1, 0, 4},
      {"negative batch", 1, 1, -1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SigmoidNet net(c.bottoms, c.tops);
    // The host pointers can be null because build has to fail on the counts or the shape, and
    // forward is never called.
    for (int32_t i = 0; i < c.bottoms; ++i) net.t.bottoms[i] = blob4(c.n, c.c, c.h, c.w, nullptr);
    EXPECT_EQ(net.build(), ZRKCNN_ERR_VALUE) << c.what;
  }
}

}  // namespace
