// Line fits, the in-place inversion, the matrix product, the least-squares
// solve and the homography fit, against double-precision references and
// OpenCV, with every work block in a guard buffer of exactly its queried size.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_worksize.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

// The value is exact in float, so a plain equality test tells a cell nobody wrote from one that
// was written, even with a result close to it.
const float kSentinel = -12345.0f;

// ---- line fits ----------------------------------------------------------------------

// The same regression in double precision: y on x unless the points spread
// more along y.
ZRKSYMBOLVERIFY_LINE ref_line(const std::vector<double>& xs, const std::vector<double>& ys) {
  // The regression uses plain running sums over all points, with no four-point steps, so it can
  // check the tails of the fits. The result is a unit normal (a, b) and an offset c with a * x + b
  // * y + c = 0 on the line.
  const double n = (double)xs.size();
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    syy += ys[i] * ys[i];
    sxy += xs[i] * ys[i];
  }
  // These are the centred sums multiplied by n, which avoids a division. The common factor drops
  // out when a and b are divided by r.
  const double cxy = n * sxy - sx * sy, vxx = n * sxx - sx * sx, vyy = n * syy - sy * sy;
  double a, b;
  // Adding |cxy| to both sides makes this a comparison of the two candidate normals by size, and
  // the larger one is kept. For the points on y = 5, vyy and cxy are 0, so the else branch gives
  // (0, -vxx), which becomes (0, -1). Equal spreads also take the else branch.
  if (fabs(vyy) + fabs(cxy) > fabs(cxy) + fabs(vxx)) {
    a = vyy;
    b = -cxy;
  } else {
    a = cxy;
    b = -vxx;
  }
  // At least two points must differ. If all coincide, a and b are both 0 and the division by r
  // gives NaN.
  const double r = sqrt(a * a + b * b);
  a /= r;
  b /= r;
  // This c puts the line through the mean point. For y = 5 with normal (0, -1) it is -(0 - sy) / n
  // = 5.
  return ZRKSYMBOLVERIFY_LINE{(float)a, (float)b, (float)(-(sx * a + sy * b) / n)};
}

// The sign of the normal in expect matters, because the test compares a, b and c directly. (0, 1,
// -5) is the same line as (0, -1, 5) but would fail.
struct LineCase {
  const char* name;
  std::vector<ZRK_POINT> points;
  ZRKSYMBOLVERIFY_LINE expect;
};

TEST(SymverifyLineFit, AxisAndDiagonalLines) {
  const float h = 0.70710678f;
  const std::vector<LineCase> cases = {
      {"y = 5", {{0, 5}, {3, 5}, {7, 5}, {10, 5}, {11, 5}}, {0, -1, 5}},
      {"x = 3", {{3, -4}, {3, 0}, {3, 2}, {3, 9}, {3, 10}, {3, 11}}, {1, 0, -3}},
      {"y = x (tie takes y on x)", {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {9, 9}}, {h, -h, 0}},
  };
  // The cases hold 5, 6 and 5 points, none a multiple of four, so each one also runs the leftover
  // points of a four-point step. The integer and float fits must both meet the same expected line.
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZRK_POINT_F> fp;
    for (const ZRK_POINT& p : c.points) fp.push_back(ZRK_POINT_F{(float)p.x, (float)p.y});
    ZRKSYMBOLVERIFY_LINE li, lf;
    symverify_line_fit_int(c.points.data(), (int32_t)c.points.size(), &li);
    symverify_line_fit(fp.data(), (int32_t)fp.size(), &lf);
    for (const ZRKSYMBOLVERIFY_LINE& l : {li, lf}) {
      EXPECT_NEAR(l.a, c.expect.a, 1e-6f);
      EXPECT_NEAR(l.b, c.expect.b, 1e-6f);
      // c gets a wider tolerance than a and b because it is a product of the normal and the
      // coordinates, so it magnifies their error.
      EXPECT_NEAR(l.c, c.expect.c, 1e-5f);
    }
  }
}

