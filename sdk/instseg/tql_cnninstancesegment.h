#pragma once
// The instance segmentation tool library: finds the single objects of
// trained classes in an image and gives for each its class, score, upright
// box and contour, and one segment map numbering the pixels of every
// instance. Every failure of its operations is thrown as a
// Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNInstanceSegment {

enum : int32_t {
  TQL_CNNINSTSEG_NAME_BYTES = 128,  // class names: at most 127 bytes and a zero
};

class TQL_SDK_API ICNNInstanceSegmentInfo {
 public:
  virtual ~ICNNInstanceSegmentInfo() {}
  virtual int32_t GetClassIndex() = 0;
  virtual float GetScore() = 0;
  virtual ITQLRectangle* GetBox() = 0;
  // name: 128 bytes.
  virtual void GetClassName(char* name) = 0;
  virtual ITQLPolygon* GetContour() = 0;
};

class TQL_SDK_API ICNNInstanceSegmentResult {
 public:
  virtual ~ICNNInstanceSegmentResult() {}
  // 0 background, k for the pixels of instance k - 1.
  virtual ITQLImage* GetSegmentMap() = 0;
  virtual int32_t GetSegmentNumber() = 0;
  virtual ICNNInstanceSegmentInfo* GetSegmentInfo(int32_t index) = 0;
};

class TQL_SDK_API ICNNInstanceSegmentBasicParam {
 public:
  virtual ~ICNNInstanceSegmentBasicParam() {}
  virtual void LoadModel(const char* path) = 0;  // ".bin"
};

class TQL_SDK_API ICNNInstanceSegmentTool {
 public:
  virtual ~ICNNInstanceSegmentTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ITQLImage* GetRegionImage() = 0;
  virtual void SetRegionImage(ITQLImage* image) = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
  virtual ICNNInstanceSegmentBasicParam* GetBasicParam() = 0;
  virtual ICNNInstanceSegmentResult* GetResult() = 0;
  // value: at least 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
};

}  // namespace CNNInstanceSegment
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNInstanceSegmentToolInstance(
    Tessaly::CNNInstanceSegment::ICNNInstanceSegmentTool** tool, int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNInstanceSegmentToolInstance(
    Tessaly::CNNInstanceSegment::ICNNInstanceSegmentTool* tool);
}
