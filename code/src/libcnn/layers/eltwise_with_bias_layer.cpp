// EltwiseWithBias / EltwiseWithBiasQuantize: two inputs of one shape
// combined per channel with stored weights and bias,
// out = A[k] * x0 + B[k] * x1 + C[k]; fp32, or int8 codes in the layer's
// packing into int8 at "fl_layer_out". Only the sum is computed: product and
// maximum are refused when the model is built.
#include <cstring>
#include <initializer_list>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_operation.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/eltwise_with_bias_layer_cuda.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// The three parameter blobs are addressed by position throughout. The fl_scale_a, fl_scale_b and
// fl_bias lengths matter only to the int8 path, since the fp32 launch receives the weights
// unscaled.
struct eltwise_with_bias_model {
  int32_t operation;
  cnn_blob params[3];  // A (scale of input 0), B (scale of input 1), C (bias)
  int32_t fl_scale_a;
  int32_t fl_scale_b;
  int32_t fl_bias;
  int32_t fl_layer_out;
  int32_t quanti_out;
  int32_t negative_expand;
  int32_t has_fl;  // fl_layer_out was read
};

struct eltwise_with_bias_instance {
  eltwise_with_bias_model* model;
};

constexpr uint64_t kModelBytes = 640;
constexpr uint64_t kInstanceBytes = 128;
static_assert(sizeof(eltwise_with_bias_model) <= kModelBytes, "eltwise_with_bias_model");

// The packing width that the layer's hardware type calls for. The shape step and the forward both
// compare the inputs with it.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

// Each blob is rounded on its own because finish allocates the three separately; rounding only
// their sum could come out too small.
uint64_t param_bytes(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_size_by_type(b)); }

// Elements per channel, from the third dimension on: 1 x 8 x 4 x 5 gives 20, and a two-dimensional
// blob gives 1.
int64_t spatial(const cnn_blob* b) {
  int64_t s = 1;
  for (int32_t i = 2; i < b->ndims; ++i) s *= b->shape[i];
  return s;
}

}  // namespace

