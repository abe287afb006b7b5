/*
 * Runs a trained segmentation model through the algorithm dispatcher and keeps what a run leaves
 * for later class queries. Process hands a newly loaded model over, reads its classes into the
 * name and position maps, sends the image with its region and class table, and marks the result
 * valid last. The result object passes name lookups back to QueryClass, which needs a successful
 * run before it. Result and class info are single objects, reused from run to run.
 */
#include <stdio.h>
#include <string.h>

#include "sdk/common/tql_check_image.h"
#include "sdk/segmentv2/segmentv2_impl.h"
#include "sdk/tool/tql_segment_image.h"
#include "sdk/tool/tql_tool_factory.h"

namespace TQLInternal {
namespace CNNSegmentV2Impl {

using Tessaly::ITQLException;
using Tessaly::CNNSegmentV2::TQL_CNNSEGMENTV2_NAME_BYTES;

namespace {

const char kToolName[] = "CNNSegmentV2";
constexpr int32_t kRegionFlagImage = 1;  // the run reads the region image

}  // namespace

CCNNSegmentV2ToolImpl::CCNNSegmentV2ToolImpl(int32_t deviceType)
    : CTQLRegionTool(TQL_ALGORITHM_SEGMENT_V2, deviceType, "Create prepro mask tool instance fail.",
                     "Input image to be processed can't be null.") {
  m_pBasicParam = new CCNNSegmentV2BasicParamImpl;
  memset(&m_input, 0, sizeof(m_input));
  memset(&m_output, 0, sizeof(m_output));
  memset(&m_region, 0, sizeof(m_region));
  memset(&m_image, 0, sizeof(m_image));
}

CCNNSegmentV2ToolImpl::~CCNNSegmentV2ToolImpl() {
  delete m_pBasicParam;
  delete m_pModelInfo;
  delete m_pResult;
  delete m_pClassInfo;
  m_positionToLabel.clear();
  m_nameToPosition.clear();
}

// Null until a run has finished and again after a failed one. The object itself is kept, so a
// pointer from an earlier run still exists, but its class queries throw.
Tessaly::CNNSegmentV2::ICNNSegmentV2Result* CCNNSegmentV2ToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

// While a model is pending, a call queries the algorithm again and refills the same object,
// leaving pending set for Process to end. Otherwise the stored object is returned, null if no
// model was read yet.
Tessaly::CNNSegmentV2::ICNNSegmentV2ModelInfo* CCNNSegmentV2ToolImpl::GetModelInfo() {
  if (m_hAlgorithm == nullptr)
    TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Algorithm handle can't be null.");
  if (m_pBasicParam == nullptr)
    TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Basic param can't be null.");
  TQLModelData& model = m_pBasicParam->Model();
  TQLCheckModelPresent(model);
  if (!model.pending) return m_pModelInfo;

  TQL_SEGMENT_MODEL_INFO_INPUT input;
  TQL_SEGMENT_MODEL_INFO_OUTPUT output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  input.model = model.buffer.data;
  input.model_size = model.buffer.size;
  if (const int32_t status =
          TQL_Algorithm_Process(m_hAlgorithm, TQL_SEGMENT_CODE_MODEL_INFO, &input, &output))
    throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, status, "Get model info fail.");
  if (m_pModelInfo == nullptr) m_pModelInfo = new CCNNSegmentV2ModelInfoImpl;
  m_pModelInfo->Fill(output);
  return m_pModelInfo;
}

// A position is the class index plus 1: a third class labelled 300 gives position 3 and label 300.
// If two classes share a name, the later position wins.
void CCNNSegmentV2ToolImpl::RebuildClassMaps() {
  m_positionToLabel.clear();
  m_nameToPosition.clear();
  for (int32_t i = 0; i < m_pModelInfo->GetClassNum(); ++i) {
    m_positionToLabel[i + 1] = m_pModelInfo->GetClassLabel(i);
    m_nameToPosition[m_pModelInfo->Name(i)] = i + 1;
  }
}

CCNNSegmentV2ClassInfoImpl* CCNNSegmentV2ToolImpl::ClassInfo() {
  if (m_pClassInfo == nullptr) m_pClassInfo = new CCNNSegmentV2ClassInfoImpl;
  return m_pClassInfo;
}

void CCNNSegmentV2ToolImpl::Process() {
  // Cleared first so that a throw anywhere below leaves GetResult null.
  m_bResultValid = false;
  CheckRun(m_pBasicParam);
  TQLModelData& model = m_pBasicParam->Model();
  if (model.pending) {
    // The model information is read from the tool's copy after the
    // algorithm layer took the model, so the copy goes only once both
    // succeeded.
    TQLHandOverModel(m_hAlgorithm, model, TQL_MODEL_SEGMENT, true);
    // Needs pending still true, or it would return the stored info of the previous model. A throw
    // here keeps buffer and flag, so the next Process hands the model over again.
    GetModelInfo();
    RebuildClassMaps();
    model.buffer.Free();
    model.pending = false;
  }
  if (m_pModelInfo == nullptr) TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Invalid model info.");

  memset(&m_input, 0, sizeof(m_input));
  memset(&m_output, 0, sizeof(m_output));
  memset(&m_region, 0, sizeof(m_region));
  memset(&m_image, 0, sizeof(m_image));
  TQLCheckImage(m_pInputImage, &m_image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");

  m_input.image = &m_image;
  Tessaly::ITQLImage* region = m_pRegion->Choose(m_image.width, m_image.height, &m_input.roi);
  if (region != nullptr) {
    TQLCheckImage(region, &m_region);
    m_input.region = &m_region;
    m_input.region_flag = kRegionFlagImage;
    SaveDebugImage(kToolName, "RegionImage", region, "Failed to save region image.");
  }

  // The table has one byte per position: label 300 is sent as 300 & 0xFF = 44. Positions without a
  // class, 0 among them, map to themselves.
  for (int32_t i = 0; i < TQL_SEGMENT_CLASS_TABLE; ++i) {
    const auto found = m_positionToLabel.find(i);
    m_input.class_table[i] =
        static_cast<uint8_t>(found != m_positionToLabel.end() ? found->second & 0xFF : i);
  }

  if (m_pResult == nullptr) m_pResult = new CCNNSegmentV2ResultImpl(this);
  Tessaly::ITQLImage* classMap = m_pResult->GetClassMap();
  const uint32_t width = m_pInputImage->GetWidth(), height = m_pInputImage->GetHeight();
  m_bOneClassRun = false;
  if (m_pModelInfo->GetClassNum() == 1) {
    // The algorithm writes the defect map; the class map marks it with 1.
    Tessaly::ITQLImage* segmentMap = ClassInfo()->GetSegmentMap();
    TQLReinitMap(segmentMap, width, height, &m_output.class_map);
    TQLProcessOrThrow(m_hAlgorithm, TQL_SEGMENT_CODE_CLASSES, &m_input, &m_output);
    ZRK_IMAGE from, to;
    TQLReinitMap(classMap, segmentMap->GetWidth(), segmentMap->GetHeight(), &to);
    TQLCheckImage(segmentMap, &from);
    // Only nonzero pixels are written, so the background relies on the zeros TQLReinitMap left:
    // source values 0, 2, 3, 4 become 0, 1, 1, 1. Rows are stepped by pitch, which may differ
    // between the two images.
    for (int32_t y = 0; y < to.height; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(from.plane[0]) + (size_t)y * from.pitch[0];
      uint8_t* d = static_cast<uint8_t*>(to.plane[0]) + (size_t)y * to.pitch[0];
      for (int32_t x = 0; x < to.width; ++x)
        if (s[x] != 0) d[x] = 1;
    }
    m_bOneClassRun = true;
  } else {
    TQLReinitMap(classMap, width, height, &m_output.class_map);
    TQLProcessOrThrow(m_hAlgorithm, TQL_SEGMENT_CODE_CLASSES, &m_input, &m_output);
  }
  SaveDebugImage(kToolName, "ClassMap", classMap, "Failed to save class map.");
  // SetRun throws on a negative class count, so the valid flag may only follow it.
  m_pResult->SetRun(m_output.histogram, m_output.class_count);
  m_bResultValid = true;
}

// Checks the name, then the run, then turns name into position and position into label. The
// algorithm is asked by position; the label is only reported.
Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo* CCNNSegmentV2ToolImpl::QueryClass(const char* name) {
  if (name == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Invalid label name.");
  const size_t length = strnlen(name, TQL_CNNSEGMENTV2_NAME_BYTES);
  if (length == 0 || length >= TQL_CNNSEGMENTV2_NAME_BYTES)
    TQLFail(Tessaly::TQL_ERR_RANGE, "The length of the label name is out of range.");
  if (GetResult() == nullptr) TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Invalid result.");
  const auto position = m_nameToPosition.find(name);
  if (position == m_nameToPosition.end())
    TQLFail(Tessaly::TQL_ERR_ARG, "Label name doesn't exist in the model.");
  const auto label = m_positionToLabel.find(position->second);
  if (label == m_positionToLabel.end() || label->second < 1)
    TQLFail(Tessaly::TQL_ERR_ARG, "Label should be greater than 0.");

  CCNNSegmentV2ClassInfoImpl* info = ClassInfo();
  Tessaly::ITQLImage* segmentMap = info->GetSegmentMap();
  if (m_bOneClassRun) {
    // The run itself wrote this class's map.
    SaveDebugImage(kToolName, "SegmentMap", segmentMap, "Failed to save segment map.");
  } else {
    TQL_SEGMENTV2_CLASS_INPUT input;
    TQL_SEGMENTV2_CLASS_OUTPUT output;
    memset(&input, 0, sizeof(input));
    memset(&output, 0, sizeof(output));
    // These records describe the last run. They hold plane pointers, not pixels, so the score map
    // and region image must still be in place at query time.
    input.score_map = m_output.score_map;
    input.class_count = m_output.class_count;
    input.class_position = position->second;
    input.roi = m_input.roi;
    input.region = m_region;
    input.region_flag = m_input.region_flag;
    Tessaly::ITQLImage* classMap = m_pResult->GetClassMap();
    TQLReinitMap(segmentMap, classMap->GetWidth(), classMap->GetHeight(), &output.map);
    TQLProcessOrThrow(m_hAlgorithm, TQL_SEGMENT_CODE_CLASS_MAP, &input, &output);
    // SegmentMap_ takes 11 characters, the name at most 127 and the final zero 1, so at most 139
    // of the 144 bytes are used.
    char debugName[16 + TQL_CNNSEGMENTV2_NAME_BYTES];
    snprintf(debugName, sizeof(debugName), "%s_%s", "SegmentMap", name);
    SaveDebugImage(kToolName, debugName, segmentMap, "Failed to save segment map.");
  }
  // Set last, so a failed query keeps the previous label and name.
  info->Set(label->second, name);
  return info;
}

}  // namespace CNNSegmentV2Impl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNSegmentV2ToolInstance(Tessaly::CNNSegmentV2::ICNNSegmentV2Tool** tool,
                                       int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNSegmentV2Impl::CCNNSegmentV2ToolImpl>(
      tool, deviceType);
}

int32_t DestroyCNNSegmentV2ToolInstance(Tessaly::CNNSegmentV2::ICNNSegmentV2Tool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
