// QR reader and data decoder: symbols made by qrencode, damaged codewords and
// format copies, the segment parser and the GF(256) solvers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "grading/analysis/symverify_worksize.h"
#include "grading/qr/symverify_qr_decode.h"
#include "grading/tests/qr_decode_rig.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

using qr_rig::Reader;
using zrk_test::CodeMatrix;

// Byte-mode capacity by version 1 .. 10 and level L, M, Q, H: a text this
// long needs exactly that version.
const int kByteCapacity[10][4] = {{17, 14, 11, 7},     {32, 26, 20, 14},    {53, 42, 32, 24},
                                  {78, 62, 46, 34},    {106, 84, 60, 44},   {134, 106, 74, 58},
                                  {154, 122, 86, 64},  {192, 152, 108, 84}, {230, 180, 130, 98},
                                  {271, 213, 151, 119}};
// Data and check codewords together, over all blocks of the version; the level does not change
// this sum.
const int kTotalCodewords[10] = {26, 44, 70, 100, 134, 172, 196, 242, 292, 346};

// Bytes run from 1 to 255, so the text never holds a zero byte. The fixed seed makes each symbol
// the same on every run.
std::string text_of(int length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back((char)(1 + rng() % 255));
  return s;
}

// Fills the text to the exact capacity of the version at this level, so the encoder has to pick
// that version; the row count confirms it, for example 25 for version 2. The seed 100 * version +
// level gives each pair its own text, 302 for version 3 level 2. A failed EXPECT does not stop
// here, and the matrix is returned as it is.
CodeMatrix symbol_for(int version, int level, std::string* text) {
  *text = text_of(kByteCapacity[version - 1][level], 100u * version + level);
  CodeMatrix m;
  EXPECT_TRUE(zrk_test::codegen_qr_matrix(*text, level, &m));
  EXPECT_EQ(m.rows, 4 * version + 17);
  return m;
}

// Flips every module of codeword `order` in the reader's codeword map.
void flip_codeword(Reader& r, const std::vector<int32_t>& map, int order) {
  // `order` counts from 1, since 0 in the map marks modules outside every codeword. A count other
  // than 8 means the map is wrong. The ASSERT leaves only this helper, so the calling test runs on
  // after a failure.
  int flipped = 0;
  for (int i = 0; i < r.n * r.n; ++i)
    if (map[(size_t)i] == order) {
      r.flip(i / r.n, i % r.n);
      ++flipped;
    }
  ASSERT_EQ(flipped, 8) << "codeword " << order;
}

// Undamaged symbols at full capacity, so nothing may be reported as corrected or located.
TEST(QrRead, DecodesEveryVersionAndLevel) {
  for (int v = 1; v <= 10; ++v)
    for (int level = 0; level < 4; ++level) {
      SCOPED_TRACE("version " + std::to_string(v) + " level " + std::to_string(level));
      std::string text;
      const CodeMatrix m = symbol_for(v, level, &text);
      Reader r(m.rows);
      // Alternates the dark value between 255 and 1, because any non-zero module has to count as
      // dark.
      r.set(m, (v + level) % 2 ? 255 : 1);
      r.read();
      ASSERT_EQ(r.grid.decoded, 1);
      EXPECT_EQ(r.text_read(), text);
      EXPECT_EQ(r.grid.version, v);
      EXPECT_EQ(r.grid.corrected, 0);
      EXPECT_EQ(r.grid.located, 0);
      // Every codeword sits in exactly one block; blocks interleave from 1.
      std::vector<int> seen;
      int sum = 0;
      for (int b = 0; b < r.grid.block_count; ++b) {
        const int len = r.grid.block_lengths[b];
        sum += len;
        EXPECT_EQ(r.grid.block_orders[b][0], b + 1);
        seen.insert(seen.end(), r.grid.block_orders[b], r.grid.block_orders[b] + len);
      }
      EXPECT_EQ(sum, kTotalCodewords[v - 1]);
      std::sort(seen.begin(), seen.end());
      // Together with the sum above, this proves the blocks partition 1 .. total: a duplicate or a
      // gap would shift some entry of the sorted list.
      for (int i = 0; i < (int)seen.size(); ++i) ASSERT_EQ(seen[(size_t)i], i + 1);
    }
}

