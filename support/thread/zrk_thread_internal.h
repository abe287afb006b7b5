#pragma once
// Internals of the worker pool shared by its implementation and its tests.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "support/thread/zrk_thread.h"

// Block layout: a header, then one slot per worker. The POSIX records of this
// platform do not fit a 128-byte header, so the header takes 256 bytes.
enum { ZRKTHREAD_HEADER_BYTES = 256, ZRKTHREAD_SLOT_BYTES = 64, ZRKTHREAD_BLOCK_ALIGN = 128 };

// Even split of n items over t workers: range i is [start, end). Formed in 64
// bits, so n * t may exceed the 32-bit range.
inline void zrkthread_split(int32_t i, int32_t n, int32_t t, int32_t* start, int32_t* end) {
  *start = (int32_t)((int64_t)i * n / t);
  *end = (int32_t)((int64_t)(i + 1) * n / t);
}

// Division by a divisor fixed for a whole job, by multiply and shifts instead
// of a hardware divide per item. Exact for every 32-bit dividend.
struct ZrkThreadDivisor {
  uint64_t multiplier;
  uint32_t shift1;
  uint32_t shift2;
};

// d >= 1.
inline ZrkThreadDivisor zrkthread_divisor(uint32_t d) {
  if (d <= 1) return ZrkThreadDivisor{1, 0, 0};
  const uint32_t l = 32u - (uint32_t)__builtin_clz(d - 1);  // ceil(log2 d)
  const unsigned __int128 num = (unsigned __int128)((uint64_t(1) << l) - d) << 64;
  return ZrkThreadDivisor{(uint64_t)(num / d) + 1, 1, l - 1};
}

inline uint32_t zrkthread_divide(const ZrkThreadDivisor& v, uint32_t n) {
  const uint64_t t = (uint64_t)(((unsigned __int128)v.multiplier * n) >> 64);
  return (uint32_t)((t + (((uint64_t)n - t) >> v.shift1)) >> v.shift2);
}

// Runs fn(ctx, index, worker) for index 0..n-1 on the workers and the calling
// thread and returns once every index has run; n <= 0 returns at once. Each
// worker index 0..T-1 serves one thread at a time. The job entries forward here.
int32_t zrkthread_publish(ZRKTHREAD_POOL* pool, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n);

// The thread of worker i (0 <= i < thread count).
pthread_t zrkthread_worker_thread(ZRKTHREAD_POOL* pool, int32_t i);

// How many processors the caller and the workers share (at least 1): the pool
// keeps no more of its threads polling than that. Set by Create and affinity.
void zrkthread_set_processors(ZRKTHREAD_POOL* pool, int32_t n);

// Test seam: replaces pthread_create for the pool's workers (nullptr restores
// it), so that a failed thread start can be provoked.
typedef int (*ZrkThreadStartFn)(pthread_t* thread, const pthread_attr_t* attr,
                                void* (*body)(void*), void* arg);
void zrkthread_set_thread_starter(ZrkThreadStartFn fn);

// Test seam: called by a worker with its own slot's index each time it has
// seen a job and is about to take an index and items of it, and again after
// its first batch of the job (nullptr: nothing is called). A hook that sleeps
// or blocks plays a worker that the system wakes late, or stops in the middle
// of its pass. The calling thread never calls it.
typedef void (*ZrkThreadPassHook)(int32_t worker);
void zrkthread_set_pass_hook(ZrkThreadPassHook fn);

// Test seam: false keeps the calling thread out of the items of every job
// (true, the default, lets it run them), so that a test can have every worker
// index served by its own worker thread, e.g. to read each worker's affinity.
void zrkthread_set_caller_runs(bool runs);

// Processors free for a pool's runners (its caller among them), at least 1:
// `cpus` it may use, less its share of the `busy` ones that other threads keep
// running on the `online` processors of the machine (busy < 0: unknown, all
// of `cpus`). A pool pinned to part of the machine is taken to see the busy
// threads spread evenly.
inline int32_t zrkthread_free_processors(int32_t cpus, int32_t online, int32_t busy) {
  if (cpus < 1) return 1;
  if (busy <= 0) return cpus;
  if (online < cpus) online = cpus;
  const int64_t mine = (int64_t)busy * cpus / online;
  return mine >= cpus ? 1 : (int32_t)(cpus - mine);
}

