// The task module's entry points: model and instance in the caller's memory,
// the key list, and one run (region, preparation, net, rows back to image
// pixels, lines).
#include <math.h>
#include <string.h>

#include <algorithm>

#include "support/image/zrk_image.h"
#include "zrkcnn/core/input_prep.h"
#include "zrkcnn/tasks/char_detect/char_detect_lines.h"
#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"
#include "support/resize/resize_scales.h"

namespace {

// Finds characters in an image region with a network and groups them into text lines. The caller
// sizes memory with GetMemSize, passes it to Create, may change settings by SetConfig, and then
// calls Process. A run picks the region, copies it into planes, resizes them into the net input,
// runs the net, maps its rows back to image pixels and gives the characters to build_lines. The
// work buffer, character table and result lines live in the instance's memory, so each run
// overwrites the last one's results.
constexpr char kTag[] = "ZRKCNN_CHARDET";
constexpr int32_t kErrSize = 0x10000008;
constexpr int32_t kErrFormat = 0x10000007;
constexpr int32_t kErrRecord = 0x1000000E;
constexpr int32_t kErrRegion = 0x1000002D;
constexpr int32_t kMaxSide = 20000;
constexpr int32_t kStretch = ZRKUTIL_RESIZE_STRETCH, kLetterbox = ZRKUTIL_RESIZE_LETTERBOX,
                  kSquare = ZRKUTIL_RESIZE_SQUARE;
// The caller's table holds the instance, the work buffer and then the four blocks of the net, in
// entries 2 to 5.
constexpr int32_t kTabInstance = 0, kTabWork = 1, kTabNet = 2, kNetBlocks = 4;

// Passed to both model sizing and model creation, so the two accept the same models.
bool subtype_ok(int32_t t) {
  return t == 4 || (t >= 0x40001 && t <= 0x40009) || (t >= 0x50001 && t <= 0x50005);
}

}  // namespace

// All tables have fixed sizes, so the record's size doesn't depend on the model or the image, and
// Process needs no allocation of its own.
struct ZRKCNN_CHAR_DETECT {
  // Written as the last step of Create and cleared by Destroy; the other entry points check it
  // before they use the record.
  char tag[16];
  ZRKCNN_MODEL* model;
  ZRKCNN_NET* net;
  ZRKCNN_INPUT_SHAPE shape;
  int32_t resize_mode;
  // Used for pixels outside the mask and passed to the square and letterbox resizes.
  int32_t fill;
  int32_t max_width, max_height;
  int32_t flags;
  uint8_t* work;
  uint64_t work_bytes;
  zrkcd::Settings settings;
  zrkcd::Char chars[zrkcd::kMaxChars];
  int32_t order[zrkcd::kMaxChars], line_of[zrkcd::kMaxChars], members[zrkcd::kMaxChars];
  int32_t first[zrkcd::kMaxChars], count[zrkcd::kMaxChars], line_order[zrkcd::kMaxChars];
  float line_score[zrkcd::kMaxChars], line_x[zrkcd::kMaxChars], line_y[zrkcd::kMaxChars];
  ZRKCNN_CHAR_DETECT_LINE lines[ZRKCNN_CHAR_DETECT_MAX_LINES];
};