// Lengths count data and check codewords, so 5-Q with 33 + 33 + 34 + 34 adds up to 134. Shorter
// blocks come first.
TEST(QrRead, BlockStructure) {
  struct Case {
    int version, level;
    std::vector<int> lengths;
    int ec, t;
  };
  // The last number is the t the reader reports, which is not always half of ec: 7 check codewords
  // go with 2 in 1-L, and 10 go with 4. It does not cap the correction, as the damage test below
  // expects three errors to be repaired in 1-L.
  const Case cases[] = {
      {1, 0, {26}, 7, 2},          {1, 1, {26}, 10, 4},
      {1, 2, {26}, 13, 6},         {1, 3, {26}, 17, 8},
      {2, 0, {44}, 10, 4},         {2, 2, {44}, 22, 11},
      {3, 0, {70}, 15, 7},         {3, 3, {35, 35}, 22, 11},
      {5, 2, {33, 33, 34, 34}, 18, 9},
      {10, 3, {43, 43, 43, 43, 43, 43, 44, 44}, 28, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " level " + std::to_string(c.level));
    std::string text;
    const CodeMatrix m = symbol_for(c.version, c.level, &text);
    Reader r(m.rows);
    r.set(m);
    r.read();
    ASSERT_EQ(r.grid.decoded, 1);
    ASSERT_EQ(r.grid.block_count, (int)c.lengths.size());
    // Entries past the last block must read 0, so the loop covers the whole array and not just
    // block_count.
    for (int b = 0; b < ZRKSYMBOLVERIFY_QR_MAX_BLOCKS; ++b)
      EXPECT_EQ(r.grid.block_lengths[b], b < (int)c.lengths.size() ? c.lengths[(size_t)b] : 0);
    EXPECT_EQ(r.grid.block_ec, c.ec);
    EXPECT_EQ(r.grid.block_t, c.t);
    // With 18 check codewords, the blocks hold 15, 15, 16 and 16 data codewords. Fifteen passes
    // over four blocks use up 1 .. 60, the long blocks take 61 and 62, and the check codewords
    // start at 63. They fill 18 * 4 = 72 places and end at 134.
    if (c.version == 5) {
      // Data pass 16 fills the long blocks only; the check codewords follow
      // from block 0.
      EXPECT_EQ(r.grid.block_orders[2][15], 61);
      EXPECT_EQ(r.grid.block_orders[3][15], 62);
      EXPECT_EQ(r.grid.block_orders[0][15], 63);
      EXPECT_EQ(r.grid.block_orders[1][15], 64);
      EXPECT_EQ(r.grid.block_orders[2][16], 65);
      EXPECT_EQ(r.grid.block_orders[3][16], 66);
      EXPECT_EQ(r.grid.block_orders[3][33], 134);
    }
  }
}

// Compares the reader's map and function mask with a placement computed separately in the test
// kit.
TEST(QrRead, CodewordMapMatchesThePlacementWalk) {
  for (int v = 1; v <= 10; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    std::string text;
    const CodeMatrix m = symbol_for(v, 1, &text);
    Reader r(m.rows);
    r.set(m);
    // Filled with junk first, so that the zeros expected beyond N x N must have been written by
    // the reader.
    memset(r.map.data(), 0x5A, r.map.size());
    r.read();
    std::vector<int> ref;
    ASSERT_TRUE(zrk_test::degrade_placement_map(zrk_test::CodeFamily::kQr, m.rows, &ref));
    const int32_t* map = r.codeword_map();
    const uint8_t* function = r.function.data();
    int remainder = 0;
    for (int i = 0; i < r.n * r.n; ++i) {
      // The reference holds bit indices from 0, or a negative marker. Bits 0 .. 7 become codeword
      // 1, bits 8 .. 15 codeword 2, and either marker becomes 0.
      ASSERT_EQ(map[i], ref[(size_t)i] >= 0 ? ref[(size_t)i] / 8 + 1 : 0) << "module " << i;
      ASSERT_EQ(function[i] != 0, ref[(size_t)i] == zrk_test::kMapFunction) << "module " << i;
      remainder += ref[(size_t)i] == zrk_test::kMapRemainder && map[i] == 0;
    }
    // Remainder modules are neither function modules nor part of a codeword: version 2 has 7 left
    // over after its 44 codewords.
    EXPECT_EQ(remainder, v >= 2 && v <= 6 ? 7 : 0);
    // Beyond N x N the buffer is cleared.
    for (int i = r.n * r.n; i < ZRKSYMBOLVERIFY_QR_CODEWORD_MAP / 4; ++i) ASSERT_EQ(map[i], 0);
  }
}

