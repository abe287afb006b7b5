// CosineSimilarity: every pixel's channel vector scored against the same
// pixel of the stored supports; the summed cosine times the stored scale and
// its negation are the two output channels.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/cosine_similarity_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Parsed parameters and the two parameter blobs. Parsing fills in the blob shapes; the device
// buffers and their contents come later, in the record's finish step.
struct cosine_similarity_model {
  int32_t num_supports;
  int32_t axis;
  cnn_blob blobs[2];  // the supports (S, C, h, w), the scale (one value)
};

// Per-layer state is a pointer to the model and nothing more; the output buffer belongs to the
// layer's blob.
struct cosine_similarity_instance {
  cosine_similarity_model* model;
};

constexpr uint64_t kModelBytes = 384;
constexpr uint64_t kInstanceBytes = 128;
static_assert(sizeof(cosine_similarity_model) <= kModelBytes, "cosine_similarity_model");

// Rounded size of one parameter blob. The sizing step and the allocation both go through here, so
// the bytes requested and the bytes taken agree.
uint64_t blob_bytes(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_size_by_type(b)); }

// Product of the dimensions from first to the last, in 64 bits: shape (5, 64, 7, 7) from 1 gives
// 3136. When first is at or past ndims the product is empty and the answer is 1.
int64_t count_from(const cnn_blob* b, int32_t first) {
  int64_t c = 1;
  for (int32_t i = first; i < b->ndims; ++i) c *= b->shape[i];
  return c;
}

}  // namespace

extern "C" {

// Reads the keys and the blob shapes. num_supports is required and must be positive; axis is
// optional. A missing num_supports is reported with a different status from an unusable one.
int32_t CNN_COSINESIMILARITY_parse_params(const char* hyperparams, const void* paramblobs,
                                          cnn_layer_desc* desc, cosine_similarity_model* m) {
  const int32_t r = CNN_BASE_read_int(hyperparams, "num_supports", &m->num_supports);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != 1 || m->num_supports <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The default is stored before the read, so an absent key leaves 1 in place and just a malformed
  // value is refused.
  m->axis = 1;
  if (CNN_BASE_read_int(hyperparams, "axis", &m->axis) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // No load functions are passed, so this pass sets the blobs up without their data. Sizing needs
  // the shapes before any buffer exists.
  if (paramblobs == nullptr || CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, &m->blobs[0],
                                                   2, CNN_DT_FLT32, nullptr) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Gives a parameter blob device memory only. The host and half pointers are cleared so that no
// stale address is left in the record.
int32_t CNN_COSINESIMILARITY_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* device) {
  blob->gpu_data = CNN_alloc_buffer(device, blob_bytes(blob), CNN_ALIGN, 0);
  blob->host_data = nullptr;
  blob->gpu_half_data = nullptr;
  if (blob->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  return CNN_STATUS_OK;
}

// Only the channel axis is computed: the supports are compared along C at
// every pixel.
int32_t CNN_COSINESIMILARITY_compute_in_out_shape(void* priv, cnn_layer* layer) {
  cosine_similarity_instance* inst = static_cast<cosine_similarity_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims <= 1 ||
      layer->input_blobs[0]->ndims > 5)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cosine_similarity_model* m = inst->model;
  // A negative axis counts from the end: -3 on a 4-D input becomes 1. Values that do not resolve
  // to 1 are refused on the next line.
  const int32_t axis = m->axis < 0 ? m->axis + in->ndims : m->axis;
  if (axis != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  // Input and supports must agree in size per item, batch and support count aside: (2, 64, 7, 7)
  // against (5, 64, 7, 7) compares 3136 with 3136. The scale must have one value from the axis on
  // and must not be empty.
  if (count_from(in, axis) != count_from(&m->blobs[0], axis) ||
      count_from(&m->blobs[1], axis) != 1 || cnn_blob_count(&m->blobs[1]) < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  // The copied shape keeps batch and pixels and changes the channels alone: (2, 64, 7, 7) becomes
  // (2, 2, 7, 7).
  out->shape[axis] = 2;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

namespace {
// The steps behind the model slots. needs reads the blob shapes, so parse has to come before it,
// and finish relies on both: it fills the memory that needs asked for.
struct cosine_similarity_record
    : cnn_defaults::Record<cosine_similarity_model, kModelBytes, cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, cosine_similarity_model* m) {
    return CNN_COSINESIMILARITY_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const cosine_similarity_model& m, const cnn_defaults::ModelArgs& /*a*/,
                       mem_tab* tab) {
    // Both blobs share one device tab, so the request is the sum of their rounded sizes; finish
    // carves them from alloc[2] one after the other.
    CNN_BASE_set_mem_tab(&tab[2], blob_bytes(&m.blobs[0]) + blob_bytes(&m.blobs[1]), CNN_ALIGN, 1,
                         CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(cosine_similarity_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    // Buffers come before the second init pass, which this time carries load functions and needs
    // somewhere to put the data.
    int32_t r = CNN_COSINESIMILARITY_alloc_blob_buffer(&m->blobs[0], &alloc[2]);
    if (r == CNN_STATUS_OK) r = CNN_COSINESIMILARITY_alloc_blob_buffer(&m->blobs[1], &alloc[2]);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_COSINESIMILARITY_alloc_blob_buffer", r);
    const cnn_blob_init_fn load[2] = {cnn_blob_load_data, cnn_blob_load_data};
    r = CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, &m->blobs[0], 2, CNN_DT_FLT32, load);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(COSINESIMILARITY, cosine_similarity_record)

int32_t CNN_COSINESIMILARITY_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cosine_similarity_instance* inst =
      cnn_layer_carve_instance<cosine_similarity_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The shape step writes the output's shape and type, which the buffer allocation below depends
  // on. It also rejects unsupported inputs before device memory is taken.
  int32_t r = CNN_COSINESIMILARITY_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("CNN_COSINESIMILARITY_compute_in_out_shape error", r);
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_COSINESIMILARITY_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A temporary instance is enough here, because the shape step uses nothing but the model
  // pointer. The output size requested below follows from the shape it writes.
  cosine_similarity_instance inst{static_cast<cosine_similarity_model*>(layer->desc->model_priv)};
  const int32_t r = CNN_COSINESIMILARITY_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_COSINESIMILARITY_forward(void* priv, cnn_layer* layer) {
  cosine_similarity_instance* inst = static_cast<cosine_similarity_instance*>(priv);
  if (inst == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cosine_similarity_model* m = inst->model;
  // The launcher is told to go through num_supports items, so the count from the text must equal
  // the first dimension of the stored blob. Parsing does not compare the two.
  if (m->num_supports != m->blobs[0].shape[0])
    return CNN_LAYER_STEP_FAIL("support param_blob size error", CNN_STATUS_BAD_ARG);
  const cnn_blob* in = layer->input_blobs[0];
  // Pixels are passed as one flat count, the product of the dimensions after the channels: 7 x 7
  // gives 49, and a 2-D input counts as one pixel.
  const int32_t r = cnn_cosine_similarity_forward_launch(
      static_cast<const float*>(in->gpu_data), static_cast<const float*>(m->blobs[0].gpu_data),
      static_cast<const float*>(m->blobs[1].gpu_data),
      static_cast<float*>(layer->output_blobs[0].gpu_data), in->shape[0], in->shape[1],
      (int32_t)count_from(in, 2), m->num_supports, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_cosine_similarity_forward_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(COSINESIMILARITY)

}  // extern "C"
