/*
 * Builds model files in memory as byte vectors. Setters store each header value as a tagged entry
 * already in byte form, while layers are kept as specs until output. build() asks key() for the 8
 * key bytes and payload() for the header followed by the layer section, puts the 8-byte head in
 * front and XORs the whole with the key. The output methods are const and work from the stored
 * state, so one writer can be built, changed and built again. Values and counts are written as
 * given, without validation, which lets tests produce malformed files.
 */
#include "testkit/zrkcnn_model_writer.h"

#include <string.h>

#include <algorithm>

#include "zrkcnn/core/model_scramble.h"

namespace zrk_test {

// Copies the value's memory image, so the file gets the host's byte order: little-endian on x86
// and on usual ARM systems. The u64 and f32 versions do the same.
void append_i32(Bytes& b, int32_t v) {
  uint8_t t[4];
  memcpy(t, &v, 4);
  b.insert(b.end(), t, t + 4);
}

void append_u64(Bytes& b, uint64_t v) {
  uint8_t t[8];
  memcpy(t, &v, 8);
  b.insert(b.end(), t, t + 8);
}

void append_f32(Bytes& b, float v) {
  uint8_t t[4];
  memcpy(t, &v, 4);
  b.insert(b.end(), t, t + 4);
}

void append_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

void append_cstring(Bytes& b, const std::string& s) {
  append_text(b, s);
  b.push_back(0);
}

// The layout is a blob count, then n, c, h, w and the floats of each blob. No float count is
// written, so a reader has only the four dims to go by. One blob of 1 x 1 x 1 x 2 with two floats
// takes 4 + 16 + 8 = 28 bytes.
Bytes param_blob_bytes(const std::vector<ParamBlob>& blobs) {
  Bytes b;
  append_i32(b, (int32_t)blobs.size());
  for (const ParamBlob& p : blobs) {
    append_i32(b, p.n);
    append_i32(b, p.c);
    append_i32(b, p.h);
    append_i32(b, p.w);
    for (float f : p.data) append_f32(b, f);
  }
  return b;
}

void scramble_with_key(Bytes& file, const std::array<uint8_t, 8>& key) {
  // The key index counts from the start of the file, so the buffer must begin with the 8 head
  // bytes; a buffer starting elsewhere would keep in phase only at a multiple of 8.
  for (size_t i = 0; i < file.size(); ++i) file[i] ^= key[i & 7] ^ (uint8_t)ZRKCNN_SCRAMBLE_FIXED;
}

LayerSpec input_layer(const std::string& top) {
  LayerSpec l;
  l.name = "input";
  l.type = "Input";
  l.tops = {top};
  return l;
}

// ---- ModelWriter ------------------------------------------------------------

namespace {
// Sort ranks for header entries; only their relative order matters, the numbers are not written.
// kRaw must stay last so that raw entries follow the keyed ones.
enum Order {
  kHeadLength = 1,
  kPlatType,
  kVersion,
  kSubtype,
  kScale,
  kMean,
  kInputWidth,
  kInputHeight,
  kBlobDataType,
  kClassNumber,
  kLabelMap,
  kResizeMode,
  kResizeValue,
  kBlobNum,
  kBlobShape,
  kModelFlag,
  kRaw,
};

Bytes i32_bytes(int32_t v) {
  Bytes b;
  append_i32(b, v);
  return b;
}
}  // namespace

// Replacing a key erases the old entry and appends the new one, so in call order the key moves to
// where it was set last. An empty key skips the erasing, since raw entries all share it.
ModelWriter& ModelWriter::set(int order, const std::string& key, Bytes value) {
  if (!key.empty()) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.key == key; }),
                   entries_.end());
  }
  entries_.push_back(Entry{order, key, std::move(value)});
  return *this;
}

ModelWriter& ModelWriter::version_digit(char d) {
  digit_ = d;
  return *this;
}
ModelWriter& ModelWriter::magic(const std::string& m) {
  magic_ = m;
  return *this;
}
ModelWriter& ModelWriter::key_tail(std::array<uint8_t, 4> t) {
  tail_ = t;
  return *this;
}
ModelWriter& ModelWriter::scramble(bool on) {
  scramble_ = on;
  return *this;
}
ModelWriter& ModelWriter::in_call_order(bool on) {
  call_order_ = on;
  return *this;
}

