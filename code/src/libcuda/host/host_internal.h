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

// OpenBLAS products of the host back end. OpenBLAS is held at one thread of
// its own and the product is cut into tiles of C of a fixed size that the
// calling thread's workers run, so no more threads run than the instance was
// given and the results do not depend on how many. Row-major when row_major,
// else column-major; trans_a / trans_b as in BLAS.
void host_sgemm(bool row_major, bool trans_a, bool trans_b, int m, int n, int k, float alpha,
                const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc);

// Holds OpenBLAS at one thread for a call made on the calling thread alone
// and gives the previous setting back.
class blas_one_thread {
 public:
  blas_one_thread();
  ~blas_one_thread();
  blas_one_thread(const blas_one_thread&) = delete;
  blas_one_thread& operator=(const blas_one_thread&) = delete;

 private:
  int previous_;
};

}  // namespace detail
}  // namespace qdev
