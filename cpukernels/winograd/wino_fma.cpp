// FMA Winograd set: eight lanes, 4 x 3 micro-kernel blocks, fused multiply-add
// in the products and the transforms.
#include "support/simd/simd_avx.h"
#include "cpukernels/winograd/wino_body.h"

namespace {
using FmaSet = wino_body::Set<zrk_simd::F32x8, true>;
}  // namespace

ZRKCNN_WINO_DEFINE_SET(_fma, FmaSet, 4, 3, 1)