// Noisy steep and flat lines of every length from 2 (the tails of the
// four-point steps included) against the double reference.
TEST(SymverifyLineFit, MatchesDoubleReference) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(0, M_PI), off(-300, 300), noise(-2, 2);
  for (int trial = 0; trial < 400; ++trial) {
    // Lengths run from 2 to 38, and 400 trials give each of them at least ten turns.
    const int n = 2 + trial % 37;
    const double t = angle(rng), cx = 500 + off(rng), cy = 400 + off(rng);
    std::vector<ZRK_POINT> pi(n);
    std::vector<ZRK_POINT_F> pf(n);
    std::vector<double> xi(n), yi(n), xf(n), yf(n);
    for (int i = 0; i < n; ++i) {
      // Neighbouring points are 9 apart along the line with up to 2 of noise each, so they stay at
      // least 5 apart in s before the noise on x and y is added.
      const double s = (i - n / 2) * 9.0 + noise(rng);
      const double x = cx + s * cos(t) + noise(rng), y = cy + s * sin(t) + noise(rng);
      // The references read back the rounded integers and the narrowed floats, not x and y.
      // Otherwise the rounding of the input would count as an error of the fit.
      pi[i] = ZRK_POINT{(int32_t)lround(x), (int32_t)lround(y)};
      xi[i] = pi[i].x;
      yi[i] = pi[i].y;
      pf[i] = ZRK_POINT_F{(float)x, (float)y};
      xf[i] = pf[i].x;
      yf[i] = pf[i].y;
    }
    // Distinct points only: the fits promise nothing for coincident ones.
    if (n == 2 && pi[0].x == pi[1].x && pi[0].y == pi[1].y) continue;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n);
    ZRKSYMBOLVERIFY_LINE li, lf;
    symverify_line_fit_int(pi.data(), n, &li);
    symverify_line_fit(pf.data(), n, &lf);
    const ZRKSYMBOLVERIFY_LINE ri = ref_line(xi, yi), rf = ref_line(xf, yf);
    // The normal must have unit length by itself, apart from its match with the reference.
    EXPECT_NEAR(li.a * li.a + li.b * li.b, 1.0f, 1e-5f);
    EXPECT_NEAR(li.a, ri.a, 1e-5f);
    EXPECT_NEAR(li.b, ri.b, 1e-5f);
    // An error of 1e-5 in a and b, times a centre of up to about (800, 700), already moves c by
    // 1.5e-2.
    EXPECT_NEAR(li.c, ri.c, 2e-2f);
    // The float sums lose more digits on sums of squares near 10^6.
    EXPECT_NEAR(lf.a, rf.a, 2e-3f);
    EXPECT_NEAR(lf.b, rf.b, 2e-3f);
    EXPECT_NEAR(lf.c, rf.c, 2.0f);
  }
}

// ---- inversion --------------------------------------------------------------------

struct Matrix {
  // A square matrix stored by rows, with stride counted in floats. Every cell starts as kSentinel,
  // so a test fills the n by n part through at() and leaves the padding as a tripwire.
  int n, stride;
  std::vector<float> v;
  Matrix(int n_, int pad) : n(n_), stride(n_ + pad), v((size_t)n_ * (n_ + pad), kSentinel) {}
  float& at(int r, int c) { return v[(size_t)r * stride + c]; }
  ZRK_SIZE size() const { return ZRK_SIZE{n, n}; }
};

// The compare is exact, since padding must not be rewritten even with a nearby value. With a pad
// of 0 the inner loop has nothing to check.
void expect_padding_untouched(const Matrix& m) {
  for (int r = 0; r < m.n; ++r)
    for (int c = m.n; c < m.stride; ++c) EXPECT_EQ(m.v[(size_t)r * m.stride + c], kSentinel);
}

