// The stage layouts of the strip and patch stages, and the work and device
// needs the memory plan asks of them. One routine carves and sizes, so the
// plan and the drivers cannot disagree.
#include <algorithm>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/stages/stage_trace.h"

using namespace zrkcnn_flaw;

namespace {

// One 32-bit value for each patch, so 4096 bytes hold 1024 entries. The list of centres takes two
// of these blocks.
constexpr uint64_t kList = ZRKCNN_FLAW_MAX_PATCHES * sizeof(int32_t);  // 4096

// Tests only the models that the kind will run. An unknown kind counts as missing models, so
// check_sizing answers it with FLAW_NULL.
bool models_present(const ZRKCNN_FLAW_STAGE_PARAM* p) {
  switch (p->tm) {
    case 0:
    case 1:
      return p->model_a != nullptr && p->model_b != nullptr;
    case 2:
      return p->model_a != nullptr;
    case 3:
      return p->model_c != nullptr;
    case 4:
      return p->model_d != nullptr;
    default:
      return false;
  }
}

// The sizings' common check of the strip and the parameters.
int32_t check_sizing(const ZRKCNN_FLAW_DIMS* strip, const ZRKCNN_FLAW_STAGE_PARAM* p,
                     const void* out) {
  if (strip == nullptr || p == nullptr || out == nullptr) return FLAW_NULL;
  if (strip->pitch < strip->width) return FLAW_STRIDE;
  if (p->border >= strip->width || p->border >= strip->height) return FLAW_SIZE;
  if (strip->planes != 1 && strip->planes != 3) return FLAW_SIZE;
  if (!models_present(p) || context_missing(p)) return FLAW_NULL;
  return 0;
}

// Walks parts in address order; false once the total leaves 63 bits.
struct Carver {
  // With a null base the carver only adds up sizes and each take returns null. That is how the
  // memory plan and the drivers share the same code.
  uint8_t* base;
  uint64_t total = 0;
  // Once false it stays false, so callers can take all their parts and test it a single time at
  // the end.
  bool ok = true;
  uint8_t* take(uint64_t bytes) {
    uint64_t r = 0;
    // The start of this part is saved before the total moves on. The total grows by the size that
    // size128 hands back, not by the size requested.
    const uint64_t at = total;
    ok = ok && size128(bytes, &r) && size_add(total, r, &total);
    return base != nullptr && ok ? base + at : nullptr;
  }
};

}  // namespace

