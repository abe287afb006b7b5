// A small module library on the frame, for tests only: reads the image, the
// ROI boxes and the fixture through the host helpers, writes a few outputs
// and keeps two parameters. The GPU build checks the device in Init.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "modules/light/frame/module_entry.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/ov_module_io.h"

namespace {

// Runs the host helpers end to end and shows what they read as outputs, so that a test can check
// them from outside the library. The host calls Init once to fill the two parameters, then
// SetParam, GetParam and Process on the same object. In Process the three reads share one status,
// and the first failure skips the later reads, while the outputs after them are still written from
// the empty defaults.
class CFrameTestModu : public CAbstractUserModule {
 public:
  int32_t Init() {
#if defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA
    if (int32_t status = CheckGpuDevice()) return status;
#endif
    OV_M_GetModuleId(m_hModule, &m_nModuleId);
    int32_t cause = 0;
    OV_M_GetCreateModuleCause(m_hModule, &cause);
    // With cause 2 the defaults are not loaded, so the threshold stays 0 and the label empty until
    // something sets them.
    if (cause == 2) return 0;
    // Static storage keeps the list off the stack, but it outlives the call, so it is cleared
    // before each use.
    static OvParamValueList list;
    memset(&list, 0, sizeof(list));
    const std::string file = WideToUtf8CString(GetAlgorithmXmlName().c_str());
    if (int32_t status = OV_M_GetDefaultConfigByFile(m_hModule, file.c_str(), &list, 0))
      return status;
    for (int32_t i = 0; i < list.nNum; ++i) {
      const OvParamValue& p = list.stParam[i];
      // Defaults take the same road as host values, so the first one SetParam refuses ends Init
      // with its status.
      if (int32_t status = SetParam(p.szName, p.szValue, static_cast<int32_t>(strlen(p.szValue))))
        return status;
    }
    return 0;
  }

  int32_t Process(void* hInput, void* hOutput) override {
    const double start = GetTickMs();
    write_requested_log(hInput);
    ModuImageRecord image{};
    int32_t length = 0, valid = 0;
    int32_t status = OvModule_GetInputImage(hInput, &image, &length, &valid);
    std::vector<RoiBox> boxes;
    int32_t roi_mode = 0;
    // After a failed image read this is skipped: the box list stays empty and the mode is written
    // as 0, which is neither of the reader's two modes.
    if (status == 0) status = OvModule_GetInputRoiBox(hInput, nullptr, &boxes, &roi_mode, true);
    FixtureRecord init{}, run{};
    int32_t fixture = 0;
    if (status == 0) status = OvModule_GetInputFixture(hInput, &init, &run, &fixture);
    if (status == 0 && valid == 1) {
      double sum = 0;
      // Planar RGB is three planes of width bytes a row, packed RGB one plane of three times the
      // width. A 4 x 2 image gives 3 * 4 * 2 = 24 or 1 * 12 * 2 = 24 samples, so the mean divides
      // by the same count for both.
      const int planes = image.nFormat == MODU_IMAGE_RGB_PLANAR ? 3 : 1;
      const int row = image.nFormat == MODU_IMAGE_RGB_PACKED ? 3 * image.nWidth : image.nWidth;
      // Rows are stepped by each plane's own pitch, not by the row length, so padding bytes at a
      // row's end stay out of the sum.
      for (int k = 0; k < planes; ++k)
        for (int y = 0; y < image.nHeight; ++y)
          for (int x = 0; x < row; ++x) sum += image.pPlane[k][y * image.nPitch[k] + x];
      const double n = static_cast<double>(planes) * row * image.nHeight;
      OvModule_OutputScalar_32f(hOutput, static_cast<float>(sum / n), "MeanGrey", 0);
      OvModule_OutputScalar_32i(hOutput, image.nWidth, "ImageWidth", 0);
      OvModule_OutputScalar_32i(hOutput, image.nFormat, "ImageFormat", 0);
    }
    std::vector<int32_t> widths;
    for (size_t i = 0; i < boxes.size(); ++i) {
      // Centres are written one by one with the box number as index, the widths later as one
      // vector; the two outputs cover both kinds of host call. The cast cuts a width of 12.7 to
      // 12.
      OvModule_OutputScalar_32f(hOutput, boxes[i].fCenterX, "BoxCenterX", static_cast<int32_t>(i));
      widths.push_back(static_cast<int32_t>(boxes[i].fWidth));
    }
    OvModule_OutputVector_32i(hOutput, widths.data(), "BoxWidth",
                              static_cast<int32_t>(widths.size()));
    OvModule_OutputScalar_32i(hOutput, roi_mode, "RoiMode", 0);
    OvModule_OutputScalar_32i(hOutput, fixture, "FixtureFlag", 0);
    OvModule_OutputString_char(hOutput, m_strLabel.c_str(), "Label", 0);
    OvModule_OutputScalar_32i(hOutput, m_nThreshold, "Threshold", 0);
    // The host sees 1 or 0 here even after a failed read; the exact code goes back only as the
    // return value.
    OvModule_OutputScalar_32i(hOutput, status == 0 ? 1 : 0, "ModuStatus", 0);
    OvModuleRuntimeInfo info{};
    info.fAlgorithmTimeMs = static_cast<float>(GetTickMs() - start);
    OV_M_SetModuleRuntimeInfo(m_hModule, &info);
    return status;
  }

