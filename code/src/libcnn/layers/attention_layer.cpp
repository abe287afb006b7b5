// RNNDecWT: a recurrent decoder with additive attention. Model and instance
// records, memory queries, shapes with their capacity checks, and the GEMM
// and softmax the decoding loop runs on.
#include "libcnn/layers/attention_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

// Turns hyperparameter text and a parameter buffer into a checked att_model, then derives from it
// and the input blob the shapes of both outputs and the work blobs. Each sizing call runs the same
// parse or shape code as the call that later allocates: CNN_ATT_get_model_memsize pairs with
// CNN_ATT_init_model, CNN_ATT_get_memsize with CNN_ATT_create. The instance keeps the byte sizes
// it was created with, and CNN_ATT_reshape accepts new shapes only within them. The GEMM and
// softmax wrappers hold no state and work on the handle the caller passes.
extern "C" int32_t cnn_softmax_forward_cudnn(cuda_handle* ctx, const float* x, float* y,
                                             int32_t precision, int32_t n, int32_t c, int32_t h,
                                             int32_t w);

namespace {

// Elements each parameter blob must hold for the decoding loop.
void needed_counts(const att_model* m, int64_t* need) {
  // The first six blobs are common to all modes: weight and bias projecting the input (0, 1), the
  // hidden-state projection (2), the score vector (3), and weight and bias from the glimpse to the
  // four gates (4, 5). The factor 4 is one block of H per gate.
  const int64_t H = m->num_output, K = m->embed_input_dim, E = m->embed_num_output;
  const int64_t common[6] = {H * H, H, H * H, H, 4 * H * H, 4 * H};
  for (int i = 0; i < 6; ++i) need[i] = common[i];
  // Without symbol feedback blob 6 takes the hidden state to the gates and blob 7 to the classes.
  // Otherwise blob 6 is the embedding table, 7 takes an embedding to the gates, and those two
  // roles move to 8 and 9. The decoding loop picks its indices by the same mode test, so both must
  // change together.
  if (m->mode == 3) {
    need[6] = 4 * H * H;
    need[7] = K * H;
    // A mode 3 model may carry nine or ten blobs; a need of zero lets the surplus ones through
    // whatever their size.
    need[8] = need[9] = 0;
  } else {
    need[6] = K * E;
    need[7] = 4 * H * E;
    need[8] = 4 * H * H;
    need[9] = K * H;
  }
}

// A reader result of 0 is reported as a null pointer and any other result but OK as a model error,
// so a caller can tell the two apart.
int32_t read_required(const char* text, const char* key, int32_t* v) {
  const int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Only an explicit model error stops the parse here. A result of 0, fatal for a required key,
// counts as success.
int32_t read_optional(const char* text, const char* key, int32_t* v) {
  if (CNN_BASE_read_int(text, key, v) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Byte sizes of output 0, output 1 and W0 ... W6 as the shapes stand.
void blob_bytes(const att_instance* inst, const cnn_layer* layer, uint64_t* bytes) {
  // The order of the entries is shared with CNN_ATT_get_memsize and CNN_ATT_reshape: Wi sits at
  // index 2 + i.
  bytes[0] = cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0]));
  bytes[1] = cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[1]));
  for (int i = 0; i < 6; ++i)
    bytes[2 + i] = cnn_layer_round128(cnn_blob_size_by_type(&inst->work[i]));
  // W6 gets a shape only when records are asked for, so its size is taken as zero otherwise
  // instead of being computed from an unset shape.
  bytes[8] = inst->model->is_softmax_out == 1
                 ? cnn_layer_round128(cnn_blob_size_by_type(&inst->work[6]))
                 : 0;
}

}  // namespace

