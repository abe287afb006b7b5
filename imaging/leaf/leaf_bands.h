#pragma once
// Bands of output rows (or column blocks) of the geometric routines over a
// worker pool. An operation entry opens a scope with its handle's pool; the
// routines under it split their work through geom_rows without a pool
// argument of their own, so called directly (tests, other libraries) they run
// on the calling thread. Each item depends on its own index alone, so the
// bands give the bytes of one pass.
#include <stdint.h>

#include <type_traits>

#include "support/thread/zrk_thread.h"

namespace zrkprepro_geom {

// Output pixels below which a band is not worth a worker's wake-up: about
// 0.1 ms of bilinear sampling. Measured on the rotation, outputs from 40K
// pixels run faster in bands of this size than on one thread.
constexpr int64_t kBandPixels = 32 * 1024;
// The band size in force, kBandPixels unless a test lowers it to split small
// planes (at least 1); returns the previous value.
int64_t set_band_pixels(int64_t pixels);

// While alive, geom_rows on this thread may use the pool (none when threads
// is below 2 or the pool is NULL).
class PoolScope {
 public:
  PoolScope(ZRKTHREAD_HANDLE pool, uint32_t threads);
  ~PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  ZRKTHREAD_HANDLE saved_pool_;
  int32_t saved_threads_;
};

// Bands for `items` items of `item_pixels` output pixels each: 1 on the
// calling thread, else at most the scope's worker count.
int32_t band_count(int64_t items, int64_t item_pixels);

using RowsFn = void (*)(void* ctx, int32_t first, int32_t count);
// fn over items [0, items) in band_count bands; on the calling thread when the
// pool refuses.
void rows_run(int32_t items, int64_t item_pixels, RowsFn fn, void* ctx);

// f(first, end) over [0, items) in bands.
template <class F>
void geom_rows(int32_t items, int64_t item_pixels, F&& f) {
  using Fn = typename std::remove_reference<F>::type;
  rows_run(
      items, item_pixels,
      [](void* c, int32_t first, int32_t count) { (*static_cast<Fn*>(c))(first, first + count); },
      &f);
}

}  // namespace zrkprepro_geom
