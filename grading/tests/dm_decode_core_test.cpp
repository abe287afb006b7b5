// The grader's Data Matrix decoding core on symbols made by dmtxwrite: codeword
// reading in placement order with its module map, Reed-Solomon correction with
// positions, and the strict data decoding, each size 10 x 10 to 26 x 26 and
// each encodation the tool makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codereader/dm/dm_walk.h"
#include "grading/datamatrix/symverify_dm_data.h"
#include "grading/datamatrix/symverify_dm_read.h"
#include "grading/datamatrix/symverify_dm_rs.h"
#include "grading/tests/dm_symbol_rig.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#if __has_include("grading/datamatrix/symverify_dm_decode.h")
#include "grading/datamatrix/symverify_dm_decode.h"
#endif

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

struct Size {
  int side, data, total;
  int n() const { return side - 2; }
  int t() const { return total - data; }
};
const Size kSizes[] = {{10, 3, 8},   {12, 5, 12},  {14, 8, 18},  {16, 12, 24}, {18, 18, 32},
                       {20, 22, 40}, {22, 30, 50}, {24, 36, 60}, {26, 44, 72}};

struct Symbol {
  std::vector<uint8_t> interior;  // n x n, finder and clock stripped
  std::vector<uint8_t> listed;    // the tool's codeword listing, data then check
};

// The symbol for the text at the given side and encodation (one of "actxe8");
// an empty interior when the tool refuses. The listing is fetched on request.
Symbol make_symbol(const std::string& text, int side, char scheme, bool listing) {
  Symbol s;
  const std::vector<uint8_t> dark =
      dm_rig::dmtx_symbol(text, side, scheme, listing ? &s.listed : nullptr);
  if (dark.empty()) return s;
  const int n = side - 2;
  s.interior.resize((size_t)n * n);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c)
      s.interior[(size_t)(r - 1) * n + (c - 1)] = dark[(size_t)r * side + c];
  return s;
}

struct Decoded {
  uint32_t read = 0, rs = 0, data = 0, errors = 0, located = 0;
  std::vector<uint8_t> codewords;
  std::vector<uint32_t> map;
  std::string text;
};

// Placement reading, correction and data decoding, in exact-size guarded buffers.
Decoded decode(const std::vector<uint8_t>& interior, const Size& sz) {
  const int n = sz.n();
  zrk_test::GuardBuffer matrix(interior.size()), map(4 * interior.size(), 4), cw(sz.total),
      text(2 * sz.data + 9), work(ZRKSYMBOLVERIFY_DM_RS_WORK), lg(256), ex(512);
  std::copy(interior.begin(), interior.end(), matrix.data());
  Decoded d;
  d.read = symverify_dm_read_codewords(matrix.data(), map.as<uint32_t>(), sz.total, n, cw.data());
  d.map.assign(map.as<uint32_t>(), map.as<uint32_t>() + interior.size());
  ZRKSYMBOLVERIFY_DM_GF gf{lg.data(), ex.data()};
  EXPECT_EQ(symverify_dm_gf_init(&gf, 45), 0u);
  uint32_t positions[14] = {};
  d.rs = symverify_dm_rs_decode(cw.data(), sz.total, sz.t(), &gf, 1, &d.errors, positions,
                                &d.located, work.data());
  d.codewords.assign(cw.data(), cw.data() + sz.total);
  ZRKSYMBOLVERIFY_DM_RESULT res{};
  res.text = text.data();
  d.data = symverify_dm_decode_data(cw.data(), sz.data, &res);
  d.text.assign((const char*)text.data(), res.length);
  return d;
}

std::string random_text(std::mt19937& rng, const std::string& alphabet, int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
  return t;
}

struct Scheme {
  char scheme;
  std::string alphabet;
  double chars_per_codeword;
};

std::vector<Scheme> schemes() {
  std::string digits = "0123456789", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string lower = "abcdefghijklmnopqrstuvwxyz", printable, all_bytes;
  for (int c = 32; c < 127; ++c) printable += (char)c;
  for (int c = 0; c < 256; ++c) all_bytes += (char)c;
  // Beyond each set's basic characters: the three shift sets and the upper shift.
  const std::string shifted = "!/:@[_`~\x01\x1f\xc1\xe9";
  return {
      {'a', printable + digits + digits + "\x80\xff", 1.0},
      {'c', upper + upper + digits + " " + shifted + "a", 1.2},
      {'t', lower + lower + digits + " " + shifted + "A", 1.2},
      {'x', upper + digits + " *>\r", 1.4},
      {'e', printable.substr(0, 63), 1.3},
      {'8', all_bytes, 0.9},
  };
}

// A clean symbol at about half capacity, with its text.
Symbol half_full(std::mt19937& rng, const Size& sz, const Scheme& s, bool listing,
                 std::string* text) {
  Symbol sym;
  for (int len = std::max(1, (int)(sz.data * s.chars_per_codeword / 2));
       len >= 1 && sym.interior.empty(); len = len * 2 / 3) {
    *text = random_text(rng, s.alphabet, len);
    sym = make_symbol(*text, sz.side, s.scheme, listing);
  }
  return sym;
}