namespace {

struct WorkPlan {
  uint64_t planes, input, prep, total;
};

// Region planes of the largest image, the net input and the preparation's
// scratch for the largest region.
bool plan_work(int32_t max_w, int32_t max_h, const ZRKCNN_INPUT_SHAPE& in, WorkPlan* p) {
  // Called for sizing and again in each run, where the part sizes serve as offsets into the work
  // buffer. Both uses rely on getting the same plan for the same limits and input shape.
  const ZRK_SIZE src{max_w, max_h}, dst{in.width, in.height};
  // Three planes are reserved even for a one-channel net.
  p->planes = zrk_round128_sat(zrk_mul_sat(3, zrk_mul_sat((uint64_t)max_w, (uint64_t)max_h)));
  // Four bytes for each float of the input.
  p->input = zrk_round128_sat(
      zrk_mul_sat(4, zrk_mul_sat((uint64_t)in.c, (uint64_t)in.width * (uint64_t)in.height)));
  uint64_t a = 0, b = 0, c = 0;
  // The resize mode isn't known here, so the scratch is the largest of the three modes' needs.
  if (zrkcnn_resize_mem_size(src, dst, &a) != 0 ||
      zrkcnn_square_resize_mem_size(src, dst, &b) != 0 ||
      zrkcnn_letterbox_mem_size_checked(src, dst, &c) != 0) {
    return false;
  }
  p->prep = zrk_round128_sat(std::max(a, std::max(b, c)));
  p->total = zrk_add_sat(zrk_add_sat(p->planes, p->input), p->prep);
  // The sums saturate instead of wrapping, so an overflow anywhere ends up as UINT64_MAX and is
  // refused.
  return p->total != UINT64_MAX;
}

void set_need(ZRK_MEM_TAB* t, uint64_t bytes) {
  memset(t, 0, sizeof(*t));
  t->size = zrk_round128_u(bytes);
  t->alignment = ZRK_MEM_ALIGN;
  t->space = ZRK_MEM_HOST;
  t->lifetime = 1;
}

// A thread count of 0 is accepted; net_param turns it into 1.
int32_t check_create(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* p) {
  if (!p || !p->model) return ZRKCNN_ERR_NULL;
  if (p->max_width < ZRKCNN_CHAR_DETECT_MIN_SIDE || p->max_height < ZRKCNN_CHAR_DETECT_MIN_SIDE ||
      p->max_width > kMaxSide || p->max_height > kMaxSide || p->thread_count < 0 ||
      p->thread_count > 64) {
    return ZRKCNN_ERR_RECORD;
  }
  return 0;
}

ZRKCNN_CREATE_PARAM net_param(const ZRKCNN_CHAR_DETECT_CREATE_PARAM& p) {
  return zrkcnn_task_net_param(p.gpu_context, p.model, p.thread_count < 1 ? 1 : p.thread_count, p.pool);
}

// The processing rectangle: the ROI clipped to the image, or the bounding box
// of the mask's non-zero pixels.
int32_t region_of(const ZRKCNN_CHAR_DETECT_PROC_IN& in, ZRK_RECT* r) {
  const ZRK_IMAGE& im = *in.image;
  // With a mask the ROI is ignored altogether.
  if (in.mask_flag == 1) {
    const ZRK_IMAGE* m = in.mask;
    if (!m || !m->plane[0]) return ZRKCNN_ERR_NULL;
    if (m->format != ZRK_IMG_MONO8) return kErrFormat;
    // Mask and image are read at the same coordinates, so their sizes must agree.
    if (m->width != im.width || m->height != im.height) return kErrSize;
    if (m->pitch[0] < m->width) return ZRKCNN_ERR_VALUE;
    int32_t found = 0;
    zrkutil_mask_bounding_box(m->plane[0], m->pitch[0], ZRK_SIZE{m->width, m->height}, r, &found);
    // A mask without any set pixel is an error, not an empty result.
    return found ? 0 : ZRKCNN_ERR_VALUE;
  }
  // Computed in 64 bits because x plus width can exceed 32. An ROI at x = -10 with width 50
  // becomes x = 0 with width 40.
  const int64_t x0 = std::max<int64_t>(in.roi.x, 0), y0 = std::max<int64_t>(in.roi.y, 0);
  const int64_t x1 = std::min<int64_t>((int64_t)in.roi.x + in.roi.width, im.width);
  const int64_t y1 = std::min<int64_t>((int64_t)in.roi.y + in.roi.height, im.height);
  // An ROI wholly outside the image leaves x1 <= x0 or y1 <= y0 after clipping and is refused like
  // an empty one.
  if (in.roi.width < 1 || in.roi.height < 1 || x1 <= x0 || y1 <= y0) return kErrRegion;
  *r = ZRK_RECT{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
  return 0;
}

uint8_t sample(const ZRK_IMAGE& im, int32_t k, int32_t x, int32_t y) {
  if (im.format == ZRK_IMG_RGB_PACKED)
    return im.plane[0][(size_t)y * im.pitch[0] + (size_t)x * 3 + k];
  // A grey image has one plane, so every channel of a three-channel net reads the same values.
  if (im.format == ZRK_IMG_MONO8) k = 0;
  return im.plane[k][(size_t)y * im.pitch[k] + x];
}

// The rectangle as the net's planes (grey for 1-channel nets); pixels outside
// a mask read the fill value.
void region_planes(const ZRKCNN_CHAR_DETECT_PROC_IN& in, const ZRK_RECT& r, int32_t channels,
                   int32_t fill, uint8_t* out) {
  const ZRK_IMAGE& im = *in.image;
  const bool colour = im.format != ZRK_IMG_MONO8;
  const size_t plane = (size_t)r.width * r.height;
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      // Source and mask are addressed in image coordinates, the output in region coordinates.
      // Output rows are packed without padding, which is why prepare passes r.width as the pitch.
      const int32_t ix = r.x + x, iy = r.y + y;
      const bool outside =
          in.mask_flag == 1 && in.mask->plane[0][(size_t)iy * in.mask->pitch[0] + ix] == 0;
      const size_t at = (size_t)y * r.width + x;
      if (channels == 1) {
        uint8_t v = sample(im, 0, ix, iy);
        if (colour) {
          // The weights add up to 1000 and the 500 rounds to nearest: 100, 150 and 200 give 141250
          // / 1000 = 141. The largest result is 255, so the cast loses nothing.
          v = (uint8_t)((299u * sample(im, 0, ix, iy) + 587u * sample(im, 1, ix, iy) +
                         114u * sample(im, 2, ix, iy) + 500u) /
                        1000u);
        }
        out[at] = outside ? (uint8_t)fill : v;
      } else {
        for (int32_t k = 0; k < 3; ++k)
          out[k * plane + at] = outside ? (uint8_t)fill : sample(im, k, ix, iy);
      }
    }
  }
}

