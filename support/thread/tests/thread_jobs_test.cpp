// Every item of a job runs exactly once, with the arguments its adapter owes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "support/thread/tests/pool_test_util.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"

using zrk_thread_test::Pool;

namespace {

// Runs jobs through the pool's four entry points and checks what the callbacks receive. Tally
// counts hits per item and is compared after the job returns, while Recorder keeps the argument
// lists themselves for comparison with written-out ones. A test sets the Tally's job parameters
// and calls reset before it starts a job, since the callbacks read those fields from the pool's
// threads without a lock. The split of items among threads is tested directly, without a pool.
constexpr int32_t kMaxItems = 100000;
const int32_t kItemCounts[] = {0, 1, 2, 63, 64, 65, kMaxItems};

// Counts hits per item; flags any argument out of place and any worker index
// that is out of range or runs two callbacks at once.
struct Tally {
  // Holds no usable counts until reset has stored zeros. The size is fixed at kMaxItems, so a job
  // checked with a Tally must not have more items than that.
  std::unique_ptr<std::atomic<int32_t>[]> hits{new std::atomic<int32_t>[kMaxItems]};
  std::atomic<int32_t> busy[64] = {};
  std::atomic<int32_t> bad{0};
  int32_t threads = 0;
  int32_t items = 0;
  // The job's parameters.
  int32_t total = 0, chunk = 1;
  int32_t rows = 0, cols = 0;
  int32_t width = 0, height = 0, tile_w = 1, tile_h = 1, down = 0;

  // Clears the whole array, not just the first n entries, and leaves the job parameters and busy
  // flags alone. With n = 0 any call to hit counts as bad, which is how empty jobs are shown to
  // run nothing.
  void reset(int32_t n) {
    items = n;
    for (int32_t i = 0; i < kMaxItems; ++i) hits[i].store(0, std::memory_order_relaxed);
    bad = 0;
  }
  void enter(int32_t w) {
    // The range test comes first so that a wrong index never reaches the array. If worker 2 enters
    // again before leaving, the second exchange returns 1 and the call is counted as bad.
    if (w < 0 || w >= threads || busy[w].exchange(1) != 0) ++bad;
  }
  void leave(int32_t w) {
    if (w >= 0 && w < threads) busy[w].store(0);
  }
  // Takes 64 bits so that an item number computed from wrong arguments arrives unwrapped and fails
  // the range test instead of landing on another item's counter.
  void hit(int64_t item) {
    if (item < 0 || item >= items) {
      ++bad;
      return;
    }
    hits[item].fetch_add(1, std::memory_order_relaxed);
  }
  ::testing::AssertionResult exactly_once() const {
    if (bad.load() != 0) return ::testing::AssertionFailure() << bad.load() << " bad callbacks";
    for (int32_t i = 0; i < items; ++i)
      if (hits[i].load() != 1)
        return ::testing::AssertionFailure() << "item " << i << " ran " << hits[i].load() << " times";
    return ::testing::AssertionSuccess();
  }
};

void on_index(void* ctx, int32_t index, int32_t worker) {
  Tally* t = static_cast<Tally*>(ctx);
  t->enter(worker);
  t->hit(index);
  t->leave(worker);
}

void on_range(void* ctx, int32_t first, int32_t count, int32_t worker) {
  Tally* t = static_cast<Tally*>(ctx);
  t->enter(worker);
  // With total 10 and chunk 4 the valid calls are (0, 4), (4, 4) and (8, 2): a start on a chunk
  // boundary and a full count except at the end.
  if (first % t->chunk != 0 || count != std::min(t->chunk, t->total - first)) ++t->bad;
  t->hit(first / t->chunk);
  t->leave(worker);
}

void on_cell(void* ctx, int32_t row, int32_t col, int32_t worker) {
  Tally* t = static_cast<Tally*>(ctx);
  t->enter(worker);
  if (row < 0 || row >= t->rows || col < 0 || col >= t->cols) ++t->bad;
  t->hit((int64_t)row * t->cols + col);
  t->leave(worker);
}

void on_tile(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h, int32_t worker) {
  Tally* t = static_cast<Tally*>(ctx);
  t->enter(worker);
  if (x % t->tile_w != 0 || y % t->tile_h != 0 || w != std::min(t->tile_w, t->width - x) ||
      h != std::min(t->tile_h, t->height - y) || x >= t->width || y >= t->height ||
      w <= 0 || h <= 0)
    ++t->bad;
  // For a 10 x 5 area in 4 x 2 tiles, down is 3, so the tile at (4, 2) is item 1 * 3 + 1 = 4.
  t->hit((int64_t)(x / t->tile_w) * t->down + y / t->tile_h);  // tiles run down each column
  t->leave(worker);
}

// (rows, cols) pairs with rows * cols = n, plus empty shapes for n = 0.
std::vector<std::pair<int32_t, int32_t>> shapes(int32_t n) {
  // Negative extents must act like empty ones: the job returns 0 and calls nothing.
  if (n == 0) return {{0, 5}, {5, 0}, {-3, 4}, {4, -2}};
  std::vector<std::pair<int32_t, int32_t>> s = {{n, 1}, {1, n}};
  int32_t f = 1;
  // Leaves in f the largest divisor not above the square root, giving the squarest shape: 63
  // becomes 7 x 9 and 65 becomes 5 x 13. Where only 1 is found, the two strips above suffice.
  for (int32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) f = d;
  if (f > 1) s.push_back({f, n / f});
  return s;
}

}  // namespace

