#pragma once
// CodeRecg_Process on sample images with the scripted engine standing in for
// the nets: detections from the truth quads, 1-D readings of the true class
// sequence (forward and backward in turn, so a 1-D read tests the steps after
// the nets), Data Matrix maps and region boxes withheld. Shared by the
// whole-set test and the read-rate benches.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testkit/code1d_reference_encoder.h"
#include "codereader/pipeline/code_recg.h"
#include "testkit/recg_rig.h"
#include "testkit/codegen_record.h"
#include "testkit/znann_script.h"

namespace recg_set {

constexpr int32_t kMax = 640, kAt = 64;  // created size, where a sample goes

using Owned = std::unique_ptr<uint8_t, void (*)(void*)>;

struct Symbol {
  std::string family, text;
  double cx, cy, module;
  bool backward;
};

// One instance on the scripted engine, reading one canvas at a time.
struct Pipeline : recg_test::Rig {
  Owned canvas{static_cast<uint8_t*>(aligned_alloc(128, (size_t)kMax * kMax)), free};
  int32_t width = 0, height = 0;
  std::vector<Symbol> truths;
  std::vector<std::vector<float>> rows;
  bool ready = false;

  Pipeline() {
    ready = make(kMax, kMax, 255) == 0;
    if (ready)
      znann::znann_script().answer = [this](const znann::ScriptCall& c) { return answer(c); };
  }

  double centre_x(int32_t i) const {
    const CodeRecgCandidate& c = inst->candidates[i];
    return (c.corner[0].x + c.corner[1].x + c.corner[2].x + c.corner[3].x) / 4.0;
  }
  double centre_y(int32_t i) const {
    const CodeRecgCandidate& c = inst->candidates[i];
    return (c.corner[0].y + c.corner[1].y + c.corner[2].y + c.corner[3].y) / 4.0;
  }
  int32_t truth_of(int32_t i) const {
    int32_t best = -1;
    double d = 1e18;
    for (size_t j = 0; j < truths.size(); ++j) {
      const double e = hypot(truths[j].cx - centre_x(i), truths[j].cy - centre_y(i));
      if (e < d) d = e, best = (int32_t)j;
    }
    return best;
  }
  // The candidate being read: the last one whose reading strip was cut.
  int32_t decoding() const {
    for (int32_t i = (int32_t)rows.size(); i-- > 0;)
      if (inst->candidates[i].kind == 0 && inst->candidates[i].work_width != 0) return i;
    return -1;
  }

  znann::ScriptAnswer reading(int32_t model) const {
    const uint32_t end = model == 5 ? 219 : 873;
    const int32_t i = decoding();
    const int32_t j = i < 0 ? -1 : truth_of(i);
    if (j < 0 || (model != 5 && model != 7)) return znann::znann_list({}, {}, end);
    const Symbol& s = truths[j];
    code1d_test::Classes c;
    if (model == 5 && s.family == "code128") {
      c = code1d_test::code128_values(s.text);
      if (s.backward) c = code1d_test::backward_code128(c);
    } else if (model == 7 && s.family == "code39") {
      c = code1d_test::code39_classes(s.text);
      if (s.backward) c = code1d_test::reversed_plus(c, 45);
    } else if (model == 7 && s.family == "ean13") {
      c = code1d_test::ean_classes(s.text);
      if (s.backward) c = code1d_test::backward_ean(c);
    }
    return znann::znann_list(c, std::vector<uint8_t>(c.size(), 100), end);
  }

  znann::ScriptAnswer answer(const znann::ScriptCall& c) const {
    if (c.model == 0) return znann::znann_rows(rows);
    // 1-D kind net: module size 2 px on a 192-pixel patch; 2-D as the tests.
    if (c.model == 1) return znann::znann_scores(101, 10, 0.9f, 11, 0.05f);
    if (c.model == 2) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
    if (c.model >= 5 && c.model <= 9) return reading(c.model);
    return znann::ScriptAnswer{};  // no region box, no module map
  }

  // The sample on the canvas; the detections of its symbols.
  bool place(const zrk_test::GrayImage& g, const std::vector<zrk_test::CodeTruth>& ts) {
    width = std::min(kMax, (g.width + 2 * kAt + 31) & ~31);
    height = std::min(kMax, (g.height + 2 * kAt + 31) & ~31);
    if (g.width + kAt > width || g.height + kAt > height) return false;
    memset(canvas.get(), g.pixels[0], (size_t)width * height);
    for (int r = 0; r < g.height; ++r)
      memcpy(canvas.get() + (size_t)(r + kAt) * width + kAt, &g.pixels[(size_t)r * g.width],
             (size_t)g.width);
    truths.clear();
    rows.clear();
    for (size_t j = 0; j < ts.size(); ++j) {
      const zrk_test::CodeTruth& t = ts[j];
      if (t.family == "none") continue;  // a background image: nothing to find
      const bool two_d = t.family == "qr" || t.family == "datamatrix";
      Symbol s{t.family, t.text, 0, 0, t.module_px, j % 2 == 1};
      std::vector<float> row;
      for (int k = 0; k < 4; ++k) {
        s.cx += (t.symbol.quad.x[k] + kAt) / 4;
        s.cy += (t.symbol.quad.y[k] + kAt) / 4;
        row.push_back((float)((t.symbol.quad.x[k] + kAt) / width));
        row.push_back((float)((t.symbol.quad.y[k] + kAt) / height));
      }
      row.insert(row.end(), {0.9f - 0.01f * (float)j, two_d ? 1.0f : 0.0f, 0.0f});
      rows.push_back(row);
      truths.push_back(s);
    }
    return true;
  }

  // True when every symbol of the image came back with its text.
  bool read() {
    if (process(canvas.get(), width, height, width) != 0) return false;
    if (truths.empty()) return output.count == 0;
    for (const Symbol& s : truths) {
      bool hit = false;
      for (int32_t r = 0; r < output.count && !hit; ++r)
        hit = results[r].text_length <= kRecgTextRoom &&
              std::string(results[r].text, (size_t)results[r].text_length) == s.text;
      if (!hit) return false;
    }
    return true;
  }
};


// The configuration words of a sample folder ("inverted/qr").
inline void configure(Pipeline& p, const std::string& folder) {
  const std::string family = folder.substr(folder.rfind('/') + 1);
  const std::string category = folder.substr(0, folder.rfind('/'));
  p.set(kRecgKeyType1d, 0x3F);
  p.set(kRecgKeyType2d, family == "qr"           ? kRecgQr
                        : family == "datamatrix" ? kRecgDm
                                                 : (uint32_t)kRecgMask2d);
  p.set(kRecgKeyCodePolarity, category == "inverted" ? 1 : 0);
  p.set(kRecgKeyMirrorMode, category == "mirrored" ? 2 : 0);
  p.set(kRecgKeyBarCodeNum, 10);
  p.set(kRecgKeyLocCodeNum, 10);
  // Small symbols take the main QR strategy: the fallback's fixed thin-run
  // merging swallows the one-module rings of 2-pixel modules.
  const bool small = category == "small_modules";
  p.set(kRecgKeyAppMode, small ? 1 : 0);
  p.set(kRecgKeyDistortionFlag, small ? 1 : 0);
}

}  // namespace recg_set
