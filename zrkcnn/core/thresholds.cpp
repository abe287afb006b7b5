// Threshold configuration types: post-processing thresholds kept in the
// private model data of the detection-output layers, reached through each
// type's threshold accessor. All nets of a model share them.
//
// Order of checks: model condition, record size, values, layer type; nothing
// is written before every check has passed. Values must be finite and not
// below 0 (a NaN or an infinity would silently disable the threshold).
#include <cmath>
#include <cstring>

#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// Larger requests are lowered to this limit, not refused: 250 is stored as 100.
constexpr int32_t kTopKLimit = 100;

// Whole-name match: the literal's terminating zero takes part in the comparison, so a longer type
// name that merely starts with `name` does not match.
bool is_type(const ZRKCNN_LAYER_DESC* d, const char* name) {
  return strncmp(d->type, name, ZRKCNN_NAME_BYTES) == 0;
}
bool is_yolo(const ZRKCNN_LAYER_DESC* d) {
  return is_type(d, "YoloDetectionOutput") || is_type(d, "YOLOV3_DetectionOutput") ||
         is_type(d, "ObjectDetectionOutput");
}
bool is_seglink(const ZRKCNN_LAYER_DESC* d) { return is_type(d, "SeglinkDetectionOutput"); }
bool is_db(const ZRKCNN_LAYER_DESC* d) { return is_type(d, "DBDetectionOutput"); }
bool is_anchor_free(const ZRKCNN_LAYER_DESC* d) { return is_type(d, "AnchorFreeDetectionOutput"); }
bool is_anchor_free_char(const ZRKCNN_LAYER_DESC* d) {
  return is_type(d, "AnchorFreeCharDetectionOutput");
}

// Zero passes and there is no upper bound, so 1.5 is accepted as well.
bool valid(float v) { return std::isfinite(v) && v >= 0.0f; }
bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Most conditions below accept a model by either word: an exact header subtype, or the broader
// effective subtype.
struct Subtypes {
  int32_t header, effective;
};

Subtypes subtypes_of(const ZRKCNN_MODEL* m) {
  return {m->header.header_subtype, m->header.effective_subtype};
}

bool char_detection(const Subtypes& s) { return s.header == 0x40001 || s.effective == 4; }

// The accessor's references for one layer; ZRKCNN_ERR_VALUE when the type has
// none (not a detection output, or not built).
int32_t refs_of(ZRKCNN_LAYER_DESC* d, ZRKCNN_THRESHOLD_REFS* refs) {
  // Cleared first, so a reference the accessor leaves unset reads as null and callers can answer
  // ZRKCNN_ERR_NULL instead of following a stale pointer.
  memset(refs, 0, sizeof(*refs));
  if (!d->thresholds) return ZRKCNN_ERR_VALUE;
  return d->thresholds(d->model_data, refs);
}

// Both references must exist before either is written.
int32_t write2(float* x, float a, float* y, float b) {
  // Tested together up front: with only y missing, x keeps its old value.
  if (!x || !y) return ZRKCNN_ERR_NULL;
  *x = a;
  *y = b;
  return 0;
}

ZRKCNN_LAYER_DESC* last_layer(ZRKCNN_MODEL* model) {
  // The count is range-checked because it becomes an index; an empty model yields null, which both
  // entry points turn into ZRKCNN_ERR_GRAPH.
  if (model->layer_count < 1 || model->layer_count > ZRKCNN_MAX_LAYERS) return nullptr;
  return &model->layers[model->layer_count - 1];
}

}  // namespace

