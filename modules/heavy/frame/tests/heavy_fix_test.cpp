// Position fix: shapes moved with the fixture against a double-precision
// similarity transform, the stored ROI following the part, refused moves.
#include <gtest/gtest.h>
#include <math.h>

#include "modules/heavy/frame/tests/heavy_host_rig.h"

namespace {

// Reference pose in doubles, so that rounding in the expected values stays well below the float
// results being compared. The angle is in degrees.
struct Pose {
  double x, y, angle, scale;
};

// p' = run + k R(run - init) (p - init), k = run scale / init scale.
ZRK_POINT_F move(const Pose& init, const Pose& run, double x, double y) {
  const double d = (run.angle - init.angle) * M_PI / 180.0, k = run.scale / init.scale;
  const double dx = x - init.x, dy = y - init.y;
  return {static_cast<float>(run.x + k * (cos(d) * dx - sin(d) * dy)),
          static_cast<float>(run.y + k * (sin(d) * dx + cos(d) * dy))};
}

constexpr int32_t W = 400, H = 300;
const Pose kInit = {150, 120, 10, 1.0};
const Pose kRun = {210, 140, 40, 1.25};

// A pose has a single scale here and it is passed twice, which keeps the fixture a similarity: no
// shape is stretched more along one axis than the other.
void set_fixture(HeavyRig* rig, const Pose& init, const Pose& run) {
  rig->SetFixture({static_cast<float>(init.x), static_cast<float>(init.y),
                   static_cast<float>(init.angle), static_cast<float>(init.scale),
                   static_cast<float>(init.scale), static_cast<float>(run.x),
                   static_cast<float>(run.y), static_cast<float>(run.angle),
                   static_cast<float>(run.scale), static_cast<float>(run.scale)});
}

}  // namespace

