// Typed sorts and selection: one template per algorithm, one C entry point per
// element type and order, so every comparison is inline.
#include "support/sort/sort_utils.h"

#include <string.h>

#include <type_traits>

namespace {

using idx = int64_t;  // index arithmetic never wraps, whatever the 32-bit bounds

// before(a, b): a belongs before b.
struct Asc {
  // Both orders are strict: equal values are not before one another, nor is a NaN and anything
  // else. The stable insertion sort rests on that.
  template <typename T>
  static bool before(T a, T b) { return a < b; }
};
struct Desc {
  template <typename T>
  static bool before(T a, T b) { return a > b; }
};

template <typename T>
inline void swap_at(T* a, idx i, idx j) {
  const T t = a[i];
  a[i] = a[j];
  a[j] = t;
}

// Counts the halvings down to 1, so 1000 gives 9. Zero and negative n skip the loop and give 0.
idx floor_log2(idx n) {
  idx k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}

// Heap on [lo, hi) with its root at lo; the child taken is the right one only
// when it is strictly "greater" (later in the order) than the left.
template <typename O, typename T>
void sift_down(T* a, idx i, idx lo, idx hi) {
  const idx n = hi - lo;
  // Position relative to lo, so the child formula 2r + 1 holds for a heap starting anywhere in the
  // array. v stays in hand while children move up a level and is stored once, where the descent
  // stops.
  idx r = i - lo;
  const T v = a[i];
  for (;;) {
    idx c = 2 * r + 1;
    if (c >= n) break;
    // The last parent may have no right child; testing c + 1 < n first keeps a[hi] from being
    // read.
    if (c + 1 < n && O::before(a[lo + c], a[lo + c + 1])) ++c;
    if (!O::before(v, a[lo + c])) break;
    a[lo + r] = a[lo + c];
    r = c;
  }
  a[lo + r] = v;
}

template <typename O, typename T>
void make_heap(T* a, idx lo, idx hi) {
  // Goes from the last element with a child back to the root, so the subtrees below i are already
  // heaps; 5 elements give offsets 1 and 0. Below two elements the start is under lo and nothing
  // runs.
  for (idx i = lo + (hi - lo) / 2 - 1; i >= lo; --i) sift_down<O>(a, i, lo, hi);
}

template <typename O, typename T>
void heap_sort(T* a, idx lo, idx hi) {
  if (hi - lo < 2) return;
  make_heap<O>(a, lo, hi);
  // The root is last in the order, so it goes to the end of the shrinking heap; sifting within
  // [lo, end) leaves the sorted tail alone.
  for (idx end = hi - 1; end > lo; --end) {
    swap_at(a, lo, end);
    sift_down<O>(a, lo, lo, end);
  }
}

template <typename O, typename T>
void insertion_sort(T* a, idx lo, idx hi) {
  for (idx i = lo + 1; i < hi; ++i) {
    const T v = a[i];
    idx j = i - 1;
    // Testing j >= lo first keeps the element in front of the range unread. The strict comparison
    // stops at an equal value, which makes the sort stable.
    while (j >= lo && O::before(v, a[j])) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

// Branch-free median of three from two tests; order-free.
template <typename T>
idx median3(const T* a, idx i, idx j, idx k) {
  // x says that r lies between the other two, y the same of q; otherwise p is taken. For 1, 3, 2,
  // r is below 3 but not below 1, so k is returned. Ties can miss the median: 1, 2, 2 gives i.
  const T p = a[i], q = a[j], r = a[k];
  const bool x = (r < q) != (r < p);
  const bool y = (q < r) != (q < p);
  return x ? k : (y ? j : i);
}

inline idx clamp_idx(idx v, idx lo, idx hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <typename T>
idx ninther(const T* a, idx lo, idx mid, idx hi) {
  // An eighth of the range, whose end is inclusive here. For 0, 500, 1000 the step is 125 and the
  // trios are 0, 125, 250; 375, 500, 625; 750, 875, 1000. Below 8 elements the step is 0.
  const idx s = (hi - lo + 1) / 8;
  auto at = [lo, hi](idx v) { return clamp_idx(v, lo, hi); };
  mid = at(mid);
  const idx m1 = median3(a, at(lo), at(lo + s), at(lo + 2 * s));
  const idx m2 = median3(a, at(mid - s), mid, at(mid + s));
  const idx m3 = median3(a, at(hi - 2 * s), at(hi - s), at(hi));
  return median3(a, m1, m2, m3);
}

// Partition of [lo, hi] about a[pivot]: the i scan passes values x with
// left(x, v), the j scan values with right(x, v). Returns the pivot's place.
template <typename T, typename Left, typename Right>
idx partition_by(T* a, idx lo, idx hi, idx pivot, Left left, Right right) {
  // Parks the pivot at hi, outside both scans. Ascending, 5 1 4 2 3 about the final 3: 5 and 2
  // change places, i stops at index 2, j at index 1, and the last swap gives 2 1 3 5 4, result 2.
  swap_at(a, pivot, hi);
  const T v = a[hi];
  idx i = lo, j = hi - 1;
  for (;;) {
    while (i < hi && left(a[i], v)) ++i;
    while (j > lo && right(a[j], v)) --j;
    if (i >= j) break;
    swap_at(a, i, j);
    ++i;
    --j;
  }
  // a[i] is now the pivot itself or a value the i scan refused, so it may go behind the pivot's
  // place.
  swap_at(a, i, hi);
  return i;
}

// Descending: both scans stop at values equal to v, so runs of equal values
// split evenly; before the place >= v, after it <= v. Ascending: the i scan
// stops at values >= v, the j scan passes them; before the place < v, after
// it >= v.
template <typename O, typename T>
idx partition(T* a, idx lo, idx hi, idx pivot) {
  // A range of equal values shows the difference: ascending, j runs down to lo and the result is
  // lo; descending, both scans stop at each element and meet near the middle.
  if constexpr (std::is_same<O, Desc>::value)
    return partition_by(a, lo, hi, pivot, [](const T& x, const T& v) { return x > v; },
                        [](const T& x, const T& v) { return x < v; });
  else
    return partition_by(a, lo, hi, pivot, [](const T& x, const T& v) { return x < v; },
                        [](const T& x, const T& v) { return !(x < v); });
}

// Both parts of a partition get the decremented depth; recursing on the
// smaller one bounds the stack by log2 n without changing any result.
template <typename O, typename T>
void introsort_loop(T* a, idx lo, idx hi, idx depth) {
  while (hi - lo > 64) {
    // When the partition returns m == lo, as ascending equal values do, the range does not shrink;
    // the depth then ends the loop by handing over to the heap sort.
    if (depth <= 0) {
      heap_sort<O>(a, lo, hi);
      return;
    }
    --depth;
    // The range is half-open here, while ninther and partition take an inclusive end.
    const idx pivot = ninther(a, lo, lo + (hi - lo) / 2, hi - 1);
    const idx m = partition<O>(a, lo, hi - 1, pivot);
    if (m - lo < hi - m) {
      introsort_loop<O>(a, lo, m, depth);
      lo = m;
    } else {
      introsort_loop<O>(a, m, hi, depth);
      hi = m;
    }
  }
}

template <typename O, typename T>
void sort(T* a, idx lo, idx hi) {
  const idx n = hi - lo;
  if (n < 2) return;
  // 1000 elements get a depth of 18. The loop leaves blocks of at most 64 or heap-sorted
  // stretches, already in order among themselves, so the insertion sort moves values short
  // distances.
  introsort_loop<O>(a, lo, hi, 2 * floor_log2(n));
  insertion_sort<O>(a, lo, hi);
}

// Quickselect on [lo, hi]. Runs of equal values make the ascending partition
// advance by one element at a time; after 2·log2 n rounds the rest of the
// range is heap-sorted instead, which keeps the worst case at n log n.
template <typename T>
idx select(T* a, idx lo, idx hi, idx k) {
  idx rounds = 2 * floor_log2(hi - lo + 1);
  while (hi - lo >= 64) {
    if (rounds-- <= 0) {
      heap_sort<Asc>(a, lo, hi + 1);
      return lo + k - 1;
    }
    const idx pivot = ninther(a, lo, lo + (hi - lo) / 2, hi - 1);
    const idx m = partition<Asc>(a, lo, hi, pivot);
    // Counts the elements up to and including the pivot. The wanted index lo + k - 1 stays the
    // same: with lo 0, k 40 and m 29, e is 30, k becomes 10 and lo 30, and the index is still 39.
    const idx e = m - lo + 1;
    if (e > k) {
      hi = m - 1;
    } else if (e == k) {
      return m;
    } else {
      k -= e;
      lo = m + 1;
    }
  }
  insertion_sort<Asc>(a, lo, hi + 1);
  return lo + k - 1;
}

template <typename O, typename T>
void partial_sort(T* a, idx first, idx n, idx k) {
  if (n < 1 || k < 1 || k > n) return;
  T* b = a + first;
  // The first k values form a heap with the last of them in the order at its root, the one to give
  // up for a better value.
  make_heap<O>(b, 0, k);
  for (idx i = k; i < n; ++i) {
    if (O::before(b[i], b[0])) {
      b[0] = b[i];
      sift_down<O>(b, 0, 0, k);
    }
  }
  heap_sort<O>(b, 0, k);
}

// ---- byte histograms --------------------------------------------------------

// c values counted in `counts`; c >= 1.
uint8_t median_of_counts(const int32_t* counts, int64_t c) {
  const int64_t h = c / 2;
  int64_t cum = 0;
  int v = 0;
  if (c % 2 == 1) {
    for (v = 0; v < 256; ++v) {
      cum += counts[v];
      if (cum >= h + 1) break;
    }
    return (uint8_t)v;
  }
  for (v = 0; v < 256; ++v) {
    cum += counts[v];
    if (cum >= h) break;
  }
  // v has rank h. If its bin also reaches rank h + 1, u stays at v; otherwise u walks to the next
  // filled bin. For 1, 2, 3, 4, h is 2, v is 2, u is 3 and the result (2 + 3 + 1) / 2 is 3.
  int u = v;
  while (cum < h + 1 && u < 255) cum += counts[++u];
  return (uint8_t)((v + u + 1) / 2);
}

void count_bytes(const uint8_t* a, idx lo, idx hi, int64_t table[256]) {
  memset(table, 0, 256 * sizeof(int64_t));
  for (idx i = lo; i < hi; ++i) ++table[a[i]];
}

// Writes min(n, count) values from the histogram of a[lo..hi) to a[0..).
void write_ordered(uint8_t* a, idx lo, idx hi, idx n, bool descending) {
  // The output starts at index 0, not at lo. With lo >= 0 its at most hi - lo bytes end no later
  // than hi; a negative lo would break that.
  if (lo < 0 || hi <= lo || n <= 0) return;
  int64_t table[256];
  // The whole range must be counted before the first write, because the output may overlap it.
  count_bytes(a, lo, hi, table);
  idx out = 0;
  for (int s = 0; s < 256 && out < n; ++s) {
    const int v = descending ? 255 - s : s;
    idx m = table[v];
    if (m > n - out) m = n - out;
    memset(a + out, v, (size_t)m);
    out += m;
  }
}

}  // namespace

// Arguments widen to idx here. select, ninther and partition answer a bad range with -1 before
// touching the array; median3 reads its three indices as given; the sorts leave empty and reversed
// ranges to the templates' own tests.
#define ZRKCNN_SORT_DEFINE_WIDE(S, T)                                                        \
  void zrkcnn_sort_##S(T* a, int32_t lo, int32_t hi) { sort<Asc>(a, lo, hi); }              \
  void zrkcnn_sort_##S##_desc(T* a, int32_t lo, int32_t hi) { sort<Desc>(a, lo, hi); }      \
  void zrkcnn_introsort_loop_##S(T* a, int32_t lo, int32_t hi, int32_t depth) {             \
    introsort_loop<Asc>(a, lo, hi, depth);                                                  \
  }                                                                                         \
  void zrkcnn_introsort_loop_##S##_desc(T* a, int32_t lo, int32_t hi, int32_t depth) {      \
    introsort_loop<Desc>(a, lo, hi, depth);                                                 \
  }                                                                                         \
  void zrkcnn_heap_sort_##S(T* a, int32_t lo, int32_t hi) { heap_sort<Asc>(a, lo, hi); }    \
  void zrkcnn_heap_sort_##S##_desc(T* a, int32_t lo, int32_t hi) {                          \
    heap_sort<Desc>(a, lo, hi);                                                             \
  }                                                                                         \
  int32_t zrkcnn_select_##S(T* a, int32_t lo, int32_t hi, int32_t k) {                      \
    if (k < 1 || (idx)k > (idx)hi - lo + 1) return -1;                                      \
    return (int32_t)select(a, lo, hi, k);                                                   \
  }                                                                                         \
  int32_t zrkcnn_ninther_##S(const T* a, int32_t lo, int32_t mid, int32_t hi) {             \
    if (hi < lo) return -1;                                                                 \
    return (int32_t)ninther(a, lo, mid, hi);                                                \
  }                                                                                         \
  int32_t zrkcnn_median3_##S(const T* a, int32_t i, int32_t j, int32_t k) {                 \
    return (int32_t)median3(a, i, j, k);                                                    \
  }                                                                                         \
  int32_t zrkcnn_partition_##S(T* a, int32_t lo, int32_t hi, int32_t pivot) {               \
    if (hi < lo || pivot < lo || pivot > hi) return -1;                                     \
    return (int32_t)partition<Asc>(a, lo, hi, pivot);                                       \
  }                                                                                         \
  int32_t zrkcnn_partition_##S##_desc(T* a, int32_t lo, int32_t hi, int32_t pivot) {        \
    if (hi < lo || pivot < lo || pivot > hi) return -1;                                     \
    return (int32_t)partition<Desc>(a, lo, hi, pivot);                                      \
  }

