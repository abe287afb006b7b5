// What the detection and post-processing layer units share: the roi list and
// attribute proposal list rows, the im_info reader, one block plan that both
// the sizing slot and the creating slot walk (so mem_size asks for exactly
// what create carves), host/device staging on the layer's stream, fp16
// inputs, and the key readers with their statuses.
//
// Log lines: CNN_LAYER_FAIL (short form "[%s][%d]0x%x") and
// CNN_LAYER_STEP_FAIL (long form "[%s %d %s 0x%x] ") of layer_fail.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// ---------------------------------------------------------------- rows
// Roi list: fp32 (R, K, 1, 1). K 5: [image, x1, y1, x2, y2]; K 7:
// [c0, c1, x1, y1, x2, y2, image]. Boxes are inclusive pixels.
constexpr int32_t CNN_ROI_COLS_5 = 5;
constexpr int32_t CNN_ROI_COLS_7 = 7;
// Column of the image index and of x1 in a row of K columns (-1: none).
inline int32_t cnn_roi_image_col(int32_t k) { return k == 5 ? 0 : (k == 7 ? 6 : -1); }
inline int32_t cnn_roi_box_col(int32_t k) {
  return k == 4 ? 0 : (k == 5 || k == 6) ? 1 : (k == 7 ? 2 : -1);
}
// The empty-result row of producers that must emit one row.
extern const float CNN_ROI_EMPTY_ROW[7];  // -1, 0, 0, 0, 0, 0, 0

// Attribute proposal list: fp32 (R, 7 + d, 1, 1), 1 <= d <= 32:
// [image, x1, y1, x2, y2, score, class, attribute 0 .. d - 1].
constexpr int32_t CNN_ATTR_MAX = 32;
extern const float CNN_ATTR_EMPTY_ROW[7];  // 0, 0, 0, 0, 0, 0, -1

// Sets a 4-dimension fp32 NCHW shape (rows, cols, 1, 1).
void cnn_det_set_rows(cnn_blob* blob, int32_t rows, int32_t cols);

// The model sizing slot of a unit whose model is one host record of bytes.
int32_t cnn_det_record_model_memsize(const char* text, const cnn_layer_desc* desc, mem_tab* tab,
                                     uint64_t bytes);

// ---------------------------------------------------------------- im_info
struct cnn_im_info {
  float height, width, scale;
};

// [height, width, scale] from the blob's host data: 0x80000002 for a null
// blob or host data, 0x80000031 for a type other than fp32 or fewer than 3
// values (each logged in the short form at the caller's line).
int32_t cnn_det_read_im_info_at(const cnn_blob* blob, cnn_im_info* info, const char* file,
                                int line);
#define CNN_DET_READ_IM_INFO(blob, info) cnn_det_read_im_info_at((blob), (info), __FILE__, __LINE__)

// ---------------------------------------------------------------- block plan
// One routine of a layer lays out its blocks on a plan; a sizing plan adds
// each block, rounded to 128 bytes, to its request, a carving plan carves it
// from the matching allocator. A carve failure is remembered (first status,
// logged at the caller's line with "CNN_alloc_buffer" or "cnn_alloc_blob_buffer
// failed") and later blocks are skipped.
class cnn_det_plan {
 public:
  static cnn_det_plan sizing() { return cnn_det_plan(nullptr); }
  static cnn_det_plan carving(cnn_allocator* alloc) { return cnn_det_plan(alloc); }

  bool carving_mode() const { return alloc_ != nullptr; }
  int32_t status() const { return status_; }
  uint64_t size(int req) const { return size_[req]; }

  // A block of bytes from request req (1 host work, 2 device); null while
  // sizing, after a failure, or for 0 bytes.
  void* block_at(int req, uint64_t bytes, const char* file, int line);
  // Blob data: host part from [1] when host, device part from [2] when
  // device, round128(cnn_blob_data_size) each; the other part is left as is.
  void blob_at(cnn_blob* blob, bool host, bool device, const char* file, int line);
  // Writes the three requests (request [0]: the record of record_bytes).
  void to_tabs(mem_tab* tab, uint64_t record_bytes) const;

 private:
  explicit cnn_det_plan(cnn_allocator* a) : alloc_(a) {}
  cnn_allocator* alloc_;
  uint64_t size_[3] = {0, 0, 0};
  int32_t status_ = CNN_STATUS_OK;
};

#define CNN_DET_BLOCK(plan, req, bytes) (plan).block_at((req), (bytes), __FILE__, __LINE__)
#define CNN_DET_BLOB(plan, blob, host, device) \
  (plan).blob_at((blob), (host), (device), __FILE__, __LINE__)

template <typename T>
inline T* cnn_det_block(cnn_det_plan& plan, int req, uint64_t count, const char* file, int line) {
  return static_cast<T*>(plan.block_at(req, count * sizeof(T), file, line));
}
#define CNN_DET_ARRAY(T, plan, req, count) \
  cnn_det_block<T>((plan), (req), (uint64_t)(count), __FILE__, __LINE__)

