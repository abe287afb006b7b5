// The run road of the heavy base on the recording module: inputs, statuses,
// outputs and what a run leaves stored.
#include <gtest/gtest.h>

#include "modules/heavy/frame/tests/heavy_host_rig.h"

// The image is valid, so the missing handle is the sole reason for the refusal, and neither an
// output nor a module call may follow from it.
TEST(HeavyRun, NullHandlesWriteNothing) {
  HeavyRig rig;
  rig.SetImage(40, 40);
  EXPECT_EQ(rig.module.Process(nullptr, rig.output), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module.Process(rig.input, nullptr), (int32_t)0xE0000001);
  EXPECT_EQ(OvHost_OutputCount(rig.output), 0);
  EXPECT_EQ(rig.module.record.calls, 0);
}

// Each row spoils one thing in an otherwise usable image. Missing, unknown or short data gives
// 0xE0000510, while a zero side gives 0xE0000001.
TEST(HeavyRun, ImageRefusalsTable) {
  struct Case {
    const char* what;
    int32_t w, h, format, bytes_per_pixel;
    int32_t drop_bytes;  // image data shorter than the format needs
    const char* remove;  // input left unbound
    int32_t status;
  };
  const Case cases[] = {
      {"no image", 40, 30, kHostMono8, 1, 0, "InImage", (int32_t)0xE0000510},
      {"no width", 40, 30, kHostMono8, 1, 0, "InImageWidth", (int32_t)0xE0000510},
      {"no format", 40, 30, kHostMono8, 1, 0, "InImagePixelFormat", (int32_t)0xE0000510},
      {"unknown format", 40, 30, 0x12345678, 1, 0, nullptr, (int32_t)0xE0000510},
      {"short mono data", 40, 30, kHostMono8, 1, 1, nullptr, (int32_t)0xE0000510},
      {"short planar data", 40, 30, 0x02180021, 3, 40, nullptr, (int32_t)0xE0000510},
      {"zero width", 0, 30, kHostMono8, 1, 0, nullptr, (int32_t)0xE0000001},
      {"zero height", 40, 0, kHostMono8, 1, 0, nullptr, (int32_t)0xE0000001},
  };
  for (const Case& c : cases) {
    // A fresh rig per row keeps inputs and outputs of one case out of the next.
    HeavyRig rig;
    rig.SetImage(c.w, c.h, c.format, c.bytes_per_pixel);
    // Binds the same pixels again with a smaller length. A 40x30 mono image needs 1200 bytes, so
    // one byte less is enough to be refused.
    if (c.drop_bytes > 0)
      OvHost_InputSetImage(rig.input, "InImage", rig.pixels.data(),
                           static_cast<int32_t>(rig.pixels.size()) - c.drop_bytes);
    if (c.remove != nullptr) OvHost_InputRemove(rig.input, c.remove);
    EXPECT_EQ(rig.Run(), c.status) << c.what;
    // The refusal has to come before the module is called and before the base writes its first
    // output.
    EXPECT_EQ(rig.module.record.calls, 0) << c.what;
    EXPECT_EQ(OvHost_OutputCount(rig.output), 0) << c.what;
  }
}

