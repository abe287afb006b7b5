// The host back end's float products never run more threads than the
// calling instance's workers: each OpenBLAS call they make finds OpenBLAS at
// one thread of its own, whatever the process set before, and the products
// are cut the same way for any worker count. The OpenBLAS entries are
// interposed (testkit/blas_spy.h) to see what each call finds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "libcuda/qdev.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/blas_spy.h"
#include "testkit/cpu_skip.h"

extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int);
}

namespace {

struct pool {
  explicit pool(int32_t threads) {
    int32_t size = 0, align = 0;
    EXPECT_EQ(ZRKTHREAD_GetMemSize(threads, &size, &align), 0);
    mem = std::aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
    EXPECT_EQ(ZRKTHREAD_Create(threads, mem, size, align, &h), 0);
  }
  ~pool() {
    ZRKTHREAD_Destroy(h);
    std::free(mem);
  }
  void* mem = nullptr;
  ZRKTHREAD_HANDLE h = nullptr;
};

struct product {
  int m = 300, n = 700, k = 40;  // several tiles of C each way
  std::vector<float> a, b;
  product() : a((size_t)m * k), b((size_t)k * n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : a) v = u(rng);
    for (float& v : b) v = u(rng);
  }
  std::vector<float> gemm(qdev::cublasHandle_t h) const {
    std::vector<float> c((size_t)m * n, 0.0f);
    const float one = 1.0f, zero = 0.0f;
    EXPECT_EQ(qdev::cublasSgemm(h, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N, m, n, k, &one, a.data(), m,
                                b.data(), k, &zero, c.data(), m),
              qdev::CUBLAS_STATUS_SUCCESS);
    return c;
  }
};

TEST(BlasThreads, ProductsRunOneOpenBlasThreadPerWorkerAndGiveTheSettingBack) {
  qdev::cublasHandle_t h = nullptr;
  ASSERT_EQ(qdev::cublasCreate(&h), qdev::CUBLAS_STATUS_SUCCESS);
  const product p;
  openblas_set_num_threads(4);  // what another user of OpenBLAS left
  std::vector<float> first;
  for (int32_t workers : {1, 3}) {
    SCOPED_TRACE(workers);
    pool w(workers);
    qdev::workers_scope scope(w.h);
    zrk_test::blas_spy_reset();
    std::vector<float> c;
    {
      // OpenBLAS serves the products only below AVX2 and FMA (the road is
      // read when the handle is made).
      zrk_test::ScopedCpuLevel below(zrk_test::CpuLevel::Avx);
      qdev::cublasHandle_t below_h = nullptr;
      ASSERT_EQ(qdev::cublasCreate(&below_h), qdev::CUBLAS_STATUS_SUCCESS);
      c = p.gemm(below_h);
      qdev::cublasDestroy(below_h);
    }
    {
      const zrk_test::BlasCalls calls = zrk_test::blas_spy_calls();
      EXPECT_GT(calls.seen.size(), 1u);
      for (int t : calls.seen) EXPECT_EQ(t, 1);
      EXPECT_LE(calls.callers.size(), (size_t)workers + 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 4);
    if (first.empty()) first = c;
    EXPECT_EQ(c, first);  // the same cut whatever the workers

    zrk_test::blas_spy_reset();
    std::vector<float> y((size_t)p.m, 0.0f);
    const float one = 1.0f, zero = 0.0f;
    EXPECT_EQ(qdev::cublasSgemv(h, qdev::CUBLAS_OP_N, p.m, p.k, &one, p.a.data(), p.m, p.b.data(),
                                1, &zero, y.data(), 1),
              qdev::CUBLAS_STATUS_SUCCESS);
    EXPECT_TRUE(zrk_test::blas_spy_calls().seen.empty());  // the matrix-vector product is our own
  }
  qdev::cublasDestroy(h);
}

TEST(BlasThreads, BlockedRoadCallsNoOpenBlasAndCutsTheSameForAnyWorkers) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Avx2Fma);
  qdev::cublasHandle_t h = nullptr;
  ASSERT_EQ(qdev::cublasCreate(&h), qdev::CUBLAS_STATUS_SUCCESS);
  const product p;
  std::vector<float> first;
  for (int32_t workers : {1, 3, 4}) {
    SCOPED_TRACE(workers);
    pool w(workers);
    qdev::workers_scope scope(w.h);
    zrk_test::blas_spy_reset();
    const std::vector<float> c = p.gemm(h);
    EXPECT_TRUE(zrk_test::blas_spy_calls().seen.empty());
    if (first.empty()) first = c;
    EXPECT_EQ(c, first);
  }
  qdev::cublasDestroy(h);
}

}  // namespace
