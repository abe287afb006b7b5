/*
 * Decides which part of the input image a run works on: a borrowed region image, a mask drawn from
 * the ROI, or a plain rectangle. Setting an ROI or an input image only marks the mask as outdated,
 * and Choose generates it when a run needs it.
 */
#include "sdk/tool/tql_region_choice.h"

#include <math.h>
#include <string.h>

#include "sdk/common/tql_exception.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {

using Tessaly::ITQLException;

CTQLRegionChoice::CTQLRegionChoice(const char* maskToolText) {
  Tessaly::ITQLPreproMaskTool* tool = nullptr;
  const int32_t status = CreatePreproMaskToolInstance(&tool);
  // A zero status without a tool is a failure too and is reported as TQL_ERR_RESOURCE.
  if (status != 0 || tool == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL,
                        status != 0 ? status : Tessaly::TQL_ERR_RESOURCE, maskToolText);
  m_pMaskTool = tool;
}

// The region image belongs to the caller and is only forgotten, while the ROI copy and the mask
// tool are destroyed.
CTQLRegionChoice::~CTQLRegionChoice() {
  m_pRegionImage = nullptr;
  if (m_pROI != nullptr) DestroyShapeInstance(m_pROI);
  if (m_pMaskTool != nullptr) DestroyPreproMaskToolInstance(m_pMaskTool);
}

void CTQLRegionChoice::SetROI(Tessaly::ITQLShape* shape) {
  if (!TQLKeepShapeCopy(m_pROI, shape, TQLIsRegionShape)) return;
  // Cleared first so that the mask tool holds the current ROI alone.
  m_pMaskTool->ClearShape();
  m_pMaskTool->AddShape(m_pROI, true);
  m_bMaskDirty = true;
}

void CTQLRegionChoice::SetInputImage(Tessaly::ITQLImage* image) {
  m_pMaskTool->SetInputImage(image);
  m_bMaskDirty = true;
}

// A region image wins over any ROI. When an image is returned, rect stays all zero.
Tessaly::ITQLImage* CTQLRegionChoice::Choose(int32_t width, int32_t height, ZRK_RECT* rect) {
  memset(rect, 0, sizeof(*rect));
  if (m_pRegionImage != nullptr) return m_pRegionImage;
  auto* upright = m_pROI != nullptr && m_pROI->GetShapeType() == Tessaly::TQL_SHAPE_RECTANGLE
                      ? dynamic_cast<Tessaly::ITQLRectangle*>(m_pROI)
                      : nullptr;
  if (upright != nullptr && fabsf(upright->GetAngle()) > kTQLUprightAngle) upright = nullptr;
  if (m_pROI != nullptr && upright == nullptr) {
    if (m_bMaskDirty) {
      m_pMaskTool->GenerateMask();
      // Cleared after generation, so an exception there leaves the mask marked for the next run.
      m_bMaskDirty = false;
    }
    return m_pMaskTool->GetMaskImage();
  }
  // A left edge of 10.9 becomes 10 and one of -0.5 becomes 0.
  if (upright != nullptr) {
    // Truncation toward zero, as the casts do.
    *rect = {static_cast<int32_t>(upright->GetLeft()), static_cast<int32_t>(upright->GetTop()),
             static_cast<int32_t>(upright->GetWidth()), static_cast<int32_t>(upright->GetHeight())};
  } else {
    *rect = {0, 0, width, height};
  }
  return nullptr;
}

void TQLDescribeRegion(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor) {
  // The check fills a local record, so further planes and pitches never reach the caller's
  // descriptor.
  ZRK_IMAGE full;
  TQLCheckImageStatus(image, &full);
  memset(descriptor, 0, sizeof(*descriptor));
  descriptor->format = full.format;
  descriptor->width = full.width;
  descriptor->height = full.height;
  descriptor->pitch[0] = full.pitch[0];
  descriptor->plane[0] = full.plane[0];
}

}  // namespace TQLInternal
