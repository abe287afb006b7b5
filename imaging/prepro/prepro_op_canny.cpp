// Edge detector: 3x3 Sobel derivatives in 16 bits, magnitude, non-maximum suppression
// interpolated along the gradient, double threshold (chosen from the
// magnitude histogram when both are 0), hysteresis, 0 / 255 output. With a pool the
// rows go out in bands: gradients, then labels with each band's own growth, then the
// seams on the calling thread, then the output.
#include <math.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_op_canny_rows.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "support/zrk_memtab.h"
#include "support/plane/zrk_plane.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"

namespace zrkprepro {

namespace {

// Picks the row kernels for this processor: 2 runs the avx2 set, 1 the sse set and 0 the portable
// one. The wider level is tested first, so a processor that has both takes 2.
int canny_road() {
  const CpuLevels cpu = cpu_levels();
  if (cpu.avx == 2) return 2;
  return cpu.sse == 6 ? 1 : 0;
}

// The outer frame's share of rows [y0, y1): whole first and last rows, first and
// last columns elsewhere.
template <typename T>
void zero_frame_rows(T* dst, int32_t pitch, ZRK_SIZE size, int32_t y0, int32_t y1) {
  // Needs a width of at least 1, because the column branch writes row[0] and row[w - 1]. At width
  // 1 both writes hit the same element. The pitch counts elements of T, not bytes.
  const int32_t w = size.width, h = size.height;
  for (int32_t y = y0; y < y1; ++y) {
    T* row = dst + (ptrdiff_t)y * pitch;
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) row[x] = 0;
    } else {
      row[0] = 0;
      row[w - 1] = 0;
    }
  }
}

// Inner rows of [y0, y1).
inline int32_t inner_first(int32_t y0) { return y0 > 1 ? y0 : 1; }
// With h = 100, a band [0, 32) has inner rows 1 to 31 and a band [64, 100) has 64 to 98. A band
// holding only frame rows gives an end at or below its start, which callers test.
inline int32_t inner_end(int32_t y1, int32_t h) { return y1 < h - 1 ? y1 : h - 1; }

// Computes one derivative, horizontal when kx is set, for rows [y0, y1) only. src and dst point at
// the whole plane, not at the band, since the kernels also read source rows y0 - 1 and y1. Bands
// may therefore run side by side: the source is only read and each band writes its own rows.
void sobel_band(int road, bool kx, const uint8_t* src, int32_t sp, int16_t* dst, int32_t dp,
                ZRK_SIZE size, int32_t y0, int32_t y1) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  zero_frame_rows(dst, dp, size, y0, y1);
  // A plane thinner than 3 has no pixel with all eight neighbours, so the zeroed frame is its
  // whole result.
  if (h < 3 || w < 3) return;
  const int32_t a = inner_first(y0), b = inner_end(y1, h);
  if (a >= b) return;
  switch (road) {
    case 2:
      (kx ? zrk_canny_sobel_x_rows_avx2 : zrk_canny_sobel_y_rows_avx2)(src, sp, dst, dp, w, a, b);
      break;
    case 1:
      (kx ? zrk_canny_sobel_x_rows_sse : zrk_canny_sobel_y_rows_sse)(src, sp, dst, dp, w, a, b);
      break;
    default:
      (kx ? zrk_canny_sobel_x_rows_c : zrk_canny_sobel_y_rows_c)(src, sp, dst, dp, w, a, b);
      break;
  }
}

// Labels rows [y0, y1) with 0 for no edge, 1 for weak and 2 for strong, and returns how many were
// weak. Frame labels are 0. The kernels read magnitudes in rows y0 - 1 and y1, which belong to
// neighbouring bands, so the magnitude plane must be complete before any band starts here. mag and
// labels are packed at the plane width.
int32_t nms_band(int road, const int16_t* gx, int32_t gxp, const int16_t* gy, int32_t gyp,
                 const uint16_t* mag, int32_t* labels, ZRK_SIZE size, int32_t y0, int32_t y1,
                 int32_t high, int32_t low) {
  const int32_t w = size.width, h = size.height;
  zero_frame_rows(labels, w, size, y0, y1);
  const int32_t a = inner_first(y0), b = inner_end(y1, h);
  if (w < 3 || a >= b) return 0;
  switch (road) {
    case 2:
      return zrk_canny_nms_rows_avx2(gx, gxp, gy, gyp, mag, labels, w, a, b, high, low);
    case 1:
      return zrk_canny_nms_rows_sse(gx, gxp, gy, gyp, mag, labels, w, a, b, high, low);
    default:
      return zrk_canny_nms_rows_c(gx, gxp, gy, gyp, mag, labels, w, a, b, high, low);
  }
}

