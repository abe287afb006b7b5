// ROI masks: rotated boxes and polygons with shields against OpenCV's fills
// (away from the outlines, where pixel-centre rules differ), annuli against a
// radius-and-angle test, the vertex rule of the scan-line fill and the reuse
// of the mask between runs.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>

#include "modules/heavy/frame/mask_scanline.h"
#include "modules/heavy/frame/roi_geometry.h"
#include "modules/heavy/frame/tests/heavy_host_rig.h"

namespace {

constexpr int kShift = 8;

cv::Point fixed_point(double x, double y) {
  return cv::Point(static_cast<int>(lround(x * (1 << kShift))),
                   static_cast<int>(lround(y * (1 << kShift))));
}

std::vector<cv::Point> fixed_points(const std::vector<ZRK_POINT_F>& p) {
  std::vector<cv::Point> out;
  for (const auto& q : p) out.push_back(fixed_point(q.x, q.y));
  return out;
}

// Pixels that differ between the mask and the reference away from the outlines.
int differences(const std::vector<uint8_t>& mask, const cv::Mat& reference, const cv::Mat& outline) {
  int n = 0;
  for (int y = 0; y < reference.rows; ++y)
    for (int x = 0; x < reference.cols; ++x) {
      if (outline.at<uint8_t>(y, x) != 0) continue;
      // Adds one for each unequal pixel. Values must match exactly, 0 or 255, and the mask is
      // taken to have no padding, so its row step is the image width.
      n += mask[static_cast<size_t>(y) * reference.cols + x] != reference.at<uint8_t>(y, x);
    }
  return n;
}

// A closed line three pixels thick marks the edge pixels and their neighbours, which the
// comparison then leaves out.
void draw_outline(cv::Mat* outline, const std::vector<cv::Point>& p) {
  cv::polylines(*outline, std::vector<std::vector<cv::Point>>{p}, true, cv::Scalar(255), 3,
                cv::LINE_8, kShift);
}

// Half the width runs along (cos, sin) and half the height across it. Corners 0 and 3 are
// computed, and 2 and 1 are their mirror images through the centre, so the points go round the box
// in order. Unturned, a 90 x 40 box at (100, 80) gives (55, 60), (145, 60), (145, 100), (55, 100).
std::vector<ZRK_POINT_F> box_corners(float cx, float cy, float w, float h, float a) {
  const double r = a * M_PI / 180.0, c = cos(r) / 2, s = sin(r) / 2;
  const double x0 = cx - c * w + s * h, y0 = cy - s * w - c * h;
  const double x3 = cx - c * w - s * h, y3 = cy - s * w + c * h;
  return {{static_cast<float>(x0), static_cast<float>(y0)},
          {static_cast<float>(2 * cx - x3), static_cast<float>(2 * cy - y3)},
          {static_cast<float>(2 * cx - x0), static_cast<float>(2 * cy - y0)},
          {static_cast<float>(x3), static_cast<float>(y3)}};
}

// ROI messages carry coordinates as fractions of the image size, so x is divided by the width and
// y by the height.
std::vector<ZRK_POINT_F> normalised(const std::vector<ZRK_POINT_F>& p, int w, int h) {
  std::vector<ZRK_POINT_F> out;
  for (const auto& q : p) out.push_back({q.x / w, q.y / h});
  return out;
}

}  // namespace

TEST(HeavyMask, RotatedBoxesMatchConvexFill) {
  constexpr int W = 211, H = 157;
  struct Box {
    float cx, cy, w, h, a;
  };
  for (const Box& b : {Box{100, 80, 90, 40, 10}, Box{60.3f, 70.7f, 50.5f, 33.2f, 33},
                       Box{105, 78, 160, 30, -60}, Box{150, 40, 120, 80, 135},
                       Box{10, 10, 60, 60, 45} /* clipped at the corner */}) {
    HeavyRig rig;
    rig.SetImage(W, H);
    ASSERT_EQ(rig.Set("RoiType", msg_box(b.cx / W, b.cy / H, b.w / W, b.h / H, b.a)), 0);
    ASSERT_EQ(rig.Run(), 0);
    ASSERT_EQ(rig.module.record.maskValid, 1u) << b.a;
    // The reference is built from the box the module recorded, so rounding on the way through
    // fractions cannot cause differences. It also means that this test checks the drawing, not the
    // position of the box.
    const RoiBox& fb = rig.module.record.fixBox;
    const std::vector<cv::Point> corners =
        fixed_points(box_corners(fb.fCenterX, fb.fCenterY, fb.fWidth, fb.fHeight, fb.fAngle));
    cv::Mat reference = cv::Mat::zeros(H, W, CV_8U), outline = cv::Mat::zeros(H, W, CV_8U);
    cv::fillConvexPoly(reference, corners, cv::Scalar(255), cv::LINE_8, kShift);
    draw_outline(&outline, corners);
    EXPECT_EQ(differences(rig.module.record.mask, reference, outline), 0) << b.a;
    // Guards against an empty reference, which an empty mask would match.
    EXPECT_GT(cv::countNonZero(reference), 100);
  }
}

