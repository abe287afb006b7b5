// LSTM layer: one single-layer long short-term memory pass over a sequence.
// The bottom's images are the T time steps (I values each); the top gets the
// hidden state of every step. Gates come in groups of G = 4H values in the
// order input i, forget f, output o, candidate g:
//
//   c(t) = g * i + f * c(t-1),   h(t) = tanh(c(t)) * o,   h(-1) = c(-1) = 0.
//
// The layer holds one sequence: the bottom's c*h*w must equal I, and the
// hidden width H must equal num_output, so each top image (C*num_output
// values) holds h(t). Values of a top image past its first H are set to 0.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#if ZRK_WITH_CUDA
#include <cuda_runtime.h>

#include "zrkcnn/cuda/gpu_vector.h"
#include "zrkcnn/cuda/lstm_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"
#else
#include <cblas.h>

#include "zrkcnn/cpu/zrkcnn_vecmath.h"

// lstm_layer_fma.cpp
extern "C" void zrkcnn_lstm_matvec_fma(const float* w, int32_t rows, int32_t cols, const float* x,
                                       float* y);
extern "C" int32_t zrkcnn_lstm_step_avx2(const float* gates, int32_t hidden, const float* cell_prev,
                                         float* cell, float* h, float* top);
#endif

namespace {

constexpr uint64_t kRecordBytes = 256;
constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = 1;
constexpr int32_t kBlobCount = 3;

struct LstmModel {
  ZRKCNN_BLOB wx;  // G x I
  ZRKCNN_BLOB b;   // G
  ZRKCNN_BLOB wh;  // G x H
  int32_t bias_flag;
  int32_t num_output;
};
static_assert(sizeof(LstmModel) <= kRecordBytes, "the model record fits its 256 bytes");

// Everything derived from the bottom lives here, per net.
struct LstmInstance {
  const LstmModel* model;
  ZRKCNN_BLOB gates;      // T x 1 x G x 1
  ZRKCNN_BLOB recurrent;  // T x 1 x G x 1
  ZRKCNN_BLOB hidden;     // (T + 1) x 1 x G x 1, row t = h(t - 1)
  ZRKCNN_BLOB cell;       // (T + 1) x 1 x G x 1, row t = c(t - 1)
  int32_t steps;          // T of the current bottom
  int32_t step_capacity;  // T the work blobs were carved for
  uint64_t top_capacity;  // floats of top storage
};
static_assert(sizeof(LstmInstance) <= kRecordBytes, "the instance record fits its 256 bytes");

struct Dims {
  int32_t input;   // I
  int32_t hidden;  // H
  int32_t gates;   // G = 4H
};

// Per bottom: steps, top image size and element counts.
struct StepShape {
  int32_t steps;
  int32_t channels;    // C of the bottom
  uint64_t top_count;  // T * C * num_output
};

uint64_t count_of(const ZRKCNN_BLOB& b) {
  if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

uint64_t row_length(const ZRKCNN_BLOB& b) {
  if (b.c < 0 || b.h < 0 || b.w < 0) return 0;
  return (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w;
}

Dims dims_of(const LstmModel& m) {
  return Dims{(int32_t)row_length(m.wx), m.num_output, 4 * m.num_output};
}

// The text, then the three blob shapes, which must agree with num_output:
// W_x is G rows of I >= 1 values, b holds G values, W_h is G rows of H values.
int32_t parse_model(const char* hyper, const void* blobs, uint64_t blobs_size, LstmModel* m) {
  std::memset(m, 0, sizeof(*m));
  int32_t s = zrkcnn_hyper_int(hyper, "num_output", &m->num_output);
  if (s != kPresent) return ZRKCNN_ERR_VALUE;
  // G = 4H values per step must fit an i32 count.
  if (m->num_output < 1 || m->num_output > INT32_MAX / 4) return ZRKCNN_ERR_VALUE;
  int32_t isbias = 1;
  s = zrkcnn_hyper_int(hyper, "isbias", &isbias);
  if (s != kPresent && s != kAbsent) return ZRKCNN_ERR_VALUE;
  m->bias_flag = 1;  // the layer always has a bias, whatever "isbias" says

  ZRKCNN_BLOB read[kBlobCount] = {};
  s = zrkcnn_read_param_blobs(blobs, blobs_size, read, kBlobCount, ZRKCNN_DT_F32, 0);
  if (s != 0) return s;
  const uint64_t H = (uint64_t)m->num_output, G = 4 * H;
  if (read[0].n < 0 || (uint64_t)read[0].n != G || row_length(read[0]) < 1) return ZRKCNN_ERR_VALUE;
  if (count_of(read[1]) != G) return ZRKCNN_ERR_VALUE;
  if (read[2].n < 0 || (uint64_t)read[2].n != G || row_length(read[2]) != H)
    return ZRKCNN_ERR_VALUE;
  m->wx = read[0];
  m->b = read[1];
  m->wh = read[2];
  return 0;
}

// Checks the bottom and writes the top's shape. Every element count the
// forward addresses must fit an i32.
int32_t compute_shape(const LstmModel& m, ZRKCNN_LAYER* layer, StepShape* out) {
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  if (b->ndim != 4 || b->n < 1 || b->c < 1 || b->h < 1 || b->w < 1) return ZRKCNN_ERR_VALUE;
  if (b->data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  const Dims d = dims_of(m);
  // One sequence: each step's input is exactly one bottom image.
  if (row_length(*b) != (uint64_t)d.input) return ZRKCNN_ERR_VALUE;
  const uint64_t T = (uint64_t)b->n;
  const uint64_t top_count = T * (uint64_t)b->c * (uint64_t)m.num_output;
  if ((T + 1) * (uint64_t)d.gates > (uint64_t)INT32_MAX || top_count > (uint64_t)INT32_MAX) {
    return ZRKCNN_ERR_VALUE;
  }
  ZRKCNN_BLOB* top = &layer->tops[0];
  top->ndim = 4;
  top->n = b->n;
  top->c = b->c;
  top->h = m.num_output;
  top->w = 1;
  top->data_type = ZRKCNN_DT_F32;
  out->steps = b->n;
  out->channels = b->c;
  out->top_count = top_count;
  return 0;
}

void shape_work_blob(ZRKCNN_BLOB* blob, int32_t rows, int32_t gates) {
  blob->ndim = 4;
  blob->n = rows;
  blob->c = 1;
  blob->h = gates;
  blob->w = 1;
  blob->data_type = ZRKCNN_DT_F32;
}

void shape_work_blobs(LstmInstance* in, int32_t steps) {
  const int32_t G = dims_of(*in->model).gates;
  shape_work_blob(&in->gates, steps, G);
  shape_work_blob(&in->recurrent, steps, G);
  shape_work_blob(&in->hidden, steps + 1, G);
  shape_work_blob(&in->cell, steps + 1, G);
}

// Rounded bytes of the top and the four work blobs of a T-step bottom.
uint64_t work_storage(const LstmModel& m, const StepShape& sh) {
  const uint64_t rows = (uint64_t)dims_of(m).gates * 4;
  const uint64_t T = (uint64_t)sh.steps;
  return zrk_round128_u(sh.top_count * 4) + 2 * zrk_round128_u(T * rows) +
         2 * zrk_round128_u((T + 1) * rows);
}

const LstmModel* model_of(const ZRKCNN_LAYER* layer) {
  return layer && layer->desc ? static_cast<const LstmModel*>(layer->desc->model_data) : nullptr;
}

// Slot 6 on an instance: shapes for the current bottom, which must fit the
// storage carved at layer creation.
int32_t reshape_instance(LstmInstance* in, ZRKCNN_LAYER* layer, StepShape* out) {
  StepShape sh;
  const int32_t s = compute_shape(*in->model, layer, &sh);
  if (s != 0) return s;
  if (sh.steps > in->step_capacity || sh.top_count > in->top_capacity) return ZRKCNN_ERR_VALUE;
  in->steps = sh.steps;
  shape_work_blobs(in, sh.steps);
  if (out) *out = sh;
  return 0;
}

#if !ZRK_WITH_CUDA
float sigmoid_f(float x) { return zrkcnn_sigmoid(x); }

// The step function for j in [first, H).
void step_scalar(const float* a, int32_t H, int32_t first, const float* cell_prev, float* cell,
                 float* h, float* top) {
  for (int32_t j = first; j < H; ++j) {
    const float i = sigmoid_f(a[j]);
    const float f = sigmoid_f(a[H + j]);
    const float o = sigmoid_f(a[2 * H + j]);
    const float g = std::tanh(a[3 * H + j]);
    const float c = g * i + f * cell_prev[j];
    const float y = std::tanh(c) * o;
    cell[j] = c;
    h[j] = y;
    top[j] = y;
  }
}

int32_t forward_cpu(LstmInstance* in, ZRKCNN_LAYER* layer, const StepShape& sh) {
  const LstmModel& m = *in->model;
  const Dims d = dims_of(m);
  const int32_t T = sh.steps, I = d.input, H = d.hidden, G = d.gates;
  const float* x = static_cast<const float*>(layer->bottoms[0]->host);
  float* top = static_cast<float*>(layer->tops[0].host);
  const float* wx = static_cast<const float*>(m.wx.host);
  const float* bias = static_cast<const float*>(m.b.host);
  const float* wh = static_cast<const float*>(m.wh.host);
  float* gates = static_cast<float*>(in->gates.host);
  float* recurrent = static_cast<float*>(in->recurrent.host);
  float* hidden = static_cast<float*>(in->hidden.host);
  float* cell = static_cast<float*>(in->cell.host);
  if (!x || !top || !wx || !bias || !wh || !gates || !recurrent || !hidden || !cell) {
    return ZRKCNN_ERR_NULL;
  }
  const bool avx2 = layer->cpu && layer->cpu->avx2 == 1 && layer->cpu->fma == 1;
  const uint64_t image = (uint64_t)sh.channels * (uint64_t)m.num_output;

  zrkcnn_vec_set(G, 0.0f, hidden);
  zrkcnn_vec_set(H, 0.0f, cell);
  // A top image wider than H keeps no stale values from the scratch chunk.
  if (image > (uint64_t)H) zrkcnn_vec_set((int32_t)sh.top_count, 0.0f, top);

  // Input products of all steps at once: gates (T x G) = X (T x I) * W_x^T.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, G, I, 1.0f, x, I, wx, I, 0.0f, gates, G);
  for (int32_t t = 0; t < T; ++t) {
    float* a = gates + (uint64_t)t * G;
    float* r = recurrent + (uint64_t)t * G;
    const float* h_prev = hidden + (uint64_t)t * G;
    const float* c_prev = cell + (uint64_t)t * G;
    float* h_next = hidden + (uint64_t)(t + 1) * G;
    float* c_next = cell + (uint64_t)(t + 1) * G;
    float* y = top + (uint64_t)t * image;
    if (avx2) {
      zrkcnn_lstm_matvec_fma(wh, G, H, h_prev, r);
    } else {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, G, 1, H, 1.0f, wh, H, h_prev, H, 0.0f, r,
                  1);
    }
    zrkcnn_vec_add(G, a, bias, a);
    zrkcnn_vec_add(G, a, r, a);
    const int32_t done = avx2 ? zrkcnn_lstm_step_avx2(a, H, c_prev, c_next, h_next, y) : 0;
    step_scalar(a, H, done, c_prev, c_next, h_next, y);
  }
  return 0;
}
#else
int32_t forward_gpu(LstmInstance* in, ZRKCNN_LAYER* layer, const StepShape& sh) {
  const LstmModel& m = *in->model;
  const Dims d = dims_of(m);
  const int32_t T = sh.steps, I = d.input, H = d.hidden, G = d.gates;
  const float* x = static_cast<const float*>(layer->bottoms[0]->device);
  float* top = static_cast<float*>(layer->tops[0].device);
  const float* wx = static_cast<const float*>(m.wx.device);
  const float* bias = static_cast<const float*>(m.b.device);
  const float* wh = static_cast<const float*>(m.wh.device);
  float* gates = static_cast<float*>(in->gates.device);
  float* recurrent = static_cast<float*>(in->recurrent.device);
  float* hidden = static_cast<float*>(in->hidden.device);
  float* cell = static_cast<float*>(in->cell.device);
  if (!x || !top || !wx || !bias || !wh || !gates || !recurrent || !hidden || !cell ||
      !layer->ctx || !layer->ctx->cublas) {
    return ZRKCNN_ERR_NULL;
  }
  void* blas = layer->ctx->cublas;
  const uint64_t image = (uint64_t)sh.channels * (uint64_t)m.num_output;
  int32_t s = zrkcnn_gpu_lstm_zero_states(hidden, (uint32_t)G, cell, (uint32_t)H);
  if (s == 0 && image > (uint64_t)H) {
    zrkcnn_gpu_set((int32_t)sh.top_count, 0.0f, top);
    s = zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
  }
  for (int32_t t = 0; t < T && s == 0; ++t) {
    // The bottom holds one sequence, so image t starts at t * I.
    const float* xt = x + (uint64_t)t * I;
    float* a = gates + (uint64_t)t * G;
    float* r = recurrent + (uint64_t)t * G;
    s = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, G, 1, I, 1.0f, wx, xt, 0.0f, a,
                        blas);
    if (s == 0) s = zrkcnn_gpu_lstm_eltwise_add(G, a, bias, a);
    if (s == 0) {
      s = zrkcnn_gpu_gemm(ZRKCNN_GPU_NO_TRANS, ZRKCNN_GPU_NO_TRANS, G, 1, H, 1.0f, wh,
                          hidden + (uint64_t)t * G, 0.0f, r, blas);
    }
    if (s == 0) s = zrkcnn_gpu_lstm_eltwise_add(G, a, r, a);
    if (s == 0) {
      s = zrkcnn_gpu_lstm_unit(a, hidden + (uint64_t)(t + 1) * G, cell + (uint64_t)t * G,
                               cell + (uint64_t)(t + 1) * G, top + (uint64_t)t * image, H, t);
    }
  }
  return s;
}
#endif

struct LstmShell : zrkcnn_shell::ModelTraits<LstmModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks =
      zrkcnn_shell::kNeedHyper | zrkcnn_shell::kNeedDesc | zrkcnn_shell::kNeedBlobs;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, LstmModel* m) {
    return parse_model(a.hyper, a.blobs, a.desc->blobs_size, m);
  }
  static int32_t needs(const LstmModel& m, const zrkcnn_shell::ModelArgs& /*a*/,
                       ZRK_MEM_TAB* needs) {
    const ZRKCNN_BLOB list[kBlobCount] = {m.wx, m.b, m.wh};
    zrkcnn_model_blobs_need(list, kBlobCount, needs);
    return 0;
  }
  static int32_t finish(LstmModel* m, const zrkcnn_shell::ModelArgs& a, ZRKCNN_POOL* pools) {
    ZRKCNN_BLOB* const list[kBlobCount] = {&m->wx, &m->b, &m->wh};
    return zrkcnn_shell::load_model_blobs(pools, a, list, kBlobCount);
  }
};

}  // namespace

