// Procedure 2: work sizes and the carving of the work block.
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/proc2/symverify_proc2.h"
#include "grading/qr/symverify_qr_stage.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;
using symverify_plan::r128;

constexpr int32_t kMin = ZRKSYMBOLVERIFY_PROC2_MIN_PLANE;
constexpr uint64_t kBlobBytes = (uint64_t)ZRKSYMBOLVERIFY_PROC2_BLOBS * sizeof(ZRKSYMBOLVERIFY_BLOB);
// Nine 8-byte pointers take 72 bytes, rounded up to 128.
constexpr uint64_t kOrderBytes = 128;     // nine block pointers
// 346 entries of 4 bytes take 1384 bytes, rounded up to 1408.
constexpr uint64_t kStorageBytes = 1408;  // the order lists of version 10 (346 entries)

uint64_t keep_max(uint64_t a, uint64_t b) { return a > b ? a : b; }

// The stages run one after another and share one scratch block, so the largest need counts, not
// the sum. Each query starts from v = 0 so that an earlier answer cannot leak into the next.
uint64_t scratch_size(ZRK_SIZE planes) {
  uint64_t best = 0, v = 0;
  // One more pixel a side, held at INT32_MAX because the addition would overflow there.
  auto grow = [](int32_t v) { return v < INT32_MAX ? v + 1 : v; };
  const ZRK_SIZE box{grow(planes.width), grow(planes.height)};
  zrkprepro_box_mean_mem_size(box, box, &v);
  best = keep_max(best, v);
  // A query that refuses the size leaves its stage to refuse the call too.
  v = 0;
  if (symverify_qr_stage_mem_size(planes, &v) == ZRK_OK) best = keep_max(best, v);
  v = 0;
  if (symverify_proc2_mem_b(planes, &v) == ZRK_OK) best = keep_max(best, v);
  v = 0;
  symverify_fit_mem_size(4, &v);
  best = keep_max(best, v);
  v = 0;
  symverify_grading_mem_size(&v);
  return keep_max(best, v);
}

// Serves both sizing and carving: with a null base the Carver only counts, with a real one the
// same steps hand out the pointers. Keeping both in one function means the reported size and the
// actual layout cannot drift apart.
uint64_t plan(Carver& c, ZRK_SIZE size, ZRKSYMBOLVERIFY_PROC2_LAYOUT* out) {
  ZRKSYMBOLVERIFY_PROC2_LAYOUT t;
  memset(&t, 0, sizeof(t));
  t.planes = symverify_proc2_plane_size(size);
  // Saturating arithmetic turns an oversized plane into a huge need that fails the later size
  // check, where a wrapped product could look small enough.
  const uint64_t wh = zrk_mul_sat(count(t.planes.width), count(t.planes.height));
  uint64_t v = 0;
  t.binary = c.take(wh);
  symverify_region_mem_size(t.planes, &v);
  // The rounded size is kept because the dot bridging checks its erosion against it.
  t.region_work_bytes = r128(v);
  t.region_work = c.take(v);
  t.clean = c.take(wh);
  t.smooth = c.take(wh);
  t.grid = c.take<ZRK_POINT_F>(ZRKSYMBOLVERIFY_PROC2_GRID_BYTES);
  t.stage_table = c.take(ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES);
  t.codeword_map = c.take<int32_t>(ZRKSYMBOLVERIFY_PROC2_MAP_BYTES);

  uint64_t label_area = 0, label_buffer = 0;
  symverify_label_area_query(t.planes, 8, &label_area);
  symverify_label_buf_size(t.planes, 8, &label_buffer);
  // Must add up the same blocks, each rounded on its own, as the carving of d below: blobs, two
  // label areas and three planes. A block added there has to be added here.
  uint64_t dm = zrk_add_sat(kBlobBytes, r128(label_area));
  dm = zrk_add_sat(dm, r128(label_buffer));
  dm = zrk_add_sat(dm, zrk_mul_sat(3, r128(wh)));
  t.shared_bytes = keep_max(ZRKSYMBOLVERIFY_PROC2_SHARED_MIN, dm);
  t.shared = c.take(t.shared_bytes);
  t.scratch_bytes = r128(scratch_size(t.planes));
  t.scratch = c.take(t.scratch_bytes);

  // Skipped in a counting run, where there is no base to carve from; the total already includes
  // the shared area.
  if (t.shared != nullptr) {
    Carver d(t.shared);
    t.blobs = d.take<ZRKSYMBOLVERIFY_BLOB>(kBlobBytes);
    t.label_area = d.take(label_area);
    t.label_buffer = d.take(label_buffer);
    t.averaged = d.take(wh);
    t.binarised = d.take(wh);
    t.binary_copy = d.take(wh);
    // The QR tables overlay the start; the Data Matrix blocks alone exceed them.
    Carver q(t.shared);
    // These start at the same address as the blob table, so one call can use only one of the two
    // sets.
    t.block_orders = q.take<int32_t*>(kOrderBytes);
    t.block_storage = q.take<int32_t>(kStorageBytes);
    t.agreement = q.take(ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES);
    t.text = q.take(ZRKSYMBOLVERIFY_PROC2_TEXT_BYTES);
  }
  if (out != nullptr) *out = t;
  return c.used();
}

}  // namespace

// 676 records of 128 bytes; a change in the record's size stops the build here.
static_assert(kBlobBytes == 86528, "blob table of 676 records");
static_assert(kOrderBytes + kStorageBytes + ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES +
                      ZRKSYMBOLVERIFY_PROC2_TEXT_BYTES <=
                  kBlobBytes,
              "the QR tables fit the shared area");

extern "C" {

// Gives planes at least as large as r on both sides. Both sides below kMin give a kMin square, a
// shorter side of at most kMin keeps r as it is, and two sides above kMin give a square of the
// longer one.
ZRK_SIZE symverify_proc2_plane_size(ZRK_SIZE r) {
  const int32_t lo = r.width < r.height ? r.width : r.height;
  const int32_t hi = r.width < r.height ? r.height : r.width;
  if (hi < kMin) return ZRK_SIZE{kMin, kMin};
  if (lo <= kMin) return r;
  return ZRK_SIZE{hi, hi};
}

// Work size for a caller who allocates once and then passes regions of at most this size.
int32_t symverify_proc2_mem_size(ZRK_SIZE size, uint64_t* out) {
  if (out == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  // Raising both sides makes every region of at most size fit: the plane
  // rule is not monotone (700 x 100 planes are smaller than 690 x 690 ones).
  const ZRK_SIZE raised{size.width > kMin ? size.width : kMin,
                        size.height > kMin ? size.height : kMin};
  Carver c(nullptr);
  const uint64_t total = plan(c, raised, nullptr);
  // Saturated totals end up here as well and are reported as an overflow.
  if (total > (uint64_t)INT64_MAX) return ZRK_ERR_OVERFLOW;
  *out = total;
  return ZRK_OK;
}

// Counts before carving, so a block that is too small leaves *layout untouched. *total is written
// even then, which tells the caller how much is needed.
int32_t symverify_proc2_layout(ZRKSYMBOLVERIFY_PROC2_LAYOUT* layout, ZRK_SIZE size, void* work,
                               uint64_t available, uint64_t* total) {
  Carver measure(nullptr);
  const uint64_t need = plan(measure, size, nullptr);
  if (total != nullptr) *total = need;
  if (need > available) return ZRK_ERR_MEM_SIZE;
  Carver c(work);
  plan(c, size, layout);
  return ZRK_OK;
}

}  // extern "C"
