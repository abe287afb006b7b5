// Grid loops of the host back end: the blocks of a launch are cut into
// chunks that the calling thread's workers run. Every kernel thread runs
// exactly once whatever the cut, so results do not depend on the workers.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "libcuda/host/host_elementwise.h"
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev_host.h"
#include "libcuda/qdev.h"
#include "support/thread/zrk_thread_room.h"

namespace qdev {
namespace {

// Chunks per runner: enough for the pool to even out uneven blocks.
constexpr uint64_t kChunksPerWorker = 4;

thread_local ZRKTHREAD_HANDLE t_bound = nullptr;
// Set while this thread runs chunks of a launch: a launch made from inside
// one (a pool worker that is itself a caller) runs on this thread, since the
// pool serves one job at a time.
thread_local bool t_in_launch = false;

// The failure the next launch reports instead of running (0: none).
std::atomic<int> g_injected_launch_error{0};

ZRKTHREAD_HANDLE g_process_pool = nullptr;
std::once_flag g_process_pool_once;

// The pool of launches without a binding: one for the process, as many
// workers as processors, made on first use and kept until the process ends.
ZRKTHREAD_HANDLE process_pool() {
  std::call_once(g_process_pool_once, [] {
    int32_t size = 0, align = 0;
    if (ZRKTHREAD_GetMemSize(0, &size, &align) != 0) return;
    // aligned_alloc takes whole multiples of the alignment.
    const size_t bytes = ((size_t)size + (size_t)align - 1) / (size_t)align * (size_t)align;
    void* block = std::aligned_alloc((size_t)align, bytes);
    if (!block) return;
    ZRKTHREAD_HANDLE h = nullptr;
    if (ZRKTHREAD_Create(0, block, size, align, &h) != 0) {
      std::free(block);
      return;
    }
    g_process_pool = h;
  });
  return g_process_pool;
}

struct job {
  detail::block_range_fn fn;
  const void* ctx;
  uint64_t blocks;
  int32_t chunks;
};

void run_chunk(void* p, int32_t index, int32_t) {
  const job& j = *static_cast<const job*>(p);
  const bool outer = t_in_launch;
  t_in_launch = true;
  // Even split, formed in 128 bits so that no product overflows.
  const uint64_t first = (uint64_t)((unsigned __int128)j.blocks * (uint64_t)index / j.chunks);
  const uint64_t end = (uint64_t)((unsigned __int128)j.blocks * (uint64_t)(index + 1) / j.chunks);
  if (end > first) j.fn(j.ctx, first, end - first);
  t_in_launch = outer;
}

// The pool a launch made now on this thread runs on: none inside a launch,
// else the thread's binding or the process pool.
ZRKTHREAD_HANDLE launch_pool() {
  return t_in_launch ? nullptr : (t_bound ? t_bound : process_pool());
}

}  // namespace

void host_inject_launch_error(int e) { g_injected_launch_error.store(e); }

ZRKTHREAD_HANDLE bind_workers(ZRKTHREAD_HANDLE pool) {
  ZRKTHREAD_HANDLE previous = t_bound;
  t_bound = pool;
  return previous;
}

namespace detail {

int32_t launch_workers() {
  ZRKTHREAD_HANDLE pool = launch_pool();
  int32_t workers = 1;
  if (pool && ZRKTHREAD_GetThreadNum(pool, &workers) != 0) workers = 1;
  return pool && workers > 1 ? workers : 1;
}

int32_t launch_room() { return launch_workers() > 1 ? zrkthread_job_room(launch_pool()) : 1; }

cudaError_t run_blocks(cudaStream_t stream, uint64_t blocks, block_range_fn fn, const void* ctx) {
  return run_blocks_sized(stream, blocks, UINT64_MAX, fn, ctx);
}

cudaError_t run_blocks_sized(cudaStream_t, uint64_t blocks, uint64_t values, block_range_fn fn,
                             const void* ctx) {
  if (const int injected = g_injected_launch_error.exchange(0)) {
    const cudaError_t e = static_cast<cudaError_t>(injected);
    record_error(e);
    return e;
  }
  split_blocks(blocks, values, fn, ctx);
  return cudaSuccess;
}

void split_blocks(uint64_t blocks, uint64_t values, block_range_fn fn, const void* ctx) {
  if (blocks == 0) return;
  // An element-wise launch is held by memory and the workers' wake-up as the
  // maps are: it splits from the maps' size on.
  const bool may_split = values >= (uint64_t)ew_split_elements();
  ZRKTHREAD_HANDLE pool = may_split ? launch_pool() : nullptr;
  int32_t workers = 1;
  if (pool && ZRKTHREAD_GetThreadNum(pool, &workers) != 0) workers = 1;
  if (!pool || workers <= 1 || blocks == 1) {
    const bool outer = t_in_launch;
    t_in_launch = true;
    fn(ctx, 0, blocks);
    t_in_launch = outer;
    return;
  }
  // Chunks for the runners the job will get, not for every worker: where
  // other threads keep processors busy, the rest would come as more rounds
  // of smaller chunks.
  const uint64_t want = (uint64_t)zrkthread_job_room(pool) * kChunksPerWorker;
  job j{fn, ctx, blocks, (int32_t)(blocks < want ? blocks : want)};
  if (ZRKTHREAD_Run(pool, &run_chunk, &j, j.chunks) != 0) {
    // The pool refused the job (none of it ran): run it here instead.
    const bool outer = t_in_launch;
    t_in_launch = true;
    fn(ctx, 0, blocks);
    t_in_launch = outer;
  }
}

}  // namespace detail
}  // namespace qdev