// ---- row bands over the handle's pool ----------------------------------------------

// Below this many pixels a call stays on the calling thread: on textured planes of
// 256 x 256 to 400 x 400, 15 bands were slower than one (the seams' growth is serial).
constexpr int64_t kPoolPixels = 1 << 18;
// A plane of 512 rows can be cut into at most 16 bands.
constexpr int32_t kMinBandRows = 32;
// Also sizes the arrays in CannyBands, so band_count must not return more than this.
constexpr int32_t kMaxBands = 64;

enum CannyPhase { kGradients, kLabels, kOutput };

// Shared by all bands of a call. The calling thread changes phase and thresholds only between
// runs; during a run band i writes its own rows of the planes and weak[i]. Band i covers rows
// starts[i] to starts[i + 1] - 1, hence one more start than bands.
struct CannyBands {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  int16_t* gx;
  int16_t* gy;
  uint16_t* mag;
  int32_t* labels;
  ZRK_SIZE size;
  int32_t high, low;
  int road;
  CannyPhase phase;
  int32_t bands;
  int32_t starts[kMaxBands + 1];
  int32_t weak[kMaxBands];
};

void canny_band(void* ctx, int32_t i, int32_t /*worker*/) {
  CannyBands& j = *static_cast<CannyBands*>(ctx);
  const int32_t w = j.size.width, y0 = j.starts[i], y1 = j.starts[i + 1];
  const ZRK_SIZE rows = {w, y1 - y0};
  // gx, gy, mag and labels are packed at the plane width, so one offset serves them all. The leaf
  // calls take pointers moved to the band, while sobel_band and nms_band take plane pointers and a
  // row range.
  const ptrdiff_t off = (ptrdiff_t)y0 * w;
  switch (j.phase) {
    case kGradients:
      sobel_band(j.road, false, j.src, j.src_pitch, j.gy, w, j.size, y0, y1);
      sobel_band(j.road, true, j.src, j.src_pitch, j.gx, w, j.size, y0, y1);
      // The magnitude needs just the pixel's own two derivatives, so it can follow in the same
      // phase without waiting for other bands.
      zrkprepro_grad_to_u16(j.gx + off, w, j.gy + off, w, j.mag + off, rows);
      break;
    case kLabels:
      j.weak[i] = nms_band(j.road, j.gx, w, j.gy, w, j.mag, j.labels, j.size, y0, y1, j.high,
                           j.low);
      // Growth turns on weak labels; a band without one has nothing to promote.
      if (j.weak[i] > 0) zrkprepro_edge_hysteresis_band(j.labels, j.size, y0, y1);
      break;
    case kOutput:
      zrkprepro_threshold_i32(j.labels + off, w, 1, j.dst + (ptrdiff_t)y0 * j.dst_pitch,
                              j.dst_pitch, rows);
      break;
  }
}

void run_phase(ZRKTHREAD_HANDLE pool, CannyBands* j, CannyPhase phase) {
  j->phase = phase;
  // The next phase reads rows of neighbouring bands, so every band must be done on return. If the
  // pool reports failure, the calling thread runs all bands itself; each one rebuilds its own rows
  // from the previous phase's planes, so the result is the same.
  if (ZRKTHREAD_Run(pool, canny_band, j, j->bands) != ZRK_OK)
    for (int32_t i = 0; i < j->bands; ++i) canny_band(j, i, 0);
}

