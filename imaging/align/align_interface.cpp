// Memory plan, handle creation and the keyed dispatcher.
#include <string.h>

#include "imaging/align/align_internal.h"
#include "zrkcnn/util/zrkcnn_util.h"
#include "support/zrk_status.h"

namespace zrkalign {

namespace {

// round128(a * n), false on overflow.
bool term(uint64_t a, uint64_t n, uint64_t* out) {
  // The product is checked before it is rounded, and the rounding can fail too, so *out means
  // something only when the result is true.
  uint64_t p;
  return zrk_mul_u64(a, n, &p) && zrk_round128(p, out);
}

// sum of k * round128(a * n) over the listed (k, a) pairs, plus extra.
bool sum_terms(const uint64_t (*ka)[2], int count, uint64_t n, uint64_t extra, uint64_t* out) {
  // The sum starts at extra, and *out is written only once each product and each addition has
  // fitted 64 bits.
  uint64_t total = extra;
  for (int i = 0; i < count; ++i) {
    uint64_t t, kt;
    if (!term(ka[i][1], n, &t) || !zrk_mul_u64(ka[i][0], t, &kt) || !zrk_add_u64(total, kt, &total))
      return false;
  }
  *out = total;
  return true;
}

// Blocks 0 and 1 for a checked create record. The query and the create both
// plan through here, so that they cannot disagree.
int32_t plan_blocks(const ZRKALIGN_CREATE_PARAM& p, uint64_t* block0, uint64_t* block1) {
  // Block 1 is as large as the hungriest enabled family needs, not the sum of them. A handle with
  // only the frame family leaves s at 0.
  uint64_t s = 0;
  if (p.flags & ZRKALIGN_FAMILY_MAP) s = 128;
  if (p.flags & ZRKALIGN_FAMILY_FIT) {
    uint64_t pf, lf;
    // count must already have passed zrkalign_check_create_param: a negative one would turn into a
    // huge unsigned number here.
    if (!point_fit_scratch((uint64_t)p.count, &pf) || !line_fit_scratch((uint64_t)p.count, &lf))
      return ZRKALIGN_ERR_MEM_PLAN;
    if (pf > s) s = pf;
    if (lf > s) s = lf;
  }
  uint64_t b1, total;
  if (!zrk_round128(s, &b1)) return ZRKALIGN_ERR_MEM_PLAN;
  const uint64_t b0 = ZRKALIGN_HANDLE_BYTES;
  // Both blocks together must also stay within the signed 64-bit range, which is stricter than
  // fitting uint64_t.
  if (!zrk_add_u64(b0, b1, &total) || total > (uint64_t)INT64_MAX) return ZRKALIGN_ERR_MEM_PLAN;
  *block0 = b0;
  *block1 = b1;
  return ZRK_OK;
}

}  // namespace

bool point_fit_scratch(uint64_t n, uint64_t* bytes) {
  // For n = 100 this gives 512 + 2 * 896 = 2304 bytes, since each array is rounded up to 128 bytes
  // on its own before it is counted.
  static const uint64_t ka[][2] = {{1, 4}, {2, 8}};
  return sum_terms(ka, 2, n, 0, bytes);
}

bool line_fit_scratch(uint64_t n, uint64_t* bytes) {
  // For n = 100 the terms are 3 * 2048, 10 * 1664, 6 * 3200 and 2 * 896, which with the extra 128
  // make 43904 bytes.
  static const uint64_t ka[][2] = {{3, 20}, {10, 16}, {6, 32}, {2, 8}};
  return sum_terms(ka, 4, n, 128, bytes);
}

}  // namespace zrkalign

extern "C" {

int32_t zrkalign_check_create_param(const ZRKALIGN_CREATE_PARAM* p) {
  // At least one of the low three bits must be set and no higher one.
  if (p->flags < 1 || p->flags > 7) return ZRK_ERR_TAG;
  if (p->count < 2) return ZRK_ERR_TAG;
  // The cast turns a negative count into a large one, so this single test refuses both negatives
  // and values above 64.
  if ((uint32_t)p->threads > 64) return ZRK_ERR_TAG;
  // Zero threads passes the test above, but like 2 to 64 it needs a pool; only exactly one thread
  // does without.
  if (p->threads != 1 && p->pool == nullptr) return ZRK_ERR_TAG;
  return ZRK_OK;
}

void zrkalign_set_defaults(ZRKALIGN_HANDLE* h) {
  h->output_form = 1;
  h->translation_order = 2;
  h->rotate_first = 1;
  // The unit is a tenth of a degree, so 20 stands for 2 degrees.
  h->angle_tolerance = 20;
  h->anchor_mode = 3;
}

ZRKALIGN_API int32_t ZRKALIGN_GetMemSize(const ZRKALIGN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8]) {
  if (param == nullptr || tab == nullptr) return ZRK_ERR_NULL;
  // The table is cleared before the parameters are checked, so a refused record leaves zeros in
  // it, not old sizes.
  memset(tab, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT);
  int32_t s = zrkalign_check_create_param(param);
  if (s != ZRK_OK) return s;
  uint64_t b0, b1;
  s = zrkalign::plan_blocks(*param, &b0, &b1);
  if (s != ZRK_OK) return s;
  tab[0].size = b0;
  tab[0].alignment = ZRK_MEM_ALIGN;
  tab[0].lifetime = 1;
  tab[0].space = ZRK_MEM_HOST;
  tab[1].size = b1;
  tab[1].alignment = ZRK_MEM_ALIGN;
  tab[1].lifetime = 0;
  tab[1].space = ZRK_MEM_HOST;
  return ZRK_OK;
}

