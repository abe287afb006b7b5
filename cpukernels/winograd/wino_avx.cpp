// AVX Winograd set: eight lanes, 4 x 3 micro-kernel blocks, multiply then add.
#include "support/simd/simd_avx.h"
#include "cpukernels/winograd/wino_body.h"

namespace {
using AvxSet = wino_body::Set<zrk_simd::F32x8, false>;
}  // namespace

ZRKCNN_WINO_DEFINE_SET(_avx, AvxSet, 4, 3, 1)
