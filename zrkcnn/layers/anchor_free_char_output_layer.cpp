// Anchor-free character detection output: the anchor-free head decoded into
// rotated boxes, each keeping a ranked list of up to top_k alternative
// classes; rows of 2·top_k + 6 floats.
//
// top_k lives in the shared model record and the configuration types change
// it; each net writes rows no wider than the top it was created with, so a
// later raise of top_k never writes past the top (a net built after the
// change gets the wider rows).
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

// Turns the head blobs into rows that hold one box followed by a ranked class list. Parsing fills
// the model record, and the thresholds slot hands out pointers into that same record, so a changed
// value takes effect at the next reshape or forward. The reshape settles the list length and with
// it the row width; creation then carves the candidate storage and freezes that length as the
// net's limit. The forward describes the candidate layout to the suppression and passes a decode
// and an emit step to the shared driver. It needs a reshape first, because it refuses a top whose
// width does not match the settled length.
constexpr int32_t kMaxTopK = 100;

struct AfcParam {
  float confidence_threshold;
  float nms_threshold;
  int32_t mode;
  int32_t num_class;
  int32_t max_candidates;  // unused: the capacity lives in each net's instance
  int32_t coords;
  int32_t ignore_angle;
  int32_t is_soft_nms;
  int32_t extern_sigmoid;
  int32_t text_mode;
  int32_t use_exp;
  // Can be rewritten through the thresholds slot without a range check, so reshape clamps it
  // before use.
  int32_t top_k;
};
static_assert(sizeof(AfcParam) <= kRecordBytes, "model record fits 128 bytes");

// The lists have their full length whatever top_k is, which keeps the stride constant. Entry 0 is
// the best class, and it is the one suppression reads.
struct AfcCandidate {
  float cx, cy, w, h, angle;
  float corners[8];
  float area;
  float reserved[2];
  float scores[kMaxTopK];
  int32_t classes[kMaxTopK];
};
// The 16 leading floats take 64 bytes and the two lists of 100 entries take 800.
static_assert(sizeof(AfcCandidate) == 864, "candidate record is 864 bytes");

int32_t parse(const char* hyper, AfcParam* p) {
  memset(p, 0, sizeof(*p));
  AfSettings s;
  const int32_t st = zrkdet::parse_anchor_free(hyper, &s);
  if (st != 0) return st;
  zrkdet::af_keep_settings(s, p);
  // The starting length is the class count, capped by the candidate's arrays: 37 classes give 37,
  // 5000 give 100.
  p->top_k = s.num_class < kMaxTopK ? s.num_class : kMaxTopK;
  return 0;
}

AfcParam* model_of(const AfInstance* inst) { return static_cast<AfcParam*>(inst->model); }

// Six floats for image, centre, size and angle, then a class and score pair per alternative: top_k
// 5 gives 16.
int32_t row_floats(int32_t top_k) { return 2 * top_k + 6; }

int32_t reshape(AfInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  const AfcParam& p = *model_of(inst);
  int32_t k = p.top_k < 0 ? 0 : p.top_k > kMaxTopK ? kMaxTopK : p.top_k;
  // Applies once the net has candidate storage. A net created with 5 stays at 5 when the model is
  // raised to 20, but follows a drop to 3, giving rows of 12 floats.
  if (inst->candidate_capacity > 0 && k > inst->top_k_capacity) k = inst->top_k_capacity;
  const int32_t s = zrkdet::af_reshape(inst, layer, zrkdet::af_settings_of(p), row_floats(k));
  // Stored only on success, so a refused shape leaves the previous length in force.
  if (s == 0) inst->top_k = k;
  return s;
}

// Borrows the settings and the scratch, so both must outlive it. The scratch needs one float per
// class and is overwritten at each pixel.
struct Decoder {
  const AfSettings& s;
  float* scratch;  // class probabilities of the pixel
  int32_t top_k;

  float class_score(int32_t l, float obj) const {
    return s.mode != 2 ? scratch[l] * obj : scratch[l];
  }

