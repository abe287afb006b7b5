// The layer-type registry, made from the one type list (layer_types.def).
// A type that is not built yet keeps its name and id, and its slots answer
// "not supported", so a model that uses it is refused at sizing/creation.
#include <cstring>

#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

extern "C" {

// Expands layer_types.def twice: into a constant table of layer types, and into a list of ids that
// is checked against the table positions at compile time. Registration copies the table into the
// caller's registry; lookup by name then copies the matching entry's functions into a layer
// descriptor. The stubs fill the slots of types whose built flag is 0. They read none of their
// arguments, so such a slot can be called like a real one.
int32_t zrkcnn_unsupported_model_create(const char*, const void*, ZRKCNN_LAYER_DESC*,
                                        ZRKCNN_POOL*, void**) {
  return ZRKCNN_ERR_NOT_SUPPORTED;
}
int32_t zrkcnn_unsupported_model_mem_size(const char*, const void*, ZRKCNN_LAYER_DESC*,
                                          ZRK_MEM_TAB*) {
  return ZRKCNN_ERR_NOT_SUPPORTED;
}
int32_t zrkcnn_unsupported_layer_create(ZRKCNN_LAYER*, ZRKCNN_POOL*, void**) {
  return ZRKCNN_ERR_NOT_SUPPORTED;
}
int32_t zrkcnn_unsupported_layer_mem_size(ZRKCNN_LAYER*, ZRK_MEM_TAB*) {
  return ZRKCNN_ERR_NOT_SUPPORTED;
}
int32_t zrkcnn_unsupported_forward(void*, ZRKCNN_LAYER*) { return ZRKCNN_ERR_NOT_SUPPORTED; }
int32_t zrkcnn_unsupported_reshape(void*, ZRKCNN_LAYER*) { return ZRKCNN_ERR_NOT_SUPPORTED; }

}  // extern "C"

namespace {

// Slot of a built type, or the shared stub.
#define ZRKCNN_SLOT_1(prefix, slot) zrkcnn_##prefix##_##slot
#define ZRKCNN_SLOT_0(prefix, slot) zrkcnn_unsupported_##slot
// built is pasted into the macro name, so it must arrive here as a plain 0 or 1: with prefix foo,
// slot forward becomes zrkcnn_foo_forward for 1 and zrkcnn_unsupported_forward for 0.
#define ZRKCNN_SLOT(built, prefix, slot) ZRKCNN_SLOT_##built(prefix, slot)

// Threshold accessor: only for built types that have one.
#define ZRKCNN_THRESH_00(prefix) nullptr
#define ZRKCNN_THRESH_01(prefix) nullptr
#define ZRKCNN_THRESH_10(prefix) nullptr
#define ZRKCNN_THRESH_11(prefix) zrkcnn_##prefix##_thresholds
#define ZRKCNN_THRESH_SEL(built, thresholds, prefix) ZRKCNN_THRESH_##built##thresholds(prefix)
// Both flags are pasted side by side, so built 1 with thresholds 0 picks ZRKCNN_THRESH_10, a
// nullptr. The step through ZRKCNN_THRESH_SEL expands flags that are macros before the paste.
#define ZRKCNN_THRESH(built, thresholds, prefix) ZRKCNN_THRESH_SEL(built, thresholds, prefix)

// The initializers are positional and must follow the field order of ZRKCNN_LAYER_TYPE. The
// forward and reshape stubs share one signature, so swapping those two slots could still compile.
const ZRKCNN_LAYER_TYPE kTypes[] = {
#define ZRKCNN_LAYER_TYPE_ENTRY(id, name, prefix, alias, built, thresholds, defaults)     \
  {name,                                                                                \
   ZRKCNN_SLOT(built, prefix, model_create),                                            \
   ZRKCNN_SLOT(built, prefix, model_mem_size),                                          \
   ZRKCNN_SLOT(built, prefix, layer_create),                                            \
   ZRKCNN_SLOT(built, prefix, layer_mem_size),                                          \
   ZRKCNN_SLOT(built, prefix, forward),                                                 \
   ZRKCNN_SLOT(built, prefix, reshape),                                                 \
   alias,                                                                               \
   built,                                                                               \
   ZRKCNN_THRESH(built, thresholds, prefix)},
#include "zrkcnn/core/layer_types.def"
#undef ZRKCNN_LAYER_TYPE_ENTRY
};

constexpr int32_t kTypeCount = (int32_t)(sizeof(kTypes) / sizeof(kTypes[0]));
static_assert(kTypeCount == ZRKCNN_LAYER_TYPE_COUNT, "the type list holds every layer type");
// With this bound, registration, which starts from count 0, cannot run out of room.
static_assert(kTypeCount <= ZRKCNN_REGISTRY_CAPACITY, "the registry holds the type list");

// Ids are positions: the list must be written in id order.
constexpr int32_t kIds[] = {
#define ZRKCNN_LAYER_TYPE_ENTRY(id, name, prefix, alias, built, thresholds, defaults) id,
#include "zrkcnn/core/layer_types.def"
#undef ZRKCNN_LAYER_TYPE_ENTRY
};
// Gaps, duplicates and swaps all fail: ids 0, 2, 1 stop at i = 1, where kIds[1] is 2.
constexpr bool ids_in_order() {
  for (int32_t i = 0; i < kTypeCount; ++i) {
    if (kIds[i] != i) return false;
  }
  return true;
}
static_assert(ids_in_order(), "layer_types.def lists the types in id order");

}  // namespace

