#pragma once
// The create and size shells that the layer types share, written once over a
// type's model record and its instance record.
//
// A layer type describes its records by a traits struct derived from
// ModelTraits<Model> / InstanceTraits<Instance>; its slots are then
// model_create<T>, model_mem_size<T>, layer_create<T> and layer_mem_size<T>,
// instantiated under its prefix by ZRKCNN_MODEL_SLOTS / ZRKCNN_INSTANCE_SLOTS
// as its row in layer_types.def names. Each size query runs the same null
// checks, the same parse (or shape rule) as creation on a record of its own,
// so a model or net is refused by the first call that reads it, and asks for
// what creation carves.
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrkcnn_shell {

// Arguments a type cannot work without; a missing one is ZRKCNN_ERR_NULL.
enum : uint32_t {
  kNeedHyper = 1u << 0,         // model: the hyper-parameter text
  kNeedBlobs = 1u << 1,         // model: the parameter blobs
  kNeedDesc = 1u << 2,          // model: the layer description
  kNeedPoolCursor = 1u << 3,    // model and instance create: pool 0 laid
  kNeedModelData = 1u << 4,     // instance: the model record
  kNeedDeviceCursor = 1u << 5,  // instance create, GPU build: pool 2 laid
};

// What the model slots receive besides pools and needs.
struct ModelArgs {
  const char* hyper;
  const void* blobs;
  ZRKCNN_LAYER_DESC* desc;  // NULL only for types without kNeedDesc
};

// Base of a model traits struct. A derived struct gives
//   static constexpr uint64_t kBytes;   the record's block in pool 0
//   static int32_t parse(const ModelArgs&, Model*);   reads and checks into a
//       zeroed record
// and may give kChecks, needs (what the model asks beyond its record) and
// finish (creation's steps after the parse: blob loads, device copies).
template <typename M>
struct ModelTraits {
  using Model = M;
  static constexpr uint32_t kChecks = kNeedDesc;
  static int32_t needs(const M& /*m*/, const ModelArgs& /*a*/, ZRK_MEM_TAB* /*needs*/) {
    return 0;
  }
  static int32_t finish(M* /*m*/, const ModelArgs& /*a*/, ZRKCNN_POOL* /*pools*/) { return 0; }
};

// The model record of a type without hyper-parameters: a zeroed block.
struct NoParams {};
struct NoParamsTraits : ModelTraits<NoParams> {
  static int32_t parse(const ModelArgs& /*a*/, NoParams* /*m*/) { return 0; }
};

template <typename T>
int32_t model_args_check(const char* hyper, const void* blobs, const ZRKCNN_LAYER_DESC* desc) {
  if ((T::kChecks & kNeedDesc) && !desc) return ZRKCNN_ERR_NULL;
  if ((T::kChecks & kNeedHyper) && !hyper) return ZRKCNN_ERR_NULL;
  if ((T::kChecks & kNeedBlobs) && !blobs) return ZRKCNN_ERR_NULL;
  return 0;
}

template <typename T>
int32_t model_create(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                     ZRKCNN_POOL* pools, void** model_data) {
  using Model = typename T::Model;
  static_assert(sizeof(Model) <= T::kBytes, "the model record fits its block");
  if (!pools || !model_data) return ZRKCNN_ERR_NULL;
  if ((T::kChecks & kNeedPoolCursor) && !pools[0].cursor) return ZRKCNN_ERR_NULL;
  int32_t s = model_args_check<T>(hyper, blobs, desc);
  if (s != 0) return s;
  Model* m = static_cast<Model*>(zrkcnn_pool_alloc(&pools[0], T::kBytes, 128, 1));
  if (!m) return ZRKCNN_ERR_POOL;
  const ModelArgs a{hyper, blobs, desc};
  s = T::parse(a, m);
  if (s != 0) return s;
  s = T::finish(m, a, pools);
  if (s != 0) return s;
  *model_data = m;
  return 0;
}

template <typename T>
int32_t model_mem_size(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                       ZRK_MEM_TAB* needs) {
  using Model = typename T::Model;
  if (!needs) return ZRKCNN_ERR_NULL;
  int32_t s = model_args_check<T>(hyper, blobs, desc);
  if (s != 0) return s;
  Model m{};
  const ModelArgs a{hyper, blobs, desc};
  s = T::parse(a, &m);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], T::kBytes, 128, 1, ZRK_MEM_HOST);
  return T::needs(m, a, needs);
}

