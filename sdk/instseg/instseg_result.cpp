// The model holder, instances and result of the instance segmentation tool.
#include <string.h>

#include "sdk/instseg/instseg_impl.h"
#include "sdk/tool/tql_model_file.h"
#include "sdk/tool/tql_segment_image.h"
#include "sdk/tool/tql_tool_shape.h"

namespace TQLInternal {
namespace CNNInstanceSegmentImpl {

using Tessaly::ITQLException;

namespace {

// SetSegmentNumber hands both texts to the array; the first is thrown for a negative count.
const TQLPredictTexts kInfoTexts = {"Predict number can't be less than 0.",
                                    "Alloc buffer for predict info array fail."};

}  // namespace

CCNNInstanceSegmentBasicParamImpl::CCNNInstanceSegmentBasicParamImpl(
    const CCNNInstanceSegmentBasicParamImpl& other)
    : Tessaly::CNNInstanceSegment::ICNNInstanceSegmentBasicParam() {
  TQLCopyModel(other.m_model, m_model);
}

void CCNNInstanceSegmentBasicParamImpl::LoadModel(const char* path) {
  TQLLoadModelFile(path, m_model);
}

// Clones the shapes because each object destroys its own box and contour. A contour the source has
// not made yet is not cloned, and GetContour makes one for the copy when it is first asked.
CCNNInstanceSegmentInfoImpl::CCNNInstanceSegmentInfoImpl(const CCNNInstanceSegmentInfoImpl& other)
    : Tessaly::CNNInstanceSegment::ICNNInstanceSegmentInfo(),
      m_nClassIndex(other.m_nClassIndex),
      m_fScore(other.m_fScore) {
  memcpy(m_szClassName, other.m_szClassName, sizeof(m_szClassName));
  if (other.m_pBox != nullptr) m_pBox = static_cast<Tessaly::ITQLRectangle*>(other.m_pBox->Clone());
  if (other.m_pContour != nullptr)
    m_pContour = static_cast<Tessaly::ITQLPolygon*>(other.m_pContour->Clone());
}

// Box and contour belong to this object, so pointers obtained from GetBox and GetContour end with
// it.
CCNNInstanceSegmentInfoImpl::~CCNNInstanceSegmentInfoImpl() {
  if (m_pBox != nullptr) DestroyRectangleInstance(m_pBox);
  if (m_pContour != nullptr) DestroyPolygonInstance(m_pContour);
}

Tessaly::ITQLRectangle* CCNNInstanceSegmentInfoImpl::GetBox() {
  return TQLCreateBoxOnce(m_pBox, "Create predict box fail.");
}

// Makes the polygon on the first call and returns the same one afterwards, which lets Fill reuse
// it from run to run. The member is set only after a successful creation, so a call that threw can
// be repeated.
Tessaly::ITQLPolygon* CCNNInstanceSegmentInfoImpl::GetContour() {
  if (m_pContour != nullptr) return m_pContour;
  Tessaly::ITQLPolygon* contour = nullptr;
  const int32_t status = CreatePolygonInstance(&contour);
  // A creation that reports 0 but yields no object still counts as a failure, with
  // TQL_ERR_RESOURCE in place of the missing status.
  if (status != 0 || contour == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_SHAPE, status != 0 ? status : Tessaly::TQL_ERR_RESOURCE,
                        "Create segment contour fail.");
  m_pContour = contour;
  return m_pContour;
}

void CCNNInstanceSegmentInfoImpl::GetClassName(char* name) {
  if (name == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  // Copies the full array and not just the text up to its zero, so the buffer needs the whole 128
  // bytes even for a short name.
  memcpy(name, m_szClassName, sizeof(m_szClassName));
}

// Overwrites the object in place. A throw halfway leaves a mix of old and new values, which the
// tool hides by not marking its result valid.
void CCNNInstanceSegmentInfoImpl::Fill(const TQL_INSTANCE_SEG_ITEM& item) {
  m_nClassIndex = item.class_index;
  m_fScore = item.score;
  // Clearing comes first because the copy below brings no terminator: "nut" written over "washer"
  // would otherwise read "nuther". Stopping one byte short of the array keeps the last zero even
  // if the record's name has none.
  memset(m_szClassName, 0, sizeof(m_szClassName));
  memcpy(m_szClassName, item.class_name, strnlen(item.class_name, sizeof(m_szClassName) - 1));

  Tessaly::ITQLRectangle* box = GetBox();
  if (box == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "Segment box can't be null.");
  box->SetCenterX(item.center_x);
  box->SetCenterY(item.center_y);
  box->SetWidth(item.width);
  box->SetHeight(item.height);
  box->SetAngle(item.angle);

  Tessaly::ITQLPolygon* contour = GetContour();
  if (contour == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "Contour can't be null.");
  // AddVertex appends, so a reused contour would keep the vertices of the previous run without
  // this.
  contour->ClearVertex();
  // The record holds 16 points whatever count it carries.
  int32_t n = item.point_count;
  // A count of 300 becomes 16 and -5 becomes 0, which leaves the contour empty.
  n = n < 0 ? 0 : (n > TQL_INSTANCE_SEG_MAX_POINTS ? TQL_INSTANCE_SEG_MAX_POINTS : n);
  for (int32_t i = 0; i < n; ++i)
    contour->AddVertex(static_cast<float>(item.contour[i].x), static_cast<float>(item.contour[i].y),
                       -1);
}

CCNNInstanceSegmentResultImpl::CCNNInstanceSegmentResultImpl(
    const CCNNInstanceSegmentResultImpl& other)
    : Tessaly::CNNInstanceSegment::ICNNInstanceSegmentResult(),
      m_infos(other.m_infos, "Deep copy predict info array fail.") {
  if (other.m_pSegmentMap == nullptr) return;
  Tessaly::ITQLImage* from = other.m_pSegmentMap;
  const Tessaly::TQLImagePlane* source = from->GetImageData(0);
  // With no pixels to copy, the map is not created here.
  if (source == nullptr || source->data == nullptr) return;
  ZRK_IMAGE to;
  TQLReinitMap(GetSegmentMap(), from->GetWidth(), from->GetHeight(), &to);
  // Goes row by row because the two images may have different pitches. Only width bytes are taken,
  // as the map has one byte per pixel: a map 5 wide and 4 high takes 5 bytes at 0, 1, 2 and 3
  // times the pitch.
  for (int32_t y = 0; y < to.height; ++y)
    memcpy(static_cast<uint8_t*>(to.plane[0]) + static_cast<size_t>(y) * to.pitch[0],
           static_cast<const uint8_t*>(source->data) + static_cast<size_t>(y) * source->pitch,
           static_cast<size_t>(to.width));
}

CCNNInstanceSegmentResultImpl::~CCNNInstanceSegmentResultImpl() {
  if (m_pSegmentMap != nullptr) DestroyImageInstance(m_pSegmentMap);
}

Tessaly::ITQLImage* CCNNInstanceSegmentResultImpl::GetSegmentMap() {
  return TQLCreateImageOnce(m_pSegmentMap, "Create image instance fail.");
}

void CCNNInstanceSegmentResultImpl::SetSegmentNumber(int32_t n) { m_infos.SetNumber(n, kInfoTexts); }

}  // namespace CNNInstanceSegmentImpl
}  // namespace TQLInternal
