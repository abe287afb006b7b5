// Run entries, band bodies and the window median of the 3x3, 5x5 and 7x7
// median filters.

#include <algorithm>

#include "imaging/leaf/leaf_filter_simd.h"
#include "support/sort/sort_utils.h"

namespace {

// Fills output rows first .. first + count - 1 of the job. The row bodies clamp the source rows
// they read but not the rows they write, so callers must pass a range inside the plane.
typedef void (*RowsFn)(const ZRKPREPRO_MEDIAN_JOB*, int32_t, int32_t);

// Any road number other than 1 or 2 falls to the portable body, which needs no vector
// instructions.
RowsFn pick(RowsFn c, RowsFn sse, RowsFn avx2) {
  switch (zrk_leaf_filter_road()) {
    case 2: return avx2;
    case 1: return sse;
    default: return c;
  }
}

RowsFn rows3() { return pick(zrk_leaf_median3_rows_c, zrk_leaf_median3_rows_sse, zrk_leaf_median3_rows_avx2); }
RowsFn rows5() { return pick(zrk_leaf_median5_rows_c, zrk_leaf_median5_rows_sse, zrk_leaf_median5_rows_avx2); }
RowsFn rows7() { return pick(zrk_leaf_median7_rows_c, zrk_leaf_median7_rows_sse, zrk_leaf_median7_rows_avx2); }

ZRKPREPRO_MEDIAN_JOB make_job(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                              ZRK_SIZE size) {
  ZRKPREPRO_MEDIAN_JOB job;
  // Fields not assigned below read as zero.
  memset(&job, 0, sizeof(job));
  job.src_pitch = sp;
  job.dst_pitch = dp;
  job.size = size;
  job.src = src;
  job.dst = dst;
  return job;
}

// Pool callbacks end here, with the range cut to the plane: height 10, first 8, count 4 filters
// rows 8 and 9. Comparing count with height - first avoids forming first + count, which could
// overflow.
void band_rows(RowsFn fn, void* job, int32_t first, int32_t count) {
  if (!job || count <= 0) return;
  const ZRKPREPRO_MEDIAN_JOB* j = static_cast<const ZRKPREPRO_MEDIAN_JOB*>(job);
  if (first < 0 || first >= j->size.height) return;
  fn(j, first, std::min(count, j->size.height - first));
}

// Fewest output pixels a band is worth, per filter: below them the pool's
// hand-off (some 10 to 20 us at 15 threads) costs more than the band saves.
constexpr int64_t kBand3 = 131072, kBand5 = 32768, kBand7 = 8192;

// Source and destination must be separate planes, since later rows still read source rows whose
// outputs are already written. A null pool, or too little work for two bands, filters everything
// on the calling thread, and band is then never used.
void run(ZRKTHREAD_HANDLE pool, ZRKTHREAD_RANGE_FN band, RowsFn fn, const uint8_t* src,
         int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size, uint32_t threads,
         int64_t band_pixels) {
  if (size.width < 1 || size.height < 1) return;
  ZRKPREPRO_MEDIAN_JOB job = make_job(src, sp, dst, dp, size);
  // For 640 x 480 (307200 pixels) and 8 threads, the 3x3 filter gets 307200 / 131072 = 2 bands,
  // while the 5x5 gets min(8, 9) = 8. Zero threads gives zero bands and so the direct call.
  const int64_t bands = std::min<int64_t>(
      std::min<int64_t>(threads, size.height), (int64_t)size.width * size.height / band_pixels);
  if (pool && bands >= 2) {
    // Rounded up so that no more than the wanted bands result: 100 rows in 8 bands give chunks of
    // 13, the last one 9.
    const int32_t chunk = (int32_t)((size.height + bands - 1) / bands);
    // The job lives on this stack frame, so this relies on the call returning only after the last
    // band is done.
    ZRKTHREAD_ParallelFor(pool, band, &job, size.height, chunk);
    return;
  }
  fn(&job, 0, size.height);
}

}  // namespace

extern "C" {

// An even count, common for windows clipped at the border, gives the mean of the two middle values
// rounded up. An empty window leaves out untouched.
void zrkprepro_median_window(const uint8_t* window, int32_t pitch, ZRK_SIZE wsize, uint8_t* out) {
  if (wsize.width < 1 || wsize.height < 1) return;
  const int32_t n = wsize.width * wsize.height;
  // A 7x7 window has 49 values, so the filters here stay within the buffer; larger windows go to
  // the histogram.
  if (n <= 64) {
    // The middle value(s) of the sorted window, found by selection: border
    // windows of the 5x5 and 7x7 filters come here once per row end.
    uint8_t buf[64];
    int m = 0;
    for (int32_t y = 0; y < wsize.height; ++y)
      for (int32_t x = 0; x < wsize.width; ++x) buf[m++] = window[(ptrdiff_t)y * pitch + x];
    uint8_t* mid = buf + n / 2;
    // Afterwards nothing before mid is greater than it, so the largest value there is the lower
    // middle one. For 9, 1, 4, 2, mid holds 4 and the lower part's maximum is 2, giving (2 + 4 +
    // 1) >> 1 = 3.
    std::nth_element(buf, mid, buf + n);
    *out = (n & 1) ? *mid : (uint8_t)((*std::max_element(buf, mid) + *mid + 1) >> 1);
    return;
  }
  int32_t counts[256];
  zrkcnn_median_u8(window, out, pitch, wsize, counts);
}

// Stays on the portable body whatever the CPU offers.
void zrkprepro_median3(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                       ZRK_SIZE size) {
  run(nullptr, nullptr, zrk_leaf_median3_rows_c, src, src_pitch, dst, dst_pitch, size, 1, kBand3);
}

// The unnamed last argument is there only to fit the pool's callback type. The job carries no
// choice of road here, so each band picks it again.
void zrkprepro_median3_band(void* job, int32_t first, int32_t count, int32_t) {
  band_rows(rows3(), job, first, count);
}
void zrkprepro_median3_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size) {
  run(nullptr, nullptr, rows3(), src, src_pitch, dst, dst_pitch, size, 1, kBand3);
}
void zrkprepro_median3_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads) {
  run(pool, zrkprepro_median3_band, rows3(), src, src_pitch, dst, dst_pitch, size, threads,
      kBand3);
}

void zrkprepro_median5_band(void* job, int32_t first, int32_t count, int32_t) {
  band_rows(rows5(), job, first, count);
}
void zrkprepro_median5_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size) {
  run(nullptr, nullptr, rows5(), src, src_pitch, dst, dst_pitch, size, 1, kBand5);
}
void zrkprepro_median5_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads) {
  run(pool, zrkprepro_median5_band, rows5(), src, src_pitch, dst, dst_pitch, size, threads,
      kBand5);
}

void zrkprepro_median7_band(void* job, int32_t first, int32_t count, int32_t) {
  band_rows(rows7(), job, first, count);
}
void zrkprepro_median7_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size) {
  run(nullptr, nullptr, rows7(), src, src_pitch, dst, dst_pitch, size, 1, kBand7);
}
void zrkprepro_median7_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads) {
  run(pool, zrkprepro_median7_band, rows7(), src, src_pitch, dst, dst_pitch, size, threads,
      kBand7);
}

}  // extern "C"
