// Histogram median: scratch sizes, run entries, single-thread runs and band
// bodies of the 8-bit-count and 16-bit-count builds.

#include "imaging/leaf/leaf_filter_simd.h"
#include "support/zrk_memtab.h"

namespace {

// The shared shape of the row routines: job, first row, row count, coarse and fine column
// histograms, window record, flags. The histograms are untyped because the 8-bit and 16-bit count
// builds go through the same pointer.
typedef void (*HistRowsFn)(const ZRKPREPRO_MEDIAN_JOB*, int32_t, int32_t, void*, void*,
                           ZRKPREPRO_MEDIAN_WINDOW*, int);

// cw is the size in bytes of one column count, 1 or 2, and must match the layout of the regions
// handed to the routine. A road other than 1 or 2 falls back to the plain C rows.
HistRowsFn pick(int cw) {
  switch (zrk_leaf_filter_road()) {
    case 2: return cw == 1 ? zrk_leaf_hist8_rows_avx2 : zrk_leaf_hist16_rows_avx2;
    case 1: return cw == 1 ? zrk_leaf_hist8_rows_sse : zrk_leaf_hist16_rows_sse;
    default: return cw == 1 ? zrk_leaf_hist8_rows_c : zrk_leaf_hist16_rows_c;
  }
}

// Rounds up to a multiple of 128: 1600 becomes 1664, while 3200 stays as it is.
uint64_t r128(uint64_t x) { return (x + 127u) & ~(uint64_t)127u; }

// Fewest output pixels a band is worth.
constexpr int64_t kBandPixels = 16384;

// 16-bit column counts hold at most 65535 rows of a column.
constexpr int32_t kMaxRows16 = 65535;

// Scratch bytes for t slots of 16 coarse and 256 fine counts per column. The longer side stands in
// for the width, so the result also covers the transposed plane. 640 x 480 with 4 threads gives mt
// = 2560, hence 655360 + 40960 = 696320 bytes for 8-bit counts and twice that for 16-bit. An empty
// plane gives 0, and UINT64_MAX means refused.
void mem_size(ZRK_SIZE size, uint64_t* bytes, int32_t threads, int cw) {
  if (!bytes) return;
  const uint64_t m = (uint64_t)std::max(std::max(size.width, size.height), 0);
  const uint64_t t = threads > 1 ? (uint64_t)threads : 1u;
  // The kernel is not known here, so the plane height, which bounds the kernel height in
  // window_ok, is tested instead.
  if (cw == 2 && size.height > kMaxRows16) {
    *bytes = UINT64_MAX;
    return;
  }
  // m < 2^31 and t < 2^31, so m t 512 stays below 2^71 only in theory: check.
  const uint64_t mt = m * t;
  if (m != 0 && mt / m != t) {
    *bytes = UINT64_MAX;
    return;
  }
  // The sum below is at most 544 mt plus padding, well under 4096 mt, so this bound keeps it from
  // wrapping.
  if (mt > (UINT64_MAX >> 12)) {
    *bytes = UINT64_MAX;
    return;
  }
  *bytes = cw == 1 ? 256u * mt + r128(16u * mt) : r128(512u * mt) + r128(32u * mt);
}

// Gate shared by the run, single-thread and band paths; a refusal makes them return with dst
// unwritten. A flat column puts all kh rows in one counter, so 255 rows fit 8 bits and 256 would
// read as 0. The brief kh + 1 while a row has entered and the old one has not yet left is
// harmless, as unsigned counts wrap back before they are read.
bool window_ok(ZRK_SIZE size, ZRK_SIZE ksize, int cw) {
  if (size.width < 1 || size.height < 1) return false;
  if (ksize.width < 1 || ksize.height < 1) return false;
  if (ksize.width > size.width || ksize.height > size.height) return false;
  // Column counts reach kh.
  if (cw == 1 && ksize.height > 255) return false;
  if (cw == 2 && ksize.height > kMaxRows16) return false;
  return true;
}

// Packs the arguments for the row routines. It stores pointers only, so the planes and scratch
// must outlive the job. hist_rows does not read threads or scratch; band does, to find its slot.
ZRKPREPRO_MEDIAN_JOB make_job(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                              ZRK_SIZE size, ZRK_SIZE ksize, uint32_t threads, void* scratch) {
  ZRKPREPRO_MEDIAN_JOB job;
  memset(&job, 0, sizeof(job));
  job.threads = threads;
  job.src_pitch = sp;
  job.dst_pitch = dp;
  job.size = size;
  job.ksize = ksize;
  job.src = src;
  job.dst = dst;
  job.scratch = scratch;
  return job;
}

// Coarse and fine regions of the single-thread layout.
void single_regions(void* scratch, int32_t w, int cw, void** coarse, void** fine) {
  // Same layout as band with one slot: coarse first, fine at the next multiple of 128. For w = 100
  // and 8-bit counts, coarse takes 1600 bytes and fine starts at 1664.
  uint8_t* base = static_cast<uint8_t*>(scratch);
  *coarse = base;
  *fine = base + r128(16u * (uint64_t)w * cw);
}

// Whole plane in one routine (8-bit counts): fill, then every row.
void single_all_rows(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                     ZRK_SIZE ksize, void* scratch, int flags) {
  if (!window_ok(size, ksize, 1) || !scratch) return;
  const ZRKPREPRO_MEDIAN_JOB job = make_job(src, sp, dst, dp, size, ksize, 1, scratch);
  void *coarse, *fine;
  single_regions(scratch, size.width, 1, &coarse, &fine);
  // Left uninitialised because the row code resets its window histogram at the start of each
  // output row; what carries over between rows is the column histograms.
  ZRKPREPRO_MEDIAN_WINDOW window;
  pick(1)(&job, 0, size.height, coarse, fine, &window, kHistFill | flags);
}

// One row pass of the 16-bit-count build over rows first .. first + count - 1.
void pass16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
            ZRK_SIZE ksize, void* coarse, void* fine, ZRKPREPRO_MEDIAN_WINDOW* window,
            int32_t first, int32_t count, int flags) {
  // A null scratch goes into the job because the regions arrive as separate arguments. With count
  // 0 no row is written, but kHistFill still prepares the column histograms.
  if (!window_ok(size, ksize, 2) || !coarse || !fine || !window) return;
  const ZRKPREPRO_MEDIAN_JOB job = make_job(src, sp, dst, dp, size, ksize, 1, nullptr);
  pick(2)(&job, first, count, coarse, fine, window, flags);
}

