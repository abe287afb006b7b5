#pragma once
// What the detection-like tools share about the part of the image a run
// looks at: the ROI copy, a borrowed region image and the mask tool that
// turns a turned or non-rectangular ROI into a region image.
#include <stdint.h>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_prepro_mask.h"
#include "vendor/tqlimage/tql_shape.h"
#include "sdk/tool/tql_tool_shape.h"
#include "support/zrk_types.h"

namespace TQLInternal {

// A rectangle turned by at most this many degrees travels as integers.
constexpr float kTQLUprightAngle = 0.001f;

class CTQLRegionChoice {
 public:
  // maskToolText: the text of a failed mask-tool creation (its code, type 4).
  explicit CTQLRegionChoice(const char* maskToolText);
  ~CTQLRegionChoice();
  CTQLRegionChoice(const CTQLRegionChoice&) = delete;
  CTQLRegionChoice& operator=(const CTQLRegionChoice&) = delete;

  Tessaly::ITQLShape* GetROI() const { return m_pROI; }
  // Null drops the copy; another kind than above throws 0x80100001.
  void SetROI(Tessaly::ITQLShape* shape);
  Tessaly::ITQLImage* GetRegionImage() const { return m_pRegionImage; }
  void SetRegionImage(Tessaly::ITQLImage* image) { m_pRegionImage = image; }
  // The mask tool's input follows the tool's.
  void SetInputImage(Tessaly::ITQLImage* image);

  // The region image a run uses (set, or the mask of the ROI), or null;
  // without one rect receives the ROI rectangle truncated toward zero, or
  // the whole image of width x height.
  Tessaly::ITQLImage* Choose(int32_t width, int32_t height, ZRK_RECT* rect);

 private:
  Tessaly::ITQLShape* m_pROI = nullptr;
  Tessaly::ITQLImage* m_pRegionImage = nullptr;
  Tessaly::ITQLPreproMaskTool* m_pMaskTool = nullptr;
  bool m_bMaskDirty = false;
};

// The region record: format, size, first pitch and first plane only.
void TQLDescribeRegion(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor);

}  // namespace TQLInternal