TEST(SymverifyDmDecodeCore, EverySizeAndSchemeRoundTrips) {
  std::mt19937 rng(105);
  int made = 0;
  for (const Size& sz : kSizes)
    for (const Scheme& s : schemes()) {
      SCOPED_TRACE(testing::Message() << sz.side << " x " << sz.side << " scheme " << s.scheme);
      std::string text;
      const Symbol sym = half_full(rng, sz, s, true, &text);
      ASSERT_FALSE(sym.interior.empty());
      ++made;
      const Decoded d = decode(sym.interior, sz);
      EXPECT_EQ(d.read, 0u);
      // Placement reading gives the tool's own codewords, check codewords included.
      EXPECT_EQ(d.codewords, sym.listed);
      EXPECT_EQ(d.rs, 0u);
      EXPECT_EQ(d.errors, 0u);
      EXPECT_EQ(d.located, 0u);
      EXPECT_EQ(d.data, 0u);
      EXPECT_EQ(d.text, text);
      // Every codeword owns eight modules; only the fixed lower-right square is unmapped.
      std::vector<int> owned(sz.total + 1, 0);
      for (uint32_t k : d.map) {
        ASSERT_LE(k, (uint32_t)sz.total);
        ++owned[k];
      }
      for (int k = 1; k <= sz.total; ++k) EXPECT_EQ(owned[k], 8) << "codeword " << k;
      EXPECT_EQ(owned[0], sz.n() % 4 == 2 ? 4 : 0);
    }
  EXPECT_EQ(made, 54);
}

// The longest text each symbol takes ends every scheme in its tightest form
// (no unlatch after the last pair, short EDIFACT tails, little or no pad).
TEST(SymverifyDmDecodeCore, FullSymbolsRoundTrip) {
  std::mt19937 rng(1051);
  int full = 0;
  for (const Size& sz : kSizes)
    for (const Scheme& s : schemes()) {
      SCOPED_TRACE(testing::Message() << sz.side << " x " << sz.side << " scheme " << s.scheme);
      // Longest accepted text of a fixed random stream, found by bisection.
      const std::string stream = random_text(rng, s.alphabet, 4 * sz.data + 8);
      int lo = 0, hi = (int)stream.size();
      Symbol best;
      while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        Symbol sym = make_symbol(stream.substr(0, mid), sz.side, s.scheme, false);
        if (sym.interior.empty()) {
          hi = mid - 1;
        } else {
          lo = mid;
          best = sym;
        }
      }
      if (lo == 0) continue;
      ++full;
      const Decoded d = decode(best.interior, sz);
      EXPECT_EQ(d.rs, 0u);
      EXPECT_EQ(d.data, 0u);
      EXPECT_EQ(d.text, stream.substr(0, lo));
    }
  EXPECT_GE(full, 50);
}

// ---- Placement reading ----

// Exact-size matrix, map and codeword buffers ending at guard pages.
struct ReadRig {
  int n, total;
  zrk_test::GuardBuffer matrix, map, cw;
  ReadRig(int n_, int total_)
      : n(n_), total(total_), matrix(n_ * n_), map(4 * n_ * n_, 4), cw(total_ > 0 ? total_ : 1) {}
  uint32_t read() {
    return symverify_dm_read_codewords(matrix.data(), maps(), total, n, cw.data());
  }
  uint32_t* maps() { return map.as<uint32_t>(); }
};

// Shapes the walk visits when every utah position is already taken: the corners.
struct CornerCounter {
  int corners = 0;
  bool is_free(int32_t, int32_t) const { return false; }
  void utah(int32_t, int32_t, int32_t) {}
  void corner(int32_t, int32_t) { ++corners; }
};

TEST(SymverifyDmRead, EverySideReadsItsTotalAndMapsEveryModule) {
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << "n " << sz.n());
    ReadRig rig(sz.n(), sz.total);
    const int cells = sz.n() * sz.n();
    memset(rig.matrix.data(), 0, cells);
    memset(rig.cw.data(), 0xA5, sz.total);
    std::fill(rig.maps(), rig.maps() + cells, 0xA5A5A5A5u);  // the routine clears both
    EXPECT_EQ(rig.read(), 0u);
    for (int i = 0; i < sz.total; ++i) EXPECT_EQ(rig.cw.data()[i], 0) << i;
    int unmapped = 0;
    for (int i = 0; i < cells; ++i) {
      const uint32_t k = rig.maps()[i];
      ASSERT_LE(k, (uint32_t)sz.total);
      // Read flag exactly on the mapped modules, module bit untouched.
      EXPECT_EQ(rig.matrix.data()[i], k != 0 ? 2 : 0) << i;
      unmapped += k == 0;
    }
    if (sz.n() % 4 == 2) {
      // The fixed 2 x 2 square in the lower-right corner.
      EXPECT_EQ(unmapped, 4);
      const int n = sz.n();
      for (int r = n - 2; r < n; ++r)
        for (int c = n - 2; c < n; ++c) EXPECT_EQ(rig.maps()[r * n + c], 0u);
    } else {
      EXPECT_EQ(unmapped, 0);
    }
  }
}

