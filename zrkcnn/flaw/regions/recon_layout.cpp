// The patch-network stage's argument check, its host need (room for the
// patch network's second entry) and the patch network's device need.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"

using namespace zrkcnn_flaw;

// Validates the tile stack, then sizes memory from the three-entry table that stage_net_sizes
// fills. ReconLayout takes its block size from entry 1 and its instance size from entry 0, while
// ReconDeviceSize takes entry 2. Both pass identical arguments, which must stay in step for the
// sizes to describe one network. The marks written to step show how far a failed call got.
extern "C" int32_t ZRKCNN_FLAW_CheckReconArgs(const ZRKCNN_FLAW_IMG* tiles,
                                              const ZRKCNN_FLAW_STAGE_PARAM* param,
                                              const ZRKCNN_FLAW_BLOCK* block,
                                              const ZRKCNN_FLAW_IMG* out, const void* instance,
                                              int32_t** step) {
  if (!step_ok(step)) return FLAW_NULL;
  step_mark(step, 1800);
  // The device block may be null as long as the engine needs no context.
  if (tiles == nullptr || tiles->data == nullptr || param == nullptr || block == nullptr ||
      block->host == nullptr || (block->device == nullptr && engine()->needs_context) ||
      out == nullptr || out->data == nullptr || instance == nullptr || context_missing(param) ||
      param->model_a == nullptr)
    return FLAW_NULL;
  const ZRKCNN_FLAW_DIMS& d = tiles->dims;
  if (d.pitch < d.width) return FLAW_STRIDE;
  // param->border serves as the tile side here, so a value of 64 accepts only 64 by 64 tiles.
  if (d.height != param->border || d.width != param->border) return FLAW_SIZE;
  if (d.planes <= 0) return FLAW_SIZE;
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_ReconLayout(const ZRKCNN_FLAW_DIMS* tiles, uint64_t* block_size,
                                           uint64_t* instance_size,
                                           const ZRKCNN_FLAW_STAGE_PARAM* param,
                                           int32_t** step) {
  step_mark(step, 7620);
  if (tiles == nullptr || param == nullptr || block_size == nullptr || instance_size == nullptr)
    return FLAW_NULL;
  step_mark(step, 7621);
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_a, tiles->width, tiles->height, 1,
                                     tiles->planes, 0, tab);
  // The sizing error is passed on unchanged, and the outputs are not written.
  if (rc != 0) return rc;
  step_mark(step, 7622);
  // Evaluated left to right, so block_size may already be set when instance_size overflows.
  if (!size128(tab[1].size, block_size) || !size128(tab[0].size, instance_size))
    return FLAW_OVERFLOW;
  step_mark(step, 7623);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_ReconDeviceSize(const ZRKCNN_FLAW_DIMS* tiles, uint64_t* size,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               int32_t** step) {
  step_mark(step, 7660);
  if (tiles == nullptr || param == nullptr || size == nullptr) return FLAW_NULL;
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_a, tiles->width, tiles->height, 1,
                                     tiles->planes, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 7661);
  if (!size128(tab[2].size, size)) return FLAW_OVERFLOW;
  step_mark(step, 7662);
  return 0;
}
