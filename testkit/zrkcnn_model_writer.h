#pragma once
// Writer of second-engine model files (bytes only; no engine link). The
// format is described in docs/formats.md. Header keys are emitted in the
// reader's order unless in_call_order() is set; every setter replaces an
// earlier value of the same key.
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zrk_test {

using Bytes = std::vector<uint8_t>;

struct ParamBlob {
  int32_t n = 1, c = 1, h = 1, w = 1;
  std::vector<float> data;  // written as given, even when it does not match the shape
};

struct LayerSpec {
  std::string name;
  std::string type;
  std::optional<std::string> hyper;  // "hyperparams:", written NUL-terminated
  std::vector<ParamBlob> blobs;      // "paramblobs:" when not empty (or emit_blobs)
  bool emit_blobs = false;           // write "paramblobs:" even with no blob
  std::vector<std::string> bottoms;  // "bottom:" when not empty
  std::vector<std::string> tops;     // "top:" when not empty
};

struct Shape4 {
  int32_t n, c, h, w;
};

class ModelWriter {
 public:
  // Scramble head and form.
  ModelWriter& version_digit(char d);         // '1'..'9' (anything else for negative tests)
  ModelWriter& magic(const std::string& m);   // 3 bytes; the engine's magic by default
  ModelWriter& key_tail(std::array<uint8_t, 4> t);
  ModelWriter& scramble(bool on);             // off: the file as the engine sees it unscrambled

  // Header keys (table order).
  ModelWriter& head_length(int32_t v);        // explicit value
  ModelWriter& auto_head_length();            // the real header length (bytes from 8)
  ModelWriter& plat_type(int32_t v);
  ModelWriter& version(int32_t a, int32_t b, int32_t c);
  ModelWriter& subtype(int32_t v);
  ModelWriter& scale(float v);
  ModelWriter& mean_value(const std::vector<float>& v);
  // byte_length defaults to c*h*w*4.
  ModelWriter& mean_file(int32_t c, int32_t h, int32_t w, const std::vector<float>& v,
                         std::optional<int32_t> byte_length = {});
  ModelWriter& input_width(int32_t v);
  ModelWriter& input_height(int32_t v);
  ModelWriter& blob_data_type(int32_t v);
  ModelWriter& class_number(int32_t v);
  // Entries written as name ':' index "\r\n".
  ModelWriter& label_map(const std::vector<std::pair<std::string, int32_t>>& entries);
  // Raw label text; length_override replaces the u64 length; tail is the two
  // bytes after the text.
  ModelWriter& label_map_raw(const std::string& text, std::optional<uint64_t> length_override = {},
                             const std::string& tail = std::string(2, '\0'));
  ModelWriter& resize_mode(int32_t v);
  ModelWriter& resize_value(int32_t v);
  ModelWriter& blob_num(int32_t v);
  ModelWriter& blob_shape(const std::vector<Shape4>& shapes);
  ModelWriter& model_flag(const Bytes& bytes, std::optional<int32_t> length_override = {});
  // Any bytes as a header entry (placed after the keys in table order, or where
  // called in call order).
  ModelWriter& raw_header(const Bytes& bytes);
  ModelWriter& in_call_order(bool on = true);

  // Layer section.
  ModelWriter& layer(const LayerSpec& l);
  ModelWriter& layer_count(int32_t n);        // written instead of the real count
  ModelWriter& raw_layers(const Bytes& bytes);  // the whole layer section verbatim
  ModelWriter& no_layer_section();            // header only

  Bytes header_bytes() const;  // unscrambled header keys (the file from byte 8)
  Bytes layer_bytes() const;   // unscrambled layer section
  Bytes payload() const;       // header then layers
  Bytes build() const;         // the complete file
  std::array<uint8_t, 8> key() const;

 private:
  struct Entry {
    int order;
    std::string key;  // empty for raw entries
    Bytes value;
  };
  ModelWriter& set(int order, const std::string& key, Bytes value);
  Bytes header_with(int32_t head_len_value, bool fix_head_len) const;

  char digit_ = '1';
  std::string magic_;
  std::array<uint8_t, 4> tail_ = {0x12, 0x9A, 0x5E, 0xD3};
  bool scramble_ = true;
  bool call_order_ = false;
  bool auto_head_len_ = false;
  std::vector<Entry> entries_;
  std::vector<LayerSpec> layers_;
  std::optional<int32_t> layer_count_;
  std::optional<Bytes> raw_layers_;
  bool no_layers_ = false;
};

// Helpers for byte images.
void append_i32(Bytes& b, int32_t v);
void append_u64(Bytes& b, uint64_t v);
void append_f32(Bytes& b, float v);
void append_text(Bytes& b, const std::string& s);      // without NUL
void append_cstring(Bytes& b, const std::string& s);   // with NUL
Bytes param_blob_bytes(const std::vector<ParamBlob>& blobs);

// Scrambles (or unscrambles: the step is its own inverse) a whole file in place
// with the key that its first 8 scrambled bytes give.
void scramble_with_key(Bytes& file, const std::array<uint8_t, 8>& key);

// A minimal valid net: one Input layer with top "data" (for header tests).
LayerSpec input_layer(const std::string& top = "data");

}  // namespace zrk_test
