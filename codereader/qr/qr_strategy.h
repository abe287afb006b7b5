#pragma once
// The three QR decoding strategies behind the branch entry. Each finds finder
// clusters, builds a grid from a triple and decodes it; finding nothing is not
// an error (status 0, result length 0).
#include <stdint.h>

#include "codereader/qr/qr_branch.h"

// Mode 1 with the distortion flag.
int32_t qr_strategy_main(const QrPreparedImage* image, const QrMainParams* params,
                         QrDispatchFlags* flags, CodeRecgResult2D* result, QrWorkPlan* plan,
                         CodeRecgTraceWord* trace);

// Mode 3.
int32_t qr_strategy_alt(const QrPreparedImage* image, const QrAltParams* params,
                        QrDispatchFlags* flags, CodeRecgResult2D* result, QrWorkPlan* plan,
                        CodeRecgTraceWord* trace);

// Every other case. `unrotated` is the region before the rotation;
// *rotated_frame is cleared when the corners are left in its frame.
int32_t qr_strategy_fallback(const QrPreparedImage* image, const QrFallbackParams* params,
                             const Code2dImage* unrotated, QrDispatchFlags* flags,
                             CodeRecgResult2D* result, QrWorkPlan* plan, int32_t* rotated_frame,
                             CodeRecgTraceWord* trace);
