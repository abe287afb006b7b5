// Scale: input 0 times the factors of input 1 (produced at run time by
// another layer), broadcast over input 0's axes after those input 1 covers,
// plus an optional stored bias per factor; int8 on packed codes.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/scale_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Sizes, creates and runs a layer whose arithmetic is done by ScaleForward_launch. The model
// record holds the parsed settings and the stored bias, and each instance adds the shape of the
// factors and the int8 scratch buffers. CNN_SCALE_compute_in_out_shape has to run before any byte
// count is taken, because it writes the output description that the counts are based on. Sizing
// and creation share the same helpers for these counts, which keeps the reported and the carved
// memory equal. Forward only collects pointers and flags, so it depends on a completed create.
struct scale_model {
  int32_t axis;
  int32_t num_axes;
  int32_t bias_term;
  cnn_blob bias;
  int32_t quantised;
  // Set to -1 when the text gives no length; has_fl, not this value, decides whether it is used.
  int32_t fl_layer_out;
  int32_t quanti_out;
  int32_t negative_expand;
  int32_t has_fl;  // fl_layer_out was read
};

// Per-instance record, tied to the model shared through the layer description.
struct scale_instance {
  scale_model* model;
  // Shape and type of input 1. It gets host memory only when the layer has a bias term.
  cnn_blob factors;
  // Device buffers, one per input, carved only for the inputs that needs_scratch picks.
  void* scratch[2];
};

constexpr uint64_t kModelBytes = 256;
constexpr uint64_t kInstanceBytes = 256;
// Stops the build when a record outgrows the fixed 256 bytes that sizing reports and creation
// carves.
static_assert(sizeof(scale_model) <= kModelBytes, "scale_model");
static_assert(sizeof(scale_instance) <= kInstanceBytes, "scale_instance");

// Channel packing of int8 blobs, which depends on the hardware type of the layer.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

// A quantised layer takes the int8 path even with a float input 0, and a plain layer takes it when
// input 0 arrives as int8.
bool int8_path(const scale_model* m, const cnn_layer* layer) {
  return m->quantised != 0 || layer->input_blobs[0]->type == CNN_DT_INT8;
}

// An input the int8 path converts into its own scratch first.
bool needs_scratch(const scale_model* m, const cnn_layer* layer, int32_t i) {
  // An int8 input packed for another width needs converting just like a float one; only int8 in
  // this layer's own packing is used directly.
  const cnn_blob* b = layer->input_blobs[i];
  return int8_path(m, layer) && !(b->type == CNN_DT_INT8 && b->vec_align == layout(layer));
}

uint64_t factor_host_bytes(const cnn_blob* f) {
  return cnn_layer_round128(cnn_blob_size_by_type(f));
}

// The int8 path writes the padded int8 form even into an output described
// as float.
uint64_t output_bytes(const scale_model* m, const cnn_layer* layer) {
  const cnn_blob* o = &layer->output_blobs[0];
  // The larger of the two sizes is reserved, since padding can outweigh the smaller type. If 3
  // channels of 4 x 4 are padded to 32, the int8 form takes 32 * 16 = 512 bytes, against 48 * 4 =
  // 192 as float.
  uint64_t bytes = cnn_blob_data_size(o);
  if (int8_path(m, layer)) {
    const uint64_t packed = cnn_blob_int8_size(o, layout(layer));
    if (packed > bytes) bytes = packed;
  }
  return cnn_layer_round128(bytes);
}

}  // namespace

