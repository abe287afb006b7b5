// Element-wise maps and the matrix-vector product on every road the
// processor offers (forced through the CPU record), against plain scalar
// references: the maps bit for bit, including NaN, infinities, signed zeros
// and zero factors, on counts that leave every vector tail; the split over
// pools of 1 to 15 workers gives the single-thread bits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "testkit/cpu_skip.h"
#include "support/thread/zrk_thread_internal.h"
#include "testkit/pool.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/cpu/zrkcnn_gemv.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

std::vector<float> values(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-4.0f, 4.0f);
  std::vector<float> v((size_t)n);
  for (float& x : v) x = d(rng);
  // Specials at both ends and inside, so vector bodies and tails see them.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {nan, inf, -inf, 0.0f, -0.0f, 1e-40f, -1e-40f};
  for (size_t i = 0; i < 7 && i < v.size(); ++i) {
    v[i] = specials[i];
    v[v.size() - 1 - i] = specials[6 - i];
    v[(i * 7919) % v.size()] = specials[i];
  }
  return v;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The expressions the layers computed before the maps.
float ref_channel(int32_t op, float x, float a, float b) {
  switch (op) {
    case ZRKCNN_MAP_LEAKY:
      return x > 0.0f ? x : a * x;
    case ZRKCNN_MAP_SUB_DIV:
      return (x - a) / b;
    case ZRKCNN_MAP_SCALE:
      return a == 0.0f ? 0.0f : a * x;
    default:
      return (a == 0.0f ? 0.0f : a * x) + b;
  }
}

float ref_eltwise(int32_t op, const std::vector<std::vector<float>>& in, const float* c, size_t i) {
  switch (op) {
    case ZRKCNN_ELT_PRODUCT: {
      float t = 1.0f;
      for (const auto& v : in) t *= v[i];
      return t;
    }
    case ZRKCNN_ELT_SUM: {
      float t = 0.0f;
      for (size_t k = 0; k < in.size(); ++k) t += c[k] * in[k][i];
      return t;
    }
    case ZRKCNN_ELT_SUM2:
      return in[0][i] + in[1][i];
    default:
      return c[1] * in[1][i] + c[0] * in[0][i];
  }
}

// A layer carrying only what the maps read: the CPU record, threads, pool.
struct FakeLayer {
  ZRKCNN_CPU_INFO cpu = {};
  ZRKCNN_LAYER layer = {};
  FakeLayer(int32_t threads, ZRKTHREAD_HANDLE pool) {
    zrkcnn_detect_cpu_features(&cpu);
    layer.cpu = &cpu;
    layer.threads = threads;
    layer.pool = pool;
  }
};

struct Shape {
  int64_t plane, planes;
  int32_t channels;
};

// Odd planes and counts leave 1..7 tail elements; 1 x 1 planes; one map
// above the size at which the layers split.
const Shape kShapes[] = {{1, 1, 1},  {3, 5, 2},   {7, 4, 4},     {8, 3, 3},
                         {9, 6, 5},  {17, 2, 1},  {1, 64, 64},   {33, 13, 7},
                         {12544, 24, 24}, {131072, 17, 5}};

TEST(ChannelMap, EveryOpEveryRoadMatchesTheScalarExpression) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  const int32_t ops[] = {ZRKCNN_MAP_LEAKY, ZRKCNN_MAP_SUB_DIV, ZRKCNN_MAP_SCALE,
                         ZRKCNN_MAP_SCALE_BIAS};
  uint32_t seed = 3;
  for (const Shape& s : kShapes) {
    const int64_t count = s.plane * s.planes;
    const std::vector<float> x = values(count, seed++);
    std::vector<float> a = values(s.channels, seed++), b = values(s.channels, seed++);
    a[0] = 0.0f;  // a zero factor (and slope)
    if (s.channels > 1) a[1] = -0.0f;
    for (int32_t op : ops) {
      std::vector<float> want(x.size());
      for (int64_t i = 0; i < count; ++i) {
        const int32_t c = (int32_t)((i / s.plane) % s.channels);
        want[(size_t)i] = ref_channel(op, x[(size_t)i], a[(size_t)c], b[(size_t)c]);
      }
      for (int li = 0; li < levels_n; ++li) {
        ScopedCpuLevel scoped(levels[li]);
        for (int32_t threads : {1, 2, 4, 7, 15}) {
          FakeLayer f(threads, threads > 1 ? zrk_test::shared_pool(threads) : nullptr);
          std::vector<float> got = x;
          ZRKCNN_CHANNEL_MAP m = {op, s.channels, got.data(), a.data(), b.data(), s.plane, count};
          // Several threads split small maps too; the largest splits as the
          // layers run it.
          const bool large = (uint64_t)count * 8 >= ZRKCNN_MAP_SPLIT_BYTES;
          zrkcnn_channel_map_run_split(&m, &f.layer,
                                       threads == 1 || large ? ZRKCNN_MAP_SPLIT_BYTES : 0);
          EXPECT_TRUE(same_bits(got, want))
              << "op " << op << " plane " << s.plane << " x " << s.planes << " on "
              << zrk_test::cpu_level_name(levels[li]) << ", " << threads << " threads";
        }
      }
    }
  }
}