TEST(HeavyMask, PolygonsWithShieldsMatchFillPoly) {
  constexpr int W = 240, H = 180;
  const std::vector<ZRK_POINT_F> roi = {{20, 20},  {200, 15}, {220, 90}, {120, 60},
                                        {210, 170}, {30, 160}, {80, 100}};  // not convex
  const std::vector<std::vector<ZRK_POINT_F>> shields = {
      {{40.5f, 30.25f}, {90.75f, 35.5f}, {60.1f, 80.9f}},
      {{100, 120}, {160, 110}, {170, 150}, {110, 165}},
      {{0, 0}, {15, 0}, {15, 15}},  // outside the ROI: nothing to cut
  };
  HeavyRig rig;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, normalised(roi, W, H))), 0);
  std::string msg;
  // The shield records simply follow each other; the point count in each one tells where the next
  // begins.
  for (const auto& s : shields) msg += msg_polygon(4, normalised(s, W, H));
  ASSERT_EQ(rig.Set("ExternRoiType", msg), 0);
  ASSERT_EQ(rig.Run(), 0);
  ASSERT_EQ(rig.module.record.maskValid, 1u);
  // The ROI is drawn from its integer points; shields keep their fractions.
  std::vector<cv::Point> roi_int;
  // 256 is 1 << kShift, so whole pixels become fixed-point values: 20 turns into 5120.
  for (const auto& p : rig.module.record.shapePoints) roi_int.push_back(cv::Point(p.x, p.y) * 256);
  cv::Mat reference = cv::Mat::zeros(H, W, CV_8U), outline = cv::Mat::zeros(H, W, CV_8U);
  cv::fillPoly(reference, std::vector<std::vector<cv::Point>>{roi_int}, cv::Scalar(255),
               cv::LINE_8, kShift);
  draw_outline(&outline, roi_int);
  for (int i = 0; i < 3; ++i) {
    // These are the shield points in pixels as the module used them in the run.
    const ZRK_POLYGON_F& fixed = rig.module.Shields().stFixed[i];
    const std::vector<cv::Point> s =
        fixed_points(std::vector<ZRK_POINT_F>(fixed.points, fixed.points + fixed.count));
    // Shields are filled with 0 after the ROI; in the other order the ROI would cover the holes
    // again.
    cv::fillPoly(reference, std::vector<std::vector<cv::Point>>{s}, cv::Scalar(0), cv::LINE_8,
                 kShift);
    // Shield borders join the same outline image, so their edge pixels are left out as well.
    draw_outline(&outline, s);
  }
  EXPECT_EQ(differences(rig.module.record.mask, reference, outline), 0);
  EXPECT_EQ(rig.module.record.mask[130 * W + 130], 0);  // inside the second shield
  // Column 150, row 50 lies above the notch in the ROI, whose edge passes row 69 there, and
  // outside the shields.
  EXPECT_EQ(rig.module.record.mask[50 * W + 150], 255);
}

