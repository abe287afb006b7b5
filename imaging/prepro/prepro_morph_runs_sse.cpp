// Running maximum and minimum passes on 16-byte groups (SSE4.2).
#define ZRK_PREPRO_RUNS_SSE 1
#include "imaging/prepro/prepro_morph_runs_body.h"

namespace zrkprepro {
ZRK_PREPRO_RUNS_EMIT(max, OpMax, sse)
ZRK_PREPRO_RUNS_EMIT(min, OpMin, sse)
}  // namespace zrkprepro