TEST(SymverifyInvert, WorkSize) {
  uint64_t s = 0;
  symverify_invert_work_size(ZRK_SIZE{4, 4}, &s);
  EXPECT_EQ(s, 128u);
  symverify_invert_work_size(ZRK_SIZE{17, 17}, &s);
  EXPECT_EQ(s, 256u);
}

// Random well-conditioned matrices of sizes 1 to 8 inside a wider row stride.
TEST(SymverifyInvert, MatchesDoubleInverse) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n = 1; n <= 8; ++n) {
    for (int trial = 0; trial < 25; ++trial) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
      // The stride is n + 3, so code that steps by n instead reads the wrong cells and may write
      // into the padding checked below.
      Matrix m(n, 3);
      cv::Mat ref(n, n, CV_64F);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          // A strictly dominant diagonal of either sign keeps the condition
          // number small.
          const float d = r == c ? (u(rng) < 0 ? -1.0f : 1.0f) * (float)(n + 1) : 0.0f;
          // The diagonal has magnitude n + 0.5 or more, while the other n - 1 entries of a row add
          // up to at most n - 1. For n = 8 that is 8.5 against 7.
          m.at(r, c) = r == c ? d + u(rng) * 0.5f : u(rng);
          // The reference copies the stored float, so both inversions start from identical
          // numbers. It must be filled before the call, which overwrites m with its inverse.
          ref.at<double>(r, c) = m.at(r, c);
        }
      cv::Mat inv;
      // OpenCV returns 0 here for a singular matrix, so this confirms that the reference itself is
      // usable.
      ASSERT_GT(cv::invert(ref, inv, cv::DECOMP_LU), 0);
      uint64_t bytes = 0;
      symverify_invert_work_size(m.size(), &bytes);
      GuardBuffer piv(bytes, 8);
      ASSERT_EQ(symverify_invert_matrix(m.v.data(), m.stride, m.size(),
                                        piv.as<ZRKSYMBOLVERIFY_PIVOT>()),
                1u);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) EXPECT_NEAR(m.at(r, c), inv.at<double>(r, c), 1e-6);
      expect_padding_untouched(m);
    }
  }
}

TEST(SymverifyInvert, PivotRecords) {
  ZRKSYMBOLVERIFY_PIVOT piv[4];
  {
    // The first of the equal magnitudes in row-major order: row 0, column 1.
    Matrix m(2, 1);
    m.at(0, 0) = 0;
    m.at(0, 1) = 1;
    m.at(1, 0) = 1;
    m.at(1, 1) = 0;
    ASSERT_EQ(symverify_invert_matrix(m.v.data(), m.stride, m.size(), piv), 1u);
    // The matrix is its own inverse, which allows exact compares below. Swapping its columns for
    // the pivot turns it into the identity, so a result that did not undo the swap would show ones
    // on the diagonal.
    EXPECT_EQ(piv[0].column, 1u);
    EXPECT_EQ(piv[0].row, 0u);
    EXPECT_EQ(m.at(0, 0), 0);
    EXPECT_EQ(m.at(0, 1), 1);
    EXPECT_EQ(m.at(1, 0), 1);
    EXPECT_EQ(m.at(1, 1), 0);
  }
  {
    Matrix m(4, 2);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.at(r, c) = r == c ? 1.0f : 0.0f;
    // The copy includes the padding, so one vector compare checks both the result and the cells
    // outside the matrix.
    const std::vector<float> before = m.v;
    ASSERT_EQ(symverify_invert_matrix(m.v.data(), m.stride, m.size(), piv), 1u);
    EXPECT_EQ(m.v, before);
    // All candidates left at step k tie at magnitude 1, and the first in row-major order is the
    // diagonal cell (k, k). No swap is needed at any step.
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(piv[k].column, k);
      EXPECT_EQ(piv[k].row, k);
    }
  }
}