// Compares the annulus mask with a direct test of each pixel's distance and direction from the
// centre: a full ring, a sector, and a pie slice that crosses 180 degrees.
TEST(HeavyMask, AnnulusMatchesRadiusAndAngle) {
  constexpr int W = 160, H = 120;
  struct Case {
    float cx, cy, r_in, r_out, start, end;
  };
  for (const Case& c : {Case{80, 60, 20, 50, 0, 0}, Case{70, 65, 10, 45, -30, 120},
                        Case{90, 50, 0, 40, 150, -150}}) {
    HeavyRig rig;
    rig.SetImage(W, H);
    // Both radii are fractions of the image width, the outer one too, although the image is not
    // square.
    ASSERT_EQ(rig.Set("RoiType", msg_floats(3, {c.cx / W, c.cy / H, c.r_in / W, c.r_out / W,
                                                c.start, c.end})),
              0);
    ASSERT_EQ(rig.Run(), 0);
    ASSERT_EQ(rig.module.record.maskValid, 1u) << c.start;
    ASSERT_NE(rig.module.Mask().hPrepro, nullptr);
    EXPECT_EQ(rig.module.Mask().hPrepro->shape_mask, 8u);
    EXPECT_EQ(rig.module.Mask().hPrepro->threads, 1u);
    // The same rule as the module's: -30 to 120 gives 150, 150 to -150 gives 360 - 300 = 60, and
    // equal angles give a full 360.
    const float extent = c.end > c.start ? c.end - c.start : 360 + (c.end - c.start);
    int checked = 0, wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double dx = x - c.cx, dy = y - c.cy, d = hypot(dx, dy);
        // Angle of the pixel counted from the start ray. fmod keeps the sign of its first
        // argument, so 720 is added to make it positive: with start 150 and direction -170 the sum
        // is 400, which gives 40 and lies inside the extent of 60.
        const double rel = fmod(atan2(dy, dx) * 180 / M_PI - c.start + 720.0, 360.0);
        // Pixels within 1.5 pixels of a border may go either way.
        const double to_ray =
            std::min(fabs(sin(rel * M_PI / 180)), fabs(sin((rel - extent) * M_PI / 180))) * d;
        // Close to the centre the direction changes sharply from pixel to pixel and the rays meet,
        // so those pixels are left out too.
        if (fabs(d - c.r_in) < 1.5 || fabs(d - c.r_out) < 1.5 || d < 2) continue;
        // The sine measures the distance to the whole line through the centre, so for these
        // extents pixels on the backward extension of a ray are also skipped. A full ring has no
        // rays and skips nothing here.
        if (extent < 360 && to_ray < 1.5 && (rel < 90 || rel > extent - 90)) continue;
        const bool inside = d >= c.r_in && d <= c.r_out && (extent >= 360 || rel <= extent);
        ++checked;
        wrong += (rig.module.record.mask[static_cast<size_t>(y) * W + x] != 0) != inside;
      }
    EXPECT_EQ(wrong, 0) << c.start;
    // Ensures that the skipped borders leave more than half of the image, over 9600 pixels, really
    // compared.
    EXPECT_GT(checked, W * H / 2);
  }
}

TEST(HeavyMask, VertexOnARowCountsOnce) {
  // Left vertex on row 10 between its neighbours' rows: one span to the right edge.
  constexpr int W = 40, H = 30;
  struct Case {
    std::vector<ZRK_POINT_F> tri;
    int first, last;  // the span of row 10
  };
  // In the first triangle row 10 crosses at x = 5 and x = 25, and the pixels strictly between are
  // filled, 6 to 24. If the vertex counted for both of its edges the crossings would be 5, 5, 25,
  // and pairing them would lose the span.
  const Case cases[] = {{{{25, 0}, {5, 10}, {25, 20}}, 6, 24},
                        {{{25, 0}, {0, 10}, {25, 20}}, 0, 24},  // crossing exactly 0
                        {{{5, 0}, {30, 10}, {5, 20}}, 6, 29}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(W * H, 0);
    const std::vector<ZRK_POINT_F> n = normalised(c.tri, W, H);
    // Calls the fill directly, without a module. It takes fractions of the plane size, hence the
    // normalised points.
    Polygon_FillScanline(n.data(), 3, W, H, plane.data(), 255);
    for (int x = 0; x < W; ++x)
      EXPECT_EQ(plane[10 * W + x], x >= c.first && x <= c.last ? 255 : 0) << c.first << " x " << x;
  }
  // Nothing is written outside the plane, whatever the points.
  std::vector<uint8_t> guard(W * H + 64, 0);
  // Fractions as well, so -5 lies five image widths outside; the quad reaches beyond the plane on
  // all four sides.
  const ZRK_POINT_F far[4] = {{-5, -5}, {5, -4}, {6, 7}, {-4, 6}};
  // The plane begins 32 bytes into the buffer, leaving 32 bytes before and 32 after it to reveal a
  // stray write.
  Polygon_FillScanline(far, 4, W, H, guard.data() + 32, 255);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(guard[i] + guard[W * H + 32 + i], 0);
  const ZRK_POINT_F bad[3] = {{0.1f, 0.1f}, {NAN, 0.5f}, {0.9f, 0.9f}};
  // The value 7 differs from the 0 and 255 already in the buffer, so a single pixel drawn from the
  // points with NAN would show up. Such a polygon must draw nothing at all.
  Polygon_FillScanline(bad, 3, W, H, guard.data() + 32, 7);
  for (uint8_t v : guard) EXPECT_NE(v, 7);
}

