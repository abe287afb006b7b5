/*
 * Takes a rectangle of an image through a net and brings detections back to image pixels. Run
 * first lets Ensure make or reuse the net, then Prepare fill the float input and the mapping, and
 * then starts the engine; Prepare depends on the shape, pool and thread count that Ensure stored.
 * Detection rows go through zrk_cnn_rows_to_boxes with that mapping and then through
 * zrk_cnn_filter_boxes. The mapping belongs to the last Run, so convert its rows before running
 * the same net again.
 */
#include "src/Algorithms/common/cnn_road.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <new>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/retrieval/retrieval_net.h"
#include "support/geometry/zrk_geometry.h"
#include "support/image/zrk_image.h"
#include "zrkcnn/core/input_prep.h"
#include "support/resize/resize_scales.h"

// Prepare passes the model's mode unconverted to zrkutil_resize_scales. If the two enumerations
// drifted apart, the pixels would be resized in one mode and the boxes mapped back in another.
static_assert((int)ZRK_CNN_RESIZE_STRETCH == (int)ZRKUTIL_RESIZE_STRETCH &&
                  (int)ZRK_CNN_RESIZE_LETTERBOX == (int)ZRKUTIL_RESIZE_LETTERBOX &&
                  (int)ZRK_CNN_RESIZE_SQUARE == (int)ZRKUTIL_RESIZE_SQUARE,
              "resize modes are the engine's");

namespace {

constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;
// Degrees times this give radians: 90 becomes about 1.5708.
constexpr float kRadians = 0.017453292f;
constexpr int32_t kInsideSamples = 256;  // per side, bounds the cost of a huge box

// Position counts: the same requests in another order are a different set, because callers read
// the results by index.
bool same_outputs(const std::vector<ZRKCNN_OUTPUT_REQ>& a,
                  const std::vector<ZRKCNN_OUTPUT_REQ>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].layer != b[i].layer || a[i].top != b[i].top) return false;
  }
  return true;
}

}  // namespace

// ---- model -----------------------------------------------------------------

int32_t zrk_cnn_build_model(CTQL_DeviceContext* holder, const std::vector<uint8_t>& bytes,
                            std::unique_ptr<CTQL_AlgorithmModel>* model) {
  return zrk_engine_build_model<ZrkCnnModel>(
      holder,
      [&](const TQL_DeviceAllocator* memory, std::unique_ptr<ZrkCnnModel>* m) {
        return ZrkCnnModel::Load(bytes, m, memory);
      },
      model);
}

ZrkCnnModel::~ZrkCnnModel() = default;

// Null until Load has set the engine model; Ensure turns that into a status.
ZRKCNN_MODEL* ZrkCnnModel::Engine() const { return engine_ ? engine_->Engine() : nullptr; }

// The reference is to the model's own string or to a static empty one, so it must not be used
// after the model is gone.
const std::string& ZrkCnnModel::Label(int32_t cls) const {
  static const std::string kNone;
  return cls >= 0 && (size_t)cls < labels_.size() ? labels_[(size_t)cls] : kNone;
}

