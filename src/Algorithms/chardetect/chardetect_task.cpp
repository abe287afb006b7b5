/*
 * Runs a character network over an image in two modes: one returns character boxes in a rectangle
 * or masked region, the other cuts a rotated line upright and returns candidate readings of it.
 * Both validate the input, have Ensure build or reuse an engine instance, and pass through Run,
 * which sends the settings and then processes. The model object owns the memory its engine model
 * lives in, so it has to outlive an instance made on it. Image-sized buffers and the returned box
 * list belong to the task and are reused from call to call.
 */
#include "src/Algorithms/chardetect/chardetect_task.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "src/Algorithms/common/cnn_road.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "support/image/zrk_image.h"
#include "support/crop/crop_rotated.h"

namespace {

constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;
constexpr int32_t kMinSide = ZRKCNN_CHAR_DETECT_MIN_SIDE;
constexpr float kDegToRad = 0.017453292519943295f;

// Gives -1 when the bytes can't be parsed; that lies below the accepted range in Load, so an
// unreadable model gets the same subtype error as a wrong one.
int32_t subtype_of(const std::vector<uint8_t>& bytes) {
  ZRKCNN_MODEL_BUF buf{const_cast<uint8_t*>(bytes.data()), bytes.size(), 0};
  ZRKCNN_MODEL_INFO info;
  memset(&info, 0, sizeof(info));
  const int32_t s = ZRKCNN_GetModelInfo(&buf, &info);
  return s != 0 ? -1 : info.subtype;
}

// A threshold in hundredths, as the module's keys take it.
int32_t percent(float v) {
  // The negated comparison also sends NaN to 1. Capping at 1.0 comes before the conversion, so a
  // huge value can't overflow the integer: 2.5 gives 100, 0.3 gives 30, and 0.004 rounds to 0 and
  // is raised to 1.
  if (!(v > 0.0f)) return 1;
  return std::min(100, std::max(1, (int32_t)lrintf(std::min(v, 1.0f) * 100.0f)));
}

// count is the write index, so the list has to be zeroed before the first key goes in.
void add_key(ZRKCNN_CHAR_DETECT_KEY_LIST* l, int32_t key, int32_t value) {
  l->pairs[l->count++] = ZRKCNN_CHAR_DETECT_PAIR{key, value};
}

// True for the exact full mask alone: 62 bits in word0 and 33 in word1. A mask with one bit
// cleared is judged against the candidates instead.
bool all_characters(const TQL_CHAR_RECOG_MASK_PAIR& m) {
  return m.word0 == 0x3FFFFFFFFFFFFFFFull && m.word1 == 0x1FFFFFFFFull;
}

}  // namespace

// ---- model -----------------------------------------------------------------

ZrkCharDetectModel::~ZrkCharDetectModel() {
  // A Load that stops before the grant also ends here, with a table that owns no blocks yet; the
  // flag keeps those entries from being freed.
  if (granted_) TQL_FreeEngineTable(tab_, ZRK_MEM_TAB_COUNT, memory_);
}

// The unique_ptr owns the half-built model, so each early return after it exists cleans up through
// the destructor. *out is written on success alone.
int32_t ZrkCharDetectModel::Load(const std::vector<uint8_t>& bytes, bool recognition_only,
                                 std::unique_ptr<ZrkCharDetectModel>* out,
                                 const TQL_DeviceAllocator* memory) {
  if (recognition_only) {
    const int32_t t = subtype_of(bytes);
    if (t < 0x50001 || t > 0x50005) return ZRKCNN_ERR_SUBTYPE;
  }
  std::unique_ptr<ZrkCharDetectModel> m(new (std::nothrow) ZrkCharDetectModel);
  if (!m) return kNoMemory;
  m->memory_ = memory;
  if (TQL_KeepModelBytes(bytes, &m->bytes_) != 0) return kNoMemory;
  memset(m->tab_, 0, sizeof(m->tab_));
  // The engine's view points into bytes_, so it can be filled in only once the bytes are in place,
  // and bytes_ must not be resized afterwards.
  m->buf_.data = m->bytes_.data();
  m->buf_.length = m->bytes_.size();
  int32_t st = ZRKCNN_CHAR_DETECT_GetModelMemSize(&m->buf_, m->tab_);
  if (st != 0) return st;
  if (TQL_GrantEngineTable(m->tab_, ZRK_MEM_TAB_COUNT, memory) != 0) return kNoMemory;
  // Set before the engine model is created, so that a failing creation still gives the blocks
  // back.
  m->granted_ = true;
  st = ZRKCNN_CHAR_DETECT_CreateModel(&m->buf_, m->tab_, &m->model_);
  if (st != 0) return st;
  int32_t fill[2] = {0, 0};
  // Optional: if the query fails, the fill value stays 0 and loading still succeeds.
  if (ZRKCNN_GetConfig(m->model_, ZRKCNN_CFG_RESIZE_VALUE, fill, sizeof(fill)) == 0)
    m->fill_ = fill[0];
  *out = std::move(m);
  return 0;
}

