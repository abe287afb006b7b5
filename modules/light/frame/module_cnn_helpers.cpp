/*
 * Turns parameter texts into limit records, flags and a model path, turns them back into texts for
 * the host, and carries the model file through creation, saving and loading. The functions keep no
 * state of their own: the caller owns the path buffer, the pending-load flag and the records, and
 * passes them in. A path set by the host is checked, resolved and stored with the flag raised. The
 * functions taking a LightModelPath wrap the same steps in the caller's mutex. Creation has to
 * come before a load, because it supplies the module id and the temporary folder that the restore
 * is given.
 */
#include "modules/light/frame/module_cnn_helpers.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"
#include "sdk/common/tql_performance_assistant.h"

int32_t CheckFloatInRange(float value, const FloatLimitRecord* record) {
  // Enabled means exactly 1; any other number switches the check off, as a null record does.
  if (record == nullptr || record->nEnable != 1) return 1;
  const float eps = 1.1920929e-7f;
  // The widening is absolute, so it matters for small limits only. With fHigh 1.0 a value one
  // float step above still passes; with fHigh 100 the epsilon is rounded away and the limit is
  // exact.
  return (value < record->fLow - eps || value > record->fHigh + eps) ? 0 : 1;
}

int32_t CheckCategoryName(const char* name, const NameLimitRecord* record) {
  if (record == nullptr) return 0;
  if (record->nEnable != 1 || name == nullptr) return 1;
  // The bound is the field size, so the compare reaches the zero that CnnModu_SetName leaves at
  // index 255 at the latest. A longer name that merely starts with the text therefore fails.
  return strncmp(name, record->szText, sizeof(record->szText)) == 0 ? 1 : 0;
}

int32_t CnnModu_RunRecord(int32_t moduleId, const char* method, int32_t status, bool found,
                          float elapsed, const char* emptyLog, int32_t* moduStatus,
                          ModuRunInfo* run) {
  // A step that passed but found nothing takes the lower path: *moduStatus becomes 0 while the
  // return value is still 0. Callers that need to know whether there is a result must look at
  // *moduStatus.
  if (status == 0 && found) {
    *moduStatus = 1;
    *run = ModuRunInfo{1, 0, elapsed};
    return 0;
  }
  CNN_MODU_LOG(moduleId, method, "%s", emptyLog);
  *moduStatus = 0;
  *run = ModuRunInfo{0, status, elapsed};
  return status;
}

std::string CnnModu_ValueText(const char* value, int32_t length) {
  if (value == nullptr || length <= 0) return std::string();
  // strnlen keeps the read within length, so the value need not end in a zero.
  return std::string(value, strnlen(value, static_cast<size_t>(length)));
}

int32_t CnnModu_FlagOf(const std::string& text) { return text == "False" ? 0 : 1; }

// strcmp reads value directly, so it must not be null.
bool CnnModu_OnIfTrue(const char* value) { return strcmp(value, "True") == 0; }

int32_t CnnModu_PutText(const std::string& text, char* buffer, int32_t size, uint32_t* length) {
  if (buffer == nullptr) return MODU_ERR_ARG;
  // The negative test comes first because the cast would turn -1 into a huge size. Equality is
  // refused too, since the zero needs a byte: "True" needs a size of at least 5.
  if (size < 0 || static_cast<size_t>(size) <= text.size()) return MODU_ERR_BUFFER;
  memcpy(buffer, text.c_str(), text.size() + 1);
  if (length != nullptr) *length = static_cast<uint32_t>(text.size());
  return 0;
}

int32_t CnnModu_PutInt(int32_t value, char* buffer, int32_t size, uint32_t* length) {
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  return CnnModu_PutText(text, buffer, size, length);
}

int32_t CnnModu_PutFloat(float value, char* buffer, int32_t size, uint32_t* length) {
  char text[64];
  // "%f" gives six decimals, so 0.5 becomes "0.500000" and 0.0000001 becomes "0.000000". The
  // largest float has 39 digits before the point, which with sign, point and decimals still fits
  // in 64 bytes.
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return CnnModu_PutText(text, buffer, size, length);
}

void CnnModu_ScanInt(const std::string& text, int32_t* field) {
  int v = 0;
  // Scanning into a local keeps *field intact when nothing converts, as with an empty text. Text
  // behind the number is ignored: "12abc" stores 12.
  if (sscanf(text.c_str(), "%d", &v) == 1) *field = v;
}

void CnnModu_ScanFloat(const std::string& text, float* field) {
  float v = 0;
  if (sscanf(text.c_str(), "%f", &v) == 1) *field = v;
}

