// Work sizes and layouts of the grading stages. Each size query runs its
// layout's plan in measuring mode, so a query always equals what the stage
// carves.
#include "grading/analysis/symverify_worksize.h"

#include <math.h>

#include <algorithm>

#include "codereader/qr/qr_tables.h"
#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_dm_decode_layout.h"
#include "grading/analysis/symverify_region.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;
using symverify_plan::r128;

// Work for a fit of four pairs. The result starts at 0, so it is defined even if the query writes
// nothing.
uint64_t fit4_size() {
  uint64_t f = 0;
  symverify_fit_mem_size(4, &f);
  return f;
}

uint64_t region_size(ZRK_SIZE size) {
  uint64_t m = 0;
  symverify_region_mem_size(size, &m);
  return m;
}

uint64_t grad_size(ZRK_SIZE size) {
  uint64_t g = 0;
  zrkprepro_grad_work_size(size, &g);
  return g;
}

// ---- Data Matrix decode stage --------------------------------------------------

uint64_t plan_decode(Carver& c, ZRK_SIZE size, ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT* l) {
  // The saturating products below keep an oversized plane from wrapping round to a small total.
  const uint64_t w = count(size.width), h = count(size.height);
  ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT t;
  t.reserved_plane = c.take(zrk_mul_sat(w, h));
  // From here on the block sizes are constants; apart from reserved_plane, just reserved_4w
  // depends on the plane. The order of the takes fixes the addresses, so a block added or moved
  // shifts those after it.
  t.exp_table = c.take(512);
  t.log_table = c.take(256);
  t.codewords = c.take(128);
  t.reserved_4w = c.take(zrk_mul_sat(4, w));
  t.module_matrix = c.take(640);
  t.reserved_buffer = c.take(640);
  t.ec_work = c.take(1024);
  t.quadrants = c.take(640);
  t.fallback_plane = c.take(22016);
  t.row_profile = c.take(4 * ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES);
  t.column_profile = c.take(4 * ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES);
  t.row_bounds = c.take(128);
  t.column_bounds = c.take(128);
  t.row_centres = c.take(128);
  t.column_centres = c.take(128);
  t.fit_work = c.take(fit4_size());
  // The plan is worked out in a local copy, so measuring and laying out run the same takes and
  // differ only in whether the result is stored.
  if (l != nullptr) *l = t;
  return c.used();
}

// ---- 2-D grading stages: three tables, three 585 x 585 planes, the fit of four
// pairs, then one scratch for the gradient and region steps ---------------------

const ZRK_SIZE kGradingPlane = {585, 585};

uint64_t plan_grading(Carver& c, ZRKSYMBOLVERIFY_GRADING_WORK* l) {
  ZRKSYMBOLVERIFY_GRADING_WORK t;
  t.means = (float*)c.take(17024);
  t.flags = (uint8_t*)c.take(4352);
  t.dark_map = (uint8_t*)c.take(4352);
  const uint64_t plane = zrk_mul_sat(585, 585);
  // Three separate takes, so the rounding applies to each plane and not to their sum.
  for (int i = 0; i < 3; ++i) t.planes[i] = (uint8_t*)c.take(plane);
  t.fit_work = (uint8_t*)c.take(fit4_size());
  // The steps share this block, so it has the size of the largest need, not the sum, and is never
  // below 1024 bytes. Nothing left in it by one step survives the next.
  t.scratch_bytes = zrk_round128_u(
      std::max({grad_size(kGradingPlane), region_size(kGradingPlane), (uint64_t)1024}));
  t.scratch = (uint8_t*)c.take(t.scratch_bytes);
  // 17024 / 4 = 4256 cells, against 4352 one-byte cells in flags and dark_map; an index below
  // table_cells therefore fits all three.
  t.table_cells = 17024 / sizeof(float);  // the means table is the smallest in cells
  // The rounded size: 585 * 585 = 342225 becomes 342272.
  t.plane_bytes = zrk_round128_u(plane);
  if (l != nullptr) *l = t;
  return c.used();
}

// ---- procedure-1 locating step ---------------------------------------------------