// Returns 1 when the call should stay on one thread. For 1920 x 1080 and 8 threads the limits are
// 8, 64 and 1080 / 32 = 33, giving 8 bands. A wide plane of 20000 x 20 passes the pixel test, but
// 20 / 32 is 0, which the outer max lifts to 1.
int32_t band_count(ZRK_SIZE size, int32_t threads, ZRKTHREAD_HANDLE pool) {
  if (pool == nullptr || threads < 2) return 1;
  if ((int64_t)size.width * size.height < kPoolPixels) return 1;
  // The band hysteresis links pixels by 31-bit indices.
  if ((int64_t)size.width * size.height > (int64_t)INT32_MAX - 1) return 1;
  return std::max(1, std::min({threads, kMaxBands, size.height / kMinBandRows}));
}

}  // namespace

uint64_t zrkprepro_canny_scratch_size(ZRK_SIZE size) {
  // Negative sides count as 0, and the saturating arithmetic keeps an oversized plane from
  // wrapping round to a small request.
  const uint64_t wh = zrk_mul_sat((uint64_t)std::max(size.width, 0), (uint64_t)std::max(size.height, 0));
  // Room for the magnitudes, 256 bytes of histogram counters and the labels, as
  // zrkprepro_canny_from_gradients lays them out. A 100 x 100 plane needs 20000 + 256 + 40000
  // bytes before rounding. A change to either side must be made in both.
  return zrk_add_sat(zrk_add_sat(zrk_round128_sat(zrk_mul_sat(2, wh)), 256), zrk_round128_sat(zrk_mul_sat(4, wh)));
}

uint64_t canny_filter_scratch_size(ZRK_SIZE size) {
  // Two derivative planes come first, then the block sized above. Both zrkprepro_canny and the
  // pooled call split their scratch this way.
  return zrk_add_sat(zrk_mul_sat(2, zrkprepro_plane16_scratch_size(size)),
                 zrkprepro_canny_scratch_size(size));
}

void zrkprepro_sobel_x_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size) {
  // Runs the whole plane as a single band, frame included. dst_pitch counts 16-bit elements,
  // src_pitch bytes.
  sobel_band(canny_road(), true, src, src_pitch, dst, dst_pitch, size, 0, size.height);
}
void zrkprepro_sobel_y_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size) {
  sobel_band(canny_road(), false, src, src_pitch, dst, dst_pitch, size, 0, size.height);
}

int32_t zrkprepro_canny_nms(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                            int32_t gy_pitch, const uint16_t* mag, int32_t* labels,
                            ZRK_SIZE size, int32_t high, int32_t low) {
  // The magnitudes and labels have no pitch of their own and must be packed at size.width.
  return nms_band(canny_road(), gx, gx_pitch, gy, gy_pitch, mag, labels, size, 0, size.height,
                  high, low);
}

void zrkprepro_canny_track(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                           const uint16_t* magnitude, ZRK_SIZE size, int32_t low, int32_t high,
                           int32_t* labels) {
  // This function takes low before high, while the suppression takes high before low, so the two
  // swap places here. The weak count goes on to the hysteresis.
  const int32_t weak =
      zrkprepro_canny_nms(gx, gx_pitch, gy, gy_pitch, magnitude, labels, size, high, low);
  zrkprepro_edge_hysteresis(labels, size, weak);
  zrkprepro_threshold_i32(labels, size.width, 1, dst, dst_pitch, size);
}

void zrkprepro_canny_from_gradients(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                                    int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                                    ZRK_SIZE size, int32_t low, int32_t high, void* core) {
  // core must hold zrkprepro_canny_scratch_size bytes: counters at 0, magnitudes at 256, labels
  // after one 16-bit plane.
  const uint64_t plane16 = zrkprepro_plane16_scratch_size(size);
  uint8_t* base = static_cast<uint8_t*>(core);
  uint32_t* counts = reinterpret_cast<uint32_t*>(base);
  uint16_t* mag = reinterpret_cast<uint16_t*>(base + 256);
  int32_t* labels = reinterpret_cast<int32_t*>(base + 256 + plane16);
  zrkprepro_grad_to_u16(gx, gx_pitch, gy, gy_pitch, mag, size);
  // Zero for both thresholds asks for automatic ones, so the magnitudes have to be ready first.
  if (low == 0 && high == 0) {
    uint16_t lo = 0, hi = 0;
    zrkprepro_edge_auto_thresholds(mag, size, 0.7f, 0.4f, &lo, &hi, counts);
    low = lo;
    high = hi;
  }
  // Equal thresholds, whether passed in or chosen from the histogram, give an all-zero output
  // without any suppression.
  if (low == high) {
    zrkutil_set_u8(0, dst, dst_pitch, size);
    return;
  }
  zrkprepro_canny_track(gx, gx_pitch, gy, gy_pitch, dst, dst_pitch, mag, size, low, high, labels);
}

