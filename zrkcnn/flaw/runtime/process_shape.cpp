// Between the caller's image and the runtime: region clipping, the pre-stage
// key push, and turning the runtime's result planes into the image-sized mask
// or class map with its score histogram.
#include <string.h>

#include <algorithm>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/geometry/zrk_geometry.h"
#include "support/plane/zrk_plane.h"
#include "support/resize/zrk_resize.h"
#include "zrkcnn/flaw/runtime/flaw_process.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"

using namespace zrkcnn_flaw;

namespace {

// Clips a caller's region to the image, pushes the sampling keys before a stage runs, and turns
// the stage's result planes into an image-sized mask or class map. ZRKCNN_FLAW_PrepareStage
// reports a scale that the caller must hand on to ZRKCNN_FLAW_PutResult or the class map builders.
// At scale 1 results are copied or labelled straight into the output; at larger scales they are
// resized, with class labels and masks passing through the handle's reduced buffers. Both paths
// share ZRKCNN_FLAW_ResizeImage, whose plain, SSE or AVX routine comes from one file-wide choice.
enum ResizeRoad : uint32_t { kResizePlain, kResizeSse, kResizeAvx };

// The resize road, chosen once and again after a test changes the probe.
zrkutil::CpuChoice g_resize_road;

// Both levels are compared for equality, so an AVX level other than 2 falls to the SSE test, and
// an SSE level other than 6 falls to the plain routine.
uint32_t choose_resize_road() {
  int32_t avx = 0, sse = 0;
  zrkutil_avx_level(&avx);
  zrkutil_sse_level(&sse);
  return avx == 2 ? kResizeAvx : sse == 6 ? kResizeSse : kResizePlain;
}

// Labels of the result pixels inside the ROI carried to result coordinates.
void label_pixels(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table, uint8_t* dst,
                  int32_t dst_pitch, const ZRKCNN_FLAW_ROI* roi, int32_t f, int32_t min_score,
                  const uint8_t* mask, int32_t mask_pitch, int32_t histogram[256]) {
  float work[256] = {};
  for (int i = 0; i < 256; ++i) histogram[i] = 0;
  const int32_t rw = res->width, rh = res->height, n = res->planes;
  // Bounds are inclusive and a cell touched only partly by the ROI still counts. With f = 4, x =
  // 10 and width = 20 the columns run from 10 / 4 = 2 to 29 / 4 = 7.
  const int32_t x0 = std::max(0, roi->x / f), x1 = std::min(rw - 1, (roi->x + roi->width - 1) / f);
  const int32_t y0 = std::max(0, roi->y / f), y1 = std::min(rh - 1, (roi->y + roi->height - 1) / f);
  // Planes lie back to back, so p[k * plane] is the same pixel in plane k.
  const int64_t plane = (int64_t)rh * res->pitch;
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      // A masked-out pixel gets a literal 0, not table[0], and stays out of the histogram.
      if (mask && mask[(int64_t)y * mask_pitch + x] == 0) {
        dst[(int64_t)y * dst_pitch + x] = 0;
        continue;
      }
      const uint8_t* p = res->data + (int64_t)y * res->pitch + x;
      // Plane k maps to table entry k + 1, and entry 0 stands for no class. The strict comparison
      // lets the lower plane win a tie: scores 10, 40, 40 give sum 90, top 40 and best 2.
      int32_t sum = 0, best = 0, top = 0;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t v = p[k * plane];
        sum += v;
        if (v > top) {
          top = v;
          best = k + 1;
        }
      }
      // The threshold applies to the sum over the planes, not to the winning score: scores 30 and
      // 40 pass a min_score of 60. A sum equal to min_score still gets table[0].
      dst[(int64_t)y * dst_pitch + x] = sum > min_score ? table[best] : table[0];
      // The top score is counted even when the pixel was labelled table[0].
      work[top] += 1.0f;
    }
  }
  // Entries are parts per 10000 of the whole result plane, not of the ROI, so a small ROI gives a
  // small total. For example 1280 pixels in a 512 x 512 result give 48.8, stored as 49.
  const float area = (float)rw * (float)rh;
  for (int v = 0; v < 256; ++v) histogram[v] = (int32_t)(work[v] * 10000.0f / area + 0.5f);
}

