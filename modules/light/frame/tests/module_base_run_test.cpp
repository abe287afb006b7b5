// The run road of the module base through the in-process host: input
// gathering, calipers, fixture poses, the position fix, the mask and the
// base outputs.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "testkit/base_test_module.h"

namespace {

using namespace Tessaly;

// Gives a run's rectangle in the record type used for parameters, but with pixel values where a
// parameter holds fractions of the image.
RoiBox rect_of(ITQLShape* s) {
  EXPECT_EQ(s->GetShapeType(), TQL_SHAPE_RECTANGLE);
  ITQLRectangle* r = static_cast<ITQLRectangle*>(s);
  return {r->GetCenterX(), r->GetCenterY(), r->GetWidth(), r->GetHeight(), r->GetAngle()};
}

// The last field is the sweep here, not the end angle that a parameter message carries.
RoiAnnulus sector_of(ITQLShape* s) {
  EXPECT_EQ(s->GetShapeType(), TQL_SHAPE_ANNULAR_SECTOR);
  ITQLAnnularSector* a = static_cast<ITQLAnnularSector*>(s);
  TQLPoint c;
  a->GetCenter(&c);
  return {c.x, c.y, a->GetInnerRadius(), a->GetOuterRadius(), a->GetStartAngle(),
          a->GetAngleExtend()};
}

// An ASSERT that fails in here leaves only this helper; the calling test is marked as failed but
// goes on.
void set_roi(BaseTestModule* m, const std::vector<uint8_t>& msg) {
  ASSERT_EQ(set_msg(m, "RoiType", msg), 0);
}

// Items are appended in the order given, and the run keeps that order in its shapes and output
// indices.
std::vector<uint8_t> box_msg(std::initializer_list<RoiBox> boxes) {
  std::vector<uint8_t> msg;
  for (const RoiBox& b : boxes) put_item(&msg, 2, &b, 20);
  return msg;
}

// Without a host ROI or a parameter the source still counts as the parameter, with the whole image
// as its mode: one upright box centred at (50, 25) for 100 x 50 pixels. No shield is set, so there
// is no mask either.
TEST(ModuleBaseRun, FreshModuleProcessesTheWholeImage) {
  BaseTestModule m;
  HostInput in(100, 50);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_EQ(m.runs, 1);
  EXPECT_EQ(m.last.nRoiFlag, MODU_ROI_FROM_PARAM);
  EXPECT_EQ(m.last.nRoiMode, MODU_ROI_WHOLE_IMAGE);
  EXPECT_EQ(m.last.nImageFlag, 1);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 1u);
  const RoiBox b = rect_of(m.last.vtFixRoiShapeObj[0]);
  EXPECT_FLOAT_EQ(b.fCenterX, 50);
  EXPECT_FLOAT_EQ(b.fCenterY, 25);
  EXPECT_FLOAT_EQ(b.fWidth, 100);
  EXPECT_FLOAT_EQ(b.fHeight, 50);
  EXPECT_FLOAT_EQ(b.fAngle, 0);
  EXPECT_FLOAT_EQ(out.f("DetectWidth", 0), 100);
  EXPECT_EQ(m.last.pImage->GetWidth(), 100u);
  EXPECT_EQ(m.last.nMaskFlag, 0);
  EXPECT_EQ(m.last.pMaskImage, nullptr);
}