// These must agree with ry and rb in hist_rows, or the passes would split at the wrong rows. An
// even height has its extra row below: kh = 4 reaches 1 up and 2 down, kh = 5 reaches 2 both ways.
int32_t upper_reach(ZRK_SIZE ksize) { return (ksize.height - 1) >> 1; }
int32_t lower_reach(ZRK_SIZE ksize) { return ksize.height - 1 - upper_reach(ksize); }

// Fill, then the top, middle and bottom row passes.
void single16(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
              ZRK_SIZE ksize, void* scratch, bool odd) {
  if (!window_ok(size, ksize, 2) || !scratch) return;
  void *coarse, *fine;
  single_regions(scratch, size.width, 2, &coarse, &fine);
  ZRKPREPRO_MEDIAN_WINDOW window;
  // Fill only, no output: with kh = 5 it loads rows 0 and 1, and output row 0 then adds row 2. The
  // passes after it do not refill; each continues from the column histograms the previous one
  // left, so their order is fixed.
  pass16(src, sp, dst, dp, size, ksize, coarse, fine, &window, 0, 0, kHistFill);
  zrkprepro_median_hist16_top_rows(src, sp, dst, dp, size, ksize, coarse, fine, &window);
  if (odd)
    zrkprepro_median_hist16_middle_rows_odd(src, sp, dst, dp, size, ksize, coarse, fine, &window);
  else
    zrkprepro_median_hist16_middle_rows_even(src, sp, dst, dp, size, ksize, coarse, fine, &window);
  zrkprepro_median_hist16_bottom_rows(src, sp, dst, dp, size, ksize, coarse, fine, &window);
}