  int32_t GetParam(const char* name, char* buffer, int32_t size, uint32_t* length) override {
    if (name == nullptr || buffer == nullptr || length == nullptr || size <= 0)
      return MODU_ERR_ARG;
    std::string value;
    if (strcmp(name, "Threshold") == 0)
      value = std::to_string(m_nThreshold);
    else if (strcmp(name, "Label") == 0)
      value = m_strLabel;
    else
      return CAbstractUserModule::GetParam(name, buffer, size, length);
    // The terminator must fit too: the value "128" needs a size of 4, and a size of 3 is refused
    // with buffer and length untouched. The length reported is 3, without the terminator.
    if (static_cast<int32_t>(value.size()) >= size) return MODU_ERR_ARG;
    memcpy(buffer, value.c_str(), value.size() + 1);
    *length = static_cast<uint32_t>(value.size());
    return 0;
  }

  int32_t SetParam(const char* name, const char* data, int32_t length) override {
    if (name == nullptr || data == nullptr || length < 0) return MODU_ERR_ARG;
    // The copy ends at the given length or at an earlier terminator, so the caller's text need not
    // be terminated.
    const std::string value(data, strnlen(data, static_cast<size_t>(length)));
    if (strcmp(name, "Threshold") == 0) {
      char* end = nullptr;
      const long v = strtol(value.c_str(), &end, 10);
      // Empty text needs its own test, because strtol then leaves the end pointer on the
      // terminator as a full parse does. "12a" stops at the 'a' and is refused, and the old
      // threshold stays.
      if (value.empty() || *end != '\0') return MODU_ERR_ARG;
      m_nThreshold = static_cast<int32_t>(v);
      return 0;
    }
    if (strcmp(name, "Label") == 0) {
      m_strLabel = value;
      return 0;
    }
    return CAbstractUserModule::SetParam(name, data, length);
  }

  int32_t GetAllParamList(OvParamValueList* list) override {
    if (list == nullptr) return MODU_ERR_ARG;
    const std::string file = WideToUtf8CString(GetAlgorithmXmlName().c_str());
    // The host fills the list, using the same XML file name that Init takes its defaults from.
    return OV_M_GetCurrentConfigByFile(m_hModule, file.c_str(), list, 0);
  }

  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* record) override {
    if (record == nullptr) return MODU_ERR_ARG;
    const OvParamValueList& list = record->stParamList;
    // The count comes from the record, so the loop is also held to 256 entries. A refused entry
    // does not stop the ones after it, and the result is still 0.
    for (int32_t i = 0; i < list.nNum && i < 256; ++i) {
      const OvParamValue& p = list.stParam[i];
      SetParam(p.szName, p.szValue, static_cast<int32_t>(strnlen(p.szValue, sizeof(p.szValue))));
    }
    return 0;
  }

 private:
  // "LogLevel" and "LogLength": one line of that many 'x' at that level.
  void write_requested_log(void* hInput) {
    int32_t level = 0, length = 0, s1 = 0, s2 = 0;
    OvModule_GetInputScalar_32i(hInput, "LogLevel", &level, &s1);
    OvModule_GetInputScalar_32i(hInput, "LogLength", &length, &s2);
    // A line is written only when both values were read; a length of 0 gives just the prefix.
    if (s1 != OV_INPUT_OK || s2 != OV_INPUT_OK || length < 0 || length > 100000) return;
    const std::string text(static_cast<size_t>(length), 'x');
    ModuleLog_Write(ModuleLog_GetLogger(), level, "[ModuId:%d] [%s@%d] %s", m_nModuleId,
                    "CFrameTestModu::Process", __LINE__, text.c_str());
  }

  int32_t m_nModuleId = -1;
  int32_t m_nThreshold = 0;
  std::string m_strLabel;
};

}  // namespace

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CFrameTestModu>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