// True when others keep every processor the pool may use busy, its caller's
// too (a pool of one processor is never counted so).
inline bool zrkthread_no_processor_left(int32_t cpus, int32_t online, int32_t busy) {
  return cpus > 1 && busy > 0 && (int64_t)busy * cpus / (online < cpus ? cpus : online) >= cpus;
}

// Runners for a job under that load: the free processors while the caller has
// one of its own; a quarter of `cpus`, rounded up, once others keep every
// processor busy. Then the caller is sliced with the others anyway and a few
// runners beside it take more of the machine; but a job ends with its last
// item, and each runner more is one more that a slice may stop in the middle
// of its batch. Measured with every processor of 15 spun, right after an
// OpenCV call, forwards at 8 and 15 workers taken in turn: with a quarter,
// 15 workers took 0.82 and 1.00 of the time at 8 (both engines); with half,
// 1.28 and 1.25. While a processor is free, a runner beyond the free ones is
// sliced beside runners that are not, and the job waits for it.
inline int32_t zrkthread_job_runners(int32_t cpus, int32_t online, int32_t busy) {
  if (zrkthread_no_processor_left(cpus, online, busy)) return (cpus + 3) / 4;
  return zrkthread_free_processors(cpus, online, busy);
}

// The lowest readings of the busy processors in two consecutive spans of
// ZRKTHREAD_LOAD_SPAN_NS: the current span and the one before it.
enum : int64_t { ZRKTHREAD_LOAD_SPAN_NS = 4000000 };
struct ZrkThreadLoadLows {
  int64_t span;    // index of the current span (time / span length)
  int32_t low[2];  // the span before, the current one; INT32_MAX: no reading
};

inline void zrkthread_load_lows_clear(ZrkThreadLoadLows* l) {
  l->span = INT64_MIN / 2;
  l->low[0] = l->low[1] = INT32_MAX;
}

// Adds reading `busy` (-1: unknown) taken at `now_ns` and answers the
// sustained load: the lowest reading of the last one to two spans (4 to 8
// ms). A load that other threads keep up that long counts; one that comes
// and goes between readings does not, e.g. another library's pool in this
// process whose threads spin a little after each of its jobs. A load that
// clears counts as cleared at once.
inline int32_t zrkthread_sustained_busy(ZrkThreadLoadLows* l, int64_t now_ns, int32_t busy) {
  const int64_t span = now_ns / ZRKTHREAD_LOAD_SPAN_NS;
  if (span != l->span) {
    l->low[0] = span == l->span + 1 ? l->low[1] : INT32_MAX;
    l->low[1] = INT32_MAX;
    l->span = span;
  }
  if (busy < l->low[1]) l->low[1] = busy;
  return l->low[0] < l->low[1] ? l->low[0] : l->low[1];
}

// The runnable threads of the machine in the text of /proc/loadavg (its 4th
// field, "runnable/total"), or -1 when the text does not hold one.
int32_t zrkthread_parse_runnable(const char* text, size_t length);

// Processors that threads other than the pool's keep busy: the machine's
// runnable threads less `own`, the pool's threads that are running now (its
// caller and awake workers). -1 when the count cannot be read.
int32_t zrkthread_read_busy(int32_t own);

// Test seam: replaces zrkthread_read_busy for the pools (nullptr restores
// it), so that a test can play a machine with k processors busy; a pool reads
// again at its next job after the seam is set.
typedef int32_t (*ZrkThreadBusyFn)(int32_t own);
void zrkthread_set_busy_reader(ZrkThreadBusyFn fn);

// The runners that the pool allowed a job at its last reading of the load (at
// a job that could use a worker: every 2 ms, or every 0.5 ms while the last
// reading kept processors from the pool), for the sustained load.
int32_t zrkthread_runners_read(ZRKTHREAD_POOL* pool);