// Odd only when both sides are odd: 5 x 3 is, 5 x 4 is not. Unsigned multiplication keeps the low
// bit right even if the product wraps.
bool odd_area(ZRK_SIZE ksize) { return ((uint32_t)ksize.width * (uint32_t)ksize.height) & 1u; }

// One band of the plane. It refills its own column histograms, so it needs nothing from the bands
// above and they may run in any order. With first = 100 and kh = 5 the fill takes rows 97 to 101,
// then output row 100 adds 102 and drops 97.
void band(void* jobp, int32_t first, int32_t count, int32_t worker, int cw) {
  if (!jobp || count <= 0) return;
  const ZRKPREPRO_MEDIAN_JOB* job = static_cast<const ZRKPREPRO_MEDIAN_JOB*>(jobp);
  const uint64_t t = job->threads > 1 ? job->threads : 1u;
  // A worker without a slot of its own would share another's histograms.
  if (worker < 0 || (uint64_t)worker >= t) return;
  if (!window_ok(job->size, job->ksize, cw) || !job->scratch) return;
  if (first < 0 || first >= job->size.height) return;
  count = std::min(count, job->size.height - first);
  const uint64_t w = (uint64_t)job->size.width;
  uint8_t* base = static_cast<uint8_t*>(job->scratch);
  // Slot offsets use the job's thread count, not the number of running workers, so all bands agree
  // on the layout. With w = 100, 4 slots and 8-bit counts, worker 2 has coarse at 3200 and fine at
  // 6400 + 51200 = 57600.
  uint8_t* coarse = base + (uint64_t)worker * 16u * w * cw;
  uint8_t* fine = base + r128(t * 16u * w * cw) + (uint64_t)worker * 256u * w * cw;
  ZRKPREPRO_MEDIAN_WINDOW window;
  // No odd flag is passed: the row code then tests the parity of each window's pixel count, which
  // gives the same medians.
  pick(cw)(job, first, count, coarse, fine, &window, kHistFill);
}

void run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
         ZRK_SIZE size, ZRK_SIZE ksize, uint32_t threads, void* scratch, int cw,
         ZRKTHREAD_RANGE_FN body) {
  // This also keeps a zero kernel height out of the division below.
  if (!window_ok(size, ksize, cw) || !scratch) return;
  int32_t workers = 0;
  // A band refills its column histograms from kh rows, so it takes at least
  // kh rows, and enough pixels to outweigh the pool's hand-off.
  const int64_t bands =
      std::min<int64_t>(std::min<int64_t>(threads, size.height / ksize.height),
                        (int64_t)size.width * size.height / kBandPixels);
  // Bands go to the pool only when every worker has a scratch slot.
  if (pool && bands >= 2 && threads <= (uint32_t)INT32_MAX &&
      ZRKTHREAD_GetThreadNum(pool, &workers) == 0 && workers >= 1 &&
      (uint32_t)workers <= threads) {
    // The job lives in this frame, so bands may use it only until run returns.
    ZRKPREPRO_MEDIAN_JOB job = make_job(src, sp, dst, dp, size, ksize, threads, scratch);
    // Rounded up, so the chunks cover the plane in at most that many bands: 500 rows in 7 bands
    // gives 72, the last band taking 68.
    const int32_t chunk = (int32_t)((size.height + bands - 1) / bands);
    ZRKTHREAD_ParallelFor(pool, body, &job, size.height, chunk);
    return;
  }
  // Reached without a pool, with too little work for two bands, or with more workers than slots.
  // One slot is used, so scratch sized for several threads is enough.
  if (cw == 1)
    zrkprepro_median_hist_single(src, sp, dst, dp, size, ksize, scratch);
  else
    zrkprepro_median_hist16_single(src, sp, dst, dp, size, ksize, scratch);
}

}  // namespace