extern "C" {

ZRKCNN_MODEL_SLOTS(lstm, LstmShell)

int32_t zrkcnn_lstm_reshape(void* instance_data, ZRKCNN_LAYER* layer) {
  auto* in = static_cast<LstmInstance*>(instance_data);
  if (!layer || !in || !in->model) return ZRKCNN_ERR_NULL;
  return reshape_instance(in, layer, nullptr);
}

int32_t zrkcnn_lstm_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs || !layer->desc) return ZRKCNN_ERR_NULL;
  const LstmModel* m = model_of(layer);
  if (!m) return ZRKCNN_ERR_NULL;
  StepShape sh;
  const int32_t s = compute_shape(*m, layer, &sh);
  if (s != 0) return s;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], work_storage(*m, sh), 128, 1, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], work_storage(*m, sh), 128, 1, ZRK_MEM_HOST);
#endif
  return 0;
}

int32_t zrkcnn_lstm_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  if (!layer || !layer->desc || !pools || !instance_data) return ZRKCNN_ERR_NULL;
  const LstmModel* m = model_of(layer);
  if (!m) return ZRKCNN_ERR_NULL;
  StepShape sh;
  int32_t s = compute_shape(*m, layer, &sh);
  if (s != 0) return s;
  auto* in = static_cast<LstmInstance*>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!in) return ZRKCNN_ERR_POOL;
  in->model = m;
  in->steps = sh.steps;
  shape_work_blobs(in, sh.steps);
  ZRKCNN_BLOB* blobs[5] = {&layer->tops[0], &in->gates, &in->recurrent, &in->hidden, &in->cell};
  for (ZRKCNN_BLOB* blob : blobs) {
#if ZRK_WITH_CUDA
    s = zrkcnn_blob_alloc(blob, nullptr, &pools[2], 128, 128);
#else
    s = zrkcnn_blob_alloc(blob, &pools[1], nullptr, 128, 128);
#endif
    if (s != 0) return s;
  }
  in->step_capacity = sh.steps;
  in->top_capacity = sh.top_count;
  *instance_data = in;
  return 0;
}

int32_t zrkcnn_lstm_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  auto* in = static_cast<LstmInstance*>(instance_data);
  if (!layer || !in || !in->model) return ZRKCNN_ERR_NULL;
  StepShape sh;
  const int32_t s = reshape_instance(in, layer, &sh);
  if (s != 0) return s;
#if ZRK_WITH_CUDA
  return forward_gpu(in, layer, sh);
#else
  return forward_cpu(in, layer, sh);
#endif
}

}  // extern "C"
