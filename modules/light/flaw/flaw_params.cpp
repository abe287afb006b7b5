// Parameters of the flaw module.
#include <stdio.h>
#include <string.h>

#include "modules/light/flaw/flaw_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"

using namespace Tessaly::CNNSegmentV2;

namespace {
// Maps the host's parameter names to the module's settings. GetParam and SetParam choose a branch
// by exact name, and names with no branch go to COvAlgModuleBase. Run parameters live in the tool
// and pass through GetRunParam and SetRunParam under m_mtxTool, while the flaw name lists are
// guarded by m_mtxParam. SetModelPath takes m_mtxModel, then m_mtxTool, then m_mtxParam; keep that
// order, because a run also takes m_mtxParam while it holds m_mtxTool.
const char* const kGet = "CMyAlgorithmManager::GetParam";
const char* const kSet = "CMyAlgorithmManager::SetParam";
bool Is(const char* a, const char* b) { return strcmp(a, b) == 0; }
bool IsRunParam(const char* name) {
  return Is(name, "SampleInterval") || Is(name, "ImgPadType") || Is(name, "AlgRunMode") ||
         Is(name, "MinScore");
}

template <typename List>
std::string Joined(const List& items) {
  std::string text;
  // A flag rather than a test for empty text keeps the separator after an empty first item: {"",
  // "a"} gives "/a", and an empty list gives "".
  bool first = true;
  for (const std::string& s : items) {
    if (!first) text += "/";
    text += s;
    first = false;
  }
  return text;
}
}  // namespace

int32_t CMyAlgorithmManager::GetRunParam(const char* name, char* buf, int32_t size,
                                         uint32_t* len) {
  std::lock_guard<std::mutex> tool(m_mtxTool);
  char value[256];
  memset(value, 0, sizeof(value));
  // The tool's failure is answered by its code.
  const int32_t status = ModuleCatch(m_nModuleId, kGet, __LINE__, [&]() -> int32_t {
    m_pSegmentInstance->GetRunParam(name, value);
    return 0;
  });
  if (status != 0) return status;
  // Ends the text inside the array even if the tool filled all 256 bytes, so at most 255
  // characters are passed on.
  value[sizeof(value) - 1] = '\0';
  return CnnModu_PutText(value, buf, size, len);
}

int32_t CMyAlgorithmManager::SetRunParam(const char* name, const std::string& value) {
  std::lock_guard<std::mutex> tool(m_mtxTool);
  return ModuleCatch(m_nModuleId, kSet, __LINE__, [&]() -> int32_t {
    m_pSegmentInstance->SetRunParam(name, value.c_str());
    return 0;
  });
}

int32_t CMyAlgorithmManager::GetParam(const char* name, char* buf, int32_t size, uint32_t* len) {
  if (name == nullptr || buf == nullptr) return MODU_ERR_ARG;
  // Answered here with a code, so the name does not reach the base class.
  if (Is(name, "AlogrithmVersion")) return MODU_ERR_SET_PARAM;
  if (Is(name, "LoadModelPath")) {
    std::lock_guard<std::mutex> model(m_mtxModel);
    return CnnModu_GetModelPath(m_nModuleId, kGet, m_sModelFileName, buf, size, len);
  }
  if (IsRunParam(name)) {
    if (m_pSegmentInstance == nullptr) return MODU_ERR_NO_TOOL;
    return GetRunParam(name, buf, size, len);
  }
  if (Is(name, "DeepLearnModelType")) return CnnModu_PutInt(m_nDeepLearnModelType, buf, size, len);
  if (Is(name, "FlawNameOfDisplayScoreImg")) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    return CnnModu_PutText(m_strFlawNameOfDisplayScoreImg, buf, size, len);
  }
  if (Is(name, "NeedOutputFlawName")) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    return CnnModu_PutText(Joined(m_vtNeedOutputFlawName), buf, size, len);
  }
  if (Is(name, "AllFlawClassInfo")) {
    // The text is built under the lock and written out after it is released.
    std::string text;
    {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      text = Joined(m_lstFlawClassName);
    }
    // The length is set before the copy is tried, so a caller whose buffer is too small still
    // learns the size: "a/b" gives 3 and needs 4 bytes with its terminator.
    if (len != nullptr) *len = static_cast<uint32_t>(text.size());
    return CnnModu_PutText(text, buf, size, nullptr);
  }
  if (Is(name, "SaveModelDataEnable")) return CnnModu_PutFlag(m_bSaveModelData ? 1 : 0, buf, size, len);
  if (Is(name, "RoiSelect")) return 0;
  return COvAlgModuleBase::GetParam(name, buf, size, len);
}

