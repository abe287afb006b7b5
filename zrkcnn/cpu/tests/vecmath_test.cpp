// Float32 vector helpers: vector and scalar elements agree bit for bit,
// overlapping outputs, the softmax arg-max rules, guard-page tops.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "testkit/guard_buffer.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"

namespace {

using zrk_test::GuardBuffer;

// Checks the float helpers by running each on small inputs and comparing the results with a plain
// scalar expression or a value worked out by hand. Inputs come from this seeded generator, so a
// failure repeats on the next run with the same library. Many buffers sit in Guarded, where a read
// or write past the last element faults instead of passing unnoticed. Comparisons are by bits
// where the vector and scalar paths must agree exactly, and by tolerance only where the reference
// is computed in double.
std::vector<float> random_values(int n, uint32_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v((size_t)n);
  for (float& x : v) x = d(rng);
  return v;
}

// Guarded copy: the element after the last one faults.
struct Guarded {
  // An empty vector still gets a four-byte buffer, so f() has storage behind it when the count is
  // 0; the copy is then skipped.
  explicit Guarded(const std::vector<float>& v)
      : buf(v.empty() ? 4 : v.size() * sizeof(float), sizeof(float)) {
    if (!v.empty()) std::memcpy(buf.data(), v.data(), v.size() * sizeof(float));
  }
  float* f() { return buf.as<float>(); }
  GuardBuffer buf;
};

// Compares representations, so 0.0f and -0.0f count as different, which == would accept.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(VecMath, BinaryAndUnaryMatchTheScalarExpression) {
  // Counts around the vector thresholds (4 for sqrt, 8 otherwise) and tails.
  for (int n : {0, 1, 3, 4, 7, 8, 9, 16, 29}) {
    // The lengths split differently between the paths: n = 7 runs binary maps wholly in the scalar
    // loop, while n = 29 puts 28 elements through vectors and leaves one for the tail.
    const std::vector<float> a = random_values(n, 1), b0 = random_values(n, 2);
    std::vector<float> b = b0;
    // The guard on n keeps index 2 inside the buffer. From n = 8 on the zero divisor sits in a
    // vector lane, below that in the scalar loop, so both paths meet it.
    if (n > 2) b[2] = 0.0f;  // div_eps by zero
    Guarded ga(a), gb(b);
    Guarded out(std::vector<float>((size_t)n, 0.0f));
    struct Op {
      const char* name;
      void (*fn)(int32_t, const float*, const float*, float*);
      float (*ref)(float, float);
    };
    const Op ops[] = {
        {"add", zrkcnn_vec_add, [](float x, float y) { return x + y; }},
        {"sub", zrkcnn_vec_sub, [](float x, float y) { return x - y; }},
        {"mul", zrkcnn_vec_mul, [](float x, float y) { return x * y; }},
        {"div_eps", zrkcnn_vec_div_eps, [](float x, float y) { return x / (y + 1e-10f); }},
    };
    for (const Op& op : ops) {
      op.fn(n, ga.f(), gb.f(), out.f());
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(out.f()[i], op.ref(a[i], b[i])))
            << op.name << " n=" << n << " i=" << i;
    }
    // The range starts at zero because the square root of a negative number is NaN, which has many
    // bit patterns and would not suit a bitwise comparison.
    std::vector<float> pos = random_values(n, 3, 0.0f, 100.0f);
    Guarded gp(pos);
    zrkcnn_vec_sqrt(n, gp.f(), out.f());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(out.f()[i], std::sqrt(pos[i]))) << i;
    zrkcnn_vec_sqr(n, ga.f(), out.f());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(out.f()[i], a[i] * a[i])) << i;
  }
}

TEST(VecMath, DivEpsByZero) {
  const float a[8] = {1, 2, 3, 4, 5, 6, 7, -8}, b[8] = {};
  float out[8];
  zrkcnn_vec_div_eps(8, a, b, out);
  // 1e-10f added to 0.0f is exactly 1e-10f, so the quotient can be compared for equality; eight
  // elements are enough to take the vector path.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], a[i] / 1e-10f);
  EXPECT_NEAR(out[0], 1e10f, 1e3f);
}