extern "C" {

// Reads the options and describes the three parameter blobs without loading their values. desc and
// m are used without a null test, so the caller must supply both.
int32_t CNN_ELTWISE_WITH_BIAS_parse_params(const char* hyperparams, const void* paramblobs,
                                           cnn_layer_desc* desc, eltwise_with_bias_model* m) {
  if (desc->input_num < 2 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const char* t = hyperparams;
  m->negative_expand = 0;
  m->fl_layer_out = 0;
  m->quanti_out = 1;
  m->fl_scale_a = m->fl_scale_b = m->fl_bias = 0;
  m->has_fl = 1;
  if (CNN_BASE_get_fl_params(t, nullptr, &m->fl_layer_out, nullptr) != CNN_STATUS_OK) {
    // Cleared again so that a failed read leaves no stray length behind. The shape step then takes
    // the length from the inputs because has_fl is 0.
    m->fl_layer_out = 0;
    m->has_fl = 0;
  }
  // Without any text the defaults above stand, and the operation read that follows decides whether
  // the layer is accepted.
  if (t != nullptr &&
      (CNN_BASE_read_int(t, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR ||
       CNN_BASE_read_int(t, "quanti_out", &m->quanti_out) == CNN_STATUS_MODEL_ERR ||
       CNN_BASE_read_int(t, "fl_scale_a", &m->fl_scale_a) == CNN_STATUS_MODEL_ERR ||
       CNN_BASE_read_int(t, "fl_scale_b", &m->fl_scale_b) == CNN_STATUS_MODEL_ERR ||
       CNN_BASE_read_int(t, "fl_bias", &m->fl_bias) == CNN_STATUS_MODEL_ERR))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (cnn_layer_read_operation(t, &m->operation) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Nothing computes the product or the maximum with the weights.
  if (m->operation != CNN_OP_SUM) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The null loader means that only the blobs' descriptions are set up here. needs measures them
  // from these, and finish repeats the call with loaders once buffers exist.
  if (CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, 3, CNN_DT_FLT32, nullptr) !=
      CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Checks the inputs against each other, against the kernels and against the weights, and writes to
// the output only when all of that holds.
int32_t CNN_ELTWISE_WITH_BIAS_compute_in_out_shape(void* priv, cnn_layer* layer) {
  eltwise_with_bias_instance* inst = static_cast<eltwise_with_bias_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 2 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < layer->input_blobs_num; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* a = layer->input_blobs[0];
  for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    if (a->type != b->type || a->ndims != b->ndims) return CNN_STATUS_MODEL_ERR;
    for (int32_t d = 0; d < a->ndims && d < 5; ++d)
      if (a->shape[d] != b->shape[d]) return CNN_STATUS_MODEL_ERR;
  }
  const eltwise_with_bias_model* m = inst->model;
  // Only fp32 and int8 have kernels, and the int8 kernels write int8 codes.
  if (a->type != CNN_DT_FLT32 && a->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  if (a->type == CNN_DT_INT8 && m->quanti_out != 1) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The int8 kernels read both inputs in the layer's packing.
  if (a->type == CNN_DT_INT8)
    for (int32_t i = 0; i < 2; ++i) {
      const cnn_blob* x = layer->input_blobs[i];
      if (x->format != CNN_FORMAT_NCHW_VEC || x->vec_align != layout(layer))
        return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
    }
  // The weights apply per channel, so A, B and C each need at least c values. With 64 channels a
  // bias of 32 values is refused, while a longer blob is accepted.
  const int32_t c = a->ndims > 1 ? a->shape[1] : 1;
  for (const cnn_blob& p : m->params)
    if (cnn_blob_count(&p) < c) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = a->ndims;
  std::memcpy(out->shape, a->shape, sizeof(out->shape));
  out->type = a->type;
  out->format = a->format;
  if (a->type == CNN_DT_INT8) {
    out->format = CNN_FORMAT_NCHW_VEC;
    out->vec_align = layout(layer);
    // A single length holds for all channels, so fl_end[0] is the channel count.
    out->fl_num = 1;
    // Without a length of its own the output keeps the inputs' codes.
    out->fl[0] = m->has_fl != 0 ? m->fl_layer_out
                                : cnn_int8_inputs_fl(layer->input_blobs, layer->input_blobs_num);
    out->fl_end[0] = c;
    out->real_channels = c;
  }
  return CNN_STATUS_OK;
}

namespace {
// The layer's own part of building a model: needs and finish must agree on the device memory of
// the three parameter blobs.
struct eltwise_with_bias_record
    : cnn_defaults::Record<eltwise_with_bias_model, kModelBytes, cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, eltwise_with_bias_model* m) {
    return CNN_ELTWISE_WITH_BIAS_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const eltwise_with_bias_model& m, const cnn_defaults::ModelArgs& /*a*/,
                       mem_tab* tab) {
    uint64_t dev = 0;
    // Ten channels make 40 bytes of fp32 for each blob, rounded to 128, so the three need 384
    // bytes.
    for (const cnn_blob& p : m.params) dev += param_bytes(&p);
    CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  // Works in two passes: first every parameter blob gets its device buffer, then the blobs are
  // initialised again with loaders that fill them. The order cannot be swapped, as the loaders
  // need a destination.
  static int32_t finish(eltwise_with_bias_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    for (cnn_blob& p : m->params)
      if (cnn_alloc_blob_buffer(&p, nullptr, &alloc[2], 0, CNN_ALIGN) != CNN_STATUS_OK)
        return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
    // One loader for each of A, B and C, in the order of params.
    const cnn_blob_init_fn load[3] = {cnn_blob_load_data, cnn_blob_load_data, cnn_blob_load_data};
    const int32_t r =
        CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, m->params, 3, CNN_DT_FLT32, load);
    return r == CNN_STATUS_OK ? r : CNN_LAYER_FAIL(r);
  }
};
}  // namespace

CNN_RECORD_SLOTS(ELTWISE_WITH_BIAS, eltwise_with_bias_record)

CNN_OUTPUT_SLOTS(ELTWISE_WITH_BIAS, eltwise_with_bias_instance, kInstanceBytes,
                 cnn_layer_output_bytes)

int32_t CNN_ELTWISE_WITH_BIAS_forward(void* priv, cnn_layer* layer) {
  eltwise_with_bias_instance* inst = static_cast<eltwise_with_bias_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The shape step must have run already: the output's buffer and, for int8, its fixed-point
  // length are taken from the blob as it stands.
  const eltwise_with_bias_model* m = inst->model;
  const cnn_blob* x0 = layer->input_blobs[0];
  const cnn_blob* x1 = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t n = x0->shape[0], c = x0->ndims > 1 ? x0->shape[1] : 1;
  const int32_t hw = (int32_t)spatial(x0);
  const float* A = static_cast<const float*>(m->params[0].gpu_data);
  const float* B = static_cast<const float*>(m->params[1].gpu_data);
  const float* C = static_cast<const float*>(m->params[2].gpu_data);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  int32_t r;
  // Real values need no scale factors, and the output keeps the type and format given by the shape
  // step.
  if (x0->type == CNN_DT_FLT32) {
    r = EltwiseWithBiasLayerForward_sum_launch(m->operation, n, c, hw, 1,
                                               static_cast<const float*>(x0->gpu_data),
                                               static_cast<const float*>(x1->gpu_data), A, B, C,
                                               static_cast<float*>(out->gpu_data), stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("EltwiseWithBiasLayerForward_sum_launch", r);
    return CNN_STATUS_OK;
  }
  const int32_t vec = layout(layer);
  // The kernels read both inputs in the layer's packing.
  for (const cnn_blob* x : {x0, x1})
    if (x->type != CNN_DT_INT8 || x->format != CNN_FORMAT_NCHW_VEC || x->vec_align != vec)
      return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // Undoes the weight's length and the input's together. With fl_scale_a 6 and input length 4 the
  // factor is 2^-10: a stored weight of 96 (1.5) times code 32 (2.0) is 3072, which scales to 3.0.
  const float sa = cnn_pow2f(-(m->fl_scale_a + x0->fl[0]));
  const float sb = cnn_pow2f(-(m->fl_scale_b + x1->fl[0]));
  // The bias is not multiplied by an input, so only its own length is removed: a stored 8 with
  // fl_bias 4 is 0.5.
  const float sc = cnn_pow2f(-m->fl_bias);
  // Takes the real-valued sum back to output codes. The 3.0 and 0.5 above, with nothing from the
  // second input, make 3.5, which at output length 3 is code 28.
  const float so = cnn_pow2f(out->fl[0]);
  const int8_t* q0 = static_cast<const int8_t*>(x0->gpu_data);
  const int8_t* q1 = static_cast<const int8_t*>(x1->gpu_data);
  int8_t* y = static_cast<int8_t*>(out->gpu_data);
  // Both launchers take the same arguments and differ in the packing they read and write. Any
  // width other than 32 goes to the NC4HW4 one, so a new packing would need its own branch here.
  if (vec == CNN_VEC_ALIGN_32) {
    r = EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
        m->operation, n, c, hw, 1, q0, q1, A, B, C, y, sa, sb, sc, so, m->negative_expand, stream);
  } else {
    r = EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
        m->operation, n, c, hw, 1, q0, q1, A, B, C, y, sa, sb, sc, so, m->negative_expand, stream);
  }
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("EltwiseWithBiasLayerForward_int8_sum", r);
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(ELTWISE_WITH_BIAS)

}  // extern "C"