// Called with a null base by StripStageSize and with the real host block by the drivers. The order
// of the takes is the memory layout, so any change here alters the planned size and the pointers
// together.
extern "C" int32_t ZRKCNN_FLAW_StripStageLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                                const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                ZRKCNN_FLAW_STRIP_LAYOUT* layout,
                                                uint64_t host[4], int32_t** step) {
  step_mark(step, 7520);
  if (strip == nullptr || param == nullptr || layout == nullptr || host == nullptr)
    return FLAW_NULL;
  // Negative sizes would turn into huge unsigned values in the product below. Two non-negative
  // 32-bit sizes, in contrast, always fit in 64 bits when multiplied.
  if (strip->width < 0 || strip->height < 0 || strip->planes < 0) return FLAW_OVERFLOW;
  *layout = ZRKCNN_FLAW_STRIP_LAYOUT{};
  for (int i = 0; i < 4; ++i) host[i] = 0;
  const uint64_t wh = uint64_t(strip->width) * uint64_t(strip->height);
  Carver c{base};
  uint64_t inst = 0, need = 0;
  int32_t rc = 0;
  if (param->tm == 0 || param->tm == 1) {
    step_mark(step, 7521);
    uint64_t fine = 0, coarse = 0, inst_b = 0;
    // The null base asks for sizes only. The network's memory is taken at the end, when the larger
    // of the two needs is known.
    rc = ZRKCNN_FLAW_FineLayout(nullptr, strip, &inst, &fine, param, nullptr, step);
    if (rc != 0) return rc;
    rc = ZRKCNN_FLAW_RegionLayout(nullptr, strip, param, &inst_b, &coarse, nullptr, step);
    if (rc != 0) return rc;
    // The host slots follow the order of the networks: 0 and 1 for the fine and coarse ones, 2 for
    // the feature network and 3 for the map network.
    host[0] = inst, host[1] = inst_b;
    step_mark(step, 7522);
    layout->flags = reinterpret_cast<int32_t*>(c.take(kList));
    layout->enlarge = c.take(wh);
    layout->angles = reinterpret_cast<int32_t*>(c.take(kList));
    layout->centres = reinterpret_cast<ZRK_POINT*>(c.take(2 * kList));
    layout->heights = reinterpret_cast<int32_t*>(c.take(kList));
    layout->widths = reinterpret_cast<int32_t*>(c.take(kList));
    // Room for two full strips of region pixels: 1000 x 600 with three planes gives 3600000 bytes.
    // CoarseFineStage takes its end pointer from this same number.
    layout->pixel_bytes = 2 * uint64_t(strip->planes) * wh;
    layout->pixels = c.take(layout->pixel_bytes);
    layout->fine_map = c.take(wh);
    step_mark(step, 7523);
    // The coarse pass has finished before the first fine pass starts, so both can use one area of
    // the larger size.
    need = std::max(fine, coarse);
    step_mark(step, 7524);
  } else if (param->tm == 3) {
    step_mark(step, 7525);
    // Negative grid sizes count as zero, which makes the reserved area empty instead of enormous.
    const uint64_t gh = uint64_t(std::max(param->desc.gh, 0));
    const uint64_t gw = uint64_t(std::max(param->desc.gw, 0));
    uint64_t reserved = 0;
    if (!size_mul(gh * gw, uint64_t(std::max(param->cln - 1, 0)), &reserved)) return FLAW_OVERFLOW;
    // This take moves net_work up by the reserved area, so the sizing and the driver must both
    // pass through it.
    c.take(reserved);
    rc = ZRKCNN_FLAW_SimilarityLayout(nullptr, strip, param, &inst, &need, nullptr, step);
    if (rc != 0) return rc;
    host[2] = inst;
    step_mark(step, 7526);
  } else if (param->tm == 4) {
    rc = ZRKCNN_FLAW_MapLayout(nullptr, strip, param, &inst, &need, nullptr, step);
    if (rc != 0) return rc;
    host[3] = inst;
    step_mark(step, 7526);
  } else {
    return FLAW_GENERIC;
  }
  layout->net_work = c.take(need);
  layout->net_work_bytes = need;
  // A single test covers all the takes above, and total is set only when each of them succeeded.
  if (!c.ok) return FLAW_OVERFLOW;
  layout->total = c.total;
  return 0;
}

