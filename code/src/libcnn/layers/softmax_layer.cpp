// Softmax and SoftmaxQuantize: probabilities along one axis by cuDNN in fp32,
// with half and int8 inputs converted to fp32 first and, on request, the
// result trimmed to int8 vec data.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

// Runs softmax over one axis of a tensor on the GPU. Parsing stores the axis and the quantisation
// settings in the model; the shape step resolves the axis for the actual input and sets the
// output's type, format and shape. Sizing and creation both run that step and then use the same
// size helpers, so the memory asked for matches the memory carved. The forward folds the
// dimensions around the axis into one four-dimensional tensor for cuDNN, with type conversions
// before and after as needed. It relies on the axis that the shape step left in the instance.
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 256;

struct softmax_model {
  int32_t has_fl;
  int32_t fl_layer_in;
  // Fixed-point position of an int8 output: the trim scales with it and the output blob publishes
  // it as fl[0], so both must come from this one field.
  int32_t fl_layer_out;
  int32_t quanti_in;
  int32_t quanti_out;
  int32_t negative_expand;
  int32_t axis;  // as stored; may count from the end
};

// The types decide which buffers are carved. A half input gets the half_ blocks, an int8 input
// gets unzip_buffer, and an int8 output gets float_result; int8 in and int8 out needs the last two
// together.
struct softmax_instance {
  softmax_model* model;
  float* half_input;
  void* half_reserved[2];
  float* unzip_buffer;
  // Holds the fp32 softmax until it is trimmed. With an fp32 output cuDNN writes straight into the
  // output blob instead.
  float* float_result;
  int32_t axis;  // the model's axis made non-negative for this instance's input
};
static_assert(sizeof(softmax_instance) <= kInstanceBytes, "softmax_instance fits its record");

// has_fl is tested first because the parser leaves quanti_out unread when the text has no
// fixed-point parameters.
bool int8_out(const softmax_model* m) { return m->has_fl == 1 && m->quanti_out == 1; }

// Device bytes of the work buffers, in carving order: half input, the two
// reserved half blocks, unzip copy, float result.
struct work_sizes {
  // A size of zero means the buffer is not needed; creation skips unzip and result on that value.
  uint64_t half_out, half_input, reserved0, reserved1, unzip, result;
};

// Needs the output blob already shaped and typed by the shape step, as the half sizes are taken
// from it.
work_sizes work_for(const softmax_model* m, const cnn_blob* in, const cnn_blob* out) {
  work_sizes s{};
  const uint64_t in_count = (uint64_t)cnn_blob_count(in);
  if (in->type == CNN_DT_FLT16) {
    s.half_out = cnn_layer_round128(2 * cnn_blob_padded_count(out));
    // Four bytes per element, since this block receives the fp32 copy of the half input. The
    // output count serves because both blobs have the same shape.
    s.half_input = cnn_layer_round128(4 * (uint64_t)cnn_blob_count(out));
    s.reserved0 = cnn_layer_round128(2 * in_count);
    s.reserved1 = cnn_layer_round128(2 * cnn_blob_padded_count(out));
  }
  // The fp32 copy takes four bytes per int8 element: a 2 x 3 x 4 x 5 input has 120 elements, so
  // 480 bytes, rounded up to 512.
  if (in->type == CNN_DT_INT8) s.unzip = cnn_layer_round128(4 * in_count);
  if (int8_out(m) && in->type != CNN_DT_FLT16) s.result = cnn_layer_round128(4 * in_count);
  return s;
}

// An int8 output is in vec layout, so its size uses the padded count at one byte each; an fp32
// output is plain and uses the bare count at four bytes.
uint64_t output_bytes(const cnn_blob* out) {
  return out->type == CNN_DT_INT8 ? cnn_layer_round128(cnn_blob_padded_count(out))
                                  : cnn_layer_round128(4 * (uint64_t)cnn_blob_count(out));
}

