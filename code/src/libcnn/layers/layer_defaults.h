// The slot bodies that many layer types share, written once. A type's row in
// cnn_layer_types.def names, in its last column, which of them it takes; its
// file instantiates them under its prefix with the macros at the end of this
// header (inside the file's extern "C" block, if it has one), and each
// instantiation fails to compile when the row does not name that default, so
// that the list and the files cannot drift apart. A file holds only what its
// type does differently.
//
// The defaults:
//   size   get_model_memsize: the null checks of the model traits, every
//          table cleared, the parse on a zeroed scratch record where the
//          traits say the query reads the text, table 0 the record's block,
//          then the traits' further needs.
//   carve  init_model: the null checks, the record's block carved zeroed from
//          allocator [0], the parse into it, the traits' finish, *model set.
//   record size and carve.
//   shape  reshape: the type's shape step (CNN_<TYPE>_compute_in_out_shape)
//          run again.
//   inplace create / get_memsize of an in-place type: the instance record is
//          the model pointer in the rectifiers' block (after their blob-count
//          checks), table 0 that block, then the shape step.
//   output create / get_memsize of a type with one output of its own device
//          data after the shape step (layer_one_output.h).
//   act_output  create / get_memsize of an activation with an output of its
//          own: the in-place type's record, then the output's device block
//          (an fp16 output's half data is that block).
#pragma once

#include <cstdint>

#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/net/cnn_base.h"

