#pragma once
// Base class of the tool modules that carry their own engines. It reads the
// image, the ROI and the fixture poses from the host, moves the ROI and its
// shield polygons with the fixture, draws the ROI mask with the shields cut
// out, hands all of it to the module's own Process in one record, writes the
// moved ROI to the host and keeps the ROI, shields and fixture reference as
// base parameters in the host's solution.
//
// A derived module implements the three-handle Process (adding
// `using CKORTAlgorithmBaseModu::Process;`), hands every parameter name it
// does not know to the base's GetParam and SetParam, and calls the base's
// SaveModuleData and LoadModuleData around its own blobs.
#include <stdint.h>

#include <vector>

#include "imaging/align/zrkalign.h"
#include "imaging/prepro/zrkprepro.h"
#include "modules/heavy/frame/heavy_codes.h"
#include "modules/light/frame/module_records.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"

// What GetProcessInput reads for one run, in pixels of the current image.
struct AlgBaseRawInput {
  ZRK_IMAGE stImage{};
  RoiBox stBox{};
  RoiAnnulus stAnnulus{};  // sixth value: the extent
  int32_t nFixtureStatus = 0;
  int32_t nImageStatus = 0;
  int32_t nBoxStatus = 0;     // 1 the module's box, 2 from the ROI inputs
  int32_t nAnnulusStatus = 0;
  int32_t nBoxListStatus = 0;
  ZRKALIGN_POSE stRunPose{};
  ZRKALIGN_POSE stInitPose{};
  std::vector<RoiBox> vtBoxArray;
  std::vector<RoiBox> vtBoxList;
};

// The record a run hands to the module's own Process. It owns the polygon of
// stFixPolygon and a kind-4 point array of stFixRoiShape; the mask pixels
// belong to the module object and stay valid until its next run.
struct _ALGORITHM_BASE_MODU_INPUT {
  _ALGORITHM_BASE_MODU_INPUT() = default;
  _ALGORITHM_BASE_MODU_INPUT(const _ALGORITHM_BASE_MODU_INPUT&) = delete;
  _ALGORITHM_BASE_MODU_INPUT& operator=(const _ALGORITHM_BASE_MODU_INPUT&) = delete;
  ~_ALGORITHM_BASE_MODU_INPUT();

  int32_t nImageWidth = 0;
  int32_t nImageHeight = 0;
  ZRK_IMAGE stImage{};
  ZRK_RECT stRoiRect{};
  ZRK_POLYGON_F stFixPolygon{};
  ZRK_IMAGE stMaskImage{};
  uint32_t nMaskValid = 0;
  RoiBox stFixBox{};  // for an annulus or polygon ROI the upright box around it
  ZRK_RECT stRoiRect2{};
  ZRKPREPRO_SHAPE stFixRoiShape{};
  int32_t nImageInputStatus = 0;
  int32_t nROIInputStatus = 0;
  int32_t nAnnulusInputStatus = 0;
  std::vector<RoiBox> vtRoiBoxArray;
  std::vector<RoiBox> vtRoiBoxList;
};

// Shields in three forms: as set (fractions of the image), in pixels of the
// current image and after the position fix.
struct AlgShieldSet {
  int32_t nCount = 0;
  ZRK_POLYGON_F stNorm[HEAVY_MAX_SHIELDS]{};
  ZRK_POLYGON_F stPixel[HEAVY_MAX_SHIELDS]{};
  ZRK_POLYGON_F stFixed[HEAVY_MAX_SHIELDS]{};
};

// The ROI mask and the pre-processing instance that draws annulus masks.
struct AlgMaskState {
  ZRKPREPRO_HANDLE* hPrepro = nullptr;
  ZRK_MEM_TAB stMemTab[ZRK_MEM_TAB_COUNT]{};
  ZRK_IMAGE stMask{};  // format 1, pitch = width, plane[0] the owned buffer
  uint32_t nLastKind = 0;
};

