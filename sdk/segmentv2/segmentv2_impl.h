#pragma once
// Implementation classes of the segmentation v2 tool.
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/segmentv2/tql_cnnsegmentv2.h"
#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_region_tool.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_segment_records.h"

namespace TQLInternal {
namespace CNNSegmentV2Impl {

class CCNNSegmentV2ToolImpl;

class CCNNSegmentV2BasicParamImpl : public Tessaly::CNNSegmentV2::ICNNSegmentV2BasicParam {
 public:
  void LoadModel(const char* path) override;
  TQLModelData& Model() { return m_model; }

 private:
  TQLModelData m_model;
};

class CCNNSegmentV2ModelInfoImpl : public Tessaly::CNNSegmentV2::ICNNSegmentV2ModelInfo {
 public:
  int32_t GetModelType() override { return m_nModelType; }
  int32_t GetClassNum() override { return static_cast<int32_t>(m_labels.size()); }
  int32_t GetClassLabel(int32_t index) override;
  void GetClassName(int32_t index, char* name) override;

  // Takes the model information the algorithm layer reported; a failure
  // leaves the classes empty.
  void Fill(const TQL_SEGMENT_MODEL_INFO_OUTPUT& info);
  const std::string& Name(int32_t index) const { return m_names[static_cast<size_t>(index)]; }

 private:
  void CheckIndex(int32_t index) const;

  std::vector<int32_t> m_labels;
  std::vector<std::string> m_names;
  int32_t m_nModelType = 1;
};

class CCNNSegmentV2ClassInfoImpl : public Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo {
 public:
  ~CCNNSegmentV2ClassInfoImpl() override;
  int32_t GetLabel() override { return m_nLabel; }
  void GetLabelName(char* name) override;
  Tessaly::ITQLImage* GetSegmentMap() override;

  void Set(int32_t label, const char* name);

 private:
  int32_t m_nLabel = 0;
  char m_szName[Tessaly::CNNSegmentV2::TQL_CNNSEGMENTV2_NAME_BYTES] = {};
  Tessaly::ITQLImage* m_pSegmentMap = nullptr;
};

class CCNNSegmentV2ResultImpl : public Tessaly::CNNSegmentV2::ICNNSegmentV2Result {
 public:
  explicit CCNNSegmentV2ResultImpl(CCNNSegmentV2ToolImpl* tool) : m_pTool(tool) {}
  ~CCNNSegmentV2ResultImpl() override;
  CCNNSegmentV2ResultImpl(const CCNNSegmentV2ResultImpl&) = delete;
  CCNNSegmentV2ResultImpl& operator=(const CCNNSegmentV2ResultImpl&) = delete;

  int32_t GetClassNum() override { return m_nClassNum; }
  Tessaly::ITQLImage* GetClassMap() override;
  void GetScoreHist(int32_t* hist) override;
  Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo* GetClassInfo(const char* name) override;

  void SetRun(const int32_t* hist, int32_t classNum);

 private:
  Tessaly::ITQLImage* m_pClassMap = nullptr;
  int32_t m_nHist[Tessaly::CNNSegmentV2::TQL_CNNSEGMENTV2_HIST_BINS] = {};
  int32_t m_nClassNum = 0;
  CCNNSegmentV2ToolImpl* m_pTool;
};

class CCNNSegmentV2ToolImpl : public CTQLRegionTool<Tessaly::CNNSegmentV2::ICNNSegmentV2Tool> {
 public:
  explicit CCNNSegmentV2ToolImpl(int32_t deviceType);
  ~CCNNSegmentV2ToolImpl() override;
  CCNNSegmentV2ToolImpl(const CCNNSegmentV2ToolImpl&) = delete;
  CCNNSegmentV2ToolImpl& operator=(const CCNNSegmentV2ToolImpl&) = delete;

  Tessaly::CNNSegmentV2::ICNNSegmentV2BasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNSegmentV2::ICNNSegmentV2ModelInfo* GetModelInfo() override;
  Tessaly::CNNSegmentV2::ICNNSegmentV2Result* GetResult() override;
  void Process() override;

  // The class query behind the result's GetClassInfo.
  Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo* QueryClass(const char* name);

 private:
  void RebuildClassMaps();
  CCNNSegmentV2ClassInfoImpl* ClassInfo();

  CCNNSegmentV2BasicParamImpl* m_pBasicParam = nullptr;
  CCNNSegmentV2ResultImpl* m_pResult = nullptr;
  bool m_bResultValid = false;
  CCNNSegmentV2ModelInfoImpl* m_pModelInfo = nullptr;
  std::map<int32_t, int32_t> m_positionToLabel;
  std::map<std::string, int32_t> m_nameToPosition;
  ZRK_IMAGE m_image;  // input image of the last run
  TQL_SEGMENTV2_INPUT m_input;
  TQL_SEGMENTV2_OUTPUT m_output;
  ZRK_IMAGE m_region;
  // The last run wrote its map into the class info's segment map.
  bool m_bOneClassRun = false;
  CCNNSegmentV2ClassInfoImpl* m_pClassInfo = nullptr;
};

// Splits a class-name text ("value:name" entries between slashes) into
// count labels and names; a missing entry, one without a colon or a
// label that is no decimal number in the 32-bit range throws type 4,
// 0x80100004, a label below 1 throws 0x80100005.
void TQLParseClassNames(const char* text, int32_t count, std::vector<int32_t>* labels,
                        std::vector<std::string>* names);

}  // namespace CNNSegmentV2Impl
}  // namespace TQLInternal
