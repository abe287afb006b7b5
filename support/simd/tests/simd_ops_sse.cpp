// The 128-bit integer road of the vector-layer tests (built for SSE4.2).
#include "support/simd/simd_sse.h"
#include "support/simd/tests/simd_apply.h"

namespace zrk_simd_test {

void apply_i32_x4(I32Op op, const I32Arrays& t, int n) {
  apply_i32<zrk_simd::I32x4, zrk_simd::F32x4>(op, t, n);
}

}  // namespace zrk_simd_test
