/*
 * Turns the net's two outputs, a stack of masks and a list of seven-float records, into items and
 * a label map. RunProcess checks the image, region and map, configures and runs the net, maps
 * record boxes to image pixels, filters them and hands boxes and masks in matching order to
 * zrk_instance_paint. That function paints and adds contours to items whose other fields are
 * already filled. Boxes and items are members reused from call to call, and the caller receives a
 * pointer into the item storage.
 */
#include "src/Algorithms/instseg/zrk_instance_seg.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "src/Algorithms/include/tql_algo_status.h"
#include "support/image/zrk_image.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

constexpr int32_t kMinSide = 64;
constexpr int32_t kInstanceParams = 109;
constexpr int32_t kRecordFloats = 7;  // centre x, centre y, width, height, image, class, score

// Masks and their records: the last layer's two tops.
const std::vector<ZRKCNN_OUTPUT_REQ>& instance_tops() {
  // Output 0 holds the masks and output 1 the records; RunProcess reads them by these positions.
  static const std::vector<ZRKCNN_OUTPUT_REQ> v{ZRKCNN_OUTPUT_REQ{-1, 0}, ZRKCNN_OUTPUT_REQ{-1, 1}};
  return v;
}

// The hull cut to at most TQL_INSTANCE_SEG_MAX_POINTS vertices taken evenly
// along it, in its order.
int32_t cut_hull(const std::vector<ZRK_POINT>& hull, ZRK_POINT* out) {
  const int32_t n = (int32_t)hull.size();
  const int32_t m = std::min(n, (int32_t)TQL_INSTANCE_SEG_MAX_POINTS);
  // With 40 vertices and room for 16, the indices run 0, 2, 5, 7 and so on up to 37. A hull that
  // already fits is copied unchanged, since n equals m. The product is 64-bit so that it cannot
  // overflow.
  for (int32_t i = 0; i < m; ++i) out[i] = hull[(size_t)((int64_t)i * n / m)];
  return m;
}

}  // namespace

void zrk_instance_paint(const std::vector<ZrkCnnBox>& boxes,
                        const std::vector<ZrkInstanceMask>& masks, float threshold,
                        const ZRK_IMAGE& map, std::vector<TQL_INSTANCE_SEG_ITEM>* items) {
  for (int32_t y = 0; y < map.height; ++y) {
    // Clearing goes row by row over the width alone, so padding bytes up to the pitch keep their
    // contents.
    memset(map.plane[0] + (size_t)y * (size_t)map.pitch[0], 0, (size_t)map.width);
  }
  std::vector<ZRK_POINT> pixels, hull;
  std::vector<uint8_t> scratch;
  // Box order is paint priority. The masks are indexed without a check, so there must be one for
  // each box handled here.
  for (size_t k = 0; k < boxes.size() && k < items->size(); ++k) {
    const ZRK_ROTATED_RECT& b = boxes[k].box;
    const ZrkInstanceMask& m = masks[k];
    const float x0 = b.center_x - b.width * 0.5f, y0 = b.center_y - b.height * 0.5f;
    // The pixel range is rounded outwards and clamped to the map; the exact edge is decided by u
    // and v below. A box from 10 to 30 scans x = 10..30, but x = 30 gives u = 1 and is skipped,
    // leaving 20 columns.
    const int32_t ix0 = std::max(0, (int32_t)floorf(x0));
    const int32_t iy0 = std::max(0, (int32_t)floorf(y0));
    const int32_t ix1 = std::min(map.width - 1, (int32_t)ceilf(x0 + b.width));
    const int32_t iy1 = std::min(map.height - 1, (int32_t)ceilf(y0 + b.height));
    pixels.clear();
    // Label 0 stays free for background. A byte holds labels up to 255, which bounds the number of
    // boxes.
    const uint8_t label = (uint8_t)(k + 1);
    for (int32_t y = iy0; y <= iy1 && m.data && b.height > 0.0f; ++y) {
      // The net samples its mask in pixel-index coordinates, where the box
      // starts at x0 and pixel x sits at x: half a pixel left of its centre.
      const float v = ((float)y - y0) / b.height;
      if (v < 0.0f || v >= 1.0f) continue;
      // For a box 20..36 high and a mask of side 4, y = 29 gives v = 0.5625, and 2.25 truncates to
      // mask row 2.
      const int32_t my = std::min(m.side - 1, (int32_t)(v * (float)m.side));
      uint8_t* row = map.plane[0] + (size_t)y * (size_t)map.pitch[0];
      for (int32_t x = ix0; x <= ix1 && b.width > 0.0f; ++x) {
        const float u = ((float)x - x0) / b.width;
        // A pixel that already has a label is left alone, which is how an earlier box wins an
        // overlap.
        if (u < 0.0f || u >= 1.0f || row[x] != 0) continue;
        const int32_t mx = std::min(m.side - 1, (int32_t)(u * (float)m.side));
        // The negated comparison also leaves a pixel unpainted when the mask value is NaN.
        if (!(m.data[(size_t)my * (size_t)m.side + (size_t)mx] >= threshold)) continue;
        row[x] = label;
        // Pixel corners, so that the hull encloses the painted pixels.
        pixels.push_back(ZRK_POINT{x, y});
        pixels.push_back(ZRK_POINT{x + 1, y + 1});
        pixels.push_back(ZRK_POINT{x + 1, y});
        pixels.push_back(ZRK_POINT{x, y + 1});
      }
    }
    TQL_INSTANCE_SEG_ITEM& item = (*items)[k];
    int32_t hull_count = 0;
    if (!pixels.empty()) {
      uint64_t bytes = 0;
      zrkcnn_convex_hull_mem_size_i32((int32_t)pixels.size(), &bytes);
      // The 128 extra bytes leave room to move the start up to a 128-byte boundary. An address 5
      // past a boundary moves by 123, and an aligned one by 0.
      scratch.resize((size_t)bytes + 128);
      hull.resize(pixels.size() + 1);
      uint8_t* s = scratch.data() + ((128 - ((uintptr_t)scratch.data() & 127)) & 127);
      zrkcnn_convex_hull_i32(pixels.data(), (int32_t)pixels.size(), hull.data(), &hull_count, s);
      hull.resize((size_t)std::max(0, hull_count));
    }
    if (hull_count >= TQL_INSTANCE_SEG_MIN_POINTS) {
      item.point_count = cut_hull(hull, item.contour);
    } else {
      // One painted pixel already supplies four corners, so this branch mainly serves items that
      // painted nothing, such as one wholly covered by earlier items. The box corners are rounded
      // but not clipped to the map.
      const int32_t l = (int32_t)lroundf(x0), t = (int32_t)lroundf(y0);
      const int32_t r = (int32_t)lroundf(x0 + b.width), d = (int32_t)lroundf(y0 + b.height);
      item.contour[0] = ZRK_POINT{l, t};
      item.contour[1] = ZRK_POINT{r, t};
      item.contour[2] = ZRK_POINT{r, d};
      item.contour[3] = ZRK_POINT{l, d};
      item.point_count = 4;
    }
  }
}

