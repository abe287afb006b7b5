// Hyper-parameter text: "key:value" items separated by commas.
#include <charconv>
#include <climits>
#include <cstring>

#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The key ends the match only when a colon follows, and starts it only at
// the text's start or after a comma or blank: "dim" must not be found inside
// "squeeze_dim:0" or in a value.
bool key_at(const char* text, const char* pos, size_t key_len) {
  // Reading this position is valid because the caller has matched key_len characters, so at worst
  // it is the terminator.
  if (pos[key_len] != ':') return false;
  if (pos == text) return true;
  const char before = pos[-1];
  return before == ',' || is_blank(before);
}

// Looks only directly behind each lead character, so a key after a comma and a blank is not found
// here.
const char* find_key_after(const char* text, const char* key, size_t key_len, char lead) {
  for (const char* p = std::strchr(text, lead); p; p = std::strchr(p + 1, lead)) {
    if (std::strncmp(p + 1, key, key_len) == 0 && p[1 + key_len] == ':') return p + 1;
  }
  return nullptr;
}

// Position of the value of key, or null when the key is absent.
const char* value_of(const char* text, const char* key) {
  const char* at = CNN_BASE_find_param(text, key);
  // Skips the key and its colon: for "num:64,pad:3" and key "pad" the result points at the 3.
  return at ? at + std::strlen(key) + 1 : nullptr;
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// One integer as "%d" reads it, without locale: blanks, sign, digits. An
// out-of-range value is unreadable rather than wrapped.
const char* scan_int(const char* p, int32_t* v) {
  p = skip_blanks(p);
  // from_chars takes no plus sign, so it is skipped here. In "+-5" it is left in place, which
  // makes the read fail instead of giving -5.
  if (*p == '+' && p[1] != '-') ++p;
  const char* end = p + std::strlen(p);
  int32_t value = 0;
  std::from_chars_result r = std::from_chars(p, end, value);
  // Covers both a missing number and one outside int32_t; *v is then left alone, so defaults set
  // by the caller survive.
  if (r.ec != std::errc()) return nullptr;
  *v = value;
  // The position after the last digit lets read_int_list go on from there; what follows the number
  // is not judged here.
  return r.ptr;
}

const char* scan_float(const char* p, float* v) {
  p = skip_blanks(p);
  // Same sign rule as in scan_int.
  if (*p == '+' && p[1] != '-') ++p;
  const char* end = p + std::strlen(p);
  float value = 0.f;
  std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // "%f" saturates to +-inf or flushes to 0; an unbounded value is a bad model.
    return nullptr;
  }
  if (r.ec != std::errc()) return nullptr;
  *v = value;
  return r.ptr;
}

}  // namespace

extern "C" {

// Returns the position of the key itself, not of its value. Matches are tried at the text's start,
// then directly after a comma, then after a blank, so a later match behind a comma wins over an
// earlier one behind a blank.
const char* CNN_BASE_find_param(const char* text, const char* key) {
  if (text == nullptr || key == nullptr) {
    CNN_LOG_MSG("NULL == params_str || NULL == find_str");
    return nullptr;
  }
  const size_t key_len = std::strlen(key);
  // An overlong key counts as absent, which the readers below report as 0.
  if (key_len > 128 - 3) {
    CNN_LOG_MSG("find_str_len > 128 - 3");
    return nullptr;
  }
  if (key_len == 0) return nullptr;
  if (std::strncmp(text, key, key_len) == 0 && text[key_len] == ':') return text;
  if (const char* p = find_key_after(text, key, key_len, ',')) return p;
  // Last resort: the key after a blank ("a:1, key:2").
  for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key)) {
    // strstr also stops inside longer keys and values; key_at rejects those hits and the search
    // moves on by one character.
    if (key_at(text, p, key_len)) return p;
  }
  return nullptr;
}

// Three results: CNN_STATUS_OK when read, 0 when the key is absent, CNN_STATUS_MODEL_ERR when its
// value cannot be read. Callers must tell 0 from an error, since an absent key often just keeps a
// default. *value changes only on success.
int32_t CNN_BASE_read_int(const char* text, const char* key, int32_t* value) {
  const char* p = value_of(text, key);
  if (p == nullptr) return 0;
  return scan_int(p, value) ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
}

int32_t CNN_BASE_read_float(const char* text, const char* key, float* value) {
  const char* p = value_of(text, key);
  if (p == nullptr) return 0;
  return scan_float(p, value) ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
}