// Prepares each plane by the model's resize mode.
int32_t prepare(ZRKCNN_CHAR_DETECT* d, const uint8_t* planes, const ZRK_RECT& r, float* input,
                void* work, uint64_t work_bytes, float* sx, float* sy) {
  const ZRK_SIZE src{r.width, r.height}, dst{d->shape.width, d->shape.height};
  uint64_t need = 0;
  // Asked again for the actual region, since the plan was made for the largest one. The letterbox
  // function takes every mode other than the two named.
  int32_t s = d->resize_mode == kStretch  ? zrkcnn_resize_mem_size(src, dst, &need)
              : d->resize_mode == kSquare ? zrkcnn_square_resize_mem_size(src, dst, &need)
                                          : zrkcnn_letterbox_mem_size_checked(src, dst, &need);
  if (s != 0) return s;
  // Stops before any write if this region needs more scratch than the plan holds.
  if (need > work_bytes) return ZRKCNN_ERR_POOL;
  const size_t in_plane = (size_t)r.width * r.height, out_plane = (size_t)dst.width * dst.height;
  ZRKCNN_PREP_SCALE scale{1, 1, 0, 0};
  for (int32_t k = 0; k < d->shape.c; ++k) {
    // A one-channel net has just the first plane filled.
    const uint8_t* p = planes + (d->shape.c == 3 ? (size_t)k * in_plane : 0);
    float* o = input + (size_t)k * out_plane;
    if (d->resize_mode == kStretch) {
      zrkcnn_plane_to_float_st(p, r.width, src, o, dst.width, dst, work);
    } else if (d->resize_mode == kSquare) {
      zrkcnn_plane_square_resize_st(p, r.width, src, o, dst.width, dst, &scale, d->fill, work);
    } else {
      zrkcnn_plane_letterbox_st(p, r.width, src, o, dst.width, dst, &scale, (float)d->fill, work);
    }
  }
  // Gives the factors by which Process divides to get from net pixels back to region pixels.
  zrkutil_resize_scales(d->resize_mode, src, dst, sx, sy);
  return 0;
}

int32_t check_image(const ZRKCNN_CHAR_DETECT* d, const ZRK_IMAGE* im) {
  if (!im) return ZRKCNN_ERR_NULL;
  if (im->format != ZRK_IMG_MONO8 && im->format != ZRK_IMG_RGB_PLANAR &&
      im->format != ZRK_IMG_RGB_PACKED) {
    return kErrFormat;
  }
  // The upper limits are those given at creation, because the work buffer was sized from them.
  if (im->width < ZRKCNN_CHAR_DETECT_MIN_SIDE || im->height < ZRKCNN_CHAR_DETECT_MIN_SIDE ||
      im->width > d->max_width || im->height > d->max_height) {
    return kErrSize;
  }
  return zrkutil_image_status(zrkutil_check_image(im));
}

// The output layer's thresholds from the settings; models whose output layer
// takes none keep theirs (the rows are filtered by the character threshold
// below all the same).
void push_thresholds(ZRKCNN_CHAR_DETECT* d) {
  // Settings are percentages while the net takes fractions, so a box_score of 60 is sent as 0.6.
  struct {
    float conf, nms;
    int32_t unused, top_k;
  } rec = {(float)d->settings.box_score / 100.0f, (float)d->settings.max_overlap / 100.0f, 0,
           ZRKCNN_CHAR_DETECT_CANDIDATES};
  ZRKCNN_SetConfig(d->net, ZRKCNN_CFG_OUTPUT_THRESH, &rec, sizeof(rec));
}

}  // namespace

