/*
 * Locates the grid of a finder triple from a single image plane. The driver checks its arguments,
 * lays out the work block, passes a job record to the shared triple routine and turns the returned
 * quad into the caller's outputs. The work block has to be sized beforehand for the same width and
 * height.
 */
#include "codereader/qr/qr_grid_family2.h"

#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_grid_triple_core.h"

int32_t qr_check_locate_args_b(const QrLocateImageB* image, const QrFinderCenter* finders,
                               const QrRandomState* rng, const QrSamplingGrid* grid,
                               const QrLocateOutputB* out, const void* work,
                               CodeRecgTraceWord* trace) {
  // Folding the grid tests into one flag lets a null grid be reported together with the other null
  // arguments.
  bool cells = grid != nullptr && grid->function_mask != nullptr;
  if (grid != nullptr)
    for (const QrRegionTransform* c : grid->cells) cells = cells && c != nullptr;
  if (image == nullptr || image->plane == nullptr || finders == nullptr || rng == nullptr ||
      !cells || out == nullptr || out->corners == nullptr || out->fit == nullptr ||
      work == nullptr || trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 137002);
  if (image->stride < image->width) return CR_ERR_BELOW_MIN;
  code2d_trace(trace, 137003);
  if (image->mode > 2 || image->mode < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 137004);
  for (int i = 0; i < 3; ++i)
    if (finders[i].y < 0 || finders[i].x < 0 ||
        int64_t{finders[i].y} >= 4 * int64_t{image->height} ||
        int64_t{finders[i].x} >= 4 * int64_t{image->width})
      return CR_ERR_IMAGE_SIZE;
  code2d_trace(trace, 137006);
  for (int i = 0; i < 3; ++i) {
    if (finders[i].count < 1) return CR_ERR_PARAM;
    if (finders[i].points == nullptr) return CR_ERR_NULL;
  }
  code2d_trace(trace, 137010);
  return 0;
}

int32_t qr_match_timing_b(const QrFinder* finder, const QrHomography* map,
                          const QrVersionImage* image) {
  return qr_read_version_info(finder, map, image);
}

void code2d_cross_b(Code2dPoint a, Code2dPoint b, Code2dPoint c, int64_t* out) {
  *out = 0;
  *out = code2d_cross(a, b, c);
}

void code2d_dist2_b(Code2dPoint a, Code2dPoint b, int64_t* out) {
  *out = 0;
  *out = code2d_dist2(a, b);
}

int32_t qr_locate_grid_b(const QrLocateImageB* image, QrFinderCenter finders[3],
                         QrRandomState* rng, QrSamplingGrid* grid, const QrLocateOutputB* out,
                         uint8_t* work, int64_t work_size, CodeRecgTraceWord* trace) {
  const int32_t check = qr_check_locate_args_b(image, finders, rng, grid, out, work, trace);
  if (check != 0) return check;
  const int32_t w = image->width, h = image->height;
  QrLocateWork lw;
  const int32_t begin = qr_locate_begin(w, h, grid, work, work_size, &lw);
  // Only 1 means the layout is ready; any other value is returned as the final result.
  if (begin != 1) return begin;
  QrHomography map{};
  QrTripleJob job{};
  job.image = nullptr;
  job.plane = {image->plane, image->stride, w, h};
  // The job points at a local map, so it must not outlive this call.
  job.map_ptr = &map;
  job.mirror = image->mode;
  job.second = true;
  Code2dPoint p[5] = {};
  const int32_t r = qr_locate_triple(&job, finders, rng, grid, &lw, p, nullptr);
  // Here the outputs stay unwritten, whereas -2 below still delivers the corners and marks the
  // grid. Both return 0, so a caller has to read grid->status.
  if (r == -1) {
    grid->status = -1;
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    out->fit[i] = p[i];
    // The shift rounds down: 403 quarter pixels become pixel 100. The fifth point of p is not
    // passed on.
    out->corners[i] = {p[i].x >> 2, p[i].y >> 2};
  }
  if (r == -2) grid->status = -1;
  return 0;
}

int32_t qr_locate_grid_b_mem_size(Code2dSize size, int64_t* bytes) {
  // qr_get_mem_size_b takes a null bytes as a request to store no size and can still return 0, so
  // null is refused here.
  if (bytes == nullptr) return CR_ERR_NULL;
  return qr_get_mem_size_b(size, bytes, nullptr, nullptr);
}