TEST(SymverifyDmRead, ReadingAgainWithoutClearingTheFlagsReadsOnlyTheCorners) {
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << "n " << sz.n());
    ReadRig rig(sz.n(), sz.total);
    memset(rig.matrix.data(), 1, sz.n() * sz.n());
    ASSERT_EQ(rig.read(), 0u);
    for (int i = 0; i < sz.total; ++i) ASSERT_EQ(rig.cw.data()[i], 0xFF);
    EXPECT_EQ(rig.read(), kFail);
    CornerCounter cc;
    dm_walk(cc, sz.n(), sz.n());
    // Only the corner shapes are read, so they take the first numbers.
    int full = 0;
    for (int i = 0; i < sz.total; ++i) {
      EXPECT_TRUE(rig.cw.data()[i] == 0 || rig.cw.data()[i] == 0xFF);
      full += rig.cw.data()[i] == 0xFF;
    }
    EXPECT_EQ(full, cc.corners);
    for (int i = 0; i < cc.corners; ++i) EXPECT_EQ(rig.cw.data()[i], 0xFF);
  }
}

TEST(SymverifyDmRead, WrongTotalsAndBadArgumentsFail) {
  const Size& sz = kSizes[4];  // 18 x 18: n 16, 32 codewords
  for (int total : {0, 31, 33}) {
    SCOPED_TRACE(total);
    ReadRig rig(sz.n(), total);
    memset(rig.matrix.data(), 1, sz.n() * sz.n());
    EXPECT_EQ(rig.read(), kFail);
    // The map is still complete; the buffer holds the codewords that fit.
    for (int i = 0; i < sz.n() * sz.n(); ++i) EXPECT_NE(rig.maps()[i], 0u);
    for (int i = 0; i < total && i < sz.total; ++i) EXPECT_EQ(rig.cw.data()[i], 0xFF);
    if (total > sz.total) {
      EXPECT_EQ(rig.cw.data()[sz.total], 0);
    }
  }
  ReadRig rig(8, 8);
  memset(rig.matrix.data(), 0, 64);
  uint8_t* m = rig.matrix.data();
  EXPECT_EQ(symverify_dm_read_codewords(nullptr, rig.maps(), 8, 8, rig.cw.data()), kFail);
  EXPECT_EQ(symverify_dm_read_codewords(m, nullptr, 8, 8, rig.cw.data()), kFail);
  EXPECT_EQ(symverify_dm_read_codewords(m, rig.maps(), 8, 8, nullptr), kFail);
  EXPECT_EQ(symverify_dm_read_codewords(m, rig.maps(), -1, 8, rig.cw.data()), kFail);
  EXPECT_EQ(symverify_dm_read_codewords(m, rig.maps(), 8, 0, rig.cw.data()), kFail);
  EXPECT_EQ(symverify_dm_read_codewords(m, rig.maps(), 8, 145, rig.cw.data()), kFail);
}

TEST(SymverifyDmRead, UtahShapeBitsWrapAndLastBit) {
  ReadRig rig(8, 8);
  uint8_t* m = rig.matrix.data();
  memset(m, 0, 64);
  memset(rig.maps(), 0, 256);
  // Shape ending at (4, 4): modules in bit order 7 .. 0 as the standard lists them.
  const int cells[8][2] = {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {3, 4}, {4, 2}, {4, 3}, {4, 4}};
  m[2 * 8 + 2] = 1;   // bit 7
  m[4 * 8 + 3] = 1;   // bit 1
  uint8_t cw = 0x10;  // ORed into, not overwritten
  EXPECT_EQ(symverify_dm_utah(m, 8, rig.maps(), 7, 4, 4, &cw), 0u);
  EXPECT_EQ(cw, 0x92);
  for (const auto& c : cells) {
    EXPECT_EQ(rig.maps()[c[0] * 8 + c[1]], 7u);
    EXPECT_EQ(m[c[0] * 8 + c[1]] & 2, 2);
  }
  m[1 * 8 + 1] = 1;
  cw = 0;
  EXPECT_EQ(symverify_dm_utah(m, 8, rig.maps(), 9, 1, 1, &cw), 1u);
  // At (0, 0) the top rows wrap to the bottom: (-2, -2) -> (6, 2) -> ... on an 8 x 8 area.
  memset(rig.maps(), 0, 256);
  cw = 0;
  symverify_dm_utah(m, 8, rig.maps(), 3, 0, 0, &cw);
  int mapped = 0;
  for (int i = 0; i < 64; ++i) mapped += rig.maps()[i] == 3u;
  EXPECT_EQ(mapped, 8);
  // Far-away positions read nothing and touch nothing.
  memset(rig.maps(), 0, 256);
  cw = 0;
  EXPECT_EQ(symverify_dm_utah(m, 8, rig.maps(), 3, 1 << 30, -(1 << 30), &cw), 0u);
  EXPECT_EQ(symverify_dm_utah(m, 8, rig.maps(), 3, INT32_MIN, INT32_MAX, &cw), 0u);
  EXPECT_EQ(cw, 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(rig.maps()[i], 0u);
}

TEST(SymverifyDmRead, TinyAndRandomAreasStayInBounds) {
  std::mt19937 rng(27105);
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    ReadRig rig(n, 1 + (int)(rng() % 120));
    for (int i = 0; i < n * n; ++i) rig.matrix.data()[i] = (uint8_t)rng();
    rig.read();  // random flags: any count, never outside the buffers
    for (int i = 0; i < n * n; ++i) EXPECT_LE(rig.maps()[i], 200u);
    uint8_t cw = 0;
    for (int k = 0; k < 50; ++k) {
      const int r = (int)(rng() % (6 * n + 20)) - 3 * n - 10;
      const int c = (int)(rng() % (6 * n + 20)) - 3 * n - 10;
      symverify_dm_utah(rig.matrix.data(), n, rig.maps(), k, r, c, &cw);
    }
    symverify_dm_corner1(rig.matrix.data(), n, rig.maps(), 1, &cw);
    symverify_dm_corner2(rig.matrix.data(), n, rig.maps(), 2, &cw);
    symverify_dm_corner3(rig.matrix.data(), n, rig.maps(), 3, &cw);
    symverify_dm_corner4(rig.matrix.data(), n, rig.maps(), 4, &cw);
  }
}

