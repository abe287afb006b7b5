// Resize: every channel plane of an fp32 input resampled bilinearly to a
// fixed size or by a zoom factor.
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/resize_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

// Parsing fills either the zoom factor or the two sizes and leaves the other at 0; the shape step
// tells the two apart by whether both sizes are positive.
struct resize_model {
  int32_t img_width;
  int32_t img_height;
  float zoom_factor;
};

struct resize_instance {
  resize_model* model;
};

// The model record and the instance are both carved with this size, and get_memsize reports it
// too.
constexpr uint64_t kBlockBytes = 128;

// The bilinear kernel enlarges or keeps at least one side; a map smaller on
// both sides has no kernel. Read by instance sizing, creation, reshape and
// the forward, so the refusal comes with the instance.
int32_t resize_limits(int32_t in_h, int32_t in_w, int32_t out_h, int32_t out_w) {
  // Both sides must shrink for a refusal: 100x100 to 50x200 passes, 100x100 to 50x50 does not, and
  // an unchanged size passes.
  if (out_w < in_w && out_h < in_h)
    return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// A zoom factor, when given, wins over the fixed size.
int32_t CNN_RESIZE_parse_params(const char* hyperparams, resize_model* m) {
  *m = resize_model{0, 0, 0.0f};
  float z = 0.0f;
  // A result of 1 means a value was read and 0 sends parsing on to the fixed size; any other
  // result is an error rather than a reason to fall back.
  const int32_t rz = CNN_BASE_read_float(hyperparams, "zoom_factor", &z);
  if (rz == 1) {
    // Written as a negation so that NaN is refused as well. An infinite factor passes here and is
    // stopped by the range test in the shape step.
    if (!(z >= 0.0f)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    m->zoom_factor = z;
    // Leaving now keeps both sizes at 0, which is what makes the shape step use the factor. Size
    // keys in the same text are not looked at.
    return CNN_STATUS_OK;
  }
  if (rz != 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Without a zoom factor both sizes are required. Zero is accepted here, but it sends the shape
  // step to a factor of 0 and so to a 0x0 map, which resize_limits refuses for an input with
  // positive sides.
  if (CNN_BASE_read_int(hyperparams, "img_width", &m->img_width) != 1 || m->img_width < 0 ||
      CNN_BASE_read_int(hyperparams, "img_height", &m->img_height) != 1 || m->img_height < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_RESIZE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  const resize_instance* inst = static_cast<const resize_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 1 || layer->output_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // Only fp32 planes are read; anything else would be read as fp32.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const resize_model* m = inst->model;
  int64_t w = m->img_width, h = m->img_height;
  // One size that is not positive is enough to switch both sides to the zoom factor.
  if (m->img_width <= 0 || m->img_height <= 0) {
    // Sides round up: a 25 high, 33 wide input at factor 1.5 gives 37.5 and 49.5, hence 38 by 50.
    const double zw = std::ceil((float)in->shape[3] * m->zoom_factor);
    const double zh = std::ceil((float)in->shape[2] * m->zoom_factor);
    // The test comes before the casts because converting a double outside the integer's range is
    // undefined. NaN fails each comparison, so the negated form refuses it too.
    if (!(zw >= 0 && zw <= INT32_MAX && zh >= 0 && zh <= INT32_MAX))
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    w = (int64_t)zw;
    h = (int64_t)zh;
  }
  // Checked before the first write to the output blob, so a refused size leaves that blob as it
  // was.
  const int32_t r = resize_limits(in->shape[2], in->shape[3], (int32_t)h, (int32_t)w);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = (int32_t)h;
  out->shape[3] = (int32_t)w;
  out->shape[4] = 1;
  // The output's pad is not set here, yet the forward hands it to the kernel, so it has to be
  // valid from elsewhere.
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}

int32_t CNN_RESIZE_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                              cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr ||
      alloc[0].base == 0)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  resize_model* m = cnn_layer_carve_record<resize_model>(alloc, kBlockBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The text is parsed straight into the carved record; the caller's model pointer is set only
  // once parsing has succeeded.
  const int32_t r = CNN_RESIZE_parse_params(hyperparams, m);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

// Takes the same record size and parser as init_model above, so a change to either belongs in both
// places.
CNN_RECORD_SIZE_SLOT(RESIZE,
                     cnn_defaults::Parsed<resize_model, kBlockBytes, CNN_RESIZE_parse_params,
                                          cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                                          cnn_defaults::kSizeReadsText>)

int32_t CNN_RESIZE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  resize_instance* inst = cnn_layer_carve_instance<resize_instance>(alloc, kBlockBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // This fills the output shape from which the next step sizes its buffer, so the two cannot be
  // swapped.
  int32_t r = CNN_RESIZE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

// Only the output: the forward pass needs no scratch.
int32_t CNN_RESIZE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A stack instance around the stored model lets sizing run the very shape step that create runs.
  resize_instance inst{static_cast<resize_model*>(layer->desc->model_priv)};
  const int32_t r = CNN_RESIZE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kBlockBytes);
  // Slot 2 is the one create draws the output buffer from.
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// The shape is not recomputed here: the output's height and width must already be those of the
// last shape step.
int32_t CNN_RESIZE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (in->type != CNN_DT_FLT32) return CNN_STATUS_OK;
  if (in->gpu_data == nullptr || out->gpu_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The blobs may have been reshaped since creation, so the limit is tested again on their present
  // sizes.
  int32_t r = resize_limits(in->shape[2], in->shape[3], out->shape[2], out->shape[3]);
  if (r != CNN_STATUS_OK) return r;
  // Width comes before height for both maps, channels before batch, but pad_h before pad_w. These
  // are all integers, so a swapped pair would compile without complaint.
  r = RESIZE_BILINEAR_F32_launch(
      static_cast<const float*>(in->gpu_data), in->shape[3], in->shape[2],
      static_cast<float*>(out->gpu_data), out->shape[3], out->shape[2], in->shape[1], in->shape[0],
      in->pad.pad_h, in->pad.pad_w, out->pad.pad_h, out->pad.pad_w, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(RESIZE)

}  // extern "C"
