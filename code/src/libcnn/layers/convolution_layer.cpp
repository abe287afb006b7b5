// Convolution unit, model and instance side: hyper-parameters and parameter
// blobs, the int8 weight and bias preparation, output shapes, memory
// requests and the configuration slots. One set of operations serves
// Convolution, Convolution3D, ConvolutionRistretto and ConvolutionQuantize.
#include "libcnn/layers/convolution_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_precision.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Integer division makes the rounding: with k 128, v 130 gives 257 / 128 * 128 = 256, while 0 and
// exact multiples come back unchanged. k must not be zero.
uint64_t round_up(uint64_t v, uint64_t k) { return (v + k - 1) / k * k; }
uint64_t round128(uint64_t v) { return round_up(v, 128); }

// Returns the code it logged, so a caller can log and leave in a single return statement.
int32_t fail(int32_t code, const char* step = nullptr) {
  if (step != nullptr) {
    CNN_LOG_STEP(step, code);
  } else {
    CNN_LOG_CODE(code);
  }
  return code;
}

bool is_type(const cnn_layer_desc* d, const char* name) { return std::strcmp(d->type, name) == 0; }

// With quanti_mode 1 the second blob is read whatever bias_term says. The answer depends on parsed
// fields, so it holds only once the hyper-parameters are in the record.
int32_t blob_count_expected(const cnn_conv_model* m) {
  if (m->quanti_mode == 1) return 2;
  return m->bias_term ? 2 : 1;
}

// Only a model error counts as a failure; any other status, such as that of an absent key, passes.
// Callers therefore store the default in *v before the call.
int32_t read_opt(const char* text, const char* key, int32_t* v) {
  return CNN_BASE_read_int(text, key, v) == CNN_STATUS_MODEL_ERR ? CNN_STATUS_MODEL_ERR
                                                                 : CNN_STATUS_OK;
}