extern "C" {

int32_t zrkcnn_set_thresholds(ZRKCNN_MODEL* model, int32_t type, const void* buffer,
                              uint64_t size) {
  if (!model || !buffer) return ZRKCNN_ERR_NULL;
  const Subtypes st = subtypes_of(model);
  float v[3] = {0, 0, 0};
  ZRKCNN_THRESHOLD_REFS r;
  // Looked up before the switch, so a model without layers answers ZRKCNN_ERR_GRAPH even for an
  // unknown type. The check also bounds the layer loop of type 4114.
  ZRKCNN_LAYER_DESC* last = last_layer(model);
  if (!last) return ZRKCNN_ERR_GRAPH;

  switch (type) {
    case ZRKCNN_CFG_BLOB_TYPE: {  // 4104: character detection
      if (!char_detection(st)) return ZRKCNN_ERR_VALUE;
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      // Copied bytewise, since a void pointer promises no float alignment.
      memcpy(v, buffer, 8);
      if (!valid(v[0]) || !valid(v[1])) return ZRKCNN_ERR_VALUE;
      if (!is_seglink(last)) return ZRKCNN_ERR_VALUE;
      const int32_t s = refs_of(last, &r);
      return s != 0 ? s : write2(r.conf_thresh, v[0], r.link_thresh, v[1]);
    }
    case ZRKCNN_CFG_DET_THRESH: {  // 4105
      if (!(in(st.header, 0x20001, 0x20006) || st.effective == 2)) return ZRKCNN_ERR_SUBTYPE;
      // The record must be 16 bytes long, though only the two floats at its start are used for
      // this type.
      if (size != 16) return ZRKCNN_ERR_CFG_SIZE;
      memcpy(v, buffer, 8);
      if (!valid(v[0]) || !valid(v[1])) return ZRKCNN_ERR_VALUE;
      if (!is_yolo(last) && !is_anchor_free(last)) return ZRKCNN_ERR_VALUE;
      const int32_t s = refs_of(last, &r);
      return s != 0 ? s : write2(r.confidence_threshold, v[0], r.nms_threshold, v[1]);
    }
    case ZRKCNN_CFG_OUTPUT_THRESH: {  // 4112
      if (!(in(st.header, 0x20001, 0x2000a) || in(st.header, 0x40002, 0x40005) ||
            st.effective == 2)) {
        return ZRKCNN_ERR_SUBTYPE;
      }
      if (size != 16) return ZRKCNN_ERR_CFG_SIZE;
      // Words 2 and 3 of the record: c goes to anchor-free layers, d to anchor-free character
      // layers. YOLO-style layers use neither, so their values are not examined there.
      uint32_t c = 0;
      int32_t d = 0;
      memcpy(v, buffer, 8);
      memcpy(&c, static_cast<const uint8_t*>(buffer) + 8, 4);
      memcpy(&d, static_cast<const uint8_t*>(buffer) + 12, 4);
      if (!valid(v[0]) || !valid(v[1])) return ZRKCNN_ERR_VALUE;
      if (is_anchor_free(last)) {
        const int32_t s = refs_of(last, &r);
        if (s != 0) return s;
        // Tested ahead of write2: once the two thresholds are written, a missing third reference
        // could no longer be refused without leaving a partial change.
        if (!r.diffcls_nms_enable) return ZRKCNN_ERR_NULL;
        const int32_t w = write2(r.confidence_threshold, v[0], r.nms_threshold, v[1]);
        // The four bytes are stored as they came, with no range check.
        if (w == 0) memcpy(r.diffcls_nms_enable, &c, 4);
        return w;
      }
      if (is_anchor_free_char(last)) {
        if (d < 0) return ZRKCNN_ERR_VALUE;  // a negative alternative count has no meaning
        const int32_t s = refs_of(last, &r);
        if (s != 0) return s;
        if (!r.top_k) return ZRKCNN_ERR_NULL;
        const int32_t w = write2(r.confidence_threshold, v[0], r.nms_threshold, v[1]);
        // Clamped from above only: 30 stays 30, 250 becomes 100, and 0 is stored as 0.
        if (w == 0) *r.top_k = d > kTopKLimit ? kTopKLimit : d;
        return w;
      }
      if (is_yolo(last)) {
        const int32_t s = refs_of(last, &r);
        return s != 0 ? s : write2(r.confidence_threshold, v[0], r.nms_threshold, v[1]);
      }
      return ZRKCNN_ERR_VALUE;
    }
    case ZRKCNN_CFG_TEXT_THRESH: {  // 4113
      if (!(st.header == 0x40001 || in(st.header, 0x40006, 0x40009) || st.effective == 4)) {
        return ZRKCNN_ERR_SUBTYPE;
      }
      if (size != 12) return ZRKCNN_ERR_CFG_SIZE;
      memcpy(v, buffer, 12);
      // The layer type decides which of the three floats count. Here they are words 0 and 1; word
      // 2 is ignored, so even a NaN there passes.
      if (is_seglink(last)) {
        if (!valid(v[0]) || !valid(v[1])) return ZRKCNN_ERR_VALUE;
        const int32_t s = refs_of(last, &r);
        return s != 0 ? s : write2(r.conf_thresh, v[0], r.link_thresh, v[1]);
      }
      if (is_db(last)) {
        // This type takes words 0 and 2 and leaves word 1 unchecked.
        if (!valid(v[0]) || !valid(v[2])) return ZRKCNN_ERR_VALUE;
        const int32_t s = refs_of(last, &r);
        return s != 0 ? s : write2(r.confidence_threshold, v[0], r.box_confidence_threshold, v[2]);
      }
      return ZRKCNN_ERR_VALUE;
    }
    case ZRKCNN_CFG_INSTANCE_THRESH: {  // 4114: every matching layer
      // Only the header subtype counts here; the effective subtype is not consulted.
      if (st.header != 0x90001) return ZRKCNN_ERR_VALUE;
      if (size != 12) return ZRKCNN_ERR_CFG_SIZE;
      memcpy(v, buffer, 8);
      if (!valid(v[0]) || !valid(v[1])) return ZRKCNN_ERR_VALUE;
      // First every reference, then the writes: a failure changes nothing.
      for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < model->layer_count; ++i) {
          ZRKCNN_LAYER_DESC* d = &model->layers[i];
          if (!is_anchor_free(d) && !is_type(d, "ObjectDetectionOutput")) continue;
          // Fetched again in pass 1 because r holds the references of one layer at a time.
          const int32_t s = refs_of(d, &r);
          if (s != 0) return s;
          if (!r.confidence_threshold || !r.nms_threshold) return ZRKCNN_ERR_NULL;
          if (pass == 1) write2(r.confidence_threshold, v[0], r.nms_threshold, v[1]);
        }
      }
      return 0;
    }
    default:
      return ZRKCNN_ERR_CFG_TYPE;
  }
}

