// Typed sorts and selection against the standard library, for every element
// type and order, on sizes around the algorithms' thresholds and on data with
// many duplicates; ranges sit between sentinels that must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "support/sort/sort_utils.h"

namespace {

// Declared without a definition: a typed test run for a type that has no specialization below
// fails to compile, as uint8_t would with Wide.
template <typename T>
struct Wide;  // i16 u16 f32 i32 u32 f64
template <typename T>
struct All;  // the seven types

// Gives the typed tests one name per routine: Wide<float>::sort is zrkcnn_sort_f32. The members
// are function pointers, so what runs is the exported C entry point, not the template behind it.
#define WIDE_FNS(S, T)                                                        \
  template <>                                                                 \
  struct Wide<T> {                                                            \
    static constexpr auto sort = zrkcnn_sort_##S;                             \
    static constexpr auto sort_desc = zrkcnn_sort_##S##_desc;                 \
    static constexpr auto loop = zrkcnn_introsort_loop_##S;                   \
    static constexpr auto loop_desc = zrkcnn_introsort_loop_##S##_desc;       \
    static constexpr auto heap_sort = zrkcnn_heap_sort_##S;                   \
    static constexpr auto heap_sort_desc = zrkcnn_heap_sort_##S##_desc;       \
    static constexpr auto select = zrkcnn_select_##S;                         \
    static constexpr auto ninther = zrkcnn_ninther_##S;                       \
    static constexpr auto median3 = zrkcnn_median3_##S;                       \
    static constexpr auto partition = zrkcnn_partition_##S;                   \
    static constexpr auto partition_desc = zrkcnn_partition_##S##_desc;       \
  };
#define ALL_FNS(S, T)                                                         \
  template <>                                                                 \
  struct All<T> {                                                             \
    static constexpr auto make_heap = zrkcnn_make_heap_##S;                   \
    static constexpr auto make_heap_desc = zrkcnn_make_heap_##S##_desc;       \
    static constexpr auto sift_down = zrkcnn_sift_down_##S;                   \
    static constexpr auto sift_down_desc = zrkcnn_sift_down_##S##_desc;       \
    static constexpr auto insertion = zrkcnn_insertion_sort_##S;              \
    static constexpr auto insertion_desc = zrkcnn_insertion_sort_##S##_desc;  \
    static constexpr auto partial = zrkcnn_partial_sort_##S;                  \
    static constexpr auto partial_desc = zrkcnn_partial_sort_##S##_desc;      \
    static constexpr auto swap = zrkcnn_swap_##S;                             \
  };

WIDE_FNS(i16, int16_t)
WIDE_FNS(u16, uint16_t)
WIDE_FNS(f32, float)
WIDE_FNS(i32, int32_t)
WIDE_FNS(u32, uint32_t)
WIDE_FNS(f64, double)
ALL_FNS(i16, int16_t)
ALL_FNS(u16, uint16_t)
ALL_FNS(f32, float)
ALL_FNS(i32, int32_t)
ALL_FNS(u32, uint32_t)
ALL_FNS(f64, double)
ALL_FNS(u8, uint8_t)

enum Pattern { kRandom, kFewValues, kSorted, kReversed, kEqual };
const Pattern kPatterns[] = {kRandom, kFewValues, kSorted, kReversed, kEqual};
// 64 and 65 lie on either side of the size at which introsort and select begin to partition; 0 to
// 3 cover the empty range and the smallest heaps, with no child, one or two.
const int kSizes[] = {0, 1, 2, 3, 17, 64, 65, 1000};

template <typename T>
T random_value(std::mt19937& rng) {
  if constexpr (std::is_floating_point<T>::value) {
    return (T)std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  } else {
    // Drawn as long long because the standard does not allow uniform_int_distribution for 8-bit
    // types; the full range of uint32_t still fits.
    return (T)std::uniform_int_distribution<long long>(std::numeric_limits<T>::min(),
                                                       std::numeric_limits<T>::max())(rng);
  }
}

template <typename T>
std::vector<T> make_data(int n, Pattern p, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v((size_t)n);
  // kFewValues yields 3 to 7, which all the tested types can hold. The generator is seeded by the
  // caller, so a failing case can be repeated.
  for (auto& e : v) e = p == kFewValues ? (T)(rng() % 5 + 3) : random_value<T>(rng);
  if (p == kEqual) std::fill(v.begin(), v.end(), (T)7);
  if (p == kSorted) std::sort(v.begin(), v.end());
  if (p == kReversed) std::sort(v.begin(), v.end(), std::greater<T>());
  return v;
}

// The data at [pad, pad + n) of a buffer whose margins hold a marker value.
template <typename T>
struct Fenced {
  // Makes lo() 8 rather than 0, so a routine that mistakes an offset within the range for an array
  // index gives itself away.
  static constexpr int pad = 8;
  std::vector<T> buf;
  // 99 fits all seven types. The buffer is 2 * pad longer than the data: 8 markers in front and 8
  // behind.
  explicit Fenced(const std::vector<T>& data) : buf(data.size() + 2 * pad, (T)99) {
    std::copy(data.begin(), data.end(), buf.begin() + pad);
  }
  T* base() { return buf.data(); }
  int lo() const { return pad; }
  int hi() const { return (int)buf.size() - pad; }
  std::vector<T> range() const { return std::vector<T>(buf.begin() + pad, buf.end() - pad); }
  ::testing::AssertionResult margins_kept() const {
    for (int i = 0; i < pad; ++i)
      if (buf[i] != (T)99 || buf[buf.size() - 1 - i] != (T)99)
        return ::testing::AssertionFailure() << "margin written";
    return ::testing::AssertionSuccess();
  }
};

template <typename T>
std::vector<T> sorted(std::vector<T> v, bool desc = false) {
  if (desc)
    std::sort(v.begin(), v.end(), std::greater<T>());
  else
    std::sort(v.begin(), v.end());
  return v;
}

template <typename T>
class WideSort : public ::testing::Test {};
template <typename T>
class AllSort : public ::testing::Test {};
using WideTypes = ::testing::Types<int16_t, uint16_t, float, int32_t, uint32_t, double>;
using AllTypes = ::testing::Types<int16_t, uint16_t, float, int32_t, uint32_t, double, uint8_t>;
TYPED_TEST_SUITE(WideSort, WideTypes);
TYPED_TEST_SUITE(AllSort, AllTypes);

// ---- whole sorts ----------------------------------------------------------------

TYPED_TEST(WideSort, SortsAndHeapSortsMatchStdSort) {
  using T = TypeParam;
  using F = Wide<T>;
  using Fn = void (*)(T*, int32_t, int32_t);
  const struct {
    Fn fn;
    bool desc;
    const char* name;
  } members[] = {{F::sort, false, "sort"},
                 {F::sort_desc, true, "sort_desc"},
                 {F::heap_sort, false, "heap_sort"},
                 {F::heap_sort_desc, true, "heap_sort_desc"}};
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  // 10000 elements bring several levels of partitioning, with a depth of 2 * 13 = 26 to start
  // from.
  sizes.push_back(10000);
  for (const auto& m : members)
    for (int n : sizes)
      for (Pattern p : kPatterns) {
        const std::vector<T> data = make_data<T>(n, p, (uint32_t)(n * 7 + p));
        Fenced<T> f(data);
        m.fn(f.base(), f.lo(), f.hi());
        EXPECT_EQ(f.range(), sorted(data, m.desc)) << m.name << " n " << n << " pattern " << p;
        EXPECT_TRUE(f.margins_kept()) << m.name << " n " << n;
      }
}

TYPED_TEST(WideSort, IntrosortLoopLeavesBlocksForTheInsertionSort) {
  using T = TypeParam;
  using F = Wide<T>;
  // Depths -3 and 0 are spent from the start; 1 and 4 can run out after a few partitions; 40
  // exceeds the 18 that the full sort gives 1000 elements.
  for (bool desc : {false, true})
    for (int depth : {-3, 0, 1, 4, 40})
      for (Pattern p : {kRandom, kFewValues, kReversed}) {
        const std::vector<T> data = make_data<T>(1000, p, (uint32_t)(depth + 50));
        Fenced<T> f(data);
        (desc ? F::loop_desc : F::loop)(f.base(), f.lo(), f.hi(), depth);
        // A spent depth heap-sorts the whole range at once.
        if (depth <= 0) {
          // Checked before the insertion sort runs, which would hide an unsorted result.
          EXPECT_EQ(f.range(), sorted(data, desc)) << depth;
        }
        // Otherwise blocks of up to 64 are left, which one insertion sort finishes.
        (desc ? All<T>::insertion_desc : All<T>::insertion)(f.base(), f.lo(), f.hi());
        EXPECT_EQ(f.range(), sorted(data, desc)) << "depth " << depth << " desc " << desc;
        EXPECT_TRUE(f.margins_kept());
      }
}

TYPED_TEST(AllSort, InsertionSortsMatchStdSort) {
  using T = TypeParam;
  using F = All<T>;
  for (bool desc : {false, true})
    for (int n : kSizes)
      for (Pattern p : kPatterns) {
        const std::vector<T> data = make_data<T>(n, p, (uint32_t)(n + 3 * p));
        Fenced<T> f(data);
        (desc ? F::insertion_desc : F::insertion)(f.base(), f.lo(), f.hi());
        EXPECT_EQ(f.range(), sorted(data, desc)) << "n " << n << " desc " << desc;
        EXPECT_TRUE(f.margins_kept());
      }
}

// Signed zeros compare equal: a stable sort keeps their order, which shows
// through their bits.
template <typename T>
void expect_stable_on_signed_zeros(void (*asc)(T*, int32_t, int32_t),
                                   void (*desc)(T*, int32_t, int32_t)) {
  std::mt19937 rng(17);
  std::vector<T> data(300);
  for (auto& e : data) {
    // About a quarter of the draws are -0.0 and a quarter +0.0; the rest are whole numbers from -3
    // to 3, so the zeros have other values to cross.
    const int r = (int)(rng() % 4);
    e = r == 0 ? (T)-0.0 : r == 1 ? (T)0.0 : (T)((int)(rng() % 7) - 3);
  }
  for (bool d : {false, true}) {
    std::vector<T> got = data, want = data;
    (d ? desc : asc)(got.data(), 0, (int32_t)got.size());
    if (d)
      std::stable_sort(want.begin(), want.end(), std::greater<T>());
    else
      std::stable_sort(want.begin(), want.end());
    // Compared as bytes: operator== takes -0.0 and 0.0 as equal and would accept them in either
    // order.
    EXPECT_EQ(0, memcmp(got.data(), want.data(), got.size() * sizeof(T))) << "desc " << d;
  }
}

TEST(InsertionSort, IsStable) {
  // The integer types have no equal values with different bits, so their versions could not show
  // stability this way.
  expect_stable_on_signed_zeros<float>(zrkcnn_insertion_sort_f32, zrkcnn_insertion_sort_f32_desc);
  expect_stable_on_signed_zeros<double>(zrkcnn_insertion_sort_f64, zrkcnn_insertion_sort_f64_desc);
}

// ---- heaps and partial sorts ----------------------------------------------------

TYPED_TEST(AllSort, MakeHeapAndSiftDownKeepTheHeapOrder) {
  using T = TypeParam;
  using F = All<T>;
  std::mt19937 rng(3);
  for (bool desc : {false, true})
    for (int n : kSizes) {
      const std::vector<T> data = make_data<T>(n, kRandom, (uint32_t)n);
      Fenced<T> f(data);
      (desc ? F::make_heap_desc : F::make_heap)(f.base(), f.lo(), f.hi());
      std::vector<T> h = f.range();
      // The standard heap has the same child layout, counted from its first element; with
      // std::greater it is a min-heap, which is what the _desc routines build.
      auto is_heap = [desc](const std::vector<T>& v) {
        return desc ? std::is_heap(v.begin(), v.end(), std::greater<T>())
                    : std::is_heap(v.begin(), v.end());
      };
      EXPECT_TRUE(is_heap(h)) << "n " << n << " desc " << desc;
      EXPECT_EQ(sorted(h), sorted(data));
      // With no elements, lo() is the first slot of the rear margin, and writing a new root there
      // would destroy a marker.
      if (n == 0) continue;
      // Replace the root and sift it back into place.
      f.buf[f.lo()] = random_value<T>(rng);
      (desc ? F::sift_down_desc : F::sift_down)(f.base(), f.lo(), f.lo(), f.hi());
      // Just the root was changed, so both of its subtrees are still heaps, the precondition under
      // which one sift restores the whole.
      EXPECT_TRUE(is_heap(f.range())) << "after sift, n " << n;
      // An index outside the heap is ignored.
      const std::vector<T> before = f.buf;
      (desc ? F::sift_down_desc : F::sift_down)(f.base(), f.hi(), f.lo(), f.hi());
      (desc ? F::sift_down_desc : F::sift_down)(f.base(), f.lo() - 1, f.lo(), f.hi());
      // Compares the whole buffer, margins included: the two indices tried are one past the heap
      // and one before it.
      EXPECT_EQ(f.buf, before);
      EXPECT_TRUE(f.margins_kept());
    }
}

TYPED_TEST(AllSort, PartialSortKeepsTheKExtremesInOrder) {
  using T = TypeParam;
  using F = All<T>;
  for (bool desc : {false, true})
    for (int n : {1, 2, 3, 17, 1000})
      for (int k : {1, 2, n / 2, n})
        for (Pattern p : {kRandom, kFewValues, kReversed}) {
          if (k < 1 || k > n) continue;
          const std::vector<T> data = make_data<T>(n, p, (uint32_t)(n + k));
          Fenced<T> f(data);
          (desc ? F::partial_desc : F::partial)(f.base(), f.lo(), n, k);
          const std::vector<T> got = f.range(), all = sorted(data, desc);
          EXPECT_TRUE(std::equal(got.begin(), got.begin() + k, all.begin()))
              << "n " << n << " k " << k << " desc " << desc;
          EXPECT_TRUE(std::equal(got.begin() + k, got.end(), data.begin() + k));
          EXPECT_TRUE(f.margins_kept());
        }
  // Outside 1 <= k <= n nothing changes.
  const std::vector<T> data = make_data<T>(10, kRandom, 1);
  // All nine pairs break 1 <= k <= n: 0 and -1 are too small for any n, and 11 is above the
  // largest, 10.
  for (int k : {0, -1, 11})
    for (int n : {10, 0, -4}) {
      Fenced<T> f(data);
      F::partial(f.base(), f.lo(), n, k);
      F::partial_desc(f.base(), f.lo(), n, k);
      EXPECT_EQ(f.range(), data) << "n " << n << " k " << k;
    }
}

TEST(PartialSort, OverwritesDisplacedValues) {
  int32_t a[5] = {5, 1, 4, 2, 3};
  // The heap starts as 5, 1. The 4 replaces 5, the 2 replaces 4, and 3 is not below the root 2.
  // Sorting puts 1, 2 in front while the tail 4, 2, 3 is unchanged, so 5 is gone and 2 appears
  // twice.
  zrkcnn_partial_sort_i32(a, 0, 5, 2);
  const int32_t want[5] = {1, 2, 4, 2, 3};
  EXPECT_EQ(0, memcmp(a, want, sizeof(a)));
}

TYPED_TEST(AllSort, Swap) {
  using T = TypeParam;
  T a[3] = {(T)1, (T)2, (T)3};
  All<T>::swap(a, 0, 2);
  EXPECT_EQ(a[0], (T)3);
  EXPECT_EQ(a[2], (T)1);
  All<T>::swap(a, 1, 1);
  EXPECT_EQ(a[1], (T)2);
}

// ---- selection ----------------------------------------------------------------------

TYPED_TEST(WideSort, SelectMatchesNthElement) {
  using T = TypeParam;
  using F = Wide<T>;
  for (int n : {1, 2, 3, 17, 64, 65, 1000, 5000})
    for (Pattern p : kPatterns)
      for (int k : {1, 2, n / 3 + 1, n - 1, n}) {
        if (k < 1 || k > n) continue;
        const std::vector<T> data = make_data<T>(n, p, (uint32_t)(n * 3 + k + p));
        Fenced<T> f(data);
        // select takes an inclusive end and a 1-based k. The index it returns counts from the
        // start of the buffer, hence lo() + k - 1, while got below counts from the start of the
        // range.
        const int32_t r = F::select(f.base(), f.lo(), f.hi() - 1, k);
        ASSERT_EQ(r, f.lo() + k - 1) << "n " << n << " k " << k;
        std::vector<T> want = data;
        std::nth_element(want.begin(), want.begin() + (k - 1), want.end());
        const std::vector<T> got = f.range();
        EXPECT_EQ(got[k - 1], want[k - 1]) << "n " << n << " k " << k << " pattern " << p;
        for (int i = 0; i < k - 1; ++i) ASSERT_FALSE(got[k - 1] < got[i]) << i;
        for (int i = k; i < n; ++i) ASSERT_FALSE(got[i] < got[k - 1]) << i;
        EXPECT_EQ(sorted(got), sorted(data));
        EXPECT_TRUE(f.margins_kept());
      }
}

TEST(Select, FirstAndLastOfDistinctValues) {
  std::vector<float> v(100);
  // 37 and 100 share no factor, so i * 37 % 100 visits 0 to 99 once each; the values run from
  // -20.5 to 78.5 in mixed order.
  for (int i = 0; i < 100; ++i) v[i] = (float)((i * 37) % 100) - 20.5f;
  std::vector<float> a = v;
  EXPECT_EQ(zrkcnn_select_f32(a.data(), 0, 99, 1), 0);
  EXPECT_EQ(a[0], -20.5f);
  a = v;
  EXPECT_EQ(zrkcnn_select_f32(a.data(), 0, 99, 100), 99);
  EXPECT_EQ(a[99], 78.5f);
}

// Long runs of one value make each partition step shed a single element; the
// selection must still finish promptly and be right.
TYPED_TEST(WideSort, SelectOnLongRunsOfEqualValues) {
  using T = TypeParam;
  // With 300000 elements the limit is 2 * 18 = 36 rounds before the heap sort takes over; shedding
  // one element per round to the end would take hundreds of thousands of passes.
  const int n = 300000;
  for (Pattern p : {kEqual, kFewValues}) {
    const std::vector<T> data = make_data<T>(n, p, 8);
    for (int k : {1, n / 2, n}) {
      std::vector<T> a = data;
      ASSERT_EQ(Wide<T>::select(a.data(), 0, n - 1, k), k - 1);
      std::vector<T> want = data;
      std::nth_element(want.begin(), want.begin() + (k - 1), want.end());
      EXPECT_EQ(a[k - 1], want[k - 1]) << "k " << k;
    }
  }
}

// Exact-size arrays (the address sanitizer sees any access past either end).
TYPED_TEST(WideSort, SelectOutsideItsDomainTouchesNothing) {
  using T = TypeParam;
  const std::vector<T> data = make_data<T>(5, kRandom, 2);
  struct Case {
    int lo, hi, k;
  };
  // In order: k of 0, k one above the 5 elements, a negative k, an empty range with hi = lo - 1, a
  // reversed one, and a single element asked for its second smallest.
  const Case cases[] = {{0, 4, 0}, {0, 4, 6}, {0, 4, -1}, {3, 2, 1}, {4, 0, 1}, {2, 2, 2}};
  for (const Case& c : cases) {
    std::vector<T> a = data;
    EXPECT_EQ(Wide<T>::select(a.data(), c.lo, c.hi, c.k), -1) << c.lo << " " << c.hi << " " << c.k;
    EXPECT_EQ(a, data);
  }
  std::vector<T> one = {(T)5};
  EXPECT_EQ(Wide<T>::select(one.data(), 0, 0, 1), 0);
  EXPECT_EQ(Wide<T>::ninther(one.data(), 1, 1, 0), -1);
}

TYPED_TEST(WideSort, MedianOfThreeAndNinther) {
  using T = TypeParam;
  using F = Wide<T>;
  const T v[3] = {(T)1, (T)2, (T)3};
  int perm[3] = {0, 1, 2};
  // next_permutation starts from the sorted order, so the loop goes through all six arrangements,
  // and each of the three indices is the right answer twice.
  do {
    const T a[3] = {v[perm[0]], v[perm[1]], v[perm[2]]};
    EXPECT_EQ(a[F::median3(a, 0, 1, 2)], (T)2);
  } while (std::next_permutation(perm, perm + 3));
  // With ties the result is one of the three.
  const T t[3] = {(T)4, (T)4, (T)1};
  const int32_t m = F::median3(t, 0, 1, 2);
  EXPECT_TRUE(m >= 0 && m <= 2);

  // Distinct values: the median of the three sample medians.
  for (int n : {1, 2, 9, 17, 100, 1001}) {
    std::vector<T> a((size_t)n);
    // 1009 is prime and does not divide 7919, so the values are distinct for n up to 1009 and at
    // most 1008, which int16_t holds.
    for (int i = 0; i < n; ++i) a[i] = (T)((i * 7919) % 1009);
    // The same mid and step as introsort would use on this range; for n 1 and 2 the step is 0 and
    // the indices in a trio coincide.
    const int lo = 0, hi = n - 1, mid = lo + (hi - lo) / 2, s = (hi - lo + 1) / 8;
    auto med = [&](int i, int j, int k) {
      int idx[3] = {i, j, k};
      std::sort(idx, idx + 3, [&](int x, int y) { return a[x] < a[y]; });
      return idx[1];
    };
    const int want = med(med(lo, lo + s, lo + 2 * s), med(mid - s, mid, mid + s),
                         med(hi - 2 * s, hi - s, hi));
    const int32_t got = F::ninther(a.data(), lo, mid, hi);
    ASSERT_GE(got, lo);
    ASSERT_LE(got, hi);
    EXPECT_EQ(a[got], a[want]) << "n " << n;
  }
  // A mid outside the range only samples inside it.
  std::vector<T> b = make_data<T>(20, kRandom, 4);
  // The step is 1 and mid 40 is pulled back to 9, so the middle trio becomes 8, 9, 9.
  const int32_t r = F::ninther(b.data(), 2, 40, 9);
  EXPECT_TRUE(r >= 2 && r <= 9);
}

TYPED_TEST(WideSort, PartitionsSplitAroundThePivot) {
  using T = TypeParam;
  using F = Wide<T>;
  std::mt19937 rng(12);
  for (bool desc : {false, true})
    for (int n : {1, 2, 3, 17, 1000})
      for (Pattern p : kPatterns) {
        const std::vector<T> data = make_data<T>(n, p, (uint32_t)(n + p));
        Fenced<T> f(data);
        const int pivot = f.lo() + (int)(rng() % (unsigned)n);
        const T v = f.buf[pivot];
        const int32_t m = (desc ? F::partition_desc : F::partition)(f.base(), f.lo(), f.hi() - 1,
                                                                    pivot);
        ASSERT_GE(m, f.lo());
        ASSERT_LT(m, f.hi());
        EXPECT_EQ(f.buf[m], v);
        // The guarantee differs by order: ascending, equal values go behind m; descending, they
        // may lie on both sides. The negated < states >= and <= with one operator.
        for (int i = f.lo(); i < m; ++i)
          ASSERT_TRUE(desc ? !(f.buf[i] < v) : f.buf[i] < v) << "n " << n << " i " << i;
        for (int i = m + 1; i < f.hi(); ++i)
          ASSERT_TRUE(desc ? !(v < f.buf[i]) : !(f.buf[i] < v)) << "n " << n << " i " << i;
        EXPECT_EQ(sorted(f.range()), sorted(data));
        EXPECT_TRUE(f.margins_kept());
      }
  std::vector<T> a = make_data<T>(4, kRandom, 1);
  const std::vector<T> before = a;
  EXPECT_EQ(F::partition(a.data(), 0, 3, 4), -1);
  EXPECT_EQ(F::partition_desc(a.data(), 0, 3, -1), -1);
  EXPECT_EQ(F::partition(a.data(), 3, 0, 1), -1);
  EXPECT_EQ(a, before);
}

TYPED_TEST(WideSort, EmptyAndReversedRangesAreLeftAlone) {
  using T = TypeParam;
  using F = Wide<T>;
  const std::vector<T> data = make_data<T>(6, kRandom, 5);
  std::vector<T> a = data;
  for (auto fn : {F::sort, F::sort_desc, F::heap_sort, F::heap_sort_desc}) {
    fn(a.data(), 3, 3);
    fn(a.data(), 4, 1);
    fn(a.data(), 2, 3);
  }
  for (auto fn : {All<T>::insertion, All<T>::insertion_desc, All<T>::make_heap}) {
    fn(a.data(), 5, 0);
    fn(a.data(), 0, 0);
  }
  F::loop(a.data(), 6, 0, 5);
  EXPECT_EQ(a, data);
  // A null array is accepted with an empty range, because the length test returns before an
  // element is read.
  F::sort(nullptr, 0, 0);
}

// ---- byte order statistics ----------------------------------------------------------

int brute_median(std::vector<uint8_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For an even size, h - 1 and h are the two middle places; adding 1 before halving rounds up, as
  // the histogram version does.
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h] + 1) / 2;
}

