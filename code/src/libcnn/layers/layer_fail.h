// A layer's refusal: the code logged at the caller's line (first log form),
// then returned.
#pragma once

#include "libcnn/net/cnn_log.h"

#define CNN_LAYER_FAIL(code) (CNN_LOG_CODE(code), (int32_t)(code))