extern "C" {

// Used for sizing and for creation alike. It reads only the shape of the stored bias; the values
// are loaded later by the finish step, once there is a buffer for them.
int32_t CNN_SCALE_parse_params(const char* hyperparams, const void* paramblobs,
                               cnn_layer_desc* desc, scale_model* m) {
  // One implementation serves both layer types, and the type string alone sets this flag.
  m->quantised = std::strcmp(desc->type, "ScaleQuantize") == 0 ? 1 : 0;
  m->axis = 1;
  m->num_axes = 1;
  m->bias_term = 0;
  m->quanti_out = 1;
  m->negative_expand = 0;
  const char* t = hyperparams;
  // Only CNN_STATUS_MODEL_ERR stops the parse. Any other status carries on with what the field
  // holds, which is the default set above unless a value was read.
  if (CNN_BASE_read_int(t, "axis", &m->axis) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "num_axes", &m->num_axes) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "bias_term", &m->bias_term) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Blobs have at most 5 axes, so 0 to 4 are the usable positions.
  if (m->axis < 0 || m->axis > 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (paramblobs != nullptr) {
    const int32_t r =
        desc->is_3d_net != 0
            ? CNN_BASE_init_blobs_5d(paramblobs, desc->paramblobs_size, &m->bias, 1, CNN_DT_FLT32,
                                     nullptr)
            : CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, &m->bias, 1, CNN_DT_FLT32,
                                  nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  } else {
    // An empty blob keeps the later count test and the device pointer well defined when nothing is
    // stored.
    m->bias = cnn_blob{};
  }
  // A bias term needs its stored values.
  if (m->bias_term == 1 && (paramblobs == nullptr || cnn_blob_count(&m->bias) <= 0))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->has_fl = 1;
  // A missing length is no error; the output then takes over the length of input 0.
  if (CNN_BASE_get_fl_params(t, nullptr, &m->fl_layer_out, nullptr) != CNN_STATUS_OK) {
    m->fl_layer_out = -1;
    m->has_fl = 0;
  }
  if (CNN_BASE_read_int(t, "quanti_out", &m->quanti_out) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Checks both inputs and then describes the output as a copy of input 0. The quantised form is
// laid over that by the caller, so this must run first.
int32_t CNN_SCALE_check_inputs(void* priv, cnn_layer* layer) {
  scale_instance* inst = static_cast<scale_instance*>(priv);
  if (layer->input_blobs_num != 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* s = layer->input_blobs[1];
  const scale_model* m = inst->model;
  const int32_t axes = cnn_scale_factor_axes(s);
  // The matched axes must fit behind axis. For an input of 2 x 64 x 28 x 28 and axis 1, factors of
  // shape 64 cover the channels and 64 x 28 the channels and rows, while 2 x 64 would need axis 0.
  if (s->ndims < 1 || in->ndims < m->axis + axes || in->ndims > 5)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Input 1 covers input 0's axes from axis on, size for size.
  for (int32_t j = 0; j < axes; ++j)
    if (s->shape[j] != in->shape[m->axis + j]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The stored bias holds one value per factor.
  if (m->bias_term == 1 && cnn_blob_count(&m->bias) < cnn_blob_count(s))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Fixed-point lengths and packing are copied along with the shape, because an int8 input gives
  // an int8 output unless the quantised step changes it.
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->type = in->type;
  out->pad = in->pad;
  out->format = in->format;
  out->vec_align = in->vec_align;
  out->fl_num = in->fl_num;
  std::memcpy(out->fl, in->fl, sizeof(out->fl));
  std::memcpy(out->fl_end, in->fl_end, sizeof(out->fl_end));
  out->real_channels = in->real_channels;
  return CNN_STATUS_OK;
}

// Shared by sizing and creation, and it also refreshes the recorded shape of the factors.
int32_t CNN_SCALE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  scale_instance* inst = static_cast<scale_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = CNN_SCALE_check_inputs(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* s = layer->input_blobs[1];
  // Only the description is copied; it gives the byte count of the host buffer for the factors.
  inst->factors.ndims = s->ndims;
  std::memcpy(inst->factors.shape, s->shape, sizeof(s->shape));
  inst->factors.type = s->type;
  inst->factors.pad = cnn_blob_pad{0, 0, 0};
  const scale_model* m = inst->model;
  // With quanti_out 0 the output stays described like input 0, and output_bytes still reserves
  // room for the packed form.
  if (m->quantised != 0 && m->quanti_out == 1) {
    cnn_blob* out = &layer->output_blobs[0];
    out->type = CNN_DT_INT8;
    out->format = CNN_FORMAT_NCHW_VEC;
    out->vec_align = layout(layer);
    out->fl_num = 1;
    // Without a length of its own the products keep input 0's units.
    out->fl[0] = m->has_fl != 0 ? m->fl_layer_out : layer->input_blobs[0]->fl[0];
    // One length covers all channels, so its range ends at the channel count: 64 for an output of
    // 2 x 64 x 28 x 28, or 1 for an output with a single axis.
    out->fl_end[0] = out->ndims > 1 ? out->shape[1] : 1;
    out->real_channels = out->fl_end[0];
  }
  return CNN_STATUS_OK;
}

namespace {
// Steps for the model record: parse fills it, needs reports the extra device memory, and finish
// loads the bias. The flags ask for the text and the description, which parse uses unchecked,
// while stored blobs stay optional.
struct scale_record : cnn_defaults::Record<scale_model, kModelBytes,
                                           cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, scale_model* m) {
    return CNN_SCALE_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const scale_model& m, const cnn_defaults::ModelArgs& a, mem_tab* tab) {
    // Slot 2 is the one finish allocates from, so both have to test the same condition and use the
    // same slot.
    if (a.blobs != nullptr)
      CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_size_by_type(&m.bias)), CNN_ALIGN,
                           1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  // Runs on a parsed record, as the allocation takes its size from the bias shape that parse
  // stored.
  static int32_t finish(scale_model* m, const cnn_defaults::ModelArgs& a, cnn_allocator* alloc) {
    if (a.blobs == nullptr) return CNN_STATUS_OK;
    int32_t r = cnn_alloc_blob_buffer(&m->bias, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
    // Second pass over the stored blob, this time with a loader. The buffer has to exist before
    // it, because the loader fills the bias blob.
    const cnn_blob_init_fn load[1] = {cnn_blob_load_data};
    r = a.desc->is_3d_net != 0 ? CNN_BASE_init_blobs_5d(a.blobs, a.desc->paramblobs_size, &m->bias,
                                                        1, CNN_DT_FLT32, load)
                               : CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, &m->bias, 1,
                                                     CNN_DT_FLT32, load);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(SCALE, scale_record)

int32_t CNN_SCALE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  // *priv is written only after the last allocation, so a failed step leaves the caller's pointer
  // unchanged.
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  scale_instance* inst = cnn_layer_carve_instance<scale_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The output and scratch sizes below are read from the blob descriptions this call fills in or
  // checks.
  int32_t r = CNN_SCALE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const scale_model* m = inst->model;
  // Must match the condition in CNN_SCALE_get_memsize, which adds these host bytes only for a bias
  // term.
  if (m->bias_term == 1) {
    inst->factors.host_data =
        CNN_alloc_buffer(&alloc[0], factor_host_bytes(&inst->factors), CNN_ALIGN, 0);
    if (inst->factors.host_data == nullptr)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
  }
  cnn_blob* out = &layer->output_blobs[0];
  out->gpu_data = CNN_alloc_buffer(&alloc[2], output_bytes(m, layer), CNN_ALIGN, 0);
  out->gpu_half_data = nullptr;
  if (out->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  // Same test and same rounding as in CNN_SCALE_get_memsize, so the output and both scratch
  // buffers fit the one device block requested there.
  for (int32_t i = 0; i < 2; ++i) {
    if (!needs_scratch(m, layer, i)) continue;
    inst->scratch[i] = CNN_alloc_buffer(
        &alloc[2], cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[i], layout(layer))),
        CNN_ALIGN, 0);
    if (inst->scratch[i] == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

// Works on a temporary instance but writes the real output description of the layer, just as
// create does. The model must already be attached to the layer description.
int32_t CNN_SCALE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  scale_instance inst{};
  inst.model = static_cast<scale_model*>(layer->desc->model_priv);
  const int32_t r = CNN_SCALE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const scale_model* m = inst.model;
  // For 64 float factors with a bias term this is 256 + 64 * 4 = 512 bytes; without one it stays
  // at 256.
  uint64_t host = kInstanceBytes;
  if (m->bias_term == 1) host += factor_host_bytes(&inst.factors);
  uint64_t dev = output_bytes(m, layer);
  for (int32_t i = 0; i < 2; ++i)
    if (needs_scratch(m, layer, i))
      dev += cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[i], layout(layer)));
  cnn_layer_record_tab(tab, host);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Launches the work on the buffers prepared by create; the launcher finds the inputs and the
// output through layer.
int32_t CNN_SCALE_forward(void* priv, cnn_layer* layer) {
  scale_instance* inst = static_cast<scale_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const scale_model* m = inst->model;
  // The values are given by position, so their order has to follow the fields of
  // scale_launch_args. The bias pointer matters only together with bias_term, and a scratch
  // pointer only for an input that has to be converted.
  const scale_launch_args a{m->axis,     m->bias_term, static_cast<const float*>(m->bias.gpu_data),
                            m->quantised, m->negative_expand, inst->scratch[0], inst->scratch[1]};
  const int32_t r = ScaleForward_launch(&a, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("ScaleForward_launch", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(SCALE)

}  // extern "C"