// Places batch0, batch1 and the network's work area in that order. With a border of 64, each batch
// buffer takes 2097152 bytes and net_work starts at 4194304.
extern "C" int32_t ZRKCNN_FLAW_PatchStageLayout(uint8_t* base,
                                                const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                ZRKCNN_FLAW_PATCH_LAYOUT* layout,
                                                uint64_t host[4], int32_t** step) {
  step_mark(step, 7540);
  if (param == nullptr || layout == nullptr || host == nullptr) return FLAW_NULL;
  const int32_t t = param->border;
  if (t <= 0) return FLAW_SIZE;
  // The network is sized for a full batch whatever the number of patches, because RunPatchBatches
  // fills up its last batch to 512.
  const ZRKCNN_FLAW_DIMS tiles = {t, t, t, ZRKCNN_FLAW_PATCH_BATCH};
  uint64_t entry1 = 0, inst = 0;
  const int32_t rc = ZRKCNN_FLAW_ReconLayout(&tiles, &entry1, &inst, param, step);
  if (rc != 0) return rc;
  step_mark(step, 7541);
  for (int i = 0; i < 4; ++i) host[i] = 0;
  host[0] = inst;
  // Both batch buffers are exactly ps^2 x 512 bytes, one right after the other.
  const uint64_t batch = uint64_t(t) * uint64_t(t) * ZRKCNN_FLAW_PATCH_BATCH;
  uint64_t total = 0;
  if (!size_add(batch, batch, &total) || !size_add(total, entry1, &total)) return FLAW_OVERFLOW;
  layout->batch0 = base;
  // A null base yields null pointers, so a sizing call gets only the total and the host sizes.
  layout->batch1 = base != nullptr ? base + batch : nullptr;
  layout->net_work = base != nullptr ? base + 2 * batch : nullptr;
  layout->total = total;
  step_mark(step, 7542);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_StripStageSize(const ZRKCNN_FLAW_DIMS* strip,
                                              const ZRKCNN_FLAW_STAGE_PARAM* param,
                                              uint64_t* need, uint64_t host[4],
                                              const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  step_mark(step, 6500);
  int32_t rc = check_sizing(strip, param, need);
  // An error from the common check takes precedence over a null host array.
  if (rc != 0 || host == nullptr) return rc != 0 ? rc : FLAW_NULL;
  step_mark(step, 6503);
  step_mark(step, param->tm <= 1 ? 6504 : param->tm == 3 ? 6505 : 6506);
  ZRKCNN_FLAW_STRIP_LAYOUT layout;
  rc = ZRKCNN_FLAW_StripStageLayout(nullptr, strip, param, &layout, host, step);
  if (rc != 0) return rc;
  step_mark(step, 6506);
  step_mark(step, 6507);
  *need = layout.total;
  step_mark(step, 6508);
  step_mark(step, 6501);
  step_mark(step, 6502);
  return 0;
}

// The strip is checked but does not affect the result: the need depends on border and the fixed
// batch size, not on how many patches the strip yields.
extern "C" int32_t ZRKCNN_FLAW_PatchStageSize(const ZRKCNN_FLAW_DIMS* strip,
                                              const ZRKCNN_FLAW_STAGE_PARAM* param,
                                              uint64_t* need, uint64_t host[4],
                                              const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  step_mark(step, 6600);
  int32_t rc = check_sizing(strip, param, need);
  if (rc != 0 || host == nullptr) return rc != 0 ? rc : FLAW_NULL;
  step_mark(step, 6601);
  ZRKCNN_FLAW_PATCH_LAYOUT layout;
  rc = ZRKCNN_FLAW_PatchStageLayout(nullptr, param, &layout, host, step);
  if (rc != 0) return rc;
  *need = layout.total;
  step_mark(step, 6602);
  return 0;
}

// Segmentation reports the larger of its fine and coarse needs. For kinds 3 and 4 the second value
// stays zero, so the maximum is simply their own need.
extern "C" int32_t ZRKCNN_FLAW_StripDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               uint64_t* need, const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  step_mark(step, 6700);
  int32_t rc = check_sizing(strip, param, need);
  if (rc != 0) return rc;
  step_mark(step, 6703);
  uint64_t a = 0, b = 0;
  if (param->tm == 0 || param->tm == 1) {
    if (param->tm == 1) step_mark(step, 6704);
    rc = ZRKCNN_FLAW_FineDeviceSize(strip, param, &a, step);
    // The coarse size is asked for only if the fine one succeeded, so the first error code is the
    // one returned.
    if (rc == 0) rc = ZRKCNN_FLAW_CoarseDeviceSize(strip, param, &b, step);
  } else if (param->tm == 3) {
    step_mark(step, 6705);
    rc = ZRKCNN_FLAW_SimilarityDeviceSize(strip, param, &a, step);
  } else if (param->tm == 4) {
    step_mark(step, 6705);
    rc = ZRKCNN_FLAW_MapDeviceSize(strip, param, &a, step);
  } else {
    rc = FLAW_GENERIC;
  }
  if (rc != 0) return rc;
  step_mark(step, 6706);
  step_mark(step, 6707);
  *need = std::max(a, b);
  step_mark(step, 6708);
  step_mark(step, 6701);
  step_mark(step, 6702);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_PatchDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               uint64_t* need, const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  step_mark(step, 6800);
  int32_t rc = check_sizing(strip, param, need);
  if (rc != 0) return rc;
  step_mark(step, 6801);
  // As in PatchStageLayout, the shape is a full batch of square patches, so host and device needs
  // are planned for the same batch.
  const ZRKCNN_FLAW_DIMS tiles = {param->border, param->border, param->border,
                                  ZRKCNN_FLAW_PATCH_BATCH};
  rc = ZRKCNN_FLAW_ReconDeviceSize(&tiles, need, param, step);
  if (rc != 0) return rc;
  step_mark(step, 6802);
  return 0;
}