#define ZRKCNN_SORT_DEFINE_ALL(S, T)                                                         \
  void zrkcnn_make_heap_##S(T* a, int32_t lo, int32_t hi) { make_heap<Asc>(a, lo, hi); }    \
  void zrkcnn_make_heap_##S##_desc(T* a, int32_t lo, int32_t hi) {                          \
    make_heap<Desc>(a, lo, hi);                                                             \
  }                                                                                         \
  void zrkcnn_sift_down_##S(T* a, int32_t i, int32_t lo, int32_t hi) {                      \
    if (i >= lo && i < hi) sift_down<Asc>(a, i, lo, hi);                                    \
  }                                                                                         \
  void zrkcnn_sift_down_##S##_desc(T* a, int32_t i, int32_t lo, int32_t hi) {               \
    if (i >= lo && i < hi) sift_down<Desc>(a, i, lo, hi);                                   \
  }                                                                                         \
  void zrkcnn_insertion_sort_##S(T* a, int32_t lo, int32_t hi) {                            \
    insertion_sort<Asc>(a, lo, hi);                                                         \
  }                                                                                         \
  void zrkcnn_insertion_sort_##S##_desc(T* a, int32_t lo, int32_t hi) {                     \
    insertion_sort<Desc>(a, lo, hi);                                                        \
  }                                                                                         \
  void zrkcnn_partial_sort_##S(T* a, int32_t first, int32_t n, int32_t k) {                 \
    partial_sort<Asc>(a, first, n, k);                                                      \
  }                                                                                         \
  void zrkcnn_partial_sort_##S##_desc(T* a, int32_t first, int32_t n, int32_t k) {          \
    partial_sort<Desc>(a, first, n, k);                                                     \
  }                                                                                         \
  void zrkcnn_swap_##S(T* a, int32_t i, int32_t j) { swap_at(a, i, j); }