void build(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table, uint8_t* dst, int32_t dst_pitch,
           ZRK_SIZE size, const ZRKCNN_FLAW_ROI* roi, int32_t histogram[256], int32_t scale,
           int32_t min_score, ZRKCNN_FLAW_HANDLE* h, const uint8_t* mask, int32_t mask_pitch) {
  const bool same = res->width == size.width && res->height == size.height;
  // A result that already has the image's size is labelled directly, whatever scale was passed.
  const int32_t f = same || scale < 1 ? 1 : scale;
  const ZRK_SIZE rs = {res->width, res->height};
  if (f == 1) {
    label_pixels(res, table, dst, dst_pitch, roi, 1, min_score, mask, mask_pitch, histogram);
    return;
  }
  const uint8_t* m = nullptr;
  if (mask) {
    // The mask is brought down to the result's size so that label_pixels can index it with the
    // same x and y. It needs its own buffer because reduced[0] receives the labels.
    ZRKCNN_FLAW_ResizeImage(mask, mask_pitch, size, h->reduced[1], rs.width, rs, h->resize_scratch,
                            h->threads, (ZRKTHREAD_HANDLE)h->pool);
    m = h->reduced[1];
  }
  // Only cells inside the ROI are written, so the rest of reduced[0] keeps earlier content and is
  // resized along with them; class_type clears the map outside the ROI or mask afterwards.
  label_pixels(res, table, h->reduced[0], rs.width, roi, f, min_score, m, rs.width, histogram);
  ZRKCNN_FLAW_ResizeImage(h->reduced[0], rs.width, rs, dst, dst_pitch, size, h->resize_scratch,
                          h->threads, (ZRKTHREAD_HANDLE)h->pool);
}

}  // namespace

extern "C" {

// A region that misses the image, or has no positive size, comes back as all zeros; callers detect
// that by testing for a width or height below 1.
void ZRKCNN_FLAW_ClipRoi(const ZRKCNN_FLAW_ROI* roi, int32_t width, int32_t height,
                         ZRKCNN_FLAW_ROI* out) {
  const ZRK_ROTATED_RECT image = {width / 2.0f, height / 2.0f, (float)width, (float)height, 0.0f};
  const ZRK_ROTATED_RECT r = {roi->x + roi->width / 2.0f, roi->y + roi->height / 2.0f,
                              (float)roi->width, (float)roi->height, 0.0f};
  float ratio = 0.0f;
  if (roi->width > 0 && roi->height > 0) zrkutil_rotated_rect_overlap(image, r, &ratio);
  // The negated comparison also sends a NaN ratio to the empty result.
  if (!(ratio >= 1.1920929e-7f)) {
    *out = {0, 0, 0, 0};
    return;
  }
  auto clamp = [](int64_t v, int32_t limit) {
    return (int32_t)std::min<int64_t>(std::max<int64_t>(v, 0), limit - 1);
  };
  const int32_t x0 = clamp(roi->x, width), y0 = clamp(roi->y, height);
  // The far corner is computed in 64 bits so that x + width cannot overflow. In a 640 wide image x
  // = -10 with width 50 gives corners 0 and 39, hence a width of 40.
  const int32_t x1 = clamp((int64_t)roi->x + roi->width - 1, width);
  const int32_t y1 = clamp((int64_t)roi->y + roi->height - 1, height);
  *out = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void ZRKCNN_FLAW_ResizeImage(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE dst_size, void* scratch, int32_t threads,
                             ZRKTHREAD_HANDLE pool) {
  // Equal sizes need no scratch memory, and threads and pool matter only to the SSE and AVX
  // routines.
  if (src_size.width == dst_size.width && src_size.height == dst_size.height) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, dst_size);
    return;
  }
  const uint32_t road = g_resize_road.get(choose_resize_road);
  if (road == kResizeAvx)
    zrkutil_resize_u8_avx_mt(src, src_pitch, src_size, dst, dst_pitch, dst_size, 2, scratch,
                             threads, pool);
  else if (road == kResizeSse)
    zrkutil_resize_u8_sse_mt(src, src_pitch, src_size, dst, dst_pitch, dst_size, 2, scratch,
                             threads, pool);
  else
    zrkutil_resize_u8(src, src_pitch, src_size, dst, dst_pitch, dst_size, 2, scratch);
}

