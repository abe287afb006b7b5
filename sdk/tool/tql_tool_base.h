#pragma once
// What every tool object owns and does the same way: the algorithm handle,
// the borrowed input image, the performance assistant, the debug-image
// saver, the checks a run starts with and the run-parameter and
// configuration calls. The tool classes derive from these beside their
// interface, which stays the first base and keeps its table of calls.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "vendor/tqlimage/tql_image.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/tool/tql_tool_algorithm.h"

namespace TQLInternal {

// Throws type 4 with code and text: how the tools report their own checks.
[[noreturn]] void TQLFail(int32_t code, const char* text);

// What the copy constructors of the tools throw (0x80100001).
[[noreturn]] void TQLRefuseDeepCopy();

// "Model data can't be null and ..." (0x80100007) for a pending model
// without bytes.
void TQLCheckModelPresent(const TQLModelData& model);

class CTQLToolParts {
 protected:
  // Owns nothing: the refused copy of a tool.
  CTQLToolParts() = default;
  // The handle of algorithmType on deviceType, then the assistant (tools
  // without thread settings go without) and the saver.
  CTQLToolParts(int32_t algorithmType, int32_t deviceType, bool withAssistant = true);
  ~CTQLToolParts();
  CTQLToolParts(const CTQLToolParts&) = delete;
  CTQLToolParts& operator=(const CTQLToolParts&) = delete;

  // Borrows the image; null throws 0x80100006 with the tool's text.
  void TakeInputImage(Tessaly::ITQLImage* image, const char* nullText);
  // Handle, input image and basic parameter must be there (0x80100007).
  void CheckRunInputs(const void* basicParam) const;
  // The above, then the parameter's model.
  template <class Param>
  void CheckRun(Param* basicParam) const {
    CheckRunInputs(basicParam);
    TQLCheckModelPresent(basicParam->Model());
  }
  // The run settings, when the tool has an assistant, then a pending model.
  void StartRun(TQLModelData& model, int32_t modelType);
  // A failed save throws its status (type 4) with text.
  void SaveDebugImage(const char* toolName, const char* imageName, Tessaly::ITQLImage* image,
                      const char* text);

  TQL_ALGORITHM_HANDLE m_hAlgorithm = nullptr;
  Tessaly::ITQLImage* m_pInputImage = nullptr;
  PerformanceAssistantImpl::CTQLPerformanceAssistantImpl* m_pPerformanceAssistant = nullptr;
  CTQLDebugImageSaveTool* m_pDebugImageSaver = nullptr;
};

// The tools whose interface has run parameters and a configuration.
template <class Interface>
class CTQLToolWithSettings : public Interface, protected CTQLToolParts {
 public:
  void GetRunParam(const char* key, char* value) override {
    TQLGetRunParam(m_hAlgorithm, key, value);
  }
  void SetRunParam(const char* key, const char* value) override {
    TQLSetRunParam(m_hAlgorithm, key, value);
  }
  void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) override {
    TQLSaveConfiguration(m_hAlgorithm, buffer, bufferSize, length);
  }
  void LoadConfiguration(const char* text, int32_t length) override {
    TQLLoadConfiguration(m_hAlgorithm, text, length);
  }

 protected:
  CTQLToolWithSettings() = default;
  CTQLToolWithSettings(int32_t algorithmType, int32_t deviceType, bool withAssistant = true)
      : CTQLToolParts(algorithmType, deviceType, withAssistant) {}
};

}  // namespace TQLInternal
