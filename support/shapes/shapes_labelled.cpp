// Polygon fill through region labelling: each separately drawn outline part
// is filled inside its own bounding box.
#include <algorithm>

#include "support/contour/zrk_contour.h"
#include "support/draw/zrk_draw.h"
#include "support/label/zrk_label.h"
#include "support/shapes/zrk_shapes.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

extern "C" {

// Draws a polygon outline, labels its connected parts, then fills each part within its own
// bounding box. The caller sizes one work block here and passes it to the fill: the label block
// comes first, and the space behind it serves as equivalence table and afterwards as fill scratch.
// Those two uses never overlap in time, so the larger one is enough.
int32_t zrkutil_polygon_fill_labelled_work_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  uint64_t block = 0, table = 0, fill = 0, total = 0;
  int32_t st = zrkutil_label_block_size(size, 8, &block);
  if (st == ZRK_OK) st = zrkutil_label_table_size(size, 8, &table);
  if (st == ZRK_OK) st = zrkutil_fill_work_size(size, &fill);
  if (st != ZRK_OK) return st;
  if (!zrk_add_u64(block, std::max(table, fill), &total)) return ZRK_ERR_PARAM;
  *bytes = total;
  return ZRK_OK;
}

int32_t zrkutil_fill_polygon_labelled_u8(uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                         const ZRK_POINT* points, int32_t count, void* work,
                                         int32_t* refused) {
  *refused = 0;
  if (size.width <= 0 || size.height <= 0 || count <= 0) return ZRK_OK;
  uint64_t block_bytes = 0;
  // Asked for before drawing, so a size that fails here leaves the plane untouched. The 8 must
  // match the one used for sizing and labelling.
  int32_t status = zrkutil_label_block_size(size, 8, &block_bytes);
  if (status != ZRK_OK) return status;
  zrkutil_draw_polygon(data, pitch, size, points, count, 1, refused);
  if (*refused) {
    *refused = 1;
    return ZRK_OK;
  }
  uint8_t* block = (uint8_t*)work;
  uint8_t* behind = block + block_bytes;  // equivalence table, then fill work
  ZRK_LABEL_HEADER* header = nullptr;
  // The table behind the block is finished with once this returns; the loop below overwrites it
  // while still reading regions through header.
  status = zrkutil_label_regions(data, pitch, size, block, behind, 8, &header);
  if (status != ZRK_OK) return status;
  int32_t regions = 0;
  zrkutil_region_count(header, &regions);
  for (int32_t i = 0; i < regions; ++i) {
    ZRK_REGION_HANDLE handle = nullptr;
    ZRK_RECT r{};
    if (zrkutil_region_handle(header, i, &handle) != ZRK_OK ||
        zrkutil_region_bounds(handle, &r) != ZRK_OK)
      continue;
    const int32_t st = zrkutil_fill_outline(data + (ptrdiff_t)r.y * pitch + r.x, pitch,
                                            ZRK_SIZE{r.width, r.height}, behind);
    // The first failure is kept and the remaining regions are still filled, so an error can come
    // with a partly filled plane.
    if (st != ZRK_OK && status == ZRK_OK) status = st;
  }
  return status;
}

}  // extern "C"