// Per block, how many codewords to damage; the first block with more than
// floor(e / 2) fails the symbol and only the blocks before it are counted.
TEST(QrRead, CorrectsUpToHalfTheCheckCodewordsPerBlock) {
  struct Case {
    int version, level;
    std::vector<int> errors;
    bool decodes;
    int counted;
  };
  // 10-H has 28 check codewords per block, so 14 errors pass and 15 do not. In the last row the
  // seventh block fails, which leaves 6 * 14 = 84 counted, and the single error of the eighth
  // block is not added.
  const Case cases[] = {
      {1, 0, {3}, true, 3},  // no misdecode-protection limit: 3 of 7
      {1, 0, {4}, false, 0},
      {1, 3, {8}, true, 8},
      {3, 2, {9, 9}, true, 18},
      {3, 2, {0, 10}, false, 0},
      {5, 2, {9, 9, 9, 9}, true, 36},
      {5, 2, {1, 2, 10, 0}, false, 3},
      {7, 1, {9, 0, 4, 9}, true, 22},
      {10, 3, {14, 14, 14, 14, 14, 14, 14, 14}, true, 112},
      {10, 3, {14, 14, 14, 14, 14, 14, 15, 1}, false, 84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " level " + std::to_string(c.level) +
                 " errors " + std::to_string(c.errors[0]) + ",...");
    std::string text;
    const CodeMatrix m = symbol_for(c.version, c.level, &text);
    Reader r(m.rows);
    r.set(m);
    // This clean pass supplies the block lengths, block orders and codeword map from which the
    // damage is placed.
    r.read();
    ASSERT_EQ(r.grid.decoded, 1);
    ASSERT_EQ(r.grid.block_count, (int)c.errors.size());
    const std::vector<int32_t> map(r.codeword_map(), r.codeword_map() + r.n * r.n);
    std::vector<std::vector<int>> flipped(c.errors.size());
    for (size_t b = 0; b < c.errors.size(); ++b) {
      const int len = r.grid.block_lengths[b], k = c.errors[b];
      for (int j = 0; j < k; ++j) {
        // Spreads k hits evenly over the block without repeats, as j * (len / k) stays below len.
        // For 14 hits in 44 codewords the step is 3 and the offsets are 0, 3, .. 39. Adding b
        // starts each block elsewhere. With k = 0 the loop body never runs, so there is no
        // division by zero.
        const int order = r.grid.block_orders[b][((int)b + j * (len / k)) % len];
        flipped[b].push_back(order);
        flip_codeword(r, map, order);
      }
      std::sort(flipped[b].begin(), flipped[b].end());
    }
    // Junk in the order list shows that the reader itself clears the entries after the last
    // correction, which the final loop checks.
    memset(r.grid.orders, 0xEE, sizeof(r.grid.orders));
    r.read();
    EXPECT_EQ(r.grid.decoded, c.decodes ? 1 : 0);
    EXPECT_EQ(r.grid.corrected, c.counted);
    EXPECT_EQ(r.grid.located, c.counted);
    // A block that cannot be corrected empties the text, even though the earlier blocks keep their
    // counts.
    if (!c.decodes) {
      EXPECT_EQ(r.grid.text_length, 0);
      EXPECT_EQ(r.grid.text[0], 0);
    } else {
      EXPECT_EQ(r.text_read(), text);
    }
    // Corrections come block by block, each the order number of a flipped
    // codeword.
    int at = 0;
    for (size_t b = 0; b < c.errors.size() && at < c.counted; ++b) {
      // The order within a block is left open, so both sides are sorted before comparing. Blocks
      // without errors compare as two empty lists, and the loop stops before the block that
      // failed.
      std::vector<int> got(r.grid.orders + at, r.grid.orders + at + c.errors[b]);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, flipped[b]) << "block " << b;
      at += c.errors[b];
    }
    for (int i = c.counted; i < ZRKSYMBOLVERIFY_QR_ORDERS; ++i) ASSERT_EQ(r.grid.orders[i], 0u);
  }
}

// Builds a 15-bit format sequence: 5 data bits, the 10-bit remainder of dividing by 0x537, then
// the mask 0x5412. Data 1 leaves remainder 0x137, so the word is 0x537 ^ 0x5412 = 0x5125.
uint32_t bch_format(uint32_t data) {
  uint32_t rem = data << 10;
  // Works from the top bit down, because each XOR clears the current bit and changes only lower
  // ones.
  for (int b = 14; b >= 10; --b)
    if (rem & (1u << b)) rem ^= 0x537u << (b - 10);
  return ((data << 10) | rem) ^ 0x5412u;
}