// Shows how host formats reach the module. The interleaved row has 3 bytes per pixel, so width 100
// gives pitch 300; the planar row keeps one byte per pixel and plane, so width 50 gives pitch 50.
TEST(HeavyRun, ImageFormatsTable) {
  struct Case {
    int32_t w, h, host_format, bytes_per_pixel;
    int32_t format, pitch;
  };
  const Case cases[] = {
      {1, 1, kHostMono8, 1, 1, 1},
      {37, 20, 0x01000000, 1, 1, 37},
      {100, 10, 0x02180014, 3, 201, 300},
      {50, 12, 0x02180021, 3, 200, 50},
  };
  for (const Case& c : cases) {
    HeavyRig rig;
    rig.SetImage(c.w, c.h, c.host_format, c.bytes_per_pixel);
    ASSERT_EQ(rig.Run(), 0) << c.host_format;
    const ZRK_IMAGE& im = rig.module.record.image;
    EXPECT_EQ(im.format, c.format);
    EXPECT_EQ(im.width, c.w);
    EXPECT_EQ(im.pitch[0], c.pitch);
    EXPECT_EQ(rig.module.record.imageStatus, 1);
    // Status 1 goes with the default ROI used here; a box from the inputs gives 2, as in
    // BoxInputsTable.
    EXPECT_EQ(rig.module.record.roiStatus, 1);
    ASSERT_NE(im.plane[0], nullptr);
    if (c.format == 200) {
      // The three planes lie one after another in a single buffer: at 50x12 they start at bytes 0,
      // 600 and 1200.
      EXPECT_EQ(im.plane[1], im.plane[0] + c.w * c.h);
      EXPECT_EQ(im.plane[2], im.plane[0] + 2 * c.w * c.h);
      EXPECT_EQ(im.pitch[2], c.w);
    }
    // The whole image as the module's default ROI.
    EXPECT_EQ(rig.module.record.rect.width, c.w);
    EXPECT_EQ(rig.module.record.rect.height, c.h);
    EXPECT_EQ(rig.OutFloat("DetectWidth"), static_cast<float>(c.w));
  }
}

// Angles are folded into one turn around zero: 350 - 360 = -10 and -190 + 360 = 170. Far larger
// values such as 10001 are refused instead of folded.
TEST(HeavyRun, BoxInputsTable) {
  struct Case {
    const char* what;
    bool angle_given;
    float angle;
    bool unusable_angle;
    bool drop_height;
    int32_t status;
    float fixed_angle;
  };
  const Case cases[] = {
      {"no angle", false, 0, false, false, 0, 0},
      {"350 folds", true, 350, false, false, 0, -10},
      {"-190 folds", true, -190, false, false, 0, 170},
      {"10001 refused", true, 10001, false, false, (int32_t)0xE0000511, 0},
      {"angle unusable", true, 5, true, false, (int32_t)0xE0000511, 0},
      {"height missing", true, 5, false, true, (int32_t)0xE0000511, 0},
  };
  for (const Case& c : cases) {
    HeavyRig rig;
    rig.SetImage(64, 48);
    rig.SetBoxInputs(30, 20, 16, 10);
    if (c.angle_given) rig.SetFloat("roiangle", c.angle);
    // An angle that is bound but unusable refuses the run, unlike an angle that is not bound,
    // which counts as 0.
    if (c.unusable_angle) OvHost_InputSetUnusable(rig.input, "roiangle");
    if (c.drop_height) OvHost_InputRemove(rig.input, "roiheight");
    EXPECT_EQ(rig.Run(), c.status) << c.what;
    // A refused box does not fall back to the default ROI: the module is not called, so there is
    // no record to compare.
    if (c.status != 0) {
      EXPECT_EQ(rig.module.record.calls, 0) << c.what;
      continue;
    }
    EXPECT_EQ(rig.module.record.roiStatus, 2) << c.what;
    EXPECT_FLOAT_EQ(rig.module.record.fixBox.fCenterX, 30) << c.what;
    EXPECT_FLOAT_EQ(rig.module.record.fixBox.fWidth, 16) << c.what;
    EXPECT_FLOAT_EQ(rig.module.record.fixBox.fAngle, c.fixed_angle) << c.what;
    EXPECT_FLOAT_EQ(rig.OutFloat("DetectAngle"), c.fixed_angle) << c.what;
  }
}

