// Shared by the host back end's files.
#pragma once

#include "libcuda/qdev_runtime.h"

namespace qdev {

struct stream_st {
  unsigned int flags;
};

namespace detail {

// Records e as the last error and returns it.
cudaError_t fail(cudaError_t e);

}  // namespace detail
}  // namespace qdev
