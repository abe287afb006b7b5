// Running maximum and minimum passes on 32-byte groups (AVX2).
#define ZRK_PREPRO_RUNS_AVX2 1
#include "imaging/prepro/prepro_morph_runs_body.h"

namespace zrkprepro {
ZRK_PREPRO_RUNS_EMIT(max, OpMax, avx2)
ZRK_PREPRO_RUNS_EMIT(min, OpMin, avx2)
}  // namespace zrkprepro