// Fewest differing bits between the word and any of the 32 valid sequences; 0 means the word is
// itself valid.
int nearest_format_distance(uint32_t word) {
  int best = 15;
  for (uint32_t d = 0; d < 32; ++d) best = std::min(best, __builtin_popcount(word ^ bch_format(d)));
  return best;
}

// The first `count` bits (in an order rotated by `start`) whose flipping
// leaves the copy at least 4 bits from every sequence when 4 to 7 bits are
// wrong. (All 15 flipped give another valid sequence.)
std::vector<int> wrong_bits(uint32_t copy, int count, int start) {
  for (uint32_t set = 0; set < (1u << 15); ++set) {
    // Rotating within 15 bits keeps the number of set bits, so a different `start` picks other
    // modules for the same count.
    const uint32_t rotated = ((set << start) | (set >> (15 - start))) & 0x7FFFu;
    if (__builtin_popcount(rotated) != count) continue;
    // Without this check the damaged copy could land within 3 bits of a different sequence, and
    // the reader might accept that one instead of rejecting the copy.
    if (count >= 4 && count < 8 && nearest_format_distance(copy ^ rotated) < 4) continue;
    std::vector<int> bits;
    for (int b = 0; b < 15; ++b)
      if ((rotated >> b) & 1u) bits.push_back(b);
    return bits;
  }
  // Also the shape of a correct answer for count 0, so the caller compares the size with the count
  // it asked for.
  return {};
}

TEST(QrRead, FormatCopies) {
  struct Case {
    int wrong1, wrong2;  // bits flipped in copy 1, copy 2
    bool decodes;
  };
  // A copy is usable with up to 3 wrong bits. In {0, 15} both copies read as valid sequences but
  // disagree, and the expected text requires copy 1 to win.
  const Case cases[] = {
      {4, 3, true},  // copy 2 decides
      {3, 4, true},  // copy 1 decides
      {0, 15, true},
      {4, 4, false},
      {6, 7, false},
  };
  std::string text;
  const CodeMatrix m = symbol_for(4, 2, &text);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wrong1) + " and " + std::to_string(c.wrong2) + " wrong bits");
    Reader r(m.rows);
    r.set(m);
    for (int k = 0; k < 2; ++k) {
      uint32_t copy = 0;
      for (int bit = 0; bit < 15; ++bit) {
        int row = 0, col = 0;
        qr_rig::format_module(r.n, k, bit, &row, &col);
        // Reassembles the format word from the symbol, one bit per module with dark as 1. It has
        // to be a valid sequence before any damage, which also checks the positions given by
        // format_module().
        copy |= (r.modules.as<int32_t>()[row * r.n + col] != 0 ? 1u : 0u) << bit;
      }
      ASSERT_EQ(nearest_format_distance(copy), 0);
      // Start 3 for copy 1 and 8 for copy 2, so the two copies are not damaged at the same bits.
      const std::vector<int> bits = wrong_bits(copy, k == 0 ? c.wrong1 : c.wrong2, 5 * k + 3);
      ASSERT_EQ((int)bits.size(), k == 0 ? c.wrong1 : c.wrong2);
      for (int bit : bits) {
        int row = 0, col = 0;
        qr_rig::format_module(r.n, k, bit, &row, &col);
        r.flip(row, col);
      }
    }
    // Markers in the result fields show what the reader writes. When neither format copy is
    // usable, only `decoded` may change; this differs from a failed block, which does empty the
    // text.
    memset(r.grid.text, 0x33, ZRKSYMBOLVERIFY_QR_TEXT_BYTES);
    r.grid.version = -5;
    r.grid.text_length = -5;
    r.grid.corrected = -5;
    r.grid.block_count = -5;
    r.grid.block_ec = -5;
    r.grid.block_t = -5;
    for (int& len : r.grid.block_lengths) len = -5;
    // Set to 1 so that the 0 expected after a refusal has to come from the reader.
    r.grid.decoded = 1;
    ZRKSYMBOLVERIFY_QR_GRID before = r.grid;
    r.read();
    if (c.decodes) {
      EXPECT_EQ(r.grid.decoded, 1);
      EXPECT_EQ(r.text_read(), text);
      EXPECT_EQ(r.grid.block_count, 2);
    } else {
      EXPECT_EQ(r.grid.decoded, 0);
      before.decoded = 0;
      EXPECT_EQ(memcmp(&before, &r.grid, sizeof(before)), 0);
      // The struct comparison covers the text pointer but not the bytes behind it, so those are
      // checked separately.
      EXPECT_EQ(r.grid.text[0], 0x33);
    }
  }
}