TEST(ByteStats, MedianOfRegionMatchesBruteForce) {
  std::mt19937 rng(21);
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 3}, {8, 8}, {17, 5}, {31, 33}, {100, 10}};
  for (const auto& sz : sizes)
    for (int few : {0, 1}) {
      // Rows are five bytes longer than the region. The padding gets random bytes too, so reading
      // it would upset the counts or the median.
      const int w = sz[0], h = sz[1], stride = w + 5;
      std::vector<uint8_t> img((size_t)stride * h);
      // Three neighbouring values, 100 to 102, tend to put both middle ranks in one bin;
      // full-range bytes tend to put them in two.
      for (auto& b : img) b = few ? (uint8_t)(100 + rng() % 3) : (uint8_t)rng();
      std::vector<uint8_t> vals;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) vals.push_back(img[(size_t)y * stride + x]);
      int32_t counts[256];
      // Stale contents on purpose: the routine has to clear the table itself for the total below
      // to come out.
      memset(counts, 0x7F, sizeof(counts));
      uint8_t out = 0;
      zrkcnn_median_u8(img.data(), &out, stride, ZRK_SIZE{w, h}, counts);
      EXPECT_EQ(out, brute_median(vals)) << w << "x" << h;
      long long total = 0;
      for (int c : counts) total += c;
      // One count per pixel: the total would be off if padding were counted or a bin not cleared.
      EXPECT_EQ(total, (long long)w * h);
      // The same values as a range.
      zrkcnn_median_range_u8(vals.data(), &out, 0, (int32_t)vals.size(), nullptr);
      EXPECT_EQ(out, brute_median(vals));
    }
}

