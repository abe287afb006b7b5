// ATTRistretto: the attention decoder's 8-bit form. Model and instance
// records, weight preparation (transposed, padded to multiples of 4,
// quantised once), shapes with their capacity checks, and the products the
// decoding loop runs on.
#include "libcnn/layers/attention_layer_int8.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "libcnn/layers/attention_layer.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

namespace {

// Turns float weights into the layout and codes that the int8 products read, and sizes, creates
// and reshapes the decoder's instance. CNN_ATT_RISTT_get_model_memsize has to run first, since it
// reports the scratch size that CNN_ATT_RISTT_init_model needs to transpose and quantise. One
// shape routine serves sizing, creation and reshape, and the capacities stored at creation bound
// every later shape. Three of the product wrappers share a single int8 GEMM into 32-bit sums and
// differ in what becomes of them: int8 codes, the raw sums, or floats.
int32_t round4(int32_t v) { return (v + 3) / 4 * 4; }

// Output width (first dimension) and input width of each held weight; the
// two biases hold one value per output.
struct blob_dims {
  int64_t out, in;
};
// With H = 256 and K = 100, blob 4 is 1024 x 256 and blob 7 is 100 x 256. embed_num_output is read
// from the text but sizes nothing here.
void needed_dims(const att_ristretto_model* m, blob_dims* d) {
  const int64_t H = m->num_output, K = m->embed_input_dim;
  const blob_dims all[kAttRisttBlobs] = {{H, H},     {H, 1},     {H, H},     {1, H},
                                         {4 * H, H}, {4 * H, 1}, {4 * H, H}, {K, H}};
  for (int i = 0; i < kAttRisttBlobs; ++i) d[i] = all[i];
}
// The five weights that must match their dimensions exactly; the biases (1, 5) and the score
// vector (3) only have to be large enough.
bool is_matrix(int i) { return i == 0 || i == 2 || i == 4 || i == 6 || i == 7; }

// The device size of a blob: its first dimension rounded up to 4.
uint64_t held_bytes(const cnn_blob& b) {
  // Works on a copy, so the blob keeps its loaded shape. A 37 x 256 float weight loads 37888 bytes
  // but is held in 40960, as 40 x 256.
  cnn_blob r = b;
  r.shape[0] = round4(r.shape[0]);
  return cnn_layer_round128(cnn_blob_size_by_type(&r));
}

// A reader result of 0 is an error for a required key only. For an optional one it passes, so the
// default the caller put in *v can stand.
int32_t read_key(const char* text, const char* key, bool required, int32_t* v) {
  const int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == 0) return required ? CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR) : CNN_STATUS_OK;
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Byte sizes of output 0 and W0 ... W6 as the shapes stand.
void blob_bytes(const att_ristretto_instance* inst, const cnn_layer* layer, uint64_t* bytes) {
  // There is one output here, so Wi sits at index 1 + i, one lower than in the float decoder.
  bytes[0] = cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0]));
  for (int i = 0; i < 7; ++i)
    bytes[1 + i] = cnn_layer_round128(cnn_blob_size_by_type(&inst->work[i]));
}