extern "C" {

ZRKCNN_SORT_DEFINE_WIDE(i16, int16_t)
ZRKCNN_SORT_DEFINE_WIDE(u16, uint16_t)
ZRKCNN_SORT_DEFINE_WIDE(f32, float)
ZRKCNN_SORT_DEFINE_WIDE(i32, int32_t)
ZRKCNN_SORT_DEFINE_WIDE(u32, uint32_t)
ZRKCNN_SORT_DEFINE_WIDE(f64, double)

ZRKCNN_SORT_DEFINE_ALL(i16, int16_t)
ZRKCNN_SORT_DEFINE_ALL(u16, uint16_t)
ZRKCNN_SORT_DEFINE_ALL(f32, float)
ZRKCNN_SORT_DEFINE_ALL(i32, int32_t)
ZRKCNN_SORT_DEFINE_ALL(u32, uint32_t)
ZRKCNN_SORT_DEFINE_ALL(f64, double)
ZRKCNN_SORT_DEFINE_ALL(u8, uint8_t)

void zrkcnn_median_u8(const uint8_t* src, uint8_t* out, int32_t stride, ZRK_SIZE size,
                      int32_t* counts) {
  int32_t own[256];
  if (counts == nullptr) counts = own;
  // Cleared before the other checks, so the caller's table is zero after a refused input too.
  memset(counts, 0, 256 * sizeof(int32_t));
  if (out == nullptr) return;
  // Multiplied in 64 bits, as 65536 x 65536 would wrap in 32. The INT32_MAX limit also keeps a bin
  // from overflowing.
  const int64_t c = (int64_t)size.width * size.height;
  if (src == nullptr || size.width <= 0 || size.height <= 0 || c > INT32_MAX) {
    *out = 0;
    return;
  }
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* row = src + (ptrdiff_t)y * stride;
    for (int32_t x = 0; x < size.width; ++x) ++counts[row[x]];
  }
  *out = median_of_counts(counts, c);
}

