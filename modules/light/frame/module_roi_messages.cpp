// The "RoiType" and "ExternRoiType" messages: items of a kind byte, a
// spare byte and a little-endian payload, no header. Every read is bounded
// by the message length.
#include <string.h>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"

namespace {

enum : uint8_t {
  KIND_WHOLE = 1,
  KIND_BOX = 2,
  KIND_ANNULUS = 3,
  KIND_POLYGON = 4,
  KIND_LINE_CALIPER = 5,
  KIND_CIRCLE_CALIPER = 6,
  KIND_RESET = 255,
};

constexpr int32_t kMaxRoiItems = 16;
constexpr int32_t kMaxShieldItems = 8;

// Appends bytes while they fit; false (nothing written) when they do not.
struct Writer {
  uint8_t* buf;
  uint32_t size;
  uint32_t len;
  bool put(const void* data, uint32_t n) {
    if (n > size - len) return false;
    if (n > 0) memcpy(buf + len, data, n);
    len += n;
    return true;
  }
  bool item(uint8_t kind, const void* payload, uint32_t n) {
    const uint8_t head[2] = {kind, 0};
    if (2 + n > size - len) return false;
    return put(head, 2) && put(payload, n);
  }
  bool polygon(const RoiPolygon& p) {
    const uint32_t limit = MODU_MAX_POLYGON_POINTS;
    const uint32_t n = p.nPointNum > limit ? limit : p.nPointNum;
    const uint8_t head[2] = {KIND_POLYGON, 0};
    if (2 + 4 + 8 * n > size - len) return false;
    return put(head, 2) && put(&n, 4) && put(p.stPoint, 8 * n);
  }
};

}  // namespace

int32_t COvAlgModuleBase::AnalyzeMultipleROIMsg(const uint8_t* msg, int32_t nLen, ModuRoiInfo* roi) {
  static const char* const kMethod = "COvAlgModuleBase::AnalyzeMultipleROIMsg";
  if (msg == nullptr || roi == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzeMultipleROIMsg", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  const int64_t len = nLen;
  int64_t off = 0;
  int32_t accepted = 0;
  int32_t status = 0;
  uint8_t lastKind = 0;
  std::vector<RoiBox> boxes;
  std::vector<RoiAnnulus> annuli;
  std::vector<RoiPolygon> polygons;
  for (int32_t item = 0; item < kMaxRoiItems; ++item) {
    off += 2;
    if (off > len) break;
    const uint8_t kind = msg[off - 2];
    lastKind = kind;
    switch (kind) {
      case KIND_WHOLE:
        boxes.push_back({0.5f, 0.5f, 1.0f, 1.0f, 0.0f});
        ++accepted;
        break;
      case KIND_BOX:
        off += 20;
        if (off <= len) {
          RoiBox b;
          memcpy(&b, msg + off - 20, 20);
          boxes.push_back(b);
          ++accepted;
        }
        break;
      case KIND_ANNULUS:
        off += 24;
        if (off <= len) {
          RoiAnnulus a;
          memcpy(&a, msg + off - 24, 24);
          annuli.push_back(a);
          ++accepted;
        }
        break;
      case KIND_POLYGON: {
        off += 4;
        if (off >= len) break;
        uint32_t n = 0;
        memcpy(&n, msg + off - 4, 4);
        if (n > MODU_MAX_POLYGON_POINTS) break;  // reading goes on after the count word
        off += 8 * static_cast<int64_t>(n);
        if (off > len) break;
        RoiPolygon p{};
        p.nPointNum = n;
        memcpy(p.stPoint, msg + off - 8 * n, 8 * n);
        polygons.push_back(p);
        ++accepted;
        break;
      }
      case KIND_LINE_CALIPER:
        off += 32;
        if (off <= len) {
          memcpy(&roi->stLineCaliper, msg + off - 32, 32);
          ++accepted;
        }
        break;
      case KIND_CIRCLE_CALIPER:
        off += 32;
        if (off <= len) {
          CircleCaliperRoi c;
          memcpy(&c, msg + off - 32, 32);
          roi->stCircleCaliper = c;
          const float half = c.fBoxWidth / 2;
          annuli.push_back({c.fCenterX, c.fCenterY, c.fRadius - half, c.fRadius + half,
                            c.fStartAngle, c.fEndAngle});
          ++accepted;
        }
        break;
      case KIND_RESET: {
        const int32_t s = ResetDefaultRoi(roi);
        if (s != 0) MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzeMultipleROIMsg", s);
        return s;
      }
      default:
        status = MODU_ERR_ROI_KIND;
        break;
    }
    if (status != 0 || off >= len) break;
  }
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzeMultipleROIMsg", status);
    return status;
  }
  if (accepted == 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzeMultipleROIMsg", MODU_ERR_ROI_VALUE);
    return MODU_ERR_ROI_VALUE;
  }
  roi->vtBox.swap(boxes);
  roi->vtAnnulus.swap(annuli);
  roi->vtPolygon.swap(polygons);
  roi->nRoiMode = accepted > 1 ? static_cast<int32_t>(MODU_ROI_MIXED) : lastKind;
  return 0;
}