TEST(ThreadPoolJobs, EveryItemRunsExactlyOnce) {
  Tally tally;
  for (int32_t threads = 1; threads <= 15; ++threads) {
    Pool pool(threads);
    ASSERT_TRUE(pool.ok());
    ZRKTHREAD_HANDLE h = pool.handle();
    tally.threads = threads;
    for (int32_t n : kItemCounts) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << ", items " << n);

      tally.reset(n);
      ASSERT_EQ(ZRKTHREAD_Run(h, on_index, &tally, n), 0);
      EXPECT_TRUE(tally.exactly_once()) << "Run";

      const int32_t per_worker = (n + threads - 1) / threads;
      // The lower bound of 1 matters for n = 0, where a chunk of 0 would divide by zero below. The
      // last value exceeds n, so a job that isn't empty gets one short chunk.
      for (int32_t chunk : {1, 7, std::max(per_worker, 1), std::max(n, 1), n + 3}) {
        tally.total = n;
        tally.chunk = chunk;
        // Items are chunks here, rounded up: 65 in chunks of 7 makes 10, the last one starting at
        // 63 with 2 left.
        tally.reset((n + chunk - 1) / chunk);
        ASSERT_EQ(ZRKTHREAD_ParallelFor(h, on_range, &tally, n, chunk), 0);
        EXPECT_TRUE(tally.exactly_once()) << "ParallelFor chunk " << chunk;
      }

      for (auto [rows, cols] : shapes(n)) {
        tally.rows = std::max(rows, 0);
        tally.cols = std::max(cols, 0);
        tally.reset(n);
        ASSERT_EQ(ZRKTHREAD_ParallelFor2D(h, on_cell, &tally, rows, cols), 0);
        EXPECT_TRUE(tally.exactly_once()) << "ParallelFor2D " << rows << " x " << cols;

        // The same counts as tiles across and down: whole tiles, and short last ones.
        const int32_t across = rows, down = cols;
        for (auto [tw, th, trim] : {std::make_tuple(1, 1, 0), std::make_tuple(3, 2, 1)}) {
          // Trimming by one shortens the last tile without changing the tile count: 5 tiles of 3
          // give width 14, which is four whole tiles and one of 2. Extents of zero or less are
          // passed on as they are.
          const int32_t width = across > 0 ? across * tw - trim : across;
          const int32_t height = down > 0 ? down * th - trim : down;
          tally.width = std::max(width, 0);
          tally.height = std::max(height, 0);
          tally.tile_w = tw;
          tally.tile_h = th;
          tally.down = std::max(down, 0);
          tally.reset(n);
          ASSERT_EQ(ZRKTHREAD_ParallelForTiles(h, on_tile, &tally, width, height, tw, th), 0);
          EXPECT_TRUE(tally.exactly_once())
              << "ParallelForTiles " << width << " x " << height << " by " << tw << " x " << th;
        }
      }
    }
  }
}

