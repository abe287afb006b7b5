// Anchor-free detection output: per-pixel class choice, one of two box
// predictions picked by a selector, decoding in one of three modes, angle
// normalisation with the text-mode exemption, suppression (rotated boxes by
// the part of the follower outside the kept box, or axis-aligned boxes), one
// row of ten floats per kept box.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "support/geometry/zrk_geometry.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

using zrkdet::AfInstance;
using zrkdet::AfSettings;
using zrkdet::kRecordBytes;

// Picks the best class at each head pixel, decodes its box, suppresses overlaps and writes one
// fixed-width row per survivor. Parsing fills the model record; the thresholds slot exposes some
// of its fields for later change, and the forward reads them afresh at each run. Creation carves
// the candidate array that decoding fills, suppression works on and emission reads. The forward
// itself only describes the candidate layout and supplies the decode and emit steps to the shared
// driver.
constexpr int32_t kRowFloats = 10;

struct AfParam {
  float confidence_threshold;
  float nms_threshold;
  int32_t diffcls_nms_enable;
  int32_t mode;
  int32_t num_class;
  int32_t max_candidates;  // unused: the capacity lives in each net's instance
  int32_t coords;
  int32_t ignore_angle;
  int32_t is_soft_nms;
  int32_t extern_sigmoid;
  int32_t text_mode;
  int32_t use_exp;
};
static_assert(sizeof(AfParam) <= kRecordBytes, "model record fits 128 bytes");

// Working record of one detection. Suppression finds score, class, corners and area by byte
// offset, so fields may move only together with the descriptor in the forward, which takes its
// offsets from this type.
struct AfCandidate {
  float cx, cy, w, h, angle;
  float corners[8];
  float area;
  float reserved[2];
  // The head pixel the box came from, carried through to the last two floats of the row.
  int32_t column, row;
  float score;
  int32_t cls;
};
// The 16 leading floats take 64 bytes; the pixel position, score and class add 16.
static_assert(sizeof(AfCandidate) == 80, "candidate record is 80 bytes");

int32_t parse(const char* hyper, AfParam* p) {
  memset(p, 0, sizeof(*p));
  AfSettings s;
  int32_t st = zrkdet::parse_anchor_free(hyper, &s);
  if (st != 0) return st;
  zrkdet::af_keep_settings(s, p);
  if ((st = zrkdet::read_int(hyper, "diffcls_nms_enable", &p->diffcls_nms_enable, 0)) != 0) {
    return st;
  }
  // The range check's result becomes the parse result, so a switch outside 0 to 1 fails the model.
  return zrkdet::in_range(p->diffcls_nms_enable, 0, 1);
}

AfParam* model_of(const AfInstance* inst) { return static_cast<AfParam*>(inst->model); }

// The row width is constant, so no model setting changes the width asked for here.
int32_t reshape(AfInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  return zrkdet::af_reshape(inst, layer, zrkdet::af_settings_of(*model_of(inst)), kRowFloats);
}

// Appends image `image`'s candidates of one head.
void decode_head(const AfSettings& s, const ZRKCNN_BLOB& head, int32_t image, AfCandidate* out,
                 int32_t capacity, int32_t* count) {
  const int32_t W = head.w, H = head.h, nc = s.num_class;
  // Points at the image's first channel: earlier images are skipped by c planes of W * H floats
  // each. The products are taken in 64 bits so that large batches do not overflow.
  zrkdet::AfPixel px{
      static_cast<const float*>(head.host) + (int64_t)image * head.c * (int64_t)W * H,
      (int64_t)W * H, 0};
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      px.at = (int64_t)y * W + x;
      // Mode 2 has no objectness factor, so the channel after the classes is not read.
      const float obj = s.mode == 2 ? 1.0f : zrkdet::af_prob(s, px.value(10 + nc));
      // Only a positive score can pass, so the search starts at 0.
      int32_t best = -1;
      float score = 0.0f;
      for (int32_t l = 0; l < nc; ++l) {
        float v = zrkdet::af_prob(s, px.value(10 + l));
        // With class probability 0.8 and objectness 0.5 the score is 0.4, while mode 2 keeps 0.8.
        // A threshold of 0.5 would pass only the latter.
        if (s.mode != 2) v *= obj;
        if (v > score) {
          best = l;
          score = v;
        }
      }
      if (best < 0 || !(score > s.confidence_threshold)) continue;
      // Checked before the append, so out is never overrun. Pixels are scanned row by row, so when
      // space runs out the lower part of the head is what gets lost.
      if (*count >= capacity) return;
      const zrkdet::AfBox b = zrkdet::af_decode_box(s, px, x, y, W, H, best);
      AfCandidate& c = out[(*count)++];
      // Entries are reused between runs, so old values are cleared before the fields are set.
      memset(&c, 0, sizeof(c));
      zrkdet::af_store_box(b, s.ignore_angle == 0, &c);
      c.column = x;
      c.row = y;
      c.score = score;
      c.cls = best;
    }
  }
}

