// PReLU: y = x > 0 ? x : a[c] * x per channel c, in place. fp32 through the
// plain-plane kernel; int8 vec data (quanti_out 1 only) through the
// fixed-point kernel, whose slopes are stored scaled (docs/formats.md).
#include "libcnn/layers/prelu_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/prelu_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

// Images, channels and the plane of a blob (every axis after the channels).
bool prelu_dims(const cnn_blob* b, int32_t* n, int32_t* c, int64_t* hw) {
  // Axis 0 becomes n, axis 1 becomes c and the rest multiply into hw: 2 x 16 x 10 x 20 gives 2, 16
  // and 200, and a 2-D blob gives hw = 1. The axis count is held to 0..5, so no index beyond
  // shape[4] is read.
  const int nd = b->ndims < 0 ? 0 : (b->ndims > 5 ? 5 : b->ndims);
  int64_t s[3] = {1, 1, 1};
  for (int i = 0; i < nd; ++i) {
    // A negative axis fails the blob at once, with the outputs unwritten. A zero axis passes and
    // yields an empty size.
    if (b->shape[i] < 0) return false;
    if (i < 2) s[i] = b->shape[i];
    else s[2] *= b->shape[i];
  }
  *n = (int32_t)s[0];
  *c = (int32_t)s[1];
  *hw = s[2];
  // The kernels take the plane as int32, and callers narrow hw after this returns true. A false
  // return here has still written the three outputs.
  return s[2] <= INT32_MAX;
}

// Multiplies four axes whatever ndims says, so 1 x 64 x 1 x 1 holds 64 slopes. A negative axis
// counts as 0, which makes the coverage tests fail for a map that has channels.
int64_t slope_count(const cnn_blob& s) {
  int64_t k = 1;
  for (int i = 0; i < 4; ++i) k *= s.shape[i] < 0 ? 0 : s.shape[i];
  return k;
}

}  // namespace

// Describes the slope blob and reads the settings without loading slope values: the loader
// argument is null here, and prelu_record::finish repeats the call with a loader once memory
// exists.
extern "C" int32_t CNN_PRELU_parse_param(const char* hyperparams, const void* paramblobs,
                                         cnn_layer_desc* desc, cnn_prelu_model* model) {
  int32_t st = CNN_BASE_init_blobs(paramblobs, paramblobs != nullptr ? desc->paramblobs_size : 0,
                                   &model->slope, 1, CNN_DT_FLT32, nullptr);
  if (st != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  int32_t in = 0, out = 0;
  // With no lengths both become -1, so the difference the forward uses as its shift is -1 - (-1) =
  // 0 and the codes keep their scale.
  if (CNN_BASE_get_fl_params(hyperparams, &in, &out, nullptr) == CNN_STATUS_OK) {
    model->fl_layer_in = in;
    model->fl_layer_out = out;
    model->has_fl = 1;
  } else {
    model->fl_layer_in = -1;
    model->fl_layer_out = -1;
    model->has_fl = 0;
  }
  // Pairs each key with its field, so the three share one read-and-default rule.
  const struct {
    const char* key;
    int32_t* field;
  } keys[] = {{"quanti_in", &model->quanti_in},
              {"quanti_out", &model->quanti_out},
              {"fl_slope", &model->fl_slope}};
  for (const auto& k : keys) {
    *k.field = 0;
    int32_t v = 0;
    // A result of 1 stores the value and an unreadable value fails the model; other results leave
    // the field at 0.
    st = CNN_BASE_read_int(hyperparams, k.key, &v);
    if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
    if (st == 1) *k.field = v;
  }
  return CNN_STATUS_OK;
}

namespace {
// Supplies the model's life cycle in steps: parse describes the slopes, needs asks for their
// memory, finish allocates and loads them. Slot 2 links the last two, so the index must be the
// same in tab and alloc.
struct prelu_record
    : cnn_defaults::Record<cnn_prelu_model, CNN_PRELU_RECORD_SIZE, cnn_defaults::kNeedDesc> {
  // needs sizes the buffer from m.slope, so the model has to be parsed before its memory can be
  // counted.
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, cnn_prelu_model* m) {
    const int32_t st = CNN_PRELU_parse_param(a.hyper, a.blobs, a.desc, m);
    return st == CNN_STATUS_OK ? st : CNN_LAYER_FAIL(st);
  }
  static int32_t needs(const cnn_prelu_model& m, const cnn_defaults::ModelArgs& /*a*/,
                       mem_tab* tab) {
    // Asks for device memory, because the forward gives the kernels slope.gpu_data.
    CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_size_by_type(&m.slope)), CNN_ALIGN, 1,
                         CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(cnn_prelu_model* m, const cnn_defaults::ModelArgs& a,
                        cnn_allocator* alloc) {
    // The buffer comes before the load, which needs somewhere to put the values.
    int32_t st = cnn_alloc_blob_buffer(&m->slope, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", st);
    const cnn_blob_init_fn load[1] = {cnn_blob_load_data};
    st = CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, &m->slope, 1, CNN_DT_FLT32, load);
    return st == CNN_STATUS_OK ? st : CNN_LAYER_FAIL(st);
  }
};
}  // namespace

CNN_RECORD_SLOTS(PRELU, prelu_record)

