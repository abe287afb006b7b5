// ERNN: a one-direction LSTM over T steps of N sequences of H features, from
// the initial states given as inputs 1 (h0) and 2 (c0).
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/ernn_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

struct ernn_model {
  int32_t bias_x;
  int32_t bias_h;
  cnn_blob params[4];  // W, then b_x, U, b_h as present
  int32_t count;
};

struct ernn_instance {
  ernn_model* model;
  float* C_all;
  float* G_x;
  float* G_h;
  int64_t cell_cap;  // floats of C_all
  int64_t gate_cap;  // floats of G_x and of G_h
};

constexpr uint64_t kModelBytes = 640;
constexpr uint64_t kInstanceBytes = 128;
static_assert(sizeof(ernn_model) <= kModelBytes, "ernn_model");
static_assert(sizeof(ernn_instance) <= kInstanceBytes, "ernn_instance");

const cnn_blob* W_of(const ernn_model* m) { return &m->params[0]; }
const cnn_blob* bx_of(const ernn_model* m) { return m->bias_x == 1 ? &m->params[1] : nullptr; }
const cnn_blob* U_of(const ernn_model* m) { return &m->params[m->bias_x != 0 ? 2 : 1]; }
const cnn_blob* bh_of(const ernn_model* m) {
  return m->bias_h == 1 ? &m->params[m->bias_x != 0 ? 3 : 2] : nullptr;
}

struct dims {
  int64_t T, N, H;
};

dims dims_of(const cnn_blob* b) { return {b->shape[0], b->shape[1], b->shape[2]}; }

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// The gate buffers hold one step's 4H rows for every sequence, and at least
// 4H * T as the layer always carved them.
int64_t gate_floats(const dims& d) { return 4 * d.H * max64(d.N, d.T); }

