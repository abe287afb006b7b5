// Rotated-box YOLO detection output (registered as YoloDetectionOutput,
// YOLOV3_DetectionOutput and ObjectDetectionOutput): objectness test, class
// softmax, box and angle decoding against anchors and rotation anchors,
// suppression per class, one row of eight floats per kept box.
//
// The model record holds what the configuration types change (the two
// thresholds); the per-image candidate capacity, which follows the bottoms'
// sizes, is kept in each net's instance so that nets of one model can run at
// the same time.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/det_output_common.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

using zrkdet::kRecordBytes;
using zrkdet::read_float;
using zrkdet::read_int;
using zrkdet::sigmoid;

// Turns the raw output planes of one or more YOLO heads into rows of rotated boxes. Model creation
// reads the hyper-parameter text twice: parse validates and counts, then read_tables fills the
// anchor and rotation tables once their storage exists. Per net, reshape checks the bottoms and
// fixes the candidate count, needs_of turns it into bytes, and lay carves exactly those pieces. A
// forward run hands decode_head and a row writer to the shared decode_suppress_emit driver. The
// model record is shared between nets, while scratch and capacities belong to the instance.
constexpr float kBiasMin = 1.1920929e-7f;
// Limit on the values as written in the text, before scaling. With the scale of 1.6 a value of
// 0.25 is stored as 0.4, with 18 as 4.5.
constexpr float kRotationLimit = 0.25f;
constexpr float kDegrees = 57.29578f;
// Planes 0 to 4 of a box are x, y, width, height and angle. decode_head relies on this by reading
// objectness from plane 5 and classes from plane 6 on.
constexpr int32_t kCoords = 5;
constexpr int32_t kRowFloats = 8;

struct YoloParam {
  float* anchors;  // anchor_count pairs {w, h}, in grid cells
  // Forward reads both thresholds from here on each run, and their addresses are given out by
  // zrkcnn_yolo_output_thresholds, so they may change after creation.
  float confidence_threshold;
  float nms_threshold;
  float* rotations;  // rotation_count values, already times the angle scale
  // Boxes per grid cell in one head: every rotation combined with every anchor of that head.
  int32_t num_box;
  int32_t num_class;
  int32_t max_candidates;  // unused: the capacity lives in each net's instance
  int32_t coords;
  int32_t ignore_angle;
  int32_t is_soft_nms;
  int32_t angle_version;
  int32_t anchor_count;
  int32_t rotation_count;
};
static_assert(sizeof(YoloParam) <= kRecordBytes, "model record fits 128 bytes");

// Centre and size are fractions of the grid, the angle is in radians. The suppression step finds
// score and cls through byte offsets, so a changed layout has to stay in step with the descriptor
// built in forward.
struct YoloCandidate {
  float cx, cy, w, h, angle;
  float objectness;
  float class_prob;
  float score;
  int32_t cls;
};
static_assert(sizeof(YoloCandidate) == 36, "candidate record is 36 bytes");

struct YoloInstance {
  zrkdet::HostCopies copies;
  // Room for num_class floats, overwritten for each cell that passes the objectness test.
  float* class_scratch;
  YoloParam* model;
  YoloCandidate* candidates;
  void* sort_scratch;
  uint64_t sort_scratch_size;
  int32_t max_candidates;      // this net's per-image capacity after the last reshape
  int32_t candidate_capacity;  // candidates the table holds (0 before create)
  uint64_t top_capacity;       // floats the top's storage holds
};
static_assert(sizeof(YoloInstance) <= kRecordBytes, "instance record fits 128 bytes");

float angle_scale(int32_t version) { return version == 0 ? 1.6f : 18.0f; }

// Every occurrence of key contributes one float, in text order.
template <typename Fn>
int32_t each_value(const char* hyper, const char* key, Fn fn) {
  // A null text counts as a text without the key: fn is not called, and callers notice through
  // their own count staying 0.
  if (!hyper) return 0;
  const size_t key_len = strlen(key);
  // The search resumes behind the key just found, otherwise the same occurrence would be returned
  // again.
  for (const char* p = zrkcnn_hyper_find_key(hyper, key, nullptr); p;
       p = zrkcnn_hyper_find_key(hyper, key, p + key_len)) {
    float v = 0.0f;
    const int32_t s = zrkcnn_hyper_float(p, key, &v);
    if (s != 0) return ZRKCNN_ERR_GRAPH;
    // A non-zero result of fn ends the walk and becomes the result of each_value.
    const int32_t f = fn(v);
    if (f != 0) return f;
  }
  return 0;
}