int32_t CNN_BASE_read_word(const char* text, const char* key, char* word, int32_t cap) {
  const char* p = value_of(text, key);
  if (p == nullptr) return 0;
  // The shortest word is one character plus the terminator.
  if (word == nullptr || cap < 2) return CNN_STATUS_MODEL_ERR;
  p = skip_blanks(p);
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ',' && !is_blank(p[n])) ++n;
  // An empty value and one that does not fit are both refused, not cut short: with cap 8 the
  // longest word is 7 characters.
  if (n == 0 || n >= (size_t)cap) return CNN_STATUS_MODEL_ERR;
  std::memcpy(word, p, n);
  word[n] = '\0';
  return CNN_STATUS_OK;
}

}  // extern "C"

namespace {

// count comma-separated integers after key; 1, 0 absent, 0x80000031.
int32_t read_int_list(const char* text, const char* key, int32_t* values, int count) {
  const char* p = value_of(text, key);
  if (p == nullptr) return 0;
  // The comma is required between values but not after the last, where the next item may start.
  // For three values "pad:1,2,2,stride:1" reads fine, while "pad:1,2,stride:1" fails at the "s".
  // Entries read before a failure are already written, so callers pass a local array.
  for (int i = 0; i < count; ++i) {
    p = scan_int(p, &values[i]);
    if (p == nullptr) return CNN_STATUS_MODEL_ERR;
    if (i + 1 < count) {
      p = skip_blanks(p);
      if (*p != ',') return CNN_STATUS_MODEL_ERR;
      ++p;
    }
  }
  return CNN_STATUS_OK;
}

bool has_key(const char* text, const char* key) {
  // The null test comes first because CNN_BASE_find_param would log a message for a null text.
  return text != nullptr && CNN_BASE_find_param(text, key) != nullptr;
}

// Reads key into *v when present; an unreadable value is logged.
int32_t read_logged(const char* text, const char* key, int32_t* v, int line) {
  int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == CNN_STATUS_MODEL_ERR) cnn_log_detail::code_line(__FILE__, line, r);
  return r;
}

// The "_w"/"_h" pair (absent ones keep *w / *h), else the shared key for
// both, else the defaults already in *w / *h.
int32_t read_pair(const char* text, const char* kw, const char* kh, const char* both, int32_t* w,
                  int32_t* h) {
  // One individual key is enough to make the shared key ignored: "pad:1,pad_w:2" gives w = 2 and
  // leaves h at its default.
  if (has_key(text, kw) || has_key(text, kh)) {
    if (read_logged(text, kw, w, __LINE__) == CNN_STATUS_MODEL_ERR) return CNN_STATUS_MODEL_ERR;
    if (read_logged(text, kh, h, __LINE__) == CNN_STATUS_MODEL_ERR) return CNN_STATUS_MODEL_ERR;
    return CNN_STATUS_OK;
  }
  int32_t v = 0;
  int32_t r = read_logged(text, both, &v, __LINE__);
  if (r == CNN_STATUS_MODEL_ERR) return r;
  // Only a present key overwrites the defaults; an absent one returns 0 and changes nothing.
  if (r == CNN_STATUS_OK) *w = *h = v;
  return CNN_STATUS_OK;
}

// The 3-D form: individual "_w"/"_h"/"_l" keys, else the shared key with the
// three values l, h, w.
int32_t read_triple(const char* text, const char* kw, const char* kh, const char* kl,
                    const char* all, int32_t* w, int32_t* h, int32_t* l) {
  // As in read_pair, a single individual key switches off the shared one, and the sizes without a
  // key keep their defaults.
  if (has_key(text, kw) || has_key(text, kh) || has_key(text, kl)) {
    if (read_logged(text, kw, w, __LINE__) == CNN_STATUS_MODEL_ERR ||
        read_logged(text, kh, h, __LINE__) == CNN_STATUS_MODEL_ERR ||
        read_logged(text, kl, l, __LINE__) == CNN_STATUS_MODEL_ERR)
      return CNN_STATUS_MODEL_ERR;
    return CNN_STATUS_OK;
  }
  int32_t v[3] = {0, 0, 0};
  // "stride:1,2,2" gives l = 1, h = 2, w = 2. The shared key must carry all three values here; a
  // lone "stride:2" is an error and is not spread over the axes.
  int32_t r = read_int_list(text, all, v, 3);
  if (r == CNN_STATUS_MODEL_ERR) {
    CNN_LOG_CODE(r);
    return r;
  }
  if (r == CNN_STATUS_OK) {
    *l = v[0];
    *h = v[1];
    *w = v[2];
  }
  return CNN_STATUS_OK;
}

