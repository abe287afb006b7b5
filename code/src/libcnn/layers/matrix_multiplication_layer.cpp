// MatrixMultiplication / MatrixMultiplicationQuantize: batches of row-major
// matrices, input 0 (..., M, K) times input 1 (..., K, N) into (..., M, N),
// one cuBLAS product per batch; with "fl_layer_out" the product is then
// quantised into the layer's int8 packing.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_inputs.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

// Filled by the parse step and read through the instance by the shape step, creation, sizing and
// forward.
struct matrix_multiplication_model {
  // Fixed-point length of the int8 output; 0 when the layer is not quantised.
  int32_t fl_layer_out;
  int32_t quantised;
  int32_t negative_expand;
};

// The model pointer must stay the first member: the record convention puts the model in the first
// word.
struct matrix_multiplication_instance {
  matrix_multiplication_model* model;
  // Packed int8 result, carved for a quantised model and otherwise null from the zero fill.
  void* int8_out;
  // The fp32 product, needed in both modes because the quantising step reads it.
  void* product;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(matrix_multiplication_model) <= kRecordBytes, "matrix_multiplication_model");
static_assert(sizeof(matrix_multiplication_instance) <= kRecordBytes,
              "matrix_multiplication_instance");

// Channel packing of the int8 output, chosen by the hardware type in the descriptor.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

// Counts elements instead of asking for the blob's data size, because a quantised output blob is
// already typed int8 while the product is fp32. Shape (2, 3, 4, 5) gives 120 elements, 480 bytes,
// rounded to 512.
uint64_t product_bytes(const cnn_blob* out) {
  int64_t count = 1;
  for (int32_t i = 0; i < out->ndims; ++i) count *= out->shape[i];
  return cnn_layer_round128((uint64_t)count * sizeof(float));
}

uint64_t int8_bytes(const cnn_layer* layer) {
  return cnn_layer_round128(cnn_blob_int8_size(&layer->output_blobs[0], layout(layer)));
}

// Reads input 0 unchecked, so it must follow a successful shape step, which proves that input
// present.
int32_t refuse_half(const cnn_layer* layer, int32_t code) {
  if (layer->input_blobs[0]->type != CNN_DT_FLT16) return CNN_STATUS_OK;
  return CNN_LAYER_STEP_FAIL("NOT support fp16", code);
}

}  // namespace