// ---- Reed-Solomon ----

struct DataOut {
  uint32_t ret;
  std::string text;
};

// Decodes in an exact-size data buffer and a text buffer of the documented minimum.
DataOut decode_data(const std::vector<uint8_t>& cw) {
  zrk_test::GuardBuffer data(cw.empty() ? 1 : cw.size()), text(2 * cw.size() + 9);
  std::copy(cw.begin(), cw.end(), data.data());
  ZRKSYMBOLVERIFY_DM_RESULT res{};
  res.decoded = 1;
  res.length = 77;
  res.text = text.data();
  DataOut o;
  o.ret = symverify_dm_decode_data(data.data(), (int32_t)cw.size(), &res);
  EXPECT_EQ(res.decoded, 0u);
  o.text.assign((const char*)text.data(), res.length);
  return o;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Field {
  uint8_t lg[256];
  uint8_t ex[512];
  ZRKSYMBOLVERIFY_DM_GF gf{lg, ex};
  Field() { symverify_dm_gf_init(&gf, 45); }
  uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? ex[lg[a] + lg[b]] : 0; }
};

// Check codewords of the data for generator roots alpha^b .. alpha^(b + t - 1).
std::vector<uint8_t> rs_check(const Field& f, const std::vector<uint8_t>& data, int t, int b) {
  std::vector<uint8_t> g(1, 1);  // highest power first
  for (int j = 0; j < t; ++j) {
    const uint8_t r = f.ex[(b + j) % 255];
    g.push_back(0);
    for (size_t i = g.size() - 1; i > 0; --i) g[i] ^= f.mul(r, g[i - 1]);
  }
  std::vector<uint8_t> msg = data;
  msg.resize(data.size() + t, 0);
  for (size_t i = 0; i < data.size(); ++i)
    if (msg[i] != 0) {
      const uint8_t c = msg[i];
      for (int j = 1; j <= t; ++j) msg[i + j] ^= f.mul(g[j], c);
    }
  return std::vector<uint8_t>(msg.begin() + data.size(), msg.end());
}

struct RsOut {
  uint32_t ret = 0, errors = 99, located = 99;
  uint32_t positions[128];
};

RsOut rs(std::vector<uint8_t>* cw, int t, const Field& f, int b = 1) {
  RsOut o;
  std::fill(o.positions, o.positions + 128, 0xDEADu);
  zrk_test::GuardBuffer work(ZRKSYMBOLVERIFY_DM_RS_WORK);
  zrk_test::GuardBuffer block(cw->size() > 0 ? cw->size() : 1);
  std::copy(cw->begin(), cw->end(), block.data());
  o.ret = symverify_dm_rs_decode(block.data(), (uint32_t)cw->size(), t, &f.gf, b, &o.errors,
                                 o.positions, &o.located, work.data());
  std::copy(block.data(), block.data() + cw->size(), cw->begin());
  return o;
}

std::vector<int> pick(std::mt19937& rng, int n, int k) {
  std::vector<int> idx(n);
  for (int i = 0; i < n; ++i) idx[i] = i;
  std::shuffle(idx.begin(), idx.end(), rng);
  idx.resize(k);
  std::sort(idx.begin(), idx.end());
  return idx;
}

TEST(SymverifyDmRs, FieldTables) {
  Field f;
  EXPECT_EQ(f.ex[0], 1);
  EXPECT_EQ(f.ex[255], 1);
  EXPECT_EQ(f.ex[510], 1);
  EXPECT_EQ(f.ex[1], 2);
  EXPECT_EQ(f.ex[8], 0x2D);  // alpha^8 reduced by 0x12D
  EXPECT_EQ(f.lg[1], 0);
  EXPECT_EQ(f.lg[0], 0);
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(f.lg[f.ex[i]], i);
    EXPECT_EQ(f.ex[i + 255], f.ex[i]);
  }
  ZRKSYMBOLVERIFY_DM_GF missing{f.lg, nullptr};
  EXPECT_EQ(symverify_dm_gf_init(&missing, 45), (uint32_t)ZRK_ERR_NULL);
  EXPECT_EQ(symverify_dm_gf_init(nullptr, 45), (uint32_t)ZRK_ERR_NULL);
}