// Transposes a loaded weight into in x round4(out) (zero columns for the
// padding rows) and, except for the score vector, quantises it to int8 codes.
int32_t prepare_blob(const att_ristretto_model* m, cnn_blob* b, int index, void* scratch) {
  // The score vector is neither padded nor quantised, so its row count stays as loaded.
  const int32_t rows = index == 3 ? b->shape[0] : round4(b->shape[0]);
  const int32_t cols = cnn_blob_count(b) / b->shape[0];
  const size_t loaded = sizeof(float) * (size_t)cnn_blob_count(b);
  const size_t held = sizeof(float) * (size_t)rows * cols;
  char* data = static_cast<char*>(b->gpu_data);
  qdev::cudaError_t e = qdev::cudaSuccess;
  // Rows are stored one after another, so the padding lies directly behind the loaded data. For 37
  // x 256 it is 3 * 256 * 4 = 3072 bytes, zeroed because loading doesn't write them.
  if (held > loaded) e = qdev::cudaMemset(data + loaded, 0, held - loaded);
  if (e != qdev::cudaSuccess) return CNN_LAYER_STEP_FAIL("cudaMemset", cnn_error_from_cuda(e));
  // Rotates into scratch and not in place; the result is copied back because the quantiser takes
  // its input from the blob and writes to scratch in turn.
  int32_t r = CNN_matrix_rotate_cuda(static_cast<float*>(scratch), static_cast<float*>(b->gpu_data),
                                     rows, cols, CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_matrix_rotate_cuda err", r);
  e = qdev::cudaMemcpy(data, scratch, held, qdev::cudaMemcpyDeviceToDevice);
  if (e != qdev::cudaSuccess) return CNN_LAYER_STEP_FAIL("cudaMemcpy", cnn_error_from_cuda(e));
  // Stays float, now transposed, in the form cnn_sgemm_cublas_float_scaled takes its weight.
  if (index == 3) return CNN_STATUS_OK;
  const int32_t first = b->shape[0];
  // The quantiser goes by the blob's shape, so the padded row count is set for the call. It is put
  // back before the status is tested, so a failure leaves the loaded shape too.
  b->shape[0] = rows;
  r = CNN_BASE_Trim_float2char(b, scratch, 0, nullptr, m->negative_expand);
  b->shape[0] = first;
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_float2char err", r);
  // The codes take one byte each, so a quarter of the float size is copied, to the front of the
  // buffer.
  e = qdev::cudaMemcpy(data, scratch, (size_t)rows * cols, qdev::cudaMemcpyDeviceToDevice);
  if (e != qdev::cudaSuccess) return CNN_LAYER_STEP_FAIL("cudaMemcpy", cnn_error_from_cuda(e));
  return CNN_STATUS_OK;
}

// The weights were transposed when the model was loaded, so neither operand is transposed here and
// W8 has leading dimension out. That makes out the padded width, not the logical one. For in = 256
// a sum is at most 256 * 128 * 128 = 4194304 in size, far inside 32 bits.
qdev::cublasStatus_t gemm_int8(cuda_handle* ctx, const int8_t* X8, const int8_t* W8, int32_t* acc,
                               int32_t rows, int32_t in, int32_t out) {
  // Integer scalars, because the compute type is 32-bit integer. One and zero leave acc holding
  // the bare sums, whatever it held before.
  const int32_t one = 1, zero = 0;
  return qdev::cublasGemmEx(ctx->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N,
                            out, rows, in, &one, W8, qdev::CUDA_R_8I, out, X8, qdev::CUDA_R_8I, in,
                            &zero, acc, qdev::CUDA_R_32I, out, qdev::CUBLAS_COMPUTE_32I,
                            qdev::CUBLAS_GEMM_DEFAULT);
}

qdev::cudaStream_t ctx_stream(const cuda_handle* ctx) { return ctx->stream.qor_stream_handle; }

}  // namespace

