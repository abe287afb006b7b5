// Batch normalisation at inference: y = x * scale[k] + shift[k] per channel.
// Float models store gamma, beta, mean and variance and fold them into one
// scale and shift at model creation; quantised models store the folded pair
// as fixed-point values and run on packed int8 data.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/bn_layer_cuda.h"
#include "libcnn/layers_cuda/cnn_elementwise_fill.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Holds the whole life of a batch-normalisation layer, from model text to the per-frame kernel
// call. Parsing fills a model record with parameter shapes and fixed-point settings; the record
// hooks then size its device memory, load the blobs and turn them into the final scale and shift.
// Per layer, the shape step describes the output blob first, because buffer sizing and carving
// both read that description. Forward then takes the int8 path or the float path by the model's
// quantised flag. One predicate decides whether an int8 scratch buffer is needed, and sizing,
// creation and forward all ask it, so they must keep agreeing.
struct bn_model {
  int32_t C;
  float eps;
  // Slot 0 is the scale and slot 1 the shift. Slot 2 is the mean in a float model but the
  // four-value fixed-point record in a quantised one, and slot 3, the variance, is used by float
  // models only.
  cnn_blob blobs[4];
  void* scratch;
  int32_t quantised;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  // Host storage behind blobs[2] of a quantised model. Entries 2 and 3 are the fixed-point
  // positions of the stored scale and shift.
  float fl_values[4];
  int32_t negative_expand;
  int32_t is_3d;
};

struct bn_instance {
  bn_model* model;
  // Holds the input converted to the model's int8 form. It is carved only when the input seen at
  // creation needs that conversion.
  void* int8_scratch;
};

// Four blob records do not fit the 640 bytes of a narrower blob record.
constexpr uint64_t kModelBytes = 768;
constexpr uint64_t kInstanceBytes = 128;
// The records are carved as blocks of these fixed sizes, so a field that outgrows one must stop
// the build instead of running into the next block.
static_assert(sizeof(bn_model) <= kModelBytes, "bn_model");
static_assert(sizeof(bn_instance) <= kInstanceBytes, "bn_instance");

// Multiplies the axes after batch and channel: [2, 8, 4, 5] gives 20. A two-axis blob never enters
// the loop and gives 1, one value per channel.
int64_t spatial(const cnn_blob* b) {
  int64_t s = 1;
  for (int32_t i = 2; i < b->ndims; ++i) s *= b->shape[i];
  return s;
}

// Shape step, scratch sizing, input conversion and int8 kernel all take their packing from here,
// so they agree on the channel padding.
int32_t layout(const cnn_layer* layer) { return CNN_BASE_get_vec_align(layer->desc->hw_type); }

// Reads the output blob's description, so the shape step must have run on this layer first.
uint64_t output_bytes(const cnn_layer* layer) {
  return cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
}

}  // namespace

