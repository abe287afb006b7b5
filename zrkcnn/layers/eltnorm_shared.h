#pragma once
// Helpers of the element-wise, normalisation, shape and channel-scaling
// layers: 64-bit element counts, the storage a layer owns (host memory from
// pool 1 in the CPU build, device memory from pool 2 in the GPU build) and
// its need entry, and a locale-independent "%lf" reader.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrkcnn_eltnorm {

constexpr uint64_t kRecordBytes = 128;
constexpr uint64_t kUnset = UINT64_MAX;  // capacity before storage is given

#if ZRK_WITH_CUDA
constexpr int32_t kOwnPool = 2;
#else
constexpr int32_t kOwnPool = 1;
#endif

// n*c*h*w in 64 bits; false for a negative dimension or an overflow.
inline bool element_count(const ZRKCNN_BLOB* b, uint64_t* out) {
  if (b->n < 0 || b->c < 0 || b->h < 0 || b->w < 0) return false;
  uint64_t v = (uint64_t)b->n;
  return zrk_mul_u64(v, (uint64_t)b->c, &v) && zrk_mul_u64(v, (uint64_t)b->h, &v) &&
         zrk_mul_u64(v, (uint64_t)b->w, out);
}

// Element count, 0 for a blob whose shape is not a valid count.
inline uint64_t count_or_zero(const ZRKCNN_BLOB* b) {
  uint64_t v = 0;
  return element_count(b, &v) ? v : 0;
}

// count * 4 rounded up to 128.
inline bool f32_bytes(uint64_t count, uint64_t* out) {
  uint64_t bytes = 0;
  return zrk_mul_u64(count, 4, &bytes) && zrk_round128(bytes, out);
}

inline bool blob_f32_bytes(const ZRKCNN_BLOB* b, uint64_t* out) {
  uint64_t count = 0;
  return element_count(b, &count) && f32_bytes(count, out);
}

// Running sum of rounded byte sizes; false on overflow.
inline bool add_blob_bytes(uint64_t* sum, const ZRKCNN_BLOB* b) {
  uint64_t bytes = 0;
  return blob_f32_bytes(b, &bytes) && zrk_add_u64(*sum, bytes, sum);
}

inline void set_shape(ZRKCNN_BLOB* b, int32_t ndim, int32_t n, int32_t c, int32_t h, int32_t w,
                      int32_t data_type) {
  b->ndim = ndim;
  b->n = n;
  b->c = c;
  b->h = h;
  b->w = w;
  b->data_type = data_type;
}

// Shape only, storage untouched.
inline void copy_shape(ZRKCNN_BLOB* dst, const ZRKCNN_BLOB* src, int32_t data_type) {
  set_shape(dst, src->ndim, src->n, src->c, src->h, src->w, data_type);
}

// The need of storage a layer owns for one forward: need 1 (CPU) / need 2 (GPU).
inline void set_own_need(ZRK_MEM_TAB* needs, uint64_t bytes) {
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], bytes, 128, 0, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], bytes, 128, 0, ZRK_MEM_HOST);
#endif
}

// Storage of the blob's current shape (f32) in the layer's own pool.
inline int32_t alloc_own(ZRKCNN_BLOB* b, ZRKCNN_POOL* pools) {
#if ZRK_WITH_CUDA
  return zrkcnn_blob_alloc(b, nullptr, &pools[2], 128, 128);
#else
  return zrkcnn_blob_alloc(b, &pools[1], nullptr, 128, 128);
#endif
}

// The data pointer the build computes on.
inline void* data_of(const ZRKCNN_BLOB* b) {
#if ZRK_WITH_CUDA
  return b->device;
#else
  return b->host;
#endif
}

inline void share_storage(ZRKCNN_BLOB* top, const ZRKCNN_BLOB* bottom) {
  top->host = bottom->host;
  top->device = bottom->device;
  top->half = bottom->half;
}

inline bool pool_usable(const ZRKCNN_POOL* pools) { return pools && pools[0].cursor; }

// "%lf" after a key: white space, optional sign, a decimal or hexadecimal
// number, "inf" or "nan". 0 present, 1 absent, ZRKCNN_ERR_GRAPH when it does
// not convert or lies outside the double range.
inline int32_t hyper_double(const char* hyper, const char* key, double* value) {
  const char* at = zrkcnn_hyper_find_key(hyper, key, nullptr);
  if (!at) return 1;
  at += std::strlen(key);
  if (*at == '\0') return ZRKCNN_ERR_GRAPH;
  const char* p = at + 1;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p == '+' || *p == '-') return ZRKCNN_ERR_GRAPH;
  auto hex_digit = [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  };
  std::chars_format format = std::chars_format::general;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (hex_digit(p[2]) || (p[2] == '.' && hex_digit(p[3])))) {
    format = std::chars_format::hex;
    p += 2;
  }
  double v = 0.0;
  const auto res = std::from_chars(p, p + std::strlen(p), v, format);
  if (res.ec != std::errc()) return ZRKCNN_ERR_GRAPH;
  *value = neg ? -v : v;
  return 0;
}

}  // namespace zrkcnn_eltnorm