// Each pass spoils one argument of an otherwise good call; the reader must clear `decoded` and
// leave the other outputs alone.
TEST(QrRead, RefusesWithoutWriting) {
  std::string text;
  const CodeMatrix m = symbol_for(2, 0, &text);
  uint64_t need = 0;
  // The largest version must fit the 51200 bytes that the rig gives to the decoder entry.
  ASSERT_EQ(symverify_qr_mem_size(10, &need), 0);
  EXPECT_LE(need, 51200u);
  enum { kText, kOrders, kStorage, kSide, kVersion, kModules, kDecoder };
  for (int what = kText; what <= kDecoder; ++what) {
    SCOPED_TRACE(what);
    Reader r(m.rows);
    r.set(m);
    memset(r.map.data(), 0x11, r.map.size());
    memset(r.storage.data(), 0x22, r.storage.size());
    memset(r.grid.text, 0x33, ZRKSYMBOLVERIFY_QR_TEXT_BYTES);
    r.grid.decoded = 1;
    r.grid.version = -5;
    r.grid.text_length = -5;
    // A separate pointer, so that the kModules pass can hand over null while the rig keeps its
    // buffer.
    const int32_t* modules = r.modules.as<int32_t>();
    if (what == kText) r.grid.text = nullptr;
    if (what == kOrders) r.grid.block_orders = nullptr;
    if (what == kStorage) r.grid.block_storage = nullptr;
    // 26 is no QR side: version 2 has 25 and version 3 has 29.
    if (what == kSide) r.symbol.n = 26;
    // Side 61 does match version 11 (4 * 11 + 17), so only the limit of version 10 can reject this
    // pair.
    if (what == kVersion) r.symbol = {61, 11, {}, 0};
    if (what == kModules) modules = nullptr;
    if (what == kDecoder) r.work.entry[ZRKSYMBOLVERIFY_QRW_DECODER] = nullptr;
    symverify_qr_read_symbol(modules, &r.grid, r.map.as<int32_t>(), &r.symbol, &r.work);
    EXPECT_EQ(r.grid.decoded, 0);
    EXPECT_EQ(r.grid.version, -5);
    EXPECT_EQ(r.grid.text_length, -5);
    EXPECT_EQ(r.map.data()[0], 0x11);
    EXPECT_EQ(r.storage.data()[0], 0x22);
    // Read through the rig's own buffer, since grid.text is null in the kText pass.
    EXPECT_EQ(r.text.data()[0], 0x33);
  }
  // Without a codeword map the symbol still decodes.
  Reader r(m.rows);
  r.set(m);
  symverify_qr_read_symbol(r.modules.as<int32_t>(), &r.grid, nullptr, &r.symbol, &r.work);
  EXPECT_EQ(r.grid.decoded, 1);
  EXPECT_EQ(r.text_read(), text);
}

// ---- parser ---------------------------------------------------------------

struct Field {
  // Only the low `width` bits are used, most significant first.
  uint32_t value;
  int width;
};

// Packs the fields without gaps and fills the last byte with zero bits: {4, 4}, {2, 8} becomes
// 0x40, 0x20. The parser gets whole bytes, so those filler bits are part of its input.
std::vector<uint8_t> stream_of(const std::vector<Field>& fields) {
  std::vector<uint8_t> out;
  int bits = 0;
  for (const Field& f : fields)
    for (int i = f.width - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) out.push_back(0);
      if ((f.value >> i) & 1u) out.back() |= (uint8_t)(0x80u >> (bits % 8));
    }
  return out;
}