ModelWriter& ModelWriter::head_length(int32_t v) {
  // An explicit value turns the automatic length off; whichever of the two setters is called last
  // wins.
  auto_head_len_ = false;
  return set(kHeadLength, "head_length:", i32_bytes(v));
}
// Stores a zero as placeholder to claim the key's place; header_with() substitutes the real length
// at output, when all the entries are known.
ModelWriter& ModelWriter::auto_head_length() {
  set(kHeadLength, "head_length:", i32_bytes(0));
  auto_head_len_ = true;
  return *this;
}
ModelWriter& ModelWriter::plat_type(int32_t v) { return set(kPlatType, "plat_type:", i32_bytes(v)); }
ModelWriter& ModelWriter::version(int32_t a, int32_t b, int32_t c) {
  Bytes v;
  append_i32(v, a);
  append_i32(v, b);
  append_i32(v, c);
  return set(kVersion, "version:", v);
}
ModelWriter& ModelWriter::subtype(int32_t v) { return set(kSubtype, "subtype:", i32_bytes(v)); }
ModelWriter& ModelWriter::scale(float f) {
  Bytes v;
  append_f32(v, f);
  return set(kScale, "scale:", v);
}
// Shares its rank with mean_file() but not its key, so setting both writes both, in call order.
ModelWriter& ModelWriter::mean_value(const std::vector<float>& m) {
  Bytes v;
  append_i32(v, (int32_t)m.size());
  for (float f : m) append_f32(v, f);
  return set(kMean, "mean_value:", v);
}
ModelWriter& ModelWriter::mean_file(int32_t c, int32_t h, int32_t w, const std::vector<float>& m,
                                    std::optional<int32_t> byte_length) {
  Bytes v;
  // The product is formed in 64 bits before narrowing, so the int32 factors don't overflow on the
  // way. Dims 3 x 2 x 2 give 48.
  append_i32(v, byte_length ? *byte_length : (int32_t)((int64_t)c * h * w * 4));
  append_i32(v, c);
  append_i32(v, h);
  append_i32(v, w);
  for (float f : m) append_f32(v, f);
  return set(kMean, "mean_file:", v);
}
ModelWriter& ModelWriter::input_width(int32_t v) {
  return set(kInputWidth, "input_width:", i32_bytes(v));
}
ModelWriter& ModelWriter::input_height(int32_t v) {
  return set(kInputHeight, "input_height:", i32_bytes(v));
}
ModelWriter& ModelWriter::blob_data_type(int32_t v) {
  return set(kBlobDataType, "blob_data_type:", i32_bytes(v));
}
ModelWriter& ModelWriter::class_number(int32_t v) {
  return set(kClassNumber, "class_number:", i32_bytes(v));
}
ModelWriter& ModelWriter::label_map(const std::vector<std::pair<std::string, int32_t>>& entries) {
  std::string text;
  for (const auto& e : entries) text += e.first + ":" + std::to_string(e.second) + "\r\n";
  return label_map_raw(text);
}
ModelWriter& ModelWriter::label_map_raw(const std::string& text,
                                        std::optional<uint64_t> length_override,
                                        const std::string& tail) {
  Bytes v;
  // The length covers the text alone, not the tail. The single entry a:0 gives 5 text bytes with
  // its line end, so the value takes 8 + 5 + 2 = 15 bytes by default.
  append_u64(v, length_override ? *length_override : (uint64_t)text.size());
  append_text(v, text);
  append_text(v, tail);
  return set(kLabelMap, "label_map:", v);
}
ModelWriter& ModelWriter::resize_mode(int32_t v) {
  return set(kResizeMode, "resize_mode:", i32_bytes(v));
}
ModelWriter& ModelWriter::resize_value(int32_t v) {
  return set(kResizeValue, "resize_value:", i32_bytes(v));
}
ModelWriter& ModelWriter::blob_num(int32_t v) { return set(kBlobNum, "blob_num:", i32_bytes(v)); }
// Writes no shape count; blob_num() has to be set separately and is not checked against this list.
ModelWriter& ModelWriter::blob_shape(const std::vector<Shape4>& shapes) {
  Bytes v;
  for (const Shape4& s : shapes) {
    append_i32(v, s.n);
    append_i32(v, s.c);
    append_i32(v, s.h);
    append_i32(v, s.w);
  }
  return set(kBlobShape, "blob_shape:", v);
}
ModelWriter& ModelWriter::model_flag(const Bytes& bytes, std::optional<int32_t> length_override) {
  Bytes v;
  append_i32(v, length_override ? *length_override : (int32_t)bytes.size());
  v.insert(v.end(), bytes.begin(), bytes.end());
  return set(kModelFlag, "model_flag:", v);
}
ModelWriter& ModelWriter::raw_header(const Bytes& bytes) {
  // Bypasses set(), so repeated calls add up instead of replacing each other.
  entries_.push_back(Entry{kRaw, std::string(), bytes});
  return *this;
}