TEST(ModuleBaseRun, HostBoxesComeBeforeHostSectorsAndBothBeforeTheParameter) {
  BaseTestModule m;
  set_roi(&m, box_msg({{0.5f, 0.5f, 0.1f, 0.1f, 0}}));
  HostInput in(200, 100);
  // Only centre and outer radius are given; the sector is accepted all the same and sweeps a full
  // 360 degrees.
  in.floats("roiAnnulusCenterX", {40});
  in.floats("roiAnnulusCenterY", {30});
  in.floats("roiAnnulusOuterRadius", {20});
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_EQ(m.last.nRoiFlag, MODU_ROI_FROM_HOST);
  EXPECT_EQ(m.last.nRoiMode, MODU_ROI_ANNULUS);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 1u);
  EXPECT_FLOAT_EQ(sector_of(m.last.vtFixRoiShapeObj[0]).fAngleOrExtent, 360);

  // The sector inputs from before are still set, so this second run has both kinds and shows that
  // the box wins.
  in.floats("roicenterx", {10});
  in.floats("roicentery", {20});
  in.floats("roiwidth", {30});
  in.floats("roiheight", {40});
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_EQ(m.last.nRoiMode, MODU_ROI_BOX);
  EXPECT_FLOAT_EQ(rect_of(m.last.vtFixRoiShapeObj[0]).fWidth, 30);  // pixels, unchanged
}

// The sweep is end minus start, with 360 added when that is not positive: 10 - 350 = -340 gives
// 20, and 30 - 30 = 0 gives a full 360. A negative start needs nothing special: 90 - (-90) = 180.
TEST(ModuleBaseRun, ParameterSectorsGetTheirSweep) {
  struct Case {
    float start, end, extent;
  } cases[] = {{350, 10, 20}, {10, 350, 340}, {30, 30, 360}, {-90, 90, 180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    BaseTestModule m;
    std::vector<uint8_t> msg;
    const RoiAnnulus a = {0.5f, 0.5f, 0.1f, 0.2f, c.start, c.end};
    put_item(&msg, 3, &a, 24);
    set_roi(&m, msg);
    HostInput in(100, 80);
    HostOutput out;
    ASSERT_EQ(m.Process(in.get(), out.get()), 0);
    const RoiAnnulus s = sector_of(m.last.vtFixRoiShapeObj[0]);
    EXPECT_FLOAT_EQ(s.fAngleOrExtent, c.extent);
    // The centre's y scales with the height: 0.5 * 80 = 40.
    EXPECT_FLOAT_EQ(s.fCenterY, 40);
    EXPECT_FLOAT_EQ(s.fOuterRadius, 20);  // radii scale with the width
    // The bounding square and the sector outputs.
    EXPECT_FLOAT_EQ(out.f("DetectWidth", 0), 40);
    // The square has twice the outer radius as its side, whatever the sweep: even the sector of 20
    // degrees gives 40 x 40.
    EXPECT_FLOAT_EQ(out.f("DetectHeight", 0), 40);
    EXPECT_FLOAT_EQ(out.f("DetectAnnulusInnerRadius", 0), 10);
    EXPECT_FLOAT_EQ(out.f("DetectAnnulusAngleExtend", 0), c.extent);
  }
}

TEST(ModuleBaseRun, LineCaliperBoxesAndTheWholeLineBox) {
  BaseTestModule m;
  const LineCaliperRoi line = {0, 0, 1, 0, 0.1f, 0.2f, 180.5f, 3};
  std::vector<uint8_t> msg;
  put_item(&msg, 5, &line, 32);
  set_roi(&m, msg);
  HostInput in(100, 50);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_EQ(m.last.vtLineCaliperShapeObj.size(), 3u);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 1u);
  // The boxes split the line into one part more than their number and stand at the inner marks:
  // with 3 boxes on 100 pixels, at 1/4, 2/4 and 3/4, never on the line's ends.
  const float xs[3] = {25, 50, 75};
  for (int i = 0; i < 3; ++i) {
    const RoiBox b = rect_of(m.last.vtLineCaliperShapeObj[i]);
    EXPECT_FLOAT_EQ(b.fCenterX, xs[i]);
    EXPECT_FLOAT_EQ(b.fWidth, 10);
    // Height scales with the image height, 0.2 * 50 = 10, and width with its width, 0.1 * 100 =
    // 10.
    EXPECT_FLOAT_EQ(b.fHeight, 10);
    // An angle above 180 comes down by one turn: 180.5 - 360 = -179.5.
    EXPECT_FLOAT_EQ(b.fAngle, -179.5f);
  }
  const RoiBox whole = rect_of(m.last.vtFixRoiShapeObj[0]);
  EXPECT_FLOAT_EQ(whole.fCenterX, 50);
  EXPECT_FLOAT_EQ(whole.fCenterY, 0);
  // The box over the whole line is as wide as the line is long.
  EXPECT_FLOAT_EQ(whole.fWidth, 100);
  // Base outputs for the whole-line box only.
  EXPECT_EQ(out.count("DetectCenterX"), 1);
}