void zrkcnn_median_range_u8(const uint8_t* a, uint8_t* out, int32_t lo, int32_t hi,
                            int32_t* counts) {
  int32_t own[256];
  if (counts == nullptr) counts = own;
  memset(counts, 0, 256 * sizeof(int32_t));
  if (out == nullptr) return;
  const int64_t c = (int64_t)hi - lo;
  if (a == nullptr || c <= 0 || c > INT32_MAX) {
    *out = 0;
    return;
  }
  for (idx i = lo; i < hi; ++i) ++counts[a[i]];
  *out = median_of_counts(counts, c);
}

void zrkcnn_kth_smallest_u8(const uint8_t* a, uint8_t* out, int32_t lo, int32_t hi, int32_t k) {
  if (a == nullptr || out == nullptr || k < 1 || (int64_t)k > (int64_t)hi - lo) return;
  int64_t table[256];
  count_bytes(a, lo, hi, table);
  int64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += table[v];
    // The first bin where the running count reaches k holds the value: for 0, 0, 30 and k 3 the
    // count is 2 at bin 0 and 3 at bin 30.
    if (cum >= k) {
      *out = (uint8_t)v;
      return;
    }
  }
}

void zrkcnn_smallest_u8(uint8_t* a, int32_t lo, int32_t hi, int32_t n) {
  if (a != nullptr) write_ordered(a, lo, hi, n, false);
}