struct AfShell : zrkdet::DetModelTraits<AfParam> {
  // The global qualifier reaches the free parser; the plain name would resolve to this method.
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, AfParam* p) { return ::parse(a.hyper, p); }
};

// The instance slots: the record, the shape rule, then what the net asks for
// and creation carves.
struct AfInstanceShell : zrkdet::DetInstanceTraits<AfInstance, kRecordBytes, reshape> {
  static int32_t needs(const AfInstance& local, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    return zrkdet::af_needs(local, layer, model_of(&local)->num_class, sizeof(AfCandidate), 0,
                            needs);
  }
  static int32_t lay(AfInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    // The class count and candidate size must match those given in needs, or the carving would not
    // agree with the memory asked for.
    return zrkdet::af_carve(inst, layer, pools, model_of(inst)->num_class, sizeof(AfCandidate));
  }
};

}  // namespace

extern "C" {

// The returned pointers lead into the model record itself and stay valid only as long as it does.
// Values written through them skip the checks made at parsing.
int32_t zrkcnn_anchor_free_output_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs) {
  if (!model_data || !refs) return ZRKCNN_ERR_NULL;
  AfParam* p = static_cast<AfParam*>(model_data);
  refs->confidence_threshold = &p->confidence_threshold;
  refs->nms_threshold = &p->nms_threshold;
  refs->diffcls_nms_enable = &p->diffcls_nms_enable;
  return 0;
}

ZRKCNN_MODEL_SLOTS(anchor_free_output, AfShell)

ZRKCNN_SHAPE_RULE_SLOT(anchor_free_output, AfInstanceShell)
ZRKCNN_INSTANCE_SLOTS(anchor_free_output, AfInstanceShell)

int32_t zrkcnn_anchor_free_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  AfInstance* inst = static_cast<AfInstance*>(instance_data);
  if (!inst || !layer || !inst->model || layer->top_count < 1) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB* top = &layer->tops[0];
  // The top counts as empty until rows are written, so an error return below exposes no rows from
  // an earlier run.
  top->h = 0;
  float* rows = static_cast<float*>(top->host);
  AfCandidate* cands = static_cast<AfCandidate*>(inst->candidates);
  if (!rows || !cands) return ZRKCNN_ERR_NULL;
  const AfParam& p = *model_of(inst);
  const AfSettings set = zrkdet::af_settings_of(p);
  ZRKCNN_BLOB views[ZRKCNN_MAX_BLOBS_PER_LAYER];
  const int32_t s = zrkdet::head_views(layer, &inst->copies, views);
  if (s != 0) return s;

  ZRKCNN_NMS_DESC nms;
  // Descriptor fields not set below must be zero, not stack contents.
  memset(&nms, 0, sizeof(nms));
  nms.stride = sizeof(AfCandidate);
  nms.score_offset = offsetof(AfCandidate, score);
  nms.class_offset = offsetof(AfCandidate, cls);
  nms.corners_offset = offsetof(AfCandidate, corners);
  nms.area_offset = offsetof(AfCandidate, area);
  // With the angle ignored, boxes are compared axis-aligned; otherwise the rotated corners are
  // used.
  nms.overlap = p.ignore_angle ? ZRKCNN_NMS_OVERLAP_BOX : ZRKCNN_NMS_OVERLAP_QUAD_OUTSIDE;
  // Only the exact value 1 lets a box suppress one of another class; any other value keeps
  // suppression within a class.
  nms.class_rule = p.diffcls_nms_enable == 1 ? ZRKCNN_NMS_CLASS_ANY : ZRKCNN_NMS_CLASS_SAME;
  nms.keep_rule = ZRKCNN_NMS_KEEP_CONFIDENT;
  nms.nms_threshold = p.nms_threshold;
  nms.confidence_threshold = p.confidence_threshold;
  nms.soft = p.is_soft_nms;

  const auto decode = [&set, cands](const ZRKCNN_BLOB& view, int32_t, int32_t image,
                                    int32_t capacity, int32_t* count) {
    decode_head(set, view, image, cands, capacity, count);
  };
  const auto emit = [&set, cands](int32_t image, int32_t k, float* row) {
    const AfCandidate& c = cands[k];
    // Written so that a NaN score is rejected together with zero and negative ones.
    if (!(c.score > 0.0f)) return false;
    float w = 0, h = 0, deg = 0;
    const zrkdet::AfBox b{c.cx, c.cy, c.w, c.h, c.angle};
    // The geometry step may refuse a box, which then takes no row. Width, height and angle come
    // from it, while the centre is copied unchanged.
    if (!zrkdet::af_row_geometry(set, b, c.cls, &w, &h, &deg)) return false;
    row[0] = (float)image;
    row[1] = (float)c.cls;
    row[2] = c.score;
    row[3] = c.cx;
    row[4] = c.cy;
    row[5] = w;
    row[6] = h;
    row[7] = deg;
    row[8] = (float)c.column;
    row[9] = (float)c.row;
    return true;
  };
  return zrkdet::decode_suppress_emit(inst, layer, views, nms, kRowFloats, decode, emit);
}

}  // extern "C"
