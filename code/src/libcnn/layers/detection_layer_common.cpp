/*
 * Holds the steps that detection layers repeat around their own arithmetic: laying out memory,
 * reading keys and moving data between host and device. A layer walks one layout routine over a
 * plan twice, first to add up request sizes and later to carve blocks, so both walks must ask for
 * the same blocks in the same order. Layers that compute on the host pull inputs across, write
 * rows, set the row shape and then publish. Functions ending in _at take the caller's file and
 * line so that a failure is logged where the layer called.
 */
#include "libcnn/layers/detection_layer_common.h"

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/net/cnn_log.h"

// The -1 stands in column 0, the image index of a 5-column roi row. The attribute row below
// carries it in column 6, the class, so the two markers are tested in different columns.
const float CNN_ROI_EMPTY_ROW[7] = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const float CNN_ATTR_EMPTY_ROW[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};

// Changes only the description, never the data pointers, so a layer can shrink its list after the
// data has been allocated. The fifth dimension is set to 1 as well, so no extent from an earlier
// 5-dimension shape remains.
void cnn_det_set_rows(cnn_blob* blob, int32_t rows, int32_t cols) {
  blob->ndims = 4;
  blob->type = CNN_DT_FLT32;
  blob->format = CNN_FORMAT_NCHW;
  blob->shape[0] = rows;
  blob->shape[1] = cols;
  blob->shape[2] = 1;
  blob->shape[3] = 1;
  blob->shape[4] = 1;
}

// The text and description are checked for null but not read: the request depends on bytes alone.
int32_t cnn_det_record_model_memsize(const char* text, const cnn_layer_desc* desc, mem_tab* tab,
                                     uint64_t bytes) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, bytes);
  return CNN_STATUS_OK;
}

int32_t cnn_det_read_im_info_at(const cnn_blob* blob, cnn_im_info* info, const char* file,
                                int line) {
  if (blob == nullptr || info == nullptr || blob->host_data == nullptr)
    return cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR);
  // The count is checked before the three reads below, so a shorter blob is refused rather than
  // read past its end.
  if (blob->type != CNN_DT_FLT32 || cnn_blob_count(blob) < 3)
    return cnn_layer_detail::code_fail(file, line, CNN_STATUS_MODEL_ERR);
  const float* v = static_cast<const float*>(blob->host_data);
  info->height = v[0];
  info->width = v[1];
  info->scale = v[2];
  return CNN_STATUS_OK;
}

// The one test on alloc_ picks the mode. Sizing blocks of 100 and 130 bytes adds 128 + 256 = 384
// to the request, and carving later takes the same rounded sizes from the allocator with the same
// index. Callers must not write through the result before checking it or status().
void* cnn_det_plan::block_at(int req, uint64_t bytes, const char* file, int line) {
  if (bytes == 0 || status_ != CNN_STATUS_OK) return nullptr;
  if (alloc_ == nullptr) {
    size_[req] += cnn_layer_round128(bytes);
    return nullptr;
  }
  void* p = CNN_alloc_buffer(&alloc_[req], cnn_layer_round128(bytes), CNN_ALIGN, 0);
  // The guard at the top makes later calls return early, so the status kept is that of the first
  // failure.
  if (p == nullptr) status_ = cnn_layer_detail::step_fail(file, line, "CNN_alloc_buffer",
                                                           CNN_STATUS_MEM_FAIL);
  return p;
}

void cnn_det_plan::blob_at(cnn_blob* blob, bool host, bool device, const char* file, int line) {
  if (status_ != CNN_STATUS_OK || (!host && !device)) return;
  if (alloc_ == nullptr) {
    // One rounded size serves both sides: a blob wanted on host and device adds it to request 1
    // and again to request 2.
    const uint64_t bytes = cnn_layer_round128(cnn_blob_data_size(blob));
    if (host) size_[1] += bytes;
    if (device) size_[2] += bytes;
    return;
  }
  // Both pointers are saved because the allocation call gets a null allocator for the unwanted
  // side and may overwrite that side's pointer.
  void* const kept_host = blob->host_data;
  void* const kept_device = blob->gpu_data;
  const int32_t r = cnn_alloc_blob_buffer(blob, host ? &alloc_[1] : nullptr,
                                          device ? &alloc_[2] : nullptr, CNN_ALIGN, CNN_ALIGN);
  // A part not carved here keeps what an earlier carve gave it.
  if (!host) blob->host_data = kept_host;
  if (!device) blob->gpu_data = kept_device;
  if (r != CNN_STATUS_OK) status_ = cnn_layer_detail::step_fail(file, line,
                                                                 "cnn_alloc_blob_buffer failed", r);
}