// ---- instance --------------------------------------------------------------

ZrkCharDetectTask::ZrkCharDetectTask() { memset(tab_, 0, sizeof(tab_)); }

ZrkCharDetectTask::~ZrkCharDetectTask() { Reset(); }

// The order matters. The instance goes before the table memory it was created in, and the table is
// released with made_device_.memory before made_device_ is cleared.
void ZrkCharDetectTask::Reset() {
  if (instance_) ZRKCNN_CHAR_DETECT_Destroy(instance_);
  instance_ = nullptr;
  TQL_ResetEngineTable(tab_, ZRK_MEM_TAB_COUNT, made_device_.memory, &granted_);
  made_on_ = nullptr;
  made_with_ = nullptr;
  made_threads_ = 0;
  made_device_ = ZrkEngineDevice{};
  max_width_ = max_height_ = 0;
}

int32_t ZrkCharDetectTask::Ensure(const ZrkCharDetectModel* model, const ZrkCharDetectSettings& s,
                                  int32_t width, int32_t height) {
  // The model is compared by address, so a new model placed where an old one stood would pass for
  // it; the owner has to call Reset when the model changes.
  if (instance_ && made_on_ == model && made_with_ == s.pool && made_threads_ == s.threads &&
      made_device_.context == s.device.context && made_device_.memory == s.device.memory &&
      width <= max_width_ && height <= max_height_) {
    return 0;
  }
  // Looked at only when a new instance is needed, and before Reset, so this failure leaves the
  // existing instance as it was.
  if (s.device.status != 0) return s.device.status;
  // Each side keeps its largest value so far, read before Reset zeroes it. With sides above
  // kMinSide, 300 x 200 followed by 200 x 400 builds 300 x 400, and then both sizes fit without
  // another rebuild.
  const int32_t w = std::max({width, max_width_, kMinSide});
  const int32_t h = std::max({height, max_height_, kMinSide});
  Reset();
  // Recorded before the grant because Reset, on the failure path below, frees the table through
  // this allocator.
  made_device_ = s.device;
  ZRKCNN_CHAR_DETECT_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.max_width = w;
  p.max_height = h;
  p.process_flags = ZRKCNN_CHAR_DETECT_FLAG_LINES;
  p.gpu_context = s.device.context;
  p.model = model->Engine();
  p.pool = s.pool;
  p.thread_count = s.threads < 1 ? 1 : s.threads;
  int32_t st = ZRKCNN_CHAR_DETECT_GetMemSize(&p, tab_);
  if (st != 0) return st;
  if (TQL_GrantEngineTable(tab_, ZRK_MEM_TAB_COUNT, made_device_.memory) != 0) return kNoMemory;
  granted_ = true;
  ZRKCNN_CHAR_DETECT* inst = nullptr;
  st = ZRKCNN_CHAR_DETECT_Create(&p, tab_, &inst);
  // instance_ is still null here, so the next call can't mistake the failed attempt for a usable
  // instance.
  if (st != 0) {
    Reset();
    return st;
  }
  instance_ = inst;
  made_on_ = model;
  made_with_ = s.pool;
  // The count as requested, not the clamped one: a request for 0 threads creates the instance with
  // 1, and storing 1 would force a rebuild at each later request for 0.
  made_threads_ = s.threads;
  max_width_ = w;
  max_height_ = h;
  return 0;
}

