// Offset-table dilation and erosion passes on 32-byte groups (AVX2).
#define ZRK_PREPRO_RUNS_AVX2 1
#include "imaging/prepro/prepro_morph_profile_body.h"

namespace zrkprepro {
ZRK_PREPRO_PROFILE_EMIT(dilate, OpMax, avx2)
ZRK_PREPRO_PROFILE_EMIT(erode, OpMin, avx2)
}  // namespace zrkprepro
