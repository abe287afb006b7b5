// SpatialTransformer: input 0 resampled through each image's 2 x 3 affine
// transform (input 1): a normalised grid of output positions, transformed
// by one GEMM per image, then sampled bilinearly with a zero border.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/spatial_transformer_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_context.h"

namespace {

// Warps every image of a batch by its own affine transform. The shape step sets the output and
// both grid shapes from the parsed height and width, and creation carves the output and the grids.
// Each forward builds one base grid, multiplies it by every image's transform to fill that image's
// part of the sampling grid, and then samples the whole batch in one launch. That order is fixed,
// since each stage reads what the previous one wrote.
struct stn_model {
  int32_t output_W;
  int32_t output_H;
};

struct stn_instance {
  stn_model* model;
  // One grid serves all images, because only the transform differs between them.
  cnn_blob base_grid;       // (1, 3, H, W)
  cnn_blob sampling_grid;   // (n, 3, H, W)
  uint64_t sampling_bytes;  // carved for the created batch
};

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 512;
static_assert(sizeof(stn_model) <= kModelBytes, "stn_model");
static_assert(sizeof(stn_instance) <= kInstanceBytes, "stn_instance");

// Sets the shape, type and format but leaves gpu_data alone, so a reshape keeps the carved
// buffers.
void grid_shape(cnn_blob* b, int32_t n, const stn_model* m, int32_t type) {
  b->ndims = 4;
  b->shape[0] = n;
  b->shape[1] = 3;
  b->shape[2] = m->output_H;
  b->shape[3] = m->output_W;
  b->shape[4] = 1;
  b->type = type;
  b->format = CNN_FORMAT_NCHW;
}

uint64_t blob_bytes(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_size_by_type(b)); }

}  // namespace

extern "C" {

int32_t CNN_STN_parse_params(const char* hyperparams, stn_model* m) {
  // A missing key and an unreadable one give different codes, and a size below 1 gives a third.
  int32_t r = CNN_BASE_read_int(hyperparams, "output_H", &m->output_H);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_BASE_read_int(hyperparams, "output_W", &m->output_W);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->output_H < 1 || m->output_W < 1) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  return CNN_STATUS_OK;
}

