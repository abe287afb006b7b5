// SSE4.2 Winograd set: four lanes, 3 x 4 micro-kernel blocks. The window is
// built in a zeroed aligned tile and the output rows in an 8-float buffer.
#include "support/simd/simd_sse.h"
#include "cpukernels/winograd/wino_body.h"

namespace {
using SseSet = wino_body::Set<zrk_simd::F32x4, false>;
}  // namespace

ZRKCNN_WINO_DEFINE_SET(_sse, SseSet, 3, 4, 1)