// Each block uses its own rig, so no stored ROI or pose carries over from one shape to the next.
// Between the two poses the part turns by 30 degrees and grows by 1.25.
TEST(HeavyFix, ShapesFollowASimilarity) {
  const std::vector<ZRK_POINT_F> poly = {{0.3f, 0.3f}, {0.6f, 0.35f}, {0.55f, 0.7f}, {0.25f, 0.6f}};
  const std::vector<ZRK_POINT_F> shield = {{0.4f, 0.4f}, {0.45f, 0.4f}, {0.42f, 0.48f}};
  const float tol = 2e-3f;
  // Box.
  {
    HeavyRig rig;
    rig.SetImage(W, H);
    ASSERT_EQ(rig.Set("RoiType", msg_box(0.4f, 0.5f, 0.2f, 0.1f, 15)), 0);
    ASSERT_EQ(rig.Set("ExternRoiType", msg_polygon(4, shield)), 0);
    set_fixture(&rig, kInit, kRun);
    ASSERT_EQ(rig.Run(), 0);
    const RoiBox& b = rig.module.record.fixBox;
    // The centre starts at (160, 150), which is (10, 30) from the init pose. Turned by 30 degrees,
    // scaled by 1.25 and added to the run pose it lands near (202.08, 178.73).
    const ZRK_POINT_F c = move(kInit, kRun, 0.4 * W, 0.5 * H);
    EXPECT_NEAR(b.fCenterX, c.x, tol);
    EXPECT_NEAR(b.fCenterY, c.y, tol);
    // Width is a fraction of the image width and height of the image height: 80 becomes 100 and 30
    // becomes 37.5 pixels.
    EXPECT_NEAR(b.fWidth, 0.2 * W * 1.25, tol);
    EXPECT_NEAR(b.fHeight, 0.1 * H * 1.25, tol);
    // 15 degrees of its own plus the 30 degrees of the fixture.
    EXPECT_NEAR(b.fAngle, 45, 1e-3);
    EXPECT_EQ(rig.module.record.shapeKind, 1u);
    // The shield moved the same way.
    const ZRK_POLYGON_F& s = rig.module.Shields().stFixed[0];
    ASSERT_EQ(s.count, 3);
    for (int i = 0; i < 3; ++i) {
      const ZRK_POINT_F p = move(kInit, kRun, shield[i].x * W, shield[i].y * H);
      EXPECT_NEAR(s.points[i].x, p.x, tol);
      EXPECT_NEAR(s.points[i].y, p.y, tol);
    }
    // The moved box and shield became the module's: the next run on the same
    // pose starts where this one ended.
    EXPECT_NEAR(rig.module.StoredBox().fCenterX, c.x / W, 1e-5);
    EXPECT_NEAR(rig.module.StoredBox().fAngle, 45, 1e-3);
    EXPECT_NEAR(rig.module.Shields().stNorm[0].points[1].x,
                move(kInit, kRun, shield[1].x * W, shield[1].y * H).x / W, 1e-5);
    // b refers into the record, so the first result has to be copied before the second run is
    // compared with it.
    const RoiBox first = b;
    // Equal poses give the identity transform. The box can only match the first result if the
    // moved ROI was stored; the original one would come out at (160, 150) again.
    set_fixture(&rig, kRun, kRun);
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_NEAR(rig.module.record.fixBox.fCenterX, first.fCenterX, 1e-3);
    EXPECT_NEAR(rig.module.record.fixBox.fWidth, first.fWidth, 1e-3);
    EXPECT_NEAR(rig.module.record.fixBox.fAngle, first.fAngle, 1e-3);
    // The run pose has become the reference pose that the module reports.
    EXPECT_EQ(rig.Get("FixtureInfo"), "Init 210.000000 140.000000 40.000000 1.250000 1.250000");
  }
  // Annulus: its square is the box output.
  {
    HeavyRig rig;
    rig.SetImage(W, H);
    // The values are centre, inner and outer radius, then start and end angle. Both radii are
    // fractions of the image width.
    ASSERT_EQ(rig.Set("RoiType", msg_floats(3, {0.5f, 0.5f, 0.05f, 0.1f, -30, 60})), 0);
    set_fixture(&rig, kInit, kRun);
    ASSERT_EQ(rig.Run(), 0);
    ASSERT_EQ(rig.module.record.shapeKind, 3u);
    const auto& a = rig.module.record.shape.param.sector;
    const ZRK_POINT_F c = move(kInit, kRun, 0.5 * W, 0.5 * H);
    EXPECT_NEAR(a.cx, c.x, tol);
    EXPECT_NEAR(a.cy, c.y, tol);
    // 0.05 * 400 * 1.25 = 25 pixels inside, and 50 outside.
    EXPECT_NEAR(a.r_inner, 0.05 * W * 1.25, tol);
    EXPECT_NEAR(a.r_outer, 0.1 * W * 1.25, tol);
    // The start turns from -30 to 0, while the extent of 90 degrees is not changed by the
    // rotation.
    EXPECT_NEAR(a.start, 0, 1e-3);
    EXPECT_NEAR(a.range, 90, 1e-3);
    const RoiBox& b = rig.module.record.fixBox;
    // The side of the square is the outer diameter, 100 pixels, and the square itself is not
    // rotated with the fixture.
    EXPECT_NEAR(b.fWidth, 2 * 0.1 * W * 1.25, tol);
    EXPECT_EQ(b.fAngle, 0);
    EXPECT_NEAR(rig.OutFloat("DetectAnnulusOuterRadius"), a.r_outer, 1e-6);
    // Stored back as start and end angle.
    EXPECT_NEAR(rig.module.StoredAnnulusMsg().fAngleOrExtent, 90, 1e-3);
    // Stored as a fraction of the image width again: 50 / 400.
    EXPECT_NEAR(rig.module.StoredAnnulus().fOuterRadius, 0.125, 1e-5);
  }
  // Polygon: its points and the integer shape.
  {
    HeavyRig rig;
    rig.SetImage(W, H);
    ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, poly)), 0);
    set_fixture(&rig, kInit, kRun);
    ASSERT_EQ(rig.Run(), 0);
    // The sizes are asserted, not just expected, because the loop below indexes both arrays.
    ASSERT_EQ(rig.module.record.polygon.size(), 4u);
    ASSERT_EQ(rig.module.record.shapePoints.size(), 4u);
    float lx = 1e9f, hx = -1e9f;
    for (int i = 0; i < 4; ++i) {
      const ZRK_POINT_F p = move(kInit, kRun, poly[i].x * W, poly[i].y * H);
      EXPECT_NEAR(rig.module.record.polygon[i].x, p.x, tol);
      EXPECT_NEAR(rig.module.record.polygon[i].y, p.y, tol);
      // Compared with the module's own float point and not with p: a tiny difference near a whole
      // number would make the two truncate to different integers.
      EXPECT_EQ(rig.module.record.shapePoints[i].x, static_cast<int32_t>(rig.module.record.polygon[i].x));
      lx = fminf(lx, rig.module.record.polygon[i].x);
      hx = fmaxf(hx, rig.module.record.polygon[i].x);
    }
    // The box of a polygon is the axis-aligned extent of its moved points, so the expected values
    // come from their minimum and maximum.
    EXPECT_NEAR(rig.module.record.fixBox.fWidth, hx - lx, 1e-4);
    EXPECT_NEAR(rig.module.record.fixBox.fCenterX, (hx + lx) / 2, 1e-4);
  }
}