TEST(ModuleBaseRun, CircleCaliperBoxesAroundTheRing) {
  BaseTestModule m;
  const CircleCaliperRoi circle = {0.5f, 0.5f, 0.25f, 0, 360, 0.1f, 0.05f, 4};
  std::vector<uint8_t> msg;
  put_item(&msg, 6, &circle, 32);
  set_roi(&m, msg);
  HostInput in(200, 200);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_EQ(m.last.vtCircleCaliperShapeObj.size(), 4u);
  // Each of the 4 boxes sits in the middle of its 90-degree share of the ring, so the first is at
  // 45 and not at 0. The angles 225 and 315 come out as -135 and -45.
  const float angles[4] = {45, 135, -135, -45};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const RoiBox b = rect_of(m.last.vtCircleCaliperShapeObj[i]);
    const double t = (45.0 + 90.0 * i) * M_PI / 180.0;
    // The radius is 0.25 of the width of 200, thus 50 pixels about the centre (100, 100).
    EXPECT_NEAR(b.fCenterX, 100 + 50 * cos(t), 1e-4);
    EXPECT_NEAR(b.fCenterY, 100 + 50 * sin(t), 1e-4);
    EXPECT_FLOAT_EQ(b.fAngle, angles[i]);
  }
  // The ring: radius -/+ half the box width, in pixels of the width.
  const RoiAnnulus ring = sector_of(m.last.vtFixRoiShapeObj[0]);
  // The box width is 0.1 * 200 = 20 pixels, so the ring runs from 50 - 10 to 50 + 10.
  EXPECT_FLOAT_EQ(ring.fInnerRadius, 40);
  EXPECT_FLOAT_EQ(ring.fOuterRadius, 60);
}

// The limit itself is not folded: 180 stays 180, while the 180.5 of the line caliper test turns
// negative.
TEST(ModuleBaseRun, CaliperAngleOf180Stays) {
  BaseTestModule m;
  const LineCaliperRoi line = {0, 0.5f, 1, 0.5f, 0.1f, 0.1f, 180.0f, 1};
  std::vector<uint8_t> msg;
  put_item(&msg, 5, &line, 32);
  set_roi(&m, msg);
  HostInput in(64, 64);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_FLOAT_EQ(rect_of(m.last.vtLineCaliperShapeObj[0]).fAngle, 180.0f);
}

