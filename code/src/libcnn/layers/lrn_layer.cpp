// LRN: each value divided by (1 + alpha / size * sum of squares of its
// channel window)^beta, into the layer's own output.
#include "libcnn/layers/lrn_layer.h"

#include <strings.h>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/lrn_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Defaults go in first and a key replaces its default only when its read returns 1. An absent key
// therefore keeps the default, and null text is a valid model.
extern "C" int32_t CNN_LRN_parse_params(const char* hyperparams, const void*,
                                        cnn_layer_desc* desc, cnn_lrn_model* model) {
  if (desc->input_num != 1 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  model->norm_region = 0;
  model->local_size = 5;
  model->alpha = 1.0;
  model->beta = 0.75;
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  char region[256];
  int32_t st = CNN_BASE_read_word(hyperparams, "norm_region", region, (int32_t)sizeof(region));
  if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
  // Compares 15 characters without case, so a longer word that begins with ACROSS_CHANNELS passes
  // too.
  if (st == 1 && strncasecmp(region, "ACROSS_CHANNELS", 15) != 0) return CNN_STATUS_MODEL_ERR;
  int32_t size = 0;
  st = CNN_BASE_read_int(hyperparams, "local_size", &size);
  if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
  if (st == 1) {
    // An odd size gives the window a centre channel: 5 takes two neighbours on either side. The
    // sign test is needed as well, since -3 is odd.
    if (size <= 0 || size % 2 == 0) return CNN_STATUS_MODEL_ERR;
    model->local_size = size;
  }
  const struct {
    const char* key;
    double* field;
  } keys[] = {{"alpha", &model->alpha}, {"beta", &model->beta}};
  for (const auto& k : keys) {
    // Values are read in single precision and widened into the double fields; the forward casts
    // them back to float, which loses nothing.
    float v = 0.0f;
    st = CNN_BASE_read_float(hyperparams, k.key, &v);
    if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
    if (st == 1) *k.field = v;
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(LRN,
                 cnn_defaults::Parsed<cnn_lrn_model, CNN_LRN_RECORD_SIZE, CNN_LRN_parse_params,
                                      cnn_defaults::kNeedDesc, cnn_defaults::kSizeSkipsText, 0>)

namespace {

// The LRN kernel reads plain fp32 maps only; sizing, creation, reshape and
// the forward all ask here.
int32_t lrn_limits(const cnn_blob* in) {
  if (in->format == CNN_FORMAT_NCHW && in->type == CNN_DT_FLT32) return CNN_STATUS_OK;
  CNN_LOG_MSG("format or type not support");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

// The priv argument is ignored, which lets the memory query pass null. The output takes the
// input's four axes unchanged, since normalising alters values and not the shape.
extern "C" int32_t CNN_LRN_compute_in_out_shape(void*, cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t lim = lrn_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  for (int i = 0; i < 4; ++i) out->shape[i] = in->shape[i];
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  return CNN_STATUS_OK;
}

// *priv is written before the shape step and the buffer allocation, so after a failure it may
// already point at the record; callers must go by the status.
int32_t CNN_LRN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  void** rec = cnn_layer_carve_model_slot(alloc, CNN_LRN_RECORD_SIZE, layer);
  if (rec == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  *priv = rec;
  int32_t st = CNN_LRN_compute_in_out_shape(rec, layer);
  if (st != CNN_STATUS_OK) return st;
  // Runs after the shape step because the buffer is sized from the output blob that step fills in.
  st = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
  if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", st);
  return CNN_STATUS_OK;
}

// The shape step checks layer for null, so it must come before the output blob is touched. When it
// fails, the table already holds the host record but no device entry.
int32_t CNN_LRN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, CNN_LRN_RECORD_SIZE);
  const int32_t st = CNN_LRN_compute_in_out_shape(nullptr, layer);
  if (st != CNN_STATUS_OK) return st;
  const uint64_t size = cnn_blob_data_size(&layer->output_blobs[0]);
  // Bounds the size before rounding: the round-up adds 127, which must not wrap 64 bits.
  if (size > (uint64_t(1) << 62)) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(size), CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(LRN)

int32_t CNN_LRN_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The record holds a pointer to the model in its first word, hence the double indirection.
  const cnn_lrn_model* m = *static_cast<cnn_lrn_model* const*>(priv);
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // Asked again on each run, because the input's format and type are read from the blob as it
  // stands now and not as it stood at creation.
  const int32_t lim = lrn_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  const bool half = in->type == CNN_DT_FLT16;
  const float* x = static_cast<const float*>(half ? in->gpu_half_data : in->gpu_data);
  float* y = static_cast<float*>(half ? out->gpu_half_data : out->gpu_data);
  const int32_t* s = in->shape;
  // The kernel gets input and output extents separately; the output's come from the last shape
  // step, so that step must follow a change of input shape.
  const int32_t st = cnn_lrn_forward_cudnn(x, y, in->type, s[0], s[1], s[2], s[3], out->shape[0],
                                           out->shape[1], out->shape[2], out->shape[3],
                                           m->local_size, (float)m->alpha, (float)m->beta,
                                           layer->cuda_handle->stream.qor_stream_handle);
  if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_lrn_forward_cudnn", st);
  // The shape step does not write the output's format, so it is set here once the kernel call has
  // succeeded.
  out->format = CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}
