// Parameters of the single-character module and its model's travel with a
// saved solution.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/heavy/singlechar/singlechar_log.h"
#include "modules/heavy/singlechar/singlechar_module.h"
#include "src/Tools/XmlUtil.h"

namespace singlechar {

namespace {

// Binds parameter names to the module's members and carries the model's bytes in and out of a
// saved solution. GetParam and SetParam first deal with the names that have rules of their own,
// then ask FindSetting for the table row of a plain setting, and hand a name found in neither
// place to the base class. Both directions use the same row, so a new plain setting needs only a
// new row. Model path, saving and loading go through shared CnnModule functions, which reach this
// module's model through ModelRefs and obey m_bSaveModelDataEnable.
constexpr const char* kVersion = "V1.0.0";
// Saving and loading must agree on this name: a blob under another name is not restored, so
// changing it cuts off solutions already saved.
constexpr const char* kBlobName = "ModelBinaryData";

// Switch kinds: how the text sets the member and how it reads back.
enum SwitchKind {
  // A member that holds 2 reads False under this kind and True under the next one.
  kOffIfFalse_ReadExact,    // "False" clears; reads True only at 1
  kOffIfFalse_ReadNonZero,  // "False" clears; reads True when non-zero
  kOnIfTrue_ReadNonZero,    // only "True" sets
  kClassBit,                // only "True" sets the bit
};

// Cuts the text to bufLen - 1 characters plus the terminator. The sign test has to come before the
// cast, which would turn a negative length into a huge bound.
void put_text(const char* text, char* buf, int32_t bufLen) {
  if (bufLen > 0) snprintf(buf, static_cast<size_t>(bufLen), "%s", text);
}

}  // namespace

// What a name is bound to: type tells which of the three pointers is set, the other two being
// null. The pointers lead into the live module, so a write through them takes effect at once and a
// Setting must not outlive its module.
struct CMyAlgorithmManager::Setting {
  enum { kInt, kFloat, kSwitch } type;
  int32_t* pInt;
  float* pFloat;
  uint32_t* pFlag;
  // Read only when type is kSwitch; the number rows carry kClassBit merely to fill the place.
  SwitchKind kind;
  // The mask of a kClassBit switch, 0 in the other rows.
  uint32_t bit;
};

// Looks the name up by exact, case-sensitive comparison and copies the row out; on a miss *out is
// left untouched.
bool CMyAlgorithmManager::FindSetting(const char* name, Setting* out) {
  struct Entry {
    const char* name;
    Setting s;
  };
  using S = Setting;
  // Five switches share this word, each with its own bit, so their rows differ only in name and
  // mask.
  uint32_t* classFlags = &m_stVerify.nClassFlags;
  // Built anew on each call because the rows hold addresses of this object's members; a static
  // table would keep pointing at the first module that used it.
  const Entry table[] = {
      {"NumLimitEnable", {S::kSwitch, nullptr, nullptr, reinterpret_cast<uint32_t*>(&m_stNumLimit.nEnable), kOffIfFalse_ReadExact, 0}},
      {"NumLimitLow", {S::kInt, &m_stNumLimit.nLow, nullptr, nullptr, kClassBit, 0}},
      {"NumLimitHigh", {S::kInt, &m_stNumLimit.nHigh, nullptr, nullptr, kClassBit, 0}},
      {"ScoreLimitEnable", {S::kSwitch, nullptr, nullptr, reinterpret_cast<uint32_t*>(&m_stScoreLimit.nEnable), kOffIfFalse_ReadExact, 0}},
      {"ScoreLimitLow", {S::kFloat, nullptr, &m_stScoreLimit.fLow, nullptr, kClassBit, 0}},
      {"ScoreLimitHigh", {S::kFloat, nullptr, &m_stScoreLimit.fHigh, nullptr, kClassBit, 0}},
      {"MaxObjNum", {S::kInt, &m_nMaxObjNum, nullptr, nullptr, kClassBit, 0}},
      {"TopNum", {S::kInt, &m_nTopNum, nullptr, nullptr, kClassBit, 0}},
      {"MinScore", {S::kFloat, nullptr, &m_fMinScore, nullptr, kClassBit, 0}},
      {"MaxOverlap", {S::kFloat, nullptr, &m_fMaxOverlap, nullptr, kClassBit, 0}},
      {"ResizeFillVal", {S::kInt, &m_nResizeFillVal, nullptr, nullptr, kClassBit, 0}},
      {"ResizeType", {S::kInt, &m_nResizeType, nullptr, nullptr, kClassBit, 0}},
      {"WidthEnable", {S::kSwitch, nullptr, nullptr, &m_nWidthEnable, kOffIfFalse_ReadNonZero, 0}},
      {"HeightEnable", {S::kSwitch, nullptr, nullptr, &m_nHeightEnable, kOffIfFalse_ReadNonZero, 0}},
      {"MinWidth", {S::kInt, &m_nMinWidth, nullptr, nullptr, kClassBit, 0}},
      {"MaxWidth", {S::kInt, &m_nMaxWidth, nullptr, nullptr, kClassBit, 0}},
      {"MinHeight", {S::kInt, &m_nMinHeight, nullptr, nullptr, kClassBit, 0}},
      {"MaxHeight", {S::kInt, &m_nMaxHeight, nullptr, nullptr, kClassBit, 0}},
      {"FontFilterEnable", {S::kSwitch, nullptr, nullptr, &m_nFontFilterEnable, kOnIfTrue_ReadNonZero, 0}},
      {"FontFilterNum", {S::kInt, &m_nFontFilterNum, nullptr, nullptr, kClassBit, 0}},
      {"VerifyEnable", {S::kSwitch, nullptr, nullptr, &m_stVerify.nEnable, kOffIfFalse_ReadExact, 0}},
      {"NumVerifyEnable", {S::kSwitch, nullptr, nullptr, classFlags, kClassBit, CHAR_CLASS_DIGIT}},
      {"SmallAlphabetVerify", {S::kSwitch, nullptr, nullptr, classFlags, kClassBit, CHAR_CLASS_LOWER}},
      {"BigAlphabetVerify", {S::kSwitch, nullptr, nullptr, classFlags, kClassBit, CHAR_CLASS_UPPER}},
      {"SpecialCharVerify", {S::kSwitch, nullptr, nullptr, classFlags, kClassBit, CHAR_CLASS_OTHER}},
      {"UserStringVerify", {S::kSwitch, nullptr, nullptr, classFlags, kClassBit, CHAR_CLASS_WHOLE_STRING}},
      {"SortObjectMode", {S::kInt, &m_nSortObjectMode, nullptr, nullptr, kClassBit, 0}},
      {"OutRoiFilterEnable", {S::kSwitch, nullptr, nullptr, &m_nOutRoiFilterEnable, kOffIfFalse_ReadNonZero, 0}},
      {"MinEdgeScore", {S::kFloat, nullptr, &m_fMinEdgeScore, nullptr, kClassBit, 0}},
  };
  for (const Entry& e : table) {
    if (strcmp(e.name, name) == 0) {
      *out = e.s;
      return true;
    }
  }
  return false;
}

// Writes a parameter as text. outLen is only passed on to the base, so the names answered here
// leave it as it was.
int32_t CMyAlgorithmManager::GetParam(const char* name, char* buf, int32_t bufLen,
                                      uint32_t* outLen) {
  if (name == nullptr || buf == nullptr) return HCNN_ERR_ARG;
  if (strcmp(name, "AlogrithmVersion") == 0) {
    put_text(kVersion, buf, bufLen);
    return 0;
  }
  if (strcmp(name, "LoadModelPath") == 0)
    return CnnModule_GetModelPath(buf, bufLen, ModelRefs(),
                                  CnnLogWhere{m_nModuleId, "CMyAlgorithmManager::GetParam"});
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    put_text(m_bSaveModelDataEnable != 0 ? "True" : "False", buf, bufLen);
    return 0;
  }
  if (strcmp(name, "FontFilterInfo") == 0) {
    // This text is refused rather than cut when it does not fit with its terminator: "1,1,7,3" has
    // 7 characters, so a buffer of 7 fails and one of 8 is enough.
    if (bufLen < 0 || static_cast<size_t>(bufLen) <= m_sFontFilterInfo.size()) return HCNN_ERR_BUFFER;
    put_text(m_sFontFilterInfo.c_str(), buf, bufLen);
    return 0;
  }
  if (strcmp(name, "UserString") == 0) {
    put_text(m_stVerify.szUserString, buf, bufLen);
    return 0;
  }
  // Accepted in both directions without effect; here buf stays as the caller left it.
  if (strcmp(name, "RoiSelect") == 0) return 0;
  Setting s;
  if (!FindSetting(name, &s)) return CKORTAlgorithmBaseModu::GetParam(name, buf, bufLen, outLen);
  // With a bound of 0 nothing is written, yet the call still returns 0.
  const size_t bound = bufLen > 0 ? static_cast<size_t>(bufLen) : 0;
  if (s.type == Setting::kInt) {
    if (bound > 0) snprintf(buf, bound, "%d", *s.pInt);
  } else if (s.type == Setting::kFloat) {
    if (bound > 0) snprintf(buf, bound, "%f", static_cast<double>(*s.pFloat));
  } else {
    bool on = false;
    switch (s.kind) {
      case kOffIfFalse_ReadExact: on = *s.pFlag == 1; break;
      case kOffIfFalse_ReadNonZero:
      case kOnIfTrue_ReadNonZero: on = *s.pFlag != 0; break;
      case kClassBit: on = (*s.pFlag & s.bit) != 0; break;
    }
    put_text(on ? "True" : "False", buf, bufLen);
  }
  return 0;
}