TEST(ChannelMap, ChainGivesTheBitsOfItsMapsRunOneAfterAnother) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  // Chains as the in-place layers form them, with their own channel splits
  // (a ReLU is one channel over the whole tensor).
  struct Link {
    int32_t op;
    bool whole;  // one channel, one plane
  };
  const std::vector<std::vector<Link>> chains = {
      {{ZRKCNN_MAP_SUB_DIV, false}, {ZRKCNN_MAP_SCALE_BIAS, false}, {ZRKCNN_MAP_LEAKY, true}},
      {{ZRKCNN_MAP_SUB_DIV, false}, {ZRKCNN_MAP_LEAKY, false}},
      {{ZRKCNN_MAP_SCALE, false}, {ZRKCNN_MAP_LEAKY, true}},
      {{ZRKCNN_MAP_LEAKY, true}, {ZRKCNN_MAP_SCALE_BIAS, false}, {ZRKCNN_MAP_SUB_DIV, false},
       {ZRKCNN_MAP_LEAKY, false}},
  };
  uint32_t seed = 101;
  for (const Shape& s : kShapes) {
    const int64_t count = s.plane * s.planes;
    const std::vector<float> x = values(count, seed++);
    std::vector<float> a = values(s.channels, seed++), b = values(s.channels, seed++);
    a[0] = 0.0f;
    const float slope = 0.125f;
    for (const std::vector<Link>& chain : chains) {
      for (int li = 0; li < levels_n; ++li) {
        ScopedCpuLevel scoped(levels[li]);
        FakeLayer one(1, nullptr);
        std::vector<float> want = x, got = x;
        std::vector<ZRKCNN_CHANNEL_MAP> maps;
        for (const Link& l : chain) {
          ZRKCNN_CHANNEL_MAP m = {l.op, s.channels, want.data(), a.data(), b.data(), s.plane,
                                  count};
          if (l.whole) m = {l.op, 1, want.data(), &slope, nullptr, count, count};
          zrkcnn_channel_map_run(&m, &one.layer);
          m.data = got.data();
          maps.push_back(m);
        }
        for (int32_t threads : {1, 4, 15}) {
          FakeLayer f(threads, threads > 1 ? zrk_test::shared_pool(threads) : nullptr);
          got = x;
          const bool large = (uint64_t)count * 8 >= ZRKCNN_MAP_SPLIT_BYTES;
          zrkcnn_channel_map_chain_run_split(maps.data(), (int32_t)maps.size(), &f.layer,
                                             threads == 1 || large ? ZRKCNN_MAP_SPLIT_BYTES : 0);
          EXPECT_TRUE(same_bits(got, want))
              << chain.size() << " maps, plane " << s.plane << " x " << s.planes << " on "
              << zrk_test::cpu_level_name(levels[li]) << ", " << threads << " threads";
        }
      }
    }
  }
}