namespace {

// These overloads let the templates below pick integer or float handling from the type of the
// record's limit fields.
void ScanValue(const std::string& text, int32_t* field) { CnnModu_ScanInt(text, field); }
void ScanValue(const std::string& text, float* field) { CnnModu_ScanFloat(text, field); }
int32_t PutValue(int32_t v, char* b, int32_t n, uint32_t* l) { return CnnModu_PutInt(v, b, n, l); }
int32_t PutValue(float v, char* b, int32_t n, uint32_t* l) { return CnnModu_PutFloat(v, b, n, l); }

// "Enable", "Low" or "High" after prefix, else null.
const char* LimitField(const char* name, const char* prefix) {
  const size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0) return nullptr;
  // The whole rest of the name must match: with prefix "Count", "CountLow" gives "Low" but
  // "CountLower" gives null. The three words start with different letters, so callers tell them
  // apart by the first one.
  for (const char* field : {"Enable", "Low", "High"})
    if (strcmp(name + n, field) == 0) return field;
  return nullptr;
}

// The member pointers let one body serve both record types. True means that the name was
// recognised, not that the text was usable: a number that does not scan also returns true and
// leaves the limit as it was.
template <typename Record, typename T>
bool SetLimit(const char* name, const char* prefix, const std::string& text, Record* record,
              T Record::*low, T Record::*high) {
  const char* field = LimitField(name, prefix);
  if (field == nullptr) return false;
  if (field[0] == 'E') record->nEnable = CnnModu_FlagOf(text);
  else ScanValue(text, &(record->*(field[0] == 'L' ? low : high)));
  return true;
}

// *status is written only when the name matches, so callers may read it only after a true result.
template <typename Record, typename T>
bool GetLimit(const char* name, const char* prefix, const Record& record, char* buffer,
              int32_t size, uint32_t* length, int32_t* status, T Record::*low, T Record::*high) {
  const char* field = LimitField(name, prefix);
  if (field == nullptr) return false;
  *status = field[0] == 'E'
                ? CnnModu_PutFlag(record.nEnable, buffer, size, length)
                : PutValue(record.*(field[0] == 'L' ? low : high), buffer, size, length);
  return true;
}

}  // namespace

bool CnnModu_SetLimit(const char* name, const char* prefix, const std::string& text,
                      CountLimitRecord* record) {
  return SetLimit(name, prefix, text, record, &CountLimitRecord::nLow, &CountLimitRecord::nHigh);
}

bool CnnModu_SetLimit(const char* name, const char* prefix, const std::string& text,
                      FloatLimitRecord* record) {
  return SetLimit(name, prefix, text, record, &FloatLimitRecord::fLow, &FloatLimitRecord::fHigh);
}

bool CnnModu_GetLimit(const char* name, const char* prefix, const CountLimitRecord& record,
                      char* buffer, int32_t size, uint32_t* length, int32_t* status) {
  return GetLimit(name, prefix, record, buffer, size, length, status, &CountLimitRecord::nLow,
                  &CountLimitRecord::nHigh);
}

bool CnnModu_GetLimit(const char* name, const char* prefix, const FloatLimitRecord& record,
                      char* buffer, int32_t size, uint32_t* length, int32_t* status) {
  return GetLimit(name, prefix, record, buffer, size, length, status, &FloatLimitRecord::fLow,
                  &FloatLimitRecord::fHigh);
}

void CnnModu_SetName(const std::string& text, NameLimitRecord* record) {
  // Clearing first removes the tail of a longer earlier name and supplies the closing zero, as the
  // copy below stops at 255 bytes and adds none.
  memset(record->szText, 0, sizeof(record->szText));
  memcpy(record->szText, text.data(),
         text.size() < sizeof(record->szText) - 1 ? text.size() : sizeof(record->szText) - 1);
}

