// Work-buffer plans. The size query and the carving run the same plan, so they
// cannot disagree.
//
// Each table region gets 36 * M bytes (9 taps per sample for M samples), which
// holds an axis of Lanczos-3 support in the usual case. A strong shrink of one
// axis needs D * T entries with T = ceil(6 * S / D) + 2, and the grouped table
// rounds D up to a multiple of 4; the kept-tap list needs T entries, far above
// M when D is small. Every region is therefore the larger of its usual size
// and what the worst filter needs for these two sizes.
#include <stdint.h>

#include "support/resize/resize_internal.h"
#include "support/resize/zrk_resize.h"
#include "support/zrk_memtab.h"

namespace {

constexpr uint64_t kSaturated = UINT64_MAX;

// Checked arithmetic that sticks at kSaturated once anything overflows.
uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (a == kSaturated || b == kSaturated || !zrk_mul_u64(a, b, &r)) return kSaturated;
  return r;
}
uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (a == kSaturated || b == kSaturated || !zrk_add_u64(a, b, &r)) return kSaturated;
  return r;
}
uint64_t r128(uint64_t v) {
  uint64_t r;
  if (v == kSaturated || !zrk_round128(v, &r)) return kSaturated;
  return r;
}
uint64_t max2(uint64_t a, uint64_t b) { return a > b ? a : b; }

enum { kMaxRegions = 6 };

struct Plan {
  int count = 0;
  uint64_t size[kMaxRegions] = {};
  uint64_t total = 0;
};

bool positive(ZRK_SIZE s) { return s.width > 0 && s.height > 0; }

// f64: index and weight tables shared with their scratch tables, 8-byte plane.
bool make_plan(ZRK_SIZE src, ZRK_SIZE dst, bool f64, Plan* p) {
  if (!positive(src) || !positive(dst)) return false;
  const uint64_t sw = (uint64_t)src.width, sh = (uint64_t)src.height;
  const uint64_t dw = (uint64_t)dst.width, dh = (uint64_t)dst.height;
  const uint64_t M = max2(max2(sw, sh), max2(dw, dh));
  const uint64_t usual_table = r128(mul(36, M));
  const uint64_t usual_kept = r128(mul(4, M));

  const uint64_t tv = (uint64_t)zrkutil_resize_taps(src.height, dst.height, ZRK_RESIZE_LANCZOS3);
  const uint64_t th = (uint64_t)zrkutil_resize_taps(src.width, dst.width, ZRK_RESIZE_LANCZOS3);
  const uint64_t vertical = mul(dh, tv);
  const uint64_t horizontal = mul(dw, th);
  const uint64_t grouped = mul((dw + 3) & ~(uint64_t)3, th);

  const uint64_t scratch = max2(usual_table, r128(mul(4, max2(vertical, horizontal))));
  const uint64_t kept = max2(usual_kept, r128(mul(4, max2(tv, th))));
  if (f64) {
    p->count = 4;
    p->size[0] = scratch;
    p->size[1] = scratch;
    p->size[2] = kept;
    p->size[3] = r128(mul(8, mul(sw, dh)));
  } else {
    const uint64_t table = max2(usual_table, r128(mul(4, max2(vertical, grouped))));
    p->count = 6;
    p->size[0] = table;
    p->size[1] = table;
    p->size[2] = kept;
    p->size[3] = scratch;
    p->size[4] = scratch;
    p->size[5] = r128(mul(4, mul(sw, dh)));
  }
  p->total = 0;
  for (int i = 0; i < p->count; ++i) p->total = add(p->total, p->size[i]);
  return true;
}

void carve(ZRK_SIZE src, ZRK_SIZE dst, void* work, bool f64, ZRKUTIL_RESIZE_WORK* out) {
  *out = ZRKUTIL_RESIZE_WORK{};
  Plan p;
  if (!work || !make_plan(src, dst, f64, &p) || p.total == kSaturated) return;
  uint8_t* base = static_cast<uint8_t*>(work);
  uint8_t* at[kMaxRegions];
  uint64_t offset = 0;
  for (int i = 0; i < p.count; ++i) {
    at[i] = base + offset;
    offset += p.size[i];
  }
  out->index = reinterpret_cast<int32_t*>(at[0]);
  out->weight = reinterpret_cast<float*>(at[1]);
  out->kept = reinterpret_cast<int32_t*>(at[2]);
  if (f64) {
    out->scratch_index = out->index;
    out->scratch_weight = out->weight;
    out->plane = at[3];
  } else {
    out->scratch_index = reinterpret_cast<int32_t*>(at[3]);
    out->scratch_weight = reinterpret_cast<float*>(at[4]);
    out->plane = at[5];
  }
}

void size_of(ZRK_SIZE src, ZRK_SIZE dst, bool f64, uint64_t* bytes) {
  if (!bytes) return;
  Plan p;
  *bytes = make_plan(src, dst, f64, &p) ? p.total : 0;
}

}  // namespace

extern "C" {

void zrkutil_resize_mem_size_u8(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  size_of(src_size, dst_size, false, bytes);
}

void zrkutil_resize_mem_size_f64(ZRK_SIZE src_size, ZRK_SIZE dst_size, uint64_t* bytes) {
  size_of(src_size, dst_size, true, bytes);
}

void zrkutil_resize_layout_u8(ZRK_SIZE src_size, ZRK_SIZE dst_size, void* work,
                              ZRKUTIL_RESIZE_WORK* out) {
  if (out) carve(src_size, dst_size, work, false, out);
}

void zrkutil_resize_layout_f64(ZRK_SIZE src_size, ZRK_SIZE dst_size, void* work,
                               ZRKUTIL_RESIZE_WORK* out) {
  if (out) carve(src_size, dst_size, work, true, out);
}

}  // extern "C"