TEST(HeavyFix, PolygonLeftOfTheImageGetsItsOwnBox) {
  // Points left of and above the image after the fix: the box spans them.
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, {{-0.2f, -0.1f}, {0.1f, -0.1f}, {0.1f, 0.05f},
                                               {-0.2f, 0.05f}})),
            0);
  ASSERT_EQ(rig.Run(), 0);
  const RoiBox& b = rig.module.record.fixBox;
  // The points run from -80 to 40 in x and from -30 to 15 in y. The centre (-20, -7.5) and the
  // size 120 x 45 show that the box is not clipped to the image.
  EXPECT_NEAR(b.fCenterX, -0.05 * W, 1e-3);
  EXPECT_NEAR(b.fCenterY, -0.025 * H, 1e-3);
  EXPECT_NEAR(b.fWidth, 0.3 * W, 1e-3);
  EXPECT_NEAR(b.fHeight, 0.15 * H, 1e-3);
  // Wholly outside the image it leaves nothing to process: refused.
  const int32_t calls = rig.module.record.calls;
  ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, {{-0.2f, -0.1f}, {-0.1f, -0.1f}, {-0.1f, -0.05f},
                                               {-0.2f, -0.05f}})),
            0);
  EXPECT_EQ(rig.Run(), (int32_t)0x1000002D);
  // An unchanged call count shows that the refusal came before the module's own processing.
  EXPECT_EQ(rig.module.record.calls, calls);
}

// On a 100 x 100 image the first point is (10.7, 5.9) and becomes (10, 5). The last x is -1.99,
// which separates truncation, giving -1, from rounding down, giving -2.
TEST(HeavyFix, IntegerShapeTruncates) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(100, 100);
  ASSERT_EQ(rig.Set("RoiType", msg_polygon(4, {{0.107f, 0.059f}, {0.5f, 0.1f}, {0.5f, 0.5f},
                                               {-0.0199f, 0.5f}})),
            0);
  ASSERT_EQ(rig.Run(), 0);
  ASSERT_EQ(rig.module.record.shapePoints.size(), 4u);
  EXPECT_EQ(rig.module.record.shapePoints[0].x, 10);
  EXPECT_EQ(rig.module.record.shapePoints[0].y, 5);
  EXPECT_EQ(rig.module.record.shapePoints[3].x, -1);  // toward zero
}

TEST(HeavyFix, WithoutFixtureShapesStay) {
  HeavyRig rig;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.4f, 0.5f, 0.2f, 0.1f, 15)), 0);
  // The run pose alone is delivered: no usable fixture.
  rig.SetFloat("FixtureRunPointX", 200);
  // With one coordinate of the run point unusable the fixture as a whole is ignored, so the X
  // value of 200 must not shift the box.
  OvHost_InputSetUnusable(rig.input, "FixtureRunPointY");
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_FLOAT_EQ(rig.module.record.fixBox.fCenterX, 0.4f * W);
  EXPECT_FLOAT_EQ(rig.module.record.fixBox.fAngle, 15);
  // Without any fixture the run pose stays zero and nothing is stored back.
  HeavyRig plain;
  plain.module.m_bMaskEnable = false;
  plain.SetImage(W, H);
  ASSERT_EQ(plain.Set("RoiType", msg_box(0.4f, 0.5f, 0.2f, 0.1f, 15)), 0);
  ASSERT_EQ(plain.Run(), 0);
  EXPECT_EQ(plain.module.InitPose().x, 0);
  // The ROI reads back as exactly the text that was set, so the run did not rewrite it.
  EXPECT_EQ(plain.Get("RoiType"), msg_box(0.4f, 0.5f, 0.2f, 0.1f, 15));
}