// Input 1 carries at least the six transform values of every image.
int32_t CNN_STN_compute_in_out_shape(void* priv, cnn_layer* layer) {
  stn_instance* inst = static_cast<stn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* theta = layer->input_blobs[1];
  // The batch must be positive here because the transform check below divides by it.
  if (in->ndims <= 1 || in->ndims > 4 || theta->ndims < 1 || in->shape[0] <= 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Only fp32 maps are sampled.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const int32_t count = cnn_blob_count(theta);
  // Every image needs six values: a 4 x 6 transform blob passes, while 4 x 5 has 20 / 4 = 5 and is
  // refused. More than six is allowed.
  if (theta->shape[0] != in->shape[0] || count < 0 || count / in->shape[0] < 6)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const stn_model* m = inst->model;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = m->output_H;
  out->shape[3] = m->output_W;
  out->shape[4] = 1;
  out->type = in->type;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  grid_shape(&inst->base_grid, 1, m, in->type);
  // The sampling grid follows the input's batch, so its size can change on reshape while
  // sampling_bytes keeps the created size.
  grid_shape(&inst->sampling_grid, in->shape[0], m, in->type);
  return CNN_STATUS_OK;
}

// The sampling grid of one image: S[2i + r] = theta row r . G[3i..3i+2].
int32_t stn_cnn_sgemm_cublas(cuda_handle* ctx, const float* grid, const void* theta, float* out,
                             int32_t type, int32_t positions, int32_t k, int32_t m) {
  // The type given here is that of the transform blob, which the shape step does not check.
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const float one = 1.0f, zero = 0.0f;
  // cuBLAS is column-major, so a transform stored by rows looks like a 3 x 2 matrix, and
  // transposing it gives back the 2 x 3 form. With rows (1, 0, 0.5) and (0, 1, 0), the grid triple
  // (0.2, 0.4, 1) gives (0.7, 0.4). Beta is zero, so the output needs no clearing.
  const qdev::cublasStatus_t s = qdev::cublasSgemm_v2(
      ctx->cublas_handle.cublas_handle, qdev::CUBLAS_OP_T, qdev::CUBLAS_OP_N, m, positions, k, &one,
      static_cast<const float*>(theta), k, grid, k, &zero, out, m);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("cublassgemm failed", cnn_error_from_cublas(s));
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(STN, cnn_defaults::Parsed<stn_model, kModelBytes, CNN_STN_parse_params,
                                           cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_STN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  stn_instance* inst = cnn_layer_carve_instance<stn_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Must come before the carves, which take their sizes from the blobs it shapes.
  int32_t r = CNN_STN_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  inst->base_grid.gpu_data =
      CNN_alloc_buffer(&alloc[2], blob_bytes(&inst->base_grid), CNN_ALIGN, 0);
  inst->sampling_bytes = blob_bytes(&inst->sampling_grid);
  inst->sampling_grid.gpu_data = CNN_alloc_buffer(&alloc[2], inst->sampling_bytes, CNN_ALIGN, 0);
  if (inst->base_grid.gpu_data == nullptr || inst->sampling_grid.gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_STN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A temporary instance is enough, as sizing needs only the grid shapes and no buffers.
  stn_instance inst{};
  inst.model = static_cast<stn_model*>(layer->desc->model_priv);
  const int32_t r = CNN_STN_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  // Adds up the same three blocks that creation carves: the output, the base grid and the sampling
  // grid.
  CNN_BASE_set_mem_tab(&tab[2],
                       cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0])) +
                           blob_bytes(&inst.base_grid) + blob_bytes(&inst.sampling_grid),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_STN_forward(void* priv, cnn_layer* layer) {
  stn_instance* inst = static_cast<stn_instance*>(priv);
  if (inst == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  inst->model = static_cast<stn_model*>(layer->desc->model_priv);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* theta = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t H = inst->model->output_H, W = inst->model->output_W, n = out->shape[0];
  // A batch grown past the created one would overrun the sampling grid.
  if (blob_bytes(&inst->sampling_grid) > inst->sampling_bytes)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  float* base = static_cast<float*>(inst->base_grid.gpu_data);
  float* sampling = static_cast<float*>(inst->sampling_grid.gpu_data);
  int32_t r = init_ori_grid_fp32_launch(base, H, W, in->type, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("init_ori_grid_fp32_launch", r);
  // A byte distance taken from the blob's real size, so extra values per image are stepped over: a
  // 2 x 8 fp32 blob gives 32 bytes, of which the GEMM reads the first 24.
  const uint64_t theta_stride = cnn_blob_size_by_type(theta) / (uint64_t)n;
  for (int32_t b = 0; b < n; ++b) {
    const char* t = static_cast<const char*>(theta->gpu_data) + b * theta_stride;
    // Images lie three planes apart as the grid's shape says, although the GEMM writes only two
    // values per position. For a 32 x 32 output, image 2 starts at float 6144. The cast keeps the
    // offset in 64 bits.
    r = stn_cnn_sgemm_cublas(layer->cuda_handle, base, t, sampling + (int64_t)b * 3 * H * W,
                             theta->type, H * W, 3, 2);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("stn_cnn_sgemm_cublas", r);
  }
  // Dimensions the input lacks count as 1, so a two-dimensional input is sampled as 1 x 1 maps.
  r = stn_map_grid_fp32_launch(sampling, static_cast<const float*>(in->gpu_data), n, in->shape[1],
                               in->ndims > 2 ? in->shape[2] : 1, in->ndims > 3 ? in->shape[3] : 1,
                               static_cast<float*>(out->gpu_data), out->shape[1], H, W, in->type,
                               stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("stn_map_grid_fp32_launch", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(STN)

}  // extern "C"
