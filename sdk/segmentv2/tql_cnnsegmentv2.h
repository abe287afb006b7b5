#pragma once
// The segmentation v2 tool library: labels every pixel of an image (or of
// a region of it) with the class of a trained flaw model, gives the class
// map, the histogram of winning scores and, on request, the map of one
// named class, and reports the model's classes. Every failure of its
// operations is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"

namespace Tessaly {
namespace CNNSegmentV2 {

enum : int32_t {
  TQL_CNNSEGMENTV2_NAME_BYTES = 128,  // class names: at most 127 bytes and a zero
  TQL_CNNSEGMENTV2_HIST_BINS = 256,
};

class TQL_SDK_API ICNNSegmentV2BasicParam {
 public:
  virtual ~ICNNSegmentV2BasicParam() {}
  virtual void LoadModel(const char* path) = 0;  // ".bin"
};

class TQL_SDK_API ICNNSegmentV2ModelInfo {
 public:
  virtual ~ICNNSegmentV2ModelInfo() {}
  virtual int32_t GetModelType() = 0;
  virtual int32_t GetClassNum() = 0;
  virtual int32_t GetClassLabel(int32_t index) = 0;
  // name: 128 bytes.
  virtual void GetClassName(int32_t index, char* name) = 0;
};

class TQL_SDK_API ICNNSegmentV2ClassInfo {
 public:
  virtual ~ICNNSegmentV2ClassInfo() {}
  virtual int32_t GetLabel() = 0;
  // name: 128 bytes.
  virtual void GetLabelName(char* name) = 0;
  virtual ITQLImage* GetSegmentMap() = 0;
};

class TQL_SDK_API ICNNSegmentV2Result {
 public:
  virtual ~ICNNSegmentV2Result() {}
  virtual int32_t GetClassNum() = 0;
  virtual ITQLImage* GetClassMap() = 0;
  // hist: 256 entries.
  virtual void GetScoreHist(int32_t* hist) = 0;
  // The map of the named class from the last run; the same object answers
  // every query and each query overwrites it.
  virtual ICNNSegmentV2ClassInfo* GetClassInfo(const char* name) = 0;
};

class TQL_SDK_API ICNNSegmentV2Tool {
 public:
  virtual ~ICNNSegmentV2Tool() {}
  virtual ITQLImage* GetInputImage() = 0;
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ITQLImage* GetRegionImage() = 0;
  virtual void SetRegionImage(ITQLImage* image) = 0;
  virtual ICNNSegmentV2BasicParam* GetBasicParam() = 0;
  virtual ICNNSegmentV2ModelInfo* GetModelInfo() = 0;
  virtual ICNNSegmentV2Result* GetResult() = 0;
  // value: at least 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
};

}  // namespace CNNSegmentV2
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNSegmentV2ToolInstance(Tessaly::CNNSegmentV2::ICNNSegmentV2Tool** tool,
                                                   int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNSegmentV2ToolInstance(Tessaly::CNNSegmentV2::ICNNSegmentV2Tool* tool);
}
