#pragma once
// The segmentation tool library: the one-class (defect or background)
// segmentation of an image or of a region of it into a map of the image's
// size. Every failure of its operations is thrown as a
// Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"

namespace Tessaly {
namespace CNNSegment {

class TQL_SDK_API ICNNSegmentBasicParam {
 public:
  virtual ~ICNNSegmentBasicParam() {}
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;  // ".bin"
};

class TQL_SDK_API ICNNSegmentResult {
 public:
  virtual ~ICNNSegmentResult() {}
  virtual ITQLImage* GetSegmentMap() = 0;
  virtual int32_t GetClassNum() = 0;
};

class TQL_SDK_API ICNNSegmentTool {
 public:
  virtual ~ICNNSegmentTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ITQLImage* GetRegionImage() = 0;
  virtual void SetRegionImage(ITQLImage* image) = 0;
  virtual ICNNSegmentBasicParam* GetBasicParam() = 0;
  virtual ICNNSegmentResult* GetResult() = 0;
  // value: at least 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
};

}  // namespace CNNSegment
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNSegmentToolInstance(Tessaly::CNNSegment::ICNNSegmentTool** tool,
                                                 int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNSegmentToolInstance(Tessaly::CNNSegment::ICNNSegmentTool* tool);
}