int32_t flag(const char* hyper, const char* key, int32_t* value) {
  *value = 0;
  const int32_t s = read_int(hyper, key, value, 0);
  return s != 0 ? s : zrkdet::in_range(*value, 0, 1);
}

// Validation of the hyper-parameters into p (tables left empty).
int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, YoloParam* p) {
  // Zeroing also leaves both table pointers null until finish sets them.
  memset(p, 0, sizeof(*p));
  int32_t s = read_int(hyper, "num_class", &p->num_class, ZRKCNN_ERR_VALUE);
  if (s != 0) return s;
  if (p->num_class < 1) return ZRKCNN_ERR_VALUE;
  p->coords = kCoords;
  s = read_int(hyper, "coords", &p->coords, 0);
  if (s != 0) return s;
  // The key may be present but can't change the layout, because the plane numbers in decode_head
  // are fixed for five coordinates.
  if (p->coords != kCoords) return ZRKCNN_ERR_VALUE;
  if ((s = flag(hyper, "ignore_angle", &p->ignore_angle)) != 0) return s;
  if ((s = flag(hyper, "is_soft_nms", &p->is_soft_nms)) != 0) return s;
  if ((s = flag(hyper, "angle_version", &p->angle_version)) != 0) return s;
  s = read_float(hyper, "confidence_threshold", &p->confidence_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = zrkdet::in_range(p->confidence_threshold, 0.0f, 1.0f);
  if (s != 0) return s;
  s = read_float(hyper, "nms_threshold", &p->nms_threshold, ZRKCNN_ERR_VALUE);
  if (s == 0) s = zrkdet::in_range(p->nms_threshold, 0.0f, 1.0f);
  if (s != 0) return s;

  int64_t biases = 0;
  s = each_value(hyper, "biases", [&biases](float v) -> int32_t {
    ++biases;
    // Written as a positive test so that NaN is refused along with zero and negative sizes.
    return v >= kBiasMin ? 0 : ZRKCNN_ERR_VALUE;
  });
  if (s != 0) return s;
  // Biases come as width and height pairs, so 18 values make 9 anchors and an odd count has no
  // meaning.
  if (biases == 0 || biases % 2 != 0) return ZRKCNN_ERR_VALUE;
  p->anchor_count = (int32_t)(biases / 2);

  int64_t rotations = 0;
  s = each_value(hyper, "rotations", [&rotations](float v) -> int32_t {
    ++rotations;
    return v >= -kRotationLimit && v <= kRotationLimit ? 0 : ZRKCNN_ERR_VALUE;
  });
  if (s != 0) return s;
  if (rotations == 0) return ZRKCNN_ERR_VALUE;
  p->rotation_count = (int32_t)rotations;

  s = read_int(hyper, "num_box", &p->num_box, ZRKCNN_ERR_VALUE);
  if (s != 0) return s;
  // The boxes of all heads together must be all rotation and anchor pairs: 6 rotations and 9
  // anchors over 3 bottoms need num_box 18, as 54 = 3 * 18. This alone doesn't prove an even
  // split: 4 rotations and 5 anchors over 2 bottoms with num_box 10 pass here and are refused in
  // reshape.
  if (desc->bottom_count < 1 ||
      (int64_t)p->rotation_count * p->anchor_count != (int64_t)desc->bottom_count * p->num_box) {
    return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

// Used by both needs and finish, so the bytes asked for and the bytes carved can't drift apart.
// Nine anchors take 72 bytes and round up to 128, 17 take 136 and round up to 256.
bool table_sizes(const YoloParam& p, uint64_t* anchors, uint64_t* rotations) {
  return zrk_round128((uint64_t)p.anchor_count * 8, anchors) &&
         zrk_round128((uint64_t)p.rotation_count * 4, rotations);
}

// Second reading of the two tables into their storage.
int32_t read_tables(const char* hyper, YoloParam* p) {
  int32_t n = 0;
  int32_t s = each_value(hyper, "biases", [p, &n](float v) -> int32_t {
    // The storage was sized from the count made in parse, so the bound is tested before the write.
    // A mismatch means the two readings disagree and is reported as a graph error.
    if (!(v >= kBiasMin) || n >= 2 * p->anchor_count) return ZRKCNN_ERR_GRAPH;
    p->anchors[n++] = v;
    return 0;
  });
  if (s != 0) return s;
  // Too few values would leave the end of the table unset.
  if (n != 2 * p->anchor_count) return ZRKCNN_ERR_GRAPH;
  const float scale = angle_scale(p->angle_version);
  n = 0;
  s = each_value(hyper, "rotations", [p, &n, scale](float v) -> int32_t {
    if (!(v >= -kRotationLimit && v <= kRotationLimit) || n >= p->rotation_count) {
      return ZRKCNN_ERR_GRAPH;
    }
    // Scaled once here so that decode_head can subtract the rotation directly from the angle
    // output.
    p->rotations[n++] = v * scale;
    return 0;
  });
  if (s != 0) return s;
  return n == p->rotation_count ? 0 : ZRKCNN_ERR_GRAPH;
}

// Widened before multiplying, so large batches don't overflow 32 bits; h counts rows.
uint64_t top_floats(const ZRKCNN_BLOB& top) {
  return (uint64_t)top.n * (uint64_t)top.h * (uint64_t)kRowFloats;
}

// Runs both while a net is sized, when the capacities are still 0, and later for new input shapes.
// The top and max_candidates are written only after every check has passed, so a refused shape
// leaves the previous ones in place.
int32_t reshape(YoloInstance* inst, ZRKCNN_LAYER* layer) {
  if (!inst || !layer || !inst->model) return ZRKCNN_ERR_NULL;
  const YoloParam& p = *inst->model;
  int32_t s = zrkdet::check_bottoms(layer, 1, ZRKCNN_MAX_BLOBS_PER_LAYER);
  if (s != 0) return s;
  const int64_t bottoms = layer->bottom_count;
  // Each head takes anchor_count / bottoms pairs; another split would index
  // past the anchor or rotation table.
  if (p.anchor_count % bottoms != 0 ||
      (int64_t)p.rotation_count * (p.anchor_count / bottoms) != p.num_box) {
    return ZRKCNN_ERR_VALUE;
  }
  // Planes per box, the extra one being objectness: 15 classes give 15 + 5 + 1 = 21.
  const int64_t group = (int64_t)p.num_class + p.coords + 1;
  // With 6 rotations, 9 anchors, 21 planes and 3 bottoms each head needs 6 * 9 * 21 / 3 = 378
  // channels, that is 18 boxes of 21 planes.
  const int64_t channels = (int64_t)p.rotation_count * p.anchor_count * group / bottoms;
  int64_t candidates = 0;
  for (int32_t b = 0; b < layer->bottom_count; ++b) {
    const ZRKCNN_BLOB* x = layer->bottoms[b];
    if (x->c != channels) return ZRKCNN_ERR_VALUE;
    // One candidate per cell and box: a 13 by 13 head with 18 boxes adds 3042. The batch size is
    // left out because the capacity is per image.
    candidates += (int64_t)x->h * x->w * (x->c / group);
    // Tested per head, before the total is narrowed to int32_t below.
    if (candidates > INT32_MAX) return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB shape;
  if (!zrkdet::detection_top_shape(layer, (int32_t)candidates, kRowFloats, &shape)) {
    return ZRKCNN_ERR_VALUE;
  }
  // A net sized for larger inputs runs smaller ones; never more than it holds.
  if (inst->candidate_capacity > 0 &&
      (candidates > inst->candidate_capacity || top_floats(shape) > inst->top_capacity)) {
    return ZRKCNN_ERR_VALUE;
  }
  layer->tops[0] = shape;
  inst->max_candidates = (int32_t)candidates;
  return 0;
}

struct Needs {
  uint64_t scratch;  // need 1
  uint64_t device;   // need 2 (GPU build, half bottoms)
};

// The sum has to cover every piece that lay takes from pool 1: the top, the candidates, the class
// scratch, the sort scratch and, in the GPU build, the host copies. A new carve there needs its
// term here, or creation runs out of pool.
int32_t needs_of(const YoloInstance& inst, const ZRKCNN_LAYER* layer, Needs* n) {
  const YoloParam& p = *inst.model;
  zrkdet::Size64 sum;
  n->device = 0;
#if ZRK_WITH_CUDA
  uint64_t copies = 0;
  if (!zrkdet::host_copies_size(layer, 0, layer->bottom_count - 1, &copies) ||
      !zrkdet::half_device_need(layer, &n->device)) {
    return ZRKCNN_ERR_VALUE;
  }
  sum.value = copies;
#else
  sum.add(128);
#endif
  uint64_t top = 0, sort = 0;
  if (!zrkdet::blob_bytes(&layer->tops[0], &top) ||
      zrkcnn_score_sort_mem_size(inst.max_candidates, &sort) != 0) {
    return ZRKCNN_ERR_VALUE;
  }
  sum.add(top)
      .add_product((uint64_t)inst.max_candidates, sizeof(YoloCandidate))
      .add_product((uint64_t)p.num_class, 4)
      .add(sort);
  n->scratch = sum.value;
  // The additions are chained without checks in between; ok reports a failure of any of them at
  // the end.
  return sum.ok ? 0 : ZRKCNN_ERR_VALUE;
}

// Appends image `image`'s candidates of one head.
void decode_head(const YoloParam& p, const ZRKCNN_BLOB& head, int32_t head_index, int32_t heads,
                 int32_t image, float* scratch, YoloCandidate* out, int32_t capacity,
                 int32_t* count) {
  const int32_t W = head.w, H = head.h;
  const int64_t plane = (int64_t)W * H;
  // Images lie one after another, each head.c planes long; the product is formed in 64 bits.
  const float* base = static_cast<const float*>(head.host) + (int64_t)image * head.c * plane;
  const int32_t per_head = p.anchor_count / heads;
  const int32_t group = p.num_class + p.coords + 1;
  const float conf = p.confidence_threshold;
  const float scale = angle_scale(p.angle_version);
  for (int32_t k = 0; k < p.num_box; ++k) {
    // Anchors vary fastest and rotations slowest. With 3 anchors per head, box 7 of head 1 uses
    // anchor 3 + 7 % 3 = 4 and rotation 7 / 3 = 2.
    const float* anchor = p.anchors + 2 * (head_index * per_head + k % per_head);
    const float aw = anchor[0], ah = anchor[1];
    const float r = p.rotations[k / per_head];
    const float* ch = base + (int64_t)k * group * plane;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const int64_t at = (int64_t)y * W + x;
        const float objectness = sigmoid(ch[5 * plane + at]);
        // A value equal to the threshold is dropped, and so is NaN. Since the class probability
        // can't exceed 1, this early exit loses no cell that could pass the score test below.
        if (!(objectness > conf)) continue;
        int32_t best = 0;
        float top = ch[6 * plane + at];
        for (int32_t l = 0; l < p.num_class; ++l) {
          const float v = ch[(6 + l) * plane + at];
          scratch[l] = v;
          // The strict comparison keeps the lowest class number on a tie.
          if (v > top) {
            top = v;
            best = l;
          }
        }
        float sum = 0.0f;
        for (int32_t l = 0; l < p.num_class; ++l) {
          // Subtracting the largest value keeps each exponential at 1 or below, so none overflows
          // and the sum is at least 1. Values 2 and 1 become 1 and 0.368, giving the best class
          // 0.731.
          scratch[l] = expf(scratch[l] - top);
          sum += scratch[l];
        }
        for (int32_t l = 0; l < p.num_class; ++l) scratch[l] /= sum;
        const float class_prob = scratch[best];
        const float score = class_prob * objectness;
        if (!(score > conf)) continue;
        if (*count >= capacity) return;  // the table holds every cell; kept as a bound

        YoloCandidate& c = out[(*count)++];
        // The offset inside the cell is added to the cell number: raw 0 in column 6 of 13 gives
        // (0.5 + 6) / 13 = 0.5.
        c.cx = (sigmoid(ch[at]) + (float)x) / (float)W;
        c.cy = (sigmoid(ch[plane + at]) + (float)y) / (float)H;
        // Anchors are in cells, so raw 0 with an anchor width of 3.25 on 13 columns gives 0.25.
        c.w = expf(ch[2 * plane + at]) * aw / (float)W;
        c.h = expf(ch[3 * plane + at]) * ah / (float)H;
        float s = 0.0f;
        if (p.ignore_angle == 0) {
          float v = ch[4 * plane + at];
          if (p.angle_version == 0) v = tanhf(v);
          s = (v - r) / scale;
          // An angle past 45 degrees is turned back by 90 with the sides exchanged: 0.3 (54
          // degrees) becomes -0.2 (-36 degrees). The step is applied once, not repeated until the
          // angle is in range.
          if (s > 0.25f || s < -0.25f) {
            const float t = c.w;
            c.w = c.h;
            c.h = t;
            s += s > 0.25f ? -0.5f : 0.5f;
          }
        }
        c.angle = s * zrkdet::kPi;
        c.objectness = objectness;
        c.class_prob = class_prob;
        c.score = score;
        c.cls = best;
      }
    }
  }
}

// The anchor and rotation tables follow the record in pool 0.
struct YoloShell : zrkdet::DetModelTraits<YoloParam> {
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, YoloParam* p) {
    // The leading colons are needed, as the plain name would find this member function instead of
    // the free one.
    return ::parse(a.hyper, a.desc, p);
  }
  static int32_t needs(const YoloParam& p, const zrkcnn_shell::ModelArgs& a, ZRK_MEM_TAB* needs) {
    uint64_t anchors = 0, rotations = 0;
    zrkdet::Size64 sum;
    if (!table_sizes(p, &anchors, &rotations) ||
        !sum.add(kRecordBytes).add(anchors).add(rotations).ok) {
      return ZRKCNN_ERR_VALUE;
    }
    zrkcnn_set_mem_need(&needs[0], sum.value, 128, 1, ZRK_MEM_HOST);
    return zrkdet::DetModelTraits<YoloParam>::needs(p, a, needs);
  }
  // Reads the text a second time, so a.hyper must still hold what parse saw.
  static int32_t finish(YoloParam* p, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    uint64_t anchors = 0, rotations = 0;
    if (!table_sizes(*p, &anchors, &rotations)) return ZRKCNN_ERR_VALUE;
    p->anchors = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], anchors, 128, 1));
    if (!p->anchors) return ZRKCNN_ERR_POOL;
    p->rotations = static_cast<float*>(zrkcnn_pool_alloc(&pools[0], rotations, 128, 1));
    if (!p->rotations) return ZRKCNN_ERR_POOL;
    return read_tables(a.hyper, p);
  }
};