CZRKInstanceSeg::CZRKInstanceSeg(int32_t type, int32_t device_type)
    : CTQL_BaseAlgorithm(type, device_type) {}

int32_t CZRKInstanceSeg::ParamDescriptionId() const { return kInstanceParams; }

int32_t CZRKInstanceSeg::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                    std::unique_ptr<CTQL_AlgorithmModel>* model) {
  return zrk_cnn_build_model(DeviceContext(), bytes, model);
}

// The net's state was set up for the previous model and must not be carried over to the next one.
void CZRKInstanceSeg::OnModelChanged() { net_.Reset(); }

int32_t CZRKInstanceSeg::RunProcess(int32_t /*code*/, void* input, void* output) {
  const TQL_INSTANCE_SEG_INPUT& in = *static_cast<const TQL_INSTANCE_SEG_INPUT*>(input);
  TQL_INSTANCE_SEG_OUTPUT* out = static_cast<TQL_INSTANCE_SEG_OUTPUT*>(output);
  int32_t st = zrk_cnn_check_image(&in.image, kMinSide);
  if (st != 0) return st;
  ZrkCnnRegion region;
  if ((st = zrk_cnn_region(in.image, in.roi, in.region, in.region_flag, &region)) != 0) return st;
  const ZRK_IMAGE* map = out->segment_map;
  if (!map) return TQL_ALGO_ST_NULL;
  if (map->format != ZRK_IMG_MONO8) return TQL_ALGO_ST_FORMAT;
  // All record checks come before the net runs and the map is painted last, so a call that fails
  // leaves the map as it was.
  if (map->width != in.image.width || map->height != in.image.height) return TQL_ALGO_ST_SIZE;
  if ((st = zrkutil_image_status(zrkutil_check_image(map))) != 0) return st;

  const CTQL_ParamList* p = Params();
  ZrkCnnFilters f;
  float min_score = 0.5f, max_overlap = 0.5f, mask_thresh = 0.5f;
  if (p) {
    f.max_count = p->Int("MaxObjNum", f.max_count);
    min_score = p->Float("MinScore", min_score);
    max_overlap = p->Float("MaxOverlap", max_overlap);
    mask_thresh = p->Float("MaskThresh", mask_thresh);
    f.out_filter_enable = p->Bool("OutFilterEnable", f.out_filter_enable);
    f.out_filter_score = p->Float("OutFilterScore", f.out_filter_score);
  }
  // This limit goes to the filter and also sizes the item storage.
  f.max_count = std::min(f.max_count, (int32_t)TQL_INSTANCE_SEG_MAX_ITEMS);
  const ZrkCnnModel* model = ModelAs<ZrkCnnModel>();
  // A missing context is reported by the net calls, after the record checks.
  ZrkEngineDevice dev;
  zrk_engine_device(DeviceContext(), true, &dev);
  float thresholds[3] = {min_score, max_overlap, 0.0f};
  // The thresholds must reach the net before Run. A model that does not accept them ends the call
  // here.
  st = net_.SetConfig(model, ThreadCount(), WorkerPool(), dev, instance_tops(),
                      ZRKCNN_CFG_INSTANCE_THRESH, thresholds, sizeof(thresholds));
  if (st != 0) return st;
  ZRKCNN_PROC_OUT po;
  st = net_.Run(model, ThreadCount(), WorkerPool(), dev, instance_tops(), in.image, region.rect,
                &po);
  if (st != 0) return st;

  // Records with the index of their mask, mapped to image pixels.
  const ZRKCNN_IO_BLOB& mb = po.outputs[0];
  const ZRKCNN_IO_BLOB& rb = po.outputs[1];
  // The record count comes from the total number of floats: 21 floats make 3 records. An output
  // without data counts as no records, and the call goes on to deliver an empty result and a
  // cleared map.
  const int64_t records = rb.data ? (int64_t)rb.n * rb.c * rb.h * rb.w / kRecordFloats : 0;
  const int64_t side = mb.h;
  const int64_t plane = (int64_t)mb.h * mb.w;
  // Record i uses mask entry i, so there must be at least as many entries as records. Planes must
  // be square because ZrkInstanceMask carries one side length.
  if (records > 0 && (!mb.data || mb.h != mb.w || side < 1 || (int64_t)mb.n < records)) {
    return TQL_ALGO_ST_PARAM;
  }
  boxes_.clear();
  std::vector<const float*> mask_of;
  for (int64_t i = 0; i < records; ++i) {
    const float* r = rb.data + i * kRecordFloats;
    // Records of another image index are dropped, as are scores below the minimum or NaN. The mask
    // address below uses i, not the position in boxes_, because skipped records still occupy a
    // mask entry.
    if (r[4] != 0.0f || !(r[6] >= min_score)) continue;
    ZrkCnnBox b;
    b.cls = (int32_t)r[5];
    b.score = r[6];
    // Upright boxes: the score stands in for the stable order's ties.
    b.box = net_.Mapping().Box(r[0], r[1], r[2], r[3], 0.0f);
    boxes_.push_back(b);
    // With several channels the class picks its own, clamped to the existing ones; a single
    // channel serves all classes. For record 2, three channels and class 1, the mask starts 2 * 3
    // + 1 = 7 planes in.
    const int64_t ch = mb.c > 1 ? std::min<int64_t>(std::max(b.cls, 0), mb.c - 1) : 0;
    // These pointers lead into the net's output, so the net must not run again before the masks
    // are painted.
    mask_of.push_back(mb.data + (i * mb.c + ch) * plane);
  }
  // The filter keeps its own order; the masks follow their boxes by identity.
  std::vector<ZrkCnnBox> tagged = boxes_;
  // In this copy cls carries the index into boxes_ through the filter. If the filter returns tags
  // 2 and 0, boxes_[2] and mask_of[2] come first, with the real class taken from boxes_.
  for (size_t i = 0; i < tagged.size(); ++i) tagged[i].cls = (int32_t)i;
  zrk_cnn_filter_boxes(f, region, &tagged);
  std::vector<ZrkInstanceMask> masks;
  std::vector<ZrkCnnBox> kept;
  for (const ZrkCnnBox& t : tagged) {
    kept.push_back(boxes_[(size_t)t.cls]);
    masks.push_back(ZrkInstanceMask{mask_of[(size_t)t.cls], (int32_t)side});
  }
  boxes_.swap(kept);
  try {
    // The storage grows but does not shrink. The loop below indexes it by box, so the filter must
    // keep no more than max_count boxes.
    if (items_.size() < (size_t)f.max_count) items_.resize((size_t)f.max_count);
  } catch (const std::bad_alloc&) {
    return TQL_ALGO_E_NOMEM;
  }
  for (size_t k = 0; k < boxes_.size(); ++k) {
    TQL_INSTANCE_SEG_ITEM& item = items_[k];
    const ZrkCnnBox& b = boxes_[k];
    // Zeroing comes first so that a name cut to one byte less than its field still ends in a zero
    // byte.
    memset(&item, 0, sizeof(item));
    item.class_index = b.cls;
    item.score = b.score;
    item.center_x = b.box.center_x;
    item.center_y = b.box.center_y;
    item.width = b.box.width;
    item.height = b.box.height;
    item.angle = 0.0f;
    const std::string& name = model->Label(b.cls);
    memcpy(item.class_name, name.data(), std::min<size_t>(name.size(), TQL_DETECT_NAME_BYTES - 1));
  }
  // Painting must follow the loop above, whose memset would otherwise wipe the contours.
  zrk_instance_paint(boxes_, masks, mask_thresh, *map, &items_);
  // The items stay owned by this object, and the next successful call overwrites them.
  out->items = items_.empty() ? nullptr : items_.data();
  out->count = (int32_t)boxes_.size();
  return 0;
}

CTQL_BaseAlgorithm* CreateZRKInstanceSeg(int32_t algorithm_type, int32_t device_type) {
  // Yields null when memory runs out instead of throwing.
  return new (std::nothrow) CZRKInstanceSeg(algorithm_type, device_type);
}
