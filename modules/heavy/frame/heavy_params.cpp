// Base parameters: FixtureInfo (text), RoiType and ExternRoiType (binary
// messages), the host's parameter list and the module's part of a solution.
#include <stdio.h>
#include <string.h>

#include <string>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/light/frame/module_helpers.h"
#include "sdk/common/tql_diagnostics.h"

namespace {

// Serves the module's three parameters by name and carries them through the host's lists and the
// saved solution. SetParam and GetParam are the centre: list and load calls go through them, while
// saving builds the two binary messages directly. FixtureInfo is text, the ROI messages are bytes
// with a length. The message buffers are members shared by GetParam and SaveModuleData, and a new
// ROI or shield message marks the mask for redrawing.
constexpr const char* kFixtureInfo = "FixtureInfo";
constexpr const char* kRoiType = "RoiType";
constexpr const char* kExternRoiType = "ExternRoiType";

// At most 1,023 bytes of a value that need not end in a NUL.
void bounded_text(const char* value, int64_t length, char (&out)[1024]) {
  size_t n = 0;
  // A negative length gives an empty text. The limit of 1023 leaves the last byte of out for the
  // NUL.
  const size_t limit = length < 0 ? 0 : static_cast<size_t>(length < 1023 ? length : 1023);
  while (n < limit && value[n] != '\0') {
    out[n] = value[n];
    ++n;
  }
  out[n] = '\0';
}

bool is_name(const char* name, const char* want) { return strcmp(name, want) == 0; }

}  // namespace