// The symbols' check codewords also pin the generator (first root alpha^1).
TEST(SymverifyDmRs, InvertedCodewordsUpToHalfTAreCorrectedWithTheirPositions) {
  Field f;
  std::mt19937 rng(27106);
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.side << " x " << sz.side);
    std::string text;
    const Symbol sym = half_full(rng, sz, schemes()[0], true, &text);
    ASSERT_EQ((int)sym.listed.size(), sz.total);
    const std::vector<uint8_t> clean = sym.listed;
    EXPECT_EQ(rs_check(f, std::vector<uint8_t>(clean.begin(), clean.begin() + sz.data), sz.t(), 1),
              std::vector<uint8_t>(clean.begin() + sz.data, clean.end()));
    std::vector<uint8_t> cw = clean;
    RsOut o = rs(&cw, sz.t(), f);
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.errors, 0u);
    EXPECT_EQ(o.located, 0u);
    // Degrees 1 to 4 take the closed forms, 5 and up (t >= 10) the search.
    for (int k = 1; k <= sz.t() / 2; ++k)
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(testing::Message() << k << " errors, trial " << trial);
        const std::vector<int> idx = pick(rng, sz.total, k);
        cw = clean;
        for (int i : idx) cw[i] ^= 0xFF;
        o = rs(&cw, sz.t(), f);
        ASSERT_EQ(o.ret, (uint32_t)k);
        EXPECT_EQ(o.errors, (uint32_t)k);
        EXPECT_EQ(o.located, (uint32_t)k);
        std::vector<int> got(o.positions, o.positions + k);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, idx);
        EXPECT_EQ(o.positions[k], 0xDEADu);  // nothing past the count
        EXPECT_EQ(cw, clean);
      }
  }
}

TEST(SymverifyDmRs, BeyondHalfTFailureLeavesCodewordsAndMiscorrectionNeverGivesTheText) {
  Field f;
  std::mt19937 rng(271060);
  int failures = 0, miscorrections = 0;
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.side << " x " << sz.side);
    std::string text;
    const Symbol sym = half_full(rng, sz, schemes()[0], true, &text);
    ASSERT_EQ((int)sym.listed.size(), sz.total);
    for (int k = sz.t() / 2 + 1; k <= std::min(sz.total, sz.t() + 3); ++k)
      for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(testing::Message() << k << " errors, trial " << trial);
        std::vector<uint8_t> cw = sym.listed;
        for (int i : pick(rng, sz.total, k)) cw[i] ^= 0xFF;
        const std::vector<uint8_t> bad = cw;
        const RsOut o = rs(&cw, sz.t(), f);
        if (o.ret == kFail) {
          ++failures;
          EXPECT_EQ(cw, bad);
          EXPECT_EQ(o.errors, 0u);
          EXPECT_EQ(o.located, 0u);
          EXPECT_EQ(o.positions[0], 0u);
          continue;
        }
        ++miscorrections;
        EXPECT_LE(o.ret, (uint32_t)sz.t() / 2);
        EXPECT_EQ(o.errors, o.ret);
        EXPECT_NE(cw, sym.listed);
        std::vector<uint8_t> text_buf(2 * sz.data + 9);
        ZRKSYMBOLVERIFY_DM_RESULT res{};
        res.text = text_buf.data();
        if (symverify_dm_decode_data(cw.data(), sz.data, &res) == 0) {
          EXPECT_NE(std::string((const char*)text_buf.data(), res.length), text);
        }
      }
  }
  EXPECT_GT(failures, 0);
  // Random patterns beyond t / 2 almost never land near another codeword;
  // EdgeCases builds one that does.
  EXPECT_LE(miscorrections, failures);
}

