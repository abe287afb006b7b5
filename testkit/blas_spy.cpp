// OpenBLAS entries interposed for the tests that see what the products find.
#include "testkit/blas_spy.h"

#include <dlfcn.h>

#include <mutex>

extern "C" int openblas_get_num_threads(void);

namespace zrk_test {
namespace {

std::mutex g_mu;
BlasCalls g_calls;
bool g_record_sets = false;

void record_product() {
  const int t = openblas_get_num_threads();
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.seen.push_back(t);
  g_calls.callers.insert(std::this_thread::get_id());
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void blas_spy_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls = BlasCalls();
}

BlasCalls blas_spy_calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

void blas_spy_record_sets(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_record_sets = on;
}

}  // namespace zrk_test

// Enumerations travel as int.
extern "C" void cblas_sgemm(int order, int ta, int tb, int m, int n, int k, float alpha,
                            const float* A, int lda, const float* B, int ldb, float beta, float* C,
                            int ldc) {
  using fn = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int,
                      float, float*, int);
  static const fn real = zrk_test::next<fn>("cblas_sgemm");
  zrk_test::record_product();
  real(order, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

extern "C" void cblas_sgemv(int order, int trans, int m, int n, float alpha, const float* A,
                            int lda, const float* x, int incx, float beta, float* y, int incy) {
  using fn = void (*)(int, int, int, int, float, const float*, int, const float*, int, float,
                      float*, int);
  static const fn real = zrk_test::next<fn>("cblas_sgemv");
  zrk_test::record_product();
  real(order, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
}

extern "C" void openblas_set_num_threads(int n) {
  using fn = void (*)(int);
  static const fn real = zrk_test::next<fn>("openblas_set_num_threads");
  {
    std::lock_guard<std::mutex> lock(zrk_test::g_mu);
    if (zrk_test::g_record_sets) zrk_test::g_calls.sets.push_back(n);
  }
  real(n);
}