int32_t COvAlgModuleBase::GenerateMultipleROIMsg(const ModuRoiInfo* roi, uint8_t* buf,
                                                 uint32_t size, uint32_t* outLen) {
  static const char* const kMethod = "COvAlgModuleBase::GenerateMultipleROIMsg";
  if (buf == nullptr || roi == nullptr || outLen == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "GenerateMultipleROIMsg", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  memset(buf, 0, size);
  *outLen = 0;
  // The kinds follow the module's own ROI mode; the values come from roi,
  // which is the stored ROI or a moved copy of it.
  const int32_t m = m_stRoiInfo.nRoiMode;
  Writer w{buf, size, 0};
  bool ok = true;
  if (m == MODU_ROI_WHOLE_IMAGE) ok = w.item(KIND_WHOLE, nullptr, 0);
  if (m == MODU_ROI_BOX || m == MODU_ROI_MIXED)
    for (const RoiBox& b : roi->vtBox) ok = ok && w.item(KIND_BOX, &b, 20);
  if (m == MODU_ROI_ANNULUS || m == MODU_ROI_MIXED)
    for (const RoiAnnulus& a : roi->vtAnnulus) ok = ok && w.item(KIND_ANNULUS, &a, 24);
  if (m == MODU_ROI_POLYGON || m == MODU_ROI_MIXED)
    for (const RoiPolygon& p : roi->vtPolygon) ok = ok && w.polygon(p);
  if (m == MODU_ROI_LINE_CALIPER) ok = w.item(KIND_LINE_CALIPER, &roi->stLineCaliper, 32);
  if (m == MODU_ROI_CIRCLE_CALIPER) ok = w.item(KIND_CIRCLE_CALIPER, &roi->stCircleCaliper, 32);
  if (!ok) {
    memset(buf, 0, size);
    MODU_LOG_STEP(m_nModuleId, kMethod, "GenerateMultipleROIMsg", MODU_ERR_BUFFER);
    return MODU_ERR_BUFFER;
  }
  *outLen = w.len;
  return 0;
}

int32_t COvAlgModuleBase::AnalyzePlygonShieldMsg(const uint8_t* msg, int32_t nLen,
                                                 ShieldPolygonSet* set) {
  static const char* const kMethod = "COvAlgModuleBase::AnalyzePlygonShieldMsg";
  if (msg == nullptr || set == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzePlygonShieldMsg", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  const int64_t len = nLen;
  int64_t off = 0;
  int32_t count = 0;
  RoiPolygon read[kMaxShieldItems];
  for (int32_t item = 0; item < kMaxShieldItems; ++item) {
    off += 2;
    if (off >= len) break;
    if (msg[off - 2] != KIND_POLYGON) {
      MODU_LOG_STEP(m_nModuleId, kMethod, "AnalyzePlygonShieldMsg", MODU_ERR_ROI_VALUE);
      return MODU_ERR_ROI_VALUE;
    }
    off += 4;
    if (off >= len) break;
    uint32_t n = 0;
    memcpy(&n, msg + off - 4, 4);
    if (n > MODU_MAX_POLYGON_POINTS) break;
    off += 8 * static_cast<int64_t>(n);
    if (off > len) break;
    memset(&read[count], 0, sizeof(read[count]));
    read[count].nPointNum = n;
    memcpy(read[count].stPoint, msg + off - 8 * n, 8 * n);
    ++count;
    if (off >= len) break;
  }
  for (int32_t k = 0; k < count; ++k) set->stPolygon[k] = read[k];
  set->nPolygonNum = count;
  return 0;
}

int32_t COvAlgModuleBase::GeneratePlygonShieldMsg(const ShieldPolygonSet* set, uint8_t* buf,
                                                  uint32_t size, uint32_t* outLen) {
  static const char* const kMethod = "COvAlgModuleBase::GeneratePlygonShieldMsg";
  if (buf == nullptr || set == nullptr || outLen == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "GeneratePlygonShieldMsg", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  memset(buf, 0, size);
  *outLen = 0;
  Writer w{buf, size, 0};
  bool ok = true;
  for (int32_t k = 0; k < set->nPolygonNum && k < MODU_MAX_SHIELD; ++k)
    ok = ok && w.polygon(set->stPolygon[k]);
  if (ok && w.len == 0) ok = w.item(0, nullptr, 0);
  if (!ok) {
    memset(buf, 0, size);
    MODU_LOG_STEP(m_nModuleId, kMethod, "GeneratePlygonShieldMsg", MODU_ERR_BUFFER);
    return MODU_ERR_BUFFER;
  }
  *outLen = w.len;
  return 0;
}

int32_t COvAlgModuleBase::ClearRoiData(ModuRoiInfo* roi) {
  if (roi == nullptr) {
    MODU_LOG_STEP(m_nModuleId, "COvAlgModuleBase::ClearRoiData", "ClearRoiData", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  roi->vtBox.clear();
  roi->vtAnnulus.clear();
  roi->vtPolygon.clear();
  memset(&roi->stLineCaliper, 0, sizeof(roi->stLineCaliper));
  memset(&roi->stCircleCaliper, 0, sizeof(roi->stCircleCaliper));
  roi->nRoiMode = MODU_ROI_NONE;
  return 0;
}

int32_t COvAlgModuleBase::ResetDefaultRoi(ModuRoiInfo* roi) {
  static const char* const kMethod = "COvAlgModuleBase::ResetDefaultRoi";
  if (roi == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ResetDefaultRoi", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  const int32_t s = ClearRoiData(roi);
  if (s != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ResetDefaultRoi", s);
    return s;
  }
  roi->vtBox.push_back({0.5f, 0.5f, 1.0f, 1.0f, 0.0f});
  roi->nRoiMode = MODU_ROI_WHOLE_IMAGE;
  return 0;
}
