// The four job entries: each cuts its work into items and hands them to the
// pool through an adapter record on the caller's stack (valid because the call
// blocks until every item has run).
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

namespace {

// Shared by every runner of the job and only read by them. The entry point stores total as at
// least 0 and chunk as at least 1.
struct RangeJob {
  ZRKTHREAD_RANGE_FN fn;
  void* ctx;
  int32_t total;
  int32_t chunk;
};

void zrkthread_call_range(void* p, int32_t c, int32_t worker) {
  const RangeJob* j = static_cast<const RangeJob*>(p);
  // The product is formed in 64 bits, and first stays below total, so the casts lose nothing. With
  // total 10 and chunk 4, items 0, 1 and 2 get (0, 4), (4, 4) and (8, 2).
  const int64_t first = (int64_t)c * j->chunk;
  const int64_t left = j->total - first;
  j->fn(j->ctx, (int32_t)first, (int32_t)(left < j->chunk ? left : j->chunk), worker);
}

struct GridJob {
  ZRKTHREAD_2D_FN fn;
  void* ctx;
  int32_t cols;
  // Must be built from the same value as cols, or row and column disagree.
  ZrkThreadDivisor by_cols;
};

void zrkthread_call_2d(void* p, int32_t k, int32_t worker) {
  const GridJob* j = static_cast<const GridJob*>(p);
  // Items are numbered row by row: with 5 columns, item 13 is row 2, column 3.
  const int32_t row = (int32_t)zrkthread_divide(j->by_cols, (uint32_t)k);
  j->fn(j->ctx, row, k - row * j->cols, worker);
}

struct TileJob {
  ZRKTHREAD_TILE_FN fn;
  void* ctx;
  int32_t width, height, tile_width, tile_height, down;
  ZrkThreadDivisor by_down;
};

// Tiles are numbered down each column first. With height 100 and tile_height 40, down is 3, so
// item 5 gives q 1 and r 2: the second column, y 80, clipped to h 20.
void zrkthread_call_tile(void* p, int32_t k, int32_t worker) {
  const TileJob* j = static_cast<const TileJob*>(p);
  const int32_t q = (int32_t)zrkthread_divide(j->by_down, (uint32_t)k);
  const int32_t r = k - q * j->down;
  // x < width and y < height, so neither product leaves the 32-bit range.
  const int32_t x = q * j->tile_width, y = r * j->tile_height;
  // Comparing what remains avoids x + tile_width, which could overflow for a huge tile.
  const int32_t w = j->width - x < j->tile_width ? j->width - x : j->tile_width;
  const int32_t h = j->height - y < j->tile_height ? j->height - y : j->tile_height;
  j->fn(j->ctx, x, y, w, h, worker);
}

// Expects a >= 0 and b >= 1. The 64-bit sum holds even two operands near INT32_MAX, and a of 0
// gives 0.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

extern "C" {

int32_t ZRKTHREAD_Run(ZRKTHREAD_HANDLE handle, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  // No adapter is needed here, as fn already takes a bare index. A count of 0 returns ZRK_OK
  // without calling fn.
  return zrkthread_publish(handle, fn, ctx, n < 0 ? 0 : n);
}

int32_t ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE handle, ZRKTHREAD_RANGE_FN fn, void* ctx,
                              int32_t total, int32_t chunk) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (chunk < 1) return ZRK_ERR_PARAM;  // no chunking of a job by 0
  RangeJob job{fn, ctx, total < 0 ? 0 : total, chunk};
  return zrkthread_publish(handle, zrkthread_call_range, &job, (int32_t)ceil_div(job.total, chunk));
}

int32_t ZRKTHREAD_ParallelFor2D(ZRKTHREAD_HANDLE handle, ZRKTHREAD_2D_FN fn, void* ctx,
                                int32_t rows, int32_t cols) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  const int64_t items = (int64_t)rows * cols;
  if (items > INT32_MAX) return ZRK_ERR_PARAM;  // item indices are i32
  GridJob job{fn, ctx, cols, zrkthread_divisor(cols > 0 ? (uint32_t)cols : 1u)};
  return zrkthread_publish(handle, zrkthread_call_2d, &job, (int32_t)items);
}

int32_t ZRKTHREAD_ParallelForTiles(ZRKTHREAD_HANDLE handle, ZRKTHREAD_TILE_FN fn, void* ctx,
                                   int32_t width, int32_t height, int32_t tile_width,
                                   int32_t tile_height) {
  if (!handle || !fn) return ZRK_ERR_NULL;
  if (tile_width < 1 || tile_height < 1) return ZRK_ERR_PARAM;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const int64_t across = ceil_div(width, tile_width), down = ceil_div(height, tile_height);
  // Both factors fit in 31 bits, so the 64-bit product cannot overflow before the check.
  const int64_t items = across * down;
  if (items > INT32_MAX) return ZRK_ERR_PARAM;  // item indices are i32
  TileJob job{fn,          ctx,           width,
              height,      tile_width,    tile_height,
              (int32_t)down, zrkthread_divisor(down > 0 ? (uint32_t)down : 1u)};
  return zrkthread_publish(handle, zrkthread_call_tile, &job, (int32_t)items);
}

}  // extern "C"
