// ConvAtt: model and instance records, memory queries, and the shapes with
// the checks the decoding loop relies on (square maps, filters that fit the
// input and each other, buffers at their largest use).
#include "libcnn/layers/conv_att_layer.h"

#include <algorithm>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

namespace {

int32_t read_required(const char* text, const char* key, int32_t* v) {
  const int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

bool dims_are(const cnn_blob& b, int64_t n, int64_t c, int64_t h, int64_t w) {
  return (n < 0 || b.shape[0] == n) && (c < 0 || b.shape[1] == c) && (h < 0 || b.shape[2] == h) &&
         (w < 0 || b.shape[3] == w);
}

// What the model alone fixes: A = 4K projections, size-preserving k x k
// gate filters, square whole-map kernels, enough table and bias values.
bool model_fits(const conv_att_model* m) {
  const int64_t K = m->num_output, A = 4 * K, E = m->embed_input_dim, k = m->kernel_size;
  const cnn_blob* p = m->params;
  if (K < 1 || E < 1 || k < 1 || m->pad < 0 || 2 * m->pad + 1 != k) return false;
  const int64_t D = p[7].shape[1];
  if (D < 1) return false;
  return dims_are(p[0], A, -1, p[0].shape[3], -1) && dims_are(p[1], A, K, p[1].shape[3], -1) &&
         cnn_blob_count(&p[2]) >= A && cnn_blob_count(&p[3]) >= A &&
         dims_are(p[4], 4 * K, -1, k, k) && cnn_blob_count(&p[5]) >= 4 * K &&
         cnn_blob_count(&p[6]) >= E * D && dims_are(p[7], 4 * K, D, k, k) &&
         dims_are(p[8], 4 * K, K, k, k) && dims_are(p[11], E, K, p[11].shape[3], -1) &&
         cnn_blob_count(&p[12]) >= E;
}

int64_t up32(int64_t v) { return (v + 31) / 32 * 32; }

void set_count(cnn_blob* b, int64_t count) {
  b->ndims = 4;
  b->type = CNN_DT_FLT32;
  b->format = CNN_FORMAT_NCHW;
  b->shape[0] = (int32_t)count;
  b->shape[1] = b->shape[2] = b->shape[3] = b->shape[4] = 1;
}

void blob_bytes(const conv_att_instance* inst, const cnn_layer* layer, uint64_t* bytes) {
  const cnn_blob* all[6] = {&layer->output_blobs[0], &inst->projection,  &inst->work,
                            &inst->attention,        &inst->probability, &inst->embedding};
  for (int i = 0; i < 6; ++i) bytes[i] = cnn_layer_round128(cnn_blob_size_by_type(all[i]));
}

}  // namespace

conv_att_layout conv_att_layout_of(const conv_att_model* m, int64_t N, int64_t C, int64_t S) {
  const int64_t K = m->num_output, A = 4 * K, E = m->embed_input_dim, D = m->params[7].shape[1];
  conv_att_layout l{};
  l.t = K * S * S;
  l.h = 0;
  l.c = up32(l.t);
  l.h2 = l.c + up32(l.t);
  l.c2 = l.h2 + up32(l.t);
  l.scores = l.c2 + up32(l.t);
  l.context = l.scores + up32(N);
  l.ctx_gates = l.context + up32(C * S * S);
  l.emb_gates = l.ctx_gates + up32(4 * l.t);
  l.work = l.emb_gates + up32(4 * l.t);
  l.attention = std::max(std::max(up32(A) + N * A, N), std::max(4 * l.t, E));
  l.probability = std::max(E, 4 * l.t);
  l.embedding = D * S * S + D;
  l.projection = N * A;
  return l;
}

int32_t CNN_CONVATT_parse_conv_params(const char* text, conv_att_conv_record* rec) {
  CNN_BASE_read_int(text, "num_output", &rec->num_output);
  CNN_BASE_read_int(text, "kernel_size", &rec->kernel_size);
  CNN_BASE_read_int(text, "stride", &rec->stride);
  CNN_BASE_read_int(text, "pad", &rec->pad);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_parse_params(const char* text, const void* paramblobs, cnn_layer_desc* desc,
                                 conv_att_model* m) {
  if (text == nullptr || desc == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  for (conv_att_conv_record& rec : m->conv) CNN_CONVATT_parse_conv_params(text, &rec);
  struct key {
    const char* name;
    int32_t* field;
  };
  const key keys[] = {{"num_output", &m->num_output},
                      {"kernel_size", &m->kernel_size},
                      {"stride", &m->stride},
                      {"pad", &m->pad},
                      {"mode", &m->mode},
                      {"multi_task", &m->multi_task},
                      {"test_mode", &m->test_mode},
                      {"active_mode", &m->active_mode},
                      {"embed_mode", &m->embed_mode},
                      {"dis_mode", &m->dis_mode},
                      {"bos", &m->bos},
                      {"embed_input_dim", &m->embed_input_dim}};
  for (const key& k : keys) {
    const int32_t r = read_required(text, k.name, k.field);
    if (r != CNN_STATUS_OK) return r;
  }
  const int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, kConvAttBlobs,
                                        CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  m->embed_dim = m->params[7].shape[1];
  if (!model_fits(m)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_init_model(const char* hyperparams, const void* paramblobs,
                               cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (alloc == nullptr || model == nullptr || desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<conv_att_model>(alloc, kConvAttModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_CONVATT_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_parse_params", r);
  for (cnn_blob& b : m->params) {
    r = cnn_alloc_blob_buffer(&b, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  cnn_blob_init_fn load[kConvAttBlobs];
  for (auto& f : load) f = cnn_blob_load_data;
  r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, kConvAttBlobs, CNN_DT_FLT32,
                          load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                      cnn_layer_desc* desc, mem_tab* tab) {
  if (tab == nullptr || desc == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  conv_att_model m{};
  const int32_t r = CNN_CONVATT_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_parse_params", r);
  uint64_t device = 0;
  for (const cnn_blob& b : m.params) device += cnn_layer_round128(cnn_blob_data_size(&b));
  cnn_layer_record_tab(tab, kConvAttModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_compute_in_out_shape(conv_att_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const conv_att_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims <= 1 || layer->output_blobs_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const int64_t N = in->shape[0], C = in->shape[1], S = in->shape[2];
  const cnn_blob* p = m->params;
  // Square maps; the whole-map kernels of Ux, Us and Wo cover them and Ux, Wc
  // read C channels.
  if (in->ndims != 4 || N < 1 || C < 1 || S < 1 || in->shape[3] != S ||
      !dims_are(p[0], -1, C, S, S) || !dims_are(p[1], -1, -1, S, S) ||
      !dims_are(p[4], -1, C, -1, -1) || !dims_are(p[11], -1, -1, S, S))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const conv_att_layout l = conv_att_layout_of(m, N, C, S);
  if (l.work > INT32_MAX || l.attention > INT32_MAX || l.embedding > INT32_MAX ||
      l.projection > INT32_MAX || 10 * (int64_t)m->embed_input_dim * N > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob& out = layer->output_blobs[0];
  set_count(&out, N);
  out.shape[1] = 5;
  out.shape[2] = 2 * m->embed_input_dim;
  set_count(&inst->projection, l.projection);
  set_count(&inst->work, l.work);
  set_count(&inst->attention, l.attention);
  set_count(&inst->probability, l.probability);
  set_count(&inst->embedding, l.embedding);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_record<conv_att_instance>(alloc, kConvAttInstanceBytes);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = static_cast<conv_att_model*>(layer->desc->model_priv);
  int32_t r = CNN_CONVATT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_compute_in_out_shape", r);
  cnn_blob* both[2] = {&layer->output_blobs[0], &inst->probability};
  for (cnn_blob* b : both) {
    r = cnn_alloc_blob_buffer(b, &alloc[1], &alloc[2], CNN_ALIGN, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  cnn_blob* dev[4] = {&inst->projection, &inst->work, &inst->attention, &inst->embedding};
  for (cnn_blob* b : dev) {
    r = cnn_alloc_blob_buffer(b, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  blob_bytes(inst, layer, inst->capacity);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  conv_att_instance inst{};
  inst.model = static_cast<conv_att_model*>(layer->desc->model_priv);
  const int32_t r = CNN_CONVATT_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_compute_in_out_shape", r);
  uint64_t b[6];
  blob_bytes(&inst, layer, b);
  cnn_layer_record_tab(tab, kConvAttInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[1], b[0] + b[4], CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[2], b[0] + b[1] + b[2] + b[3] + b[4] + b[5], CNN_ALIGN, 1,
                       CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVATT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<conv_att_instance*>(priv);
  const int32_t r = CNN_CONVATT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_compute_in_out_shape", r);
  uint64_t b[6];
  blob_bytes(inst, layer, b);
  for (int i = 0; i < 6; ++i)
    if (b[i] > inst->capacity[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

namespace conv_att {

int32_t att_cnn_sgemm_cublas(cuda_handle* ctx, const float* x, const float* y, const float*,
                             float* z, int32_t type, int32_t n, int32_t k, int32_t m, int32_t) {
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const float one = 1.0f, zero = 0.0f;
  const qdev::cublasStatus_t s =
      qdev::cublasSgemm_v2(ctx->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N,
                           m, n, k, &one, y, m, x, k, &zero, z, m);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("cublassgemm failed", cnn_error_from_cublas((int32_t)s));
  return CNN_STATUS_OK;
}

}  // namespace conv_att