TEST(QrDecode, ParseSegments) {
  struct Case {
    const char* name;
    // Selects the width of the count field: numeric has 10 bits at version 1 and 12 at version 10,
    // and byte mode has 8 and 16.
    int version;
    std::vector<Field> fields;
    int rc;
    // Compared only when rc is 0; after an error the output is not looked at.
    std::string text;
    int capacity;
  };
  // Rejected values sit just past their range: 1000 for three digits, 100 for two, 10 for one, and
  // 2025 = 45 * 45 for an alphanumeric pair. "AC" is 10 * 45 + 12. In "numeric short tail ends"
  // only 3 bits remain after 21 of 24, too few for a mode, so parsing ends normally although they
  // are not zero. An ECI designator takes 1, 2 or 3 bytes according to its first byte and adds
  // nothing to the text.
  const Case cases[] = {
      {"numeric", 1, {{1, 4}, {8, 10}, {12, 10}, {345, 10}, {67, 7}, {0, 4}}, 0, "01234567", 64},
      {"numeric one digit", 1, {{1, 4}, {1, 10}, {9, 4}}, 0, "9", 64},
      {"numeric group 1000", 1, {{1, 4}, {3, 10}, {1000, 10}}, -1, "", 64},
      {"numeric pair 100", 1, {{1, 4}, {2, 10}, {100, 7}}, -1, "", 64},
      {"numeric digit 10", 1, {{1, 4}, {1, 10}, {10, 4}}, -1, "", 64},
      {"numeric count past end", 1, {{1, 4}, {5, 10}, {123, 10}}, -1, "", 64},
      {"numeric count 12 bits at v10", 10, {{1, 4}, {3, 12}, {999, 10}}, 0, "999", 64},
      {"numeric short tail ends", 1, {{1, 4}, {2, 10}, {42, 7}, {7, 3}}, 0, "42", 64},
      {"alnum", 1, {{2, 4}, {5, 9}, {10 * 45 + 12, 11}, {41 * 45 + 4, 11}, {2, 6}}, 0, "AC-42", 64},
      {"alnum pair 2025", 1, {{2, 4}, {2, 9}, {2025, 11}}, -1, "", 64},
      {"alnum single 45", 1, {{2, 4}, {1, 9}, {45, 6}}, -1, "", 64},
      {"alnum count past end", 1, {{2, 4}, {3, 9}, {100, 11}}, -1, "", 64},
      {"byte", 1, {{4, 4}, {2, 8}, {'h', 8}, {'i', 8}}, 0, "hi", 64},
      {"byte count 16 bits at v10", 10, {{4, 4}, {1, 16}, {0xFF, 8}}, 0, "\xff", 64},
      {"byte count past end", 1, {{4, 4}, {5, 8}, {'a', 8}, {0, 8}}, -1, "", 64},
      {"count field cut", 1, {{4, 4}, {15, 4}}, -1, "", 64},
      {"eci 1 byte, byte", 1, {{7, 4}, {26, 8}, {4, 4}, {2, 8}, {0xC3, 8}, {0xA9, 8}}, 0, "\xc3\xa9", 64},
      {"eci 2 bytes", 1, {{7, 4}, {0x81, 8}, {0x23, 8}, {4, 4}, {1, 8}, {'x', 8}}, 0, "x", 64},
      {"eci 3 bytes", 1, {{7, 4}, {0xC1, 8}, {0x2345, 16}, {4, 4}, {1, 8}, {'y', 8}}, 0, "y", 64},
      {"eci bad first byte", 1, {{7, 4}, {0xE0, 8}, {0, 16}}, -1, "", 64},
      {"eci cut", 1, {{7, 4}, {0x81, 8}}, -1, "", 64},
      {"mode 3", 1, {{3, 4}, {0, 12}}, -1, "", 64},
      {"mode 5", 1, {{5, 4}, {0, 12}}, -1, "", 64},
      {"mode 6", 1, {{6, 4}, {0, 12}}, -1, "", 64},
      {"mode 8", 1, {{8, 4}, {0, 12}}, -1, "", 64},
      {"mode 9", 1, {{9, 4}, {0, 12}}, -1, "", 64},
      {"mode 15", 1, {{15, 4}, {0, 12}}, -1, "", 64},
      {"empty", 1, {}, 0, "", 64},
      {"terminator first", 1, {{0, 4}, {3, 4}}, 0, "", 64},
      {"segments then padding", 2,
       {{1, 4}, {3, 10}, {7, 10}, {2, 4}, {1, 9}, {36, 6}, {4, 4}, {1, 8}, {'z', 8}, {0, 4},
        {0xEC, 8}, {0x11, 8}},
       0, "007 z", 64},
      {"capacity", 1, {{4, 4}, {3, 8}, {'a', 8}, {'b', 8}, {'c', 8}}, -1, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = stream_of(c.fields);
    // The empty stream still gets a one-byte buffer, while the length passed to the parser stays
    // 0.
    zrk_test::GuardBuffer in(data.size() == 0 ? 1 : data.size());
    if (!data.empty()) memcpy(in.data(), data.data(), data.size());
    zrk_test::GuardBuffer out((size_t)c.capacity);
    // Length starts at -1, so even the cases with empty text depend on the parser setting it.
    ZRKSYMBOLVERIFY_QR_PARSE parse = {out.data(), -1, c.capacity};
    ASSERT_EQ(symverify_qr_parse_bits(in.data(), (int32_t)data.size(), c.version, &parse), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::string((const char*)out.data(), (size_t)parse.length), c.text);
    }
  }
  ZRKSYMBOLVERIFY_QR_PARSE none = {nullptr, 0, 8};
  const uint8_t one = 0x40;
  EXPECT_EQ(symverify_qr_parse_bits(&one, 1, 1, &none), -1);
  EXPECT_EQ(symverify_qr_parse_bits(&one, 1, 1, nullptr), -1);
}

