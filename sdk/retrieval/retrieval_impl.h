/*
 * Declares the parameters, tool and result of a retrieval run. The parameters hold the loaded
 * files, the tool reads them in its run and writes the matches into a result that it owns, and
 * callers see both through interfaces. Result and match objects are reused from run to run, so a
 * pointer kept by a caller can show the values of a later run.
 */
#pragma once
// Implementation classes of the retrieval tool.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/retrieval/retrieval_files.h"
#include "sdk/retrieval/tql_cnnretrieval.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_retrieval_records.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

class CCNNRetrievalBasicParamImpl : public Tessaly::CNNRetrieval::ICNNRetrievalBasicParam {
 public:
  void LoadModel(const char* path) override { m_files.LoadModel(path); }
  void LoadGallery(const char* path) override { m_files.LoadGallery(path); }
  // Gives write access because the tool changes the marks kept beside the buffers.
  CTQLRetrievalFiles& Files() { return m_files; }

 private:
  CTQLRetrievalFiles m_files;
};

// The fields are public so that the tool can fill them directly, while callers only get the
// interface's getters.
class CCNNRetrievalMatchInfoImpl : public Tessaly::CNNRetrieval::ICNNRetrievalMatchInfo {
 public:
  CCNNRetrievalMatchInfoImpl() = default;
  // A deep copy, its sample image included.
  CCNNRetrievalMatchInfoImpl(const CCNNRetrievalMatchInfoImpl& other);
  // A memberwise assignment would leave two objects owning one sample image.
  CCNNRetrievalMatchInfoImpl& operator=(const CCNNRetrievalMatchInfoImpl&) = delete;
  ~CCNNRetrievalMatchInfoImpl() override;

  float GetSimilarity() override { return m_fSimilarity; }
  int32_t GetSampleIndex() override { return m_nSampleIndex; }
  void GetLabelName(char* label) override;
  Tessaly::ITQLImage* GetSampleImage() override;

  float m_fSimilarity = 0.0f;
  int32_t m_nSampleIndex = 0;
  char m_szLabel[TQL_RETRIEVAL_LABEL_BYTES] = {};
  Tessaly::ITQLImage* m_pSampleImage = nullptr;
};

class CCNNRetrievalResultImpl : public Tessaly::CNNRetrieval::ICNNRetrievalResult {
 public:
  CCNNRetrievalResultImpl() = default;
  // Copies every match info ("Deep copy Top info array fail." when that
  // cannot allocate).
  CCNNRetrievalResultImpl(const CCNNRetrievalResultImpl& other);
  CCNNRetrievalResultImpl& operator=(const CCNNRetrievalResultImpl&) = delete;
  ~CCNNRetrievalResultImpl() override;

  int32_t GetMatchNum() override { return m_nMatchNum; }
  // Checks against the match number, not the number of infos allocated.
  Tessaly::CNNRetrieval::ICNNRetrievalMatchInfo* GetMatchInfo(int32_t index) override;

  // Grows the match infos to count when needed; smaller counts keep them.
  void SetMatchNum(int32_t count);
  // Has no range check. The index must be below the capacity, but may lie beyond the match number.
  CCNNRetrievalMatchInfoImpl* Match(int32_t index) { return m_ppMatch[index]; }

 private:
  void FreeMatches();

  // Never above the capacity: after a run with 10 infos and 3 matches, this is 3 and the capacity
  // stays 10.
  int32_t m_nMatchNum = 0;
  int32_t m_nCapacity = 0;
  CCNNRetrievalMatchInfoImpl** m_ppMatch = nullptr;
};

class CCNNRetrievalToolImpl : public CTQLToolWithSettings<Tessaly::CNNRetrieval::ICNNRetrievalTool> {
 public:
  explicit CCNNRetrievalToolImpl(int32_t deviceType);
  CCNNRetrievalToolImpl(const CCNNRetrievalToolImpl&);
  CCNNRetrievalToolImpl& operator=(const CCNNRetrievalToolImpl&);
  ~CCNNRetrievalToolImpl() override;

  Tessaly::ITQLImage* GetInputImage() override { return m_pInputImage; }
  void SetInputImage(Tessaly::ITQLImage* image) override;
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }
  Tessaly::CNNRetrieval::ICNNRetrievalBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNRetrieval::ICNNRetrievalResult* GetResult() override;
  void Process() override;

 private:
  Tessaly::ITQLShape* m_pRegion = nullptr;  // never set: the whole image is used
  CCNNRetrievalBasicParamImpl* m_pBasicParam = nullptr;
  CCNNRetrievalResultImpl* m_pResult = nullptr;
  // True only between the end of a successful run and the start of the next, so a failed run shows
  // no result.
  bool m_bResultValid = false;
};

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
