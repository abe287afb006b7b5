/*
 * Renders symbols of known module size and angle, then checks that the width measurement and the
 * edge-angle estimate recover those values. Both start from the image centre, where the symbol is
 * placed. The width step also needs a scan box laid out at the known angle, so an error in the
 * angle estimate cannot affect it.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/oned/code2d_edge_angle.h"
#include "testkit/codegen_symbols.h"

using zrk_test::LinearKind;

namespace {

zrk_test::GrayImage render(LinearKind kind, const char* text, double module, double angle) {
  zrk_test::PlacedSymbol s;
  // gtest's ASSERT macros return without a value and cannot be used in a function that returns an
  // image, hence EXPECT.
  EXPECT_TRUE(zrk_test::codegen_linear_matrix(kind, text, &s.matrix)) << text;
  const int width = 1100, height = 300;
  const double w = s.matrix.cols * module;
  s.quad = zrk_test::codegen_quad(s.matrix, width / 2.0 - w / 2, height / 2.0 - 40, module, angle,
                                  0.0, 80);
  zrk_test::CodeScene scene;
  scene.width = width;
  scene.height = height;
  scene.blur = 0.6;
  scene.symbols.push_back(s);
  return zrk_test::codegen_render(scene);
}

}  // namespace

// Code 93 and the other EAN/UPC forms: the measured element width (the
// two-peak rule reads 2/3 pixel over, as its bins count distance + 1) and the
// edge angle of the rendered bars.
TEST(Code1dWidthMore, RenderedKinds) {
  // The mask passed to the width measurement goes with the symbology: 32 for Code 93 and 8 for the
  // EAN and UPC forms.
  struct Case {
    LinearKind kind;
    const char* text;
    int32_t mask;
    double module;
    double angle;
  } cases[] = {
      {LinearKind::kCode93, "CODE-93", 32, 4.0, 0.0},
      {LinearKind::kEan8, "9638507", 8, 5.0, 3.0},
      {LinearKind::kUpcA, "72527273070", 8, 4.0, -6.0},
      {LinearKind::kUpcE, "0123456", 8, 6.0, 11.0},
  };
  std::vector<uint64_t> work(8192);
  for (const Case& c : cases) {
    const zrk_test::GrayImage im = render(c.kind, c.text, c.module, c.angle);
    const Code2dSize size{im.width, im.height};
    const Code2dPoint centre{im.width / 2, im.height / 2};
    Code1dScanBox box{(float)c.angle, (float)c.angle, {}};
    ASSERT_EQ(0, code1d_scan_box(centre, (float)c.angle, 1000, 60, size, box.p));
    // Using 64-bit elements gives the work area 8-byte alignment, and the extra element covers the
    // remainder of the division by 8.
    std::vector<uint64_t> buf((size_t)code1d_width_get_work_size(size.width) / 8 + 1);
    const Code2dImage view{im.pixels.data(), im.width, im.width, im.height};
    int32_t tenths = 0;
    ASSERT_EQ(0, code1d_measure_element_width(&view, &box, c.mask, &tenths,
                                              reinterpret_cast<uint8_t*>(buf.data()),
                                              (int64_t)buf.size() * 8, nullptr));
    // The result is in tenths of a pixel. For a module of 4.0 the expected value is about 4.67,
    // with a tolerance of 0.4.
    EXPECT_NEAR(tenths / 10.0, c.module + 2.0 / 3, 0.1 * c.module) << c.text;
    const Code2dEdgeAngleParams params{25, 8};
    float angle = 0;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    ASSERT_EQ(0, code2d_edge_angle(im.pixels.data(), im.width, size, &centre, Code2dSize{120, 80},
                                   &angle, &params, reinterpret_cast<uint8_t*>(work.data()), &trace));
    // The angle is compared in degrees with its sign, so a mirrored estimate of the -6 degree case
    // would fail.
    EXPECT_NEAR(angle, c.angle, 1.0) << c.text;
  }
}
