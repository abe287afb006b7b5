#pragma once
// Float32 vector helpers shared by the layers' CPU forwards. They never
// allocate, never fail and do not check their pointers; a count of 0 or less
// does nothing. The vector loops compute every element with the same
// single-precision expression as their scalar tail, so the vector width
// changes speed only, never results.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Channel-major planes of h*w floats: every element of channel c gets
// + values[c]. The _avx form (256-bit vectors) needs AVX; same results.
void zrkcnn_vec_add_channel(float* data, const float* values, int32_t h, int32_t w,
                            int32_t channels);
void zrkcnn_vec_add_channel_avx(float* data, const float* values, int32_t h, int32_t w,
                                int32_t channels);

// values[0] + values[1] + ... strictly left to right.
float zrkcnn_vec_sum(int32_t count, const float* values);
// Bit-exact copy of count 32-bit words.
void zrkcnn_vec_copy(int32_t count, const float* source, float* destination);

// Element-wise; an output that overlaps an input (out == a included) is
// computed element by element, which gives the same values.
void zrkcnn_vec_add(int32_t count, const float* a, const float* b, float* out);
void zrkcnn_vec_sub(int32_t count, const float* a, const float* b, float* out);
void zrkcnn_vec_mul(int32_t count, const float* a, const float* b, float* out);
// out[i] = a[i] / (b[i] + 1e-10f)
void zrkcnn_vec_div_eps(int32_t count, const float* a, const float* b, float* out);
void zrkcnn_vec_sqr(int32_t count, const float* source, float* destination);
void zrkcnn_vec_sqrt(int32_t count, const float* source, float* destination);

// data[i] = factor * data[i]
void zrkcnn_vec_scale(int32_t count, float factor, float* data);
void zrkcnn_vec_set(int32_t count, float value, float* data);

// 1 when 0 <= a < b.
int32_t zrkcnn_in_range(int32_t a, int32_t b);

// Dense row-major C (M x N) = A (M x K) * B (K x N); each sum starts at 0 and
// adds k in ascending order (K <= 0 leaves C at 0).
void zrkcnn_small_gemm(int32_t M, int32_t N, int32_t K, const float* A, const float* B, float* C);

// 1 / (exp(-x) + 1) in single precision.
float zrkcnn_sigmoid(float x);

// In-place softmax. *out_index receives the position of the first strict
// maximum above -FLT_MAX (left untouched when no value exceeds it, e.g. all
// NaN); the values become exp(v - max) / sum.
void zrkcnn_softmax_argmax(float* values, int32_t count, int32_t* out_index);

#ifdef __cplusplus
}
#endif