uint64_t locate_scratch(ZRK_SIZE size) {
  const uint64_t w = count(size.width), h = count(size.height);
  const uint64_t wh = zrk_mul_sat(w, h);
  // Diagonal in pixels, the length of the angle-distance tables.
  const double diag2 = (double)w * (double)w + (double)h * (double)h;
  // Rounded to the nearest whole pixel: 252 x 252 gives 356.38, so d = 356 and e = 2 * 356 + 1 =
  // 713.
  const uint64_t d = (uint64_t)floor(sqrt(diag2) + 0.5);
  const uint64_t e = zrk_add_sat(zrk_mul_sat(2, d), 1);
  // Each table is rounded on its own before the sum, which leaves room for the padding between
  // tables carved one after the other.
  const uint64_t t = zrk_add_sat(
      zrk_add_sat(zrk_add_sat(zrk_mul_sat(2, r128(244, e)), r128(4, e)),
                  zrk_add_sat(zrk_mul_sat(2, r128(4, zrk_mul_sat(61, e) / 2)), r128(4, d))),
      zrk_add_sat(r128(zrk_add_sat(w, h)), r128(4, std::max(w, h))));
  const uint64_t s1 = zrk_add_sat(r128(wh), zrk_mul_sat(2, r128(8, wh)));
  // The 8-byte plane and the tables share room, so the larger counts. Planes grow with the area
  // and tables with the diagonal: at 252 x 252 the tables win, 528256 against 508032 bytes, while
  // at 1000 x 1000 the plane does.
  const uint64_t s2 =
      zrk_add_sat(zrk_add_sat(zrk_mul_sat(3, r128(4, wh)), zrk_mul_sat(2, r128(wh))),
                  zrk_add_sat(std::max(r128(8, wh), t), 384));
  // Computed for a fixed 252 x 252 whatever the size argument is, so a small plane does not reduce
  // this term.
  const uint64_t sobel = zrk_add_sat(r128(grad_size(ZRK_SIZE{252, 252})), 4992);
  // The sub-steps take turns, so the maximum is enough. The cast gives the list a single type,
  // which std::max needs.
  return r128(std::max({s1, s2, (uint64_t)8192, fit4_size(), sobel}));
}

uint64_t plan_locate(Carver& c, ZRK_SIZE size, void* slots[13]) {
  const uint64_t w = count(size.width), h = count(size.height);
  const uint64_t wh = zrk_mul_sat(w, h);
  void* s[13];
  // Indices are slot numbers, not carving order: slots 9 .. 12 are carved before the scratch that
  // 4 .. 8 point to.
  s[0] = c.take(zrk_mul_sat(2, wh));
  s[1] = c.take(zrk_mul_sat(2, wh));
  s[2] = c.take(zrk_mul_sat(2, wh));
  s[3] = c.take(wh);
  s[9] = c.take(region_size(size));
  s[10] = c.take(78464);
  s[11] = c.take(wh);
  s[12] = c.take(zrk_mul_sat(8, zrk_add_sat(w, h)));
  // One scratch serves the sub-steps that run one after the other.
  void* scratch = c.take(locate_scratch(size));
  // These five slots hold the same address. Data written through one is lost as soon as another is
  // used, so a result needed later must be kept in a slot of its own.
  for (int i = 4; i <= 8; ++i) s[i] = scratch;
  if (slots != nullptr)
    for (int i = 0; i < 13; ++i) slots[i] = s[i];
  return c.used();
}

// ---- QR symbol workspace -----------------------------------------------------------

const int kQrSlot = 8;

// Version 1 .. 40. Blocks first, then the six slots in address order.
uint64_t plan_qr(Carver& c, int32_t version, void* slots[11]) {
  // Modules per side: 21 for version 1, 177 for version 40.
  const uint64_t n = 4 * (uint64_t)version + 17;
  void* s[11];
  // s[5] .. s[10] are 8-byte slots placed before, between and after the blocks s[0] .. s[4], so
  // the index does not follow the address: s[5] comes first, then s[0].
  s[5] = c.take_exact(kQrSlot);
  // One bit per module in rows of whole 32-bit words. Version 1 needs 21 * 1 words, 84 bytes;
  // version 40 needs 177 * 6 words, 4248 bytes.
  s[0] = c.take(zrk_mul_sat(4 * n, (n + 31) / 32));
  s[6] = c.take_exact(kQrSlot);
  s[1] = c.take(8 * (uint64_t)qr_max_blocks(version));
  s[7] = c.take_exact(kQrSlot);
  int32_t codewords = 0;
  qr_total_codewords(version, &codewords);
  s[2] = c.take((uint64_t)codewords);
  s[8] = c.take_exact(kQrSlot);
  s[3] = c.take((uint64_t)qr_text_capacity(version));
  s[9] = c.take_exact(kQrSlot);
  s[4] = c.take_exact(1024);
  s[10] = c.take_exact(kQrSlot);
  if (slots != nullptr)
    for (int i = 0; i < 11; ++i) slots[i] = s[i];
  return c.used();
}