// Needs a successful Ensure first. The keys are sent on each run because an instance is kept while
// scores, limits and sort mode may change between runs. *out is meaningful only when 0 is
// returned.
int32_t ZrkCharDetectTask::Run(const ZrkCharDetectSettings& s, const ZRKCNN_CHAR_DETECT_PROC_IN& in,
                               int32_t max_lines, int32_t sort, bool filters,
                               ZRKCNN_CHAR_DETECT_PROC_OUT* out) {
  ZRKCNN_CHAR_DETECT_KEY_LIST keys;
  memset(&keys, 0, sizeof(keys));
  add_key(&keys, ZRKCNN_CDK_MAX_OBJ_NUM, max_lines);
  add_key(&keys, ZRKCNN_CDK_BOX_SCORE, percent(s.box_score));
  add_key(&keys, ZRKCNN_CDK_MAX_OVERLAP, percent(s.max_overlap));
  add_key(&keys, ZRKCNN_CDK_LINK_THRESH, percent(s.link_threshold));
  add_key(&keys, ZRKCNN_CDK_TOP_N, s.top_n);
  add_key(&keys, ZRKCNN_CDK_SORT_MODE, sort);
  add_key(&keys, ZRKCNN_CDK_FILTER_ENABLE, filters ? 1 : 0);
  int32_t st =
      ZRKCNN_CHAR_DETECT_SetConfig(instance_, ZRKCNN_CHAR_DETECT_CFG_KEYS, &keys, sizeof(keys));
  if (st != 0) return st;
  return ZRKCNN_CHAR_DETECT_Process(instance_, ZRKCNN_CHAR_DETECT_PROC_LINES, &in, sizeof(in), out,
                                    sizeof(*out));
}

int32_t ZrkCharDetectTask::Detect(const ZrkCharDetectModel* model, const ZrkCharDetectSettings& s,
                                  const TQL_CHAR_DETECT_INPUT& in, TQL_CHAR_DETECT_OUTPUT* out) {
  // Cleared before the first check, so a failing call leaves a zero count rather than the previous
  // result.
  memset(out, 0, sizeof(*out));
  if (!model || !model->Engine()) return TQL_ALGO_ST_NULL;
  int32_t st = zrk_cnn_check_image(in.image, kMinSide);
  if (st != 0) return st;
  const int32_t flag = in.region_flag;
  if (flag == 1 && !in.region) return TQL_ALGO_ST_NULL;
  ZRK_IMAGE none;
  memset(&none, 0, sizeof(none));
  ZrkCnnRegion region;
  // Without flag 1 the zeroed image stands in for the region, so a null in.region is never
  // dereferenced.
  st = zrk_cnn_region(*in.image, in.roi, flag == 1 ? *in.region : none, flag, &region);
  if (st != 0) return st;
  // Sized by the whole image, not the rectangle, because the whole image is what gets passed on.
  if ((st = Ensure(model, s, in.image->width, in.image->height)) != 0) return st;

  ZRKCNN_CHAR_DETECT_PROC_IN pin;
  memset(&pin, 0, sizeof(pin));
  pin.image = in.image;
  pin.mask = flag == 1 ? in.region : nullptr;
  pin.roi = in.roi;
  pin.mask_flag = flag;
  ZrkCharDetectSettings one = s;
  // Only boxes are used from this run, so one reading per line is enough whatever the caller's
  // setting.
  one.top_n = 1;
  ZRKCNN_CHAR_DETECT_PROC_OUT pout;
  if ((st = Run(one, pin, ZRKCNN_CHAR_DETECT_MAX_LINES, ZRKCNN_CHAR_SORT_SCORE, false, &pout)) != 0)
    return st;

  std::vector<ZrkCnnBox> boxes;
  for (int32_t l = 0; l < pout.count; ++l) {
    const ZRKCNN_CHAR_DETECT_LINE& line = pout.lines[l];
    for (int32_t j = 0; j < line.char_count; ++j) {
      // Written negated so that a NaN confidence is dropped too; a score equal to the minimum is
      // kept.
      if (!(line.char_conf[j] >= s.min_score)) continue;
      ZrkCnnBox b;
      b.score = line.char_conf[j];
      const float* c = line.char_box[j];
      b.box = ZRK_ROTATED_RECT{c[0], c[1], c[2], c[3], c[4]};
      boxes.push_back(b);
    }
  }
  ZrkCnnFilters f;
  f.angle_enable = s.angle_enable;
  f.start_angle = s.start_angle;
  f.end_angle = s.end_angle;
  f.width_enable = s.width_enable;
  f.min_width = s.min_width;
  f.max_width = s.max_width;
  f.height_enable = s.height_enable;
  f.min_height = s.min_height;
  f.max_height = s.max_height;
  f.out_filter_enable = s.out_filter_enable;
  f.out_filter_score = s.out_filter_score;
  f.order = s.order;
  f.max_count = s.max_obj_num;
  // The copy loop below indexes items_, which is sized by max_obj_num, so it depends on at most
  // max_count boxes being left here.
  zrk_cnn_filter_boxes(f, region, &boxes);

  try {
    // Grows and never shrinks: after a limit of 100, a limit of 5 keeps the 100 entries.
    if (items_.size() < (size_t)s.max_obj_num) items_.resize((size_t)s.max_obj_num);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    const ZRK_ROTATED_RECT& r = boxes[i].box;
    items_[i] =
        TQL_CHAR_DETECT_ITEM{r.center_x, r.center_y, r.width, r.height, r.angle, boxes[i].score};
  }
  // Points into the task's own vector, so the items last until the next Detect or the end of the
  // task.
  out->items = items_.data();
  out->count = (int32_t)boxes.size();
  return 0;
}

