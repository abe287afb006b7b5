// Scalar Winograd set: one lane, 4 x 3 micro-kernel blocks.
#include "support/simd/simd_lane.h"
#include "cpukernels/winograd/wino_body.h"

namespace {
using ScalarSet = wino_body::Set<zrk_simd::F32x1, false>;
}  // namespace

ZRKCNN_WINO_DEFINE_SET(_c, ScalarSet, 4, 3, 2)
