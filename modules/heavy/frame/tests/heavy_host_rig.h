/*
 * Runs one heavy module inside the test process, without a real host. The constructor wires
 * handle, module, input and output together; tests then put named values into the input, send
 * parameter messages through Set and call Run. Results are read with OutFloat or straight from the
 * recording module. Input values and parameters stay in place between runs, so a test can change
 * one thing and run again, while the output is cleared before each run. The free functions build
 * the binary messages: a kind byte, a zero byte, then the payload in native byte order.
 */
#pragma once
// In-process host for the heavy base: a module handle, the recording module,
// an input and an output handle, and message builders.
#include <string.h>

#include <string>
#include <vector>

#include "modules/heavy/frame/tests/heavy_recorder.h"
#include "vendor/ovmodule/ov_host_api.h"

constexpr int32_t kHostMono8 = 0x01080001;

struct HeavyRig {
  explicit HeavyRig(const char* configDir = nullptr) {
    handle = OvHost_CreateModuleHandle(7, 1, configDir);
    // The handle is stored before Init so that Init can already use it, and the module is attached
    // only once it is initialised.
    module.m_hModule = handle;
    module.Init();
    OvHost_AttachModule(handle, &module);
    input = OvHost_CreateInput();
    output = OvHost_CreateOutput();
  }
  // Injections are cleared here because they belong to no single rig and would otherwise reach the
  // next test. The members module and pixels are destroyed after this body, so the pixel buffer
  // outlives the input that was given its address.
  ~HeavyRig() {
    OvHost_ClearInjections();
    OvHost_DestroyOutput(output);
    OvHost_DestroyInput(input);
    OvHost_DestroyModuleHandle(handle);
  }
  // The rig owns raw handles that its destructor releases; a copy would release them twice.
  HeavyRig(const HeavyRig&) = delete;
  HeavyRig& operator=(const HeavyRig&) = delete;

  void SetImage(int32_t w, int32_t h, int32_t format = kHostMono8, int32_t bytesPerPixel = 1) {
    pixels.assign(static_cast<size_t>(w) * h * bytesPerPixel, 0);
    // The product is cut to 8 bits, so byte 37 holds 259 - 256 = 3. Since 7 is odd, the pattern
    // repeats only after 256 bytes. The buffer is a member so that its address stays valid after
    // this method returns.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    OvHost_InputSetImage(input, "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
    OvHost_InputSetInts(input, "InImageWidth", &w, 1);
    OvHost_InputSetInts(input, "InImageHeight", &h, 1);
    OvHost_InputSetInts(input, "InImagePixelFormat", &format, 1);
  }
  void SetFloat(const char* name, float v) { OvHost_InputSetFloats(input, name, &v, 1); }
  // init x, y, angle, sx, sy, run x, y, angle, sx, sy
  void SetFixture(const std::vector<float>& v) {
    static const char* const names[] = {
        "FixtureInitPointX", "FixtureInitPointY", "FixtureInitAngle", "FixtureInitScaleX",
        "FixtureInitScaleY", "FixtureRunPointX",  "FixtureRunPointY", "FixtureRunAngle",
        "FixtureRunScaleX",  "FixtureRunScaleY"};
    // Takes at most ten values. A shorter list sets only the leading names, and the others keep
    // what the input already holds.
    for (size_t k = 0; k < v.size(); ++k) SetFloat(names[k], v[k]);
  }
  void SetBoxInputs(float cx, float cy, float w, float h) {
    SetFloat("roicenterx", cx);
    SetFloat("roicentery", cy);
    SetFloat("roiwidth", w);
    SetFloat("roiheight", h);
  }
  // Clearing first keeps a value of the previous run from being taken for a result of this one.
  int32_t Run() {
    OvHost_ClearOutput(output);
    return module.Process(input, output);
  }
  // Passes an explicit length, because messages contain zero bytes, the second header byte among
  // them.
  int32_t Set(const char* name, const std::string& bytes) {
    return module.SetParam(name, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  std::string Get(const char* name, int32_t size = 65536, int32_t* status = nullptr) {
    // Holds at least one byte so that data() is usable, while the size handed to GetParam stays as
    // the test gave it, even zero or negative.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\0');
    uint32_t length = 0;
    const int32_t r = module.GetParam(name, buffer.data(), size, &length);
    if (status != nullptr) *status = r;
    // A failure and an empty value both come back as an empty string; pass status to tell them
    // apart.
    if (r != 0) return std::string();
    // This parameter is text and ends at its NUL; the binary messages may contain zeros and are
    // cut by length instead.
    if (strcmp(name, "FixtureInfo") == 0) return std::string(buffer.data());
    return std::string(buffer.data(), length);
  }
  float OutFloat(const char* name) {
    // Returned unchanged when the output has no such value, which makes a result that was never
    // set easy to spot.
    float v = -12345;
    OvHost_OutputGetFloat(output, name, 0, &v);
    return v;
  }

  void* handle = nullptr;
  void* input = nullptr;
  void* output = nullptr;
  CHeavyRecorderModu module;
  std::vector<uint8_t> pixels;
};

// ---- messages -------------------------------------------------------------
inline void put_bytes(std::string* s, const void* p, size_t n) {
  s->append(static_cast<const char*>(p), n);
}
inline std::string msg_header(uint8_t kind) { return std::string({static_cast<char>(kind), 0}); }
inline std::string msg_floats(uint8_t kind, const std::vector<float>& v) {
  std::string s = msg_header(kind);
  put_bytes(&s, v.data(), v.size() * sizeof(float));
  return s;
}
// A count of zero or more is written as given, even if it disagrees with the points; a negative
// one means the real number of points. The length is 2 + 4 + 8 bytes per point, so a triangle
// takes 30.
inline std::string msg_polygon(uint8_t kind, const std::vector<ZRK_POINT_F>& pts,
                               int32_t count = -1) {
  std::string s = msg_header(kind);
  const int32_t n = count >= 0 ? count : static_cast<int32_t>(pts.size());
  put_bytes(&s, &n, 4);
  put_bytes(&s, pts.data(), pts.size() * sizeof(ZRK_POINT_F));
  return s;
}
// Kind 2 with five floats: 2 + 5 * 4 = 22 bytes.
inline std::string msg_box(float cx, float cy, float w, float h, float a) {
  return msg_floats(2, {cx, cy, w, h, a});
}
