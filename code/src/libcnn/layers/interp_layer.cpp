// Interp: corner-aligned bilinear resize of a feature map to a fixed size or
// to the size of a second input, after cropping the borders by the pads.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/interp_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct interp_instance {
  cnn_interp_params* model;
};

constexpr uint64_t kRecordBytes = 128;

// A present key whose value does not read leaves the field at 0.
void read_field(const char* text, const char* key, int32_t* field) {
  int32_t v = 0;
  const int32_t r = CNN_BASE_read_int(text, key, &v);
  if (r == 1)
    *field = v;
  else if (r != 0)
    *field = 0;
}

int32_t parse(const char* text, cnn_interp_params* p) {
  p->height = -1;
  p->width = -1;
  p->pad_beg = 0;
  p->pad_end = 0;
  if (text == nullptr) return CNN_STATUS_OK;
  read_field(text, "height", &p->height);
  read_field(text, "width", &p->width);
  read_field(text, "pad_beg", &p->pad_beg);
  read_field(text, "pad_end", &p->pad_end);
  if (p->pad_beg > 0 || p->pad_end > 0)
    return CNN_LAYER_STEP_FAIL("Only supports non-pos padding (interp) for now",
                               CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t shape(void* priv, cnn_layer* layer) {
  const interp_instance* inst = static_cast<const interp_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 1 || layer->input_blobs_num > 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4 ||
      (layer->input_blobs_num == 2 && layer->input_blobs[1] == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_interp_params* p = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // The launcher samples fp32 only (and keeps the same refusal).
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  int32_t oh = p->height, ow = p->width;
  if (layer->input_blobs_num == 2) {
    oh = layer->input_blobs[1]->shape[2];
    ow = layer->input_blobs[1]->shape[3];
  }
  if (oh < 0 || ow < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The crop must leave at least one row and one column to sample.
  if ((int64_t)in->shape[2] + p->pad_beg + p->pad_end < 1 ||
      (int64_t)in->shape[3] + p->pad_beg + p->pad_end < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = oh;
  out->shape[3] = ow;
  out->shape[4] = 1;
  out->type = in->type;
  out->format = in->format;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(INTERP,
                 cnn_defaults::Parsed<cnn_interp_params, kRecordBytes, parse,
                                      cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_INTERP_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_layer_create_one_output<interp_instance>(layer, alloc, priv, kRecordBytes, shape);
}

int32_t CNN_INTERP_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_layer_memsize_one_output<interp_instance>(layer, tab, kRecordBytes, shape);
}

int32_t CNN_INTERP_reshape(void* priv, cnn_layer* layer) { return shape(priv, layer); }

int32_t CNN_INTERP_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = cnn_interp_forward_launch(layer->input_blobs[0], &layer->output_blobs[0], priv,
                                              cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_interp_forward_cuda", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
