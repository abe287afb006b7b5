// Permute / PermuteQuantize: any order of the four axes n, c, h, w, on fp32
// data or on int8 codes in the vec4 / vec32 layouts.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Reorders the four axes of a blob by describing input and output as strides and letting a device
// routine move the elements. The parser accepts only a true permutation, the shape step derives
// the output's dimensions from it, and compute_strides turns both shapes into element steps.
// create and get_memsize share the shape step, so the output storage matches the reported size.
// forward rebuilds the strides and picks the routine by data type and packing.
struct permute_model {
  int32_t order[5];
  int32_t fl_layer_out;
  int32_t has_fl;
};

// state carries the axis order and both sets of strides to the device routines. compute_strides
// fills it at create and again in every forward.
struct permute_instance {
  permute_model* model;
  permute_state state;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(permute_model) <= kRecordBytes, "permute_model");
static_assert(sizeof(permute_instance) <= kRecordBytes, "permute_instance");

int32_t lanes_of(const cnn_layer* layer) {
  // The output's type decides, so the shape step must have set it. Everything but int8 counts as
  // unpacked, with one value per position.
  if (layer->output_blobs[0].type != CNN_DT_INT8) return 1;
  return CNN_BASE_get_vec_align(layer->desc->hw_type) == CNN_VEC_ALIGN_32 ? 32 : 4;
}

// Strides count elements, not bytes, in the order n, c, h, w. With 3 channels of 4 x 5, L = 1
// gives 60, 20, 5, 1 and L = 4 gives 80, 80, 20, 4.
void strides_of(const cnn_blob* b, int32_t L, int32_t* s) {
  const int32_t c = b->shape[1], h = b->shape[2], w = b->shape[3];
  // In a packed layout L channel values sit together at each position, so the next column is L
  // elements away.
  s[3] = L;
  s[2] = w * L;
  // For L above 1 this is the step from one pack of L channels to the next, not between single
  // channels.
  s[1] = h * w * L;
  // Padding channels take up storage, so the image step uses the channel count rounded up to whole
  // packs: 3 becomes 4 for L = 4.
  s[0] = L == 1 ? c * h * w : (c + L - 1) / L * L * h * w;
}

}  // namespace