  // Appends candidates after the first *count entries of out. Class channels start at 10 and,
  // except in mode 2, an objectness channel follows them.
  void head(const ZRKCNN_BLOB& head, int32_t image, AfcCandidate* out, int32_t capacity,
            int32_t* count) const {
    const int32_t W = head.w, H = head.h, nc = s.num_class;
    zrkdet::AfPixel px{
        static_cast<const float*>(head.host) + (int64_t)image * head.c * (int64_t)W * H,
        (int64_t)W * H, 0};
    const int32_t alternatives = nc < top_k ? nc : top_k;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        px.at = (int64_t)y * W + x;
        const float obj = s.mode == 2 ? 1.0f : zrkdet::af_prob(s, px.value(10 + nc));
        int32_t best = -1;
        float score = 0.0f;  // only a positive score can pass
        for (int32_t l = 0; l < nc; ++l) {
          scratch[l] = zrkdet::af_prob(s, px.value(10 + l));
          const float v = class_score(l, obj);
          if (v > score) {
            best = l;
            score = v;
          }
        }
        // The negated comparison drops a score equal to the threshold as well as a NaN threshold.
        if (best < 0 || !(score > s.confidence_threshold)) continue;
        // A full buffer ends this head's scan; the candidates already stored remain.
        if (*count >= capacity) return;
        AfcCandidate& c = out[(*count)++];
        // Clears list entries beyond the class count too, so when top_k exceeds it the spare pairs
        // are emitted as class 0 with score 0.
        memset(&c, 0, sizeof(c));
        c.scores[0] = score;
        c.classes[0] = best;
        // In text mode a winning class 0 has no real alternatives, so its class and score fill the
        // list.
        if (best == 0 && s.text_mode == 1) {
          for (int32_t k = 1; k < alternatives; ++k) {
            c.scores[k] = score;
            c.classes[k] = 0;
          }
        } else {
          // Each chosen class is zeroed so that the next pass finds the runner-up. Probabilities
          // 0.2, 0.9, 0.5 with objectness 1 rank as classes 1, 2, 0; on a tie the lower index
          // wins.
          scratch[best] = 0.0f;
          for (int32_t k = 1; k < alternatives; ++k) {
            int32_t pick = -1;
            // Starts below zero so that a class with score 0 can still fill a place.
            float top = -1.0f;
            for (int32_t l = 0; l < nc; ++l) {
              const float v = class_score(l, obj);
              if (v > top) {
                top = v;
                pick = l;
              }
            }
            c.scores[k] = top;
            c.classes[k] = pick;
            if (pick >= 0) scratch[pick] = 0.0f;
          }
        }
        const zrkdet::AfBox b = zrkdet::af_decode_box(s, px, x, y, W, H, best);
        zrkdet::af_store_box(b, true, &c);
      }
    }
  }
};

struct AfcShell : zrkdet::DetModelTraits<AfcParam> {
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, AfcParam* p) {
    // The global qualifier is needed: inside the struct, the plain name would find this method
    // itself.
    return ::parse(a.hyper, p);
  }
};

// The instance slots: the record, the shape rule, then what the net asks for
// and creation carves.
struct AfcInstanceShell : zrkdet::DetInstanceTraits<AfInstance, kRecordBytes, reshape> {
  static int32_t needs(const AfInstance& local, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    return zrkdet::af_needs(local, layer, model_of(&local)->num_class, sizeof(AfcCandidate),
                            ZRK_WITH_CUDA ? 0 : 128, needs);
  }
  static int32_t lay(AfInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    const int32_t s =
        zrkdet::af_carve(inst, layer, pools, model_of(inst)->num_class, sizeof(AfcCandidate));
    if (s != 0) return s;
    // Taken from the length the reshape settled, so the shape rule must run before creation. Later
    // reshapes cannot exceed it.
    inst->top_k_capacity = inst->top_k;
    return 0;
  }
};

}  // namespace

extern "C" {

// Hands out addresses inside the live record, not copies, so writes through them reach nets that
// share the model.
int32_t zrkcnn_anchor_free_char_output_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs) {
  if (!model_data || !refs) return ZRKCNN_ERR_NULL;
  AfcParam* p = static_cast<AfcParam*>(model_data);
  refs->confidence_threshold = &p->confidence_threshold;
  refs->nms_threshold = &p->nms_threshold;
  refs->top_k = &p->top_k;
  return 0;
}

