#pragma once
// The retrieval tool library: the retrieval tool matches an image against
// a gallery of labelled classes; the gallery manager builds and edits
// galleries from gallery samples and loads and saves gallery files. Every
// failure of their operations is thrown as a Tessaly::ITQLException.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/common/tql_exception.h"
#include "sdk/common/tql_performance_assistant.h"

namespace Tessaly {
namespace CNNRetrieval {

enum : int32_t {
  TQL_CNNRETRIEVAL_LABEL_BYTES = 1024,  // label names: 1 to 1,023 bytes and a zero
  TQL_CNNRETRIEVAL_RUN_PARAM_BYTES = 256,
};

class TQL_SDK_API ICNNRetrievalMatchInfo {
 public:
  virtual ~ICNNRetrievalMatchInfo() {}
  virtual float GetSimilarity() = 0;
  virtual int32_t GetSampleIndex() = 0;
  // Copies the label with its zero.
  virtual void GetLabelName(char* label) = 0;
  virtual ITQLImage* GetSampleImage() = 0;
};

class TQL_SDK_API ICNNRetrievalResult {
 public:
  virtual ~ICNNRetrievalResult() {}
  virtual int32_t GetMatchNum() = 0;
  virtual ICNNRetrievalMatchInfo* GetMatchInfo(int32_t index) = 0;
};

class TQL_SDK_API ICNNRetrievalBasicParam {
 public:
  virtual ~ICNNRetrievalBasicParam() {}
  virtual void LoadModel(const char* path) = 0;    // ".bin"
  virtual void LoadGallery(const char* path) = 0;  // ".gall"
};

class TQL_SDK_API ICNNRetrievalTool {
 public:
  virtual ~ICNNRetrievalTool() {}
  virtual ITQLImage* GetInputImage() = 0;
  virtual void SetInputImage(ITQLImage* image) = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
  virtual ICNNRetrievalBasicParam* GetBasicParam() = 0;
  virtual ICNNRetrievalResult* GetResult() = 0;
  // value: at least 256 bytes.
  virtual void GetRunParam(const char* key, char* value) = 0;
  virtual void SetRunParam(const char* key, const char* value) = 0;
  virtual void SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) = 0;
  virtual void LoadConfiguration(const char* text, int32_t length) = 0;
  virtual void Process() = 0;
};

class TQL_SDK_API ICNNGallerySample {
 public:
  virtual ~ICNNGallerySample() {}
  virtual ITQLImage* GetImage() = 0;
  // The image is borrowed until it has been registered.
  virtual void SetImage(ITQLImage* image) = 0;
  // label: 1,024 bytes.
  virtual void GetLabelName(char* label) = 0;
  virtual void SetLabelName(const char* label) = 0;
};

class TQL_SDK_API ICNNGallerySampleSet {
 public:
  virtual ~ICNNGallerySampleSet() {}
  virtual int32_t GetSampleNum() = 0;
  // Samples are borrowed, never freed by the set.
  virtual void AddSample(ICNNGallerySample* sample) = 0;
  virtual ICNNGallerySample* GetSample(int32_t index) = 0;
  virtual void RemoveSample(int32_t index) = 0;
  virtual void ClearSamples() = 0;
};

class TQL_SDK_API ICNNGalleryBasicParam {
 public:
  virtual ~ICNNGalleryBasicParam() {}
  virtual ICNNGallerySampleSet* GetSampleSet() = 0;
  virtual void LoadModel(const char* path) = 0;
  virtual void LoadGallery(const char* path) = 0;
};

class TQL_SDK_API ICNNGalleryClassInfo {
 public:
  virtual ~ICNNGalleryClassInfo() {}
  virtual ITQLImage* GetSampleImage() = 0;
  virtual void GetLabelName(char* label) = 0;  // 1,024 bytes
  virtual int32_t GetRegisterNum() = 0;
};

class TQL_SDK_API ICNNGalleryTotalInfo {
 public:
  virtual ~ICNNGalleryTotalInfo() {}
  virtual int32_t GetClassNum() = 0;
  virtual void GetLabelName(int32_t index, char* label) = 0;  // 1,024 bytes
};

class TQL_SDK_API ICNNGalleryManager {
 public:
  virtual ~ICNNGalleryManager() {}
  virtual ICNNGalleryBasicParam* GetBasicParam() = 0;
  virtual ITQLPerformanceAssistant* GetPerformanceAssistant() = 0;
  virtual ICNNGalleryTotalInfo* GetTotalInfo() = 0;
  // Registers every sample of the sample set; the number of classes.
  virtual int32_t Register() = 0;
  virtual ICNNGalleryClassInfo* Query(const char* label) = 0;
  // The number of classes left.
  virtual int32_t DeleteClass(const char* label) = 0;
  virtual void ClearGallery() = 0;
  virtual void SaveGallery(const char* path) = 0;
};

}  // namespace CNNRetrieval
}  // namespace Tessaly

extern "C" {
TQL_SDK_API int32_t CreateCNNRetrievalToolInstance(Tessaly::CNNRetrieval::ICNNRetrievalTool** tool,
                                                   int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNRetrievalToolInstance(Tessaly::CNNRetrieval::ICNNRetrievalTool* tool);
TQL_SDK_API int32_t CreateCNNGalleryManagerInstance(
    Tessaly::CNNRetrieval::ICNNGalleryManager** manager, int32_t deviceType);
TQL_SDK_API int32_t DestroyCNNGalleryManagerInstance(
    Tessaly::CNNRetrieval::ICNNGalleryManager* manager);
TQL_SDK_API int32_t CreateCNNGallerySampleInstance(Tessaly::CNNRetrieval::ICNNGallerySample** sample);
TQL_SDK_API int32_t DestroyCNNGallerySampleInstance(Tessaly::CNNRetrieval::ICNNGallerySample* sample);
}