// Both QR entry points test this before plan_qr, which uses the version in table lookups without a
// check.
inline bool qr_version_ok(int32_t v) { return v >= 1 && v <= 40; }

}  // namespace

extern "C" {

// Either pointer may be null and is then skipped.
void symverify_default_limits(ZRK_SIZE* grid_limit, ZRK_SIZE* plane_limit) {
  if (grid_limit != nullptr) *grid_limit = ZRK_SIZE{26, 26};
  if (plane_limit != nullptr) *plane_limit = ZRK_SIZE{252, 252};
}

uint64_t symverify_dm_decode_layout(void* base, ZRK_SIZE size,
                                    ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT* layout) {
  // Without a layout to fill, the base is dropped and the plan just measures.
  Carver c(layout != nullptr ? base : nullptr);
  return plan_decode(c, size, layout);
}

int32_t symverify_dm_decode_mem_size(ZRK_SIZE size, uint64_t* out_size) {
  if (out_size == nullptr) return ZRKSYMBOLVERIFY_SIZE_NULL;
  // A side of 64 is accepted and 63 refused. Only this query applies the limit, the layout routine
  // does not; on refusal out_size is left untouched.
  if (size.width < 64 || size.height < 64) return ZRKSYMBOLVERIFY_SIZE_SIDE;
  *out_size = symverify_dm_decode_layout(nullptr, size, nullptr);
  return 0;
}

void symverify_grading_mem_size(uint64_t* out_size) {
  if (out_size == nullptr) return;
  Carver c(nullptr);
  *out_size = plan_grading(c, nullptr);
}

// base must provide the bytes that symverify_grading_mem_size reports; both run the same plan on
// the same constants.
uint64_t symverify_grading_layout(void* base, ZRKSYMBOLVERIFY_GRADING_WORK* layout) {
  Carver c(base);
  return plan_grading(c, layout);
}

void symverify_locate_mem_size(ZRK_SIZE size, uint64_t* out_size) {
  if (out_size == nullptr) return;
  Carver c(nullptr);
  *out_size = plan_locate(c, size, nullptr);
}

// slots and total may each be null. The size must be the one given to symverify_locate_mem_size,
// or the blocks will not match the memory reserved.
void symverify_locate_layout(void* slots[13], ZRK_SIZE size, void* base, uint64_t* total) {
  Carver c(base);
  const uint64_t used = plan_locate(c, size, slots);
  if (total != nullptr) *total = used;
}

int32_t symverify_qr_mem_size(int32_t version, uint64_t* out_size) {
  if (out_size == nullptr) return ZRKSYMBOLVERIFY_SIZE_NULL;
  if (!qr_version_ok(version)) return ZRKSYMBOLVERIFY_SIZE_VERSION;
  Carver c(nullptr);
  *out_size = plan_qr(c, version, nullptr);
  return 0;
}

int32_t symverify_qr_layout(int32_t version, uint64_t* out_size, void* slots[11], void* base) {
  // A null base is refused, since it would select measuring and leave no usable addresses for the
  // slots.
  if (out_size == nullptr || slots == nullptr || base == nullptr) return ZRKSYMBOLVERIFY_SIZE_NULL;
  // The tables end at version 40.
  if (!qr_version_ok(version)) return ZRKSYMBOLVERIFY_SIZE_VERSION;
  // Measures first and carves second, so slots and out_size are written only once the version and
  // the total have passed.
  Carver measure(nullptr);
  const uint64_t total = plan_qr(measure, version, nullptr);
  if (total > (uint64_t)INT64_MAX) return ZRKSYMBOLVERIFY_SIZE_OVERFLOW;
  Carver c(base);
  plan_qr(c, version, slots);
  *out_size = total;
  return 0;
}

}  // extern "C"
