/*
 * Tests the steps that turn a located linear code into a reading strip: placing the scan box,
 * measuring the element width, mapping corners, cutting the strip and finding the bar angle.
 * Rendered scenes supply a known module size and angle, while flat or hand-made images make single
 * rules visible. Widths are passed in tenths of a pixel and sampling positions in 1/4096 pixel.
 * Work memory is owned by the caller, so several tests check the queried sizes and refuse a buffer
 * one byte short.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/oned/code1d_width.h"
#include "codereader/oned/code2d_edge_angle.h"
#include "codereader/oned/tests/code1d_test_scene.h"

using code1d_test::LinearScene;
using code1d_test::render_linear;
using zrk_test::LinearKind;

namespace {

// Borrows the pixels, so the image has to outlive the view; rows are packed, hence stride equals
// width.
Code2dImage view(const zrk_test::GrayImage& im) {
  return Code2dImage{im.pixels.data(), im.width, im.width, im.height};
}

// Tenths of a pixel measured along the symbol through the 1000 x 60 scan box.
int32_t measure(const LinearScene& sc, int32_t mask, float angle) {
  Code1dScanBox box{angle, angle, {}};
  const Code2dSize size{sc.image.width, sc.image.height};
  // Fills the four corners that box left empty. A box reaching past the picture is clamped to it.
  EXPECT_EQ(0, code1d_scan_box(Code2dPoint{(int32_t)sc.cx, (int32_t)sc.cy}, angle, 1000, 60,
                               size, box.p));
  // The query returns bytes. Dividing by 8 and adding one rounds up, and 64-bit elements give the
  // buffer its alignment.
  std::vector<uint64_t> buf((size_t)code1d_width_get_work_size(size.width) / 8 + 1);
  const Code2dImage im = view(sc.image);
  int32_t width = -1;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  EXPECT_EQ(0, code1d_measure_element_width(&im, &box, mask, &width,
                                            reinterpret_cast<uint8_t*>(buf.data()),
                                            (int64_t)buf.size() * 8, &trace));
  return width;
}

}  // namespace

// Code 39 at module 4 is expected at 4 + 2/3 = 4.67 with a tolerance of 0.4, so readings from 43
// to 50 tenths pass. Code 128 has no such bias.
TEST(Code1dWidth, RenderedModuleWithinTenPercent) {
  struct Case {
    LinearKind kind;
    const char* text;
    int32_t mask;
    double module;
    float angle;
    double bias;  // histogram bins count distance + 1: the two-peak rule reads 2/3 px more
  } cases[] = {
      {LinearKind::kCode128, "Ab12345678cd", 2, 2.0, 0.0f, 0.0},
      {LinearKind::kCode128, "Ab12345678cd", 2, 3.0, 0.0f, 0.0},
      {LinearKind::kCode128, "HELLO-128", 2, 4.0, 6.0f, 0.0},
      {LinearKind::kCode39, "CODE39", 1, 4.0, 0.0f, 2.0 / 3},
      {LinearKind::kCode39, "CODE39", 1, 6.0, -5.0f, 2.0 / 3},
      {LinearKind::kEan13, "400638133393", 8, 4.0, 0.0f, 2.0 / 3},
      {LinearKind::kCodabar, "A123456B", 4, 5.0, 4.0f, 2.0 / 3},
  };
  for (const Case& c : cases) {
    LinearScene sc;
    ASSERT_TRUE(render_linear(c.kind, c.text, c.module, c.angle, 1100, 300, &sc)) << c.text;
    const int32_t tenths = measure(sc, c.mask, c.angle);
    EXPECT_NEAR(tenths / 10.0, c.module + c.bias, 0.1 * c.module) << c.text << " module " << c.module;
  }
}

// A flat picture has no edges to measure. The result is then 10 tenths with status 0, so callers
// get a usable width and not zero.
TEST(Code1dWidth, BlankScanGivesOnePixel) {
  zrk_test::GrayImage im;
  im.width = 1100;
  im.height = 300;
  im.pixels.assign((size_t)im.width * im.height, 200);
  LinearScene sc;
  sc.image = im;
  sc.cx = 550;
  sc.cy = 150;
  EXPECT_EQ(10, measure(sc, 8, 0.0f));
  EXPECT_EQ(10, measure(sc, 2, 0.0f));
}

// Expects the width in hundredths of a bin: peaks at 11 and 21 taken as one and two modules fit
// (11 + 21) / 3 = 10.666, cut to 1066.
TEST(Code1dWidth, DominantWidthTwoPeaks) {
  std::vector<int32_t> h(64, 0);
  h[11] = 40;
  h[21] = 20;
  int32_t w = 0;
  code1d_dominant_width(h.data(), (int32_t)h.size(), &w);
  EXPECT_EQ(1066, w);
}

// The smallest accepted picture is 100 x 40, and one pixel less on either side gives -27. The
// width query has its own limit of 50 and answers 1 below it; at 50 the sum is 528 + 272 + 3088 =
// 3888 bytes.
TEST(Code1dWidth, WorkSizes) {
  int64_t b = 0;
  EXPECT_EQ(-27, code1d_get_work_size(Code2dSize{99, 40}, &b));
  EXPECT_EQ(-27, code1d_get_work_size(Code2dSize{100, 39}, &b));
  EXPECT_EQ(-21, code1d_get_work_size(Code2dSize{100, 40}, nullptr));
  EXPECT_EQ(0, code1d_get_work_size(Code2dSize{100, 40}, &b));
  EXPECT_GT(b, 0);
  EXPECT_EQ(1, code1d_width_get_work_size(49));
  EXPECT_EQ(2 * (256 + 8) + 2 * (128 + 8) + 2 * (1536 + 8), code1d_width_get_work_size(50));
}

// Two kinds of refusal are kept apart: 1 for a mask, width or stride that cannot be measured,
// negative codes for a null result pointer or a short buffer. Mask 256 lies just above the eight
// mask bits.
TEST(Code1dWidth, MeasureRefusesBadInput) {
  std::vector<uint8_t> px(1000 * 100, 128);
  Code2dImage im{px.data(), 1000, 1000, 100};
  Code1dScanBox box{0, 0, {{0, 20}, {0, 80}, {999, 80}, {999, 20}}};
  std::vector<uint64_t> buf(1 << 14);
  uint8_t* b = reinterpret_cast<uint8_t*>(buf.data());
  const int64_t n = (int64_t)buf.size() * 8;
  int32_t w = 0;
  EXPECT_EQ(1, code1d_measure_element_width(&im, &box, 0, &w, b, n, nullptr));
  EXPECT_EQ(1, code1d_measure_element_width(&im, &box, 256, &w, b, n, nullptr));
  EXPECT_EQ(-21, code1d_measure_element_width(&im, &box, 2, nullptr, b, n, nullptr));
  EXPECT_EQ(-5, code1d_measure_element_width(&im, &box, 2, &w, b, 4096, nullptr));
  // The fields after the pixels are stride, width and height, so this picture is 49 wide inside
  // rows of 1000 bytes.
  Code2dImage narrow{px.data(), 1000, 49, 100};
  EXPECT_EQ(1, code1d_measure_element_width(&narrow, &box, 2, &w, b, n, nullptr));
  Code2dImage bad_stride{px.data(), 999, 1000, 100};
  EXPECT_EQ(1, code1d_measure_element_width(&bad_stride, &box, 2, &w, b, n, nullptr));
}

// The box is 190 pixels long, but 3000 bytes hold just 100 columns of 30 rows, so the width stops
// at 100. The 16 bytes behind the stated capacity must keep their fill.
TEST(Code1dStrip, StripLongerThanBufferIsCapped) {
  std::vector<uint8_t> px(200 * 100, 90);
  Code1dScanBox box{0, 0, {{0, 20}, {0, 80}, {190, 80}, {190, 20}}};
  std::vector<uint8_t> out(30 * 100 + 16, 0xAB);
  Code2dSize s{0, 0};
  ASSERT_EQ(0, code1d_strip_from_box(px.data(), 200, Code2dSize{200, 100}, &box, out.data(),
                                     30 * 100, &s, 30));
  EXPECT_EQ(100, s.width);
  EXPECT_EQ(30, s.height);
  for (size_t i = 30 * 100; i < out.size(); ++i) ASSERT_EQ(0xAB, out[i]);
}

// Corners run top left, bottom left, bottom right, top right. Around (600, 200) they lie 500
// pixels along and 30 across from the centre.
TEST(Code1dStrip, ScanBoxCornersAndClamp) {
  Code2dPoint c[4];
  ASSERT_EQ(0, code1d_scan_box(Code2dPoint{600, 200}, 0.0f, 1000, 60, Code2dSize{1200, 400}, c));
  // Half the 1001-pixel diagonal at +-3.43 degrees: 499 along, 29 or 30 across.
  EXPECT_NEAR(c[0].x, 100, 1);
  EXPECT_NEAR(c[0].y, 170, 1);
  EXPECT_NEAR(c[1].y, 230, 1);
  EXPECT_NEAR(c[2].x, 1100, 1);
  EXPECT_NEAR(c[3].y, 170, 1);
  // Unclamped, this box would span x from -480 to 520 and y from -20 to 40, outside a 300 x 100
  // picture on three sides.
  ASSERT_EQ(0, code1d_scan_box(Code2dPoint{20, 10}, 0.0f, 1000, 60, Code2dSize{300, 100}, c));
  for (const Code2dPoint& p : c) {
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 299);
    EXPECT_GE(p.y, 0);
    EXPECT_LE(p.y, 99);
  }
  // The sevens show that a refused angle leaves the caller's corners as they were.
  Code2dPoint keep[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(-26, code1d_scan_box(Code2dPoint{20, 10}, 181.0f, 1000, 60, Code2dSize{300, 100}, keep));
  EXPECT_EQ(7, keep[0].x);
}

// The input starts at the bottom right, and the output must still start at the top left and go
// down first. The extension moves just the ends: 100 - 60 = 40 and 300 + 60 = 360, with y
// unchanged.
TEST(Code1dStrip, MapBoxExtendsAndOrders) {
  const Code2dPoint in[4] = {{300, 150}, {100, 150}, {100, 110}, {300, 110}};
  Code2dPoint out[4];
  code1d_map_box(Code2dSize{400, 300}, Code2dSize{400, 300}, in, 0.0f, out, 1);
  EXPECT_EQ(40, out[0].x);
  EXPECT_EQ(110, out[0].y);
  EXPECT_EQ(40, out[1].x);
  EXPECT_EQ(150, out[1].y);
  EXPECT_EQ(360, out[2].x);
  EXPECT_EQ(150, out[2].y);
  EXPECT_EQ(360, out[3].x);
  EXPECT_EQ(110, out[3].y);
  // A quarter turn and back gives the corners again.
  Code2dPoint turned[4], back[4];
  code1d_map_box(Code2dSize{400, 300}, Code2dSize{300, 400}, in, 90.0f, turned, 0);
  code1d_map_box(Code2dSize{300, 400}, Code2dSize{400, 300}, turned, -90.0f, back, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(back[i].x, in[i].x, 1);
    EXPECT_NEAR(back[i].y, in[i].y, 1);
  }
}

// The expected lengths fit a shrink to 23 tenths per element when the element is wider: 1000 * 23
// / 46 = 500 and 400 * 23 / 30 = 306.7, cut to 306. Narrow elements keep their length, except that
// 600 is capped at the strip's 512.
TEST(Code1dStrip, ReadingStripSizing) {
  struct Case {
    int32_t length, element, cut;
  } cases[] = {{300, 10, 300}, {1000, 46, 500}, {600, 10, 512}, {400, 30, 306}};
  std::vector<uint8_t> px(1200 * 100, 200);
  const Code2dImage im{px.data(), 1200, 1200, 100};
  for (const Case& c : cases) {
    Code1dStripCandidate cand{0.0f, 0.0f, c.element, {{10, 20}, {10, 52}, {10 + c.length, 52},
                                                       {10 + c.length, 20}}, 0, 0};
    // The fill differs from both the picture and zero, so columns past the cut pass just when they
    // are really cleared.
    std::vector<uint8_t> strip(512 * 32, 0x55);
    Code2dSize size{0, 0};
    ASSERT_EQ(0, code1d_cut_reading_strip(&im, &cand, strip.data(), &size, nullptr, nullptr));
    EXPECT_EQ(512, size.width);
    EXPECT_EQ(32, size.height);
    EXPECT_EQ(c.cut, cand.strip_length) << c.length;
    EXPECT_EQ(32, cand.strip_height);
    for (int r = 0; r < 32; ++r) {
      for (int k = 0; k < 512; ++k) {
        const int v = strip[r * 512 + k];
        // Each blend term is truncated on its own: up to three levels lost.
        if (k < c.cut) ASSERT_TRUE(v >= 197 && v <= 200) << r << "," << k << ": " << v;
        else ASSERT_EQ(0, v) << r << "," << k;
      }
    }
  }
}

// Blending needs a right and a lower neighbour. Column 63 of 64 and row 39 of 40 have none and
// read as 0, while a position 1/4096 before them still blends the last two pixels.
TEST(Code1dStrip, LastRowAndColumnAreOutside) {
  std::vector<uint8_t> px(64 * 40, 100);
  const Code2dSize size{64, 40};
  EXPECT_EQ(0, code1d_bilinear_q12(px.data(), 64, size, 4096 * 63, 0));
  EXPECT_EQ(0, code1d_bilinear_q12(px.data(), 64, size, 0, 4096 * 39));
  EXPECT_NEAR(100, code1d_bilinear_q12(px.data(), 64, size, 4096 * 63 - 1, 4096 * 39 - 1), 1);
  EXPECT_EQ(0, code1d_bilinear_q12(px.data(), 64, size, -1, 0));
}

// The fixed-point strip against a double-precision rotated resampling.
TEST(Code1dStrip, MatchesDoubleResampling) {
  for (const float angle : {0.0f, 7.0f, -23.5f, 38.0f}) {
    LinearScene sc;
    ASSERT_TRUE(render_linear(LinearKind::kCode128, "Strip-42", 3.0, angle, 800, 500, &sc, 1.0));
    const Code2dImage im = view(sc.image);
    const double a = angle * 3.141592653589793 / 180;
    // The kernel's 12-bit direction, resampled in double precision.
    const double ca = (int)(4096.0f * cosf(angle * 0.017453292519943295f)) / 4096.0;
    // The cast drops the fraction: at 7 degrees 4096 * sin is 499.18 and becomes 499. The
    // reference has to use the same cut direction, or it would drift away from the strip along its
    // length.
    const double sa = (int)(4096.0f * sinf(angle * 0.017453292519943295f)) / 4096.0;
    (void)a;
    // A 420 x 40 box along the code, left-top first.
    Code2dPoint p0{(int32_t)(sc.cx - 210 * ca + 20 * sa), (int32_t)(sc.cy - 210 * sa - 20 * ca)};
    Code1dStripCandidate cand{angle, angle, 3, {}, 0, 0};
    cand.box[0] = p0;
    cand.box[1] = {(int32_t)lround(p0.x - 40 * sa), (int32_t)lround(p0.y + 40 * ca)};
    cand.box[3] = {(int32_t)lround(p0.x + 420 * ca), (int32_t)lround(p0.y + 420 * sa)};
    // The fourth corner closes the parallelogram, so rounding of the other corners cannot skew the
    // box.
    cand.box[2] = {cand.box[3].x + cand.box[1].x - p0.x, cand.box[3].y + cand.box[1].y - p0.y};
    std::vector<uint8_t> strip(512 * 32);
    Code2dSize size{0, 0};
    ASSERT_EQ(0, code1d_cut_reading_strip(&im, &cand, strip.data(), &size, nullptr, nullptr));
    const double dx = cand.box[1].x - p0.x, dy = cand.box[1].y - p0.y;
    // The side length is cut to whole pixels before it is shared among 32 rows: a side of 40 gives
    // a step of 1.25. Columns advance one pixel each, since 420 fits the strip without shrinking.
    const double row_step = (int)sqrt(dx * dx + dy * dy) / 32.0;
    int worst = 0;  // whole levels
    for (int r = 0; r < 32; ++r) {
      for (int k = 0; k < cand.strip_length; ++k) {
        const double x = p0.x + k * ca - r * row_step * sa, y = p0.y + k * sa + r * row_step * ca;
        const int ix = (int)floor(x), iy = (int)floor(y);
        // Samples without a full set of four neighbours are left out, as the reference could not
        // blend them.
        if (ix < 0 || iy < 0 || ix + 1 >= im.width || iy + 1 >= im.height) continue;
        const double fx = x - ix, fy = y - iy;
        const uint8_t* p = im.pixels + iy * im.stride + ix;
        const double v = p[0] * (1 - fx) * (1 - fy) + p[1] * fx * (1 - fy) +
                         p[im.stride] * (1 - fx) * fy + p[im.stride + 1] * fx * fy;
        // Four terms truncated one by one: below by less than 4, never above
        // by more than the position's 1/4096 rounding.
        const double d = (double)strip[r * 512 + k] - v;
        ASSERT_GT(d, -4.0) << "angle " << angle << " at " << r << "," << k;
        ASSERT_LT(d, 1.0) << "angle " << angle << " at " << r << "," << k;
        if (fabs(d) > worst) worst = (int)fabs(d);
      }
    }
    EXPECT_LE(worst, 3) << "angle " << angle;
  }
}

// Negative and positive tilts are covered, so a swapped sign would fail.
TEST(Code2dEdgeAngle, RenderedBarsWithinOneDegree) {
  std::vector<uint64_t> work(4096);
  for (const double angle : {0.0, 3.0, -7.5, 12.0, -20.0, 33.0}) {
    LinearScene sc;
    ASSERT_TRUE(render_linear(LinearKind::kCode39, "EDGE42", 3.0, angle, 600, 400, &sc, 0.8));
    const Code2dSize size{sc.image.width, sc.image.height};
    const Code2dPoint centre{(int32_t)sc.cx, (int32_t)sc.cy};
    const Code2dEdgeAngleParams params{25, 8};
    // Far outside any real angle, so a result that was not written cannot pass.
    float out = 1000.0f;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    ASSERT_EQ(0, code2d_edge_angle(sc.image.pixels.data(), size.width, size, &centre,
                                   Code2dSize{120, 80}, &out, &params,
                                   reinterpret_cast<uint8_t*>(work.data()), &trace));
    EXPECT_NEAR(out, angle, 1.0) << "angle " << angle;
  }
}

// Each refused call spoils one argument of an otherwise good set. A stride below the width gives
// -28, a picture under 100 x 40 gives -27, and a null picture or a trace without its word gives
// -21.
TEST(Code2dEdgeAngle, StatusesAndBorder) {
  std::vector<uint8_t> px(200 * 120, 0);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) px[y * 200 + x] = ((x / 6) & 1) ? 30 : 220;
  std::vector<uint64_t> work(1024);
  uint8_t* w = reinterpret_cast<uint8_t*>(work.data());
  const Code2dEdgeAngleParams params{25, 8};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  float out = 0;
  Code2dPoint centre{100, 60};
  const Code2dSize size{200, 120};
  EXPECT_EQ(-21, code2d_edge_angle(nullptr, 200, size, &centre, Code2dSize{20, 20}, &out, &params, w, &trace));
  EXPECT_EQ(-28, code2d_edge_angle(px.data(), 199, size, &centre, Code2dSize{20, 20}, &out, &params, w, &trace));
  EXPECT_EQ(-27, code2d_edge_angle(px.data(), 200, Code2dSize{99, 120}, &centre, Code2dSize{20, 20}, &out, &params, w, &trace));
  EXPECT_EQ(-27, code2d_edge_angle(px.data(), 200, Code2dSize{200, 39}, &centre, Code2dSize{20, 20}, &out, &params, w, &trace));
  CodeRecgTraceWord no_word{nullptr};
  EXPECT_EQ(-21, code2d_edge_angle(px.data(), 200, size, &centre, Code2dSize{20, 20}, &out, &params, w, &no_word));
  // Closer than 51 rows to the border: a whole degree (D - 90) without a scan.
  LinearScene sc;
  ASSERT_TRUE(render_linear(LinearKind::kCode39, "EDGE42", 3.0, 0.0, 600, 200, &sc, 0.8));
  // Row 45 is too near the top for the scan, so the angle must be a whole number of degrees,
  // within one of the true 0.
  centre = {300, 45};
  ASSERT_EQ(0, code2d_edge_angle(sc.image.pixels.data(), 600, Code2dSize{600, 200}, &centre,
                                 Code2dSize{120, 80}, &out, &params, w, &trace));
  EXPECT_EQ(out, floorf(out));
  EXPECT_LE(fabsf(out), 1.0f);
  int64_t bytes = 0;
  // For a width of 200 this is 300 * 4 + 4 = 1204 bytes, rounded up to 1280, plus 1152, so 2432.
  EXPECT_EQ(0, code2d_edge_angle_get_mem_size(size, &bytes));
  EXPECT_EQ(((200 * 3 / 2) * 4 + 4 + 127) / 128 * 128 + 1152, bytes);
}

// One buffer serves both sub-stages, so the size asked for must cover the larger of their needs.
// Layout ties the buffer to the handle, and the measuring call then gets the handle alone; both
// must stay alive until it returns.
TEST(Code1dWidth, SubStageBindingAndQueries) {
  const Code2dSize size{1100, 300};
  int64_t need = 0;
  ASSERT_EQ(0, code1d_width_mem_size(size, &need));
  int64_t strip = 0;
  ASSERT_EQ(0, code1d_get_work_size(size, &strip));
  EXPECT_GE(need, strip);
  EXPECT_GE(need, code1d_width_get_work_size(size.width));
  EXPECT_EQ(-27, code1d_width_mem_size(Code2dSize{99, 300}, &need));
  EXPECT_EQ(128, code1d_width_get_handle_size());
  // Sixteen 64-bit words are the 128 bytes the handle query reports.
  std::vector<uint64_t> handle(16);
  std::vector<uint64_t> buf((size_t)need / 8 + 1);
  uint8_t* b = reinterpret_cast<uint8_t*>(buf.data());
  EXPECT_EQ(-5, code1d_width_layout(size, handle.data(), b, need - 1));
  ASSERT_EQ(0, code1d_width_layout(size, handle.data(), b, need));
  LinearScene sc;
  ASSERT_TRUE(render_linear(LinearKind::kCode128, "Ab12345678cd", 3.0, 0.0, 1100, 300, &sc));
  Code1dScanBox box{0, 0, {}};
  ASSERT_EQ(0, code1d_scan_box(Code2dPoint{550, 150}, 0.0f, 1000, 60, size, box.p));
  const Code2dImage im = view(sc.image);
  int32_t w = 0;
  ASSERT_EQ(0, code1d_measure_with_handle(&im, &box, 2, &w, handle.data(), nullptr));
  // A module of 3 pixels is 30 tenths, and the handle route must come as close as the direct call,
  // within ten percent.
  EXPECT_NEAR(30, w, 3);
  EXPECT_EQ(-21, code1d_measure_with_handle(&im, &box, 2, &w, nullptr, nullptr));
}
