// Reshape: input 0 under a new shape without moving data (the output is a
// view of input 0), except packed int8 input, which is unpacked into a float
// buffer of the layer's own because a plain view of packed channels is wrong.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// squeeze_dim selects how the list is read: at -1, zeros and missing axes fall back to input 0's
// sizes; at any other value the list alone describes the shape.
struct reshape_model {
  int32_t reshape_param[5];
  int32_t dim_count;
  int32_t squeeze_dim;
};

struct reshape_instance {
  reshape_model* model;
};

// Shared by the model record and the instance, in sizing as well as in creation.
constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(reshape_model) <= kRecordBytes, "reshape_model");

// Output 0 starts as input 0's whole record, so it refers to input 0's data.
void copy_input_record(cnn_layer* layer) {
  // The type, format and data pointers come along with the shape, so this must run before the
  // shape step, which then overwrites the shape.
  std::memcpy(&layer->output_blobs[0], layer->input_blobs[0], sizeof(cnn_blob));
}

}  // namespace

extern "C" {

int32_t CNN_RESHAPE_parse_params(const char* hyperparams, cnn_layer_desc* desc,
                                 reshape_model* m) {
  if (desc->input_num != 1 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The key-boundary rule: "squeeze_dim" is not "dim".
  if (CNN_BASE_find_param(hyperparams, "dim") == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Entries the list does not reach must be 0, because the shape step reads 0 as "take input 0's
  // size" for axes past the list.
  std::memset(m->reshape_param, 0, sizeof(m->reshape_param));
  const int32_t cap = desc->is_3d_net != 0 ? 5 : 4;
  m->dim_count = cnn_read_int_list(hyperparams, "dim", m->reshape_param, cap);
  int32_t inferred = 0;
  // Sizes are -1 (inferred), 0 (taken from the input) or positive, and the
  // given ones multiply within 32 bits, as the blob counts do.
  int64_t product = 1;
  // The product is tested after each factor, so it never exceeds 32 bits before the next
  // multiplication and the 64-bit value cannot overflow. Sizes 65536 and 65536 give 4294967296 and
  // are refused.
  for (int32_t i = 0; i < m->dim_count; ++i) {
    const int32_t v = m->reshape_param[i];
    inferred += v == -1 ? 1 : 0;
    if (v < -1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    if (v > 0) product *= v;
    if (product > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // Set before the read, so that text without the key keeps the plain mode.
  m->squeeze_dim = -1;
  if (CNN_BASE_read_int(hyperparams, "squeeze_dim", &m->squeeze_dim) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // One total can settle one unknown size, not two.
  if (inferred > 1) {
    CNN_LOG_STEP("CNN_RESHAPE_init_model: more than one (reshape_param == -1)",
                 CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

// Sizing, creation and the forward all come through here. Output 0 must already hold input 0's
// record, since for types other than int8 only the shape and ndims are written. A failure in the
// later checks leaves the shape partly rewritten.
int32_t CNN_RESHAPE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  reshape_instance* inst = static_cast<reshape_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr) {
    CNN_LOG_STEP("ld->input_blobs_num != 1", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const reshape_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // Int8 data is unzipped to floats by its fixed-point lengths: without one
  // the unzip has no kernel, refused with the instance as the forward would.
  if (in->type == CNN_DT_INT8 && in->fl_num < 1) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  cnn_blob* out = &layer->output_blobs[0];
  // Axes that neither mode writes stay 1, which keeps them neutral in a product of sizes.
  for (int i = 0; i < 5; ++i) out->shape[i] = 1;
  const int64_t total = cnn_blob_count(in);
  int64_t product = 1;
  int32_t inferred = -1;
  if (m->squeeze_dim == -1) {
    // ndims follows the length of the list, while the loop below follows input 0's own number of
    // axes.
    out->ndims = (int16_t)m->dim_count;
    int32_t minus = 0;
    // Axes past the list take input 0's sizes and enter the product.
    for (int32_t i = 0; i < in->ndims && i < 5; ++i) {
      int32_t v = m->reshape_param[i];
      if (v == -1) {
        inferred = i;
        ++minus;
        continue;
      }
      if (v == 0) v = in->shape[i];
      out->shape[i] = v;
      product *= v;
    }
    if (minus > 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // With input (2, 256, 6, 6) and the list 0, -1, 1, 1 the total is 18432 and the product 2, so
    // axis 1 becomes 9216. A zero product gives 0 rather than a division by zero.
    if (inferred >= 0) out->shape[inferred] = product == 0 ? 0 : (int32_t)(total / product);
  } else {
    // Here unlisted axes stay 1 instead of following input 0: the list -1, 5 on a (2, 5, 1, 1)
    // input has product 5, infers 2 and yields (2, 5, 1, 1) with ndims fixed at 4.
    for (int32_t i = 0; i < m->dim_count; ++i) {
      const int32_t v = m->reshape_param[i];
      if (v == -1) {
        inferred = i;
        continue;
      }
      if (v == 0) {
        CNN_LOG_STEP("reshape_param is 0 in squeeze_mode\n", CNN_STATUS_MODEL_ERR);
        return CNN_STATUS_MODEL_ERR;
      }
      out->shape[i] = v;
      product *= v;
    }
    if (inferred >= 0) out->shape[inferred] = product == 0 ? 0 : (int32_t)(total / product);
    out->ndims = 4;
  }
  // This also catches an inferred size that did not divide evenly: total 10 over product 4 gives
  // 2, which makes 8 elements, not 10. An empty list in plain mode fails on ndims.
  if (out->ndims < 1 || cnn_blob_count(out) != total) return CNN_STATUS_MODEL_ERR;
  if (in->type == CNN_DT_INT8) {
    out->type = CNN_DT_FLT32;
    out->format = CNN_FORMAT_NCHW;
    // The output is now plain float, so input 0's fixed-point lengths must not stay with it.
    // Everything from fl_num to the end of the record is zeroed, which makes the member order of
    // cnn_blob matter: a field moved behind fl_num would be wiped here too, on each forward as
    // well.
    const size_t from = offsetof(cnn_blob, fl_num);
    std::memset(reinterpret_cast<char*>(out) + from, 0, sizeof(cnn_blob) - from);
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(RESHAPE,
                 cnn_defaults::Parsed<reshape_model, kRecordBytes, CNN_RESHAPE_parse_params,
                                      cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc>)

int32_t CNN_RESHAPE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  reshape_instance* inst = cnn_layer_carve_instance<reshape_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The order is fixed: copy the record, set shape and type, then size the buffer. Copying later
  // would undo the new shape.
  copy_input_record(layer);
  const int32_t r = CNN_RESHAPE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // Other types get no memory: their output keeps the data pointers copied from input 0.
  if (layer->input_blobs[0]->type == CNN_DT_INT8) {
    cnn_blob* out = &layer->output_blobs[0];
    out->gpu_data =
        CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_size_by_type(out)), CNN_ALIGN, 0);
    // The copied record would otherwise still point at input 0's half data.
    out->gpu_half_data = nullptr;
    if (out->gpu_data == nullptr) {
      CNN_LOG_STEP("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_RESHAPE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // No instance exists at sizing time, so a temporary one on the stack carries the model to the
  // shape step.
  reshape_instance inst{static_cast<reshape_model*>(layer->desc->model_priv)};
  // The same copy and shape steps as in create, so both arrive at the same buffer size.
  copy_input_record(layer);
  const int32_t r = CNN_RESHAPE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kRecordBytes);
  // For other types tab[2] stays as cleared, matching create, which then takes nothing from
  // alloc[2].
  if (layer->input_blobs[0]->type == CNN_DT_INT8)
    CNN_BASE_set_mem_tab(&tab[2],
                         cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0])),
                         CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Only int8 input costs work on the device. For the rest the forward just recomputes the shape;
// the record is not copied again here.
int32_t CNN_RESHAPE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->type == CNN_DT_INT8) {
    // Read in the blob's own packing: the other one would overrun a vec4 blob.
    const int32_t packing = in->vec_align == CNN_VEC_ALIGN_4 || in->vec_align == CNN_VEC_ALIGN_32
                                ? in->vec_align
                                : CNN_BASE_get_vec_align(layer->desc->hw_type);
    const int32_t r = CNN_BASE_unzip_nchw_vec(
        in, static_cast<float*>(layer->output_blobs[0].gpu_data), cnn_layer_stream(layer),
        packing);
    // Whatever status the unzip returns, the caller gets CNN_STATUS_NOT_SUPPORT.
    if (r != CNN_STATUS_OK) {
      CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
  }
  return CNN_RESHAPE_compute_in_out_shape(priv, layer);
}

CNN_SHAPE_STEP_SLOT(RESHAPE)

}  // extern "C"