// Base of an instance traits struct. A derived struct gives
//   static constexpr uint64_t kBytes;   the record's block in pool 0
//   static int32_t shape(Instance*, ZRKCNN_LAYER*);   the shape rule on a
//       record that init prepared (the tops' shapes follow the bottoms)
// and may give kChecks, init (binds the model record; the default sets the
// `model` member), needs (what the instance asks beyond need 0's record:
// tops, scratch), lay (creation's carving after the shape rule) and
// kWritesEveryNeed (the size query clears the three needs before the shape
// rule and needs writes need 0 too: a record whose need 0 is more than kBytes).
template <typename I>
struct InstanceTraits {
  using Instance = I;
  static constexpr uint32_t kChecks = kNeedModelData;
  static constexpr bool kWritesEveryNeed = false;
  static void init(I* inst, ZRKCNN_LAYER* layer) {
    inst->model = static_cast<decltype(inst->model)>(layer->desc->model_data);
  }
  static int32_t needs(const I& /*inst*/, ZRKCNN_LAYER* /*layer*/, ZRK_MEM_TAB* /*needs*/) {
    return 0;
  }
  static int32_t lay(I* /*inst*/, ZRKCNN_LAYER* /*layer*/, ZRKCNN_POOL* /*pools*/) { return 0; }
};

// The instance record of a type that keeps nothing per net but its model:
// the forward reads the model pointer from the record's first word.
struct ModelRef {
  const void* model;
};

template <typename T>
int32_t layer_checks(const ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  if ((T::kChecks & kNeedModelData) && !layer->desc->model_data) return ZRKCNN_ERR_NULL;
  return 0;
}

template <typename T>
int32_t layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!needs) return ZRKCNN_ERR_NULL;
  int32_t s = layer_checks<T>(layer);
  if (s != 0) return s;
  if (T::kWritesEveryNeed) memset(needs, 0, 3 * sizeof(ZRK_MEM_TAB));
  typename T::Instance local{};
  T::init(&local, layer);
  s = T::shape(&local, layer);
  if (s != 0) return s;
  if (!T::kWritesEveryNeed) zrkcnn_set_mem_need(&needs[0], T::kBytes, 128, 1, ZRK_MEM_HOST);
  return T::needs(local, layer, needs);
}

template <typename T>
int32_t layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  using Instance = typename T::Instance;
  static_assert(sizeof(Instance) <= T::kBytes, "the instance record fits its block");
  if (!pools || !instance_data) return ZRKCNN_ERR_NULL;
  int32_t s = layer_checks<T>(layer);
  if (s != 0) return s;
  if ((T::kChecks & kNeedPoolCursor) && !pools[0].cursor) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  if ((T::kChecks & kNeedDeviceCursor) && !pools[2].cursor) return ZRKCNN_ERR_NULL;
#endif
  Instance* inst = static_cast<Instance*>(zrkcnn_pool_alloc(&pools[0], T::kBytes, 128, 1));
  if (!inst) return ZRKCNN_ERR_POOL;
  T::init(inst, layer);
  s = T::shape(inst, layer);
  if (s != 0) return s;
  s = T::lay(inst, layer, pools);
  if (s != 0) return s;
  *instance_data = inst;
  return 0;
}

// ---- helpers several types' hooks share --------------------------------------

// Top 0's storage in the layer's chunk (need 1 on the CPU, need 2 on the GPU),
// its bytes rounded to 128; ZRKCNN_ERR_VALUE when its count does not fit.
inline int32_t top_chunk_need(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs, int32_t lifetime) {
  uint64_t bytes = 0;
  if (!zrkcnn_top_bytes_rounded(&layer->tops[0], &bytes)) return ZRKCNN_ERR_VALUE;
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], bytes, 128, lifetime, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], bytes, 128, lifetime, ZRK_MEM_HOST);
#endif
  return 0;
}

