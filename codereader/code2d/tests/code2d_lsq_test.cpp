// Least squares and Gauss-Jordan inversion against cv::solve / cv::invert.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <random>
#include <vector>

#include "codereader/code2d/code2d_lsq.h"

namespace {

// Maps an element type to its solver, inversion, tolerance and trace base, so each typed test is
// written once. There is no general definition, so another type fails to compile.
template <typename T>
struct Solver;
template <>
struct Solver<float> {
  static int32_t solve(const float* a, const float* b, int m, float* x, int n, int32_t* f,
                       const Code2dLsqWork<float>* w, CodeRecgTraceWord* t) {
    return code2d_lsq_solve_f32(a, b, m, x, n, f, w, t);
  }
  // Inverts in place: a is both input and output, s is its row pitch in elements, and p needs room
  // for 2 n entries.
  static void gj(float* a, int s, int n, int32_t* f, int32_t* p) {
    code2d_gauss_jordan_f32(a, s, {n, n}, f, p, nullptr);
  }
  static constexpr double tol = 2e-3;
  // Trace words are this base plus a code; the tests expect + 5 after a solution and + 9 for a
  // singular system.
  static constexpr uint32_t base = 123000;
};
template <>
struct Solver<double> {
  static int32_t solve(const double* a, const double* b, int m, double* x, int n, int32_t* f,
                       const Code2dLsqWork<double>* w, CodeRecgTraceWord* t) {
    return code2d_lsq_solve_f64(a, b, m, x, n, f, w, t);
  }
  static void gj(double* a, int s, int n, int32_t* f, int32_t* p) {
    code2d_gauss_jordan_f64(a, s, {n, n}, f, p, nullptr);
  }
  static constexpr double tol = 1e-8;
  static constexpr uint32_t base = 123500;
};

// Owns the buffers for one m x n problem. The view w points into the vectors, so a copied Work
// would still refer to the buffers of the object it was copied from.
template <typename T>
struct Work {
  std::vector<T> at, ata, atb;
  std::vector<int32_t> piv;
  Code2dLsqWork<T> w;
  Work(int m, int n) : at((size_t)m * n), ata((size_t)n * n), atb(n), piv(2 * n) {
    w = {at.data(), ata.data(), atb.data(), piv.data()};
  }
};

template <typename T>
class Code2dLsq : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
// Runs every typed test below once for float and once for double.
TYPED_TEST_SUITE(Code2dLsq, Types);

TYPED_TEST(Code2dLsq, MatchesOpenCvSvd) {
  using T = TypeParam;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-3, 3);
  // Shapes the 2-D roads use (3, 6, 8 and 10 unknowns) and square systems.
  for (auto mn : {std::pair<int, int>{3, 2}, {13, 10}, {8, 8}, {40, 6}, {4, 3}, {1, 1}, {30, 10}}) {
    const int m = mn.first, n = mn.second;
    cv::Mat A(m, n, CV_64F), b(m, 1, CV_64F), ref;
    for (int i = 0; i < m; ++i) {
      b.at<double>(i) = u(rng);
      for (int j = 0; j < n; ++j) A.at<double>(i, j) = u(rng);
    }
    ASSERT_TRUE(cv::solve(A, b, ref, cv::DECOMP_SVD));
    // The reference is solved in double from the same draws; the float run therefore also carries
    // the rounding of its inputs.
    std::vector<T> a(m * n), bb(m), x(n, 0);
    for (int i = 0; i < m; ++i) {
      bb[i] = (T)b.at<double>(i);
      for (int j = 0; j < n; ++j) a[i * n + j] = (T)A.at<double>(i, j);
    }
    Work<T> w(m, n);
    int32_t flag = -1;
    uint32_t word = 0;
    CodeRecgTraceWord tr{&word};
    ASSERT_EQ(Solver<T>::solve(a.data(), bb.data(), m, x.data(), n, &flag, &w.w, &tr), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(word, Solver<T>::base + 5);
    // The tolerance grows with the largest reference unknown but never drops below the plain
    // value, so solutions near zero are not held to an impossible limit.
    double scale = 1;
    for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(ref.at<double>(j)));
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(x[j], ref.at<double>(j), Solver<T>::tol * scale) << m << "x" << n << " j" << j;
  }
}