extern "C" {

int32_t CNN_PERMUTE_parse_params(const char* hyperparams, const void* /*paramblobs*/,
                                 cnn_layer_desc* desc, permute_model* m) {
  if (desc->input_num != 1 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The fixed-point length is optional: a failed lookup clears has_fl and parsing goes on.
  m->has_fl =
      CNN_BASE_get_fl_params(hyperparams, nullptr, &m->fl_layer_out, nullptr) == CNN_STATUS_OK
          ? 1
          : 0;
  if (CNN_BASE_find_param(hyperparams, "order") == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // A 3-D net has to list five entries, yet the loop below checks the first four, the ones the
  // shape step uses.
  const int32_t need = desc->is_3d_net != 0 ? 5 : 4;
  if (cnn_read_int_list(hyperparams, "order", m->order, need) < need) {
    CNN_LOG_STEP("permute_param must have 4 dim", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // The four axes, each exactly once: anything else reads outside the input.
  int32_t seen = 0;
  for (int32_t k = 0; k < 4; ++k) {
    // Checked before the shift, which would be undefined for a negative axis.
    if (m->order[k] < 0 || m->order[k] > 3) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // Each axis sets its own bit, so a repeat leaves a gap: 0, 2, 3, 1 gives 1 + 4 + 8 + 2 = 15,
    // while 0, 2, 2, 1 gives 7 and is refused.
    seen |= 1 << m->order[k];
  }
  if (seen != 0xf) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Sets the output's descriptor from the model and the input without touching data. create and
// get_memsize both depend on it before they size the output.
int32_t CNN_PERMUTE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  permute_instance* inst = static_cast<permute_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const permute_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // The int8 strides describe the layer's packing: refused with the
  // instance, as the forward would.
  if (in->type == CNN_DT_INT8 &&
      (in->format != CNN_FORMAT_NCHW_VEC ||
       in->vec_align != CNN_BASE_get_vec_align(layer->desc->hw_type))) {
    CNN_LOG_STEP("Not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->type = in->type;
  out->format = in->format;
  // Output axis k takes the size of input axis order[k]: 1 x 3 x 4 x 5 with order 0, 2, 3, 1
  // becomes 1 x 4 x 5 x 3.
  for (int32_t k = 0; k < 4; ++k) out->shape[k] = in->shape[m->order[k]];
  out->shape[4] = 1;
  if (in->type == CNN_DT_INT8) {
    out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
    out->fl_num = in->fl_num;
    std::memcpy(out->fl, in->fl, sizeof(out->fl));
    std::memcpy(out->fl_end, in->fl_end, sizeof(out->fl_end));
    // The copied channel ranges describe the input. The last one is moved to the new channel count
    // so that the ranges end where the output's channels do.
    if (out->fl_num > 0) out->fl_end[out->fl_num - 1] = out->shape[1];
    out->real_channels = out->shape[1];
  }
  if (m->has_fl == 1) {
    // The state built here holds an order and strides but no scale, so an output length that
    // differs from the input's is refused, not converted.
    if (in->fl[0] != m->fl_layer_out) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    out->fl_end[0] = out->shape[1];
    out->real_channels = out->shape[1];
    out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  }
  return CNN_STATUS_OK;
}

// Does no checks of its own. Callers must have validated the instance and run the shape step,
// because the output's type and shape are read here.
int32_t CNN_PERMUTE_compute_strides(void* priv, cnn_layer* layer) {
  permute_instance* inst = static_cast<permute_instance*>(priv);
  const int32_t L = lanes_of(layer);
  std::memcpy(inst->state.order, inst->model->order, sizeof(inst->state.order));
  strides_of(layer->input_blobs[0], L, inst->state.in_stride);
  strides_of(&layer->output_blobs[0], L, inst->state.out_stride);
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(PERMUTE,
                 cnn_defaults::Parsed<permute_model, kRecordBytes, CNN_PERMUTE_parse_params,
                                      cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc>)

int32_t CNN_PERMUTE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  permute_instance* inst = cnn_layer_carve_instance<permute_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_PERMUTE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // Follows the shape step because the output strides come from the shape it has just set.
  CNN_PERMUTE_compute_strides(inst, layer);
  for (int32_t j = 0; j < layer->output_blobs_num; ++j) {
    cnn_blob* out = &layer->output_blobs[j];
    // Each output's size is rounded up on its own, exactly as get_memsize adds them up. Rounding
    // the total instead could report less than is carved here.
    out->gpu_data =
        CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_data_size(out)), CNN_ALIGN, 0);
    out->gpu_half_data = nullptr;
    if (out->gpu_data == nullptr) {
      CNN_LOG_STEP("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_PERMUTE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A stack instance with just the model is enough for the shape step, and the strides are not
  // needed for sizing.
  permute_instance inst{};
  inst.model = static_cast<permute_model*>(layer->desc->model_priv);
  const int32_t r = CNN_PERMUTE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t dev = 0;
  for (int32_t j = 0; j < layer->output_blobs_num; ++j)
    dev += cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[j]));
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_PERMUTE_forward(void* priv, cnn_layer* layer) {
  permute_instance* inst = static_cast<permute_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Rebuilt on every run, so the strides follow the blobs' current shapes and not those seen at
  // create.
  CNN_PERMUTE_compute_strides(inst, layer);
  const cnn_blob* in = layer->input_blobs[0];
  int32_t r = CNN_STATUS_OK;
  // Both float types use the strides with L = 1. The routine gets the layer itself and can read
  // the element type from it.
  if (in->type == CNN_DT_FLT32 || in->type == CNN_DT_FLT16) {
    r = compute_permute_data_launch(layer, &inst->state);
  } else if (in->type == CNN_DT_INT8) {
    const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
    // The strides describe the layer's packing; another one would be misread.
    if (in->format != CNN_FORMAT_NCHW_VEC || in->vec_align != vec) {
      CNN_LOG_STEP("Not support", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
    // The same choice as in lanes_of, so the routine's pack size agrees with the L used for the
    // strides.
    r = vec == CNN_VEC_ALIGN_32 ? compute_permute_data_vec32_launch(layer, &inst->state)
                                : compute_permute_data_vec4_launch(layer, &inst->state);
  } else {
    // Any other data type counts as success, with nothing launched and the output data left as it
    // was.
    return CNN_STATUS_OK;
  }
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_permute_forward_cuda", r);
    return r;
  }
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(PERMUTE)

}  // extern "C"
