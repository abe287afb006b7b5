// The OCR module's life, parameters and model kept with the solution.
#include <string.h>
#include <strings.h>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/ocr/ocr_module.h"
#include "modules/light/frame/module_temp_files.h"

namespace {

// Reported by GetParam in place of the stored path when the default model is in use, and the model
// that is left out of a saved solution.
const char kDefaultModel[] = "./lpr_ocr.bin";

// Class switches of the verification record by parameter name.
struct ClassSwitch {
  // One table serves both SetParam and GetParam, so a new switch needs just one row to be writable
  // and readable.
  const char* name;
  int32_t bit;
};
const ClassSwitch kClassSwitches[] = {
    {"NumVerifyEnable", CHAR_CLASS_DIGIT},         {"SmallAlphabetVerify", CHAR_CLASS_LOWER},
    {"BigAlphabetVerify", CHAR_CLASS_UPPER},       {"SpecialCharVerify", CHAR_CLASS_OTHER},
    {"UserStringVerify", CHAR_CLASS_WHOLE_STRING},
};

}  // namespace

CKORTOcrDlModu::CKORTOcrDlModu()
    : m_pRoiResult(nullptr),
      m_pOCRInstance(nullptr),
      m_pOCRResult(nullptr),
      m_pOCRInstanceEx(nullptr),
      m_pOCRResultEx(nullptr) {
  ResetMembers();
}

CKORTOcrDlModu::~CKORTOcrDlModu() {
  ReleaseTools();
  RemoveTempFile(m_sModelFileName);
}

// Sets pointers to null without freeing them, so it may run only when nothing is owned: in the
// constructor, or at the end of ReleaseTools. The temporary folder is not touched.
void CKORTOcrDlModu::ResetMembers() {
  m_fMinConfidence = 0.5f;
  m_bModelChanged = 0;
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  m_nRoiNum = 0;
  m_nModuStatus = 0;
  m_stNumLimit = CountLimitRecord{0, 0, 0};
  m_stScoreLimit.nEnable = 0;
  m_stScoreLimit.fLow = 0;
  m_stScoreLimit.fHigh = 0;
  memset(&m_stCharVerify, 0, sizeof(m_stCharVerify));
  m_pRoiResult = nullptr;
  m_nRoiResultCap = 0;
  m_bFontFilterEnable = 0;
  m_nFontFilterNum = 0;
  m_strFontFilterInfo.clear();
  m_vecDebugInfo.clear();
  m_bDebugFlag = 0;
  m_bSaveModelData = false;
  m_bRunParamChanged = false;
  m_mapRunParam.clear();
  m_pOCRInstance = nullptr;
  m_pOCRResult = nullptr;
  m_pOCRInstanceEx = nullptr;
  m_pOCRResultEx = nullptr;
  // Applies until a model path is accepted and its type read.
  m_nProcessType = OCR_PROCESS_OCR;
  // Every host ROI is read, and the tools need no mask.
  m_bMultiRoiInput = true;
  m_bSkipMaskImage = true;
}

// Returns the parameters to their defaults as well, so the model path, limits and filters must be
// set again before further use. A second call does no harm, since the pointers are null by then.
void CKORTOcrDlModu::ReleaseTools() {
  if (m_pOCRInstance != nullptr) DestroyCNNOCRToolInstance(m_pOCRInstance);
  if (m_pOCRInstanceEx != nullptr) DestroyCNNCharRecogToolInstance(m_pOCRInstanceEx);
  m_pOCRInstance = nullptr;
  m_pOCRInstanceEx = nullptr;
  delete[] m_pRoiResult;
  m_pRoiResult = nullptr;
  // Clearing the vector would drop just the records, so the blocks they point to are deleted
  // first.
  for (DebugInfoBlock& b : m_vecDebugInfo) delete[] b.pBlock;
  m_vecDebugInfo.clear();
  ResetMembers();
}

int32_t CKORTOcrDlModu::Init() {
#if ZRK_WITH_CUDA
  // The GPU build refuses to start when the device check fails; the other build passes null and
  // skips that step.
  return LightModule_Init(this, &m_nModuleId, &CheckGpuDevice, &m_strTempPath);
#else
  return LightModule_Init(this, &m_nModuleId, nullptr, &m_strTempPath);
#endif
}