TEST(SymverifyDmRs, EdgeCases) {
  Field f;
  // One wrong codeword at index 5 of a 10 x 10 block.
  const std::vector<uint8_t> data = {66, 67, 129};
  const std::vector<uint8_t> clean = cat({data, rs_check(f, data, 5, 1)});
  std::vector<uint8_t> cw = clean;
  cw[5] ^= 0x5A;
  RsOut o = rs(&cw, 5, f);
  EXPECT_EQ(o.ret, 1u);
  EXPECT_EQ(o.positions[0], 5u);
  EXPECT_EQ(cw, clean);
  // t = 0 returns 0 and touches nothing, even a corrupted block; a negative t fails.
  cw[2] ^= 1;
  const std::vector<uint8_t> bad = cw;
  o = rs(&cw, 0, f);
  EXPECT_EQ(o.ret, 0u);
  EXPECT_EQ(o.errors, 0u);
  EXPECT_EQ(cw, bad);
  EXPECT_EQ(rs(&cw, -1, f).ret, kFail);
  // More check codewords than codewords, blocks above 255, missing tables or work.
  EXPECT_EQ(rs(&cw, 9, f).ret, kFail);
  std::vector<uint8_t> big(256, 0);
  EXPECT_EQ(rs(&big, 10, f).ret, kFail);
  uint8_t work[ZRKSYMBOLVERIFY_DM_RS_WORK];
  uint32_t e = 7, l = 7, p[2] = {7, 7};
  EXPECT_EQ(symverify_dm_rs_decode(cw.data(), 8, 5, nullptr, 1, &e, p, &l, work), kFail);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(l, 0u);
  EXPECT_EQ(p[0], 0u);
  EXPECT_EQ(symverify_dm_rs_decode(cw.data(), 8, 5, &f.gf, 1, &e, p, &l, nullptr), kFail);
  EXPECT_EQ(cw, bad);
  // A received block two codewords from another codeword and farther from its
  // own is corrected to the other one; its data then decode to other text.
  const std::vector<uint8_t> other_data = {66, 68, 129};
  const std::vector<uint8_t> other = cat({other_data, rs_check(f, other_data, 5, 1)});
  std::vector<uint8_t> far = other;
  far[0] ^= 1;
  far[6] ^= 2;
  int apart = 0;
  for (size_t i = 0; i < far.size(); ++i) apart += far[i] != clean[i];
  ASSERT_GT(apart, 2);
  o = rs(&far, 5, f);
  EXPECT_EQ(o.ret, 2u);
  EXPECT_EQ(far, other);
  EXPECT_EQ(decode_data(other_data).text, "AC");
  // Null outputs are optional.
  EXPECT_EQ(symverify_dm_rs_decode(cw.data(), 8, 5, &f.gf, 1, nullptr, nullptr, nullptr, work), 1u);
  EXPECT_EQ(cw, clean);
}

// The first root is a parameter: a block built for alpha^0 corrects with b = 0
// (and b = 255, the same root), not with b = 1.
TEST(SymverifyDmRs, FirstRootExponent) {
  Field f;
  std::mt19937 rng(2710);
  std::vector<uint8_t> data(40);
  for (uint8_t& v : data) v = (uint8_t)rng();
  const std::vector<uint8_t> clean = cat({data, rs_check(f, data, 12, 0)});
  for (int b : {0, 255}) {
    std::vector<uint8_t> cw = clean;
    for (int i : pick(rng, 52, 6)) cw[i] ^= (uint8_t)(1 + rng() % 255);
    EXPECT_EQ(rs(&cw, 12, f, b).ret, 6u) << b;
    EXPECT_EQ(cw, clean);
  }
  std::vector<uint8_t> cw = clean;
  cw[3] ^= 9;
  rs(&cw, 12, f, 1);
  EXPECT_NE(cw, clean);
  cw = clean;
  EXPECT_NE(rs(&cw, 12, f, 1).ret, 0u);  // a clean alpha^0 block is not clean for alpha^1
}

// Each finder against an exhaustive search of the field. Polynomials with
// distinct roots all in the field (0 among them at times) give every root, as
// the locators of correctable blocks do; any other gives field roots only, each
// once: the closed forms may miss a repeated root or the single field root of
// a cubic, neither of which a correctable locator has.
TEST(SymverifyDmRs, RootFindersMatchExhaustiveSearch) {
  Field f;
  std::mt19937 rng(4);
  auto eval = [&](const std::vector<uint8_t>& c, uint8_t x) {
    uint8_t s = 1;  // monic
    for (uint8_t v : c) s = f.mul(s, x) ^ v;
    return s;
  };
  for (int degree = 2; degree <= 4; ++degree)
    for (int trial = 0; trial < 1000; ++trial) {
      SCOPED_TRACE(testing::Message() << "degree " << degree << " trial " << trial);
      const bool split = trial % 2 == 1;
      bool distinct = split;
      std::vector<uint8_t> c(degree);
      if (!split) {
        for (uint8_t& v : c) v = (uint8_t)rng();
      } else {
        // Product of (x + r_i), roots drawn so that repeats and 0 occur.
        std::vector<uint8_t> p(1, 1), chosen;
        for (int i = 0; i < degree; ++i) {
          const uint8_t r = rng() % 4 == 0 ? (uint8_t)(rng() % 3) : (uint8_t)rng();
          distinct = distinct && std::find(chosen.begin(), chosen.end(), r) == chosen.end();
          chosen.push_back(r);
          p.push_back(0);
          for (size_t j = p.size() - 1; j > 0; --j) p[j] ^= f.mul(r, p[j - 1]);
        }
        c.assign(p.begin() + 1, p.end());
      }
      std::vector<uint8_t> want;
      for (int x = 0; x < 256; ++x)
        if (eval(c, (uint8_t)x) == 0) want.push_back((uint8_t)x);
      uint8_t roots[5] = {0, 0, 0, 0, 0xEE};
      const uint32_t m = degree == 2   ? symverify_dm_quadratic_roots(&f.gf, c.data(), roots)
                         : degree == 3 ? symverify_dm_cubic_roots(&f.gf, c.data(), roots)
                                       : symverify_dm_quartic_roots(&f.gf, c.data(), roots);
      ASSERT_LE(m, (uint32_t)degree);
      EXPECT_EQ(roots[4], 0xEE);
      std::vector<uint8_t> got(roots, roots + m);
      std::sort(got.begin(), got.end());
      EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end());
      for (uint8_t r : got) EXPECT_EQ(eval(c, r), 0) << (int)r;
      // Quadratics are solved completely.
      if (distinct || degree == 2) {
        EXPECT_EQ(got, want);
      }
    }
  uint8_t c[4] = {0, 0, 0, 0}, roots[4];
  EXPECT_EQ(symverify_dm_quadratic_roots(nullptr, c, roots), 0u);
  EXPECT_EQ(symverify_dm_cubic_roots(&f.gf, nullptr, roots), 0u);
  EXPECT_EQ(symverify_dm_quartic_roots(&f.gf, c, nullptr), 0u);
}

