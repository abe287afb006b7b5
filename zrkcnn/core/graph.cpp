// Graph reader: the layer section of a model file becomes one description
// per layer, bound to its type, with every bottom linked to an earlier top.
// Every read is bounded by the bytes that remain in the section.
#include <cstring>

#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// Bounded cursor over the section.
struct Reader {
  // Top names, hyperparameter text and blobs are handed out as pointers into the section, not as
  // copies, so the section must outlive the descriptions that keep them.
  const uint8_t* at;
  uint64_t left;

  // Consumes `key` (no NUL) when the text here starts with it.
  bool key(const char* k) {
    const size_t n = strlen(k);
    // A mismatch leaves the cursor where it was, which lets the parser probe an optional key and
    // go on to the next one.
    if (left < n || memcmp(at, k, n) != 0) return false;
    skip(n);
    return true;
  }
  bool i32(int32_t* v) {
    if (left < 4) return false;
    memcpy(v, at, 4);
    skip(4);
    return true;
  }
  // NUL-terminated name of at most ZRKCNN_NAME_BYTES - 1 bytes.
  bool name(const char** out) {
    // The search covers at most ZRKCNN_NAME_BYTES bytes, NUL included, so a longer or unterminated
    // name fails instead of running past the section.
    const uint64_t span = left < (uint64_t)ZRKCNN_NAME_BYTES ? left : (uint64_t)ZRKCNN_NAME_BYTES;
    const void* nul = memchr(at, '\0', (size_t)span);
    if (!nul) return false;
    *out = reinterpret_cast<const char*>(at);
    skip((uint64_t)(static_cast<const uint8_t*>(nul) - at) + 1);
    return true;
  }
  // i32 length L, then L bytes that must remain.
  bool block(const uint8_t** data, uint32_t* size) {
    int32_t n = 0;
    // By now `left` excludes the four length bytes, so a block may end exactly at the end of the
    // section. A length of 0 is accepted and gives size 0.
    if (!i32(&n) || n < 0 || (uint64_t)n > left) return false;
    *data = at;
    *size = (uint32_t)n;
    skip((uint64_t)n);
    return true;
  }
  // Nothing is checked here: callers must have shown that n is at most `left`, or the unsigned
  // subtraction wraps and the later bounds tests pass wrongly.
  void skip(uint64_t n) {
    at += n;
    left -= n;
  }
};

// Ids start at 1 and layer `id` sits in slot id - 1; a slot that holds another id is refused.
ZRKCNN_LAYER_DESC* desc_of(ZRKCNN_MODEL* model, int32_t id) {
  if (id < 1 || id > model->layer_count) return nullptr;
  ZRKCNN_LAYER_DESC* d = &model->layers[id - 1];
  return d->id == id ? d : nullptr;
}

