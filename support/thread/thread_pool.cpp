// The pool's protocol: publishing a job, the workers' loop, waiting for the end
// of a job, and the pool's life cycle.
//
// A job is done when its items are done, whichever workers ran them: `pending`
// counts the items not yet run, and the caller waits for it to reach 0, not for
// every worker to report. Each slot's claim word carries the command word of
// its job beside the count, so a worker that comes late to a finished job
// takes nothing from the next one, and reads the callback only after a claim
// has succeeded, when the job is sure to be live. Idle workers sleep on the
// command word itself (see thread_wait.h): the C library's condition variable
// can lose a signal when several threads wait on it, and waking all of them
// for every job would cost more than the job.
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/win/zrk_win.h"
#include "support/thread/thread_wait.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

// Everything that changes at most once per job, and the counts that bound how
// many workers are awake.
struct ZRKTHREAD_POOL {
  std::atomic<int32_t> pending;   // items of the job not yet run (at start-up: workers)
  std::atomic<uint32_t> command;  // job number << 2 | operation; workers wait for a change
  ZRKTHREAD_INDEX_FN job_fn;
  void* job_ctx;
  pthread_mutex_t call_lock;
  pthread_mutex_t done_lock;
  pthread_cond_t done_cond;
  int32_t thread_count;
  std::atomic<int32_t> asleep;  // workers sleeping on the command word, or about to
  std::atomic<int32_t> wanted;  // workers the current job should have awake
  std::atomic<int32_t> cpus;    // processors that the caller and the workers may run on
};

