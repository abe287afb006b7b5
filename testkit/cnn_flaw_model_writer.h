#pragma once
// Writer of flaw model buffers: a first-engine model (testkit/cnn_model_writer)
// followed by its flaw description (docs/formats.md, "Flaw model
// description"). Keys are written in the order given, values as given, so
// that tests can build odd and bad descriptions; the stored bank, when set,
// is placed right before the "ps:" key with its distance word.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

struct FlawKey {
  std::string key;  // ":cln:", "ps:", ...
  Bytes value;
};

FlawKey flaw_int(const std::string& key, int32_t value);        // decimal text
FlawKey flaw_real(const std::string& key, const std::string& text);  // "1.8", padded to 4
FlawKey flaw_bytes(const std::string& key, const Bytes& value);
// ":class_name:" with the "label:name/..." text and the zero that ends it.
FlawKey flaw_class_names(const std::string& text);

struct FlawModel {
  CnnModel net;
  std::vector<FlawKey> keys;  // in buffer order
  std::vector<float> bank;    // stored bank, when not empty (needs a "ps:" key)
  int32_t bank_gap = 0;       // bytes between the bank and its distance word
  bool marked = false;        // the whole buffer in the marked form
};

Bytes flaw_model_bytes(const FlawModel& m);

// Descriptions that read well: "ps:" first, then the kind's keys.
// Segmentation kinds 0 to 2 and the map kind 4 on the given net.
FlawModel flaw_plain_model(const CnnModel& net, int32_t tm, int32_t ps, int32_t ch,
                           int32_t cln = 2);
// Kind 3 with reference images (gtype 0) or a stored bank (gtype 1).
struct FlawFeature {
  int32_t gtype = 0, gn = 1, gh = 32, gw = 32, ch = 1, ds = 8, fc = 4, cln = 2;
  std::string version = "1.7";
  std::string scale = "0.5";
  int32_t padszie = 0;
  uint32_t seed = 1;
};
FlawModel flaw_feature_model(const CnnModel& net, const FlawFeature& f);
// The stored bank's float count of a gtype 1 description (grid by halving).
int64_t flaw_bank_floats(const FlawFeature& f);

}  // namespace zrk_test
