// Texts longer than a result's text buffer: the buffer keeps the first bytes
// and its terminator, the length stays the true one, so a cut text is never
// taken for the whole text.
#include <algorithm>
#include <string>

#include "codereader/pipeline/recg_decode.h"
#include "testkit/recg_long_qr.h"
#include "testkit/recg_rig.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

constexpr int32_t kSide = 800, kAt = 48, kModule = 6;

// Kept bytes, terminator and true length for a result of `n` text bytes.
void expect_cut_marked(const CodeRecgResult& r, const std::string& text) {
  const size_t kept = std::min(text.size(), (size_t)kRecgTextRoom);
  EXPECT_EQ(r.text_length, (int32_t)text.size());
  EXPECT_EQ(std::string(r.text, kept), text.substr(0, kept));
  EXPECT_EQ(r.text[kept], 0);
}

TEST(RecgLongText, ResultKeepsTheRoomAndTheTrueLength) {
  for (const size_t n : {0u, 1u, 254u, 255u, 256u, 2000u, 4095u}) {
    const std::string text = recg_test::long_text(n);
    std::vector<char> buffer(256, 'x');
    CodeRecgResult r{};
    r.text = buffer.data();
    recg_result_set_text(&r, text.data(), (int32_t)n);
    SCOPED_TRACE(n);
    expect_cut_marked(r, text);
  }
}

