// Bands of the geometric routines over the pool of the running operation.
#include "imaging/leaf/leaf_bands.h"

#include <atomic>

#include "support/zrk_status.h"

namespace zrkprepro_geom {

namespace {

thread_local ZRKTHREAD_HANDLE t_pool = nullptr;
thread_local int32_t t_threads = 1;
std::atomic<int64_t> g_band_pixels{kBandPixels};

struct Job {
  RowsFn fn;
  void* ctx;
};

void call_band(void* ctx, int32_t first, int32_t count, int32_t /*worker*/) {
  const Job* j = static_cast<const Job*>(ctx);
  j->fn(j->ctx, first, count);
}

}  // namespace

int64_t set_band_pixels(int64_t pixels) { return g_band_pixels.exchange(pixels < 1 ? 1 : pixels); }

PoolScope::PoolScope(ZRKTHREAD_HANDLE pool, uint32_t threads)
    : saved_pool_(t_pool), saved_threads_(t_threads) {
  const bool many = pool && threads >= 2;
  t_pool = many ? pool : nullptr;
  const uint32_t most = (uint32_t)ZRKTHREAD_MAX_THREADS;
  t_threads = many ? (int32_t)(threads > most ? most : threads) : 1;
}

PoolScope::~PoolScope() {
  t_pool = saved_pool_;
  t_threads = saved_threads_;
}

int32_t band_count(int64_t items, int64_t item_pixels) {
  if (!t_pool || t_threads < 2 || items < 2 || item_pixels < 1) return 1;
  const int64_t per = g_band_pixels.load(std::memory_order_relaxed);
  // items * item_pixels stays far below 2^63: both come from 32-bit sizes.
  int64_t n = items * item_pixels / per;
  if (n > t_threads) n = t_threads;
  if (n > items) n = items;
  return n < 2 ? 1 : (int32_t)n;
}

void rows_run(int32_t items, int64_t item_pixels, RowsFn fn, void* ctx) {
  if (items < 1) return;
  const int32_t bands = band_count(items, item_pixels);
  if (bands >= 2) {
    // The workers see no scope of their own: a band never splits again.
    Job job = {fn, ctx};
    const int32_t chunk = (int32_t)(((int64_t)items + bands - 1) / bands);
    if (ZRKTHREAD_ParallelFor(t_pool, call_band, &job, items, chunk) == ZRK_OK) return;
  }
  fn(ctx, 0, items);
}

}  // namespace zrkprepro_geom
