// The host back end's float products on every processor road against
// OpenBLAS on odd shapes (tails of row groups, column panels and tiles, K
// blocks), and the same bits for any number of workers.
#include <cblas.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "libcuda/qdev.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/cpu_override.h"
#include "testkit/pool.h"

namespace {

using qdev::CUBLAS_OP_N;
using qdev::CUBLAS_OP_T;

struct handle {
  handle() { EXPECT_EQ(qdev::cublasCreate(&h), qdev::CUBLAS_STATUS_SUCCESS); }
  ~handle() { qdev::cublasDestroy(h); }
  qdev::cublasHandle_t h = nullptr;
};

using zrk_test::worker_counts;
const std::vector<ZRKTHREAD_HANDLE>& pools() { return zrk_test::worker_pools(); }

std::vector<float> uniform(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

CBLAS_TRANSPOSE cb(qdev::cublasOperation_t op) { return op == CUBLAS_OP_N ? CblasNoTrans : CblasTrans; }

struct gemm_case {
  qdev::cublasOperation_t ta, tb;
  int m, n, k;
  int pad;  // added to every leading dimension
  float alpha, beta;
};

// The callers' shapes and their tails: a product row (m = 1), a column
// (n = 1), row tiles of 48 and column tiles of 256 or 64 with remainders, K
// past one block, products on both sides of the split into tiles, alpha and
// beta of every kind.
const gemm_case kGemm[] = {
    {CUBLAS_OP_N, CUBLAS_OP_N, 1, 1, 1, 0, 1.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 7, 13, 5, 0, 1.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 1, 301, 33, 0, 1.0f, 0.0f},
    {CUBLAS_OP_T, CUBLAS_OP_N, 259, 1, 70, 3, 1.0f, 0.0f},
    {CUBLAS_OP_T, CUBLAS_OP_N, 131, 263, 67, 1, 1.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 250, 127, 19, 2, -0.5f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 37, 517, 1031, 0, 1.0f, 0.0f},
    {CUBLAS_OP_T, CUBLAS_OP_T, 61, 45, 29, 5, 1.5f, -1.0f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 129, 257, 9, 0, 2.0f, 0.25f},
    {CUBLAS_OP_T, CUBLAS_OP_N, 301, 389, 97, 1, 1.0f, 0.5f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 1003, 9, 515, 0, 1.0f, 0.0f},
    {CUBLAS_OP_T, CUBLAS_OP_T, 1, 77, 40, 2, 0.5f, 1.5f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 1, 300, 1500, 1, 1.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 45, 1, 300, 1, -1.0f, 0.5f},
    {CUBLAS_OP_T, CUBLAS_OP_T, 1200, 1, 900, 0, 1.0f, 0.0f},
    // A few images through an inner product: B read in place, split by columns.
    {CUBLAS_OP_N, CUBLAS_OP_N, 1000, 8, 1024, 0, 1.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 1003, 7, 1031, 1, -0.5f, 0.25f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 517, 2, 33, 2, 2.0f, 0.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 23, 5, 1, 0, 1.0f, 0.5f},
};

struct gemm_data {
  int lda, ldb, ldc;
  std::vector<float> A, B, C;
  explicit gemm_data(const gemm_case& c) {
    lda = (c.ta == CUBLAS_OP_N ? c.m : c.k) + c.pad;
    ldb = (c.tb == CUBLAS_OP_N ? c.k : c.n) + c.pad;
    ldc = c.m + c.pad;
    A = uniform((size_t)lda * (c.ta == CUBLAS_OP_N ? c.k : c.m), 1);
    B = uniform((size_t)ldb * (c.tb == CUBLAS_OP_N ? c.n : c.k), 2);
    C = uniform((size_t)ldc * c.n, 3);
  }
  std::vector<float> run(qdev::cublasHandle_t h, const gemm_case& c) const {
    std::vector<float> out = C;
    EXPECT_EQ(qdev::cublasSgemm(h, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, A.data(), lda, B.data(), ldb,
                                &c.beta, out.data(), ldc),
              qdev::CUBLAS_STATUS_SUCCESS);
    return out;
  }
};

// The road is read when the handle is made, so each level makes its own.
TEST(BlasRoads, SgemmAgreesWithOpenBlasOnEveryRoadAndWorkerCount) {
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const gemm_case& c : kGemm) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << "x" << c.k << " ta " << c.ta << " tb "
                                    << c.tb);
    const gemm_data d(c);
    std::vector<float> want = d.C;
    cblas_sgemm(CblasColMajor, cb(c.ta), cb(c.tb), c.m, c.n, c.k, c.alpha, d.A.data(), d.lda,
                d.B.data(), d.ldb, c.beta, want.data(), d.ldc);
    for (int l = 0; l < levels; ++l) {
      SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
      zrk_test::ScopedCpuLevel level(all[l]);
      handle h;
      std::vector<float> first;
      for (ZRKTHREAD_HANDLE pool : pools()) {
        SCOPED_TRACE(&pool - pools().data());
        qdev::workers_scope scope(pool);
        const std::vector<float> got = d.run(h.h, c);
        if (first.empty()) {
          first = got;
          // Values below 1 summed over k: an error of k ulps of the terms.
          const float tol = 4e-7f * (float)(c.k + 4) * (std::fabs(c.alpha) + std::fabs(c.beta));
          int bad = 0;
          for (size_t i = 0; i < got.size(); ++i) {
            const bool pad_row = (int)(i % (size_t)d.ldc) >= c.m;
            if (pad_row ? got[i] != d.C[i] : !(std::fabs(got[i] - want[i]) <= tol)) ++bad;
          }
          EXPECT_EQ(bad, 0);
        } else {
          EXPECT_EQ(got, first);
        }
      }
    }
  }
}