extern "C" {

int32_t ZRKCNN_CHAR_DETECT_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]) {
  return zrkcnn_task_model_mem_size(buf, tab, subtype_ok);
}

int32_t ZRKCNN_CHAR_DETECT_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                       ZRKCNN_MODEL** model) {
  return zrkcnn_task_create_model(buf, tab, model, subtype_ok);
}

// The table is written only after all checks have passed; on an error the caller's entries stay as
// they were.
int32_t ZRKCNN_CHAR_DETECT_GetMemSize(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param,
                                      ZRK_MEM_TAB tab[8]) {
  if (!tab) return ZRKCNN_ERR_NULL;
  int32_t s = check_create(param);
  if (s != 0) return s;
  ZRKCNN_CREATE_PARAM np = net_param(*param);
  ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT];
  memset(net, 0, sizeof(net));
  s = ZRKCNN_GetMemSize(&np, net);
  if (s != 0) return s;
  // Only four blocks are handed on to the net, so a need in a later one would be lost and is
  // refused here.
  for (int32_t i = kNetBlocks; i < ZRK_MEM_TAB_COUNT; ++i)
    if (net[i].size != 0) return ZRKCNN_ERR_GRAPH;
  // The input shape comes from the model's first input.
  ZRKCNN_SHAPE_QUERY q;
  memset(&q, 0, sizeof(q));
  s = ZRKCNN_GetConfig(param->model, ZRKCNN_CFG_MODEL_INPUTS, &q, sizeof(q));
  if (s != 0) return s;
  // Width comes before height in this record, while the blob given to the net in Process has
  // height first.
  const ZRKCNN_INPUT_SHAPE in{q.shapes[0].n, q.shapes[0].c, q.shapes[0].w, q.shapes[0].h, 1};
  // region_planes can produce only one grey plane or three colour planes.
  if (in.c != 1 && in.c != 3) return ZRKCNN_ERR_VALUE;
  if (in.width < 1 || in.height < 1) return ZRKCNN_ERR_VALUE;
  WorkPlan plan;
  if (!plan_work(param->max_width, param->max_height, in, &plan)) return ZRKCNN_ERR_VALUE;
  memset(tab, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT);
  set_need(&tab[kTabInstance], sizeof(ZRKCNN_CHAR_DETECT));
  set_need(&tab[kTabWork], plan.total);
  for (int32_t i = 0; i < kNetBlocks; ++i) tab[kTabNet + i] = net[i];
  return 0;
}

int32_t ZRKCNN_CHAR_DETECT_Create(const ZRKCNN_CHAR_DETECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[8],
                                  ZRKCNN_CHAR_DETECT** instance) {
  if (!tab || !instance) return ZRKCNN_ERR_NULL;
  ZRK_MEM_TAB want[ZRK_MEM_TAB_COUNT];
  // Works out the needs afresh instead of relying on the sizes in the caller's table, and repeats
  // the parameter checks on the way.
  int32_t s = ZRKCNN_CHAR_DETECT_GetMemSize(param, want);
  if (s != 0) return s;
  // Only the instance and work blocks are checked here; the net's blocks go on to ZRKCNN_Create.
  for (int32_t i = 0; i < kTabNet; ++i) {
    if (!tab[i].base) return ZRKCNN_ERR_NULL;
    if (tab[i].size < want[i].size) return ZRKCNN_ERR_POOL;
  }
  ZRKCNN_CHAR_DETECT* d = static_cast<ZRKCNN_CHAR_DETECT*>(tab[kTabInstance].base);
  memset(static_cast<void*>(d), 0, sizeof(*d));
  // Has to follow the zeroing, which would otherwise wipe the default settings.
  d->settings = zrkcd::Settings();
  d->model = param->model;
  d->max_width = param->max_width;
  d->max_height = param->max_height;
  d->flags = param->process_flags;
  d->work = static_cast<uint8_t*>(tab[kTabWork].base);
  d->work_bytes = tab[kTabWork].size;
  d->resize_mode = kStretch;
  if ((s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_MODE, &d->resize_mode)) != 0) return s;
  if ((s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_VALUE, &d->fill)) != 0) return s;
  // The range test relies on stretch having the lowest number of the modes and square the highest.
  if (d->resize_mode < kStretch || d->resize_mode > kSquare) return ZRKCNN_ERR_VALUE;
  ZRKCNN_CREATE_PARAM np = net_param(*param);
  ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT];
  memset(net, 0, sizeof(net));
  for (int32_t i = 0; i < kNetBlocks; ++i) net[i] = tab[kTabNet + i];
  s = ZRKCNN_Create(&np, net, &d->net);
  if (s != 0) return s;
  s = zrkcnn_get_input_shape(d->net, &d->shape);
  if (s == 0 && d->shape.c != 1 && d->shape.c != 3) s = ZRKCNN_ERR_VALUE;
  // The net exists by now but the caller has no handle to it yet, so it must be destroyed here.
  if (s != 0) {
    ZRKCNN_Destroy(d->net);
    d->net = nullptr;
    return s;
  }
  // Marks the instance as usable only when nothing can fail any more; the handle is given out
  // right after.
  memcpy(d->tag, kTag, sizeof(kTag));
  *instance = d;
  return 0;
}