TEST(SymverifyInvert, SingularGivesZero) {
  // Independent rows but a zero one: the last step finds nothing above 0.
  Matrix m(3, 0);
  const float rows[3][3] = {{2, 1, 0}, {0, 0, 0}, {1, 3, 4}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.at(r, c) = rows[r][c];
  ZRKSYMBOLVERIFY_PIVOT piv[3];
  // The marker in the last record shows how far the elimination got. The pivots are 4 and then 2,
  // and the zero row stays zero through both steps, so step 2 is the one that fails.
  piv[2].column = piv[2].row = 77;
  EXPECT_EQ(symverify_invert_matrix(m.v.data(), m.stride, m.size(), piv), 0u);
  EXPECT_NE(piv[1].column, 77u);
  EXPECT_EQ(piv[2].column, 77u);  // failed in step 2, before its record

  // With no nonzero entry at all, the search already fails in the first step.
  Matrix z(2, 0);
  for (float& v : z.v) v = 0;
  EXPECT_EQ(symverify_invert_matrix(z.v.data(), z.stride, z.size(), piv), 0u);

  // Not square: no inverse, nothing touched.
  Matrix w(3, 0);
  // All of w still holds kSentinel, so the refusal has to come from the shape and before any
  // write.
  const std::vector<float> before = w.v;
  EXPECT_EQ(symverify_invert_matrix(w.v.data(), 3, ZRK_SIZE{2, 3}, piv), 0u);
  EXPECT_EQ(w.v, before);
}

TEST(SymverifyInvert, SwapsStayInsideTheMatrix) {
  Matrix m(3, 2);
  // Each value spells its original place as ten times the row plus the column. After both swaps
  // the 21 at (0, 0) therefore reads as row 2, column 1.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.at(r, c) = (float)(10 * r + c);
  symverify_swap_rows(m.v.data(), m.stride, m.size(), 0, 2);
  EXPECT_EQ(m.at(0, 0), 20);
  EXPECT_EQ(m.at(0, 2), 22);
  EXPECT_EQ(m.at(2, 1), 1);
  // The two indices are passed in descending order here and ascending in the row swap, so neither
  // order may matter.
  symverify_swap_columns(m.v.data(), m.stride, m.size(), 1, 0);
  EXPECT_EQ(m.at(0, 0), 21);
  EXPECT_EQ(m.at(0, 1), 20);
  EXPECT_EQ(m.at(1, 0), 11);
  EXPECT_EQ(m.at(2, 1), 0);
  expect_padding_untouched(m);
}

// ---- matrix product -------------------------------------------------------------------

TEST(SymverifyMatMul, MatchesPlainProduct) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-4, 4);
  const int rows = 5, t = 7, cols = 3;
  // The strides are 9, 4 and 7 for widths of 7, 3 and 3. A mixed-up or ignored stride picks other
  // cells and changes the product.
  const int as = t + 2, bs = cols + 1, cs = cols + 4;
  std::vector<float> A((size_t)rows * as), B((size_t)t * bs), C((size_t)rows * cs, kSentinel);
  // The padding of A and B gets random values too, so a read past the row width would alter a sum.
  for (float& v : A) v = u(rng);
  for (float& v : B) v = u(rng);
  // The size argument describes the product and takes columns before rows, while t is the inner
  // length shared by both inputs.
  symverify_mat_mul(A.data(), as, t, B.data(), bs, C.data(), cs, ZRK_SIZE{cols, rows});
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Float addition is not associative, so adding the terms in another order could change the
      // last bits and fail the exact compare.
      float s = 0;  // float, from 0, in increasing j: the result is exact
      for (int j = 0; j < t; ++j) s += A[(size_t)r * as + j] * B[(size_t)j * bs + c];
      EXPECT_EQ(C[(size_t)r * cs + c], s);
    }
    for (int c = cols; c < cs; ++c) EXPECT_EQ(C[(size_t)r * cs + c], kSentinel);
  }
}

// ---- least squares ------------------------------------------------------------------

GuardBuffer lsq_work(int m, int k) {
  // The size depends on both m and k, so a block belongs to one pair of them and is queried again
  // for each new shape.
  uint64_t bytes = 0;
  symverify_lsq_mem_size(m, k, &bytes);
  return GuardBuffer(bytes, 128);
}