int32_t CKORTAlgorithmBaseModu::GetParam(const char* name, char* buffer, int32_t size,
                                         uint32_t* length) {
  if (name == nullptr || buffer == nullptr) {
    HEAVY_LOG_STATUS("GetParam", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  const uint32_t room = size < 0 ? 0u : static_cast<uint32_t>(size);
  if (is_name(name, kFixtureInfo)) {
    char text[1024];
    const int n = snprintf(text, sizeof(text), "Init %f %f %f %f %f", m_stInitPose.x,
                           m_stInitPose.y, m_stInitPose.angle, m_stInitPose.scale_x,
                           m_stInitPose.scale_y);
    // The text needs n + 1 bytes with its NUL, so a buffer of exactly n bytes is refused.
    if (n < 0 || static_cast<uint32_t>(n) >= room) return HEAVY_ERR_BUFFER;
    memcpy(buffer, text, static_cast<size_t>(n) + 1);
  } else if (is_name(name, kRoiType) || is_name(name, kExternRoiType)) {
    if (length == nullptr) {
      HEAVY_LOG_STATUS("GetParam", HEAVY_ERR_ARG);
      return HEAVY_ERR_ARG;
    }
    const bool roi = is_name(name, kRoiType);
    char* msg = roi ? m_szRoiMsg : m_szShieldMsg;
    uint32_t* msg_len = roi ? &m_nRoiMsgLen : &m_nShieldMsgLen;
    const int32_t r = roi ? GenerateMultipleROIMsg(sizeof(m_szRoiMsg), msg, msg_len)
                          : GeneratePlygonShieldMsg(sizeof(m_szShieldMsg), msg, msg_len);
    if (r != 0) {
      HEAVY_LOG("GetParam", "%s return [%x]",
                roi ? "GenerateMultipleROIMsg" : "GeneratePlygonShieldMsg", r);
      return r;
    }
    *length = *msg_len;
    // *length is already set here, so a caller with too small a buffer learns the message size.
    // One byte more than the message is required: 22 bytes need a room of 23.
    if (room <= *msg_len) return HEAVY_ERR_BUFFER;
    memcpy(buffer, msg, *msg_len);
  } else {
    return HEAVY_ERR_UNKNOWN_PARAM;
  }
  // The echo is text for the debug line and stops at the first zero byte. A message has one right
  // after its kind byte, so little of it shows.
  bounded_text(buffer, room, m_szEcho);
  TQLDebugPrint("KORTAlgorithmBaseModu::GetParamValue,\t%s, \t%s\n", name, m_szEcho);
  return 0;
}

int32_t CKORTAlgorithmBaseModu::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) {
    HEAVY_LOG_STATUS("SetParam", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  // Beyond the debug line, this copy gives sscanf the terminated text it needs, which value itself
  // need not be.
  bounded_text(value, length, m_szEcho);
  TQLDebugPrint("KORTAlgorithmBaseModu::SetParamValue,\t%s, \t%s\n", name, m_szEcho);
  const uint32_t len = length < 0 ? 0u : static_cast<uint32_t>(length);
  if (is_name(name, kFixtureInfo)) {
    // sscanf leaves the fields it does not reach untouched, so clearing them first keeps old
    // values out of a short text.
    m_stInitPose = ZRKALIGN_POSE{};
    m_stRunPose = ZRKALIGN_POSE{};
    ZRKALIGN_POSE& p = m_stInitPose;
    sscanf(m_szEcho, "Init %f %f %f %f %f", &p.x, &p.y, &p.angle, &p.scale_x, &p.scale_y);
    // A missing or zero scale becomes 1: "Init 10 20 30" yields the scales 1 and 1.
    if (p.scale_x == 0.0f) p.scale_x = 1.0f;
    if (p.scale_y == 0.0f) p.scale_y = 1.0f;
    m_stRunPose = m_stInitPose;
    return 0;
  }
  const bool roi = is_name(name, kRoiType);
  if (!roi && !is_name(name, kExternRoiType)) return HEAVY_ERR_UNKNOWN_PARAM;
  // Set before the parse, because a shield message that fails halfway has already replaced some
  // shields.
  m_bRoiChanged = true;
  const int32_t r = roi ? AnalyzeMultipleROIMsg(value, len) : AnalyzePlygonShieldMsg(value, len);
  if (r != 0) {
    HEAVY_LOG("SetParam", "%s return [%x]", roi ? "AnalyzeMultipleROIMsg" : "AnalyzePlygonShieldMsg",
              r);
    return r;
  }
  // The ROI was drawn on the last image: it is relative to that image's pose.
  m_stInitPose = m_stRunPose;
  return 0;
}

int32_t CKORTAlgorithmBaseModu::GetAllParamList(OvParamValueList* list) {
  if (list == nullptr) return HEAVY_ERR_ARG;
  const std::string file = WideToUtf8CString(GetAlgorithmXmlName().c_str());
  OV_M_GetCurrentConfigByFile(m_hModule, file.c_str(), list, 0);
  // The host call fills the list first; a negative count is raised to 0 so that it can index the
  // next free entry.
  if (list->nNum < 0) list->nNum = 0;
  if (list->nNum < 256) {
    OvParamValue& entry = list->stParam[list->nNum];
    memset(&entry, 0, sizeof(entry));
    snprintf(entry.szName, sizeof(entry.szName), "%s", kFixtureInfo);
    uint32_t length = 0;
    // The entry was cleared and named beforehand, so if GetParam fails it remains in the list with
    // an empty value.
    GetParam(kFixtureInfo, entry.szValue, sizeof(entry.szValue), &length);
    ++list->nNum;
  } else {
    HEAVY_LOG_STATUS("GetAllParamList", 0);
  }
  return 0;
}

int32_t CKORTAlgorithmBaseModu::SetAllParamList(const OvParamValueList* list) {
  if (list == nullptr) return HEAVY_ERR_ARG;
  // The count is capped at the 256 entries the list is taken to hold; a negative count skips the
  // loop.
  const int32_t n = list->nNum < 256 ? list->nNum : 256;
  for (int32_t i = 0; i < n; ++i) {
    const OvParamValue& p = list->stParam[i];
    // A name may fill its field without a NUL, so the copy has one byte more to end it.
    char name[sizeof(p.szName) + 1];
    memcpy(name, p.szName, sizeof(p.szName));
    name[sizeof(p.szName)] = '\0';
    // Results are not collected: a name SetParam does not know leaves the other entries
    // unaffected.
    SetParam(name, p.szValue, static_cast<int32_t>(strnlen(p.szValue, sizeof(p.szValue))));
  }
  return 0;
}

int32_t CKORTAlgorithmBaseModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* record) {
  const int32_t host = CAbstractUserModule::SaveModuleData(record);
  if (record == nullptr) return HEAVY_ERR_ARG;
  (void)host;
  record->bHasData = 1;
  GenerateMultipleROIMsg(sizeof(m_szRoiMsg), m_szRoiMsg, &m_nRoiMsgLen);
  GeneratePlygonShieldMsg(sizeof(m_szShieldMsg), m_szShieldMsg, &m_nShieldMsgLen);
  const struct {
    const char* name;
    char* data;
    uint32_t size;
  } blobs[2] = {{kRoiType, m_szRoiMsg, m_nRoiMsgLen},
                {kExternRoiType, m_szShieldMsg, m_nShieldMsgLen}};
  int32_t result = 0;
  for (const auto& b : blobs) {
    // A full record sets the error but does not leave the loop; blocks added earlier stay in it.
    if (record->nDataNum < 0 || record->nDataNum >= OV_MODULE_DATA_BLOCK_MAX) {
      result = HEAVY_ERR_BUFFER;
      continue;
    }
    OvModuleDataBlock& e = record->stData[record->nDataNum];
    memset(&e, 0, sizeof(e));
    snprintf(e.szName, sizeof(e.szName), "%s", b.name);
    // The block points into the member buffer instead of a copy. The object must outlive its use,
    // and a later GetParam or save rewrites the same bytes.
    e.pData = b.data;
    e.nDataLen = b.size;
    ++record->nDataNum;
  }
  return result;
}

int32_t CKORTAlgorithmBaseModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* record) {
  if (record == nullptr) return HEAVY_ERR_ARG;
  // The list goes first. A FixtureInfo entry in it sets both poses alike, so when the ROI blocks
  // below copy the run pose to the initial pose, the loaded pose is kept.
  SetAllParamList(&record->stParamList);
  if (record->bHasData != 1) return 0;
  const int32_t n = record->nDataNum < OV_MODULE_DATA_BLOCK_MAX ? record->nDataNum
                                                                 : OV_MODULE_DATA_BLOCK_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const OvModuleDataBlock& e = record->stData[i];
    // The name need not be terminated within its field, so its length is bounded before the
    // comparison.
    const size_t len = strnlen(e.szName, sizeof(e.szName));
    const std::string name(e.szName, len);
    if (name != kRoiType && name != kExternRoiType) continue;
    if (e.pData == nullptr) continue;
    // SetParam takes a signed length, so a larger one is capped instead of turning negative and
    // being read as 0.
    const int32_t size = e.nDataLen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e.nDataLen);
    SetParam(name.c_str(), static_cast<const char*>(e.pData), size);
  }
  return 0;
}
