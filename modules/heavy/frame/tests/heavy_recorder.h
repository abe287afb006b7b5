/*
 * Stands in for a real algorithm behind the heavy base, so that tests can see what the base hands
 * over. Process copies the lent input into record, derives a pixel count and a checksum from the
 * mask, and writes them as outputs before it returns the configured status. Tests in the same
 * process read record and the accessors, while tests through a host program rely on the outputs
 * and parameters. Parameter names that the class does not know go on to the base.
 */
#pragma once
// A module on the heavy base for tests: its own Process keeps a copy of the
// record it received and reports it as outputs, then returns the status set
// through the "TestStatus" parameter. "TestStoredRoi" reads the base's
// stored ROI back as text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/light/frame/ov_module_io.h"

// Holds the latest call; calls alone adds up over runs. The image member is a shallow copy whose
// planes still point at the caller's pixels, whereas mask, polygon and shapePoints own their data.
struct HeavyRecord {
  int32_t calls = 0;
  int32_t width = 0, height = 0;
  RoiBox fixBox{};
  ZRK_RECT rect{};
  uint32_t maskValid = 0;
  uint32_t shapeKind = 0;
  int32_t imageStatus = 0, roiStatus = 0, annulusStatus = 0;
  ZRK_IMAGE image{};
  ZRKPREPRO_SHAPE shape{};  // points copied into shapePoints
  std::vector<ZRK_POINT> shapePoints;
  std::vector<uint8_t> mask;
  std::vector<ZRK_POINT_F> polygon;
};

// 32-bit FNV-1a with unsigned wraparound. It depends on byte order, so it can tell apart two masks
// with the same pixel count. An empty mask gives the start value.
inline uint32_t heavy_checksum(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// The override below would hide the base's two-argument Process by name; the using declaration
// keeps it callable, and that is the one the tests start a run with.
class CHeavyRecorderModu : public CKORTAlgorithmBaseModu {
 public:
  using CKORTAlgorithmBaseModu::Process;

  int32_t Init() {
    OV_M_GetModuleId(m_hModule, &m_nModuleId);
    return 0;
  }

  int32_t Process(void* hInput, void* hOutput, _ALGORITHM_BASE_MODU_INPUT* in) override {
    (void)hInput;
    HeavyRecord& r = record;
    ++r.calls;
    r.width = in->nImageWidth;
    r.height = in->nImageHeight;
    r.fixBox = in->stFixBox;
    r.rect = in->stRoiRect;
    r.maskValid = in->nMaskValid;
    r.shapeKind = in->stFixRoiShape.kind;
    r.imageStatus = in->nImageInputStatus;
    r.roiStatus = in->nROIInputStatus;
    r.annulusStatus = in->nAnnulusInputStatus;
    r.image = in->stImage;
    r.shape = in->stFixRoiShape;
    r.shapePoints.clear();
    if (r.shape.kind == ZRKPREPRO_SHAPE_POLYGON) {
      if (r.shape.param.polygon.points != nullptr)
        r.shapePoints.assign(r.shape.param.polygon.points,
                             r.shape.param.polygon.points + r.shape.param.polygon.count);
      // The points belong to the caller, so once they are copied the pointer is cleared and the
      // record cannot keep a stale one.
      r.shape.param.polygon.points = nullptr;
    }
    maskPlane = in->nMaskValid == 1 ? in->stMaskImage.plane[0] : nullptr;
    r.mask.clear();
    if (in->nMaskValid == 1) {
      const ZRK_IMAGE& m = in->stMaskImage;
      // Copies width bytes per row and skips the padding: at width 37 and pitch 40, 3 bytes a row
      // are left out, so the checksum does not depend on the pitch.
      for (int32_t y = 0; y < m.height; ++y)
        r.mask.insert(r.mask.end(), m.plane[0] + static_cast<size_t>(y) * m.pitch[0],
                      m.plane[0] + static_cast<size_t>(y) * m.pitch[0] + m.width);
    }
    r.polygon.assign(in->stFixPolygon.points, in->stFixPolygon.points + in->stFixPolygon.count);
    int32_t count = 0;
    for (uint8_t v : r.mask) count += v != 0;
    // Values and names are paired by index, so both arrays and the loop bound of 6 have to change
    // together. The checksum may come out negative as a signed value.
    const int32_t ints[] = {r.width, r.height, static_cast<int32_t>(r.maskValid), count,
                            static_cast<int32_t>(heavy_checksum(r.mask)),
                            static_cast<int32_t>(r.shapeKind)};
    const char* names[] = {"TestImageWidth", "TestImageHeight", "TestMaskValid",
                           "TestMaskCount",  "TestMaskSum",     "TestShapeKind"};
    for (int k = 0; k < 6; ++k) OvModule_OutputScalar_32i(hOutput, ints[k], names[k], 0);
    // Reads five floats in a row from fCenterX on, which relies on the layout of RoiBox; the
    // rectangle below is read as four integers in the same way.
    OvModule_OutputVector_32f(hOutput, &r.fixBox.fCenterX, "TestFixBox", 5);
    OvModule_OutputVector_32i(hOutput, &r.rect.x, "TestRoiRect", 4);
    return status;
  }

  int32_t GetParam(const char* name, char* buffer, int32_t size, uint32_t* length) override {
    if (name != nullptr && buffer != nullptr && strcmp(name, "TestStoredRoi") == 0) {
      const RoiBox& b = m_stRoiBox;
      snprintf(buffer, static_cast<size_t>(size), "%g %g %g %g %g kind %d mode %d", b.fCenterX,
               b.fCenterY, b.fWidth, b.fHeight, b.fAngle, m_nRoiKind, m_nRoiMode);
      return 0;
    }
    return CKORTAlgorithmBaseModu::GetParam(name, buffer, size, length);
  }

  int32_t SetParam(const char* name, const char* value, int32_t length) override {
    if (name != nullptr && value != nullptr && strcmp(name, "TestStatus") == 0) {
      // The string is built from the given length, so the value needs no terminator. Base 0
      // accepts "5", "-7" and "0x1234" alike, and the 64-bit parse lets codes such as 0xE0000001
      // through before the cast makes them negative.
      status = static_cast<int32_t>(strtoll(std::string(value, length).c_str(), nullptr, 0));
      return 0;
    }
    return CKORTAlgorithmBaseModu::SetParam(name, value, length);
  }

  // Read access for tests.
  const RoiBox& StoredBox() const { return m_stRoiBox; }
  const RoiAnnulus& StoredAnnulus() const { return m_stRoiAnnulus; }
  const RoiAnnulus& StoredAnnulusMsg() const { return m_stAnnulusMsg; }
  const ZRK_POLYGON_F& StoredPolygon() const { return m_stRoiPolygon; }
  const AlgShieldSet& Shields() const { return m_stShields; }
  const ZRKALIGN_POSE& InitPose() const { return m_stInitPose; }
  const ZRKALIGN_POSE& RunPose() const { return m_stRunPose; }
  int32_t RoiKind() const { return m_nRoiKind; }
  int32_t RoiMode() const { return m_nRoiMode; }
  const AlgMaskState& Mask() const { return m_stMask; }

  HeavyRecord record;
  uint8_t* maskPlane = nullptr;  // the module's mask buffer, valid until the next run
  int32_t status = 0;
};
