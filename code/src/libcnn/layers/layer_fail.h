// A layer's refusal: the code logged at the caller's line (first log form,
// or the second with the failing step), then returned. The code is
// evaluated once.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_log.h"

namespace cnn_layer_detail {

inline int32_t code_fail(const char* file, int line, int32_t code) {
  cnn_log_detail::code_line(file, line, code);
  return code;
}

inline int32_t step_fail(const char* file, int line, const char* step, int32_t code) {
  cnn_log_detail::step_line(file, line, step, code);
  return code;
}

}  // namespace cnn_layer_detail

#define CNN_LAYER_FAIL(code) cnn_layer_detail::code_fail(__FILE__, __LINE__, (int32_t)(code))
#define CNN_LAYER_STEP_FAIL(step, code) \
  cnn_layer_detail::step_fail(__FILE__, __LINE__, (step), (int32_t)(code))