// Reads the keys, checks sizes and shifts, then checks the blob shapes without loading data. It
// runs on a temporary model for sizing and again on the real record, so both see the same rules.
int32_t CNN_ATT_RISTT_parse_params(const char* text, const void* paramblobs,
                                   uint64_t paramblobs_size, att_ristretto_model* m) {
  if (text == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r;
  // The two arrays are matched by index.
  const char* required[4] = {"num_output", "bos", "embed_input_dim", "embed_num_output"};
  int32_t* rfields[4] = {&m->num_output, &m->bos, &m->embed_input_dim, &m->embed_num_output};
  for (int i = 0; i < 4; ++i)
    if ((r = read_key(text, required[i], true, rfields[i])) != CNN_STATUS_OK) return r;
  // Optional keys with their defaults, read into 32 bits then narrowed.
  struct opt {
    const char* key;
    int32_t value;
  };
  // The position in this table decides which field a value reaches, as the code below walks it
  // once with k. A new key needs its assignment at the same place in that sequence. The key
  // strings are looked up in the model text and must keep their spelling.
  opt o[] = {{"negative_expand", 0},     {"att_type", 0},
             {"bw_params", 4},           {"bw_layer_in", 8},
             {"fl_layer_in", 4},         {"bw_layer_out", 8},
             {"fl_layer_out", 4},        {"quant_flag", 0},
             {"att0_decimal_sfift", 11}, {"att1_decimal_sfift", 11},
             {"att2_decimal_sfift", 11}, {"att3_decimal_sfift", 11},
             {"att4_decimal_sfift", 11}, {"att5_decimal_sfift", 11},
             {"elt0_sum_fl_in", 11},     {"elt1_sum_fl_in", 11},
             {"elt2_sum_fl_in", 11},     {"elt3_sum_fl_in", 11},
             {"elt0_sum_fl_out", 11},    {"elt1_sum_fl_out", 11},
             {"tanh_fl_in", 11},         {"softmax1_fl_in", 11},
             {"softmax2_fl_in", 11},     {"lstm_fl_in", 11},
             {"lstm_c_fl_out", 11},      {"lstm_h_fl_out", 11},
             {"max_char", 127},          {"min_char", -127}};
  for (opt& e : o)
    if ((r = read_key(text, e.key, false, &e.value)) != CNN_STATUS_OK) return r;
  int k = 0;
  m->negative_expand = o[k++].value;
  m->att_type = o[k++].value;
  int16_t* shorts[6] = {&m->bw_params,    &m->bw_layer_in,  &m->fl_layer_in,
                        &m->bw_layer_out, &m->fl_layer_out, &m->quant_flag};
  for (int16_t* s : shorts) *s = (int16_t)o[k++].value;
  // These loops take as many table entries as the member array has elements, so resizing an array
  // shifts every field after it.
  for (int32_t& s : m->att_shift) s = o[k++].value;
  for (int32_t& s : m->elt_fl_in) s = o[k++].value;
  for (int32_t& s : m->elt_fl_out) s = o[k++].value;
  int32_t* rest[6] = {&m->tanh_fl_in, &m->softmax1_fl_in, &m->softmax2_fl_in,
                      &m->lstm_fl_in, &m->lstm_c_fl_out,  &m->lstm_h_fl_out};
  for (int32_t* s : rest) *s = o[k++].value;
  m->max_char = (int8_t)o[k++].value;
  m->min_char = (int8_t)o[k++].value;
  if (m->num_output < 1 || m->embed_input_dim < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The right shifts of the int8 products must be defined shifts.
  for (int i : {0, 1, 3})
    if (m->att_shift[i] < 0 || m->att_shift[i] > 31) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Without load functions, since the blobs have no device memory yet.
  r = CNN_BASE_init_blobs(paramblobs, paramblobs_size, m->blobs, kAttRisttBlobs, CNN_DT_FLT32,
                          nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  // The transposition reads each weight as its first dimension by the rest.
  blob_dims need[kAttRisttBlobs];
  needed_dims(m, need);
  for (int i = 0; i < kAttRisttBlobs; ++i) {
    const int64_t count = cnn_blob_count(&m->blobs[i]);
    // An element count alone wouldn't do for a matrix: with K = 100 and H = 256, a 256 x 100 blob
    // also has 25600 values but would be transposed wrongly. The test for a positive first
    // dimension protects the division in prepare_blob.
    const bool ok = is_matrix(i)
                        ? m->blobs[i].shape[0] == need[i].out && count == need[i].out * need[i].in
                        : count >= need[i].out * need[i].in && m->blobs[i].shape[0] > 0;
    if (!ok) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  return CNN_STATUS_OK;
}

// Buffers come first, then the float data, then the preparation in place. The model pointer is set
// only when every blob is ready.
int32_t CNN_ATT_RISTT_init_model(const char* hyperparams, const void* paramblobs,
                                 cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (alloc == nullptr || model == nullptr || desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<att_ristretto_model>(alloc, kAttRisttModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_ATT_RISTT_parse_params(hyperparams, paramblobs, desc->paramblobs_size, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_parse_params", r);
  // Scratch is supplied by the caller through desc, so its absence is caught before any device
  // memory is taken.
  if (desc->scratch == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  for (cnn_blob& b : m->blobs) {
    // Sized with the padding rows, which the blob's own shape doesn't show.
    b.gpu_data = CNN_alloc_buffer(&alloc[2], held_bytes(b), CNN_ALIGN, 0);
    if (b.gpu_data == nullptr)
      return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  }
  cnn_blob_init_fn load[kAttRisttBlobs];
  for (auto& f : load) f = cnn_blob_load_data;
  r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, m->blobs, kAttRisttBlobs, CNN_DT_FLT32,
                          load);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  // Biases 1 and 5 are left out and stay floats in their loaded order. One scratch buffer serves
  // all blobs in turn, as each result is copied back before the next begins.
  for (int i : {0, 2, 3, 4, 6, 7}) {
    r = prepare_blob(m, &m->blobs[i], i, desc->scratch);
    if (r != CNN_STATUS_OK) return r;
  }
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_RISTT_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                        cnn_layer_desc* desc, mem_tab* tab) {
  if (tab == nullptr || desc == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  att_ristretto_model m{};
  const int32_t r = CNN_ATT_RISTT_parse_params(hyperparams, paramblobs, desc->paramblobs_size, &m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_parse_params", r);
  uint64_t device = 0;
  for (const cnn_blob& b : m.blobs) device += held_bytes(b);
  // scratch_size is a 32-bit field, so a larger total is refused before the cast below.
  if (device > (uint64_t)INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_layer_record_tab(tab, kAttRisttModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  // Scratch as large as all blobs together covers the largest one, and they are processed one at a
  // time.
  desc->scratch_size = (int32_t)device;
  return CNN_STATUS_OK;
}

// Stores shapes only and allocates nothing, so it can run on the temporary instance used for
// sizing. The output shape goes straight into the layer.
int32_t CNN_ATT_RISTT_compute_in_out_shape(att_ristretto_instance* inst, cnn_layer* layer) {
  const att_ristretto_model* m = inst->model;
  if (m == nullptr || layer->input_blobs[0] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->ndims <= 1 || in->ndims > 4 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Input may be float or already int8; the work blobs are shaped as float either way, which makes
  // their byte sizes an upper bound for int8 contents.
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const int64_t T = in->shape[0], N = in->shape[1];
  const int64_t Hin = in->ndims > 2 ? in->shape[2] : 1, D = in->ndims > 3 ? in->shape[3] : 1;
  // K is rounded up because the class product writes the padded width: K = 37 takes 40 values per
  // sequence. As Hin equals H, the limit on W0 means T >= 6, since 4 * 6 = 24 covers the 21 bytes
  // and 4 * 5 = 20 does not.
  const int64_t H = m->num_output, K4 = round4(m->embed_input_dim);
  // The products read T * N rows of H values with H as the held weights'
  // leading dimension (a multiple of 4); W0 keeps h8, c and z (21 * N * H
  // bytes of 4 * T * N * H), and W1, W2 and W5 hold N * K4 class values.
  if (N < 1 || T < 1 || Hin != H || D != 1 || H % 4 != 0 || 21 * H > 4 * T * Hin || K4 > T * Hin)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t t = (int32_t)T, n = (int32_t)N, hin = (int32_t)Hin;
  // The output has the unpadded K, unlike the work buffers.
  CNN_ATT_set_blob_shape(&layer->output_blobs[0], 4, n, 2, m->embed_input_dim, 1);
  for (int i = 0; i < 6; ++i) CNN_ATT_set_blob_shape(&inst->work[i], 4, t, n, hin, 1);
  CNN_ATT_set_blob_shape(&inst->work[6], 4, t, n, hin, (int32_t)D);
  return CNN_STATUS_OK;
}

// Allocates in line with what CNN_ATT_RISTT_get_memsize booked. If a blob is added to one, the
// other and blob_bytes must follow.
int32_t CNN_ATT_RISTT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_record<att_ristretto_instance>(alloc, kAttRisttInstanceBytes);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = static_cast<att_ristretto_model*>(layer->desc->model_priv);
  int32_t r = CNN_ATT_RISTT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_compute_in_out_shape", r);
  // Entries 0 to 6 of blob_bytes, each with a host and a device side.
  cnn_blob* both[7] = {&layer->output_blobs[0], &inst->work[0], &inst->work[1], &inst->work[2],
                       &inst->work[3],          &inst->work[4], &inst->work[5]};
  for (cnn_blob* b : both) {
    r = cnn_alloc_blob_data(b, &alloc[1], &alloc[2], CNN_ALIGN, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  // W6 is on the device only, which is why the sizing call adds its bytes to tab[2] alone.
  r = cnn_alloc_blob_data(&inst->work[6], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  // Later reshapes are measured against these sizes, not against the previous shape, so an
  // instance can shrink and grow back.
  blob_bytes(inst, layer, inst->capacity);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_RISTT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  att_ristretto_instance inst{};
  // A zeroed instance with just the model set is enough for the shape routine.
  inst.model = static_cast<att_ristretto_model*>(layer->desc->model_priv);
  const int32_t r = CNN_ATT_RISTT_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_compute_in_out_shape", r);
  uint64_t b[8];
  blob_bytes(&inst, layer, b);
  uint64_t both = 0;
  for (int i = 0; i < 7; ++i) both += b[i];
  cnn_layer_record_tab(tab, kAttRisttInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[1], both, CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[2], both + b[7], CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Allocates nothing: the buffers carved at creation are kept and only the shapes change.
int32_t CNN_ATT_RISTT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<att_ristretto_instance*>(priv);
  const int32_t r = CNN_ATT_RISTT_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_compute_in_out_shape", r);
  uint64_t b[8];
  blob_bytes(inst, layer, b);
  // A single blob that has outgrown its buffer rejects the input, even if the total would still
  // fit.
  for (int i = 0; i < 8; ++i)
    if (b[i] > inst->capacity[i]) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Runs in two stages: the GEMM leaves 32-bit sums in acc, and a kernel turns them into int8 codes
// from shift, lo and hi. Without a bias, a sum of 20480 and a shift of 11 give 10. The caller
// provides acc with room for rows * out values, and its contents are overwritten.
int32_t cnn_sgemm_cublas_int8(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                              const float* bias, int8_t* Y8, int32_t* acc, int32_t rows, int32_t in,
                              int32_t out, int32_t has_bias, int32_t shift, int32_t lo,
                              int32_t hi) {
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const qdev::cublasStatus_t s = gemm_int8(ctx, X8, W8, acc, rows, in, out);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas((int32_t)s));
  const int32_t r = CNN_ATT_nobias_int8_launch(Y8, bias, rows, out, shift, lo, hi, acc, has_bias,
                                               ctx_stream(ctx));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_nobias_int8_launch", r);
  return CNN_STATUS_OK;
}

// Stops after the GEMM, for callers that go on computing with the full 32-bit sums.
int32_t cnn_sgemm_cublas_int8_o_int32(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                                      int32_t* acc, int32_t rows, int32_t in, int32_t out) {
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const qdev::cublasStatus_t s = gemm_int8(ctx, X8, W8, acc, rows, in, out);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas((int32_t)s));
  return CNN_STATUS_OK;
}

// Same first stage as the int8 variant, but the kernel writes floats, with e1 and e2 passed
// through as its scaling arguments. acc is needed as working memory here too, besides Y.
int32_t cnn_sgemm_cublas_int8_o_float(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                                      const float* bias, float* Y, int32_t* acc, int32_t rows,
                                      int32_t in, int32_t out, int32_t has_bias, int32_t e1,
                                      int32_t e2) {
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const qdev::cublasStatus_t s = gemm_int8(ctx, X8, W8, acc, rows, in, out);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas((int32_t)s));
  const int32_t r =
      CNN_ATT_nobias_float_int8_launch(Y, bias, rows, out, e1, e2, acc, has_bias, ctx_stream(ctx));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_nobias_float_int8_launch", r);
  return CNN_STATUS_OK;
}

// The scaling rides along as the GEMM's alpha, so no second kernel is needed. As in the int8
// products, W must already be transposed, with leading dimension out.
int32_t cnn_sgemm_cublas_float_scaled(cuda_handle* ctx, const float* X, const float* W, float* Y,
                                      int32_t rows, int32_t in, int32_t out, int32_t e) {
  if (ctx == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Equals 2 to the power of -e: e = 11 multiplies the product by 1/2048, so 4096 becomes 2.
  const float alpha = ldexpf(1.0f, -e), zero = 0.0f;
  const qdev::cublasStatus_t s = qdev::cublasGemmEx(
      ctx->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N, out, rows, in, &alpha,
      W, qdev::CUDA_R_32F, out, X, qdev::CUDA_R_32F, in, &zero, Y, qdev::CUDA_R_32F, out,
      qdev::CUBLAS_COMPUTE_32F, qdev::CUBLAS_GEMM_DEFAULT);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas((int32_t)s));
  return CNN_STATUS_OK;
}

// Adds nothing of its own: the float decoder's softmax does the work, normalising over c.
int32_t CNN_ATT_RISTT_SOFTMAX_CUDNN(cuda_handle* ctx, const float* x, float* y, int32_t type,
                                    int32_t n, int32_t c, int32_t h, int32_t w) {
  return CNN_ATT_SOFTMAX_CUDNN(ctx, x, y, type, n, c, h, w);
}