// Limits are tried first, then the module's own names, then the class switches, and what is left
// goes to the base class. A new parameter must be placed before that last step to be seen here.
int32_t CKORTOcrDlModu::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) return MODU_ERR_ARG;
  if (CnnModu_SetLimit(name, "NumLimit", value, &m_stNumLimit) ||
      CnnModu_SetLimit(name, "ScoreLimit", value, &m_stScoreLimit))
    return 0;
  if (strcmp(name, "LoadModelPath") == 0) {
    int32_t typeStatus = 0;
    uint32_t type = 0;
    const int32_t ret = LightModule_SetModelPath(m_nModuleId, value, OCR_MODULE_LIBRARY,
                                                 ModelPath(), &typeStatus, &type);
    // A reset also returns 0 but reads no type. Without this exit typeStatus would still be 0, and
    // clearing the path would switch to the character recognition tool.
    if (ret != 0 || value[0] == '\0') return ret;
    // The check asks whether the file is a character recognition model, so its type error selects
    // OCR (1001); any other status, success included, selects 1002.
    m_nProcessType = typeStatus == MODU_ERR_MODEL_TYPE ? OCR_PROCESS_OCR : OCR_PROCESS_CHARRECOG;
    LIGHT_INFO(m_nModuleId, "iModelType = %x, ProcessType = %d", type, m_nProcessType);
    return 0;
  }
  if (strcmp(name, "VerifyEnable") == 0) {
    m_stCharVerify.nEnable = CnnModu_FlagOf(value);
  } else if (strcmp(name, "UserString") == 0) {
    // Refuses a text that would leave no room for the terminator, which is what makes the strcpy
    // below fit.
    if (strlen(value) >= sizeof(m_stCharVerify.szUserString)) return MODU_ERR_ARG;
    // Clears the tail of a longer earlier text: after "ABCD", setting "XY" leaves no "D" in the
    // record.
    memset(m_stCharVerify.szUserString, 0, sizeof(m_stCharVerify.szUserString));
    strcpy(m_stCharVerify.szUserString, value);
  } else if (strcmp(name, "MinConfidence") == 0) {
    CnnModu_ScanFloat(value, &m_fMinConfidence);
    // The number above serves GetParam, while the text is queued for the tool under its own name,
    // "MinScore". Flag and map change under one lock, so a reader holding it sees both or neither.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_bRunParamChanged = true;
    m_mapRunParam["MinScore"] = value;
  } else if (strcmp(name, "FontFilterEnable") == 0) {
    m_bFontFilterEnable = CnnModu_OnIfTrue(value) ? 1 : 0;
  } else if (strcmp(name, "FontFilterNum") == 0) {
    CnnModu_ScanInt(value, &m_nFontFilterNum);
  } else if (strcmp(name, "FontFilterInfo") == 0) {
    m_strFontFilterInfo = value;
  } else if (strcmp(name, "DebugFlag") == 0) {
    // Compares the first four characters without regard to case, so "true" and "TRUE" switch it on
    // too.
    m_bDebugFlag = strncasecmp(value, "True", 4) == 0 ? 1 : 0;
  } else if (strcmp(name, "SaveModelDataEnable") == 0) {
    m_bSaveModelData = CnnModu_FlagOf(value) == 1;
  } else if (strcmp(name, "RoiSelect") == 0) {
    // accepted for older solutions; nothing reads it
  } else {
    for (const ClassSwitch& s : kClassSwitches) {
      if (strcmp(name, s.name) != 0) continue;
      if (CnnModu_OnIfTrue(value)) {
        // Touches just this switch's bit: with digits and lower case on, switching digits off
        // leaves lower case on.
        m_stCharVerify.nClassBits |= s.bit;
      } else {
        m_stCharVerify.nClassBits &= ~s.bit;
      }
      return 0;
    }
    return COvAlgModuleBase::SetParam(name, value, length);
  }
  return 0;
}

int32_t CKORTOcrDlModu::GetParam(const char* name, char* buf, int32_t size, uint32_t* len) {
  if (name == nullptr || buf == nullptr) return MODU_ERR_ARG;
  int32_t status = 0;
  // A true result means that the name was a limit's, not that writing it worked; status carries
  // that outcome, such as a buffer that is too small.
  if (CnnModu_GetLimit(name, "NumLimit", m_stNumLimit, buf, size, nullptr, &status) ||
      CnnModu_GetLimit(name, "ScoreLimit", m_stScoreLimit, buf, size, nullptr, &status))
    return status;
  if (strcmp(name, "LoadModelPath") == 0)
    return LightModule_GetModelPath(m_nModuleId, ModelPath(), kDefaultModel, buf, size);
  if (strcmp(name, "VerifyEnable") == 0)
    return CnnModu_PutFlag(m_stCharVerify.nEnable, buf, size, nullptr);
  // Turns the stored bit back into 0 or 1, because the mask value itself may be larger than 1.
  for (const ClassSwitch& s : kClassSwitches)
    if (strcmp(name, s.name) == 0)
      return CnnModu_PutFlag(((m_stCharVerify.nClassBits & s.bit) != 0) ? 1 : 0, buf, size,
                             nullptr);
  if (strcmp(name, "UserString") == 0)
    return CnnModu_PutText(m_stCharVerify.szUserString, buf, size, nullptr);
  if (strcmp(name, "MinConfidence") == 0)
    return CnnModu_PutFloat(m_fMinConfidence, buf, size, nullptr);
  if (strcmp(name, "FontFilterEnable") == 0)
    return CnnModu_PutFlag(m_bFontFilterEnable, buf, size, nullptr);
  if (strcmp(name, "FontFilterNum") == 0)
    return CnnModu_PutInt(m_nFontFilterNum, buf, size, nullptr);
  if (strcmp(name, "FontFilterInfo") == 0)
    return CnnModu_PutText(m_strFontFilterInfo.c_str(), buf, size, nullptr);
  if (strcmp(name, "DebugFlag") == 0) return CnnModu_PutFlag(m_bDebugFlag, buf, size, nullptr);
  if (strcmp(name, "SaveModelDataEnable") == 0)
    return CnnModu_PutFlag(m_bSaveModelData ? 1 : 0, buf, size, nullptr);
  // Answers with success and leaves the buffer untouched, so asking for this old parameter does
  // not fail.
  if (strcmp(name, "RoiSelect") == 0) return 0;
  return COvAlgModuleBase::GetParam(name, buf, size, len);
}

// The base class stores its part first; the model follows only if SaveModelDataEnable is on and
// the model is not the default.
int32_t CKORTOcrDlModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  return LightModule_SaveModel(m_nModuleId, ModelPath(), m_bSaveModelData, kDefaultModel, save);
}

// m_bSaveModelData must already be set when the model step runs, otherwise that step returns 0 and
// the path stays as it was. When it does run, it ends in SetParam("LoadModelPath"), which chooses
// the process type again from the restored file.
int32_t CKORTOcrDlModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  return LightModule_LoadModel(this, m_nModuleId, ModelPath(), m_bSaveModelData, kDefaultModel,
                               m_strTempPath, "CnnOcrRecog_", load);
}