ZRKALIGN_API int32_t ZRKALIGN_Create(const ZRKALIGN_CREATE_PARAM* param, ZRK_MEM_TAB tab[8],
                                     ZRKALIGN_HANDLE** handle) {
  if (param == nullptr || tab == nullptr || handle == nullptr) return ZRK_ERR_NULL;
  // *handle is an input as well: it must be null or point to readable memory, because its tag
  // decides between a first creation and a re-creation.
  const ZRKALIGN_HANDLE* old = *handle;
  const bool recreate = old != nullptr && zrk_check_tag(old, zrkalign::kTag) == ZRK_OK;
  int32_t s = ZNA_MEM_CheckTabsV3(tab, ZRK_MEM_TAB_COUNT, ZRK_MEM_ALIGN);
  if (s != ZRK_OK) return s;
  s = zrkalign_check_create_param(param);
  if (s != ZRK_OK) return s;
  tab[0].alignment = ZRK_MEM_ALIGN;
  tab[1].alignment = ZRK_MEM_ALIGN;
  // Block 0 holds the 256-byte handle.
  uint64_t handle_bytes = 0;
  s = zrkcnn_context_size_256(tab[0].base, tab[0].size, &handle_bytes);
  if (s != ZRK_OK) return s;
  uint64_t b0, b1;
  s = zrkalign::plan_blocks(*param, &b0, &b1);
  if (s != ZRK_OK) return s;
  // Every check runs before block 0 is written: a failed re-create in the
  // block of the live handle must leave that handle as it was.
  if (tab[1].size < b1) return ZRK_ERR_MEM_SIZE;

  ZRKALIGN_HANDLE h;
  memset(&h, 0, sizeof(h));
  h.flags = param->flags;
  h.count = param->count;
  h.scratch = tab[1].base;
  // A re-creation keeps the five settings of the old handle, while flags, count and scratch come
  // from the new call.
  if (recreate) {
    h.output_form = old->output_form;
    h.translation_order = old->translation_order;
    h.rotate_first = old->rotate_first;
    h.angle_tolerance = old->angle_tolerance;
    h.anchor_mode = old->anchor_mode;
  } else {
    zrkalign_set_defaults(&h);
  }
  memcpy(h.tag, zrkalign::kTag, sizeof(zrkalign::kTag));
  // The old handle has been read in full: it may be this very block.
  memcpy(tab[0].base, &h, sizeof(h));
  *handle = static_cast<ZRKALIGN_HANDLE*>(tab[0].base);
  return ZRK_OK;
}

ZRKALIGN_API int32_t ZRKALIGN_Process(ZRKALIGN_HANDLE* handle, int32_t key, void* in,
                                      uint64_t in_size, void* out, uint64_t out_size) {
  // The table is in key order, with key k at index k - 1. Moving an entry also means revisiting
  // the family limits below.
  static const zrkalign_handler kHandlers[12] = {
      zrkalign_map_point,  zrkalign_map_shape2, zrkalign_map_shape3,
      zrkalign_map_shape4, zrkalign_map_shape5, zrkalign_map_image,
      zrkalign_map_shape7, zrkalign_fit_points, zrkalign_fit_points_best_pair,
      zrkalign_fit_lines,  zrkalign_set_frame,  zrkalign_to_frame,
  };
  if (handle == nullptr || in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  if (zrk_check_tag(handle, zrkalign::kTag) != ZRK_OK) return ZRK_ERR_TAG;
  if (key < 1 || key > 12) return ZRK_ERR_KEY;
  const uint32_t family = key <= 7   ? ZRKALIGN_FAMILY_MAP
                          : key <= 10 ? ZRKALIGN_FAMILY_FIT
                                      : ZRKALIGN_FAMILY_FRAME;
  // A disabled family gives the same status as an unknown key. The test also keeps fit keys away
  // from a handle whose scratch was planned without them.
  if ((handle->flags & family) == 0) return ZRK_ERR_KEY;
  return kHandlers[key - 1](handle, in, in_size, out, out_size);
}

}  // extern "C"