TEST(SymverifyLsq, MatchesDoubleReference) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int k = 1; k <= 8; ++k) {
    // The shapes go from square, where the solution meets every equation, to more than three times
    // as many rows as unknowns, where only the residual is minimised.
    for (int m : {k, k + 1, 2 * k, 3 * k + 2}) {
      SCOPED_TRACE(::testing::Message() << "m " << m << " k " << k);
      std::vector<float> A((size_t)m * k), b(m), x(k, kSentinel);
      cv::Mat Ad(m, k, CV_64F), bd(m, 1, CV_64F), xd;
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < k; ++j) {
          // The added 2 lifts one entry per row into the range 1 to 3, in column i % k, while the
          // rest stay within -1 to 1. This pulls the columns apart and keeps the system well away
          // from rank loss in practice.
          A[(size_t)i * k + j] = u(rng) + (i % k == j ? 2.0f : 0.0f);
          Ad.at<double>(i, j) = A[(size_t)i * k + j];
        }
        b[i] = u(rng) * 10;
        bd.at<double>(i) = b[i];
      }
      // SVD also accepts more rows than columns and then gives the least-squares solution, so one
      // reference serves all four shapes.
      ASSERT_TRUE(cv::solve(Ad, bd, xd, cv::DECOMP_SVD));
      GuardBuffer work = lsq_work(m, k);
      ASSERT_EQ(symverify_lsq_solve_checked(A.data(), b.data(), m, x.data(), k, work.data()),
                (uint32_t)ZRK_OK);
      // The tolerance is absolute for small unknowns and relative for large ones: a value of 9 is
      // allowed 1e-3.
      for (int j = 0; j < k; ++j) EXPECT_NEAR(x[j], xd.at<double>(j), 1e-4 * (1 + fabs(xd.at<double>(j))));
      std::vector<float> x2(k);
      // The plain entry reports success as 1, not as a status. It runs on the same work block
      // without clearing it and must return the identical floats.
      EXPECT_EQ(symverify_lsq_solve(A.data(), b.data(), m, x2.data(), k, work.data()), 1);
      EXPECT_EQ(x2, x);
    }
  }
}

TEST(SymverifyLsq, CheckedStatuses) {
  std::vector<float> A(24, 1.0f), b(6, 1.0f), x(4, kSentinel);
  // Three independent columns and a zero one: exactly singular.
  std::vector<float> Az(24, 0.0f);
  // Column 3 is never written and stays zero. The other entries are small integers, for example 1,
  // 5, 2 for i = 3, so products and sums of them are exact in float and no rounding can hide the
  // singularity.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 3; ++j) Az[(size_t)i * 4 + j] = (float)((i + 1) * (j + 2) % 7) + (i == j);
  GuardBuffer work = lsq_work(6, 4);
  struct Case {
    const char* name;
    const float* A;
    const float* b;
    float* x;
    void* work;
    int m, k;
    uint32_t status;
  } cases[] = {
      {"null A", nullptr, b.data(), x.data(), work.data(), 6, 4, ZRK_ERR_NULL},
      {"null b", A.data(), nullptr, x.data(), work.data(), 6, 4, ZRK_ERR_NULL},
      {"null x", A.data(), b.data(), nullptr, work.data(), 6, 4, ZRK_ERR_NULL},
      {"null work", A.data(), b.data(), x.data(), nullptr, 6, 4, ZRK_ERR_NULL},
      {"k > m", A.data(), b.data(), x.data(), work.data(), 3, 4, ZRK_ERR_PARAM},
      {"m < 1", A.data(), b.data(), x.data(), work.data(), 0, 4, ZRK_ERR_PARAM},
      {"k < 1", A.data(), b.data(), x.data(), work.data(), 6, 0, ZRK_ERR_PARAM},
      {"singular", Az.data(), b.data(), x.data(), work.data(), 6, 4, ZRK_ERR_GENERIC},
  };
  // x is not refilled between cases, so it must survive the refused arguments and also the
  // singular system, which fails only once solving has begun.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(symverify_lsq_solve_checked(c.A, c.b, c.m, c.x, c.k, c.work), c.status);
    for (float v : x) EXPECT_EQ(v, kSentinel);
  }
  // The plain entry folds every failure into 0, so its caller cannot tell a singular system from a
  // bad shape.
  EXPECT_EQ(symverify_lsq_solve(Az.data(), b.data(), 6, x.data(), 4, work.data()), 0);
  // An underdetermined system is refused rather than overrunning the pivots.
  EXPECT_EQ(symverify_lsq_solve(A.data(), b.data(), 3, x.data(), 4, work.data()), 0);
}

