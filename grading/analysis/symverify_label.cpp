// Checks and status codes of the grading library around the run labelling of
// support/label, which owns the area layout, the capacities and the numbering.
#include "grading/analysis/symverify_label.h"

#include "support/image/zrk_image.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

extern "C" {

// Puts argument checks and plain size figures in front of the shared run labelling, which does the
// actual work. Callers first query the sizes of area and scratch, reserve both, then call
// symverify_label_regions, which validates and passes on through symverify_label_body to
// symverify_label_kernel. The size and connectivity must be the same in the queries and the
// labelling call. Here a refused size yields 0 instead of a status.
uint64_t symverify_label_area_size(ZRK_SIZE size, int32_t connectivity) {
  uint64_t bytes = 0;
  if (zrkutil_label_block_size(size, connectivity, &bytes) != ZRK_OK) return 0;
  return bytes;
}

void symverify_label_area_query(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size) {
  *out_size = symverify_label_area_size(size, connectivity);
}

int32_t symverify_label_mem_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size) {
  if (!out_size) return ZRK_ERR_NULL;
  // The order decides which status wins: connectivity 5 with width 0 reports ZRK_ERR_PARAM, not
  // ZRK_ERR_PLANE_SIZE.
  if (connectivity != 4 && connectivity != 8) return ZRK_ERR_PARAM;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  // Sides are at most 65535, so the size stays far below 2^63.
  if (size.width > ZRK_LABEL_MAX_SIDE || size.height > ZRK_LABEL_MAX_SIDE) return ZRK_ERR_PARAM;
  *out_size = symverify_label_area_size(size, connectivity);
  return ZRK_OK;
}

void symverify_label_scratch_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size) {
  uint64_t bytes = 0;
  // Resets the figure on failure, so that no partial value reaches the caller.
  if (zrkutil_label_table_size(size, connectivity, &bytes) != ZRK_OK) bytes = 0;
  *out_size = bytes;
}

void symverify_label_buf_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size) {
  uint64_t table = 0;
  symverify_label_scratch_size(size, connectivity, &table);
  // Negative sides become 0 before widening, and the product is formed in 64 bits. If the table
  // size is refused, the w * h part still remains, so a nonzero result does not show that the size
  // is accepted.
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  *out_size = zrk_round128_u(w * h) + table;
}

uint32_t symverify_label_count(const ZRKSYMBOLVERIFY_LABELS* labels) {
  return (uint32_t)labels->region_count;
}

int32_t symverify_label_kernel(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, void* area,
                               void* scratch, int32_t connectivity,
                               ZRKSYMBOLVERIFY_LABELS** out_area) {
  return zrkutil_label_regions(plane, pitch, size, area, scratch, connectivity, out_area);
}

int32_t symverify_label_body(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                             ZRKSYMBOLVERIFY_LABEL_RESULT* result, int32_t connectivity,
                             void* area, void* scratch) {
  // Starts null so that a kernel that sets no header gives a count of 0. The result is filled in
  // even when the status is an error, so callers must test the status.
  ZRKSYMBOLVERIFY_LABELS* labels = nullptr;
  const int32_t st = symverify_label_kernel(plane, pitch, size, area, scratch, connectivity, &labels);
  result->labels = labels;
  result->region_count = labels ? symverify_label_count(labels) : 0;
  return st;
}

int32_t symverify_label_regions(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                ZRKSYMBOLVERIFY_LABEL_RESULT* result, int32_t connectivity,
                                void* area, void* scratch) {
  // Runs first, so a bad plane is reported ahead of a null result, area or scratch.
  const int32_t st = zrkutil_check_plane_u8(plane, pitch, size);
  if (st != ZRK_OK) return st;
  if (!result || !area || !scratch) return ZRK_ERR_NULL;
  if (connectivity != 4 && connectivity != 8) return ZRK_ERR_PARAM;
  if (size.width > ZRK_LABEL_MAX_SIDE || size.height > ZRK_LABEL_MAX_SIDE) return ZRK_ERR_PARAM;
  return symverify_label_body(plane, pitch, size, result, connectivity, area, scratch);
}

}  // extern "C"