// Releases the net but not the memory blocks, which stay with the caller. With the tag cleared,
// the record no longer counts as an instance.
int32_t ZRKCNN_CHAR_DETECT_Destroy(ZRKCNN_CHAR_DETECT* d) {
  const int32_t s = zrk_check_tag(d, kTag);
  if (s != 0) return s;
  if (d->net) ZRKCNN_Destroy(d->net);
  d->net = nullptr;
  memset(d->tag, 0, sizeof(d->tag));
  return 0;
}

int32_t ZRKCNN_CHAR_DETECT_SetConfig(ZRKCNN_CHAR_DETECT* d, int32_t type, void* buffer,
                                     uint64_t size) {
  const int32_t s = zrk_check_tag(d, kTag);
  if (s != 0) return s;
  if (type != ZRKCNN_CHAR_DETECT_CFG_KEYS) return ZRKCNN_ERR_CFG_TYPE;
  if (!buffer) return ZRKCNN_ERR_NULL;
  if (size != sizeof(ZRKCNN_CHAR_DETECT_KEY_LIST)) return ZRKCNN_ERR_CFG_SIZE;
  ZRKCNN_CHAR_DETECT_KEY_LIST list;
  // Copied into a local, so the caller's buffer needs no particular alignment.
  memcpy(&list, buffer, sizeof(list));
  // The new settings take effect at the next Process, which reads them when it pushes thresholds
  // and filters rows.
  return zrkcd::apply_keys(list, &d->settings);
}