// Refusals come before the module's own run, which the run counter of 0 shows. A caliper must have
// from 1 to 1,000 boxes; the last part tries the upper limit, then missing arguments and broken
// host inputs.
TEST(ModuleBaseRun, RefusedInputs) {
  struct Case {
    const char* name;
    int32_t mode;  // 5 line, 6 circle caliper, 0 cleared ROI
    int32_t boxes;
    int32_t status;
  } cases[] = {
      {"line caliper of 1,001 boxes", 5, 1001, MODU_ERR_NO_ROI},
      {"circle caliper of 1,001 boxes", 6, 1001, MODU_ERR_NO_ROI},
      {"line caliper of no boxes", 5, 0, MODU_ERR_NO_ROI},
      {"circle caliper of no boxes", 6, 0, MODU_ERR_NO_ROI},
      {"cleared ROI", 0, 0, MODU_ERR_NO_ROI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseTestModule m;
    std::vector<uint8_t> msg;
    LineCaliperRoi line = {0, 0, 1, 1, 0.01f, 0.01f, 0, c.boxes};
    CircleCaliperRoi circle = {0.5f, 0.5f, 0.3f, 0, 360, 0.01f, 0.01f, c.boxes};
    if (c.mode == 5) put_item(&msg, 5, &line, 32);
    if (c.mode == 6) put_item(&msg, 6, &circle, 32);
    if (c.mode != 0) set_roi(&m, msg);
    // A cleared ROI is not the same as that of a fresh module: the fresh one means the whole
    // image, the cleared one means none and is refused.
    if (c.mode == 0) m.ClearRoiData(&m.roi());
    HostInput in(64, 64);
    HostOutput out;
    EXPECT_EQ(m.Process(in.get(), out.get()), c.status);
    EXPECT_EQ(m.runs, 0);
  }
  // A caliper of exactly 1,000 boxes fills the table.
  BaseTestModule m;
  std::vector<uint8_t> msg;
  LineCaliperRoi line = {0, 0, 1, 1, 0.01f, 0.01f, 0, 1000};
  put_item(&msg, 5, &line, 32);
  set_roi(&m, msg);
  HostInput in(64, 64);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_EQ(m.last.vtLineCaliperShapeObj.size(), 1000u);

  EXPECT_EQ(m.Process(nullptr, out.get()), MODU_ERR_ARG);
  EXPECT_EQ(m.Process(in.get(), nullptr), MODU_ERR_ARG);
  HostInput zero(10, 10);
  // A width of 0 is a bad argument, whereas an input with no image at all, as below, has a status
  // of its own.
  zero.ints("InImageWidth", {0});
  EXPECT_EQ(m.Process(zero.get(), out.get()), MODU_ERR_ARG);
  void* empty = OvHost_CreateInput();
  EXPECT_EQ(m.Process(empty, out.get()), MODU_ERR_NO_IMAGE);
  OvHost_DestroyInput(empty);
  HostInput bad(64, 64);
  bad.floats("FixtureInitAngle", {20000});
  EXPECT_EQ(m.Process(bad.get(), out.get()), MODU_ERR_FIXTURE);
  HostInput badBox(64, 64);
  // A host box with only one of its values is an error. It does not fall back to the whole image,
  // as a host that gives no box at all would.
  badBox.floats("roicenterx", {1});
  EXPECT_EQ(m.Process(badBox.get(), out.get()), MODU_ERR_NO_ROI);
}

TEST(ModuleBaseRun, FailingBaseOutputDoesNotStopTheModulesRun) {
  BaseTestModule m;
  set_roi(&m, box_msg({{0.5f, 0.5f, 0.2f, 0.2f, 0}, {0.2f, 0.2f, 0.1f, 0.1f, 0}}));
  HostInput in(100, 100);
  HostOutput out;
  OvHost_ClearInjections();
  // Only the height output is made to fail, so the outputs before and after it show where the
  // writing stops.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_SetFloat", "DetectHeight", 1, (int32_t)0xE0000099), 0);
  m.own_status = 0x1234;
  // The module's own status comes back, not the injected one: a failed base output is not reported
  // through the return value.
  EXPECT_EQ(m.Process(in.get(), out.get()), 0x1234);
  OvHost_ClearInjections();
  EXPECT_EQ(m.runs, 1);
  // Outputs before the failure stay, later ones are not written.
  EXPECT_TRUE(out.has("DetectWidth"));
  EXPECT_FALSE(out.has("DetectHeight"));
  EXPECT_FALSE(out.has("DetectAngle"));
  // Two boxes are set, yet only one centre is there: the failure ends the writing for the later
  // shapes too, not just for its own.
  EXPECT_EQ(out.count("DetectCenterX"), 1);
}

TEST(ModuleBaseRun, MixedRoiOutputsInShapeOrder) {
  BaseTestModule m;
  std::vector<uint8_t> msg = box_msg({{0.1f, 0.2f, 0.1f, 0.1f, 10}, {0.5f, 0.5f, 0.2f, 0.2f, -20}});
  const RoiAnnulus a = {0.5f, 0.5f, 0.2f, 0.3f, 0, 90};
  put_item(&msg, 3, &a, 24);
  put_polygon(&msg, {{0.1f, 0.2f}, {0.5f, 0.2f}, {0.3f, 0.6f}});
  set_roi(&m, msg);
  HostInput in(100, 100);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_EQ(m.last.nRoiMode, MODU_ROI_MIXED);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 4u);
  // Each shape takes one index in the common outputs, whatever its kind: boxes 0 and 1, sector 2,
  // polygon 3. The annulus outputs get a value for the sector alone.
  EXPECT_EQ(out.count("DetectCenterX"), 4);
  EXPECT_EQ(out.count("DetectAnnulusCenterX"), 1);
  EXPECT_FLOAT_EQ(out.f("DetectAngle", 1), -20);
  // Sector 20..30 px: square of side 60 at its centre, angle 0.
  EXPECT_FLOAT_EQ(out.f("DetectCenterX", 2), 50);
  EXPECT_FLOAT_EQ(out.f("DetectWidth", 2), 60);
  EXPECT_FLOAT_EQ(out.f("DetectHeight", 2), 60);
  EXPECT_FLOAT_EQ(out.f("DetectAngle", 2), 0);
  // Triangle (10,20) (50,20) (30,60): centre (30,40), 40 x 40.
  EXPECT_FLOAT_EQ(out.f("DetectCenterX", 3), 30);
  EXPECT_FLOAT_EQ(out.f("DetectCenterY", 3), 40);
  EXPECT_FLOAT_EQ(out.f("DetectWidth", 3), 40);
  EXPECT_FLOAT_EQ(out.f("DetectHeight", 3), 40);
  // The record keeps the box of the last shape: 40 is the triangle's size, where the boxes have 10
  // and 20 and the sector 60.
  EXPECT_FLOAT_EQ(m.last.stOutputBox[2], 40);
}