class CKORTAlgorithmBaseModu : public CAbstractUserModule {
 public:
  CKORTAlgorithmBaseModu();
  ~CKORTAlgorithmBaseModu() override;
  CKORTAlgorithmBaseModu(const CKORTAlgorithmBaseModu&) = delete;
  CKORTAlgorithmBaseModu& operator=(const CKORTAlgorithmBaseModu&) = delete;

  int32_t Process(void* hInput, void* hOutput) override;
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t GetAllParamList(OvParamValueList* pParamList) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;
  // The module's own run; its status is the run's.
  virtual int32_t Process(void* hInput, void* hOutput, _ALGORITHM_BASE_MODU_INPUT* pInput) = 0;
  virtual int32_t ResetDefaultRoi();

  int32_t SetAllParamList(const OvParamValueList* pParamList);

  // Parameter messages (RoiType and ExternRoiType).
  int32_t AnalyzeMultipleROIMsg(const char* pValue, uint32_t nLength);
  int32_t GenerateMultipleROIMsg(uint32_t nBuffSize, char* pBuff, uint32_t* pLength);
  int32_t AnalyzePlygonShieldMsg(const char* pValue, uint32_t nLength);
  int32_t GeneratePlygonShieldMsg(uint32_t nBuffSize, char* pBuff, uint32_t* pLength);

 protected:
  int32_t InitMembers();
  void ResetMembers();
  void DestroyInstances();

  int32_t GetProcessInput(void* hInput, AlgBaseRawInput* pRaw);
  int32_t ProcessFix(AlgBaseRawInput* pRaw, _ALGORITHM_BASE_MODU_INPUT* pInput);
  int32_t ProcessOutput(void* hOutput, const _ALGORITHM_BASE_MODU_INPUT* pInput);
  int32_t GetRoiMode(const AlgBaseRawInput* pRaw) const;
  int32_t SelectRoiShape(int32_t nMode, ZRKPREPRO_SHAPE* pShape, const RoiBox* pBox,
                         const RoiAnnulus* pAnnulus, const ZRK_POLYGON_F* pPolygon);
  void SetFixedRoiShape(const ZRKPREPRO_SHAPE* pShape, ZRKPREPRO_SHAPE* pStored);
  void UpdateRoiParam(const ZRKPREPRO_SHAPE* pShape, const _ALGORITHM_BASE_MODU_INPUT* pInput,
                      const ZRK_POLYGON_F* pFixPolygon);
  void NormalizeShieldPolygons(ZRK_SIZE size);
  int32_t GenerateMaskImage(const ZRKPREPRO_SHAPE* pShape, _ALGORITHM_BASE_MODU_INPUT* pInput,
                            int32_t nMode);
  void CheckRoiChanged(const ZRKPREPRO_SHAPE* pStored, const ZRKPREPRO_SHAPE* pShape);

 public:
  // Members that derived modules and their tests read or set.
  int32_t m_nModuleId = 0;
  bool m_bMaskEnable = true;  // off: no mask is built (nMaskValid 0)

 protected:
  // Normalised ROI: x and widths by the image width, y and heights by the
  // height, radii by the width.
  RoiBox m_stRoiBox{};
  RoiAnnulus m_stRoiAnnulus{};     // sixth value: the extent
  RoiAnnulus m_stAnnulusMsg{};     // sixth value: the end angle, as the message carries it
  ZRK_POLYGON_F m_stRoiPolygon{};  // at most 32 points
  uint8_t m_byBoxRow[48]{};
  uint8_t m_byBoxRing[48]{};
  int32_t m_nRoiKind = 1;
  int32_t m_nRoiMode = HEAVY_MODE_BOX;
  AlgShieldSet m_stShields;
  ZRKALIGN_POSE m_stInitPose{};
  ZRKALIGN_POSE m_stRunPose{};
  char m_szRoiMsg[HEAVY_ROI_MSG_BYTES]{};
  uint32_t m_nRoiMsgLen = 0;
  char m_szShieldMsg[HEAVY_SHIELD_MSG_BYTES]{};
  uint32_t m_nShieldMsgLen = 0;
  char m_szEcho[1024]{};
  AlgMaskState m_stMask;
  int32_t m_nFixtureStatus = 0;
  bool m_bRoiChanged = false;
  ZRKPREPRO_SHAPE m_stFixedShape{};
};