extern "C" {

int32_t CNN_MATMUL_parse_params(const char* hyperparams, const void* /*paramblobs*/,
                                cnn_layer_desc* desc, matrix_multiplication_model* m) {
  if (desc->input_num != 2 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // A status other than OK is taken as "not quantised" and does not fail the parse.
  m->quantised =
      CNN_BASE_get_fl_params(hyperparams, nullptr, &m->fl_layer_out, nullptr) == CNN_STATUS_OK;
  if (m->quantised == 0) m->fl_layer_out = 0;
  m->negative_expand = 0;
  if (hyperparams != nullptr && CNN_BASE_read_int(hyperparams, "negative_expand",
                                                  &m->negative_expand) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Derives the output blob from the two inputs. It runs at creation and in the memory query, which
// uses a temporary instance, so it may rely on the model pointer but not on the buffers.
int32_t CNN_MATMUL_compute_in_out_shape(void* priv, cnn_layer* layer) {
  matrix_multiplication_instance* inst = static_cast<matrix_multiplication_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (!cnn_layer_wired(layer, 2, 1)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* a = layer->input_blobs[0];
  const cnn_blob* b = layer->input_blobs[1];
  const int32_t d = a->ndims;
  // Matrices in the last two axes; B holds one matrix per batch of A.
  if (d < 2 || d > 5 || b->ndims != d) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < d - 2; ++i)
    if (a->shape[i] != b->shape[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The inner extents must agree: (2, 3, 4, 5) times (2, 3, 5, 6) passes on 5 and gives (2, 3, 4,
  // 6).
  if (b->shape[d - 2] != a->shape[d - 1])
    return CNN_LAYER_STEP_FAIL("Incompatible dimensions", CNN_STATUS_MODEL_ERR);
  // The product reads fp32 operands only; a half input 0 keeps the sizing's
  // own refusal (refuse_half).
  if (a->type != CNN_DT_FLT16 && (a->type != CNN_DT_FLT32 || b->type != CNN_DT_FLT32))
    return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  cnn_blob* out = &layer->output_blobs[0];
  // Axes beyond d stay 1, so the quantising step can read four axes even for a two-axis product.
  for (int32_t i = 0; i < 5; ++i) out->shape[i] = 1;
  out->ndims = (int16_t)d;
  out->type = a->type;
  out->format = a->format;
  for (int32_t i = 0; i < d - 1; ++i) out->shape[i] = a->shape[i];
  out->shape[d - 1] = b->shape[d - 1];
  const matrix_multiplication_model* m = inst->model;
  if (m->quantised != 0) {
    // The conversion packs four axes.
    if (d > 4) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
    out->type = CNN_DT_INT8;
    out->format = CNN_FORMAT_NCHW_VEC;
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    // One length covers the whole channel axis, so its range ends at shape[1].
    out->fl_end[0] = out->shape[1];
    out->real_channels = out->shape[1];
    // The packing the conversion writes.
    out->vec_align = layout(layer);
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(
    MATMUL, cnn_defaults::Parsed<matrix_multiplication_model, kRecordBytes, CNN_MATMUL_parse_params,
                                 cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_MATMUL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  matrix_multiplication_instance* inst =
      cnn_layer_carve_instance<matrix_multiplication_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_MATMUL_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // The shape step lets a half input 0 through, so without this call such a layer would be created
  // and fail later in the forward.
  r = refuse_half(layer, CNN_STATUS_MODEL_ERR);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  // The product and the int8 block are two carves from allocator [2]; their sizes must match what
  // the memory query adds up.
  inst->product = CNN_alloc_buffer(&alloc[2], product_bytes(out), CNN_ALIGN, 0);
  if (inst->product == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  if (inst->model->quantised != 0) {
    inst->int8_out = CNN_alloc_buffer(&alloc[2], int8_bytes(layer), CNN_ALIGN, 0);
    if (inst->int8_out == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  out->host_data = nullptr;
  out->gpu_half_data = nullptr;
  // The output blob shows the int8 block when quantised; the fp32 product then stays internal to
  // the instance.
  out->gpu_data = inst->model->quantised != 0 ? inst->int8_out : inst->product;
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_MATMUL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A stack instance carrying the model alone is enough for the shape step, and nothing is
  // allocated by the query.
  matrix_multiplication_instance inst{
      static_cast<matrix_multiplication_model*>(layer->desc->model_priv), nullptr, nullptr};
  int32_t r = CNN_MATMUL_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = refuse_half(layer, CNN_STATUS_MODEL_ERR);
  if (r != CNN_STATUS_OK) return r;
  // Both parts are rounded to 128 before they are added, as in creation: a 512-byte product and a
  // 128-byte int8 block ask for 640.
  uint64_t dev = product_bytes(&layer->output_blobs[0]);
  if (inst.model->quantised != 0) dev += int8_bytes(layer);
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Computes the fp32 product batch by batch, then either publishes it or converts it to int8.
// Operand types and the inner extent are tested again because the blobs are read afresh on each
// run.
int32_t CNN_MATMUL_forward(void* priv, cnn_layer* layer) {
  matrix_multiplication_instance* inst = static_cast<matrix_multiplication_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* A = layer->input_blobs[0];
  const cnn_blob* B = layer->input_blobs[1];
  const int32_t da = A->ndims, db = B->ndims;
  if (da < 2 || db < 2) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t M = A->shape[da - 2], K = A->shape[da - 1], N = B->shape[db - 1];
  if (B->shape[db - 2] != K) return CNN_LAYER_STEP_FAIL("Cx != Ry", CNN_STATUS_BAD_ARG);
  if (A->type == CNN_DT_INT8)
    return CNN_LAYER_STEP_FAIL("NOT support INT8 IN", CNN_STATUS_NOT_SUPPORT);
  if (A->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("NOT support fp16", CNN_STATUS_NOT_SUPPORT);
  if (A->type != CNN_DT_FLT32 || B->type != CNN_DT_FLT32)
    return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  // Batches are counted from A alone; the shape step has already required B's leading axes to be
  // equal. Two-axis inputs give one batch.
  int64_t batches = 1;
  for (int32_t i = 0; i < da - 2; ++i) batches *= A->shape[i];
  const float* a = static_cast<const float*>(A->gpu_data);
  const float* b = static_cast<const float*>(B->gpu_data);
  float* c = static_cast<float*>(inst->product);
  if (a == nullptr || b == nullptr || c == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
  const qdev::cublasHandle_t h = layer->cuda_handle->cublas_handle.cublas_handle;
  const float one = 1.0f, zero = 0.0f;
  // k is 64-bit, so the offsets are computed in 64 bits. With M = 2, K = 3, N = 4, batch 1 starts
  // at 6 in A, 12 in B and 8 in C. A zero beta makes cuBLAS ignore what the product buffer held
  // before.
  for (int64_t k = 0; k < batches; ++k) {
    // Row-major C = A * B is column-major C^T = B^T * A^T: no transposes.
    const qdev::cublasStatus_t s =
        qdev::cublasSgemm_v2(h, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N, N, M, K, &one, b + k * K * N,
                             N, a + k * M * K, K, &zero, c + k * M * N, N);
    if (s != qdev::CUBLAS_STATUS_SUCCESS)
      return CNN_LAYER_STEP_FAIL("cublasSgemm failed", cnn_error_from_cublas((int32_t)s));
  }
  const matrix_multiplication_model* m = inst->model;
  cnn_blob* out = &layer->output_blobs[0];
  // Type and format stay as the shape step left them, copied from input 0.
  if (m->quantised == 0) {
    out->gpu_data = inst->product;
    return CNN_STATUS_OK;
  }
  const int32_t vec = layout(layer);
  int8_t* q = static_cast<int8_t*>(inst->int8_out);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  // Both conversions take the same arguments; the packing decides which one writes the block, and
  // it must be the packing int8_bytes was sized with.
  const int32_t r =
      vec == CNN_VEC_ALIGN_32
          ? cnn_trim_float2int8_vec_tensor_core(c, q, out->shape[0], out->shape[1], out->shape[2],
                                                out->shape[3], m->fl_layer_out, stream,
                                                m->negative_expand)
          : cnn_trim_float2int8_vec(c, q, out->shape[0], out->shape[1], out->shape[2],
                                    out->shape[3], m->fl_layer_out, stream, m->negative_expand);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_trim_float2int8_vec", r);
  // The blob's description is renewed along with the pointer, so a consumer sees the packing just
  // written.
  out->gpu_data = q;
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(MATMUL)

}  // extern "C"
