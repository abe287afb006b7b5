// The RoiType and ExternRoiType messages: little-endian, normalised
// coordinates, angles in degrees.
#include <stdlib.h>
#include <string.h>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/heavy/frame/roi_geometry.h"

namespace {

// Converts the ROI and the shield polygons between their binary messages and the members of the
// module. A message starts with a kind byte and a second byte that is written as 0 and ignored on
// reading; the payload follows at offset 2. The analysers check lengths before they store, and the
// generators rebuild a message from what was stored. Annulus and box-ring messages are therefore
// kept in their received form beside the annulus derived from them. Polygon points are heap arrays
// owned by the members.
enum : uint8_t {
  KIND_WHOLE = 1,
  KIND_BOX = 2,
  KIND_ANNULUS = 3,
  KIND_POLYGON = 4,
  KIND_BOX_ROW = 5,
  KIND_BOX_RING = 6,
  KIND_RESET = 255,
};

constexpr uint32_t kHeader = 2;
// Row and ring records are stored whole, though annulus_from_ring uses just the first six floats,
// 24 bytes, of a ring.
constexpr uint32_t kRecordBytes = 48;

// Copying avoids an unaligned read, as the payload starts two bytes into the message.
template <typename T>
T read_at(const char* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

// Reads n floats; the caller has checked the length.
void read_floats(const char* p, float* out, int n) { memcpy(out, p, sizeof(float) * n); }

// Writes a message into a caller's buffer of `size` bytes.
class Writer {
 public:
  Writer(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}
  // After a part that did not fit nothing more is written.
  void put(const void* data, uint32_t n) {
    // used_ stays at or below size_, so the subtraction cannot wrap, while used_ + n could. With
    // 20 bytes of room, the header leaves 18 and a 24-byte part is refused whole.
    if (!ok_ || n > size_ - used_) {
      ok_ = false;
      return;
    }
    // An empty polygon has a null point array, which must not be handed to memcpy.
    if (n > 0) memcpy(buffer_ + used_, data, n);
    used_ += n;
  }
  void header(uint8_t kind) {
    const uint8_t h[2] = {kind, 0};
    put(h, 2);
  }
  uint32_t used() const { return used_; }
  bool ok() const { return ok_; }

 private:
  char* buffer_;
  uint32_t size_;
  uint32_t used_ = 0;
  bool ok_ = true;
};

// Kind-6 box ring: centre, ring radius, start and end angle, box width.
void annulus_from_ring(const uint8_t ring[48], RoiAnnulus* annulus) {
  float f[6];
  memcpy(f, ring, sizeof(f));
  // The boxes straddle the ring, half their width on either side: radius 0.3 and width 0.1 give an
  // outer radius of 0.35 and an inner one of 0.25.
  RoiAnnulus_Make(ZRK_POINT_F{f[0], f[1]}, f[2] + f[5] / 2.0f, f[2] - f[5] / 2.0f, f[3], f[4],
                  annulus, ANNULUS_START_TO_END);
}

}  // namespace

// Stores one ROI message. The length checks of a kind come before its first write, so a message
// that is too short leaves the previous ROI in force. m_nRoiKind is updated last and selects what
// GenerateMultipleROIMsg writes back.
int32_t CKORTAlgorithmBaseModu::AnalyzeMultipleROIMsg(const char* value, uint32_t length) {
  if (value == nullptr) {
    HEAVY_LOG_STATUS("AnalyzeMultipleROIMsg", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  if (length < kHeader) return HEAVY_ERR_ARG;
  const uint8_t kind = static_cast<uint8_t>(value[0]);
  const char* payload = value + kHeader;
  const uint32_t have = length - kHeader;
  int32_t result = 0;
  switch (kind) {
    case KIND_WHOLE:
      m_stRoiBox = RoiBox{0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
      m_nRoiMode = HEAVY_MODE_BOX;
      break;
    case KIND_BOX: {
      if (have < sizeof(RoiBox)) return HEAVY_ERR_ARG;
      read_floats(payload, &m_stRoiBox.fCenterX, 5);
      m_nRoiMode = HEAVY_MODE_BOX;
      break;
    }
    case KIND_ANNULUS: {
      if (have < sizeof(RoiAnnulus)) return HEAVY_ERR_ARG;
      // The message form is kept for writing back; the working annulus is made from it.
      // RoiAnnulus_Make takes the outer radius before the inner one.
      read_floats(payload, &m_stAnnulusMsg.fCenterX, 6);
      const RoiAnnulus& a = m_stAnnulusMsg;
      RoiAnnulus_Make(ZRK_POINT_F{a.fCenterX, a.fCenterY}, a.fOuterRadius, a.fInnerRadius,
                      a.fStartAngle, a.fAngleOrExtent, &m_stRoiAnnulus, ANNULUS_START_TO_END);
      m_nRoiMode = HEAVY_MODE_ANNULUS;
      break;
    }
    case KIND_POLYGON: {
      if (have < 4) return HEAVY_ERR_ARG;
      const int32_t n = read_at<int32_t>(payload);
      // The count is bounded before it is multiplied. A triangle then needs 4 + 24 payload bytes,
      // 30 with the header.
      if (n < 0 || n > HEAVY_MAX_POLYGON_POINTS) return HEAVY_ERR_ARG;
      const uint32_t bytes = 8u * static_cast<uint32_t>(n);
      if (have - 4 < bytes) return HEAVY_ERR_ARG;
      ZRK_POLYGON_F fresh{n, nullptr};
      if (n > 0) {
        fresh.points = static_cast<ZRK_POINT_F*>(malloc(bytes));
        if (fresh.points == nullptr) return HEAVY_ERR_ALLOC;
        memcpy(fresh.points, payload + 4, bytes);
      }
      // The old points are released only once the new array is filled, so a failed allocation
      // keeps the old polygon. The member then owns the new array.
      Polygon_Free(&m_stRoiPolygon);
      m_stRoiPolygon = fresh;
      m_nRoiMode = HEAVY_MODE_POLYGON;
      break;
    }
    case KIND_BOX_ROW:
      if (have < kRecordBytes) return HEAVY_ERR_ARG;
      memcpy(m_byBoxRow, payload, kRecordBytes);
      m_nRoiMode = HEAVY_MODE_BOX_ROW;
      break;
    case KIND_BOX_RING:
      if (have < kRecordBytes) return HEAVY_ERR_ARG;
      memcpy(m_byBoxRing, payload, kRecordBytes);
      annulus_from_ring(m_byBoxRing, &m_stRoiAnnulus);
      m_nRoiMode = HEAVY_MODE_BOX_RING;
      break;
    case KIND_RESET:
      result = ResetDefaultRoi();
      break;
    default:
      result = HEAVY_ERR_ROI_MODE;
      break;
  }
  if (result != 0) {
    HEAVY_LOG("AnalyzeMultipleROIMsg", "%s return [%x]", "AnalyzeMultipleROIMsg", result);
    return result;
  }
  // A reset is a command and not a shape: 255 has no case in GenerateMultipleROIMsg, so it is not
  // stored as the kind.
  if (kind != KIND_RESET) m_nRoiKind = kind;
  return 0;
}

int32_t CKORTAlgorithmBaseModu::GenerateMultipleROIMsg(uint32_t size, char* buffer,
                                                       uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    HEAVY_LOG("GenerateMultipleROIMsg", "%s return [%x]", "GenerateMultipleROIMsg", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  memset(buffer, 0, size);
  *length = 0;
  Writer w(buffer, size);
  switch (m_nRoiKind) {
    case KIND_WHOLE:
      w.header(KIND_WHOLE);
      break;
    case KIND_BOX:
      w.header(KIND_BOX);
      w.put(&m_stRoiBox, sizeof(m_stRoiBox));
      break;
    case KIND_ANNULUS:
      w.header(KIND_ANNULUS);
      w.put(&m_stAnnulusMsg, sizeof(m_stAnnulusMsg));
      break;
    case KIND_POLYGON:
      w.header(KIND_POLYGON);
      w.put(&m_stRoiPolygon.count, 4);
      // An empty polygon adds no bytes here, so its message is the header and a count of 0.
      w.put(m_stRoiPolygon.points, 8u * static_cast<uint32_t>(m_stRoiPolygon.count));
      break;
    case KIND_BOX_ROW:
      w.header(KIND_BOX_ROW);
      w.put(m_byBoxRow, kRecordBytes);
      break;
    case KIND_BOX_RING:
      w.header(KIND_BOX_RING);
      w.put(m_byBoxRing, kRecordBytes);
      break;
    default:
      return 0;
  }
  // The buffer may hold the leading parts at this point, but *length is still 0.
  if (!w.ok()) return HEAVY_ERR_BUFFER;
  *length = w.used();
  return 0;
}

int32_t CKORTAlgorithmBaseModu::AnalyzePlygonShieldMsg(const char* value, uint32_t length) {
  if (value == nullptr) {
    HEAVY_LOG_STATUS("AnalyzePlygonShieldMsg", HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  int32_t result = 0;
  int32_t taken = 0;
  uint64_t p = 0;
  // Reads records laid end to end: a header of 2 bytes, a count of 4 and 8 bytes per point. p is
  // moved past a part before that part is read, so a triangle takes it through 2, 6 and 30. A
  // truncated record ends the loop without an error, and the shields before it are kept.
  for (int32_t i = 0; i < HEAVY_MAX_SHIELDS; ++i) {
    p += 2;
    // This test must precede the kind test: the two-byte message that stands for "no shields" has
    // kind 0 and ends here with a count of 0, where the kind test would reject it.
    if (p >= length) break;
    if (static_cast<uint8_t>(value[p - 2]) != KIND_POLYGON) {
      result = HEAVY_ERR_SHIELD_KIND;
      break;
    }
    p += 4;
    if (p >= length) break;
    const int32_t n = read_at<int32_t>(value + p - 4);
    if (n < 0 || n > HEAVY_MAX_POLYGON_POINTS) break;
    p += 8u * static_cast<uint32_t>(n);
    if (p > length) break;
    ZRK_POINT_F* points = nullptr;
    if (n > 0) {
      points = static_cast<ZRK_POINT_F*>(malloc(8u * static_cast<uint32_t>(n)));
      if (points == nullptr) break;
      memcpy(points, value + p - 8u * static_cast<uint32_t>(n), 8u * static_cast<uint32_t>(n));
    }
    // The slot's old points are freed just before it takes ownership of the new ones. Slots past
    // the new count keep their arrays until a later message reuses them.
    Polygon_Free(&m_stShields.stNorm[i]);
    m_stShields.stNorm[i] = ZRK_POLYGON_F{n, points};
    taken = i + 1;
    m_stShields.nCount = taken;
    if (p >= length) break;
  }
  m_stShields.nCount = taken;
  if (result != 0) {
    HEAVY_LOG("AnalyzePlygonShieldMsg", "%s return [%x]", "AnalyzePlygonShieldMsg", result);
    return result;
  }
  return 0;
}

int32_t CKORTAlgorithmBaseModu::GeneratePlygonShieldMsg(uint32_t size, char* buffer,
                                                        uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    HEAVY_LOG("GeneratePlygonShieldMsg", "%s return [%x]", "GeneratePlygonShieldMsg",
              HEAVY_ERR_ARG);
    return HEAVY_ERR_ARG;
  }
  memset(buffer, 0, size);
  *length = 0;
  Writer w(buffer, size);
  for (int32_t i = 0; i < m_stShields.nCount; ++i) {
    const ZRK_POLYGON_F& s = m_stShields.stNorm[i];
    w.header(KIND_POLYGON);
    w.put(&s.count, 4);
    w.put(s.points, 8u * static_cast<uint32_t>(s.count));
  }
  // Without shields the message is a bare header of kind 0, which AnalyzePlygonShieldMsg reads
  // back as an empty set.
  if (m_stShields.nCount == 0) w.header(0);
  if (!w.ok()) return HEAVY_ERR_BUFFER;
  *length = w.used();
  return 0;
}
