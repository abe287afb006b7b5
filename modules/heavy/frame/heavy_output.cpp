// Base outputs: the fixed ROI of the run, in pixels.
#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/frame/heavy_log.h"
#include "modules/light/frame/ov_module_io.h"

// Writes the ROI of the run to the host as named float scalars: five for the box, then six for the
// annulus if the fixed shape is a sector. The box comes from stFixBox and the annulus from the
// shape's own parameters. The first failed write ends the call with its code, leaving the values
// before it written.
int32_t CKORTAlgorithmBaseModu::ProcessOutput(void* hOutput,
                                              const _ALGORITHM_BASE_MODU_INPUT* input) {
  if (hOutput == nullptr || input == nullptr) return HEAVY_ERR_ARG;
  const RoiBox& b = input->stFixBox;
  struct Value {
    const char* name;
    float value;
  };
  const Value box[] = {{"DetectCenterX", b.fCenterX}, {"DetectCenterY", b.fCenterY},
                       {"DetectWidth", b.fWidth},     {"DetectHeight", b.fHeight},
                       {"DetectAngle", b.fAngle}};
  for (const Value& v : box) {
    if (int32_t r = OvModule_OutputScalar_32f(hOutput, v.value, v.name, 0)) {
      HEAVY_LOG_STATUS("ProcessOutput", r);
      return r;
    }
  }
  // The sector fields have meaning for this kind alone; for other shapes the box values are the
  // complete output.
  if (input->stFixRoiShape.kind != ZRKPREPRO_SHAPE_SECTOR) return 0;
  const auto& a = input->stFixRoiShape.param.sector;
  const Value annulus[] = {{"DetectAnnulusCenterX", a.cx},         {"DetectAnnulusCenterY", a.cy},
                           {"DetectAnnulusInnerRadius", a.r_inner}, {"DetectAnnulusOuterRadius", a.r_outer},
                           {"DetectAnnulusStartAngle", a.start},    {"DetectAnnulusAngleExtend", a.range}};
  for (const Value& v : annulus) {
    if (int32_t r = OvModule_OutputScalar_32f(hOutput, v.value, v.name, 0)) {
      HEAVY_LOG_STATUS("ProcessOutput", r);
      return r;
    }
  }
  return 0;
}
