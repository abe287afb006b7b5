// Concat: two or more inputs joined along one axis. Float data by strided
// copies; packed int8 data along the channels, each input rescaled to the
// output's fixed-point length, or unzipped to floats when the model asks
// for a float output.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/concat_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

struct concat_model {
  int32_t axis;
  int32_t has_fl;
  int32_t fl_layer_out;
  int32_t quanti_out;
  int32_t negative_expand;
};

struct concat_instance {
  concat_model* model;
  void* work_buffer;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(concat_model) <= kRecordBytes && sizeof(concat_instance) <= kRecordBytes,
              "concat records");

int32_t not_support() {
  CNN_LOG_STEP("format not support", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

bool any_int8(const cnn_layer* layer) {
  for (int32_t i = 0; i < layer->input_blobs_num; ++i)
    if (layer->input_blobs[i]->type == CNN_DT_INT8) return true;
  return false;
}

bool any_vec(const cnn_layer* layer) {
  for (int32_t i = 0; i < layer->input_blobs_num; ++i)
    if (layer->input_blobs[i]->format == CNN_FORMAT_NCHW_VEC) return true;
  return false;
}

// The roads the forward has: plain maps all of the output's float type, or
// packed maps joined on channels with an int8 input among them. Asked by
// instance sizing, creation and reshape (with the output's type set) and
// by the forward.
int32_t concat_limits(const concat_model* m, const cnn_layer* layer) {
  const int32_t L = any_vec(layer) ? CNN_FORMAT_NCHW_VEC
                                    : layer->input_blobs[layer->input_blobs_num - 1]->format;
  if (L == CNN_FORMAT_NCHW) {
    const int32_t t = layer->output_blobs[0].type;
    if (t != CNN_DT_FLT32 && t != CNN_DT_FLT16) return not_support();
    for (int32_t i = 0; i < layer->input_blobs_num; ++i)
      if (layer->input_blobs[i]->type != t) return not_support();
    return CNN_STATUS_OK;
  }
  if (L != CNN_FORMAT_NCHW_VEC || m->axis != 1) return not_support();
  // Without an int8 input no work buffer is carved.
  if (!any_int8(layer)) return not_support();
  return CNN_STATUS_OK;
}

// Bytes of the work buffer: a float or int8 copy of the largest input.
uint64_t work_bytes(const cnn_layer* layer) {
  uint64_t m = 0;
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const uint64_t s = cnn_blob_int8_size(layer->input_blobs[i], CNN_VEC_ALIGN_32);
    if (s > m) m = s;
  }
  return m > UINT64_MAX / 8 ? UINT64_MAX : cnn_layer_round128(4 * m);
}

int64_t product(const cnn_blob* b, int32_t first, int32_t last) {
  int64_t p = 1;
  for (int32_t i = first; i < last; ++i) p *= b->shape[i];
  return p;
}

int32_t copy_2d(cnn_layer* layer, char* dst, int64_t pitch, const void* src, int64_t row,
                int64_t rows) {
  if (src == nullptr || dst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const qdev::cudaError_t e =
      qdev::cudaMemcpy2DAsync(dst, (size_t)pitch, src, (size_t)row, (size_t)row, (size_t)rows,
                              qdev::cudaMemcpyDeviceToDevice, cnn_layer_stream(layer));
  if (e == qdev::cudaSuccess) return CNN_STATUS_OK;
  const int32_t r = cnn_error_from_cuda(e);
  CNN_LOG_STEP("cudaMemcpy2D failed", r);
  CNN_LOG_STEP("cnn_concat_copy_cuda", r);
  return r;
}

int32_t forward_float(cnn_layer* layer, int32_t axis) {
  cnn_blob* out = &layer->output_blobs[0];
  if (out->type != CNN_DT_FLT32 && out->type != CNN_DT_FLT16) return not_support();
  const bool half = out->type == CNN_DT_FLT16;
  const int64_t e = half ? 2 : 4;
  char* dst = static_cast<char*>(half ? out->gpu_half_data : out->gpu_data);
  const int64_t pitch = e * product(out, axis, out->ndims);
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    if (in->type != out->type) return not_support();
    const int64_t row = e * product(in, axis, in->ndims);
    const int32_t r = copy_2d(layer, dst, pitch, half ? in->gpu_half_data : in->gpu_data, row,
                              product(in, 0, axis));
    if (r != CNN_STATUS_OK) return r;
    dst += row;
  }
  return CNN_STATUS_OK;
}

int32_t forward_int8(const concat_instance* inst, cnn_layer* layer) {
  const concat_model* m = inst->model;
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  if (out->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = cnn_layer_clear(layer, out->gpu_data, (size_t)cnn_blob_data_size(out),
                              "cudaMemsetAsync failed");
  if (r != CNN_STATUS_OK) return r;
  const int32_t fl_out = out->fl[0];
  const int32_t hw = (int32_t)product(out, 2, out->ndims);
  int32_t offset = 0;
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    cnn_blob* in = layer->input_blobs[i];
    const void* src = in->gpu_data;
    int32_t fl_src = in->fl[0];
    const bool as_is = in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC &&
                       in->vec_align == vec && in->fl_num <= 1;
    if (!as_is) {
      if (in->format != CNN_FORMAT_NCHW && in->format != CNN_FORMAT_NCHW_VEC) return not_support();
      // The conversion lands in the work buffer; the producer's blob keeps
      // describing its own data.
      const int32_t packing = in->vec_align;
      r = CNN_BASE_Trim_int8_vec(in, inst->work_buffer, fl_out, stream, vec, m->negative_expand);
      in->vec_align = packing;
      if (r != CNN_STATUS_OK) return r;
      src = inst->work_buffer;
      fl_src = fl_out;
    }
    r = cnn_concat_copy_int8_cuda(src, out->gpu_data, 0, hw, in->shape[1], out->shape[1],
                                  in->shape[0], offset, fl_src, fl_out, stream, vec,
                                  m->negative_expand);
    if (r != CNN_STATUS_OK) return r;
    offset += in->shape[1];
  }
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

int32_t forward_int8_float_out(const concat_instance* inst, cnn_layer* layer) {
  cnn_blob* out = &layer->output_blobs[0];
  char* dst = static_cast<char*>(out->gpu_data);
  const int64_t pitch = 4 * product(out, 1, out->ndims);
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    const void* src = in->gpu_data;
    if (in->type == CNN_DT_INT8) {
      const int32_t r = CNN_BASE_unzip_nchw_vec(in, static_cast<float*>(inst->work_buffer),
                                                cnn_layer_stream(layer), in->vec_align);
      if (r != CNN_STATUS_OK) return r;
      src = inst->work_buffer;
    } else if (in->type != CNN_DT_FLT32) {
      return not_support();
    }
    const int64_t row = 4 * product(in, 1, in->ndims);
    const int32_t r = copy_2d(layer, dst, pitch, src, row, in->shape[0]);
    if (r != CNN_STATUS_OK) return r;
    dst += row;
  }
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_CONCAT_parse_params(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                concat_model* model) {
  if (desc == nullptr || model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (desc->input_num < 2 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  model->axis = 1;
  model->quanti_out = 1;
  model->negative_expand = 0;
  model->has_fl = 0;
  model->fl_layer_out = 0;
  const char* t = hyperparams;
  if (CNN_BASE_read_int(t, "axis", &model->axis) == CNN_STATUS_MODEL_ERR || model->axis < 0 ||
      model->axis > 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (CNN_BASE_read_int(t, "quanti_out", &model->quanti_out) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "negative_expand", &model->negative_expand) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const char* at = CNN_BASE_find_param(t, "fl_layer_out");
  if (at != nullptr && model->quanti_out != 0) {
    const char* p = cnn_scan_int(at + std::strlen("fl_layer_out") + 1, &model->fl_layer_out);
    if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // Further lengths, one behind each comma, up to one per input.
    for (int32_t k = 1; k < desc->input_num; ++k) {
      p = std::strchr(p, ',');
      if (p == nullptr) break;
      int32_t v;
      p = cnn_scan_int(p + 1, &v);
      if (p == nullptr) break;
      if (v < model->fl_layer_out) model->fl_layer_out = v;
    }
    model->has_fl = 1;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_CONCAT_compute_in_out_shape(void* priv, cnn_layer* layer) {
  concat_instance* inst = static_cast<concat_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const concat_model* m = inst->model;
  if (layer->input_blobs_num < 2 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < layer->input_blobs_num; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in0 = layer->input_blobs[0];
  const int32_t axis = m->axis;
  if (axis >= in0->ndims || in0->ndims > 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const bool flat0 = in0->ndims >= 4 && in0->shape[2] == 1 && in0->shape[3] == 1;
  int64_t sum = 0;
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    if (in->ndims != in0->ndims && !flat0) return CNN_STATUS_MODEL_ERR;
    if (axis >= in->ndims || in->ndims > 5) return CNN_STATUS_MODEL_ERR;
    for (int32_t j = 0; j < in->ndims; ++j)
      if (j != axis && in->shape[j] != in0->shape[j]) return CNN_STATUS_MODEL_ERR;
    sum += in->shape[axis];
  }
  if (sum > INT32_MAX) return CNN_STATUS_MODEL_ERR;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in0->ndims;
  std::memcpy(out->shape, in0->shape, sizeof(out->shape));
  out->shape[axis] = (int32_t)sum;
  out->type = in0->type;
  out->format = in0->format;
  if (any_int8(layer)) {
    if (m->quanti_out != 0) {
      out->type = CNN_DT_INT8;
      out->format = CNN_FORMAT_NCHW_VEC;
      out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
      out->fl_num = 1;
      // Without a length of its own the output keeps the inputs' codes.
      out->fl[0] = m->has_fl != 0 ? m->fl_layer_out
                                  : cnn_int8_inputs_fl(layer->input_blobs, layer->input_blobs_num);
      out->fl_end[0] = out->shape[1];
      out->real_channels = out->shape[1];
    } else {
      out->type = CNN_DT_FLT32;
      out->format = CNN_FORMAT_NCHW;
    }
  }
  return concat_limits(m, layer);
}

CNN_RECORD_SLOTS(CONCAT, cnn_defaults::Parsed<concat_model, kRecordBytes, CNN_CONCAT_parse_params,
                                              0, cnn_defaults::kSizeReadsText>)

int32_t CNN_CONCAT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  concat_instance* inst = cnn_layer_carve_instance<concat_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_CONCAT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  if (any_int8(layer)) {
    inst->work_buffer = CNN_alloc_buffer(&alloc[2], work_bytes(layer), CNN_ALIGN, 0);
    if (inst->work_buffer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  cnn_blob* out = &layer->output_blobs[0];
  r = cnn_alloc_blob_data(out, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer failed", r);
    return r;
  }
  // The carved block holds exactly the half data of an fp16 output.
  if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_CONCAT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  concat_instance inst{};
  inst.model = static_cast<concat_model*>(layer->desc->model_priv);
  const int32_t r = CNN_CONCAT_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  uint64_t dev = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  if (any_int8(layer)) dev += work_bytes(layer);
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_CONCAT_forward(void* priv, cnn_layer* layer) {
  concat_instance* inst = static_cast<concat_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 2)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t lim = concat_limits(inst->model, layer);
  if (lim != CNN_STATUS_OK) return lim;
  if (layer->input_blobs[layer->input_blobs_num - 1]->format == CNN_FORMAT_NCHW && !any_vec(layer))
    return forward_float(layer, inst->model->axis);
  return inst->model->quanti_out != 0 ? forward_int8(inst, layer)
                                      : forward_int8_float_out(inst, layer);
}

CNN_SHAPE_STEP_SLOT(CONCAT)

}  // extern "C"
