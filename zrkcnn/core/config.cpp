// Configuration dispatch: each type has one handle kind and one exact record
// size; the size is checked before the handler runs (the threshold types
// check their model condition first, then the size).
#include <cstring>

#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

constexpr uint64_t kLabelPointerBytes = (uint64_t)ZRKCNN_LABEL_SLOTS * sizeof(char*);  // 79,992

void write_i32(void* buffer, int32_t v) { memcpy(buffer, &v, 4); }

int32_t layer_shapes(ZRKCNN_NET* net, void* buffer) {
  ZRKCNN_SHAPE_QUERY q;
  memcpy(&q, buffer, sizeof(q));
  int32_t index = q.layer;
  if (index < 0) index += net->layer_count;
  if (index < 0 || index >= net->layer_count) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_LAYER* l = &net->layers[index];
  if (q.side != 1 && q.side != 2) return ZRKCNN_ERR_GRAPH;
  const int32_t count = q.side == 1 ? l->bottom_count : l->top_count;
  if (count < 0 || count > ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_GRAPH;
  q.count = count;
  for (int32_t i = 0; i < count; ++i) {
    const ZRKCNN_BLOB* b = q.side == 1 ? l->bottoms[i] : &l->tops[i];
    q.shapes[i] = b ? ZRKCNN_SHAPE4{b->n, b->c, b->h, b->w} : ZRKCNN_SHAPE4{0, 0, 0, 0};
  }
  memcpy(buffer, &q, sizeof(q));
  return 0;
}

int32_t model_inputs(const ZRKCNN_MODEL* model, void* buffer) {
  ZRKCNN_SHAPE_QUERY q;
  memcpy(&q, buffer, sizeof(q));
  const int32_t count = model->header.input_count;
  if (count < 0 || count > ZRKCNN_MAX_INPUTS) return ZRKCNN_ERR_GRAPH;
  q.layer = -1;
  q.side = 1;
  q.count = count;
  for (int32_t i = 0; i < count; ++i) q.shapes[i] = model->header.inputs[i];
  memcpy(buffer, &q, sizeof(q));
  return 0;
}

int32_t label_pointers(const ZRKCNN_MODEL* model, void* buffer) {
  const int32_t count = model->header.class_count;
  if (!model->header.labels) return ZRKCNN_ERR_NULL;
  if (count < 0 || count > ZRKCNN_LABEL_SLOTS) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < count; ++i) {
    const char* p = model->header.labels + (uint64_t)i * ZRKCNN_LABEL_SLOT_BYTES;
    memcpy(static_cast<uint8_t*>(buffer) + (uint64_t)i * sizeof(char*), &p, sizeof(char*));
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t zrkcnn_get_config(void* handle, int32_t type, void* buffer, uint64_t size) {
  if (type == ZRKCNN_CFG_VERSION) {
    if (!buffer) return ZRKCNN_ERR_NULL;
    if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
    const uint32_t word = ZRKCNN_VERSION_WORD;
    memcpy(buffer, &word, 4);
    return 0;
  }
  if (!handle || !buffer) return ZRKCNN_ERR_NULL;
  ZRKCNN_NET* net = static_cast<ZRKCNN_NET*>(handle);
  const ZRKCNN_MODEL* model = static_cast<const ZRKCNN_MODEL*>(handle);
  // Each type reads one kind of handle (the general types either kind); a
  // handle that is not a live one of that kind is refused before it is read.
  int32_t s = 0;
  switch (type) {
    case ZRKCNN_CFG_KV:
    case ZRKCNN_CFG_KEY_LIST:
    case ZRKCNN_CFG_ANY:
    case ZRKCNN_CFG_MODEL_PARAM:
      if (zrkcnn_check_net_handle(net) != 0) s = zrkcnn_check_model_handle(model);
      break;
    case ZRKCNN_CFG_CHARDET_THRESH_GET:
    case ZRKCNN_CFG_DET_THRESH:
    case ZRKCNN_CFG_LAYER_SHAPES:
      s = zrkcnn_check_net_handle(net);
      break;
    case ZRKCNN_CFG_MODEL_INPUTS:
    case ZRKCNN_CFG_BLOB_TYPE:
    case ZRKCNN_CFG_CLASS_COUNT:
    case ZRKCNN_CFG_LABELS:
    case ZRKCNN_CFG_RESIZE_MODE:
    case ZRKCNN_CFG_RESIZE_VALUE:
    case ZRKCNN_CFG_MODEL_VERSION:
      s = zrkcnn_check_model_handle(model);
      break;
    default:
      return ZRKCNN_ERR_CFG_TYPE;
  }
  if (s != 0) return s;
  const ZRKCNN_MODEL_HEADER& h = model->header;

  switch (type) {
    case ZRKCNN_CFG_KV: return size == 8 ? 0 : ZRKCNN_ERR_CFG_SIZE;
    case ZRKCNN_CFG_KEY_LIST: return size == 2052 ? 0 : ZRKCNN_ERR_CFG_SIZE;
    case ZRKCNN_CFG_ANY: return 0;
    case ZRKCNN_CFG_MODEL_PARAM: return size == 40 ? 0 : ZRKCNN_ERR_CFG_SIZE;
    case ZRKCNN_CFG_CHARDET_THRESH_GET:
    case ZRKCNN_CFG_DET_THRESH:
      if (!net->model) return ZRKCNN_ERR_NULL;
      return zrkcnn_get_thresholds(net->model, type, buffer, size);
    case ZRKCNN_CFG_LAYER_SHAPES:
      if (size != sizeof(ZRKCNN_SHAPE_QUERY)) return ZRKCNN_ERR_CFG_SIZE;
      return layer_shapes(net, buffer);
    case ZRKCNN_CFG_MODEL_INPUTS:
      if (size != sizeof(ZRKCNN_SHAPE_QUERY)) return ZRKCNN_ERR_CFG_SIZE;
      return model_inputs(model, buffer);
    case ZRKCNN_CFG_BLOB_TYPE:
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      write_i32(buffer, h.blob_data_type);
      return 0;
    case ZRKCNN_CFG_CLASS_COUNT:
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      write_i32(buffer, h.class_count);
      return 0;
    case ZRKCNN_CFG_LABELS:
      if (size != kLabelPointerBytes) return ZRKCNN_ERR_CFG_SIZE;
      return label_pointers(model, buffer);
    case ZRKCNN_CFG_RESIZE_MODE:
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      write_i32(buffer, h.resize_mode);
      return 0;
    case ZRKCNN_CFG_RESIZE_VALUE:
      if (size != 8) return ZRKCNN_ERR_CFG_SIZE;
      write_i32(buffer, h.resize_value);
      return 0;
    case ZRKCNN_CFG_MODEL_VERSION:
      if (size != 12) return ZRKCNN_ERR_CFG_SIZE;
      memcpy(buffer, h.version, 12);
      return 0;
    default:
      return ZRKCNN_ERR_CFG_TYPE;
  }
}

int32_t zrkcnn_set_config(ZRKCNN_NET* net, int32_t type, void* buffer, uint64_t size) {
  const int32_t live = zrkcnn_check_net_handle(net);
  if (live != 0) return live;
  uint64_t expected = 0;
  switch (type) {
    case ZRKCNN_CFG_VERSION:
    case ZRKCNN_CFG_ANY:
      return 0;  // accepted; the buffer is not looked at
    case ZRKCNN_CFG_KV: expected = 8; break;
    case ZRKCNN_CFG_KEY_LIST: expected = 2052; break;
    case ZRKCNN_CFG_7: expected = 40; break;
    case ZRKCNN_CFG_8: expected = 88; break;
    case ZRKCNN_CFG_BLOB_TYPE:
    case ZRKCNN_CFG_DET_THRESH:
    case ZRKCNN_CFG_OUTPUT_THRESH:
    case ZRKCNN_CFG_TEXT_THRESH:
    case ZRKCNN_CFG_INSTANCE_THRESH:
      if (!buffer || !net->model) return ZRKCNN_ERR_NULL;
      return zrkcnn_set_thresholds(net->model, type, buffer, size);
    default:
      return ZRKCNN_ERR_CFG_TYPE;
  }
  if (!buffer) return ZRKCNN_ERR_NULL;
  return size == expected ? 0 : ZRKCNN_ERR_CFG_SIZE;
}

}  // extern "C"