// Request 0 comes from record_bytes alone, so blocks belong on requests 1 and 2. Anything planned
// under request 0 would not be reported here.
void cnn_det_plan::to_tabs(mem_tab* tab, uint64_t record_bytes) const {
  cnn_layer_clear_tabs(tab);
  CNN_BASE_set_mem_tab(&tab[0], cnn_layer_round128(record_bytes), CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[1], size_[1], CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  CNN_BASE_set_mem_tab(&tab[2], size_[2], CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
}

int32_t cnn_det_to_host_at(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                           const char* file, int line) {
  return cnn_pp::copy(layer != nullptr ? layer->cuda_handle : nullptr, dst, src, bytes,
                      qdev::cudaMemcpyDeviceToHost, file, line);
}

int32_t cnn_det_to_device_at(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                             const char* file, int line) {
  return cnn_pp::copy(layer != nullptr ? layer->cuda_handle : nullptr, dst, src, bytes,
                      qdev::cudaMemcpyHostToDevice, file, line);
}

// Without a stream there is nothing to wait for, so this succeeds at once.
int32_t cnn_det_sync_at(const cnn_layer* layer, const char* file, int line) {
  const cuda_handle* h = layer != nullptr ? layer->cuda_handle : nullptr;
  return cnn_pp::on_stream(h) ? cnn_pp::sync(h, file, line) : CNN_STATUS_OK;
}

int32_t cnn_det_publish_at(const cnn_layer* layer, cnn_blob* out, const char* file, int line) {
  if (out == nullptr || out->host_data == nullptr || out->gpu_data == nullptr)
    return CNN_STATUS_OK;
  // The size follows the shape at the time of the call, so the row count must be set first: 3 rows
  // of 7 floats copy 84 bytes, however large the buffer is.
  const uint64_t bytes = cnn_blob_size_by_type(out);
  return cnn_det_to_device_at(layer, out->gpu_data, out->host_data, (size_t)bytes, file, line);
}

// For example, a 1 x 3 x 4 x 4 half input has 48 elements and needs 192 bytes. An empty or
// negative count asks for nothing.
uint64_t cnn_det_half_bytes(const cnn_blob* input) {
  if (input == nullptr || input->type != CNN_DT_FLT16) return 0;
  const int32_t n = cnn_blob_count(input);
  return n > 0 ? (uint64_t)n * sizeof(float) : 0;
}

int32_t cnn_det_half_input_at(const cnn_layer* layer, cnn_blob* input, float* buffer,
                              const char* file, int line) {
  if (input == nullptr || input->type != CNN_DT_FLT16) return CNN_STATUS_OK;
  // The device pointer is switched before the conversion, so buffer must hold at least
  // cnn_det_half_bytes of this input.
  input->gpu_data = buffer;
  const int32_t r = cnn_blob_half2float(input, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return cnn_layer_detail::step_fail(file, line, "cnn_blob_half2float", r);
  return CNN_STATUS_OK;
}

int32_t cnn_det_read_int_at(const char* text, const char* key, int32_t* v, bool required,
                            const char* file, int line) {
  const int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == CNN_STATUS_OK) return r;
  // The reader tells three cases apart: read, absent (0) and anything else, which counts as
  // unreadable. Only the absent case depends on required; an unreadable optional key still fails.
  if (r == 0) return required ? cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR)
                              : CNN_STATUS_OK;
  return cnn_layer_detail::code_fail(file, line, CNN_STATUS_MODEL_ERR);
}

int32_t cnn_det_read_float_at(const char* text, const char* key, float* v, bool required,
                              const char* file, int line) {
  const int32_t r = CNN_BASE_read_float(text, key, v);
  if (r == CNN_STATUS_OK) return r;
  if (r == 0) return required ? cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR)
                              : CNN_STATUS_OK;
  return cnn_layer_detail::code_fail(file, line, CNN_STATUS_MODEL_ERR);
}

int32_t cnn_det_read_int_pair_at(const char* text, const char* key_w, const char* key_h,
                                 const char* key_single, int32_t* w, int32_t* h,
                                 const char* file, int line) {
  const bool has_w = CNN_BASE_find_param(text, key_w) != nullptr;
  const bool has_h = CNN_BASE_find_param(text, key_h) != nullptr;
  if (has_w || has_h) {
    // Both reads are optional, so when just one key of the pair is present the other value keeps
    // the caller's default and the single key is ignored.
    int32_t r = cnn_det_read_int_at(text, key_w, w, false, file, line);
    if (r == CNN_STATUS_OK) r = cnn_det_read_int_at(text, key_h, h, false, file, line);
    return r;
  }
  // The single key is read into a local, so an absent or unreadable key leaves both w and h as
  // they were.
  int32_t s = 0;
  const int32_t r = CNN_BASE_read_int(text, key_single, &s);
  if (r == 0) return CNN_STATUS_OK;
  if (r != CNN_STATUS_OK) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_MODEL_ERR);
  *w = s;
  *h = s;
  return CNN_STATUS_OK;
}