TEST(HeavyMask, UprightBoxNeedsNoMask) {
  HeavyRig rig;
  rig.SetImage(100, 80);
  // On 100 x 80 pixels this is a 40 x 32 box centred at (50, 40), so its left edge is at 50 - 20 =
  // 30.
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.4f, 0.4f, 0)), 0);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.maskValid, 0u);
  // The plane is not even allocated while the rectangle alone describes the ROI.
  EXPECT_EQ(rig.module.Mask().stMask.plane[0], nullptr);
  EXPECT_EQ(rig.module.record.rect.x, 30);
  // With a shield the same box needs a mask.
  ASSERT_EQ(rig.Set("ExternRoiType", msg_polygon(4, {{0.4f, 0.4f}, {0.6f, 0.4f}, {0.5f, 0.6f}})),
            0);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.maskValid, 1u);
  // Column 35 lies in the box but left of the shield, which begins at column 40; the next check,
  // column 50 in row 45, falls inside the shield.
  EXPECT_EQ(rig.module.record.mask[40 * 100 + 35], 255);
  EXPECT_EQ(rig.module.record.mask[45 * 100 + 50], 0);
}

// Plants a mark in the mask to tell reuse from redrawing: the mark survives a run without changes
// and is gone after a new shield.
TEST(HeavyMask, ReusedUntilSomethingChanges) {
  constexpr int W = 120, H = 90;
  HeavyRig rig;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.6f, 0.5f, 10)), 0);
  const std::string first = msg_polygon(4, {{0.3f, 0.3f}, {0.45f, 0.3f}, {0.4f, 0.45f}});
  ASSERT_EQ(rig.Set("ExternRoiType", first), 0);
  ASSERT_EQ(rig.Run(), 0);
  // Copied, because the record is written again by later runs.
  const std::vector<uint8_t> drawn = rig.module.record.mask;
  EXPECT_EQ(drawn[36 * W + 47], 0);  // inside the first shield
  ASSERT_NE(rig.module.maskPlane, nullptr);
  // Pixel 0 lies outside the turned box, so a redraw would set it back to 0.
  rig.module.maskPlane[0] = 77;  // a mark the next run keeps when it reuses the mask
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.mask[0], 77);
  EXPECT_EQ(rig.module.record.mask[36 * W + 47], 0);
  // A moved shield: a full redraw, no stale hole, no mark.
  ASSERT_EQ(rig.Set("ExternRoiType",
                    msg_polygon(4, {{0.55f, 0.55f}, {0.7f, 0.55f}, {0.6f, 0.7f}})),
            0);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.mask[0], 0);
  // The hole of the old shield is ROI again, which shows that the ROI itself was refilled and not
  // just the new shield cut out.
  EXPECT_EQ(rig.module.record.mask[36 * W + 47], 255);
  EXPECT_EQ(rig.module.record.mask[55 * W + 74], 0);
  // A new image size gives a new mask.
  rig.SetImage(60, 50);
  // No message is sent again: ROI and shield are kept as fractions and are scaled to the new size
  // in the run.
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.mask.size(), 60u * 50u);
  EXPECT_EQ(rig.module.Mask().stMask.pitch[0], 60);
}

TEST(HeavyMask, AnnulusThenPolygonKeepsTheInstance) {
  constexpr int W = 100, H = 80;
  HeavyRig rig;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_floats(3, {0.5f, 0.5f, 0.1f, 0.3f, 0, 0})), 0);
  ASSERT_EQ(rig.Run(), 0);
  // The annulus run created this instance. Its address is kept to show that a later ROI of another
  // kind neither frees nor replaces it.
  const ZRKPREPRO_HANDLE* handle = rig.module.Mask().hPrepro;
  ASSERT_NE(handle, nullptr);
  const std::vector<ZRK_POINT_F> tri = {{0.1f, 0.1f}, {0.9f, 0.2f}, {0.5f, 0.9f}};
  ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, tri)), 0);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.Mask().hPrepro, handle);
  EXPECT_EQ(rig.module.record.mask[50 * W + 50], 255);
  EXPECT_EQ(rig.module.record.mask[5 * W + 95], 0);
  // Too small for the region mask: the run ends with the library's status.
  HeavyRig small;
  small.SetImage(7, 7);
  // The message is accepted because it holds fractions only; the image size matters first in Run.
  ASSERT_EQ(small.Set("RoiType", msg_floats(3, {0.5f, 0.5f, 0.1f, 0.3f, 0, 0})), 0);
  EXPECT_NE(small.Run(), 0);
  // A mask that cannot be made stops the run before the algorithm is called.
  EXPECT_EQ(small.module.record.calls, 0);
}

TEST(HeavyMask, SwitchOff) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(100, 80);
  // Turned by 30 degrees, this box would normally need a mask. With the switch off the run still
  // succeeds, but no mask is made or reported.
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.4f, 0.4f, 30)), 0);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.module.record.maskValid, 0u);
  EXPECT_EQ(rig.module.Mask().stMask.plane[0], nullptr);
}
