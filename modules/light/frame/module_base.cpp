// Module base: life cycle, the host's run entry and the gathering of a
// run's input.
#include "modules/light/frame/module_base.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

namespace {

// Normalised like the stored ROIs: on a 640 x 480 image it becomes centre 320, 240 and size 640 x
// 480.
constexpr RoiBox kWholeImageBox = {0.5f, 0.5f, 1.0f, 1.0f, 0.0f};

// Brings an angle above 180 down by one turn: 270 becomes -90, while 180 itself stays.
float fold_caliper_angle(float a) { return a > 180.0f ? a - 360.0f : a; }

// Sweep of a stored sector from its start and end angles.
float sector_extent(float start, float end) {
  // An end at or before the start means the sweep passes 0: 350 to 10 gives 20, and equal angles
  // give a full 360.
  return end > start ? end - start : end - start + 360.0f;
}

// Turns the stored sixth value, an end angle, into the extent that the shapes take. Both radii
// scale by the width, so the ring stays round when w and h differ.
RoiAnnulus annulus_to_pixels(const RoiAnnulus& a, float w, float h) {
  return {a.fCenterX * w,     a.fCenterY * h,   a.fInnerRadius * w,
          a.fOuterRadius * w, a.fStartAngle, sector_extent(a.fStartAngle, a.fAngleOrExtent)};
}

}  // namespace

ModuRoiInfo::ModuRoiInfo()
    : nRoiMode(MODU_ROI_WHOLE_IMAGE), vtBox{kWholeImageBox}, stLineCaliper{}, stCircleCaliper{} {}

bool FixtureEqual(const FixtureRecord& a, const FixtureRecord& b) {
  return a.fPointX == b.fPointX && a.fPointY == b.fPointY && a.fAngle == b.fAngle &&
         a.fScaleX == b.fScaleX && a.fScaleY == b.fScaleY;
}

// The two tools and the image start null here because ResetMembers does not touch them; ProcessFix
// and its helpers create them on first use.
COvAlgModuleBase::COvAlgModuleBase()
    : m_pPositionFixTool(nullptr), m_pMaskTool(nullptr), m_nModuleId(-1), m_pImage(nullptr) {
  InitMembers();
}

COvAlgModuleBase::~COvAlgModuleBase() { DestroyInstances(); }

int32_t COvAlgModuleBase::InitMembers() {
  ResetMembers();
  return 0;
}

// Nulls the shape tables without destroying the shapes, so an object that has already run needs
// DestroyInstances first. The stored ROI keeps its value; its own constructor sets the default.
void COvAlgModuleBase::ResetMembers() {
  m_bMultiRoiInput = false;
  m_bSkipMaskImage = false;
  m_nModuleId = -1;
  memset(&m_stShield, 0, sizeof(m_stShield));
  memset(m_stShieldPixel, 0, sizeof(m_stShieldPixel));
  memset(&m_stFixtureInit, 0, sizeof(m_stFixtureInit));
  memset(&m_stFixtureRun, 0, sizeof(m_stFixtureRun));
  m_nImageWidth = 0;
  m_nImageHeight = 0;
  memset(m_apRoiBoxShape, 0, sizeof(m_apRoiBoxShape));
  memset(m_apRoiAnnulusShape, 0, sizeof(m_apRoiAnnulusShape));
  memset(m_apRoiPolygonShape, 0, sizeof(m_apRoiPolygonShape));
  memset(m_apShieldShape, 0, sizeof(m_apShieldShape));
  memset(m_apCaliperShape, 0, sizeof(m_apCaliperShape));
  m_nRoiTypeLen = 0;
  memset(m_byRoiTypeMsg, 0, sizeof(m_byRoiTypeMsg));
  m_nExternRoiTypeLen = 0;
  memset(m_byExternRoiTypeMsg, 0, sizeof(m_byExternRoiTypeMsg));
  memset(m_szParamTrace, 0, sizeof(m_szParamTrace));
}

int32_t COvAlgModuleBase::Process(void* hInput, void* hOutput) {
  if (hInput == nullptr || hOutput == nullptr) return MODU_ERR_ARG;
  int32_t status = OvModule_CheckRunningPolicy(m_hModule);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::Process", "OvModule_CheckRunningPolicy",
                  status);
    return status;
  }
  ModuProcessInput process;
  ModuInput input;
  status = GetProcessInput(hInput, &process);
  if (status != 0) return status;
  if (process.nImageFlag == 0) return MODU_ERR_NO_IMAGE;
  // The flag is still FROM_NONE when the stored mode has an empty list, for example box mode
  // without boxes.
  if (process.nRoiFlag == MODU_ROI_FROM_NONE) return MODU_ERR_NO_ROI;
  status = ProcessFix(&process, &input);
  if (status != 0) return status;
  status = ProcessOutput(hOutput, &input);
  if (status != 0)
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Base ProcessOutput return [%x]", m_nModuleId,
                    "COvAlgModuleBase::Process", __LINE__, static_cast<unsigned>(status));
  // Every fixed ROI must keep an area inside the image.
  for (Tessaly::ITQLShape* shape : input.vtFixRoiShapeObj) {
    Tessaly::ITQLShapeBounds* bounds = dynamic_cast<Tessaly::ITQLShapeBounds*>(shape);
    if (bounds == nullptr) continue;
    const Tessaly::TQLBoundingBox b = bounds->GetBoundingBox();
    // The bounds are read after the position fix, so a ROI that the fixture carried out of the
    // image ends the run before the module's own Process.
    status = OvModule_CheckRoiBounds(b.x, b.y, b.width, b.height, process.stImage.nWidth,
                                     process.stImage.nHeight);
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::Process", "OvModule_CheckRoiBounds", status);
      return status;
    }
  }
  // The input lives on this stack frame and its shapes are reused by the next run, so the module
  // must not keep pointers to them.
  return Process(hInput, hOutput, &input);
}

