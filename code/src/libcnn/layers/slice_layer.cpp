// Slice: one input cut along one axis into several outputs, at given points
// or into equal parts. Device-to-device copies; a packed int8 input is
// unzipped to floats first.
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

constexpr int32_t kMaxPoints = 16;

struct alignas(8) slice_model {
  int32_t axis;
  int32_t slice_point_count;
  int32_t slice_point[kMaxPoints];
};
static_assert(sizeof(slice_model) <= 128, "slice_model");

// The normalised axis lives here: instances of one model may see inputs of
// different dimension counts.
struct slice_instance {
  slice_model* model;
  int32_t outer;
  int32_t inner;
  void* unzip_buffer;
  int32_t axis;
};
static_assert(sizeof(slice_instance) <= 128, "slice_instance");

constexpr uint64_t kRecordBytes = 128;

bool vec_input(const cnn_blob* in) { return in->format == CNN_FORMAT_NCHW_VEC; }

}  // namespace

extern "C" {

int32_t CNN_SLICE_parse_params(const char* hyperparams, const void*, cnn_layer_desc* desc,
                               slice_model* model) {
  if (desc == nullptr || model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (desc->input_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  model->axis = 1;
  model->slice_point_count = 0;
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  const char* axis_key =
      CNN_BASE_find_param(hyperparams, "slice_dim") != nullptr ? "slice_dim" : "axis";
  if (CNN_BASE_read_int(hyperparams, axis_key, &model->axis) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  model->slice_point_count =
      cnn_read_int_list(hyperparams, "slice_point", model->slice_point, kMaxPoints);
  return CNN_STATUS_OK;
}

int32_t CNN_SLICE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  slice_instance* inst = static_cast<slice_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const slice_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t D = in->ndims;
  int32_t axis = m->axis < 0 ? m->axis + D : m->axis;
  if (axis < 0 || axis >= D || D > 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type == CNN_DT_FLT16) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  inst->axis = axis;
  inst->outer = cnn_blob_count_range(in, 0, axis);
  inst->inner = cnn_blob_count_range(in, axis + 1, D);
  const int32_t b = in->shape[axis];
  const int32_t outs = layer->output_blobs_num;
  if (outs < 1 || outs > CNN_MAX_OUTPUT_BLOBS || inst->outer < 0 || inst->inner < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int32_t part[CNN_MAX_OUTPUT_BLOBS];
  if (m->slice_point_count > 0) {
    if (outs != m->slice_point_count + 1 || outs > b) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    int32_t prev = 0;
    for (int32_t j = 0; j < m->slice_point_count; ++j) {
      const int32_t p = m->slice_point[j];
      if (p <= prev) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      part[j] = p - prev;
      prev = p;
    }
    // A last point at or past the end would leave an empty or negative part.
    if (prev >= b) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    part[outs - 1] = b - prev;
  } else {
    if (b % outs != 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    for (int32_t j = 0; j < outs; ++j) part[j] = b / outs;
  }
  int64_t total = 0;
  for (int32_t j = 0; j < outs; ++j) {
    cnn_blob* out = &layer->output_blobs[j];
    out->ndims = in->ndims;
    std::memcpy(out->shape, in->shape, sizeof(out->shape));
    out->shape[axis] = part[j];
    out->type = in->type;
    out->format = in->format;
    out->vec_align = in->vec_align;
    if (vec_input(in)) {
      out->type = CNN_DT_FLT32;
      out->format = CNN_FORMAT_NCHW;
    }
    total += cnn_blob_count(out);
  }
  if (total != cnn_blob_count(in)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(SLICE, cnn_defaults::Parsed<slice_model, kRecordBytes, CNN_SLICE_parse_params, 0,
                                             cnn_defaults::kSizeReadsText>)

int32_t CNN_SLICE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  slice_instance* inst = cnn_layer_carve_instance<slice_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_SLICE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t j = 0; j < layer->output_blobs_num; ++j) {
    r = cnn_alloc_blob_buffer(&layer->output_blobs[j], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_alloc_blob_buffer failed", r);
      return r;
    }
  }
  const cnn_blob* in = layer->input_blobs[0];
  if (vec_input(in)) {
    inst->unzip_buffer = CNN_alloc_buffer(
        &alloc[2], cnn_layer_round128(4ull * (uint64_t)cnn_blob_count(in)), CNN_ALIGN, 0);
    if (inst->unzip_buffer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_SLICE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  slice_instance inst{};
  inst.model = static_cast<slice_model*>(layer->desc->model_priv);
  const int32_t r = CNN_SLICE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t dev = 0;
  for (int32_t j = 0; j < layer->output_blobs_num; ++j)
    dev += cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[j]));
  const cnn_blob* in = layer->input_blobs[0];
  if (vec_input(in)) dev += cnn_layer_round128(4ull * (uint64_t)cnn_blob_count(in));
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_SLICE_forward(void* priv, cnn_layer* layer) {
  slice_instance* inst = static_cast<slice_instance*>(priv);
  if (inst == nullptr || layer == nullptr || layer->input_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  const char* src = static_cast<const char*>(in->gpu_data);
  int64_t e = cnn_blob_elem_size(in->type);
  if (vec_input(in)) {
    const int32_t r = CNN_BASE_unzip_nchw_vec(in, static_cast<float*>(inst->unzip_buffer),
                                              cnn_layer_stream(layer), in->vec_align);
    if (r != CNN_STATUS_OK) return r;
    src = static_cast<const char*>(inst->unzip_buffer);
    e = 4;
  }
  if (src == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int64_t F = inst->inner, R = inst->outer, C = in->shape[inst->axis];
  int64_t before = 0;
  for (int32_t j = 0; j < layer->output_blobs_num; ++j) {
    cnn_blob* out = &layer->output_blobs[j];
    const int64_t m = out->shape[inst->axis];
    char* dst = static_cast<char*>(out->gpu_data);
    if (dst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    // A single output is a whole copy: its data is its own, not the input's.
    for (int64_t k = 0; k < R; ++k) {
      const int32_t r = cnn_layer_copy(layer, dst + k * F * e * m, src + (k * C + before) * F * e,
                                       (size_t)(F * e * m));
      if (r != CNN_STATUS_OK) return r;
    }
    before += m;
  }
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(SLICE)

}  // extern "C"
