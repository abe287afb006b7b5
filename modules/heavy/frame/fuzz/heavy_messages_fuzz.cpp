// libFuzzer over the heavy base's parameter messages: RoiType, ExternRoiType
// and FixtureInfo through SetParam, the read-back of what was taken, and one
// run of the position fix and mask on what the messages left.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "modules/heavy/frame/heavy_base.h"
#include "vendor/ovmodule/ov_host_api.h"

namespace {

class FuzzModu : public CKORTAlgorithmBaseModu {
 public:
  using CKORTAlgorithmBaseModu::Process;
  int32_t Process(void*, void*, _ALGORITHM_BASE_MODU_INPUT* in) override {
    // Touch every mask pixel the record hands out.
    uint32_t sum = 0;
    if (in->nMaskValid == 1)
      for (int32_t y = 0; y < in->stMaskImage.height; ++y)
        for (int32_t x = 0; x < in->stMaskImage.width; ++x)
          sum += in->stMaskImage.plane[0][y * in->stMaskImage.pitch[0] + x];
    return static_cast<int32_t>(sum & 1);
  }
};

std::string read_back(FuzzModu* m, const char* name, int32_t* status) {
  std::vector<char> buffer(HEAVY_ROI_MSG_BYTES + 1);
  uint32_t length = 0;
  *status = m->GetParam(name, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
  return *status == 0 ? std::string(buffer.data(), length) : std::string();
}

std::string parse_and_read(const char* name, const std::string& msg) {
  FuzzModu other;
  if (other.SetParam(name, msg.data(), static_cast<int32_t>(msg.size())) != 0) abort();
  int32_t s = 0;
  const std::string back = read_back(&other, name, &s);
  if (s != 0) abort();
  return back;
}

// A shield list read back again may only have lost its last shield, one
// without points (the parser stops at the end of that shield's header, the
// writer keeps what was taken): "\x04\0" and a zero count, or the whole list
// when that was its one shield ("\0\0" then stands for no shield).
bool lost_empty_last_shield(const std::string& before, const std::string& after) {
  static const char kEmptyShield[6] = {4, 0, 0, 0, 0, 0};
  if (before.size() < sizeof(kEmptyShield) ||
      before.compare(before.size() - sizeof(kEmptyShield), sizeof(kEmptyShield), kEmptyShield,
                     sizeof(kEmptyShield)) != 0)
    return false;
  const std::string rest = before.substr(0, before.size() - sizeof(kEmptyShield));
  return after == (rest.empty() ? std::string("\0\0", 2) : rest);
}

// What a module reads back parses again; the ROI to the same message. A
// shield list loses one last shield without points per round, and no more,
// until it is stable.
void check_round_trip(FuzzModu* m, const char* name) {
  int32_t s = 0;
  const std::string first = read_back(m, name, &s);
  if (s != 0) abort();
  const std::string second = parse_and_read(name, first);
  if (strcmp(name, "RoiType") == 0 && second != first) abort();
  std::string before = first, after = second;
  for (int round = 0; after != before; ++round) {
    if (round > HEAVY_MAX_SHIELDS || !lost_empty_last_shield(before, after)) abort();
    before = after;
    after = parse_and_read(name, before);
  }
  // A buffer of the message's length is refused without being written past.
  std::vector<char> exact(first.size() ? first.size() : 1);
  uint32_t length = 0;
  if (m->GetParam(name, exact.data(), static_cast<int32_t>(first.size()), &length) !=
      HEAVY_ERR_BUFFER)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t select = data[0];
  const size_t split = size > 2 ? 1 + data[1] % (size - 1) : 2;
  const char* body = reinterpret_cast<const char*>(data) + 2;
  const int32_t first = static_cast<int32_t>(split > 2 ? split - 2 : 0);
  const int32_t second = static_cast<int32_t>(size - 2 - first);
  FuzzModu m;
  m.SetParam((select & 1) ? "RoiType" : "ExternRoiType", body, first);
  m.SetParam((select & 1) ? "ExternRoiType" : "RoiType", body + first, second);
  if (select & 2) m.SetParam("FixtureInfo", body, first);
  check_round_trip(&m, "RoiType");
  check_round_trip(&m, "ExternRoiType");

  // One run on a small image, with a fixture when asked.
  void* input = OvHost_CreateInput();
  void* output = OvHost_CreateOutput();
  const int32_t w = 32 + (select >> 4), h = 24 + (select & 12);
  const int32_t format = 0x01080001;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 9);
  OvHost_InputSetImage(input, "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
  OvHost_InputSetInts(input, "InImageWidth", &w, 1);
  OvHost_InputSetInts(input, "InImageHeight", &h, 1);
  OvHost_InputSetInts(input, "InImagePixelFormat", &format, 1);
  if (select & 4) {
    const float f[10] = {10, 10, 0, 1, 1, 12, 9, static_cast<float>(data[1]) - 128, 1.2f, 0.9f};
    static const char* const names[] = {
        "FixtureInitPointX", "FixtureInitPointY", "FixtureInitAngle", "FixtureInitScaleX",
        "FixtureInitScaleY", "FixtureRunPointX",  "FixtureRunPointY", "FixtureRunAngle",
        "FixtureRunScaleX",  "FixtureRunScaleY"};
    for (int k = 0; k < 10; ++k) OvHost_InputSetFloats(input, names[k], &f[k], 1);
  }
  m.Process(input, output);
  m.Process(input, output);
  OvHost_DestroyOutput(output);
  OvHost_DestroyInput(input);
  return 0;
}
