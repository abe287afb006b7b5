// Work of the QR grid stage: one plan walked by the size query (measuring)
// and by the layout (carving), so that the two cannot disagree.
#include <stddef.h>

#include <algorithm>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_hull.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_region_analysis.h"
#include "grading/analysis/symverify_regions.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/qr/symverify_qr_stage.h"
#include "support/zrk_status.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;
using symverify_plan::r128;

// Each value is a multiple of 128, so these blocks need no further rounding to keep the next one
// aligned. At version 10, n is 57: the sampler's (n + 8)^2 bytes come to 65 * 65 = 4225 and its n
// x n int32 matrix to 57 * 57 * 4 = 12996, which fit 4736 and 14464.
enum : uint64_t {
  kDecoderBytes = 51200,
  kRegionRecordBytes = 1920,
  kSampleBytes = 4736,
  kModuleBytes = 14464,
  kGfExpBytes = 512,
  kGfLogBytes = 256,
  kElementBytes = 128,
};

// These entries all receive the same address. A step must be finished with what it keeps in one of
// them before another is written, so add an entry here only if its contents need not outlive the
// step that uses it.
const int32_t kSharedEntries[] = {
    ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH, ZRKSYMBOLVERIFY_QRW_REGION_WORK, ZRKSYMBOLVERIFY_QRW_FIT_WORK,
    ZRKSYMBOLVERIFY_QRW_SCRATCH_A,     ZRKSYMBOLVERIFY_QRW_SCRATCH_B,   ZRKSYMBOLVERIFY_QRW_OPEN_WORK,
    ZRKSYMBOLVERIFY_QRW_RECT_SCRATCH,  ZRKSYMBOLVERIFY_QRW_SCRATCH_C,
};

// The largest scratch any step of the stage asks for at one time.
uint64_t shared_size(ZRK_SIZE size) {
  const uint64_t plane = r128(count(size.width), count(size.height));
  uint64_t v = 0, best = 0;
  symverify_fit_mem_size(ZRKSYMBOLVERIFY_QR_PAIRS, &v);
  best = std::max(best, v);
  symverify_region_mem_size(size, &v);
  best = std::max(best, v);
  best = std::max(best, r128(count(size.width) * 2, count(size.height)));
  symverify_hull_work_size(size, &v);
  best = std::max(best, v);
  // The 3 x 3 opening erodes into one plane and dilates from it.
  best = std::max(best, plane);
  symverify_label_buf_size(size, 8, &v);
  best = std::max(best, r128(v));
  symverify_region_analysis_mem_size(size, &v);
  best = std::max(best, r128(v));
  // Cleared so that a query which does not write v cannot pass on the previous step's size.
  v = 0;
  // Asked for the largest version because the size query knows only the image size, not the
  // symbol.
  symverify_qr_mem_size(ZRKSYMBOLVERIFY_QR_MAX_VERSION, &v);
  best = std::max(best, r128(v));
  return best;
}

// Walks the blocks in their fixed order; work may be null (measure only).
int32_t plan(ZRK_SIZE size, ZRKSYMBOLVERIFY_QR_STAGE_WORK* work, void* base, uint64_t* total) {
  Carver c(base);
  // Stands in for the entry table when measuring, so that both modes run the same takes without a
  // branch at each one.
  uint8_t* scratch[ZRKSYMBOLVERIFY_QR_STAGE_ENTRIES] = {};
  uint8_t** slot = work != nullptr ? work->entry : scratch;
  // The per-side lists follow the longer side: a 640 x 480 and a 480 x 640 image both give m = 640
  // and 5120 bytes of runs.
  const uint64_t m = count(std::max(size.width, size.height));
  const uint64_t p = r128(count(size.width), count(size.height));
  if (work != nullptr) {
    work->max_side = std::max(size.width, size.height);
    work->shared_bytes = 0;
  }

  slot[ZRKSYMBOLVERIFY_QRW_RUNS] = c.take(8 * m);
  slot[ZRKSYMBOLVERIFY_QRW_CANDIDATES] = c.take(16 * m);
  slot[ZRKSYMBOLVERIFY_QRW_WIDTHS] = c.take(8 * m);
  slot[ZRKSYMBOLVERIFY_QRW_CENTRES] = c.take(16 * m);
  slot[ZRKSYMBOLVERIFY_QRW_INVERTED] = c.take(p);
  slot[ZRKSYMBOLVERIFY_QRW_OPENED] = c.take(p);

  uint64_t labels = 0, boundary = 0;
  // A failure here returns with *total unwritten and shared_bytes still 0.
  int32_t st = symverify_label_mem_size(size, 8, &labels);
  if (st == ZRK_OK) st = symverify_boundary_buf_size(size, &boundary);
  if (st != ZRK_OK) return st;
  slot[ZRKSYMBOLVERIFY_QRW_LABELS] = c.take(labels);
  slot[ZRKSYMBOLVERIFY_QRW_BOUNDARY] = c.take(boundary);
  slot[ZRKSYMBOLVERIFY_QRW_DECODER] = c.take(kDecoderBytes);
  slot[ZRKSYMBOLVERIFY_QRW_REGIONS] = c.take(kRegionRecordBytes);
  // Dropping this take would move every later block and change the total.
  c.take(p);  // reserved block, no entry
  slot[ZRKSYMBOLVERIFY_QRW_FUNCTION] = c.take(p);
  slot[ZRKSYMBOLVERIFY_QRW_REFERENCE] = c.take(p);
  slot[ZRKSYMBOLVERIFY_QRW_PACKED] = c.take(r128(4 * count(size.width), count(size.height)));
  slot[ZRKSYMBOLVERIFY_QRW_SAMPLES] = c.take(kSampleBytes);
  slot[ZRKSYMBOLVERIFY_QRW_MODULES] = c.take(kModuleBytes);
  slot[ZRKSYMBOLVERIFY_QRW_GF_EXP] = c.take(kGfExpBytes);
  slot[ZRKSYMBOLVERIFY_QRW_GF_LOG] = c.take(kGfLogBytes);
  slot[ZRKSYMBOLVERIFY_QRW_ELEMENT] = c.take(kElementBytes);
  uint64_t list = 0;
  symverify_label_list_size(size, &list);
  slot[ZRKSYMBOLVERIFY_QRW_BLOB_LIST] = c.take(list);

  // One block of the largest need replaces a separate block for each shared entry; its size is
  // recorded for the steps that are handed it.
  const uint64_t shared = shared_size(size);
  uint8_t* block = c.take(shared);
  for (int32_t e : kSharedEntries) slot[e] = block;

  if (work != nullptr) work->shared_bytes = shared;
  *total = c.used();
  // A used size of UINT64_MAX stands for overflow. *total has been written by then, so the caller
  // must test the status before using it.
  return c.used() == UINT64_MAX ? ZRK_ERR_OVERFLOW : ZRK_OK;
}

}  // namespace

extern "C" int32_t symverify_qr_stage_mem_size(ZRK_SIZE size, uint64_t* total) {
  if (total == nullptr) return ZRK_ERR_NULL;
  return plan(size, nullptr, nullptr, total);
}

extern "C" int32_t symverify_qr_stage_layout(ZRK_SIZE size, ZRKSYMBOLVERIFY_QR_STAGE_WORK* work, void* base,
                                             uint64_t* total) {
  if (work == nullptr || total == nullptr) return ZRK_ERR_NULL;
  return plan(size, work, base, total);
}