// Checks come first and the work buffer is filled only after them. The flag for lines must have
// been given at creation, or the request is refused as an unknown type.
int32_t ZRKCNN_CHAR_DETECT_Process(ZRKCNN_CHAR_DETECT* d, int32_t type, const void* in_rec,
                                   uint64_t in_size, void* out_rec, uint64_t out_size) {
  int32_t s = zrk_check_tag(d, kTag);
  if (s != 0) return s;
  if (!in_rec || !out_rec) return ZRKCNN_ERR_NULL;
  if (type != ZRKCNN_CHAR_DETECT_PROC_LINES || !(d->flags & ZRKCNN_CHAR_DETECT_FLAG_LINES))
    return ZRKCNN_ERR_PROC_TYPE;
  if (in_size != sizeof(ZRKCNN_CHAR_DETECT_PROC_IN) ||
      out_size != sizeof(ZRKCNN_CHAR_DETECT_PROC_OUT)) {
    return kErrRecord;
  }
  const ZRKCNN_CHAR_DETECT_PROC_IN& in = *static_cast<const ZRKCNN_CHAR_DETECT_PROC_IN*>(in_rec);
  ZRKCNN_CHAR_DETECT_PROC_OUT* out = static_cast<ZRKCNN_CHAR_DETECT_PROC_OUT*>(out_rec);
  // From here on a failed run leaves a count of 0 and no lines. Errors returned above leave the
  // caller's record untouched.
  memset(out, 0, sizeof(*out));
  if ((s = check_image(d, in.image)) != 0) return s;
  if (in.mask_flag != 0 && in.mask_flag != 1) return ZRKCNN_ERR_VALUE;
  if (in.filter_count < 0 || in.filter_count > ZRKCNN_CHAR_DETECT_MAX_FILTERS)
    return ZRKCNN_ERR_VALUE;
  ZRK_RECT r;
  if ((s = region_of(in, &r)) != 0) return s;

  WorkPlan plan;
  // The plan is remade from the net's own input shape and compared with the size recorded at
  // creation, before any offset is used.
  if (!plan_work(d->max_width, d->max_height, d->shape, &plan) || plan.total > d->work_bytes)
    return ZRKCNN_ERR_POOL;
  // Planes, net input and scratch follow each other in the buffer. Each part is rounded up to 128
  // bytes, so the next one starts at a multiple of 128 from the base.
  uint8_t* planes = d->work;
  float* input = reinterpret_cast<float*>(d->work + plan.planes);
  void* prep_work = d->work + plan.planes + plan.input;
  region_planes(in, r, d->shape.c, d->fill, planes);
  float sx = 1, sy = 1;
  if ((s = prepare(d, planes, r, input, prep_work, plan.prep, &sx, &sy)) != 0) return s;

  // Done on each run, so settings changed since the last one reach the net.
  push_thresholds(d);
  ZRKCNN_PROC_IN pin;
  ZRKCNN_PROC_OUT pout;
  memset(&pin, 0, sizeof(pin));
  memset(&pout, 0, sizeof(pout));
  pin.count = 1;
  pin.inputs[0] = ZRKCNN_IO_BLOB{1, d->shape.c, d->shape.height, d->shape.width, 1, 0, input};
  pin.last_layer = -1;
  if ((s = ZRKCNN_Process(d->net, 1, &pin, sizeof(pin), &pout, sizeof(pout))) != 0) return s;
  if (pout.count < 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_IO_BLOB& rows = pout.outputs[0];
  // Rows: image, centre x, centre y, width, height (fractions of the net
  // input), degrees, then (class, score) pairs best first.
  if (rows.h > 0 && (!rows.data || rows.w < 8 || (rows.w - 6) % 2 != 0)) return ZRKCNN_ERR_VALUE;
  // A row of 16 floats carries (16 - 6) / 2 = 5 pairs; pairs beyond kMaxAlternatives are ignored.
  const int32_t alternatives = rows.h > 0 ? std::min((rows.w - 6) / 2, zrkcd::kMaxAlternatives) : 0;
  const float min_score = (float)d->settings.box_score / 100.0f;
  const float nw = (float)d->shape.width, nh = (float)d->shape.height;
  int32_t n = 0;
  // Rows left over once the character table is full are dropped.
  for (int32_t i = 0; i < rows.h && n < zrkcd::kMaxChars; ++i) {
    const float* row = rows.data + (int64_t)i * rows.w;
    // Only image 0 was given to the net. Float 7 is the score of the first pair, and the negated
    // test also drops NaN.
    if (row[0] != 0.0f || !(row[7] >= min_score)) continue;
    zrkcd::Char& c = d->chars[n++];
    memset(&c, 0, sizeof(c));
    // A fraction becomes net pixels, then region pixels, then image pixels: 0.5 of a width of 640
    // at scale 2 is 160, and with the region at x = 100 the centre is 260. Sizes skip the region
    // offset.
    c.box[0] = (float)r.x + row[1] * nw / sx;
    c.box[1] = (float)r.y + row[2] * nh / sy;
    c.box[2] = row[3] * nw / sx;
    c.box[3] = row[4] * nh / sy;
    c.box[4] = row[5];
    for (int32_t k = 0; k < alternatives; ++k) {
      // A class that is no whole number in range reads as unknown.
      const float cls = row[6 + 2 * k];
      // The range is tested before the cast because converting NaN or a float too large for
      // int32_t is undefined.
      c.cls[k] = cls >= 0.0f && cls < 1.0e6f ? (int32_t)cls : -1;
      c.score[k] = row[7 + 2 * k];
    }
  }
  // Filled by position, so the sequence must follow the member order of Work. These are views of
  // the instance's arrays, which build_lines uses as scratch.
  const zrkcd::Work w{d->order,      d->line_of, d->members, d->first,     d->count,
                      d->line_score, d->line_x,  d->line_y,  d->line_order};
  out->count = zrkcd::build_lines(d->settings, d->chars, n, alternatives, in.filters,
                                  in.filter_count, w, d->lines, ZRKCNN_CHAR_DETECT_MAX_LINES);
  // Points into the instance, so the caller must use or copy the lines before the next Process and
  // before giving up the memory.
  out->lines = d->lines;
  return 0;
}

}  // extern "C"
