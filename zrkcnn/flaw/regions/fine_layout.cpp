// The fine stage's argument check, its block (the decoded map, then room for
// the fine network's second entry) and the fine network's device need.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"

using namespace zrkcnn_flaw;

// The marks advance between groups of tests, so after a failure the step cell tells which group
// refused the call, even where groups share a return code.
extern "C" int32_t ZRKCNN_FLAW_CheckFineArgs(const ZRKCNN_FLAW_IMG* patch,
                                             const ZRKCNN_FLAW_DIMS* strip,
                                             const uint8_t* scratch,
                                             const ZRKCNN_FLAW_STAGE_PARAM* param,
                                             const void* instance, const ZRKCNN_FLAW_BLOCK* block,
                                             const ZRKCNN_FLAW_IMG* out, int32_t** step) {
  // The step cell is tested before the first mark because the marks below write through it.
  if (!step_ok(step)) return FLAW_NULL;
  step_mark(step, 4000);
  // Device memory may be null only for an engine that lays its own GPU context.
  if (patch == nullptr || patch->data == nullptr || strip == nullptr || scratch == nullptr ||
      param == nullptr || instance == nullptr || block == nullptr || block->host == nullptr ||
      (block->device == nullptr && engine()->needs_context) || out == nullptr)
    return FLAW_NULL;
  step_mark(step, 4003);
  if (out->data == nullptr || context_missing(param) || param->model_a == nullptr) return FLAW_NULL;
  step_mark(step, 4004);
  const ZRKCNN_FLAW_DIMS& d = patch->dims;
  if (d.pitch < d.width) return FLAW_STRIDE;
  step_mark(step, 4005);
  // With a border of 0 this also refuses a patch of zero height or width.
  if (param->border >= d.height || param->border >= d.width) return FLAW_SIZE;
  step_mark(step, 4006);
  if (d.planes != 1 && d.planes != 3) return FLAW_SIZE;
  return 0;
}

// The block is the byte map followed by the engine's second host entry; the instance memory is
// reported separately. Both sizes are stored only after every step has succeeded, so a failure
// leaves the caller's values as they were.
extern "C" int32_t ZRKCNN_FLAW_FineLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* patch,
                                          uint64_t* instance_size, uint64_t* block_size,
                                          const ZRKCNN_FLAW_STAGE_PARAM* param,
                                          uint8_t** fine_map, int32_t** step) {
  step_mark(step, 7600);
  if (patch == nullptr || param == nullptr || instance_size == nullptr || block_size == nullptr)
    return FLAW_NULL;
  // Negative sizes must be refused before the casts below, which would turn -1 into a huge
  // unsigned value. Two non-negative 32-bit factors can't overflow the 64-bit product.
  if (patch->width < 0 || patch->height < 0) return FLAW_OVERFLOW;
  step_mark(step, 7601);
  uint64_t map;
  // The map takes one byte per patch pixel: 100 x 50 is 5000 bytes, rounded up to 5120.
  if (!size128(uint64_t(patch->width) * uint64_t(patch->height), &map)) return FLAW_OVERFLOW;
  step_mark(step, 7690);
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_a, patch->width, patch->height,
                                     patch->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 7691);
  uint64_t inst, entry1, total;
  // Since the map size is already a multiple of 128, the second entry placed behind it keeps the
  // alignment of the block's base.
  if (!size128(tab[0].size, &inst) || !size128(tab[1].size, &entry1) ||
      !size_add(map, entry1, &total))
    return FLAW_OVERFLOW;
  step_mark(step, 7602);
  *instance_size = inst;
  *block_size = total;
  // The map sits at the very start of the block. In a sizing call with a null base the reported
  // map is null too.
  if (fine_map != nullptr) *fine_map = base;
  step_mark(step, 7603);
  return 0;
}

// Reports the third entry of the same engine query that the layout makes. The two requests have to
// stay identical, or the device memory would be sized for a different network setup than the host
// block.
extern "C" int32_t ZRKCNN_FLAW_FineDeviceSize(const ZRKCNN_FLAW_DIMS* patch,
                                              const ZRKCNN_FLAW_STAGE_PARAM* param,
                                              uint64_t* size, int32_t** step) {
  step_mark(step, 7640);
  if (patch == nullptr || param == nullptr || size == nullptr) return FLAW_NULL;
  step_mark(step, 7695);
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_a, patch->width, patch->height,
                                     patch->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 7696);
  if (!size128(tab[2].size, size)) return FLAW_OVERFLOW;
  // No work lies between these marks; a successful call leaves 7642 in the step cell.
  step_mark(step, 7697);
  step_mark(step, 7641);
  step_mark(step, 7642);
  return 0;
}
