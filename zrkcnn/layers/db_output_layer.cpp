// DB text detection output: probability mask, region contours, a
// minimum-area rectangle per contour scored by the mean probability inside
// it, unclip by area over perimeter, optional orientation correction from
// the direction channels; one row of ten floats per box, no suppression.
//
// The contour and rectangle blocks are sized for the largest width and the
// largest height over all bottoms, and the contour point buffer for a whole
// map (a region's boundary can hold every pixel of it), so no bottom and no
// contour outgrows them.
#include <math.h>
#include <string.h>

#include "support/geometry/zrk_geometry.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

using zrkdet::kRecordBytes;
using zrkdet::read_float;
using zrkdet::read_int;

// Decodes rotated text boxes from one or more feature maps. Parsing fills the model record,
// reshape derives buffer sizes from the bottoms, and creation carves the top and all scratch from
// one host block. The forward then runs a Decoder for each image over all bottoms; it thresholds,
// traces, fits and scores into a candidate array that is written out as rows before the next image
// reuses it. Capacities are fixed at creation, so later reshapes may shrink the maps but not
// outgrow them.
constexpr int32_t kCoords = 2;
constexpr int32_t kRowFloats = 10;
constexpr float kMinSide = 0.9f;
constexpr float kRadians = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;
constexpr uint64_t kInstanceBytes = 256;

struct DbParam {
  float confidence_threshold;
  float box_confidence_threshold;
  float shrink_back;
  int32_t num_class;
  int32_t max_candidates;  // unused: the capacity lives in each net's instance
  int32_t coords;
  int32_t direction_angle;
  int32_t down_sampling;
};
static_assert(sizeof(DbParam) <= kRecordBytes, "model record fits 128 bytes");

// Centre and sides are fractions of the map the candidate came from, which lets maps of different
// sizes share one list. The corners are in that map's pixels and belong to the rectangle before it
// is grown.
struct DbCandidate {
  float cx, cy, w, h, angle;
  float corners[8];
  float reserved[5];
  float score;
  float reserved2;
};
static_assert(sizeof(DbCandidate) == 80, "candidate record is 80 bytes");

// Sizes that follow the bottoms.
struct DbSizes {
  // Bounds the candidates of all bottoms for one image, at one per pixel, and also gives the mask
  // its size in bytes.
  int32_t max_candidates;  // Σ h·w
  int32_t map_w, map_h;    // largest width and height over the bottoms
  uint64_t contour_block, contour_scratch, rect_scratch, points;  // bytes
};

struct DbInstance {
  zrkdet::HostCopies copies;
  float* class_scratch;
  DbParam* model;
  DbCandidate* candidates;
  uint8_t* mask;
  void* contour_block;
  void* contour_scratch;
  void* rect_scratch;
  ZRK_POINT* points;
  DbSizes sizes;     // after the last reshape
  DbSizes capacity;  // what the blocks were carved for (zero before create)
  int32_t created;
  // Room in the top as it was carved; the forward divides it by the row length to know when to
  // stop.
  uint64_t top_capacity;  // floats
};
static_assert(sizeof(DbInstance) <= kInstanceBytes, "instance record fits its block");

