#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/win/zrk_win.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

// Everything that changes at most once per job. `pending` is atomic only for
// the unlocked peeks (the caller's first test, the thieves' test); every
// change happens under a lock.
struct ZRKTHREAD_POOL {
  std::atomic<int32_t> pending;
  int32_t command;
  ZRKTHREAD_INDEX_FN job_fn;
  void* job_ctx;
  pthread_mutex_t call_lock;
  pthread_mutex_t done_lock;
  pthread_cond_t done_cond;
  pthread_mutex_t start_lock;
  pthread_cond_t start_cond;
  int32_t thread_count;
};

namespace {

// One cache line per worker, so the counters that thieves hit do not share a
// line with another worker's.
struct alignas(ZRKTHREAD_SLOT_BYTES) Slot {
  int32_t start;                   // owner only
  std::atomic<int32_t> end;        // thieves take from here downwards
  std::atomic<int32_t> remaining;  // indices not yet taken by anybody
  int32_t worker_index;
  pthread_t thread;
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "lock-free counters needed");
static_assert(sizeof(std::atomic<int32_t>) == 4, "atomic counter must be a plain i32");
static_assert(std::is_standard_layout<ZRKTHREAD_POOL>::value, "header layout");
static_assert(std::is_standard_layout<Slot>::value, "slot layout");
static_assert(sizeof(ZRKTHREAD_POOL) <= ZRKTHREAD_HEADER_BYTES, "header outgrew its room");
static_assert(sizeof(Slot) == ZRKTHREAD_SLOT_BYTES, "slot must be one cache line");
static_assert(offsetof(ZRKTHREAD_POOL, command) == 4 && offsetof(Slot, end) == 4 &&
                  offsetof(Slot, remaining) == 8 && offsetof(Slot, worker_index) == 12,
              "field order");

enum : int32_t { kCmdRun = 1, kCmdExit = 2, kCmdMask = 0x7FFFFFFF };

// Jobs often come back to back (the two passes of a resize, the layers of a
// net): a worker or caller that spins briefly before sleeping saves the wake-up
// of a condition variable. Bounded, so an idle pool still sleeps at once.
constexpr int kSpinRounds = 4000;

inline void cpu_relax() { __builtin_ia32_pause(); }

// The command word is written under start_lock; this peek only decides
// whether to spin on.
inline int32_t peek_command(const ZRKTHREAD_POOL* pool) {
  return __atomic_load_n(&pool->command, __ATOMIC_ACQUIRE);
}

std::atomic<ZrkThreadStartFn> g_starter{nullptr};

Slot* slot_of(ZRKTHREAD_POOL* pool, int32_t i) {
  return reinterpret_cast<Slot*>(reinterpret_cast<char*>(pool) + ZRKTHREAD_HEADER_BYTES +
                                 (ptrdiff_t)ZRKTHREAD_SLOT_BYTES * i);
}

ZRKTHREAD_POOL* pool_of(Slot* slot) {
  return reinterpret_cast<ZRKTHREAD_POOL*>(reinterpret_cast<char*>(slot) - ZRKTHREAD_HEADER_BYTES -
                                           (ptrdiff_t)ZRKTHREAD_SLOT_BYTES * slot->worker_index);
}

// Thread count for a request of 0: the processors this process may use, bounded
// by the slot capacity.
int32_t default_threads() {
  int32_t p = ZRKTHREAD_GetProcessorCount();
  if (p < 1) return 1;
  return p > ZRKTHREAD_MAX_THREADS ? (int32_t)ZRKTHREAD_MAX_THREADS : p;
}

int32_t block_size(int32_t t) { return t * ZRKTHREAD_SLOT_BYTES + ZRKTHREAD_HEADER_BYTES; }

// Floored at 0, so owner and thieves can never together take more than the range holds.
bool take(std::atomic<int32_t>& remaining) {
  int32_t v = remaining.load(std::memory_order_relaxed);
  while (v > 0) {
    // Only the count matters here; the job itself was published under start_lock.
    if (remaining.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void report(ZRKTHREAD_POOL* pool) {
  // Release: the caller may see 0 through its unlocked peek and return at once.
  // Only the last reporter takes done_lock: the waiter tests `pending` under
  // that lock before it sleeps, so the signal cannot be lost, and the other
  // workers do not queue on the lock.
  if (pool->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    pthread_mutex_lock(&pool->done_lock);
    pthread_cond_signal(&pool->done_cond);
    pthread_mutex_unlock(&pool->done_lock);
  }
}

void run_pass(ZRKTHREAD_POOL* pool, int32_t w) {
  const ZRKTHREAD_INDEX_FN fn = pool->job_fn;
  void* const ctx = pool->job_ctx;
  const int32_t t = pool->thread_count;
  Slot* own = slot_of(pool, w);
  for (int32_t index = own->start; take(own->remaining); ++index) fn(ctx, index, w);
  // A stale count only adds or skips a steal attempt.
  if (pool->pending.load(std::memory_order_relaxed) <= 1) return;
  for (int32_t k = 1; k < t; ++k) {
    Slot* victim = slot_of(pool, (w + k) % t);
    while (take(victim->remaining)) {
      const int32_t index = victim->end.fetch_sub(1, std::memory_order_relaxed) - 1;
      fn(ctx, index, w);
    }
  }
}

void* zrkthread_worker(void* arg) {
  Slot* slot = static_cast<Slot*>(arg);
  ZRKTHREAD_POOL* pool = pool_of(slot);
  const int32_t w = slot->worker_index;
  report(pool);  // running and about to wait for the first command
  int32_t last = 0;
  for (;;) {
    // The publisher stores the command with release after writing the job, so a
    // change seen here (acquire) carries the whole job: no need for the lock.
    int32_t cmd = peek_command(pool);
    for (int spin = 0; spin < kSpinRounds && cmd == last; ++spin) {
      cpu_relax();
      cmd = peek_command(pool);
    }
    if (cmd == last) {
      pthread_mutex_lock(&pool->start_lock);
      while (pool->command == last) pthread_cond_wait(&pool->start_cond, &pool->start_lock);
      cmd = pool->command;
      pthread_mutex_unlock(&pool->start_lock);
    }
    const int32_t op = cmd & kCmdMask;
    if (op == kCmdExit) return nullptr;
    if (op == kCmdRun) run_pass(pool, w);
    report(pool);
    last = cmd;
  }
}

// Stops and joins workers [0, started) and destroys the synchronisation
// objects; used by Destroy and by a Create that could not start every worker.
void shut_down(ZRKTHREAD_POOL* pool, int32_t started) {
  pthread_mutex_lock(&pool->start_lock);
  pool->pending.store(pool->thread_count, std::memory_order_relaxed);
  __atomic_store_n(&pool->command, (int32_t)kCmdExit, __ATOMIC_RELEASE);
  pthread_cond_broadcast(&pool->start_cond);
  pthread_mutex_unlock(&pool->start_lock);
  for (int32_t i = 0; i < started; ++i) pthread_join(slot_of(pool, i)->thread, nullptr);
  pthread_mutex_destroy(&pool->call_lock);
  pthread_mutex_destroy(&pool->done_lock);
  pthread_cond_destroy(&pool->done_cond);
  pthread_mutex_destroy(&pool->start_lock);
  pthread_cond_destroy(&pool->start_cond);
}

// Initialises the five synchronisation objects; on a failure destroys the ones
// already made.
bool init_sync(ZRKTHREAD_POOL* pool) {
  if (pthread_mutex_init(&pool->call_lock, nullptr) != 0) return false;
  if (pthread_mutex_init(&pool->done_lock, nullptr) != 0) goto no_done_lock;
  if (pthread_cond_init(&pool->done_cond, nullptr) != 0) goto no_done_cond;
  if (pthread_mutex_init(&pool->start_lock, nullptr) != 0) goto no_start_lock;
  if (pthread_cond_init(&pool->start_cond, nullptr) != 0) goto no_start_cond;
  return true;
no_start_cond:
  pthread_mutex_destroy(&pool->start_lock);
no_start_lock:
  pthread_cond_destroy(&pool->done_cond);
no_done_cond:
  pthread_mutex_destroy(&pool->done_lock);
no_done_lock:
  pthread_mutex_destroy(&pool->call_lock);
  return false;
}

void wait_all_reported(ZRKTHREAD_POOL* pool) {
  for (int spin = 0; spin < kSpinRounds; ++spin) {
    if (pool->pending.load(std::memory_order_acquire) == 0) return;
    cpu_relax();
  }
  pthread_mutex_lock(&pool->done_lock);
  while (pool->pending.load(std::memory_order_relaxed) != 0)
    pthread_cond_wait(&pool->done_cond, &pool->done_lock);
  pthread_mutex_unlock(&pool->done_lock);
}

// Runs fn(ctx, index, worker) for index 0..n-1 on the workers; n >= 0.
int32_t publish(ZRKTHREAD_POOL* pool, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n) {
  const int32_t t = pool->thread_count;
  pthread_mutex_lock(&pool->call_lock);
  pthread_mutex_lock(&pool->start_lock);
  pool->job_ctx = ctx;
  pool->job_fn = fn;
  pool->pending.store(t, std::memory_order_relaxed);
  for (int32_t i = 0; i < t; ++i) {
    Slot* s = slot_of(pool, i);
    int32_t start, end;
    zrkthread_split(i, n, t, &start, &end);
    s->start = start;
    s->end.store(end, std::memory_order_relaxed);
    s->remaining.store(end - start, std::memory_order_relaxed);
  }
  // Low bits 1 and the top bit flipped: a worker tells this job from its last one.
  __atomic_store_n(&pool->command,
                   (int32_t)(~((uint32_t)pool->command | (uint32_t)kCmdMask) | (uint32_t)kCmdRun),
                   __ATOMIC_RELEASE);
  pthread_mutex_unlock(&pool->start_lock);
  pthread_cond_broadcast(&pool->start_cond);
  wait_all_reported(pool);
  pthread_mutex_unlock(&pool->call_lock);
  return ZRK_OK;
}

// Adapter records live on the caller's stack: the job call blocks until done.
struct RangeJob {
  ZRKTHREAD_RANGE_FN fn;
  void* ctx;
  int32_t total;
  int32_t chunk;
};

void zrkthread_call_range(void* p, int32_t c, int32_t worker) {
  const RangeJob* j = static_cast<const RangeJob*>(p);
  const int64_t first = (int64_t)c * j->chunk;
  const int64_t left = j->total - first;
  j->fn(j->ctx, (int32_t)first, (int32_t)(left < j->chunk ? left : j->chunk), worker);
}

struct GridJob {
  ZRKTHREAD_2D_FN fn;
  void* ctx;
  int32_t cols;
  ZrkThreadDivisor by_cols;
};

void zrkthread_call_2d(void* p, int32_t k, int32_t worker) {
  const GridJob* j = static_cast<const GridJob*>(p);
  const int32_t row = (int32_t)zrkthread_divide(j->by_cols, (uint32_t)k);
  j->fn(j->ctx, row, k - row * j->cols, worker);
}

struct TileJob {
  ZRKTHREAD_TILE_FN fn;
  void* ctx;
  int32_t width, height, tile_width, tile_height, down;
  ZrkThreadDivisor by_down;
};

void zrkthread_call_tile(void* p, int32_t k, int32_t worker) {
  const TileJob* j = static_cast<const TileJob*>(p);
  const int32_t q = (int32_t)zrkthread_divide(j->by_down, (uint32_t)k);
  const int32_t r = k - q * j->down;
  // x < width and y < height, so neither product leaves the 32-bit range.
  const int32_t x = q * j->tile_width, y = r * j->tile_height;
  const int32_t w = j->width - x < j->tile_width ? j->width - x : j->tile_width;
  const int32_t h = j->height - y < j->tile_height ? j->height - y : j->tile_height;
  j->fn(j->ctx, x, y, w, h, worker);
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

uint64_t low_bits(int32_t p) {
  if (p >= 64) return ~uint64_t(0);
  if (p < 1) return 0;
  return (uint64_t(1) << p) - 1;
}

}  // namespace

void zrkthread_set_thread_starter(ZrkThreadStartFn fn) {
  g_starter.store(fn, std::memory_order_release);
}

extern "C" {

int32_t ZRKTHREAD_GetProcessorCount(void) { return zrk_win_processor_count(); }

int32_t ZRKTHREAD_GetMemSize(int32_t threads, int32_t* size, int32_t* alignment) {
  if (!size || !alignment) return ZRK_ERR_NULL;
  if (threads < 0 || threads > ZRKTHREAD_MAX_THREADS) return ZRK_ERR_PARAM;
  const int32_t t = threads == 0 ? default_threads() : threads;
  *size = block_size(t);
  *alignment = ZRKTHREAD_BLOCK_ALIGN;
  return ZRK_OK;
}

int32_t ZRKTHREAD_Create(int32_t threads, void* memory, int32_t size, int32_t alignment,
                         ZRKTHREAD_HANDLE* handle) {
  if (!memory || !handle) return ZRK_ERR_NULL;
  if (threads < 0 || threads > ZRKTHREAD_MAX_THREADS) return ZRK_ERR_PARAM;
  const int32_t t = threads == 0 ? default_threads() : threads;
  if (size != block_size(t) || alignment != ZRKTHREAD_BLOCK_ALIGN ||
      reinterpret_cast<uintptr_t>(memory) % ZRKTHREAD_BLOCK_ALIGN != 0)
    return ZRK_ERR_PARAM;

  memset(memory, 0, (size_t)size);
  ZRKTHREAD_POOL* pool = new (memory) ZRKTHREAD_POOL();
  for (int32_t i = 0; i < t; ++i) new (slot_of(pool, i)) Slot();
  pool->thread_count = t;
  if (!init_sync(pool)) return ZRK_ERR_PARAM;
  pool->pending.store(t, std::memory_order_relaxed);

  ZrkThreadStartFn start = g_starter.load(std::memory_order_acquire);
  if (!start) start = pthread_create;
  for (int32_t i = 0; i < t; ++i) {
    Slot* s = slot_of(pool, i);
    s->worker_index = i;
    if (start(&s->thread, nullptr, zrkthread_worker, s) != 0) {
      // Never wait for a worker that does not exist: stop the ones running.
      shut_down(pool, i);
      return ZRK_ERR_PARAM;
    }
  }
  wait_all_reported(pool);
  *handle = pool;
  return ZRK_OK;
}

int32_t ZRKTHREAD_Destroy(ZRKTHREAD_HANDLE handle) {
  if (!handle) return ZRK_ERR_NULL;
  shut_down(handle, handle->thread_count);
  return ZRK_OK;
}

int32_t ZRKTHREAD_GetThreadNum(ZRKTHREAD_HANDLE handle, int32_t* count) {
  if (!handle || !count) return ZRK_ERR_NULL;
  *count = handle->thread_count;
  return ZRK_OK;
}

int32_t ZRKTHREAD_Run(ZRKTHREAD_HANDLE handle, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  return publish(handle, fn, ctx, n < 0 ? 0 : n);
}

int32_t ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE handle, ZRKTHREAD_RANGE_FN fn, void* ctx,
                              int32_t total, int32_t chunk) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (chunk < 1) return ZRK_ERR_PARAM;  // no chunking of a job by 0
  RangeJob job{fn, ctx, total < 0 ? 0 : total, chunk};
  return publish(handle, zrkthread_call_range, &job, (int32_t)ceil_div(job.total, chunk));
}

int32_t ZRKTHREAD_ParallelFor2D(ZRKTHREAD_HANDLE handle, ZRKTHREAD_2D_FN fn, void* ctx,
                                int32_t rows, int32_t cols) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  const int64_t items = (int64_t)rows * cols;
  if (items > INT32_MAX) return ZRK_ERR_PARAM;  // item indices are i32
  GridJob job{fn, ctx, cols, zrkthread_divisor(cols > 0 ? (uint32_t)cols : 1u)};
  return publish(handle, zrkthread_call_2d, &job, (int32_t)items);
}

int32_t ZRKTHREAD_ParallelForTiles(ZRKTHREAD_HANDLE handle, ZRKTHREAD_TILE_FN fn, void* ctx,
                                   int32_t width, int32_t height, int32_t tile_width,
                                   int32_t tile_height) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (tile_width < 1 || tile_height < 1) return ZRK_ERR_PARAM;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const int64_t across = ceil_div(width, tile_width), down = ceil_div(height, tile_height);
  const int64_t items = across * down;
  if (items > INT32_MAX) return ZRK_ERR_PARAM;  // item indices are i32
  TileJob job{fn,          ctx,           width,
              height,      tile_width,    tile_height,
              (int32_t)down, zrkthread_divisor(down > 0 ? (uint32_t)down : 1u)};
  return publish(handle, zrkthread_call_tile, &job, (int32_t)items);
}

int32_t ZRKTHREAD_SetAffinity(ZRKTHREAD_HANDLE handle, uint64_t mask, int32_t mode) {
  if (!handle) return ZRK_ERR_NULL;
  const int32_t p = ZRKTHREAD_GetProcessorCount();
  const uint64_t all = low_bits(p);
  if (mask > all) return ZRK_ERR_AFFINITY;
  const int32_t t = handle->thread_count;
  if (mask != 0 && mode != ZRKTHREAD_AFFINITY_SHARED && mode != ZRKTHREAD_AFFINITY_ROUND_ROBIN)
    return ZRK_ERR_KEY;

  // The OS refuses a mask only when none of its processors is available to
  // this process: report that rather than claim success.
  bool ok = true;
  if (mask == 0 || mode == ZRKTHREAD_AFFINITY_SHARED) {
    const uint64_t m = mask == 0 ? all : mask;
    ok &= zrk_win_set_current_thread_affinity(m) == 0;
    for (int32_t i = 0; i < t; ++i) ok &= zrk_win_set_thread_affinity(slot_of(handle, i)->thread, m) == 0;
  } else {
    uint64_t single[64];
    int32_t count = 0;
    for (int32_t b = 0; b < 64 && b < p; ++b)
      if (mask & (uint64_t(1) << b)) single[count++] = uint64_t(1) << b;
    ok &= zrk_win_set_current_thread_affinity(mask) == 0;
    for (int32_t i = 0; i < t; ++i)
      ok &= zrk_win_set_thread_affinity(slot_of(handle, i)->thread, single[i % count]) == 0;
  }
  return ok ? ZRK_OK : ZRK_ERR_AFFINITY;
}

}  // extern "C"
