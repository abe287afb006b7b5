#pragma once
// The character recognition tool library: reads one text line of an image
// region as up to ten candidate texts, under optional per-position
// character filters. Create the tool with CreateCNNCharRecogToolInstance;
// every failure of its operations is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNCharRecog {

// Filter types of one text position.
enum : int32_t {
  TQL_CNNCHARRECOG_FILTER_ALL = 0,
  TQL_CNNCHARRECOG_FILTER_DIGIT = 1,
  TQL_CNNCHARRECOG_FILTER_LETTER = 2,
  TQL_CNNCHARRECOG_FILTER_UPPER = 3,
  TQL_CNNCHARRECOG_FILTER_LOWER = 4,
  TQL_CNNCHARRECOG_FILTER_SYMBOL = 5,  // space and symbols
  TQL_CNNCHARRECOG_FILTER_SPACE = 6,   // a space stands at this position
  TQL_CNNCHARRECOG_FILTER_CUSTOM = 7,  // the characters of the custom text
};

enum : int32_t {
  TQL_CNNCHARRECOG_MAX_FILTERS = 100,
  TQL_CNNCHARRECOG_MAX_CHARS = 100,
  TQL_CNNCHARRECOG_TEXT_BYTES = 101,
  TQL_CNNCHARRECOG_CUSTOM_BYTES = 128,
};

struct TQL_CNNCHARRECOG_CHAR_FILTER {
  int32_t nFilterType;
  char szCustomChars[TQL_CNNCHARRECOG_CUSTOM_BYTES];  // zero-terminated
  uint8_t reserved[28];
};
static_assert(sizeof(TQL_CNNCHARRECOG_CHAR_FILTER) == 160, "character filter record");

class TQL_SDK_API ICNNCharRecogInfo {
 public:
  virtual ~ICNNCharRecogInfo() {}
  virtual float GetScore() = 0;
  virtual int32_t GetCharNum() = 0;
  // 101 bytes: the text and its terminating zero.
  virtual void GetRecogString(char* text) = 0;
  // 100 confidences, one per character position.
  virtual void GetCharConfidence(float* confidences) = 0;
};

class TQL_SDK_API ICNNCharRecogResult {
 public:
  virtual ~ICNNCharRecogResult() {}
  virtual int32_t GetCharRecogInfoNum() = 0;
  // 100 values: 1 where the position's filter let a candidate through.
  virtual void GetCharFilterEffect(int32_t* effects) = 0;
  virtual ICNNCharRecogInfo* GetCharRecogInfo(int32_t index) = 0;
};

class TQL_SDK_API ICNNCharRecogBasicParam {
 public:
  virtual ~ICNNCharRecogBasicParam() {}
  virtual int32_t GetCharFilterNum() = 0;
  virtual void SetCharFilterNum(int32_t count) = 0;
  virtual TQL_CNNCHARRECOG_CHAR_FILTER GetCharFilter(int32_t index) = 0;
  virtual void SetCharFilter(int32_t index, const TQL_CNNCHARRECOG_CHAR_FILTER* filter) = 0;
  // Both hand the model to the algorithm at once.
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;
};

class TQL_SDK_API ICNNCharRecogTool {
 public:
  virtual ~ICNNCharRecogTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  // Borrowed until Process returns.
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  // Rectangles only; the tool keeps a copy. Null: the whole image.
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ICNNCharRecogBasicParam* GetBasicParam() = 0;
  // Null until a run succeeded, and after a failed run.
  virtual ICNNCharRecogResult* GetResult() = 0;
  // value must hold 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
};

}  // namespace CNNCharRecog
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNCharRecogToolInstance(Tessaly::CNNCharRecog::ICNNCharRecogTool** tool,
                                                   int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNCharRecogToolInstance(Tessaly::CNNCharRecog::ICNNCharRecogTool* tool);
}