// Applies a parameter text. Statuses other than 0 mean that the member still holds its former
// value.
int32_t CMyAlgorithmManager::SetParam(const char* name, const char* value, int32_t len) {
  if (name == nullptr || value == nullptr) return HCNN_ERR_ARG;
  if (strcmp(name, "AlogrithmVersion") == 0) return HCNN_ERR_READ_ONLY;
  if (strcmp(name, "LoadModelPath") == 0) return SetModelPath(value);
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    // Anything but "False" turns saving on, so "yes" does too.
    m_bSaveModelDataEnable = strcmp(value, "False") == 0 ? 0 : 1;
    return 0;
  }
  if (strcmp(name, "FontFilterInfo") == 0) {
    // Kept as given; the codes are not parsed here, so a wrong one is not reported by this call.
    m_sFontFilterInfo = value;
    return 0;
  }
  if (strcmp(name, "UserString") == 0) {
    // The list keeps 255 characters and its terminator.
    memset(m_stVerify.szUserString, 0, sizeof(m_stVerify.szUserString));
    // strncpy adds no terminator when the value has 255 characters or more; the last byte, zeroed
    // above and never copied over, ends the text.
    strncpy(m_stVerify.szUserString, value, sizeof(m_stVerify.szUserString) - 1);
    return 0;
  }
  if (strcmp(name, "RoiSelect") == 0) return 0;
  Setting s;
  if (!FindSetting(name, &s)) return CKORTAlgorithmBaseModu::SetParam(name, value, len);
  const std::string text(value);
  if (s.type != Setting::kSwitch) {
    // The whole text is the number, as the detection algorithms read theirs:
    // anything else is refused and the value kept.
    CXmlParam number;
    number.kind = s.type == Setting::kInt ? CXmlParam::kInt : CXmlParam::kFloat;
    // The limits are those of the member's type, not of the setting, so "-3" is accepted for
    // MaxObjNum, while "99999999999" is refused before the cast to int32_t could overflow.
    number.min = s.type == Setting::kInt ? INT32_MIN : -HUGE_VAL;
    number.max = s.type == Setting::kInt ? INT32_MAX : HUGE_VAL;
    double v = 0;
    const int32_t status = CXmlUtil::ParseValue(number, text.c_str(), &v);
    if (status != 0) return status;
    if (s.type == Setting::kInt) *s.pInt = static_cast<int32_t>(v);
    else *s.pFloat = static_cast<float>(v);
  } else {
    const bool isTrue = text == "True";
    switch (s.kind) {
      case kOffIfFalse_ReadExact:
      // The two kinds write alike and differ only in how GetParam reads them.
      case kOffIfFalse_ReadNonZero: *s.pFlag = text == "False" ? 0 : 1; break;
      case kOnIfTrue_ReadNonZero: *s.pFlag = isTrue ? 1 : 0; break;
      // Touches only its own bit: clearing 0x10 in 0x1111 leaves 0x1101.
      case kClassBit: *s.pFlag = isTrue ? (*s.pFlag | s.bit) : (*s.pFlag & ~s.bit); break;
    }
  }
  return 0;
}

