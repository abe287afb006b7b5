// InnerProduct, FcRistretto, FcQuantize: every sample, flattened from an axis
// on, times a weight matrix, plus a bias. Float models keep W transposed
// (K x N fp32); fixed-point models keep it as a K4 x N4 int8 matrix with the
// bias (and alpha) rows as floats.
#include "libcnn/layers/inner_product_layer.h"

#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_precision.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Sets up a fully connected layer: checks the model's text and blobs, loads the weights transposed
// onto the device, derives the shapes and reserves each instance's buffers. The size queries run
// the same parse, reshape and byte-count helpers as the functions that carve, and the two sides
// must change together. init_model fills fc_model, which instances then read, while fc_instance
// holds the axis, M and K of its last successful reshape. Fixed-point weights are loaded and
// transposed as floats first, then converted to int8 through desc->scratch, whose size
// get_model_memsize raises beforehand.
constexpr uint64_t kModelBytes = 384;
constexpr uint64_t kInstanceBytes = 464;
// The 464-byte instance record rounded up to a multiple of 128; get_memsize starts its host total
// from it.
constexpr uint64_t kInstanceRequest = 512;

// Rounds 130 up to 256. Values too near the top saturate, because adding 127 would wrap to a tiny
// size.
uint64_t round128(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) / 128 * 128; }
int64_t round4(int64_t v) { return (v + 3) / 4 * 4; }

bool quantized_type(const cnn_layer_desc* desc) {
  return std::strcmp(desc->type, "FcRistretto") == 0 || std::strcmp(desc->type, "FcQuantize") == 0;
}

// The two counts differ only in quant_mode 1 without a bias: one blob is parsed, yet two count as
// stored because blobs[1] also carries the alpha row.
int32_t blob_count_needed(const fc_model* m) { return m->bias_term != 0 ? 2 : 1; }
int32_t blob_count_stored(const fc_model* m) {
  return m->bias_term != 0 || m->quant_mode == 1 ? 2 : 1;
}

// fp32 byte size of b with shape[0] (and, for the weights, shape[1]) rounded up to 4.
uint64_t rounded_bytes(const cnn_blob* b, bool weights) {
  // Works on a copy so the model's own shape and type stay untouched. Weights of 10 x 6 count as
  // 12 x 8 floats, 384 bytes.
  cnn_blob t = *b;
  t.type = CNN_DT_FLT32;
  t.shape[0] = (int32_t)round4(t.shape[0]);
  if (weights) t.shape[1] = (int32_t)round4(t.shape[1]);
  return cnn_blob_size_by_type(&t);
}

bool alpha_rows(const fc_model* m) { return m->quant_mode == 1 && m->blobs[1].shape[1] == 2; }

// With an alpha row each half is rounded by itself, so both rows start on a 128-byte boundary. For
// a 10 x 2 blob b is 96, each half of 48 takes 128, and the carve is 256 bytes.
uint64_t bias_carve_bytes(const fc_model* m) {
  const uint64_t b = rounded_bytes(&m->blobs[1], false);
  return alpha_rows(m) ? 2 * round128(b / 2) : round128(b);
}

int32_t read_precision(const char* t, fc_model* m) {
  bool alpha_is_params = false;
  const int32_t r = cnn_layer_read_precision(t, &m->quant_mode, &alpha_is_params);
  // fl_alpha may replace fl_params here, so both must have been read from the text before this
  // runs.
  if (r == CNN_STATUS_OK && alpha_is_params) m->fl_params = m->fl_alpha;
  return r;
}

// Carries the stored values and the model through the single untyped argument of the weight load.
// Both pointers are borrowed for that one call.
struct weight_pair {
  const void* values;
  fc_model* model;
};