void zrkcnn_largest_u8(uint8_t* a, int32_t lo, int32_t hi, int32_t n) {
  if (a != nullptr) write_ordered(a, lo, hi, n, true);
}

void zrkcnn_counting_sort_u8(uint8_t* a, int32_t lo, int32_t hi) {
  if (a != nullptr) write_ordered(a, lo, hi, (idx)hi - lo, false);
}

void zrkcnn_counting_sort_u8_desc(uint8_t* a, int32_t lo, int32_t hi) {
  if (a != nullptr) write_ordered(a, lo, hi, (idx)hi - lo, true);
}

int32_t zrkcnn_histogram_walk(const int32_t* counts, int32_t start, int32_t end, int32_t* running,
                              int32_t limit) {
  if (counts == nullptr || running == nullptr) return start;
  for (idx i = start; i < end; ++i) {
    // Skipped before the limit test, so a *running already above limit is reported at the first
    // filled bin.
    if (counts[i] == 0) continue;
    int64_t r = (int64_t)*running + counts[i];
    // Clamped at both ends, since counts may be negative. The limit is compared after the clamp,
    // so a limit of INT32_MAX is never exceeded.
    if (r > INT32_MAX) r = INT32_MAX;
    if (r < INT32_MIN) r = INT32_MIN;
    *running = (int32_t)r;
    if (r > limit) return (int32_t)i;
  }
  return start;
}

int32_t zrkcnn_floor_log2(int32_t n) { return (int32_t)floor_log2(n); }

}  // extern "C"