// ---- homography --------------------------------------------------------------------

void project(const float h[9], double x, double y, double* u, double* v) {
  // h is stored by rows. Dividing by w cancels any common factor of h, so two matrices that differ
  // only in scale map points alike. The point must not lie where w is 0.
  const double w = h[6] * x + h[7] * y + h[8];
  *u = (h[0] * x + h[1] * y + h[2]) / w;
  *v = (h[3] * x + h[4] * y + h[5]) / w;
}

GuardBuffer fit_work(int n) {
  uint64_t bytes = 0;
  symverify_fit_mem_size(n, &bytes);
  return GuardBuffer(bytes, 128);
}

// Random convex quadrilaterals, both from the grid square (as the stages use
// it) and between two arbitrary quadrilaterals.
TEST(SymverifyHomography, MatchesPerspectiveTransform) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> jit(-40, 40), side(20, 300), shift(0, 400);
  GuardBuffer work = fit_work(4);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const float L = side(rng);
    ZRK_POINT_F src[4] = {{0, 0}, {L, 0}, {L, L}, {0, L}};
    if (trial % 2 == 1)
      for (ZRK_POINT_F& p : src) {
        // A corner moves by at most 40 * L / 200, a fifth of the side. That keeps the shape
        // convex: for side 1, a corner pushed in to (0.8, 0.8) still lies beyond the line x + y =
        // 1.4 through its neighbours pushed towards it.
        p.x += jit(rng) * L / 200;
        p.y += jit(rng) * L / 200;
      }
    const float ox = shift(rng), oy = shift(rng), S = side(rng);
    // The corners follow the same order as src, because pair i is src[i] with dst[i].
    const float base[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    ZRK_POINT_F dst[4];
    for (int i = 0; i < 4; ++i)
      dst[i] = ZRK_POINT_F{ox + base[i][0] * S + jit(rng) * S / 200,
                           oy + base[i][1] * S + jit(rng) * S / 200};
    cv::Point2f cs[4], cd[4];
    for (int i = 0; i < 4; ++i) {
      cs[i] = cv::Point2f(src[i].x, src[i].y);
      cd[i] = cv::Point2f(dst[i].x, dst[i].y);
    }
    const cv::Mat ref = cv::getPerspectiveTransform(cs, cd);
    float h[9];
    ASSERT_EQ(symverify_fit_homography(src, dst, 4, h, work.data()), 1);
    EXPECT_NEAR(h[8], 1.0f, 1e-6f);  // h8 times 1 / h8
    float hr[9];
    // The reference is scaled so that its last entry is 1, like the fitted matrix.
    for (int i = 0; i < 9; ++i) hr[i] = (float)(ref.at<double>(i / 3, i % 3) / ref.at<double>(2, 2));
    // Mapped points over the source square agree to a hundredth of a pixel.
    for (int gy = 0; gy <= 4; ++gy)
      for (int gx = 0; gx <= 4; ++gx) {
        const double x = L * gx / 4.0, y = L * gy / 4.0;
        double u, v, ur, vr;
        project(h, x, y, &u, &v);
        project(hr, x, y, &ur, &vr);
        EXPECT_NEAR(u, ur, 1e-2);
        EXPECT_NEAR(v, vr, 1e-2);
      }
  }
}