TEST(ModuleBaseRun, PolygonBoxWithNegativeCoordinates) {
  // A fixture that moves the polygon left of and above the image.
  BaseTestModule m;
  std::vector<uint8_t> msg;
  put_polygon(&msg, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0.3f}});
  set_roi(&m, msg);
  HostInput in(100, 100);
  const float init[5] = {50, 50, 0, 1, 1}, run[5] = {10, 10, 0, 1, 1};
  in.fixture(init, run);
  HostOutput out;
  // Wholly outside the image: refused, after the box outputs are written.
  ASSERT_EQ(m.Process(in.get(), out.get()), (int32_t)0x1000002D);
  EXPECT_EQ(m.runs, 0);
  // Vertices (10,10) (20,10) (20,30) shifted by (-40,-40).
  EXPECT_NEAR(out.f("DetectCenterX", 0), -25, 1e-4);
  EXPECT_NEAR(out.f("DetectCenterY", 0), -20, 1e-4);
  EXPECT_NEAR(out.f("DetectWidth", 0), 10, 1e-4);
  EXPECT_NEAR(out.f("DetectHeight", 0), 20, 1e-4);
}

// The pose change as a double-precision similarity: rotate by the angle
// difference about the init point, scale by the scale ratio, move to the run point.
struct Similarity {
  double ix, iy, rx, ry, c, s, k;
  // Works out the expected positions in double precision apart from the module, so the tests need
  // only allow for its float rounding. One ratio, from the first scale, serves both axes, so it
  // fits only poses whose two scales change alike.
  Similarity(const float init[5], const float run[5]) {
    ix = init[0];
    iy = init[1];
    rx = run[0];
    ry = run[1];
    const double d = (run[2] - init[2]) * M_PI / 180.0;
    c = cos(d);
    s = sin(d);
    k = static_cast<double>(run[3]) / init[3];
  }
  // The order matters: the init point is taken off first, then come turn and scale, and the run
  // point is added last. With a turn of 90 degrees an offset of (-20, -10) becomes (10, -20).
  void map(double x, double y, double* ox, double* oy) const {
    const double dx = x - ix, dy = y - iy;
    *ox = k * (c * dx - s * dy) + rx;
    *oy = k * (s * dx + c * dy) + ry;
  }
};