// One consumer on a producer; through alias layers onto their producers.
bool count_consumer(ZRKCNN_MODEL* model, int32_t id, int32_t* budget) {
  // The budget is shared by the whole recursion. Alias layers with two alias producers each can
  // double the visits at every level, so it limits total work as well as depth.
  if (--*budget < 0) return false;
  ZRKCNN_LAYER_DESC* p = desc_of(model, id);
  if (!p) return false;
  if (!p->alias) {
    ++p->consumer_count;
    return true;
  }
  for (int32_t k = 0; k < p->producer_count && k < ZRKCNN_MAX_BLOBS_PER_LAYER; ++k) {
    if (!count_consumer(model, p->producers[k], budget)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t zrkcnn_count_consumer(ZRKCNN_MODEL* model, int32_t producer_id) {
  if (!model) return ZRKCNN_ERR_NULL;
  int32_t budget = ZRKCNN_ALIAS_WORK_LIMIT;
  return count_consumer(model, producer_id, &budget) ? 0 : ZRKCNN_ERR_GRAPH;
}

int32_t zrkcnn_add_layer_desc(ZRKCNN_MODEL* model, const char* name, const char* type,
                              const char* hyper, uint32_t hyper_size, const void* blobs,
                              uint32_t blobs_size) {
  if (!model || !name || !type) return ZRKCNN_ADD_NAME;
  if (model->layer_count < 0 || model->layer_count >= ZRKCNN_MAX_LAYERS) return ZRKCNN_ADD_FULL;
  const size_t name_len = strnlen(name, ZRKCNN_NAME_BYTES);
  const size_t type_len = strnlen(type, ZRKCNN_NAME_BYTES);
  if (name_len >= ZRKCNN_NAME_BYTES || type_len >= ZRKCNN_NAME_BYTES) return ZRKCNN_ADD_NAME;
  ZRKCNN_LAYER_DESC* d = &model->layers[model->layer_count];
  // Clearing the slot also supplies the NUL after the copied name and type, whose lengths were
  // just shown to be below ZRKCNN_NAME_BYTES.
  memset(d, 0, sizeof(*d));
  memcpy(d->name, name, name_len);
  memcpy(d->type, type, type_len);
  d->hyper = hyper;
  d->hyper_size = hyper_size;
  d->blobs = blobs;
  d->blobs_size = blobs_size;
  // The id and the layer count advance only once the type is found, so a refused layer leaves its
  // slot to be reused by the next call.
  if (zrkcnn_find_layer_type(&model->registry, d) != 0) return ZRKCNN_ADD_TYPE;
  d->id = model->next_id++;
  ++model->layer_count;
  return d->id;
}

int32_t zrkcnn_link_bottom(ZRKCNN_MODEL* model, const char* name, int32_t consumer_id,
                           int32_t index) {
  if (!model || !name) return ZRKCNN_ERR_NULL;
  ZRKCNN_LAYER_DESC* consumer = desc_of(model, consumer_id);
  if (!consumer) return ZRKCNN_ERR_GRAPH;

  // Latest writer of the name before the consumer: an in-place layer that
  // writes back its bottom's name shadows the earlier writer.
  int32_t producer_id = 0, top_index = -1;
  // The consumer is in slot consumer_id - 1, so the search starts one slot earlier: consumer 5
  // looks at slots 3 down to 0.
  for (int32_t i = consumer_id - 2; i >= 0 && producer_id == 0; --i) {
    const ZRKCNN_LAYER_DESC* d = &model->layers[i];
    for (int32_t t = d->top_count - 1; t >= 0; --t) {
      if (d->top_names[t] && strcmp(d->top_names[t], name) == 0) {
        producer_id = d->id;
        top_index = t;
        break;
      }
    }
  }
  if (producer_id == 0) return ZRKCNN_ERR_GRAPH;
  if (index < 0 || index >= ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_GRAPH;

  // The low 16 bits hold the producer id and the bits above them the top index: top 2 of layer 5
  // becomes 0x20005. Both parts must fit in 16 bits.
  const int32_t ref = (top_index << 16) | producer_id;
  // A low half of 0 means the slot is not linked yet, since ids start at 1. Linking a slot again
  // is accepted only with the same reference.
  if (index < consumer->bottom_count && (consumer->bottom_refs[index] & 0xFFFF) >= 1) {
    if (consumer->bottom_refs[index] != ref) return ZRKCNN_ERR_GRAPH;
  } else if (index + 1 > consumer->bottom_count) {
    consumer->bottom_count = index + 1;
  }
  consumer->bottom_refs[index] = ref;

  // Each producer is listed once, even when the consumer takes several of its tops; alias layers
  // pass consumers on through this list.
  bool known = false;
  for (int32_t k = 0; k < consumer->producer_count; ++k) known |= consumer->producers[k] == producer_id;
  if (!known) {
    if (consumer->producer_count >= ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_POOL;
    consumer->producers[consumer->producer_count++] = (int16_t)producer_id;
  }
  ZRKCNN_LAYER_DESC* producer = desc_of(model, producer_id);
  known = false;
  for (int32_t k = 0; k < producer->consumed_top_count; ++k) {
    known |= producer->consumed_tops[k] == top_index;
  }
  if (!known) {
    if (producer->consumed_top_count >= ZRKCNN_MAX_BLOBS_PER_LAYER) return ZRKCNN_ERR_POOL;
    producer->consumed_tops[producer->consumed_top_count++] = (int16_t)top_index;
  }
  // This runs for each link, so a consumer that takes two tops of one producer adds two to its
  // count.
  return zrkcnn_count_consumer(model, producer_id);
}

int32_t zrkcnn_parse_layer_graph(ZRKCNN_MODEL* model, const uint8_t* section, uint64_t length) {
  if (!model || (!section && length)) return ZRKCNN_ERR_NULL;
  const int32_t rs = zrkcnn_register_layer_types(&model->registry);
  if (rs != 0) return rs;
  model->next_id = 1;
  model->layer_count = 0;
  model->top_name_count = 0;

  Reader r{section, length};
  int32_t count = 0;
  if (!r.i32(&count) || count <= 0 || count > ZRKCNN_MAX_LAYERS) return ZRKCNN_ERR_GRAPH;

  for (int32_t l = 0; l < count; ++l) {
    const char *name = nullptr, *type = nullptr;
    // The optional parts are probed in one fixed order: hyperparams, paramblobs, bottom, top. A
    // key out of order is left unread, and the next layer then fails on its own key.
    if (!r.key("layer:") || !r.name(&name) || !r.name(&type)) return ZRKCNN_ERR_GRAPH;
    const uint8_t *hyper = nullptr, *blobs = nullptr;
    uint32_t hyper_size = 0, blobs_size = 0;
    if (r.key("hyperparams:")) {
      // The layers read the text as a C string: its NUL must lie inside it.
      if (!r.block(&hyper, &hyper_size) || !memchr(hyper, '\0', hyper_size)) {
        return ZRKCNN_ERR_GRAPH;
      }
    }
    if (r.key("paramblobs:") && !r.block(&blobs, &blobs_size)) return ZRKCNN_ERR_GRAPH;
    const int32_t id = zrkcnn_add_layer_desc(model, name, type,
                                             reinterpret_cast<const char*>(hyper), hyper_size,
                                             blobs, blobs_size);
    if (id < 1) return ZRKCNN_ERR_GRAPH;
    ZRKCNN_LAYER_DESC* d = &model->layers[id - 1];

    if (r.key("bottom:")) {
      int32_t n = 0;
      if (!r.i32(&n) || n < 0) return ZRKCNN_ERR_GRAPH;
      // The count needs no upper limit here, because zrkcnn_link_bottom refuses an index of
      // ZRKCNN_MAX_BLOBS_PER_LAYER or more.
      for (int32_t b = 0; b < n; ++b) {
        const char* bottom = nullptr;
        if (!r.name(&bottom)) return ZRKCNN_ERR_GRAPH;
        const int32_t s = zrkcnn_link_bottom(model, bottom, id, b);
        if (s != 0) return s;
      }
    }
    if (r.key("top:")) {
      int32_t n = 0;
      // Bounding n before it is added keeps the running total from overflowing.
      if (!r.i32(&n) || n < 0 || n > ZRKCNN_MAX_BLOBS_PER_LAYER ||
          model->top_name_count + n > ZRKCNN_MAX_TOPS_TOTAL) {
        return ZRKCNN_ERR_GRAPH;
      }
      for (int32_t t = 0; t < n; ++t) {
        if (!r.name(&d->top_names[t])) return ZRKCNN_ERR_GRAPH;
      }
      d->top_count = n;
      model->top_name_count += n;
    }
  }

  if (strcmp(model->layers[0].type, "Input") != 0) return ZRKCNN_ERR_GRAPH;
  // Each bottom must name a lower layer id and an existing top, so walking the layers in index
  // order meets producers before their consumers. A bottom slot left at 0 fails here as well.
  for (int32_t i = 0; i < model->layer_count; ++i) {
    const ZRKCNN_LAYER_DESC* d = &model->layers[i];
    for (int32_t b = 0; b < d->bottom_count; ++b) {
      const int32_t producer = d->bottom_refs[b] & 0xFFFF;
      const int32_t top = d->bottom_refs[b] >> 16;
      if (producer < 1 || producer >= d->id) return ZRKCNN_ERR_GRAPH;
      if (top < 0 || top >= model->layers[producer - 1].top_count) return ZRKCNN_ERR_GRAPH;
    }
  }
  return 0;
}

int32_t zrkcnn_resolve_outputs(const ZRKCNN_MODEL* model, ZRKCNN_OUTPUT_REQ* outputs,
                               int32_t count) {
  if (!model || (!outputs && count > 0)) return ZRKCNN_ERR_NULL;
  if (count < 0 || count > ZRKCNN_MAX_OUTPUTS) return ZRKCNN_ERR_VALUE;
  for (int32_t i = 0; i < count; ++i) {
    int32_t layer = outputs[i].layer, top = outputs[i].top;
    // Negative indices count from the end: with 10 layers, -1 becomes 9, while -11 becomes -1 and
    // is refused. The results are written back, and resolving them again changes nothing.
    if (layer < 0) layer += model->layer_count;
    if (layer < 0 || layer >= model->layer_count) return ZRKCNN_ERR_GRAPH;
    const int32_t tops = model->layers[layer].top_count;
    if (top < 0) top += tops;
    if (top < 0 || top >= tops) return ZRKCNN_ERR_GRAPH;
    outputs[i].layer = layer;
    outputs[i].top = top;
  }
  return 0;
}

}  // extern "C"