// Every output describes its input; with quanti_out the outputs hold codes
// at fl_layer_out. The slopes must cover every input's channels.
namespace {

// The int8 kernels write codes only: int8 maps need quanti_out. Asked by
// instance sizing, creation, reshape and the forward.
int32_t prelu_limits(const cnn_prelu_model* m, int32_t type) {
  // Floating-point maps pass whatever quanti_out is; the setting matters for int8 maps.
  if (type != CNN_DT_INT8 || m->quanti_out == 1) return CNN_STATUS_OK;
  CNN_LOG_MSG("not implement. Not support input INT8 without quanti_out.");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

// The first argument is unused and the model is taken from layer->desc, which lets
// CNN_PRELU_get_memsize call this with a null instance.
extern "C" int32_t CNN_PRELU_compute_in_out_shape(void*, cnn_layer* layer) {
  if (layer == nullptr || layer->desc == nullptr || layer->desc->model_priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const auto* m = static_cast<const cnn_prelu_model*>(layer->desc->model_priv);
  // Inputs and outputs pair up by index, so the counts must match and stay within the output limit
  // before the loop indexes either list.
  if (layer->output_blobs_num != layer->input_blobs_num || layer->input_blobs_num <= 0 ||
      layer->input_blobs_num > CNN_MAX_OUTPUT_BLOBS)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    if (in == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    int32_t n, c;
    int64_t hw;
    if (!prelu_dims(in, &n, &c, &hw)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // The kernel looks up one slope per channel, so fewer slopes than channels would send it past
    // the buffer. Surplus slopes are accepted.
    if (slope_count(m->slope) < c) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    const int32_t lim = prelu_limits(m, in->type);
    if (lim != CNN_STATUS_OK) return lim;
    cnn_blob* out = &layer->output_blobs[i];
    *out = *in;
    // The struct copy above brought the input's lengths along. They are cleared and replaced by a
    // single entry reaching to channel c.
    if (m->quanti_out == 1) {
      out->fl_num = 1;
      std::memset(out->fl, 0, sizeof(out->fl));
      std::memset(out->fl_end, 0, sizeof(out->fl_end));
      // Without lengths the codes keep their scale (no shift): so does the
      // output's length.
      out->fl[0] = m->has_fl != 0 ? m->fl_layer_out : in->fl[0];
      out->fl_end[0] = c;
      out->real_channels = c;
      out->vec_align = layer->input_blobs[0]->vec_align;
    }
  }
  return CNN_STATUS_OK;
}

int32_t CNN_PRELU_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != layer->output_blobs_num || layer->input_blobs_num == 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The carved slot holds a pointer to the model, not the model itself; that is why the forward
  // dereferences priv to reach it.
  void** rec = cnn_layer_carve_model_slot(alloc, CNN_PRELU_INSTANCE_SIZE, layer);
  if (rec == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  *priv = rec;
  // priv is already set when the shapes are checked, so a failure here still leaves it pointing
  // into the allocator's memory.
  return CNN_PRELU_compute_in_out_shape(rec, layer);
}

// Reports the same instance size that create carves, then runs the shape step, so an unsupported
// layer is refused while memory is still being counted.
int32_t CNN_PRELU_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, CNN_PRELU_INSTANCE_SIZE);
  return CNN_PRELU_compute_in_out_shape(nullptr, layer);
}

CNN_SHAPE_STEP_SLOT(PRELU)

int32_t CNN_PRELU_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_prelu_model* m = *static_cast<cnn_prelu_model* const*>(priv);
  if (layer->output_blobs_num <= 0 || layer->output_blobs_num > CNN_MAX_OUTPUT_BLOBS ||
      layer->input_blobs_num != layer->output_blobs_num)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The first output's type picks the kernel for the whole loop.
  const int32_t type = layer->output_blobs[0].type;
  const qdev::cudaStream_t stream = layer->cuda_handle->stream.qor_stream_handle;
  const float* slope = static_cast<const float*>(m->slope.gpu_data);
  const int32_t lim = prelu_limits(m, type);
  if (lim != CNN_STATUS_OK) return lim;
  for (int32_t i = 0; i < layer->output_blobs_num; ++i) {
    cnn_blob* out = &layer->output_blobs[i];
    int32_t n, c;
    int64_t hw;
    // The kernel sizes come from the outputs as they stand now, so the dimension and slope tests
    // are repeated instead of trusting an earlier shape call.
    if (!prelu_dims(out, &n, &c, &hw) || slope_count(m->slope) < c)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    int32_t st = CNN_STATUS_OK;
    if (type == CNN_DT_FLT32 || type == CNN_DT_FLT16) {
      // Half data sits behind its own pointer. The float* is just a carrier for it; the type
      // argument tells the kernel how wide the elements are.
      float* data = static_cast<float*>(type == CNN_DT_FLT16 ? out->gpu_half_data : out->gpu_data);
      // The same pointer is source and destination, so the output's buffer must already hold the
      // input values.
      st = CNN_PRELU_nchw_launch(data, data, slope, n, c, (int32_t)hw, (int32_t)hw, type, stream);
    } else if (type == CNN_DT_INT8) {
      int8_t* data = static_cast<int8_t*>(out->gpu_data);
      // The length difference is the kernel's rescaling argument: lengths 4 in and 6 out pass 2,
      // and equal lengths pass 0.
      st = CNN_PRELU_QUANTI_launch(data, data, slope, n, c, (int32_t)hw,
                                   m->fl_layer_out - m->fl_layer_in, m->fl_slope, 0, stream,
                                   CNN_BASE_get_vec_align(layer->desc->hw_type));
      if (st == CNN_STATUS_OK) {
        const cnn_blob* in0 = layer->input_blobs[0];
        layer->output_blobs[0].format = in0->format;
        layer->output_blobs[0].type = in0->type;
        layer->output_blobs[0].vec_align = in0->vec_align;
      }
    }
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_PRELU_NCHW_GPU", st);
  }
  return CNN_STATUS_OK;
}
