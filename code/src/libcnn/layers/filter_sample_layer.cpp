// FilterSample: whole channel planes moved through a stored channel table.
// Filter mode (tag 0) keeps the listed input channels in the listed order;
// up-sample mode (tag 1) places input channel k at output channel table[k]
// of a wider, cleared output; any other tag maps both sides through the
// table. fp32 or packed int8.
#include <cstddef>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/filter_sample_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct filter_sample_model {
  int32_t tag_filter_upsample;
  int32_t num_output;
  cnn_blob table;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t quanti_out;
  int32_t negative_expand;
  // Range of the stored entries, read from the host copy at model creation.
  int32_t table_min;
  int32_t table_max;
};

struct filter_sample_instance {
  filter_sample_model* model;
};

constexpr uint64_t kModelBytes = 256;
constexpr uint64_t kInstanceBytes = 128;
static_assert(sizeof(filter_sample_model) <= kModelBytes, "filter_sample_model");

// Loads the table and notes the range of its entries in the model that holds
// it.
int32_t load_table(cnn_blob* blob, const void* values) {
  filter_sample_model* m = reinterpret_cast<filter_sample_model*>(
      reinterpret_cast<char*>(blob) - offsetof(filter_sample_model, table));
  const int32_t count = cnn_blob_count(blob);
  const uint8_t* v = static_cast<const uint8_t*>(values);
  for (int32_t i = 0; i < count; ++i) {
    int32_t e;
    std::memcpy(&e, v + (size_t)i * 4, 4);
    if (i == 0 || e < m->table_min) m->table_min = e;
    if (i == 0 || e > m->table_max) m->table_max = e;
  }
  return cnn_blob_load_data(blob, values);
}

int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

}  // namespace

extern "C" {

int32_t CNN_FILTER_SAMPLE_parse_params(const char* hyperparams, const void* paramblobs,
                                       cnn_layer_desc* desc, filter_sample_model* m) {
  const char* t = hyperparams;
  m->num_output = 64;
  m->tag_filter_upsample = 1;
  m->negative_expand = 0;
  m->quanti_out = 0;
  if (CNN_BASE_read_int(t, "num_output", &m->num_output) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "tag_filter_upsample", &m->tag_filter_upsample) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->num_output < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  CNN_BASE_get_fl_params(t, &m->fl_layer_in, &m->fl_layer_out, nullptr);
  if (CNN_BASE_read_int(t, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "quanti_out", &m->quanti_out) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->table = cnn_blob{};
  if (paramblobs != nullptr) {
    const int32_t r =
        CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, &m->table, 1, CNN_DT_FLT32, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  return CNN_STATUS_OK;
}

// Every iterated channel has an entry, and every entry names a channel of
// the side it indexes.
int32_t CNN_FILTER_SAMPLE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  filter_sample_instance* inst = static_cast<filter_sample_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->type == CNN_DT_FLT16 || (in->type == CNN_DT_INT8 && in->vec_align != layout(layer)))
    return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const filter_sample_model* m = inst->model;
  const int32_t C =
      in->type == CNN_DT_INT8 && in->real_channels > 0 ? in->real_channels : in->shape[1];
  const int32_t O = m->num_output, tag = m->tag_filter_upsample;
  const int32_t M = tag == 1 ? C : O;
  int32_t bound = tag == 1 ? O : C;
  if (tag != 0 && tag != 1 && O < bound) bound = O;
  const int32_t len = cnn_blob_count(&m->table);
  if (M > 0 && (len < M || m->table_min < 0 || m->table_max >= bound))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = O;
  out->shape[2] = in->shape[2];
  out->shape[3] = in->shape[3];
  out->shape[4] = 1;
  out->type = in->type;
  out->format = in->format;
  out->pad = cnn_blob_pad{0, 0, 0};
  out->vec_align = layout(layer);
  if (in->type == CNN_DT_INT8) {
    out->fl_num = 1;
    out->fl[0] = in->fl[0];
    out->fl_end[0] = O;
    out->real_channels = O;
  }
  return CNN_STATUS_OK;
}

namespace {
struct filter_sample_record
    : cnn_defaults::Record<filter_sample_model, kModelBytes,
                           cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, filter_sample_model* m) {
    return CNN_FILTER_SAMPLE_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const filter_sample_model& m, const cnn_defaults::ModelArgs& /*a*/,
                       mem_tab* tab) {
    CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&m.table)), CNN_ALIGN, 1,
                         CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(filter_sample_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    int32_t r = cnn_alloc_blob_buffer(&m->table, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
    if (a.blobs != nullptr) {
      const cnn_blob_init_fn load[1] = {load_table};
      r = CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, &m->table, 1, CNN_DT_FLT32, load);
      if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    }
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(FILTER_SAMPLE, filter_sample_record)

int32_t CNN_FILTER_SAMPLE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  filter_sample_instance* inst =
      cnn_layer_carve_instance<filter_sample_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_FILTER_SAMPLE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_FILTER_SAMPLE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_layer_memsize_one_output<filter_sample_instance>(
      layer, tab, kInstanceBytes, CNN_FILTER_SAMPLE_compute_in_out_shape);
}

int32_t CNN_FILTER_SAMPLE_forward(void* priv, cnn_layer* layer) {
  filter_sample_instance* inst = static_cast<filter_sample_instance*>(priv);
  if (inst == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const filter_sample_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  // The scatter leaves unlisted output channels alone: they read as zero.
  if (m->tag_filter_upsample == 1) {
    const int32_t r = cnn_layer_clear(layer, out->gpu_data, (size_t)cnn_blob_data_size(out),
                                      "stream sync failed");
    if (r != CNN_STATUS_OK) return r;
  }
  const int32_t* table = static_cast<const int32_t*>(m->table.gpu_data);
  const int32_t n = in->shape[0], h = in->shape[2], w = in->shape[3];
  if (in->type == CNN_DT_FLT32) {
    const int32_t r = filter_sampel_fp32_launch(
        static_cast<const float*>(in->gpu_data), static_cast<float*>(out->gpu_data), table, n,
        in->shape[1], h, w, m->num_output, m->tag_filter_upsample, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_FILTER_SAMPLE_gpu error", r);
    return CNN_STATUS_OK;
  }
  const int32_t C = in->real_channels > 0 ? in->real_channels : in->shape[1];
  const int32_t r = filter_sampel_int8_tensorcore_launch(
      static_cast<const int8_t*>(in->gpu_data), static_cast<int8_t*>(out->gpu_data), table, n, C, h,
      w, m->num_output, m->tag_filter_upsample, stream, layout(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_FILTER_SAMPLE_gpu_int8 error", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(FILTER_SAMPLE)

}  // extern "C"