TEST(BlasRoads, SgemmBetaZeroIgnoresNaNInTheOutputOnEveryRoad) {
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  const gemm_case c{CUBLAS_OP_N, CUBLAS_OP_T, 131, 263, 67, 0, 0.75f, 0.0f};
  gemm_data d(c);
  for (float& v : d.C) v = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> want(d.C.size());
  cblas_sgemm(CblasColMajor, cb(c.ta), cb(c.tb), c.m, c.n, c.k, c.alpha, d.A.data(), d.lda,
              d.B.data(), d.ldb, 0.0f, want.data(), d.ldc);
  for (int l = 0; l < levels; ++l) {
    SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
    zrk_test::ScopedCpuLevel level(all[l]);
    handle h;
    const std::vector<float> got = d.run(h.h, c);
    int bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (!(std::fabs(got[i] - want[i]) <= 1e-4f)) ++bad;
    EXPECT_EQ(bad, 0);
  }
}

struct gemv_case {
  qdev::cublasOperation_t op;
  int m, n, pad, incx, incy;
  float alpha, beta;
};

// Odd extents around the vector widths and the column blocks of 4096, the
// strides of both signs, and matrices on both sides of the 1 MiB split.
const gemv_case kGemv[] = {
    {CUBLAS_OP_N, 1, 1, 0, 1, 1, 1.0f, 0.0f},
    {CUBLAS_OP_N, 13, 7, 2, 1, 1, 1.0f, 0.0f},
    {CUBLAS_OP_T, 13, 7, 0, 1, 1, 1.0f, 0.0f},
    {CUBLAS_OP_N, 1031, 5, 1, 2, -3, 0.5f, 1.0f},
    {CUBLAS_OP_T, 9, 1030, 0, -2, 1, -1.0f, 0.25f},
    {CUBLAS_OP_N, 707, 421, 3, 1, 1, 1.0f, 0.0f},
    {CUBLAS_OP_T, 421, 707, 1, 1, 2, 2.0f, 0.0f},
    {CUBLAS_OP_N, 2053, 131, 0, -1, 1, 1.0f, -0.5f},
    {CUBLAS_OP_N, 8209, 35, 2, 1, 1, 1.0f, 0.0f},
};

TEST(BlasRoads, SgemvAgreesWithOpenBlasOnEveryRoadAndWorkerCount) {
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const gemv_case& c : kGemv) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " op " << c.op << " inc " << c.incx
                                    << "," << c.incy);
    const int lda = c.m + c.pad;
    const int xl = c.op == CUBLAS_OP_N ? c.n : c.m, yl = c.op == CUBLAS_OP_N ? c.m : c.n;
    const std::vector<float> A = uniform((size_t)lda * c.n, 4);
    const std::vector<float> x = uniform((size_t)xl * std::abs(c.incx), 5);
    const std::vector<float> y0 = uniform((size_t)yl * std::abs(c.incy), 6);
    std::vector<float> want = y0;
    cblas_sgemv(CblasColMajor, cb(c.op), c.m, c.n, c.alpha, A.data(), lda, x.data(), c.incx,
                c.beta, want.data(), c.incy);
    std::vector<float> scalar;
    for (int l = 0; l < levels; ++l) {
      SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
      zrk_test::ScopedCpuLevel level(all[l]);
      handle h;
      std::vector<float> first;
      std::vector<ZRKTHREAD_HANDLE> runs_on = pools();
      runs_on.push_back(zrk_test::roomless_pool(8));  // jobs with no room beside the caller's
      for (size_t p = 0; p < runs_on.size(); ++p) {
        SCOPED_TRACE(p);
        ZRKTHREAD_HANDLE pool = runs_on[p];
        ASSERT_NE(pool, nullptr);
        qdev::workers_scope scope(pool);
        std::vector<float> got = y0;
        ASSERT_EQ(qdev::cublasSgemv(h.h, c.op, c.m, c.n, &c.alpha, A.data(), lda, x.data(), c.incx,
                                    &c.beta, got.data(), c.incy),
                  qdev::CUBLAS_STATUS_SUCCESS);
        if (!first.empty()) {
          EXPECT_EQ(got, first);
          continue;
        }
        first = got;
        const float tol = 4e-7f * (float)(xl + 4) * (std::fabs(c.alpha) + std::fabs(c.beta));
        int bad = 0;
        for (size_t i = 0; i < got.size(); ++i)
          if (!(std::fabs(got[i] - want[i]) <= tol)) ++bad;
        EXPECT_EQ(bad, 0);
      }
      // Down the columns every road adds the same products in the same order.
      if (c.op == CUBLAS_OP_N) {
        if (scalar.empty())
          scalar = first;
        else
          EXPECT_EQ(first, scalar);
      }
    }
  }
}

}  // namespace
