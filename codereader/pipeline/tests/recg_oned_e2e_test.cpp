// Whole calls on the 1-D folders of the sample set, testing the steps after
// the nets: the detection script places the truth quads, the kind net gives
// the true module size and the reading nets answer with the true class
// sequence, read from either end. The pixels do not decide these reads; the
// nets' own reading is not measured here.
#include <math.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testkit/code1d_reference_encoder.h"
#include "codereader/pipeline/recg_decode.h"
#include "testkit/recg_rig.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

using code1d_test::Classes;
using recg_test::Image;
using recg_test::Rig;

constexpr int32_t kW = 512, kH = 448, kAt = 64;  // canvas and where the sample goes

struct Truth {
  std::string family, text;
  double cx, cy, module;
  bool backward;
};

double quad_cx(const CodeRecgCandidate& c) {
  return (c.corner[0].x + c.corner[1].x + c.corner[2].x + c.corner[3].x) / 4.0;
}
double quad_cy(const CodeRecgCandidate& c) {
  return (c.corner[0].y + c.corner[1].y + c.corner[2].y + c.corner[3].y) / 4.0;
}

int32_t side(Code2dPoint a, Code2dPoint b) {
  return (int32_t)hypot((double)b.x - a.x, (double)b.y - a.y);
}

// Forward classes of a truth, or the reading from its far end.
Classes classes_of(const Truth& t) {
  if (t.family == "code128") {
    const Classes f = code1d_test::code128_values(t.text);
    return t.backward ? code1d_test::backward_code128(f) : f;
  }
  if (t.family == "code39") {
    const Classes f = code1d_test::code39_classes(t.text);
    return t.backward ? code1d_test::reversed_plus(f, 45) : f;
  }
  const Classes f = code1d_test::ean_classes(t.text);
  return t.backward ? code1d_test::backward_ean(f) : f;
}

// A column output of one column, the end class.
znann::ScriptAnswer end_column(uint32_t end, int32_t classes) {
  znann::ScriptAnswer a;
  a.width = classes;
  a.blobs.assign(1, std::vector<float>((size_t)classes, 0.001f));
  a.blobs[0][end] = 1.0f;
  return a;
}

int32_t kind_of(const std::string& family) {
  return family == "code128" ? 128 : (family == "code39" ? 39 : 13);
}

// One image on the canvas with its scripted engine.
struct OneDRig : Rig {
  Image im{kW, kH, kW, 230};
  std::vector<Truth> truths;
  std::vector<int32_t> read_in_pass;  // pass in which each truth was answered (0: not yet)
  int32_t pass = 0;
  int32_t rows = 0;
  uint8_t confidence = 100;
  bool bad_check = false;   // Code 128 net 1 reads a wrong check character
  bool columns_128 = true;  // Code 128 net 2 answers with the true classes
  bool ready = false;

  explicit OneDRig(uint32_t type_1d = 0x3F) {
    ready = make(kW, kH, 255) == 0 && set(kRecgKeyType1d, type_1d) == 0 &&
            set(kRecgKeyType2d, kRecgQr) == 0 && set(kRecgKeyBarCodeNum, 10) == 0;
  }

  // The truth nearest to candidate i.
  int32_t truth_of(int32_t i) const {
    const CodeRecgCandidate& c = inst->candidates[i];
    int32_t best = -1;
    double d = 1e18;
    for (size_t j = 0; j < truths.size(); ++j) {
      const double e = hypot(truths[j].cx - quad_cx(c), truths[j].cy - quad_cy(c));
      if (e < d) {
        d = e;
        best = (int32_t)j;
      }
    }
    return best;
  }
  // The candidate whose patch the kind net sees: the first one not yet
  // prepared whose symbol was not read in an earlier pass.
  int32_t patched() const {
    for (int32_t i = 0; i < rows; ++i) {
      const CodeRecgCandidate& c = inst->candidates[i];
      if (c.kind != 0 || c.work_width != 0) continue;
      const int32_t j = truth_of(i);
      if (j >= 0 && read_in_pass[j] != 0 && read_in_pass[j] < pass) continue;
      return i;
    }
    return -1;
  }
  // The candidate being read: the last one prepared.
  int32_t decoding() const {
    for (int32_t i = rows; i-- > 0;)
      if (inst->candidates[i].work_width != 0) return i;
    return -1;
  }

