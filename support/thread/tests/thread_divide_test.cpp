// The multiply-and-shift division of the 2-D and tile adapters against plain division.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/thread/zrk_thread_internal.h"

// Compares zrkthread_divide with the / operator, using divisors prepared by zrkthread_divisor. The
// first test pairs a wide list of divisors with dividends up to 2^31 - 1, many next to a multiple
// of the divisor, where a quotient off by one shows. The second strides through the 32-bit
// dividends.
TEST(ThreadPoolDivide, MatchesPlainDivision) {
  std::vector<uint32_t> divisors;
  for (uint32_t d = 1; d <= 1000; ++d) divisors.push_back(d);
  for (int b = 1; b <= 31; ++b) {
    const uint32_t p = 1u << b;
    divisors.insert(divisors.end(), {p - 1, p, p + 1});
  }
  divisors.insert(divisors.end(), {0x7FFFFFFFu, 0x7FFFFFFEu, 0x55555555u, 46341u, 65535u, 65537u});
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) divisors.push_back(1 + rng() % 0x7FFFFFFFu);

  const uint32_t top = 0x7FFFFFFFu;
  for (uint32_t d : divisors) {
    const ZrkThreadDivisor v = zrkthread_divisor(d);
    std::vector<uint32_t> ns = {0, 1, 2, 3, top, top - 1, d - 1, d, top / d * d, top / d * d - 1};
    if (d <= top / 2) ns.insert(ns.end(), {d + 1, 2 * d - 1, 2 * d, 2 * d + 1});
    for (uint32_t n = 0; n < 256; ++n) ns.push_back(n);
    for (int i = 0; i < 200; ++i) ns.push_back(rng() % (top + 1u));
    for (uint32_t q : {1u, 2u, 1000u, 65535u}) {
      const uint64_t base = (uint64_t)q * d;  // around multiples of d
      if (base + 1 <= top) ns.insert(ns.end(), {(uint32_t)base - 1, (uint32_t)base, (uint32_t)base + 1});
    }
    for (uint32_t n : ns) {
      // For d = 2^31, top / d * d is 0 and the entry one below wraps to 2^32 - 1, so it is dropped
      // here.
      if (n > top) continue;
      ASSERT_EQ(zrkthread_divide(v, n), n / d) << n << " / " << d;
    }
  }
}

// The full 32-bit dividend range for a few awkward divisors.
TEST(ThreadPoolDivide, WholeRangeSampled) {
  for (uint32_t d : {1u, 3u, 7u, 641u, 6700417u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const ZrkThreadDivisor v = zrkthread_divisor(d);
    // The counter is 64 bits wide because a 32-bit one could never exceed the limit and end the
    // loop.
    for (uint64_t n = 0; n <= 0xFFFFFFFFull; n += 65521) {
      ASSERT_EQ(zrkthread_divide(v, (uint32_t)n), (uint32_t)n / d) << n << " / " << d;
    }
    // The stride stops at 4294967071, short of the largest dividend.
    ASSERT_EQ(zrkthread_divide(v, 0xFFFFFFFFu), 0xFFFFFFFFu / d) << d;
  }
}