int32_t ZRKCNN_FLAW_PrepareStage(ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace,
                                 int32_t* scale) {
  ZRKCNN_FLAW_RUNTIME* rt = (ZRKCNN_FLAW_RUNTIME*)h->runtime;
  rt_link(trace);
  ZRKCNN_FLAW_RT_KEY kind = {3, 0};
  int32_t r = ZRKCNN_FLAW_RuntimeGetConfig(rt, 1, &kind, sizeof(kind), trace);
  if (r != 0) return ZRKCNN_FLAW_ErrorFromRuntime(r);
  *scale = 1;
  // Only kind 0 receives the sampling keys; for other kinds the result is taken at scale 1.
  if (kind.value != 0) return 0;
  ZRKCNN_FLAW_RT_KEY_LIST list;
  memset(&list, 0, sizeof(list));
  list.count = 2;
  // Key 1 carries the sample interval and key 2 the run mode. The stride is read after the push so
  // that it belongs to these settings: an interval of 3 means a stride of 4.
  list.pairs[0] = {1, h->sample_interval};
  list.pairs[1] = {2, h->alg_run_mode};
  r = ZRKCNN_FLAW_RuntimeSetConfig(rt, 2, &list, sizeof(list), trace);
  if (r != 0) return ZRKCNN_FLAW_ErrorFromRuntime(r);
  *scale = rt->stride > 0 ? rt->stride : 1;
  return 0;
}

void ZRKCNN_FLAW_PutResult(const ZRKCNN_FLAW_STAGE_OUT* res, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE dst_size, int32_t scale, void* scratch, int32_t threads,
                           ZRKTHREAD_HANDLE pool) {
  const ZRK_SIZE rs = {res->width, res->height};
  if ((rs.width == dst_size.width && rs.height == dst_size.height) || scale == 1) {
    // At scale 1 the result is at least the image; a smaller one leaves the rest zero.
    const ZRK_SIZE c = {std::min(rs.width, dst_size.width), std::min(rs.height, dst_size.height)};
    zrkutil_copy_u8(res->data, res->pitch, dst, dst_pitch, c);
    return;
  }
  ZRKCNN_FLAW_ResizeImage(res->data, res->pitch, rs, dst, dst_pitch, dst_size, scratch, threads,
                          pool);
}

void ZRKCNN_FLAW_BuildClassMap(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKCNN_FLAW_ROI* roi,
                               int32_t histogram[256], int32_t scale, int32_t min_score,
                               ZRKCNN_FLAW_HANDLE* h) {
  build(res, table, dst, dst_pitch, size, roi, histogram, scale, min_score, h, nullptr, 0);
}

void ZRKCNN_FLAW_BuildClassMapMasked(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table,
                                     uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                     const ZRKCNN_FLAW_ROI* roi, int32_t histogram[256],
                                     int32_t scale, int32_t min_score, ZRKCNN_FLAW_HANDLE* h,
                                     const uint8_t* mask, int32_t mask_pitch) {
  build(res, table, dst, dst_pitch, size, roi, histogram, scale, min_score, h, mask, mask_pitch);
}

}  // extern "C"
