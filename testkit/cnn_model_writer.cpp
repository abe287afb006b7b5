/*
 * Turns a CnnModel into container bytes. cnn_plain_model writes a zeroed lead, the optional
 * sections in a fixed order, then the layers and any trailing bytes; cnn_mark and cnn_package
 * transform that plain image into the two other stored forms. Counts set in the model or package
 * replace the real ones without a check, so header and content can disagree on purpose. The
 * builders at the end fill in common layers, which are linked only by matching bottom and top
 * names.
 */
#include "testkit/cnn_model_writer.h"

#include <string.h>

#include "code/src/libcnn/net/cnn_model_crypt.h"

namespace zrk_test {

namespace crypt = cnn_model_crypt;

namespace {

void append_u32(Bytes& b, uint32_t v) { append_i32(b, (int32_t)v); }

// The rank is not written here. The mean file has it put in front by cnn_plain_model, while
// parameter blobs carry none, so their reader must know from the layer whether 4 or 5 dims follow.
void append_blob_shape_and_data(Bytes& b, const CnnBlob& blob) {
  for (int32_t d : blob.dims) append_i32(b, d);
  for (float v : blob.data) append_f32(b, v);
}

// With no names the whole section is left out; a zero count is never written.
void append_names(Bytes& b, const std::string& key, const std::vector<std::string>& names) {
  if (names.empty()) return;
  append_text(b, key);
  append_i32(b, (int32_t)names.size());
  for (const std::string& n : names) append_cstring(b, n);
}

void append_layer(Bytes& b, const CnnLayer& l) {
  append_text(b, "layer:");
  append_cstring(b, l.name);
  append_cstring(b, l.type);
  if (l.hyper) {
    append_text(b, "hyperparams:");
    // The size includes the closing NUL, so a text of 3 characters is stored with size 4.
    append_i32(b, (int32_t)l.hyper->size() + 1);
    append_cstring(b, *l.hyper);
  }
  // raw_blobs wins over blobs when both are set. emit_blobs with neither gives a section that
  // holds just a zero blob count.
  if (l.raw_blobs || !l.blobs.empty() || l.emit_blobs) {
    const Bytes blobs = l.raw_blobs ? *l.raw_blobs : cnn_param_blob_bytes(l.blobs);
    append_text(b, "paramblobs:");
    append_i32(b, (int32_t)blobs.size());
    b.insert(b.end(), blobs.begin(), blobs.end());
  }
  append_names(b, "bottom:", l.bottoms);
  append_names(b, "top:", l.tops);
}

// An unset input_num counts as 1 in the package information, though the plain image then has no
// "input_num:" section at all.
int32_t input_count(const CnnModel& m) { return m.input_num ? *m.input_num : 1; }

int32_t layer_count(const CnnModel& m) {
  return m.layer_num ? *m.layer_num : (int32_t)m.layers.size();
}

}  // namespace

Bytes cnn_param_blob_bytes(const std::vector<CnnBlob>& blobs) {
  Bytes b;
  append_i32(b, (int32_t)blobs.size());
  for (const CnnBlob& blob : blobs) append_blob_shape_and_data(b, blob);
  return b;
}

Bytes cnn_plain_model(const CnnModel& m) {
  Bytes b(crypt::kLeadSize, 0);
  if (m.input_num) {
    append_text(b, "input_num:");
    append_i32(b, *m.input_num);
  }
  if (!m.input_shapes.empty()) {
    append_text(b, "input_shape:");
    for (const std::vector<int32_t>& s : m.input_shapes) {
      append_i32(b, (int32_t)s.size());
      for (int32_t d : s) append_i32(b, d);
    }
  }
  if (m.scale) {
    append_text(b, "scale:");
    append_f32(b, *m.scale);
  }
  if (m.mean_value) {
    append_text(b, "mean_value:");
    append_i32(b, (int32_t)m.mean_value->size());
    for (float v : *m.mean_value) append_f32(b, v);
  }
  if (m.mean_file) {
    append_text(b, "mean_file:");
    append_i32(b, (int32_t)m.mean_file->dims.size());
    append_blob_shape_and_data(b, *m.mean_file);
  }
  if (m.blob_data_type) {
    append_text(b, "blob_data_type:");
    append_i32(b, *m.blob_data_type);
  }
  append_text(b, "layer_num:");
  append_i32(b, layer_count(m));
  for (const CnnLayer& l : m.layers) append_layer(b, l);
  b.insert(b.end(), m.trailing.begin(), m.trailing.end());
  return b;
}

// The marker is written after the transform and replaces the first kMarkSize bytes, so what the
// plain image held there does not survive. An image shorter than the marker becomes marker bytes
// throughout.
Bytes cnn_mark(const Bytes& plain) {
  Bytes b(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) b[i] = crypt::mark_byte(plain[i]);
  for (size_t i = 0; i < crypt::kMarkSize && i < b.size(); ++i) b[i] = crypt::kMarkByte;
  return b;
}

Bytes cnn_package(const Bytes& plain, const CnnPackage& p, int32_t layer_num, int32_t input_num) {
  Bytes info;
  append_u32(info, p.info_size);
  append_u32(info, p.info_version);
  append_i32(info, p.layer_num ? *p.layer_num : layer_num);
  append_i32(info, p.input_num ? *p.input_num : input_num);
  // The name field has a fixed size: a shorter name is padded with zeros, a longer one is cut and
  // then has no closing NUL.
  Bytes name(crypt::kInfoSize - crypt::kInfoNameOffset, 0);
  memcpy(name.data(), p.name.data(), p.name.size() < name.size() ? p.name.size() : name.size());
  info.insert(info.end(), name.begin(), name.end());

  Bytes b;
  append_u32(b, p.header_version);
  append_u32(b, p.part0_size ? *p.part0_size : (uint32_t)info.size());
  append_u32(b, p.part1_size ? *p.part1_size : (uint32_t)plain.size());
  append_u32(b, crypt::kPackageTag);
  // The four words above take 16 bytes; the rest of the header is zero and, unlike the payload,
  // stays unmasked.
  b.resize(crypt::kPackageHeaderSize, 0);
  Bytes payload = info;
  payload.insert(payload.end(), plain.begin(), plain.end());
  // The mask index starts at 0 with the information block and runs on into the plain image, so the
  // model's first byte is masked with index info.size(), not 0.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= crypt::package_mask(i);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes cnn_marked_model(const CnnModel& m) { return cnn_mark(cnn_plain_model(m)); }

Bytes cnn_package_model(const CnnModel& m, const CnnPackage& p) {
  return cnn_package(cnn_plain_model(m), p, layer_count(m), input_count(m));
}

CnnLayer cnn_input_layer(const std::vector<std::string>& tops) {
  CnnLayer l;
  l.name = "input";
  l.type = "Input";
  l.tops = tops;
  return l;
}

CnnLayer cnn_dropout_layer(const std::string& name, const std::string& bottom,
                           const std::string& top) {
  CnnLayer l;
  l.name = name;
  l.type = "Dropout";
  l.hyper = "dropout_ratio:0.5";
  l.bottoms = {bottom};
  l.tops = {top};
  return l;
}

CnnLayer cnn_int8_identity_layer(const std::string& name, int32_t channels,
                                 const std::string& bottom, const std::string& top, int32_t fl_in,
                                 int32_t fl_out, bool int8_out) {
  // Row k has its single 1 at k * channels + k: for 3 channels, at 0, 4 and 8. The cast comes
  // first so that the product is formed in size_t.
  std::vector<float> eye((size_t)channels * channels, 0.0f);
  for (int32_t k = 0; k < channels; ++k) eye[(size_t)k * channels + k] = 1.0f;
  CnnLayer l;
  l.name = name;
  l.type = "ConvolutionQuantize";
  l.hyper = "fl_layer_in:" + std::to_string(fl_in) + ",fl_layer_out:" + std::to_string(fl_out) +
            ",fl_params:0,quanti_out:" + (int8_out ? "1" : "0") +
            ",bias_term:0,num_output:" + std::to_string(channels) + ",kernel_size:1";
  l.blobs = {{{channels, channels, 1, 1}, eye}};
  l.bottoms = {bottom};
  l.tops = {top};
  return l;
}

// Code 12 at length 3 reads back as 12 / 8 = 1.5.
CnnLayer cnn_int8_readout_layer(int32_t channels, const std::string& bottom,
                                const std::string& top) {
  return cnn_int8_identity_layer("unpack", channels, bottom, top, 3, 0, false);
}

CnnLayer cnn_chain_layer(const std::string& name, const std::string& type,
                         const std::string& bottom, const std::string& hyper) {
  CnnLayer l;
  l.name = name;
  l.type = type;
  // hyper stays unset for an empty text, since a set but empty one would still write a section of
  // size 1.
  if (!hyper.empty()) l.hyper = hyper;
  l.bottoms = {bottom};
  l.tops = {name};
  return l;
}

CnnModel cnn_input_dropout_model(int32_t n, int32_t c, int32_t h, int32_t w) {
  CnnModel m;
  m.input_num = 1;
  m.input_shapes = {{n, c, h, w}};
  m.layers = {cnn_input_layer({"data"}), cnn_dropout_layer("drop", "data", "out")};
  return m;
}

}  // namespace zrk_test