// More pairs than unknowns, all on one exact homography: the least-squares
// path recovers it.
TEST(SymverifyHomography, OverdeterminedExactPairs) {
  // Over the points below, w stays between about 0.99 and 1.02, so the projection never divides by
  // something near 0.
  const float h0[9] = {1.1f, 0.05f, 30, -0.04f, 0.95f, 12, 2e-4f, -1e-4f, 1};
  // Each pair gives two equations, so these counts give 10, 16 and 26 equations for eight
  // unknowns.
  for (int n : {5, 8, 13}) {
    SCOPED_TRACE(n);
    std::vector<ZRK_POINT_F> src(n), dst(n);
    for (int i = 0; i < n; ++i) {
      // Since 101 is prime, the x values are all different. The remainders scatter the points,
      // which start (0, 0), (37, 60), (74, 17), so they do not fall on one line.
      src[i] = ZRK_POINT_F{(float)(37 * i % 101), (float)(53 * i % 89 + (i & 1) * 7)};
      double u, v;
      project(h0, src[i].x, src[i].y, &u, &v);
      dst[i] = ZRK_POINT_F{(float)u, (float)v};
    }
    GuardBuffer work = fit_work(n);
    float h[9];
    ASSERT_EQ(symverify_fit_homography(src.data(), dst.data(), n, h, work.data()), 1);
    for (int i = 0; i < n; ++i) {
      double u, v;
      project(h, src[i].x, src[i].y, &u, &v);
      EXPECT_NEAR(u, dst[i].x, 1e-2);
      EXPECT_NEAR(v, dst[i].y, 1e-2);
    }
  }
}

TEST(SymverifyHomography, IdentityAndShift) {
  const float L = 234;
  const ZRK_POINT_F sq[4] = {{0, 0}, {L, 0}, {L, L}, {0, L}};
  GuardBuffer work = fit_work(4);
  float h[9];
  ASSERT_EQ(symverify_fit_homography(sq, sq, 4, h, work.data()), 1);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Entries 2 and 5 are the shifts in pixels and get the wider tolerance. The others multiply
  // coordinates or are the final 1.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], id[i], i % 3 == 2 && i < 6 ? 1e-3 : 1e-5) << i;

  // Both shifts and the moved corners are exact in float, so the pairs describe a pure translation
  // with no rounding.
  const float tx = 17.25f, ty = -41.5f;
  ZRK_POINT_F moved[4];
  for (int i = 0; i < 4; ++i) moved[i] = ZRK_POINT_F{sq[i].x + tx, sq[i].y + ty};
  ASSERT_EQ(symverify_fit_homography(sq, moved, 4, h, work.data()), 1);
  const float sh[9] = {1, 0, tx, 0, 1, ty, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], sh[i], i % 3 == 2 && i < 6 ? 1e-3 : 1e-5) << i;
}

TEST(SymverifyHomography, FailuresLeaveHUntouched) {
  const ZRK_POINT_F src[4] = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
  float h[9];
  // One h serves all three failures and is checked once at the end, so a write by any of them
  // shows up.
  for (float& v : h) v = kSentinel;
  {
    // Three pairs give only six equations for eight unknowns. The block is sized for three, so the
    // refusal must come from the count.
    GuardBuffer work = fit_work(3);
    EXPECT_EQ(symverify_fit_homography(src, src, 3, h, work.data()), 0);
  }
  {
    // d = 0 for the destination, and A loses rank.
    const ZRK_POINT_F same[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    GuardBuffer work = fit_work(4);
    EXPECT_EQ(symverify_fit_homography(src, same, 4, h, work.data()), 0);
  }
  EXPECT_EQ(symverify_fit_homography(src, src, 4, h, nullptr), 0);
  for (float v : h) EXPECT_EQ(v, kSentinel);
}

}  // namespace
