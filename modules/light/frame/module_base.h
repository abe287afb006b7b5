#pragma once
// COvAlgModuleBase: the base of every light module class. It gathers a run's
// image, ROIs and fixture, turns the ROIs into shapes, moves them with the
// fixture, builds the shield mask, writes the base outputs and then calls
// the module's own Process with the fixed input. It also answers the base
// parameters "RoiType", "ExternRoiType" and "FixtureInfo" and adds its
// blocks to a saved solution.
//
// Stored ROIs are normalised (x and widths by the image width, y and
// heights by its height, radii by its width); a run's ROIs are pixels.
#include <stdint.h>

#include <vector>

#include "modules/light/frame/module_records.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_position_fix.h"
#include "vendor/tqlimage/tql_prepro_mask.h"
#include "vendor/tqlimage/tql_shape.h"

enum : int32_t {
  MODU_ROI_NONE = 0,
  MODU_ROI_WHOLE_IMAGE = 1,
  MODU_ROI_BOX = 2,
  MODU_ROI_ANNULUS = 3,
  MODU_ROI_POLYGON = 4,
  MODU_ROI_LINE_CALIPER = 5,
  MODU_ROI_CIRCLE_CALIPER = 6,
  MODU_ROI_MIXED = 7,
};

// ROI source of a run.
enum : int32_t {
  MODU_ROI_FROM_NONE = 0,
  MODU_ROI_FROM_PARAM = 1,
  MODU_ROI_FROM_HOST = 2,
};

enum : int32_t {
  MODU_MAX_ROI = 16,
  MODU_MAX_POLYGON_POINTS = 32,
  MODU_MAX_SHIELD = 8,
  MODU_MAX_CALIPER_BOXES = 1000,
  MODU_ROI_MSG_CAPACITY = 16384,
  MODU_SHIELD_MSG_CAPACITY = 8192,
};

struct RoiPoint {
  float fX, fY;
};

struct RoiPolygon {
  uint32_t nPointNum;  // 0 .. 32
  RoiPoint stPoint[MODU_MAX_POLYGON_POINTS];
};

struct LineCaliperRoi {
  float fStartX, fStartY, fEndX, fEndY, fBoxWidth, fBoxHeight, fBoxAngle;
  int32_t nBoxNum;
};

struct CircleCaliperRoi {
  float fCenterX, fCenterY, fRadius, fStartAngle, fEndAngle, fBoxWidth, fBoxHeight;
  int32_t nBoxNum;
};

struct ShieldPolygonSet {
  int32_t nPolygonNum;  // 0 .. 8
  RoiPolygon stPolygon[MODU_MAX_SHIELD];
};

static_assert(sizeof(RoiPolygon) == 260, "polygon record");
static_assert(sizeof(LineCaliperRoi) == 32, "line caliper record");
static_assert(sizeof(CircleCaliperRoi) == 32, "circle caliper record");

// The ROI parameter "RoiType" (normalised; annulus sixth value = end angle).
struct ModuRoiInfo {
  ModuRoiInfo();  // mode 1 with the whole-image box
  int32_t nRoiMode;
  std::vector<RoiBox> vtBox;
  std::vector<RoiAnnulus> vtAnnulus;
  std::vector<RoiPolygon> vtPolygon;
  LineCaliperRoi stLineCaliper;
  CircleCaliperRoi stCircleCaliper;
};

// The raw input of one run (pixels; annulus sixth value = extent).
struct ModuProcessInput {
  int32_t nImageFlag = 0;
  int32_t nRoiFlag = 0;  // MODU_ROI_FROM_*
  int32_t nFixtureFlag = 0;
  ModuImageRecord stImage{};
  int32_t nRoiMode = 0;
  std::vector<RoiBox> vtBox;
  std::vector<RoiAnnulus> vtAnnulus;
  std::vector<RoiPolygon> vtPolygon;
  std::vector<RoiBox> vtLineCaliperBox;
  std::vector<RoiBox> vtCircleCaliperBox;
  FixtureRecord stFixtureInit{};
  FixtureRecord stFixtureRun{};
};

// The fixed input of a module's own Process. Every object is borrowed.
struct ModuInput {
  int32_t nImageFlag = 0;
  int32_t nRoiFlag = 0;
  int32_t nFixtureFlag = 0;
  Tessaly::ITQLImage* pImage = nullptr;
  int32_t nRoiMode = 0;
  std::vector<Tessaly::ITQLShape*> vtFixRoiShapeObj;
  std::vector<Tessaly::ITQLShape*> vtShieldShapeObj;
  std::vector<Tessaly::ITQLShape*> vtLineCaliperShapeObj;
  std::vector<Tessaly::ITQLShape*> vtCircleCaliperShapeObj;
  float stOutputBox[5] = {0, 0, 0, 0, 0};  // centre x, centre y, width, height, angle
  FixtureRecord stFixtureInit{};
  FixtureRecord stFixtureRun{};
  int32_t nMaskFlag = 0;
  Tessaly::ITQLImage* pMaskImage = nullptr;
};