int32_t CnnModu_CheckModelPath(int32_t moduleId, const char* method, const std::string& value,
                               bool* reset, const char* besideLibrary, std::string* resolved) {
  *reset = false;
  // Equality is refused because the path field must also hold the zero.
  if (value.size() >= MODU_MODEL_PATH_CAPACITY) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath path too long[%d]",
                 static_cast<int>(value.size()));
    return MODU_ERR_ARG;
  }
  // An empty value ends here with *reset set. No file is looked at and *resolved stays untouched.
  if (value.empty()) {
    CNN_MODU_INFO(moduleId, method, "LoadModelPath reset");
    *reset = true;
    return 0;
  }
  const std::string path =
      besideLibrary == nullptr ? value
                               : WideToUtf8(MakeAbsolutePath(value.c_str(), besideLibrary).c_str());
  // Measured again because the folder in front makes the path longer. CnnModu_StoreModelPath
  // copies the resolved path without a bound of its own and relies on this test.
  if (path.size() >= MODU_MODEL_PATH_CAPACITY) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath path too long[%d]",
                 static_cast<int>(path.size()));
    return MODU_ERR_ARG;
  }
  // Filled in before the file is checked, so a caller also gets the path when the check then
  // fails.
  if (resolved != nullptr) *resolved = path;
  const int32_t kind = CheckRegularFile(path.c_str());
  // Just the open failure is renamed to the missing-model code; other results pass through
  // unchanged.
  return kind == MODU_ERR_OPEN ? MODU_ERR_NO_MODEL : kind;
}

int32_t CnnModu_StoreModelPath(int32_t moduleId, const char* method, const std::string& value,
                               char* path, int32_t* changed, const char* besideLibrary,
                               bool clearPendingOnMissing) {
  bool reset = false;
  std::string resolved;
  const int32_t status =
      CnnModu_CheckModelPath(moduleId, method, value, &reset, besideLibrary, &resolved);
  if (status == MODU_ERR_NO_MODEL && clearPendingOnMissing) *changed = 0;
  // Leaving before the memset is what keeps the previous path when a new value is refused.
  if (status != 0) return status;
  // The zero fill also ends the string, since the memcpy below copies no zero.
  memset(path, 0, MODU_MODEL_PATH_CAPACITY);
  if (reset) {
    *changed = 0;
    return 0;
  }
  memcpy(path, resolved.data(), resolved.size());
  *changed = 1;
  return 0;
}

int32_t CnnModu_CheckClassScoreModel(int32_t moduleId, const char* method, const char* path) {
  uint32_t type = 0;
  const int32_t status = CNNModule_GetModelType(Utf8ToWide(path).c_str(), &type);
  // A model type error does not end the check, because the type read may still name one of the
  // refused kinds. Other failures count as acceptable here.
  if (status != 0 && status != MODU_ERR_MODEL_TYPE) return 0;
  // From 0x10001 up, the kind sits in the upper 16 bits: 0x40001 gives 4 and is refused. A smaller
  // number is the kind itself, so 6 stays 6.
  const uint32_t kind = type >= 0x10001 ? type >> 16 : type;
  if (kind != 2 && kind != 4 && kind != 6 && kind != 8 && kind != 9) return 0;
  CNN_MODU_LOG(moduleId, method, "LoadModelPath model type[%x] gives no class scores",
               static_cast<unsigned>(type));
  return MODU_ERR_NO_MODEL;
}

int32_t CnnModu_GetModelPath(int32_t moduleId, const char* method, const char* path,
                             char* buffer, int32_t size, uint32_t* length,
                             const char* defaultName) {
  // This redirects the local pointer only; the module's stored path is not changed.
  if (defaultName != nullptr && IsDefaultModelPath(path, defaultName)) path = defaultName;
  const size_t n = strnlen(path, MODU_MODEL_PATH_CAPACITY - 1);
  // One byte more than the text is needed: a path of 20 characters fits a buffer of 21, not 20.
  // Nothing is written on refusal.
  if (size < 0 || static_cast<size_t>(size) < n + 1) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath nsize[%d] too small", size);
    return MODU_ERR_ARG;
  }
  memcpy(buffer, path, n);
  buffer[n] = '\0';
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  return 0;
}

