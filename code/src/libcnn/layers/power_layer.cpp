// Power: y = (x * scale + shift)^power element by element, on plain fp32
// maps or on int8 codes in the layer's vec layout.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/power_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// fl_layer_in and fl_layer_out hold meaning while quantised is 1; parse leaves them unwritten
// otherwise, so readers test quantised or the packed format first.
struct power_param {
  int32_t power;
  float shift;
  float scale;
  int32_t quantised;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t negative_expand;
};

// The instance points at the parsed record instead of copying it, so shape and the forward read
// the same parameters.
struct power_instance {
  power_param* model;
};

// One size serves the parsed record, the instance sizing and the instance creation; sizing and
// creation have to agree on it.
constexpr uint64_t kRecordBytes = 128;

// The defaults make the identity, (x * 1 + 0)^1 = x, and a null text keeps them. They are written
// before the reads because the reads below may leave a field as it is.
int32_t parse(const char* text, power_param* p) {
  p->power = 1;
  p->shift = 0.0f;
  p->scale = 1.0f;
  p->quantised = 0;
  p->negative_expand = 0;
  if (text == nullptr) return CNN_STATUS_OK;
  // A negative return rejects the model. Other results carry on with whatever the field then
  // holds.
  if (CNN_BASE_read_int(text, "power", &p->power) < 0 ||
      CNN_BASE_read_float(text, "shift", &p->shift) < 0 ||
      CNN_BASE_read_float(text, "scale", &p->scale) < 0 ||
      CNN_BASE_read_int(text, "negative_expand", &p->negative_expand) < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int32_t fl_in = 0, fl_out = 0;
  // Missing lengths are no error here: the layer then stays unquantised, and power_limits later
  // refuses packed input for it.
  if (CNN_BASE_get_fl_params(text, &fl_in, &fl_out, nullptr) == CNN_STATUS_OK) {
    p->quantised = 1;
    p->fl_layer_in = fl_in;
    p->fl_layer_out = fl_out;
  }
  return CNN_STATUS_OK;
}

// A quantised output holds one fixed-point length over all its channels.
void set_quantised_desc(cnn_blob* out, const power_param* p, int32_t hw_type) {
  // Entry 0 alone describes the map: its length is fl_layer_out and its range ends at shape[1], so
  // a 64-channel output gets fl_end[0] = 64. The shape must therefore be filled in before this
  // call. The remaining entries are cleared so that no lengths copied from the input survive.
  out->fl_num = 1;
  std::memset(out->fl, 0, sizeof(out->fl));
  std::memset(out->fl_end, 0, sizeof(out->fl_end));
  out->fl[0] = p->fl_layer_out;
  out->fl_end[0] = out->shape[1];
  out->vec_align = CNN_BASE_is_half(hw_type);
}

// The roads the forward has: packed int8 with fixed-point lengths, plain
// fp32. Read by instance sizing, creation and reshape (shape) and by the
// forward; the input's length is only checked by the forward.
int32_t power_limits(const power_param* p, const cnn_blob* in) {
  // Packed input is settled first, by the parsed lengths alone. The int8 kernels take fl_layer_in
  // and fl_layer_out as arguments, so without them there is nothing to run.
  if (in->format == CNN_FORMAT_NCHW_VEC) {
    if (p->quantised) return CNN_STATUS_OK;
    CNN_LOG_MSG("not implement. Not support input INT8, but FP32 out.");
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  }
  if (in->format == CNN_FORMAT_NCHW && in->type == CNN_DT_FLT32) return CNN_STATUS_OK;
  CNN_LOG_MSG("layout or type not implement");
  return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
}

// Describes the output from the input and changes no data. It takes exactly one input and one
// output, and serves as the shape step for sizing, creation and reshape alike.
int32_t shape(void* priv, cnn_layer* layer) {
  const power_instance* inst = static_cast<const power_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->type = in->type;
  out->format = in->format;
  out->pad = in->pad;
  // The input's description goes in first and set_quantised_desc then overrides fl, fl_end and
  // vec_align. In the other order the input's vec_align would replace the one derived from
  // hw_type.
  cnn_blob_copy_int8_desc(out, in);
  out->vec_align = in->vec_align;
  if (inst->model->quantised) set_quantised_desc(out, inst->model, layer->desc->hw_type);
  // The check comes last, so a refused layer returns with its output descriptor already rewritten.
  const int32_t lim = power_limits(inst->model, in);
  if (lim != CNN_STATUS_OK) return lim;
  return CNN_STATUS_OK;
}

int32_t forward_int8(const power_param* p, cnn_layer* layer) {
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // The kernel decodes with the model's length, so it has to equal the length the map really
  // carries. A model read for 5 refuses a map at 4, and a map with no lengths is refused before
  // fl[0] is looked at.
  if (in->fl_num < 1 || p->fl_layer_in != in->fl[0]) {
    CNN_LOG_MSG("fl_in error.");
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  }
  const int32_t n = in->shape[0], c = in->shape[1];
  // Absent axes count as 1, so a 2-D blob of 8 x 100 runs as n = 8, c = 100, h = w = 1.
  const int32_t h = in->ndims > 2 ? in->shape[2] : 1, w = in->ndims > 3 ? in->shape[3] : 1;
  const int8_t* src = static_cast<const int8_t*>(in->gpu_data);
  int8_t* dst = static_cast<int8_t*>(out->gpu_data);
  // (shift + scale * x)^power on the codes' values, as the float road.
  const int32_t r =
      layer->desc->hw_type == CNN_VEC_ALIGN_32
          ? cnn_power_int8_tensor_core_cuda(src, dst, n, c, h, w, p->power, p->shift, p->scale,
                                            p->fl_layer_in, p->fl_layer_out, p->negative_expand,
                                            cnn_layer_stream(layer))
          : cnn_power_int8_cuda(src, dst, n, c, h, w, p->power, p->shift, p->scale,
                                p->fl_layer_in, p->fl_layer_out, p->negative_expand,
                                cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_power_forward_cuda_int8", r);
  // Restates the output's length once the codes are written; after a kernel failure the descriptor
  // stays as it was.
  set_quantised_desc(out, p, layer->desc->hw_type);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(POWER, cnn_defaults::Parsed<power_param, kRecordBytes, parse,
                                             cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_POWER_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  // A null layer passes this test and goes on to the helper. Two inputs with two outputs pass as
  // well, but shape, handed to the helper, accepts one of each.
  if (layer != nullptr &&
      (layer->input_blobs_num != layer->output_blobs_num || layer->input_blobs_num == 0))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return cnn_layer_create_one_output<power_instance>(layer, alloc, priv, kRecordBytes, shape);
}

int32_t CNN_POWER_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_layer_memsize_one_output<power_instance>(layer, tab, kRecordBytes, shape);
}

int32_t CNN_POWER_reshape(void* priv, cnn_layer* layer) { return shape(priv, layer); }

// The limits are asked again on the current input, because its format picks the kernel below and
// the forward does not rely on an earlier shape call having seen the same blob.
int32_t CNN_POWER_forward(void* priv, cnn_layer* layer) {
  const power_instance* inst = static_cast<const power_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const power_param* p = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t lim = power_limits(p, in);
  if (lim != CNN_STATUS_OK) return lim;
  if (in->format == CNN_FORMAT_NCHW_VEC) return forward_int8(p, layer);
  // Element-wise: the whole count as one axis also covers 5-D maps.
  const int32_t r = cnn_power_forward_fp32_no_power_launch(
      static_cast<const float*>(in->gpu_data), static_cast<float*>(out->gpu_data), out->type,
      cnn_blob_count(out), 1, 1, 1, p->power, p->shift, p->scale, cnn_layer_stream(layer));
  // The kernel's status is passed on together with the name of the failed step.
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_power_forward_cuda_fp32", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