// ---- GF(256) ---------------------------------------------------------------

uint8_t ref_mul(uint8_t a, uint8_t b) {
  // Multiplies without carries in 32 bits, then reduces by 0x11D from the top bit down: 0x80 * 2 =
  // 0x100, which becomes 0x1D. It uses no log or exp table, so it can check those tables.
  uint32_t r = 0, x = a;
  for (int i = 0; i < 8; ++i, x <<= 1)
    if ((b >> i) & 1) r ^= x;
  for (int i = 15; i >= 8; --i)
    if ((r >> i) & 1) r ^= 0x11Du << (i - 8);
  return (uint8_t)r;
}

// Monic polynomial, coefficients below the leading one, highest first.
std::set<int> brute_roots(const std::vector<uint8_t>& c) {
  std::set<int> roots;
  for (int x = 0; x < 256; ++x) {
    // Horner's rule, starting from the implied leading 1. Being a set, the result lists a repeated
    // root once, and the solvers are held to the same.
    uint8_t s = 1;
    for (uint8_t k : c) s = (uint8_t)(ref_mul(s, (uint8_t)x) ^ k);
    if (s == 0) roots.insert(x);
  }
  return roots;
}

// The tables in t point at this object's own arrays, so a copy would go on using the original's.
// 511 exp entries allow two logs to be added without reducing the sum, which is at most 254 + 254
// = 508.
struct Field256 {
  uint8_t log[256], exp[511];
  ZRKSYMBOLVERIFY_GF_TABLES t;
  Field256() : t{log, exp} { symverify_gf256_tables(&t, 0x1D); }
};

// Kinds 2 to 4 are the degree. Kind 5 is the quartic without a cubic term: c[0] is not passed on
// and must be 0 for the brute-force comparison to hold.
int32_t solve(const ZRKSYMBOLVERIFY_GF_TABLES* t, int kind, const std::vector<uint8_t>& c,
              uint8_t* roots) {
  switch (kind) {
    case 2: return symverify_gf_quadratic_roots(t, c[0], c[1], roots);
    case 3: return symverify_gf_cubic_roots(t, c[0], c[1], c[2], roots);
    case 4: return symverify_gf_quartic_roots(t, c[0], c[1], c[2], c[3], roots);
    default: return symverify_gf_quartic_roots_reduced(t, c[1], c[2], c[3], roots);
  }
}

void expect_roots(const ZRKSYMBOLVERIFY_GF_TABLES* t, int kind, const std::vector<uint8_t>& c) {
  uint8_t roots[4] = {};
  const int32_t m = solve(t, kind, c, roots);
  // A negative count gives an empty set here, not a backward range, and then fails the size check
  // below.
  const std::set<int> got(roots, roots + std::max(m, 0));
  ASSERT_EQ((int)got.size(), m) << "repeated root";
  ASSERT_EQ(got, brute_roots(c)) << "kind " << kind << " coefficients " << (int)c[0] << " "
                                 << (int)c[1] << " " << (c.size() > 2 ? (int)c[2] : -1) << " "
                                 << (c.size() > 3 ? (int)c[3] : -1);
}

// Coefficients of prod (x + r), highest power first without the leading 1.
std::vector<uint8_t> from_roots(const std::vector<uint8_t>& roots) {
  // Each round multiplies by (x + r): q[i] takes the part shifted up by x and q[i + 1] the part
  // scaled by r. Roots 2 and 3 go from {1} to {1, 2} to {1, 1, 6}, returned as {1, 6}. Addition is
  // XOR, so x + r is zero at x = r.
  std::vector<uint8_t> p = {1};
  for (uint8_t r : roots) {
    std::vector<uint8_t> q(p.size() + 1, 0);
    for (size_t i = 0; i < p.size(); ++i) {
      q[i] ^= p[i];
      q[i + 1] ^= ref_mul(p[i], r);
    }
    p = q;
  }
  return std::vector<uint8_t>(p.begin() + 1, p.end());
}