void zrkprepro_canny(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, int32_t high, int32_t low, void* scratch) {
  const int32_t w = size.width;
  const uint64_t plane16 = zrkprepro_plane16_scratch_size(size);
  uint8_t* base = static_cast<uint8_t*>(scratch);
  int16_t* gx = reinterpret_cast<int16_t*>(base);
  int16_t* gy = reinterpret_cast<int16_t*>(base + plane16);
  zrkprepro_sobel_y_s16(src, src_pitch, gy, w, size);
  zrkprepro_sobel_x_s16(src, src_pitch, gx, w, size);
  // The thresholds arrive here as high, low and are passed on as low, high.
  zrkprepro_canny_from_gradients(gx, w, gy, w, dst, dst_pitch, size, low, high, base + 2 * plane16);
}

void zrkprepro_canny_pooled(ZRKTHREAD_HANDLE pool, int32_t threads, const uint8_t* src,
                            int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                            int32_t high, int32_t low, void* scratch) {
  // Too small a plane, too few threads or no pool ends up in the single-thread call, with the same
  // scratch.
  const int32_t bands = band_count(size, threads, pool);
  if (bands < 2) {
    zrkprepro_canny(src, src_pitch, dst, dst_pitch, size, high, low, scratch);
    return;
  }
  // The same scratch layout as the single-thread call.
  const uint64_t plane16 = zrkprepro_plane16_scratch_size(size);
  uint8_t* base = static_cast<uint8_t*>(scratch);
  uint8_t* core = base + 2 * plane16;
  CannyBands j;
  j.src = src;
  j.src_pitch = src_pitch;
  j.dst = dst;
  j.dst_pitch = dst_pitch;
  j.gx = reinterpret_cast<int16_t*>(base);
  j.gy = reinterpret_cast<int16_t*>(base + plane16);
  j.mag = reinterpret_cast<uint16_t*>(core + 256);
  j.labels = reinterpret_cast<int32_t*>(core + 256 + plane16);
  j.size = size;
  j.road = canny_road();
  j.bands = bands;
  // The 64-bit product avoids overflow and spreads the remainder: 1080 rows in 7 bands start at 0,
  // 154, 308, 462, 617, 771 and 925, and the last start is the height itself.
  for (int32_t i = 0; i <= bands; ++i)
    j.starts[i] = (int32_t)((int64_t)size.height * i / bands);
  run_phase(pool, &j, kGradients);
  // The histogram spans the whole plane, so it is taken here on the calling thread, once all bands
  // have written their magnitudes.
  if (low == 0 && high == 0) {
    uint16_t lo = 0, hi = 0;
    zrkprepro_edge_auto_thresholds(j.mag, size, 0.7f, 0.4f, &lo, &hi,
                                   reinterpret_cast<uint32_t*>(core));
    low = lo;
    high = hi;
  }
  if (low == high) {
    zrkutil_set_u8(0, dst, dst_pitch, size);
    return;
  }
  // The bands read both thresholds from the shared record, so they must be stored before the label
  // phase starts.
  j.high = high;
  j.low = low;
  run_phase(pool, &j, kLabels);
  int64_t weak = 0;
  // weak[i] is counted before the band's own growth, so the sum says whether the plane had any
  // weak pixel, not how many are left.
  for (int32_t i = 0; i < bands; ++i) weak += j.weak[i];
  // Each band grew alone; the seams carry the growth across, which gives the set the
  // whole-plane growth gives.
  if (weak > 0) zrkprepro_edge_hysteresis_seams(j.labels, size, j.starts, bands);
  run_phase(pool, &j, kOutput);
}

}  // namespace zrkprepro
