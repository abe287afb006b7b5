/*
 * Declares the objects behind the gallery interfaces. On the input side the basic parameters hold
 * the model and gallery files and a set of labelled sample images; on the output side the class
 * and total information objects carry what a caller reads back. The manager holds pointers to all
 * of these and hands them out as interfaces, while the concrete classes add accessors and public
 * fields for the implementation. It also keeps an edited gallery next to the loaded one, with a
 * flag for choosing between them.
 */
#pragma once
// Implementation classes of the gallery manager and its samples.
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/retrieval/retrieval_files.h"
#include "sdk/retrieval/tql_cnnretrieval.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_retrieval_records.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

using Tessaly::CNNRetrieval::ICNNGallerySample;

class CCNNGallerySampleImpl : public ICNNGallerySample {
 public:
  ~CCNNGallerySampleImpl() override;
  Tessaly::ITQLImage* GetImage() override { return m_pImage; }
  void SetImage(Tessaly::ITQLImage* image) override;
  void GetLabelName(char* label) override;
  void SetLabelName(const char* label) override;

 private:
  Tessaly::ITQLImage* m_pImage = nullptr;
  Tessaly::ITQLShape* m_pRegion = nullptr;  // never set: the whole image is used
  // Zero-filled, so a sample without a label reads as an empty string.
  char m_szLabel[TQL_RETRIEVAL_LABEL_BYTES] = {};
};

class CCNNGallerySampleSetImpl : public Tessaly::CNNRetrieval::ICNNGallerySampleSet {
 public:
  int32_t GetSampleNum() override { return static_cast<int32_t>(m_samples.size()); }
  void AddSample(ICNNGallerySample* sample) override;
  ICNNGallerySample* GetSample(int32_t index) override;
  void RemoveSample(int32_t index) override;
  void ClearSamples() override;

  // Returns a reference to the live vector, not a snapshot. Adding or removing samples while
  // walking it can invalidate the iterators.
  const std::vector<ICNNGallerySample*>& Samples() const { return m_samples; }

 private:
  std::vector<ICNNGallerySample*> m_samples;
  std::map<std::string, int32_t> m_labelCounts;
};

class CCNNGalleryBasicParamImpl : public Tessaly::CNNRetrieval::ICNNGalleryBasicParam {
 public:
  // Deleting null does nothing, so this also holds when no sample set was ever created. The files
  // object is a plain member and goes by itself.
  ~CCNNGalleryBasicParamImpl() override { delete m_pSampleSet; }
  Tessaly::CNNRetrieval::ICNNGallerySampleSet* GetSampleSet() override { return SampleSet(); }
  void LoadModel(const char* path) override { m_files.LoadModel(path); }
  void LoadGallery(const char* path) override { m_files.LoadGallery(path); }

  CTQLRetrievalFiles& Files() { return m_files; }
  // Gives the concrete type, so the implementation reaches Samples() without a cast; GetSampleSet
  // passes the same object out as an interface.
  CCNNGallerySampleSetImpl* SampleSet();

 private:
  CTQLRetrievalFiles m_files;
  CCNNGallerySampleSetImpl* m_pSampleSet = nullptr;
};

class CCNNGalleryClassInfoImpl : public Tessaly::CNNRetrieval::ICNNGalleryClassInfo {
 public:
  ~CCNNGalleryClassInfoImpl() override;
  Tessaly::ITQLImage* GetSampleImage() override;
  void GetLabelName(char* label) override;
  int32_t GetRegisterNum() override { return m_nRegisterNum; }

  // The label and the count are public because the interface has only getters for them; the
  // implementation writes them directly.
  char m_szLabel[TQL_RETRIEVAL_LABEL_BYTES] = {};
  int32_t m_nRegisterNum = 0;

 private:
  Tessaly::ITQLImage* m_pSampleImage = nullptr;
};

class CCNNGalleryTotalInfoImpl : public Tessaly::CNNRetrieval::ICNNGalleryTotalInfo {
 public:
  // The count is taken from the vector itself, so there is no second number to keep in step when
  // labels change.
  int32_t GetClassNum() override { return static_cast<int32_t>(m_labels.size()); }
  void GetLabelName(int32_t index, char* label) override;

  std::vector<std::string> m_labels;
};

// The shared tool parts are inherited as protected, so a caller cannot convert a manager to them
// or reach their members.
class CCNNGalleryManagerImpl : public Tessaly::CNNRetrieval::ICNNGalleryManager,
                               protected CTQLToolParts {
 public:
  explicit CCNNGalleryManagerImpl(int32_t deviceType);
  CCNNGalleryManagerImpl(const CCNNGalleryManagerImpl&);
  CCNNGalleryManagerImpl& operator=(const CCNNGalleryManagerImpl&);
  ~CCNNGalleryManagerImpl() override;

  Tessaly::CNNRetrieval::ICNNGalleryBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }
  Tessaly::CNNRetrieval::ICNNGalleryTotalInfo* GetTotalInfo() override;
  int32_t Register() override;
  Tessaly::CNNRetrieval::ICNNGalleryClassInfo* Query(const char* label) override;
  int32_t DeleteClass(const char* label) override;
  void ClearGallery() override;
  void SaveGallery(const char* path) override;

 private:
  // Readiness checks, pending model, run settings (register only), zeroed
  // records and the current gallery in the input.
  void Prepare(bool runSettings, TQL_GALLERY_INPUT& input, TQL_GALLERY_OUTPUT& output);
  // The gallery operations work on: the loaded or the edited one.
  void CurrentGallery(const uint8_t** data, int64_t* size);
  void KeepEditedGallery(const TQL_GALLERY_OUTPUT& output);
  CCNNGalleryClassInfoImpl* ClassInfo();

  CCNNGalleryBasicParamImpl* m_pBasicParam = nullptr;
  CCNNGalleryClassInfoImpl* m_pClassInfo = nullptr;
  CCNNGalleryTotalInfoImpl* m_pTotalInfo = nullptr;
  const uint8_t* m_pEditedGallery = nullptr;
  int64_t m_nEditedGallerySize = 0;
  // Starts true together with a null edited gallery of size 0. Pointer, size and flag describe one
  // state, so change them together.
  bool m_bUseLoadedGallery = true;
};

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
