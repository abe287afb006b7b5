// Common reading of layer settings: hyper-parameter values found by key,
// the kernel/pad/stride/dilation reader, parameter blobs and need entries.
//
// Values are converted without the C library's locale-dependent scanners:
// a host that sets LC_NUMERIC must not change what a model means.
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

constexpr int32_t kPresent = 0;  // key found, value read
constexpr int32_t kAbsent = 1;   // key not in the text

bool is_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_hex_digit(char ch) {
  return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Start of the value of `key`: right after a key that carries its separator
// ("axis:"), else one separator character after the key. NULL with *status
// set when the key is absent or nothing follows it.
const char* value_start(const char* hyper, const char* key, int32_t* status) {
  if (!key || !*key) {
    *status = ZRKCNN_ERR_NULL;
    return nullptr;
  }
  const char* at = zrkcnn_hyper_find_key(hyper, key, nullptr);
  if (!at) {
    *status = kAbsent;
    return nullptr;
  }
  const size_t len = std::strlen(key);
  at += len;
  if (zrkcnn_hyper_key_char(key[len - 1])) {
    if (*at == '\0') {  // no separator, hence no value; never step past the NUL
      *status = ZRKCNN_ERR_GRAPH;
      return nullptr;
    }
    ++at;
  }
  *status = kPresent;
  return at;
}

// "%d": white space, optional sign, decimal digits. A value outside i32 is
// refused rather than wrapped. *end is where the number stopped.
bool parse_int(const char* p, int32_t* value, const char** end) {
  while (is_space(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (!is_digit(*p)) return false;
  int64_t v = 0;
  const int64_t limit = neg ? -(int64_t)INT32_MIN : (int64_t)INT32_MAX;
  for (; is_digit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > limit) return false;
  }
  *value = (int32_t)(neg ? -v : v);
  *end = p;
  return true;
}

// Sign of the decimal (or binary, for hex) magnitude of a number text that
// does not fit a float: true when it is too large, false when too small.
bool magnitude_is_large(const char* p, const char* end, bool hex) {
  const int base_shift = hex ? 4 : 1;  // exponent units per mantissa digit
  auto digit = [hex](char ch) { return hex ? is_hex_digit(ch) : is_digit(ch); };
  int64_t int_digits = 0, lead_frac_zeros = 0;
  bool seen_nonzero = false;
  while (p < end && digit(*p)) {
    if (*p != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++int_digits;
    }
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && digit(*p)) {
      if (!seen_nonzero && int_digits == 0) {
        if (*p == '0') ++lead_frac_zeros;
        else seen_nonzero = true;
      }
      ++p;
    }
  }
  int64_t exponent = 0;
  if (p < end && (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E'))) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (neg) exponent = -exponent;
  }
  const int64_t mag = int_digits > 0 ? int_digits * base_shift : -(lead_frac_zeros + 1) * base_shift;
  return mag + exponent > 0;
}

// "%f": white space, optional sign, then a decimal or hexadecimal number,
// "inf", "infinity" or "nan[(...)]". Values beyond the float range become
// infinity or zero, as the C conversion gives them.
bool parse_float(const char* p, float* value, const char** end) {
  while (is_space(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p == '+' || *p == '-') return false;
  const char* last = p + std::strlen(p);
  bool hex = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (is_hex_digit(p[2]) || (p[2] == '.' && is_hex_digit(p[3])))) {
    hex = true;
    p += 2;
  }
  float v = 0.0f;
  const auto res =
      std::from_chars(p, last, v, hex ? std::chars_format::hex : std::chars_format::general);
  if (res.ec == std::errc::invalid_argument) return false;
  if (res.ec == std::errc::result_out_of_range) {
    v = magnitude_is_large(p, res.ptr, hex) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (res.ec != std::errc()) {
    return false;
  }
  *value = neg ? -v : v;
  *end = res.ptr;
  return true;
}

template <typename T, typename Parse>
int32_t read_one(const char* hyper, const char* key, T* value, Parse parse) {
  if (!value) return ZRKCNN_ERR_NULL;
  int32_t status;
  const char* p = value_start(hyper, key, &status);
  if (!p) return status;
  T v;
  const char* end;
  if (!parse(p, &v, &end)) return ZRKCNN_ERR_GRAPH;
  *value = v;
  return kPresent;
}

// Each next value starts one character after the end of the previous one.
// Reading stops at the first value that does not convert; a key from which
// not even one value converts is an error.
template <typename T, typename Parse>
int32_t read_list(const char* hyper, const char* key, T* values, int32_t capacity, int32_t* count,
                  Parse parse) {
  if (!values || !count) return ZRKCNN_ERR_NULL;
  *count = 0;
  int32_t status;
  const char* p = value_start(hyper, key, &status);
  if (!p) return status;
  int32_t n = 0;
  while (n < capacity) {
    T v;
    const char* end;
    if (!parse(p, &v, &end)) break;
    values[n++] = v;
    if (*end == '\0') break;
    p = end + 1;
  }
  *count = n;
  return (n == 0 && capacity > 0) ? ZRKCNN_ERR_GRAPH : kPresent;
}

// Reads a pair of keys that may each be given alone; the general key fills
// every side that no specific key names.
int32_t read_pair(const char* hyper, const char* key_w, const char* key_h, const char* key_both,
                  int32_t* w, int32_t* h) {
  int32_t sw = zrkcnn_hyper_int(hyper, key_w, w);
  if (sw != kPresent && sw != kAbsent) return sw;
  int32_t sh = zrkcnn_hyper_int(hyper, key_h, h);
  if (sh != kPresent && sh != kAbsent) return sh;
  if (sw == kPresent && sh == kPresent) return 0;
  int32_t both = 0;
  int32_t sb = zrkcnn_hyper_int(hyper, key_both, &both);
  if (sb != kPresent && sb != kAbsent) return sb;
  if (sb == kPresent) {
    if (sw == kAbsent) *w = both;
    if (sh == kAbsent) *h = both;
  }
  return 0;
}

}  // namespace

extern "C" {

bool zrkcnn_hyper_key_char(char ch) {
  return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

const char* zrkcnn_hyper_find_key(const char* hyper, const char* key, const char* from) {
  if (!hyper || !key || !*key) return nullptr;
  const size_t len = std::strlen(key);
  const bool carries_separator = !zrkcnn_hyper_key_char(key[len - 1]);
  for (const char* p = std::strstr(from ? from : hyper, key); p; p = std::strstr(p + 1, key)) {
    const bool starts = p == hyper || !zrkcnn_hyper_key_char(p[-1]);
    // A key at the very end matches too, so that its missing value is an error.
    const bool ends = carries_separator || !zrkcnn_hyper_key_char(p[len]);
    if (starts && ends) return p;
  }
  return nullptr;
}

int32_t zrkcnn_hyper_int(const char* hyper, const char* key, int32_t* value) {
  return read_one(hyper, key, value, parse_int);
}

int32_t zrkcnn_hyper_float(const char* hyper, const char* key, float* value) {
  return read_one(hyper, key, value, parse_float);
}

int32_t zrkcnn_hyper_ints(const char* hyper, const char* key, int32_t* values, int32_t capacity,
                          int32_t* count) {
  return read_list(hyper, key, values, capacity, count, parse_int);
}

int32_t zrkcnn_hyper_floats(const char* hyper, const char* key, float* values, int32_t capacity,
                            int32_t* count) {
  return read_list(hyper, key, values, capacity, count, parse_float);
}

// "%s" with a width: one white-space-delimited token of at most capacity - 1
// bytes (a longer token is cut there).
int32_t zrkcnn_hyper_text(const char* hyper, const char* key, char* value, int32_t capacity) {
  if (!value) return ZRKCNN_ERR_NULL;
  if (capacity < 2) return ZRKCNN_ERR_VALUE;
  int32_t status;
  const char* p = value_start(hyper, key, &status);
  if (!p) return status;
  while (is_space(*p)) ++p;
  int32_t n = 0;
  while (n < capacity - 1 && p[n] != '\0' && !is_space(p[n])) ++n;
  if (n == 0) return ZRKCNN_ERR_GRAPH;
  std::memcpy(value, p, (size_t)n);
  value[n] = '\0';
  return kPresent;
}

int32_t zrkcnn_parse_kernel_params(const char* hyper, int32_t* kernel_w, int32_t* kernel_h,
                                   int32_t* pad_w, int32_t* pad_h, int32_t* stride_w,
                                   int32_t* stride_h, int32_t* dilation_w, int32_t* dilation_h) {
  if (!kernel_w || !kernel_h || !pad_w || !pad_h || !stride_w || !stride_h || !dilation_w ||
      !dilation_h) {
    return ZRKCNN_ERR_NULL;
  }
  int32_t kw = 0, kh = 0;
  const int32_t sw = zrkcnn_hyper_int(hyper, "kernel_w", &kw);
  if (sw != kPresent && sw != kAbsent) return sw;
  const int32_t sh = zrkcnn_hyper_int(hyper, "kernel_h", &kh);
  if (sh != kPresent && sh != kAbsent) return sh;
  if (sw != kPresent || sh != kPresent) {
    const int32_t s = zrkcnn_hyper_int(hyper, "kernel_size", &kw);
    if (s == kAbsent) return ZRKCNN_ERR_GRAPH;
    if (s != kPresent) return s;
    kh = kw;
  }
  int32_t pw = 0, ph = 0, stw = 1, sth = 1, dw = 1, dh = 1;
  int32_t s = read_pair(hyper, "pad_w", "pad_h", "pad", &pw, &ph);
  if (s == 0) s = read_pair(hyper, "stride_w", "stride_h", "stride", &stw, &sth);
  if (s == 0) s = read_pair(hyper, "dilation_w", "dilation_h", "dilation", &dw, &dh);
  if (s != 0) return s;
  *kernel_w = kw;
  *kernel_h = kh;
  *pad_w = pw;
  *pad_h = ph;
  *stride_w = stw;
  *stride_h = sth;
  *dilation_w = dw;
  *dilation_h = dh;
  return 0;
}

// The whole section is checked before any blob record is written, so a
// section that does not hold what it claims leaves the records untouched.
int32_t zrkcnn_read_param_blobs(const void* data, uint64_t size, ZRKCNN_BLOB* blobs,
                                int32_t expected, int32_t data_type, int32_t load) {
  if (expected < 0) return ZRKCNN_ERR_VALUE;
  if (!data) return expected == 0 ? 0 : ZRKCNN_ERR_VALUE;
  if (expected > 0 && !blobs) return ZRKCNN_ERR_NULL;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  auto read_i32 = [bytes](uint64_t at) {
    int32_t v;
    std::memcpy(&v, bytes + at, sizeof v);
    return v;
  };
  if (size < 4 || read_i32(0) != expected) return ZRKCNN_ERR_VALUE;

  uint64_t at = 4;
  for (int32_t i = 0; i < expected; ++i) {
    if (size - at < 16) return ZRKCNN_ERR_VALUE;
    uint64_t count = 1;
    for (int32_t d = 0; d < 4; ++d) {
      const int32_t dim = read_i32(at + 4 * (uint64_t)d);
      if (dim < 0 || !zrk_mul_u64(count, (uint64_t)dim, &count)) return ZRKCNN_ERR_VALUE;
    }
    // The blob's element count is an i32 everywhere in the engine.
    if (count > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;
    at += 16;
    if ((size - at) / 4 < count) return ZRKCNN_ERR_VALUE;
    at += count * 4;
  }

  at = 4;
  for (int32_t i = 0; i < expected; ++i) {
    ZRKCNN_BLOB* blob = &blobs[i];
    blob->ndim = 4;
    blob->n = read_i32(at);
    blob->c = read_i32(at + 4);
    blob->h = read_i32(at + 8);
    blob->w = read_i32(at + 12);
    at += 16;
    if (data_type == ZRKCNN_DT_F32 || data_type == ZRKCNN_DT_F16) {
      blob->data_type = data_type;
      if (load == 1) {
        const int32_t s = zrkcnn_blob_set_data(blob, reinterpret_cast<const float*>(bytes + at));
        if (s != 0) return s;
      }
    }
    at += (uint64_t)blob->n * (uint64_t)blob->c * (uint64_t)blob->h * (uint64_t)blob->w * 4;
  }
  return 0;
}

void zrkcnn_set_mem_need(ZRK_MEM_TAB* need, uint64_t size, int32_t alignment, int32_t lifetime,
                         int32_t space) {
  if (!need) return;
  need->size = size;
  need->alignment = (uint32_t)alignment;
  need->lifetime = (uint32_t)lifetime;
  need->space = (uint32_t)space;
}

// Weight blobs live in the model pool: device memory in the GPU build, host
// memory in the CPU build.
int32_t zrkcnn_load_model_blobs(ZRKCNN_POOL* pools, const void* blobs, uint64_t blobs_size,
                                ZRKCNN_BLOB* list, int32_t count) {
  if (!pools || (count > 0 && !list)) return ZRKCNN_ERR_NULL;
  for (int32_t i = 0; i < count; ++i) {
#if ZRK_WITH_CUDA
    const int32_t s = zrkcnn_blob_alloc(&list[i], nullptr, &pools[2], 128, 128);
#else
    const int32_t s = zrkcnn_blob_alloc(&list[i], &pools[1], nullptr, 128, 128);
#endif
    if (s != 0) return s;
  }
  return zrkcnn_read_param_blobs(blobs, blobs_size, list, count, ZRKCNN_DT_F32, 1);
}

void zrkcnn_model_blobs_need(const ZRKCNN_BLOB* list, int32_t count, ZRK_MEM_TAB* needs) {
  if (!needs) return;
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ZRKCNN_BLOB& b = list[i];
    if (b.n < 0 || b.c < 0 || b.h < 0 || b.w < 0) continue;
    total += zrk_round128_u((uint64_t)b.n * (uint64_t)b.c * (uint64_t)b.h * (uint64_t)b.w * 4);
  }
#if ZRK_WITH_CUDA
  zrkcnn_set_mem_need(&needs[2], total, 128, 1, ZRK_MEM_DEVICE);
#else
  zrkcnn_set_mem_need(&needs[1], total, 128, 1, ZRK_MEM_HOST);
#endif
}

bool zrkcnn_top_bytes_rounded(const ZRKCNN_BLOB* top, uint64_t* out) {
  if (top->n < 0 || top->c < 0 || top->h < 0 || top->w < 0) return false;
  uint64_t count = (uint64_t)top->n, bytes = 0;
  return zrk_mul_u64(count, (uint64_t)top->c, &count) &&
         zrk_mul_u64(count, (uint64_t)top->h, &count) &&
         zrk_mul_u64(count, (uint64_t)top->w, &count) && count <= (uint64_t)INT32_MAX &&
         zrk_mul_u64(count, (uint64_t)zrkcnn_element_size(top->data_type), &bytes) &&
         zrk_round128(bytes, out);
}

int32_t zrkcnn_alloc_layer_top(ZRKCNN_POOL* pools, ZRKCNN_BLOB* top) {
  if (!pools) return ZRKCNN_ERR_NULL;
#if ZRK_WITH_CUDA
  return zrkcnn_blob_alloc(top, nullptr, &pools[2], 128, 128);
#else
  return zrkcnn_blob_alloc(top, &pools[1], nullptr, 128, 128);
#endif
}

}  // extern "C"