int32_t parse(const char* text, const void* paramblobs, const cnn_layer_desc* desc, ernn_model* m,
              const cnn_blob_init_fn* load) {
  m->bias_x = 1;
  m->bias_h = 1;
  const char* first = CNN_BASE_find_param(text, "bias_term");
  if (first != nullptr) {
    if (CNN_BASE_read_int(first, "bias_term", &m->bias_x) != 1)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // The second entry, when present, is the recurrent bias.
    if (std::strlen(first) > 10 &&
        CNN_BASE_read_int(first + 10, "bias_term", &m->bias_h) == CNN_STATUS_MODEL_ERR)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // Other values would change the blob layout without selecting a bias.
  if ((m->bias_x != 0 && m->bias_x != 1) || (m->bias_h != 0 && m->bias_h != 1))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->count = m->bias_x + m->bias_h + 2;
  if (paramblobs == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, m->count,
                                        CNN_DT_FLT32, load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

// The parameters must fit the hidden width the input gives.
bool params_fit(const ernn_model* m, int64_t H) {
  if (cnn_blob_count(W_of(m)) != 4 * H * H || cnn_blob_count(U_of(m)) != 4 * H * H) return false;
  if (bx_of(m) != nullptr && cnn_blob_count(bx_of(m)) != 4 * H) return false;
  if (bh_of(m) != nullptr && cnn_blob_count(bh_of(m)) != 4 * H) return false;
  return true;
}

int32_t shape(ernn_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 3 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  const dims d = dims_of(in);
  if (in->ndims < 3 || d.T <= 0 || d.N <= 0 || d.H <= 0 || cnn_blob_count(in) != d.T * d.N * d.H)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i]->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  if (cnn_blob_count(layer->input_blobs[1]) != d.N * d.H ||
      cnn_blob_count(layer->input_blobs[2]) != d.N * d.H || !params_fit(inst->model, d.H))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->type = in->type;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_ERNN_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                            cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // No hyper-parameter item is an empty text: both biases.
  if (hyperparams == nullptr) hyperparams = "";
  ernn_model* m = cnn_layer_carve_record<ernn_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = parse(hyperparams, paramblobs, desc, m, nullptr);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < m->count; ++i) {
    r = cnn_alloc_blob_buffer(&m->params[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
  }
  const cnn_blob_init_fn load[4] = {cnn_blob_load_data, cnn_blob_load_data, cnn_blob_load_data,
                                    cnn_blob_load_data};
  r = parse(hyperparams, paramblobs, desc, m, load);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ERNN_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                   cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (hyperparams == nullptr) hyperparams = "";
  cnn_layer_clear_tabs(tab);
  ernn_model m{};
  const int32_t r = parse(hyperparams, paramblobs, desc, &m, nullptr);
  if (r != CNN_STATUS_OK) return r;
  uint64_t s = kModelBytes;
  for (int32_t i = 0; i < m.count; ++i) s += cnn_layer_round128(cnn_blob_data_size(&m.params[i]));
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[1], s, CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[2], s, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ERNN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  ernn_instance inst{};
  inst.model = static_cast<ernn_model*>(layer->desc->model_priv);
  const int32_t r = shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const dims d = dims_of(layer->input_blobs[0]);
  const uint64_t dev = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])) +
                       cnn_layer_round128(4 * (uint64_t)(d.T * d.N * d.H)) +
                       2 * cnn_layer_round128(4 * (uint64_t)gate_floats(d));
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ERNN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  ernn_instance* inst = cnn_layer_carve_instance<ernn_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
  const dims d = dims_of(layer->input_blobs[0]);
  inst->cell_cap = d.T * d.N * d.H;
  inst->gate_cap = gate_floats(d);
  inst->C_all = static_cast<float*>(
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(4 * (uint64_t)inst->cell_cap), CNN_ALIGN, 0));
  inst->G_x = static_cast<float*>(
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(4 * (uint64_t)inst->gate_cap), CNN_ALIGN, 0));
  inst->G_h = static_cast<float*>(
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(4 * (uint64_t)inst->gate_cap), CNN_ALIGN, 0));
  if (inst->C_all == nullptr || inst->G_x == nullptr || inst->G_h == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ERNN_reshape(void* priv, cnn_layer* layer) {
  ernn_instance* inst = static_cast<ernn_instance*>(priv);
  const int32_t r = shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // The buffers stay those carved at create.
  const dims d = dims_of(layer->input_blobs[0]);
  if (d.T * d.N * d.H > inst->cell_cap || 4 * d.H * d.N > inst->gate_cap ||
      cnn_blob_data_size(&layer->output_blobs[0]) > 4 * (uint64_t)inst->cell_cap)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_ERNN_forward(void* priv, cnn_layer* layer) {
  ernn_instance* inst = static_cast<ernn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs_num != 3 || layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const ernn_model* m = inst->model;
  const cnn_blob* x = layer->input_blobs[0];
  const dims d = dims_of(x);
  const cnn_blob* bx = bx_of(m);
  const cnn_blob* bh = bh_of(m);
  const int32_t r = CNN_ERNN_cuda(
      static_cast<const float*>(x->gpu_data),
      static_cast<const float*>(layer->input_blobs[2]->gpu_data),
      static_cast<const float*>(layer->input_blobs[1]->gpu_data),
      static_cast<float*>(layer->output_blobs[0].gpu_data),
      static_cast<const float*>(W_of(m)->gpu_data), static_cast<const float*>(U_of(m)->gpu_data),
      bx != nullptr ? static_cast<const float*>(bx->gpu_data) : nullptr,
      bh != nullptr ? static_cast<const float*>(bh->gpu_data) : nullptr, inst->C_all, inst->G_x,
      inst->G_h, m->bias_x, m->bias_h, (int32_t)d.N, (int32_t)d.T, (int32_t)d.H,
      cnn_layer_stream(layer), layer->cuda_handle->cublas_handle.cublas_handle);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ERNN_cuda", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