// Plain and packed maps have a kernel; asked by instance sizing, creation,
// reshape and the forward.
int32_t softmax_layout_limits(const cnn_blob* in) {
  if (in->format == CNN_FORMAT_NCHW || in->format == CNN_FORMAT_NCHW_VEC) return CNN_STATUS_OK;
  CNN_LOG_STEP("format not support", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

extern "C" {

int32_t CNN_SOFTMAX_parse_params(const char* text, const void*, cnn_layer_desc*, void* model);
int32_t CNN_SOFTMAX_compute_in_out_shape(void* priv, cnn_layer* layer);
int32_t cnn_softmax_forward_cudnn(cuda_handle* ctx, const float* x, float* y, int32_t precision,
                                  int32_t n, int32_t c, int32_t h, int32_t w);

}  // extern "C"

int32_t CNN_SOFTMAX_parse_params(const char* text, const void*, cnn_layer_desc*, void* model) {
  auto* m = static_cast<softmax_model*>(model);
  // The default is set before the read, so a text without the key normalises over dimension 1, the
  // channels.
  m->axis = 1;
  if (text != nullptr && CNN_BASE_read_int(text, "axis", &m->axis) == CNN_STATUS_MODEL_ERR) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Missing fixed-point parameters are no error: the layer then works as a plain softmax with fp32
  // output.
  if (CNN_BASE_get_fl_params(text, &m->fl_layer_in, &m->fl_layer_out, nullptr) != CNN_STATUS_OK) {
    m->has_fl = 0;
    return CNN_STATUS_OK;
  }
  m->has_fl = 1;
  // Cleared first so that an absent key means not quantised.
  m->quanti_in = 0;
  m->quanti_out = 0;
  if (CNN_BASE_read_int(text, "quanti_in", &m->quanti_in) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(text, "quanti_out", &m->quanti_out) == CNN_STATUS_MODEL_ERR) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(SOFTMAX,
                 cnn_defaults::Parsed<cnn_defaults::Blank, kModelBytes, CNN_SOFTMAX_parse_params>)

int32_t CNN_SOFTMAX_compute_in_out_shape(void* priv, cnn_layer* layer) {
  // Called with a carved instance at creation and reshape, but with a temporary one during sizing,
  // so it may rely on nothing in the instance except model.
  auto* inst = static_cast<softmax_instance*>(priv);
  const softmax_model* m = inst->model;
  if (m == nullptr || layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* in = layer->input_blobs[0];
  // A negative axis counts from the end: -1 on a four-dimensional input becomes 3, and -5 becomes
  // -1, which the range check below refuses.
  const int32_t axis = m->axis < 0 ? m->axis + in->ndims : m->axis;
  if (axis < 0 || axis >= in->ndims) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const int32_t lim = softmax_layout_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  // A half input has no float result to trim from.
  if (in->type == CNN_DT_FLT16 && int8_out(m)) {
    CNN_LOG_STEP("data type not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // Kept in the instance rather than the model because the resolved value depends on this input's
  // ndims.
  inst->axis = axis;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  // Copies the whole shape array, including the entries past ndims.
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  if (int8_out(m)) {
    out->type = CNN_DT_INT8;
    out->format = CNN_FORMAT_NCHW_VEC;
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    // One fixed-point group covers all channels: with 3 channels, fl[0] applies up to channel 3.
    out->fl_end[0] = out->shape[1];
    out->real_channels = out->shape[1];
    // The layout the trim writes, which the carve must hold.
    out->vec_align = CNN_BASE_get_vec_align(layer->desc != nullptr ? layer->desc->hw_type : 0);
  } else {
    out->type = CNN_DT_FLT32;
    out->format = CNN_FORMAT_NCHW;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_SOFTMAX_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = cnn_layer_carve_instance<softmax_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  // Must run before any size is computed, because it sets the output type and shape that work_for
  // and output_bytes read.
  const int32_t st = CNN_SOFTMAX_compute_in_out_shape(inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_SOFTMAX_compute_in_out_shape error", st);
    return st;
  }
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const work_sizes w = work_for(inst->model, in, out);
  // All blocks come from the device allocator, and get_memsize must count each one; a carve added
  // here needs its term in that sum.
  auto carve = [&](uint64_t bytes) { return CNN_alloc_buffer(&alloc[2], bytes, CNN_ALIGN, 0); };
  if (in->type == CNN_DT_FLT16) {
    out->gpu_half_data = carve(w.half_out);
    if (out->gpu_half_data == nullptr) {
      CNN_LOG_STEP("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
    inst->half_input = static_cast<float*>(carve(w.half_input));
    // Each carve runs only if the one before it succeeded, so testing the last pointer covers all
    // three.
    inst->half_reserved[0] = inst->half_input ? carve(w.reserved0) : nullptr;
    inst->half_reserved[1] = inst->half_reserved[0] ? carve(w.reserved1) : nullptr;
    if (inst->half_reserved[1] == nullptr) {
      CNN_LOG_STEP("CNN_alloc_buffer failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  out->gpu_data = carve(output_bytes(out));
  if (out->gpu_data == nullptr) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer", CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  if (w.unzip != 0) {
    inst->unzip_buffer = static_cast<float*>(carve(w.unzip));
    if (inst->unzip_buffer == nullptr) {
      CNN_LOG_STEP("CNN_alloc_buffer failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  if (w.result != 0) {
    inst->float_result = static_cast<float*>(carve(w.result));
    if (inst->float_result == nullptr) {
      CNN_LOG_STEP("CNN_alloc_buffer failed", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_SOFTMAX_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  cnn_layer_clear_tabs(tab);
  // A throwaway instance that lets sizing use the same shape step as creation; the step also fills
  // in the layer's output blob.
  softmax_instance inst{};
  inst.model = static_cast<softmax_model*>(layer->desc->model_priv);
  const int32_t st = CNN_SOFTMAX_compute_in_out_shape(&inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_SOFTMAX_compute_in_out_shape error", st);
    return st;
  }
  const cnn_blob* out = &layer->output_blobs[0];
  const work_sizes w = work_for(inst.model, layer->input_blobs[0], out);
  // Every term is already rounded to 128 bytes, and those not needed for these types are zero.
  const uint64_t device = output_bytes(out) + w.half_out + w.half_input + w.reserved0 +
                          w.reserved1 + w.unzip + w.result;
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t cnn_softmax_forward_cudnn(cuda_handle* ctx, const float* x, float* y, int32_t precision,
                                  int32_t n, int32_t c, int32_t h, int32_t w) {
  using namespace qdev;
  if (ctx == nullptr) return CNN_STATUS_NULL_PTR;
  // The two tensor descriptors live in the shared context and are overwritten by each call, so
  // they have to be set again before every softmax.
  cnn_cudnn_handle& hd = ctx->cudnn_handle;
  // A precision of 1 selects fp32 and any other value selects half; x and y are then read as that
  // type despite their float pointers.
  const cudnnDataType_t dt = precision == 1 ? CUDNN_DATA_FLOAT : CUDNN_DATA_HALF;
  cudnnStatus_t s = cudnnSetTensor4dDescriptor(hd.srcTensorDesc, CUDNN_TENSOR_NCHW, dt, n, c, h, w);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetTensor4dDescriptor(hd.dstTensorDesc, CUDNN_TENSOR_NCHW, dt, n, c, h, w);
  if (s != CUDNN_STATUS_SUCCESS) {
    const int32_t r = cnn_error_from_cudnn((int32_t)s);
    CNN_LOG_STEP("cudnnSetTensor4dDescriptor", r);
    return r;
  }
  // With beta at zero the old contents of y do not enter the result, so y needs no clearing.
  const float alpha = 1.0f, beta = 0.0f;
  // Channel mode normalises over the C dimension only, which is why the caller places the softmax
  // axis there.
  s = cudnnSoftmaxForward(hd.cudnn_handle, CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_MODE_CHANNEL,
                          &alpha, hd.srcTensorDesc, x, &beta, hd.dstTensorDesc, y);
  if (s != CUDNN_STATUS_SUCCESS) {
    const int32_t r = cnn_error_from_cudnn((int32_t)s);
    CNN_LOG_STEP("cudnnSoftmaxForward", r);
    return r;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_SOFTMAX_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr ||
      layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = static_cast<softmax_instance*>(priv);
  const softmax_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t lim = softmax_layout_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  const qdev::cudaStream_t stream =
      layer->cuda_handle != nullptr ? layer->cuda_handle->stream.qor_stream_handle : nullptr;
  // Must agree with the vec alignment that the shape step derived from the same hw_type.
  const bool tensor_core = layer->desc->hw_type == 2;
  // All dimensions from the third on are folded into one height with width 1, so 4 x 5 maps go to
  // the conversion as 20 x 1.
  const int32_t in_h = cnn_blob_count_range(in, 2, in->ndims);
  int32_t st;
  const float* src = static_cast<const float*>(in->gpu_data);
  if (in->type == CNN_DT_INT8) {
    const int8_t* q = static_cast<const int8_t*>(in->gpu_data);
    const int32_t* fl = &in->fl_num;
    st = tensor_core ? cnn_unzip_nchw_vec_tensor_core(q, inst->unzip_buffer, in->shape[0],
                                                      in->shape[1], in_h, 1, fl, stream)
                     : cnn_unzip_nchw_vec(q, inst->unzip_buffer, in->shape[0], in->shape[1], in_h,
                                          1, fl, stream);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP(
          tensor_core ? "cnn_unzip_nchw_vec_tensor_core failed" : "cnn_unzip_nchw_vec failed", st);
      return st;
    }
    src = inst->unzip_buffer;
  }
  float* dst = out->type == CNN_DT_FLT32 ? static_cast<float*>(out->gpu_data) : inst->float_result;
  const int32_t axis = inst->axis;
  // Folds the input around the axis. For shape 2 x 3 x 4 x 5 and axis 1 this gives n = 2, c = 3
  // and h = 20, so cuDNN normalises 40 groups of 3 values.
  const int32_t n = cnn_blob_count_range(in, 0, axis);
  const int32_t c = in->shape[axis];
  const int32_t h = cnn_blob_count_range(in, axis + 1, in->ndims);
  if (in->type == CNN_DT_FLT16) {
    // Gives the conversion an fp32 destination; the blob's gpu_data keeps pointing at this buffer
    // after the call.
    in->gpu_data = inst->half_input;
    st = cnn_blob_half2float(in, stream);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_blob_half2float failed", st);
      return st;
    }
    src = inst->half_input;
  }
  // An empty input skips cuDNN. The product is taken in 64 bits so that large dimensions cannot
  // wrap to zero.
  if ((int64_t)n * c * h != 0) {
    st = cnn_softmax_forward_cudnn(layer->cuda_handle, src, dst, 1, n, c, h, 1);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_softmax_forward_cudnn failed", st);
      return st;
    }
  }
  if (in->type == CNN_DT_FLT16) {
    // Runs after the softmax because it converts the fp32 result held in the output blob.
    st = cnn_blob_float2half(out, stream);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_blob_float2half failed", st);
      return st;
    }
  }
  if (int8_out(m)) {
    const int32_t out_h = cnn_blob_count_range(out, 2, out->ndims);
    int8_t* q = static_cast<int8_t*>(out->gpu_data);
    st = tensor_core
             ? cnn_trim_float2int8_vec_tensor_core(dst, q, out->shape[0], out->shape[1], out_h, 1,
                                                   m->fl_layer_out, stream, m->negative_expand)
             : cnn_trim_float2int8_vec(dst, q, out->shape[0], out->shape[1], out_h, 1,
                                       m->fl_layer_out, stream, m->negative_expand);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP(tensor_core ? "cnn_trim_float2int8_vec_tensor_core failed"
                               : "cnn_trim_float2int8_vec failed",
                   st);
      return st;
    }
    out->format = CNN_FORMAT_NCHW_VEC;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_SOFTMAX_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Resolves the axis again as well as the shape: a stored -1 is 3 for four dimensions but 1 for
  // two.
  const int32_t st = CNN_SOFTMAX_compute_in_out_shape(priv, layer);
  if (st != CNN_STATUS_OK) CNN_LOG_STEP("CNN_SOFTMAX_compute_in_out_shape error", st);
  return st;
}