TEST(ModuleBaseRun, FixtureMovesShapesAsASimilarity) {
  // The turn is 40 - 10 = 30 degrees and the scale 1.5, so a step left out of the move changes the
  // result.
  const float init[5] = {100, 80, 10, 1, 1}, run[5] = {130, 70, 40, 1.5f, 1.5f};
  const Similarity sim(init, run);
  BaseTestModule m;
  std::vector<uint8_t> msg = box_msg({{0.4f, 0.5f, 0.1f, 0.05f, 5}});
  const RoiAnnulus a = {0.5f, 0.4f, 0.05f, 0.1f, 10, 100};
  put_item(&msg, 3, &a, 24);
  put_polygon(&msg, {{0.3f, 0.3f}, {0.6f, 0.35f}, {0.45f, 0.7f}});
  set_roi(&m, msg);
  std::vector<uint8_t> shield;
  put_polygon(&shield, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.15f, 0.2f}});
  ASSERT_EQ(set_msg(&m, "ExternRoiType", shield), 0);
  HostInput in(200, 160);
  in.fixture(init, run);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 3u);
  EXPECT_EQ(m.last.nFixtureFlag, 1);

  double x, y;
  const RoiBox b = rect_of(m.last.vtFixRoiShapeObj[0]);
  // The box centre in pixels is (0.4 * 200, 0.5 * 160) = (80, 80); its sides are 0.1 * 200 = 20
  // and 0.05 * 160 = 8 before scaling.
  sim.map(80, 80, &x, &y);
  EXPECT_NEAR(b.fCenterX, x, 1e-3);
  EXPECT_NEAR(b.fCenterY, y, 1e-3);
  EXPECT_NEAR(b.fWidth, 20 * sim.k, 1e-3);
  EXPECT_NEAR(b.fHeight, 8 * sim.k, 1e-3);
  EXPECT_NEAR(b.fAngle, 35, 1e-3);

  const RoiAnnulus s = sector_of(m.last.vtFixRoiShapeObj[1]);
  sim.map(100, 64, &x, &y);
  EXPECT_NEAR(s.fCenterX, x, 1e-3);
  EXPECT_NEAR(s.fCenterY, y, 1e-3);
  EXPECT_NEAR(s.fInnerRadius, 10 * sim.k, 1e-3);
  EXPECT_NEAR(s.fOuterRadius, 20 * sim.k, 1e-3);
  EXPECT_NEAR(s.fStartAngle, 40, 1e-3);
  // The start angle turns along, 10 + 30 = 40, but the sweep of 100 - 10 = 90 must not change.
  EXPECT_NEAR(s.fAngleOrExtent, 90, 1e-3);

  // Polygon vertices in pixels, x times 200 and y times 160: (0.3, 0.3) is (60, 48).
  const double px[3] = {60, 120, 90}, py[3] = {48, 56, 112};
  // Serves the ROI polygon and the shield alike, since both have to move by the same poses; a
  // shield left behind would mask the wrong pixels.
  auto check_polygon = [&](ITQLShape* shape, const double* xs, const double* ys) {
    ASSERT_EQ(shape->GetShapeType(), TQL_SHAPE_POLYGON);
    ITQLPolygon* p = static_cast<ITQLPolygon*>(shape);
    ASSERT_EQ(p->GetVertexNum(), 3);
    for (int k = 0; k < 3; ++k) {
      float vx, vy;
      p->GetVertex(k, &vx, &vy);
      sim.map(xs[k], ys[k], &x, &y);
      EXPECT_NEAR(vx, x, 1e-3);
      EXPECT_NEAR(vy, y, 1e-3);
    }
  };
  check_polygon(m.last.vtFixRoiShapeObj[2], px, py);
  ASSERT_EQ(m.last.vtShieldShapeObj.size(), 1u);
  const double sx[3] = {20, 40, 30}, sy[3] = {16, 16, 32};
  check_polygon(m.last.vtShieldShapeObj[0], sx, sy);
  // Shields are set: the mask is built.
  EXPECT_EQ(m.last.nMaskFlag, 1);
  ASSERT_NE(m.last.pMaskImage, nullptr);
  EXPECT_EQ(m.last.pMaskImage->GetWidth(), 200u);
}

