#pragma once
// Generated degraded sets: clean symbols of varied texts rendered under one
// kind of degradation each (perspective tilt, small modules, blur, noise, low
// contrast, uneven light, inverted print). The same arguments always give
// the same images.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/codegen_degrade.h"
#include "testkit/codegen_render.h"

namespace zrk_test {

enum class DegradeKind {
  kPerspective,   // tilted 0..50 degrees about an axis in the symbol's plane
  kSmallModules,  // 2..3 pixels per module
  kBlur,          // Gaussian sigma 1..2 pixels at 4..5 pixels per module
  kNoise,         // Gaussian noise sigma 15..40 grey levels
  kLowContrast,   // 15..40 grey levels between ink and ground
  kUnevenLight,   // brightness falling by 50..85 % across the image
  kInverted,      // light ink on dark ground
};
constexpr DegradeKind kDegradeKinds[] = {
    DegradeKind::kPerspective, DegradeKind::kSmallModules, DegradeKind::kBlur,
    DegradeKind::kNoise,       DegradeKind::kLowContrast,  DegradeKind::kUnevenLight,
    DegradeKind::kInverted};

// "perspective", "small_modules", "blur", "noise", "low_contrast", "uneven_light", "inverted".
const char* codegen_degrade_name(DegradeKind kind);

struct DegradedSample {
  GrayImage image;
  CodeQuad quad;       // the symbol's corners (top-left first, clockwise)
  std::string text;
  double module_px = 0;  // mean over the symbol
  double angle = 0;      // of the top side, degrees clockwise
  bool inverted = false;
  double tilt = 0;       // degrees out of the image plane
};

// Every symbol is turned by an angle drawn from the whole turn, and blurred
// by at least 0.3 pixel. `count` symbols of one family (QR versions 1 to about 10, levels L to H in
// turn; square Data Matrix symbols 10x10 to about 40x40), one per image.
std::vector<DegradedSample> codegen_degraded_set(DegradeKind kind, CodeFamily family, int count,
                                                 uint32_t seed = 1);

}  // namespace zrk_test
