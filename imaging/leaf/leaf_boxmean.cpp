// Box mean entries: argument guard, road choice, and the SSE4.2 route that
// splits the rows over the worker pool.
#include <math.h>

#include "support/cpu/zrk_cpu.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "imaging/leaf/leaf_filter_simd.h"
#include "support/filter/zrk_conv1d.h"

// The filter leaf code takes the roads of the correlation passes.
int zrk_leaf_filter_road() { return zrk_conv1d_road(); }

namespace {

// Window sums stay below 2^31: at most this many pixels of 255.
constexpr int64_t kBoxMaxArea = INT32_MAX / 255;

// Larger kernels would read past the reflected border; a zero side or area
// would divide by zero; a larger window could overflow its 31-bit sum.
bool box_args_ok(ZRK_SIZE size, ZRK_SIZE k, int32_t area, const void* scratch) {
  // The product is taken in 64 bits, so large sides cannot wrap past the limit: 2900 x 2900 =
  // 8410000 passes, 3000 x 3000 = 9000000 is refused. area is tested on its own because the core
  // entry takes it apart from the window.
  return scratch && size.width >= 1 && size.height >= 1 && k.width >= 1 && k.height >= 1 &&
         k.width <= size.width && k.height <= size.height && area >= 1 &&
         (int64_t)k.width * k.height <= kBoxMaxArea;
}

// Planes narrower than a vector step take the portable body.
int band_road(int32_t w) { return w < 8 ? 0 : zrk_leaf_filter_road(); }

// Entries of one worker's row of column sums: the row with its borders and
// the alignment shift, on a 128-byte multiple so rows share no cache line.
uint64_t box_row_stride(uint64_t w, uint64_t rw) { return (w + 8 + 2 * rw + 31) & ~(uint64_t)31; }

// Filters one band. The level bodies clear row and sum the first window afresh from src, so old
// scratch contents do not matter and bands may run in any order. src and dst must not overlap:
// each later step subtracts a source row above the current one, whose output is already written.
void box_core(int road, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
              ZRK_SIZE k, int32_t area, uint32_t* row, int32_t first, int32_t count) {
  switch (road) {
    case 2:
      zrk_leaf_box_core_avx2(src, sp, dst, dp, size.width, size.height, k.width, k.height, area,
                             row, first, count);
      break;
    case 1:
      zrk_leaf_box_core_sse(src, sp, dst, dp, size.width, size.height, k.width, k.height, area,
                            row, first, count);
      break;
    default:
      zrk_leaf_box_core_c(src, sp, dst, dp, size.width, size.height, k.width, k.height, area,
                          row, first, count);
  }
}

}  // namespace

extern "C" {

// Room for one row of column sums, whatever the height: up to 8 entries of alignment shift, two
// borders and the row. Width 640 with a kernel 5 wide gives (8 + 4 + 640) * 4 = 2608 bytes.
void zrkprepro_box_mean_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes) {
  if (!bytes) return;
  const int64_t w = size.width > 0 ? size.width : 0;
  const int64_t rw = ksize.width > 0 ? (ksize.width >> 1) : 0;
  *bytes = (uint64_t)(8 + 2 * rw + w) * 4u;
}

// area is the divisor of the window sums and need not equal the window's pixel count. On a refusal
// dst is left unwritten.
int32_t zrkprepro_box_mean_core(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, int32_t area,
                                void* scratch) {
  if (!box_args_ok(size, ksize, area, scratch)) return ZRK_ERR_PARAM;
  box_core(band_road(size.width), src, src_pitch, dst, dst_pitch, size, ksize, area,
           static_cast<uint32_t*>(scratch), 0, size.height);
  return ZRK_OK;
}

int32_t zrkprepro_box_mean(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  const int64_t area = (int64_t)ksize.width * ksize.height;
  // This has to precede the narrowing cast below: 65537 x 65537 would turn into 131073.
  if (ksize.width < 1 || ksize.height < 1 || area > kBoxMaxArea) return ZRK_ERR_PARAM;
  return zrkprepro_box_mean_core(src, src_pitch, dst, dst_pitch, size, ksize, (int32_t)area,
                                 scratch);
}

// Drops the status, so a caller cannot tell a refusal from a finished pass.
void zrkprepro_box_mean_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  zrkprepro_box_mean(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
}

// One block serves both routes, since the pooled entry may fall back to a single pass. Width 640,
// kernel width 5 and 4 threads give rows of 672 entries, 4 * 2688 = 10752 bytes. threads must not
// be below the thread_num passed later.
void zrkprepro_box_mean_sse_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, int32_t threads,
                                     uint64_t* bytes) {
  if (!bytes) return;
  uint64_t single = 0;
  zrkprepro_box_mean_mem_size(size, ksize, &single);
  const uint64_t t = threads > 1 ? (uint64_t)threads : 1u;
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t rw = ksize.width > 0 ? (uint64_t)(ksize.width >> 1) : 0;
  *bytes = std::max(single, t * box_row_stride(w, rw) * 4u);
}