// Runs once on a temporary model for sizing and once on the real record. It passes no load
// functions to CNN_BASE_init_blobs, because no device buffer exists yet at this point.
int32_t CNN_ATT_parse_params(const char* text, const void* paramblobs, uint64_t paramblobs_size,
                             att_model* m) {
  if (text == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r;
  if ((r = read_required(text, "bos", &m->bos)) != CNN_STATUS_OK ||
      (r = read_required(text, "embed_input_dim", &m->embed_input_dim)) != CNN_STATUS_OK ||
      (r = read_required(text, "embed_num_output", &m->embed_num_output)) != CNN_STATUS_OK ||
      (r = read_required(text, "num_output", &m->num_output)) != CNN_STATUS_OK ||
      (r = read_optional(text, "is_softmax_out", &m->is_softmax_out)) != CNN_STATUS_OK ||
      (r = read_optional(text, "max_att_num", &m->max_att_num)) != CNN_STATUS_OK)
    return r;
  // The value of bos does two jobs: 3 and 4 select a mode, and outside mode 3 it is also the first
  // symbol fed back. With bos = 4 and K = 100 the mode is 4 and decoding starts from embedding row
  // 4.
  m->mode = m->bos == 3 ? 3 : (m->bos == 4 ? 4 : 0);
  const int32_t K = m->embed_input_dim;
  if (K < 1 || m->num_output < 1 || (m->mode != 3 && m->embed_num_output < 1))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The begin symbol indexes the embedding table.
  if (m->mode != 3 && (m->bos < 0 || m->bos >= K)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Only mode 3 takes its blob count from the buffer's first four bytes; the other modes always
  // use all ten.
  int32_t count = kAttMaxBlobs;
  if (m->mode == 3) {
    if (paramblobs == nullptr || paramblobs_size < 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    std::memcpy(&count, paramblobs, 4);
    // The loop reads blobs 0 to 7 in mode 3, and a count above ten would run past m->blobs.
    if (count < 8 || count > kAttMaxBlobs) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  r = CNN_BASE_init_blobs(paramblobs, paramblobs_size, m->blobs, count, CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  int64_t need[kAttMaxBlobs];
  needed_counts(m, need);
  // These are lower bounds, so a larger blob passes. They matter because the GEMMs size their
  // reads from H, K and E and not from the blob's own shape.
  for (int32_t i = 0; i < count; ++i)
    if ((int64_t)cnn_blob_count(&m->blobs[i]) < need[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->blob_count = count;
  return CNN_STATUS_OK;
}

// The order is fixed: carve the record, parse the shapes, give every blob device memory, then
// load. The model pointer is handed out only after all of it has succeeded.
int32_t CNN_ATT_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                           cnn_allocator* alloc, void** model) {
  if (alloc == nullptr || model == nullptr || desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<att_model>(alloc, kAttModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_ATT_parse_params(hyperparams, paramblobs, desc->paramblobs_size, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_parse_params", r);
  for (int32_t i = 0; i < m->blob_count; ++i) {
    // Device memory only, drawn from alloc[2], the counterpart of tab[2] in the sizing call.
    r = cnn_alloc_blob_data(&m->blobs[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  cnn_blob_init_fn load[kAttMaxBlobs];
  for (auto& f : load) f = cnn_blob_load_data;
  // The second pass over the same buffer, now with load functions, fills the device memory
  // attached above.
  r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->blobs, m->blob_count,
                          CNN_DT_FLT32, load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                  cnn_layer_desc* desc, mem_tab* tab) {
  if (tab == nullptr || desc == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  att_model m{};
  const int32_t r = CNN_ATT_parse_params(hyperparams, paramblobs, desc->paramblobs_size, &m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_parse_params", r);
  // Each blob is rounded by itself and not just the total, since CNN_ATT_init_model allocates them
  // one by one.
  uint64_t device = 0;
  for (int32_t i = 0; i < m.blob_count; ++i)
    device += cnn_layer_round128(cnn_blob_size_by_type(&m.blobs[i]));
  cnn_layer_record_tab(tab, kAttModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Rewrites type and shape but leaves the data pointers alone, so a blob that already owns memory
// can be relabelled.
void CNN_ATT_set_blob_shape(cnn_blob* blob, int32_t ndims, int32_t n, int32_t c, int32_t h,
                            int32_t w) {
  blob->ndims = (int16_t)ndims;
  blob->type = CNN_DT_FLT32;
  blob->shape[0] = n;
  blob->shape[1] = c;
  blob->shape[2] = h;
  blob->shape[3] = w;
  blob->shape[4] = 1;
}

// Writes the output shapes into the layer itself, even when called just for sizing. With N = 2, H
// = 256 and K = 100, output 0 becomes 10 x 2 x 100 x 1 and output 1 becomes 2 x 10 x 256 x 1.
int32_t CNN_ATT_compute_in_out_shape(att_instance* inst, cnn_layer* layer) {
  const att_model* m = inst->model;
  if (m == nullptr || layer->input_blobs[0] == nullptr || layer->output_blobs_num < 2)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims <= 1 || in->ndims > 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // Held in 64 bits so that the products in the capacity checks below don't overflow.
  const int64_t T = in->shape[0], N = in->shape[1];
  const int64_t Hin = in->ndims > 2 ? in->shape[2] : 1, D = in->ndims > 3 ? in->shape[3] : 1;
  // Since Hin must equal H, the check on W0 comes down to T >= 7: with H = 256 and T = 6, 1792
  // floats are needed per sequence and only 1536 are there.
  const int64_t H = m->num_output, K = m->embed_input_dim;
  // The loop reads the input as T * N rows of H values and keeps h, c, the
  // glimpse and the 4H gate sum (7 * N * H floats) in W0; W1 and W3 hold
  // N * K class values.
  if (N < 1 || T < 1 || Hin != H || D != 1 || 7 * H > T * Hin || K > T * Hin)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Records of T + 2 floats per step must fit output 0 (10 * N * K floats).
  if (m->is_softmax_out == 1 && T + 2 > 10 * N) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t t = (int32_t)T, n = (int32_t)N, hin = (int32_t)Hin, k = (int32_t)K;
  // Output 0 has a row for each of five candidates of each sequence, holding K symbols and then K
  // scores. Output 1 has ten glimpses per sequence.
  CNN_ATT_set_blob_shape(&layer->output_blobs[0], 4, 5 * n, 2, k, 1);
  CNN_ATT_set_blob_shape(&layer->output_blobs[1], 4, n, 10, hin, 1);
  for (int i = 0; i < 5; ++i) CNN_ATT_set_blob_shape(&inst->work[i], 4, t, n, hin, 1);
  CNN_ATT_set_blob_shape(&inst->work[5], 4, t, n, hin, (int32_t)D);
  // One record of T + 2 floats per sequence and step.
  if (m->is_softmax_out == 1) CNN_ATT_set_blob_shape(&inst->work[6], 4, k * n, t + 2, 1, 1);
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_record<att_instance>(alloc, kAttInstanceBytes);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = static_cast<att_model*>(layer->desc->model_priv);
  int32_t r = CNN_ATT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_compute_in_out_shape", r);
  // These seven have a host and a device side and match the sizes that CNN_ATT_get_memsize adds up
  // as "both".
  cnn_blob* both[7] = {&layer->output_blobs[0], &layer->output_blobs[1], &inst->work[0],
                       &inst->work[1], &inst->work[2], &inst->work[3], &inst->work[4]};
  for (cnn_blob* b : both) {
    r = cnn_alloc_blob_data(b, &alloc[1], &alloc[2], CNN_ALIGN, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  // W5 only receives an uploaded input, so it has no host side.
  r = cnn_alloc_blob_data(&inst->work[5], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  if (inst->model->is_softmax_out == 1) {
    inst->work[6].host_data = CNN_alloc_buffer(
        &alloc[1], cnn_layer_round128(cnn_blob_size_by_type(&inst->work[6])), CNN_ALIGN, 0);
    if (inst->work[6].host_data == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  }
  // Taken once, at creation: these sizes are the ceiling for every later reshape.
  blob_bytes(inst, layer, inst->capacity);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  att_instance inst{};
  inst.model = static_cast<att_model*>(layer->desc->model_priv);
  const int32_t r = CNN_ATT_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_compute_in_out_shape", r);
  uint64_t b[9];
  blob_bytes(&inst, layer, b);
  // b[7] (W5) and b[8] (W6) are left out because each exists on one side only.
  const uint64_t both = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6];
  cnn_layer_record_tab(tab, kAttInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[1], both + b[8], CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  // W6 lives on the host only.
  CNN_BASE_set_mem_tab(&tab[2], both + b[7], CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<att_instance*>(priv);
  const int32_t r = CNN_ATT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_compute_in_out_shape", r);
  // The new shapes must fit what create carved.
  uint64_t b[9];
  blob_bytes(inst, layer, b);
  // Compared blob by blob, as each has its own buffer: room left in one can't make up for growth
  // in another.
  for (int i = 0; i < 9; ++i)
    if (b[i] > inst->capacity[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// BLAS is column-major, so row-major W (out x in) is seen as in x out and has to be transposed,
// while X and Y fit as they are. For rows = 2, in = 3, out = 4 the leading dimensions are 3 for W
// and X and 4 for Y.
int32_t att_cnn_sgemm_cublas(cuda_handle* ctx, const float* X, const float* W, const float* bias,
                             float* Y, int32_t type, int32_t rows, int32_t in, int32_t out,
                             int32_t add_bias) {
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // With beta at zero the old contents of Y are not read, so scratch needs no clearing first.
  const float one = 1.0f, zero = 0.0f;
  const qdev::cublasStatus_t s =
      qdev::cublasSgemm_v2(ctx->cublas_handle.cublas_handle, qdev::CUBLAS_OP_T, qdev::CUBLAS_OP_N,
                           out, rows, in, &one, W, in, X, in, &zero, Y, out);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("cublassgemm failed", cnn_error_from_cublas((int32_t)s));
  // Callers without a bias pass a null pointer together with add_bias = 0.
  if (add_bias != 0) {
    const int32_t r =
        CNN_CONV_addbias_cuda(Y, bias, 1, out, rows, CNN_DT_FLT32, ctx->stream.qor_stream_handle);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONV_addbias_cuda", r);
  }
  return CNN_STATUS_OK;
}

// The decoding loop calls this with (1, T, N, 1) to normalise over time for each sequence and with
// (N, K, 1, 1) to normalise over classes.
int32_t CNN_ATT_SOFTMAX_CUDNN(cuda_handle* ctx, const float* x, float* y, int32_t type, int32_t n,
                              int32_t c, int32_t h, int32_t w) {
  return cnn_softmax_forward_cudnn(ctx, x, y, type, n, c, h, w);
}
