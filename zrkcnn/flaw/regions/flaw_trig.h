#pragma once
// 16-bit fixed-point cosine and sine by whole degrees, shared by the box
// fitting and the patch splits.
#include <stdint.h>

namespace zrkcnn_flaw {

extern const int32_t kCos16[91];  // round(65536 cos i deg), i = 0..90
extern const int32_t kSin16[90];  // round(65536 sin i deg), i = 0..89

}  // namespace zrkcnn_flaw
