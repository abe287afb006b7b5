/*
 * Tests Reed-Solomon block decoding against codewords built by an encoder that shares no tables
 * with the decoder. The usual path is to encode random data, damage a copy, decode that copy in
 * place, then compare the return value, the bytes and the field's corrected count. Encoder and
 * decoder must agree on polynomial and first root: 45 and 1 on the Data Matrix road, 29 and 0 on
 * the QR road. Symbol tables supply real block shapes, and further tests cover overload, shortened
 * blocks, bad arguments and the root finder by itself. Random tests thread one seeded generator
 * through their helpers, so adding or moving a draw changes the later cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codereader/rs/dm_rs.h"
#include "codereader/rs/qr_rs.h"
#include "codereader/rs/rs_decode.h"
#include "codereader/rs/tests/rs_test_ref.h"

namespace {

// Owns the table storage that f points into, so a Field has to outlive each decode that uses it. A
// default copy would keep pointing at the source object's arrays, which is why the helpers take it
// by reference.
struct Field {
  uint8_t log[256];
  uint8_t exp[511];
  gf256_field f{log, exp, 0};
  explicit Field(int poly_low) { gf256_build_tables(&f, poly_low); }
};

// ECC 200 symbols: total data codewords, check codewords per block, blocks.
struct DmSize {
  int rows, cols, data, ec_per_block, blocks;
};
// The data column is a total over all blocks while the check column is per block: 144 x 144 holds
// 1558 + 10 * 62 = 2178 codewords.
const DmSize kDmSizes[] = {
    {10, 10, 3, 5, 1},      {12, 12, 5, 7, 1},      {14, 14, 8, 10, 1},
    {16, 16, 12, 12, 1},    {18, 18, 18, 14, 1},    {20, 20, 22, 18, 1},
    {22, 22, 30, 20, 1},    {24, 24, 36, 24, 1},    {26, 26, 44, 28, 1},
    {32, 32, 62, 36, 1},    {36, 36, 86, 42, 1},    {40, 40, 114, 48, 1},
    {44, 44, 144, 56, 1},   {48, 48, 174, 68, 1},   {52, 52, 204, 42, 2},
    {64, 64, 280, 56, 2},   {72, 72, 368, 36, 4},   {80, 80, 456, 48, 4},
    {88, 88, 576, 56, 4},   {96, 96, 696, 68, 4},   {104, 104, 816, 56, 6},
    {120, 120, 1050, 68, 6}, {132, 132, 1304, 62, 8}, {144, 144, 1558, 62, 10},
    {8, 18, 5, 7, 1},       {8, 32, 10, 11, 1},     {12, 26, 16, 14, 1},
    {12, 36, 22, 18, 1},    {16, 36, 32, 24, 1},    {16, 48, 49, 28, 1},
};

// QR blocks per version and level L, M, Q, H: check codewords per block, then two groups of
// (blocks, data codewords per block).
struct QrLevel {
  int ec, b1, d1, b2, d2;
};
// Version 5 level Q shows how a row reads: {18, 2, 15, 2, 16} is 2 * (15 + 18) + 2 * (16 + 18) =
// 134 codewords. A zero b2 means that all blocks have the same length.
const QrLevel kQr[40][4] = {
    {{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}},
    {{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}},
    {{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}},
    {{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}},
    {{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}},
    {{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}},
    {{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}},
    {{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}},
    {{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}},
    {{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}},
    {{20, 4, 81, 0, 0}, {30, 1, 50, 4, 51}, {28, 4, 22, 4, 23}, {24, 3, 12, 8, 13}},
    {{24, 2, 92, 2, 93}, {22, 6, 36, 2, 37}, {26, 4, 20, 6, 21}, {28, 7, 14, 4, 15}},
    {{26, 4, 107, 0, 0}, {22, 8, 37, 1, 38}, {24, 8, 20, 4, 21}, {22, 12, 11, 4, 12}},
    {{30, 3, 115, 1, 116}, {24, 4, 40, 5, 41}, {20, 11, 16, 5, 17}, {24, 11, 12, 5, 13}},
    {{22, 5, 87, 1, 88}, {24, 5, 41, 5, 42}, {30, 5, 24, 7, 25}, {24, 11, 12, 7, 13}},
    {{24, 5, 98, 1, 99}, {28, 7, 45, 3, 46}, {24, 15, 19, 2, 20}, {30, 3, 15, 13, 16}},
    {{28, 1, 107, 5, 108}, {28, 10, 46, 1, 47}, {28, 1, 22, 15, 23}, {28, 2, 14, 17, 15}},
    {{30, 5, 120, 1, 121}, {26, 9, 43, 4, 44}, {28, 17, 22, 1, 23}, {28, 2, 14, 19, 15}},
    {{28, 3, 113, 4, 114}, {26, 3, 44, 11, 45}, {26, 17, 21, 4, 22}, {26, 9, 13, 16, 14}},
    {{28, 3, 107, 5, 108}, {26, 3, 41, 13, 42}, {30, 15, 24, 5, 25}, {28, 15, 15, 10, 16}},
    {{28, 4, 116, 4, 117}, {26, 17, 42, 0, 0}, {28, 17, 22, 6, 23}, {30, 19, 16, 6, 17}},
    {{28, 2, 111, 7, 112}, {28, 17, 46, 0, 0}, {30, 7, 24, 16, 25}, {24, 34, 13, 0, 0}},
    {{30, 4, 121, 5, 122}, {28, 4, 47, 14, 48}, {30, 11, 24, 14, 25}, {30, 16, 15, 14, 16}},
    {{30, 6, 117, 4, 118}, {28, 6, 45, 14, 46}, {30, 11, 24, 16, 25}, {30, 30, 16, 2, 17}},
    {{26, 8, 106, 4, 107}, {28, 8, 47, 13, 48}, {30, 7, 24, 22, 25}, {30, 22, 15, 13, 16}},
    {{28, 10, 114, 2, 115}, {28, 19, 46, 4, 47}, {28, 28, 22, 6, 23}, {30, 33, 16, 4, 17}},
    {{30, 8, 122, 4, 123}, {28, 22, 45, 3, 46}, {30, 8, 23, 26, 24}, {30, 12, 15, 28, 16}},
    {{30, 3, 117, 10, 118}, {28, 3, 45, 23, 46}, {30, 4, 24, 31, 25}, {30, 11, 15, 31, 16}},
    {{30, 7, 116, 7, 117}, {28, 21, 45, 7, 46}, {30, 1, 23, 37, 24}, {30, 19, 15, 26, 16}},
    {{30, 5, 115, 10, 116}, {28, 19, 47, 10, 48}, {30, 15, 24, 25, 25}, {30, 23, 15, 25, 16}},
    {{30, 13, 115, 3, 116}, {28, 2, 46, 29, 47}, {30, 42, 24, 1, 25}, {30, 23, 15, 28, 16}},
    {{30, 17, 115, 0, 0}, {28, 10, 46, 23, 47}, {30, 10, 24, 35, 25}, {30, 19, 15, 35, 16}},
    {{30, 17, 115, 1, 116}, {28, 14, 46, 21, 47}, {30, 29, 24, 19, 25}, {30, 11, 15, 46, 16}},
    {{30, 13, 115, 6, 116}, {28, 14, 46, 23, 47}, {30, 44, 24, 7, 25}, {30, 59, 16, 1, 17}},
    {{30, 12, 121, 7, 122}, {28, 12, 47, 26, 48}, {30, 39, 24, 14, 25}, {30, 22, 15, 41, 16}},
    {{30, 6, 121, 14, 122}, {28, 6, 47, 34, 48}, {30, 46, 24, 10, 25}, {30, 2, 15, 64, 16}},
    {{30, 17, 122, 4, 123}, {28, 29, 46, 14, 47}, {30, 49, 24, 10, 25}, {30, 24, 15, 46, 16}},
    {{30, 4, 122, 18, 123}, {28, 13, 46, 32, 47}, {30, 48, 24, 14, 25}, {30, 42, 15, 32, 16}},
    {{30, 20, 117, 4, 118}, {28, 40, 47, 7, 48}, {30, 43, 24, 22, 25}, {30, 10, 15, 67, 16}},
    {{30, 19, 118, 6, 119}, {28, 18, 47, 31, 48}, {30, 34, 24, 34, 25}, {30, 20, 15, 61, 16}},
};

// Codewords of a version: data modules left after the function patterns, in bytes.
int qr_total_codewords(int v) {
  // Version 1 has no alignment patterns and stops at this formula: (16 + 128) * 1 + 64 = 208
  // modules, or 26 codewords.
  int modules = (16 * v + 128) * v + 64;
  if (v >= 2) {
    // align is the number of alignment centres along one side. Version 7 gives 3, so (75 - 10) * 3
    // - 55 = 140 modules come off 1744, then the 36 below, leaving 1568 modules or 196 codewords.
    const int align = v / 7 + 2;
    modules -= (25 * align - 10) * align - 55;
    if (v >= 7) modules -= 36;
  }
  // The division drops the remainder bits that fill no codeword: version 5 has 1079 modules,
  // giving 134 codewords and 7 spare modules.
  return modules / 8;
}

// The seed fixes the generator's sequence, but the standard leaves the distribution's mapping to
// the library, so the bytes may differ between toolchains. Expectations must hold for whatever
// data is drawn.
std::vector<uint8_t> random_bytes(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (auto& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

// Flips `count` distinct codewords by nonzero values.
void corrupt(std::mt19937& rng, std::vector<uint8_t>& c, int count) {
  // Shuffling all indices and taking the first few keeps the hits distinct; independent picks
  // could strike one codeword twice and leave fewer errors than asked for. The count must not
  // exceed the block length.
  std::vector<int> idx(c.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
  std::shuffle(idx.begin(), idx.end(), rng);
  // Zero is left out because XOR with 0 would change nothing, and the callers compare the
  // decoder's result with the exact error count.
  std::uniform_int_distribution<int> nz(1, 255);
  for (int k = 0; k < count; ++k) c[static_cast<size_t>(idx[static_cast<size_t>(k)])] ^= static_cast<uint8_t>(nz(rng));
}

// The outcome comes back through a pointer, so it starts at 99, a value no test expects; a decoder
// that never wrote it would fail the comparison.
int dm_decode(Field& fl, std::vector<uint8_t>& c, int nec) {
  uint8_t work[kRsWorkBytes];
  int32_t result = 99;
  dm_rs_decode(c.data(), static_cast<int32_t>(c.size()), nec, &fl.f, 1, &result, work, nullptr);
  return result;
}

// The corrected count is the return value here. With no trace_word the trace struct is still
// passed, holding a null word pointer.
int qr_decode(Field& fl, std::vector<uint8_t>& c, int nec, uint32_t* trace_word = nullptr) {
  uint8_t work[kRsWorkBytes];
  CodeRecgTraceWord t{trace_word};
  return qr_rs_correct_block(c.data(), static_cast<int32_t>(c.size()), nec, &fl.f, 0, work, &t);
}

// Up to e/2 errors (or `cap`) per block, corrected exactly; each count from 0 to the cap once.
void check_block(std::mt19937& rng, bool dm, int data_len, int nec, int cap) {
  Field fl(dm ? kGf256PolyDataMatrix : kGf256PolyQr);
  // Zero errors is part of the range, so the clean path runs for each block shape too.
  for (int errors = 0; errors <= cap; ++errors) {
    const std::vector<uint8_t> good =
        rs_ref::encode(random_bytes(rng, data_len), nec, dm ? 1 : 0, dm ? 45 : 29);
    std::vector<uint8_t> c = good;
    corrupt(rng, c, errors);
    // A marker value that shows whether the decoder wrote the field. For a clean block the Data
    // Matrix road is expected to leave 77 in place, while the QR road stores 0.
    fl.f.corrected = 77;
    const int r = dm ? dm_decode(fl, c, nec) : qr_decode(fl, c, nec);
    // A fatal assertion leaves only this helper; the calling test goes on with its next block
    // shape.
    ASSERT_EQ(r, errors) << (dm ? "dm" : "qr") << " n " << c.size() << " nec " << nec;
    ASSERT_EQ(c, good);
    ASSERT_EQ(fl.f.corrected, errors == 0 ? (dm ? 77 : 0) : errors);
  }
}

}  // namespace

TEST(RsLayouts, QrTableMatchesSymbolCapacity) {
  for (int v = 1; v <= 40; ++v) {
    for (int l = 0; l < 4; ++l) {
      const QrLevel& q = kQr[v - 1][l];
      EXPECT_EQ(q.b1 * (q.d1 + q.ec) + q.b2 * (q.d2 + q.ec), qr_total_codewords(v))
          << "version " << v << " level " << l;
      // Single-group rows store d2 as 0, so the rule that second-group blocks are one data
      // codeword longer applies only where such blocks exist.
      if (q.b2 > 0) {
        EXPECT_EQ(q.d2, q.d1 + 1);
      }
    }
  }
}

TEST(RsDecode, EveryDataMatrixSizeUpToHalfTheCheckCodewords) {
  std::mt19937 rng(200);
  for (const DmSize& s : kDmSizes) {
    const int cap = s.ec_per_block == 5 ? 1 : s.ec_per_block / 2;
    // 144 x 144 splits 1558 data codewords into 8 blocks of 156 and 2 of 155.
    const int shortest = s.data / s.blocks;
    check_block(rng, true, shortest, s.ec_per_block, cap);
    // An uneven split leaves some blocks one data codeword longer, and both lengths are tested.
    // Only 144 x 144 needs this: 1558 / 10 is 155 with 8 left over.
    if (s.data % s.blocks != 0) check_block(rng, true, shortest + 1, s.ec_per_block, cap);
  }
}

TEST(RsDecode, EveryQrVersionAndLevelUpToHalfTheCheckCodewords) {
  std::mt19937 rng(18004);
  for (int v = 1; v <= 40; ++v) {
    for (int l = 0; l < 4; ++l) {
      const QrLevel& q = kQr[v - 1][l];
      check_block(rng, false, q.d1, q.ec, q.ec / 2);
      if (q.b2 > 0) check_block(rng, false, q.d2, q.ec, q.ec / 2);
    }
  }
}

// The largest symbol interleaves ten blocks codeword by codeword; errors spread over the whole
// stream are sorted back into their blocks and corrected.
TEST(RsDecode, DataMatrix144InterleavedStream) {
  std::mt19937 rng(144);
  const int blocks = 10, nec = 62, data_total = 1558;
  std::vector<std::vector<uint8_t>> good(blocks);
  const std::vector<uint8_t> data = random_bytes(rng, data_total);
  for (int b = 0; b < blocks; ++b) {
    std::vector<uint8_t> d;
    // Taking every tenth codeword from offset b gives blocks 0 to 7 a 156th data codeword, index
    // 1550 + b, while for blocks 8 and 9 that index is past the end.
    for (int i = b; i < data_total; i += blocks) d.push_back(data[static_cast<size_t>(i)]);
    good[static_cast<size_t>(b)] = rs_ref::encode(d, nec, 1, 45);
  }
  ASSERT_EQ(good[7].size(), 156u + nec);
  ASSERT_EQ(good[8].size(), 155u + nec);
  // Stream: data codewords interleaved, then check codewords interleaved.
  std::vector<uint8_t> stream(static_cast<size_t>(data_total + blocks * nec));
  std::vector<std::pair<int, int>> where(stream.size());  // (block, index in block)
  for (int i = 0; i < data_total; ++i) where[static_cast<size_t>(i)] = {i % blocks, i / blocks};
  // Check codewords start after the block's own data, so the offset depends on its length: the
  // first one lands at index 218 - 62 = 156 in block 0 but at 217 - 62 = 155 in block 8.
  for (int i = 0; i < blocks * nec; ++i) {
    const int b = i % blocks;
    where[static_cast<size_t>(data_total + i)] = {b, static_cast<int>(good[static_cast<size_t>(b)].size()) - nec + i / blocks};
  }
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = good[static_cast<size_t>(where[i].first)][static_cast<size_t>(where[i].second)];
  // 300 errors over 2178 codewords; at most 31 per block by construction.
  std::vector<int> per_block(blocks, 0);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(stream.size()) - 1), nz(1, 255);
  std::vector<bool> hit(stream.size(), false);
  // placed advances only on an accepted hit. The loop can finish because ten blocks of up to 31
  // errors have room for 310; raising the target beyond that would make it spin forever.
  for (int placed = 0; placed < 300;) {
    const int i = pick(rng);
    const int b = where[static_cast<size_t>(i)].first;
    // A codeword already hit is skipped, since a second XOR could restore it and make per_block
    // overstate the damage.
    if (hit[static_cast<size_t>(i)] || per_block[static_cast<size_t>(b)] == nec / 2) continue;
    hit[static_cast<size_t>(i)] = true;
    ++per_block[static_cast<size_t>(b)];
    stream[static_cast<size_t>(i)] ^= static_cast<uint8_t>(nz(rng));
    ++placed;
  }
  Field fl(kGf256PolyDataMatrix);
  for (int b = 0; b < blocks; ++b) {
    std::vector<uint8_t> c(good[static_cast<size_t>(b)].size());
    // Uses the same map in reverse, so each block is rebuilt from the damaged stream alone; good
    // supplies only its length.
    for (size_t i = 0; i < stream.size(); ++i)
      if (where[i].first == b) c[static_cast<size_t>(where[i].second)] = stream[i];
    EXPECT_EQ(dm_decode(fl, c, nec), per_block[static_cast<size_t>(b)]) << "block " << b;
    EXPECT_EQ(c, good[static_cast<size_t>(b)]) << "block " << b;
  }
}

// Five check codewords: one error corrected, two refused even though 5 / 2 is 2; the QR
// corrector has no such rule.
TEST(RsDecode, FiveCheckCodewordsAcceptOneError) {
  std::mt19937 rng(5);
  Field dm(kGf256PolyDataMatrix), qr(kGf256PolyQr);
  for (int trial = 0; trial < 50; ++trial) {
    const std::vector<uint8_t> good = rs_ref::encode(random_bytes(rng, 3), 5, 1, 45);
    std::vector<uint8_t> c = good;
    corrupt(rng, c, 2);
    const std::vector<uint8_t> bad = c;
    // Unlike the QR road, which stores -1 on refusal, the Data Matrix road is expected to leave
    // the count from before the call.
    dm.f.corrected = 42;
    EXPECT_EQ(dm_decode(dm, c, 5), -1);
    EXPECT_EQ(c, bad);
    EXPECT_EQ(dm.f.corrected, 42);
  }
  const std::vector<uint8_t> good = rs_ref::encode(random_bytes(rng, 3), 5, 0, 29);
  std::vector<uint8_t> c = good;
  // The two flips hit the first and last of the eight codewords, one in the data and one in the
  // check part.
  c[0] ^= 0x11;
  c[7] ^= 0x80;
  EXPECT_EQ(qr_decode(qr, c, 5), 2);
  EXPECT_EQ(c, good);
}

// One error at each end of the block, the clean block, e = 0 and the trace numbers.
TEST(RsDecode, QrEndsCleanBlockAndTrace) {
  std::mt19937 rng(7);
  Field fl(kGf256PolyQr);
  const std::vector<uint8_t> good = rs_ref::encode(random_bytes(rng, 19), 7, 0, 29);
  uint32_t word = 0;
  struct Case {
    int index;  // codeword to flip, -1 none
    int nec;
    int result;
    uint32_t trace;
  };
  // Index 0 is position 25 of the 26-codeword block and index 25 is position 0, so both limits of
  // the position range are reached. With nec 0 there are no syndromes to fail, and even a flipped
  // block counts as clean.
  const Case cases[] = {{-1, 7, 0, 142045}, {0, 7, 1, 142040}, {25, 7, 1, 142040},
                        {-1, 0, 0, 142045}, {3, 0, 0, 142045}};
  for (const Case& k : cases) {
    std::vector<uint8_t> c = good;
    if (k.index >= 0) c[static_cast<size_t>(k.index)] ^= 0x5A;
    // Without check codewords nothing can be repaired, so the expected block is the input itself,
    // including the flip at index 3.
    const std::vector<uint8_t> expect = k.nec == 0 ? c : good;
    EXPECT_EQ(qr_decode(fl, c, k.nec, &word), k.result) << k.index << " " << k.nec;
    EXPECT_EQ(c, expect);
    EXPECT_EQ(fl.f.corrected, k.result);
    EXPECT_EQ(word, k.trace);
  }
}

// Past the capacity the decoder either refuses and leaves the block alone, or lands on a
// codeword within e/2 of what it was given; never a non-codeword reported as corrected.
TEST(RsDecode, OverloadedBlocksRefusedOrValid) {
  std::mt19937 rng(99);
  Field fl(kGf256PolyQr);
  struct Layout {
    int data, nec;
  };
  int refused = 0;
  for (Layout l : {Layout{9, 17}, Layout{16, 10}, Layout{118, 30}, Layout{13, 4}}) {
    // Codewords of this code differ in at least nec + 1 places, so up to nec errors cannot produce
    // another codeword. The last two counts can, and a result of 0 with nothing changed would then
    // be valid.
    for (int errors = l.nec / 2 + 1; errors <= l.nec + 2; ++errors) {
      for (int trial = 0; trial < 30; ++trial) {
        std::vector<uint8_t> c = rs_ref::encode(random_bytes(rng, l.data), l.nec, 0, 29);
        corrupt(rng, c, errors);
        const std::vector<uint8_t> bad = c;
        uint32_t word = 0;
        const int r = qr_decode(fl, c, l.nec, &word);
        if (r < 0) {
          ++refused;
          EXPECT_EQ(c, bad);
          EXPECT_TRUE(word == 142033 || word == 142035) << word;
          EXPECT_EQ(fl.f.corrected, -1);
          continue;
        }
        int changed = 0;
        // Counts the bytes that differ from the damaged input, not from the original: a
        // miscorrection may land on another codeword, but it must change exactly as many codewords
        // as it reports.
        for (size_t i = 0; i < c.size(); ++i) changed += c[i] != bad[i];
        EXPECT_EQ(changed, r);
        EXPECT_LE(r, l.nec / 2);
        EXPECT_TRUE(rs_ref::is_codeword(c, l.nec, 0, 29));
      }
    }
  }
  // Keeps the test from passing without the refusal branch ever having run.
  EXPECT_GT(refused, 0);
}

// Five errors with ten check codewords take the position search; six are refused.
TEST(RsDecode, SearchPathAndDegreeAboveCapacity) {
  std::mt19937 rng(10);
  Field fl(kGf256PolyDataMatrix);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<uint8_t> good = rs_ref::encode(random_bytes(rng, 8), 10, 1, 45);
    std::vector<uint8_t> c = good;
    corrupt(rng, c, 5);
    uint8_t work[kRsWorkBytes];
    // Sized for nec / 2 = 5 entries, the most the decoder copies out.
    uint8_t positions[5];
    const RsRules rules = {1, 0};
    const RsTraceSteps none = {};
    const std::vector<uint8_t> bad = c;
    // Five errors give a locator of degree 5, one above the closed forms. The rules set first root
    // 1 and no extra cap, and with all step numbers 0 and no trace word nothing is traced.
    ASSERT_EQ(rs_decode_block(&fl.f, c.data(), 18, 10, rules, work, none, nullptr, positions), 5);
    EXPECT_EQ(c, good);
    // Positions count from the end of the block, so position p is codeword 18 - 1 - p. Each
    // reported one must name a codeword that was really damaged.
    for (int k = 0; k < 5; ++k) EXPECT_NE(bad[17u - positions[k]], good[17u - positions[k]]);
  }
}

// A shortened block whose syndromes point at one error beyond its length is refused unchanged.
TEST(RsDecode, RootBeyondShortenedBlockRefused) {
  Field fl(kGf256PolyQr);
  std::mt19937 rng(3);
  // Check codewords of x^34 mod g: the syndromes of a lone error at position 34.
  std::vector<uint8_t> msg(25, 0);
  // The leading 1 of 25 data codewords followed by 10 check codewords sits at position 34 of a
  // 35-codeword block.
  msg[0] = 1;
  const std::vector<uint8_t> far = rs_ref::encode(msg, 10, 0, 29);
  std::vector<uint8_t> c = rs_ref::encode(random_bytes(rng, 10), 10, 0, 29);
  // The code is linear, so adding these check codewords to a valid block leaves just their own
  // syndromes, the same as for one error at position 34. The block has 20 codewords, so the
  // locator's only root lies outside it.
  for (int i = 0; i < 10; ++i) c[static_cast<size_t>(10 + i)] ^= far[static_cast<size_t>(25 + i)];
  const std::vector<uint8_t> bad = c;
  uint32_t word = 0;
  EXPECT_EQ(qr_decode(fl, c, 10, &word), -1);
  EXPECT_EQ(word, 142035u);
  EXPECT_EQ(c, bad);
  // In a block long enough to hold position 34 the same check codewords are one correction away
  // from the codeword x^34 + (x^34 mod g).
  std::vector<uint8_t> longer(35, 0);
  for (int i = 0; i < 10; ++i) longer[static_cast<size_t>(25 + i)] = far[static_cast<size_t>(25 + i)];
  // The one correction sets codeword 0 to 1, which is position 34 in a block of 35 and turns the
  // input into far.
  EXPECT_EQ(qr_decode(fl, longer, 10), 1);
  EXPECT_EQ(longer, far);
}

TEST(RsDecode, MalformedCallsRefused) {
  Field fl(kGf256PolyQr);
  uint8_t work[kRsWorkBytes];
  // Longer than the largest length passed below, so the 256 case is refused for its length and
  // still describes real memory.
  std::vector<uint8_t> block(300, 1);
  uint32_t word = 0;
  CodeRecgTraceWord t{&word};
  struct Case {
    int n, nec;
    bool null_block, null_work;
  };
  // In order: negative nec, a block over 255, more check codewords than codewords, no data, no
  // work area.
  const Case cases[] = {{20, -1, false, false}, {256, 10, false, false}, {10, 11, false, false},
                        {20, 10, true, false},  {20, 10, false, true}};
  for (const Case& k : cases) {
    word = 0;
    EXPECT_EQ(qr_rs_correct_block(k.null_block ? nullptr : block.data(), k.n, k.nec, &fl.f, 0,
                                  k.null_work ? nullptr : work, &t), -1);
    EXPECT_EQ(word, 142025u);
    EXPECT_EQ(fl.f.corrected, -1);
  }
  // Without a field there is no corrected count to inspect, so only the returned refusal is
  // checked, here and through the result pointer below.
  EXPECT_EQ(qr_rs_correct_block(block.data(), 20, 10, nullptr, 0, work, &t), -1);
  int32_t result = 5;
  dm_rs_decode(block.data(), 20, 10, nullptr, 1, &result, work, nullptr);
  EXPECT_EQ(result, -1);
}

// Locators built from chosen positions: distinct ones come back (closed forms up to degree 4,
// the search above), a repeated root or a root beyond the block leaves fewer than the degree.
TEST(RsDecode, FindRootsOfChosenLocators) {
  Field fl(kGf256PolyQr);
  struct Case {
    std::vector<int> positions;  // locator prod (1 + alpha^p x)
    int n;
    int found;
  };
  // Expected counts are distinct positions below n: {4, 4} gives 1 because the root is double, {1,
  // 2, 200} gives 2 because 200 is outside 26, and {2, 2, 5, 7, 9, 11} gives 5 from degree 6.
  const Case cases[] = {{{0}, 26, 1},           {{25}, 26, 1},         {{3, 9}, 26, 2},
                        {{4, 4}, 26, 1},        {{1, 2, 200}, 26, 2},  {{0, 7, 8, 25}, 26, 4},
                        {{5, 5, 6, 7}, 26, 3},  {{1, 3, 5, 7, 9}, 26, 5}, {{1, 3, 5, 7, 30}, 26, 4},
                        {{2, 2, 5, 7, 9, 11}, 26, 5}};
  for (const Case& k : cases) {
    uint8_t lambda[256] = {1};
    int degree = 0;
    for (int p : k.positions) {
      const uint8_t x = fl.exp[p];
      // Multiplies by (1 + alpha^p x) in place. Going from the top coefficient down keeps lambda[i
      // - 1] at its old value until it has been used; going upward would feed new values back in.
      // Positions 3 and 9 give 1 + (alpha^3 + alpha^9) x + alpha^12 x^2.
      for (int i = ++degree; i >= 1; --i) lambda[i] ^= gf256_mul(fl.f, lambda[i - 1], x);
    }
    uint8_t pos[256];
    const int found = rs_find_roots(fl.f, lambda, degree, k.n, pos);
    ASSERT_EQ(found, k.found) << "first position " << k.positions[0] << " degree " << degree;
    for (int i = 0; i < found; ++i) {
      EXPECT_NE(std::find(k.positions.begin(), k.positions.end(), pos[i]), k.positions.end());
      EXPECT_LT(pos[i], k.n);
    }
  }
}
