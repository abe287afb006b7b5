// The pool's protocol: publishing a job, the workers' loop, waiting for the end
// of a job, and the pool's life cycle.
//
// Items are handed out from one counter as they are asked for: a runner that
// finishes its batch takes the next one, so no item waits for a worker that
// the system has not scheduled. A runner first claims its worker index for
// the job, so each index serves one thread per job. The caller claims the last
// index before it wakes anybody and runs items beside the workers, in place of
// the last worker: a job ends even when no worker gets a processor, and a job
// of one item wakes nobody.
//
// A job is done when its items are done, whichever runners ran them: `pending`
// counts the items not yet run, and the caller waits for it to reach 0. The
// counter and each slot's claim carry the command word of their job, so a
// worker that comes late to a finished job takes nothing from the next one,
// and reads the callback only after a claim has succeeded, when the job is
// sure to be live.
//
// A job has no more runners than the processors that other threads leave free
// for a few milliseconds on end (the lowest of rate-limited readings of the
// machine's runnable threads, see thread_load.cpp), and workers poll between
// jobs only while the awake ones fit on those: when one processor is left, a
// job wakes nobody and runs on the caller, as fast as at one thread, instead
// of waiting for workers that get no processor beside it. When none is left,
// the caller itself waits for its slices like every thread, and a job takes
// runners for a quarter of the processors, which get the same slices; they poll
// between jobs, since a worker put to sleep waits for a slice again when it
// is woken.
//
// Idle workers sleep on the command word itself (see thread_wait.h): the C
// library's condition variable can lose a signal when several threads wait on
// it, and waking all of them for every job would cost more than the job.
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/win/zrk_win.h"
#include "support/thread/thread_wait.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/thread/zrk_thread_room.h"
#include "support/zrk_status.h"

// Everything that changes at most once per job, the counts that bound how many
// workers are awake, and the item counter on a line of its own.
struct ZRKTHREAD_POOL {
  std::atomic<int32_t> pending;   // items of the job not yet run (at start-up: workers)
  std::atomic<uint32_t> command;  // job number << 2 | operation; workers wait for a change
  ZRKTHREAD_INDEX_FN job_fn;
  void* job_ctx;
  pthread_mutex_t call_lock;
  pthread_mutex_t done_lock;
  pthread_cond_t done_cond;
  int32_t thread_count;
  std::atomic<int32_t> asleep;   // workers sleeping on the command word, or about to
  std::atomic<int32_t> to_wake;  // wake-ups the current job may still spend
  std::atomic<int32_t> cpus;     // processors that the caller and the workers may run on
  int32_t job_items;
  std::atomic<int32_t> runners;  // runners a job may have, at the last reading
  std::atomic<int64_t> read_ns;  // when that reading was taken
  uint32_t read_epoch;           // the busy-reader seam's setting it was taken under
  uint32_t job_csr;              // the MXCSR of the job's caller, for every runner
  alignas(64) std::atomic<uint64_t> left;  // the job's command word << 32 | items not yet taken
  std::atomic<uint64_t> seats;      // the job's command word << 32 | workers that may still join it
  std::atomic<uint32_t> job_share;  // a claim takes this fraction of the items left
  std::atomic<int32_t> waking;      // sleepers woken that have not run since (may dip below 0)
  std::atomic<uint32_t> wake_among;  // sleep tags of the workers the job wakes
  std::atomic<bool> none_left;       // at the last reading, others kept every processor busy
  int64_t last_end_ns;               // when the caller saw the last job done
  // Written at a reading of the load, only by a publisher, which writes
  // `left` itself at each job.
  ZrkThreadLoadLows load;  // the readings that give the sustained load
  bool read_soon;          // the last reading kept processors from the pool
};