int32_t CnnModu_ApplyDefaults(CAbstractUserModule* module, void* hModule, int32_t moduleId,
                              const char* method, std::string* tempPath) {
  int32_t cause = 0;
  int32_t status = OV_M_GetCreateModuleCause(hModule, &cause);
  if (status != 0) {
    // The comma is the full-width one of the host's code page.
    CNN_MODU_LOG(moduleId, method, "Get create module cause failed\xa3\xac nRet=[%x].",
                 static_cast<unsigned>(status));
    // An unknown cause is handled like one that wants defaults. The status of the failed query is
    // then replaced by that of the default file, so it is logged but not returned.
    cause = 0;
  }
  if (cause != 2) {
    // With nothrow a failed allocation gives null, which the test below turns into a status
    // instead of an exception.
    std::unique_ptr<OvParamValueList> list(new (std::nothrow) OvParamValueList());
    if (!list) {
      CNN_MODU_LOG(moduleId, method, "New param value list fail.");
      return MODU_ERR_SPLIT;
    }
    const std::string file = WideToUtf8(GetAlgorithmXmlName().c_str());
    status = OV_M_GetDefaultConfigByFile(hModule, file.c_str(), list.get(), 0);
    if (status == 0) {
      // The count comes from the host's call, so it is held to 0..256 before it is used as an
      // index.
      const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
      for (int32_t k = 0; k < n; ++k) {
        OvParamValue& e = list->stParam[k];
        // Both fields get a closing zero because strlen below and SetParam are handed them as
        // strings.
        e.szName[sizeof(e.szName) - 1] = '\0';
        e.szValue[sizeof(e.szValue) - 1] = '\0';
        // The result is not looked at, so a refused default does not stop the ones after it.
        // SetParam may take the module's locks, so the caller must not hold them here.
        module->SetParam(e.szName, e.szValue, static_cast<int32_t>(strlen(e.szValue)));
      }
    }
  }
  *tempPath = CNNModule_TempFolder();
  // When the default file could not be read, its code is returned although *tempPath is already
  // set.
  return status;
}

void CnnModu_ReportRuntime(void* hModule, float milliseconds) {
  OvModuleRuntimeInfo info;
  // Zeroing the record first means that the fields not set here go out as 0.
  memset(&info, 0, sizeof(info));
  info.fAlgorithmTimeMs = milliseconds;
  OV_M_SetModuleRuntimeInfo(hModule, &info);
}

int32_t CnnModu_SaveModel(int32_t moduleId, const char* method, bool enabled,
                          const char* modelPath, SAVE_MODULE_DATA_PARAM* save,
                          const char* defaultName) {
  if (!enabled || modelPath[0] == '\0') return 0;
  // The default model is left out of the solution; LightModule_LoadModel likewise skips the
  // restore for it.
  if (defaultName != nullptr && IsDefaultModelPath(modelPath, defaultName)) return 0;
  const int32_t status = CNNModule_SaveModelData(modelPath, save, "ModelBinaryData");
  if (status != 0)
    CNN_MODU_LOG(moduleId, method, "Save Module Data fail. nRet =%x", static_cast<unsigned>(status));
  return status;
}

int32_t CnnModu_RestoreModel(SAVE_MODULE_DATA_PARAM* load, const std::string& tempPath,
                             const char* prefix, int32_t moduleId, int32_t* changed,
                             char* modelPath) {
  // The restore takes an unsigned flag, so the caller's signed one is copied in and back out. The
  // copy back happens on failure too.
  uint32_t flag = static_cast<uint32_t>(*changed);
  const int32_t status = CNNModule_GetModelData(load, tempPath.c_str(), prefix, ".bin", moduleId,
                                                "ModelBinaryData", &flag, modelPath);
  *changed = static_cast<int32_t>(flag);
  return status;
}

int32_t CnnModu_LoadModel(SAVE_MODULE_DATA_PARAM* load, bool enabled, const std::string& tempPath,
                          const char* prefix, int32_t moduleId, int32_t* changed,
                          char* modelPath) {
  if (!enabled) return 0;
  const int32_t status = CnnModu_RestoreModel(load, tempPath, prefix, moduleId, changed, modelPath);
  if (status != 0)
    ModuleLog_Write(ModuleLog_GetLogger(), 3 /* warning */,
                    "[ModuId:%d] [%s@%d] LoadModuleData fail. nRet =%x", moduleId,
                    "CMyAlgorithmManager::LoadModuleData", __LINE__, static_cast<unsigned>(status));
  return status;
}

int32_t CnnModu_ApplyRunningPolicy(void* hModule, int32_t moduleId, const char* method,
                                   Tessaly::ITQLPerformanceAssistant* assistant,
                                   bool oneThreadOtherwise) {
  OvRunningPolicy policy;
  memset(&policy, 0, sizeof(policy));
  const int32_t status = OV_M_GetOwnerProcedureRunningPolicy(hModule, &policy);
  if (status != 0) {
    CNN_MODU_LOG(moduleId, method, "OV_M_GetOwnerProcedureRunningPolicy fail return[%x]",
                 static_cast<unsigned>(status));
    return status;
  }
  // Tested after the policy read, so a failed read is reported even without an assistant.
  if (assistant == nullptr) return 0;
  // Outside mode 2 the assistant keeps its current thread count unless one thread was asked for,
  // and its core mask is not touched.
  if (policy.nMode == 2) {
    assistant->SetThreadNum(policy.nThreadNum);
    assistant->SetCoreMask(CpuMaskFromFlags(&policy));
  } else if (oneThreadOtherwise) {
    assistant->SetThreadNum(1);
  }
  return 0;
}

