#pragma once
// A module on the base for the tests: its own run records what the base
// handed it, and the protected state is reachable.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "modules/light/frame/module_base.h"
#include "vendor/ovmodule/ov_host_api.h"

class BaseTestModule : public COvAlgModuleBase {
 public:
  using COvAlgModuleBase::Process;

  int32_t Process(void*, void* hOutput, ModuInput* in) override {
    ++runs;
    last = *in;
    if (hOutput != nullptr) OV_M_SetInt(hOutput, "ModuStatus", 0, own_status == 0 ? 1 : 0);
    return own_status;
  }

  ModuRoiInfo& roi() { return m_stRoiInfo; }
  ShieldPolygonSet& shield() { return m_stShield; }
  FixtureRecord& fixture_init() { return m_stFixtureInit; }
  FixtureRecord& fixture_run() { return m_stFixtureRun; }
  Tessaly::ITQLPositionFixTool* fix_tool() { return m_pPositionFixTool; }
  void set_multi(bool on) { m_bMultiRoiInput = on; }
  void set_skip_mask(bool on) { m_bSkipMaskImage = on; }

  int runs = 0;
  int32_t own_status = 0;
  ModuInput last;
};

// One run's host input: a grey image and optional named inputs.
class HostInput {
 public:
  HostInput(int32_t w, int32_t h) : in_(OvHost_CreateInput()), pixels_(size_t(w) * h, 100) {
    OvHost_InputSetImage(in_, "InImage", pixels_.data(), static_cast<int32_t>(pixels_.size()));
    ints("InImageWidth", {w});
    ints("InImageHeight", {h});
    ints("InImagePixelFormat", {0x01080001});
  }
  ~HostInput() { OvHost_DestroyInput(in_); }
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  void ints(const char* name, std::vector<int32_t> v) {
    OvHost_InputSetInts(in_, name, v.data(), static_cast<int32_t>(v.size()));
  }
  void floats(const char* name, std::vector<float> v) {
    OvHost_InputSetFloats(in_, name, v.data(), static_cast<int32_t>(v.size()));
  }
  // Init and run pose: x, y, angle, scale x, scale y each.
  void fixture(const float init[5], const float run[5]) {
    static const char* const kInit[5] = {"FixtureInitPointX", "FixtureInitPointY",
                                         "FixtureInitAngle", "FixtureInitScaleX",
                                         "FixtureInitScaleY"};
    static const char* const kRun[5] = {"FixtureRunPointX", "FixtureRunPointY", "FixtureRunAngle",
                                        "FixtureRunScaleX", "FixtureRunScaleY"};
    for (int k = 0; k < 5; ++k) {
      floats(kInit[k], {init[k]});
      floats(kRun[k], {run[k]});
    }
  }
  void* get() { return in_; }

 private:
  void* in_;
  std::vector<uint8_t> pixels_;
};

class HostOutput {
 public:
  HostOutput() : out_(OvHost_CreateOutput()) {}
  ~HostOutput() { OvHost_DestroyOutput(out_); }
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;
  void* get() { return out_; }
  float f(const char* name, int32_t index) {
    float v = -12345.0f;
    EXPECT_EQ(OvHost_OutputGetFloat(out_, name, index, &v), 0) << name << "[" << index << "]";
    return v;
  }
  bool has(const char* name) {
    OvHostOutputInfo info;
    return OvHost_OutputFind(out_, name, &info) == 0;
  }
  int32_t count(const char* name) {
    OvHostOutputInfo info;
    return OvHost_OutputFind(out_, name, &info) == 0 ? info.count : 0;
  }

 private:
  void* out_;
};

// Message items of "RoiType" and "ExternRoiType".
inline void put_item(std::vector<uint8_t>* m, uint8_t kind, const void* payload, size_t n) {
  const size_t at = m->size();
  m->resize(at + 2 + n);
  (*m)[at] = kind;
  (*m)[at + 1] = 0;
  if (n > 0) memcpy(m->data() + at + 2, payload, n);
}

inline void put_polygon(std::vector<uint8_t>* m, const std::vector<RoiPoint>& pts,
                        uint32_t count = UINT32_MAX) {
  const uint32_t n = count == UINT32_MAX ? static_cast<uint32_t>(pts.size()) : count;
  put_item(m, 4, &n, 4);
  const size_t at = m->size();
  m->resize(at + 8 * pts.size());
  if (!pts.empty()) memcpy(m->data() + at, pts.data(), 8 * pts.size());
}

inline int32_t set_msg(COvAlgModuleBase* m, const char* name, const std::vector<uint8_t>& msg) {
  return m->SetParam(name, reinterpret_cast<const char*>(msg.data()),
                     static_cast<int32_t>(msg.size()));
}

inline std::vector<uint8_t> get_msg(COvAlgModuleBase* m, const char* name) {
  std::vector<char> buf(16384);
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam(name, buf.data(), static_cast<int32_t>(buf.size()), &len), 0) << name;
  return std::vector<uint8_t>(buf.begin(), buf.begin() + len);
}
