// Deconvolution unit, model and instance side: hyper-parameters and
// parameter blobs (the quantised type's fixed-point values become floats at
// model creation), output shapes and memory requests. Deconvolution and
// DeconvolutionQuantize share these operations.
#include "libcnn/layers/deconvolution_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_precision.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Prepares everything a deconvolution needs before it runs and then hands the run to the float or
// the int8 routine, as the model's is_quantize says. On the model side, parsing validates geometry
// and blob shapes before any buffer is sized from them, then the blobs are loaded and fixed-point
// values turned into floats. On the instance side, prepare_shapes derives the output and column
// shapes, and bytes_of turns these into sizes for the memory request, for creation and for
// reshape. That shared path keeps the three in agreement.
qdev::cudaStream_t kDefault = nullptr;

// In mode 1 a second blob is expected even when bias_term is 0, so the presence of m->bias must be
// judged by this count and not by bias_term.
int32_t blob_count_expected(const deconv_model* m) {
  return m->bias_term != 0 || m->quanti_mode == 1 ? 2 : 1;
}

// True when the second blob holds two halves, marked by a second dimension of 2. It depends on
// quanti_mode and the bias shape, so it means something only after parsing.
bool split_bias(const deconv_model* m) {
  return m->is_quantize && m->quanti_mode == 1 && m->bias.ndims > 1 && m->bias.shape[1] == 2;
}

// Only a model error is passed on; any other result counts as success and tells nothing about
// whether the key was found. Callers therefore store the default in *v beforehand, as with
// bias_term = 1 and group = 1.
int32_t read_opt(const char* text, const char* key, int32_t* v) {
  return CNN_BASE_read_int(text, key, v) == CNN_STATUS_MODEL_ERR ? CNN_STATUS_MODEL_ERR
                                                                 : CNN_STATUS_OK;
}

int32_t read_precision(const char* text, deconv_model* m) {
  bool alpha_is_params = false;
  const int32_t r = cnn_layer_read_precision(text, &m->quanti_mode, &alpha_is_params);
  // The precision setting can make fl_alpha take the place of fl_params, so fl_alpha must have
  // been read by now; parse_fixed_point keeps that order.
  if (r == CNN_STATUS_OK && alpha_is_params) m->fl_params = m->fl_alpha;
  return r;
}

