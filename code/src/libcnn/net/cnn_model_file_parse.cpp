/*
 * Walks a model image once from front to back, checking the header and each layer record and
 * linking every bottom to the layer that produces it. A bounds-checked cursor reads through the
 * source's at(), so the same walk serves encoded and plain bytes, and positions are kept as
 * offsets until a layer table is filled. The helpers return null on success or a message, which
 * cnn_model_parse passes on with a status code. Earlier records are not stored in decoded form;
 * the bottom search reads them again from their offsets.
 */
#include "libcnn/net/cnn_model_file_parse.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kModelErr = CNN_STATUS_MODEL_ERR;

// A cursor that keeps pos_ <= size. A read that fails leaves the position where it was, so an
// optional key can be tried and passed over. It holds the source by reference, so the source must
// outlive it.
class Reader {
 public:
  explicit Reader(const cnn_model_source& s, uint64_t pos = 0) : s_(s), pos_(pos) {}

  uint64_t pos() const { return pos_; }
  // Cannot wrap below zero as long as pos_ never passes the size, which is why each advance is
  // checked against it first.
  uint64_t left() const { return s_.size - pos_; }

  // Moves past key when the bytes here spell it.
  bool take_key(const char* key) {
    const uint64_t n = std::strlen(key);
    if (n > left()) return false;
    for (uint64_t i = 0; i < n; ++i) {
      if (s_.at(pos_ + i) != (uint8_t)key[i]) return false;
    }
    pos_ += n;
    return true;
  }

  bool u32(uint32_t* v) {
    if (left() < 4) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= (uint32_t)s_.at(pos_ + i) << (8 * i);
    pos_ += 4;
    *v = r;
    return true;
  }

