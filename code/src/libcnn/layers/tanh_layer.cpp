// TanH: in place on the producer's buffers; fp32 and fp16 through the dnn
// library, int8 vec data requantised to fl_layer_out by the engine's kernel.
#include "libcnn/layers/tanh_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers_cuda/tanh_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

// The record is zeroed before anything can return, so null text succeeds with has_fl 0 and
// negative_expand 0. Missing lengths are not an error here; tanh_limits turns them down later, and
// only for packed int8.
int32_t fl_parse(const char* hyperparams, cnn_tanh_model* m) {
  *m = cnn_tanh_model{};
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  int32_t in = 0, out = 0;
  m->has_fl = CNN_BASE_get_fl_params(hyperparams, &in, &out, nullptr) == CNN_STATUS_OK ? 1 : 0;
  if (m->has_fl) {
    m->fl_layer_in = in;
    m->fl_layer_out = out;
  }
  int32_t v = 0;
  const int32_t st = CNN_BASE_read_int(hyperparams, "negative_expand", &v);
  // Status 1 means a value was read. Unreadable text fails the parse, and any other status leaves
  // the zero set above.
  if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
  if (st == 1) m->negative_expand = v;
  return CNN_STATUS_OK;
}

}  // namespace

// Folds up to five axes into four: {2, 3, 4, 5, 6} gives n 2, c 3, h 4 * 5 = 20, w 6. Missing axes
// count as 1, so {2, 5} gives 2, 5, 1, 1 and {2, 5, 7} gives 2, 5, 1, 7. On false the four outputs
// are left unwritten.
bool cnn_act_dims(const cnn_blob* b, int32_t* n, int32_t* c, int32_t* h, int32_t* w) {
  const int nd = b->ndims < 0 ? 0 : (b->ndims > 5 ? 5 : b->ndims);
  // 64 bits hold the fold: at most two int32 dimensions multiply into s[2], so the product stays
  // below 2^62 and can be compared with INT32_MAX afterwards. The other three entries take one
  // dimension apiece and need no check.
  int64_t s[4] = {1, 1, 1, 1};
  for (int i = 0; i < nd; ++i) {
    if (b->shape[i] < 0) return false;
    if (i < 2) s[i] = b->shape[i];
    else if (i == nd - 1 && nd > 2) s[3] = b->shape[i];
    else s[2] *= b->shape[i];
  }
  if (s[2] > INT32_MAX) return false;
  *n = (int32_t)s[0];
  *c = (int32_t)s[1];
  *h = (int32_t)s[2];
  *w = (int32_t)s[3];
  return true;
}

int32_t cnn_act_forward_check(const void* priv, const cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// The old groups are wiped before the single new one is written, so none survive beyond entry 0.
// The end of the group is read from out->shape[1], so the output shape must be set before this
// call.
void cnn_tanh_set_int8_desc(cnn_blob* out, const cnn_tanh_model* m, int32_t hw_type) {
  out->fl_num = 0;
  std::memset(out->fl, 0, sizeof(out->fl));
  std::memset(out->fl_end, 0, sizeof(out->fl_end));
  out->real_channels = 0;
  out->reserved = 0;
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->fl_end[0] = out->shape[1];
  out->real_channels = out->shape[1];
  out->vec_align = CNN_BASE_get_vec_align(hw_type);
}

extern "C" int32_t CNN_TANH_parse_param(const char* hyperparams, const void*, cnn_layer_desc*,
                                        cnn_tanh_model* model) {
  return fl_parse(hyperparams, model);
}

CNN_RECORD_SLOTS(
    TANH, cnn_defaults::LogsParse<
              cnn_defaults::Parsed<cnn_tanh_model, CNN_TANH_RECORD_SIZE, CNN_TANH_parse_param,
                                   cnn_defaults::kNeedDesc, cnn_defaults::kSizeSkipsText, 0>>)

namespace {

// Packed int8 needs both fixed-point lengths: asked by instance sizing,
// creation, reshape and the forward.
int32_t tanh_limits(const cnn_tanh_model* m, const cnn_blob* in) {
  if (in->format != CNN_FORMAT_NCHW_VEC || (m != nullptr && m->has_fl)) return CNN_STATUS_OK;
  CNN_LOG_MSG("not implement. Not support input INT8, but FP32 out.");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

// relu_copy_shape has to come first, because the int8 description takes its channel count from the
// output shape. The description is written whenever both lengths are given, whatever the input
// format.
extern "C" int32_t CNN_TANH_compute_in_out_shape(cnn_layer* layer) {
  int32_t st = relu_copy_shape(layer, false);
  if (st != CNN_STATUS_OK) return st;
  const auto* m = static_cast<const cnn_tanh_model*>(layer->desc->model_priv);
  st = tanh_limits(m, layer->input_blobs[0]);
  if (st != CNN_STATUS_OK) return st;
  if (m != nullptr && m->has_fl)
    cnn_tanh_set_int8_desc(&layer->output_blobs[0], m, layer->desc->hw_type);
  return CNN_STATUS_OK;
}

CNN_INPLACE_SLOTS(TANH)

CNN_SHAPE_STEP_SLOT(TANH)

int32_t CNN_TANH_forward(void* priv, cnn_layer* layer) {
  int32_t st = cnn_act_forward_check(priv, layer);
  if (st != CNN_STATUS_OK) return st;
  // priv holds the address of the model pointer. That pointer may itself be null: tanh_limits
  // refuses it for vec data, and the float branch does not read the model.
  const cnn_tanh_model* m = *static_cast<cnn_tanh_model* const*>(priv);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  int32_t n, c, h, w;
  if (!cnn_act_dims(out, &n, &c, &h, &w)) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // Asked again because the input's format can change after the shape step. It also guarantees a
  // non-null model with both lengths for the vec branch below.
  st = tanh_limits(m, in);
  if (st != CNN_STATUS_OK) return st;
  if (in->format == CNN_FORMAT_NCHW_VEC) {
    int8_t* data = static_cast<int8_t*>(out->gpu_data);
    // The source length is the blob's own fl[0], not fl_layer_in from the text; only fl_layer_out
    // is taken from the model.
    st = CNN_TANH_Kernel_vec_launch(data, data, out->type, n, c, h, w, in->fl[0], m->fl_layer_out,
                                    layer->cuda_handle->stream.qor_stream_handle,
                                    CNN_BASE_get_vec_align(layer->desc->hw_type),
                                    m->negative_expand);
    // The description changes only once the launch has succeeded, so a failed launch does not
    // relabel the data.
    if (st == CNN_STATUS_OK) cnn_tanh_set_int8_desc(out, m, layer->desc->hw_type);
  } else if (in->format == CNN_FORMAT_NCHW) {
    void* data = out->type == CNN_DT_FLT16 ? out->gpu_half_data : out->gpu_data;
    st = cnn_relu_forward_cudnn(layer->cuda_handle, data, data, out->type, n, c, h, w,
                                qdev::CUDNN_ACTIVATION_TANH);
  } else {
    st = CNN_STATUS_BAD_ARG;
  }
  if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_tanh_forward_cudnn", st);
  out->format = in->format;
  return CNN_STATUS_OK;
}