extern "C" {

const ZRKCNN_LAYER_TYPE* zrkcnn_layer_types(int32_t* count) {
  if (count) *count = kTypeCount;
  return kTypes;
}

// Stores a copy of *type and does not look for an equal name. Lookup takes the first match, so a
// later entry of the same name does not replace an earlier one.
int32_t zrkcnn_registry_append(ZRKCNN_LAYER_REGISTRY* registry, const ZRKCNN_LAYER_TYPE* type) {
  if (!registry || !type) return ZRKCNN_ERR_NULL;
  if (registry->count < 0 || registry->count >= ZRKCNN_REGISTRY_CAPACITY) return ZRKCNN_ERR_VALUE;
  registry->types[registry->count++] = *type;
  return 0;
}

int32_t zrkcnn_register_layer_types(ZRKCNN_LAYER_REGISTRY* registry) {
  if (!registry) return ZRKCNN_ERR_NULL;
  // Starting from zero makes a repeated call harmless, but it also drops entries appended before
  // it.
  registry->count = 0;
  for (int32_t i = 0; i < kTypeCount; ++i) {
    const int32_t s = zrkcnn_registry_append(registry, &kTypes[i]);
    if (s != 0) return s;
  }
  return 0;
}

int32_t zrkcnn_find_layer_type(const ZRKCNN_LAYER_REGISTRY* registry, ZRKCNN_LAYER_DESC* desc) {
  if (!registry || !desc) return ZRKCNN_ERR_NULL;
  // Keeps the scan inside the array if count is too large; a negative count skips the loop and
  // ends as not found.
  const int32_t count = registry->count < ZRKCNN_REGISTRY_CAPACITY ? registry->count
                                                                    : ZRKCNN_REGISTRY_CAPACITY;
  for (int32_t i = 0; i < count; ++i) {
    const ZRKCNN_LAYER_TYPE* t = &registry->types[i];
    // The length limit also ends the comparison for a name that fills its field without a
    // terminator.
    if (strncmp(t->name, desc->type, ZRKCNN_NAME_BYTES) != 0) continue;
    // The built flag is not copied: an unbuilt type is found with status 0 and refused only when
    // one of its stubs runs.
    desc->model_create = t->model_create;
    desc->model_mem_size = t->model_mem_size;
    desc->layer_create = t->layer_create;
    desc->layer_mem_size = t->layer_mem_size;
    desc->reshape = t->reshape;
    desc->forward = t->forward;
    desc->alias = t->alias;
    desc->thresholds = t->thresholds;
    return 0;
  }
  return ZRKCNN_ERR_VALUE;
}

}  // extern "C"
