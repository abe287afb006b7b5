// Region contours of a byte mask on the support library's boundary tracer:
// find a region, trace its outer boundary, take its spans off a working copy,
// go on after its first pixel; then turn every chain into boundary pixels.
#include <string.h>

#include "support/contour/zrk_contour.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

// Sizes of the two blocks, in the order they are carved.
struct Layout {
  uint64_t n;        // contour capacity
  uint64_t area;     // w·h
  uint64_t records;  // round128(32N): one ZRK_POINT_LIST per contour (16 bytes used)
  uint64_t points;   // round128(4wh): every boundary pixel once
  uint64_t spans;    // round128(4wh): span entries of one region
  uint64_t plane;    // round128(wh): working plane, marks plane, chain codes
  uint64_t chains;   // round128(16N): one ZRK_CHAIN per contour
  uint64_t block;    // 128 + records + points
  uint64_t scratch;  // spans + 3·plane + chains
};

int32_t layout_of(ZRK_SIZE size, Layout* l) {
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  const uint64_t w = (uint64_t)size.width, h = (uint64_t)size.height;
  l->n = (w + 1) * (h + 1) / 2;  // both below 2^31: no wrap
  l->area = w * h;
  uint64_t t, u;
  bool ok = zrk_mul_u64(l->n, 32, &t) && zrk_round128(t, &l->records) &&
            zrk_mul_u64(l->area, 4, &t) && zrk_round128(t, &l->points) &&
            zrk_round128(t, &l->spans) && zrk_round128(l->area, &l->plane) &&
            zrk_mul_u64(l->n, 16, &t) && zrk_round128(t, &l->chains) &&
            zrk_add_u64(l->records, l->points, &t) && zrk_add_u64(t, 128, &l->block) &&
            zrk_mul_u64(l->plane, 3, &u) && zrk_add_u64(u, l->spans, &t) &&
            zrk_add_u64(t, l->chains, &l->scratch);
  // Every carved offset must also be addressable on this host.
  ok = ok && l->block <= (uint64_t)PTRDIFF_MAX && l->scratch <= (uint64_t)PTRDIFF_MAX;
  return ok ? (int32_t)ZRK_OK : (int32_t)ZRKCNN_GEOM_ERR_OVERFLOW;
}

inline bool aligned8(const void* p) { return ((uintptr_t)p & 7) == 0; }

}  // namespace

extern "C" {

int32_t zrkcnn_contour_block_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  Layout l;
  const int32_t st = layout_of(size, &l);
  if (st) return st;
  *bytes = l.block;
  return ZRK_OK;
}

int32_t zrkcnn_plane_set_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  Layout l;
  const int32_t st = layout_of(size, &l);
  if (st) return st;
  *bytes = l.scratch;
  return ZRK_OK;
}

int32_t zrkcnn_contour_list(const uint8_t* mask, int32_t stride, ZRK_SIZE size,
                            void* contour_block, void* scratch, ZRKCNN_CONTOUR_LIST** list) {
  if (!list) return ZRK_ERR_NULL;
  *list = nullptr;
  if (!contour_block || !aligned8(contour_block)) return ZRK_ERR_NULL;
  uint8_t* block = static_cast<uint8_t*>(contour_block);
  ZRKCNN_CONTOUR_LIST* out = reinterpret_cast<ZRKCNN_CONTOUR_LIST*>(block);
  memset(out, 0, sizeof *out);
  *list = out;
  if (!mask || !scratch || !aligned8(scratch)) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1 || size.width > ZRK_CONTOUR_MAX_SIDE ||
      size.height > ZRK_CONTOUR_MAX_SIDE || stride < size.width)
    return ZRK_ERR_PARAM;
  Layout l;
  if (layout_of(size, &l)) return ZRK_ERR_PARAM;  // cannot overflow below the side limit
  out->width = size.width;
  out->height = size.height;
  out->contours = reinterpret_cast<ZRK_POINT_LIST*>(block + 128);
  ZRK_POINT_S16* points = reinterpret_cast<ZRK_POINT_S16*>(block + 128 + l.records);

  uint8_t* s = static_cast<uint8_t*>(scratch);
  ZRK_SPAN_LIST spans{0, reinterpret_cast<ZRK_SPAN_ENTRY*>(s)};
  uint8_t* work = s + l.spans;
  uint8_t* marks = work + l.plane;
  uint8_t* codes = marks + l.plane;
  ZRK_CHAIN* chains = reinterpret_cast<ZRK_CHAIN*>(codes + l.plane);
  const int32_t w = size.width, h = size.height;
  const int32_t span_capacity = (int32_t)(l.spans / sizeof(ZRK_SPAN_ENTRY));
  const uint64_t code_capacity = l.plane;

  // Any non-zero value is foreground: the tracer follows equal values.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = mask + (ptrdiff_t)y * stride;
    uint8_t* dst = work + (ptrdiff_t)y * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = src[x] ? 255 : 0;
  }
  memset(marks, 0, (size_t)l.area);

  int32_t status = ZRK_OK, count = 0;
  uint64_t codes_used = 0;
  ZRK_POINT_S16 from{0, 0};
  for (;;) {
    ZRK_POINT_S16 p{0, 0};
    int32_t found = 0, exhausted = 0;
    zrkutil_find_next_pixel(work, w, size, &p, from, &exhausted, &found);
    if (!found) break;
    if ((uint64_t)count >= l.n) {
      status = ZRK_ERR_MEM_SIZE;
      break;
    }
    ZRK_CHAIN* chain = &chains[count];
    chain->codes = codes + codes_used;
    const uint32_t start = (uint16_t)p.x | ((uint32_t)(uint16_t)p.y << 16);
    const uint64_t left = code_capacity - codes_used;
    int32_t st = zrkutil_trace_contour(work, w, size, start, chain,
                                       left > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)left);
    if (st == ZRK_OK) st = zrkutil_trace_region(chain, marks, w, &spans, span_capacity);
    if (st != ZRK_OK) {
      // The boundary or its spans outgrow the blocks: stop with what is listed.
      status = ZRK_ERR_MEM_SIZE;
      break;
    }
    zrkutil_clear_runs(work, w, &spans);
    codes_used += (uint64_t)chain->length;
    ++count;
    from = ZRK_POINT_S16{(int16_t)(p.x + 1), p.y};  // x + 1 <= 32767
  }

  // The working plane is 0 or 255 everywhere, so the 3 that marks an emitted
  // pixel is never there before: each pixel is emitted once over all chains,
  // and all of them together fit the w·h points of the block.
  uint64_t used = 0;
  for (int32_t k = 0; k < count; ++k) {
    ZRK_POINT_LIST* rec = &out->contours[k];
    rec->points = points + used;
    rec->count = 0;
    zrkutil_chain_to_points(&chains[k], work, w, rec->points, &rec->count);
    used += (uint64_t)rec->count;
  }
  out->count = count;
  return status;
}

}  // extern "C"