// ---- Data decoding ----

// Two codewords holding three C40, Text or X12 values.
std::vector<uint8_t> pack(int v1, int v2, int v3) {
  const int v = 1600 * v1 + 40 * v2 + v3 + 1;
  return {(uint8_t)(v / 256), (uint8_t)(v % 256)};
}
// Three codewords holding four EDIFACT values.
std::vector<uint8_t> edifact(int a, int b, int c, int d) {
  const uint32_t bits = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | (uint32_t)d;
  return {(uint8_t)(bits >> 16), (uint8_t)(bits >> 8), (uint8_t)bits};
}
std::vector<uint8_t> first_two(const std::vector<uint8_t>& v) { return {v[0], v[1]}; }
// Base 256 codeword for the value at 0-based index i.
uint8_t randomised(int value, int i) {
  return (uint8_t)((value + (149 * (i + 1)) % 255 + 1) % 256);
}

struct DataCase {
  const char* name;
  std::vector<uint8_t> cw;
  bool ok;
  std::string text;  // on failure: what was written before it
};

std::vector<DataCase> data_cases() {
  using V = std::vector<uint8_t>;
  const std::string macro05 =
                        "[)>\x1e"
                        "05\x1d",
                    trailer = "\x1e\x04";
  std::vector<DataCase> c = {
      {"ascii then pad", {66, 67, 68, 129, 77, 0}, true, "ABC"},
      {"digit pair", {142}, true, "12"},
      {"digit pairs at the ends", {130, 229}, true, "0099"},
      {"upper shift", {235, 66}, true, "\xc1"},
      {"macro 05", {236, 66, 129}, true, macro05 + "A" + trailer},
      {"macro 06",
       {237, 66},
       true,
       "[)>\x1e"
       "06\x1d"
       "A" +
           trailer},
      {"macro alone", {236}, true, macro05 + trailer},
      {"macro after the first position", {66, 236, 67}, false, "A"},
      {"fnc1 in ascii", {66, 232, 67}, false, "A"},
      {"structured append", {233, 1, 2}, false, ""},
      {"reader programming", {234}, false, ""},
      {"eci", {241, 10}, false, ""},
      {"codeword 0", {66, 67, 0}, false, "AB"},
      {"empty stream", {}, true, ""},
      // C40: basic set, the three shifts, FNC1 as shift-2 value 27, unlatch back to ASCII.
      {"c40 basic", cat({{230}, pack(14, 39, 3), pack(4, 13, 14), {254}, {66}}), true, "AZ 09AA"},
      {"c40 fnc1", cat({{230}, pack(1, 27, 14), {254}, {66}}), true,
       "\x1d"
       "AA"},
      {"c40 shift 1", cat({{230}, pack(0, 0, 0), pack(31, 3, 3)}), true,
       std::string(1, '\0') + "\x1f  "},
      {"c40 shift 2", cat({{230}, pack(1, 0, 1), pack(14, 1, 15), pack(1, 21, 1), pack(22, 1, 26)}),
       true, "!/:@[_"},
      {"c40 shift 3", cat({{230}, pack(2, 0, 2), pack(31, 3, 3)}), true, "`\x7f  "},
      {"c40 upper shift", cat({{230}, pack(1, 30, 14), pack(2, 1, 4)}), true,
       "\xc1"
       "a0"},
      {"c40 shift carried over the pair", cat({{230}, pack(14, 3, 1), pack(0, 3, 3)}), true,
       "A !  "},
      {"c40 ends with one codeword left", cat({{230}, pack(14, 15, 16), {66}}), true, "ABCA"},
      {"c40 shift 1 out of range", cat({{230}, pack(14, 0, 32)}), false, "A"},
      {"c40 shift 2 value 28", cat({{230}, pack(14, 1, 28)}), false, "A"},
      {"c40 shift 2 value 29", cat({{230}, pack(1, 29, 3)}), false, ""},
      {"c40 shift 2 value 31", cat({{230}, pack(1, 31, 3)}), false, ""},
      {"c40 shift 3 out of range", cat({{230}, pack(2, 32, 3)}), false, ""},
      {"c40 first value 40", {230, 250, 1}, false, ""},
      {"c40 pair 0 0", {230, 0, 0}, false, ""},
      // Text: lower case in the basic set, upper case in shift 3.
      {"text",
       cat({{239}, pack(14, 39, 3), pack(2, 1, 2), pack(26, 2, 0), pack(2, 27, 2), pack(31, 3, 3)}),
       true, "az AZ`{\x7f  "},
      {"text shift 3 out of range", cat({{239}, pack(2, 31, 2), pack(33, 3, 3)}), false, "\x7f"},
      // X12.
      {"x12", cat({{238}, pack(0, 1, 2), pack(3, 4, 39), {254}, {66}}), true, "\r*> 0ZA"},
      {"x12 out of range", {238, 250, 1}, false, ""},
      // An unlatch wherever a pair could start, the first pair and the last codeword included.
      {"c40 latch then unlatch", {230, 254, 81}, true, "P"},
      {"text latch then unlatch", {239, 254, 112, 129}, true, "o"},
      {"x12 latch then unlatch", {238, 254, 66}, true, "A"},
      {"c40 unlatch as the last codeword", cat({{230}, pack(14, 15, 16), {254}}), true, "ABC"},
      // EDIFACT: the unlatch as each value of a triple; ASCII resumes after its last bit.
      {"edifact unlatch first", cat({{240}, V{0x7C, 66, 67}}), true, "AB"},
      {"edifact unlatch second", cat({{240}, first_two(edifact(1, 31, 0, 0)), {67, 68}}), true,
       "ABC"},
      {"edifact unlatch third", cat({{240}, edifact(1, 2, 31, 0), {67}}), true, "ABB"},
      {"edifact unlatch fourth", cat({{240}, edifact(1, 2, 3, 31), {68}}), true, "ABCC"},
      {"edifact tail in ascii", cat({{240}, edifact(32, 63, 0, 30), {66, 67}}), true, " ?@^AB"},
      // ASCII latches after a segment; 254 is no ASCII value.
      {"unlatch in ascii", {66, 254}, false, "A"},
  };
  // Every value above 241 fails in ASCII.
  for (int v = 242; v <= 255; ++v) c.push_back({"unassigned", {66, (uint8_t)v}, false, "A"});
  // Base 256: a field, a field to the end, a two-codeword length, a field past the end.
  c.push_back({"base256",
               {231, randomised(2, 1), randomised(0x00, 2), randomised(0xFF, 3), 66},
               true,
               std::string("\0\xff", 2) + "A"});
  c.push_back({"base256 to the end",
               {66, 231, randomised(0, 2), randomised('x', 3), randomised('y', 4)},
               true,
               "Axy"});
  c.push_back({"base256 past the end",
               {231, randomised(3, 1), randomised('x', 2), randomised('y', 3)},
               false,
               ""});
  c.push_back({"base256 without length", {66, 231}, false, "A"});
  c.push_back({"base256 long length cut short", {231, randomised(250, 1)}, false, ""});
  DataCase longer{
      "base256 two-codeword length", {231, randomised(250, 1), randomised(10, 2)}, true, ""};
  for (int i = 0; i < 260; ++i) {
    longer.cw.push_back(randomised(i & 0xFF, (int)longer.cw.size()));
    longer.text += (char)(i & 0xFF);
  }
  longer.cw.push_back(67);
  longer.text += 'B';
  c.push_back(longer);
  return c;
}

