// Whole calls on sample-set QR symbols: the detection script places the
// truth quad, the orientation and the 2-D dispatch read the symbol.
#include <fstream>
#include <string>

#include "codereader/pipeline/recg_decode.h"
#include "testkit/recg_rig.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

#if defined(CODEGEN_SAMPLES)
const std::string kSet = CODEGEN_SAMPLES;
#else
const std::string kSet =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/../../tests/samples";
#endif

constexpr int32_t kSide = 320, kAt = 64;  // canvas and where the sample goes

bool load(const std::string& file, zrk_test::CodeTruth* truth, zrk_test::GrayImage* png) {
  std::ifstream in(kSet + "/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t) && t.file == file) {
      *truth = t;
      return zrk_test::read_png(kSet + "/" + file, png);
    }
  }
  return false;
}

std::vector<float> row_of(const double x[4], const double y[4], float score) {
  std::vector<float> r;
  for (int k = 0; k < 4; ++k) {
    r.push_back((float)((x[k] + kAt) / kSide));
    r.push_back((float)((y[k] + kAt) / kSide));
  }
  r.insert(r.end(), {score, 1.0f, 0.0f});
  return r;
}

struct QrRig : Rig {
  Image im{kSide, kSide, kSide, 230};
  zrk_test::CodeTruth truth;
  bool ready = false;
  // zoom: the sample enlarged by pixel repetition (its truth with it).
  explicit QrRig(const char* file = "nominal/qr/000.png", uint32_t type_2d = kRecgQr,
                 int32_t zoom = 1) {
    zrk_test::GrayImage png;
    if (make(kSide, kSide, 255) != 0 || !load(file, &truth, &png)) return;
    memset(im.px.get(), png.pixels[0], (size_t)kSide * kSide);  // the sample's own ground
    for (int r = 0; r < png.height * zoom && r + kAt < kSide; ++r)
      for (int x = 0; x < png.width * zoom && x + kAt < kSide; ++x)
        im.px.get()[(r + kAt) * kSide + kAt + x] =
            png.pixels[(size_t)(r / zoom) * png.width + x / zoom];
    for (int k = 0; k < 4; ++k) {
      truth.symbol.quad.x[k] *= zoom;
      truth.symbol.quad.y[k] *= zoom;
    }
    truth.module_px *= zoom;
    ready = set(kRecgKeyType2d, type_2d) == 0 && set(kRecgKeyType1d, 0x3F) == 0;
  }
  void answer(const std::vector<std::vector<float>>& rows) {
    znann::znann_script().answer = [rows](const znann::ScriptCall& c) {
      if (c.model == 0) return znann::znann_rows(rows);
      return znann::znann_scores(c.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
    };
  }
  int32_t run() { return process(im.px.get(), kSide, kSide, kSide); }
};

TEST(RecgEndToEnd, QrSymbolReadThroughTheWholeCall) {
  QrRig rig;
  ASSERT_TRUE(rig.ready);
  rig.answer({row_of(rig.truth.symbol.quad.x, rig.truth.symbol.quad.y, 0.9f)});
  ASSERT_EQ(rig.run(), 0);
  ASSERT_EQ(rig.output.count, 1);
  const CodeRecgResult& r = rig.results[0];
  EXPECT_EQ(r.kind, 130);
  EXPECT_EQ(std::string(r.text, (size_t)r.text_length), rig.truth.text);
  EXPECT_EQ(r.text[r.text_length], 0);
  EXPECT_EQ(r.symbol_size, 2);  // 25 x 25
  // The second pass still runs (fewer than LocCodeNum read) and finds it again
  // as a duplicate: nothing more is counted.
  EXPECT_EQ(rig.inst->found_2d, 1);
}

// With the module maps withheld the CNN reader decodes nothing and the
// classic Data Matrix branch reads the symbol.
TEST(RecgEndToEnd, DataMatrixByTheClassicRoad) {
  QrRig rig("nominal/datamatrix/000.png", kRecgDm);
  ASSERT_TRUE(rig.ready);
  rig.answer({row_of(rig.truth.symbol.quad.x, rig.truth.symbol.quad.y, 0.9f)});
  ASSERT_EQ(rig.run(), 0);
  ASSERT_EQ(rig.output.count, 1);
  const CodeRecgResult& r = rig.results[0];
  EXPECT_EQ(r.kind, 129);
  EXPECT_EQ(std::string(r.text, (size_t)r.text_length), rig.truth.text);
  EXPECT_EQ(r.polarity, 0);
}

// Sampling level and polarity settings on whole calls: one result with the
// exact text, corners and module size in input pixels.
TEST(RecgEndToEnd, SampleLevelAndPolarity) {
  struct Case {
    const char* file;
    uint32_t level, polarity;
    int32_t zoom;
  };
  const Case cases[] = {{"nominal/qr/001.png", 2, 0, 2},
                        {"inverted/qr/000.png", 1, 1, 1},
                        {"inverted/qr/001.png", 1, 2, 1},
                        {"nominal/qr/002.png", 1, 2, 1}};
  for (const Case& c : cases) {
    QrRig rig(c.file, kRecgQr, c.zoom);
    ASSERT_TRUE(rig.ready) << c.file;
    ASSERT_EQ(rig.set(kRecgKeySampleLevel, c.level), 0);
    ASSERT_EQ(rig.set(kRecgKeyCodePolarity, c.polarity), 0);
    rig.answer({row_of(rig.truth.symbol.quad.x, rig.truth.symbol.quad.y, 0.9f)});
    ASSERT_EQ(rig.run(), 0) << c.file;
    EXPECT_EQ(rig.output.count, 1) << c.file << " level " << c.level << " polarity " << c.polarity;
    if (rig.output.count != 1) continue;
    const CodeRecgResult& r = rig.results[0];
    EXPECT_EQ(std::string(r.text, (size_t)r.text_length), rig.truth.text) << c.file;
    EXPECT_NEAR(r.corner[0].x, rig.truth.symbol.quad.x[0] + kAt, 4) << c.file;
    EXPECT_NEAR(r.module_10, rig.truth.module_px * 10, 10) << c.file;
  }
}

// AppMode and DistortionFlag reach the QR branch record through the call:
// mode 1 with the flag set is the main strategy, which reads 2-pixel modules.
TEST(RecgEndToEnd, AppModeAndDistortionChooseTheQrStrategy) {
  struct Case {
    uint32_t app, distortion, qr_mode;
    bool must_read;
  };
  const Case cases[] = {{0, 0, 0, false}, {1, 1, 1, true}, {2, 0, 3, false}, {1, 0, 1, false}};
  for (const Case& c : cases) {
    QrRig rig("small_modules/qr/002.png");
    ASSERT_TRUE(rig.ready);
    ASSERT_EQ(rig.set(kRecgKeyAppMode, c.app), 0);
    ASSERT_EQ(rig.set(kRecgKeyDistortionFlag, c.distortion), 0);
    rig.answer({row_of(rig.truth.symbol.quad.x, rig.truth.symbol.quad.y, 0.9f)});
    ASSERT_EQ(rig.run(), 0);
    const QrBranchConfig& qr = rig.inst->decode->dispatch->qr;
    EXPECT_EQ(qr.mode, c.qr_mode) << "AppMode " << c.app;
    EXPECT_EQ(qr.distortion, c.distortion) << "AppMode " << c.app;
    if (!c.must_read) continue;
    ASSERT_EQ(rig.output.count, 1) << "AppMode " << c.app << " DistortionFlag " << c.distortion;
    EXPECT_EQ(std::string(rig.results[0].text, (size_t)rig.results[0].text_length),
              rig.truth.text);
  }
}

// The second pass detects the read symbol again: its centre lies in the
// result, so it is skipped before any net runs; a candidate beside the
// symbol that reads it again adds no second result.
TEST(RecgEndToEnd, DetectionsOfAReadSymbolAreSkipped) {
  QrRig rig;
  ASSERT_TRUE(rig.ready);
  const double* x = rig.truth.symbol.quad.x;
  const double* y = rig.truth.symbol.quad.y;
  rig.answer({row_of(x, y, 0.9f)});
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.output.count, 1);
  EXPECT_EQ(rig.debug->stats[4], 1u);   // second pass: one candidate
  EXPECT_EQ(rig.debug->stats[5], 0u);   // and no decode attempt
  int32_t kind_nets = 0;
  for (const auto& c : znann::znann_script().calls) kind_nets += c.model == 2;
  EXPECT_EQ(kind_nets, 1);
  const double sx[4] = {x[0] + 45, x[1] + 45, x[2] + 45, x[3] + 45};
  rig.answer({row_of(x, y, 0.9f), row_of(sx, y, 0.8f)});
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.debug->stats[10], 2u);
  EXPECT_EQ(rig.output.count, 1);
  EXPECT_EQ(rig.inst->found_2d, 1);
}

}  // namespace