// Takes the first ROI source that answers: host boxes, then host annuli, then the stored ROI. Host
// ROIs are used as they come, whereas stored ones are scaled by the image size, so the image must
// be read first.
int32_t COvAlgModuleBase::GetProcessInput(void* hInput, ModuProcessInput* p) {
  static const char* const kMethod = "COvAlgModuleBase::GetProcessInput";
  if (hInput == nullptr || p == nullptr) return MODU_ERR_ARG;
  ModuImageRecord image{};
  image.nFormat = MODU_IMAGE_MONO8;
  int32_t length = 0, valid = 0;
  if (OvModule_GetInputImage(hInput, &image, &length, &valid) != 0) return MODU_ERR_NO_IMAGE;
  if (image.nWidth <= 0 || image.nHeight <= 0) return MODU_ERR_ARG;
  p->stImage = image;
  p->nImageFlag = valid;
  const float W = static_cast<float>(image.nWidth);
  const float H = static_cast<float>(image.nHeight);

  int32_t hostMode = 0;
  std::vector<RoiBox> hostBoxes;
  if (OvModule_GetInputRoiBox(hInput, nullptr, &hostBoxes, &hostMode, m_bMultiRoiInput) != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "OvModule_GetInputRoiBox", MODU_ERR_NO_ROI);
    return MODU_ERR_NO_ROI;
  }
  bool fromHost = false;
  if (hostMode == OV_ROI_MODE_HOST) {
    p->vtBox = hostBoxes;
    p->nRoiMode = MODU_ROI_BOX;
    p->nRoiFlag = MODU_ROI_FROM_HOST;
    fromHost = true;
  }
  if (!fromHost) {
    std::vector<RoiAnnulus> hostAnnuli;
    if (OvModule_GetInputRoiAnnulus(hInput, nullptr, &hostAnnuli, &hostMode, m_bMultiRoiInput) !=
        0) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "OvModule_GetInputRoiAnnulus", MODU_ERR_NO_ROI);
      return MODU_ERR_NO_ROI;
    }
    if (hostMode == OV_ROI_MODE_HOST) {
      p->vtAnnulus = hostAnnuli;
      p->nRoiMode = MODU_ROI_ANNULUS;
      p->nRoiFlag = MODU_ROI_FROM_HOST;
      fromHost = true;
    }
  }
  if (!fromHost) {
    const ModuRoiInfo& r = m_stRoiInfo;
    const int32_t m = r.nRoiMode;
    // In the list modes this is called after a list is filled, so an empty stored list leaves the
    // flag at FROM_NONE.
    auto from_param = [&] {
      p->nRoiMode = m;
      p->nRoiFlag = MODU_ROI_FROM_PARAM;
    };
    if ((m == MODU_ROI_WHOLE_IMAGE || m == MODU_ROI_BOX || m == MODU_ROI_MIXED) &&
        !r.vtBox.empty()) {
      for (const RoiBox& b : r.vtBox)
        p->vtBox.push_back({b.fCenterX * W, b.fCenterY * H, b.fWidth * W, b.fHeight * H, b.fAngle});
      from_param();
    }
    if ((m == MODU_ROI_ANNULUS || m == MODU_ROI_MIXED) && !r.vtAnnulus.empty()) {
      for (const RoiAnnulus& a : r.vtAnnulus) p->vtAnnulus.push_back(annulus_to_pixels(a, W, H));
      from_param();
    }
    if ((m == MODU_ROI_POLYGON || m == MODU_ROI_MIXED) && !r.vtPolygon.empty()) {
      for (const RoiPolygon& poly : r.vtPolygon) {
        RoiPolygon q{};
        q.nPointNum = std::min<uint32_t>(poly.nPointNum, MODU_MAX_POLYGON_POINTS);
        for (uint32_t k = 0; k < q.nPointNum; ++k)
          q.stPoint[k] = {poly.stPoint[k].fX * W, poly.stPoint[k].fY * H};
        p->vtPolygon.push_back(q);
      }
      from_param();
    }
    if (m == MODU_ROI_LINE_CALIPER || m == MODU_ROI_CIRCLE_CALIPER) {
      const int32_t n = m == MODU_ROI_LINE_CALIPER ? r.stLineCaliper.nBoxNum
                                                   : r.stCircleCaliper.nBoxNum;
      // The caliper shape table holds 1,000 boxes.
      if (n > MODU_MAX_CALIPER_BOXES) {
        MODU_LOG_STEP(m_nModuleId, kMethod, "CaliperBoxNum", MODU_ERR_NO_ROI);
        return MODU_ERR_NO_ROI;
      }
    }
    if (m == MODU_ROI_LINE_CALIPER) {
      const LineCaliperRoi& c = r.stLineCaliper;
      const float a = fold_caliper_angle(c.fBoxAngle);
      // Spaces the centres evenly between the ends, leaving both ends free: three boxes on a line
      // from x 0 to 80 pixels sit at 20, 40 and 60.
      for (int32_t i = 0; i < c.nBoxNum; ++i) {
        p->vtLineCaliperBox.push_back({c.fStartX * W + (i + 1) * ((c.fEndX - c.fStartX) * W) /
                                                           static_cast<float>(c.nBoxNum + 1),
                                       c.fStartY * H + (i + 1) * ((c.fEndY - c.fStartY) * H) /
                                                           static_cast<float>(c.nBoxNum + 1),
                                       c.fBoxWidth * W, c.fBoxHeight * H, a});
      }
      // The length is measured in pixels because x and y scale differently: on a 1000 x 500 image,
      // normalised steps of 0.3 and 0.8 become 300 and 400, a length of 500.
      const float dx = c.fEndX * W - c.fStartX * W;
      const float dy = c.fEndY * H - c.fStartY * H;
      // ProcessFix needs this one box around the whole line as well as the caliper boxes; it takes
      // the angle of the caliper boxes, not one computed from the ends.
      p->vtBox.push_back({(c.fStartX + c.fEndX) / 2 * W, (c.fStartY + c.fEndY) / 2 * H,
                          sqrtf(dx * dx + dy * dy), c.fBoxHeight * H, a});
      from_param();
    }
    if (m == MODU_ROI_CIRCLE_CALIPER) {
      const CircleCaliperRoi& c = r.stCircleCaliper;
      const float span = sector_extent(c.fStartAngle, c.fEndAngle);
      for (int32_t i = 0; i < c.nBoxNum; ++i) {
        // Each box sits in the middle of its share of the sweep: three boxes from 0 to 180 degrees
        // stand at 30, 90 and 150.
        const float t = c.fStartAngle + (span / static_cast<float>(c.nBoxNum)) * (0.5f + i);
        const double rad = static_cast<double>(t) * M_PI / 180.0;
        p->vtCircleCaliperBox.push_back(
            {static_cast<float>(c.fCenterX * W + c.fRadius * W * cos(rad)),
             static_cast<float>(c.fCenterY * H + c.fRadius * W * sin(rad)), c.fBoxWidth * W,
             c.fBoxHeight * H, fold_caliper_angle(t)});
      }
      for (const RoiAnnulus& a : r.vtAnnulus) p->vtAnnulus.push_back(annulus_to_pixels(a, W, H));
      from_param();
    }
  }

  // Done on each run, since the pixel positions depend on this image's size. ProcessFix reads
  // m_stShieldPixel with the count in m_stShield.
  for (int32_t k = 0; k < m_stShield.nPolygonNum && k < MODU_MAX_SHIELD; ++k) {
    const RoiPolygon& poly = m_stShield.stPolygon[k];
    RoiPolygon& q = m_stShieldPixel[k];
    q.nPointNum = std::min<uint32_t>(poly.nPointNum, MODU_MAX_POLYGON_POINTS);
    for (uint32_t i = 0; i < q.nPointNum; ++i)
      q.stPoint[i] = {poly.stPoint[i].fX * W, poly.stPoint[i].fY * H};
  }

  FixtureRecord init{}, run{};
  int32_t fixtureFlag = 0;
  if (OvModule_GetInputFixture(hInput, &init, &run, &fixtureFlag) != 0) return MODU_ERR_FIXTURE;
  if (fixtureFlag == 1) {
    // An init pose is kept as the reference for the stored ROI. Zero x, y and angle mark the
    // reference as not yet taken, so a pose of exactly zero is replaced on the next run with a
    // fixture.
    if (m_stFixtureInit.fPointX == 0 && m_stFixtureInit.fPointY == 0 &&
        m_stFixtureInit.fAngle == 0)
      m_stFixtureInit = init;
    m_stFixtureRun = run;
    // A stored ROI moves from the kept reference, not from the init pose the host sent with this
    // run.
    if (p->nRoiFlag == MODU_ROI_FROM_PARAM) init = m_stFixtureInit;
    // With a host ROI the stored poses are made equal, while the local run pose still goes to
    // ProcessFix and moves the ROI and shields.
    if (p->nRoiFlag == MODU_ROI_FROM_HOST) m_stFixtureRun = m_stFixtureInit;
  } else {
    m_stFixtureRun = m_stFixtureInit;
  }
  m_nImageWidth = image.nWidth;
  m_nImageHeight = image.nHeight;
  p->stFixtureInit = init;
  p->stFixtureRun = run;
  p->nFixtureFlag = fixtureFlag;
  return 0;
}
