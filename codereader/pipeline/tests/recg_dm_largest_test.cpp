// The largest Data Matrix size through the whole call, from both encoders the
// tests use (zint writes the standard's check-codeword order, libdmtx each
// block's checks after the data), upright and turned, at the module sizes of
// the reader's range; the detection sits on the true corners.
#include <math.h>

#include <string>

#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"
#include "testkit/recg_rig.h"

namespace {

using recg_test::Rig;

// A printable text of n bytes.
std::string text_of(size_t n, uint32_t seed) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    t[i] = (char)('!' + (seed >> 8) % 94);
  }
  return t;
}

struct Case {
  bool zint;
  double px;
  double angle;
};

TEST(RecgDmLargest, ReadsThroughTheWholeCall) {
  const Case cases[] = {{true, 2.5, 0},   {false, 2.5, 0},  {true, 3.3, 23}, {false, 3.3, 23},
                        {true, 4.7, 61},  {false, 4.7, 61}, {true, 6.5, 97}, {false, 6.5, 200},
                        {true, 8, 0},     {false, 8, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.zint ? "zint" : "libdmtx") << " " << c.px << " px "
                                    << c.angle << " deg");
    zrk_test::PlacedSymbol s;
    std::string text;
    if (c.zint) {
      ASSERT_TRUE(zrk_test::codegen_dm_full(144, 144, 5, &s.matrix, &text));
    } else {
      text = text_of(1500, 11);
      ASSERT_TRUE(zrk_test::codegen_dm_matrix(text, &s.matrix));
    }
    ASSERT_EQ(s.matrix.rows, 144);
    // The symbol's bounds with eight modules of ground each side.
    const zrk_test::CodeQuad up = zrk_test::codegen_quad(s.matrix, 0, 0, c.px, c.angle, 0);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k < 4; ++k) {
      x0 = std::min(x0, up.x[k]), x1 = std::max(x1, up.x[k]);
      y0 = std::min(y0, up.y[k]), y1 = std::max(y1, up.y[k]);
    }
    const double margin = 8 * c.px;
    s.quad = zrk_test::codegen_quad(s.matrix, margin - x0, margin - y0, c.px, c.angle, 0);
    zrk_test::CodeScene scene;
    scene.width = (int)ceil(x1 - x0 + 2 * margin);
    scene.height = (int)ceil(y1 - y0 + 2 * margin);
    scene.symbols.push_back(s);
    const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
    const int w = g.width, h = g.height;
    Rig rig;
    ASSERT_EQ(rig.make(w, h, 255), 0);
    ASSERT_EQ(rig.set(kRecgKeyType2d, kRecgDm), 0);
    std::vector<float> row;
    for (int k = 0; k < 4; ++k) {
      row.push_back((float)(s.quad.x[k] / w));
      row.push_back((float)(s.quad.y[k] / h));
    }
    row.insert(row.end(), {0.9f, 1.0f, 0.0f});
    znann::znann_script().answer = [row](const znann::ScriptCall& call) {
      if (call.model == 0) return znann::znann_rows({row});
      return znann::znann_scores(call.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
    };
    std::vector<char> room(4096, 'x');
    rig.results[0].text = room.data();
    CodeRecgInput in{};
    in.tag = 1;
    in.image = {1, w, h, {w}, {const_cast<uint8_t*>(g.pixels.data())}};
    in.text_room = 4096;
    ASSERT_EQ(CodeRecg_Process(rig.inst, kRecgProcessKey, &in, kRecgInputSize, &rig.output,
                               kRecgMaxResults, &rig.trace),
              0);
    ASSERT_EQ(rig.output.count, 1) << "the symbol is not read";
    EXPECT_EQ(rig.results[0].kind, 129);
    EXPECT_EQ(std::string(rig.results[0].text, (size_t)std::max(rig.results[0].text_length, 0)),
              text);
  }
}

}  // namespace
