#pragma once
// The classification tool library: assigns an image region to the classes
// of a trained network and gives the best K classes with their scores and
// names, and the confidence of the decision. Every failure of its
// operations is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNClassify {

enum : int32_t {
  TQL_CNNCLASSIFY_NAME_BYTES = 128,  // class names: at most 127 bytes and a zero
};

class TQL_SDK_API ICNNClassifyPredInfo {
 public:
  virtual ~ICNNClassifyPredInfo() {}
  virtual int32_t GetClassIndex() = 0;
  virtual float GetScore() = 0;
  // name: 128 bytes.
  virtual void GetClassName(char* name) = 0;
};

class TQL_SDK_API ICNNClassifyResult {
 public:
  virtual ~ICNNClassifyResult() {}
  virtual ICNNClassifyPredInfo* GetPredInfo(int32_t index) = 0;
  virtual int32_t GetPredNum() = 0;
  virtual float GetConfidence() = 0;
};

class TQL_SDK_API ICNNClassifyBasicParam {
 public:
  virtual ~ICNNClassifyBasicParam() {}
  virtual uint32_t GetTopK() = 0;
  virtual void SetTopK(uint32_t k) = 0;
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;  // ".bin"
};

class TQL_SDK_API ICNNClassifyTool {
 public:
  virtual ~ICNNClassifyTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  // Any ROI is reduced to its upright bounding rectangle.
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ICNNClassifyBasicParam* GetBasicParam() = 0;
  virtual ICNNClassifyResult* GetResult() = 0;
  virtual void Process() = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
};

}  // namespace CNNClassify
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNClassifyToolInstance(Tessaly::CNNClassify::ICNNClassifyTool** tool,
                                                  int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNClassifyToolInstance(Tessaly::CNNClassify::ICNNClassifyTool* tool);
}
