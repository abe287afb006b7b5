#pragma once
// Row helpers of the erode small grey morphology kernels.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
