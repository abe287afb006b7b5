/*
 * Checks the GF(256) tables, arithmetic and root solvers for both code polynomials against a
 * bitwise multiplier that uses no tables. Tables, products and quadratics are covered
 * exhaustively; cubics and quartics are sampled from a fixed seed and compared with a search over
 * all 256 elements. The solver tests build on the earlier ones, so a table failure is the first
 * one to look at.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "codereader/rs/gf256.h"
#include "codereader/rs/tests/rs_test_ref.h"

namespace {

// f points into this object's own arrays, so it must not outlive or be copied away from them. The
// constructor uses EXPECT because gtest's fatal ASSERT cannot be used in a constructor.
struct Field {
  uint8_t log[256];
  uint8_t exp[511];
  gf256_field f{log, exp, 0};
  explicit Field(int poly_low) { EXPECT_EQ(gf256_build_tables(&f, poly_low), 0); }
};

// Distinct roots of a monic polynomial given lowest coefficient first, by trying every element.
std::set<uint8_t> brute_roots(const std::vector<uint8_t>& low_first, int poly_low) {
  std::set<uint8_t> r;
  for (int x = 0; x < 256; ++x) {
    uint8_t s = 0;
    // Horner's rule from the top coefficient. The decrement inside the condition lets the unsigned
    // index reach 0 without wrapping first.
    for (size_t i = low_first.size(); i-- > 0;)
      s = rs_ref::mul(s, static_cast<uint8_t>(x), poly_low) ^ low_first[i];
    if (s == 0) r.insert(static_cast<uint8_t>(x));
  }
  return r;
}

// Building a set would hide duplicates, so its size is compared with the solver's count.
std::set<uint8_t> as_set(const uint8_t* roots, int n) {
  std::set<uint8_t> s(roots, roots + n);
  EXPECT_EQ(static_cast<int>(s.size()), n) << "a root came back twice";
  return s;
}

// Monic polynomial prod (x + r), lowest coefficient first.
std::vector<uint8_t> from_roots(const std::vector<uint8_t>& roots, int poly_low) {
  // Subtraction is XOR in this field, so (x + r) has the root r. Roots 2 and 3 go from {1} to {2,
  // 1} to {6, 1, 1}.
  std::vector<uint8_t> p{1};
  for (uint8_t r : roots) {
    std::vector<uint8_t> q(p.size() + 1, 0);
    for (size_t k = 0; k < p.size(); ++k) {
      q[k + 1] ^= p[k];
      q[k] ^= rs_ref::mul(p[k], r, poly_low);
    }
    p = q;
  }
  return p;
}

const int kPolys[] = {kGf256PolyDataMatrix, kGf256PolyQr};

}  // namespace

TEST(Gf256Tables, EqualIndependentPowersAndLogs) {
  for (int poly : kPolys) {
    Field fl(poly);
    uint8_t v = 1;
    for (int i = 0; i < 511; ++i) {
      ASSERT_EQ(fl.exp[i], v) << "poly " << poly << " i " << i;
      v = rs_ref::mul(v, 2, poly);
      // Restarts the reference at index 255 and again at 510, so the table must repeat with period
      // 255.
      if (i % 255 == 254) v = 1;
    }
    // Zero has no logarithm, and its entry equals that of 1, so the log table alone cannot tell
    // them apart.
    EXPECT_EQ(fl.log[0], 0);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(fl.log[fl.exp[i]], i);
    // Every nonzero element appears exactly once in a period: the polynomial is primitive.
    std::set<uint8_t> period(fl.exp, fl.exp + 255);
    EXPECT_EQ(period.size(), 255u);
    EXPECT_EQ(period.count(0), 0u);
  }
  Field dm(kGf256PolyDataMatrix), qr(kGf256PolyQr);
  // alpha^8 equals the low part of the polynomial, 0x2D = 45 here and 0x1D = 29 for QR.
  EXPECT_EQ(dm.exp[8], 0x2D);
  EXPECT_EQ(dm.log[0x2D], 8);
  EXPECT_EQ(qr.exp[8], 0x1D);
  for (Field* fl : {&dm, &qr}) {
    EXPECT_EQ(fl->exp[0], 1);
    EXPECT_EQ(fl->exp[255], 1);
    EXPECT_EQ(fl->exp[510], 1);
  }
}

TEST(Gf256Tables, MissingTablesRefused) {
  uint8_t log[256];
  gf256_field f{log, nullptr, 0};
  EXPECT_EQ(gf256_build_tables(&f, 29), -21);
  EXPECT_EQ(gf256_build_tables(nullptr, 29), -21);
}

TEST(Gf256Arithmetic, MatchesCarrylessProduct) {
  for (int poly : kPolys) {
    Field fl(poly);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        const uint8_t p = rs_ref::mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b), poly);
        ASSERT_EQ(gf256_mul(fl.f, static_cast<uint8_t>(a), static_cast<uint8_t>(b)), p);
        // Dividing the product by b must return a, also for a = 0; only zero divisors are left
        // out.
        if (b != 0) {
          ASSERT_EQ(gf256_div(fl.f, p, static_cast<uint8_t>(b)), a);
        }
      }
      if (a != 0) {
        EXPECT_EQ(rs_ref::mul(gf256_inv(fl.f, static_cast<uint8_t>(a)), static_cast<uint8_t>(a),
                              poly), 1);
      }
      // Squaring is one-to-one in this field, so every element, 0 included, has exactly one square
      // root.
      const uint8_t s = gf256_sqrt(fl.f, static_cast<uint8_t>(a));
      EXPECT_EQ(rs_ref::mul(s, s, poly), a);
    }
  }
}

TEST(Gf256Solve, QuadraticExhaustiveEqualsSearch) {
  for (int poly : kPolys) {
    Field fl(poly);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        uint8_t roots[4];
        const int n = gf256_solve_quadratic(fl.f, static_cast<uint8_t>(a),
                                            static_cast<uint8_t>(b), roots);
        // With a = 0 the two roots coincide and one is expected; a quadratic without roots in the
        // field must give none.
        ASSERT_EQ(as_set(roots, n), brute_roots({static_cast<uint8_t>(b),
                                                 static_cast<uint8_t>(a), 1}, poly))
            << "poly " << poly << " a " << a << " b " << b;
      }
    }
  }
}

// Random polynomials and products of chosen linear factors (distinct, repeated, with 0):
// every answer is a root, once; all roots come back when they are distinct and complete.
TEST(Gf256Solve, CubicAndQuarticAgainstSearch) {
  std::mt19937 rng(35);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int poly : kPolys) {
    Field fl(poly);
    for (int degree : {3, 4}) {
      for (int trial = 0; trial < 40000; ++trial) {
        std::vector<uint8_t> p;
        bool splits = false;
        // Each of the four kinds gets 10000 trials per degree and polynomial; kind 1 keeps its
        // random roots as drawn.
        const int kind = trial % 4;
        if (kind == 0) {
          p.resize(static_cast<size_t>(degree));
          for (auto& c : p) c = static_cast<uint8_t>(byte(rng));
          p.push_back(1);
        } else {
          std::vector<uint8_t> roots;
          for (int i = 0; i < degree; ++i) roots.push_back(static_cast<uint8_t>(byte(rng)));
          if (kind == 2) roots[1] = roots[0];           // a repeated root
          if (kind == 3) roots[0] = 0;                  // a zero root
          std::set<uint8_t> d(roots.begin(), roots.end());
          // Random roots can coincide in any kind, so distinctness is measured, not assumed.
          splits = static_cast<int>(d.size()) == degree;
          p = from_roots(roots, poly);
        }
        uint8_t got[4];
        const int n = degree == 3 ? gf256_solve_cubic(fl.f, p[2], p[1], p[0], got)
                                  : gf256_solve_quartic(fl.f, p[3], p[2], p[1], p[0], got);
        const std::set<uint8_t> want = brute_roots(p, poly);
        const std::set<uint8_t> have = as_set(got, n);
        for (uint8_t r : have) {
          ASSERT_TRUE(want.count(r)) << "degree " << degree << " trial " << trial;
        }
        // For other polynomials a partial answer is accepted, as long as each value returned is a
        // root.
        if (splits || static_cast<int>(want.size()) == degree) {
          ASSERT_EQ(have, want) << "degree " << degree << " trial " << trial;
        }
      }
    }
  }
}
