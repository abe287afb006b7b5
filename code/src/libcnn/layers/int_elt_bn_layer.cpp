// IntEltBN: two int8 inputs of one shape combined per channel with stored
// coefficients, out = trim((A[k] * x0 + B[k] * x1 + C[k]) * 2^-fl_params),
// a fused element-wise sum and batch normalisation. Inputs of another type
// or packing are converted to int8 first.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_inputs.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/int_elt_bn_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Holds the coefficients and settings of a two-input int8 layer, sizes and allocates its memory,
// and launches its kernel. The model record is parsed, sized and filled with coefficients first,
// because instance sizing reads it through desc->model_priv. Instance sizing and creation both run
// the shape step and share needs_scratch and scratch_bytes, so what is requested matches what is
// later taken from allocator slot 2. The forward only gathers the stored pointers and scales and
// passes them to the CUDA launcher.
struct int_elt_bn_model {
  cnn_blob params[3];  // A, B, C: one float per channel
  int32_t quantised;
  int32_t fl_out;
  int32_t fl_params;
  int32_t has_fl;
  int32_t negative_expand;
};

// scratch[i] gets a buffer only when input i must be converted; an input already in int8 with the
// layer's packing needs none.
struct int_elt_bn_instance {
  int_elt_bn_model* model;
  void* scratch[2];
};

// The records are reserved by these fixed sizes rather than by sizeof, so a struct that outgrows
// its size must stop the build, which the asserts below do.
constexpr uint64_t kModelBytes = 512;
constexpr uint64_t kInstanceBytes = 128;
static_assert(sizeof(int_elt_bn_model) <= kModelBytes, "int_elt_bn_model");
static_assert(sizeof(int_elt_bn_instance) <= kInstanceBytes, "int_elt_bn_instance");

// Packing follows the hardware type in the descriptor, so layer->desc must be set before this is
// called.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

// Room for the blob's channels rounded up to the lane width of the layout.
uint64_t param_bytes(const cnn_blob* b, int32_t hw_type) {
  // Ten channels take 12 places with 4 lanes and 32 with 32 lanes. At 4 bytes each that is 48 or
  // 128 bytes for a 1 x 10 x 1 x 1 blob, before the final rounding.
  const int64_t L = CNN_BASE_get_vec_align(hw_type) == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t c = (b->shape[1] + L - 1) / L * L;
  return cnn_layer_round128((uint64_t)c * b->shape[0] * b->shape[2] * b->shape[3] * 4);
}

// Both conditions must hold to skip the buffer: int8 data packed with another lane width still has
// to be repacked.
bool needs_scratch(const cnn_blob* b, int32_t vec) {
  return !(b->type == CNN_DT_INT8 && b->vec_align == vec);
}

// Sized for the packing the layer wants, not the one the input arrives in, since the converted
// copy is what goes here.
uint64_t scratch_bytes(const cnn_layer* layer, int32_t i) {
  return cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[i], layout(layer)));
}

}  // namespace