  znann::ScriptAnswer kind_answer() const {
    const int32_t i = patched();
    if (i < 0) return znann::znann_scores(101, 10, 0.9f, 11, 0.05f);
    const Code2dPoint* p = inst->candidates[i].corner;
    const int32_t a = side(p[2], p[3]) + side(p[0], p[1]), b = side(p[0], p[3]) + side(p[1], p[2]);
    const int32_t len = std::min(std::max(std::max(a / 4, b / 4), 48), 192) & ~1;
    const double scale = len / 96.0;
    const int32_t cls = std::min(std::max((int32_t)lround(truths[truth_of(i)].module * 10 / scale), 1), 100);
    return znann::znann_scores(101, cls, 0.9f, cls + 1, 0.05f);
  }

  znann::ScriptAnswer reading_answer(int32_t model) {
    const int32_t i = decoding();
    const int32_t j = i < 0 ? -1 : truth_of(i);
    const bool list = model == 5 || model == 7;
    const uint32_t end = model == 5 ? 219 : 873;
    const bool mine = j >= 0 && (model == 5 ? truths[j].family == "code128"
                                            : (model == 7 && truths[j].family != "code128"));
    if (model == 6 && j >= 0 && truths[j].family == "code128" && columns_128) {
      // One column per symbol, blanks between them so that repeats stay apart.
      const Classes c = classes_of(truths[j]);
      znann::ScriptAnswer a;
      a.width = 220;
      a.blobs.assign(1, std::vector<float>(c.size() * 2 * 220, 0.001f));
      for (size_t k = 0; k < c.size(); ++k) {
        a.blobs[0][(2 * k) * 220 + c[k]] = 1.0f;
        a.blobs[0][(2 * k + 1) * 220 + 219] = 1.0f;
      }
      return a;
    }
    if (!mine) return list ? znann::znann_list({}, {}, end) : end_column(model == 6 ? 219 : 873, model == 6 ? 220 : 874);
    if (read_in_pass[j] == 0) read_in_pass[j] = pass;
    Classes c = classes_of(truths[j]);
    if (model == 5 && bad_check) {
      const size_t at = truths[j].backward ? 1 : c.size() - 2;
      c[at] = truths[j].backward ? 108 + (c[at] - 108 + 1) % 103 : (c[at] + 1) % 103;
    }
    return znann::znann_list(c, std::vector<uint8_t>(c.size(), confidence), end);
  }

  bool load(const zrk_test::CodeSample& s, int32_t index) {
    zrk_test::GrayImage png;
    if (!zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + s.file, &png)) return false;
    if (png.width + kAt > kW || png.height + kAt > kH) return false;
    memset(im.px.get(), png.pixels[0], (size_t)kW * kH);  // the sample's own ground
    for (int r = 0; r < png.height; ++r)
      memcpy(im.px.get() + (size_t)(r + kAt) * kW + kAt, &png.pixels[(size_t)r * png.width],
             (size_t)png.width);
    truths.clear();
    std::vector<std::vector<float>> det;
    for (size_t j = 0; j < s.truths.size(); ++j) {
      const zrk_test::CodeTruth& t = s.truths[j];
      Truth u{t.family, t.text, 0, 0, t.module_px, (index + j) % 2 == 1};
      std::vector<float> row;
      for (int k = 0; k < 4; ++k) {
        u.cx += (t.symbol.quad.x[k] + kAt) / 4;
        u.cy += (t.symbol.quad.y[k] + kAt) / 4;
        row.push_back((float)((t.symbol.quad.x[k] + kAt) / kW));
        row.push_back((float)((t.symbol.quad.y[k] + kAt) / kH));
      }
      row.insert(row.end(), {0.9f - 0.01f * (float)j, 0.0f, 0.0f});
      det.push_back(row);
      truths.push_back(u);
    }
    read_in_pass.assign(truths.size(), 0);
    rows = (int32_t)det.size();
    pass = 0;
    znann::znann_script().answer = [this, det](const znann::ScriptCall& c) {
      if (c.model == 0) {
        ++pass;
        return znann::znann_rows(det);
      }
      if (c.model == 1) return kind_answer();
      if (c.model >= 5 && c.model <= 9) return reading_answer(c.model);
      return znann::ScriptAnswer{};
    };
    return true;
  }
  int32_t run() { return process(im.px.get(), kW, kH, kW); }
};