// Everything is read into a local model that moves to *out only at the end. Any failure frees the
// partial model and leaves *out as it was.
int32_t ZrkCnnModel::Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkCnnModel>* out,
                          const TQL_DeviceAllocator* memory) {
  std::unique_ptr<ZrkCnnModel> m(new (std::nothrow) ZrkCnnModel);
  if (!m) return kNoMemory;
  int32_t st = ZrkRetrievalModel::Load(bytes, &m->engine_, memory);
  if (st != 0) return st;
  ZRKCNN_MODEL* e = m->engine_->Engine();
  int32_t v[2] = {0, 0};
  // The size 8 is that of the two-element v; only its first element is used.
  if ((st = ZRKCNN_GetConfig(e, ZRKCNN_CFG_CLASS_COUNT, v, 8)) != 0) return st;
  m->class_count_ = v[0];
  if ((st = ZRKCNN_GetConfig(e, ZRKCNN_CFG_RESIZE_MODE, v, 8)) != 0) return st;
  m->resize_mode_ = v[0];
  if ((st = ZRKCNN_GetConfig(e, ZRKCNN_CFG_RESIZE_VALUE, v, 8)) != 0) return st;
  m->fill_value_ = v[0];
  try {
    // The engine fills in pointers to its label texts; entries it leaves null become empty labels.
    std::vector<const char*> names((size_t)ZRKCNN_LABEL_SLOTS, nullptr);
    st = ZRKCNN_GetConfig(e, ZRKCNN_CFG_LABELS, names.data(), names.size() * sizeof(char*));
    if (st != 0) return st;
    // The class count may exceed the label table. The loop stops at the table's end, and Label
    // answers "" for the classes beyond it.
    for (int32_t i = 0; i < m->class_count_ && i < ZRKCNN_LABEL_SLOTS; ++i) {
      const char* s = names[(size_t)i];
      // The bounded length keeps the read inside one slot even if the text has no terminator.
      m->labels_.emplace_back(s ? std::string(s, strnlen(s, ZRKCNN_LABEL_SLOT_BYTES - 1)) : "");
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  *out = std::move(m);
  return 0;
}

// ---- checks and region -------------------------------------------------------

int32_t zrk_cnn_check_image(const ZRK_IMAGE* image, int32_t min_side) {
  if (!image) return TQL_ALGO_ST_NULL;
  // The format is judged before the size, so an image wrong in both reports the format.
  if (image->format != ZRK_IMG_MONO8 && image->format != ZRK_IMG_RGB_PLANAR &&
      image->format != ZRK_IMG_RGB_PACKED) {
    return TQL_ALGO_ST_FORMAT;
  }
  if (image->width < min_side || image->height < min_side || image->width > ZRK_CNN_MAX_SIDE ||
      image->height > ZRK_CNN_MAX_SIDE) {
    return TQL_ALGO_ST_SIZE;
  }
  return zrkutil_image_status(zrkutil_check_image(image));
}

bool ZrkCnnRegion::Inside(int32_t x, int32_t y) const {
  // Right and bottom edges are exclusive: a rectangle at x 3 of width 30 covers columns 3 to 32.
  // This test has to come before the mask read, as it keeps the index within the region image.
  if (x < rect.x || y < rect.y || x >= rect.x + rect.width || y >= rect.y + rect.height) {
    return false;
  }
  return !mask || mask->plane[0][(size_t)y * (size_t)mask->pitch[0] + (size_t)x] != 0;
}

// Walks a pixel grid over the upright bounds of the box, turns each pixel centre into the box's
// own axes to see whether the box holds it, and asks Inside about those it does hold.
double ZrkCnnRegion::InsideFraction(const ZRK_ROTATED_RECT& b) const {
  ZRK_POINT_F q[4];
  zrk_cnn_box_corners(b, q);
  float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
  for (const ZRK_POINT_F& p : q) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // The comparisons are negated so that a NaN extent also returns 0. The limit is 4 * 20000 =
  // 80000 pixels a side.
  if (!(x1 - x0 < 4.0f * ZRK_CNN_MAX_SIDE) || !(y1 - y0 < 4.0f * ZRK_CNN_MAX_SIDE)) return 0.0;
  const int32_t ix0 = (int32_t)floorf(x0), ix1 = (int32_t)ceilf(x1);
  const int32_t iy0 = (int32_t)floorf(y0), iy1 = (int32_t)ceilf(y1);
  // An extent of 100 gives step 1, which tests every pixel. An extent of 1000 gives 1000 / 256 + 1
  // = 4, about 250 samples a side, and the fraction becomes an estimate.
  const int32_t step = std::max(1, std::max(ix1 - ix0, iy1 - iy0) / kInsideSamples + 1);
  const float a = -b.angle * kRadians, c = cosf(a), s = sinf(a);
  int64_t total = 0, inside = 0;
  for (int32_t y = iy0; y <= iy1; y += step) {
    for (int32_t x = ix0; x <= ix1; x += step) {
      const float dx = (float)x + 0.5f - b.center_x, dy = (float)y + 0.5f - b.center_y;
      // u runs along the box's width and v along its height, both measured from its centre.
      const float u = dx * c + dy * s, v = -dx * s + dy * c;
      if (fabsf(u) > b.width * 0.5f || fabsf(v) > b.height * 0.5f) continue;
      ++total;
      if (Inside(x, y)) ++inside;
    }
  }
  return total > 0 ? (double)inside / (double)total : 0.0;
}

int32_t zrk_cnn_region(const ZRK_IMAGE& image, const ZRK_RECT& roi, const ZRK_IMAGE& region,
                       int32_t flag, ZrkCnnRegion* out) {
  if (flag != 0 && flag != 1) return TQL_ALGO_ST_PARAM;
  *out = ZrkCnnRegion{};
  // The mask keeps the address of the caller's region image, which therefore has to outlive the
  // result. The ROI rectangle is ignored on this path.
  if (flag == 1) {
    if (region.format != ZRK_IMG_MONO8) return TQL_ALGO_ST_FORMAT;
    if (region.width != image.width || region.height != image.height) return TQL_ALGO_ST_SIZE;
    const int32_t st = zrkutil_image_status(zrkutil_check_image(&region));
    if (st != 0) return st;
    // The bounds start inverted so that the first non-zero pixel sets all four; x1 still at -1
    // afterwards means there was none.
    int32_t x0 = region.width, y0 = region.height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < region.height; ++y) {
      const uint8_t* row = region.plane[0] + (size_t)y * (size_t)region.pitch[0];
      for (int32_t x = 0; x < region.width; ++x) {
        if (!row[x]) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) return TQL_ALGO_ST_PARAM;
    // x1 and y1 are inclusive, hence the + 1: columns 5 to 9 are 5 wide.
    out->rect = ZRK_RECT{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    out->mask = &region;
    return 0;
  }
  // Edges are 64-bit so that x plus width cannot overflow. On a 100 x 80 image the rectangle {-10,
  // 5, 30, 20} has edges 0, 5, 20, 25 and becomes {0, 5, 20, 20}.
  const int64_t l = std::max<int64_t>(0, roi.x), t = std::max<int64_t>(0, roi.y);
  const int64_t r = std::min<int64_t>(image.width, (int64_t)roi.x + roi.width);
  const int64_t b = std::min<int64_t>(image.height, (int64_t)roi.y + roi.height);
  if (roi.width < 1 || roi.height < 1 || r <= l || b <= t) return TQL_ALGO_ST_ROI;
  out->rect = ZRK_RECT{(int32_t)l, (int32_t)t, (int32_t)(r - l), (int32_t)(b - t)};
  return 0;
}

// ---- mapping -------------------------------------------------------------------

ZRK_POINT_F ZrkCnnMapping::Point(float u, float v) const {
  // With left 100, net_width 64 and sx 2, u = 0.5 is net pixel 32 and lands at 100 + 32 / 2 = 116.
  return ZRK_POINT_F{left + u * (float)net_width / sx, top + v * (float)net_height / sy};
}

// When sx and sy differ, a rotated side changes both length and direction, so each side's unit
// vector is scaled on its own. With sx 1, sy 2 and 90 degrees the width lies along y: 40 net
// pixels become 20 image pixels.
ZRK_ROTATED_RECT ZrkCnnMapping::Box(float cx, float cy, float w, float h, float degrees) const {
  const ZRK_POINT_F c = Point(cx, cy);
  const float a = -degrees * kRadians, ca = cosf(a), sa = sinf(a);
  const float wx = ca / sx, wy = sa / sy;   // width direction in image pixels
  const float hx = -sa / sx, hy = ca / sy;  // height direction
  ZRK_ROTATED_RECT r;
  r.center_x = c.x;
  r.center_y = c.y;
  r.width = w * (float)net_width * sqrtf(wx * wx + wy * wy);
  r.height = h * (float)net_height * sqrtf(hx * hx + hy * hy);
  // The angle is that of the mapped width direction. atan2f brings it into -180 to 180, so 270
  // degrees comes back as -90, the form the angle filter then sees.
  r.angle = degrees == 0.0f ? 0.0f : -atan2f(wy, wx) / kRadians;
  return r;
}

// ---- net -----------------------------------------------------------------------

ZrkCnnNet::ZrkCnnNet() { memset(tab_, 0, sizeof(tab_)); }

ZrkCnnNet::~ZrkCnnNet() { Reset(); }

// The order matters: the net is destroyed before the tables it was created with are released, and
// device_ is cleared only after its allocator has served that release. It also works when no net
// was made.
void ZrkCnnNet::Reset() {
  if (net_) ZRKCNN_Destroy(net_);
  net_ = nullptr;
  TQL_ResetEngineTable(tab_, ZRK_MEM_TAB_COUNT, device_.memory, &granted_);
  device_ = ZrkEngineDevice{};
  made_on_ = nullptr;
  made_with_ = nullptr;
  made_threads_ = 0;
  made_outputs_.clear();
}

// Returns at once when nothing the net was made from has changed; a new thread count also counts
// as a change. The model is compared by address, so whoever replaces a model must call Reset.
int32_t ZrkCnnNet::Ensure(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                          const ZrkEngineDevice& device,
                          const std::vector<ZRKCNN_OUTPUT_REQ>& outputs) {
  if (!model || !model->Engine()) return TQL_ALGO_ST_NULL;
  if (device.status != 0) return device.status;
  if (outputs.empty() || outputs.size() > ZRKCNN_MAX_OUTPUTS) return TQL_ALGO_ST_PARAM;
  if (net_ && made_on_ == model && made_with_ == pool && made_threads_ == threads &&
      device_.context == device.context && device_.memory == device.memory &&
      same_outputs(made_outputs_, outputs)) {
    return 0;
  }
  Reset();
  // Stored before creation, so that Reset releases the tables through the same allocator if
  // creation fails.
  device_ = device;
  int32_t st = zrk_engine_create_net(model->Engine(), outputs.data(), (int32_t)outputs.size(),
                                     threads, pool, device_, tab_, &granted_, &net_, &shape_);
  // Prepare can fill one grey plane or three colour planes and needs a non-empty target, so other
  // shapes end here.
  if (st == 0 && (shape_.width < 1 || shape_.height < 1 || (shape_.c != 1 && shape_.c != 3))) {
    st = TQL_ALGO_ST_PARAM;
  }
  if (st != 0) {
    Reset();
    return st;
  }
  // Recorded only after success. After a failure net_ is null, and the next call tries again.
  made_on_ = model;
  made_with_ = pool;
  made_threads_ = threads;
  made_outputs_ = outputs;
  return 0;
}

// Copies the rectangle into separate byte planes, then resizes each plane into its part of the
// float input. The rectangle must lie inside the image, because pixels are addressed directly from
// r.x and r.y. Ensure must have succeeded before.
int32_t ZrkCnnNet::Prepare(const ZrkCnnModel& model, const ZRK_IMAGE& image, const ZRK_RECT& r) {
  const int32_t mode = model.ResizeMode(), fill = model.FillValue();
  if (mode < ZRK_CNN_RESIZE_STRETCH || mode > ZRK_CNN_RESIZE_SQUARE || fill < 0 || fill > 255) {
    return TQL_ALGO_ST_PARAM;
  }
  const ZRK_SIZE from{r.width, r.height}, to{shape_.width, shape_.height};
  const size_t from_plane = (size_t)r.width * (size_t)r.height;
  const size_t to_plane = (size_t)to.width * (size_t)to.height;
  const int32_t n = shape_.c;
  uint64_t a = 0, b = 0, c = 0;
  // All three modes are sized and the largest wins, so one work buffer serves whichever mode the
  // model names.
  if (zrkcnn_resize_mem_size(from, to, &a) != 0 ||
      zrkcnn_letterbox_mem_size_checked(from, to, &b) != 0 ||
      zrkcnn_square_resize_mem_size(from, to, &c) != 0) {
    return TQL_ALGO_ST_PARAM;
  }
  try {
    planes_.resize(from_plane * (size_t)n);
    // The spare 128 bytes allow the start to move up to a 128-byte boundary, by 127 bytes at most:
    // an address with remainder 16 moves by 112.
    work_.resize((size_t)std::max(a, std::max(b, c)) + 128);
    input_.resize(to_plane * (size_t)n);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  const bool grey = image.format == ZRK_IMG_MONO8;
  for (int32_t y = 0; y < r.height; ++y) {
    const size_t yy = (size_t)(r.y + y);
    for (int32_t x = 0; x < r.width; ++x) {
      const size_t xx = (size_t)(r.x + x);
      uint8_t rgb[3];
      if (grey) {
        // A grey pixel is repeated, so a three-channel net sees three equal planes.
        rgb[0] = rgb[1] = rgb[2] = image.plane[0][yy * (size_t)image.pitch[0] + xx];
      } else if (image.format == ZRK_IMG_RGB_PACKED) {
        memcpy(rgb, image.plane[0] + yy * (size_t)image.pitch[0] + 3 * xx, 3);
      } else {
        // Each colour plane has its own pitch.
        for (int32_t k = 0; k < 3; ++k) rgb[k] = image.plane[k][yy * (size_t)image.pitch[k] + xx];
      }
      const size_t at = (size_t)y * (size_t)r.width + (size_t)x;
      if (n == 1) {
        // Colour (200, 100, 50) gives (59800 + 58700 + 5700 + 500) / 1000 = 124 in integer
        // division.
        planes_[at] = grey ? rgb[0] : zrk_cnn_grey(rgb[0], rgb[1], rgb[2]);
      } else {
        // The planes follow one another without row padding, which is why the resize calls below
        // take r.width as the source pitch.
        for (int32_t k = 0; k < 3; ++k) planes_[(size_t)k * from_plane + at] = rgb[k];
      }
    }
  }
  // 128-byte aligned work, as the preparation recommends.
  uint8_t* work = work_.data() + ((128 - ((uintptr_t)work_.data() & 127)) & 127);
  ZRKCNN_PREP_SCALE scale{};
  // One plane at a time, so all of them can share the work buffer.
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* src = planes_.data() + (size_t)k * from_plane;
    float* dst = input_.data() + (size_t)k * to_plane;
    if (mode == ZRK_CNN_RESIZE_STRETCH) {
      zrkcnn_plane_to_float(src, r.width, from, dst, to.width, to, work, made_threads_, made_with_);
    } else if (mode == ZRK_CNN_RESIZE_LETTERBOX) {
      zrkcnn_plane_letterbox(src, r.width, from, dst, to.width, to, &scale, (float)fill, work,
                             made_threads_, made_with_);
    } else {
      zrkcnn_plane_square_resize(src, r.width, from, dst, to.width, to, &scale, fill, work,
                                 made_threads_, made_with_);
    }
  }
  // Only the rectangle's origin and the scales are needed for the way back: the padded modes place
  // the image at the top left, so there is no padding offset.
  map_.left = (float)r.x;
  map_.top = (float)r.y;
  map_.net_width = to.width;
  map_.net_height = to.height;
  zrkutil_resize_scales(mode, from, to, &map_.sx, &map_.sy);
  return 0;
}

int32_t ZrkCnnNet::Run(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                       const ZrkEngineDevice& device,
                       const std::vector<ZRKCNN_OUTPUT_REQ>& outputs, const ZRK_IMAGE& image,
                       const ZRK_RECT& rect, ZRKCNN_PROC_OUT* out) {
  int32_t st = Ensure(model, threads, pool, device, outputs);
  if (st != 0) return st;
  if ((st = Prepare(*model, image, rect)) != 0) return st;
  ZRKCNN_PROC_IN in;
  memset(&in, 0, sizeof(in));
  memset(out, 0, sizeof(*out));
  in.count = 1;
  // One image, channel planes in sequence, exactly as Prepare laid out input_. The blob only
  // points to that buffer.
  in.inputs[0] = ZRKCNN_IO_BLOB{1, shape_.c, shape_.height, shape_.width, 1, 0, input_.data()};
  in.last_layer = -1;
  st = ZRKCNN_Process(net_, 1, &in, sizeof(in), out, sizeof(*out));
  if (st != 0) return st;
  // Callers index the outputs without checking, so fewer than requested is an error.
  if (out->count < (int32_t)outputs.size()) return TQL_ALGO_ST_PARAM;
  // A null data pointer passes only for an empty blob, which lets a net report no detections. The
  // product is 64-bit to avoid overflow.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!out->outputs[i].data &&
        (int64_t)out->outputs[i].n * out->outputs[i].c * out->outputs[i].h * out->outputs[i].w >
            0) {
      return TQL_ALGO_ST_PARAM;
    }
  }
  return 0;
}

// Makes the net if needed, since the engine call takes a net. Pass the same threads, pool, device
// and outputs as Run, otherwise each switch between the two makes the net anew.
int32_t ZrkCnnNet::SetConfig(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                             const ZrkEngineDevice& device,
                             const std::vector<ZRKCNN_OUTPUT_REQ>& outputs, int32_t type,
                             void* record, uint64_t size) {
  const int32_t st = Ensure(model, threads, pool, device, outputs);
  if (st != 0) return st;
  return ZRKCNN_SetConfig(net_, type, record, size);
}

// ---- boxes ---------------------------------------------------------------------

void zrk_cnn_box_corners(const ZRK_ROTATED_RECT& b, ZRK_POINT_F corners[4]) {
  // Works on a copy, because the corner helper is given the negated angle in radians while the box
  // keeps its degrees.
  ZRK_ROTATED_RECT r = b;
  r.angle = -b.angle * kRadians;
  zrkutil_rotated_rect_corners(r, corners);
}

void zrk_cnn_rows_to_boxes(const ZRKCNN_IO_BLOB& rows, const ZrkCnnMapping& map,
                           std::vector<ZrkCnnBox>* boxes) {
  boxes->clear();
  // Eight columns are the least because r[7] is read below; wider rows are stepped over by rows.w.
  if (!rows.data || rows.w < 8 || rows.h < 1) return;
  const int64_t count = (int64_t)rows.n * rows.c * rows.h;
  for (int64_t i = 0; i < count; ++i) {
    const float* r = rows.data + i * rows.w;
    if (r[0] != 0.0f) continue;
    // The negated comparison drops NaN scores along with zero and negative ones. Dropping
    // non-finite geometry keeps NaN out of the sorts in zrk_cnn_filter_boxes, whose comparisons
    // need a consistent order.
    if (!(r[2] > 0.0f) || !isfinite(r[3]) || !isfinite(r[4]) || !isfinite(r[5]) ||
        !isfinite(r[6]) || !isfinite(r[7])) {
      continue;
    }
    ZrkCnnBox b;
    b.cls = (int32_t)r[1];
    b.score = r[2];
    b.box = map.Box(r[3], r[4], r[5], r[6], r[7]);
    boxes->push_back(b);
  }
}

void zrk_cnn_filter_boxes(const ZrkCnnFilters& f, const ZrkCnnRegion& region,
                          std::vector<ZrkCnnBox>* boxes) {
  // Falling score comes first because both the count limit and the coverage test depend on it: the
  // loop may stop at max_count with the best boxes in hand, and a box is compared only with boxes
  // scoring at least as high.
  std::stable_sort(boxes->begin(), boxes->end(),
                   [](const ZrkCnnBox& a, const ZrkCnnBox& b) { return a.score > b.score; });
  std::vector<ZrkCnnBox> kept;
  std::vector<std::array<ZRK_POINT_F, 4>> kept_corners;
  for (const ZrkCnnBox& b : *boxes) {
    // A max_count of 0 or less keeps nothing.
    if ((int32_t)kept.size() >= f.max_count) break;
    const ZRK_ROTATED_RECT& r = b.box;
    // Both limits are inclusive, as they are for width and height below.
    if (f.angle_enable && (r.angle < (float)f.start_angle || r.angle > (float)f.end_angle))
      continue;
    if (f.width_enable && (r.width < (float)f.min_width || r.width > (float)f.max_width)) continue;
    if (f.height_enable && (r.height < (float)f.min_height || r.height > (float)f.max_height)) {
      continue;
    }
    if (f.out_filter_enable && region.InsideFraction(r) < (double)f.out_filter_score) continue;
    std::array<ZRK_POINT_F, 4> q;
    zrk_cnn_box_corners(r, q.data());
    bool covered = false;
    // A limit of 1 or more skips the polygon work altogether.
    if (f.max_coverage < 1.0f) {
      const float area = r.width * r.height;
      ZRK_POLYGON_F pa{4, q.data()};
      for (auto& k : kept_corners) {
        ZRK_POLYGON_F pb{4, k.data()};
        float common = 0.0f;
        zrkutil_polygon_intersection_area(&pa, &pb, &common);
        // The share is of this box's own area, not of the union. With a limit of 0.5, a box of
        // area 100 with 60 in common is dropped (0.6), while one of area 400 with the same 60
        // stays (0.15). A share equal to the limit stays too.
        if (area > 0.0f && common / area > f.max_coverage) {
          covered = true;
          break;
        }
      }
    }
    if (covered) continue;
    // Only kept boxes enter the comparison list, so a dropped box cannot suppress a later one.
    kept.push_back(b);
    kept_corners.push_back(q);
  }
  // Sorting by position follows the cut, so it arranges the survivors without changing which they
  // are. Equal centres stay in score order, and any other order value leaves falling score.
  if (f.order == ZRK_CNN_ORDER_X) {
    std::stable_sort(kept.begin(), kept.end(), [](const ZrkCnnBox& a, const ZrkCnnBox& b) {
      return a.box.center_x < b.box.center_x;
    });
  } else if (f.order == ZRK_CNN_ORDER_Y) {
    std::stable_sort(kept.begin(), kept.end(), [](const ZrkCnnBox& a, const ZrkCnnBox& b) {
      return a.box.center_y < b.box.center_y;
    });
  }
  boxes->swap(kept);
}