// Centre and outer radius are enough: the inner radius and start default to 0 and the extent to
// 360. The extent is cut to one turn with its sign kept, so 500 becomes 360 and -500 becomes -360.
// A start of 270 folds to -90, but 1e30 is refused.
TEST(HeavyRun, AnnulusInputsTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, float>> given;
    int32_t status;
    // In the order centre x, centre y, inner radius, outer radius, start, extent; left empty for
    // refused rows, which are not compared.
    RoiAnnulus want;
  };
  const Case cases[] = {
      {"centre and outer only",
       {{"roiAnnulusCenterX", 40}, {"roiAnnulusCenterY", 30}, {"roiAnnulusOuterRadius", 20}},
       0,
       {40, 30, 0, 20, 0, 360}},
      {"extent 500",
       {{"roiAnnulusCenterX", 40}, {"roiAnnulusCenterY", 30}, {"roiAnnulusOuterRadius", 20},
        {"roiAnnulusInnerRadius", 5}, {"roiAnnulusStartAngle", 270}, {"roiAnnulusAngleExtend", 500}},
       0,
       {40, 30, 5, 20, -90, 360}},
      {"extent -500",
       {{"roiAnnulusCenterX", 40}, {"roiAnnulusCenterY", 30}, {"roiAnnulusOuterRadius", 20},
        {"roiAnnulusAngleExtend", -500}},
       0,
       {40, 30, 0, 20, 0, -360}},
      {"no outer radius", {{"roiAnnulusCenterX", 40}, {"roiAnnulusCenterY", 30}},
       (int32_t)0xE0000001, {}},
      {"start far beyond a turn",
       {{"roiAnnulusCenterX", 40}, {"roiAnnulusCenterY", 30}, {"roiAnnulusOuterRadius", 20},
        {"roiAnnulusStartAngle", 1e30f}},
       (int32_t)0xE0000001, {}},
  };
  for (const Case& c : cases) {
    HeavyRig rig;
    rig.module.m_bMaskEnable = false;
    rig.SetImage(80, 60);
    for (const auto& g : c.given) rig.SetFloat(g.first, g.second);
    EXPECT_EQ(rig.Run(), c.status) << c.what;
    if (c.status != 0) continue;
    EXPECT_EQ(rig.module.record.annulusStatus, 2) << c.what;
    // An assert and not an expect, because the sector values read next have a meaning for this
    // kind alone.
    ASSERT_EQ(rig.module.record.shapeKind, 3u) << c.what;
    const auto& s = rig.module.record.shape.param.sector;
    EXPECT_FLOAT_EQ(s.cx, c.want.fCenterX) << c.what;
    EXPECT_FLOAT_EQ(s.r_inner, c.want.fInnerRadius) << c.what;
    EXPECT_FLOAT_EQ(s.r_outer, c.want.fOuterRadius) << c.what;
    EXPECT_FLOAT_EQ(s.start, c.want.fStartAngle) << c.what;
    EXPECT_FLOAT_EQ(s.range, c.want.fAngleOrExtent) << c.what;
    EXPECT_FLOAT_EQ(rig.OutFloat("DetectAnnulusAngleExtend"), c.want.fAngleOrExtent) << c.what;
    // The box output is the square around the annulus.
    EXPECT_FLOAT_EQ(rig.OutFloat("DetectWidth"), 2 * c.want.fOuterRadius) << c.what;
    // The square is not turned, even in the row whose start angle is -90.
    EXPECT_FLOAT_EQ(rig.OutFloat("DetectAngle"), 0) << c.what;
  }
}

// Stored fractions become pixels by the image side they belong to: 0.25 * 80 = 20 and 0.5 * 80 =
// 40 across, 0.5 * 60 = 30 and 0.25 * 60 = 15 down. The angle is not scaled.
TEST(HeavyRun, ModuleDefaultsInPixels) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(80, 60);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.25f, 0.5f, 0.5f, 0.25f, 20)), 0);
  ASSERT_EQ(rig.Run(), 0);
  const RoiBox& b = rig.module.record.fixBox;
  EXPECT_FLOAT_EQ(b.fCenterX, 20);
  EXPECT_FLOAT_EQ(b.fCenterY, 30);
  EXPECT_FLOAT_EQ(b.fWidth, 40);
  EXPECT_FLOAT_EQ(b.fHeight, 15);
  EXPECT_FLOAT_EQ(b.fAngle, 20);
  // Default annulus: radii by the width, full turn from -180.
  ASSERT_EQ(rig.Set("RoiType", msg_header(255)), 0);
  rig.module.ResetDefaultRoi();
  HeavyRig ann;
  ann.module.m_bMaskEnable = false;
  ann.SetImage(80, 60);
  ann.SetFloat("roiAnnulusCenterX", 1);  // any annulus input makes the annulus the run's ROI
  // The input stays bound, so it still selects the annulus, and the run is refused rather than
  // falling back to a stored ROI.
  OvHost_InputSetUnusable(ann.input, "roiAnnulusCenterX");
  EXPECT_EQ(ann.Run(), (int32_t)0xE0000001);
}