// ---- module inputs --------------------------------------------------------
// "InImage" with its width, height and pixel format. An unknown pixel format
// or data shorter than the format needs gives image status 0.
int32_t AlgBase_GetInputImage(void* hInput, ZRK_IMAGE* image, int32_t* status);
// The ROI inputs when any is bound (status 2, pixels as the host gives them),
// else the module's normalised box in pixels (status 1).
int32_t AlgBase_GetInputRoiBox(void* hInput, const RoiBox* moduleBox, ZRK_SIZE size,
                               RoiBox* box, int32_t* status);
int32_t AlgBase_GetInputRoiAnnulus(void* hInput, const RoiAnnulus* moduleAnnulus, ZRK_SIZE size,
                                   RoiAnnulus* annulus, int32_t* status);

// ---- position fix ---------------------------------------------------------
void RoiPolygon_ToPixel(const ZRK_POLYGON_F* src, ZRK_SIZE size, ZRK_POLYGON_F* dst);
void RoiShapes_ToPixel(const ZRK_POLYGON_F* polygon, ZRK_SIZE size, ZRK_POLYGON_F* pixel,
                       AlgShieldSet* shields);
// With fixture status 1 moves every shape from the init to the run pose; a
// refused move of the run's ROI shape (by ROI mode) or of a shield is
// returned. Equal poses and empty polygons need no move.
int32_t RoiShapes_ApplyFixture(const RoiBox* box, const RoiAnnulus* annulus,
                               const ZRK_POLYGON_F* polygon, const ZRKALIGN_POSE* init,
                               const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiBox* fixBox,
                               RoiAnnulus* fixAnnulus, ZRK_POLYGON_F* fixPolygon,
                               std::vector<RoiBox>* boxList, AlgShieldSet* shields,
                               int32_t fixtureStatus, int32_t roiMode);
int32_t RoiBox_ApplyFixture(const RoiBox* box, const ZRKALIGN_POSE* init,
                            const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiBox* out);
int32_t RoiAnnulus_ApplyFixture(const RoiAnnulus* annulus, const ZRKALIGN_POSE* init,
                                const ZRKALIGN_POSE* run, ZRK_SIZE size, RoiAnnulus* out);
// out already holds a copy of polygon's points; they are moved in place.
int32_t RoiPolygon_ApplyFixture(const ZRK_POLYGON_F* polygon, const ZRKALIGN_POSE* init,
                                const ZRKALIGN_POSE* run, ZRK_SIZE size, ZRK_POLYGON_F* out);
int32_t Align_CreateInstance(ZRK_MEM_TAB table[ZRK_MEM_TAB_COUNT], ZRKALIGN_HANDLE** handle);
int32_t RoiShape_GetBounds(RoiBox* box, const RoiAnnulus* annulus, const ZRK_POLYGON_F* polygon,
                           int32_t roiMode);

// ---- ROI mask -------------------------------------------------------------
int32_t MaskImage_Build(const ZRKPREPRO_SHAPE* shape, ZRK_SIZE size, AlgMaskState* mask,
                        int32_t* ready, const AlgShieldSet* shields, bool shortcutOff,
                        bool redraw);
int32_t MaskImage_BuildByPrepro(const ZRKPREPRO_SHAPE* shape, ZRK_SIZE size, AlgMaskState* mask,
                                int32_t* ready, const AlgShieldSet* shields, bool shortcutOff,
                                bool redraw);
int32_t Prepro_CreateInstance(ZRK_SIZE size, ZRK_MEM_TAB table[ZRK_MEM_TAB_COUNT], uint32_t kind,
                              ZRKPREPRO_HANDLE** handle);
int32_t Prepro_DrawRoiMask(ZRKPREPRO_HANDLE* handle, ZRKPREPRO_SHAPE_IN* record);
int32_t Prepro_DestroyInstance(ZRKPREPRO_HANDLE* handle);