struct Tally {
  int reads = 0, misreads = 0, extra = 0, symbols = 0;
};

// Reads every image of a folder; each truth counts once when exactly one
// result carries its text and kind near its quad.
Tally read_folder(const std::string& folder, OneDRig* rig) {
  Tally t;
  const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths(folder));
  int32_t index = 0;
  for (const zrk_test::CodeSample& s : samples) {
    EXPECT_TRUE(rig->load(s, index++)) << s.file;
    EXPECT_EQ(rig->run(), 0) << s.file;
    t.symbols += (int)s.truths.size();
    std::vector<int> hits(rig->truths.size(), 0);
    for (int32_t r = 0; r < rig->output.count; ++r) {
      const CodeRecgResult& res = rig->results[r];
      const std::string text(res.text, (size_t)res.text_length);
      bool matched = false;
      for (size_t j = 0; j < rig->truths.size(); ++j) {
        const Truth& u = rig->truths[j];
        const double cx = (res.corner[0].x + res.corner[1].x + res.corner[2].x + res.corner[3].x) / 4.0;
        const double cy = (res.corner[0].y + res.corner[1].y + res.corner[2].y + res.corner[3].y) / 4.0;
        if (text == u.text && res.kind == kind_of(u.family) && hypot(cx - u.cx, cy - u.cy) < 8) {
          ++hits[j];
          matched = true;
          EXPECT_EQ(res.text[res.text_length], 0) << s.file;
          EXPECT_NEAR(res.module_10, u.module * 10, 5) << s.file;
          EXPECT_EQ(res.symbol_count, (int32_t)classes_of(u).size()) << s.file;
        }
      }
      if (!matched) ++t.misreads;
    }
    for (int h : hits) {
      t.reads += h >= 1;
      t.extra += h > 1 ? h - 1 : 0;
    }
  }
  return t;
}

class RecgOneDAfterNets : public ::testing::TestWithParam<std::string> {};

TEST_P(RecgOneDAfterNets, ScriptedTrueClassesReadOncePerSymbol) {
  const std::string folder = GetParam();
  const int need = zrk_test::codegen_min_reads(folder);
  ASSERT_GE(need, 0) << folder;
  OneDRig rig;
  ASSERT_TRUE(rig.ready);
  const Tally t = read_folder(folder, &rig);
  printf("%-24s %d/%d read (need %d), %d misread, %d extra\n", folder.c_str(), t.reads, t.symbols,
         need, t.misreads, t.extra);
  EXPECT_GE(t.reads, need) << folder;
  EXPECT_EQ(t.misreads, 0) << folder;
  EXPECT_EQ(t.extra, 0) << folder;
}

std::vector<std::string> one_d_folders() {
  std::vector<std::string> out;
  for (const char* cat : {"nominal", "rotation", "perspective", "blur", "noise", "low_contrast",
                          "lighting", "small_modules", "inverted", "mirrored", "several"})
    for (const char* fam : {"code128", "code39", "ean13"})
      out.push_back(std::string(cat) + "/" + fam);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Folders, RecgOneDAfterNets, ::testing::ValuesIn(one_d_folders()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           std::replace(n.begin(), n.end(), '/', '_');
                           return n;
                         });

}  // namespace