int32_t parse(const char* hyper, DbParam* p) {
  memset(p, 0, sizeof(*p));
  int32_t s = read_int(hyper, "num_class", &p->num_class, ZRKCNN_ERR_VALUE);
  if (s == 0 && p->num_class < 1) s = ZRKCNN_ERR_VALUE;
  if (s != 0) return s;
  // Optional keys get their default stored ahead of the read, and that read passes 0 as its last
  // argument; num_class and the two thresholds pass an error code there instead.
  p->coords = kCoords;
  if ((s = read_int(hyper, "coords", &p->coords, 0)) != 0) return s;
  if (p->coords != kCoords) return ZRKCNN_ERR_VALUE;
  if ((s = read_int(hyper, "direction_angle", &p->direction_angle, 0)) != 0) return s;
  if ((s = zrkdet::in_range(p->direction_angle, 0, 1)) != 0) return s;
  s = read_float(hyper, "confidence_threshold", &p->confidence_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = zrkdet::in_range(p->confidence_threshold, 0.0f, 1.0f);
  if (s != 0) return s;
  s = read_float(hyper, "box_confidence_threshold", &p->box_confidence_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = zrkdet::in_range(p->box_confidence_threshold, 0.0f, 1.0f);
  if (s != 0) return s;
  p->down_sampling = 4;
  if ((s = read_int(hyper, "down_sampling", &p->down_sampling, 0)) != 0) return s;
  if ((s = zrkdet::in_range(p->down_sampling, 1, 32)) != 0) return s;
  p->shrink_back = 1.5f;
  if ((s = read_float(hyper, "shrink_back", &p->shrink_back, 0)) != 0) return s;
  return zrkdet::in_range(p->shrink_back, 0.0f, 5.0f);
}

// The byte sizes are computed from these three extents, so comparing the extents is enough.
bool fits(const DbSizes& s, const DbSizes& cap) {
  return s.max_candidates <= cap.max_candidates && s.map_w <= cap.map_w && s.map_h <= cap.map_h;
}

// Works on local copies and assigns the top and the sizes at the very end, so a refused shape
// leaves the earlier ones in force.
int32_t reshape(DbInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  const DbParam& p = *inst->model;
  int32_t s = zrkdet::check_bottoms(layer, 1, ZRKCNN_MAX_BLOBS_PER_LAYER);
  if (s != 0) return s;
  DbSizes z;
  memset(&z, 0, sizeof(z));
  int64_t candidates = 0;
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    const ZRKCNN_BLOB* x = layer->bottoms[b];
    // One class gives 5 channels: two directions, the probability and the two selectors that
    // choose between the directions. As num_class is at least 1, the fifth plane that the decoder
    // reads is always there.
    if (x->c != (int64_t)p.num_class + p.coords + 2) return ZRKCNN_ERR_VALUE;
    // The contour tracer addresses pixels with 16-bit coordinates.
    if (x->w > ZRK_CONTOUR_MAX_SIDE || x->h > ZRK_CONTOUR_MAX_SIDE) return ZRKCNN_ERR_VALUE;
    candidates += (int64_t)x->h * x->w;
    // Tested after each bottom, so the 64-bit sum stays far from overflowing.
    if (candidates > INT32_MAX) return ZRKCNN_ERR_VALUE;
    if (x->w > z.map_w) z.map_w = x->w;
    if (x->h > z.map_h) z.map_h = x->h;
  }
  z.max_candidates = (int32_t)candidates;
  const ZRK_SIZE map{z.map_w, z.map_h};
  // Width and height are maximised separately: bottoms of 100x20 and 30x80 give a 100x80 map with
  // 8000 points, while max_candidates is 2000 + 2400 = 4400.
  const int64_t point_capacity = (int64_t)z.map_w * z.map_h;  // below 2^30
  if (zrkcnn_contour_block_mem_size(map, &z.contour_block) != 0 ||
      zrkcnn_plane_set_mem_size(map, &z.contour_scratch) != 0 ||
      zrkcnn_min_area_rect_mem_size((int32_t)point_capacity, &z.rect_scratch) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  z.points = (uint64_t)point_capacity * sizeof(ZRK_POINT);

  ZRKCNN_BLOB shape;
  if (!zrkdet::detection_top_shape(layer, z.max_candidates, kRowFloats, &shape)) {
    return ZRKCNN_ERR_VALUE;
  }
  const uint64_t floats = (uint64_t)shape.n * (uint64_t)shape.h * kRowFloats;
  // Before creation there are no blocks to outgrow, and any valid shape is taken. Afterwards the
  // maps and the top must both fit what was carved.
  if (inst->created && (!fits(z, inst->capacity) || floats > inst->top_capacity)) {
    return ZRKCNN_ERR_VALUE;
  }
  layer->tops[0] = shape;
  inst->sizes = z;
  return 0;
}

int32_t scratch_need(const DbInstance& inst, const ZRKCNN_LAYER* layer, uint64_t* need) {
  const DbSizes& z = inst.sizes;
  zrkdet::Size64 sum;
  uint64_t top = 0;
  if (!zrkdet::blob_bytes(&layer->tops[0], &top)) return ZRKCNN_ERR_VALUE;
  // These terms mirror the carves in lay, so a new buffer there needs its term here. The bare
  // max_candidates term is the mask, one byte a pixel.
  sum.add(top)
      .add((uint64_t)z.max_candidates)
      .add_product((uint64_t)inst.model->num_class, 4)
      .add_product((uint64_t)z.max_candidates, sizeof(DbCandidate))
      .add(z.contour_block)
      .add(z.contour_scratch)
      .add(z.rect_scratch)
      .add(z.points);
#if ZRK_WITH_CUDA
  uint64_t copies = 0;
  if (!zrkdet::host_copies_size(layer, 0, layer->bottom_count - 1, &copies)) {
    return ZRKCNN_ERR_VALUE;
  }
  sum.add(copies);
#endif
  *need = sum.value;
  return sum.ok ? 0 : ZRKCNN_ERR_VALUE;
}

// max(trunc(v), 0) and min(trunc(v), hi), truncating towards zero, without
// converting a value that does not fit an integer.
int32_t window_start(float v, int32_t hi) {
  // With hi = 99, -3.2 gives 0, 12.7 gives 12 and 100.5 gives 100, which lies past any window end
  // and makes the loop run zero times.
  if (!(v > 0.0f)) return 0;                  // NaN too
  if (!(v < (float)(hi + 1))) return hi + 1;  // past the map: an empty window
  return (int32_t)v;
}
int32_t window_end(float v, int32_t hi) {
  // With hi = 99, 150 gives 99, -0.5 truncates to 0 and -1.0 gives -1, which lies before any
  // window start.
  if (!(v < (float)hi)) return hi;  // NaN too
  if (!(v > -1.0f)) return -1;      // before the map: an empty window
  return (int32_t)v;
}

struct Decoder {
  const DbParam& p;
  DbInstance& inst;
  int32_t capacity;  // candidates per image
  // Runs on from one bottom to the next, so the candidates of all maps for an image pile up in one
  // array.
  int32_t count;

  // Appends the candidates of one bottom's image. Status of the contour list
  // when it could not be laid at all.
  int32_t bottom(const ZRKCNN_BLOB& x, int32_t image) {
    const int32_t W = x.w, H = x.h;
    const int64_t plane = (int64_t)W * H;
    // Images lie one after another, each x.c planes long; the five planes read below are taken
    // from this image's start.
    const float* base = static_cast<const float*>(x.host) + (int64_t)image * x.c * plane;
    const float* dir0 = base;
    const float* dir1 = base + plane;
    const float* prob = base + 2 * plane;
    const float* sel3 = base + 3 * plane;
    const float* sel4 = base + 4 * plane;
    // The comparison is strict, so a probability equal to the threshold, or a NaN, becomes
    // background.
    for (int64_t k = 0; k < plane; ++k) inst.mask[k] = prob[k] > p.confidence_threshold ? 255 : 0;

    ZRKCNN_CONTOUR_LIST* list = nullptr;
    const int32_t s = zrkcnn_contour_list(inst.mask, W, ZRK_SIZE{W, H}, inst.contour_block,
                                          inst.contour_scratch, &list);
    // Blocks that were outgrown still list the contours found until then.
    if (s != 0 && s != ZRKCNN_ERR_POOL) return s;
    if (!list) return ZRKCNN_ERR_NULL;
    const int64_t point_capacity = (int64_t)inst.capacity.map_w * inst.capacity.map_h;
    for (int32_t c = 0; c < list->count && count < capacity; ++c) {
      const ZRK_POINT_LIST& contour = list->contours[c];
      // The point buffer holds map_w * map_h entries, and a longer contour would be written past
      // its end.
      if (contour.count < 1 || contour.count > point_capacity) continue;
      for (int32_t k = 0; k < contour.count; ++k) {
        inst.points[k] = ZRK_POINT{contour.points[k].x, contour.points[k].y};
      }
      int32_t found = 0;
      ZRKCNN_MIN_AREA_RECT rect;
      memset(&rect, 0, sizeof(rect));
      // A contour whose rectangle cannot be found is skipped without failing the image.
      if (zrkcnn_min_area_rect(inst.points, ZRK_SIZE{W, H}, contour.count, &found, &rect,
                               inst.rect_scratch, inst.capacity.rect_scratch) != 0) {
        continue;
      }
      // Drops slivers. Written as negated comparisons so that a NaN side is dropped too.
      if (!(rect.w > kMinSide) || !(rect.h > kMinSide)) continue;
      contour_box(rect, W, H, dir0, dir1, prob, sel3, sel4);
    }
    return 0;
  }

  // Scores the rectangle over the pixels it covers and appends a candidate if the score passes.
  // Scoring uses the rectangle as fitted; growing, swapping sides and turning come later and do
  // not affect which pixels count.
  void contour_box(const ZRKCNN_MIN_AREA_RECT& rect, int32_t W, int32_t H, const float* dir0,
                   const float* dir1, const float* prob, const float* sel3, const float* sel4) {
    // The fitted angle is in degrees; everything from here on is in radians.
    float angle = rect.angle * kRadians;
    const ZRK_ROTATED_RECT r{rect.cx, rect.cy, rect.w, rect.h, angle};
    ZRK_POINT_F corners[4];
    zrkutil_rotated_rect_corners(r, corners);
    float min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
    for (const ZRK_POINT_F& q : corners) {
      min_x = fminf(min_x, q.x);
      max_x = fmaxf(max_x, q.x);
      min_y = fminf(min_y, q.y);
      max_y = fmaxf(max_y, q.y);
    }
    // Clamps the corners' bounding box to the map. Both ends are inclusive, and a box wholly
    // outside gives a start beyond its end.
    const int32_t x0 = window_start(min_x, W - 1), x1 = window_end(max_x, W - 1);
    const int32_t y0 = window_start(min_y, H - 1), y1 = window_end(max_y, H - 1);
    int64_t n = 0;
    float prob_sum = 0.0f, dir_sum = 0.0f;
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        // Preset to outside, then tested at the pixel's centre; a position above 0 is skipped, 0
        // or below counts.
        int32_t position = 1;
        zrkutil_point_in_rotated_rect(r, ZRK_POINT_F{(float)x + 0.5f, (float)y + 0.5f}, &position);
        if (position > 0) continue;
        const int64_t at = (int64_t)y * W + x;
        ++n;
        prob_sum += prob[at];
        // Each pixel picks its direction plane by the larger selector; a tie goes to dir0.
        dir_sum += sel4[at] > sel3[at] ? dir1[at] : dir0[at];
      }
    }
    // A rectangle covering no pixel centre gets a mean of 0, which cannot exceed a threshold in
    // the parsed range of 0 to 1.
    const float mean_prob = n ? prob_sum / (float)n : 0.0f;
    const float mean_dir = n ? dir_sum / (float)n : 0.0f;
    if (!(mean_prob > p.box_confidence_threshold)) return;

    // The slot is taken after the score has passed. The contour loop tests count against capacity
    // before each call, so the index stays in range.
    DbCandidate& c = inst.candidates[count++];
    memset(&c, 0, sizeof(c));
    // The half pixel moves the centre from pixel index to pixel centre: 49.5 on a map 100 wide
    // becomes 0.5.
    c.cx = (rect.cx + 0.5f) / (float)W;
    c.cy = (rect.cy + 0.5f) / (float)H;
    const float v = rect.w / (float)W, u = rect.h / (float)H;
    // Growth is area times shrink_back over perimeter, doubled because both opposite sides move
    // out. A 40x10 rectangle on a 100x100 map with 1.5 gives 0.4 * 0.1 * 1.5 / 1.0 * 2 = 0.12, so
    // the sides become 0.52 and 0.22. The divisor is positive because both sides passed the
    // minimum above.
    const float grow = (u * v * p.shrink_back) / ((u + v) * 2.0f) * 2.0f;
    c.w = v + grow;
    c.h = u + grow;
    // Makes w the longer side. Swapping the sides needs a quarter turn to describe the same
    // rectangle: 60 degrees becomes -30, and 30 becomes 120.
    if (c.h > c.w) {
      const float t = c.w;
      c.w = c.h;
      c.h = t;
      angle += angle > kQuarterPi ? -kHalfPi : kHalfPi;
    }
    if (p.direction_angle == 1) {
      // The mean direction counts in units of -10 degrees, so 3 means -30. An angle of 80 is then
      // 110 away, between 45 and 135, and is turned by 90 to -10. Beyond 135 it is turned by 180.
      // Turning against the angle's sign keeps the result small.
      const float d = fabsf(angle - mean_dir * -10.0f * kRadians);
      if (d > kThreeQuarterPi) {
        angle += angle > 0.0f ? -zrkdet::kPi : zrkdet::kPi;
      } else if (d > kQuarterPi) {
        angle += angle > 0.0f ? -kHalfPi : kHalfPi;
      }
    }
    c.angle = angle;
    for (int32_t k = 0; k < 4; ++k) {
      c.corners[2 * k] = corners[k].x;
      c.corners[2 * k + 1] = corners[k].y;
    }
    c.score = mean_prob;
  }
};