TEST(VecMath, OutputEqualToAnInputOrShifted) {
  const std::vector<float> a = random_values(20, 4), b = random_values(20, 5);
  std::vector<float> x = a;
  zrkcnn_vec_add(20, x.data(), b.data(), x.data());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(x[i], a[i] + b[i]);
  x = a;
  zrkcnn_vec_mul(20, b.data(), x.data(), x.data());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(x[i], b[i] * a[i]);
  // Output one element ahead of its input: element-wise order makes each
  // step read the element the previous step wrote.
  std::vector<float> s(21, 0.0f);
  // Only the first element is seeded, so the ramp 1, 2, 3 up to 21 appears only if each sum is
  // stored before the next load. A four-lane step would load 1, 0, 0, 0 and write 2, 1, 1, 1 where
  // 2, 3, 4, 5 is expected.
  s[0] = 1.0f;
  const std::vector<float> ones(20, 1.0f);
  zrkcnn_vec_add(20, s.data(), ones.data(), s.data() + 1);
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(s[i], (float)(i + 1));
  x = a;
  zrkcnn_vec_sqr(20, x.data(), x.data());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(x[i], a[i] * a[i]);
}

TEST(VecMath, AddChannelBothWidths) {
  struct Case {
    int h, w, c;
  };
  // The plane sizes are 1, 15, 16 and 21: too small for a vector, a long tail, no tail at all, and
  // a short tail. With four lanes 15 splits into 12 + 3, with eight lanes into 8 + 7.
  for (const Case k : {Case{1, 1, 3}, Case{3, 5, 4}, Case{2, 8, 2}, Case{7, 3, 1}}) {
    const int plane = k.h * k.w;
    const std::vector<float> in = random_values(plane * k.c, 6), add = random_values(k.c, 7);
    for (int avx = 0; avx < 2; ++avx) {
      // Running the 256-bit version on a processor without AVX would raise an illegal instruction,
      // so that pass is skipped there.
      if (avx && !__builtin_cpu_supports("avx")) continue;
      Guarded d(in);
      if (avx)
        zrkcnn_vec_add_channel_avx(d.f(), add.data(), k.h, k.w, k.c);
      else
        zrkcnn_vec_add_channel(d.f(), add.data(), k.h, k.w, k.c);
      // Channels lie one after another, each a full plane of h * w values, so element i of channel
      // c is at c * plane + i.
      for (int c = 0; c < k.c; ++c)
        for (int i = 0; i < plane; ++i)
          ASSERT_TRUE(same_bits(d.f()[c * plane + i], in[c * plane + i] + add[c]))
              << k.h << "x" << k.w << " c=" << c << " avx=" << avx;
    }
  }
}

TEST(VecMath, AddChannelOnEmptyPlanesChangesNothing) {
  float data[4] = {1, 2, 3, 4};
  const float add[3] = {5, 6, 7};
  // A zero in any one of height, width or channel count must return before the data is touched.
  zrkcnn_vec_add_channel(data, add, 0, 4, 3);
  zrkcnn_vec_add_channel(data, add, 4, 0, 3);
  zrkcnn_vec_add_channel(data, add, 1, 4, 0);
  if (__builtin_cpu_supports("avx")) zrkcnn_vec_add_channel_avx(data, add, 0, 4, 3);
  EXPECT_EQ(data[0], 1.0f);
  EXPECT_EQ(data[3], 4.0f);
}

TEST(VecMath, SumCopySetScale) {
  // Left-to-right order: 1e8 + 1 + ... - 1e8 loses the ones.
  const float v[5] = {1e8f, 1.0f, 1.0f, 1.0f, -1e8f};
  // Floats near 1e8 are 8 apart, so adding 1 rounds back to 1e8 each time and the final -1e8
  // leaves 0. Summing in another order, such as by lanes, could give a different result.
  EXPECT_EQ(zrkcnn_vec_sum(5, v), 0.0f);
  EXPECT_EQ(zrkcnn_vec_sum(0, v), 0.0f);
  const float nan_bits = std::numeric_limits<float>::quiet_NaN();
  const float src[6] = {nan_bits, -0.0f, 1.5f, FLT_MIN / 4, 2, 3};
  float dst[6] = {};
  zrkcnn_vec_copy(6, src, dst);
  // Bytes are compared because NaN never equals itself and -0.0f equals 0.0f; the subnormal would
  // also reveal a copy that flushes small values to zero.
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
  Guarded g(std::vector<float>(11, 2.0f));
  zrkcnn_vec_scale(11, -0.5f, g.f());
  for (int i = 0; i < 11; ++i) EXPECT_EQ(g.f()[i], -1.0f);
  zrkcnn_vec_set(11, 7.0f, g.f());
  for (int i = 0; i < 11; ++i) EXPECT_EQ(g.f()[i], 7.0f);
  // A negative count must write nothing, so the 7 from the previous call stays.
  zrkcnn_vec_set(-3, 1.0f, g.f());
  EXPECT_EQ(g.f()[0], 7.0f);
}

