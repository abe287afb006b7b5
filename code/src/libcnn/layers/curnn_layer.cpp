// Curnn: a stacked (1 or 2 layers), optionally bidirectional LSTM without
// biases over a sequence-major input (T, B, I), in one dnn-library call.
// Output (T, B, D * Hd): the top layer's hidden states, forward first.
#include "libcnn/layers/curnn_layer.h"

#include <cstring>
#include <vector>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

namespace {

// Runs a one- or two-layer LSTM inference through cuDNN, from hyper-parameter text to output blob.
// Model creation parses the text twice, first for settings and blob shapes, then, once device
// buffers exist, with loaders that fill them. The size queries count the same buffers that the
// creating functions allocate, so a change to one side needs the same change on the other.
// Instance creation describes the network to the library, checks the weight layout and records the
// largest T and B; reshape tests against these, and forward sets the descriptors again before it
// runs.
constexpr uint64_t kModelBytes = 384;
constexpr int32_t kMaxLayers = 2;
// Work-space room when no context can size it exactly.
constexpr uint64_t kWorkRoom = 4718592 + 28753920;
static_assert(sizeof(curnn_model) <= kModelBytes, "curnn_model");

// Serves both the shape pass (load null) and the load pass of init_model. The integers are read
// first because num_layers tells CNN_BASE_init_blobs how many blobs to take. The load pass works
// on the same record, whose params already carry their device buffers.
int32_t parse(const char* text, const void* paramblobs, const cnn_layer_desc* desc, curnn_model* m,
              const cnn_blob_init_fn* load) {
  const char* keys[5] = {"bidirectional", "dropout", "hidden_states", "mode", "num_layers"};
  int32_t* fields[5] = {&m->bidirectional, &m->dropout, &m->hidden_states, &m->mode,
                        &m->num_layers};
  for (int i = 0; i < 5; ++i) {
    // A result of 0 becomes a null-pointer status and any other result but 1 a model error, so all
    // five keys must be readable; none has a default.
    const int32_t r = CNN_BASE_read_int(text, keys[i], fields[i]);
    if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (r != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // The record holds two weight blobs. Gate rows (4 per state, 2 directions)
  // are counted in 32 bits.
  if (m->num_layers < 1 || m->num_layers > kMaxLayers || m->hidden_states <= 0 ||
      m->hidden_states > INT32_MAX / 8 ||
      m->dropout < 0 || m->dropout > 1 || paramblobs == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->params,
                                        m->num_layers, CNN_DT_FLT32, load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

// Any nonzero bidirectional value means two directions; curnn_describe and curnn_check_layout
// apply the same test and must stay in step with it.
int32_t D_of(const curnn_model* m) { return m->bidirectional != 0 ? 2 : 1; }

struct seq_dims {
  int32_t T, B, I;
};

seq_dims dims_of(const cnn_blob* in) { return {in->shape[0], in->shape[1], in->shape[2]}; }

// Bytes of one state tensor, the (D * layers, B, hidden_states) floats that curnn_describe gives
// to the state descriptors. The leading cast makes the whole product 64-bit. Two directions, one
// layer, B = 4 and 256 states take 2 * 1 * 4 * 256 * 4 = 8192 bytes.
uint64_t state_bytes(const curnn_model* m, int32_t B) {
  return (uint64_t)D_of(m) * m->num_layers * B * m->hidden_states * sizeof(float);
}

int32_t compute_in_out_shape(curnn_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims <= 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const seq_dims d = dims_of(in);
  const int32_t I = in->ndims >= 3 ? d.I : 1;
  // The element count must equal T * B * I, which turns away a further dimension larger than 1:
  // (10, 4, 8, 2) has 640 elements against 320. A 2-D input passes with I = 1.
  if (d.T <= 0 || d.B <= 0 || I <= 0 || cnn_blob_count(in) != (int64_t)d.T * d.B * I)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 3;
  out->shape[0] = d.T;
  out->shape[1] = d.B;
  out->shape[2] = D_of(inst->model) * inst->model->hidden_states;
  out->shape[3] = 1;
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}

int32_t input_size(const cnn_blob* in) { return in->ndims >= 3 ? in->shape[2] : 1; }

// The weight blobs' device data as one weight space: blob 1 counts only
// where it lies directly behind blob 0.
uint64_t weight_data_bytes(const curnn_model* m) {
  uint64_t n = cnn_blob_data_size(&m->params[0]);
  // The library gets only blob 0's address and reads on from there, so a second blob elsewhere
  // would not be reached. With 1000 bytes in blob 0, blob 1 counts only at offset 1000; at offset
  // 1024 the result stays 1000.
  if (m->num_layers == 2 &&
      static_cast<const char*>(m->params[1].gpu_data) ==
          static_cast<const char*>(m->params[0].gpu_data) + n)
    n += cnn_blob_data_size(&m->params[1]);
  return n;
}

}  // namespace

extern "C" {

int32_t CNN_CURNN_parse_params(const char* hyperparams, const void* paramblobs,
                               cnn_layer_desc* desc, void* model) {
  return parse(hyperparams, paramblobs, desc, static_cast<curnn_model*>(model), nullptr);
}

int32_t CNN_CURNN_compute_in_out_shape(void* priv, cnn_layer* layer) {
  return compute_in_out_shape(static_cast<curnn_instance*>(priv), layer);
}

// The first parse yields the blob shapes, from which the buffers are sized; the second fills those
// buffers. *model is written last, so a failed call leaves the caller's pointer as it was.
int32_t CNN_CURNN_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                             cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  curnn_model* m = cnn_layer_carve_record<curnn_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_CURNN_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return r;
  // Blob order matters here, because weight_data_bytes looks for blob 1 directly behind blob 0.
  for (int32_t i = 0; i < m->num_layers; ++i) {
    r = cnn_alloc_blob_buffer(&m->params[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  }
  const cnn_blob_init_fn load[kMaxLayers] = {cnn_blob_load_data, cnn_blob_load_data};
  r = parse(hyperparams, paramblobs, desc, m, load);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_CURNN_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                    cnn_layer_desc* desc, mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  curnn_model m{};
  const int32_t r = CNN_CURNN_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return r;
  uint64_t dev = 0;
  for (int32_t i = 0; i < m.num_layers; ++i)
    dev += cnn_layer_round128(cnn_blob_data_size(&m.params[i]));
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Adds the device buffers that setup_rnn takes: two state tensors, B 32-bit lengths and the work
// space. The caller must have set the model and checked the input shape, as neither is tested
// here. With a context, the call also rewrites that context's RNN descriptors.
int32_t CNN_CURNN_add_state_memsize(curnn_instance* inst, cnn_layer* layer, uint64_t* dev) {
  const seq_dims d = dims_of(layer->input_blobs[0]);
  *dev +=
      2 * cnn_layer_round128(state_bytes(inst->model, d.B)) + cnn_layer_round128((uint64_t)d.B * 4);
  uint64_t work = kWorkRoom;
  if (layer->cuda_handle != nullptr) {
    std::vector<int32_t> lengths((size_t)d.B, d.T);
    uint64_t wsize = 0;
    int32_t r = curnn_describe(layer->cuda_handle, inst->model, d.T, d.B,
                               input_size(layer->input_blobs[0]), lengths.data(), &wsize);
    if (r == CNN_STATUS_OK) r = curnn_work_size(layer->cuda_handle, &work);
    if (r != CNN_STATUS_OK) return r;
  }
  *dev += cnn_layer_round128(work);
  return CNN_STATUS_OK;
}

int32_t CNN_CURNN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  curnn_instance inst{};
  inst.model = static_cast<curnn_model*>(layer->desc->model_priv);
  int32_t r = compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[0];
  uint64_t dev = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  // An input that already has device memory is used in place. Create makes the same test, so this
  // buffer is requested only when create would take it.
  if (in->gpu_data == nullptr) dev += cnn_layer_round128(cnn_blob_data_size(in));
  r = CNN_CURNN_add_state_memsize(&inst, layer, &dev);
  if (r != CNN_STATUS_OK) return r;
  const uint64_t host =
      cnn_layer_round128(sizeof(curnn_instance)) + cnn_layer_round128((uint64_t)dims_of(in).B * 4);
  cnn_layer_record_tab(tab, host);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Carves the run-time buffers, uploads the lengths and holds the model's weights against what the
// library expects. The order matters: the layout check and the work-size query both read the
// descriptors set by curnn_describe, and the weight size is tested before any offsets are
// compared.
int32_t CNN_CURNN_setup_rnn(cnn_layer* layer, cnn_allocator* alloc, curnn_instance* inst) {
  const curnn_model* m = inst->model;
  const seq_dims d = dims_of(layer->input_blobs[0]);
  const uint64_t b = state_bytes(m, d.B);
  inst->hx = static_cast<float*>(CNN_alloc_buffer(&alloc[2], cnn_layer_round128(b), CNN_ALIGN, 0));
  inst->cx = static_cast<float*>(CNN_alloc_buffer(&alloc[2], cnn_layer_round128(b), CNN_ALIGN, 0));
  inst->dev_lengths = static_cast<int32_t*>(
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128((uint64_t)d.B * 4), CNN_ALIGN, 0));
  inst->lengths = static_cast<int32_t*>(
      CNN_alloc_buffer(&alloc[0], cnn_layer_round128((uint64_t)d.B * 4), CNN_ALIGN, 0));
  if (inst->hx == nullptr || inst->cx == nullptr || inst->dev_lengths == nullptr ||
      inst->lengths == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer for gpu blob data failed", CNN_STATUS_MEM_FAIL);
  for (int32_t i = 0; i < d.B; ++i) inst->lengths[i] = d.T;
  qdev::cudaError_t e = qdev::cudaMemcpy(inst->dev_lengths, inst->lengths, (size_t)d.B * 4,
                                         qdev::cudaMemcpyHostToDevice);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("default stream copy failed", cnn_error_from_cuda(e));
  const int32_t I = input_size(layer->input_blobs[0]);
  int32_t r = curnn_describe(layer->cuda_handle, m, d.T, d.B, I, inst->lengths, &inst->weight_size);
  if (r != CNN_STATUS_OK) return r;
  // The model must hold the whole weight space, in the layout the library reads.
  if (weight_data_bytes(m) < inst->weight_size) {
    CNN_LOG_MSG("Curnn weights smaller than the weight space");
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  r = curnn_check_layout(layer->cuda_handle, m, I, m->params[0].gpu_data, inst->weight_size);
  if (r != CNN_STATUS_OK) return r;
  r = curnn_work_size(layer->cuda_handle, &inst->work_size);
  if (r != CNN_STATUS_OK) return r;
  // A reported size of 0 takes no buffer and is not an error.
  if (inst->work_size > 0) {
    inst->work = CNN_alloc_buffer(&alloc[2], cnn_layer_round128(inst->work_size), CNN_ALIGN, 0);
    if (inst->work == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer for gpu blob data failed", CNN_STATUS_MEM_FAIL);
  }
  inst->cap_T = d.T;
  inst->cap_B = d.B;
  return CNN_STATUS_OK;
}

// Needs a context, unlike get_memsize, because setup_rnn queries the library. The shapes are
// computed first, since the output buffer is sized from them; *priv is written only on success.
int32_t CNN_CURNN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  curnn_instance* inst = static_cast<curnn_instance*>(
      CNN_alloc_buffer(&alloc[0], cnn_layer_round128(sizeof(curnn_instance)), CNN_ALIGN, 1));
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = static_cast<curnn_model*>(layer->desc->model_priv);
  int32_t r = compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* in = layer->input_blobs[0];
  if (in->gpu_data == nullptr) {
    in->gpu_data =
        CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_data_size(in)), CNN_ALIGN, 0);
    if (in->gpu_data == nullptr)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  }
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  r = CNN_CURNN_setup_rnn(layer, alloc, inst);
  if (r != CNN_STATUS_OK) return r;
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_CURNN_reshape(void* priv, cnn_layer* layer) {
  curnn_instance* inst = static_cast<curnn_instance*>(priv);
  const int32_t r = compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // The states, lengths and work space stay those carved at create.
  const seq_dims d = dims_of(layer->input_blobs[0]);
  // T and B are bounded separately, not as a product. After creation with T = 100 and B = 8, (60,
  // 8) passes but (40, 16) is refused although it has fewer cells, 640 against 800, because states
  // and lengths grow with B alone.
  if (d.T > inst->cap_T || d.B > inst->cap_B) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Uploads host input if there is any, sets lengths and descriptors for the current shape, zeroes
// the initial states and runs the network. The buffers are those from create, so a new shape has
// to pass reshape first.
int32_t CNN_CURNN_forward(void* priv, cnn_layer* layer) {
  curnn_instance* inst = static_cast<curnn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->cuda_handle == nullptr || layer->input_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cuda_handle* ctx = layer->cuda_handle;
  const curnn_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  const seq_dims d = dims_of(in);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const bool on_stream = ctx->stream.stream_flag != 0;
  if (in->host_data != nullptr) {
    const size_t bytes = (size_t)cnn_blob_count(in) * sizeof(float);
    qdev::cudaError_t e =
        on_stream ? qdev::cudaMemcpyAsync(in->gpu_data, in->host_data, bytes,
                                          qdev::cudaMemcpyHostToDevice, stream)
                  : qdev::cudaMemcpy(in->gpu_data, in->host_data, bytes,
                                     qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL(on_stream ? "stream copy failed" : "default stream copy failed",
                                 cnn_error_from_cuda(e));
    // Waits for the asynchronous copy, so that host_data is no longer being read after this step.
    if (on_stream && (e = qdev::cudaStreamSynchronize(stream)) != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("stream sync failed", cnn_error_from_cuda(e));
  }
  // A shorter batch runs the first B lengths; a shorter sequence sets them again.
  for (int32_t i = 0; i < d.B; ++i) inst->lengths[i] = d.T;
  qdev::cudaError_t e = qdev::cudaMemcpy(inst->dev_lengths, inst->lengths, (size_t)d.B * 4,
                                         qdev::cudaMemcpyHostToDevice);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("default stream copy failed", cnn_error_from_cuda(e));
  uint64_t weight_size = 0;
  // The descriptors belong to the context, not to the instance. An earlier shape or another Curnn
  // layer on the same context may have left other values in them, so they are set before each run.
  int32_t r = curnn_describe(ctx, m, d.T, d.B, input_size(in), inst->lengths, &weight_size);
  if (r != CNN_STATUS_OK) return r;
  const size_t b = (size_t)state_bytes(m, d.B);
  // Each run starts from zero hidden and cell states; otherwise old buffer contents would feed the
  // first time step. Clearing the bytes for the current B is enough, as the descriptors address no
  // more.
  e = qdev::cudaMemsetAsync(inst->hx, 0, b, stream);
  if (e == qdev::cudaSuccess) e = qdev::cudaMemsetAsync(inst->cx, 0, b, stream);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("cnn_set_value_cuda", cnn_error_from_cuda(e));
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  // The null after hx and the one after cx drop the final states; the closing 0 and null are the
  // reserve space, which inference does not need. params[0] stands for the whole weight space, and
  // work_size is the figure found at create.
  const qdev::cudnnStatus_t s = qdev::cudnnRNNForward(
      h.cudnn_handle, h.curnn_rnnDesc, qdev::CUDNN_FWD_MODE_INFERENCE, inst->dev_lengths,
      h.curnn_xData, in->gpu_data, h.curnn_yData, layer->output_blobs[0].gpu_data,
      h.curnn_hxDesc, inst->hx, nullptr, h.curnn_cxDesc, inst->cx, nullptr, weight_size,
      m->params[0].gpu_data, inst->work_size, inst->work, 0, nullptr);
  if (s != qdev::CUDNN_STATUS_SUCCESS) return CNN_LAYER_STEP_FAIL("CUDNN", cnn_error_from_cudnn(s));
  return CNN_STATUS_OK;
}

}  // extern "C"
