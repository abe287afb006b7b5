// ASI_InnerProduct: the float fully connected product over the input read
// as rows of input-c values, or, in the window form (layer_index 1), the
// product applied to every e x e window of the input at a step of
// sample_interval: a convolution without padding whose results come out as
// one image (num_output, 1, 1) per window. The net changes sample_interval
// through the layer configuration.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/inner_product_layer.h"
#include "libcnn/layers/layer_asi_config.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/asi_fully_connected_layer_cuda.h"
#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Computes a fully connected product in one call for the plain form, or image by image for the
// window form, where each image's windows are first gathered into rows of a work buffer. Model
// creation parses the text, carves the weight and bias blobs and fills them; the shape step then
// derives the window side from the weights and sizes the output and the work buffer. The memory
// query, creation and reshape share that step, so their sizes agree. The step of the windows lives
// in the model record, and after set_config changes it a reshape must come before the next
// forward.
extern "C" int32_t CNN_FULLYCONNECTED_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* host,
                                                        cnn_allocator* device, uint32_t host_align,
                                                        uint32_t device_align);

namespace {

// The memory queries report these fixed sizes and the carving uses them; the asserts below keep
// the structs from outgrowing them.
constexpr uint64_t kModelBytes = 384;
constexpr uint64_t kInstanceBytes = 384;
constexpr const char* kType = "ASI_InnerProduct";

// Not constant after loading: the shape step rewrites axis and the kernel sides, and set_config
// rewrites sample_interval.
struct asi_fc_model {
  int32_t bias_term;
  int32_t num_output;
  int32_t axis;
  // 1 selects the window form; any other value means the plain product.
  int32_t layer_index;
  // Step of the windows in both directions. It may be 0 after parsing, but the window form is
  // refused at the shape step until it is positive.
  int32_t sample_interval;
  int32_t kernel_w, kernel_h;
  cnn_blob weights;  // stored (N, K, 1, 1); device data the K x N transpose
  cnn_blob bias;
};
static_assert(sizeof(asi_fc_model) <= kModelBytes, "asi_fc_model");

// The byte counts are what creation carved for the output and the work
// blob; a configuration or input that needs more is refused at reshape.
struct asi_fc_instance {
  asi_fc_model* model;
  cnn_blob bias_multiplier;
  // Holds the gathered windows of one image, not of the whole batch; it has no elements in the
  // plain form.
  cnn_blob work;
  // Set at the end of creation. Reshape takes an out_bytes of 0 to mean that there is no limit to
  // hold yet.
  uint64_t out_bytes, work_bytes;
};
static_assert(sizeof(asi_fc_instance) <= kInstanceBytes, "asi_fc_instance");

bool window_form(const asi_fc_model* m) { return m->layer_index == 1; }

// K, the number of input values that one output is computed from.
int32_t row_length(const asi_fc_model* m) { return m->weights.shape[1]; }

// Side of the square window: the smallest e with e * e >= d.
int32_t window_side(int32_t d) {
  // For d = 9 the result is 3, for d = 10 it is 4, and for d below 2 it is 1. The result need not
  // square to d, so the caller has to check that. The product is formed in 64 bits so that a large
  // d cannot overflow it.
  int32_t e = 1;
  while ((int64_t)e * e < d) ++e;
  return e;
}

// The layer_index that a description without one takes: the descriptions
// of one model lie in one array in layer order, and such layers of this
// type alternate 1, 0, 1, ... from the first, for the memory query and the
// creation alike.
int32_t next_layer_index(const cnn_layer_desc* desc) {
  // Walks back over the desc->index descriptions in front of this one, so desc must point into the
  // full array and not at a lone copy.
  int32_t before = 0;
  for (int32_t k = 1; k <= desc->index; ++k) {
    const cnn_layer_desc* d = desc - k;
    int32_t v = 0;
    // Layers that state their own layer_index are left out of the count. With three such layers,
    // of which only the middle one states it, the first takes 1 and the third, with one counted
    // before it, takes 0.
    if (std::strcmp(d->type, kType) == 0 &&
        CNN_BASE_read_int(d->hyperparams, "layer_index", &v) != CNN_STATUS_OK)
      ++before;
  }
  return before % 2 == 0 ? 1 : 0;
}

int32_t blob_count_expected(const asi_fc_model* m) { return m->bias_term != 0 ? 2 : 1; }

// Multiplies in 64 bits, so large dimensions do not overflow int32_t before the comparison with
// num_output.
int64_t blob_count64(const cnn_blob& b) {
  int64_t n = 1;
  for (int i = 0; i < b.ndims && i < 5; ++i) n *= b.shape[i];
  return n;
}

// Weights N x K as (N, K, 1, 1), bias of N values: the transpose and the
// product read nothing past them.
bool blobs_ok(const asi_fc_model* m) {
  // For num_output 10 and rows of 256 the weights must be (10, 256, 1, 1). A bias with more than
  // num_output values is accepted, a shorter one is not.
  const cnn_blob& w = m->weights;
  if (w.ndims != 4 || w.shape[0] != m->num_output || w.shape[1] < 1 || w.shape[2] != 1 ||
      w.shape[3] != 1)
    return false;
  return m->bias_term == 0 || blob_count64(m->bias) >= m->num_output;
}

uint64_t bytes128(const cnn_blob* b) { return cnn_layer_round128(cnn_blob_data_size(b)); }

asi_fc_model* model_of(const cnn_layer* layer) {
  return static_cast<asi_fc_model*>(layer->desc->model_priv);
}

// The product reads plain maps only (a zipped map is not unzipped here):
// asked by instance sizing, creation, reshape and the forward.
int32_t asi_fc_layout_limits(const cnn_blob* in) {
  if (in->format == CNN_FORMAT_NCHW) return CNN_STATUS_OK;
  return CNN_LAYER_STEP_FAIL(in->format == CNN_FORMAT_NCHW_ZIP ? "CNN_unzip_and_unpad"
                                                               : "format not support",
                             CNN_STATUS_NOT_SUPPORT);
}

}  // namespace