// The very first run must already measure from the delivered init pose: the centre moves from 200
// to 220. Taking the run pose as its own reference would leave it at 200.
TEST(HeavyFix, FirstRunTakesTheFixtureReference) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(W, H);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.2f, 0.2f, 0)), 0);
  set_fixture(&rig, {200, 150, 0, 1}, {220, 150, 0, 1});
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_NEAR(rig.module.record.fixBox.fCenterX, 220, 1e-3);
}

TEST(HeavyFix, DegenerateBoxUnderFixture) {
  HeavyRig rig;
  rig.SetImage(W, H);
  // The width is 0.001 * 400 = 0.4 pixels and still only 0.5 after scaling, below the one pixel
  // that RoiBox_IsDegenerate asks for.
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.001f, 0.2f, 0)), 0);
  set_fixture(&rig, kInit, kRun);
  // The fixed box has no area (a zero rectangle): the run is refused before
  // the module sees it.
  EXPECT_EQ(rig.Run(), (int32_t)0x1000002D);
  EXPECT_EQ(rig.module.record.calls, 0);
}

// Runs each ROI kind and a shield through moves that must be refused, with counter-cases that must
// pass. The small image with equal poses succeeds, which ties the refusal to the move and not to
// the image size alone.
TEST(HeavyFix, RefusedMoveFailsTheRun) {
  struct Case {
    const char* what;
    std::string roi;
    std::string shields;
    int32_t w, h;
    Pose init, run;
    bool fails;
  };
  const std::string box = msg_box(0.5f, 0.5f, 0.5f, 0.5f, 0);
  const std::string poly = msg_polygon(4, {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}});
  const std::string annulus = msg_floats(3, {0.5f, 0.5f, 0.1f, 0.3f, 0, 90});
  const std::string shield = msg_polygon(4, {{0.4f, 0.4f}, {0.6f, 0.4f}, {0.5f, 0.6f}});
  // The poses differ by two pixels in x only, just enough to make a move necessary.
  const Pose same = {10, 10, 5, 1}, moved = {12, 10, 5, 1};
  const Case cases[] = {
      {"box, small image", box, "", 20, 20, same, moved, true},
      {"polygon, small image", poly, "", 20, 20, same, moved, true},
      {"annulus, small image", annulus, "", 20, 20, same, moved, true},
      {"shield, small image", msg_header(1), shield, 20, 20, same, moved, true},
      {"equal poses, small image", poly, shield, 20, 20, same, same, false},
      {"box, far angle", msg_box(0.5f, 0.5f, 0.5f, 0.5f, 300), "", 64, 64, same, moved, true},
      // Only the run's shape counts: a refused annulus does not stop a box ROI.
      {"box with bad annulus", box, "", 64, 64, same, moved, false},
  };
  // A new rig per case starts the call counter at zero, which the exact counts below rely on.
  for (const Case& c : cases) {
    HeavyRig rig;
    rig.SetImage(c.w, c.h);
    ASSERT_EQ(rig.Set("RoiType", c.roi), 0) << c.what;
    if (!c.shields.empty()) {
      ASSERT_EQ(rig.Set("ExternRoiType", c.shields), 0) << c.what;
    }
    set_fixture(&rig, c.init, c.run);
    // This case is recognised by its label, so renaming it in the table would silently drop the
    // extra inputs.
    if (std::string(c.what) == "box with bad annulus") {
      rig.SetFloat("roiAnnulusCenterX", 30);
      rig.SetFloat("roiAnnulusCenterY", 30);
      rig.SetFloat("roiAnnulusOuterRadius", 10);
      rig.SetFloat("roiAnnulusAngleExtend", -90);  // the library refuses a negative extent
      rig.SetBoxInputs(32, 32, 20, 20);
    }
    const int32_t s = rig.Run();
    if (c.fails) {
      // Any non-zero status is accepted, since the cases fail for different reasons; the call
      // count shows that the module was not reached.
      EXPECT_NE(s, 0) << c.what;
      EXPECT_EQ(rig.module.record.calls, 0) << c.what;
    } else {
      EXPECT_EQ(s, 0) << c.what;
      EXPECT_EQ(rig.module.record.calls, 1) << c.what;
    }
  }
}