// The checks a model must pass before its stored values are read: the weight
// matrix is N x K, the bias (and alpha) rows hold N values each, and the
// layer's scale is a power of two the epilogue forms exactly.
int32_t check_blobs(const fc_model* m) {
  const int32_t N = m->num_output;
  const int64_t K = cnn_blob_max_other_dim(&m->blobs[0], N);
  // N * K equals the value count only if the remaining dimensions are 1: with N 10, a 1 x 1 x 10 x
  // 6 blob passes with K 6, while 2 x 10 x 6 holds 120 values and is refused. The upper limit
  // keeps 4 * K within int32.
  if ((int64_t)N * K != cnn_blob_count(&m->blobs[0]) || K < 1 || K > INT32_MAX / 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (blob_count_stored(m) == 2) {
    const int32_t count = cnn_blob_count(&m->blobs[1]);
    // The conditional covers the whole test: mode 1 demands exactly two rows of N values, other
    // modes only at least N values.
    if (m->quant_mode == 1 ? m->blobs[1].shape[1] != 2 || count != 2 * N : count < N)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  // The sum is the scale convert_quantized gives the bias: 7 + 8 = 15 passes, -9 + 8 = -1 does
  // not. Mode 1 is not held to this range.
  if (m->quantized && m->quant_mode == 0 &&
      (m->fl_layer_in + m->fl_params < 0 || m->fl_layer_in + m->fl_params > 31))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// Finds K in a weight blob whichever side N is on. Only the first dimension equal to value is
// skipped, so a 10 x 10 matrix still gives 10. Without a match the largest dimension comes back,
// and callers must compare the product with the blob's count, as check_blobs does. A null or
// dimensionless blob gives 0.
int32_t cnn_blob_max_other_dim(const cnn_blob* blob, int32_t value) {
  if (blob == nullptr || blob->ndims <= 0) return 0;
  const int32_t nd = blob->ndims > 5 ? 5 : blob->ndims;
  int32_t skip = -1;
  for (int32_t i = 0; i < nd && skip < 0; ++i)
    if (blob->shape[i] == value) skip = i;
  int32_t best = 0;
  for (int32_t i = 0; i < nd; ++i)
    if (i != skip && blob->shape[i] > best) best = blob->shape[i];
  return best;
}

// The caller sets m->quantized first, since it decides which keys are read and whether the weights
// are checked as int8 codes. Optional keys get their default before the read and only
// CNN_STATUS_MODEL_ERR is an error, so an absent key keeps the default.
int32_t CNN_FULLYCONNECTED_parse_params(const char* hyperparams, const void* paramblobs,
                                        cnn_layer_desc* desc, fc_model* m) {
  if (desc == nullptr || m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const char* t = hyperparams;
  m->negative_expand = 0;
  if (CNN_BASE_read_int(t, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Float models never reach read_precision, so this zero keeps them off the alpha row paths.
  m->quant_mode = 0;
  if (m->quantized) {
    const int32_t r = CNN_BASE_get_fl_params(t, &m->fl_layer_in, &m->fl_layer_out, &m->fl_params);
    if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
    m->fl_alpha = 0;
    m->fl_bias = 0;
    if (CNN_BASE_read_int(t, "fl_alpha", &m->fl_alpha) == CNN_STATUS_MODEL_ERR ||
        CNN_BASE_read_int(t, "fl_bias", &m->fl_bias) == CNN_STATUS_MODEL_ERR)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    const int32_t p = read_precision(t, m);
    if (p != CNN_STATUS_OK) return p;
  }
  const int32_t n = CNN_BASE_read_int(t, "num_output", &m->num_output);
  // num_output has no default: a read result of 0 is reported as a null pointer status, an
  // unreadable or non-positive value as a model error.
  if (n == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (n != CNN_STATUS_OK || m->num_output < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  m->bias_term = 1;
  m->axis = 1;
  if (CNN_BASE_read_int(t, "bias_term", &m->bias_term) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(t, "axis", &m->axis) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The fixed-point types store int8 weight codes, which must fit.
  const cnn_blob_init_fn codes[2] = {cnn_blob_check_int8_codes, nullptr};
  if (CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->blobs, blob_count_needed(m),
                          CNN_DT_FLT32, m->quantized ? codes : nullptr) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return check_blobs(m);
}

// The device side gets twice the rounded size because the float weight load lands the untransposed
// values behind the finished matrix. A null allocator skips its side. Clearing gpu_half_data also
// makes CNN_FULLYCONNECTED_init_weights skip its half-precision step.
int32_t CNN_FULLYCONNECTED_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* host,
                                             cnn_allocator* device, uint32_t host_align,
                                             uint32_t device_align) {
  const uint64_t size = round128(cnn_blob_size_by_type(blob));
  blob->gpu_half_data = nullptr;
  if (device != nullptr) {
    blob->gpu_data =
        CNN_alloc_buffer(device, size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size, device_align, 0);
    if (blob->gpu_data == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  }
  if (host != nullptr) {
    blob->host_data = CNN_alloc_buffer(host, size, host_align, 0);
    if (blob->host_data == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  }
  return CNN_STATUS_OK;
}

// The matrix is still fp32 when this returns; convert_quantized makes the int8 codes later.
// Without a device buffer or values it does nothing and reports success.
int32_t CNN_FULLYCONNECTED_init_weights_int8(cnn_blob* blob, const weight_pair* pair) {
  if (blob->gpu_data == nullptr || pair->values == nullptr) return CNN_STATUS_OK;
  const int32_t N = pair->model->num_output;
  const int32_t K = cnn_blob_max_other_dim(blob, N);
  const int64_t N4 = round4(N), K4 = round4(K);
  float* base = static_cast<float*>(blob->gpu_data);
  float* landing = base + N4 * K4;
  const qdev::cudaError_t e =
      qdev::cudaMemcpy(landing, pair->values, sizeof(float) * N * K, qdev::cudaMemcpyHostToDevice);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("cudaMemcpy failed", cnn_error_from_cuda(e));
  const int32_t r = CNN_matrix_rotate_4c_cuda(base, landing, N, K, CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_matrix_rotate_cuda", r);
  return CNN_STATUS_OK;
}

int32_t CNN_FULLYCONNECTED_init_weights(cnn_blob* blob, const void* arg) {
  const weight_pair* pair = static_cast<const weight_pair*>(arg);
  if (pair->model->quantized) return CNN_FULLYCONNECTED_init_weights_int8(blob, pair);
  const int32_t N = pair->model->num_output;
  const int32_t K = cnn_blob_max_other_dim(blob, N);
  const size_t bytes = sizeof(float) * (size_t)N * (size_t)K;
  if (blob->gpu_data != nullptr) {
    float* base = static_cast<float*>(blob->gpu_data);
    // The landing area starts right behind the result, so the transpose never overwrites its
    // source: for N 10 and K 6 the result takes floats 0 to 59 and the stored values land in 60 to
    // 119.
    float* landing = base + (int64_t)N * K;
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(landing, pair->values, bytes, qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("cudaMemcpy failed", cnn_error_from_cuda(e));
    const int32_t r = CNN_matrix_rotate_cuda(base, landing, N, K, CNN_DT_FLT32, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_matrix_rotate_cuda", r);
  } else if (blob->host_data != nullptr) {
    // A blob with only host memory gets the values in their stored order, not transposed.
    std::memcpy(blob->host_data, pair->values, bytes);
  }
  if (blob->gpu_data != nullptr && blob->gpu_half_data != nullptr) {
    const int32_t r = cnn_blob_float2half(blob, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_blob_float2half", r);
  }
  return CNN_STATUS_OK;
}

// As CNN_BASE_init_blobs (which checks the data and sets the shapes), then
// the load functions; the weight load gets the values with the model.
int32_t CNN_FULLYCONNECTED_init_blobs(fc_model* m, const void* paramblobs, uint64_t size,
                                      cnn_blob* blobs, int32_t count, int32_t type) {
  const int32_t r = CNN_BASE_init_blobs(paramblobs, size, blobs, count, type, nullptr);
  if (r != CNN_STATUS_OK) return r;
  // The walk skips 4 bytes once and 16 before each blob's values, which take 4 bytes each. With 60
  // weights the values start at byte 20 and the bias values at 20 + 240 + 16 = 276. Nothing here
  // tests the size, so CNN_BASE_init_blobs has to accept the data first.
  const unsigned char* p = static_cast<const unsigned char*>(paramblobs) + 4;
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* values = p + 16;
    int32_t st;
    if (i == 0) {
      const weight_pair pair{values, m};
      st = CNN_FULLYCONNECTED_init_weights(&blobs[0], &pair);
    } else {
      st = cnn_blob_load_data(&blobs[i], values);
    }
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("blob_init_func failed", st);
    p = values + 4 * (uint64_t)cnn_blob_count(&blobs[i]);
  }
  return CNN_STATUS_OK;
}

// Weights to int8, bias (and alpha) rows to floats, on the default stream.
int32_t convert_quantized(fc_model* m, cnn_layer_desc* desc) {
  cnn_blob* w = &m->blobs[0];
  const int32_t s0 = w->shape[0], s1 = w->shape[1];
  const int64_t N = m->num_output;
  // One byte for each weight of the padded matrix: N 10 and K 6 need 12 * 8 = 96.
  const int64_t need = round4(N) * round4(cnn_blob_max_other_dim(w, (int32_t)N));
  if (desc->scratch == nullptr || desc->scratch_size < need)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The shape is padded only for the conversion, so that the padding is converted too. It is
  // restored before the result is tested, so a failure also leaves the true shape.
  w->shape[0] = (int32_t)round4(s0);
  w->shape[1] = (int32_t)round4(s1);
  int32_t r = CNN_BASE_trim_float2char_vec(w, desc->scratch, 8, m->fl_params, nullptr);
  w->shape[0] = s0;
  w->shape[1] = s1;
  if (r != CNN_STATUS_OK) return r;
  w->fl[0] = m->fl_params;
  // An input times a weight carries the sum of their two scales, so the bias must be brought to
  // that sum before it can be added.
  const int32_t fl = m->fl_layer_in + m->fl_params;
  cnn_blob* b = &m->blobs[1];
  if (m->bias_term != 0 && m->quant_mode == 0) {
    r = CNN_BASE_trim_params_char2float(b, fl, nullptr);
  } else if (m->quant_mode == 1) {
    r = CNN_BASE_trim_params_char2float_plain(b, fl, nullptr);
    if (r == CNN_STATUS_OK && alpha_rows(m)) {
      char* base = static_cast<char*>(b->gpu_data);
      const size_t row = sizeof(float) * (size_t)N;
      // The second row moves from byte 4N to the next 128-byte boundary. It goes through scratch
      // because the ranges can overlap: for N 40, bytes 160 to 319 move to 256 to 415. Scratch is
      // large enough, as the padded K is at least 4 and one row takes 4N bytes.
      qdev::cudaError_t e =
          qdev::cudaMemcpy(desc->scratch, base + row, row, qdev::cudaMemcpyDeviceToDevice);
      if (e == qdev::cudaSuccess)
        e = qdev::cudaMemcpy(base + round128(row), desc->scratch, row,
                             qdev::cudaMemcpyDeviceToDevice);
      if (e != qdev::cudaSuccess)
        r = CNN_LAYER_STEP_FAIL("cudaMemcpy failed", cnn_error_from_cuda(e));
    }
  }
  return r;
}

// Parsing comes first because the blob shapes set the buffer sizes, and carving comes before
// loading because the loaders write through gpu_data. *model is written only on success.
int32_t CNN_FULLYCONNECTED_init_model(const char* hyperparams, const void* paramblobs,
                                      cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (alloc == nullptr || model == nullptr || desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  fc_model* m = cnn_layer_carve_record<fc_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Has to be set before parsing, which branches on it.
  m->quantized = quantized_type(desc) ? 1 : 0;
  int32_t r = CNN_FULLYCONNECTED_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return r;
  const int32_t count = blob_count_stored(m);
  r = CNN_FULLYCONNECTED_alloc_blob_buffer(&m->blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_FULLYCONNECTED_alloc_blob_buffer", r);
  // The weights' size counts N and K rounded up to 4.
  if (count == 2) {
    m->blobs[1].gpu_half_data = nullptr;
    m->blobs[1].gpu_data = CNN_alloc_buffer(&alloc[2], bias_carve_bytes(m), CNN_ALIGN, 0);
    if (m->blobs[1].gpu_data == nullptr) {
      if (alpha_rows(m)) return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_NULL_PTR);
      return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
    }
  }
  r = CNN_FULLYCONNECTED_init_blobs(m, paramblobs, desc->paramblobs_size, m->blobs, count,
                                    CNN_DT_FLT32);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  if (m->quantized) {
    r = convert_quantized(m, desc);
    if (r != CNN_STATUS_OK) return r;
  }
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_FULLYCONNECTED_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                             cnn_layer_desc* desc, mem_tab* tab) {
  if (tab == nullptr || desc == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A zeroed record on the stack stands for the model, so sizing carves nothing and can run before
  // init_model.
  fc_model m{};
  m.quantized = quantized_type(desc) ? 1 : 0;
  const int32_t r = CNN_FULLYCONNECTED_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return r;
  // Parsing reads the shapes of the blobs the flags ask for; the stored count
  // with an alpha row but no bias flag is refused there.
  const uint64_t w = rounded_bytes(&m.blobs[0], true);
  // Room for the finished weights and their landing area: a 10 x 6 matrix asks for 2 * 384 = 768
  // bytes.
  uint64_t dev = 2 * round128(w);
  if (blob_count_stored(&m) == 2) dev += bias_carve_bytes(&m);
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  // The scratch size is only ever raised, so a larger need already recorded stays. The request is
  // the padded fp32 size, four times what convert_quantized checks for. A size beyond int32 is not
  // recorded.
  if (m.quantized && w <= INT32_MAX && (int32_t)w > desc->scratch_size)
    desc->scratch_size = (int32_t)w;
  return CNN_STATUS_OK;
}

// Fixed-point models are limited by data type, float models by layout; the data type of a float
// model's input is tested by the shape function.
int32_t cnn_fc_input_limits(const fc_model* m, const cnn_blob* in) {
  const bool ok = m->quantized ? in->type == CNN_DT_FLT32 || in->type == CNN_DT_INT8
                               : in->format == CNN_FORMAT_NCHW;
  if (ok) return CNN_STATUS_OK;
  return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
}

int32_t CNN_FULLYCONNECTED_compute_in_out_shape(fc_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const fc_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t D = in->ndims;
  if (D <= 1 || D > 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // A negative axis counts from the end: -1 on a 4-dimensional input is 3.
  const int32_t axis = m->axis < 0 ? m->axis + D : m->axis;
  if (axis < 0 || axis >= D) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Dimensions before the axis multiply into M rows, the rest into K values per row: 2 x 3 x 4 x 5
  // with axis 2 gives M 6 and K 20.
  const int32_t M = cnn_blob_count_range(in, 0, axis);
  const int32_t K = cnn_blob_count_range(in, axis, D);
  const int32_t N = m->num_output;
  if (M < 0 || K < 0 || (int64_t)N * K != cnn_blob_count(&m->blobs[0]))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t lim = cnn_fc_input_limits(m, in);
  if (lim != CNN_STATUS_OK) return lim;
  // A float model has no half-precision product: several rows are refused and
  // one row has no kernel, the statuses the BLAS call of the forward gives.
  if (!m->quantized && in->type != CNN_DT_FLT32)
    return M != 1 ? CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG)
                  : CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  // The instance is written only after every check, so a refused shape leaves its earlier axis, M
  // and K in place.
  inst->axis = axis;
  inst->M = M;
  inst->K = K;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = (int16_t)(axis + 1);
  // The leading dimensions are kept, N replaces everything from the axis on, and unused entries
  // become 1: 2 x 3 x 4 x 5 with axis 2 and N 10 gives 2 x 3 x 10.
  for (int32_t i = 0; i < 5; ++i) out->shape[i] = i < axis ? in->shape[i] : (i == axis ? N : 1);
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  return CNN_STATUS_OK;
}

int32_t CNN_FULLYCONNECTED_reshape(void* priv, cnn_layer* layer) {
  fc_instance* inst = static_cast<fc_instance*>(priv);
  const int32_t r = CNN_FULLYCONNECTED_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  if (inst->model->bias_term != 0) {
    // One entry per row of M. Only the description is set here, which lets get_memsize size the
    // blob on a temporary instance; create carves and fills it.
    cnn_blob* b = &inst->bias_multiplier;
    b->ndims = 4;
    b->type = CNN_DT_FLT32;
    b->shape[0] = 1;
    b->shape[1] = 1;
    b->shape[2] = inst->M;
    b->shape[3] = 1;
    b->shape[4] = 1;
  }
  return CNN_STATUS_OK;
}

// The first region must hold either the input as it is or M * K int8 codes, whichever is larger.
// An fp32 input with M 2 and K 60 has 480 bytes against 120, which rounds to 512.
uint64_t cnn_fc_staging_aligned_offset(const cnn_blob* input, int64_t M, int64_t K) {
  const uint64_t plain = cnn_blob_size_by_type(input);
  return round128(plain > (uint64_t)(M * K) ? plain : (uint64_t)(M * K));
}

// Rows whose K is no multiple of 4 need a second region with padded rows: for an fp32 input with M
// 2 and K 6, 48 bytes round to 128 and 2 * 8 bytes to another 128, 256 in all. With K 8 the first
// region is enough.
uint64_t cnn_fc_staging_bytes(const cnn_blob* input, int64_t M, int64_t K) {
  const uint64_t first = cnn_fc_staging_aligned_offset(input, M, K);
  return K % 4 == 0 ? first : first + round128((uint64_t)(M * round4(K)));
}

// Four bytes per result with rows padded to a multiple of 4: M 2 and N 10 take 2 * 12 * 4 = 96
// bytes, rounded to 128.
uint64_t cnn_fc_acc_bytes(int64_t M, int64_t N) { return round128(4 * (uint64_t)(M * round4(N))); }

int32_t CNN_FULLYCONNECTED_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  fc_instance* inst = cnn_layer_carve_instance<fc_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Reshape must precede the carving, since the output shape, M and K it sets give the buffer
  // sizes.
  int32_t r = CNN_FULLYCONNECTED_reshape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  const fc_model* m = inst->model;
  if (m->quantized) {
    const cnn_blob* in = layer->input_blobs[0];
    inst->staging_buffer =
        CNN_alloc_buffer(&alloc[2], cnn_fc_staging_bytes(in, inst->M, inst->K), CNN_ALIGN, 0);
    inst->acc_buffer =
        CNN_alloc_buffer(&alloc[2], cnn_fc_acc_bytes(inst->M, m->num_output), CNN_ALIGN, 0);
    if (inst->staging_buffer == nullptr || inst->acc_buffer == nullptr)
      return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  }
  if (m->bias_term != 0) {
    r = cnn_alloc_blob_buffer(&inst->bias_multiplier, &alloc[0], nullptr, CNN_ALIGN, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
    // The multiplier can be filled only once its host buffer exists. It is the one blob here
    // carved from alloc[0]; the others come from alloc[2].
    r = cnn_init_one_bias_blob(&inst->bias_multiplier, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_init_one_bias_blob failed", r);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

// Mirrors the carving in create, so a buffer added there must be counted here. The model is taken
// from desc->model_priv, so init_model must have run. Reshaping the temporary instance also writes
// the shape into the layer's output blob.
int32_t CNN_FULLYCONNECTED_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  fc_instance inst{};
  inst.model = static_cast<fc_model*>(layer->desc->model_priv);
  const int32_t r = CNN_FULLYCONNECTED_reshape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  const fc_model* m = inst.model;
  uint64_t host = kInstanceRequest;
  // With M 2 the multiplier's 8 bytes round to 128, for a host total of 640.
  if (m->bias_term != 0) host += round128(cnn_blob_size_by_type(&inst.bias_multiplier));
  uint64_t dev = round128(cnn_blob_size_by_type(&layer->output_blobs[0]));
  // The int8 buffers only where they are carved: fixed-point models.
  if (m->quantized)
    dev += cnn_fc_staging_bytes(layer->input_blobs[0], inst.M, inst.K) +
           cnn_fc_acc_bytes(inst.M, m->num_output);
  cnn_layer_record_tab(tab, host);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

}  // extern "C"