int32_t CMyAlgorithmManager::SetModelPath(const char* value) {
  return CnnModule_SetModelPath(value, ModelRefs(),
                                CnnLogWhere{m_nModuleId, "CMyAlgorithmManager::SetModelPath"});
}

int32_t CMyAlgorithmManager::SaveModuleData(SAVE_MODULE_DATA_PARAM* param) {
  // The base saves while the arguments are evaluated, so its blobs are already in the record when
  // the model's is added, and its status is handed on.
  return CnnModule_SaveModelData(param, CKORTAlgorithmBaseModu::SaveModuleData(param), ModelRefs(),
                                 m_bSaveModelDataEnable, kBlobName,
                                 CnnLogWhere{m_nModuleId, "CMyAlgorithmManager::SaveModuleData"},
                                 "Save Module Data");
}

int32_t CMyAlgorithmManager::LoadModuleData(SAVE_MODULE_DATA_PARAM* param) {
  // The base applies the solution's parameters first: saving may turn on there.
  const int32_t base = CKORTAlgorithmBaseModu::LoadModuleData(param);
  // The base call needs its own statement: as a neighbouring argument it could run after
  // m_bSaveModelDataEnable had been read, since C++ leaves the order of arguments open.
  return CnnModule_LoadModelData(param, base, ModelRefs(), m_bSaveModelDataEnable,
                                 m_sTempDir.c_str(), "CnnSingleChar_", m_nModuleId, kBlobName,
                                 CnnLogWhere{m_nModuleId, "CMyAlgorithmManager::LoadModuleData"},
                                 "Load Module Data");
}

}  // namespace singlechar