namespace {

// The frame's outcomes on one nominal image each: type masks that lack the
// symbology, confidences the acceptance rejects, a refusing reading net.
TEST(RecgOneDFrame, AcceptanceTypeMaskAndEngineOutcomes) {
  struct Case {
    const char* folder;
    uint32_t type_1d;
    uint8_t confidence;
    int32_t refuse_model;
    int32_t reads;
  };
  const Case cases[] = {
      {"nominal/code128", 0x3F, 100, -1, 1},
      {"nominal/code39", kRecgCode39, 100, -1, 1},
      {"nominal/code39", kRecgCode128 | kRecgEan, 100, -1, 0},  // Code 39 not enabled
      {"nominal/ean13", kRecgCode39 | kRecgItf25, 100, -1, 0},  // EAN not enabled
      {"nominal/ean13", kRecgEan, 100, -1, 1},
      {"nominal/code128", kRecgCode39 | kRecgEan, 100, -1, 0},  // Code 128 net never runs
      {"nominal/code128", 0x3F, 19, -1, 0},   // first confidence below 20
      {"nominal/code39", 0x3F, 85, -1, 0},    // mirrored reading does not confirm
      {"nominal/code128", 0x3F, 100, 5, 0},   // Code 128 net refuses: no result, no error
      {"nominal/code39", 0x3F, 100, 7, 0},
  };
  for (const Case& c : cases) {
    OneDRig rig(c.type_1d);
    ASSERT_TRUE(rig.ready);
    rig.confidence = c.confidence;
    znann::znann_script().refuse_model = c.refuse_model;
    const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths(c.folder));
    ASSERT_FALSE(samples.empty()) << c.folder;
    ASSERT_TRUE(rig.load(samples[0], 0));
    EXPECT_EQ(rig.run(), 0) << c.folder << " mask " << c.type_1d;
    EXPECT_EQ(rig.output.count, c.reads)
        << c.folder << " mask " << c.type_1d << " confidence " << (int)c.confidence;
    if (rig.output.count == 1) {
      const CodeRecgResult& r = rig.results[0];
      EXPECT_EQ(std::string(r.text, (size_t)r.text_length), rig.truths[0].text);
      // The corners are the candidate's refined ones: the detection quad here
      // (the second pass re-detects it: the same corners).
      const CodeRecgCandidate& cand = rig.inst->candidates[0];
      EXPECT_EQ(memcmp(r.corner, cand.corner, sizeof(r.corner)), 0);
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(r.corner[k].x, samples[0].truths[0].symbol.quad.x[k] + kAt, 1.0) << k;
    }
  }
}

// The symbol buffer carries the forward class values of the reading, also
// when the net read the code from its far end.
TEST(RecgOneDFrame, SymbolsAreTheForwardClasses) {
  for (int32_t index : {0, 1}) {
    OneDRig rig;
    ASSERT_TRUE(rig.ready);
    const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths("nominal/code128"));
    ASSERT_TRUE(rig.load(samples[0], index));  // index 1: read backward
    ASSERT_EQ(rig.truths[0].backward, index == 1);
    ASSERT_EQ(rig.run(), 0);
    ASSERT_EQ(rig.output.count, 1);
    const Classes f = code1d_test::code128_values(rig.truths[0].text);
    const CodeRecgResult& r = rig.results[0];
    ASSERT_EQ(r.symbol_count, (int32_t)f.size());
    for (size_t k = 0; k < f.size(); ++k) EXPECT_EQ((uint32_t)r.symbols[k], f[k]) << k;
  }
}

}  // namespace

namespace {

// A Code 128 reading whose check character fails gets one more chance with
// the column net: its clean reading replaces the first; without it there is
// no result. A rejected Code 128 reading leaves the other families untried.
TEST(RecgOneDFrame, FailedCheckCharacterAndFoundButRejected) {
  const auto samples = zrk_test::codegen_group_samples(zrk_test::codegen_load_truths("nominal/code128"));
  ASSERT_FALSE(samples.empty());
  struct Case {
    bool columns;
    int32_t reads;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    for (int32_t index : {0, 1}) {  // forward and backward readings
      OneDRig rig;
      ASSERT_TRUE(rig.ready);
      rig.bad_check = true;
      rig.columns_128 = c.columns;
      ASSERT_TRUE(rig.load(samples[0], index));
      ASSERT_EQ(rig.run(), 0);
      EXPECT_EQ(rig.output.count, c.reads) << "columns " << c.columns << " index " << index;
      int32_t column_runs = 0;
      for (const auto& call : znann::znann_script().calls) column_runs += call.model == 6;
      EXPECT_GE(column_runs, 1);
      if (rig.output.count == 1) {
        EXPECT_EQ(std::string(rig.results[0].text, (size_t)rig.results[0].text_length),
                  rig.truths[0].text);
      }
    }
  }
  // Found (status 1) but rejected for its low first confidence: the multi
  // nets never run on the candidate.
  OneDRig rig;
  ASSERT_TRUE(rig.ready);
  rig.confidence = 19;
  ASSERT_TRUE(rig.load(samples[0], 0));
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.output.count, 0);
  for (const auto& call : znann::znann_script().calls) EXPECT_NE(call.model, 7);
}

}  // namespace