int32_t parse_fixed_point(const char* text, deconv_model* m) {
  if (CNN_BASE_get_fl_params(text, &m->fl_layer_in, &m->fl_layer_out, &m->fl_params) !=
      CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->quanti_out = 1;
  if (read_opt(text, "quanti_out", &m->quanti_out) != CNN_STATUS_OK ||
      read_opt(text, "fl_alpha", &m->fl_alpha) != CNN_STATUS_OK ||
      read_opt(text, "fl_bias", &m->fl_bias) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = read_precision(text, m);
  if (r != CNN_STATUS_OK) return r;
  if (read_opt(text, "negative_expand", &m->negative_expand) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// A zero group or stride would divide by zero in the shapes and the fold.
bool geometry_ok(const deconv_model* m) {
  return m->num_output > 0 && m->group > 0 && m->num_output % m->group == 0 && m->kernel_h > 0 &&
         m->kernel_w > 0 && m->stride_h > 0 && m->stride_w > 0 && m->pad_h >= 0 && m->pad_w >= 0 &&
         m->dilation_h > 0 && m->dilation_w > 0;
}

int64_t blob_count64(const cnn_blob& b) {
  int64_t n = 1;
  // Multiplies at most five dimensions, in 64 bits; a blob with ndims 0 counts as one element.
  for (int i = 0; i < b.ndims && i < 5; ++i) n *= b.shape[i];
  return n;
}

// The weights must be (c, num_output / group, kh, kw) with c a multiple of
// the group, and every bias or alpha half cover the output channels, so that
// no product or epilogue reads past them.
bool blobs_ok(const deconv_model* m, int32_t count) {
  const cnn_blob& w = m->weights;
  if (w.ndims != 4 || w.shape[0] <= 0 || w.shape[0] % m->group != 0 ||
      w.shape[1] != m->num_output / m->group || w.shape[2] != m->kernel_h ||
      w.shape[3] != m->kernel_w)
    return false;
  if (count < 2) return true;
  const int64_t have = blob_count64(m->bias);
  // For a split blob each half must cover the outputs by itself: with num_output = 64, 128 values
  // pass and 100 fail, since 100 / 2 = 50. An unsplit blob needs just 64.
  return (split_bias(m) ? have / 2 : have) >= m->num_output;
}

int32_t read_blobs(const cnn_layer_desc* desc, deconv_model* m, const void* paramblobs, bool load) {
  const int32_t count = blob_count_expected(m);
  const cnn_blob_init_fn funcs[2] = {load ? cnn_blob_load_data : nullptr,
                                     load ? cnn_blob_load_data : nullptr};
  // CNN_BASE_init_blobs takes an array, while the record keeps weights and bias as separate
  // fields, hence the copies. They start from the record's present contents so that the load pass
  // sees the device buffers allocated in between. The bias is copied back only when two blobs are
  // expected.
  cnn_blob blobs[2];
  std::memcpy(&blobs[0], &m->weights, sizeof(cnn_blob));
  std::memcpy(&blobs[1], &m->bias, sizeof(cnn_blob));
  const int32_t r =
      CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, blobs, count, CNN_DT_FLT32, funcs);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", CNN_STATUS_MODEL_ERR);
  std::memcpy(&m->weights, &blobs[0], sizeof(cnn_blob));
  if (count > 1) std::memcpy(&m->bias, &blobs[1], sizeof(cnn_blob));
  // The shapes are tested in the pass without loading, which init_model runs before it allocates
  // or loads anything.
  if (!load && !blobs_ok(m, count))
    return CNN_LAYER_STEP_FAIL("deconvolution blob shapes", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Rounds each half by itself. The memory request and init_model both use this figure for a split
// bias, so the two must change together.
uint64_t split_bias_bytes(const deconv_model* m) {
  return 2 * cnn_layer_round128(cnn_blob_data_size(&m->bias) / 2);
}

// The stored fixed-point weights and bias as floats.
int32_t dequantise(deconv_model* m) {
  int32_t r;
  // A bias is added to products of input and weight, so its scale is the sum of theirs: 5 for the
  // input and 7 for the weights give 12.
  const int32_t bias_fl = m->fl_layer_in + m->fl_params;
  if (m->quanti_mode == 1) {
    r = CNN_BASE_trim_params_char2float_range(&m->weights, &m->bias, m->fl_params, m->group,
                                              kDefault);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_trim_params_char2float_range", r);
    if (m->bias.shape[1] == 2) {
      // Halving the shape for the length of the call limits the conversion to one half of the
      // blob. The 2 is put back before the result is checked, so the record keeps its real shape
      // even when the conversion fails.
      m->bias.shape[1] = 1;
      r = CNN_BASE_trim_params_char2float(&m->bias, bias_fl, kDefault);
      m->bias.shape[1] = 2;
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_trim_params_char2float", r);
    }
    return CNN_STATUS_OK;
  }
  // Outside mode 1 one scale serves all weights, and the bias is converted only if the layer has
  // one and the weights succeeded.
  r = CNN_BASE_trim_params_char2float(&m->weights, m->fl_params, kDefault);
  if (r == CNN_STATUS_OK && m->bias_term != 0)
    r = CNN_BASE_trim_params_char2float(&m->bias, bias_fl, kDefault);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_trim_params_char2float", r);
  return CNN_STATUS_OK;
}

bool is_quantize_type(const cnn_layer_desc* desc) {
  return std::strcmp(desc->type, "DeconvolutionQuantize") == 0;
}

uint64_t float_bytes(const cnn_blob* b) {
  // The element count is rounded before it is multiplied by 4, so the size can exceed that of the
  // blob's own floats. A negative count gives a size far too large to allocate.
  const int32_t n = cnn_blob_count(b);
  return n < 0 ? UINT64_MAX / 2 : cnn_layer_round128((uint64_t)n) * 4;
}

struct instance_bytes {
  uint64_t out, column, float_in, float_out;
  uint64_t sum() const { return out + column + float_in + float_out; }
};

// Reads the output blob and inst->column, so CNN_DECONV_prepare_shapes must have succeeded first.
// The column size stays 0 for a pointwise layer, which gets no such buffer.
instance_bytes bytes_of(const deconv_instance* inst, const cnn_layer* layer) {
  instance_bytes b{};
  b.out = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  if (!CNN_DECONV_is_pointwise(inst))
    b.column = cnn_layer_round128(cnn_blob_size_by_type(&inst->column));
  b.float_in = float_bytes(layer->input_blobs[0]);
  b.float_out = float_bytes(&layer->output_blobs[0]);
  return b;
}

}  // namespace

extern "C" {

// The caller sets is_quantize beforehand. The fixed-point keys come first because quanti_mode
// decides how many blobs read_blobs expects, and the geometry is checked before the blobs because
// their test takes a remainder by group.
int32_t CNN_DECONV_parse_params(const char* text, const void* paramblobs, cnn_layer_desc* desc,
                                deconv_model* m) {
  if (desc == nullptr || m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (m->is_quantize) {
    const int32_t r = parse_fixed_point(text, m);
    if (r != CNN_STATUS_OK) return r;
  }
  if (CNN_BASE_parse_conv_params(text, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                 &m->stride_w, &m->stride_h, &m->dilation_w,
                                 &m->dilation_h) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->bias_term = 1;
  m->group = 1;
  if (CNN_BASE_read_int(text, "num_output", &m->num_output) != CNN_STATUS_OK ||
      read_opt(text, "bias_term", &m->bias_term) != CNN_STATUS_OK ||
      read_opt(text, "group", &m->group) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (!geometry_ok(m)) return CNN_LAYER_STEP_FAIL("deconvolution geometry", CNN_STATUS_MODEL_ERR);
  return read_blobs(desc, m, paramblobs, false);
}

int32_t CNN_DECONV_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                     cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  deconv_model m;
  // Zeroed because the parser leaves some fields alone, such as quanti_mode for the plain type,
  // and blob_count_expected reads that one in any case.
  std::memset(&m, 0, sizeof(m));
  m.is_quantize = is_quantize_type(desc) ? 1 : 0;
  const int32_t r = CNN_DECONV_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return r;
  // Adds up the same sizes that init_model allocates: the weights, then either two rounded bias
  // halves or one whole bias blob.
  uint64_t device = cnn_layer_round128(cnn_blob_data_size(&m.weights));
  if (blob_count_expected(&m) > 1)
    device +=
        split_bias(&m) ? split_bias_bytes(&m) : cnn_layer_round128(cnn_blob_data_size(&m.bias));
  cnn_layer_record_tab(tab, CNN_DECONV_MODEL_SIZE);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Works in a fixed order: parse for the shapes, allocate, load into the buffers, then convert
// fixed-point values to floats. *model is set only after all steps have succeeded.
int32_t CNN_DECONV_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                              cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<deconv_model>(alloc, CNN_DECONV_MODEL_SIZE);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  m->is_quantize = is_quantize_type(desc) ? 1 : 0;
  int32_t r = CNN_DECONV_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&m->weights, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
  if (blob_count_expected(m) > 1) {
    if (split_bias(m)) {
      // cnn_alloc_blob_buffer takes its size from the blob, so the split case asks for its two
      // rounded halves directly.
      m->bias.gpu_data = CNN_alloc_buffer(&alloc[2], split_bias_bytes(m), CNN_ALIGN, 0);
      if (m->bias.gpu_data == nullptr)
        return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_NULL_PTR);
    } else {
      r = cnn_alloc_blob_buffer(&m->bias, nullptr, &alloc[2], 0, CNN_ALIGN);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
    }
  }
  r = read_blobs(desc, m, paramblobs, true);
  if (r != CNN_STATUS_OK) return r;
  if (m->is_quantize) {
    r = dequantise(m);
    if (r != CNN_STATUS_OK) return r;
  }
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_DECONV_is_pointwise(const deconv_instance* inst) {
  const deconv_model* m = inst->model;
  // Dilation is left out on purpose: in the output size it is multiplied by kernel - 1, which is 0
  // for a 1 x 1 kernel.
  return m->kernel_h == 1 && m->kernel_w == 1 && m->stride_h == 1 && m->stride_w == 1 &&
                 m->pad_h == 0 && m->pad_w == 0
             ? 1
             : 0;
}

int32_t cnn_deconv_input_limits(const deconv_model* m, const cnn_blob* in) {
  // Plain float NCHW input suits both layer types; packed int8 is accepted only by the quantised
  // one.
  const bool plain_fp32 = in->type == CNN_DT_FLT32 && in->format == CNN_FORMAT_NCHW;
  const bool packed_int8 = in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC;
  if (plain_fp32 || (m->is_quantize && packed_int8)) return CNN_STATUS_OK;
  return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
}

int32_t CNN_DECONV_compute_in_out_shape(deconv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const deconv_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // No half-precision copies of the weights exist to run on.
  if (m->is_quantize && in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("fp16 deconvolution input", CNN_STATUS_NOT_SUPPORT);
  // The product reads one weight row per input channel.
  const int32_t channels =
      in->type == CNN_DT_INT8 && in->real_channels > 0 ? in->real_channels : in->shape[1];
  if (channels != m->weights.shape[0])
    return CNN_LAYER_STEP_FAIL("deconvolution channels", CNN_STATUS_MODEL_ERR);
  // Dilation runs on the float road only.
  if (m->is_quantize && (m->dilation_h != 1 || m->dilation_w != 1))
    return CNN_LAYER_STEP_FAIL("deconvolution dilation", CNN_STATUS_NOT_SUPPORT);
  const int32_t lim = cnn_deconv_input_limits(m, in);
  if (lim != CNN_STATUS_OK) return lim;
  // Inverse of the convolution size formula, in 64 bits. Input height 16 with stride 2, kernel 4,
  // pad 1 and dilation 1 gives 15 * 2 + 1 * 3 + 1 - 2 = 32. Large pads can bring the result below
  // 1, which is refused below.
  const int64_t oh = ((int64_t)in->shape[2] - 1) * m->stride_h +
                     (int64_t)m->dilation_h * (m->kernel_h - 1) + 1 - 2LL * m->pad_h;
  const int64_t ow = ((int64_t)in->shape[3] - 1) * m->stride_w +
                     (int64_t)m->dilation_w * (m->kernel_w - 1) + 1 - 2LL * m->pad_w;
  if (in->shape[2] < 1 || in->shape[3] < 1 || oh < 1 || ow < 1 || oh > INT32_MAX || ow > INT32_MAX)
    return CNN_LAYER_STEP_FAIL("deconvolution output size", CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = m->num_output;
  out->shape[2] = (int32_t)oh;
  out->shape[3] = (int32_t)ow;
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  // Comes after the float NCHW settings so that they cannot overwrite what the quantised type puts
  // in the output blob.
  if (m->is_quantize)
    cnn_blob_set_int8_vec_out(out, CNN_BASE_get_vec_align(layer->desc->hw_type), m->fl_layer_out,
                              m->num_output);
  return CNN_STATUS_OK;
}

int32_t CNN_DECONV_prepare_shapes(deconv_instance* inst, cnn_layer* layer) {
  const int32_t r = CNN_DECONV_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const deconv_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  // The column blob has one row per output channel of a group and kernel cell, and one column per
  // input position. With 64 outputs, 2 groups, a 4 x 4 kernel and a 16 x 16 input it is (1, 2,
  // 512, 256). Both products are formed in 64 bits and checked before they are narrowed.
  const int64_t rows = (int64_t)(m->num_output / m->group) * m->kernel_h * m->kernel_w;
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  if (rows > INT32_MAX || hw > INT32_MAX)
    return CNN_LAYER_STEP_FAIL("deconvolution column size", CNN_STATUS_MODEL_ERR);
  cnn_blob& col = inst->column;
  col.ndims = 4;
  col.shape[0] = 1;
  col.shape[1] = m->group;
  col.shape[2] = (int32_t)rows;
  col.shape[3] = (int32_t)hw;
  col.shape[4] = 1;
  col.type = CNN_DT_FLT32;
  col.format = CNN_FORMAT_NCHW;
  col.pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

int32_t CNN_DECONV_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_instance<deconv_instance>(alloc, CNN_DECONV_INSTANCE_SIZE, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_DECONV_prepare_shapes(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // Taken after prepare_shapes, since the sizes come from the shapes it writes.
  const instance_bytes b = bytes_of(inst, layer);
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
  if (!CNN_DECONV_is_pointwise(inst)) {
    r = cnn_alloc_blob_buffer(&inst->column, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
  }
  // Both float buffers are allocated for every layer, quantised or not, and bytes_of counts them
  // in the same way.
  inst->float_in = static_cast<float*>(CNN_alloc_buffer(&alloc[2], b.float_in, CNN_ALIGN, 0));
  inst->float_out = static_cast<float*>(CNN_alloc_buffer(&alloc[2], b.float_out, CNN_ALIGN, 0));
  if (inst->float_in == nullptr || inst->float_out == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  // Records what was carved; reshape has no other measure of how large each buffer is.
  inst->out_bytes = b.out;
  inst->column_bytes = b.column;
  inst->float_in_bytes = b.float_in;
  inst->float_out_bytes = b.float_out;
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_DECONV_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  deconv_instance scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  scratch.model = static_cast<deconv_model*>(layer->desc->model_priv);
  const int32_t r = CNN_DECONV_prepare_shapes(&scratch, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, CNN_DECONV_INSTANCE_SIZE);
  CNN_BASE_set_mem_tab(&tab[2], bytes_of(&scratch, layer).sum(), CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// The buffers keep the size carved at creation: a larger input is refused.
int32_t CNN_DECONV_reshape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<deconv_instance*>(priv);
  // Also rejects a null instance, so inst is read only after this call has passed. By then the new
  // output and column shapes are already written.
  const int32_t r = CNN_DECONV_prepare_shapes(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const instance_bytes b = bytes_of(inst, layer);
  // Each buffer is compared with its own carved size, because they are separate allocations: room
  // left over in the column buffer cannot make up for an output that has grown. Batch items may
  // increase while the image shrinks, as long as all four sizes still fit.
  if (b.out > inst->out_bytes || b.column > inst->column_bytes ||
      b.float_in > inst->float_in_bytes || b.float_out > inst->float_out_bytes)
    return CNN_LAYER_STEP_FAIL("deconvolution buffers", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_DECONV_forward(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<deconv_instance*>(priv);
  if (inst == nullptr || layer == nullptr || inst->model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (inst->model->is_quantize) {
    const int32_t r = cnn_deconv_forward_cuda_int8(inst, layer);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_deconv_forward_cuda_int8", r);
    return r;
  }
  const int32_t r = cnn_deconv_forward_cuda_fp32(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_deconv_forward_cuda_fp32", r);
  return r;
}

}  // extern "C"
