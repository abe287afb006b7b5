#pragma once
// Stage dispatch: one pass of the runtime over a whole image, cut into strips
// by the model kind's loop; the strips' results are joined into one result.
#include "zrkcnn/flaw/runtime/flaw_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- stage dispatch ---------------------------------------------------------
int32_t ZRKCNN_FLAW_RunStage(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind, const ZRKCNN_FLAW_STAGE_IN* in,
                             int32_t in_size, ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                             const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_StageFeature(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                 const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                 ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                 const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_StageMap(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind, const ZRKCNN_FLAW_STAGE_IN* in,
                             int32_t in_size, ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                             const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_StageSegment(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                 const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                 ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                 const ZRKCNN_FLAW_TRACE* trace);

#ifdef __cplusplus
}
#endif
