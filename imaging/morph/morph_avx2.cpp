// Grey morphology members on 32-byte vectors (AVX2).
#define ZRK_MORPH_AVX2 1
#include "imaging/morph/morph_body.h"
#include "imaging/morph/morph_emit.h"

// Pasting lvl into the macro name filters the list: an avx2 entry becomes ZRK_MORPH_EMIT(op,
// shape, k, avx2), an sse entry expands to nothing, and drv is dropped.
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k) ZRK_MORPH_EMIT_##lvl(op, shape, k, avx2)
#define ZRK_MORPH_EMIT_avx2 ZRK_MORPH_EMIT
#define ZRK_MORPH_EMIT_sse(op, shape, k, here)
#define ZRK_MORPH_INNER(op, drv, lvl, shape, k) ZRK_MORPH_INNER_##lvl(op, shape, k, avx2)
#define ZRK_MORPH_INNER_avx2 ZRK_MORPH_EMIT_INNER
// Empty but needed: without it an sse entry would leave the bare name ZRK_MORPH_INNER_sse in the
// source.
#define ZRK_MORPH_INNER_sse(op, shape, k, here)
#include "imaging/morph/morph_kernels.def"