int32_t CnnModu_OutputRegionBox(void* hOutput, const float box[5], bool asVector) {
  // The names follow the order of box: centre x, centre y, width, height, angle. Changing one
  // order without the other would publish values under wrong names.
  static const char* const kBox[5] = {"DetectCenterX", "DetectCenterY", "DetectWidth",
                                      "DetectHeight", "DetectAngle"};
  for (int k = 0; k < 5; ++k) {
    const int32_t status = asVector ? OvModule_OutputVector_32f(hOutput, &box[k], kBox[k], 1)
                                    : OvModule_OutputScalar_32f(hOutput, box[k], kBox[k], 0);
    if (status != 0) return status;
  }
  return 0;
}

int32_t LightModule_Init(CAbstractUserModule* self, int32_t* moduleId, int32_t (*deviceCheck)(),
                         std::string* tempPath) {
  // The id is read first because the later steps log with it. A failed device check returns before
  // any default parameter is applied, leaving *tempPath unset.
  int32_t ret = OV_M_GetModuleId(self->m_hModule, moduleId);
  if (ret != 0) return ret;
  if (deviceCheck != nullptr) {
    ret = deviceCheck();
    if (ret != 0) return ret;
  }
  return CnnModu_ApplyDefaults(self, self->m_hModule, *moduleId, "LightModule_Init", tempPath);
}

int32_t LightModule_SetModelPath(int32_t moduleId, const char* value, const char* libraryName,
                                 const LightModelPath& model, int32_t* typeStatus, uint32_t* type) {
  // Held over both the store and the type read, so another thread using this mutex cannot swap the
  // path between them.
  std::lock_guard<std::mutex> lock(*model.pMutex);
  const int32_t ret = CnnModu_StoreModelPath(moduleId, __func__, value, model.szPath,
                                             model.pChanged, libraryName, true);
  // After a refusal or a reset, *type and *typeStatus keep their old values. For a stored path the
  // return value is 0 even if the type read fails, so the caller must check *typeStatus as well.
  if (ret != 0 || model.szPath[0] == '\0') return ret;
  *type = 0;
  *typeStatus = CNNModule_GetModelType(Utf8ToWide(model.szPath).c_str(), type);
  return 0;
}

int32_t LightModule_GetModelPath(int32_t moduleId, const LightModelPath& model,
                                 const char* defaultName, char* buf, int32_t size) {
  std::lock_guard<std::mutex> lock(*model.pMutex);
  return CnnModu_GetModelPath(moduleId, __func__, model.szPath, buf, size, nullptr, defaultName);
}

int32_t LightModule_SaveModel(int32_t moduleId, const LightModelPath& model, bool enabled,
                              const char* defaultName, SAVE_MODULE_DATA_PARAM* save) {
  std::lock_guard<std::mutex> lock(*model.pMutex);
  return CnnModu_SaveModel(moduleId, __func__, enabled, model.szPath, save, defaultName);
}

int32_t LightModule_LoadModel(CAbstractUserModule* self, int32_t moduleId,
                              const LightModelPath& model, bool enabled, const char* defaultName,
                              const std::string& tempPath, const char* prefix,
                              SAVE_MODULE_DATA_PARAM* load) {
  char path[MODU_MODEL_PATH_CAPACITY];
  {
    // The lock covers this block only. SetParam below may lead to LightModule_SetModelPath, which
    // takes the same mutex, and a std::mutex locked twice by one thread can deadlock.
    std::lock_guard<std::mutex> lock(*model.pMutex);
    if (!enabled || IsDefaultModelPath(model.szPath, defaultName)) return 0;
    const int32_t ret =
        CnnModu_RestoreModel(load, tempPath, prefix, moduleId, model.pChanged, model.szPath);
    if (ret != 0) {
      LIGHT_LOG(moduleId, "Load Module Data fail. nRet =%x", static_cast<unsigned>(ret));
      return ret;
    }
    // A private copy is taken under the lock, because szPath may change as soon as the lock is
    // released.
    memcpy(path, model.szPath, sizeof(path));
    path[sizeof(path) - 1] = '\0';
  }
  // Setting the path again checks the file and raises the pending flag through the usual route.
  // The result is dropped, so 0 below means that the restore passed, not that the path was
  // accepted.
  self->SetParam("LoadModelPath", path, static_cast<int32_t>(strlen(path)));
  return 0;
}
