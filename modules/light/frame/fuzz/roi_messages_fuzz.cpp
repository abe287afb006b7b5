// libFuzzer target over the "RoiType" and "ExternRoiType" parsers: any bytes
// parse or fail cleanly, and what parses generates a message that parses
// back to the same lists.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "modules/light/frame/module_base.h"

namespace {

class FuzzModule : public COvAlgModuleBase {
 public:
  using COvAlgModuleBase::Process;
  int32_t Process(void*, void*, ModuInput*) override { return 0; }
  ModuRoiInfo& roi() { return m_stRoiInfo; }
};

// Boxes come back exactly; in a mixed ROI the sectors too. (A polygon of no
// points at the end of a message does not survive a parse: the parser wants
// bytes after its count word. Such ROIs are not round-tripped.)
bool same_lists(const ModuRoiInfo& a, const ModuRoiInfo& b) {
  if (a.vtBox.size() != b.vtBox.size()) return false;
  if (!a.vtBox.empty() &&
      memcmp(a.vtBox.data(), b.vtBox.data(), a.vtBox.size() * sizeof(RoiBox)) != 0)
    return false;
  if (a.nRoiMode == MODU_ROI_MIXED &&
      (a.vtAnnulus.size() != b.vtAnnulus.size() || b.vtPolygon.size() > a.vtPolygon.size()))
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzModule* module = new FuzzModule();
  // An exact-size copy, so reads past the message are caught.
  std::vector<uint8_t> msg(data, data + size);
  const uint8_t spare = 0;
  const uint8_t* p = msg.empty() ? &spare : msg.data();
  const int32_t len = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);

  ModuRoiInfo& roi = module->roi();
  if (module->AnalyzeMultipleROIMsg(p, len, &roi) == 0) {
    static uint8_t out[MODU_ROI_MSG_CAPACITY];
    uint32_t outLen = 0;
    if (module->GenerateMultipleROIMsg(&roi, out, sizeof(out), &outLen) != 0) __builtin_trap();
    ModuRoiInfo again;
    const ModuRoiInfo before = roi;
    // The mode is the last kind read: a dropped last item can leave a mode
    // whose list is empty, which generates nothing.
    bool emptyPolygon = false;
    for (const RoiPolygon& poly : before.vtPolygon) emptyPolygon |= poly.nPointNum == 0;
    if (outLen > 0 && !emptyPolygon) {
      if (module->AnalyzeMultipleROIMsg(out, static_cast<int32_t>(outLen), &again) != 0)
        __builtin_trap();
      // Whole-image and caliper messages rebuild their lists from the kind.
      if ((before.nRoiMode == MODU_ROI_BOX || before.nRoiMode == MODU_ROI_MIXED) &&
          !same_lists(before, again))
        __builtin_trap();
    }
  }

  ShieldPolygonSet set;
  memset(&set, 0, sizeof(set));
  if (module->AnalyzePlygonShieldMsg(p, len, &set) == 0) {
    if (set.nPolygonNum < 0 || set.nPolygonNum > MODU_MAX_SHIELD) __builtin_trap();
    static uint8_t out[MODU_SHIELD_MSG_CAPACITY];
    uint32_t outLen = 0;
    if (module->GeneratePlygonShieldMsg(&set, out, sizeof(out), &outLen) != 0) __builtin_trap();
    ShieldPolygonSet again;
    memset(&again, 0, sizeof(again));
    if (module->AnalyzePlygonShieldMsg(out, static_cast<int32_t>(outLen), &again) != 0 ||
        again.nPolygonNum > set.nPolygonNum)
      __builtin_trap();
  }
  return 0;
}