TEST(ChannelMap, ChainRowsGiveTheBitsOfASpanPerRowAndNothingElse) {
  // Strided rows as the products hand them over: rows shorter than, equal to
  // and longer than a plane, rows across plane ends, strides that skip
  // planes, one row.
  struct Case {
    int64_t plane, planes;
    int32_t channels;
    int64_t begin;
    int32_t rows;
    int64_t ld, cols;
  };
  const Case cases[] = {
      {49, 16, 8, 0, 16, 49, 17},    {49, 16, 8, 32, 15, 49, 17},  {196, 6, 3, 64, 6, 196, 64},
      {7, 40, 5, 3, 30, 9, 6},       {7, 40, 5, 2, 12, 19, 9},     {10, 30, 30, 5, 4, 67, 13},
      {3136, 4, 4, 1000, 3, 3136, 3}, {11, 9, 2, 4, 1, 11, 50},    {1, 64, 64, 0, 16, 4, 3},
      {16, 8, 8, 0, 8, 16, 16},
  };
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  uint32_t seed = 301;
  for (const Case& c : cases) {
    const int64_t count = c.plane * c.planes;
    const std::vector<float> x = values(count, seed++);
    const std::vector<float> a = values(c.channels, seed++), b = values(c.channels, seed++);
    const float slope = 0.25f;
    std::vector<float> want = x;
    ZRKCNN_CHANNEL_MAP maps[3] = {
        {ZRKCNN_MAP_SUB_DIV, c.channels, want.data(), a.data(), b.data(), c.plane, count},
        {ZRKCNN_MAP_SCALE_BIAS, c.channels, want.data(), b.data(), a.data(), c.plane, count},
        {ZRKCNN_MAP_LEAKY, 1, want.data(), &slope, nullptr, count, count}};
    for (int32_t r = 0; r < c.rows; ++r) {
      const int64_t at = c.begin + r * c.ld;
      zrkcnn_channel_map_chain_span(maps, 3, at, at + c.cols);
    }
    for (int li = 0; li < levels_n; ++li) {
      ScopedCpuLevel scoped(levels[li]);
      FakeLayer f(1, nullptr);
      std::vector<float> got = x;
      for (ZRKCNN_CHANNEL_MAP& m : maps) m.data = got.data();
      zrkcnn_channel_map_chain_rows_of(&f.layer)(maps, 3, c.begin, c.rows, c.ld, c.cols);
      EXPECT_TRUE(same_bits(got, want))
          << "plane " << c.plane << ", begin " << c.begin << ", " << c.rows << " rows of "
          << c.cols << " every " << c.ld << " on " << zrk_test::cpu_level_name(levels[li]);
    }
  }
}

TEST(ChannelMap, ChainOverDifferentTensorsRunsEachMap) {
  // Maps that do not share their data and count are not interleaved.
  std::vector<float> x = values(100, 7), y = values(60, 8);
  const float half = 0.5f, one = 1.0f;
  std::vector<float> want_x = x, want_y = y;
  for (float& v : want_x) v = ref_channel(ZRKCNN_MAP_LEAKY, v, half, 0.0f);
  for (float& v : want_y) v = ref_channel(ZRKCNN_MAP_SCALE_BIAS, v, half, one);
  const ZRKCNN_CHANNEL_MAP maps[2] = {{ZRKCNN_MAP_LEAKY, 1, x.data(), &half, nullptr, 100, 100},
                                      {ZRKCNN_MAP_SCALE_BIAS, 1, y.data(), &half, &one, 60, 60}};
  FakeLayer f(1, nullptr);
  zrkcnn_channel_map_chain_run(maps, 2, &f.layer);
  EXPECT_TRUE(same_bits(x, want_x));
  EXPECT_TRUE(same_bits(y, want_y));
}

TEST(ChannelMap, SpansCoverOnlyTheirElements) {
  // A span that starts and ends inside planes writes exactly its elements.
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Sse42);
  std::vector<float> x = values(5 * 11, 41);
  const std::vector<float> a = {0.5f, -2.0f, 3.0f}, b = {1.0f, 2.0f, -1.0f};
  std::vector<float> got = x;
  ZRKCNN_CHANNEL_MAP m = {ZRKCNN_MAP_SCALE_BIAS, 3, got.data(), a.data(), b.data(), 11, 55};
  zrkcnn_channel_map_span_sse(&m, 7, 40);
  for (int64_t i = 0; i < 55; ++i) {
    const float want = i < 7 || i >= 40 ? x[(size_t)i]
                                        : ref_channel(ZRKCNN_MAP_SCALE_BIAS, x[(size_t)i],
                                                      a[(size_t)((i / 11) % 3)],
                                                      b[(size_t)((i / 11) % 3)]);
    EXPECT_EQ(std::memcmp(&got[(size_t)i], &want, 4), 0) << i;
  }
}

