// Module inputs: the image, the ROI box and annulus and the fixture poses of
// one run, read through the host helpers of the module frame.
#include <string.h>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

namespace {

// Fills the raw input of one run from the host handle. GetProcessInput reads the image first,
// because its size scales the module's own normalised ROIs to pixels, then the box, the annulus
// and the two fixture poses. The ROI readers report where their shape came from: status 1 for the
// module's own ROI, 2 for one supplied through the input. A failed step ends the read, and the
// status fields of the raw input are written after the last step has succeeded.
void set_pose(const FixtureRecord& f, ZRKALIGN_POSE* pose) {
  pose->x = f.fPointX;
  pose->y = f.fPointY;
  pose->angle = f.fAngle;
  pose->scale_x = f.fScaleX;
  pose->scale_y = f.fScaleY;
}

}  // namespace

int32_t AlgBase_GetInputImage(void* hInput, ZRK_IMAGE* image, int32_t* status) {
  if (hInput == nullptr || image == nullptr || status == nullptr) return HEAVY_ERR_ARG;
  ModuImageRecord record{};
  // The caller's format goes in with the record, so image->format must be set before the call.
  record.nFormat = image->format;
  int32_t length = 0, valid = 0;
  const int32_t result = OvModule_GetInputImage(hInput, &record, &length, &valid);
  // The size is copied before the result is tested, so it also reaches the caller when the reader
  // refuses the image. GetProcessInput tests it next.
  image->width = record.nWidth;
  image->height = record.nHeight;
  // The reader refuses an unknown format and data shorter than the format
  // needs; the run then stops on the image status, before any pixel is read.
  if (result == MODU_ERR_GENERAL || result == MODU_ERR_ARG) {
    *status = 0;
    return 0;
  }
  if (result != 0) return result;
  *status = valid;
  // Format, pitches and planes change on success alone; on a refused image they keep the caller's
  // values.
  image->format = record.nFormat;
  for (int k = 0; k < 4; ++k) {
    image->pitch[k] = record.nPitch[k];
    image->plane[k] = record.pPlane[k];
  }
  return 0;
}

int32_t AlgBase_GetInputRoiBox(void* hInput, const RoiBox* moduleBox, ZRK_SIZE size,
                               RoiBox* box, int32_t* status) {
  if (hInput == nullptr || moduleBox == nullptr || box == nullptr || status == nullptr)
    return HEAVY_ERR_ARG;
  *status = 0;
  std::vector<RoiBox> boxes;
  int32_t mode = 0;
  if (int32_t r = OvModule_GetInputRoiBox(hInput, nullptr, &boxes, &mode, false)) return r;
  if (mode == OV_ROI_MODE_NONE_GIVEN) {
    // The module box is normalised: on a 640 x 480 image a centre of (0.5, 0.5) becomes (320,
    // 240). The angle is not scaled.
    const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
    *box = RoiBox{moduleBox->fCenterX * W, moduleBox->fCenterY * H, moduleBox->fWidth * W,
                  moduleBox->fHeight * H, moduleBox->fAngle};
    *status = 1;
    return 0;
  }
  // The mode promised an input box, so an empty list is an error and not a reason to fall back to
  // the module box. Of several boxes the first is used.
  if (boxes.empty()) return HEAVY_ERR_ARG;
  *box = boxes[0];
  *status = 2;
  return 0;
}

int32_t AlgBase_GetInputRoiAnnulus(void* hInput, const RoiAnnulus* moduleAnnulus, ZRK_SIZE size,
                                   RoiAnnulus* annulus, int32_t* status) {
  if (hInput == nullptr || moduleAnnulus == nullptr || annulus == nullptr || status == nullptr)
    return HEAVY_ERR_ARG;
  *status = 0;
  std::vector<RoiAnnulus> annuli;
  int32_t mode = 0;
  if (int32_t r = OvModule_GetInputRoiAnnulus(hInput, nullptr, &annuli, &mode, false)) return r;
  if (mode == OV_ROI_MODE_NONE_GIVEN) {
    // Both radii scale with the width, which keeps the ring circular on an image that is not
    // square: 0.25 on 640 x 480 gives 160 pixels, not 120.
    const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
    const RoiAnnulus& m = *moduleAnnulus;
    *annulus = RoiAnnulus{m.fCenterX * W, m.fCenterY * H, m.fInnerRadius * W,
                          m.fOuterRadius * W, m.fStartAngle, m.fAngleOrExtent};
    *status = 1;
    return 0;
  }
  if (annuli.empty()) return HEAVY_ERR_ARG;
  *annulus = annuli[0];
  *status = 2;
  return 0;
}

int32_t CKORTAlgorithmBaseModu::GetProcessInput(void* hInput, AlgBaseRawInput* raw) {
  if (hInput == nullptr || raw == nullptr) return HEAVY_ERR_ARG;
  int32_t image_status = 0;
  if (AlgBase_GetInputImage(hInput, &raw->stImage, &image_status) != 0) {
    HEAVY_LOG_STATUS("GetProcessInput", HEAVY_ERR_IMAGE);
    return HEAVY_ERR_IMAGE;
  }
  // An empty image stops here, since the normalised ROIs would collapse to nothing when scaled by
  // it.
  if (raw->stImage.width < 1 || raw->stImage.height < 1) {
    HEAVY_LOG_STATUS("GetProcessInput", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  const ZRK_SIZE size = {raw->stImage.width, raw->stImage.height};
  int32_t box_status = 0, annulus_status = 0, fixture_status = 0;
  if (AlgBase_GetInputRoiBox(hInput, &m_stRoiBox, size, &raw->stBox, &box_status) != 0) {
    HEAVY_LOG_STATUS("GetProcessInput", HEAVY_ERR_ROI_BOX);
    return HEAVY_ERR_ROI_BOX;
  }
  if (int32_t r = AlgBase_GetInputRoiAnnulus(hInput, &m_stRoiAnnulus, size, &raw->stAnnulus,
                                             &annulus_status)) {
    HEAVY_LOG_STATUS("GetProcessInput", r);
    return r;
  }
  FixtureRecord init{}, run{};
  if (OvModule_GetInputFixture(hInput, &init, &run, &fixture_status) != 0) {
    HEAVY_LOG_STATUS("GetProcessInput", HEAVY_ERR_FIXTURE);
    return HEAVY_ERR_FIXTURE;
  }
  set_pose(init, &raw->stInitPose);
  set_pose(run, &raw->stRunPose);
  raw->nImageStatus = image_status;
  raw->nBoxStatus = box_status;
  raw->nAnnulusStatus = annulus_status;
  raw->nFixtureStatus = fixture_status;
  raw->nBoxListStatus = 0;
  return 0;
}