TEST(ThreadPoolJobs, SplitsEvenlyIn64Bits) {
  struct Range { int32_t start, end; };
  auto split = [](int32_t n, int32_t t) {
    std::vector<Range> r(t);
    for (int32_t i = 0; i < t; ++i) zrkthread_split(i, n, t, &r[i].start, &r[i].end);
    return r;
  };
  auto as_pairs = [](const std::vector<Range>& r) {
    std::vector<std::pair<int32_t, int32_t>> p;
    for (const Range& x : r) p.push_back({x.start, x.end});
    return p;
  };
  using P = std::vector<std::pair<int32_t, int32_t>>;
  // Part i starts at i * n / t rounded down, here 0, 2, 5 and 7, so the larger parts are spread
  // out rather than placed first.
  EXPECT_EQ(as_pairs(split(10, 4)), (P{{0, 2}, {2, 5}, {5, 7}, {7, 10}}));
  // With fewer items than parts, some parts are empty, with start equal to end.
  EXPECT_EQ(as_pairs(split(3, 4)), (P{{0, 0}, {0, 1}, {1, 2}, {2, 3}}));
  // Far past where n * t fits 32 bits: still contiguous, even and complete.
  for (int32_t t : {3, 15, 64}) {
    const int32_t n = INT32_MAX;
    std::vector<Range> r = split(n, t);
    EXPECT_EQ(r.front().start, 0);
    EXPECT_EQ(r.back().end, n);
    for (int32_t i = 0; i < t; ++i) {
      if (i > 0) {
        // Together with the first start of 0 and the last end of n, this shows that no item is
        // skipped or given twice.
        EXPECT_EQ(r[i].start, r[i - 1].end);
      }
      EXPECT_LE(r[i].end - r[i].start, n / t + 1);
      EXPECT_GE(r[i].end - r[i].start, n / t);
    }
  }
}

namespace {
// Calls in the order they came; with one worker that is the item order.
struct Recorder {
  std::mutex m;
  std::vector<std::vector<int32_t>> calls;
  void add(std::vector<int32_t> c) {
    // Several workers may add at once, and push_back on a shared vector needs them to take turns.
    std::lock_guard<std::mutex> l(m);
    calls.push_back(std::move(c));
  }
  // Reads calls without the lock, so it may be used only once the job has returned. It sorts a
  // copy and leaves the arrival order in place.
  std::vector<std::vector<int32_t>> sorted() {
    std::vector<std::vector<int32_t>> s = calls;
    std::sort(s.begin(), s.end());
    return s;
  }
};
void rec_range(void* ctx, int32_t first, int32_t count, int32_t) {
  static_cast<Recorder*>(ctx)->add({first, count});
}
void rec_cell(void* ctx, int32_t row, int32_t col, int32_t) {
  static_cast<Recorder*>(ctx)->add({row, col});
}
void rec_tile(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h, int32_t) {
  static_cast<Recorder*>(ctx)->add({x, y, w, h});
}
using Calls = std::vector<std::vector<int32_t>>;
}  // namespace