TEST(SymverifyDmData, HandBuiltStreams) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    const DataOut o = decode_data(c.cw);
    EXPECT_EQ(o.ret, c.ok ? 0u : kFail);
    EXPECT_EQ(o.text, c.text);
  }
}

TEST(SymverifyDmData, BadArguments) {
  uint8_t cw[2] = {66, 67}, text[16];
  ZRKSYMBOLVERIFY_DM_RESULT res{};
  res.text = text;
  EXPECT_EQ(symverify_dm_decode_data(cw, 2, nullptr), kFail);
  EXPECT_EQ(symverify_dm_decode_data(nullptr, 2, &res), kFail);
  EXPECT_EQ(symverify_dm_decode_data(cw, -1, &res), kFail);
  res.text = nullptr;
  EXPECT_EQ(symverify_dm_decode_data(cw, 2, &res), kFail);
  EXPECT_EQ(res.length, 0u);
}

// Random streams never write past 2 d + 9 bytes of text (guard page) nor read past d.
TEST(SymverifyDmData, RandomStreamsStayInBounds) {
  std::mt19937 rng(27107);
  const uint8_t favoured[] = {129, 130, 229, 230, 231, 235, 236, 238, 239, 240, 254};
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<uint8_t> cw(rng() % 60);
    for (uint8_t& v : cw) v = rng() % 3 == 0 ? favoured[rng() % sizeof favoured] : (uint8_t)rng();
    const DataOut o = decode_data(cw);
    EXPECT_LE(o.text.size(), 2 * cw.size() + 9);
  }
}

}  // namespace