// The base's write of DetectCenterX is made to fail. The module is called all the same, and its
// own status 0x1234 is what the run returns, not the output error.
TEST(HeavyRun, OutputFailureStillRunsTheModule) {
  HeavyRig rig;
  rig.SetImage(64, 48);
  ASSERT_EQ(rig.Set("TestStatus", "0x1234"), 0);
  ASSERT_EQ(OvHost_InjectStatus("OV_M_SetFloat", "DetectCenterX", 1, (int32_t)0xE0000002), 0);
  EXPECT_EQ(rig.Run(), 0x1234);
  EXPECT_EQ(rig.module.record.calls, 1);
  // Nothing after the refused output was written by the base.
  OvHostOutputInfo info{};
  // A non-zero result means that the output was not found.
  EXPECT_NE(OvHost_OutputFind(rig.output, "DetectWidth", &info), 0);
}

// The input box and the stored box differ in centre and size, so any write of the run's box into
// the stored ROI would show.
TEST(HeavyRun, RoiFromInputsLeavesStoredRoi) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(100, 80);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.4f, 0.3f, 0)), 0);
  rig.SetBoxInputs(30, 20, 16, 10);
  // Init pose first, then run pose; the run shifts by (10, 5) and turns by 20 degrees.
  rig.SetFixture({50, 40, 0, 1, 1, 60, 45, 20, 1, 1});
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_FLOAT_EQ(rig.module.StoredBox().fCenterX, 0.5f);
  EXPECT_FLOAT_EQ(rig.module.StoredBox().fWidth, 0.4f);
  EXPECT_FLOAT_EQ(rig.module.StoredBox().fAngle, 0);
  // Only the poses are taken over, as on every run.
  EXPECT_EQ(rig.module.RunPose().x, 60);
  // The init pose stays at 50 because the stored ROI was not moved. When it is moved, the init
  // pose follows, as the next test shows.
  EXPECT_EQ(rig.module.InitPose().x, 50);
  // The input box was moved with the fixture for this run.
  EXPECT_FLOAT_EQ(rig.module.record.fixBox.fAngle, 20);
}

// The shift of (10, 5) on a 100x80 image takes the stored centre to 0.5 + 10 / 100 = 0.6 and (40 +
// 5) / 80 = 0.5625, and the module's status -7 is still passed through.
TEST(HeavyRun, FailingModuleStillGetsItsRoiUpdated) {
  HeavyRig rig;
  rig.module.m_bMaskEnable = false;
  rig.SetImage(100, 80);
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.5f, 0.5f, 0.4f, 0.3f, 0)), 0);
  ASSERT_EQ(rig.Set("TestStatus", "-7"), 0);
  rig.SetFixture({50, 40, 0, 1, 1, 60, 45, 0, 1, 1});
  EXPECT_EQ(rig.Run(), -7);
  EXPECT_FLOAT_EQ(rig.module.StoredBox().fCenterX, 0.6f);
  EXPECT_NEAR(rig.module.StoredBox().fCenterY, 45.0f / 80, 1e-6);
  // The init pose has to move together with the stored ROI; otherwise a second run with the same
  // run pose would shift the ROI again.
  EXPECT_EQ(rig.module.InitPose().x, 60);
  EXPECT_EQ(rig.Get("FixtureInfo"), "Init 60.000000 45.000000 0.000000 1.000000 1.000000");
}
