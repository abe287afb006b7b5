// Parameter blobs from a layer's stored parameter data:
// {i32 count; per blob i32 dims[4 or 5], then the 4-byte values}.
#include <cstring>

#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// The stored data need not be aligned for an int32_t, so the bytes are copied instead of read
// through a cast pointer.
int32_t read_i32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Walks the data once, checking each size against the bytes left before using it. Blobs filled
// before an error keep their new contents, and init_funcs, when given, needs an entry for each
// expected blob.
int32_t init_blobs(const void* data, uint64_t data_size, cnn_blob* blobs, int32_t expected,
                   int32_t type, const cnn_blob_init_fn* init_funcs, int dims) {
  // Missing data is acceptable only for a layer that expects no blobs.
  if (data == nullptr || data_size < 4) return expected == 0 ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + data_size;
  const int32_t count = read_i32(p);
  p += 4;
  if (count != expected) return CNN_STATUS_MODEL_ERR;
  if (count > 0 && blobs == nullptr) return CNN_STATUS_NULL_PTR;
  for (int32_t i = 0; i < count; ++i) {
    if ((uint64_t)(end - p) < (uint64_t)dims * 4) return CNN_STATUS_MODEL_ERR;
    // Unused dimensions stay 1, so a 4-D blob still gets a defined fifth entry.
    int32_t shape[5] = {1, 1, 1, 1, 1};
    uint64_t values = 1;
    for (int d = 0; d < dims; ++d) {
      shape[d] = read_i32(p + 4 * d);
      if (shape[d] < 0) return CNN_STATUS_MODEL_ERR;
      // A product beyond the data cannot be stored here; checked before it can wrap.
      if (shape[d] != 0 && values > data_size / (uint64_t)shape[d]) return CNN_STATUS_MODEL_ERR;
      values *= (uint64_t)shape[d];
    }
    p += 4 * dims;
    // The exact check against the bytes left; dividing them by 4 avoids multiplying values.
    if ((uint64_t)(end - p) / 4 < values) return CNN_STATUS_MODEL_ERR;
    cnn_blob* b = &blobs[i];
    b->ndims = (int16_t)dims;
    std::memcpy(b->shape, shape, sizeof shape);
    b->pad = cnn_blob_pad{0, 0, 0};
    b->type = type;
    if (init_funcs != nullptr && init_funcs[i] != nullptr) {
      // The hook gets a blob with shape and type already set, and its values where they lie in the
      // data.
      const int32_t r = init_funcs[i](b, p);
      if (r != CNN_STATUS_OK) {
        CNN_LOG_STEP("blob_init_func failed", r);
        return r;
      }
    }
    p += values * 4;
  }
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_BASE_init_blobs(const void* data, uint64_t data_size, cnn_blob* blobs, int32_t expected,
                            int32_t type, const cnn_blob_init_fn* init_funcs) {
  return init_blobs(data, data_size, blobs, expected, type, init_funcs, 4);
}

int32_t CNN_BASE_init_blobs_5d(const void* data, uint64_t data_size, cnn_blob* blobs,
                               int32_t expected, int32_t type, const cnn_blob_init_fn* init_funcs) {
  return init_blobs(data, data_size, blobs, expected, type, init_funcs, 5);
}

// The values go to the device copy when there is one, else to the host
// copy; a blob with an fp16 copy gets it refreshed from the new floats.
int32_t cnn_blob_load_data(cnn_blob* blob, const void* values) {
  // No size is passed, so values must hold as many floats as the blob's shape counts; init_blobs
  // has checked this for the pointers it gives its hooks.
  if (blob == nullptr || values == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t count = cnn_blob_count(blob);
  if (count < 0) return CNN_STATUS_BAD_ARG;
  const size_t bytes = (size_t)count * sizeof(float);
  if (blob->gpu_data != nullptr) {
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(blob->gpu_data, values, bytes, qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess) {
      const int32_t r = cnn_error_from_cuda(e);
      CNN_LOG_STEP("cudaMemcpy failed", r);
      return r;
    }
  } else if (blob->host_data != nullptr) {
    std::memcpy(blob->host_data, values, bytes);
  } else {
    return CNN_STATUS_NULL_PTR;
  }
  // Has to follow the upload, since the conversion starts from the floats on the device.
  if (blob->gpu_data != nullptr && blob->gpu_half_data != nullptr) {
    const int32_t r = cnn_blob_float2half(blob, nullptr);
    if (r != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_blob_float2half", r);
      return r;
    }
  }
  return CNN_STATUS_OK;
}

int32_t cnn_blob_check_int8_codes(cnn_blob* blob, const void* values) {
  if (blob == nullptr || values == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t count = cnn_blob_count(blob);
  if (count < 0) return CNN_STATUS_BAD_ARG;
  const unsigned char* p = static_cast<const unsigned char*>(values);
  for (int32_t i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, p + (size_t)i * sizeof(float), sizeof(v));
    // Truncated toward zero the code must be one of -128 .. 127 (NaN is not).
    if (!(v > -129.0f && v < 128.0f)) {
      CNN_LOG_STEP("int8 weight out of range", CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
  }
  return CNN_STATUS_OK;
}

int32_t cnn_blob_load_int8_codes(cnn_blob* blob, const void* values) {
  // All codes are checked before the first is stored, so a bad one leaves the blob's data
  // unchanged. They are still loaded as floats.
  const int32_t r = cnn_blob_check_int8_codes(blob, values);
  return r != CNN_STATUS_OK ? r : cnn_blob_load_data(blob, values);
}

// Accepts the blob without reading its values; init_blobs steps over them whatever the hook does.
int32_t cnn_init_one_bias_blob(cnn_blob* /*blob*/, const void* /*values*/) { return CNN_STATUS_OK; }

}  // extern "C"
