// The region stage's argument check, its block and the coarse network's
// device need.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"

using namespace zrkcnn_flaw;

// Guards and sizes the region stage. The argument check tests pointers first, then strip geometry
// and parameters, and returns a code at the first failure. The layout packs the host buffers and
// one engine entry into a single block; it yields sizes when called without a base address and
// also pointers when given one. The layout and the device query issue the same engine request for
// model_b with the strip's dimensions, so their figures belong together: the first two entries are
// used by the layout, the third by the device query.
extern "C" int32_t ZRKCNN_FLAW_CheckRegionArgs(const ZRKCNN_FLAW_IMG* strip,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               const ZRKCNN_FLAW_BLOCK* block,
                                               const ZRKCNN_FLAW_PATCHES* patches,
                                               const void* instance, int32_t** step) {
  if (!step_ok(step)) return FLAW_NULL;
  step_mark(step, 1600);
  // Order matters within this condition: param is tested before context_missing reads through it,
  // and block before its host and device members.
  if (strip == nullptr || strip->data == nullptr || param == nullptr ||
      param->model_b == nullptr || context_missing(param) || block == nullptr ||
      block->host == nullptr || (block->device == nullptr && engine()->needs_context) ||
      patches == nullptr || instance == nullptr || patches->flags == nullptr ||
      patches->widths == nullptr || patches->heights == nullptr || patches->angles == nullptr ||
      patches->centres == nullptr || patches->pixels == nullptr)
    return FLAW_NULL;
  step_mark(step, 1603);
  const ZRKCNN_FLAW_DIMS& d = strip->dims;
  if (d.pitch < d.width) return FLAW_STRIDE;
  step_mark(step, 1604);
  if (param->border <= 0 || param->stride <= 0) return FLAW_PARAM;
  step_mark(step, 1605);
  // The border must be strictly smaller than both sides: with height 16, a border of 16 is refused
  // and 15 passes.
  if (param->border >= d.height || param->border >= d.width) return FLAW_SIZE;
  step_mark(step, 1606);
  if (d.planes != 1 && d.planes != 3) return FLAW_SIZE;
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_RegionLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                            const ZRKCNN_FLAW_STAGE_PARAM* param,
                                            uint64_t* instance_size, uint64_t* block_size,
                                            ZRKCNN_FLAW_REGION_BUFS* bufs, int32_t** step) {
  step_mark(step, 7100);
  if (strip == nullptr || param == nullptr || instance_size == nullptr || block_size == nullptr)
    return FLAW_NULL;
  if (strip->width < 0 || strip->height < 0) return FLAW_OVERFLOW;
  // Negative sizes are gone by now; cast to unsigned they would turn into huge values.
  const uint64_t w = uint64_t(strip->width), h = uint64_t(strip->height);
  // Odd sides round down, so a 5 x 4 strip gets 2 x 2 half-size maps and a 16-byte point queue.
  const uint64_t wh = w >> 1, hh = h >> 1;
  step_mark(step, 7101);
  // Parts in address order: crop scratch, point queue, regions, boxes, coarse
  // map, label map, candidate map, boundary points.
  const uint64_t parts[8] = {w * h,
                             wh * hh * 4,
                             ZRKCNN_FLAW_MAX_REGIONS * sizeof(ZRKCNN_FLAW_REGION),
                             ZRKCNN_FLAW_MAX_REGIONS * sizeof(ZRKCNN_FLAW_BOX),
                             wh * hh,
                             wh * hh * 2,
                             wh * hh * 2,
                             ZRKCNN_FLAW_BOUNDARY_BYTES};
  uint64_t at[8], total = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t r;
    // The offset is taken before the part is added, and parts are rounded up to 128, so offsets
    // stay multiples of 128. A 100 x 50 strip needs 5000 bytes of crop scratch, rounded to 5120,
    // which puts the point queue at 5120.
    at[i] = total;
    if (!size128(parts[i], &r) || !size_add(total, r, &total)) return FLAW_OVERFLOW;
  }
  step_mark(step, 7104);
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_b, strip->width, strip->height,
                                     strip->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 7105);
  uint64_t inst, entry1;
  // The engine's second entry joins the block behind the eight parts, while its first is reported
  // apart as the instance size.
  if (!size128(tab[0].size, &inst) || !size128(tab[1].size, &entry1) ||
      !size_add(total, entry1, &total))
    return FLAW_OVERFLOW;
  // Both sizes are stored after the last check that can fail, so an error leaves the caller's
  // values untouched.
  step_mark(step, 7102);
  *instance_size = inst;
  *block_size = total;
  if (bufs != nullptr && base != nullptr) {
    bufs->crop_scratch = base + at[0];
    // This is the plain w * h, not the rounded size that the next offset is based on.
    bufs->crop_bytes = parts[0];
    bufs->point_queue = reinterpret_cast<ZRKCNN_FLAW_PT16*>(base + at[1]);
    bufs->regions = reinterpret_cast<ZRKCNN_FLAW_REGION*>(base + at[2]);
    bufs->boxes = reinterpret_cast<ZRKCNN_FLAW_BOX*>(base + at[3]);
    bufs->coarse_map = base + at[4];
    bufs->label_map = reinterpret_cast<uint16_t*>(base + at[5]);
    bufs->candidate_map = base + at[6];
    bufs->boundary = reinterpret_cast<ZRKCNN_FLAW_PT16*>(base + at[7]);
  }
  step_mark(step, 7103);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_CoarseDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                                const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                uint64_t* size, int32_t** step) {
  step_mark(step, 7200);
  if (strip == nullptr || param == nullptr || size == nullptr) return FLAW_NULL;
  step_mark(step, 7203);
  ZRKCNN_FLAW_MEM_TAB tab[3];
  step_mark(step, 7204);
  const int32_t rc = stage_net_sizes(param, param->model_b, strip->width, strip->height,
                                     strip->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 7205);
  // size128 stores nothing on overflow, so the caller's size changes only on success.
  if (!size128(tab[2].size, size)) return FLAW_OVERFLOW;
  step_mark(step, 7201);
  step_mark(step, 7202);
  return 0;
}