int32_t parse_fixed_point(const char* text, cnn_conv_model* m) {
  if (CNN_BASE_get_fl_params(text, &m->fl_layer_in, &m->fl_layer_out, &m->fl_params) !=
      CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  // The default goes in before the optional read below, so a quantised model takes the int8 path
  // unless its text turns quanti_out off.
  m->quanti_out = 1;
  if (read_opt(text, "negative_expand", &m->negative_expand) != CNN_STATUS_OK ||
      read_opt(text, "fl_alpha", &m->fl_alpha) != CNN_STATUS_OK ||
      read_opt(text, "fl_bias", &m->fl_bias) != CNN_STATUS_OK ||
      read_opt(text, "quanti_out", &m->quanti_out) != CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  bool alpha_is_params = false;
  const int32_t r = cnn_layer_read_precision(text, &m->quanti_mode, &alpha_is_params);
  if (r != CNN_STATUS_OK) return r;
  // fl_alpha must have been read by now, as it replaces the weight position that
  // CNN_BASE_get_fl_params stored.
  if (alpha_is_params) m->fl_params = m->fl_alpha;
  return CNN_STATUS_OK;
}

// Shapes that cannot be computed with (a zero stride divides, a kernel or
// channel count below one has no meaning) are model errors.
bool geometry_ok(const cnn_conv_model* m) {
  // group > 0 is tested before the remainder, so the modulo cannot divide by zero. 64 outputs in 4
  // groups pass; 64 in 3 groups are refused.
  return m->num_output > 0 && m->group > 0 && m->kernel_h > 0 && m->kernel_w > 0 &&
         m->kernel_l > 0 && m->stride_h > 0 && m->stride_w > 0 && m->stride_l > 0 &&
         m->dilation_h > 0 && m->dilation_w > 0 && m->dilation_l > 0 && m->pad_h >= 0 &&
         m->pad_w >= 0 && m->pad_l >= 0 && m->num_output % m->group == 0;
}

// The weights must be (num_output, c, kernel...) and a bias must cover every
// output channel, so that no convolution reads past them.
bool blobs_ok(const cnn_conv_model* m, int32_t count) {
  const cnn_blob& w = m->weights;
  // Index of the kernel height: 2-D weights are (num_output, c, h, w), while 3-D weights have the
  // length at index 2, which moves height and width to 3 and 4.
  const int k = m->is_3d ? 3 : 2;
  if (w.shape[0] != m->num_output || w.shape[1] <= 0) return false;
  if (m->is_3d && w.shape[2] != m->kernel_l) return false;
  if (w.shape[k] != m->kernel_h || w.shape[k + 1] != m->kernel_w) return false;
  if (count < 2) return true;
  const cnn_blob& b = m->bias;
  if (b.shape[0] != m->num_output) return false;
  // An accepted bias is (num_output, 1 or 2, 1, 1); two channels hold the bias and alpha halves
  // that split_bias looks for.
  for (int d = 2; d < b.ndims; ++d) {
    if (b.shape[d] != 1) return false;
  }
  return b.shape[1] == 1 || b.shape[1] == 2;
}

// Serves two passes. Without load it brings in the shapes and checks them; with load it also fills
// the buffers, so gpu_data of each blob must already point at its memory.
int32_t read_blobs(const cnn_layer_desc* desc, cnn_conv_model* m, const void* paramblobs,
                   bool load) {
  const int32_t count = blob_count_expected(m);
  // The int8 road takes the stored weights as int8 codes: one that does not
  // fit refuses the model when it is sized and when it is made.
  cnn_blob_init_fn weights_fn = load ? cnn_blob_load_data : nullptr;
  if (cnn_conv_int8_path(m))
    weights_fn = load ? cnn_blob_load_int8_codes : cnn_blob_check_int8_codes;
  cnn_blob_init_fn funcs[2] = {weights_fn, load ? cnn_blob_load_data : nullptr};
  cnn_blob blobs[2];
  // The init routines take one array of blobs, so the two are copied in and out again. The copies
  // carry the gpu_data pointers set before a loading pass.
  std::memcpy(&blobs[0], &m->weights, sizeof(cnn_blob));
  std::memcpy(&blobs[1], &m->bias, sizeof(cnn_blob));
  const uint64_t size = desc->paramblobs_size;
  const int32_t r = m->is_3d
                        ? CNN_BASE_init_blobs_5d(paramblobs, size, blobs, count, CNN_DT_FLT32, funcs)
                        : CNN_BASE_init_blobs(paramblobs, size, blobs, count, CNN_DT_FLT32, funcs);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_init_blobs");
  std::memcpy(&m->weights, &blobs[0], sizeof(cnn_blob));
  // With a single stored blob the record's bias is left as it was; CNN_CONV_init_model later
  // builds a zero bias there for quantised models.
  if (count > 1) std::memcpy(&m->bias, &blobs[1], sizeof(cnn_blob));
  // Taken from the stored weights, not the text; CNN_CONV_compute_in_out_shape multiplies it by
  // group to check the input's channels.
  m->in_per_group = m->weights.shape[1];
  // CNN_CONV_init_model runs the pass without load first, so the shapes have been checked before
  // its buffers are sized from them.
  if (!load && !blobs_ok(m, count)) return fail(CNN_STATUS_MODEL_ERR, "convolution blob shapes");
  return CNN_STATUS_OK;
}

// Packing step of the int8 channels: 32 for hw_type 2, the tensor-core layout, and 4 for the rest.
int32_t vec_step(int32_t hw_type) { return hw_type == 2 ? 32 : 4; }

// Both channel counts are padded to k. 10 outputs, 3 inputs and a 3x3 kernel take 12 * 4 * 9 =
// 432, rounded to 512 bytes, for k 4, and 32 * 32 * 9 = 9216 bytes for k 32.
uint64_t int8_weight_bytes(const cnn_conv_model* m, uint64_t k) {
  return round128(round_up((uint64_t)m->num_output, k) * round_up((uint64_t)m->weights.shape[1], k) *
                  (uint64_t)m->kernel_h * (uint64_t)m->kernel_w);
}

// Device bytes of the zero bias of an int8 model stored without one; the
// tensor-core reorder writes round32(num_output) floats back into it.
uint64_t zero_bias_bytes(const cnn_conv_model* m) {
  return round128(round_up((uint64_t)m->num_output, 32) * 4);
}

// Bias and alpha halves of a two-channel blob, each on a 128-byte boundary.
bool split_bias(const cnn_conv_model* m) { return m->quanti_mode == 1 && m->bias.shape[1] == 2; }

// The null handle is CUDA's default stream. Every step of the weight preparation is queued on it
// and so runs in the order issued, which the repeated reuse of the scratch buffer depends on.
qdev::cudaStream_t kDefault = nullptr;

// Success means the copy was queued, not that it has finished; both buffers must outlive it.
int32_t device_copy(void* dst, const void* src, uint64_t bytes) {
  const qdev::cudaError_t e =
      qdev::cudaMemcpyAsync(dst, src, (size_t)bytes, qdev::cudaMemcpyDeviceToDevice, kDefault);
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : fail(cnn_error_from_cuda(e), "cudaMemcpyAsync");
}

// The int8 path's weights and bias: int8 weights packed vec4 / vec32 (and
// reordered for the tensor cores), bias values in units of the int8 output.
int32_t prepare_int8(cnn_layer_desc* desc, cnn_conv_model* m, void* int8_weights) {
  const int32_t hw = desc->hw_type;
  const int32_t vec = CNN_BASE_get_vec_align(hw);
  const int32_t K = m->num_output;
  // weights.gpu_data still points at desc->scratch here, where the load put the float weights; the
  // int8 result goes to the model's own buffer.
  int32_t r = CNN_BASE_trim_float2char_vec(&m->weights, int8_weights, 8, m->fl_params, kDefault);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_float2char_vec");
  // From this point the weights blob refers to the int8 buffer, and the scratch is free to serve
  // as temporary room for the packing, reordering and copying below. Moving this line above the
  // trim would lose the source.
  m->weights.gpu_data = int8_weights;
  r = CNN_BASE_zip_nchw_vec(&m->weights, desc->scratch, kDefault, vec);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_zip_nchw_vec");
  // Counts are padded to the 32-wide layout: 40 outputs and 70 inputs per group give 64 and 96 /
  // 32 = 3.
  const cnn_conv_filter_dims dims{(int32_t)round_up(K, 32),
                                  (int32_t)(round_up(m->in_per_group, 32) / 32), m->kernel_h,
                                  m->kernel_w};
  if (hw == 2) {
    r = CNN_CONV_Reorder_filter_cuda_v2(static_cast<const int8_t*>(int8_weights),
                                        static_cast<int8_t*>(desc->scratch), dims, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_Reorder_filter_cuda_v2");
    // The reorder writes to the scratch, so its result is copied back into the buffer that the
    // weights blob keeps.
    r = device_copy(int8_weights, desc->scratch,
                    (uint64_t)dims.s * dims.r * dims.c32 * dims.k32 * 32);
    if (r != CNN_STATUS_OK) return r;
  }
  // Input plus weight position is that of their product; taking off the output position puts the
  // bias in output units. 5, 3 and 7 for input, output and weights give S = 9, where the
  // dequantised path uses 12.
  const int32_t S = m->fl_layer_in - m->fl_layer_out + m->fl_params;
  if (m->quanti_mode == 1) {
    r = CNN_BASE_trim_params_char2float_plain(&m->bias, S, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float_plain");
    // The two halves arrive back to back and the second is moved to a 128-byte boundary. For K =
    // 40 each half is 160 bytes, so the second moves from byte 160 to byte 256.
    if (m->bias.shape[1] == 2) {
      const uint64_t half = cnn_blob_data_size(&m->bias) / 2;
      char* base = static_cast<char*>(m->bias.gpu_data);
      // The move goes through the scratch because source and target can overlap: for K = 40 they
      // are bytes 160 to 319 and 256 to 415.
      r = device_copy(desc->scratch, base + (uint64_t)K * 4, (uint64_t)K * 4);
      if (r == CNN_STATUS_OK) r = device_copy(base + round128(half), desc->scratch, (uint64_t)K * 4);
      if (r != CNN_STATUS_OK) return r;
    }
  } else {
    // A model stored without a bias has had a zero one built by CNN_CONV_init_model, so the blob
    // has memory here in either case.
    r = CNN_BASE_trim_params_char2float(&m->bias, S, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float");
  }
  // Every hw_type 2 bias is reordered along with its filter, except the one-channel bias of
  // quanti_mode 1, which keeps its plain order.
  if (hw == 2 && !(m->quanti_mode == 1 && m->bias.shape[1] == 1)) {
    r = CNN_CONV_Reorder_bias_cuda(static_cast<const float*>(m->bias.gpu_data),
                                   static_cast<float*>(desc->scratch), dims, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_Reorder_bias_cuda");
    // The copy covers the padded channel count. For K = 40 that is 64 floats, 256 bytes, which
    // just fills the rounded bias room and stops where a moved alpha half begins.
    r = device_copy(m->bias.gpu_data, desc->scratch, (uint64_t)dims.k32 * 4);
    if (r != CNN_STATUS_OK) return r;
  }
  return CNN_STATUS_OK;
}

// The dequantised path: weights and bias become plain floats.
int32_t prepare_dequantised(cnn_conv_model* m) {
  int32_t r;
  // Position of an input times weight product. No output position is taken off, since this path
  // yields floats.
  const int32_t bias_fl = m->fl_layer_in + m->fl_params;
  if (m->quanti_mode == 1) {
    r = CNN_BASE_trim_params_char2float_blob(&m->weights, &m->bias, m->fl_params, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float_blob");
    if (m->bias.shape[1] == 2) {
      // The struct copy shares the data pointer, and one channel in its shape limits the next call
      // to the first num_output values, so bias_fl is not applied to the alpha half.
      cnn_blob half = m->bias;
      half.shape[1] = 1;
      r = CNN_BASE_trim_params_char2float(&half, bias_fl, kDefault);
      if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float");
    }
    return CNN_STATUS_OK;
  }
  r = CNN_BASE_trim_params_char2float(&m->weights, m->fl_params, kDefault);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float");
  // Tests bias_term rather than the blob, so a zero bias made for a model without one is left
  // alone.
  if (m->bias_term) {
    r = CNN_BASE_trim_params_char2float(&m->bias, bias_fl, kDefault);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_BASE_trim_params_char2float");
  }
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// The caller zeroes the record and sets is_quantized and is_3d first, since they choose which
// parameters are read. Fields not parsed for a float model, such as quanti_mode, keep that zero.
int32_t CNN_CONV_parse_params(const char* text, const void* paramblobs, cnn_layer_desc* desc,
                              cnn_conv_model* m, int32_t load) {
  if (desc == nullptr || m == nullptr) return fail(CNN_STATUS_NULL_PTR);
  if (m->is_quantized && parse_fixed_point(text, m) != CNN_STATUS_OK)
    return fail(CNN_STATUS_MODEL_ERR);
  int32_t r;
  if (m->is_3d) {
    r = CNN_BASE_parse_conv3d_params(text, &m->kernel_w, &m->kernel_h, &m->kernel_l, &m->pad_w,
                                     &m->pad_h, &m->pad_l, &m->stride_w, &m->stride_h,
                                     &m->stride_l, &m->dilation_w, &m->dilation_h,
                                     &m->dilation_l);
  } else {
    r = CNN_BASE_parse_conv_params(text, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                   &m->stride_w, &m->stride_h, &m->dilation_w, &m->dilation_h);
    // A 2-D kernel is treated as one of length 1, so geometry_ok can test the length fields
    // without a special case.
    m->kernel_l = 1;
    m->pad_l = 0;
    m->stride_l = 1;
    m->dilation_l = 1;
  }
  if (r != CNN_STATUS_OK) return fail(CNN_STATUS_MODEL_ERR);
  // Defaults for the optional keys read next. num_output has no default: any status but OK for it
  // refuses the model.
  m->bias_term = 1;
  m->group = 1;
  if (text == nullptr || CNN_BASE_read_int(text, "num_output", &m->num_output) != CNN_STATUS_OK ||
      read_opt(text, "bias_term", &m->bias_term) != CNN_STATUS_OK ||
      read_opt(text, "group", &m->group) != CNN_STATUS_OK)
    return fail(CNN_STATUS_MODEL_ERR);
  // Comes before the blobs are read, because blobs_ok compares their shapes with these values.
  if (!geometry_ok(m)) return fail(CNN_STATUS_MODEL_ERR, "convolution geometry");
  // No int8 road runs groups: refused with the model, not first by a run.
  if (m->is_quantized && !m->is_3d && m->group > 1)
    return fail(CNN_STATUS_NOT_SUPPORT, "not support int8 group conv");
  // The vec4 int8 kernels have no dilation: refused with the model, with the
  // statuses a run gave (the forward keeps the same refusals).
  if (m->is_quantized && !m->is_3d && m->quanti_out && desc->hw_type != 2 &&
      (m->dilation_h > 1 || m->dilation_w > 1))
    return fail(m->quanti_mode == 0 ? CNN_STATUS_BAD_ARG : CNN_STATUS_MODEL_ERR,
                "int8 vec4 dilation");
  return read_blobs(desc, m, paramblobs, load != 0);
}

// Parses into a temporary record and adds up what CNN_CONV_init_model will take from the
// allocator. The two must change together: a buffer added there needs its bytes added here. It
// also sets desc->scratch_size for the int8 path.
int32_t CNN_CONV_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                   cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return fail(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_conv_model m;
  std::memset(&m, 0, sizeof(m));
  m.is_quantized = is_type(desc, "ConvolutionRistretto") || is_type(desc, "ConvolutionQuantize");
  m.is_3d = is_type(desc, "Convolution3D");
  const int32_t r = CNN_CONV_parse_params(hyperparams, paramblobs, desc, &m, 0);
  if (r != CNN_STATUS_OK) return r;
  uint64_t device = 0;
  if (cnn_conv_int8_path(&m)) {
    // Sized with the widest step whatever the hardware, so the request covers the buffer that
    // CNN_CONV_init_model allocates with step 4 or 32.
    const uint64_t bytes = int8_weight_bytes(&m, 32);
    device += bytes;
    // Four bytes per padded weight, as the weights are loaded there as floats before they are
    // trimmed. 9216 bytes of int8 weights ask for 36864 of scratch. The limit check below is
    // needed because scratch_size is 32-bit.
    const uint64_t staged = bytes * 4;
    if (staged > (uint64_t)INT32_MAX) return fail(CNN_STATUS_MODEL_ERR, "convolution scratch");
    desc->scratch_size = (int32_t)staged;
  } else {
    device += round128(cnn_blob_data_size(&m.weights));
  }
  if (blob_count_expected(&m) > 1) {
    if (split_bias(&m)) {
      const cnn_blob& b = m.bias;
      const uint64_t n = round_up((uint64_t)b.shape[0], vec_step(desc->hw_type));
      // Bytes of one half, rounded, then doubled. For 40 outputs and step 32, n is 64, each half
      // takes 256 bytes and the total is 512.
      device += 2 * round128(n * 2 * (uint64_t)b.shape[2] * (uint64_t)b.shape[3] * 4 / 2);
    } else {
      device += round128(cnn_blob_data_size(&m.bias));
    }
  } else if (m.is_quantized) {
    device += zero_bias_bytes(&m);
  }
  cnn_layer_record_tab(tab, CNN_CONV_MODEL_SIZE);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Shapes are parsed first, buffers are sized from them, then the data is loaded and converted;
// each stage relies on the one before. *model is written only on success.
int32_t CNN_CONV_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                            cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr) return fail(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<cnn_conv_model>(alloc, CNN_CONV_MODEL_SIZE);
  if (m == nullptr) return fail(CNN_STATUS_MEM_FAIL);
  m->is_quantized = is_type(desc, "ConvolutionRistretto") || is_type(desc, "ConvolutionQuantize");
  m->is_3d = is_type(desc, "Convolution3D");
  // Pass without load: it supplies the shapes needed to size the buffers. The stored data is read
  // by the second pass, once gpu_data is set.
  int32_t r = CNN_CONV_parse_params(hyperparams, paramblobs, desc, m, 0);
  if (r != CNN_STATUS_OK) return r;
  const bool int8 = cnn_conv_int8_path(m);
  const int32_t count = blob_count_expected(m);

  void* int8_weights = nullptr;
  if (int8) {
    const uint64_t bytes = int8_weight_bytes(m, (uint64_t)vec_step(desc->hw_type));
    int8_weights = CNN_alloc_buffer(&alloc[2], bytes, CNN_ALIGN, 0);
    if (int8_weights == nullptr) return fail(CNN_STATUS_NULL_PTR, "CNN_alloc_buffer");
    // The scratch comes from the caller and must hold all the weights as floats, because the load
    // below writes there.
    if (desc->scratch == nullptr ||
        (uint64_t)desc->scratch_size < (uint64_t)cnn_blob_data_size(&m->weights))
      return fail(CNN_STATUS_NULL_PTR, "convolution scratch");
    // Padding output channels and filter taps stay zero.
    if (qdev::cudaMemsetAsync(int8_weights, 0, (size_t)bytes, kDefault) != qdev::cudaSuccess)
      return fail(CNN_STATUS_MEM_FAIL, "cudaMemsetAsync");
    // Staging the float weights in the scratch keeps them out of the model's memory; prepare_int8
    // then points the blob at int8_weights.
    m->weights.gpu_data = desc->scratch;
  } else {
    r = cnn_alloc_blob_buffer(&m->weights, nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_alloc_blob_buffer");
  }
  if (count > 1) {
    if (split_bias(m)) {
      // Each half is rounded by itself, which leaves room for prepare_int8 to move the second half
      // up to its boundary.
      const uint64_t bytes = 2 * round128(cnn_blob_data_size(&m->bias) / 2);
      m->bias.gpu_data = CNN_alloc_buffer(&alloc[2], bytes, CNN_ALIGN, 0);
      if (m->bias.gpu_data == nullptr) return fail(CNN_STATUS_NULL_PTR, "CNN_alloc_buffer");
    } else {
      r = cnn_alloc_blob_buffer(&m->bias, nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
      if (r != CNN_STATUS_OK) return fail(r, "cnn_alloc_blob_buffer");
    }
  }
  r = read_blobs(desc, m, paramblobs, true);
  if (r != CNN_STATUS_OK) return r;

  if (m->is_quantized && count == 1) {
    // A zero bias for the int8 epilogues (and the dequantised path's sizing).
    m->bias.ndims = 4;
    m->bias.shape[0] = m->num_output;
    m->bias.shape[1] = m->bias.shape[2] = m->bias.shape[3] = 1;
    m->bias.type = CNN_DT_FLT32;
    const uint64_t bytes = zero_bias_bytes(m);
    m->bias.gpu_data = CNN_alloc_buffer(&alloc[2], bytes, CNN_ALIGN, 0);
    if (m->bias.gpu_data == nullptr) return fail(CNN_STATUS_NULL_PTR, "CNN_alloc_buffer");
    if (qdev::cudaMemsetAsync(m->bias.gpu_data, 0, (size_t)bytes, kDefault) != qdev::cudaSuccess)
      return fail(CNN_STATUS_MEM_FAIL, "cudaMemsetAsync");
  }
  // Runs after the load and after the zero bias exists, since both preparations work on the loaded
  // blobs in place. Float models need no conversion.
  if (int8) {
    r = prepare_int8(desc, m, int8_weights);
  } else if (m->is_quantized) {
    r = prepare_dequantised(m);
  }
  if (r != CNN_STATUS_OK) return r;
#if !ZRK_WITH_CUDA
  // The float weights stay as they are until the model's memory is given
  // back, so the host roads may pack them once; without that they pack them
  // at every forward, with the same results.
  if (!int8 && m->weights.gpu_data != nullptr)
    (void)qdev::host_keep_filter(m->weights.gpu_data, (size_t)cnn_blob_data_size(&m->weights));
#endif
  *model = m;
  return CNN_STATUS_OK;
}

// Gives 0 only when the input is already int8, has a single position equal to the model's and is
// packed to this hardware's width. A packed int8 input at position 4 for a model expecting 5 still
// gives 1.
int32_t CNN_CONV_input_needs_trim(const cnn_layer* layer, int32_t fl_layer_in) {
  const cnn_blob* in = layer->input_blobs[0];
  return (in->type != CNN_DT_INT8 || in->fl_num != 1 || in->fl[0] != fl_layer_in ||
          in->vec_align != CNN_BASE_get_vec_align(layer->desc->hw_type))
             ? 1
             : 0;
}

int32_t cnn_conv_layout_limits(const cnn_conv_model* m, const cnn_blob* in, const cnn_blob* out) {
  if (cnn_blob_count(out) == 0) return CNN_STATUS_OK;
  const int32_t f = in->format;
  // The zipped and packed layouts are accepted for 2-D quantised models, on the int8 and the
  // dequantised path alike.
  const bool ok = m->is_quantized && !m->is_3d
                      ? f == CNN_FORMAT_NCHW || f == CNN_FORMAT_NCHW_ZIP || f == CNN_FORMAT_NCHW_VEC
                      : f == CNN_FORMAT_NCHW;
  if (ok) return CNN_STATUS_OK;
  return fail(CNN_STATUS_NOT_SUPPORT, f == CNN_FORMAT_NCHW_ZIP ? "not implement" : "not support");
}

// Checks the input against the model and writes the output blob's shape, type and layout; it
// allocates nothing, so sizing, creation and reshape can share it.
int32_t CNN_CONV_compute_in_out_shape(cnn_conv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || layer == nullptr || layer->desc == nullptr || inst->model == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  const cnn_conv_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr)
    return fail(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims != (m->is_3d ? 5 : 4)) return fail(CNN_STATUS_MODEL_ERR);
  // No fp16 copies of the weights and bias exist to run on.
  if (in->type == CNN_DT_FLT16 && !m->is_quantized)
    return fail(CNN_STATUS_NOT_SUPPORT, "fp16 convolution input");
  const int32_t cg = m->in_per_group;
  int32_t channels = in->shape[1];
  // A packed blob may count padding in shape[1], so real_channels is preferred when set: shape[1]
  // 32 with real_channels 20 matches weights of 20 inputs.
  if (in->type == CNN_DT_INT8 && in->format == CNN_FORMAT_NCHW_VEC && in->real_channels > 0)
    channels = in->real_channels;
  if (channels != cg * m->group) return fail(CNN_STATUS_MODEL_ERR, "convolution channels");
  auto out_size = [](int64_t in_size, int64_t pad, int64_t k, int64_t d, int64_t s) {
    // Size 224, pad 3, kernel 7, dilation 1 and stride 2 give (224 + 6 - 6 - 1) / 2 + 1 = 112. The
    // 64-bit operands keep large pads and dilations from overflowing.
    return (in_size + 2 * pad - (k - 1) * d - 1) / s + 1;
  };
  const int a = m->is_3d ? 3 : 2;
  const int64_t oh = out_size(in->shape[a], m->pad_h, m->kernel_h, m->dilation_h, m->stride_h);
  const int64_t ow = out_size(in->shape[a + 1], m->pad_w, m->kernel_w, m->dilation_w, m->stride_w);
  const int64_t ol =
      m->is_3d ? out_size(in->shape[2], m->pad_l, m->kernel_l, m->dilation_l, m->stride_l) : 1;
  // Size 3 with kernel 5, no pad and stride 1 gives -1 and is refused. Zero passes as an empty
  // output, which cnn_conv_layout_limits lets through.
  if (oh < 0 || ow < 0 || ol < 0 || oh > INT32_MAX || ow > INT32_MAX || ol > INT32_MAX)
    return fail(CNN_STATUS_MODEL_ERR, "convolution output size");
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  out->shape[0] = in->shape[0];
  out->shape[1] = m->num_output;
  if (m->is_3d) {
    out->shape[2] = (int32_t)ol;
    out->shape[3] = (int32_t)oh;
    out->shape[4] = (int32_t)ow;
  } else {
    out->shape[2] = (int32_t)oh;
    out->shape[3] = (int32_t)ow;
    out->shape[4] = 0;
  }
  out->type = CNN_DT_FLT32;
  // Replaces the float type set above with the packed int8 form at fl_layer_out.
  if (cnn_conv_int8_path(m))
    cnn_blob_set_int8_vec_out(out, CNN_BASE_get_vec_align(layer->desc->hw_type), m->fl_layer_out,
                              m->num_output);
  // Comes last because the check reads the element count of the output shape just written.
  return cnn_conv_layout_limits(m, in, out);
}

// Besides the output shape it sizes bias_multiplier at one float per output position: a 112x112
// output gives 12544. Only the shape is set here; CNN_CONV_create gives it memory.
int32_t CNN_CONV_reshape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<cnn_conv_instance*>(priv);
  const int32_t r = CNN_CONV_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_compute_in_out_shape");
  const cnn_blob* out = &layer->output_blobs[0];
  int64_t spatial = (int64_t)out->shape[2] * out->shape[3];
  if (inst->model->is_3d) spatial *= out->shape[4];
  cnn_blob& bm = inst->bias_multiplier;
  bm.ndims = 4;
  bm.shape[0] = bm.shape[1] = bm.shape[2] = 1;
  bm.shape[3] = (int32_t)spatial;
  bm.type = CNN_DT_FLT32;
  return CNN_STATUS_OK;
}

// Quantised extras of an instance: the int8 input room and the accumulators.
static void conv_extras(const cnn_conv_instance* inst, const cnn_layer* layer, uint64_t* in_bytes,
                 uint64_t* acc_bytes) {
  const cnn_conv_model* m = inst->model;
  *in_bytes = *acc_bytes = 0;
  if (!m->is_quantized) return;
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  if (m->quanti_out) {
    // An input that already fits the int8 kernels is used directly and needs no room of its own.
    if (CNN_CONV_input_needs_trim(layer, m->fl_layer_in))
      *in_bytes = round128(cnn_blob_int8_size(layer->input_blobs[0], vec));
    const char* next = layer->desc->next_type;
    const bool next_relu = next != nullptr && std::strcmp(next, "ReLU") == 0;
    // Accumulators are requested for a bias with no ReLU next, and for quanti_mode 1 in every
    // case. Each int8 byte gets four: 1000 bytes of output round to 1024 and take 4096.
    if ((m->bias_term && !next_relu) || m->quanti_mode == 1)
      *acc_bytes = 4 * round128(cnn_blob_int8_size(&layer->output_blobs[0], vec));
  } else {
    *in_bytes = 4 * round128((uint64_t)cnn_blob_count(layer->input_blobs[0]));
  }
}

// Reshape has to run first, as each buffer below is sized from the shapes it writes. The amounts
// must match CNN_CONV_get_memsize, and *priv is set only on success.
int32_t CNN_CONV_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_instance<cnn_conv_instance>(alloc, CNN_CONV_INSTANCE_SIZE, layer);
  if (inst == nullptr) return fail(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_CONV_reshape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  if (inst->model->bias_term) {
    // The multiplier is host memory from alloc[0], while the output and the quantised extras come
    // from the device allocator alloc[2].
    r = cnn_alloc_blob_buffer(&inst->bias_multiplier, &alloc[0], nullptr, CNN_ALIGN, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return fail(r, "cnn_alloc_blob_buffer");
  }
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return fail(r, "cnn_alloc_blob_buffer");
  uint64_t in_bytes = 0, acc_bytes = 0;
  // The same helper serves CNN_CONV_get_memsize, so request and allocation follow the same
  // conditions.
  conv_extras(inst, layer, &in_bytes, &acc_bytes);
  if (in_bytes) {
    inst->int8_in_buf = CNN_alloc_buffer(&alloc[2], in_bytes, CNN_ALIGN, 0);
    if (inst->int8_in_buf == nullptr) return fail(CNN_STATUS_MEM_FAIL, "CNN_alloc_buffer");
  }
  if (acc_bytes) {
    inst->acc_buf = CNN_alloc_buffer(&alloc[2], acc_bytes, CNN_ALIGN, 0);
    if (inst->acc_buf == nullptr) return fail(CNN_STATUS_MEM_FAIL, "CNN_alloc_buffer");
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_CONV_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return fail(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_conv_instance scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  // The model must have been made by now; a null one is refused inside the reshape.
  scratch.model = static_cast<cnn_conv_model*>(layer->desc->model_priv);
  const int32_t r = CNN_CONV_reshape(&scratch, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t host = CNN_CONV_INSTANCE_SIZE;
  if (scratch.model->bias_term) host += round128(cnn_blob_data_size(&scratch.bias_multiplier));
  uint64_t in_bytes = 0, acc_bytes = 0;
  conv_extras(&scratch, layer, &in_bytes, &acc_bytes);
  const uint64_t device = round128(cnn_blob_data_size(&layer->output_blobs[0])) + in_bytes + acc_bytes;
  cnn_layer_record_tab(tab, host);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// data is an array of 32-bit words. Code 1 takes words 17 to 19, provided word 0 is non-zero, and
// code 3 takes word 0 as the use setting; other codes change nothing and return OK.
int32_t CNN_CONV_set_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  auto* inst = static_cast<cnn_conv_instance*>(priv);
  if (data == nullptr || layer == nullptr || inst == nullptr) return fail(CNN_STATUS_NULL_PTR);
  const int32_t* w = static_cast<const int32_t*>(data);
  if (code == 1 && w[0] != 0) {
    inst->conv_optimal.choice = w[17];
    inst->conv_optimal.algo = w[18];
    inst->conv_optimal.math = w[19];
  } else if (code == 3) {
    inst->conv_optimal.use = w[0];
  }
  return CNN_STATUS_OK;
}

int32_t CNN_CONV_get_config(void* priv, cnn_layer* layer, int32_t code, void* out) {
  auto* inst = static_cast<cnn_conv_instance*>(priv);
  if (inst == nullptr || out == nullptr || layer == nullptr) return fail(CNN_STATUS_NULL_PTR);
  int32_t* w = static_cast<int32_t*>(out);
  if (code == 1) {
    // Marks the block as filled, so handing it back to CNN_CONV_set_config with code 1 applies
    // words 17 to 19.
    w[0] = 1;
    inst->conv_optimal.choice = 0;
    inst->conv_optimal.algo = -1;
    // The prediction writes into the instance itself, so asking for the configuration also
    // replaces the instance's current choice, algo and math.
    const int32_t r = CNN_CONV_predict_cudnnOptimalAlgo(layer, inst, &inst->conv_optimal);
    if (r != CNN_STATUS_OK) return fail(r, "CNN_CONV_predict_cudnnOptimalAlgo failed");
    w[17] = inst->conv_optimal.choice;
    w[18] = inst->conv_optimal.algo;
    w[19] = inst->conv_optimal.math;
  } else if (code == 5) {
    // Copies 14 consecutive fields, from num_output and group through the pads, kernels and
    // strides to dilation_l. Reordering or inserting members in that part of cnn_conv_model would
    // change what callers receive.
    std::memcpy(w, &inst->model->num_output, 14 * sizeof(int32_t));
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
