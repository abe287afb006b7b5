// PadQuantize: a constant border "pad" positions wide on all four sides of
// every image of a 4-D int8 blob in the layer's packing; the border holds
// "pad_val" quantised at the output's fixed-point length.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/pad_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Adds a constant border around each image and keeps batch and channel counts unchanged.
// pad_record notes from the layer's type name whether it is the quantised variant and then calls
// the parser, which depends on that flag. The shape step checks the input's packing and works out
// the enlarged output, and forward hands both blobs to the device routine. The packing comes from
// the layer's hardware type, and an int8 input packed differently is refused in both steps.
struct pad_model {
  int32_t pad;
  float pad_val;
  int32_t quantised;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t has_fl;
  int32_t negative_expand;
};

// Holds no buffers of its own, just the model record that the shape step and forward read.
struct pad_instance {
  pad_model* model;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(pad_model) <= kRecordBytes, "pad_model");

// Gives the packing the hardware type calls for, which is not necessarily the one a blob carries.
// The callers compare the two.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

}  // namespace

extern "C" {

int32_t CNN_PAD_parse_params(const char* hyperparams, const void* /*paramblobs*/,
                             cnn_layer_desc* desc, pad_model* m) {
  if (desc->input_num != 1 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const char* t = hyperparams;
  m->negative_expand = 0;
  // quantised must already be set when this runs. The quantised variant fails without its
  // fixed-point lengths, and the plain one does not look them up.
  if (m->quantised != 0) {
    const int32_t r = CNN_BASE_get_fl_params(t, &m->fl_layer_in, &m->fl_layer_out, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    m->has_fl = 1;
    if (CNN_BASE_read_int(t, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  if (t == nullptr) return CNN_STATUS_MODEL_ERR;
  // The border width is required, unlike the fill value, which starts at 0.0 and fails the parse
  // only on CNN_STATUS_MODEL_ERR. A width of 0 is accepted and leaves the image size unchanged.
  const int32_t r = CNN_BASE_read_int(t, "pad", &m->pad);
  if (r == 0) return CNN_STATUS_MODEL_ERR;
  // A negative border would cut the image instead.
  if (r != CNN_STATUS_OK || m->pad < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->pad_val = 0.0f;
  if (CNN_BASE_read_float(t, "pad_val", &m->pad_val) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Needs a 4-D input and a parsed model. It sets the output's descriptor and touches no data, so it
// can run before the output has storage.
int32_t CNN_PAD_compute_in_out_shape(void* priv, cnn_layer* layer) {
  pad_instance* inst = static_cast<pad_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const pad_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // The kernels read the layer's packing: refused with the instance, as the
  // forward would.
  if (in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC && in->vec_align != layout(layer))
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The border counts twice per axis: a height of 224 with pad = 3 becomes 230. The sums use 64
  // bits because doubling a large pad could overflow 32 bits before the range check sees it.
  const int64_t oh = (int64_t)in->shape[2] + 2 * (int64_t)m->pad;
  const int64_t ow = (int64_t)in->shape[3] + 2 * (int64_t)m->pad;
  if (oh > INT32_MAX || ow > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->type = in->type;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  // The narrowing is exact, as both sizes were compared with INT32_MAX above.
  out->shape[2] = (int32_t)oh;
  out->shape[3] = (int32_t)ow;
  out->shape[4] = 1;
  out->format = in->format;
  if (in->type == CNN_DT_INT8) {
    // The fixed-point lengths decide the output of an int8 input: with them it stays packed int8,
    // without them it is described as fp32 in plain NCHW.
    out->type = m->has_fl != 0 ? CNN_DT_INT8 : CNN_DT_FLT32;
    out->format = m->has_fl != 0 ? CNN_FORMAT_NCHW_VEC : CNN_FORMAT_NCHW;
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    // A single fixed-point length covers all channels, so its range ends at the channel count.
    out->fl_end[0] = in->shape[1];
    out->real_channels = in->shape[1];
    out->vec_align = layout(layer);
  }
  return CNN_STATUS_OK;
}

namespace {
// Supplies the parse step for the model slots. It exists because the parser needs the layer's type
// name turned into a flag first.
struct pad_record : cnn_defaults::Record<pad_model, kRecordBytes, cnn_defaults::kNeedDesc> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, pad_model* m) {
    // Must come before the parser call. strcmp asks for the exact name, so any other type name
    // gives 0.
    m->quantised = std::strcmp(a.desc->type, "PadQuantize") == 0 ? 1 : 0;
    return CNN_PAD_parse_params(a.hyper, a.blobs, a.desc, m);
  }
};
}  // namespace

CNN_RECORD_SLOTS(PAD, pad_record)

CNN_OUTPUT_SLOTS(PAD, pad_instance, kRecordBytes, cnn_layer_output_bytes)

int32_t CNN_PAD_forward(void* priv, cnn_layer* layer) {
  pad_instance* inst = static_cast<pad_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const pad_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // Worked out again from the descriptor on each run, since the instance does not store it.
  const int32_t vec = layout(layer);
  // The kernels read the layer's packing; another one would be misread.
  if (in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC && in->vec_align != vec)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The output height and width are taken from the output blob, so the shape step must have run
  // for the current input. Both fixed-point lengths go along, with the fill value still as a
  // float.
  const int32_t r = cnn_pad_forward_cuda(
      in->gpu_data, out->gpu_data, in->format, in->type, out->type, m->pad, m->pad_val,
      in->shape[0], in->shape[1], in->shape[2], in->shape[3], out->shape[2], out->shape[3],
      cnn_layer_stream(layer), m->negative_expand, in->fl[0], out->fl[0], vec);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_pad_forward_cuda", r);
  out->format = in->format;
  out->type = in->type;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(PAD)

}  // extern "C"
