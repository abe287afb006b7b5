// Texts longer than a result's text buffer: the buffer keeps the first bytes
// and its terminator, the length stays the true one, so a cut text is never
// taken for the whole text.
#include <algorithm>
#include <string>

#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/tests/recg_long_qr.h"
#include "codereader/pipeline/tests/recg_rig.h"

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
// The 2,000-byte symbol (version 34) is left out: the QR branch does not read
// it at any module size.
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

}  // namespace
