// Element-wise maps on 128-bit vectors.
#include "libcuda/host/host_elementwise_body.h"
#include "support/simd/simd_sse.h"

namespace qdev {
namespace detail {

// The functions in this file only fix the vector type, zrk_simd::F32x4, and pass their arguments
// through unchanged to the templates in ew_body. A change to the arithmetic belongs in those
// templates, where it reaches the other widths that instantiate them too.
void ew_act_sse(const ew_act& op, const float* x, float* y, int64_t n) {
  ew_body::act<zrk_simd::F32x4>(op, x, y, n);
}

void ew_axpby_sse(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n) {
  ew_body::axpby<zrk_simd::F32x4>(op, a, a_step, c, n);
}

void ew_bias_act_sse(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope) {
  ew_body::bias_act<zrk_simd::F32x4>(x, y, n, b, add_bias, act, slope);
}

void ew_bias_act_rows_sse(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                          int32_t act) {
  ew_body::bias_act_rows<zrk_simd::F32x4>(c, ldc, rows, n, bias, act);
}

}  // namespace detail
}  // namespace qdev
