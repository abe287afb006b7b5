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

// Float products of the host back end: the blocked SGEMM of cpukernels/ on
// AVX2 and FMA processors (host_cpu_levels), else OpenBLAS held at one
// thread of its own. The product is cut into tiles of C of a size set by the
// shape alone that the calling thread's workers run (small products and
// single workers run it whole, with the tiles' bits), so no more threads run
// than the instance was given and the results do not depend on how many.
// Row-major when row_major, else column-major; trans_a / trans_b as in BLAS.
void host_sgemm(bool row_major, bool trans_a, bool trans_b, int m, int n, int k, float alpha,
                const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc);

// How many workers a launch made now on the calling thread would run on (1
// inside a launch or without a pool).
int32_t launch_workers();
// The runners a launch made now would get of those (zrkthread_job_room).
int32_t launch_room();

// The widest instruction set the processor (or a test's override) offers.
enum class host_road { scalar, sse42, avx, avx2_fma };

// The processor levels as the back end picks its kernels from them, read once
// and again only after a test installs or removes a probe.
struct host_levels {
  int32_t sse, avx, fma;  // as zrkutil_sse_level, zrkutil_avx_level, zrkutil_has_fma
  host_road road;         // the widest road of the products and convolutions
  host_road map_road;     // the element-wise maps': scalar, sse42 or avx
  bool map_fma;           // the fused multiply-add map on map_road avx
};
host_levels host_cpu_levels();
// host_cpu_levels().road.
host_road current_road();

// host_sgemm on a road already read (the blocked SGEMM on avx2_fma only).
void host_sgemm_on(host_road road, bool row_major, bool trans_a, bool trans_b, int m, int n, int k,
                   float alpha, const float* A, int lda, const float* B, int ldb, float beta,
                   float* C, int ldc);

// y = alpha op(A) x + beta y for a column-major m x n A, strides of x and y
// positive; with beta 0 y is not read. Split over the calling thread's
// workers for large A, with the same bits for any number of them.
void host_sgemv(host_road road, bool trans, int m, int n, float alpha, const float* A, int lda,
                const float* x, int incx, float beta, float* y, int incy);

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

struct cublas_st {
  cudaStream_t stream;
  // The processor's road, read once when the handle is made: a CPUID costs
  // microseconds under a hypervisor, more than a small product.
  detail::host_road road;
};

}  // namespace qdev