TEST(ByteStats, MedianEdgeCases) {
  const uint8_t four[4] = {1, 2, 3, 4}, three[3] = {3, 1, 2};
  uint8_t out = 0;
  int32_t counts[256];
  zrkcnn_median_range_u8(four, &out, 0, 4, counts);
  EXPECT_EQ(out, 3);
  zrkcnn_median_range_u8(three, &out, 0, 3, counts);
  EXPECT_EQ(out, 2);
  zrkcnn_median_u8(four, &out, 2, ZRK_SIZE{2, 2}, counts);
  EXPECT_EQ(out, 3);
  // Empty regions and ranges give 0.
  out = 9;
  zrkcnn_median_u8(four, &out, 2, ZRK_SIZE{0, 2}, counts);
  EXPECT_EQ(out, 0);
  out = 9;
  zrkcnn_median_range_u8(four, &out, 3, 1, counts);
  EXPECT_EQ(out, 0);
  // A region too large to count is refused without reading it.
  out = 9;
  // 65536 x 65536 is 2^32 pixels, above INT32_MAX, so the answer is 0 although src points to just
  // four bytes.
  zrkcnn_median_u8(four, &out, 0, ZRK_SIZE{65536, 65536}, counts);
  EXPECT_EQ(out, 0);
}

TEST(ByteStats, KthSmallest) {
  std::mt19937 rng(2);
  for (int n : {1, 2, 3, 17, 1000}) {
    std::vector<uint8_t> v((size_t)n);
    // At most seven distinct values, 0 to 180 in steps of 30, so at the larger sizes many ranks
    // fall inside runs of equal values.
    for (auto& b : v) b = (uint8_t)(rng() % 7 * 30);
    const std::vector<uint8_t> s = [&] { auto t = v; std::sort(t.begin(), t.end()); return t; }();
    // At n 1000 the step is 142 and eight ranks are tried; max keeps the step from being 0 when n
    // is below 7.
    for (int k = 1; k <= n; k += std::max(1, n / 7)) {
      uint8_t out = 0;
      zrkcnn_kth_smallest_u8(v.data(), &out, 0, n, k);
      EXPECT_EQ(out, s[k - 1]) << "n " << n << " k " << k;
    }
    for (int k : {0, -2, n + 1}) {
      // 77 is not a multiple of 30, so it cannot come from the data; finding it shows that out was
      // not written.
      uint8_t out = 77;
      zrkcnn_kth_smallest_u8(v.data(), &out, 0, n, k);
      EXPECT_EQ(out, 77) << "k " << k;
    }
  }
}

