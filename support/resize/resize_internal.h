#pragma once
// Shared by the resize translation units. Declarations and plain types only:
// the vector units are built with other instruction-set flags, so nothing
// inline may be shared with them through this header.
#include <stdint.h>

#include "support/resize/zrk_resize.h"

// Tap count T of one axis before pruning (the same float arithmetic as the
// table builder); the support of the Lanczos-3 filter bounds every other.
int64_t zrkutil_resize_taps(int32_t src_len, int32_t dst_len, int32_t type);
