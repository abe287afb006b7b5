// TmpSimilarity: every pixel's channel vector scored by cosine against the
// stored supports of each class; per class the sum (mode 0) or the mean of
// its supports' scores, times the stored scale. The scores are the ones
// CosineSimilarity sums, so that any finite input gives its cosine.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/tmp_similarity_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

struct tmp_similarity_model {
  int32_t num_class;
  int32_t num_support;
  int32_t axis;
  int32_t mode;
  cnn_blob blobs[2];  // supports (num_support * num_class, C, h, w), scale
};

struct tmp_similarity_instance {
  tmp_similarity_model* model;
};

constexpr uint64_t kModelBytes = 768;
constexpr uint64_t kInstanceBytes = 384;
static_assert(sizeof(tmp_similarity_model) <= kModelBytes, "tmp_similarity_model");
static_assert(sizeof(tmp_similarity_instance) <= kInstanceBytes, "tmp_similarity_instance");

uint64_t blob_bytes(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_size_by_type(b)); }

int64_t count_from(const cnn_blob* b, int32_t first) {
  int64_t c = 1;
  for (int32_t i = first; i < b->ndims; ++i) c *= b->shape[i];
  return c;
}

int32_t carve(cnn_blob* b, cnn_allocator* device) {
  b->gpu_data = CNN_alloc_buffer(device, blob_bytes(b), CNN_ALIGN, 0);
  b->host_data = nullptr;
  b->gpu_half_data = nullptr;
  return b->gpu_data != nullptr ? CNN_STATUS_OK : CNN_STATUS_MEM_FAIL;
}

}  // namespace

extern "C" {

int32_t CNN_TMPSIMILARITY_parse_params(const char* hyperparams, const void* paramblobs,
                                       cnn_layer_desc* desc, tmp_similarity_model* m) {
  const char* t = hyperparams;
  int32_t r = CNN_BASE_read_int(t, "num_class", &m->num_class);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != 1 || m->num_class <= 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_BASE_read_int(t, "num_support", &m->num_support);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != 1 || m->num_support <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->axis = 1;
  m->mode = 0;
  if (CNN_BASE_read_int(t, "axis", &m->axis) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "mode", &m->mode) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (paramblobs == nullptr || CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->blobs, 2,
                                                   CNN_DT_FLT32, nullptr) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->blobs[0].ndims != 4 || cnn_blob_count(&m->blobs[1]) < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Only the channel axis is computed.
int32_t CNN_TMPSIMILARITY_compute_in_out_shape(void* priv, cnn_layer* layer) {
  tmp_similarity_instance* inst = static_cast<tmp_similarity_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const tmp_similarity_model* m = inst->model;
  const int32_t axis = m->axis < 0 ? m->axis + 4 : m->axis;
  if (axis != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const cnn_blob& s = m->blobs[0];
  if (in->shape[1] != s.shape[1] || count_from(in, axis) != count_from(&s, axis) ||
      (int64_t)m->num_class * m->num_support != s.shape[0])
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  cnn_blob_set_dense_nchw(out, in->shape[0], m->num_class, in->shape[2], in->shape[3]);
  return CNN_STATUS_OK;
}

namespace {
struct tmp_similarity_record
    : cnn_defaults::Record<tmp_similarity_model, kModelBytes, cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, tmp_similarity_model* m) {
    return CNN_TMPSIMILARITY_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const tmp_similarity_model& m, const cnn_defaults::ModelArgs& /*a*/,
                       mem_tab* tab) {
    CNN_BASE_set_mem_tab(&tab[2], blob_bytes(&m.blobs[0]) + blob_bytes(&m.blobs[1]), CNN_ALIGN, 1,
                         CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(tmp_similarity_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    if (carve(&m->blobs[0], &alloc[2]) != CNN_STATUS_OK ||
        carve(&m->blobs[1], &alloc[2]) != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("CNN_TMPSIMILARITY_alloc_blob_buffer: param_blob",
                                 CNN_STATUS_MEM_FAIL);
    const cnn_blob_init_fn load[2] = {cnn_blob_load_data, cnn_blob_load_data};
    const int32_t r =
        CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, m->blobs, 2, CNN_DT_FLT32, load);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(TMPSIMILARITY, tmp_similarity_record)

int32_t CNN_TMPSIMILARITY_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  tmp_similarity_instance* inst =
      cnn_layer_carve_instance<tmp_similarity_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_TMPSIMILARITY_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("CNN_TMPSIMILARITY_compute_in_out_shape error", r);
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_TMPSIMILARITY_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  tmp_similarity_instance inst{};
  inst.model = static_cast<tmp_similarity_model*>(layer->desc->model_priv);
  const int32_t r = CNN_TMPSIMILARITY_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_TMPSIMILARITY_forward(void* priv, cnn_layer* layer) {
  tmp_similarity_instance* inst = static_cast<tmp_similarity_instance*>(priv);
  if (inst == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const tmp_similarity_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob& s = m->blobs[0];
  const float f = m->mode == 0 ? 1.0f : 1.0f / (float)m->num_support;
  const int32_t r = cnn_tmp_similarity_forward_launch(
      static_cast<const float*>(in->gpu_data), static_cast<const float*>(s.gpu_data),
      static_cast<const float*>(m->blobs[1].gpu_data),
      static_cast<float*>(layer->output_blobs[0].gpu_data), in->shape[0], s.shape[1],
      s.shape[2] * s.shape[3], m->num_class, m->num_support, f, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(TMPSIMILARITY)

}  // extern "C"