namespace {

// One cache line per worker.
struct alignas(ZRKTHREAD_SLOT_BYTES) Slot {
  std::atomic<uint32_t> owner;  // command word of the last job whose index this slot gave out
  int32_t worker_index;
  pthread_t thread;
};

static_assert(std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "lock-free counters needed");
static_assert(std::is_standard_layout<ZRKTHREAD_POOL>::value, "header layout");
static_assert(std::is_standard_layout<Slot>::value, "slot layout");
static_assert(sizeof(ZRKTHREAD_POOL) <= ZRKTHREAD_HEADER_BYTES, "header outgrew its room");
static_assert(sizeof(Slot) == ZRKTHREAD_SLOT_BYTES, "slot must be one cache line");
static_assert(offsetof(ZRKTHREAD_POOL, command) == 4 && offsetof(Slot, worker_index) == 4,
              "field order");

// The command word: the operation in the low two bits, a job number above. A
// worker may sleep through jobs that others ran, so the word it last saw must
// not come back (a flipped bit would, two jobs later).
enum : uint32_t { kOpMask = 3, kOpRun = 1, kOpExit = 2, kJobStep = 4 };

// How long an idle worker polls for the next job before it sleeps, and how long
// a caller polls for the end of its job before it sleeps. Jobs often come back
// to back (the passes of a resize, the layers of a net), where polling saves a
// wake-up.
constexpr int64_t kWorkerSpinNs = 100000;
constexpr int64_t kCallerSpinNs = 100000;
// Pauses between two clock readings while polling.
constexpr int kPollRounds = 64;
// The machine's load is read at most this often per pool: a reading costs a
// few microseconds, a job can be far shorter. While a reading keeps
// processors from the pool, sooner: threads that spin a little after a job
// of theirs (another library's pool) show at the start of ours, and a
// reading after they stop makes the sustained load clear.
constexpr int64_t kReadEveryNs = 2000000;
constexpr int64_t kReadSoonNs = 500000;
// The control bits of the MXCSR (rounding, flush-to-zero, denormals-are-zero,
// exception masks); below them, the sticky exception flags.
constexpr uint32_t kCsrFlags = 0x3F;
// A claim takes this fraction (per runner) of the items left, at least one:
// few claims on a long job, and a runner that stalls holds back little.
constexpr uint32_t kShareDivisor = 4;

inline void cpu_relax() { __builtin_ia32_pause(); }

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::atomic<ZrkThreadStartFn> g_starter{nullptr};
std::atomic<ZrkThreadPassHook> g_pass_hook{nullptr};
std::atomic<bool> g_caller_runs{true};
std::atomic<ZrkThreadBusyFn> g_busy_reader{nullptr};
std::atomic<uint32_t> g_busy_epoch{0};  // counts settings of the seam

// The pool whose items this thread is running, and under which index: a job
// that such an item hands to the same pool runs in place instead of waiting
// for the call lock that its own job holds.
thread_local ZRKTHREAD_POOL* t_running = nullptr;
thread_local int32_t t_index = 0;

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

// Sleepers that a wake-up made runnable and that have not yet run to count
// themselves awake. The machine's count of runnable threads holds them, so a
// reading counts them as the pool's own; otherwise a pool that wakes more of
// its workers reads a busier machine and gives its jobs fewer runners. A
// woken worker may run before its waker counts it, so the count can dip
// below 0 for a moment.
int32_t woken_sleepers(const ZRKTHREAD_POOL* pool) {
  const int32_t n = pool->waking.load(std::memory_order_relaxed);
  const int32_t sleepers = pool->asleep.load(std::memory_order_relaxed);
  return n < 0 ? 0 : n > sleepers ? sleepers : n;
}

int32_t online_processors() {
  static const int32_t online = (int32_t)sysconf(_SC_NPROCESSORS_ONLN);
  return online;
}

// The runners of a job published now (the caller among them), at least 1,
// for the sustained load; read again when the last reading is old. Only a
// publisher, holding the call lock, writes the reading. An unreadable load
// leaves every processor counted free, as if nothing else ran.
int32_t runners_now(ZRKTHREAD_POOL* pool) {
  const int64_t now = now_ns();
  const uint32_t epoch = g_busy_epoch.load(std::memory_order_acquire);
  const int64_t every = pool->read_soon ? kReadSoonNs : kReadEveryNs;
  if (pool->read_epoch == epoch && now - pool->read_ns.load(std::memory_order_relaxed) < every)
    return pool->runners.load(std::memory_order_relaxed);
  // A new setting of the seam plays a new machine: no earlier reading counts.
  if (pool->read_epoch != epoch) zrkthread_load_lows_clear(&pool->load);
  const int32_t own = 1 + awake(pool) + woken_sleepers(pool);
  const ZrkThreadBusyFn reader = g_busy_reader.load(std::memory_order_acquire);
  const int32_t busy = reader ? reader(own) : zrkthread_read_busy(own);
  const int32_t cpus = pool->cpus.load(std::memory_order_relaxed);
  pool->read_soon = zrkthread_job_runners(cpus, online_processors(), busy) < cpus;
  const int32_t sustained = zrkthread_sustained_busy(&pool->load, now, busy);
  const int32_t runners = zrkthread_job_runners(cpus, online_processors(), sustained);
  pool->none_left.store(zrkthread_no_processor_left(cpus, online_processors(), sustained),
                        std::memory_order_relaxed);
  pool->runners.store(runners, std::memory_order_relaxed);
  pool->read_ns.store(now, std::memory_order_relaxed);
  pool->read_epoch = epoch;
  return runners;
}

uint64_t tag_of(uint32_t command) { return (uint64_t)command << 32; }

// Gives slot `s`'s index out for job `command` unless a runner already holds
// it for that job. A claim for an older job never displaces a newer one.
bool claim_slot(Slot* s, uint32_t command) {
  uint32_t v = s->owner.load(std::memory_order_relaxed);
  while ((int32_t)(command - v) > 0) {
    if (s->owner.compare_exchange_weak(v, command, std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
      return true;
  }
  return false;
}

// The next batch of job `command`: writes its first item's distance from the
// end (items left before the claim) and returns its size, 0 when the job has
// nothing left. Acquire: a success makes the job's callback, written before
// the counter, visible.
uint32_t take_batch(ZRKTHREAD_POOL* pool, uint32_t command, uint32_t* left_before) {
  const uint64_t tag = tag_of(command);
  const uint32_t share = pool->job_share.load(std::memory_order_relaxed);
  uint64_t v = pool->left.load(std::memory_order_relaxed);
  while ((v & ~uint64_t(0xFFFFFFFF)) == tag && (uint32_t)v != 0) {
    const uint32_t left = (uint32_t)v;
    uint32_t k = left / share;
    if (k < 1) k = 1;
    if (pool->left.compare_exchange_weak(v, v - k, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      *left_before = left;
      return k;
    }
  }
  return 0;
}

// A place for one more worker among the runners of job `command`. A job
// wants no more workers than the load leaves processors for; without seats,
// workers still polling from the last job would join it beyond those, each
// sliced beside a runner that holds items of the job.
bool take_seat(ZRKTHREAD_POOL* pool, uint32_t command) {
  const uint64_t tag = tag_of(command);
  uint64_t v = pool->seats.load(std::memory_order_relaxed);
  while ((v & ~uint64_t(0xFFFFFFFF)) == tag && (uint32_t)v != 0) {
    if (pool->seats.compare_exchange_weak(v, v - 1, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
      return true;
  }
  return false;
}

// Items of job `command` not yet taken.
int64_t untaken(ZRKTHREAD_POOL* pool, uint32_t command) {
  const uint64_t v = pool->left.load(std::memory_order_relaxed);
  return (v & ~uint64_t(0xFFFFFFFF)) == tag_of(command) ? (int64_t)(uint32_t)v : 0;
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

// The sleep tag of worker `w`, and the tags of workers [0, n).
uint32_t tag_of_worker(int32_t w) { return uint32_t(1) << (w & 31); }
uint32_t tags_below(int32_t n) {
  if (n >= 32) return ~0u;
  return n < 1 ? 0 : (uint32_t(1) << n) - 1;
}

// Wakes up to `most` sleeping workers among the tags `among` out of the job's
// budget of wake-ups. The budget is taken before the wake-up, so workers woken
// at the same moment do not each wake the same missing ones. Any worker that
// saw the old command word and is not yet asleep finds the word changed when
// it tries to sleep, so no wake-up is lost.
void wake(ZRKTHREAD_POOL* pool, int32_t most, uint32_t among) {
  int32_t budget = pool->to_wake.load(std::memory_order_relaxed);
  int32_t n;
  do {
    n = budget < most ? budget : most;
    const int32_t sleepers = pool->asleep.load(std::memory_order_relaxed);
    if (n > sleepers) n = sleepers;
    if (n <= 0) return;
  } while (!pool->to_wake.compare_exchange_weak(budget, budget - n, std::memory_order_relaxed));
  const int32_t woken = zrkthread_wake_word(&pool->command, n, among);
  if (woken > 0) pool->waking.fetch_add(woken, std::memory_order_relaxed);
}

// Sets the control bits of `mode` on this thread's MXCSR when they differ,
// keeping its sticky flags.
void set_mode(uint32_t mode) {
  const uint32_t now = _mm_getcsr();
  if ((now ^ mode) & ~kCsrFlags) _mm_setcsr((mode & ~kCsrFlags) | (now & kCsrFlags));
}

// Batches of job `command` under worker index `w` until none is left. Done
// items are counted after each batch, so a runner that stops between batches
// holds back no finished work. `hook`: the test seam, called once after the
// first batch (a worker stopped in the middle of its pass). The items run in
// the floating-point mode of the job's caller, whichever thread runs them,
// and the runner's own mode is back afterwards: so an item gives the same
// bits on any runner, and no item's mode outlives its job.
void run_items(ZRKTHREAD_POOL* pool, int32_t w, uint32_t command, ZrkThreadPassHook hook) {
  ZRKTHREAD_POOL* const outer = t_running;
  const int32_t outer_index = t_index;
  t_running = pool;
  t_index = w;
  ZRKTHREAD_INDEX_FN fn = nullptr;
  void* ctx = nullptr;
  uint32_t n = 0, left = 0, own_mode = 0;
  while (const uint32_t k = take_batch(pool, command, &left)) {
    if (!fn) {
      fn = pool->job_fn;
      ctx = pool->job_ctx;
      n = (uint32_t)pool->job_items;
      own_mode = _mm_getcsr();
      set_mode(pool->job_csr);
    }
    const int32_t first = (int32_t)(n - left);
    for (int32_t index = first; index < first + (int32_t)k; ++index) fn(ctx, index, w);
    finish(pool, (int32_t)k);
    if (hook) {
      hook(w);
      hook = nullptr;
    }
  }
  if (fn) set_mode(own_mode);
  t_running = outer;
  t_index = outer_index;
}

// Sleeps until the command word differs from `last`. Counted in before the
// word is read, so a publisher either sees the sleeper or the sleeper sees the
// new word. The first ones woken for a job wake the next ones, so the caller
// spends few wake-ups.
uint32_t sleep_for_command(ZRKTHREAD_POOL* pool, int32_t w, uint32_t last) {
  pool->asleep.fetch_add(1, std::memory_order_seq_cst);
  uint32_t c;
  while ((c = pool->command.load(std::memory_order_seq_cst)) == last)
    if (zrkthread_wait_word(&pool->command, last, tag_of_worker(w)))
      pool->waking.fetch_sub(1, std::memory_order_relaxed);
  pool->asleep.fetch_sub(1, std::memory_order_seq_cst);
  if ((c & kOpMask) == kOpRun) wake(pool, 2, pool->wake_among.load(std::memory_order_relaxed));
  return c;
}

// The next command after worker `w`'s last, `last`. A worker polls for it only
// while the awake workers and the caller fit in a job's runners, and only if
// its index is among the lowest that serve a job of those runners (any index
// while no processor is free, see zrkthread_publish); otherwise it sleeps at
// once.
uint32_t next_command(ZRKTHREAD_POOL* pool, int32_t w, uint32_t last) {
  uint32_t c = pool->command.load(std::memory_order_acquire);
  if (c != last) return c;
  const int32_t runners = pool->runners.load(std::memory_order_relaxed);
  const bool may_poll = w < runners - 1 || pool->none_left.load(std::memory_order_relaxed);
  if (awake(pool) < runners && may_poll) {
    const int64_t until = now_ns() + kWorkerSpinNs;
    do {
      for (int i = 0; i < kPollRounds; ++i) {
        cpu_relax();
        c = pool->command.load(std::memory_order_acquire);
        if (c != last) return c;
      }
    } while (now_ns() < until);
  }
  return sleep_for_command(pool, w, last);
}

void* zrkthread_worker(void* arg) {
  Slot* slot = static_cast<Slot*>(arg);
  ZRKTHREAD_POOL* pool = pool_of(slot);
  const int32_t own = slot->worker_index;
  finish(pool, 1);  // running and about to wait for the first command
  uint32_t last = 0;
  for (;;) {
    const uint32_t c = next_command(pool, own, last);
    if ((c & kOpMask) == kOpExit) return nullptr;
    if ((c & kOpMask) == kOpRun) {
      ZrkThreadPassHook hook = g_pass_hook.load(std::memory_order_relaxed);
      if (hook) hook(own);
      // A worker keeps its own index, so that index w stays on thread w (its
      // affinity) from job to job; the last worker finds its index held by
      // the caller and sits the job out.
      if (untaken(pool, c) > 0 && claim_slot(slot, c) && take_seat(pool, c))
        run_items(pool, own, c, hook);
    }
    last = c;
  }
}

bool done(const ZRKTHREAD_POOL* pool) { return pool->pending.load(std::memory_order_acquire) == 0; }

// Waits until `pending` reaches 0: the items still running are in the hands of
// runners that hold them. The caller polls while the awake workers leave it a
// place among a job's runners, else waits on done_cond, for a bounded time;
// then, if items of job `command` are still untaken (only at start-up, or
// when the caller got no index), it wakes sleepers to take them, and sleeps
// until the end.
void wait_done(ZRKTHREAD_POOL* pool, uint32_t command) {
  if (done(pool)) return;
  const int64_t until = now_ns() + kCallerSpinNs;
  if (awake(pool) < pool->runners.load(std::memory_order_relaxed)) {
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
    pool->to_wake.store(more, std::memory_order_relaxed);
    wake(pool, more, ~0u);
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
  zrkthread_wake_word(&pool->command, INT32_MAX, ~0u);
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
  if (t_running == pool) {
    // Handed in by an item of this pool's running job: in place, in order,
    // under the item's own index.
    for (int32_t i = 0; i < n; ++i) fn(ctx, i, t_index);
    return ZRK_OK;
  }
  const int32_t t = pool->thread_count;
  pthread_mutex_lock(&pool->call_lock);
  // The previous job is over: a worker reads these only once it has claimed an
  // item of the new job, and claims of the old one fail on the new words.
  pool->job_ctx = ctx;
  pool->job_fn = fn;
  pool->job_items = n;
  pool->job_csr = _mm_getcsr();
  pool->pending.store(n, std::memory_order_relaxed);
  const uint32_t command =
      ((pool->command.load(std::memory_order_relaxed) & ~kOpMask) + kJobStep) | kOpRun;
  // The caller's index, the last worker's, taken before any worker can see
  // the job.
  const int32_t mine = t - 1;
  const bool runs = g_caller_runs.load(std::memory_order_relaxed);
  if (runs) claim_slot(slot_of(pool, mine), command);
  pool->left.store(tag_of(command) | (uint32_t)n, std::memory_order_release);
  // One runner per item at most, the caller being one; no more runners than
  // the load allows. A job that could use no worker reads no load.
  int32_t want = (n < t ? n : t) - (runs ? 1 : 0);
  if (want > 0) {
    const int32_t room = runners_now(pool);
    if (want > room - 1) want = room - 1;
  }
  if (want < (runs ? 0 : 1)) want = runs ? 0 : 1;
  // Without the caller among the runners (a test seam), any worker may join:
  // items nobody else takes would wait for them.
  pool->seats.store(tag_of(command) | (uint32_t)(runs ? want : t), std::memory_order_relaxed);
  pool->job_share.store(kShareDivisor * (uint32_t)(want + (runs ? 1 : 0)),
                        std::memory_order_relaxed);
  // No wake-ups for the new job until its budget is known: the workers awake
  // once it is published run it without one.
  pool->to_wake.store(0, std::memory_order_relaxed);
  // Within a run of jobs, wake only the lowest indices, those of the workers
  // that poll between jobs (see next_command): so the same threads serve job
  // after job, not every worker of the pool in turn, which on a machine half
  // busy made 15 workers slower than 8. One of them missing from the kernel's
  // queue is on its way to sleep and finds the new word. After a pause, any,
  // the longest sleepers first as the kernel wakes them: other threads
  // (another library's pool) may still spin then, and a thread that slept long
  // gets a processor beside them sooner; the lowest first was slower there.
  // Likewise while others keep every processor busy, back to back too, and
  // then any worker polls (see next_command): on the pool bench, 1,000 small
  // items at 8 and 15 workers took up to twice the time with the lowest only,
  // and the forwards at 15 workers were slower than at 8 with no other
  // library's call between them.
  const bool back_to_back = now_ns() - pool->last_end_ns < kWorkerSpinNs &&
                            !pool->none_left.load(std::memory_order_relaxed);
  pool->wake_among.store(back_to_back ? tags_below(want) : ~0u, std::memory_order_relaxed);
  pool->command.store(command, std::memory_order_seq_cst);
  if (want > 0 && pool->asleep.load(std::memory_order_seq_cst) > 0) {
    pool->to_wake.store(want - awake(pool), std::memory_order_relaxed);
    wake(pool, 2, pool->wake_among.load(std::memory_order_relaxed));
  }
  if (runs) run_items(pool, mine, command, nullptr);
  wait_done(pool, command);
  pool->last_end_ns = now_ns();
  pthread_mutex_unlock(&pool->call_lock);
  return ZRK_OK;
}

pthread_t zrkthread_worker_thread(ZRKTHREAD_POOL* pool, int32_t i) {
  return slot_of(pool, i)->thread;
}

void zrkthread_set_processors(ZRKTHREAD_POOL* pool, int32_t n) {
  if (n < 1) n = 1;
  pool->cpus.store(n, std::memory_order_relaxed);
  // Counted free until the next job reads the load again.
  pool->runners.store(n, std::memory_order_relaxed);
  pool->read_ns.store(INT64_MIN / 2, std::memory_order_relaxed);
}

void zrkthread_set_busy_reader(ZrkThreadBusyFn fn) {
  g_busy_reader.store(fn, std::memory_order_release);
  g_busy_epoch.fetch_add(1, std::memory_order_acq_rel);
}

int32_t zrkthread_runners_read(ZRKTHREAD_POOL* pool) {
  return pool->runners.load(std::memory_order_relaxed);
}

namespace {
int32_t nothing_busy(int32_t) { return 0; }
std::atomic<int32_t> g_played_busy{0};
int32_t played_busy(int32_t) { return g_played_busy.load(std::memory_order_relaxed); }
}  // namespace

void zrkthread_play_idle_machine(bool on) { zrkthread_set_busy_reader(on ? nothing_busy : nullptr); }

void zrkthread_play_busy_machine(int32_t busy) {
  g_played_busy.store(busy, std::memory_order_relaxed);
  zrkthread_set_busy_reader(busy >= 0 ? played_busy : nullptr);
}

int32_t zrkthread_job_room(ZRKTHREAD_HANDLE pool) {
  if (!pool) return 1;
  // Only a publisher writes the reading; one that would wait reads the last.
  int32_t room;
  if (pthread_mutex_trylock(&pool->call_lock) == 0) {
    room = runners_now(pool);
    pthread_mutex_unlock(&pool->call_lock);
  } else {
    room = pool->runners.load(std::memory_order_relaxed);
  }
  if (room > pool->thread_count) room = pool->thread_count;
  return room < 1 ? 1 : room;
}

void zrkthread_set_thread_starter(ZrkThreadStartFn fn) {
  g_starter.store(fn, std::memory_order_release);
}

void zrkthread_set_pass_hook(ZrkThreadPassHook fn) {
  g_pass_hook.store(fn, std::memory_order_release);
}

void zrkthread_set_caller_runs(bool runs) { g_caller_runs.store(runs, std::memory_order_relaxed); }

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
  pool->job_share.store(kShareDivisor, std::memory_order_relaxed);
  zrkthread_load_lows_clear(&pool->load);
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