TEST(QrDecode, GfTablesAndRootSolversAgainstBruteForce) {
  Field256 f;
  // Runs past 254 to cover the second stretch of the table, where the powers of 2 repeat with
  // period 255.
  for (int i = 0; i < 511; ++i)
    ASSERT_EQ(f.exp[i], i == 0 ? 1 : ref_mul(f.exp[i - 1], 2)) << i;
  for (int i = 0; i < 255; ++i) ASSERT_EQ(f.log[f.exp[i]], i);
  // Zero has no logarithm; the table stores 0 there, the same as for 1, so a zero operand cannot
  // be recognised by its log.
  EXPECT_EQ(f.log[0], 0);

  // All 65536 quadratics are tried; cubics and quartics are sampled, 20000 of each kind.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) expect_roots(&f.t, 2, {(uint8_t)a, (uint8_t)b});
  std::mt19937 rng(7);
  for (int kind = 3; kind <= 5; ++kind) {
    const int degree = kind == 3 ? 3 : 4;
    for (int i = 0; i < 20000; ++i) {
      std::vector<uint8_t> c((size_t)degree);
      if (i % 2 == 0) {
        // About a quarter of the coefficients are forced to zero, to reach the degenerate forms
        // that plain random bytes would seldom produce.
        for (uint8_t& k : c) k = (uint8_t)(rng() % 4 == 0 ? 0 : rng());
      } else {
        // Split polynomials, with repeated roots and zero among them.
        std::vector<uint8_t> r((size_t)degree);
        // A third of the draws copy r[0], which makes repeated roots likely. For r[0] itself the
        // copy yields its initial 0.
        for (uint8_t& x : r) x = (uint8_t)(rng() % 3 == 0 ? r[0] : rng() % 5 == 0 ? 0 : rng());
        c = from_roots(r);
      }
      // Clearing the cubic term can change the roots chosen above, which does no harm because the
      // expected set is computed from the final coefficients.
      if (kind == 5) c[0] = 0;
      expect_roots(&f.t, kind, c);
    }
  }
  uint8_t roots[4];
  // Null tables give a count of zero roots, not a negative code.
  EXPECT_EQ(symverify_gf_quartic_roots(nullptr, 1, 2, 3, 4, roots), 0);
}

TEST(QrDecode, ErrorLocatorOfKnownErrors) {
  Field256 f;
  // 16 check codewords allow up to 8 errors, so every correctable count is tried.
  const int e = 16;
  std::mt19937 rng(3);
  for (int k = 1; k <= e / 2; ++k) {
    SCOPED_TRACE(k);
    std::vector<uint8_t> pos, val;
    while ((int)pos.size() < k) {
      const uint8_t p = (uint8_t)(rng() % 60);
      // Positions must differ, since two errors at one position would merge into one and the
      // locator degree would fall below k. Values start at 1, because a zero value is no error.
      if (std::find(pos.begin(), pos.end(), p) != pos.end()) continue;
      pos.push_back(p);
      val.push_back((uint8_t)(1 + rng() % 255));
    }
    uint8_t syn[e];
    for (int j = 0; j < e; ++j) {
      uint8_t s = 0;
      // Syndrome j is the sum of value * X^j with X = 2^position, starting at j = 0. The exponent
      // is reduced by 255: position 59 with j = 15 gives 885 % 255 = 120.
      for (int i = 0; i < k; ++i) s ^= ref_mul(val[(size_t)i], f.exp[(j * pos[(size_t)i]) % 255]);
      syn[j] = s;
    }
    // Lambda(x) = prod (1 + X_i x): the reversed product of (x + X_i).
    std::vector<uint8_t> xs;
    for (uint8_t p : pos) xs.push_back(f.exp[p]);
    const std::vector<uint8_t> rev = from_roots(xs);
    uint8_t lambda[e + 1], scratch[e + 1], omega[e];
    // Returns the degree of the locator, which equals the number of errors here.
    ASSERT_EQ(symverify_rs_error_locator(&f.t, lambda, syn, scratch, e, omega), k);
    EXPECT_EQ(lambda[0], 1);
    // from_roots() drops the leading 1, which is lambda[0], so lambda[i] lines up with rev[i - 1].
    for (int i = 1; i <= k; ++i) EXPECT_EQ(lambda[i], rev[(size_t)i - 1]) << i;
  }
  uint8_t a[8], b[8], c[8];
  // A length of 255 has to be refused before anything is written, as these buffers hold only 8
  // bytes.
  EXPECT_EQ(symverify_rs_error_locator(&f.t, a, b, c, 255, c), -1);
  EXPECT_EQ(symverify_rs_error_locator(nullptr, a, b, c, 4, c), -1);
}

}  // namespace
