#pragma once
// The OCR tool library: reads one text line in an image region. Create
// the tool with CreateCNNOCRToolInstance; every failure of its operations
// is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"

namespace Tessaly {
namespace CNNOCR {

// Filter types of one text position.
enum : int32_t {
  TQL_CNNOCR_FILTER_ALL = 0,
  TQL_CNNOCR_FILTER_DIGIT = 1,
  TQL_CNNOCR_FILTER_LETTER = 2,
  TQL_CNNOCR_FILTER_UPPER = 3,
  TQL_CNNOCR_FILTER_LOWER = 4,
  TQL_CNNOCR_FILTER_SYMBOL = 5,  // space and symbols
  TQL_CNNOCR_FILTER_SPACE = 6,
  TQL_CNNOCR_FILTER_CUSTOM = 7,  // the characters of the custom text
};

enum : int32_t {
  TQL_CNNOCR_MAX_FILTERS = 50,
  TQL_CNNOCR_MAX_CHARS = 50,
  TQL_CNNOCR_TEXT_BYTES = 51,
  TQL_CNNOCR_CUSTOM_BYTES = 128,
};

struct TQL_CNNOCR_CHAR_FILTER {
  int32_t nFilterType;
  char szCustomChars[TQL_CNNOCR_CUSTOM_BYTES];  // zero-terminated
  uint8_t reserved[28];
};
static_assert(sizeof(TQL_CNNOCR_CHAR_FILTER) == 160, "character filter record");

class TQL_SDK_API ICNNOCRStringInfo {
 public:
  virtual ~ICNNOCRStringInfo() {}
  virtual int32_t GetCharNum() = 0;
  // 51 bytes: the text and its terminating zero.
  virtual void GetString(char* text) = 0;
  // 50 scores, one per character.
  virtual void GetCharScore(float* scores) = 0;
};

class TQL_SDK_API ICNNOCRResult {
 public:
  virtual ~ICNNOCRResult() {}
  virtual int32_t GetStringInfoNum() = 0;
  virtual ICNNOCRStringInfo* GetStringInfo(int32_t index) = 0;
  virtual int32_t GetCharFlag(int32_t index) = 0;
  virtual float GetScore() = 0;
};

class TQL_SDK_API ICNNOCRBasicParam {
 public:
  virtual ~ICNNOCRBasicParam() {}
  virtual int32_t GetCharFilterNum() = 0;
  virtual void SetCharFilterNum(int32_t count) = 0;
  virtual TQL_CNNOCR_CHAR_FILTER GetCharFilter(int32_t index) = 0;
  virtual void SetCharFilter(int32_t index, const TQL_CNNOCR_CHAR_FILTER* filter) = 0;
  // Both hand the model to the algorithm at once.
  virtual void SetModelData(const uint8_t* data, uint32_t size) = 0;
  virtual void LoadModel(const char* path) = 0;
};

class TQL_SDK_API ICNNOCRTool {
 public:
  virtual ~ICNNOCRTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  // The image is borrowed until Process returns.
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLShape* GetROI() = 0;
  // Rectangles only; the tool keeps a copy. Null clears the ROI.
  virtual void SetROI(ITQLShape* shape) = 0;
  virtual ICNNOCRBasicParam* GetBasicParam() = 0;
  // Null until a run succeeded, and after a failed run.
  virtual ICNNOCRResult* GetResult() = 0;
  virtual void Process() = 0;
};

}  // namespace CNNOCR
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNOCRToolInstance(Tessaly::CNNOCR::ICNNOCRTool** tool,
                                             int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNOCRToolInstance(Tessaly::CNNOCR::ICNNOCRTool* tool);
}