// The instance slots: the record, the shape rule, then what the net asks for
// and creation carves.
struct YoloInstanceShell : zrkdet::DetInstanceTraits<YoloInstance, kRecordBytes, reshape> {
  static int32_t needs(const YoloInstance& local, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    Needs n;
    int32_t s = needs_of(local, layer, &n);
    if (s != 0) return s;
    zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
    zrkcnn_set_mem_need(&needs[1], n.scratch, 128, 0, ZRK_MEM_HOST);
    // Stays unrequested when no device bytes are needed, as in the CPU build.
    if (n.device) zrkcnn_set_mem_need(&needs[2], n.device, 128, 0, ZRK_MEM_DEVICE);
    return 0;
  }
  // Carves what needs_of counted, using the max_candidates that reshape left in the instance.
  static int32_t lay(YoloInstance* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* top = &layer->tops[0];
    int32_t s = zrkdet::alloc_host_top(top, &pools[1]);
    if (s != 0) return s;
    const uint64_t cands = (uint64_t)inst->max_candidates;
    inst->class_scratch = static_cast<float*>(
        zrkcnn_pool_alloc(&pools[1], zrk_round128_u((uint64_t)inst->model->num_class * 4), 128, 1));
    inst->candidates = static_cast<YoloCandidate*>(
        zrkcnn_pool_alloc(&pools[1], zrk_round128_u(cands * sizeof(YoloCandidate)), 128, 1));
    if (!inst->class_scratch || !inst->candidates) return ZRKCNN_ERR_POOL;
    if (zrkcnn_score_sort_mem_size(inst->max_candidates, &inst->sort_scratch_size) != 0) {
      return ZRKCNN_ERR_VALUE;
    }
    inst->sort_scratch = zrkcnn_pool_alloc(&pools[1], inst->sort_scratch_size, 128, 0);
    // A null pointer is a failure only if the sort asked for any bytes.
    if (!inst->sort_scratch && inst->sort_scratch_size) return ZRKCNN_ERR_POOL;
    s = zrkdet::alloc_host_copies(layer, &pools[1], 0, layer->bottom_count - 1, &inst->copies);
    if (s != 0) return s;
    // Set last, once all storage exists. From here on reshape refuses inputs that need more
    // candidates or a larger top than these.
    inst->candidate_capacity = inst->max_candidates;
    inst->top_capacity = top_floats(*top);
    return 0;
  }
};

}  // namespace