ZRKCNN_MODEL_SLOTS(anchor_free_char_output, AfcShell)

ZRKCNN_SHAPE_RULE_SLOT(anchor_free_char_output, AfcInstanceShell)
ZRKCNN_INSTANCE_SLOTS(anchor_free_char_output, AfcInstanceShell)

int32_t zrkcnn_anchor_free_char_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  AfInstance* inst = static_cast<AfInstance*>(instance_data);
  if (!inst || !layer || !inst->model || layer->top_count < 1) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB* top = &layer->tops[0];
  // Cleared before the checks below, so an early error does not leave the previous image's row
  // count in the top.
  top->h = 0;
  float* rows = static_cast<float*>(top->host);
  AfcCandidate* cands = static_cast<AfcCandidate*>(inst->candidates);
  if (!rows || !cands || !inst->class_scratch) return ZRKCNN_ERR_NULL;
  const AfcParam& p = *model_of(inst);
  const AfSettings set = zrkdet::af_settings_of(p);
  ZRKCNN_BLOB views[ZRKCNN_MAX_BLOBS_PER_LAYER];
  const int32_t s = zrkdet::head_views(layer, &inst->copies, views);
  if (s != 0) return s;

  ZRKCNN_NMS_DESC nms;
  memset(&nms, 0, sizeof(nms));
  nms.stride = sizeof(AfcCandidate);
  // The offset of the array is the offset of its first entry, so suppression works on the best
  // score alone; the same holds for classes.
  nms.score_offset = offsetof(AfcCandidate, scores);
  nms.class_offset = offsetof(AfcCandidate, classes);
  nms.corners_offset = offsetof(AfcCandidate, corners);
  nms.area_offset = offsetof(AfcCandidate, area);
  nms.overlap = p.ignore_angle ? ZRKCNN_NMS_OVERLAP_BOX : ZRKCNN_NMS_OVERLAP_QUAD;
  nms.class_rule = p.text_mode == 1 ? ZRKCNN_NMS_CLASS_SAME_OR_FG : ZRKCNN_NMS_CLASS_SAME;
  nms.keep_rule = ZRKCNN_NMS_KEEP_CONFIDENT;
  nms.nms_threshold = p.nms_threshold;
  nms.confidence_threshold = p.confidence_threshold;
  nms.soft = p.is_soft_nms;

  // The width the last reshape gave the top (never above the created width).
  const int32_t top_k = inst->top_k;
  const int32_t width = row_floats(top_k);
  // Rows are written at this width, so a top of another width would be filled at the wrong pitch.
  if (width != top->w) return ZRKCNN_ERR_VALUE;
  const Decoder decoder{set, inst->class_scratch, top_k};
  const auto decode = [&decoder, cands](const ZRKCNN_BLOB& view, int32_t, int32_t image,
                                        int32_t capacity, int32_t* count) {
    decoder.head(view, image, cands, capacity, count);
  };
  const auto emit = [&set, cands, top_k](int32_t image, int32_t k, float* row) {
    const AfcCandidate& c = cands[k];
    // Candidates whose best score is zero, negative or NaN after suppression give no row.
    if (!(c.scores[0] > 0.0f)) return false;
    float w = 0, h = 0, deg = 0;
    const zrkdet::AfBox b{c.cx, c.cy, c.w, c.h, c.angle};
    if (!zrkdet::af_row_geometry(set, b, c.classes[0], &w, &h, &deg)) return false;
    row[0] = (float)image;
    row[1] = c.cx;
    row[2] = c.cy;
    row[3] = w;
    row[4] = h;
    row[5] = deg;
    for (int32_t a = 0; a < top_k; ++a) {
      // Pairs follow the six box values: alternative 0 uses floats 6 and 7, alternative 2 uses 10
      // and 11.
      row[6 + 2 * a] = (float)c.classes[a];
      row[7 + 2 * a] = c.scores[a];
    }
    return true;
  };
  return zrkdet::decode_suppress_emit(inst, layer, views, nms, width, decode, emit);
}

}  // extern "C"
