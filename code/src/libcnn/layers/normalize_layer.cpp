// Normalize: every image of the input divided by its L2 norm over all its
// channels and positions, in place (the output is the input's storage). No
// epsilon: an all-zero image has no direction and is left unchanged.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/normalize_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Prepares and launches an in-place L2 normalisation on the device. The parser fills the model
// record, and the shape step makes the output a copy of the input's descriptor. get_memsize and
// create both run that shape step and then ask for the reduction's temporary size, so the device
// block reported by one is what the other carves. forward only passes the stored launch arguments
// on, so create must have succeeded first.
struct normalize_model {
  uint64_t unused;
  int32_t quanti_in;
  int32_t quanti_out;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
};

// launch holds the device buffers carved at create, which are reused by every forward.
struct normalize_instance {
  normalize_model* model;
  normalize_launch_args launch;
};

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 1280;
constexpr uint64_t kSumBytes = 128;
static_assert(sizeof(normalize_model) <= kModelBytes, "normalize_model");
static_assert(sizeof(normalize_instance) <= kInstanceBytes, "normalize_instance");

// Product of the axes from first onward, in 64 bits, and 1 when no axis is left. For 2 x 3 x 4 x
// 5, first = 1 gives 60 floats per image and first = 2 gives 20 positions per channel.
int64_t count_from(const cnn_blob* b, int32_t first) {
  int64_t c = 1;
  for (int32_t i = first; i < b->ndims; ++i) c *= b->shape[i];
  return c;
}

// Floats per image the int8 path reduces: the codes of the input's packing,
// padding channels included.
int64_t int8_image_floats(const cnn_layer* layer) {
  const cnn_blob* in = layer->input_blobs[0];
  // An int8 input states its own packing. Other types take the hardware's, so scratch space is
  // sized for them as well.
  const int32_t vec =
      in->type == CNN_DT_INT8 ? in->vec_align : CNN_BASE_get_vec_align(layer->desc->hw_type);
  const int64_t step = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t c = in->ndims > 1 ? in->shape[1] : 1;
  // Channels are rounded up to whole packs: 3 channels of 4 x 5 count as 4 * 20 = 80 floats with a
  // step of 4 and 32 * 20 = 640 with a step of 32.
  return (c + step - 1) / step * step * count_from(in, 2);
}

uint64_t scratch_bytes(const cnn_layer* layer) {
  // Four bytes per float for all images together, so one 80-float image takes 320 bytes, rounded
  // up to 384.
  return cnn_layer_round128(4 * (uint64_t)layer->input_blobs[0]->shape[0] *
                            (uint64_t)int8_image_floats(layer));
}

// The reduction's temporary storage for the longer of the two per-image runs.
int32_t reduce_bytes(const cnn_layer* layer, size_t* bytes) {
  // These calls pass null data and fetch only the temporary size for a given run length. The fp32
  // run covers the plain channels and the int8 run the padded ones. Taking the larger lets one
  // buffer serve both.
  size_t a = 0, b = 0;
  int32_t r = cnn_sum_squares_cuda(nullptr, &a, nullptr, count_from(layer->input_blobs[0], 1),
                                   nullptr, nullptr);
  if (r == CNN_STATUS_OK)
    r = cnn_sum_squares_cuda(nullptr, &b, nullptr, int8_image_floats(layer), nullptr, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sum_squares_cuda", r);
  *bytes = a > b ? a : b;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_NORMALIZE_parse_params(const char* hyperparams, const void*, cnn_layer_desc*,
                                   normalize_model* m) {
  // Missing hyperparameters are accepted, and the record then stays as it was handed in.
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  if (CNN_BASE_get_fl_params(hyperparams, &m->fl_layer_in, &m->fl_layer_out, nullptr) !=
      CNN_STATUS_OK) {
    // Fixed-point lengths are optional here: a failed lookup stores -1 for both instead of failing
    // the parse.
    m->fl_layer_in = -1;
    m->fl_layer_out = -1;
  }
  // The defaults are set before the reads, and only CNN_STATUS_MODEL_ERR from a read fails the
  // parse.
  m->quanti_in = 0;
  m->quanti_out = 0;
  if (CNN_BASE_read_int(hyperparams, "quanti_in", &m->quanti_in) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(hyperparams, "quanti_out", &m->quanti_out) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Called with the carved instance in create and with a temporary one in get_memsize. It needs
// nothing from the instance but the model pointer, so it can run before any buffer exists.
int32_t CNN_NORMALIZE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  normalize_instance* inst = static_cast<normalize_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims < 1 || in->ndims > 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Half data would pass through unscaled.
  if (in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("fp16 not support", CNN_STATUS_NOT_SUPPORT);
  // The output takes the input's type: only fp32 and int8 have a kernel.
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_INT8)
    return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  // The assignment below copies the whole descriptor, data pointers included. That is why create
  // allocates no output buffer.
  cnn_blob* out = &layer->output_blobs[0];
  *out = *in;
  const normalize_model* m = inst->model;
  // The output then carries the difference of the two lengths: 7 out and 5 in give 2.
  if (m->quanti_out == 1) {
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out - m->fl_layer_in;
    out->vec_align = in->vec_align;
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(NORMALIZE,
                 cnn_defaults::Parsed<normalize_model, kModelBytes, CNN_NORMALIZE_parse_params, 0,
                                      cnn_defaults::kSizeReadsText, cnn_defaults::kNeedDesc>)

int32_t CNN_NORMALIZE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != layer->output_blobs_num || layer->input_blobs_num == 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  normalize_instance* inst =
      cnn_layer_carve_instance<normalize_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Has to come before reduce_bytes and scratch_bytes, which use the input blob without checking
  // it.
  int32_t r = CNN_NORMALIZE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  size_t temp = 0;
  r = reduce_bytes(layer, &temp);
  if (r != CNN_STATUS_OK) return r;
  normalize_launch_args& a = inst->launch;
  // The three device buffers add up to the size get_memsize reports for tab[2]: scratch, sum and
  // the rounded temporary storage. A change to one has to be made in both functions.
  a.scratch = static_cast<float*>(CNN_alloc_buffer(&alloc[2], scratch_bytes(layer), CNN_ALIGN, 0));
  a.sum = static_cast<float*>(CNN_alloc_buffer(&alloc[2], kSumBytes, CNN_ALIGN, 0));
  a.reduce_bytes = cnn_layer_round128(temp);
  // With no temporary storage needed, sum stands in as a non-null pointer, so no zero-byte block
  // is requested and the null check below still passes.
  a.reduce_temp = a.reduce_bytes > 0 ? CNN_alloc_buffer(&alloc[2], a.reduce_bytes, CNN_ALIGN, 0)
                                     : a.sum;  // never read with zero bytes
  if (a.scratch == nullptr || a.sum == nullptr || a.reduce_temp == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_NORMALIZE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A stack instance that carries just the model, which is all the shape step reads.
  normalize_instance inst{};
  inst.model = static_cast<normalize_model*>(layer->desc->model_priv);
  int32_t r = CNN_NORMALIZE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  size_t temp = 0;
  r = reduce_bytes(layer, &temp);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  // One device block covers all three buffers, which create then carves one after another.
  CNN_BASE_set_mem_tab(&tab[2], scratch_bytes(layer) + kSumBytes + cnn_layer_round128(temp),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_NORMALIZE_forward(void* priv, cnn_layer* layer) {
  normalize_instance* inst = static_cast<normalize_instance*>(priv);
  if (inst == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = Swap_Data_Func_launch(&inst->launch, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("Swap_Data_Func_launch", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(NORMALIZE)

}  // extern "C"