TEST(ThreadPoolJobs, AdapterArgumentsInItemOrder) {
  // The pool of one is compared in arrival order, the pool of four only after sorting, as its
  // calls may arrive in any order.
  Pool one(1), four(4);
  ASSERT_TRUE(one.ok() && four.ok());
  {
    const Calls want = {{0, 4}, {4, 4}, {8, 2}};
    Recorder r1, r4;
    EXPECT_EQ(ZRKTHREAD_ParallelFor(one.handle(), rec_range, &r1, 10, 4), 0);
    EXPECT_EQ(r1.calls, want);
    EXPECT_EQ(ZRKTHREAD_ParallelFor(four.handle(), rec_range, &r4, 10, 4), 0);
    EXPECT_EQ(r4.sorted(), want);
  }
  {
    Recorder r;
    EXPECT_EQ(ZRKTHREAD_ParallelFor2D(one.handle(), rec_cell, &r, 3, 5), 0);
    // Stops the test on a wrong count, since the lines below index up to 14.
    ASSERT_EQ(r.calls.size(), 15u);
    // Cells are numbered along each row: item 7 with 5 columns is row 1, column 2.
    EXPECT_EQ(r.calls[7], (std::vector<int32_t>{1, 2}));
    for (int32_t k = 0; k < 15; ++k) EXPECT_EQ(r.calls[k], (std::vector<int32_t>{k / 5, k % 5}));
  }
  {
    // Numbered down each column first.
    const Calls want = {{0, 0, 4, 2}, {0, 2, 4, 2}, {0, 4, 4, 1}, {4, 0, 4, 2}, {4, 2, 4, 2},
                        {4, 4, 4, 1}, {8, 0, 2, 2}, {8, 2, 2, 2}, {8, 4, 2, 1}};
    Recorder r1, r4;
    EXPECT_EQ(ZRKTHREAD_ParallelForTiles(one.handle(), rec_tile, &r1, 10, 5, 4, 2), 0);
    EXPECT_EQ(r1.calls, want);
    EXPECT_EQ(ZRKTHREAD_ParallelForTiles(four.handle(), rec_tile, &r4, 10, 5, 4, 2), 0);
    Calls sorted_want = want;
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(r4.sorted(), sorted_want);
  }
}

// Chunk and tile counts near the top of the 32-bit range must not wrap.
TEST(ThreadPoolJobs, HugeExtentsWithFewItems) {
  Pool pool(3);
  ASSERT_TRUE(pool.ok());
  const int32_t half = 1 << 30;
  {
    Recorder r;
    // Rounding up as n + chunk - 1 would give 3221225470, past the 32-bit signed limit. The right
    // answer is two chunks, the second one item short.
    EXPECT_EQ(ZRKTHREAD_ParallelFor(pool.handle(), rec_range, &r, INT32_MAX, half), 0);
    EXPECT_EQ(r.sorted(), (Calls{{0, half}, {half, half - 1}}));
  }
  {
    Recorder r;
    EXPECT_EQ(ZRKTHREAD_ParallelFor(pool.handle(), rec_range, &r, INT32_MAX - 1, INT32_MAX), 0);
    EXPECT_EQ(r.sorted(), (Calls{{0, INT32_MAX - 1}}));
  }
  {
    Recorder r;
    EXPECT_EQ(ZRKTHREAD_ParallelForTiles(pool.handle(), rec_tile, &r, INT32_MAX, 3, half, 2), 0);
    EXPECT_EQ(r.sorted(), (Calls{{0, 0, half, 2}, {0, 2, half, 1}, {half, 0, half - 1, 2},
                                 {half, 2, half - 1, 1}}));
  }
  {
    Recorder r;
    // A single tile covers everything: the width is cut from 8 to 5, and the height equals the
    // tile height exactly.
    EXPECT_EQ(ZRKTHREAD_ParallelForTiles(pool.handle(), rec_tile, &r, 5, INT32_MAX, 8, INT32_MAX),
              0);
    EXPECT_EQ(r.sorted(), (Calls{{0, 0, 5, INT32_MAX}}));
  }
}