TEST(ByteStats, SmallestLargestAndCountingSort) {
  std::mt19937 rng(9);
  for (int n : {0, 1, 2, 3, 17, 1000}) {
    // The input starts at 4 while the output starts at 0, so for n above 4 the two overlap and the
    // counting has to be finished before the writing starts.
    const int lo = 4, hi = lo + n;
    std::vector<uint8_t> base((size_t)hi + 4);
    for (auto& b : base) b = (uint8_t)(rng() % 40);
    std::vector<uint8_t> range(base.begin() + lo, base.begin() + hi);
    std::vector<uint8_t> asc = range, desc = range;
    std::sort(asc.begin(), asc.end());
    std::sort(desc.begin(), desc.end(), std::greater<uint8_t>());

    std::vector<uint8_t> a = base;
    zrkcnn_counting_sort_u8(a.data(), lo, hi);
    EXPECT_TRUE(std::equal(asc.begin(), asc.end(), a.begin())) << n;
    // Past the n bytes of output the array must be as before, including the part of the input
    // range from n to hi.
    EXPECT_TRUE(std::equal(a.begin() + n, a.end(), base.begin() + n)) << "beyond the output";
    a = base;
    zrkcnn_counting_sort_u8_desc(a.data(), lo, hi);
    EXPECT_TRUE(std::equal(desc.begin(), desc.end(), a.begin())) << n;

    for (int m : {1, 3, n, n + 10}) {
      const int wrote = std::min(m, n);
      a = base;
      zrkcnn_smallest_u8(a.data(), lo, hi, m);
      EXPECT_TRUE(std::equal(asc.begin(), asc.begin() + wrote, a.begin())) << n << " " << m;
      EXPECT_TRUE(std::equal(a.begin() + wrote, a.end(), base.begin() + wrote));
      a = base;
      zrkcnn_largest_u8(a.data(), lo, hi, m);
      EXPECT_TRUE(std::equal(desc.begin(), desc.begin() + wrote, a.begin())) << n << " " << m;
      EXPECT_TRUE(std::equal(a.begin() + wrote, a.end(), base.begin() + wrote));
    }
  }
  // A range starting before index 0, or a non-positive count, writes nothing.
  std::vector<uint8_t> v = {5, 4, 3};
  // The pointer is moved on by one so that index -1 is still inside v; the call is refused for its
  // negative lo all the same.
  zrkcnn_smallest_u8(v.data() + 1, -1, 2, 3);
  zrkcnn_largest_u8(v.data(), 0, 3, 0);
  zrkcnn_counting_sort_u8(v.data(), 2, 1);
  EXPECT_EQ(v, (std::vector<uint8_t>{5, 4, 3}));
}

