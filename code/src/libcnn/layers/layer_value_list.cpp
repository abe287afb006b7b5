/*
 * Parses numbers by hand or with from_chars, independent of the locale, and builds the list
 * readers on the same scanners through one template.
 */
#include "libcnn/layers/layer_value_list.h"

#include <charconv>
#include <cstring>

#include "libcnn/net/cnn_base.h"

namespace {

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

}  // namespace

const char* cnn_scan_float(const char* p, float* value) {
  p = skip_blanks(p);
  bool neg = false;
  // The sign is taken here because from_chars does not accept a leading '+'.
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  const char* end = p + std::strlen(p);
  float v = 0.0f;
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || r.ptr == p) return nullptr;
  *value = neg ? -v : v;
  return r.ptr;
}

namespace {

template <typename T, typename Scan>
int32_t read_list(const char* text, const char* key, T* values, int32_t cap, Scan scan) {
  const char* at = CNN_BASE_find_param(text, key);
  if (at == nullptr || values == nullptr) return 0;
  const char* p = at + std::strlen(key) + 1;
  int32_t n = 0;
  while (n < cap) {
    const char* next = scan(p, &values[n]);
    if (next == nullptr) break;
    ++n;
    // Stops at the terminator, since stepping over a separator here would leave the string.
    if (*next == '\0') break;
    p = next + 1;  // the one separator
  }
  return n;
}

}  // namespace

const char* cnn_scan_int(const char* p, int32_t* value) {
  p = skip_blanks(p);
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return nullptr;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // The limit is one above INT32_MAX so that the digits of -2147483648 pass, and it stops v long
    // before 64 bits overflow.
    if (v > (int64_t)INT32_MAX + 1) return nullptr;
  }
  v = neg ? -v : v;
  // With the sign applied, +2147483648 is refused and -2147483648 kept.
  if (v > INT32_MAX || v < INT32_MIN) return nullptr;
  *value = (int32_t)v;
  return p;
}

int32_t cnn_read_int_list(const char* text, const char* key, int32_t* values, int32_t cap) {
  return read_list(text, key, values, cap, cnn_scan_int);
}

int32_t cnn_read_float_list(const char* text, const char* key, float* values, int32_t cap) {
  return read_list(text, key, values, cap, cnn_scan_float);
}