  // Keeps the bit pattern: four 0xFF bytes give -1, which the callers' lower bounds then reject.
  bool i32(int32_t* v) {
    uint32_t u;
    if (!u32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }

  bool f32(float* v) {
    uint32_t u;
    if (!u32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }

  bool skip(uint64_t n) {
    if (n > left()) return false;
    pos_ += n;
    return true;
  }

  // A NUL-terminated name of 1..CNN_MODEL_NAME_MAX characters; *off is its start.
  bool name(uint64_t* off) {
    *off = pos_;
    // Looks at one byte more than the longest name, so a name of exactly CNN_MODEL_NAME_MAX
    // characters still finds its NUL. The bound on left() stops the search at the end of the
    // image.
    for (uint64_t i = 0; i <= (uint64_t)CNN_MODEL_NAME_MAX && i < left(); ++i) {
      if (s_.at(pos_ + i) == 0) {
        if (i == 0) return false;
        // Steps over the NUL too: "conv" moves the cursor by 5.
        pos_ += i + 1;
        return true;
      }
    }
    return false;
  }

  // A NUL within the next n bytes.
  bool has_nul(uint64_t n) const {
    // The caller must have checked n against left(); the cursor does not move.
    for (uint64_t i = 0; i < n; ++i) {
      if (s_.at(pos_ + i) == 0) return true;
    }
    return false;
  }

 private:
  const cnn_model_source& s_;
  uint64_t pos_;
};

// One record as offsets into the image. The hyper and blobs fields are set only when their has_
// flag is true.
struct Record {
  uint64_t name, type;
  bool has_hyper, has_blobs;
  uint64_t hyper, hyper_size;
  uint64_t blobs, blobs_size;
  int32_t bottom_num, top_num;
  uint64_t bottoms[CNN_MODEL_MAX_BOTTOMS];
  uint64_t tops[CNN_MODEL_MAX_TOPS];
};

bool same_name(const cnn_model_source& s, uint64_t a, uint64_t b) {
  // Both were read as names, so each ends in a NUL within the image.
  for (;; ++a, ++b) {
    const uint8_t x = s.at(a);
    if (x != s.at(b)) return false;
    if (x == 0) return true;
  }
}

const char* read_names(Reader& r, const char* key, int32_t max, int32_t* num, uint64_t* offs) {
  *num = 0;
  // A missing section is not an error: the count stays 0.
  if (!r.take_key(key)) return nullptr;
  if (!r.i32(num)) return "name count past the end";
  // Must come before the loop, as offs has room for max entries only.
  if (*num < 0 || *num > max) return "bad bottom or top count";
  for (int32_t i = 0; i < *num; ++i) {
    if (!r.name(&offs[i])) return "bad bottom or top name";
  }
  return nullptr;
}

// One layer record. check_text also looks for the hyper-parameter text's NUL
// (a second walk over a record already read skips it).
const char* read_record(Reader& r, Record* rec, bool check_text) {
  // The sections are accepted in this order only; one out of place is left unread and makes the
  // next record, if there is one, fail at its "layer:" key.
  if (!r.take_key("layer:")) return "layer record expected";
  if (!r.name(&rec->name)) return "bad layer name";
  if (!r.name(&rec->type)) return "bad layer type";
  rec->has_hyper = r.take_key("hyperparams:");
  if (rec->has_hyper) {
    int32_t n;
    // The length includes the text's NUL, hence at least 1. The check against left() is also what
    // has_nul relies on.
    if (!r.i32(&n) || n < 1 || (uint64_t)n > r.left()) return "bad hyperparams length";
    if (check_text && !r.has_nul((uint64_t)n)) return "hyperparams text not terminated";
    rec->hyper = r.pos();
    rec->hyper_size = (uint64_t)n;
    r.skip((uint64_t)n);
  }
  rec->has_blobs = r.take_key("paramblobs:");
  if (rec->has_blobs) {
    int32_t n;
    if (!r.i32(&n) || n < 0 || (uint64_t)n > r.left()) return "bad paramblobs length";
    rec->blobs = r.pos();
    rec->blobs_size = (uint64_t)n;
    r.skip((uint64_t)n);
  }
  if (const char* e =
          read_names(r, "bottom:", CNN_MODEL_MAX_BOTTOMS, &rec->bottom_num, rec->bottoms)) {
    return e;
  }
  return read_names(r, "top:", CNN_MODEL_MAX_TOPS, &rec->top_num, rec->tops);
}

// Start offsets of the latest records are kept for the bottom search (most
// bottoms name a blob of the last few layers).
constexpr int32_t kRecent = 64;

// prev's first top of the name at off, or -1.
int32_t top_named(const cnn_model_source& s, uint64_t off, const Record& prev) {
  for (int32_t t = 0; t < prev.top_num; ++t) {
    if (same_name(s, off, prev.tops[t])) return t;
  }
  return -1;
}

// Producers of rec's bottoms: the latest of layers [0, index) with a top of
// the name, its first such top. The recent records are searched from the
// latest back; the older ones, for what is left, once from the first on.
const char* resolve_bottoms(const cnn_model_source& s, uint64_t first, const uint64_t* recent,
                            int32_t index, const Record& rec, int32_t* refs) {
  // -1 marks a bottom not yet found. A real reference is never negative: top 1 of layer 5 is 1 <<
  // 16 | 5 = 65541.
  for (int32_t k = 0; k < rec.bottom_num; ++k) refs[k] = -1;
  int32_t left = rec.bottom_num;
  Record prev;
  // For index 100 this is 36: layers 99 down to 36 are reached through recent, layers 0 to 35 by
  // the second walk.
  const int32_t older = index > kRecent ? index - kRecent : 0;
  for (int32_t j = index - 1; j >= older && left > 0; --j) {
    Reader r(s, recent[j % kRecent]);
    read_record(r, &prev, false);  // read once already
    for (int32_t k = 0; k < rec.bottom_num; ++k) {
      // Going backwards, the first hit is the latest producer, so a bottom already resolved is not
      // searched again.
      const int32_t t = refs[k] < 0 ? top_named(s, rec.bottoms[k], prev) : -1;
      if (t >= 0) {
        refs[k] = (t << 16) | j;
        --left;
      }
    }
  }
  // Also the way out for a layer without bottoms.
  if (left == 0) return nullptr;
  // Kept apart from refs: this walk goes forwards, so refs[k] must stay negative for a later match
  // to replace an earlier one.
  int32_t old_refs[CNN_MODEL_MAX_BOTTOMS];
  for (int32_t k = 0; k < rec.bottom_num; ++k) old_refs[k] = -1;
  // Offsets of the older records are no longer held, so they are reached by reading every record
  // from the first on.
  Reader r(s, first);
  for (int32_t j = 0; j < older; ++j) {
    read_record(r, &prev, false);
    for (int32_t k = 0; k < rec.bottom_num; ++k) {
      const int32_t t = refs[k] < 0 ? top_named(s, rec.bottoms[k], prev) : -1;
      if (t >= 0) old_refs[k] = (t << 16) | j;  // a later one replaces it
    }
  }
  for (int32_t k = 0; k < rec.bottom_num; ++k) {
    if (refs[k] < 0) refs[k] = old_refs[k];
    if (refs[k] < 0) return "bottom names no earlier top";
  }
  return nullptr;
}

const char* read_input_shapes(Reader& r, cnn_model_header* h) {
  for (int32_t i = 0; i < h->input_num; ++i) {
    cnn_model_input_shape& s = h->input_shape[i];
    if (!r.i32(&s.ndims) || (s.ndims != 4 && s.ndims != 5)) return "bad input_shape rank";
    for (int32_t d = 0; d < s.ndims; ++d) {
      if (!r.i32(&s.shape[d]) || s.shape[d] < 1) return "bad input_shape dimension";
    }
  }
  return nullptr;
}

// The values of a mean: count f32 (count * 4 must fit what is left).
const char* read_mean_values(Reader& r, uint64_t count, cnn_model_parse_result* out) {
  // Divides what is left instead of multiplying count, so a huge count cannot wrap and pass.
  if (count > r.left() / 4) return "mean values past the end";
  out->header.mean_count = count;
  out->mean = r.pos();
  r.skip(count * 4);
  return nullptr;
}

const char* read_mean(Reader& r, cnn_model_parse_result* out) {
  cnn_model_header* h = &out->header;
  // At most one kind of mean is read. A count of 0 is valid and means no mean.
  if (r.take_key("mean_value:")) {
    int32_t k;
    if (!r.i32(&k) || k < 0) return "bad mean_value count";
    h->mean_kind = k > 0 ? CNN_MEAN_CHANNEL : CNN_MEAN_NONE;
    h->mean_ndims = 1;
    h->mean_shape[0] = k;
    return read_mean_values(r, (uint64_t)k, out);
  }
  if (r.take_key("mean_file:")) {
    if (!r.i32(&h->mean_ndims) || (h->mean_ndims != 3 && h->mean_ndims != 4)) {
      return "bad mean_file rank";
    }
    uint64_t count = 1;
    for (int32_t d = 0; d < h->mean_ndims; ++d) {
      if (!r.i32(&h->mean_shape[d]) || h->mean_shape[d] < 1) return "bad mean_file dimension";
      count *= (uint64_t)h->mean_shape[d];
      // Checked after each factor, so the product is stopped before it can grow far past the
      // image. Dimensions 3, 224, 224 give 3, 672, then 150528 values, which need 602112 bytes.
      if (count > r.left() / 4) return "mean values past the end";
    }
    h->mean_kind = CNN_MEAN_FILE;
    return read_mean_values(r, count, out);
  }
  return nullptr;
}

const char* read_header(Reader& r, cnn_model_parse_result* out) {
  cnn_model_header* h = &out->header;
  int32_t* layer_num = &out->layer_num;
  // The defaults must follow this. The zeros matter too: they stand for no mean and for inputs
  // without a shape.
  std::memset(out, 0, sizeof(*out));
  h->input_num = 1;
  h->scale = 1.0f;
  h->blob_data_type = CNN_DT_FLT32;
  uint32_t lead;
  if (!r.u32(&lead) || lead != 0) return "bad lead word";
  // Optional keys are tried once each in a fixed order; one that is unknown or out of place ends
  // in "layer_num missing".
  if (r.take_key("input_num:")) {
    if (!r.i32(&h->input_num) || h->input_num < 1 || h->input_num > CNN_MODEL_MAX_INPUTS) {
      return "bad input_num";
    }
  }
  if (r.take_key("input_shape:")) {
    if (const char* e = read_input_shapes(r, h)) return e;
  }
  if (r.take_key("scale:")) {
    if (!r.f32(&h->scale) || !std::isfinite(h->scale)) return "bad scale";
  }
  if (const char* e = read_mean(r, out)) return e;
  if (r.take_key("blob_data_type:")) {
    if (!r.i32(&h->blob_data_type) || h->blob_data_type < CNN_DT_INT8 ||
        h->blob_data_type > CNN_DT_FLT16) {
      return "bad blob_data_type";
    }
  }
  if (!r.take_key("layer_num:")) return "layer_num missing";
  if (!r.i32(layer_num) || *layer_num < 1 || *layer_num > CNN_MODEL_MAX_LAYERS) {
    return "bad layer_num";
  }
  return nullptr;
}

// Points at the stored bytes without decoding, so the result is readable text only when s is a
// plain image.
const char* at_image(const cnn_model_source& s, uint64_t off) {
  return (const char*)(s.bytes + off);
}

// The table entries point into s.bytes and own nothing, so the image must outlive them.
void fill_layer(const cnn_model_source& s, const Record& rec, const int32_t* refs,
                cnn_model_layer* l) {
  std::memset(l, 0, sizeof(*l));
  l->name = at_image(s, rec.name);
  l->type = at_image(s, rec.type);
  if (rec.has_hyper) {
    l->hyperparams = at_image(s, rec.hyper);
    l->hyperparams_size = rec.hyper_size;
  }
  if (rec.has_blobs && rec.blobs_size > 0) {
    l->paramblobs = s.bytes + rec.blobs;
    l->paramblobs_size = rec.blobs_size;
  }
  l->bottom_num = rec.bottom_num;
  l->top_num = rec.top_num;
  for (int32_t k = 0; k < rec.bottom_num; ++k) {
    l->bottom_refs[k] = refs[k];
    l->bottom_names[k] = at_image(s, rec.bottoms[k]);
  }
  for (int32_t t = 0; t < rec.top_num; ++t) l->top_names[t] = at_image(s, rec.tops[t]);
}

}  // namespace

// A null layers means check only, and capacity is then ignored. *what is null on success.
int32_t cnn_model_parse(const cnn_model_source& src, cnn_model_layer* layers, int32_t capacity,
                        cnn_model_parse_result* out, const char** what) {
  Reader r(src);
  *what = read_header(r, out);
  if (*what) return kModelErr;
  if (layers && capacity < out->layer_num) {
    *what = "layer table too small";
    return CNN_STATUS_BAD_ARG;
  }
  const uint64_t first = r.pos();
  // A ring of start offsets: record i sits in slot i % kRecent.
  uint64_t recent[kRecent];
  Record rec;
  int32_t refs[CNN_MODEL_MAX_BOTTOMS];
  for (int32_t i = 0; i < out->layer_num; ++i) {
    const uint64_t start = r.pos();
    *what = read_record(r, &rec, true);
    if (!*what) *what = resolve_bottoms(src, first, recent, i, rec, refs);
    // Must follow resolve_bottoms. At layer 64 this slot still holds layer 0, which that search
    // may need.
    recent[i % kRecent] = start;
    if (*what) return kModelErr;
    if (layers) fill_layer(src, rec, refs, &layers[i]);
  }
  // Bytes after the last layer are no error; the caller gets their offset.
  out->trailing = r.pos();
  return CNN_STATUS_OK;
}