TEST(ModuleBaseRun, EqualPosesMoveNothingAndMakeNoFixTool) {
  const float pose[5] = {100, 80, 10, 1, 1};
  BaseTestModule m;
  set_roi(&m, box_msg({{0.4f, 0.5f, 0.1f, 0.05f, 5}}));
  HostInput in(200, 160);
  in.fixture(pose, pose);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  // The host did give a fixture, so the flag is set, but equal poses need no move and the tool for
  // it is not created. The centre stays at 0.4 * 200 = 80.
  EXPECT_EQ(m.last.nFixtureFlag, 1);
  EXPECT_EQ(m.fix_tool(), nullptr);
  EXPECT_FLOAT_EQ(rect_of(m.last.vtFixRoiShapeObj[0]).fCenterX, 80);
}

// The first run's init pose is kept as the place where the parameter ROI was set, and later runs
// measure their shift from it.
TEST(ModuleBaseRun, StoredInitPoseServesParameterRois) {
  BaseTestModule m;
  set_roi(&m, box_msg({{0.5f, 0.5f, 0.1f, 0.1f, 0}}));
  HostInput in(100, 100);
  const float first[5] = {50, 50, 0, 1, 1}, run1[5] = {60, 50, 0, 1, 1};
  in.fixture(first, run1);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_FLOAT_EQ(m.fixture_init().fPointX, 50);
  EXPECT_FLOAT_EQ(m.fixture_run().fPointX, 60);
  EXPECT_FLOAT_EQ(rect_of(m.last.vtFixRoiShapeObj[0]).fCenterX, 60);
  // Another host init pose: the stored one still serves the parameter ROI.
  const float second[5] = {20, 50, 0, 1, 1}, run2[5] = {70, 50, 0, 1, 1};
  in.fixture(second, run2);
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_FLOAT_EQ(m.fixture_init().fPointX, 50);
  EXPECT_FLOAT_EQ(m.last.stFixtureInit.fPointX, 50);
  // Measured from the stored init the shift is 70 - 50 = 20, so 50 becomes 70. The host's new init
  // of 20 would have put the box at 100.
  EXPECT_FLOAT_EQ(rect_of(m.last.vtFixRoiShapeObj[0]).fCenterX, 70);

  // Host ROIs use the host's poses; the module's run pose is reset to its init pose.
  in.floats("roicenterx", {30});
  in.floats("roicentery", {30});
  in.floats("roiwidth", {10});
  in.floats("roiheight", {10});
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  // A host box at 30 moves by the host's own pair of poses, 70 - 20 = 50, to 80.
  EXPECT_FLOAT_EQ(rect_of(m.last.vtFixRoiShapeObj[0]).fCenterX, 80);
  EXPECT_FLOAT_EQ(m.fixture_run().fPointX, 50);
}

TEST(ModuleBaseRun, SecondRunReusesShapesAndSkipMaskSwitch) {
  BaseTestModule m;
  set_roi(&m, box_msg({{0.5f, 0.5f, 0.2f, 0.2f, 0}, {0.2f, 0.2f, 0.1f, 0.1f, 0}}));
  HostInput in(100, 100);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  // Shapes belong to the module and are used again in the next run: this pointer stays good, but
  // its values change with the new ROI. A caller that needs the old values has to copy them.
  ITQLShape* first = m.last.vtFixRoiShapeObj[0];
  set_roi(&m, box_msg({{0.3f, 0.3f, 0.2f, 0.2f, 0}}));
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_EQ(m.last.vtFixRoiShapeObj.size(), 1u);
  // Fewer ROIs than before shorten the list from two to one; the shape kept is the first one,
  // refilled.
  EXPECT_EQ(m.last.vtFixRoiShapeObj[0], first);
  EXPECT_FLOAT_EQ(rect_of(first).fCenterX, 30);

  std::vector<uint8_t> shield;
  put_polygon(&shield, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.15f, 0.2f}});
  ASSERT_EQ(set_msg(&m, "ExternRoiType", shield), 0);
  // The switch leaves out only the mask image; the shield shapes are still made and handed to the
  // module's run.
  m.set_skip_mask(true);
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  EXPECT_EQ(m.last.vtShieldShapeObj.size(), 1u);
  EXPECT_EQ(m.last.nMaskFlag, 0);
  EXPECT_EQ(m.last.pMaskImage, nullptr);
}