// Follows the same order of checks as the setter and fills the caller's buffer last, so a failed
// call leaves it as it was. Types that can only be set, such as 4112, end in ZRKCNN_ERR_CFG_TYPE.
int32_t zrkcnn_get_thresholds(const ZRKCNN_MODEL* model, int32_t type, void* buffer,
                              uint64_t size) {
  if (!model || !buffer) return ZRKCNN_ERR_NULL;
  const Subtypes st = subtypes_of(model);
  // The accessor hands out writable references; reading through it does not
  // change the model.
  ZRKCNN_LAYER_DESC* last = last_layer(const_cast<ZRKCNN_MODEL*>(model));
  if (!last) return ZRKCNN_ERR_GRAPH;
  ZRKCNN_THRESHOLD_REFS r;
  float out[2];

  switch (type) {
    case ZRKCNN_CFG_CHARDET_THRESH_GET: {  // 4101
      if (!char_detection(st)) return ZRKCNN_ERR_VALUE;
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      if (!is_seglink(last)) return ZRKCNN_ERR_VALUE;
      const int32_t s = refs_of(last, &r);
      if (s != 0) return s;
      if (!r.conf_thresh || !r.link_thresh) return ZRKCNN_ERR_NULL;
      out[0] = *r.conf_thresh;
      out[1] = *r.link_thresh;
      memcpy(buffer, out, 8);
      return 0;
    }
    case ZRKCNN_CFG_DET_THRESH: {  // 4105
      // The header ranges are not those of the setter: 0x20008 passes by its own value, while
      // 0x20003 passes only with an effective subtype of 2.
      if (!(in(st.header, 0x20007, 0x2000a) || st.header == 0x40002 || st.header == 0x40003 ||
            st.effective == 2)) {
        return ZRKCNN_ERR_VALUE;
      }
      if (size != 16) return ZRKCNN_ERR_CFG_SIZE;
      if (!is_yolo(last) && !is_anchor_free(last)) return ZRKCNN_ERR_VALUE;
      const int32_t s = refs_of(last, &r);
      if (s != 0) return s;
      if (!r.confidence_threshold || !r.nms_threshold) return ZRKCNN_ERR_NULL;
      out[0] = *r.confidence_threshold;
      out[1] = *r.nms_threshold;
      // Fills the first 8 of the 16 bytes; the rest keep what the caller had there.
      memcpy(buffer, out, 8);
      return 0;
    }
    default:
      return ZRKCNN_ERR_CFG_TYPE;
  }
}

}  // extern "C"
