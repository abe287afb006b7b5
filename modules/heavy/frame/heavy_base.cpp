/*
 * Sets up, resets and tears down the module's state and drives one run. The two-handle Process
 * checks the running policy, reads the host inputs, moves the ROI and shields, writes the output
 * and only then calls the module's own three-handle Process. The record it passes lives for that
 * one call, while shapes, poses and mask stay in members. After the run the moved ROI can become
 * the stored one, so consecutive runs build on each other.
 */
#include "modules/heavy/frame/heavy_base.h"

#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/heavy/frame/roi_geometry.h"
#include "modules/light/frame/ov_module_io.h"

_ALGORITHM_BASE_MODU_INPUT::~_ALGORITHM_BASE_MODU_INPUT() {
  Polygon_Free(&stFixPolygon);
  Polygon_FreeShapePoints(&stFixRoiShape);
}

CKORTAlgorithmBaseModu::CKORTAlgorithmBaseModu() { InitMembers(); }

CKORTAlgorithmBaseModu::~CKORTAlgorithmBaseModu() {
  DestroyInstances();
  // The shields are freed here because DestroyInstances does not touch them.
  for (int32_t i = 0; i < HEAVY_MAX_SHIELDS; ++i) {
    Polygon_Free(&m_stShields.stNorm[i]);
    Polygon_Free(&m_stShields.stPixel[i]);
    Polygon_Free(&m_stShields.stFixed[i]);
  }
}

int32_t CKORTAlgorithmBaseModu::InitMembers() {
  ResetMembers();
  return 0;
}

// Also runs from the constructor, where it relies on the in-class initialisers: handle, table and
// polygon pointers are already null when the first free happens.
void CKORTAlgorithmBaseModu::ResetMembers() {
  DestroyInstances();
  for (int32_t i = 0; i < HEAVY_MAX_SHIELDS; ++i) {
    Polygon_Free(&m_stShields.stNorm[i]);
    Polygon_Free(&m_stShields.stPixel[i]);
    Polygon_Free(&m_stShields.stFixed[i]);
  }
  m_stShields.nCount = 0;
  m_nModuleId = 0;
  m_stRoiBox = RoiBox{0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
  // A full disc: radius 0 to one image width, starting at -180 over an extent of 360.
  m_stRoiAnnulus = RoiAnnulus{0.5f, 0.5f, 0.0f, 1.0f, -180.0f, 360.0f};
  m_stAnnulusMsg = RoiAnnulus{0.5f, 0.5f, 0.1f, 0.3f, 0.0f, 0.0f};
  m_nRoiKind = 1;
  m_nRoiMode = HEAVY_MODE_BOX;
  memset(m_byBoxRow, 0, sizeof(m_byBoxRow));
  memset(m_byBoxRing, 0, sizeof(m_byBoxRing));
  m_stInitPose = ZRKALIGN_POSE{};
  m_stRunPose = ZRKALIGN_POSE{};
  memset(m_szRoiMsg, 0, sizeof(m_szRoiMsg));
  memset(m_szShieldMsg, 0, sizeof(m_szShieldMsg));
  m_nRoiMsgLen = 0;
  m_nShieldMsgLen = 0;
  m_bMaskEnable = true;
  m_nFixtureStatus = 0;
  m_bRoiChanged = false;
}

// Besides the mask and its pre-processing instance this drops the stored ROI polygon, so a polygon
// ROI has to be set again afterwards.
void CKORTAlgorithmBaseModu::DestroyInstances() {
  if (m_stMask.hPrepro != nullptr) Prepro_DestroyInstance(m_stMask.hPrepro);
  m_stMask.hPrepro = nullptr;
  AlgCommon_FreeMemTabV3(m_stMask.stMemTab, ZRK_MEM_TAB_COUNT);
  AlgCommon_MemFree(m_stMask.stMask.plane[0]);
  m_stMask.stMask = ZRK_IMAGE{};
  m_stMask.nLastKind = 0;
  Polygon_Free(&m_stRoiPolygon);
  Polygon_FreeShapePoints(&m_stFixedShape);
  m_stFixedShape = ZRKPREPRO_SHAPE{};
}

int32_t CKORTAlgorithmBaseModu::ResetDefaultRoi() {
  m_stRoiBox = RoiBox{0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
  m_nRoiKind = 1;
  m_nRoiMode = HEAVY_MODE_BOX;
  return 0;
}

int32_t CKORTAlgorithmBaseModu::Process(void* hInput, void* hOutput) {
  if (hInput == nullptr || hOutput == nullptr) {
    HEAVY_LOG_STATUS("Process", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  int32_t status = OvModule_CheckRunningPolicy(m_hModule);
  if (status != 0) {
    HEAVY_LOG_STATUS("Process", status);
    return status;
  }
  AlgBaseRawInput raw;
  raw.stImage.format = ZRK_IMG_MONO8;
  status = GetProcessInput(hInput, &raw);
  if (status != 0) {
    HEAVY_LOG_STATUS("Process", status);
    return status;
  }
  // GetProcessInput can return 0 and still report a missing image or box, so both states are
  // tested apart from its status.
  if (raw.nImageStatus == 0) {
    HEAVY_LOG_STATUS("Process", HEAVY_ERR_IMAGE);
    return HEAVY_ERR_IMAGE;
  }
  if (raw.nBoxStatus == 0) {
    HEAVY_LOG_STATUS("Process", HEAVY_ERR_ROI_BOX);
    return HEAVY_ERR_ROI_BOX;
  }
  _ALGORITHM_BASE_MODU_INPUT input;
  input.nImageInputStatus = raw.nImageStatus;
  input.nROIInputStatus = raw.nBoxStatus;
  input.nAnnulusInputStatus = raw.nAnnulusStatus;
  status = ProcessFix(&raw, &input);
  if (status != 0) return status;
  status = ProcessOutput(hOutput, &input);
  // A failed write is logged but does not end the run; the bounds check below replaces the status.
  if (status != 0)
    HEAVY_LOG("Process", "BaseProcessOutput occurs error, code:%x \r\n", status);
  // The fixed ROI must keep an area inside the image.
  const ZRK_RECT& roi = input.stRoiRect;
  status = OvModule_CheckRoiBounds(static_cast<float>(roi.x), static_cast<float>(roi.y),
                                   static_cast<float>(roi.width), static_cast<float>(roi.height),
                                   input.nImageWidth, input.nImageHeight);
  if (status != 0) {
    HEAVY_LOG_STATUS("Process", status);
    return status;
  }
  const int32_t result = Process(hInput, hOutput, &input);
  // Status 2 marks a ROI taken from host inputs, and such a run must not overwrite the module's
  // own ROI. The update does not depend on result.
  if (raw.nBoxStatus != 2 && raw.nAnnulusStatus != 2 && raw.nBoxListStatus != 2)
    UpdateRoiParam(&input.stFixRoiShape, &input, &input.stFixPolygon);
  return result;
}
