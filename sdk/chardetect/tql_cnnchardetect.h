#pragma once
// The character detection tool library: finds the characters of an image
// region as rotated boxes with scores. Create the tool with
// CreateCNNCharDetectToolInstance; every failure of its operations is
// thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNCharDetect {

class TQL_SDK_API ICNNCharDetectPredInfo {
 public:
  virtual ~ICNNCharDetectPredInfo() {}
  // Owned by the prediction; rewritten by each run. Angle in degrees.
  virtual ITQLRectangle* GetBox() = 0;
  virtual float GetScore() = 0;
};

class TQL_SDK_API ICNNCharDetectResult {
 public:
  virtual ~ICNNCharDetectResult() {}
  virtual int32_t GetPredictNumber() = 0;
  virtual ICNNCharDetectPredInfo* GetPredictInfo(int32_t index) = 0;
};

class TQL_SDK_API ICNNCharDetectBasicParam {
 public:
  virtual ~ICNNCharDetectBasicParam() {}
  // The model waits here until the next Process hands it over.
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;
};

class TQL_SDK_API ICNNCharDetectTool {
 public:
  virtual ~ICNNCharDetectTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  // Borrowed until Process returns.
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  // Rectangles, annular sectors, polygons and kind 6; the tool keeps a copy.
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ITQLImage* GetRegionImage() = 0;
  // An 8-bit mask of the input's size; wins over the ROI. Borrowed.
  virtual void SetRegionImage(ITQLImage* image) = 0;
  virtual ICNNCharDetectBasicParam* GetBasicParam() = 0;
  // Null until a run succeeded, and after a failed run.
  virtual ICNNCharDetectResult* GetResult() = 0;
  // value must hold 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
};

}  // namespace CNNCharDetect
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNCharDetectToolInstance(
    Tessaly::CNNCharDetect::ICNNCharDetectTool** tool, int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNCharDetectToolInstance(
    Tessaly::CNNCharDetect::ICNNCharDetectTool* tool);
}