// With the switch off, the first run below must give one shape even though the host offers three
// boxes.
TEST(ModuleBaseRun, MultiRoiSwitchReadsEveryHostBox) {
  for (bool multi : {false, true}) {
    BaseTestModule m;
    m.set_multi(multi);
    HostInput in(100, 100);
    in.floats("roicenterx", {10, 20, 30});
    in.floats("roicentery", {10, 20, 30});
    in.floats("roiwidth", {5, 5, 5});
    in.floats("roiheight", {5, 5, 5});
    HostOutput out;
    ASSERT_EQ(m.Process(in.get(), out.get()), 0);
    EXPECT_EQ(m.last.vtFixRoiShapeObj.size(), multi ? 3u : 1u);
  }
}

TEST(ModuleCatch, TurnsWhatABlockThrowsIntoAStatus) {
  EXPECT_EQ(ModuleCatch(1, "T::f", 1, [] { return 0; }), 0);
  EXPECT_EQ(ModuleCatch(1, "T::f", 1, [] { return 0x42; }), 0x42);
  // The return type is written out because a lambda that only throws would be taken to return
  // void.
  EXPECT_EQ(ModuleCatch(1, "T::f", 1, []() -> int32_t { throw static_cast<int32_t>(0x80100005); }),
            static_cast<int32_t>(0x80100005));
  EXPECT_EQ(ModuleCatch(1, "T::f", 1,
                        []() -> int32_t { throw Tessaly::ITQLException(7, 0x1234, "dispatcher"); }),
            0x1234);
  EXPECT_EQ(ModuleCatch(1, "T::f", 1, []() -> int32_t { throw std::bad_alloc(); }),
            MODU_ERR_GENERAL);
}

// One image of 40 x 30 in three layouts: grey has rows of 40 bytes, packed RGB one plane with rows
// of 120, planar RGB three planes with rows of 40.
TEST(ModuleBaseRun, RunImageWrapsTheHostPlanes) {
  struct Case {
    int32_t host_format, format, planes, pitch;
  } cases[] = {{0x01080001, 1, 1, 40}, {0x02180014, 201, 1, 120}, {0x02180021, 200, 3, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    BaseTestModule m;
    HostInput in(40, 30);
    std::vector<uint8_t> pixels(40 * 30 * 3);
    // The bytes count up and wrap at 256, so the planes differ at the byte checked below: 1, 1201
    // mod 256 = 177 and 2401 mod 256 = 97. A plane that starts at the wrong place would be seen.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    OvHost_InputSetImage(in.get(), "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
    in.ints("InImagePixelFormat", {c.host_format});
    HostOutput out;
    ASSERT_EQ(m.Process(in.get(), out.get()), 0);
    ITQLImage* image = m.last.pImage;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPixelFormat(), c.format);
    EXPECT_EQ(image->GetHeight(), 30u);
    for (int k = 0; k < c.planes; ++k) {
      const TQLImagePlane* plane = image->GetImageData(k);
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->pitch, c.pitch);
      EXPECT_EQ(plane->size, 30 * c.pitch);
      // Plane k starts at byte k * width * height of the host's copy.
      EXPECT_EQ(static_cast<const uint8_t*>(plane->data)[1], static_cast<uint8_t>(k * 1200 + 1));
    }
  }
}

}  // namespace