TEST(EltwiseMap, EveryOpEveryRoadMatchesTheScalarExpression) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  const int32_t ops[] = {ZRKCNN_ELT_PRODUCT, ZRKCNN_ELT_SUM, ZRKCNN_ELT_SUM2,
                         ZRKCNN_ELT_SUM2_COEFF};
  const float coeff[8] = {1.5f, -0.5f, 2.0f, 0.0f, -1.0f, 3.0f, 0.25f, 1.0f};
  const int64_t counts[] = {1, 3, 7, 8, 9, 15, 17, 101, 262147};
  uint32_t seed = 77;
  for (int64_t count : counts) {
    for (int32_t op : ops) {
      const int32_t inputs_list[] = {2, 3, 8};
      for (int32_t inputs : inputs_list) {
        if ((op == ZRKCNN_ELT_SUM2 || op == ZRKCNN_ELT_SUM2_COEFF) && inputs != 2) continue;
        std::vector<std::vector<float>> in;
        for (int32_t k = 0; k < inputs; ++k) in.push_back(values(count, seed++));
        std::vector<float> want((size_t)count);
        for (size_t i = 0; i < want.size(); ++i) want[i] = ref_eltwise(op, in, coeff, i);
        for (int li = 0; li < levels_n; ++li) {
          ScopedCpuLevel scoped(levels[li]);
          for (int32_t threads : {1, 3, 15}) {
            FakeLayer f(threads, threads > 1 ? zrk_test::shared_pool(threads) : nullptr);
            std::vector<float> got((size_t)count, 7.0f);
            ZRKCNN_ELTWISE_MAP m = {};
            m.op = op;
            m.inputs = inputs;
            for (int32_t k = 0; k < inputs; ++k) {
              m.in[k] = in[(size_t)k].data();
              m.coeff[k] = coeff[k];
            }
            m.out = got.data();
            m.count = count;
            const uint64_t split = threads > 1 ? 0 : ZRKCNN_MAP_SPLIT_BYTES;
            zrkcnn_eltwise_map_run_split(&m, &f.layer, split);
            EXPECT_TRUE(same_bits(got, want))
                << "op " << op << " count " << count << " inputs " << inputs << " on "
                << zrk_test::cpu_level_name(levels[li]) << ", " << threads << " threads";
            // Written over its first input, the map gives the same bits.
            std::vector<float> over = in[0];
            m.in[0] = over.data();
            m.out = over.data();
            zrkcnn_eltwise_map_run_split(&m, &f.layer, split);
            EXPECT_TRUE(same_bits(over, want)) << "in place, op " << op << " count " << count;
          }
        }
      }
    }
  }
}

