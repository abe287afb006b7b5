// Model file: scramble, header keys, label map, quick header readers.
#include "zrkcnn/core/model_file.h"

#include <math.h>
#include <string.h>

namespace {

constexpr uint64_t kHead = ZRKCNN_SCRAMBLE_HEAD_BYTES;

bool key_is_valid(const uint8_t key[8]) {
  return memcmp(key, ZRKCNN_SCRAMBLE_MAGIC, ZRKCNN_SCRAMBLE_MAGIC_LEN) == 0 && key[3] >= '1' &&
         key[3] <= '9';
}

bool length_ok(uint64_t length) { return length >= kHead + 1 && length <= ZRKCNN_MODEL_MAX_BYTES; }

// Sequential reader over the unscrambled payload. A key is taken only when the
// whole key text lies at the current position; values are read only when they
// lie inside the payload.
struct Reader {
  const uint8_t* p;
  uint64_t len;
  uint64_t pos;

  uint64_t left() const { return len - pos; }
  bool take(const char* key) {
    const uint64_t k = strlen(key);
    if (left() < k || memcmp(p + pos, key, k) != 0) return false;
    pos += k;
    return true;
  }
  bool i32(int32_t* v) {
    if (left() < 4) return false;
    memcpy(v, p + pos, 4);
    pos += 4;
    return true;
  }
  bool u64(uint64_t* v) {
    if (left() < 8) return false;
    memcpy(v, p + pos, 8);
    pos += 8;
    return true;
  }
  bool f32(float* v) {
    if (left() < 4) return false;
    memcpy(v, p + pos, 4);
    pos += 4;
    return true;
  }
};

// Byte sources for the quick reader: the plain payload, or the scrambled
// buffer unscrambled byte by byte so that the caller's buffer is never written.
struct PlainView {
  const uint8_t* p;
  uint8_t operator[](uint64_t i) const { return p[i]; }
};

struct ScrambledView {
  const uint8_t* file;  // the whole scrambled file; payload byte i is file byte 8 + i
  uint8_t mask[8];
  uint8_t operator[](uint64_t i) const { return file[kHead + i] ^ mask[i & 7]; }
};

template <class View>
bool view_find(const View& v, uint64_t len, const char* pattern, uint64_t* at) {
  const uint64_t k = strlen(pattern);
  if (k == 0 || k > len) return false;
  const uint8_t first = (uint8_t)pattern[0];
  for (uint64_t i = 0; i + k <= len; ++i) {
    if (v[i] != first) continue;
    uint64_t j = 1;
    while (j < k && v[i + j] == (uint8_t)pattern[j]) ++j;
    if (j == k) {
      *at = i;
      return true;
    }
  }
  return false;
}

template <class View>
bool view_starts_with(const View& v, uint64_t len, const char* pattern) {
  const uint64_t k = strlen(pattern);
  if (k > len) return false;
  for (uint64_t j = 0; j < k; ++j)
    if (v[j] != (uint8_t)pattern[j]) return false;
  return true;
}

template <class View>
int32_t view_i32(const View& v, uint64_t len, uint64_t at, int32_t* out) {
  if (at > len || len - at < 4) return 0;
  uint8_t b[4] = {v[at], v[at + 1], v[at + 2], v[at + 3]};
  memcpy(out, b, 4);
  return 1;
}

// The i32 right after a key found anywhere in the first len bytes.
// 1 found, 0 absent, -1 found but the value is cut off.
template <class View>
int view_key_i32(const View& v, uint64_t len, const char* key, int32_t* out, uint64_t* after) {
  uint64_t at;
  if (!view_find(v, len, key, &at)) return 0;
  const uint64_t vpos = at + strlen(key);
  if (!view_i32(v, len, vpos, out)) return -1;
  if (after) *after = vpos + 4;
  return 1;
}

template <class View>
int32_t read_head_impl(ZRKCNN_MODEL_INFO* info, uint64_t len, const View& v) {
  int32_t width = 0, height = 0, resize_value = 3, subtype = 0;
  if (view_key_i32(v, len, "input_width:", &width, nullptr) != 1) return ZRKCNN_ERR_VALUE;
  if (view_key_i32(v, len, "input_height:", &height, nullptr) != 1) return ZRKCNN_ERR_VALUE;
  if (view_key_i32(v, len, "resize_value:", &resize_value, nullptr) < 0) return ZRKCNN_ERR_VALUE;
  if (view_key_i32(v, len, "subtype:", &subtype, nullptr) < 0) return ZRKCNN_ERR_VALUE;
  uint8_t flag[ZRKCNN_MODEL_FLAG_BYTES] = {};
  int32_t flag_len = 0;
  uint64_t flag_at = 0;
  const int f = view_key_i32(v, len, "model_flag:", &flag_len, &flag_at);
  if (f < 0) return ZRKCNN_ERR_VALUE;
  if (f > 0) {
    if (flag_len < 0 || flag_len > ZRKCNN_MODEL_FLAG_BYTES) return ZRKCNN_ERR_VALUE;
    if ((uint64_t)flag_len > len - flag_at) return ZRKCNN_ERR_VALUE;
    for (int32_t i = 0; i < flag_len; ++i) flag[i] = v[flag_at + (uint64_t)i];
  }
  memcpy(info->model_flag, flag, sizeof(flag));
  info->input_width = width;
  info->input_height = height;
  info->resize_value = resize_value;
  info->subtype = subtype;
  return 0;
}

void write_decimal(char* slot, int32_t value) {
  char tmp[12];
  int n = 0;
  uint32_t u = (uint32_t)value;
  do {
    tmp[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = 0; i < n; ++i) slot[i] = tmp[n - 1 - i];
  slot[n] = '\0';
}

}  // namespace

extern "C" {

int32_t zrkcnn_model_derive_key(const uint8_t* head, uint8_t key[8], int32_t* version) {
  if (!head || !key || !version) return ZRKCNN_ERR_NULL;
  for (uint64_t i = 0; i < kHead; ++i) key[i] = zrkcnn_scramble_key_byte(head[i]);
  if (!key_is_valid(key)) {
    *version = 0;
    return ZRKCNN_ERR_GRAPH;
  }
  *version = key[3] - '0';
  return 0;
}

int32_t zrkcnn_scramble_bytes(uint8_t* buffer, uint64_t length, const uint8_t key[8]) {
  if (!buffer || !key) return ZRKCNN_ERR_NULL;
  if (length > ZRKCNN_MODEL_MAX_BYTES) return ZRKCNN_ERR_VALUE;
  uint8_t m[8];
  for (int i = 0; i < 8; ++i) m[i] = key[i] ^ (uint8_t)ZRKCNN_SCRAMBLE_FIXED;
  uint64_t mask;
  memcpy(&mask, m, 8);
  uint64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    memcpy(&w, buffer + i, 8);
    w ^= mask;
    memcpy(buffer + i, &w, 8);
  }
  for (; i < length; ++i) buffer[i] ^= m[i & 7];
  return 0;
}

int32_t zrkcnn_model_unscramble(uint8_t* buffer, uint64_t length, int32_t* version,
                                uint8_t** payload, uint8_t key[8]) {
  if (!buffer) return ZRKCNN_ERR_NULL;
  if (!length_ok(length)) return ZRKCNN_ERR_VALUE;
  uint8_t k[8];
  int32_t ver = 0;
  const int32_t st = zrkcnn_model_derive_key(buffer, k, &ver);
  if (st != 0) return st;
  zrkcnn_scramble_bytes(buffer, length, k);
  if (version) *version = ver;
  if (payload) *payload = buffer + kHead;
  if (key) memcpy(key, k, 8);
  return 0;
}

int32_t zrkcnn_model_unscramble_builder(uint8_t* buffer, uint64_t length, int32_t* version,
                                        uint8_t** payload, uint8_t key[8]) {
  // Same checks as above on purpose: going on with version 0 would scramble an
  // already unscrambled buffer a second time.
  return zrkcnn_model_unscramble(buffer, length, version, payload, key);
}

int32_t zrkcnn_effective_subtype(int32_t header_subtype, int32_t file_version) {
  return header_subtype >= ZRKCNN_SUBTYPE_HEADER_MIN ? header_subtype : file_version;
}

int32_t zrkcnn_parse_label_map(char* labels, int32_t class_count, const uint8_t* text,
                               uint64_t label_len, uint64_t readable_len) {
  if (class_count <= 0) return 0;
  if (!text) return ZRKCNN_ERR_NULL;
  if (readable_len < label_len) readable_len = label_len;
  uint64_t pos = 0;
  for (int32_t k = 0; k < class_count; ++k) {
    if (pos >= label_len) return ZRKCNN_ERR_VALUE;  // fewer bytes than the entries need
    uint64_t eol = pos;
    while (eol + 1 < readable_len && !(text[eol] == '\r' && text[eol + 1] == '\n')) ++eol;
    if (eol + 1 >= readable_len) return ZRKCNN_ERR_NULL;   // no line end at all
    if (eol + 2 > label_len) return ZRKCNN_ERR_VALUE;      // line end beyond the label text
    // The last ':' before the line end, from the entry's second byte on.
    uint64_t colon = eol;
    bool found = false;
    while (colon > pos + 1) {
      --colon;
      if (text[colon] == ':') {
        found = true;
        break;
      }
    }
    if (!found) return ZRKCNN_ERR_LABEL_MAP;
    const uint64_t digits = eol - colon - 1;
    if (digits > 9) return ZRKCNN_ERR_VALUE;
    const uint64_t name_len = colon - pos;
    if (name_len >= ZRKCNN_LABEL_SLOT_BYTES) return ZRKCNN_ERR_LABEL_NAME;
    if (digits == 0) return ZRKCNN_ERR_LABEL_MAP;
    int64_t index = 0;
    for (uint64_t i = colon + 1; i < eol; ++i) {
      if (text[i] < '0' || text[i] > '9') return ZRKCNN_ERR_LABEL_MAP;
      index = index * 10 + (text[i] - '0');
    }
    if (index >= class_count) return ZRKCNN_ERR_LABEL_MAP;
    if (labels) {
      char* slot = labels + index * ZRKCNN_LABEL_SLOT_BYTES;
      memcpy(slot, text + pos, name_len);
      slot[name_len] = '\0';
    }
    pos = eol + 2;
  }
  return 0;
}

int32_t zrkcnn_parse_model_header(ZRKCNN_MODEL_HEADER* hdr, const uint8_t* payload,
                                  uint64_t payload_len, uint64_t* position, int32_t carve,
                                  ZRKCNN_POOL* pool0) {
  if (!hdr || !payload || !position) return ZRKCNN_ERR_NULL;
  if (carve && !pool0) return ZRKCNN_ERR_NULL;

  const int32_t file_version = hdr->file_version;
  memset(hdr, 0, sizeof(*hdr));
  hdr->file_version = file_version;
  hdr->scale = 1.0f;
  hdr->mean.ndim = 4;
  hdr->mean.data_type = ZRKCNN_DT_F32;
  hdr->default_input = ZRKCNN_SHAPE4{1, 3, 1, 1};
  hdr->blob_data_type = 1;
  hdr->class_count = ZRKCNN_MAX_CLASSES;
  hdr->resize_mode = 1;

  Reader r{payload, payload_len, 0};
  // Keys 1 to 5.
  if (r.take("head_length:") && !r.i32(&hdr->head_length)) return ZRKCNN_ERR_GRAPH;
  if (r.take("plat_type:") && !r.i32(&hdr->plat_type)) return ZRKCNN_ERR_GRAPH;
  if (r.take("version:")) {
    for (int i = 0; i < 3; ++i)
      if (!r.i32(&hdr->version[i])) return ZRKCNN_ERR_GRAPH;
  }
  if (r.take("subtype:") && !r.i32(&hdr->header_subtype)) return ZRKCNN_ERR_GRAPH;
  if (r.take("scale:")) {
    if (!r.f32(&hdr->scale)) return ZRKCNN_ERR_GRAPH;
    if (!isfinite(hdr->scale)) return ZRKCNN_ERR_VALUE;
  }

  // Key 6: per-channel mean or mean image.
  uint64_t mean_bytes = 0;
  if (r.take("mean_value:")) {
    int32_t k;
    if (!r.i32(&k)) return ZRKCNN_ERR_GRAPH;
    if (k < 0) return ZRKCNN_ERR_VALUE;
    mean_bytes = (uint64_t)k * 4;
    hdr->mean_mode = ZRKCNN_MEAN_CHANNEL;
    hdr->mean.n = 1;
    hdr->mean.c = k;
    hdr->mean.h = 1;
    hdr->mean.w = 1;
  } else if (r.take("mean_file:")) {
    int32_t len, c, h, w;
    if (!r.i32(&len) || !r.i32(&c) || !r.i32(&h) || !r.i32(&w)) return ZRKCNN_ERR_GRAPH;
    if (len < 0 || c < 0 || h < 0 || w < 0) return ZRKCNN_ERR_GRAPH;
    if ((uint64_t)c * (uint64_t)h * (uint64_t)w * 4 != (uint64_t)len) return ZRKCNN_ERR_GRAPH;
    mean_bytes = (uint64_t)len;
    hdr->mean_mode = ZRKCNN_MEAN_IMAGE;
    hdr->mean.n = 1;
    hdr->mean.c = c;
    hdr->mean.h = h;
    hdr->mean.w = w;
  }
  if (hdr->mean_mode != ZRKCNN_MEAN_NONE) {
    if (mean_bytes > r.left()) return ZRKCNN_ERR_GRAPH;
    if (carve && mean_bytes > 0) {
      void* data = zrkcnn_pool_alloc(pool0, zrk_round128_u(mean_bytes), 128, 1);
      if (!data) return ZRKCNN_ERR_POOL;
      memcpy(data, r.p + r.pos, mean_bytes);
      hdr->mean.host = data;
    }
    r.pos += mean_bytes;
  }

  // Keys 7 to 10.
  if (r.take("input_width:") && !r.i32(&hdr->default_input.w)) return ZRKCNN_ERR_GRAPH;
  if (r.take("input_height:") && !r.i32(&hdr->default_input.h)) return ZRKCNN_ERR_GRAPH;
  if (r.take("blob_data_type:") && !r.i32(&hdr->blob_data_type)) return ZRKCNN_ERR_GRAPH;
  if (r.take("class_number:")) {
    if (!r.i32(&hdr->class_count)) return ZRKCNN_ERR_GRAPH;
    if (hdr->class_count < 0 || hdr->class_count > ZRKCNN_MAX_CLASSES)
      return ZRKCNN_ERR_CLASS_COUNT;
  }

  // Key 11: label table.
  if (carve) {
    hdr->labels = (char*)zrkcnn_pool_alloc(pool0, ZRKCNN_LABEL_TABLE_BYTES, 128, 1);
    if (!hdr->labels) return ZRKCNN_ERR_POOL;
  }
  if (r.take("label_map:")) {
    uint64_t len;
    if (!r.u64(&len)) return ZRKCNN_ERR_GRAPH;
    if (len > r.left() || r.left() - len < 2) return ZRKCNN_ERR_GRAPH;
    const int32_t st =
        zrkcnn_parse_label_map(hdr->labels, hdr->class_count, r.p + r.pos, len, r.left());
    if (st != 0) return st;
    r.pos += len + 2;
  } else if (hdr->labels) {
    for (int32_t i = 0; i < hdr->class_count; ++i)
      write_decimal(hdr->labels + (uint64_t)i * ZRKCNN_LABEL_SLOT_BYTES, i);
  }

  // Keys 12 to 15.
  if (r.take("resize_mode:") && !r.i32(&hdr->resize_mode)) return ZRKCNN_ERR_GRAPH;
  if (r.take("resize_value:") && !r.i32(&hdr->resize_value)) return ZRKCNN_ERR_GRAPH;
  if (r.take("blob_num:")) {
    int32_t n;
    if (!r.i32(&n)) return ZRKCNN_ERR_GRAPH;
    hdr->input_count = (n >= 1 && n <= ZRKCNN_MAX_INPUTS) ? n : 0;
  }
  if (r.take("blob_shape:")) {
    for (int32_t i = 0; i < hdr->input_count; ++i) {
      ZRKCNN_SHAPE4& s = hdr->inputs[i];
      if (!r.i32(&s.n) || !r.i32(&s.c) || !r.i32(&s.h) || !r.i32(&s.w)) return ZRKCNN_ERR_GRAPH;
    }
  }
  if (hdr->input_count == 0) {
    hdr->inputs[0] = hdr->default_input;
    hdr->input_count = 1;
  }

  // Key 16.
  if (r.take("model_flag:")) {
    int32_t len;
    if (!r.i32(&len)) return ZRKCNN_ERR_GRAPH;
    if (len < 0 || len > ZRKCNN_MODEL_FLAG_BYTES) return ZRKCNN_ERR_VALUE;
    if ((uint64_t)len > r.left()) return ZRKCNN_ERR_GRAPH;
    memcpy(hdr->model_flag, r.p + r.pos, (size_t)len);
    hdr->model_flag_length = len;
    r.pos += (uint64_t)len;
  }

  hdr->effective_subtype = zrkcnn_effective_subtype(hdr->header_subtype, hdr->file_version);
  *position = r.pos;
  return 0;
}

int32_t zrkcnn_read_model_head(ZRKCNN_MODEL_INFO* info, uint64_t len, const uint8_t* payload) {
  if (!info || !payload) return ZRKCNN_ERR_NULL;
  return read_head_impl(info, len, PlainView{payload});
}

int32_t zrkcnn_read_head_length(int32_t* value, const uint8_t* text, uint64_t len) {
  if (!value || !text) return ZRKCNN_ERR_NULL;
  *value = 0;
  const PlainView v{text};
  if (!view_starts_with(v, len, "head_length:")) return 0;
  int32_t out;
  if (!view_i32(v, len, strlen("head_length:"), &out)) return ZRKCNN_ERR_GRAPH;
  *value = out;
  return 0;
}

const uint8_t* zrkcnn_find_bytes(const uint8_t* buffer, uint64_t buffer_len,
                                 const uint8_t* pattern, uint64_t pattern_len) {
  if (!buffer || !pattern || pattern_len == 0 || pattern_len > buffer_len) return nullptr;
  for (uint64_t i = 0; i + pattern_len <= buffer_len; ++i) {
    const void* hit = memchr(buffer + i, pattern[0], (size_t)(buffer_len - pattern_len + 1 - i));
    if (!hit) return nullptr;
    i = (uint64_t)((const uint8_t*)hit - buffer);
    if (memcmp(buffer + i, pattern, (size_t)pattern_len) == 0) return buffer + i;
  }
  return nullptr;
}

ZRKCNN_API int32_t ZRKCNN_GetModelInfo(ZRKCNN_MODEL_BUF* buf, ZRKCNN_MODEL_INFO* info) {
  if (!buf || !info || !buf->data) return ZRKCNN_ERR_NULL;
  const uint64_t length = buf->length;
  if (!length_ok(length)) return ZRKCNN_ERR_VALUE;
  uint8_t key[8];
  int32_t version = 0;
  const int32_t st = zrkcnn_model_derive_key(buf->data, key, &version);
  if (st != 0) return st;

  // Read through an unscrambling view: the caller's buffer is never written.
  ScrambledView v;
  v.file = buf->data;
  for (int i = 0; i < 8; ++i) v.mask[i] = key[i] ^ (uint8_t)ZRKCNN_SCRAMBLE_FIXED;
  const uint64_t payload_len = length - kHead;

  uint64_t head_len = payload_len;
  if (view_starts_with(v, payload_len, "head_length:")) {
    int32_t l = 0;
    if (!view_i32(v, payload_len, strlen("head_length:"), &l)) return ZRKCNN_ERR_GRAPH;
    if (l > 0) {
      if ((uint64_t)l > payload_len) return ZRKCNN_ERR_GRAPH;  // claims more than the buffer holds
      head_len = (uint64_t)l;
    }
  }
  if (head_len + kHead > (uint64_t)INT32_MAX) return ZRKCNN_ERR_VALUE;

  ZRKCNN_MODEL_INFO local;
  memset(&local, 0, sizeof(local));
  const int32_t rs = read_head_impl(&local, head_len, v);
  if (rs != 0) return rs;
  local.header_size = (int32_t)(head_len + kHead);
  if (local.subtype < ZRKCNN_SUBTYPE_HEADER_MIN) local.subtype = version;
  *info = local;
  return 0;
}

}  // extern "C"
