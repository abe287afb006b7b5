// Element-wise maps of the host back end's cuDNN operations over dense float
// tensors: one body per road (scalar, 128-bit, 256-bit), each giving the
// scalar rule's bits, run over fixed blocks on the calling thread's workers
// above a measured size.
#pragma once

#include <cstdint>

#include "libcuda/host/host_internal.h"

namespace qdev {
namespace detail {

// r = act(x), then y = alpha r (+ beta y when beta is not 0).
enum class ew_kind { identity, relu, clipped_relu };
struct ew_act {
  ew_kind kind;
  bool propagate_nan;
  float coef;  // clipped_relu's ceiling
  float alpha, beta;
};

// c = alpha a + beta c (c not read when beta is 0); a_step 0 repeats a[0].
struct ew_axpby {
  float alpha, beta;
};

typedef void (*ew_act_fn)(const ew_act&, const float* x, float* y, int64_t n);
typedef void (*ew_axpby_fn)(const ew_axpby&, const float* a, int a_step, float* c, int64_t n);

void ew_act_scalar(const ew_act& op, const float* x, float* y, int64_t n);
void ew_act_sse(const ew_act& op, const float* x, float* y, int64_t n);
void ew_act_avx(const ew_act& op, const float* x, float* y, int64_t n);
void ew_axpby_scalar(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n);
void ew_axpby_sse(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n);
void ew_axpby_avx(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n);

void ew_bias_act_scalar(const float* x, float* y, int64_t n, float b, bool add_bias,
                        int32_t act, float slope);
void ew_bias_act_sse(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope);
void ew_bias_act_avx(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope);
// In place over rows of a row-major block (row r at c + r * ldc, n values):
// v = c + bias[r], then v (act 0) or v > 0 ? v : 0 (act 1).
typedef void (*ew_bias_act_rows_fn)(float* c, int64_t ldc, int64_t rows, int64_t n,
                                    const float* bias, int32_t act);
void ew_bias_act_rows_scalar(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                             int32_t act);
void ew_bias_act_rows_sse(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                          int32_t act);
void ew_bias_act_rows_avx(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                          int32_t act);
// The processor's road of the rows form (one query; all give the same bits).
ew_bias_act_rows_fn ew_bias_act_rows_road();
// y = fmaf(x, s, b): the library's fmaf, and 256-bit fused multiply-adds.
void ew_fma_scalar(const float* x, float* y, int64_t n, float s, float b);
void ew_fma_fma(const float* x, float* y, int64_t n, float s, float b);
// The same, then the ReLU that keeps NaN, times 1.
void ew_fma_relu_scalar(const float* x, float* y, int64_t n, float s, float b);
void ew_fma_relu_fma(const float* x, float* y, int64_t n, float s, float b);
// The rectifier of ew_fma_relu_*, as ew_act_run's ReLU with NaN kept.
constexpr ew_act kReluKeepingNan{ew_kind::relu, true, 0.0f, 1.0f, 0.0f};

// The whole map on the processor's road, split over the workers in blocks of
// fixed size when it holds at least kEwSplitElements values.
void ew_act_run(const ew_act& op, const float* x, float* y, int64_t n);
// planes of `plane` values, plane p taking a[p % channels] (a_step 0) or the
// same positions of a (a_step 1, where the cut into planes does not matter).
void ew_axpby_run(const ew_axpby& op, const float* a, int a_step, int64_t channels, float* c,
                  int64_t planes, int64_t plane);

// Below this many values a map runs on the calling thread alone (see
// host_elementwise.cpp for the measurement).
extern const int64_t kEwSplitElements;
// Sets the split size (tests of the split on small maps); returns the last.
int64_t ew_set_split_elements(int64_t values);
// The split size in force.
int64_t ew_split_elements();

}  // namespace detail
}  // namespace qdev