extern "C" {

// Ask with the same thread count that is later given to the run, since the slot layout depends on
// it.
void zrkprepro_median_hist_mem_size(ZRK_SIZE size, uint64_t* bytes, int32_t threads) {
  mem_size(size, bytes, threads, 1);
}
void zrkprepro_median_hist16_mem_size(ZRK_SIZE size, uint64_t* bytes, int32_t threads) {
  mem_size(size, bytes, threads, 2);
}

void zrkprepro_median_hist_band(void* job, int32_t first, int32_t count, int32_t worker) {
  band(job, first, count, worker, 1);
}
void zrkprepro_median_hist16_band(void* job, int32_t first, int32_t count, int32_t worker) {
  band(job, first, count, worker, 2);
}

// Correct for odd areas too, because parity is tested per window; the odd entry merely skips that
// test on full windows.
void zrkprepro_median_hist_single_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                       int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                       void* scratch) {
  single_all_rows(src, src_pitch, dst, dst_pitch, size, ksize, scratch, 0);
}
void zrkprepro_median_hist_single_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                      void* scratch) {
  if (!odd_area(ksize)) return;  // the odd rule would be wrong
  single_all_rows(src, src_pitch, dst, dst_pitch, size, ksize, scratch, kHistOddFull);
}
void zrkprepro_median_hist_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                  int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                  void* scratch) {
  if (odd_area(ksize))
    zrkprepro_median_hist_single_odd(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
  else
    zrkprepro_median_hist_single_even(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
}

// Rows 0 to upper_reach, the last being the first row with a full-height window. The column
// histograms must already be filled for row 0.
void zrkprepro_median_hist16_top_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                      void* coarse, void* fine, ZRKPREPRO_MEDIAN_WINDOW* window) {
  pass16(src, src_pitch, dst, dst_pitch, size, ksize, coarse, fine, window, 0,
         upper_reach(ksize) + 1, 0);
}
void zrkprepro_median_hist16_middle_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                              int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                              void* coarse, void* fine,
                                              ZRKPREPRO_MEDIAN_WINDOW* window) {
  // For 10 rows and kh = 5, top writes rows 0 to 2, this pass 3 to 7 and bottom 8 and 9. The count
  // equals height - kh, so it is 0 when the kernel is as tall as the plane.
  const int32_t first = upper_reach(ksize) + 1;
  pass16(src, src_pitch, dst, dst_pitch, size, ksize, coarse, fine, window, first,
         size.height - lower_reach(ksize) - first, 0);
}
void zrkprepro_median_hist16_middle_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                             void* coarse, void* fine,
                                             ZRKPREPRO_MEDIAN_WINDOW* window) {
  // An even area returns before the column histograms advance, so the bottom pass could not follow
  // on from here.
  if (!odd_area(ksize)) return;
  const int32_t first = upper_reach(ksize) + 1;
  pass16(src, src_pitch, dst, dst_pitch, size, ksize, coarse, fine, window, first,
         size.height - lower_reach(ksize) - first, kHistOddFull);
}
void zrkprepro_median_hist16_bottom_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                         void* coarse, void* fine,
                                         ZRKPREPRO_MEDIAN_WINDOW* window) {
  // No row enters here, since the window already reaches the plane's last row; rows only leave.
  // With kh = 1 the count is 0.
  pass16(src, src_pitch, dst, dst_pitch, size, ksize, coarse, fine, window,
         size.height - lower_reach(ksize), lower_reach(ksize), 0);
}
void zrkprepro_median_hist16_single_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                         void* scratch) {
  single16(src, src_pitch, dst, dst_pitch, size, ksize, scratch, false);
}
void zrkprepro_median_hist16_single_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                        void* scratch) {
  if (!odd_area(ksize)) return;
  single16(src, src_pitch, dst, dst_pitch, size, ksize, scratch, true);
}
void zrkprepro_median_hist16_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                    void* scratch) {
  if (odd_area(ksize))
    zrkprepro_median_hist16_single_odd(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
  else
    zrkprepro_median_hist16_single_even(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
}

// The count size and the band body must be of the same build, as both compute scratch offsets from
// it. This one takes kernels up to 255 rows high.
void zrkprepro_median_large_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                                uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                uint32_t threads, void* scratch) {
  run(pool, src, src_pitch, dst, dst_pitch, size, ksize, threads, scratch, 1,
      zrkprepro_median_hist_band);
}
void zrkprepro_median_hist16_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                                 uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                 uint32_t threads, void* scratch) {
  run(pool, src, src_pitch, dst, dst_pitch, size, ksize, threads, scratch, 2,
      zrkprepro_median_hist16_band);
}

}  // extern "C"