extern "C" {

// Fills the model's settings and blob shapes but carves nothing, so the memory query can run it on
// a model of its own on the stack.
int32_t CNN_ASI_FULLYCONNECTED_parse_params(const char* text, const void* paramblobs,
                                            cnn_layer_desc* desc, void* model) {
  auto* m = static_cast<asi_fc_model*>(model);
  if (desc == nullptr || m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t n = CNN_BASE_read_int(text, "num_output", &m->num_output);
  // A return of 0 is kept apart from the other failures and reported as a null pointer.
  if (n == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (n != CNN_STATUS_OK || m->num_output < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Defaults go in before the reads, so a setting that the text does not give keeps its default;
  // only CNN_STATUS_MODEL_ERR ends the parse.
  m->bias_term = 1;
  m->axis = 0;
  m->sample_interval = 0;
  if (CNN_BASE_read_int(text, "bias_term", &m->bias_term) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(text, "axis", &m->axis) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(text, "sample_interval", &m->sample_interval) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  int32_t index = 0;
  const bool has_index = CNN_BASE_read_int(text, "layer_index", &index) == CNN_STATUS_OK;
  cnn_blob blobs[2];
  // CNN_BASE_init_blobs takes the blobs as one array, so they are worked on as copies. A failure
  // there leaves the model's own blobs as they were.
  std::memcpy(&blobs[0], &m->weights, sizeof(cnn_blob));
  std::memcpy(&blobs[1], &m->bias, sizeof(cnn_blob));
  // No load functions are passed: the blobs have no memory yet, and their shapes are needed first
  // to size it.
  const int32_t r = CNN_BASE_init_blobs(paramblobs, desc->paramblobs_size, blobs,
                                        blob_count_expected(m), CNN_DT_FLT32, nullptr);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_init_blobs", r);
  std::memcpy(&m->weights, &blobs[0], sizeof(cnn_blob));
  if (m->bias_term != 0) std::memcpy(&m->bias, &blobs[1], sizeof(cnn_blob));
  if (!blobs_ok(m)) return CNN_LAYER_STEP_FAIL("asi fc blob shapes", CNN_STATUS_MODEL_ERR);
  // The alternating default is worked out only when the text gives no layer_index; a stated value
  // is taken as it is.
  m->layer_index = has_index ? index : next_layer_index(desc);
  return CNN_STATUS_OK;
}

// The buffer obtained here must hold the weights twice, because
// CNN_ASI_FULLYCONNECTED_load_weights writes into its upper half.
int32_t CNN_ASI_FULLYCONNECTED_alloc_blob_buffer(cnn_blob* blob, cnn_allocator* host,
                                                 cnn_allocator* device, uint32_t host_align,
                                                 uint32_t device_align) {
  return CNN_FULLYCONNECTED_alloc_blob_buffer(blob, host, device, host_align, device_align);
}

// The stored N x K values land in the upper half of the doubled device
// buffer; the lower half receives the K x N transpose the product reads.
int32_t CNN_ASI_FULLYCONNECTED_load_weights(cnn_blob* blob, const void* values) {
  const int32_t N = blob->shape[0], K = blob->shape[1];
  const size_t bytes = sizeof(float) * (size_t)N * (size_t)K;
  if (blob->gpu_data != nullptr) {
    float* base = static_cast<float*>(blob->gpu_data);
    // For N = 10 and K = 256 the landing area starts 2560 floats, or 10240 bytes, into the buffer.
    float* landing = base + (int64_t)N * K;
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(landing, values, bytes, qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("cudaMemcpy failed", cnn_error_from_cuda(e));
    // Source and target are separate halves, so the transpose never overwrites values it has still
    // to read. It has to follow the copy that fills its source.
    const int32_t r = CNN_matrix_rotate_cuda(base, landing, N, K, CNN_DT_FLT32, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_matrix_rotate_cuda", r);
  } else if (blob->host_data != nullptr) {
    // Without device memory the values stay in their stored N x K order; no transpose is made.
    std::memcpy(blob->host_data, values, bytes);
  }
  // Comes after the transpose, so that the conversion starts from the order the product reads.
  if (blob->gpu_data != nullptr && blob->gpu_half_data != nullptr) {
    const int32_t r = cnn_blob_float2half(blob, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_blob_float2half", r);
  }
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_init_blobs(void* model, const void* paramblobs, uint64_t size,
                                          int32_t expected) {
  auto* m = static_cast<asi_fc_model*>(model);
  // The loaders match the blobs by position: the weights get the transposing loader, the bias the
  // plain one.
  const cnn_blob_init_fn funcs[2] = {CNN_ASI_FULLYCONNECTED_load_weights, cnn_blob_load_data};
  cnn_blob blobs[2];
  std::memcpy(&blobs[0], &m->weights, sizeof(cnn_blob));
  std::memcpy(&blobs[1], &m->bias, sizeof(cnn_blob));
  const int32_t r = CNN_BASE_init_blobs(paramblobs, size, blobs, expected, CNN_DT_FLT32, funcs);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("blob_init_func failed", r);
  std::memcpy(&m->weights, &blobs[0], sizeof(cnn_blob));
  if (expected > 1) std::memcpy(&m->bias, &blobs[1], sizeof(cnn_blob));
  return CNN_STATUS_OK;
}

// Checks the input and describes the output and the work blob without allocating. Besides the
// layer it writes to the model: axis is made non-negative and the kernel sides are stored for the
// forward and get_config.
int32_t CNN_ASI_FULLYCONNECTED_compute_in_out_shape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_fc_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  asi_fc_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims <= 1 ||
      layer->input_blobs[0]->ndims > 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // No half-precision or fixed-point form: refused before any work.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const int32_t lim = asi_fc_layout_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  // An axis of -4 on a four-dimensional input becomes 0. The result is stored, so later calls find
  // 0 and do not add again.
  if (m->axis < 0) m->axis += in->ndims;
  // Other axes leave the output undescribed.
  if (m->axis != 0) return CNN_LAYER_STEP_FAIL("asi fc axis", CNN_STATUS_MODEL_ERR);
  const int64_t N = in->shape[0], C = in->shape[1];
  const int32_t H = in->ndims > 2 ? in->shape[2] : 1, W = in->ndims > 3 ? in->shape[3] : 1;
  // A batch of 0 images is let through and gives an output of 0 rows; the other dimensions must be
  // at least 1.
  if (N < 0 || C < 1 || H < 1 || W < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  if (window_form(m)) {
    // With C = 3 and rows of 108 weights, 108 / 3 = 36 gives a side of 6.
    const int32_t e = window_side(row_length(m) / (int32_t)C);
    const int32_t s = m->sample_interval;
    // Multiplying back catches both a division with a remainder and a count that is no square:
    // rows of 110 with C = 3 also give a side of 6, but 3 * 6 * 6 is 108, so they are refused. H
    // and W below the side would leave no whole window.
    if (in->ndims != 4 || C * e * e != row_length(m) || s <= 0 || H < e || W < e)
      return CNN_LAYER_STEP_FAIL("asi fc windows", CNN_STATUS_MODEL_ERR);
    m->kernel_w = m->kernel_h = e;
    // Only windows that lie wholly inside count: a side of 6 at step 2 gives (10 - 6) / 2 + 1 = 3
    // positions for H = 10, and still 3 for H = 11.
    const int64_t ph = (H - e) / s + 1, pw = (W - e) / s + 1;
    // rows covers the whole batch, cells a single image, since the forward reuses the work buffer.
    // With 3 x 3 windows, N = 2 and rows of 108 weights, rows is 18 and cells 972.
    const int64_t rows = N * ph * pw, cells = C * e * e * ph * pw;
    // Both counts become int32_t dimensions below, so larger ones are refused before the casts.
    if (rows > INT32_MAX || cells > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    cnn_blob_set_dense_nchw(out, (int32_t)rows, m->num_output, 1, 1);
    cnn_blob_set_dense_nchw(&inst->work, 1, (int32_t)cells, 1, 1);
    return CNN_STATUS_OK;
  }
  // The product reads rows of input-c values against rows of K weights.
  if (C != row_length(m)) return CNN_LAYER_STEP_FAIL("asi fc row length", CNN_STATUS_MODEL_ERR);
  m->kernel_w = m->kernel_h = 1;
  const int64_t rows = N * H * W;
  if (rows > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob_set_dense_nchw(out, (int32_t)rows, m->num_output, 1, 1);
  // Zero elements, so creation carves no work buffer for the plain form.
  cnn_blob_set_dense_nchw(&inst->work, 1, 0, 1, 1);
  return CNN_STATUS_OK;
}

// The order is fixed: parsing gives the shapes, the shapes size the buffers, and the values can be
// loaded only once the buffers exist.
int32_t CNN_ASI_FULLYCONNECTED_init_model(const char* hyperparams, const void* paramblobs,
                                          cnn_layer_desc* desc, cnn_allocator* alloc,
                                          void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<asi_fc_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_ASI_FULLYCONNECTED_parse_params(hyperparams, paramblobs, desc, m);
  if (r != CNN_STATUS_OK) return r;
  r = CNN_ASI_FULLYCONNECTED_alloc_blob_buffer(&m->weights, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ASI_FULLYCONNECTED_alloc_blob_buffer", r);
  if (m->bias_term != 0) {
    r = cnn_alloc_blob_buffer(&m->bias, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  r = CNN_ASI_FULLYCONNECTED_init_blobs(m, paramblobs, desc->paramblobs_size,
                                        blob_count_expected(m));
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_get_model_memsize(const char* hyperparams, const void* paramblobs,
                                                 cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  asi_fc_model m;
  // The parse copies the blobs out of the model before it fills them, so the stack model must
  // start as zeros.
  std::memset(&m, 0, sizeof(m));
  const int32_t r = CNN_ASI_FULLYCONNECTED_parse_params(hyperparams, paramblobs, desc, &m);
  if (r != CNN_STATUS_OK) return r;
  const uint64_t w = cnn_layer_round128(cnn_blob_size_by_type(&m.weights));
  // One share for the values as stored and one for their transpose: N = 10 and K = 256 need 10240
  // bytes each, 20480 together.
  uint64_t device = 2 * w;
  if (m.bias_term != 0) device += bytes128(&m.bias);
  cnn_layer_record_tab(tab, kModelBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Serves the memory query on a scratch instance, creation before its buffers exist, and later
// input changes, where the new shapes must fit the buffers already carved.
int32_t CNN_ASI_FULLYCONNECTED_reshape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_fc_instance*>(priv);
  const int32_t r = CNN_ASI_FULLYCONNECTED_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("CNN_ASI_FULLYCONNECTED_compute_in_out_shape", r);
  const cnn_blob* out = &layer->output_blobs[0];
  // Needs the output's row count, so it can only follow the shape step.
  if (inst->model->bias_term != 0)
    cnn_blob_set_dense_nchw(&inst->bias_multiplier, out->shape[0], 1, 1, 1);
  // Carved sizes are known once creation has run; until then nothing to hold.
  if (inst->out_bytes != 0 &&
      (bytes128(out) > inst->out_bytes || bytes128(&inst->work) > inst->work_bytes))
    return CNN_LAYER_STEP_FAIL("asi fc buffers", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_instance<asi_fc_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Runs before any buffer is carved, because it gives the output, work and multiplier blobs the
  // shapes they are allocated by.
  int32_t r = CNN_ASI_FULLYCONNECTED_reshape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  r = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r == CNN_STATUS_OK && bytes128(&inst->work) > 0)
    r = cnn_alloc_blob_buffer(&inst->work, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  if (inst->model->bias_term != 0) {
    // Comes from the host allocator, which is why the memory query adds it to the instance
    // record's bytes and not to the device entry.
    r = cnn_alloc_blob_buffer(&inst->bias_multiplier, &alloc[0], nullptr, CNN_ALIGN, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
    r = cnn_init_one_bias_blob(&inst->bias_multiplier, nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_init_one_bias_blob failed", r);
  }
  // From here on reshape holds new shapes to these sizes: a smaller or equal need passes, a larger
  // one is refused.
  inst->out_bytes = bytes128(out);
  inst->work_bytes = bytes128(&inst->work);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  asi_fc_instance scratch;
  // The zeros also leave out_bytes at 0, which turns off the capacity check in reshape for this
  // query.
  std::memset(&scratch, 0, sizeof(scratch));
  scratch.model = model_of(layer);
  const int32_t r = CNN_ASI_FULLYCONNECTED_reshape(&scratch, layer);
  if (r != CNN_STATUS_OK) return r;
  uint64_t host = kInstanceBytes;
  if (scratch.model->bias_term != 0) host += bytes128(&scratch.bias_multiplier);
  cnn_layer_record_tab(tab, host);
  // Must name the same device bytes that creation carves: the output, plus the work blob, which
  // adds 0 in the plain form.
  CNN_BASE_set_mem_tab(&tab[2], bytes128(&layer->output_blobs[0]) + bytes128(&scratch.work),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_forward(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_fc_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const asi_fc_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t lim = asi_fc_layout_limits(in);
  if (lim != CNN_STATUS_OK) return lim;
  cuda_handle* h = layer->cuda_handle;
  const float* x = static_cast<const float*>(in->gpu_data);
  float* y = static_cast<float*>(out->gpu_data);
  // N is the number of outputs here, while in the shape step the same letter is the number of
  // images.
  const int32_t N = m->num_output;
  int32_t r;
  if (!window_form(m)) {
    // The plain form reads the input where it lies: out->shape[0] rows of in->shape[1] values, in
    // one product for the whole batch.
    r = cnn_sgemm_cublas(h, x, m->weights.gpu_data, m->bias.gpu_data, y, CNN_DT_FLT32,
                         out->shape[0], in->shape[1], N, m->bias_term);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas", r);
    return CNN_STATUS_OK;
  }
  const int32_t C = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int32_t e = m->kernel_h, s = m->sample_interval;
  // Repeats the shape step's count with the current sample_interval. The output and work buffers
  // were sized for the interval at the last reshape, so the two must agree.
  const int32_t windows = ((H - e) / s + 1) * ((W - e) / s + 1);
  const int32_t K = C * e * e;
  float* work = static_cast<float*>(inst->work.gpu_data);
  // Each round overwrites the work buffer, so an image's product is issued before the next image
  // is gathered. With 9 windows and 10 outputs, the results of image 1 start at float 90 of the
  // output.
  for (int32_t b = 0; b < in->shape[0]; ++b) {
    r = cnn_rearrange_launch((int64_t)K * windows, x + (int64_t)b * C * H * W, 1, C, H, W, e, e, s,
                             work, cnn_layer_stream(layer));
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONV_rearrange_cuda", r);
    r = cnn_sgemm_cublas(h, work, m->weights.gpu_data, m->bias.gpu_data,
                         y + (int64_t)b * windows * N, CNN_DT_FLT32, windows, K, N, m->bias_term);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas", r);
  }
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_set_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  auto* inst = static_cast<asi_fc_instance*>(priv);
  if (inst == nullptr || layer == nullptr || data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Other codes are not this layer's concern and count as success, with nothing read or changed.
  if (code != 0) return CNN_STATUS_OK;
  const int32_t* rec = static_cast<const int32_t*>(data);
  const int32_t i = cnn_asi_config_entry(rec);
  if (i < 0) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const int32_t v = rec[CNN_ASI_CFG_SCALE + i];
  // A window step of 0 would divide the window count by zero.
  if (v < 0 || (window_form(inst->model) && v == 0))
    return CNN_LAYER_STEP_FAIL("asi fc sample interval", CNN_STATUS_BAD_ARG);
  // Changes only the setting; the output shape and the work blob follow at the next reshape.
  inst->model->sample_interval = v;
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_FULLYCONNECTED_get_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  auto* inst = static_cast<asi_fc_instance*>(priv);
  if (inst == nullptr || layer == nullptr || data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (code != 0) return CNN_STATUS_OK;
  int32_t* rec = static_cast<int32_t*>(data);
  const int32_t i = cnn_asi_config_entry(rec);
  if (i < 0 || layer->input_blobs[0] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const asi_fc_model* m = inst->model;
  // The kernel sides are those of the last shape step: the window side in the window form, 1 in
  // the plain one.
  if (!cnn_asi_config_put_size(rec, i, layer, window_form(m), m->kernel_h, m->kernel_w,
                               m->sample_interval))
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // Written only once the size entry was accepted, so a refused record does not get a mode.
  rec[CNN_ASI_CFG_MODE + i] = m->layer_index;
  return CNN_STATUS_OK;
}

}  // extern "C"