ModelWriter& ModelWriter::layer(const LayerSpec& l) {
  layers_.push_back(l);
  return *this;
}
ModelWriter& ModelWriter::layer_count(int32_t n) {
  layer_count_ = n;
  return *this;
}
ModelWriter& ModelWriter::raw_layers(const Bytes& bytes) {
  raw_layers_ = bytes;
  return *this;
}
ModelWriter& ModelWriter::no_layer_section() {
  no_layers_ = true;
  return *this;
}

Bytes ModelWriter::header_with(int32_t head_len_value, bool fix_head_len) const {
  std::vector<Entry> es = entries_;
  if (!call_order_) {
    // Sorts a copy, leaving the stored call order intact. The sort must be stable to keep raw
    // entries, which have equal ranks, in the order they were added.
    std::stable_sort(es.begin(), es.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
  }
  Bytes out;
  for (const Entry& e : es) {
    append_text(out, e.key);
    if (fix_head_len && e.key == "head_length:")
      append_i32(out, head_len_value);
    else
      out.insert(out.end(), e.value.begin(), e.value.end());
  }
  return out;
}

Bytes ModelWriter::header_bytes() const {
  if (!auto_head_len_) return header_with(0, false);
  // The length field is always 4 bytes, so this pass with a zero in it already has the final size.
  // With only subtype set besides, that is 16 + 12 = 28 bytes. Raw entries count too; the 8-byte
  // head and the layers don't.
  const size_t n = header_with(0, true).size();
  return header_with((int32_t)n, true);
}

Bytes ModelWriter::layer_bytes() const {
  // Precedence: no_layer_section() beats raw_layers(), which beats the layers added one by one.
  // Without a section not even the count is written.
  if (no_layers_) return Bytes();
  if (raw_layers_) return *raw_layers_;
  Bytes b;
  append_i32(b, layer_count_ ? *layer_count_ : (int32_t)layers_.size());
  for (const LayerSpec& l : layers_) {
    append_text(b, "layer:");
    append_cstring(b, l.name);
    append_cstring(b, l.type);
    if (l.hyper) {
      append_text(b, "hyperparams:");
      // The length includes the terminating NUL: "mode:0" is written with 7. An empty string
      // therefore still yields a section, of length 1, while an unset one yields none.
      append_i32(b, (int32_t)l.hyper->size() + 1);
      append_cstring(b, *l.hyper);
    }
    if (!l.blobs.empty() || l.emit_blobs) {
      const Bytes pb = param_blob_bytes(l.blobs);
      append_text(b, "paramblobs:");
      // Byte length of the block including its own count, so emit_blobs with no blob gives 4
      // followed by a count of 0.
      append_i32(b, (int32_t)pb.size());
      b.insert(b.end(), pb.begin(), pb.end());
    }
    if (!l.bottoms.empty()) {
      append_text(b, "bottom:");
      append_i32(b, (int32_t)l.bottoms.size());
      for (const std::string& s : l.bottoms) append_cstring(b, s);
    }
    if (!l.tops.empty()) {
      append_text(b, "top:");
      append_i32(b, (int32_t)l.tops.size());
      for (const std::string& s : l.tops) append_cstring(b, s);
    }
  }
  return b;
}

Bytes ModelWriter::payload() const {
  Bytes p = header_bytes();
  const Bytes l = layer_bytes();
  p.insert(p.end(), l.begin(), l.end());
  return p;
}

std::array<uint8_t, 8> ModelWriter::key() const {
  const std::string m = magic_.empty() ? std::string(ZRKCNN_SCRAMBLE_MAGIC) : magic_;
  std::array<uint8_t, 8> k{};
  // A magic shorter than 3 bytes is padded with zeros and a longer one is cut. The version digit
  // and the four tail bytes fill the rest of the key.
  for (int i = 0; i < 3; ++i) k[i] = i < (int)m.size() ? (uint8_t)m[i] : 0;
  k[3] = (uint8_t)digit_;
  for (int i = 0; i < 4; ++i) k[4 + i] = tail_[i];
  return k;
}

Bytes ModelWriter::build() const {
  const std::array<uint8_t, 8> k = key();
  Bytes file(8);
  for (int i = 0; i < 8; ++i) file[i] = zrkcnn_scramble_head_byte(k[i]);
  // Head in scrambled form; the payload is scrambled below together with it,
  // so first unscramble the head to its plain image.
  for (int i = 0; i < 8; ++i) file[i] ^= k[i] ^ (uint8_t)ZRKCNN_SCRAMBLE_FIXED;
  const Bytes p = payload();
  file.insert(file.end(), p.begin(), p.end());
  // For the first 8 bytes this repeats the XOR above and cancels it, restoring the scrambled head.
  // The payload starts at offset 8, so its first byte meets key byte 0.
  if (scramble_) scramble_with_key(file, k);
  return file;
}

}  // namespace zrk_test