namespace {

// One cache line per worker, so the counters that thieves hit do not share a
// line with another worker's.
struct alignas(ZRKTHREAD_SLOT_BYTES) Slot {
  int32_t start;                    // owner only
  std::atomic<int32_t> end;         // thieves take from here downwards
  std::atomic<uint64_t> remaining;  // the job's command word << 32 | indices not yet taken
  int32_t worker_index;
  pthread_t thread;
};

static_assert(std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "lock-free counters needed");
static_assert(std::is_standard_layout<ZRKTHREAD_POOL>::value, "header layout");
static_assert(std::is_standard_layout<Slot>::value, "slot layout");
static_assert(sizeof(ZRKTHREAD_POOL) <= ZRKTHREAD_HEADER_BYTES, "header outgrew its room");
static_assert(sizeof(Slot) == ZRKTHREAD_SLOT_BYTES, "slot must be one cache line");
static_assert(offsetof(ZRKTHREAD_POOL, command) == 4 && offsetof(Slot, end) == 4 &&
                  offsetof(Slot, remaining) == 8 && offsetof(Slot, worker_index) == 16,
              "field order");

// The command word: the operation in the low two bits, a job number above. A
// worker may sleep through jobs that others ran, so the word it last saw must
// not come back (a flipped bit would, two jobs later).
enum : uint32_t { kOpMask = 3, kOpRun = 1, kOpExit = 2, kJobStep = 4 };

// How long an idle worker polls for the next job before it sleeps, and how long
// a caller polls for the end of its job before it lets the remaining sleepers
// help and sleeps itself. Jobs often come back to back (the passes of a
// resize, the layers of a net), where polling saves a wake-up.
constexpr int64_t kWorkerSpinNs = 100000;
constexpr int64_t kCallerSpinNs = 100000;
// Pauses between two clock readings while polling.
constexpr int kPollRounds = 64;

inline void cpu_relax() { __builtin_ia32_pause(); }

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::atomic<ZrkThreadStartFn> g_starter{nullptr};
std::atomic<ZrkThreadPassHook> g_pass_hook{nullptr};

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

int32_t awake(const ZRKTHREAD_POOL* pool) {
  return pool->thread_count - pool->asleep.load(std::memory_order_seq_cst);
}

uint64_t tag_of(uint32_t command) { return (uint64_t)command << 32; }

// One index of job `tag`, floored at 0, so owner and thieves can never together
// take more than the range holds. Acquire: a success makes the job's callback
// and ranges, written before the claim word, visible.
bool take(std::atomic<uint64_t>& remaining, uint64_t tag) {
  uint64_t v = remaining.load(std::memory_order_relaxed);
  while ((v & ~uint64_t(0xFFFFFFFF)) == tag && (uint32_t)v != 0) {
    if (remaining.compare_exchange_weak(v, v - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return true;
  }
  return false;
}

// For a thief: up to `share` of the indices still left in a range, at least
// one (a sleeping owner's range is then cleared in a few claims instead of
// one per index). Returns how many were taken, 0 when none were left.
int32_t take_some(std::atomic<uint64_t>& remaining, uint64_t tag, int32_t share) {
  uint64_t v = remaining.load(std::memory_order_relaxed);
  while ((v & ~uint64_t(0xFFFFFFFF)) == tag && (uint32_t)v != 0) {
    const uint32_t left = (uint32_t)v;
    const uint32_t k = (left + (uint32_t)share - 1) / (uint32_t)share;
    if (remaining.compare_exchange_weak(v, v - k, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return (int32_t)k;
  }
  return 0;
}

// Indices of job `command` that nobody has taken yet.
int64_t untaken(ZRKTHREAD_POOL* pool, uint32_t command) {
  int64_t n = 0;
  for (int32_t i = 0; i < pool->thread_count; ++i) {
    const uint64_t v = slot_of(pool, i)->remaining.load(std::memory_order_relaxed);
    if ((v & ~uint64_t(0xFFFFFFFF)) == tag_of(command)) n += (uint32_t)v;
  }
  return n;
}

// Counts `n` items (or start-up reports) as done. Release: the caller that sees
// 0 sees their results. Only the one that brings the count to 0 takes
// done_lock; the caller tests `pending` under that lock before it sleeps, so
// the wake-up cannot be lost.
void finish(ZRKTHREAD_POOL* pool, int32_t n) {
  if (pool->pending.fetch_sub(n, std::memory_order_acq_rel) == n) {
    pthread_mutex_lock(&pool->done_lock);
    pthread_cond_broadcast(&pool->done_cond);
    pthread_mutex_unlock(&pool->done_lock);
  }
}

// Wakes up to `most` sleeping workers while fewer than `wanted` are awake. Any
// worker that saw the old command word and is not yet asleep finds the word
// changed when it tries to sleep, so no wake-up is lost.
void wake(ZRKTHREAD_POOL* pool, int32_t most) {
  int32_t n = pool->wanted.load(std::memory_order_relaxed) - awake(pool);
  const int32_t sleepers = pool->asleep.load(std::memory_order_relaxed);
  if (n > sleepers) n = sleepers;
  if (n > most) n = most;
  zrkthread_wake_word(&pool->command, n);
}

// Items of the own range from the front, one at a time, then of the others'
// ranges from the back, all of job `command`. Done items are counted after each range, so a
// worker that stops between ranges holds back no finished work.
void run_pass(ZRKTHREAD_POOL* pool, int32_t w, uint32_t command) {
  const uint64_t tag = tag_of(command);
  const int32_t t = pool->thread_count;
  Slot* own = slot_of(pool, w);
  ZRKTHREAD_INDEX_FN fn = nullptr;
  void* ctx = nullptr;
  if (take(own->remaining, tag)) {
    fn = pool->job_fn;
    ctx = pool->job_ctx;
    int32_t index = own->start, ran = 0;
    do {
      fn(ctx, index++, w);
      ++ran;
    } while (take(own->remaining, tag));
    finish(pool, ran);
  }
  // A stale count only adds or skips a steal attempt.
  if (pool->pending.load(std::memory_order_relaxed) <= 0) return;
  if (ZrkThreadPassHook hook = g_pass_hook.load(std::memory_order_relaxed)) hook(w);
  // Each theft takes a 1/t share of what is left of the range (at least one
  // index), so that the others can still share the rest.
  for (int32_t k = 1; k < t; ++k) {
    Slot* victim = slot_of(pool, (w + k) % t);
    int32_t ran = 0;
    while (const int32_t got = take_some(victim->remaining, tag, t)) {
      if (!fn) {
        fn = pool->job_fn;
        ctx = pool->job_ctx;
      }
      const int32_t end = victim->end.fetch_sub(got, std::memory_order_relaxed);
      for (int32_t index = end - got; index < end; ++index) fn(ctx, index, w);
      ran += got;
    }
    if (ran > 0) finish(pool, ran);
  }
}

// Sleeps until the command word differs from `last`. Counted in before the
// word is read, so a publisher either sees the sleeper or the sleeper sees the
// new word. The first ones woken for a job wake the next ones, so the caller
// spends few wake-ups.
uint32_t sleep_for_command(ZRKTHREAD_POOL* pool, uint32_t last) {
  pool->asleep.fetch_add(1, std::memory_order_seq_cst);
  uint32_t c;
  while ((c = pool->command.load(std::memory_order_seq_cst)) == last)
    zrkthread_wait_word(&pool->command, last);
  pool->asleep.fetch_sub(1, std::memory_order_seq_cst);
  if ((c & kOpMask) == kOpRun) wake(pool, 2);
  return c;
}

// The next command after `last`. A worker polls for it only while the awake
// workers and the caller fit on the processors; otherwise it sleeps at once.
uint32_t next_command(ZRKTHREAD_POOL* pool, uint32_t last) {
  uint32_t c = pool->command.load(std::memory_order_acquire);
  if (c != last) return c;
  if (awake(pool) < pool->cpus.load(std::memory_order_relaxed)) {
    const int64_t until = now_ns() + kWorkerSpinNs;
    do {
      for (int i = 0; i < kPollRounds; ++i) {
        cpu_relax();
        c = pool->command.load(std::memory_order_acquire);
        if (c != last) return c;
      }
    } while (now_ns() < until);
  }
  return sleep_for_command(pool, last);
}

void* zrkthread_worker(void* arg) {
  Slot* slot = static_cast<Slot*>(arg);
  ZRKTHREAD_POOL* pool = pool_of(slot);
  const int32_t w = slot->worker_index;
  finish(pool, 1);  // running and about to wait for the first command
  uint32_t last = 0;
  for (;;) {
    const uint32_t c = next_command(pool, last);
    if ((c & kOpMask) == kOpExit) return nullptr;
    if ((c & kOpMask) == kOpRun) {
      if (ZrkThreadPassHook hook = g_pass_hook.load(std::memory_order_relaxed)) hook(w);
      run_pass(pool, w, c);
    }
    last = c;
  }
}

bool done(const ZRKTHREAD_POOL* pool) { return pool->pending.load(std::memory_order_acquire) == 0; }

// Waits until `pending` reaches 0. The caller polls while the awake workers
// leave it a processor, else waits on done_cond, for a bounded time; then, if
// items of job `command` are still untaken, it wakes sleepers to take them,
// since the awake workers are busy or stalled, and sleeps until the end.
void wait_done(ZRKTHREAD_POOL* pool, uint32_t command) {
  if (done(pool)) return;
  const int64_t until = now_ns() + kCallerSpinNs;
  if (awake(pool) < pool->cpus.load(std::memory_order_relaxed)) {
    do {
      for (int i = 0; i < kPollRounds; ++i) {
        if (done(pool)) return;
        cpu_relax();
      }
    } while (now_ns() < until);
  } else {
    timespec ts{(time_t)(until / 1000000000), (long)(until % 1000000000)};
    pthread_mutex_lock(&pool->done_lock);
    while (!done(pool) &&
           pthread_cond_clockwait(&pool->done_cond, &pool->done_lock, CLOCK_MONOTONIC, &ts) == 0) {
    }
    pthread_mutex_unlock(&pool->done_lock);
    if (done(pool)) return;
  }
  const int64_t left = untaken(pool, command);
  if (left > 0 && pool->asleep.load(std::memory_order_relaxed) > 0) {
    const int32_t more = left < pool->thread_count ? (int32_t)left : pool->thread_count;
    pool->wanted.store(awake(pool) + more, std::memory_order_relaxed);
    wake(pool, more);
  }
  pthread_mutex_lock(&pool->done_lock);
  while (!done(pool)) pthread_cond_wait(&pool->done_cond, &pool->done_lock);
  pthread_mutex_unlock(&pool->done_lock);
}

// Stops and joins workers [0, started) and destroys the synchronisation
// objects; used by Destroy and by a Create that could not start every worker.
void shut_down(ZRKTHREAD_POOL* pool, int32_t started) {
  const uint32_t c = pool->command.load(std::memory_order_relaxed);
  pool->command.store(((c & ~kOpMask) + kJobStep) | kOpExit, std::memory_order_seq_cst);
  zrkthread_wake_word(&pool->command, INT32_MAX);
  for (int32_t i = 0; i < started; ++i) pthread_join(slot_of(pool, i)->thread, nullptr);
  pthread_mutex_destroy(&pool->call_lock);
  pthread_mutex_destroy(&pool->done_lock);
  pthread_cond_destroy(&pool->done_cond);
}

// Initialises the three synchronisation objects; on a failure destroys the
// ones already made.
bool init_sync(ZRKTHREAD_POOL* pool) {
  if (pthread_mutex_init(&pool->call_lock, nullptr) != 0) return false;
  if (pthread_mutex_init(&pool->done_lock, nullptr) != 0) goto no_done_lock;
  if (pthread_cond_init(&pool->done_cond, nullptr) != 0) goto no_done_cond;
  return true;
no_done_cond:
  pthread_mutex_destroy(&pool->done_lock);
no_done_lock:
  pthread_mutex_destroy(&pool->call_lock);
  return false;
}

}  // namespace

int32_t zrkthread_publish(ZRKTHREAD_POOL* pool, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n) {
  if (n <= 0) return ZRK_OK;  // nothing to run, nobody to wake
  const int32_t t = pool->thread_count;
  pthread_mutex_lock(&pool->call_lock);
  // The previous job is over: a worker reads these only once it has claimed an
  // item of the new job, and claims of the old one fail on the new words.
  pool->job_ctx = ctx;
  pool->job_fn = fn;
  pool->pending.store(n, std::memory_order_relaxed);
  const uint32_t command =
      ((pool->command.load(std::memory_order_relaxed) & ~kOpMask) + kJobStep) | kOpRun;
  for (int32_t i = 0; i < t; ++i) {
    Slot* s = slot_of(pool, i);
    int32_t start, end;
    zrkthread_split(i, n, t, &start, &end);
    s->start = start;
    s->end.store(end, std::memory_order_relaxed);
    s->remaining.store(tag_of(command) | (uint32_t)(end - start), std::memory_order_release);
  }
  // One worker per item at most, and one processor left for the caller.
  const int32_t cpus = pool->cpus.load(std::memory_order_relaxed);
  int32_t want = n < t ? n : t;
  if (want > cpus - 1) want = cpus > 1 ? cpus - 1 : 1;
  pool->wanted.store(want, std::memory_order_relaxed);
  pool->command.store(command, std::memory_order_seq_cst);
  if (pool->asleep.load(std::memory_order_seq_cst) > 0) wake(pool, 2);
  wait_done(pool, command);
  pthread_mutex_unlock(&pool->call_lock);
  return ZRK_OK;
}

pthread_t zrkthread_worker_thread(ZRKTHREAD_POOL* pool, int32_t i) {
  return slot_of(pool, i)->thread;
}

void zrkthread_set_processors(ZRKTHREAD_POOL* pool, int32_t n) {
  pool->cpus.store(n < 1 ? 1 : n, std::memory_order_relaxed);
}

void zrkthread_set_thread_starter(ZrkThreadStartFn fn) {
  g_starter.store(fn, std::memory_order_release);
}

void zrkthread_set_pass_hook(ZrkThreadPassHook fn) {
  g_pass_hook.store(fn, std::memory_order_release);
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
  zrkthread_set_processors(pool, ZRKTHREAD_GetProcessorCount());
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
  wait_done(pool, 0);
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

}  // extern "C"