// Equal when the point, angle and both scales are exactly equal.
bool FixtureEqual(const FixtureRecord& a, const FixtureRecord& b);

class COvAlgModuleBase : public CAbstractUserModule {
 public:
  COvAlgModuleBase();
  ~COvAlgModuleBase() override;
  COvAlgModuleBase(const COvAlgModuleBase&) = delete;
  COvAlgModuleBase& operator=(const COvAlgModuleBase&) = delete;

  // The host's run entry.
  int32_t Process(void* hInput, void* hOutput) override;
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t GetAllParamList(OvParamValueList* pParamList) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;

  // The module's own run.
  virtual int32_t Process(void* hInput, void* hOutput, ModuInput* pInput) = 0;
  virtual int32_t GetProcessInput(void* hInput, ModuProcessInput* pInput);
  virtual int32_t GenerateMaskImage(ModuInput* pInput, std::vector<Tessaly::ITQLShape*> roiShapes,
                                    std::vector<Tessaly::ITQLShape*> shieldShapes);
  virtual int32_t ClearRoiData(ModuRoiInfo* pRoi);
  virtual int32_t ResetDefaultRoi(ModuRoiInfo* pRoi);
  virtual int32_t SetAllParamList(OvParamValueList* pParamList);

  int32_t InitMembers();
  void ResetMembers();

  int32_t ProcessFix(ModuProcessInput* pProcess, ModuInput* pInput);
  int32_t InitPosFixInstance(const FixtureRecord& init, const FixtureRecord& run,
                             Tessaly::TQLSize size);
  int32_t ProcessOutput(void* hOutput, ModuInput* pInput);
  void DestroyInstances();

  int32_t AnalyzeMultipleROIMsg(const uint8_t* pMsg, int32_t nLen, ModuRoiInfo* pRoi);
  int32_t GenerateMultipleROIMsg(const ModuRoiInfo* pRoi, uint8_t* pBuff, uint32_t nBuffSize,
                                 uint32_t* pLen);
  int32_t AnalyzePlygonShieldMsg(const uint8_t* pMsg, int32_t nLen, ShieldPolygonSet* pSet);
  int32_t GeneratePlygonShieldMsg(const ShieldPolygonSet* pSet, uint8_t* pBuff,
                                  uint32_t nBuffSize, uint32_t* pLen);

 protected:
  Tessaly::ITQLPositionFixTool* m_pPositionFixTool;
  Tessaly::ITQLPreproMaskTool* m_pMaskTool;
  bool m_bMultiRoiInput;
  bool m_bSkipMaskImage;
  int32_t m_nModuleId;
  ModuRoiInfo m_stRoiInfo;
  ShieldPolygonSet m_stShield;
  RoiPolygon m_stShieldPixel[MODU_MAX_SHIELD];
  FixtureRecord m_stFixtureInit;
  FixtureRecord m_stFixtureRun;
  int32_t m_nImageWidth;
  int32_t m_nImageHeight;
  Tessaly::ITQLImage* m_pImage;
  Tessaly::ITQLRectangle* m_apRoiBoxShape[MODU_MAX_ROI];
  Tessaly::ITQLAnnularSector* m_apRoiAnnulusShape[MODU_MAX_ROI];
  Tessaly::ITQLPolygon* m_apRoiPolygonShape[MODU_MAX_ROI];
  Tessaly::ITQLPolygon* m_apShieldShape[MODU_MAX_SHIELD];
  Tessaly::ITQLRectangle* m_apCaliperShape[MODU_MAX_CALIPER_BOXES];
  uint32_t m_nRoiTypeLen;
  uint8_t m_byRoiTypeMsg[MODU_ROI_MSG_CAPACITY];
  uint32_t m_nExternRoiTypeLen;
  uint8_t m_byExternRoiTypeMsg[MODU_SHIELD_MSG_CAPACITY];
  char m_szParamTrace[1024];

 private:
  // The stored ROI, or shields, moved from the init pose to the run pose.
  int32_t MoveRoiToRunPose(ModuRoiInfo* pMoved);
  int32_t MoveShieldToRunPose(ShieldPolygonSet* pMoved);
  int32_t CopyOut(const uint8_t* msg, uint32_t len, char* pBuff, int32_t nBuffSize,
                  uint32_t* pDataLen);
  int32_t AppendBlock(SAVE_MODULE_DATA_PARAM* pSave, const char* name, void* data, uint32_t len);
  // Takes "RoiType" (roi true) or "ExternRoiType"; after a fixture move the
  // other message is read back moved and taken too, so both restart from the
  // run pose.
  int32_t SetRoiMessage(bool roi, const uint8_t* msg, int32_t length);
};