TYPED_TEST(Code2dLsq, LineThroughCollinearPoints) {
  using T = TypeParam;
  // Each row is (x, 1), so the unknowns are slope and intercept: 2.5 * 1 + 1 = 3.5 and 2.5 * 2 + 1
  // = 6. The points fit exactly.
  const T a[] = {0, 1, 1, 1, 2, 1}, b[] = {1, 3.5, 6};  // y = 2.5 x + 1
  T x[2] = {0, 0};
  Work<T> w(3, 2);
  int32_t flag = 0;
  ASSERT_EQ(Solver<T>::solve(a, b, 3, x, 2, &flag, &w.w, nullptr), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_NEAR(x[0], 2.5, 1e-5);
  EXPECT_NEAR(x[1], 1.0, 1e-5);
}

TYPED_TEST(Code2dLsq, SingularAndBadArguments) {
  using T = TypeParam;
  Work<T> w(3, 3);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  const T rows_equal[] = {1, 2, 0, 1, 2, 0, 0, 0, 1}, zero[9] = {}, b[] = {1, 2, 3};
  // A singular system is not an argument error: the call still returns 0, reports it through flag
  // = 0, and leaves x at its old 7s. Callers must check the flag before using x.
  for (const T* a : {rows_equal, zero}) {
    T x[3] = {7, 7, 7};
    int32_t flag = 1;
    ASSERT_EQ(Solver<T>::solve(a, b, 3, x, 3, &flag, &w.w, &tr), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(word, Solver<T>::base + 9);
    EXPECT_EQ(x[0], 7);
    EXPECT_EQ(x[2], 7);
  }
  T x[3] = {};
  int32_t flag = 5;
  // A workspace with one null buffer is refused just like a null workspace.
  const Code2dLsqWork<T> no_pivots{w.w.at, w.w.ata, w.w.atb, nullptr};
  struct Case {
    const T* a;
    const T* b;
    int m, n;
    T* x;
    const Code2dLsqWork<T>* w;
    int expect;
  } cases[] = {
      {nullptr, b, 3, 3, x, &w.w, -21}, {rows_equal, nullptr, 3, 3, x, &w.w, -21},
      {rows_equal, b, 3, 3, nullptr, &w.w, -21}, {rows_equal, b, 3, 3, x, nullptr, -21},
      {rows_equal, b, 3, 3, x, &no_pivots, -21}, {rows_equal, b, 2, 3, x, &w.w, -26},
      {rows_equal, b, 0, 0, x, &w.w, -26},      {rows_equal, b, 3, 0, x, &w.w, -26},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Solver<T>::solve(c.a, c.b, c.m, c.x, c.n, &flag, c.w, &tr), c.expect)
        << c.m << "x" << c.n;
    // Refused calls leave the flag alone, so it still holds the 5 set before the loop and says
    // nothing about the outcome.
    EXPECT_EQ(flag, 5);
  }
}

TYPED_TEST(Code2dLsq, GaussJordanInverse) {
  using T = TypeParam;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int n : {1, 2, 3, 5, 8}) {
    const int stride = n + 2;  // pitch above the size
    // The two spare elements per row hold 99, so a write past column n - 1 shows up in the check
    // after each row.
    std::vector<T> a((size_t)stride * n, 99);
    cv::Mat M(n, n, CV_64F);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i * stride + j] = (T)(M.at<double>(i, j) = u(rng));
    // With -4 as the only element, a pivot search must compare magnitudes; the inverse is -0.25.
    if (n == 1) a[0] = (T)(M.at<double>(0, 0) = -4);  // negative largest element
    cv::Mat inv;
    cv::invert(M, inv, cv::DECOMP_SVD);
    std::vector<int32_t> piv(2 * n);
    int32_t flag = 0;
    Solver<T>::gj(a.data(), stride, n, &flag, piv.data());
    ASSERT_EQ(flag, 1);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(a[i * stride + j], inv.at<double>(i, j), 50 * Solver<T>::tol) << n;
      EXPECT_EQ(a[i * stride + n], (T)99);
    }
  }
  // The second row is twice the first, so 1 * 4 - 2 * 2 = 0. These values eliminate without
  // rounding, so the remaining pivot is exactly 0 in both types.
  T sing[4] = {1, 2, 2, 4};
  int32_t piv[4], flag = 1;
  Solver<T>::gj(sing, 2, 2, &flag, piv);
  EXPECT_EQ(flag, 0);
}

}  // namespace