extern "C" {

int32_t zrkcnn_yolo_output_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs) {
  if (!model_data || !refs) return ZRKCNN_ERR_NULL;
  YoloParam* p = static_cast<YoloParam*>(model_data);
  // The references point into the model record itself, so a write through them reaches every net
  // built on this model and is seen at its next forward.
  refs->confidence_threshold = &p->confidence_threshold;
  refs->nms_threshold = &p->nms_threshold;
  return 0;
}

ZRKCNN_MODEL_SLOTS(yolo_output, YoloShell)

ZRKCNN_SHAPE_RULE_SLOT(yolo_output, YoloInstanceShell)
ZRKCNN_INSTANCE_SLOTS(yolo_output, YoloInstanceShell)

int32_t zrkcnn_yolo_output_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  YoloInstance* inst = static_cast<YoloInstance*>(instance_data);
  if (!inst || !layer || !inst->model || layer->top_count < 1) return ZRKCNN_ERR_NULL;
  ZRKCNN_BLOB* top = &layer->tops[0];
  // Cleared first, so that an early error return leaves an empty result instead of the rows of the
  // last run.
  top->h = 0;
  float* rows = static_cast<float*>(top->host);
  if (!rows || !inst->candidates || !inst->class_scratch) return ZRKCNN_ERR_NULL;
  const YoloParam& p = *inst->model;
  ZRKCNN_BLOB views[ZRKCNN_MAX_BLOBS_PER_LAYER];
  const int32_t s = zrkdet::head_views(layer, &inst->copies, views);
  if (s != 0) return s;

  ZRKCNN_NMS_DESC nms;
  memset(&nms, 0, sizeof(nms));
  nms.stride = sizeof(YoloCandidate);
  nms.score_offset = offsetof(YoloCandidate, score);
  nms.class_offset = offsetof(YoloCandidate, cls);
  // With ignore_angle set all decoded angles are 0, so the plain box overlap is enough.
  nms.overlap = p.ignore_angle ? ZRKCNN_NMS_OVERLAP_BOX : ZRKCNN_NMS_OVERLAP_ROTATED;
  nms.class_rule = ZRKCNN_NMS_CLASS_SAME;
  nms.keep_rule = ZRKCNN_NMS_KEEP_POSITIVE;
  nms.nms_threshold = p.nms_threshold;
  nms.confidence_threshold = p.confidence_threshold;
  nms.soft = p.is_soft_nms;

  const int32_t heads = layer->bottom_count;
  // The decoder works in this instance's scratch and table, so one instance can't run two forwards
  // at once.
  const auto decode = [&p, inst, heads](const ZRKCNN_BLOB& view, int32_t head, int32_t image,
                                        int32_t capacity, int32_t* count) {
    decode_head(p, view, head, heads, image, inst->class_scratch, inst->candidates, capacity,
                count);
  };
  const auto emit = [&p, inst](int32_t image, int32_t k, float* row) {
    const YoloCandidate& c = inst->candidates[k];
    if (!(c.score > 0.0f)) return false;
    float w = c.w, h = c.h, deg = c.angle * kDegrees;
    // Rows give the longer side as width, with the angle turned by 90 degrees towards the other
    // sign: 0.1 by 0.3 at 30 degrees becomes 0.3 by 0.1 at -60. An angle of exactly 0 becomes 90.
    if (p.ignore_angle == 0 && h > w) {
      w = c.h;
      h = c.w;
      deg += deg > 0.0f ? -90.0f : 90.0f;
    }
    row[0] = (float)image;
    row[1] = (float)c.cls;
    row[2] = c.score;
    row[3] = c.cx;
    row[4] = c.cy;
    row[5] = w;
    row[6] = h;
    row[7] = deg;
    return true;
  };
  return zrkdet::decode_suppress_emit(inst, layer, views, nms, kRowFloats, decode, emit);
}

}  // extern "C"
