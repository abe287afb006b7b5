#include "testkit/cnn_flaw_model_writer.h"

#include <math.h>
#include <string.h>

namespace zrk_test {

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

FlawKey flaw_int(const std::string& key, int32_t value) {
  return {key, text_bytes(std::to_string(value))};
}

FlawKey flaw_real(const std::string& key, const std::string& text) {
  std::string t = text;
  t.resize(4, ' ');
  return {key, text_bytes(t)};
}

FlawKey flaw_bytes(const std::string& key, const Bytes& value) { return {key, value}; }

FlawKey flaw_class_names(const std::string& text) {
  Bytes value(text.begin(), text.end());
  value.push_back(0);
  return {":class_name:", value};
}

Bytes flaw_model_bytes(const FlawModel& m) {
  Bytes desc;
  for (const FlawKey& k : m.keys) {
    if (k.key == "ps:" && !m.bank.empty()) {
      for (float f : m.bank) append_f32(desc, f);
      desc.insert(desc.end(), (size_t)m.bank_gap, 0);
      append_i32(desc, m.bank_gap + 4);
    }
    append_text(desc, k.key);
    desc.insert(desc.end(), k.value.begin(), k.value.end());
  }
  CnnModel net = m.net;
  net.trailing.insert(net.trailing.end(), desc.begin(), desc.end());
  const Bytes plain = cnn_plain_model(net);
  return m.marked ? cnn_mark(plain) : plain;
}

FlawModel flaw_plain_model(const CnnModel& net, int32_t tm, int32_t ps, int32_t ch,
                           int32_t cln) {
  FlawModel m;
  m.net = net;
  m.keys = {flaw_int("ps:", ps), flaw_int("tm:", tm), flaw_int("ch:", ch),
            flaw_int(":cln:", cln)};
  return m;
}

int64_t flaw_bank_floats(const FlawFeature& f) {
  double h = f.gh, w = f.gw;
  for (int32_t s = f.ds; s > 1; s /= 2) {
    h = floor((h - 1) / 2) + 1;
    w = floor((w - 1) / 2) + 1;
  }
  return (int64_t)h * (int64_t)w * f.fc * f.cln * f.gn;
}

FlawModel flaw_feature_model(const CnnModel& net, const FlawFeature& f) {
  FlawModel m;
  m.net = net;
  m.keys = {flaw_int("ps:", 0),          flaw_int("tm:", 3),          flaw_int("ch:", f.ch),
            flaw_int(":cln:", f.cln),    flaw_int(":gtype:", f.gtype), flaw_int(":gn:", f.gn),
            flaw_int(":gh:", f.gh),      flaw_int(":gw:", f.gw),       flaw_int(":ds:", f.ds),
            flaw_int(":fc:", f.fc),      flaw_real(":version:", f.version),
            flaw_real(":scale:", f.scale)};
  if (f.padszie) m.keys.push_back(flaw_int(":padszie:", f.padszie));
  uint32_t x = f.seed * 2654435761u + 1;
  if (f.gtype == 0) {
    // Bytes below ':' and letters keep the images from reading as keys.
    Bytes img((size_t)f.gn * f.gh * f.gw * f.ch);
    for (uint8_t& b : img) {
      x = x * 1103515245u + 12345u;
      b = (uint8_t)((x >> 16) % 48);
    }
    m.keys.push_back(flaw_bytes(":gd_im:", img));
  } else {
    m.bank.resize((size_t)flaw_bank_floats(f));
    for (size_t i = 0; i < m.bank.size(); ++i) m.bank[i] = (float)(i % 17) * 0.25f - 1.0f;
  }
  return m;
}

}  // namespace zrk_test