// The need of storage a model keeps beside its record: need 1 on the CPU,
// need 2 on the GPU.
inline void model_storage_need(ZRK_MEM_TAB* needs, uint64_t bytes) {
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], bytes, 128, 1, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], bytes, 128, 1, ZRK_MEM_HOST);
#endif
}

// Parameter blobs kept in the model record: their shapes read by the parse,
// their values loaded into the model pool (pool 2 on the GPU, pool 1 on the
// CPU) by the create.
inline void model_blobs_need(const ZRKCNN_BLOB* const* list, int32_t count, ZRK_MEM_TAB* needs) {
  ZRKCNN_BLOB shapes[ZRKCNN_MAX_BLOBS_PER_LAYER] = {};
  for (int32_t i = 0; i < count; ++i) shapes[i] = *list[i];
  zrkcnn_model_blobs_need(shapes, count, needs);
}

inline int32_t load_model_blobs(ZRKCNN_POOL* pools, const ModelArgs& a, ZRKCNN_BLOB* const* list,
                                int32_t count) {
  ZRKCNN_BLOB loaded[ZRKCNN_MAX_BLOBS_PER_LAYER] = {};
  for (int32_t i = 0; i < count; ++i) loaded[i] = *list[i];
  const int32_t s = zrkcnn_load_model_blobs(pools, a.blobs, a.desc->blobs_size, loaded, count);
  if (s != 0) return s;
  for (int32_t i = 0; i < count; ++i) *list[i] = loaded[i];
  return 0;
}

// An instance whose top 0 is carved from the layer's chunk, with the need of
// the given lifetime.
template <typename I, int32_t Lifetime>
struct ChunkTopTraits : InstanceTraits<I> {
  static int32_t needs(const I& /*inst*/, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    return top_chunk_need(layer, needs, Lifetime);
  }
  static int32_t lay(I* /*inst*/, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    return zrkcnn_alloc_layer_top(pools, &layer->tops[0]);
  }
};

// ---- the default operations a type's row names (layer_types.def) ------------

// What the defaults column of a row says the type takes from the shell.
enum : uint32_t {
  kDefaultModelSlots = 1u << 0,     // model_create / model_mem_size over its model traits
  kDefaultInstanceSlots = 1u << 1,  // layer_create / layer_mem_size over its instance traits
  kDefaultShapeCopy = 1u << 2,      // reshape: every top is the bottom of its index
};
#define ZRKCNN_DEFAULTS_own 0u
#define ZRKCNN_DEFAULTS_model zrkcnn_shell::kDefaultModelSlots
#define ZRKCNN_DEFAULTS_shell \
  (zrkcnn_shell::kDefaultModelSlots | zrkcnn_shell::kDefaultInstanceSlots)
#define ZRKCNN_DEFAULTS_copy (ZRKCNN_DEFAULTS_shell | zrkcnn_shell::kDefaultShapeCopy)