// ---------------------------------------------------------------- staging
// Copies between host and device for a layer: on its stream followed by a
// synchronisation when it has one, else blocking. Failures give
// cnn_error_from_cuda of the error, logged in the long form with "stream
// copy failed", "stream sync failed" or "default stream copy failed".
int32_t cnn_det_to_host_at(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                           const char* file, int line);
int32_t cnn_det_to_device_at(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                             const char* file, int line);
int32_t cnn_det_sync_at(const cnn_layer* layer, const char* file, int line);
#define CNN_DET_TO_HOST(layer, dst, src, bytes) \
  cnn_det_to_host_at((layer), (dst), (src), (bytes), __FILE__, __LINE__)
#define CNN_DET_TO_DEVICE(layer, dst, src, bytes) \
  cnn_det_to_device_at((layer), (dst), (src), (bytes), __FILE__, __LINE__)
#define CNN_DET_SYNC(layer) cnn_det_sync_at((layer), __FILE__, __LINE__)

// Publishes a host-computed output: its host data, the bytes of its current
// shape, to its device data (nothing when either pointer is null).
int32_t cnn_det_publish_at(const cnn_layer* layer, cnn_blob* out, const char* file, int line);
#define CNN_DET_PUBLISH(layer, out) cnn_det_publish_at((layer), (out), __FILE__, __LINE__)

// fp16 inputs: the fp32 buffer create reserves (element count x 4 bytes,
// 0 for other types), and the conversion at the start of forward: points
// the blob's device data at buffer and converts; other types untouched.
uint64_t cnn_det_half_bytes(const cnn_blob* input);
int32_t cnn_det_half_input_at(const cnn_layer* layer, cnn_blob* input, float* buffer,
                              const char* file, int line);
#define CNN_DET_HALF_INPUT(layer, input, buffer) \
  cnn_det_half_input_at((layer), (input), (buffer), __FILE__, __LINE__)

// ---------------------------------------------------------------- keys
// Absent keys keep *v. Required and absent: 0x80000002; present but
// unreadable: 0x80000031 (both logged in the short form at the caller's line).
int32_t cnn_det_read_int_at(const char* text, const char* key, int32_t* v, bool required,
                            const char* file, int line);
int32_t cnn_det_read_float_at(const char* text, const char* key, float* v, bool required,
                              const char* file, int line);
#define CNN_DET_INT(text, key, v) cnn_det_read_int_at((text), (key), (v), false, __FILE__, __LINE__)
#define CNN_DET_FLOAT(text, key, v) \
  cnn_det_read_float_at((text), (key), (v), false, __FILE__, __LINE__)
#define CNN_DET_INT_REQ(text, key, v) \
  cnn_det_read_int_at((text), (key), (v), true, __FILE__, __LINE__)
#define CNN_DET_FLOAT_REQ(text, key, v) \
  cnn_det_read_float_at((text), (key), (v), true, __FILE__, __LINE__)

// Pair keys first (key_w, key_h); the single key only when neither of the
// pair is present, then it sets both.
int32_t cnn_det_read_int_pair_at(const char* text, const char* key_w, const char* key_h,
                                 const char* key_single, int32_t* w, int32_t* h,
                                 const char* file, int line);
#define CNN_DET_INT_PAIR(text, kw, kh, ks, w, h) \
  cnn_det_read_int_pair_at((text), (kw), (kh), (ks), (w), (h), __FILE__, __LINE__)

// Model record of a layer (its description's model pointer), or null.
template <typename T>
inline T* cnn_det_model(const cnn_layer* layer) {
  return layer != nullptr && layer->desc != nullptr ? static_cast<T*>(layer->desc->model_priv)
                                                    : nullptr;
}

// The model slot of a unit whose model is one host record of bytes that
// Parse fills from the hyper-parameter text.
template <class Param, int32_t (*Parse)(const char*, Param*)>
int32_t cnn_det_parsed_model(const char* text, const cnn_layer_desc* desc, cnn_allocator* alloc,
                             void** model, uint64_t bytes) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<Param>(alloc, bytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = Parse(text, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = m;
  return CNN_STATUS_OK;
}

// The sizing slot of a unit whose state record (of bytes; member `param`
// the layer's model) is shaped by Shape and laid out by Plan.
template <class State, int32_t (*Shape)(State*, cnn_layer*),
          void (*Plan)(cnn_det_plan&, State*, cnn_layer*)>
int32_t cnn_det_state_memsize(cnn_layer* layer, mem_tab* tab, uint64_t bytes) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  State st{};
  st.param = cnn_det_model<std::remove_pointer_t<decltype(st.param)>>(layer);
  const int32_t r = Shape(&st, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  Plan(plan, &st, layer);
  plan.to_tabs(tab, bytes);
  return CNN_STATUS_OK;
}