TEST(VecMath, InRangeAndSigmoid) {
  EXPECT_EQ(zrkcnn_in_range(0, 1), 1);
  EXPECT_EQ(zrkcnn_in_range(-1, 5), 0);
  EXPECT_EQ(zrkcnn_in_range(5, 5), 0);
  EXPECT_EQ(zrkcnn_sigmoid(0.0f), 0.5f);
  // exp(200) overflows float to infinity and 1 / infinity is 0; at +200 the exponential underflows
  // to 0 and the result is exactly 1.
  EXPECT_EQ(zrkcnn_sigmoid(-200.0f), 0.0f);
  EXPECT_EQ(zrkcnn_sigmoid(200.0f), 1.0f);
  EXPECT_NEAR(zrkcnn_sigmoid(2.0f), 1.0 / (1.0 + std::exp(-2.0)), 1e-7);
}

TEST(VecMath, SmallGemmAgainstDoubleReference) {
  const int M = 5, N = 7, K = 9;
  const std::vector<float> A = random_values(M * K, 8), B = random_values(K * N, 9);
  // Prefilling with -1 shows that the product overwrites C and does not accumulate into it.
  Guarded C(std::vector<float>(M * N, -1.0f));
  zrkcnn_small_gemm(M, N, K, A.data(), B.data(), C.f());
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) {
      // The reference sums in float and in the same k order as the function, which is what lets
      // the results be compared for equality.
      float s = 0.0f;
      for (int k = 0; k < K; ++k) s += A[i * K + k] * B[k * N + j];
      EXPECT_EQ(C.f()[i * N + j], s);
    }
  // With K = 0 each sum is empty, so C is filled with zeros and not left as it was.
  zrkcnn_small_gemm(M, N, 0, A.data(), B.data(), C.f());
  for (int i = 0; i < M * N; ++i) EXPECT_EQ(C.f()[i], 0.0f);
}

TEST(VecMath, SoftmaxArgmax) {
  float v[4] = {1, 3, 3, 2};
  int32_t idx = -1;
  zrkcnn_softmax_argmax(v, 4, &idx);
  EXPECT_EQ(idx, 1);  // ties keep the first position
  double sum = 0;
  for (float x : v) sum += x;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  const double e = std::exp(1.0) + 2 * std::exp(3.0) + std::exp(2.0);
  // The function divides exponentials of v - 3 and this reference uses exponentials of v; the
  // common factor cancels, giving about 0.054 for the first element and 0.399 for each of the tied
  // ones.
  EXPECT_NEAR(v[0], std::exp(1.0) / e, 1e-7);
  EXPECT_NEAR(v[1], std::exp(3.0) / e, 1e-7);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  float n[3] = {nan, nan, nan};
  // 42 is a marker: no comparison with NaN is true, so the index must keep it.
  idx = 42;
  zrkcnn_softmax_argmax(n, 3, &idx);
  EXPECT_EQ(idx, 42);
  idx = 42;
  zrkcnn_softmax_argmax(n, 0, &idx);
  EXPECT_EQ(idx, 42);
  float big[2] = {-FLT_MAX, -FLT_MAX};
  zrkcnn_softmax_argmax(big, 2, &idx);
  EXPECT_EQ(idx, 42);  // nothing is strictly above -FLT_MAX
  // Both elements become exp(0) = 1 and are divided by their sum of 2.
  EXPECT_EQ(big[0], 0.5f);
}

}  // namespace
