// ConvLSTM: an LSTM whose gates are convolutions, run over the frames of the
// batch axis (forward, and in reverse with its own recurrent weights when
// bidirectional). Output frame n: forward hidden state, then reverse.
#include "libcnn/layers/conv_lstm_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/conv_lstm_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr int32_t kBlobs = 13;
constexpr int32_t kStatePlanes = 28;

struct conv_lstm_model {
  int32_t bidirectional;
  int32_t num_output;
  int32_t kernel_size;
  int32_t pad;
  cnn_blob params[kBlobs];
};

struct conv_lstm_instance {
  conv_lstm_model* model;
  cnn_blob gates;
  cnn_blob x_gates;
  cnn_blob states;
  uint64_t out_cap;  // bytes carved for each, at create
  uint64_t gates_cap;
  uint64_t x_gates_cap;
  uint64_t states_cap;
};

constexpr uint64_t kModelBytes = 2048;
static_assert(sizeof(conv_lstm_model) <= kModelBytes, "conv_lstm_model");

int32_t parse(const char* text, const void* paramblobs, const cnn_layer_desc* desc,
              conv_lstm_model* m, const cnn_blob_init_fn* load) {
  const char* keys[4] = {"bidirectional", "num_output", "kernel_size", "pad"};
  int32_t* fields[4] = {&m->bidirectional, &m->num_output, &m->kernel_size, &m->pad};
  for (int i = 0; i < 4; ++i) {
    const int32_t r = CNN_BASE_read_int(text, keys[i], fields[i]);
    if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (r != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  if (paramblobs == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params, kBlobs,
                                        CNN_DT_FLT32, load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

bool shape_is(const cnn_blob& b, int32_t n, int32_t c, int32_t h, int32_t w) {
  return b.shape[0] == n && b.shape[1] == c && b.shape[2] == h && b.shape[3] == w;
}

// The recurrence keeps every map H x W: the kernels must preserve the size,
// and the filters must map C (input) or K (hidden) channels to the 4K gates.
bool model_fits(const conv_lstm_model* m, int32_t C) {
  const int32_t K = m->num_output, k = m->kernel_size, p = m->pad;
  if (K <= 0 || k <= 0 || p < 0 || 2 * p + 1 != k) return false;
  if (!shape_is(m->params[0], 4 * K, C, k, k)) return false;
  const int first = 5, last = m->bidirectional != 0 ? 7 : 5;
  for (int b = first; b <= last; b += 2) {
    const cnn_blob& f = m->params[b];
    if (!shape_is(f, 4 * K, K, 2 * p + 1, 2 * p + 1)) return false;
    if (cnn_blob_count(&m->params[b + 1]) != 4 * K) return false;
  }
  return true;
}

struct frame_dims {
  int32_t N, C, H, W, K;
  int64_t m() const { return (int64_t)K * H * W; }
};

frame_dims dims_of(const conv_lstm_model* m, const cnn_blob* in) {
  return {in->shape[0], in->shape[1], in->shape[2], in->shape[3], m->num_output};
}

int32_t compute_in_out_shape(conv_lstm_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims <= 1 || layer->output_blobs_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const frame_dims d = dims_of(inst->model, in);
  if (in->ndims != 4 || d.N <= 0 || d.C <= 0 || d.H <= 0 || d.W <= 0 ||
      !model_fits(inst->model, d.C))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob_set_nchw(&layer->output_blobs[0], d.N, 2 * d.K, d.H, d.W);
  cnn_blob_set_nchw(&inst->gates, 4 * d.K, 1, d.H, d.W);
  cnn_blob_set_nchw(&inst->x_gates, d.N, 4 * d.K, d.H, d.W);
  cnn_blob_set_nchw(&inst->states, kStatePlanes, d.K, d.H, d.W);
  return CNN_STATUS_OK;
}

uint64_t bytes(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_data_size(b)); }

float* f(void* p) { return static_cast<float*>(p); }

// One pass over frame j: recurrent convolution of hidden plane h into the
// shared gate output, gate sum, cell, then the new states into place and
// into the output channels at out_offset.
int32_t pass_step(const conv_lstm_instance* inst, cnn_layer* layer, const frame_dims& d, int32_t j,
                  int32_t plane, int32_t filter, float forget, int64_t out_offset) {
  const conv_lstm_model* md = inst->model;
  const int64_t m = d.m();
  float* st = f(inst->states.gpu_data);
  float* h = st + plane * m;
  float* c = h + m;
  float* hn = c + m;
  float* cn = hn + m;
  float* rec = st + 8 * m;
  const size_t plane_bytes = (size_t)m * sizeof(float);
  int32_t r = cnn_layer_clear(layer, hn, 2 * plane_bytes, "stream sync failed");
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob& wf = md->params[filter];
  r = convlstm_cnn_conv_cudnn(layer->cuda_handle, h, f(wf.gpu_data),
                              f(md->params[filter + 1].gpu_data), rec, 1, d.K, d.H, d.W, 1,
                              wf.shape[0], d.H, d.W, wf.shape[2], wf.shape[2], 1, 1, md->pad,
                              md->pad, 1, 1, 1);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("convlstm_cnn_conv_cudnn", r);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  r = conv_att_vector_add_launch((int32_t)(4 * m), f(inst->x_gates.gpu_data) + j * 4 * m, rec,
                                 nullptr, f(inst->gates.gpu_data), stream);
  if (r != CNN_STATUS_OK) return r;
  r = conv_lstm_unit_launch((int32_t)m, c, f(inst->gates.gpu_data), forget, cn, hn, stream);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_layer_copy(layer, h, hn, plane_bytes);
  if (r == CNN_STATUS_OK) r = cnn_layer_copy(layer, c, cn, plane_bytes);
  if (r == CNN_STATUS_OK)
    r = cnn_layer_copy(layer, f(layer->output_blobs[0].gpu_data) + out_offset, hn, plane_bytes);
  return r;
}

}  // namespace

extern "C" {

int32_t CNN_CONVLSTM_parse_params(const char* hyperparams, const void* paramblobs,
                                  cnn_layer_desc* desc, void* model) {
  return parse(hyperparams, paramblobs, desc, static_cast<conv_lstm_model*>(model), nullptr);
}

int32_t CNN_CONVLSTM_compute_in_out_shape(void* priv, cnn_layer* layer) {
  return compute_in_out_shape(static_cast<conv_lstm_instance*>(priv), layer);
}

int32_t CNN_CONVLSTM_init_model(const char* hyperparams, const void* paramblobs,
                                cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  conv_lstm_model* m = cnn_layer_carve_record<conv_lstm_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_CONVLSTM_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < kBlobs; ++i) {
    r = cnn_alloc_blob_buffer(&m->params[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  }
  // Blobs 10 to 12 take no values.
  cnn_blob_init_fn load[kBlobs] = {};
  for (int32_t i = 0; i < 10; ++i) load[i] = cnn_blob_load_data;
  r = parse(hyperparams, paramblobs, desc, m, load);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVLSTM_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                       cnn_layer_desc* desc, mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  conv_lstm_model m{};
  const int32_t r = CNN_CONVLSTM_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return r;
  uint64_t dev = 0;
  for (int32_t i = 0; i < kBlobs; ++i) dev += bytes(&m.params[i]);
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVLSTM_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  conv_lstm_instance inst{};
  inst.model = static_cast<conv_lstm_model*>(layer->desc->model_priv);
  const int32_t r = compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const uint64_t dev = bytes(&layer->output_blobs[0]) + bytes(&inst.gates) +
                       bytes(&inst.x_gates) + bytes(&inst.states);
  CNN_BASE_set_mem_tab(&tab[0], cnn_layer_round128(sizeof(conv_lstm_instance)), CNN_ALIGN, 1,
                       CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVLSTM_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  conv_lstm_instance* inst = static_cast<conv_lstm_instance*>(
      CNN_alloc_buffer(&alloc[0], cnn_layer_round128(sizeof(conv_lstm_instance)), CNN_ALIGN, 1));
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = static_cast<conv_lstm_model*>(layer->desc->model_priv);
  int32_t r = compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* carve[4] = {&layer->output_blobs[0], &inst->gates, &inst->x_gates, &inst->states};
  uint64_t* caps[4] = {&inst->out_cap, &inst->gates_cap, &inst->x_gates_cap, &inst->states_cap};
  for (int i = 0; i < 4; ++i) {
    r = cnn_alloc_blob_buffer(carve[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
    *caps[i] = bytes(carve[i]);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_CONVLSTM_reshape(void* priv, cnn_layer* layer) {
  conv_lstm_instance* inst = static_cast<conv_lstm_instance*>(priv);
  const int32_t r = compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // The buffers stay those carved at create.
  if (bytes(&layer->output_blobs[0]) > inst->out_cap || bytes(&inst->gates) > inst->gates_cap ||
      bytes(&inst->x_gates) > inst->x_gates_cap || bytes(&inst->states) > inst->states_cap)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_CONVLSTM_forward(void* priv, cnn_layer* layer) {
  conv_lstm_instance* inst = static_cast<conv_lstm_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const conv_lstm_model* md = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  if (in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
  const frame_dims d = dims_of(md, in);
  const int32_t k = md->kernel_size, p = md->pad;
  int32_t r = convlstm_cnn_conv_cudnn(layer->cuda_handle, f(in->gpu_data),
                                      f(md->params[0].gpu_data), nullptr,
                                      f(inst->x_gates.gpu_data), d.N, d.C, d.H, d.W, d.N, 4 * d.K,
                                      d.H, d.W, k, k, 1, 1, p, p, 1, 1, 0);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("convlstm_cnn_conv_cudnn", r);
  const int64_t m = d.m();
  r = cnn_layer_clear(layer, inst->states.gpu_data, (size_t)(8 * m) * sizeof(float),
                      "stream sync failed");
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < d.N; ++i) {
    r = pass_step(inst, layer, d, i, 0, 5, 1.0f, i * 2 * m);
    if (r != CNN_STATUS_OK) return r;
    if (md->bidirectional == 0) continue;
    // The reverse pass keeps its cell state through frame 0 as well.
    const int32_t j = d.N - 1 - i;
    r = pass_step(inst, layer, d, j, 4, 7, 1.0f, j * 2 * m + m);
    if (r != CNN_STATUS_OK) return r;
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
