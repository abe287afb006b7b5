// Offset-table dilation and erosion passes on 16-byte groups (SSE4.2).
#define ZRK_PREPRO_RUNS_SSE 1
#include "imaging/prepro/prepro_morph_profile_body.h"

namespace zrkprepro {
ZRK_PREPRO_PROFILE_EMIT(dilate, OpMax, sse)
ZRK_PREPRO_PROFILE_EMIT(erode, OpMin, sse)
}  // namespace zrkprepro