struct DbShell : zrkdet::DetModelTraits<DbParam> {
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedPoolCursor;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, DbParam* p) { return ::parse(a.hyper, p); }
};

// The instance slots: the record, the shape rule, then what the net asks for
// and creation carves.
struct DbInstanceShell : zrkdet::DetInstanceTraits<DbInstance, kInstanceBytes, reshape> {
  static int32_t needs(const DbInstance& local, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t need = 0;
    const int32_t s = scratch_need(local, layer, &need);
    if (s != 0) return s;
    zrkcnn_set_mem_need(&needs[0], kInstanceBytes, 128, 1, ZRK_MEM_HOST);
    // One block holds the top and all scratch; lay draws both from the matching pool.
    zrkcnn_set_mem_need(&needs[1], need, 128, 0, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
    uint64_t device = 0;
    if (!zrkdet::half_device_need(layer, &device)) return ZRKCNN_ERR_VALUE;
    // The device slot is left untouched when nothing is needed there.
    if (device) zrkcnn_set_mem_need(&needs[2], device, 128, 0, ZRK_MEM_DEVICE);
#endif
    return 0;
  }
  static int32_t lay(DbInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* top = &layer->tops[0];
    int32_t s = zrkdet::alloc_host_top(top, &pools[1]);
    if (s != 0) return s;
    // Relies on a reshape having filled the sizes; the blocks are carved for exactly those.
    const DbSizes& z = inst->sizes;
    ZRKCNN_POOL* pool = &pools[1];
    // Rounds each size up to a multiple of 128, so 300 bytes take 384.
    auto carve = [pool](uint64_t bytes) {
      return zrkcnn_pool_alloc(pool, zrk_round128_u(bytes), 128, 1);
    };
    inst->class_scratch = static_cast<float*>(carve((uint64_t)inst->model->num_class * 4));
    inst->candidates =
        static_cast<DbCandidate*>(carve((uint64_t)z.max_candidates * sizeof(DbCandidate)));
    inst->mask = static_cast<uint8_t*>(carve((uint64_t)z.max_candidates));
    inst->contour_block = carve(z.contour_block);
    inst->contour_scratch = carve(z.contour_scratch);
    inst->rect_scratch = carve(z.rect_scratch);
    inst->points = static_cast<ZRK_POINT*>(carve(z.points));
    if (!inst->class_scratch || !inst->candidates || !inst->mask || !inst->contour_block ||
        !inst->contour_scratch || !inst->rect_scratch || !inst->points) {
      return ZRKCNN_ERR_POOL;
    }
    s = zrkdet::alloc_host_copies(layer, &pools[1], 0, layer->bottom_count - 1, &inst->copies);
    if (s != 0) return s;
    // Set after the last carve has succeeded. The forward tests created, so a partly laid instance
    // is refused, and reshape starts enforcing these limits from here on.
    inst->capacity = z;
    inst->top_capacity = (uint64_t)top->n * (uint64_t)top->h * kRowFloats;
    inst->created = 1;
    return 0;
  }
};

}  // namespace

