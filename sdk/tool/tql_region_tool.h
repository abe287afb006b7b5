#pragma once
// The tools that look at a region of the input: an ROI copy or a borrowed
// region image, held by the region choice that follows the input image.
#include <stdint.h>

#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_tool_base.h"

namespace TQLInternal {

template <class Interface>
class CTQLRegionTool : public CTQLToolWithSettings<Interface> {
 public:
  Tessaly::ITQLImage* GetInputImage() override { return this->m_pInputImage; }
  void SetInputImage(Tessaly::ITQLImage* image) override {
    this->TakeInputImage(image, m_szNullImageText);
    m_pRegion->SetInputImage(image);
  }
  Tessaly::ITQLShape* GetROI() override { return m_pRegion->GetROI(); }
  void SetROI(Tessaly::ITQLShape* shape) override { m_pRegion->SetROI(shape); }
  Tessaly::ITQLImage* GetRegionImage() override { return m_pRegion->GetRegionImage(); }
  void SetRegionImage(Tessaly::ITQLImage* image) override { m_pRegion->SetRegionImage(image); }

 protected:
  CTQLRegionTool() = default;
  // maskToolText: a failed mask-tool creation; nullImageText: a null input
  // image. Both are the tool's own wording.
  CTQLRegionTool(int32_t algorithmType, int32_t deviceType, const char* maskToolText,
                 const char* nullImageText, bool withAssistant = true)
      : CTQLToolWithSettings<Interface>(algorithmType, deviceType, withAssistant),
        m_szNullImageText(nullImageText) {
    m_pRegion = new CTQLRegionChoice(maskToolText);
  }
  ~CTQLRegionTool() override { delete m_pRegion; }

  CTQLRegionChoice* m_pRegion = nullptr;  // ROI copy, region image, mask tool

 private:
  const char* m_szNullImageText = nullptr;
};

}  // namespace TQLInternal
