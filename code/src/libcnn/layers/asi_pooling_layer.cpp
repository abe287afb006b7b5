// ASI_Pooling: max pooling over every shift of the pooling grid (the
// all-shift mode, sample_interval 1, stride_h * stride_w output images per
// input image, reordered tile by tile), plain max pooling, or the mean of
// every window at a step of sample_interval ("gav", one c x 1 x 1 image per
// window). The net changes sample_interval through the layer configuration.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_asi_config.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/asi_pooling_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

namespace {

// forward_max and the windowed branch of the forward pass the literals 0 and 2 to the launch, the
// same numbers as POOL_MAX and POOL_GAV, so renumbering this enum means changing those calls too.
enum { POOL_MAX = 0, POOL_AVE = 1, POOL_GAV = 2 };
// Bound on stride_h * stride_w, kept when the model text is read. The stack arrays in forward_max
// and both device tables rely on it: strides 8 x 8 give 64 phases and pass, 9 x 8 give 72 and are
// refused.
constexpr int32_t kMaxPhases = 64;
constexpr uint64_t kTableBytes = kMaxPhases * sizeof(int32_t);
// The memory queries report these two fixed sizes and the carving uses the same constants, so a
// record may grow up to them without changing either side. The static_asserts stop the build when
// it grows past.
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 256;

// Filled once from the layer text. After that set_config rewrites sample_interval, and the shape
// code and the forward read it afresh on their next call.
struct asi_pooling_model {
  int32_t pool;
  int32_t layer_index;
  int32_t pad_h, pad_w;
  int32_t stride_h, stride_w;
  int32_t kernel_h, kernel_w;
  int32_t patch_size;
  int32_t sample_interval;
  int32_t dilation_h, dilation_w;
};
static_assert(sizeof(asi_pooling_model) <= kModelBytes, "asi_pooling_model");

// The byte counts are what creation carved for the output and the work
// blob; a configuration or input that needs more is refused at reshape.
struct asi_pooling_instance {
  asi_pooling_model* model;
  // Holds the max pooling result before it is reordered or copied into the output blob. It has the
  // output's shape for max pooling and zero channels, hence no buffer, for gav.
  cnn_blob work;
  // Device arrays with one column and one row shift per phase, rewritten from the host on each
  // forward_max.
  int32_t* col_table;
  int32_t* row_table;
  uint64_t out_bytes, work_bytes;
};
static_assert(sizeof(asi_pooling_instance) <= kInstanceBytes, "asi_pooling_instance");

// A gav layer takes window means when layer_index is 1. With another index the output has one
// image per input pixel and the forward is a plain copy.
bool windowed_gav(const asi_pooling_model* m) { return m->pool == POOL_GAV && m->layer_index == 1; }
bool all_shifts(const asi_pooling_model* m) {
  return m->pool != POOL_GAV && m->sample_interval == 1;
}

// Floor of the square root, found by counting up: 10 gives 3, and zero or a negative value gives
// 0. The product is taken in 64 bits because (s + 1) squared can pass the int32 range when v is
// close to its limit.
int32_t isqrt(int32_t v) {
  int32_t s = 0;
  while ((int64_t)(s + 1) * (s + 1) <= v) ++s;
  return s;
}

// Output length along one axis, rounded up so that a partly covered last window counts: in 5, pad
// 0, k 2, s 2 gives ceil(1.5) + 1 = 3. An input much smaller than the kernel gives a result below
// 1, which the caller refuses.
int32_t pooled(int32_t in, int32_t pad, int32_t k, int32_t s) {
  const float q = (float)(in + 2 * pad - k) / (float)s;
  int32_t p = (int32_t)std::ceil(q) + 1;
  // With padding, a last window that starts at or past the end of the input would see nothing but
  // padding, so it is dropped. For in 3, pad 1, k 2, s 2 the count is first 3, the last start is
  // 4, 4 >= 3 + 1 holds, and the result is 2.
  if (pad != 0 && (int64_t)(p - 1) * s >= (int64_t)in + pad) --p;
  return p;
}

// Copies a host table to the device, on the layer's stream when it has one and with a blocking
// copy otherwise. The host memory may be reused as soon as this returns.
int32_t upload_table(const cnn_layer* layer, int32_t* dst, const int32_t* src, size_t bytes) {
  const cnn_stream_record& s = layer->cuda_handle->stream;
  qdev::cudaError_t e;
  if (s.stream_flag != 0) {
    e = qdev::cudaMemcpyAsync(dst, src, bytes, qdev::cudaMemcpyHostToDevice, s.qor_stream_handle);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("stream copy failed", cnn_error_from_cuda(e));
    // The source is a stack array of forward_max, so the asynchronous copy has to finish before
    // that frame goes away. The wait also drains whatever was queued on the stream earlier.
    e = qdev::cudaStreamSynchronize(s.qor_stream_handle);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("stream sync failed", cnn_error_from_cuda(e));
    return CNN_STATUS_OK;
  }
  e = qdev::cudaMemcpy(dst, src, bytes, qdev::cudaMemcpyHostToDevice);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("default stream copy failed", cnn_error_from_cuda(e));
  return CNN_STATUS_OK;
}

uint64_t work_bytes(const asi_pooling_instance* inst) {
  return cnn_layer_round128(cnn_blob_data_size(&inst->work));
}

// Pools into the work blob first, then brings the result to the output blob, by the tile reorder
// when sample_interval is 1 and by a copy otherwise. The shapes come from the last reshape, so a
// changed interval needs a reshape before this runs.
int32_t forward_max(asi_pooling_instance* inst, cnn_layer* layer) {
  const asi_pooling_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t phases = m->stride_h * m->stride_w;
  // Read from the batch sizes, not from the interval: with stride 1 x 1 the all-shift mode yields
  // as many images as it got, so it counts as unshifted here and is pooled image by image.
  const bool shifts = out->shape[0] != in->shape[0];
  int32_t col[kMaxPhases] = {0}, row[kMaxPhases] = {0};
  if (shifts) {
    for (int32_t j = 0; j < m->stride_h; ++j)
      for (int32_t k = 0; k < m->stride_w; ++k) {
        // Phases are numbered row by row. Stride 2 x 2 gives col 0, 1, 0, 1 and row 0, 0, 1, 1 for
        // phases 0 to 3.
        col[j * m->stride_w + k] = k;
        row[j * m->stride_w + k] = j;
      }
  }
  // The tables are uploaded without shifts too. The zeros then replace what an earlier all-shift
  // forward may have left on the device.
  int32_t r = upload_table(layer, inst->col_table, col, (size_t)phases * sizeof(int32_t));
  if (r == CNN_STATUS_OK)
    r = upload_table(layer, inst->row_table, row, (size_t)phases * sizeof(int32_t));
  if (r != CNN_STATUS_OK) return r;
  const int32_t C = in->shape[1], H = in->shape[2], W = in->shape[3];
  const int32_t PH = out->shape[2], PW = out->shape[3];
  const float* x = static_cast<const float*>(in->gpu_data);
  float* work = static_cast<float*>(inst->work.gpu_data);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  // Without all shifts each image is pooled on its own: one pass over the
  // whole batch would take output image k from input image k / phases.
  const int32_t passes = shifts ? 1 : in->shape[0];
  const int32_t per_pass = shifts ? out->shape[0] : 1;
  // Element counts, not bytes, since they step float pointers. The cast comes first so that the
  // product is formed in 64 bits.
  const int64_t in_image = (int64_t)C * H * W, out_image = (int64_t)C * PH * PW;
  for (int32_t b = 0; b < passes; ++b) {
    r = cnn_max_pooling_forward_asi_launch(
        x + b * in_image, work + b * out_image, in->format, 0, in->shape[0], C, H, W, per_pass, C,
        PH, PW, m->kernel_h, m->kernel_w, m->stride_h, m->stride_w, m->pad_h, m->pad_w,
        inst->col_table, inst->row_table, CNN_DT_FLT32, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_pooling_forward_cuda_asi failed", r);
  }
  // Tests the interval instead of the shifts flag, so a 1 x 1 stride in all-shift mode still goes
  // through the reorder.
  if (m->sample_interval == 1) {
    r = cnn_pooling_shape_data_asi_launch(work, static_cast<float*>(out->gpu_data), in->format,
                                          in->shape[0], out->shape[0], C, PH, PW, m->stride_h,
                                          m->stride_w, CNN_DT_FLT32, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_pooling_shape_data_cuda_asi failed", r);
    return CNN_STATUS_OK;
  }
  // The work blob was given the output's shape, so the output's byte count fits both sides of the
  // copy.
  return cnn_layer_copy(layer, out->gpu_data, work, (size_t)cnn_blob_size_by_type(out));
}

asi_pooling_model* model_of(const cnn_layer* layer) {
  return static_cast<asi_pooling_model*>(layer->desc->model_priv);
}

}  // namespace

extern "C" {

// Parses and checks the layer text into a record. The memory query and the model creation both
// call it, so a text that one refuses is refused by the other with the same status.
int32_t CNN_ASI_POOL_init_model(const char* text, void* model) {
  auto* m = static_cast<asi_pooling_model*>(model);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (CNN_BASE_parse_conv_params(text, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                 &m->stride_w, &m->stride_h, &m->dilation_w,
                                 &m->dilation_h) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Just a CNN_STATUS_MODEL_ERR result stops the parse for these two keys, whereas layer_index
  // below falls back to 0 on whatever status is not OK.
  if (CNN_BASE_read_int(text, "patch_size", &m->patch_size) == CNN_STATUS_MODEL_ERR ||
      CNN_BASE_read_int(text, "sample_interval", &m->sample_interval) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (CNN_BASE_read_int(text, "layer_index", &m->layer_index) != CNN_STATUS_OK) m->layer_index = 0;
  // Set before the key is read, so a text without a pool word means max pooling.
  m->pool = POOL_MAX;
  char word[64];
  const int32_t r = CNN_BASE_read_word(text, "pool", word, (int32_t)sizeof(word));
  if (r == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (r == CNN_STATUS_OK) {
    // Three letters are compared without regard to case, so "MAX" and "maxpool" both select max. A
    // word with another beginning fails the model.
    if (strncasecmp(word, "max", 3) == 0) {
      m->pool = POOL_MAX;
    } else if (strncasecmp(word, "ave", 3) == 0) {
      m->pool = POOL_AVE;
    } else if (strncasecmp(word, "gav", 3) == 0) {
      m->pool = POOL_GAV;
    } else {
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    }
  }
  // No average road: refused with the model, with the status a forward gave.
  if (m->pool == POOL_AVE)
    return CNN_LAYER_STEP_FAIL("asi_pooling ave pooling", CNN_STATUS_BAD_ARG);
  // The phase tables hold 64 entries; a zero stride or kernel has no grid.
  if (m->kernel_h <= 0 || m->kernel_w <= 0 || m->stride_h <= 0 || m->stride_w <= 0 ||
      m->pad_h < 0 || m->pad_w < 0 || (int64_t)m->stride_h * m->stride_w > kMaxPhases ||
      m->sample_interval < 0)
    return CNN_LAYER_STEP_FAIL("asi pooling geometry", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// The roads the forward has, by the input's layout and type and the pool
// kind: asked by instance sizing, creation, reshape and the forward.
int32_t asi_pool_limits(const asi_pooling_model* m, const cnn_blob* in) {
  // The zipped layout passes here and is refused at the end, so the data type is judged first: a
  // zipped int8 input reports CNN_STATUS_NOT_SUPPORT, a zipped float input CNN_STATUS_BAD_ARG.
  if (in->format != CNN_FORMAT_NCHW && in->format != CNN_FORMAT_NCHW_ZIP)
    return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
  if (in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("asi_pooling not support CNN_DT_FLT16", CNN_STATUS_BAD_ARG);
  // Int8 codes would be read, and copied, as floats.
  if (in->type != CNN_DT_FLT32)
    return CNN_LAYER_STEP_FAIL("asi pooling data type not support", CNN_STATUS_NOT_SUPPORT);
  if (m->pool != POOL_MAX && m->pool != POOL_GAV) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if (in->format == CNN_FORMAT_NCHW_ZIP)
    return CNN_LAYER_STEP_FAIL("asi_pooling not support CNN_FORMAT_NCHW_ZIP", CNN_STATUS_BAD_ARG);
  return CNN_STATUS_OK;
}

// Derives the output shape from the input shape and the current sample_interval and writes it to
// the output blob. It allocates nothing, so sizing can run it before there are buffers.
int32_t CNN_ASI_POOLING_compute_in_out_shape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const asi_pooling_model* m = inst->model;
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t N = in->shape[0], C = in->shape[1], H = in->shape[2], W = in->shape[3];
  // An empty batch or zero channels is accepted and gives an empty output, but the image needs at
  // least one row and one column.
  if (N < 0 || C < 0 || H < 1 || W < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t lim = asi_pool_limits(m, in);
  if (lim != CNN_STATUS_OK) return lim;
  cnn_blob* out = &layer->output_blobs[0];
  if (m->pool == POOL_GAV) {
    int64_t wh = H, ww = W;
    if (m->layer_index == 1) {
      // The kernel must be compared before the subtraction below: integer division truncates
      // toward zero, so H 5, kernel 6, interval 2 would give -1 / 2 + 1 = 1, a window that does
      // not fit.
      if (m->sample_interval <= 0 || H < m->kernel_h || W < m->kernel_w)
        return CNN_LAYER_STEP_FAIL("asi pooling windows", CNN_STATUS_MODEL_ERR);
      // Rounds down, unlike pooled: a mean is taken over whole windows. H 13, kernel 6, interval 2
      // gives 7 / 2 + 1 = 4 rows of windows.
      wh = (H - m->kernel_h) / m->sample_interval + 1;
      ww = (W - m->kernel_w) / m->sample_interval + 1;
    }
    const int64_t n = (int64_t)N * wh * ww;
    if (n > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    cnn_blob_set_dense_nchw(out, (int32_t)n, C, 1, 1);
    return CNN_STATUS_OK;
  }
  const int32_t ph = pooled(H, m->pad_h, m->kernel_h, m->stride_h);
  const int32_t pw = pooled(W, m->pad_w, m->kernel_w, m->stride_w);
  if (ph < 1 || pw < 1) return CNN_LAYER_STEP_FAIL("asi pooling size", CNN_STATUS_MODEL_ERR);
  int64_t n = N;
  if (all_shifts(m)) {
    // The reorder reads the batch as a square grid of tiles.
    const int32_t s = isqrt(N);
    // A batch of 9 is a 3 x 3 grid and passes, 8 is refused. With stride 2 x 2 the 9 images become
    // 36.
    if (s * s != N) return CNN_LAYER_STEP_FAIL("asi pooling tiles", CNN_STATUS_MODEL_ERR);
    // The stride product is at most 64, so the 64-bit result cannot overflow and the range test
    // below is exact.
    n = (int64_t)N * m->stride_h * m->stride_w;
    if (n > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  cnn_blob_set_dense_nchw(out, (int32_t)n, C, ph, pw);
  return CNN_STATUS_OK;
}

// Sets the output and work shapes together. Sizing, creation and reshape share it, which keeps the
// bytes asked for equal to the bytes carved. A null instance is caught by the shape call before
// inst->model is read.
int32_t CNN_ASI_POOLING_prepare_shapes(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  const int32_t r = CNN_ASI_POOLING_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK)
    return CNN_LAYER_STEP_FAIL("CNN_ASI_POOLING_compute_in_out_shape error", r);
  const cnn_blob* out = &layer->output_blobs[0];
  if (inst->model->pool == POOL_GAV) {
    // Gav writes straight to the output, so the work blob is made empty with zero channels.
    cnn_blob_set_dense_nchw(&inst->work, 1, 0, 1, 1);
  } else {
    cnn_blob_set_dense_nchw(&inst->work, out->shape[0], out->shape[1], out->shape[2],
                            out->shape[3]);
  }
  return CNN_STATUS_OK;
}

// The model pointer is written after the text has passed, so a failed call leaves the caller's
// value as it was.
int32_t CNN_ASI_POOLING_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                   cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<asi_pooling_model>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = CNN_ASI_POOL_init_model(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ASI_POOL_init_model error", r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_POOLING_get_model_memsize(const char* hyperparams, const void*,
                                          cnn_layer_desc* desc, mem_tab* tab) {
  if (desc == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // The text is checked here too, so that a bad model fails at its query.
  asi_pooling_model m{};
  const int32_t r = CNN_ASI_POOL_init_model(hyperparams, &m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ASI_POOL_init_model error", r);
  cnn_layer_record_tab(tab, kModelBytes);
  return CNN_STATUS_OK;
}

// Order matters here: the shapes must be set before the blobs are allocated, because the buffer
// sizes follow from them. The instance is handed out after the last allocation has succeeded.
int32_t CNN_ASI_POOLING_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_instance<asi_pooling_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_ASI_POOLING_prepare_shapes(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  // The third allocator is the device one, matching tab[2] in the memory query. A buffer added
  // here must be added to that sum as well.
  r = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r == CNN_STATUS_OK && work_bytes(inst) > 0)
    r = cnn_alloc_blob_buffer(&inst->work, nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  inst->row_table = static_cast<int32_t*>(CNN_alloc_buffer(&alloc[2], kTableBytes, CNN_ALIGN, 0));
  inst->col_table = static_cast<int32_t*>(CNN_alloc_buffer(&alloc[2], kTableBytes, CNN_ALIGN, 0));
  if (inst->row_table == nullptr || inst->col_table == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // These capacities stay fixed for the life of the instance. One created without shifts for 9
  // images has no room for the 36 of all-shift mode at stride 2 x 2, so creation should see the
  // largest configuration.
  inst->out_bytes = cnn_layer_round128(cnn_blob_data_size(out));
  inst->work_bytes = work_bytes(inst);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ASI_POOLING_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // A temporary instance, enough to run the same shape code as creation. The call also leaves the
  // computed shape in the layer's output blob.
  asi_pooling_instance scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  scratch.model = model_of(layer);
  const int32_t r = CNN_ASI_POOLING_prepare_shapes(&scratch, layer);
  if (r != CNN_STATUS_OK) return r;
  // The two tables take 2 * 256 = 512 bytes, a multiple of 128, so rounding them together with the
  // work blob gives the same total as rounding the work blob alone. For gav the second term is
  // just these 512 bytes.
  const uint64_t device = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])) +
                          cnn_layer_round128(cnn_blob_data_size(&scratch.work) + 2 * kTableBytes);
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Adopts a new input shape or sample_interval within the buffers carved at creation and allocates
// nothing. The blobs already carry the new shape when the size test refuses it, so a forward must
// wait for a reshape that succeeds.
int32_t CNN_ASI_POOLING_reshape(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  const int32_t r = CNN_ASI_POOLING_prepare_shapes(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  if (cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])) > inst->out_bytes ||
      work_bytes(inst) > inst->work_bytes)
    return CNN_LAYER_STEP_FAIL("asi pooling buffers", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Picks one of three paths: window means, a plain copy, or max pooling. The layout and type are
// checked again, but the dimensions are taken as the last reshape accepted them.
int32_t CNN_ASI_POOLING_forward(void* priv, cnn_layer* layer) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const asi_pooling_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t lim = asi_pool_limits(m, in);
  if (lim != CNN_STATUS_OK) return lim;
  if (windowed_gav(m)) {
    const int32_t C = in->shape[1], H = in->shape[2], W = in->shape[3];
    // The same formula as in the shape computation. It gives the same counts as long as a reshape
    // has followed the last change of sample_interval, and that reshape also ensures the divisor
    // is positive.
    const int32_t wh = (H - m->kernel_h) / m->sample_interval + 1;
    const int32_t ww = (W - m->kernel_w) / m->sample_interval + 1;
    // The interval serves as the stride on both axes and the padding is 0. The launch sees a wh x
    // ww map per input image, which has as many elements as the wh * ww images of 1 x 1 in the
    // output shape.
    const int32_t r = cnn_max_pooling_forward_asi_launch(
        static_cast<const float*>(in->gpu_data), static_cast<float*>(out->gpu_data), in->format, 2,
        in->shape[0], C, H, W, in->shape[0], C, wh, ww, m->kernel_h, m->kernel_w,
        m->sample_interval, m->sample_interval, 0, 0, inst->col_table, inst->row_table,
        CNN_DT_FLT32, cnn_layer_stream(layer));
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_pooling_forward_cuda_asi failed", r);
    return CNN_STATUS_OK;
  }
  // The output has N * H * W images of C values, as many elements as the input, so its byte count
  // covers the whole input.
  if (m->pool == POOL_GAV)
    return cnn_layer_copy(layer, out->gpu_data, in->gpu_data, (size_t)cnn_blob_size_by_type(out));
  return forward_max(inst, layer);
}

// Stores a new sample_interval for this layer's entry in the record. Codes other than 0 are
// accepted and ignored.
int32_t CNN_ASI_POOLING_set_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  if (inst == nullptr || layer == nullptr || data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (code != 0) return CNN_STATUS_OK;
  const int32_t* rec = static_cast<const int32_t*>(data);
  const int32_t i = cnn_asi_config_entry(rec);
  if (i < 0) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  asi_pooling_model* m = inst->model;
  const int32_t v = rec[CNN_ASI_CFG_SCALE + i];
  if (m->pool != POOL_MAX && m->pool != POOL_GAV)
    return CNN_LAYER_STEP_FAIL("asi pooling config", CNN_STATUS_BAD_ARG);
  // A window step of 0 would divide the window count by zero.
  if (v < 0 || (windowed_gav(m) && v == 0))
    return CNN_LAYER_STEP_FAIL("asi pooling sample interval", CNN_STATUS_BAD_ARG);
  // Shapes are not touched here, so a reshape must come before the next forward. For max pooling a
  // value of 1 turns the all-shift mode on, and 0 is legal and means plain pooling.
  m->sample_interval = v;
  return CNN_STATUS_OK;
}

// Writes this layer's sizes, patch size and mode into the entry that cnn_asi_config_entry finds.
// The size helper needs the input blob, hence the null test on it.
int32_t CNN_ASI_POOLING_get_config(void* priv, cnn_layer* layer, int32_t code, void* data) {
  auto* inst = static_cast<asi_pooling_instance*>(priv);
  if (inst == nullptr || layer == nullptr || data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (code != 0) return CNN_STATUS_OK;
  int32_t* rec = static_cast<int32_t*>(data);
  const int32_t i = cnn_asi_config_entry(rec);
  if (i < 0 || layer->input_blobs[0] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const asi_pooling_model* m = inst->model;
  if (!cnn_asi_config_put_size(rec, i, layer, windowed_gav(m), m->kernel_h, m->kernel_w,
                               m->sample_interval))
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // The patch is square, so one value fills both slots.
  rec[CNN_ASI_CFG_PATCH] = rec[CNN_ASI_CFG_PATCH + 1] = m->patch_size;
  rec[CNN_ASI_CFG_MODE + i] = m->layer_index;
  return CNN_STATUS_OK;
}

// How much the layer shrinks its input, taken from the vertical stride for max pooling. Gav and a
// layer without a model report 1, which leaves a product of factors unchanged.
int32_t CNN_ASI_POOLING_scale_factor(const cnn_layer* layer) {
  if (layer == nullptr || layer->desc == nullptr || model_of(layer) == nullptr) return 1;
  const asi_pooling_model* m = model_of(layer);
  return m->pool == POOL_MAX ? m->stride_h : 1;
}

}  // extern "C"