TEST(Gemv, EveryRoadNearTheDoubleProductAndThreadsKeepTheBits) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  struct Case {
    int32_t rows, K;
    bool bias;
  };
  // Rows beyond whole groups of four, K beyond whole vectors.
  const Case cases[] = {{1, 1, true},   {3, 5, false},  {4, 8, true},     {5, 9, true},
                        {7, 17, false}, {13, 31, true}, {1000, 1024, true}, {301, 1027, false}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (const Case& c : cases) {
    std::vector<float> w((size_t)c.rows * c.K), x((size_t)c.K), bias((size_t)c.rows);
    for (float& v : w) v = d(rng);
    for (float& v : x) v = d(rng);
    for (float& v : bias) v = d(rng);
    std::vector<double> want((size_t)c.rows), mag((size_t)c.rows);
    for (int32_t o = 0; o < c.rows; ++o) {
      double s = c.bias ? bias[(size_t)o] : 0.0, m = c.bias ? std::fabs(bias[(size_t)o]) : 0.0;
      for (int32_t k = 0; k < c.K; ++k) {
        s += (double)w[(size_t)o * c.K + k] * x[(size_t)k];
        m += std::fabs((double)w[(size_t)o * c.K + k] * x[(size_t)k]);
      }
      want[(size_t)o] = s;
      mag[(size_t)o] = m;
    }
    for (int li = 0; li < levels_n; ++li) {
      ScopedCpuLevel scoped(levels[li]);
      std::vector<float> one((size_t)c.rows);
      for (int32_t threads = 1; threads <= 15; ++threads) {
        FakeLayer f(threads, threads > 1 ? zrk_test::shared_pool(threads) : nullptr);
        std::vector<float> got((size_t)c.rows, -7.0f);
        const ZRKCNN_GEMV g = {w.data(), x.data(), c.bias ? bias.data() : nullptr, got.data(),
                               c.rows, c.K};
        zrkcnn_gemv_run_split(&g, &f.layer, threads > 1 ? 0 : ZRKCNN_MAP_SPLIT_BYTES);
        const std::string what = std::to_string(c.rows) + " x " + std::to_string(c.K) + " on " +
                                 zrk_test::cpu_level_name(levels[li]);
        if (threads == 1) {
          for (int32_t o = 0; o < c.rows; ++o) {
            ASSERT_NEAR(got[(size_t)o], want[(size_t)o], 4e-7 * c.K * mag[(size_t)o] + 1e-30)
                << what << " row " << o;
          }
          one = got;
        } else {
          EXPECT_TRUE(same_bits(got, one)) << what << ", " << threads << " threads";
        }
      }
    }
  }
}

// Worker passes that ran items of a pool job: with the calling thread kept
// out of the items, a job that was handed to the pool shows at least one. A
// worker calls the hook when it sees a job and again after its first batch;
// only the second call counts, since a worker of another test's pool that the
// system wakes late sees its old job and calls the hook once.
std::atomic<int32_t> g_gemv_passes{0};
std::atomic<int32_t> g_gemv_round{0};
void count_gemv_pass(int32_t) {
  thread_local int32_t round = -1, calls = 0;
  const int32_t now = g_gemv_round.load();
  if (round != now) {
    round = now;
    calls = 0;
  }
  if (++calls == 2) g_gemv_passes.fetch_add(1);
}

// Products of fewer weights than ZRKCNN_GEMV_SPLIT_BYTES stay on the calling
// thread at every worker count; the others (the 1000 x 1024 head of a
// classifier among them) split. Either way the bits are the one-thread bits.
// The split follows the runners a job would get: on a played idle machine,
// the pool's threads, whatever else runs beside the test.
TEST(Gemv, SplitOnlyWhereThePoolGains) {
  zrk_test::IdleMachine idle;
  struct Case {
    int32_t rows, K;
    bool splits;
  };
  // Just below, at and above ZRKCNN_GEMV_SPLIT_BYTES of weights.
  const Case cases[] = {{256, 1000, false}, {256, 1024, true}, {1000, 1024, true}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (const Case& c : cases) {
    std::vector<float> w((size_t)c.rows * c.K), x((size_t)c.K), one((size_t)c.rows);
    for (float& v : w) v = d(rng);
    for (float& v : x) v = d(rng);
    FakeLayer single(1, nullptr);
    const ZRKCNN_GEMV g1 = {w.data(), x.data(), nullptr, one.data(), c.rows, c.K};
    zrkcnn_gemv_run(&g1, &single.layer);
    for (int32_t threads : {2, 8, 15}) {
      SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.K << ", " << threads << " threads");
      zrk_test::Pool pool(threads);
      ASSERT_NE(pool.get(), nullptr);
      FakeLayer f(threads, pool.get());
      std::vector<float> got((size_t)c.rows, -7.0f);
      const ZRKCNN_GEMV g = {w.data(), x.data(), nullptr, got.data(), c.rows, c.K};
      g_gemv_passes = 0;
      g_gemv_round.fetch_add(1);
      zrkthread_set_caller_runs(false);
      zrkthread_set_pass_hook(count_gemv_pass);
      zrkcnn_gemv_run(&g, &f.layer);
      zrkthread_set_pass_hook(nullptr);
      zrkthread_set_caller_runs(true);
      EXPECT_EQ(g_gemv_passes.load() > 0, c.splits);
      EXPECT_TRUE(same_bits(got, one));
    }
  }
}

}  // namespace
