#pragma once
// The detection tool library: finds objects of trained classes in an image
// region. Create the tool with CreateCNNDetectToolInstance; every failure of
// its operations is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNDetect {

enum : int32_t { TQL_CNNDETECT_NAME_BYTES = 128 };

class TQL_SDK_API ICNNDetectPredInfo {
 public:
  virtual ~ICNNDetectPredInfo() {}
  virtual int32_t GetClassIndex() = 0;
  virtual float GetScore() = 0;
  // Owned by the prediction; rewritten by each run.
  virtual ITQLRectangle* GetBox() = 0;
  // Copies all 128 bytes of the zero-terminated name.
  virtual void GetClassName(char* name) = 0;
};

class TQL_SDK_API ICNNDetectResult {
 public:
  virtual ~ICNNDetectResult() {}
  virtual int32_t GetPredictNumber() = 0;
  virtual ICNNDetectPredInfo* GetPredictInfo(int32_t index) = 0;
};

class TQL_SDK_API ICNNDetectBasicParam {
 public:
  virtual ~ICNNDetectBasicParam() {}
  // The model waits here until the next Process hands it over.
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;
};

class TQL_SDK_API ICNNDetectTool {
 public:
  virtual ~ICNNDetectTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  // Borrowed until Process returns.
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  // Rectangles, annular sectors, polygons and kind 6; the tool keeps a copy.
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ITQLImage* GetRegionImage() = 0;
  // An 8-bit mask of the input's size; wins over the ROI. Borrowed.
  virtual void SetRegionImage(ITQLImage* image) = 0;
  virtual ICNNDetectBasicParam* GetBasicParam() = 0;
  // Null until a run succeeded, and after a failed run.
  virtual ICNNDetectResult* GetResult() = 0;
  // value must hold 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
};

}  // namespace CNNDetect
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNDetectToolInstance(Tessaly::CNNDetect::ICNNDetectTool** tool,
                                                int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNDetectToolInstance(Tessaly::CNNDetect::ICNNDetectTool* tool);
}
