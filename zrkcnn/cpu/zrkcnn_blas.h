#pragma once
// Float products the engine hands to OpenBLAS (processors below AVX2 and
// FMA): cut into tiles of C whose size follows the shape alone and run on the
// layer's workers, each tile one OpenBLAS call. OpenBLAS is held at one
// thread of its own for the whole process call (ZRKCNN_Process), so no more
// threads run than the net was given, and the bits do not depend on how many.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tile of C one item multiplies.
enum { ZRKCNN_BLAS_TILE_ROWS = 128, ZRKCNN_BLAS_TILE_COLS = 256 };

// Row-major C (M x N, row stride ldc) = op(A) op(B), op(A) M x K, op(B) K x N;
// trans_a / trans_b as in BLAS (1: the operand is stored transposed). Split
// over the layer's pool when it has one and there are several tiles.
void zrkcnn_blas_sgemm(const ZRKCNN_LAYER* layer, int32_t trans_a, int32_t trans_b, int32_t M,
                       int32_t N, int32_t K, const float* A, int32_t lda, const float* B,
                       int32_t ldb, float* C, int32_t ldc);

#ifdef __cplusplus
}
#endif