int32_t read_kernel3d(const char* text, int32_t* kw, int32_t* kh, int32_t* kl) {
  // A kernel has no default, so the individual keys count only when all three are there; otherwise
  // kernel_size is required, even if one or two of them are present.
  if (has_key(text, "kernel_w") && has_key(text, "kernel_h") && has_key(text, "kernel_l")) {
    if (read_logged(text, "kernel_w", kw, __LINE__) != CNN_STATUS_OK ||
        read_logged(text, "kernel_h", kh, __LINE__) != CNN_STATUS_OK ||
        read_logged(text, "kernel_l", kl, __LINE__) != CNN_STATUS_OK)
      return CNN_STATUS_MODEL_ERR;
    return CNN_STATUS_OK;
  }
  if (!has_key(text, "kernel_size")) return CNN_STATUS_MODEL_ERR;
  int32_t v[3] = {0, 0, 0};
  // The order is l, h, w, as for the other shared keys: "kernel_size:1,3,5" is 1 long, 3 high and
  // 5 wide.
  if (read_int_list(text, "kernel_size", v, 3) != CNN_STATUS_OK) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  *kl = v[0];
  *kh = v[1];
  *kw = v[2];
  return CNN_STATUS_OK;
}

int32_t parse_window3d(const char* text, int32_t* kernel_w, int32_t* kernel_h, int32_t* kernel_l,
                       int32_t* pad_w, int32_t* pad_h, int32_t* pad_l, int32_t* stride_w,
                       int32_t* stride_h, int32_t* stride_l, int32_t* dilation_w,
                       int32_t* dilation_h, int32_t* dilation_l) {
  // The kernel comes first: without one the call fails before pads, strides and dilations are
  // touched.
  int32_t r = read_kernel3d(text, kernel_w, kernel_h, kernel_l);
  if (r != CNN_STATUS_OK) return r;
  *pad_w = *pad_h = *pad_l = 0;
  *stride_w = *stride_h = *stride_l = 1;
  *dilation_w = *dilation_h = *dilation_l = 1;
  // The defaults have to be in place before these reads, because read_triple leaves whatever it
  // does not find.
  if (read_triple(text, "pad_w", "pad_h", "pad_l", "pad", pad_w, pad_h, pad_l) != CNN_STATUS_OK ||
      read_triple(text, "stride_w", "stride_h", "stride_l", "stride", stride_w, stride_h,
                  stride_l) != CNN_STATUS_OK ||
      read_triple(text, "dilation_w", "dilation_h", "dilation_l", "dilation", dilation_w,
                  dilation_h, dilation_l) != CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t CNN_BASE_get_fl_params(const char* text, int32_t* fl_layer_in, int32_t* fl_layer_out,
                               int32_t* fl_params) {
  struct Want {
    const char* key;
    int32_t* out;
  } const wants[] = {
      {"fl_layer_in", fl_layer_in}, {"fl_layer_out", fl_layer_out}, {"fl_params", fl_params}};
  for (const Want& w : wants) {
    // A null output means the caller does not want that value. Each wanted key is required, so an
    // absent one is an error here and not a default.
    if (w.out == nullptr) continue;
    if (text == nullptr) return CNN_STATUS_MODEL_ERR;
    if (CNN_BASE_read_int(text, w.key, w.out) != CNN_STATUS_OK) return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_parse_conv_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                   int32_t* pad_w, int32_t* pad_h, int32_t* stride_w,
                                   int32_t* stride_h, int32_t* dilation_w, int32_t* dilation_h) {
  // Outputs are all mandatory, and the check runs before the first write.
  if (!kernel_w || !kernel_h || !pad_w || !pad_h || !stride_w || !stride_h || !dilation_w ||
      !dilation_h)
    return CNN_STATUS_MODEL_ERR;
  // With only one of the two keys the pair is not used and kernel_size must supply both sides.
  if (has_key(text, "kernel_w") && has_key(text, "kernel_h")) {
    if (read_logged(text, "kernel_w", kernel_w, __LINE__) != CNN_STATUS_OK ||
        read_logged(text, "kernel_h", kernel_h, __LINE__) != CNN_STATUS_OK)
      return CNN_STATUS_MODEL_ERR;
  } else {
    if (!has_key(text, "kernel_size")) return CNN_STATUS_MODEL_ERR;
    int32_t k = 0;
    // Here kernel_size is a single number for a square kernel, unlike the three-value list of the
    // 3-D form.
    if (read_logged(text, "kernel_size", &k, __LINE__) != CNN_STATUS_OK)
      return CNN_STATUS_MODEL_ERR;
    *kernel_w = *kernel_h = k;
  }
  *pad_w = *pad_h = 0;
  *stride_w = *stride_h = 1;
  *dilation_w = *dilation_h = 1;
  // For "kernel_size:3,stride:2,pad_h:1" the result is kernel 3x3, stride 2x2, pad_w 0, pad_h 1
  // and dilation 1x1.
  if (read_pair(text, "pad_w", "pad_h", "pad", pad_w, pad_h) != CNN_STATUS_OK ||
      read_pair(text, "stride_w", "stride_h", "stride", stride_w, stride_h) != CNN_STATUS_OK ||
      read_pair(text, "dilation_w", "dilation_h", "dilation", dilation_w, dilation_h) !=
          CNN_STATUS_OK)
    return CNN_STATUS_MODEL_ERR;
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_parse_conv3d_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                     int32_t* kernel_l, int32_t* pad_w, int32_t* pad_h,
                                     int32_t* pad_l, int32_t* stride_w, int32_t* stride_h,
                                     int32_t* stride_l, int32_t* dilation_w, int32_t* dilation_h,
                                     int32_t* dilation_l) {
  if (!kernel_w || !kernel_h || !kernel_l || !pad_w || !pad_h || !pad_l || !stride_w || !stride_h ||
      !stride_l || !dilation_w || !dilation_h || !dilation_l)
    return CNN_STATUS_MODEL_ERR;
  return parse_window3d(text, kernel_w, kernel_h, kernel_l, pad_w, pad_h, pad_l, stride_w, stride_h,
                        stride_l, dilation_w, dilation_h, dilation_l);
}

// Works in one of two modes, reported in *out_size_flag: 1 when the text names an output size, 0
// when it gives a window for parse_window3d.
int32_t CNN_BASE_parse_deconv_params(const char* text, int32_t* kernel_w, int32_t* kernel_h,
                                     int32_t* kernel_l, int32_t* pad_w, int32_t* pad_h,
                                     int32_t* pad_l, int32_t* stride_w, int32_t* stride_h,
                                     int32_t* stride_l, int32_t* dilation_w, int32_t* dilation_h,
                                     int32_t* dilation_l, int32_t* out_l, int32_t* out_h,
                                     int32_t* out_w, int32_t* out_size_flag) {
  if (!kernel_w || !kernel_h || !kernel_l || !pad_w || !pad_h || !pad_l || !stride_w || !stride_h ||
      !stride_l || !dilation_w || !dilation_h || !dilation_l || !out_l || !out_h || !out_w ||
      !out_size_flag)
    return CNN_STATUS_MODEL_ERR;
  *out_size_flag = 0;
  if (text != nullptr) {
    struct Out {
      const char* key;
      int32_t* v;
    } const outs[] = {{"out_h", out_h}, {"out_w", out_w}, {"out_l", out_l}};
    for (const Out& o : outs) {
      // One key is enough to set the flag; outputs whose key is absent keep the caller's values.
      int32_t r = read_logged(text, o.key, o.v, __LINE__);
      if (r == CNN_STATUS_MODEL_ERR) return r;
      if (r == CNN_STATUS_OK) *out_size_flag = 1;
    }
  }
  // With a given output size the text's pad, stride and dilation keys are not read, only their
  // neutral values are set, and the kernel outputs stay as the caller left them.
  if (*out_size_flag == 1) {
    *pad_w = *pad_h = *pad_l = 0;
    *stride_w = *stride_h = *stride_l = 1;
    *dilation_w = *dilation_h = *dilation_l = 1;
    return CNN_STATUS_OK;
  }
  // Also reached with a null text, which then fails there for want of a kernel.
  return parse_window3d(text, kernel_w, kernel_h, kernel_l, pad_w, pad_h, pad_l, stride_w, stride_h,
                        stride_l, dilation_w, dilation_h, dilation_l);
}

}  // extern "C"