extern "C" {

// Hands out pointers into the model record itself. They live as long as the record, and values
// written through them skip the range tests of parse and take effect at the next forward.
int32_t zrkcnn_db_output_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs) {
  if (!model_data || !refs) return ZRKCNN_ERR_NULL;
  DbParam* p = static_cast<DbParam*>(model_data);
  refs->confidence_threshold = &p->confidence_threshold;
  refs->box_confidence_threshold = &p->box_confidence_threshold;
  return 0;
}

ZRKCNN_MODEL_SLOTS(db_output, DbShell)

ZRKCNN_SHAPE_RULE_SLOT(db_output, DbInstanceShell)
ZRKCNN_INSTANCE_SLOTS(db_output, DbInstanceShell)

int32_t zrkcnn_db_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  DbInstance* inst = static_cast<DbInstance*>(instance_data);
  if (!inst || !layer || !inst->model || layer->top_count < 1) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB* top = &layer->tops[0];
  // Emptied before the remaining checks, so an error past this line does not leave the rows of an
  // earlier run counted.
  top->h = 0;
  float* rows = static_cast<float*>(top->host);
  if (!rows || !inst->created) return ZRKCNN_ERR_NULL;
  const int32_t count = layer->bottom_count;
  if (count < 1 || count > ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_VALUE;
  ZRKCNN_BLOB views[ZRKCNN_MAX_BLOBS_PER_LAYER];
  int32_t s = zrkdet::bottom_views(layer, &inst->copies, 0, count - 1, views);
  if (s != 0) return s;
  const DbParam& p = *inst->model;
  // Every box is scaled by the first bottom's size, whichever map it came from: a centre of 0.5
  // with a first map 160 wide and down_sampling 4 lands at 320.
  const float w0 = (float)views[0].w, h0 = (float)views[0].h, ds = (float)p.down_sampling;
  const uint64_t row_room = inst->top_capacity / kRowFloats;
  uint64_t written = 0;
  for (int32_t i = 0; i < views[0].n; ++i) {
    // A fresh count of 0 for each image makes it overwrite the previous candidates, whose rows are
    // already in the top.
    Decoder d{p, *inst, inst->capacity.max_candidates, 0};
    for (int32_t b = 0; b < count; ++b) {
      if ((s = d.bottom(views[b], i)) != 0) return s;
    }
    // Candidates beyond the room left in the top are dropped in the order they were found, not by
    // score.
    for (int32_t k = 0; k < d.count && written < row_room; ++k) {
      const DbCandidate& c = inst->candidates[k];
      float* row = rows + written * kRowFloats;
      row[0] = (float)i;
      row[1] = c.score;
      row[2] = c.cx * w0 * ds;
      row[3] = c.cy * h0 * ds;
      row[4] = c.w * w0 * ds;
      row[5] = c.h * h0 * ds;
      row[6] = c.angle;
      // The last three columns are unused and zeroed, since the row memory may hold old values.
      row[7] = row[8] = row[9] = 0.0f;
      ++written;
    }
    // Counts rows over all images so far, with row[0] telling them apart. Updating it per image
    // means that a failure in a later image still leaves the finished ones readable.
    top->h = (int32_t)written;
  }
  return 0;
}

}  // extern "C"
