// Shared by the host back end's files.
#pragma once

#include <chrono>

#include "libcuda/qdev_runtime.h"

namespace qdev {

struct stream_st {
  unsigned int flags;
};

struct event_st {
  std::chrono::steady_clock::time_point at{};
  bool recorded = false;
};

namespace detail {

// Records e as the last error and returns it.
cudaError_t fail(cudaError_t e);

}  // namespace detail
}  // namespace qdev