extern "C" {

// Passes no load functions to the blob reader, so this stage serves to learn and check the shapes.
// The values are loaded later, once finish has given the blobs their buffers.
int32_t CNN_BN_parse_params(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                            bn_model* m) {
  if (desc == nullptr || m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  m->eps = 1e-4f;
  // Only CNN_STATUS_MODEL_ERR is refused. Any other status goes on, so the default is stored
  // beforehand and stands unless the read replaces it.
  if (CNN_BASE_read_float(hyperparams, "eps", &m->eps) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // No separate flag marks a quantised model: it counts as one exactly when its fixed-point
  // parameters can be read, and any other status makes it a float model.
  m->quantised = CNN_BASE_get_fl_params(hyperparams, &m->fl_layer_in, &m->fl_layer_out,
                                        nullptr) == CNN_STATUS_OK
                     ? 1
                     : 0;
  const int32_t expected = m->quantised != 0 ? 3 : 4;
  int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->blobs, expected,
                                  CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->negative_expand = 0;
  if (CNN_BASE_read_int(hyperparams, "negative_expand", &m->negative_expand) ==
      CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->C = cnn_blob_count(&m->blobs[0]);
  // Every kernel reads one scale and one shift per channel; the fixed-point
  // record holds exactly four values.
  if (m->C <= 0 || cnn_blob_count(&m->blobs[1]) != m->C)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->quantised != 0) {
    // finish points this blob's host data at fl_values, an array of four, so the count has to
    // match it.
    if (cnn_blob_count(&m->blobs[2]) != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  } else if (cnn_blob_count(&m->blobs[2]) != m->C || cnn_blob_count(&m->blobs[3]) != m->C) {
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // The type name alone makes the output five-dimensional, even for an input of lower rank.
  m->is_3d = std::strcmp(desc->type, "BN3D") == 0 ? 1 : 0;
  return CNN_STATUS_OK;
}

// Folds in place, using mean and variance as work space. With gamma 2, beta 1, mean 3, variance 4
// and eps ignored: the root is 2, scale becomes 2 / 2 = 1, mean becomes 1 * 3 = 3 and shift
// becomes 1 - 3 = -2. An input of 5 then gives 5 * 1 - 2 = 3, the same as 2 * (5 - 3) / 2 + 1.
int32_t CNN_BN_fold_params(bn_model* m) {
  // C is the element count of blob 0, so this demands that all values lie along the channel axis:
  // [1, 64, 1, 1] passes, [64, 1, 1, 1] does not.
  if (m->C != m->blobs[0].shape[1]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  float* scale = static_cast<float*>(m->blobs[0].gpu_data);
  float* shift = static_cast<float*>(m->blobs[1].gpu_data);
  float* mean = static_cast<float*>(m->blobs[2].gpu_data);
  float* var = static_cast<float*>(m->blobs[3].gpu_data);
  const int32_t C = m->C;
  cnn_sqrt_launch(C, m->eps, var, nullptr);
  cnn_div_launch(C, scale, var, scale, nullptr);
  // Must follow the division, since the shift needs the mean times the folded scale and not times
  // the raw gamma.
  cnn_mul_launch(C, scale, mean, mean, nullptr);
  cnn_sub_launch(C, shift, mean, shift, nullptr);
  // Both blobs now hold intermediate results, so they are set to the neutral variance 1 and mean
  // 0.
  cnn_set_value_cuda(C, 1.0f, var, nullptr);
  cnn_set_value_cuda(C, 0.0f, mean, nullptr);
  return CNN_STATUS_OK;
}

// False only for int8 data in a single fixed-point group, at the model's input position and in
// this layer's packing. Float input therefore needs converting, as does int8 at position 4 when
// the model expects 5.
bool CNN_BN_input_needs_trim(const cnn_layer* layer, int32_t fl) {
  const cnn_blob* in = layer->input_blobs[0];
  return !(in->type == CNN_DT_INT8 && in->fl_num == 1 && in->fl[0] == fl &&
           in->vec_align == layout(layer));
}

// Every refusal comes before the first write to the output blob, so a rejected input leaves it as
// it was. Only the model pointer of the instance is used, which lets the sizing call pass a
// temporary one.
int32_t CNN_BN_compute_in_out_shape(void* priv, cnn_layer* layer) {
  bn_instance* inst = static_cast<bn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const bn_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  if (in == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (in->ndims < 2 || in->ndims > 5 || in->shape[1] != m->C)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Neither the float kernel nor the input's conversion to int8 has a half
  // form; the int8 kernels see four dimensions.
  if (in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("fp16 not support", CNN_STATUS_NOT_SUPPORT);
  if (m->quantised != 0 && in->type == CNN_DT_INT8 && in->ndims == 5)
    return CNN_LAYER_STEP_FAIL("5-D int8 not support", CNN_STATUS_NOT_SUPPORT);
  // The float kernel reads plain maps only (its output keeps the input's
  // layout); the forward keeps the same refusal.
  if (m->quantised == 0 && in->format != CNN_FORMAT_NCHW)
    return CNN_LAYER_STEP_FAIL("blob format not support", CNN_STATUS_NOT_SUPPORT);
  cnn_blob* out = &layer->output_blobs[0];
  out->type = in->type;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  // The output has at least four axes. Input [8, 64] becomes [8, 64, 1, 1], and the loop below
  // sets every entry past the input's rank to 1 so that no stale value from the copied array
  // counts.
  out->ndims = (m->is_3d != 0 || in->ndims == 5) ? 5 : 4;
  for (int32_t i = in->ndims; i < 5; ++i) out->shape[i] = in->ndims > i ? in->shape[i] : 1;
  // A quantised model writes int8 whatever it reads: the layers behind it
  // are sized for what they will be given.
  if (m->quantised != 0) {
    out->type = CNN_DT_INT8;
    out->format = CNN_FORMAT_NCHW_VEC;
    out->vec_align = layout(layer);
    // One fixed-point group spans all channels, which is why its end is the channel count.
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    out->fl_end[0] = out->shape[1];
    out->real_channels = out->shape[1];
  } else {
    out->format = in->format;
  }
  return CNN_STATUS_OK;
}

namespace {
// needs and finish are a pair: each device block finish takes from alloc[2] has to be counted in
// needs under tab[2].
struct bn_record : cnn_defaults::Record<bn_model, kModelBytes> {
  // needs reads C, the quantised flag and the blob shapes, all filled by parse, so sizing depends
  // on a parsed record.
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, bn_model* m) {
    return CNN_BN_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const bn_model& m, const cnn_defaults::ModelArgs& /*a*/, mem_tab* tab) {
    uint64_t dev = 0;
    if (m.quantised != 0) {
      // Two blobs and the C-byte scratch. The fixed-point record is missing from the sum because
      // it stays in host memory.
      dev = cnn_layer_round128(cnn_blob_size_by_type(&m.blobs[0])) +
            cnn_layer_round128(cnn_blob_size_by_type(&m.blobs[1])) +
            cnn_layer_round128((uint64_t)m.C);
    } else {
      for (int i = 0; i < 4; ++i) dev += cnn_layer_round128(cnn_blob_size_by_type(&m.blobs[i]));
    }
    CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  // The order is fixed: buffers are attached to the blobs, the second blob read fills them, and
  // only then can the values be folded or rescaled.
  static int32_t finish(bn_model* m, const cnn_defaults::ModelArgs& a, cnn_allocator* alloc) {
    const int32_t device_blobs = m->quantised != 0 ? 2 : 4;
    int32_t r;
    for (int32_t i = 0; i < device_blobs; ++i) {
      r = cnn_alloc_blob_buffer(&m->blobs[i], nullptr, &alloc[2], 0, CNN_ALIGN);
      if (r != CNN_STATUS_OK)
        return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
    }
    if (m->quantised != 0) {
      m->scratch = CNN_alloc_buffer(&alloc[2], cnn_layer_round128((uint64_t)m->C), CNN_ALIGN, 0);
      if (m->scratch == nullptr)
        return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
      // The blob now points into the model record itself, so the record must not move while the
      // blob is in use.
      m->blobs[2].host_data = m->fl_values;
      m->blobs[2].gpu_data = nullptr;
    }
    const cnn_blob_init_fn load[4] = {cnn_blob_load_data, cnn_blob_load_data, cnn_blob_load_data,
                                      cnn_blob_load_data};
    r = CNN_BASE_init_blobs(a.blobs, a.desc->paramblobs_size, m->blobs, m->quantised ? 3 : 4,
                            CNN_DT_FLT32, load);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    if (m->quantised == 0) return CNN_BN_fold_params(m);
    // The int8 kernel is given fl_layer_in but not fl_layer_out, so the output's position enters
    // the result only through these two conversions. A scale stored at position 7 with an output
    // position of 4 passes 3.
    r = CNN_BASE_trim_params_char2float(&m->blobs[0], (int32_t)m->fl_values[2] - m->fl_layer_out,
                                        nullptr);
    if (r != CNN_STATUS_OK) return r;
    return CNN_BASE_trim_params_char2float(&m->blobs[1], (int32_t)m->fl_values[3] - m->fl_layer_out,
                                           nullptr);
  }
};
}  // namespace

CNN_RECORD_SLOTS(BN, bn_record)

int32_t CNN_BN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  bn_instance* inst = cnn_layer_carve_instance<bn_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_BN_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  // Needs the shape step above, which sets the type and shape that output_bytes measures.
  out->gpu_data = CNN_alloc_buffer(&alloc[2], output_bytes(layer), CNN_ALIGN, 0);
  out->gpu_half_data = nullptr;
  if (out->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
  // Decided from the input as it is now. If a later input needs converting and no scratch is
  // there, forward returns CNN_STATUS_NULL_DEV_PTR.
  if (inst->model->quantised != 0 && CNN_BN_input_needs_trim(layer, inst->model->fl_layer_in)) {
    inst->int8_scratch = CNN_alloc_buffer(
        &alloc[2], cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[0], layout(layer))),
        CNN_ALIGN, 0);
    if (inst->int8_scratch == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_BN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A stand-alone instance on the stack is enough, because the layer's real one is carved only
  // after this sizing. A missing model is caught by the shape step.
  bn_instance inst{};
  inst.model = static_cast<bn_model*>(layer->desc->model_priv);
  const int32_t r = CNN_BN_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t dev = output_bytes(layer);
  // Same condition and same size expression as in create; a change to one must be made to both, or
  // the carving outgrows the tab.
  if (inst.model->quantised != 0 && CNN_BN_input_needs_trim(layer, inst.model->fl_layer_in))
    dev += cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[0], layout(layer)));
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_BN_forward_int8(bn_instance* inst, cnn_layer* layer) {
  const bn_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1)
    return CNN_LAYER_STEP_FAIL("", CNN_STATUS_NOT_SUPPORT);
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t vec = layout(layer);
  const void* data = in->gpu_data;
  // An input already in the right form goes to the kernel directly, without a copy.
  if (CNN_BN_input_needs_trim(layer, m->fl_layer_in)) {
    if (inst->int8_scratch == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
    // The producer's blob keeps describing its own data.
    const int32_t packing = in->vec_align;
    const int32_t r = CNN_BASE_Trim_int8_vec(in, inst->int8_scratch, m->fl_layer_in, stream, vec,
                                             m->negative_expand);
    // Put back before the status is checked, so a failed conversion restores it as well.
    in->vec_align = packing;
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_int8_vec", r);
    data = inst->int8_scratch;
  }
  const int32_t r = CNN_BN_nchw_int8_vec_cuda(
      data, out->gpu_data, static_cast<const float*>(m->blobs[0].gpu_data),
      static_cast<const float*>(m->blobs[1].gpu_data), in->shape[0], in->shape[1],
      (int32_t)spatial(in), m->fl_layer_in, stream, vec, m->negative_expand);
  // Written again on each call and before the kernel's status is looked at, so the blob is
  // described as int8 even when the kernel fails.
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->fl_end[0] = in->shape[1];
  out->real_channels = in->shape[1];
  out->vec_align = vec;
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

// Shared by the plain and the fused forward; relu only selects the kernel. The quantised path
// leaves before relu is looked at, so a caller asking for it must first rule quantised models out.
static int32_t bn_forward(void* priv, cnn_layer* layer, bool relu) {
  bn_instance* inst = static_cast<bn_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (inst->model->quantised != 0) return CNN_BN_forward_int8(inst, layer);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1)
    return CNN_LAYER_STEP_FAIL("", CNN_STATUS_NOT_SUPPORT);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (out->format != CNN_FORMAT_NCHW && out->format != CNN_FORMAT_NCHW_ZIP)
    return CNN_LAYER_STEP_FAIL("blob format not support", CNN_STATUS_NOT_SUPPORT);
  // The kernel receives just the output's shape and type, so the input must be laid out the same
  // way.
  if (in->format != out->format)
    return CNN_LAYER_STEP_FAIL("format not the same", CNN_STATUS_NOT_SUPPORT);
  const bool half = out->type == CNN_DT_FLT16;
  const void* x = half ? in->gpu_half_data : in->gpu_data;
  void* y = half ? out->gpu_half_data : out->gpu_data;
  const bn_model* m = inst->model;
  const float* scale = static_cast<const float*>(half ? m->blobs[0].gpu_half_data
                                                      : m->blobs[0].gpu_data);
  const float* shift = static_cast<const float*>(half ? m->blobs[1].gpu_half_data
                                                      : m->blobs[1].gpu_data);
  if (out->format != CNN_FORMAT_NCHW)
    return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  // Taken from the output, whose missing axes were filled with 1, so a two-axis input gives S = 1.
  const int32_t S = (int32_t)spatial(out);
  const int32_t r =
      (relu ? CNN_BN_nchw_relu_cuda : CNN_BN_nchw_cuda)(x, y, scale, shift, out->shape[0],
                                                         out->shape[1], S, S, out->type,
                                                         cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BN_nchw_cuda", r);
  return CNN_STATUS_OK;
}

int32_t CNN_BN_forward(void* priv, cnn_layer* layer) { return bn_forward(priv, layer, false); }

// The null tests come first because the later terms dereference both pointers.
static bool plain_float(const bn_instance* inst, const cnn_layer* layer) {
  return inst != nullptr && inst->model != nullptr && inst->model->quantised == 0 &&
         layer != nullptr && layer->output_blobs_num == 1 &&
         layer->output_blobs[0].type == CNN_DT_FLT32 &&
         layer->output_blobs[0].format == CNN_FORMAT_NCHW;
}

// The pointers handed out are the model's own device buffers, holding the folded values; the
// caller borrows them. It must test the result before using them, since the last check can return
// 0 after writing a null.
int32_t CNN_BN_float_scale_shift(const void* priv, const cnn_layer* layer, const float** scale,
                                 const float** shift) {
  const bn_instance* inst = static_cast<const bn_instance*>(priv);
  if (!plain_float(inst, layer) || layer->input_blobs_num != 1 || scale == nullptr ||
      shift == nullptr)
    return 0;
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob& out = layer->output_blobs[0];
  // Counts are compared instead of full shapes because the output may carry extra axes of 1: [8,
  // 64] matches [8, 64, 1, 1].
  if (in == nullptr || in->type != CNN_DT_FLT32 || in->format != CNN_FORMAT_NCHW ||
      in->gpu_data == nullptr || out.gpu_data == nullptr ||
      cnn_blob_count(in) != cnn_blob_count(&out) || in->shape[1] != out.shape[1])
    return 0;
  *scale = static_cast<const float*>(inst->model->blobs[0].gpu_data);
  *shift = static_cast<const float*>(inst->model->blobs[1].gpu_data);
  return *scale != nullptr && *shift != nullptr;
}

int32_t CNN_BN_forward_fusing_relu(void* priv, cnn_layer* layer, int32_t* fused) {
  if (fused == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  *fused = 0;
  // Here *fused stays 0, telling the caller that the rectifier layer still has to run. Null
  // arguments also go this way and are reported by the plain forward.
  if (!plain_float(static_cast<const bn_instance*>(priv), layer))
    return CNN_BN_forward(priv, layer);
  const int32_t r = bn_forward(priv, layer, true);
  // Set only on success, so a failed pass never claims that the rectifier was applied.
  if (r == CNN_STATUS_OK) *fused = 1;
  return r;
}

CNN_SHAPE_STEP_SLOT(BN)

}  // extern "C"