void zrkprepro_box_mean_rows(void* job, int32_t first, int32_t count, int32_t thread_index) {
  const ZRKPREPRO_BOX_JOB* j = static_cast<const ZRKPREPRO_BOX_JOB*>(job);
  if (!j || count <= 0 || first < 0 || first >= j->size.height) return;
  // A worker without a row of its own would share another's column sums.
  if (thread_index < 0 || thread_index >= j->slots) return;
  if (!box_args_ok(j->size, j->ksize, j->area, j->scratch)) return;
  // Must be the same stride the size query used, or the last worker's row would run past the
  // block.
  const uint64_t stride = box_row_stride((uint64_t)j->size.width, (uint64_t)(j->ksize.width >> 1));
  uint32_t* row = static_cast<uint32_t*>(j->scratch) + (uint64_t)thread_index * stride;
  // The count is cut at the plane's end, so a last band that is nominally too long stays inside
  // dst.
  box_core(band_road(j->size.width), j->src, j->src_pitch, j->dst, j->dst_pitch, j->size, j->ksize,
           j->area, row, first, std::min(count, j->size.height - first));
}

void zrkprepro_box_mean_sse(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, void* scratch,
                            int32_t thread_num, ZRKTHREAD_HANDLE pool) {
  if (zrkprepro_box_mean_pooled(size, ksize, thread_num, pool)) {
    ZRKPREPRO_BOX_JOB job = {src, src_pitch, dst, dst_pitch, size, ksize,
                             ksize.width * ksize.height, thread_num, scratch};
    // Rounded up so that thread_num chunks cover the plane: 100 rows over 3 threads give 34, 34
    // and 32. Rounding down would leave a fourth chunk.
    const int32_t chunk = (int32_t)ceilf((float)size.height / (float)thread_num);
    if (ZRKTHREAD_ParallelFor(pool, zrkprepro_box_mean_rows, &job, size.height, chunk) == ZRK_OK)
      return;
  }
  // Also reached when the pool reports an error; this pass then writes every row again, so partly
  // finished bands do no harm.
  zrkprepro_box_mean(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
}

int32_t zrkprepro_box_mean_pooled(ZRK_SIZE size, ZRK_SIZE ksize, int32_t thread_num,
                                  ZRKTHREAD_HANDLE pool) {
  // Each band first sums a full window of rows, so the split asks for at least a kernel height of
  // rows per thread: height 5 with 4 threads needs 20 rows.
  if (thread_num < 2 || pool == nullptr || size.width < 9 || ksize.height < 1 ||
      (int64_t)ksize.height * thread_num > size.height)
    return 0;
  // Every worker needs a row of its own.
  int32_t workers = 0;
  // With more workers than scratch rows, the surplus ones would return at once and leave their
  // bands unwritten.
  return ZRKTHREAD_GetThreadNum(pool, &workers) == ZRK_OK && workers >= 1 &&
         workers <= thread_num;
}

// sums starts kernel-width / 2 entries left of the first output and must hold w + kw - 1 entries,
// borders filled. Widths 1 to 5 add each window directly; wider ones use the running sum.
void zrkprepro_box_row_narrow(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                              int32_t area) {
  if (area < 1) return;
  switch (zrk_leaf_filter_road()) {
    case 2: zrk_leaf_box_row_avx2(sums, dst, w, kw, area, 1); break;
    case 1: zrk_leaf_box_row_sse(sums, dst, w, kw, area, 1); break;
    default: zrk_leaf_box_row_c(sums, dst, w, kw, area, 1);
  }
}

// Uses the running sum for any width: each step adds the entering column and subtracts the leaving
// one. With kw 3 and sums 1, 2, 3, 4 the windows are 6, then 6 + 4 - 1 = 9.
void zrkprepro_box_row_wide(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                            int32_t area) {
  if (area < 1) return;
  switch (zrk_leaf_filter_road()) {
    case 2: zrk_leaf_box_row_avx2(sums, dst, w, kw, area, 0); break;
    case 1: zrk_leaf_box_row_sse(sums, dst, w, kw, area, 0); break;
    default: zrk_leaf_box_row_c(sums, dst, w, kw, area, 0);
  }
}

// The suffix does not fix the instruction set; the road is still chosen at run time.
void zrkprepro_box_row_direct_sse41(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                                    int32_t area) {
  zrkprepro_box_row_narrow(sums, dst, w, kw, area);
}
void zrkprepro_box_row_running_ssse3(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                                     int32_t area) {
  zrkprepro_box_row_wide(sums, dst, w, kw, area);
}

}  // extern "C"