int32_t CMyAlgorithmManager::SetModelPath(const std::string& value) {
  return ModuleCatch(m_nModuleId, kSet, __LINE__, [&]() -> int32_t {
    std::lock_guard<std::mutex> model(m_mtxModel);
    // A run must not see the path emptied while the new model loads.
    std::lock_guard<std::mutex> tool(m_mtxTool);
    bool reset = false;
    const int32_t status = CnnModu_CheckModelPath(m_nModuleId, kSet, value, &reset);
    if (status == MODU_ERR_NO_MODEL) m_bModelChanged = 0;
    // Leaves before the stored path is touched, so a refused path keeps the model in use.
    if (status != 0) throw status;
    // The tool is not called here; the empty path alone makes ProcessAlg refuse to run.
    if (reset) {
      memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
      m_bModelChanged = 0;
      m_nDeepLearnModelType = 0;
      return 0;
    }
    // Path and type are cleared before the load, so if LoadModel throws or ParseModel fails the
    // module is left with no model instead of naming the old one.
    memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
    m_nDeepLearnModelType = 0;
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[%s@%d] Model [%s]", kSet, __LINE__,
                    value.c_str());
    ICNNSegmentV2BasicParam* param = m_pSegmentInstance->GetBasicParam();
    if (param == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    param->LoadModel(value.c_str());
    const int32_t parsed = ParseModel();
    if (parsed != 0) {
      CNN_MODU_LOG(m_nModuleId, kSet, "ParseModel ret[%x]", static_cast<unsigned>(parsed));
      return parsed;
    }
    // Copies the terminator too, and relies on CnnModu_CheckModelPath having refused paths that
    // are too long for the array.
    memcpy(m_sModelFileName, value.c_str(), value.size() + 1);
    m_bModelChanged = 1;
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // The names belong to the previous model's classes; one that the new model lacks would make
    // ProcessOutput fail.
    m_vtNeedOutputFlawName.clear();
    m_strFlawNameOfDisplayScoreImg.clear();
    return 0;
  });
}

int32_t CMyAlgorithmManager::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) return MODU_ERR_ARG;
  // Every write needs the tool, even for settings kept in the module, whereas GetParam asks for it
  // just for the run parameters.
  if (m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kSet, "NULL == m_pSegmentInstance");
    return MODU_ERR_NO_TOOL;
  }
  const std::string text = CnnModu_ValueText(value, length);
  if (Is(name, "AlogrithmVersion")) return MODU_ERR_SET_PARAM;
  if (Is(name, "LoadModelPath")) return SetModelPath(text);
  if (IsRunParam(name)) {
    if (Is(name, "MinScore")) CnnModu_ScanInt(text, &m_nMinScore);
    return SetRunParam(name, text);
  }
  if (Is(name, "FlawNameOfDisplayScoreImg")) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_strFlawNameOfDisplayScoreImg = text;
    return 0;
  }
  if (Is(name, "NeedOutputFlawName")) {
    // Splitting into a local list keeps the old names when the split fails and holds the lock just
    // for the swap.
    std::vector<std::string> parts;
    const int32_t status = StringSplitVector(text, "/", &parts);
    if (status != 0) return status;
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_vtNeedOutputFlawName.swap(parts);
    return 0;
  }
  if (Is(name, "SaveModelDataEnable")) {
    m_bSaveModelData = CnnModu_FlagOf(text) == 1;
    return 0;
  }
  if (Is(name, "RoiSelect")) return 0;
  return COvAlgModuleBase::SetParam(name, value, length);
}