struct RowDefaults {
  const char* prefix;
  uint32_t defaults;
};
constexpr RowDefaults kRowDefaults[] = {
#define ZRKCNN_LAYER_TYPE_ENTRY(id, name, prefix, alias, built, thresholds, defaults) \
  {#prefix, ZRKCNN_DEFAULTS_##defaults},
#include "zrkcnn/core/layer_types.def"
#undef ZRKCNN_LAYER_TYPE_ENTRY
};

constexpr bool same_prefix(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The defaults the row of a slot prefix names; a prefix without a row names none.
constexpr uint32_t row_defaults(const char* prefix) {
  for (const RowDefaults& r : kRowDefaults) {
    if (same_prefix(r.prefix, prefix)) return r.defaults;
  }
  return 0;
}

// Shape copy: every top takes the shape and storage of the bottom of its
// index. Counts that do not pair (no bottom, fewer or more tops than bottoms,
// more than a layer holds) are Refused.
template <int32_t Refused>
int32_t copy_shapes(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 1 || layer->bottom_count != layer->top_count ||
      layer->top_count > ZRKCNN_MAX_BLOBS_PER_LAYER) {
    return Refused;
  }
  for (int32_t i = 0; i < layer->top_count; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
    layer->tops[i] = *layer->bottoms[i];
  }
  return 0;
}

// The instance record of a type that keeps nothing per net but its model, in
// a 128-byte block, with the type's reshape as its shape rule.
template <int32_t (*Reshape)(void*, ZRKCNN_LAYER*), uint32_t Checks = 0>
struct ModelRefTraits : InstanceTraits<ModelRef> {
  static constexpr uint64_t kBytes = 128;
  static constexpr uint32_t kChecks = Checks;
  static int32_t shape(ModelRef* inst, ZRKCNN_LAYER* layer) { return Reshape(inst, layer); }
};

}  // namespace zrkcnn_shell

// The defaults instantiated under a type's slot prefix, each checked against
// what the type's row names. Write them inside the file's extern "C" block.
#define ZRKCNN_MODEL_SLOTS(prefix, Traits)                                                     \
  static_assert(zrkcnn_shell::row_defaults(#prefix) & zrkcnn_shell::kDefaultModelSlots,        \
                "the row of " #prefix " names the default model slots");                       \
  int32_t zrkcnn_##prefix##_model_create(const char* hyper, const void* blobs,                 \
                                         ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,          \
                                         void** model_data) {                                  \
    return zrkcnn_shell::model_create<Traits>(hyper, blobs, desc, pools, model_data);          \
  }                                                                                            \
  int32_t zrkcnn_##prefix##_model_mem_size(const char* hyper, const void* blobs,               \
                                           ZRKCNN_LAYER_DESC* desc, ZRK_MEM_TAB* needs) {      \
    return zrkcnn_shell::model_mem_size<Traits>(hyper, blobs, desc, needs);                    \
  }

// The instance traits come last and may hold commas.
#define ZRKCNN_INSTANCE_SLOTS(prefix, ...)                                                     \
  static_assert(zrkcnn_shell::row_defaults(#prefix) & zrkcnn_shell::kDefaultInstanceSlots,     \
                "the row of " #prefix " names the default instance slots");                    \
  int32_t zrkcnn_##prefix##_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,              \
                                         void** instance_data) {                               \
    return zrkcnn_shell::layer_create<__VA_ARGS__>(layer, pools, instance_data);               \
  }                                                                                            \
  int32_t zrkcnn_##prefix##_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {          \
    return zrkcnn_shell::layer_mem_size<__VA_ARGS__>(layer, needs);                            \
  }

// The four record slots of a row whose defaults are `shell` or `copy`.
#define ZRKCNN_SHELL_SLOTS(prefix, ModelTraits, ...) \
  ZRKCNN_MODEL_SLOTS(prefix, ModelTraits)            \
  ZRKCNN_INSTANCE_SLOTS(prefix, __VA_ARGS__)

// The reshape of a type whose reshape is its instance traits' shape rule.
#define ZRKCNN_SHAPE_RULE_SLOT(prefix, Traits)                                    \
  int32_t zrkcnn_##prefix##_reshape(void* instance_data, ZRKCNN_LAYER* layer) {   \
    return Traits::shape(static_cast<Traits::Instance*>(instance_data), layer); \
  }

// The reshape of a row whose defaults are `copy`.
#define ZRKCNN_SHAPE_COPY_SLOT(prefix, refused)                                            \
  static_assert(zrkcnn_shell::row_defaults(#prefix) & zrkcnn_shell::kDefaultShapeCopy,     \
                "the row of " #prefix " names the shape copy");                            \
  int32_t zrkcnn_##prefix##_reshape(void* instance_data, ZRKCNN_LAYER* layer) {            \
    return zrkcnn_shell::copy_shapes<refused>(instance_data, layer);                       \
  }
