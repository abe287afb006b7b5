// The patch driver (kind 2): the patch network over the strip's patches in
// batches of 512, each patch's difference map written out in patch order.
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/regions/stage_request.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

// Kind 2 does its own argument checks because driver_check has no branch for that kind and would
// refuse it. After them, PatchStageLayout turns the host block into two batch buffers and the
// network's work area, and RunPatchBatches fills result->data and result->dims.
extern "C" int32_t ZRKCNN_FLAW_PatchDriver(const ZRKCNN_FLAW_IMG* batch,
                                           const ZRKCNN_FLAW_STAGE_PARAM* param,
                                           const ZRKCNN_FLAW_BLOCK* work,
                                           ZRKCNN_FLAW_STAGE_RESULT* result,
                                           const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step) {
  step_mark(step, 1300);
  if (batch == nullptr || batch->data == nullptr || param == nullptr || work == nullptr ||
      work->host == nullptr || result == nullptr || result->data == nullptr || nets == nullptr ||
      nets->a == nullptr || param->model_a == nullptr)
    return FLAW_NULL;
  // A null device block is an error only when the run may leave the host and the engine reports
  // that it needs a context.
  if (param->host_only == 0 &&
      (context_missing(param) || (work->device == nullptr && engine()->needs_context)))
    return FLAW_NULL;
  const ZRKCNN_FLAW_DIMS& d = batch->dims;
  // Patches are square with side border, because both batch buffers are sized from border alone.
  if (d.width != d.height || d.width != param->border || d.planes < 1) return FLAW_SIZE;
  if (d.pitch < d.width) return FLAW_STRIDE;
  step_mark(step, 3000);
  ZRKCNN_FLAW_PATCH_LAYOUT layout;
  uint64_t host[4];
  int32_t rc = ZRKCNN_FLAW_PatchStageLayout(work->host, param, &layout, host, step);
  if (rc != 0) return rc;
  step_mark(step, 3001);
  step_mark(step, 3002);
  rc = ZRKCNN_FLAW_RunPatchBatches(batch, d.width, param, &layout, work->device, result->data,
                                   &result->dims, nets->a, step);
  if (rc != 0) return rc;
  step_mark(step, 3003);
  return 0;
}

// Full batches are read in place from the caller's data and written straight to dst. A remainder
// goes through batch0 and batch1 instead, so dst receives exactly one map per real patch.
extern "C" int32_t ZRKCNN_FLAW_RunPatchBatches(const ZRKCNN_FLAW_IMG* batch, int32_t patch,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               const ZRKCNN_FLAW_PATCH_LAYOUT* layout,
                                               uint8_t* device, uint8_t* dst,
                                               ZRKCNN_FLAW_DIMS* size, void* net,
                                               int32_t** step) {
  step_mark(step, 3100);
  if (batch == nullptr || batch->data == nullptr || param == nullptr || layout == nullptr ||
      layout->batch0 == nullptr || dst == nullptr || size == nullptr)
    return FLAW_NULL;
  const int32_t T = patch;
  if (batch->dims.height != param->border || batch->dims.height != T || batch->dims.width != T)
    return FLAW_GENERIC;
  const int64_t tile = int64_t(T) * T, n = batch->dims.planes;
  const int32_t full = ZRKCNN_FLAW_PATCH_BATCH;
  step_mark(step, 3101);
  // Full batches never touch batch0, so the slots behind the remainder's patches are still zero
  // when the last batch runs.
  std::memset(layout->batch0, 0, size_t(tile * full));
  step_mark(step, 3102);
  const ZRKCNN_FLAW_BLOCK work = {layout->net_work, device};
  // This size is reported unchanged when there are no patches; otherwise each batch replaces it
  // with the size the network returned.
  ZRKCNN_FLAW_DIMS map = {T, T, T, 0};
  uint8_t* cursor = dst;
  int64_t done = 0;
  int32_t rc = 0;
  // With 1200 patches this runs at done = 0 and 512 and leaves 176. An exact multiple of 512
  // leaves nothing for the block below.
  for (; n - done >= full; done += full) {
    const ZRKCNN_FLAW_IMG in = {batch->data + done * tile, {T, T, T, full}};
    ZRKCNN_FLAW_IMG out = {cursor, {}};
    rc = ZRKCNN_FLAW_PatchBatch(&in, param, &work, &out, net, step);
    if (rc != 0) return rc;
    map = out.dims;
    // The step follows the map size just returned, not the patch size, so the maps stay packed if
    // the two differ.
    cursor += int64_t(map.height) * map.width * full;
  }
  step_mark(step, 3103);
  const int64_t r = n - done;
  if (r > 0) {
    // The last patches in a zeroed batch; only their maps are copied out.
    std::memcpy(layout->batch0, batch->data + done * tile, size_t(r * tile));
    // The plane count stays at 512 even for a short remainder, so each call sees the same batch
    // shape.
    const ZRKCNN_FLAW_IMG in = {layout->batch0, {T, T, T, full}};
    ZRKCNN_FLAW_IMG out = {layout->batch1, {}};
    step_mark(step, 3104);
    rc = ZRKCNN_FLAW_PatchBatch(&in, param, &work, &out, net, step);
    if (rc != 0) return rc;
    map = out.dims;
    std::memcpy(cursor, layout->batch1, size_t(r * map.height * map.width));
  }
  // The plane count reported is n, the real patches, without the zero filling: 1200 patches give
  // 1200 maps, not 1536.
  step_mark(step, 3105);
  *size = ZRKCNN_FLAW_DIMS{map.width, map.height, map.width, int32_t(n)};
  return 0;
}

// Runs one batch of 512. Both sizing calls come before ReconDiff, so a batch they reject returns
// its code before the network is run.
extern "C" int32_t ZRKCNN_FLAW_PatchBatch(const ZRKCNN_FLAW_IMG* batch,
                                          const ZRKCNN_FLAW_STAGE_PARAM* param,
                                          const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_IMG* result,
                                          void* net, int32_t** step) {
  int32_t rc = ZRKCNN_FLAW_CheckReconArgs(batch, param, work, result, net, step);
  if (rc != 0) return rc;
  step_mark(step, 3800);
  uint64_t block = 0, inst = 0, device = 0;
  step_mark(step, 3801);
  rc = ZRKCNN_FLAW_ReconLayout(&batch->dims, &block, &inst, param, step);
  if (rc != 0) return rc;
  step_mark(step, 3802);
  rc = ZRKCNN_FLAW_ReconDeviceSize(&batch->dims, &device, param, step);
  if (rc != 0) return rc;
  step_mark(step, 3803);
  const ZRKCNN_FLAW_RECON_REQ req = {0, net};
  step_mark(step, 3804);
  rc = ZRKCNN_FLAW_ReconDiff(batch, &req, result, step);
  if (rc != 0) return rc;
  step_mark(step, 3805);
  step_mark(step, 3806);
  return 0;
}
