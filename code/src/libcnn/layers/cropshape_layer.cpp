// CropShape: a window of fixed output shape at fixed offsets out of one
// 4-D fp32 input; the axes from "axis" on are cut.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/cropshape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Both arrays are indexed by absolute axis. Entries before axis stay 0: as offsets they mean the
// start of the axis, and as sizes they are not read.
struct cropshape_model {
  int32_t axis;
  int32_t offset[5];
  int32_t out_shape[5];
};

struct cropshape_instance {
  cropshape_model* model;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(cropshape_model) <= kRecordBytes, "cropshape_model");

// Exactly 4 - axis comma-separated integers into values[axis..3].
int32_t read_axes(const char* t, const char* key, int32_t axis, int32_t* values) {
  if (CNN_BASE_find_param(t, key) == nullptr) return CNN_STATUS_MODEL_ERR;
  // With axis 2 two integers are wanted, and "10,20" lands in values[2] and values[3]. Axis 4
  // wants none and is refused here, although the parser's own range check lets it through.
  const int32_t want = 4 - axis;
  if (want < 1 || cnn_read_int_list(t, key, values + axis, want) != want)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// Reads axis, offset and out_shape, all of them required; there is no default axis. The arrays are
// cleared first because the lists fill in the cut axes alone, while the shape step and the copy
// use offsets for all four.
int32_t CNN_CROPSHAPE_parse_params(const char* hyperparams, const void* /*paramblobs*/,
                                   cnn_layer_desc* desc, cropshape_model* m) {
  if (desc->input_num != 1 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  std::memset(m->offset, 0, sizeof(m->offset));
  std::memset(m->out_shape, 0, sizeof(m->out_shape));
  const char* t = hyperparams;
  if (t == nullptr) return CNN_STATUS_MODEL_ERR;
  const int32_t r = CNN_BASE_read_int(t, "axis", &m->axis);
  if (r == 0) return CNN_STATUS_MODEL_ERR;
  if (r != CNN_STATUS_OK || m->axis < 0 || m->axis > 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (read_axes(t, "offset", m->axis, m->offset) != CNN_STATUS_OK ||
      read_axes(t, "out_shape", m->axis, m->out_shape) != CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  return CNN_STATUS_OK;
}

// Builds the output shape and checks the window on each of the four axes. The forward makes no
// bounds check of its own, so this has to succeed before it runs.
int32_t CNN_CROPSHAPE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  cropshape_instance* inst = static_cast<cropshape_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cropshape_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  for (int32_t i = 0; i < 4; ++i) {
    // For input (1, 3, 256, 256), axis 2, offsets 16 and out_shape 224 the output is (1, 3, 224,
    // 224), and 16 + 224 = 240 stays within 256. A size of 0 is refused, as is a window reaching
    // one element past the end.
    out->shape[i] = i < m->axis ? in->shape[i] : m->out_shape[i];
    // The window lies inside the input.
    if (m->offset[i] < 0 || out->shape[i] < 1 ||
        (int64_t)m->offset[i] + out->shape[i] > in->shape[i])
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  out->shape[4] = 1;
  // Type, format and padding carry over unchanged, since cropping moves values without converting
  // them.
  out->ndims = in->ndims;
  out->type = in->type;
  out->format = in->format;
  out->pad = in->pad;
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(CROPSHAPE,
                 cnn_defaults::Parsed<cropshape_model, kRecordBytes, CNN_CROPSHAPE_parse_params,
                                      cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

CNN_OUTPUT_SLOTS(CROPSHAPE, cropshape_instance, kRecordBytes, cnn_layer_output_bytes)

int32_t CNN_CROPSHAPE_forward(void* priv, cnn_layer* layer) {
  cropshape_instance* inst = static_cast<cropshape_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cropshape_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // The launcher gets the output's four sizes as the window and the input's C, H and W, which are
  // what locating an element in the input takes. The input's batch size is not needed for that.
  const int32_t r = CNN_CROPSHAPE_crop_copy_launch(
      in->gpu_data, out->gpu_data, in->type, in->format, out->shape[0], out->shape[1],
      out->shape[2], out->shape[3], in->shape[1], in->shape[2], in->shape[3], m->offset[0],
      m->offset[1], m->offset[2], m->offset[3], cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CROPSHAPE_crop_copy_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(CROPSHAPE)

}  // extern "C"