TEST(ByteStats, HistogramWalkAndFloorLog2) {
  const int32_t counts[8] = {0, 2, 0, 3, 0, 0, 4, 1};
  int32_t running = 0;
  EXPECT_EQ(zrkcnn_histogram_walk(counts, 0, 8, &running, 4), 3);  // 2, then 5 > 4
  EXPECT_EQ(running, 5);
  running = 0;
  // From bin 2 on the counts add up to 3 + 4 + 1 = 8 and never pass 100; the total is stored even
  // so.
  EXPECT_EQ(zrkcnn_histogram_walk(counts, 2, 8, &running, 100), 2);  // none: start
  EXPECT_EQ(running, 8);
  running = 1;
  // *running is over the limit before the walk, yet bin 0 is empty and skipped; bin 1 makes it 3
  // and is the answer.
  EXPECT_EQ(zrkcnn_histogram_walk(counts, 0, 8, &running, 0), 1);
  running = INT32_MAX - 1;
  // Adding 2 would overflow 32 bits; the total saturates at INT32_MAX, which is not above that
  // limit, so the walk runs to the end and returns start.
  EXPECT_EQ(zrkcnn_histogram_walk(counts, 0, 8, &running, INT32_MAX), 0);
  EXPECT_EQ(running, INT32_MAX);

  const int32_t n[] = {-5, 0, 1, 2, 3, 4, 7, 8, 1000, INT32_MAX};
  // Zero and negative input give 0; 7 and 8 sit on both sides of a power-of-two step, and
  // INT32_MAX, 2^31 - 1, gives 30.
  const int32_t want[] = {0, 0, 0, 1, 1, 2, 2, 3, 9, 30};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(zrkcnn_floor_log2(n[i]), want[i]) << n[i];
}

}  // namespace