namespace cnn_defaults {

// The words of the defaults column.
namespace row_words {
constexpr uint32_t own = 0;
constexpr uint32_t size = 1u << 0;
constexpr uint32_t carve = 1u << 1;
constexpr uint32_t record = size | carve;
constexpr uint32_t shape = 1u << 2;
constexpr uint32_t inplace = 1u << 3;
constexpr uint32_t output = 1u << 4;
constexpr uint32_t act_output = 1u << 5;
}  // namespace row_words

struct RowDefaults {
  const char* prefix;
  uint32_t defaults;
};

namespace rows {
using namespace row_words;
constexpr RowDefaults kRows[] = {
#define CNN_LAYER_BUILT(P, name, in_place, set_config, get_config, defaults) {#P, (defaults)},
#include "libcnn/layers/cnn_layer_types.def"
};
}  // namespace rows

constexpr bool same_prefix(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// The defaults the rows of a prefix name; a prefix without a row names none.
constexpr uint32_t row_defaults(const char* prefix) {
  for (const RowDefaults& r : rows::kRows) {
    if (same_prefix(r.prefix, prefix)) return r.defaults;
  }
  return 0;
}

// Several rows share one unit: they must name the same defaults.
constexpr bool rows_agree() {
  for (const RowDefaults& r : rows::kRows) {
    if (row_defaults(r.prefix) != r.defaults) return false;
  }
  return true;
}
static_assert(rows_agree(), "every row of a prefix names the same defaults");

// Arguments a model step cannot work without besides its output (the table,
// or the allocator and the model slot); a missing one is CNN_STATUS_NULL_PTR.
enum : uint32_t {
  kNeedHyper = 1u << 0,
  kNeedDesc = 1u << 1,
};

struct ModelArgs {
  const char* hyper;
  const void* blobs;
  cnn_layer_desc* desc;
};

// Base of a model traits struct. A derived struct gives
//   static constexpr uint64_t kBytes;   the record's block
// and may give kCarveChecks / kSizeChecks (the arguments init_model and
// get_model_memsize need), kSizeParses (the size query reads the text on a
// scratch record, so that a bad model fails at its query), parse (reads the
// text into a zeroed record; its code is returned as it is), needs (the
// query's tables beyond table 0, from the scratch record) and finish
// (creation's steps after the parse: device storage, blob loads).
template <typename M>
struct ModelTraits {
  using Model = M;
  static constexpr uint32_t kCarveChecks = 0;
  static constexpr uint32_t kSizeChecks = 0;
  static constexpr bool kSizeParses = false;
  static int32_t parse(const ModelArgs& /*a*/, M* /*m*/) { return CNN_STATUS_OK; }
  static int32_t needs(const M& /*m*/, const ModelArgs& /*a*/, mem_tab* /*tab*/) {
    return CNN_STATUS_OK;
  }
  static int32_t finish(M* /*m*/, const ModelArgs& /*a*/, cnn_allocator* /*alloc*/) {
    return CNN_STATUS_OK;
  }
};

// The common traits: a record of Model in a block of Bytes, with the same
// checks in both slots unless SizeChecks says otherwise; a derived struct
// adds parse and, where the query reads the text, kSizeParses = true.
template <typename M, uint64_t Bytes, uint32_t Checks = 0, uint32_t SizeChecks = Checks>
struct Record : ModelTraits<M> {
  static constexpr uint64_t kBytes = Bytes;
  static constexpr uint32_t kCarveChecks = Checks;
  static constexpr uint32_t kSizeChecks = SizeChecks;
};

// The type's parser in whichever of its three argument lists it has.
template <typename M, typename R>
int32_t call_parser(int32_t (*f)(const char*, R*), const ModelArgs& a, M* m) {
  return f(a.hyper, m);
}
template <typename M, typename D, typename R>
int32_t call_parser(int32_t (*f)(const char*, D*, R*), const ModelArgs& a, M* m) {
  return f(a.hyper, a.desc, m);
}
template <typename M, typename D, typename R>
int32_t call_parser(int32_t (*f)(const char*, const void*, D*, R*), const ModelArgs& a, M* m) {
  return f(a.hyper, a.blobs, a.desc, m);
}

// Whether the size query reads the text too.
enum SizeQuery : bool { kSizeSkipsText = false, kSizeReadsText = true };

// The traits of a record that its parser fills and nothing else.
template <typename M, uint64_t Bytes, auto Parser, uint32_t Checks = 0,
          SizeQuery Reads = kSizeSkipsText, uint32_t SizeChecks = Checks>
struct Parsed : Record<M, Bytes, Checks, SizeChecks> {
  static constexpr bool kSizeParses = Reads;
  static int32_t parse(const ModelArgs& a, M* m) { return call_parser<M>(Parser, a, m); }
};

// The same traits with a refused parse logged by the record step.
template <typename T>
struct LogsParse : T {
  static int32_t parse(const ModelArgs& a, typename T::Model* m) {
    const int32_t r = T::parse(a, m);
    return r == CNN_STATUS_OK ? r : CNN_LAYER_FAIL(r);
  }
};

// A record nothing reads: a zeroed block.
struct Blank {};
template <uint64_t Bytes, uint32_t Checks = 0, uint32_t SizeChecks = Checks>
using BlankRecord = Record<Blank, Bytes, Checks, SizeChecks>;

constexpr bool args_missing(uint32_t checks, const ModelArgs& a) {
  return ((checks & kNeedHyper) != 0 && a.hyper == nullptr) ||
         ((checks & kNeedDesc) != 0 && a.desc == nullptr);
}

template <typename T>
int32_t record_size(const char* hyper, const void* blobs, cnn_layer_desc* desc, mem_tab* tab) {
  const ModelArgs a{hyper, blobs, desc};
  if (tab == nullptr || args_missing(T::kSizeChecks, a)) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  typename T::Model m{};
  if (T::kSizeParses) {
    const int32_t r = T::parse(a, &m);
    if (r != CNN_STATUS_OK) return r;
  }
  cnn_layer_record_tab(tab, T::kBytes);
  return T::needs(m, a, tab);
}

template <typename T>
int32_t record_carve(const char* hyper, const void* blobs, cnn_layer_desc* desc,
                     cnn_allocator* alloc, void** model) {
  using Model = typename T::Model;
  static_assert(sizeof(Model) <= T::kBytes, "the model record fits its block");
  const ModelArgs a{hyper, blobs, desc};
  if (alloc == nullptr || model == nullptr || args_missing(T::kCarveChecks, a))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  Model* m = cnn_layer_carve_record<Model>(alloc, T::kBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = T::parse(a, m);
  if (r != CNN_STATUS_OK) return r;
  r = T::finish(m, a, alloc);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

// The shape step in either of the two forms the types declare it in.
inline int32_t run_shape_step(int32_t (*step)(void*, cnn_layer*), void* priv, cnn_layer* layer) {
  return step(priv, layer);
}
inline int32_t run_shape_step(int32_t (*step)(cnn_layer*), void* /*priv*/, cnn_layer* layer) {
  return step(layer);
}

inline int32_t inplace_create(cnn_layer* layer, cnn_allocator* alloc, void** priv,
                              int32_t (*step)(cnn_layer*)) {
  const int32_t st = relu_create_record(layer, alloc, priv);
  if (st != CNN_STATUS_OK) return st;
  return step(layer);
}

inline int32_t inplace_memsize(cnn_layer* layer, mem_tab* tab, int32_t (*step)(cnn_layer*)) {
  const int32_t st = relu_host_tabs(tab);
  if (st != CNN_STATUS_OK) return st;
  return step(layer);
}

inline int32_t act_output_create(cnn_layer* layer, cnn_allocator* alloc, void** priv,
                                 int32_t (*step)(cnn_layer*)) {
  int32_t st = inplace_create(layer, alloc, priv, step);
  if (st != CNN_STATUS_OK) return st;
  cnn_blob* out = &layer->output_blobs[0];
  st = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
  if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", st);
  if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  return CNN_STATUS_OK;
}

inline int32_t act_output_memsize(cnn_layer* layer, mem_tab* tab, int32_t (*step)(cnn_layer*)) {
  const int32_t st = inplace_memsize(layer, tab, step);
  if (st != CNN_STATUS_OK) return st;
  const uint64_t size = cnn_blob_data_size(&layer->output_blobs[0]);
  if (size > (uint64_t(1) << 62)) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);  // no valid size
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(size), CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

}  // namespace cnn_defaults

#define CNN_DEFAULT_NAMED(P, word)                                                  \
  static_assert((cnn_defaults::row_defaults(#P) & cnn_defaults::row_words::word) == \
                    cnn_defaults::row_words::word,                                  \
                "the row of " #P " names the default " #word)

// get_model_memsize over the model traits (they come last and may hold commas).
#define CNN_RECORD_SIZE_SLOT(P, ...)                                                   \
  CNN_DEFAULT_NAMED(P, size);                                                          \
  int32_t CNN_##P##_get_model_memsize(const char* hyperparams, const void* paramblobs, \
                                      cnn_layer_desc* desc, mem_tab* tab) {            \
    return cnn_defaults::record_size<__VA_ARGS__>(hyperparams, paramblobs, desc, tab); \
  }

// init_model over the model traits.
#define CNN_RECORD_CARVE_SLOT(P, ...)                                                            \
  CNN_DEFAULT_NAMED(P, carve);                                                                   \
  int32_t CNN_##P##_init_model(const char* hyperparams, const void* paramblobs,                  \
                               cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {       \
    return cnn_defaults::record_carve<__VA_ARGS__>(hyperparams, paramblobs, desc, alloc, model); \
  }

// Both model slots of a row naming `record`.
#define CNN_RECORD_SLOTS(P, ...)       \
  CNN_RECORD_SIZE_SLOT(P, __VA_ARGS__) \
  CNN_RECORD_CARVE_SLOT(P, __VA_ARGS__)

// reshape of a row naming `shape`.
#define CNN_SHAPE_STEP_SLOT(P)                                                        \
  CNN_DEFAULT_NAMED(P, shape);                                                        \
  int32_t CNN_##P##_reshape(void* priv, cnn_layer* layer) {                           \
    return cnn_defaults::run_shape_step(CNN_##P##_compute_in_out_shape, priv, layer); \
  }

// create and get_memsize of a row naming `inplace`.
#define CNN_INPLACE_SLOTS(P)                                                                 \
  CNN_DEFAULT_NAMED(P, inplace);                                                             \
  int32_t CNN_##P##_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {            \
    return cnn_defaults::inplace_create(layer, alloc, priv, CNN_##P##_compute_in_out_shape); \
  }                                                                                          \
  int32_t CNN_##P##_get_memsize(cnn_layer* layer, mem_tab* tab) {                            \
    return cnn_defaults::inplace_memsize(layer, tab, CNN_##P##_compute_in_out_shape);        \
  }

// create and get_memsize of a row naming `output`: an instance record Inst
// of inst_bytes holding the model pointer, the output's device block of
// out_bytes (cnn_layer_output_bytes, or a type's own rule).
#define CNN_OUTPUT_SLOTS(P, Inst, inst_bytes, out_bytes)                                  \
  CNN_DEFAULT_NAMED(P, output);                                                           \
  int32_t CNN_##P##_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {         \
    return cnn_layer_create_one_output<Inst>(layer, alloc, priv, inst_bytes,              \
                                             CNN_##P##_compute_in_out_shape, out_bytes);  \
  }                                                                                       \
  int32_t CNN_##P##_get_memsize(cnn_layer* layer, mem_tab* tab) {                         \
    return cnn_layer_memsize_one_output<Inst>(layer, tab, inst_bytes,                     \
                                              CNN_##P##_compute_in_out_shape, out_bytes); \
  }

// create and get_memsize of a row naming `act_output`.
#define CNN_ACT_OUTPUT_SLOTS(P)                                                                 \
  CNN_DEFAULT_NAMED(P, act_output);                                                             \
  int32_t CNN_##P##_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {               \
    return cnn_defaults::act_output_create(layer, alloc, priv, CNN_##P##_compute_in_out_shape); \
  }                                                                                             \
  int32_t CNN_##P##_get_memsize(cnn_layer* layer, mem_tab* tab) {                               \
    return cnn_defaults::act_output_memsize(layer, tab, CNN_##P##_compute_in_out_shape);        \
  }