extern "C" {

int32_t CNN_INT_ELT_BN_parse_params(const char* hyperparams, const void* paramblobs,
                                    cnn_layer_desc* desc, int_elt_bn_model* m) {
  if (desc->input_num != 2 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->quantised = 1;
  const int32_t r = CNN_BASE_get_fl_params(hyperparams, nullptr, nullptr, &m->fl_params);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  m->has_fl = 1;
  // Both defaults are set before the reads. Only CNN_STATUS_MODEL_ERR ends the parse; after any
  // other result the value then in the field is kept.
  m->negative_expand = 0;
  m->fl_out = 0;
  if (CNN_BASE_read_int(hyperparams, "negative_expand", &m->negative_expand) ==
          CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(hyperparams, "fl_layer_out", &m->fl_out) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // No loaders are passed, as the device buffers do not exist yet. The blob shapes are needed
  // first to compute their sizes; finish repeats the call with loaders.
  if (CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, 3, CNN_DT_FLT32, nullptr) !=
      CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Besides checking the inputs, this fills the output blob's description, so sizing a layer also
// changes its output blob.
int32_t CNN_INT_ELT_BN_compute_in_out_shape(void* priv, cnn_layer* layer) {
  int_elt_bn_instance* inst = static_cast<int_elt_bn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (!cnn_layer_wired(layer, 2, 1)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* a = layer->input_blobs[0];
  const cnn_blob* b = layer->input_blobs[1];
  if (a->type != b->type || a->ndims != b->ndims) return CNN_STATUS_MODEL_ERR;
  for (int32_t i = 0; i < a->ndims && i < 5; ++i)
    if (a->shape[i] != b->shape[i]) return CNN_STATUS_MODEL_ERR;
  // No conversion of half data into int8 exists.
  if (a->type == CNN_DT_FLT16) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // An input with fewer than two dimensions counts as one channel.
  const int32_t c = a->ndims > 1 ? a->shape[1] : 1;
  // The kernels read one coefficient of each kind per channel.
  for (const cnn_blob& p : inst->model->params)
    if (cnn_blob_count(&p) < c) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = a->ndims;
  // Copies the whole shape array, including entries past ndims.
  std::memcpy(out->shape, a->shape, sizeof(out->shape));
  // The output is int8 whatever the input type, so fp32 inputs also produce a packed int8 blob.
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  // One scale covers every channel: its range ends at c, so with 10 channels fl_end[0] is 10.
  out->fl_num = 1;
  out->fl[0] = inst->model->fl_out;
  out->fl_end[0] = c;
  out->real_channels = c;
  out->vec_align = layout(layer);
  return CNN_STATUS_OK;
}

namespace {
struct int_elt_bn_record
    : cnn_defaults::Record<int_elt_bn_model, kModelBytes, cnn_defaults::kNeedDesc> {
  // needs works from the shapes of m.params, which parse fills in, so the parse has to happen at
  // sizing too.
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, int_elt_bn_model* m) {
    return CNN_INT_ELT_BN_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  // Adds up one rounded size per coefficient blob. finish takes the same three sizes from slot 2,
  // so a change to param_bytes reaches both, while an extra buffer in finish must be added here as
  // well.
  static int32_t needs(const int_elt_bn_model& m, const cnn_defaults::ModelArgs& a, mem_tab* tab) {
    uint64_t dev = 0;
    for (const cnn_blob& p : m.params) dev += param_bytes(&p, a.desc->hw_type);
    CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  // For each blob the buffer is allocated and then cleared, and the data is loaded last. Clearing
  // after loading would wipe the coefficients.
  static int32_t finish(int_elt_bn_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    for (cnn_blob& p : m->params) {
      const uint64_t bytes = param_bytes(&p, a.desc->hw_type);
      p.gpu_data = CNN_alloc_buffer(&alloc[2], bytes, CNN_ALIGN, 0);
      if (p.gpu_data == nullptr)
        return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
      // The lanes past the stored channels read as zero coefficients.
      const qdev::cudaError_t e = qdev::cudaMemset(p.gpu_data, 0, (size_t)bytes);
      if (e != qdev::cudaSuccess) return CNN_LAYER_STEP_FAIL("cudaMemset", cnn_error_from_cuda(e));
    }
    // One loader per entry of params; the array length and the count of 3 below must change
    // together.
    const cnn_blob_init_fn load[3] = {cnn_blob_load_data, cnn_blob_load_data, cnn_blob_load_data};
    const int32_t r =
        CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, m->params, 3, CNN_DT_FLT32, load);
    return r == CNN_STATUS_OK ? r : CNN_LAYER_FAIL(r);
  }
};
}  // namespace

CNN_RECORD_SLOTS(INT_ELT_BN, int_elt_bn_record)

int32_t CNN_INT_ELT_BN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int_elt_bn_instance* inst =
      cnn_layer_carve_instance<int_elt_bn_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Must precede the allocation below, because cnn_blob_data_size reads the type, shape and
  // packing set here.
  const int32_t r = CNN_INT_ELT_BN_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  out->host_data = nullptr;
  out->gpu_half_data = nullptr;
  out->gpu_data =
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_data_size(out)), CNN_ALIGN, 0);
  if (out->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  // Converts nothing yet; it only reserves room, by the same test and sizes that
  // CNN_INT_ELT_BN_get_memsize added up. On a failure here or earlier, *priv is left unwritten.
  for (int32_t i = 0; i < 2; ++i) {
    if (!needs_scratch(layer->input_blobs[i], layout(layer))) continue;
    inst->scratch[i] = CNN_alloc_buffer(&alloc[2], scratch_bytes(layer, i), CNN_ALIGN, 0);
    if (inst->scratch[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_INT_ELT_BN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A temporary instance lets the shape step run before a real one exists. If the model has not
  // been created, its null pointer makes that step return a failure.
  int_elt_bn_instance inst{static_cast<int_elt_bn_model*>(layer->desc->model_priv), {}};
  const int32_t r = CNN_INT_ELT_BN_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // One device request covers the output and up to two scratch buffers, in the order
  // CNN_INT_ELT_BN_create takes them.
  uint64_t dev = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  for (int32_t i = 0; i < 2; ++i)
    if (needs_scratch(layer->input_blobs[i], layout(layer))) dev += scratch_bytes(layer, i);
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Shapes and types are not checked again here, so the inputs must still match those seen by the
// last shape step.
int32_t CNN_INT_ELT_BN_forward(void* priv, cnn_layer* layer) {
  int_elt_bn_instance* inst = static_cast<int_elt_bn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int_elt_bn_model* m = inst->model;
  // fl_out is not among the arguments; the shape step has already stored it in the output blob's
  // fl[0]. The struct is local, so its address is good only for the duration of the call.
  const int_elt_bn_launch_args a{static_cast<const float*>(m->params[0].gpu_data),
                                 static_cast<const float*>(m->params[1].gpu_data),
                                 static_cast<const float*>(m->params[2].gpu_data),
                                 m->fl_params,
                                 m->negative_expand,
                                 {inst->scratch[0], inst->scratch[1]}};
  return cnn_int_elt_bn_forward_cuda_int8_vec(&a, layer);
}

CNN_SHAPE_STEP_SLOT(INT_ELT_BN)

}  // extern "C"