// Whole calls with the detection on the true quad (versions 10, 17 and 20).
// The 2,000-byte symbol (version 34) does not fit the image at 6 pixels a
// module; TextRoomOfTheInputCarriesWholeTexts reads it at 4.
TEST(RecgLongText, QrTextsPastTheBufferComeBackCutWithTheirTrueLength) {
  for (const size_t n : {256u, 600u, 800u}) {
    SCOPED_TRACE(n);
    const std::string text = recg_test::long_text(n);
    zrk_test::GrayImage g;
    zrk_test::CodeQuad quad{};
    ASSERT_TRUE(recg_test::long_qr_image(text, kSide, kAt, kModule, &g, &quad));
    Rig rig;
    ASSERT_EQ(rig.make(kSide, kSide, 255), 0);
    ASSERT_EQ(rig.set(kRecgKeyType2d, kRecgQr), 0);
    Image im(kSide, kSide, kSide);
    memcpy(im.px.get(), g.pixels.data(), (size_t)kSide * kSide);
    std::vector<float> row;
    for (int k = 0; k < 4; ++k) {
      row.push_back((float)(quad.x[k] / kSide));
      row.push_back((float)(quad.y[k] / kSide));
    }
    row.insert(row.end(), {0.9f, 1.0f, 0.0f});
    znann::znann_script().answer = [row](const znann::ScriptCall& c) {
      if (c.model == 0) return znann::znann_rows({row});
      return znann::znann_scores(c.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
    };
    ASSERT_EQ(rig.process(im.px.get(), kSide, kSide, kSide), 0);
    ASSERT_EQ(rig.output.count, 1) << "the symbol is not read";
    EXPECT_EQ(rig.results[0].kind, 130);
    expect_cut_marked(rig.results[0], text);
  }
}



// With a larger room the copy keeps the whole text up to room - 1 bytes.
TEST(RecgLongText, LargerRoomKeepsTheWholeText) {
  const struct {
    size_t n;
    int32_t room;
    size_t kept;
  } cases[] = {{256, 4096, 256}, {2000, 4096, 2000}, {4095, 4096, 4095},
               {4096, 4096, 4095}, {600, 512, 511},  {600, 0, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bytes, room " << c.room);
    const std::string text = recg_test::long_text(c.n);
    std::vector<char> buffer(std::max<int32_t>(c.room, 256), 'x');
    CodeRecgResult r{};
    r.text = buffer.data();
    recg_result_set_text(&r, text.data(), (int32_t)c.n, c.room);
    EXPECT_EQ(r.text_length, (int32_t)c.n);
    EXPECT_EQ(std::string(r.text, c.kept), text.substr(0, c.kept));
    EXPECT_EQ(r.text[c.kept], 0);
  }
}

// The process input's text room: each result's buffer holds that many
// bytes, so the whole text arrives; without it the text comes back cut with
// its true length. A room of 1..255 or below 0 is refused.
TEST(RecgLongText, TextRoomOfTheInputCarriesWholeTexts) {
  constexpr int32_t kRoom = 4096;
  const struct {
    bool qr;
    size_t n;
    int module;
  } cases[] = {{true, 256, 6}, {true, 600, 6}, {true, 2000, 4}, {false, 1200, 4}};
  for (const auto& c : cases) {
    const std::string text = recg_test::long_text(c.n);
    zrk_test::CodeScene scene;
    scene.width = scene.height = kSide;
    zrk_test::PlacedSymbol s;
    ASSERT_TRUE(c.qr ? zrk_test::codegen_qr_matrix(text, 0, &s.matrix)
                     : zrk_test::codegen_dm_matrix(text, &s.matrix));
    s.quad = zrk_test::codegen_quad(s.matrix, kAt, kAt, c.module, 0, 0);
    ASSERT_LT(s.quad.x[2] + 4 * c.module, kSide);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
    for (const int32_t room : {0, kRoom}) {
      SCOPED_TRACE(testing::Message() << (c.qr ? "QR " : "DM ") << c.n << " bytes, room " << room);
      Rig rig;
      ASSERT_EQ(rig.make(kSide, kSide, 255), 0);
      ASSERT_EQ(rig.set(kRecgKeyType2d, c.qr ? kRecgQr : kRecgDm), 0);
      std::vector<std::vector<char>> rooms(kRecgMaxResults, std::vector<char>(kRoom, 'x'));
      if (room != 0)
        for (int i = 0; i < kRecgMaxResults; ++i) rig.results[i].text = rooms[i].data();
      std::vector<float> row;
      for (int k = 0; k < 4; ++k) {
        row.push_back((float)(s.quad.x[k] / kSide));
        row.push_back((float)(s.quad.y[k] / kSide));
      }
      row.insert(row.end(), {0.9f, 1.0f, 0.0f});
      znann::znann_script().answer = [row](const znann::ScriptCall& call) {
        if (call.model == 0) return znann::znann_rows({row});
        return znann::znann_scores(call.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
      };
      CodeRecgInput in{};
      in.tag = 1;
      in.image = {1, kSide, kSide, {kSide}, {const_cast<uint8_t*>(g.pixels.data())}};
      in.text_room = room;
      ASSERT_EQ(CodeRecg_Process(rig.inst, kRecgProcessKey, &in, kRecgInputSize, &rig.output,
                                 kRecgMaxResults, &rig.trace),
                0);
      ASSERT_EQ(rig.output.count, 1) << "the symbol is not read";
      EXPECT_EQ(rig.results[0].kind, c.qr ? 130 : 129);
      if (room == 0) {
        expect_cut_marked(rig.results[0], text);
      } else {
        EXPECT_EQ(rig.results[0].text_length, (int32_t)c.n);
        EXPECT_EQ(std::string(rig.results[0].text, c.n), text);
        EXPECT_EQ(rig.results[0].text[c.n], 0);
      }
    }
  }
  Rig rig;
  ASSERT_EQ(rig.make(128, 64, 255), 0);
  Image im(64, 64, 64);
  for (const int32_t room : {-1, 1, 255}) {
    CodeRecgInput in{};
    in.tag = 1;
    in.image = {1, 64, 64, {64}, {im.px.get()}};
    in.text_room = room;
    EXPECT_EQ(CodeRecg_Process(rig.inst, kRecgProcessKey, &in, kRecgInputSize, &rig.output,
                               kRecgMaxResults, &rig.trace),
              -15)
        << room;
  }
}
}  // namespace