int32_t ZrkCharDetectTask::Recognise(const ZrkCharDetectModel* model,
                                     const ZrkCharDetectSettings& s, const TQL_CHAR_RECOG_INPUT& in,
                                     TQL_CHAR_RECOG_OUTPUT* out) {
  memset(out, 0, sizeof(*out));
  if (!model || !model->Engine()) return TQL_ALGO_ST_NULL;
  const ZRK_IMAGE* im = in.image;
  if (!im) return TQL_ALGO_ST_NULL;
  if (im->format != ZRK_IMG_MONO8 && im->format != ZRK_IMG_RGB_PLANAR &&
      im->format != ZRK_IMG_RGB_PACKED) {
    return TQL_ALGO_ST_FORMAT;
  }
  int32_t st = zrkutil_image_status(zrkutil_check_image(im));
  if (st != 0) return st;
  // The negated tests refuse NaN as well as sizes below one pixel; the next check stops infinite
  // or oversized sides before they are converted to integers.
  if (!(in.width >= 1.0f) || !(in.height >= 1.0f)) return TQL_ALGO_ST_ROI;
  if (!(in.width < (float)ZRK_CNN_MAX_SIDE) || !(in.height < (float)ZRK_CNN_MAX_SIDE) ||
      !isfinite(in.center_x) || !isfinite(in.center_y) || !isfinite(in.angle)) {
    return TQL_ALGO_ST_ROI;
  }
  if (in.filter_count < 0 || in.filter_count > TQL_CHAR_RECOG_MAX_FILTERS) return TQL_ALGO_ST_PARAM;

  // The rotated region upright, on a canvas of at least the module's least
  // size filled with the model's fill value.
  const int32_t ow = (int32_t)(in.width + 0.5f), oh = (int32_t)(in.height + 0.5f);
  const int32_t cw = std::max(ow, kMinSide), ch = std::max(oh, kMinSide);
  const int32_t planes = im->format == ZRK_IMG_MONO8 ? 1 : 3;
  const size_t canvas = (size_t)cw * (size_t)ch, line = (size_t)ow * (size_t)oh;
  // One buffer serves three uses in turn: the canvas planes, one cropped plane (strip) and, for
  // packed colour, one separated source plane (split). A 128 x 32 line from a 220 x 120 packed
  // image needs 4096 bytes for strip and 26400 for split.
  const size_t source = im->format == ZRK_IMG_RGB_PACKED ? (size_t)im->width * im->height : 0;
  try {
    // Refills the whole buffer each time, so the padding never shows pixels of an earlier line.
    crop_.assign(canvas * planes + line + source, (uint8_t)model->FillValue());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  uint8_t* strip = crop_.data() + canvas * planes;
  uint8_t* split = strip + line;
  const ZRK_ROTATED_RECT rect{in.center_x, in.center_y, in.width, in.height, in.angle * kDegToRad};
  const ZRK_SIZE size{im->width, im->height};
  ZRK_IMAGE upright;
  memset(&upright, 0, sizeof(upright));
  upright.format = planes == 1 ? ZRK_IMG_MONO8 : ZRK_IMG_RGB_PLANAR;
  upright.width = cw;
  upright.height = ch;
  for (int32_t k = 0; k < planes; ++k) {
    const uint8_t* src = im->plane[k];
    int32_t pitch = im->pitch[k];
    // Packed pixels hold their three channels side by side, so channel 1 of pixel 2 is byte 3 * 2
    // + 1 = 7 of the row. split and strip are overwritten for each channel, which is why the
    // result is copied to the canvas within the same pass.
    if (im->format == ZRK_IMG_RGB_PACKED) {
      for (int32_t y = 0; y < im->height; ++y)
        for (int32_t x = 0; x < im->width; ++x)
          split[(size_t)y * im->width + x] =
              im->plane[0][(size_t)y * im->pitch[0] + 3 * (size_t)x + k];
      src = split;
      pitch = im->width;
    }
    ZRKCNN_CROP_SIZE got{0, 0};
    int32_t border = 0;
    zrkcnn_crop_rotated(src, pitch, size, strip, &got, rect, ZRKCNN_CROP_BILINEAR,
                        ZRKCNN_CROP_BORDER_FILL, model->FillValue(), &border);
    // The row copy below steps through strip by ow, so a crop of another size would be read with
    // the wrong row length.
    if ((int32_t)got.width != ow || (int32_t)got.height != oh) return TQL_ALGO_ST_ROI;
    uint8_t* dst = crop_.data() + canvas * k;
    // Strip rows are ow apart and canvas rows cw, so the line lands in the top left corner and the
    // fill remains to its right and below.
    for (int32_t y = 0; y < oh; ++y)
      memcpy(dst + (size_t)y * cw, strip + (size_t)y * ow, (size_t)ow);
    upright.pitch[k] = cw;
    upright.plane[k] = dst;
  }
  if ((st = Ensure(model, s, cw, ch)) != 0) return st;

  ZRKCNN_CHAR_DETECT_PROC_IN pin;
  memset(&pin, 0, sizeof(pin));
  pin.image = &upright;
  // Covers the line alone and leaves the padding out of the processing rectangle.
  pin.roi = ZRK_RECT{0, 0, ow, oh};
  pin.filter_count = in.filter_count;
  for (int32_t i = 0; i < in.filter_count; ++i)
    pin.filters[i] = ZRKCNN_CHAR_FILTER{in.masks[i].word0, in.masks[i].word1};
  ZRKCNN_CHAR_DETECT_PROC_OUT pout;
  if ((st = Run(s, pin, 1, ZRKCNN_CHAR_SORT_SCORE, in.filter_count > 0, &pout)) != 0) return st;

  int32_t written = 0;
  // Finding no line is not an error: the output stays zeroed and the status is 0.
  if (pout.count > 0) {
    const ZRKCNN_CHAR_DETECT_LINE& l = pout.lines[0];
    written = std::min(l.candidate_count, std::min(s.top_n, (int32_t)TQL_CHAR_RECOG_CANDIDATES));
    out->char_count = std::min(l.char_count, (int32_t)TQL_CHAR_RECOG_MAX_CHARS);
    for (int32_t k = 0; k < written; ++k) {
      memcpy(out->text[k], l.text[k], TQL_CHAR_RECOG_TEXT_BYTES);
      out->text[k][TQL_CHAR_RECOG_TEXT_BYTES - 1] = 0;
      memcpy(out->char_confidence[k], l.candidate_char_conf[k], sizeof(out->char_confidence[k]));
      out->score[k] = l.candidate_conf[k];
      // All written candidates are stored, but just those strictly above the minimum are counted:
      // scores 0.9, 0.6 and 0.3 against 0.5 give 2.
      if (out->score[k] > s.min_score) ++out->candidate_count;
    }
  }
  // Mask j belongs to character j. A full or space mask always reports 1; another reports 1 as
  // soon as one written candidate has a character it admits at that position. With readings 'A',
  // '1' and 'a', a digits mask gives 1 and a mask of 'Z' alone gives 0. Masks past the last
  // character report 0 unless they are full or space.
  for (int32_t j = 0; j < in.filter_count; ++j) {
    const TQL_CHAR_RECOG_MASK_PAIR& m = in.masks[j];
    const ZRKCNN_CHAR_FILTER f{m.word0, m.word1};
    int32_t effect = all_characters(m) || zrkcnn_char_filter_is_space(f) ? 1 : 0;
    for (int32_t k = 0; k < written && !effect && j < out->char_count; ++k)
      effect = zrkcnn_char_filter_admits(f, out->text[k][j]);
    out->filter_effect[j] = effect;
  }
  return 0;
}
