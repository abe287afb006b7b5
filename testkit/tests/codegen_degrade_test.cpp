// Degradations for the grading tests: the codeword walks against the outside
// makers' own codewords, and the renderer's levels, sizes, growth, spots,
// noise and geometry pinned on small symbols.
#include <dmtx.h>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace zrk_test {
namespace {

// ECC 200 symbol of a forced size through libdmtx, with its codewords (data
// then error correction). Rows top down, as codegen_dm_matrix gives them.
bool dmtx_symbol(int size_idx, const std::string& text, CodeMatrix* m, std::vector<int>* codes) {
  // The handle made here is owned by this function: each path past the null check reaches
  // dmtxEncodeDestroy, so a failed encode does not leak it. On failure m and codes keep what the
  // caller passed in.
  DmtxEncode* enc = dmtxEncodeCreate();
  if (enc == nullptr) return false;
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, size_idx);
  std::vector<unsigned char> bytes(text.begin(), text.end());
  const bool ok = dmtxEncodeDataMatrix(enc, (int)bytes.size(), bytes.data()) == DmtxPass;
  if (ok) {
    const int rows = enc->region.symbolRows, cols = enc->region.symbolCols;
    m->rows = rows;
    m->cols = cols;
    m->dark.assign((size_t)rows * cols, 0);
    // libdmtx counts symbol rows from the bottom, so r is turned over on the way in: for 10 rows,
    // r = 0 lands in row 9. Without the flip a placement map, which has row 0 at the top, would
    // read the wrong modules.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        m->dark[(size_t)(rows - 1 - r) * cols + c] =
            (dmtxSymbolModuleStatus(enc->message, enc->region.sizeIdx, r, c) & DmtxModuleOnRGB) ? 1
                                                                                              : 0;
    // code points into the message that enc owns, so the words must be copied out before the
    // encoder is destroyed.
    codes->assign(enc->message->code, enc->message->code + enc->message->codeSize);
  }
  dmtxEncodeDestroy(&enc);
  return ok;
}

bool qrencode_symbol(int version, const std::string& text, CodeMatrix* m) {
  // libqrencode takes the version as a starting point and moves to a larger symbol when the text
  // does not fit. Callers that need exactly this version must use short text or check m->rows
  // afterwards.
  QRcode* q = QRcode_encodeString8bit(text.c_str(), version, QR_ECLEVEL_L);
  if (q == nullptr) return false;
  m->rows = m->cols = q->width;
  m->dark.resize((size_t)q->width * q->width);
  // Bit 0 of a libqrencode module is its colour, 1 for dark. The higher bits tell what kind of
  // module it is and have to be masked off.
  for (size_t i = 0; i < m->dark.size(); ++i) m->dark[i] = q->data[i] & 1;
  QRcode_free(q);
  return true;
}

// Codeword values read through a placement map; `flip` per module (the QR mask).
std::vector<int> read_codewords(const CodeMatrix& m, const std::vector<int>& map,
                                const std::vector<uint8_t>& flip = {}) {
  // A map entry of zero or more is codeword * 8 + bit, with bit 0 the most significant. Entry 19
  // is bit 3 of codeword 2 and adds 1 << 4 = 16 to v[2]. Negative entries carry no codeword bit
  // and are skipped.
  std::vector<int> v;
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] < 0) continue;
    const size_t cw = (size_t)map[i] / 8;
    // Modules come in raster order, not codeword order, so v grows to the highest codeword met so
    // far and the gaps wait as zero.
    if (v.size() <= cw) v.resize(cw + 1, 0);
    const int bit = (m.dark[i] ^ (flip.empty() ? 0 : flip[i])) & 1;
    v[cw] |= bit << (7 - map[i] % 8);
  }
  return v;
}

int gf_mul(int a, int b) {  // GF(256), polynomial 0x11D
  // Shift and add, with a doubled for each bit of b. For 0x80 times 2, doubling gives 0x100, and
  // the XOR with 0x11D brings it back to 0x1D, so a stays within a byte as long as it starts
  // there.
  int p = 0;
  for (; b; b >>= 1, a = (a << 1) ^ ((a & 0x80) ? 0x11D : 0))
    if (b & 1) p ^= a;
  return p & 0xFF;
}

// i is the row and j the column of the whole symbol, function modules included. True means the
// mask inverts that module: mask 5 at row 2, column 3 gives 6 % 2 + 6 % 3 = 0, so it flips. The
// default branch serves mask 7, as the caller passes a three-bit value.
bool qr_mask_bit(int mask, int i, int j) {
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

TEST(DegradeWalk, DataMatrixPlacesEveryDataModuleOnce) {
  struct Case {
    int side, codewords;
    bool fixed_corner;
  };
  // The mapping area is the side less the two border modules. Side 10 gives 8 x 8 = 64 modules,
  // exactly 8 codewords; side 12 gives 100 modules, 12 codewords and 4 modules over, which form
  // the fixed corner.
  const Case cases[] = {{10, 8, false},  {12, 12, true}, {14, 18, false},
                        {16, 24, true},  {18, 32, false}, {20, 40, true},
                        {22, 50, false}, {24, 60, true}, {26, 72, false}};
  for (const Case& c : cases) {
    std::vector<int> map;
    ASSERT_TRUE(degrade_placement_map(CodeFamily::kDataMatrix, c.side, &map)) << c.side;
    ASSERT_EQ(map.size(), (size_t)c.side * c.side);
    EXPECT_EQ(degrade_codeword_count(CodeFamily::kDataMatrix, c.side), c.codewords);
    // One counter per codeword bit. A bit placed twice or left out shows up as a counter other
    // than 1.
    std::vector<int> seen((size_t)c.codewords * 8, 0);
    int fixed = 0;
    for (int r = 0; r < c.side; ++r)
      for (int col = 0; col < c.side; ++col) {
        const int v = map[(size_t)r * c.side + col];
        const bool border = r == 0 || col == 0 || r == c.side - 1 || col == c.side - 1;
        // These sizes have a single data region, so function modules lie on the outer ring and
        // nowhere inside. The check works in both directions: a border module with a bit fails,
        // and so does an inner module marked as function.
        ASSERT_EQ(v == kMapFunction, border) << c.side << " at " << r << "," << col;
        if (v == kMapFixed) {
          ++fixed;
          EXPECT_TRUE(r >= c.side - 3 && col >= c.side - 3) << c.side;
        }
        if (v >= 0) {
          ASSERT_LT(v, c.codewords * 8) << c.side;
          ++seen[(size_t)v];
        }
      }
    EXPECT_EQ(fixed, c.fixed_corner ? 4 : 0) << c.side;
    // Counting the ones against the full length proves that the map is a one-to-one placement,
    // since neither a 0 nor a 2 is counted.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), (long)seen.size()) << c.side;
  }
  // 8, 11 and 28 are not square ECC 200 sizes. 32 is one, but it is split into four regions with
  // finder bars inside, which this walk refuses. A refused size has a codeword count of 0.
  for (int side : {8, 11, 28, 32}) {
    std::vector<int> map;
    EXPECT_FALSE(degrade_placement_map(CodeFamily::kDataMatrix, side, &map)) << side;
    EXPECT_EQ(degrade_codeword_count(CodeFamily::kDataMatrix, side), 0);
  }
}

TEST(DegradeWalk, DataMatrix10x10Map) {
  // Codeword * 10 + bit of each mapping module (both from 1, bit 1 the most
  // significant), rows top down.
  const int kMap[8][8] = {{21, 22, 36, 37, 38, 43, 44, 45}, {23, 24, 25, 51, 52, 46, 47, 48},
                          {26, 27, 28, 53, 54, 55, 11, 12}, {15, 61, 62, 56, 57, 58, 13, 14},
                          {18, 63, 64, 65, 81, 82, 16, 17}, {72, 66, 67, 68, 83, 84, 85, 71},
                          {74, 75, 31, 32, 86, 87, 88, 73}, {77, 78, 33, 34, 35, 41, 42, 76}};
  std::vector<int> map;
  ASSERT_TRUE(degrade_placement_map(CodeFamily::kDataMatrix, 10, &map));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // The table covers the 8 x 8 mapping area, so one is added to row and column to step over
      // the border. An entry of 9 becomes (1 + 1) * 10 + 1 + 1 = 22, codeword 2, bit 2.
      const int v = map[(size_t)(r + 1) * 10 + c + 1];
      EXPECT_EQ((v / 8 + 1) * 10 + v % 8 + 1, kMap[r][c]) << r << "," << c;
    }
  // Codeword 1 wraps from the right edge to the left one.
  ModulePos first[8];
  // Codeword indices count from 0 here, so index 0 is the table's codeword 1. Positions are in
  // whole-symbol coordinates, most significant bit first: table row 2, column 6 is module (3, 7).
  ASSERT_TRUE(degrade_codeword_modules(CodeFamily::kDataMatrix, 10, 0, first));
  const ModulePos want[8] = {{3, 7}, {3, 8}, {4, 7}, {4, 8}, {4, 1}, {5, 7}, {5, 8}, {5, 1}};
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(first[b].row, want[b].row) << b;
    EXPECT_EQ(first[b].col, want[b].col) << b;
  }
  ModulePos none[8];
  // With 8 codewords the last valid index is 7, so 8 is the first one past the end.
  EXPECT_FALSE(degrade_codeword_modules(CodeFamily::kDataMatrix, 10, 8, none));
  EXPECT_FALSE(degrade_codeword_modules(CodeFamily::kDataMatrix, 10, -1, none));
}

// The walk reads back the codewords that libdmtx placed, at every size; the
// unplaced corner holds its fixed pattern.
TEST(DegradeWalk, DataMatrixReadsLibdmtxCodewords) {
  const int capacity[9] = {3, 5, 8, 12, 18, 22, 30, 36, 44};  // data codewords
  for (int idx = 0; idx < 9; ++idx) {
    std::string text;
    // ASCII encoding packs two digits into one codeword, so 2 * capacity - 2 digits fill all but
    // one data codeword. Size 0 gets "0741", two codewords of its three, and the last one is
    // padding.
    for (int i = 0; i < 2 * capacity[idx] - 2; ++i) text += (char)('0' + (i * 7 + idx) % 10);
    CodeMatrix m;
    std::vector<int> codes;
    ASSERT_TRUE(dmtx_symbol(idx, text, &m, &codes)) << idx;
    // Index 0 is 10 x 10 and index 8 is 26 x 26. This makes sure the forced size was used before
    // its map is applied.
    ASSERT_EQ(m.rows, 10 + 2 * idx);
    std::vector<int> map;
    ASSERT_TRUE(degrade_placement_map(CodeFamily::kDataMatrix, m.rows, &map));
    EXPECT_EQ(read_codewords(m, map), codes) << m.rows;
    const int s = m.rows;
    // Module (s - 2, s - 2) is the bottom right of the mapping area. When the map marks it fixed,
    // the two by two corner is dark on its diagonal and light off it.
    if (map[(size_t)(s - 2) * s + s - 2] == kMapFixed) {
      EXPECT_TRUE(m.at(s - 2, s - 2));
      EXPECT_FALSE(m.at(s - 2, s - 3));
      EXPECT_FALSE(m.at(s - 3, s - 2));
      EXPECT_TRUE(m.at(s - 3, s - 3));
    }
  }
}

// Versions 1..10 at level L: data codewords de-interleaved from the walk give
// qrencode's byte-mode stream, and every block is a Reed-Solomon codeword.
TEST(DegradeWalk, QrReadsQrencodeCodewords) {
  // total counts the data and error correction codewords of the symbol: n1 blocks of data1 data
  // words and n2 blocks of data2, with ecc words added to each block. Version 10 is 2 * 68 + 2 *
  // 69 + 4 * 18 = 346.
  struct Blocks {
    int total, n1, data1, n2, data2, ecc;
  };
  const Blocks kL[10] = {{26, 1, 19, 0, 0, 7},     {44, 1, 34, 0, 0, 10},  {70, 1, 55, 0, 0, 15},
                         {100, 1, 80, 0, 0, 20},   {134, 1, 108, 0, 0, 26}, {172, 2, 68, 0, 0, 18},
                         {196, 2, 78, 0, 0, 20},   {242, 2, 97, 0, 0, 24},  {292, 2, 116, 0, 0, 30},
                         {346, 2, 68, 2, 69, 18}};
  const int kRemainder[10] = {0, 7, 7, 7, 7, 7, 0, 0, 0, 0};
  for (int v = 1; v <= 10; ++v) {
    const Blocks& b = kL[v - 1];
    const int side = 17 + 4 * v;
    ASSERT_EQ(degrade_codeword_count(CodeFamily::kQr, side), b.total) << v;
    // The text grows to 6 * v + 4 characters, so 10 for version 1 and 64 for version 10. That is
    // well under each version's level L capacity, so libqrencode has no cause to pick a larger
    // symbol, and it leaves room for pad codewords.
    std::string text = "zrk v" + std::to_string(v);
    while ((int)text.size() < 6 * v + 4) text += (char)('A' + text.size() % 26);
    CodeMatrix m;
    ASSERT_TRUE(qrencode_symbol(v, text, &m));
    ASSERT_EQ(m.rows, side);
    std::vector<int> map;
    ASSERT_TRUE(degrade_placement_map(CodeFamily::kQr, side, &map));
    EXPECT_EQ(std::count(map.begin(), map.end(), kMapRemainder), kRemainder[v - 1]) << v;

    // Format bits beside the top-left finder: level L, and the mask.
    int format = 0;
    // Each call shifts one more module in at the low end, so the first module read ends up as the
    // most significant of the 15 bits. The order of the calls below is therefore part of the
    // decoding.
    auto take = [&](int r, int c) { format = (format << 1) | m.at(r, c); };
    for (int c = 0; c <= 5; ++c) take(8, c);
    // Column 6 in row 8, and row 6 in column 8, belong to the timing patterns. The reading steps
    // over both, which is why modules 7 and 8 are taken separately from the two loops.
    take(8, 7);
    take(8, 8);
    take(7, 8);
    for (int r = 5; r >= 0; --r) take(r, 8);
    // QR lays this fixed pattern over the format bits, and it must come off before they mean
    // anything. The top two bits are then the level, 01 for L, and the next three the mask number.
    format ^= 0x5412;
    ASSERT_EQ(format >> 13, 1) << "level L, version " << v;
    const int mask = (format >> 10) & 7;
    // The mask is undone on codeword modules only. Map index i is split back into row i / side and
    // column i % side, the order qr_mask_bit expects.
    std::vector<uint8_t> flip(map.size(), 0);
    for (size_t i = 0; i < map.size(); ++i)
      if (map[i] >= 0) flip[i] = qr_mask_bit(mask, (int)i / side, (int)i % side);
    const std::vector<int> cw = read_codewords(m, map, flip);
    ASSERT_EQ((int)cw.size(), b.total);

    const int nblocks = b.n1 + b.n2;
    std::vector<std::vector<int>> blocks(nblocks);
    size_t k = 0;
    // Codewords are interleaved: the first word of each block, then the second of each, and so on.
    // Shorter blocks drop out of the last round: in version 10, round 68 takes a word from blocks
    // 2 and 3 but none from 0 and 1.
    for (int i = 0; i < std::max(b.data1, b.data2); ++i)
      for (int j = 0; j < nblocks; ++j)
        if (i < (j < b.n1 ? b.data1 : b.data2)) blocks[j].push_back(cw[k++]);
    std::vector<int> data;
    // The data must be joined here, while the blocks still hold data words alone. The next loop
    // appends their error correction words, which the Reed-Solomon check further down needs in
    // place.
    for (const auto& blk : blocks) data.insert(data.end(), blk.begin(), blk.end());
    for (int i = 0; i < b.ecc; ++i)
      for (int j = 0; j < nblocks; ++j) blocks[j].push_back(cw[k++]);
    // Both loops together must use up the stream exactly. A leftover word would mean the block
    // table and the walk disagree.
    ASSERT_EQ(k, cw.size());

    // Byte mode: 0100, count (8 bits, 16 from version 10), bytes, 0000, pad.
    std::vector<int> bits = {0, 1, 0, 0};
    const int count_bits = v < 10 ? 8 : 16;
    for (int i = count_bits - 1; i >= 0; --i) bits.push_back((int)(text.size() >> i) & 1);
    for (unsigned char ch : text)
      for (int i = 7; i >= 0; --i) bits.push_back((ch >> i) & 1);
    for (int i = 0; i < 4; ++i) bits.push_back(0);
    while (bits.size() % 8) bits.push_back(0);
    std::vector<int> want;
    for (size_t i = 0; i < bits.size(); i += 8) {
      int x = 0;
      for (int j = 0; j < 8; ++j) x = x * 2 + bits[i + j];
      want.push_back(x);
    }
    // Padding alternates 0xEC and 0x11, starting with 0xEC, until the data capacity is reached.
    for (int pad = 0; want.size() < data.size(); ++pad) want.push_back(pad % 2 ? 0x11 : 0xEC);
    EXPECT_EQ(data, want) << v;
    // Horner's rule evaluates the block as a polynomial, its first codeword being the highest
    // coefficient, at a = 1, 2, 4 and so on. A valid block is zero at as many successive powers of
    // 2 as it has error correction words, so one misplaced bit leaves a nonzero syndrome.
    for (int j = 0; j < nblocks; ++j)
      for (int root = 0, a = 1; root < b.ecc; ++root, a = gf_mul(a, 2)) {
        int s = 0;
        for (int x : blocks[j]) s = gf_mul(s, a) ^ x;
        ASSERT_EQ(s, 0) << "version " << v << " block " << j << " syndrome " << root;
      }
  }
  // 17 and 61 are the sides that versions 0 and 11 would have, just outside the range. 20 and 22
  // do not fit 17 + 4 * version.
  for (int side : {17, 20, 61, 22}) EXPECT_EQ(degrade_codeword_count(CodeFamily::kQr, side), 0);
}

TEST(DegradeCodewords, InvertingChangesExactlyTheirModules) {
  struct Case {
    CodeFamily family;
    int size;  // libdmtx size index, or QR version
  };
  const Case cases[] = {{CodeFamily::kDataMatrix, 0}, {CodeFamily::kDataMatrix, 4},
                        {CodeFamily::kDataMatrix, 8}, {CodeFamily::kQr, 1},
                        {CodeFamily::kQr, 7},         {CodeFamily::kQr, 10}};
  for (const Case& c : cases) {
    CodeMatrix m;
    std::vector<int> codes;
    const bool dm = c.family == CodeFamily::kDataMatrix;
    ASSERT_TRUE(dm ? dmtx_symbol(c.size, "A1", &m, &codes) : qrencode_symbol(c.size, "A1", &m));
    const int count = degrade_codeword_count(c.family, m.rows);
    std::vector<int> map;
    ASSERT_TRUE(degrade_placement_map(c.family, m.rows, &map));
    // If the repeated 3 were applied twice, the second pass would undo the first and codeword 3
    // would come out unchanged. The checks below expect it inverted.
    const std::vector<int> chosen = {0, 3, count - 1, 3};  // a repeat counts once
    CodeMatrix out = m;
    ASSERT_TRUE(degrade_invert_codewords(c.family, chosen, &out));
    for (size_t i = 0; i < map.size(); ++i) {
      const bool in = map[i] >= 0 && (map[i] / 8 == 0 || map[i] / 8 == 3 || map[i] / 8 == count - 1);
      ASSERT_EQ(out.dark[i] != m.dark[i], in) << m.rows << " module " << i;
    }
    // QR words are read here without removing the mask. That does no harm, as before and after
    // carry the same mask and inverting a codeword is an XOR with 0xFF either way.
    const std::vector<int> before = read_codewords(m, map), after = read_codewords(out, map);
    for (int k = 0; k < count; ++k)
      EXPECT_EQ(after[k], k == 0 || k == 3 || k == count - 1 ? before[k] ^ 0xFF : before[k]);
    ModulePos pos[8];
    ASSERT_TRUE(degrade_codeword_modules(c.family, m.rows, 3, pos));
    for (const ModulePos& p : pos) EXPECT_EQ(map[(size_t)p.row * m.rows + p.col] / 8, 3);

    // Refusals leave the matrix as it was.
    CodeMatrix same = m;
    // The valid index 0 stands before the bad one on purpose: the whole list has to be checked
    // before any module is written, or codeword 0 would already be inverted when the call fails.
    EXPECT_FALSE(degrade_invert_codewords(c.family, {0, count}, &same));
    EXPECT_FALSE(degrade_invert_codewords(c.family, {-1}, &same));
    EXPECT_EQ(same.dark, m.dark);
  }
  // The list is valid here, so the refusal comes from the shape: 10 rows by 12 columns is not
  // square. The null matrix after it must also be answered with false.
  CodeMatrix odd;
  odd.rows = 10;
  odd.cols = 12;
  odd.dark.assign(120, 1);
  EXPECT_FALSE(degrade_invert_codewords(CodeFamily::kDataMatrix, {0}, &odd));
  EXPECT_FALSE(degrade_invert_codewords(CodeFamily::kQr, {0}, nullptr));
}

// A small upright scene whose modules sit on whole pixels.
DegradeScene upright(const CodeMatrix& m, double module_px) {
  // The quiet zone is 2 modules, so the symbol starts at pixel 2 * module_px. With 4 px modules
  // that is the 8 in the pixel sums of the tests below.
  DegradeScene s;
  s.matrix = m;
  s.module_w = s.module_h = module_px;
  s.quiet = 2;
  return s;
}

TEST(DegradeCodewords, GreyCodewordsPaintTheirCells) {
  CodeMatrix m;
  ASSERT_TRUE(codegen_dm_matrix("GREY", &m));
  DegradeScene s = upright(m, 4);
  ASSERT_TRUE(degrade_grey_codewords(CodeFamily::kDataMatrix, {1, 2}, 128, &s));
  std::vector<int> map;
  ASSERT_TRUE(degrade_placement_map(CodeFamily::kDataMatrix, m.rows, &map));
  const DegradeImage img = degrade_render(s);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      const int v = map[(size_t)r * m.cols + c];
      const bool grey = v >= 0 && (v / 8 == 1 || v / 8 == 2);
      // module_grey has one entry per module in row order. -1 leaves the module its normal dark or
      // light level, and a chosen codeword gets its grey whether the module was dark or light.
      ASSERT_EQ(s.module_grey[(size_t)r * m.cols + c], grey ? 128 : -1);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          ASSERT_EQ(img.image.pixels[(size_t)(8 + 4 * r + y) * img.image.width + 8 + 4 * c + x],
                    grey ? 128 : m.at(r, c) ? s.dark : s.light);
    }
  // The copy already carries greys for codewords 1 and 2, so a refused call that cleared or partly
  // rewrote them would be noticed. 256 is one above the highest grey level, and 99 is past the
  // last codeword.
  DegradeScene bad = s;
  EXPECT_FALSE(degrade_grey_codewords(CodeFamily::kDataMatrix, {0}, 256, &bad));
  EXPECT_FALSE(degrade_grey_codewords(CodeFamily::kDataMatrix, {99}, 0, &bad));
  EXPECT_EQ(bad.module_grey, s.module_grey);
}

CodeMatrix pattern(int rows, int cols) {
  CodeMatrix m;
  m.rows = rows;
  m.cols = cols;
  // The i / 5 term shifts the period of three every five modules, so neighbouring rows differ:
  // modules 0, 3 and 5 are dark, 1, 2 and 6 light. It is a repeatable test pattern, not a readable
  // symbol.
  for (int i = 0; i < rows * cols; ++i) m.dark.push_back((uint8_t)((i * 7 + i / 5) % 3 == 0));
  return m;
}

TEST(DegradeRender, LevelsModuleSizesAndQuietZone) {
  struct Case {
    double mw, mh, quiet;
    int dark, light, width, height;
  };
  const CodeMatrix m = pattern(10, 10);
  // Expected sizes are (10 + 2 * quiet) modules times the module size, rounded up to whole pixels:
  // 16 * 3.5 = 56, and 10 * 7.25 = 72.5 becomes 73.
  const Case cases[] = {{4, 4, 2, 20, 230, 56, 56},
                        {5, 3.5, 3, 40, 200, 80, 56},
                        {2.5, 6, 1, 0, 255, 30, 72},
                        {7.25, 7.25, 0, 90, 160, 73, 73}};
  for (const Case& c : cases) {
    DegradeScene s;
    s.matrix = m;
    s.module_w = c.mw;
    s.module_h = c.mh;
    s.quiet = c.quiet;
    s.dark = c.dark;
    s.light = c.light;
    const DegradeImage img = degrade_render(s);
    ASSERT_EQ(img.image.width, c.width);
    ASSERT_EQ(img.image.height, c.height);
    const double x0 = c.quiet * c.mw, y0 = c.quiet * c.mh;
    EXPECT_NEAR(img.quad.x[0], x0, 1e-9);
    EXPECT_NEAR(img.quad.y[0], y0, 1e-9);
    EXPECT_NEAR(img.quad.x[2], x0 + 10 * c.mw, 1e-9);
    EXPECT_NEAR(img.quad.y[2], y0 + 10 * c.mh, 1e-9);
    for (int r = 0; r < 10; ++r)
      for (int col = 0; col < 10; ++col) {
        // The pixel that holds the module's centre lies wholly inside the module, as even the
        // narrowest one, 2.5 px, reaches 1.25 px to each side. It must therefore show the plain
        // level with no edge blending.
        const int px = (int)(x0 + (col + 0.5) * c.mw), py = (int)(y0 + (r + 0.5) * c.mh);
        ASSERT_EQ(img.image.pixels[(size_t)py * c.width + px], m.at(r, col) ? c.dark : c.light)
            << c.mw << "x" << c.mh << " module " << r << "," << col;
      }
    // Pixels of the quiet zone are light.
    for (int x = 0; x < (int)x0; ++x) ASSERT_EQ(img.image.pixels[(size_t)(c.height / 2) * c.width + x], c.light);
  }
  // A row edge at half a pixel (3.5 px modules from 10.5): the pixel row
  // across it is half and half.
  DegradeScene s;
  s.matrix = m;
  s.module_w = 5;
  s.module_h = 3.5;
  s.quiet = 3;
  const DegradeImage img = degrade_render(s);
  for (int col = 0; col < 10; ++col) {
    const int x = 15 + 5 * col + 2, y = 14;  // edge between rows 0 and 1 at y = 14
    const int y_half = 17;                  // edge between rows 1 and 2 at 17.5
    EXPECT_EQ(img.image.pixels[(size_t)y * 80 + x], m.at(1, col) ? s.dark : s.light);
    // Pixel row 17 is covered half by module row 1 and half by row 2, so it takes the mean of
    // their levels. Where both rows have the same colour, that is just the level itself.
    const int a = m.at(1, col) ? s.dark : s.light, b = m.at(2, col) ? s.dark : s.light;
    EXPECT_EQ(img.image.pixels[(size_t)y_half * 80 + x], (a + b) / 2) << col;
  }
}

// Growth on whole-pixel modules against the pixel-level dilation or erosion
// of the ungrown image: +-1 px moves a one-pixel ring, +-0.5 px half covers
// the edge pixels (a quarter at outer corners).
TEST(DegradeRender, GrowthByAreaCoverage) {
  const CodeMatrix m = pattern(9, 11);
  DegradeScene s = upright(m, 4);
  const DegradeImage base = degrade_render(s);
  const int w = base.image.width, h = base.image.height;
  // Points outside the image count as light. The exact comparison with s.dark works because the
  // ungrown modules sit on whole pixels, so the base image has no blended levels.
  auto dark_at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && base.image.pixels[(size_t)y * w + x] == s.dark;
  };
  for (double g : {1.0, -1.0, 0.5, -0.5, 0.25}) {
    DegradeScene gs = s;
    gs.growth = g;
    const DegradeImage img = degrade_render(gs);
    ASSERT_EQ(img.image.width, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Coverage of this pixel by the grown dark set, from 32 x 32 points.
        int in = 0;
        for (int j = 0; j < 32; ++j)
          for (int i = 0; i < 32; ++i) {
            const double px = x + (i + 0.5) / 32, py = y + (j + 0.5) / 32, e = std::fabs(g);
            // A sample point is dark under growth if any dark pixel lies within e of it, and under
            // thinning only if everything within e is dark. The neighbourhood is a square, not a
            // disc, so corners stay sharp.
            bool any = false, all = true;
            for (int qy = (int)std::floor(py - e); qy <= (int)std::floor(py + e); ++qy)
              for (int qx = (int)std::floor(px - e); qx <= (int)std::floor(px + e); ++qx) {
                // For thinning, a pixel that merely touches the window must not count, since one
                // light pixel would turn the whole point light.
                const bool meets = g > 0 || (qx + 1 > px - e && qx < px + e && qy + 1 > py - e && qy < py + e);
                if (!meets) continue;
                any |= dark_at(qx, qy);
                all &= dark_at(qx, qy);
              }
            in += g > 0 ? any : all;
          }
        // 1024 is the 32 x 32 sample points. At growth 0.25, a pixel beside a straight dark edge
        // has 8 of its 32 columns covered, so 256 of 1024, a quarter of the way from light to
        // dark. The tolerance of 0.5 allows for rounding to a byte.
        const double want = s.light + (s.dark - s.light) * in / 1024.0;
        ASSERT_NEAR(img.image.pixels[(size_t)y * w + x], want, 0.5)
            << "growth " << g << " at " << x << "," << y;
      }
    if (g == 1.0) {  // the ring itself
      int ring = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          bool near = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) near |= dark_at(x + dx, y + dy);
          const uint8_t v = img.image.pixels[(size_t)y * w + x];
          ASSERT_EQ(v, near ? s.dark : s.light);
          // Counts pixels that were light before and are dark now. The check on ring keeps the
          // test from passing on a pattern with nothing to grow.
          ring += near && !dark_at(x, y);
        }
      EXPECT_GT(ring, 0);
    }
  }
}

double mean_grey(const GrayImage& im) {
  double s = 0;
  for (uint8_t v : im.pixels) s += v;
  // An image without pixels gives 0 / 0, which is NaN. EXPECT_LT on a NaN fails, so an empty
  // render cannot pass as darker.
  return s / im.pixels.size();
}

// Under rotation, keystone and dots, more growth is always more ink.
TEST(DegradeRender, GrowthDarkensUnderEveryGeometry) {
  const CodeMatrix m = pattern(12, 12);
  for (bool dots : {false, true})
    for (double angle : {0.0, 17.0}) {
      DegradeScene s = upright(m, 5.5);
      s.dots = dots;
      s.angle = angle;
      s.keystone = angle > 0 ? 0.1 : 0;
      s.samples = 6;
      // Starts above any possible mean, so the first growth passes. The growth list must stay in
      // ascending order, because each mean is compared with the one before it.
      double last = 1e9;
      for (double g : {-1.5, -0.5, 0.0, 0.5, 1.5}) {
        s.growth = g;
        const double mean = mean_grey(degrade_render(s).image);
        EXPECT_LT(mean, last) << "dots " << dots << " angle " << angle << " growth " << g;
        last = mean;
      }
    }
}

TEST(DegradeRender, DotsAreRoundAndGrow) {
  CodeMatrix m;
  m.rows = m.cols = 3;
  m.dark = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  DegradeScene s = upright(m, 10);
  s.quiet = 1;
  s.dots = true;
  s.dot_diameter = 0.8;  // radius 4 px about (25, 25)
  for (double g : {0.0, 1.0, -2.0}) {
    s.growth = g;
    const DegradeImage img = degrade_render(s);
    // Growth is added to the radius, not the diameter, so the three runs have radii of 4, 5 and 2
    // px.
    const double r = 4 + g;
    for (int y = 0; y < img.image.height; ++y)
      for (int x = 0; x < img.image.width; ++x) {
        // Distances of the pixel's nearest and farthest points from the centre.
        const double dx0 = std::max({25.0 - (x + 1), x - 25.0, 0.0}), dy0 = std::max({25.0 - (y + 1), y - 25.0, 0.0});
        const double dx1 = std::max(std::fabs(x - 25.0), std::fabs(x + 1 - 25.0));
        const double dy1 = std::max(std::fabs(y - 25.0), std::fabs(y + 1 - 25.0));
        const uint8_t v = img.image.pixels[(size_t)y * img.image.width + x];
        // A pixel whose farthest corner is inside the circle must be fully dark, and one whose
        // nearest point is outside fully light. Pixels cut by the edge pass neither test and are
        // left unchecked.
        if (std::hypot(dx1, dy1) < r) {
          ASSERT_EQ(v, s.dark) << g << " " << x << "," << y;
        }
        if (std::hypot(dx0, dy0) >= r) {
          ASSERT_EQ(v, s.light) << g << " " << x << "," << y;
        }
      }
  }
}

// Turned a quarter clockwise, the image is the upright one turned: the
// geometry and the area samples agree exactly, non-square modules included.
TEST(DegradeRender, QuarterTurnAndKeystoneGeometry) {
  const CodeMatrix m = pattern(10, 14);
  DegradeScene s;
  s.matrix = m;
  s.module_w = 5;
  s.module_h = 3.5;
  s.quiet = 3;
  s.growth = 0.5;
  const DegradeImage up = degrade_render(s);
  s.angle = 90;
  const DegradeImage turned = degrade_render(s);
  ASSERT_EQ(turned.image.width, up.image.height);
  ASSERT_EQ(turned.image.height, up.image.width);
  const int hu = up.image.height;
  // Pixel (x, y) of the turned image comes from column y, row hu - 1 - x of the upright one. With
  // hu = 56, the upright top-left pixel is found at x = 55, y = 0, the top right.
  for (int y = 0; y < turned.image.height; ++y)
    for (int x = 0; x < turned.image.width; ++x)
      ASSERT_EQ(turned.image.pixels[(size_t)y * turned.image.width + x],
                up.image.pixels[(size_t)(hu - 1 - x) * up.image.width + y])
          << x << "," << y;
  // The symbol's top-left corner went to the top right.
  EXPECT_NEAR(turned.quad.x[0], turned.image.width - 3 * 3.5, 1e-9);
  EXPECT_NEAR(turned.quad.y[0], 3 * 5, 1e-9);

  // Square modules: the corners are codegen_quad's, moved by the quiet zone.
  const CodeMatrix sq = pattern(12, 12);
  for (double angle : {0.0, 25.0, -140.0})
    for (double keystone : {0.0, 0.2}) {
      DegradeScene k = upright(sq, 6);
      k.angle = angle;
      k.keystone = keystone;
      int w = 0, h = 0;
      const CodeQuad q = degrade_quad(k, &w, &h);
      const CodeQuad ref = codegen_quad(sq, 0, 0, 6, angle, keystone);
      // Corners are compared relative to corner 0, so the shift that makes room for the quiet zone
      // cancels out and shape, size and angle remain.
      for (int c = 1; c < 4; ++c) {
        EXPECT_NEAR(q.x[c] - q.x[0], ref.x[c] - ref.x[0], 1e-9);
        EXPECT_NEAR(q.y[c] - q.y[0], ref.y[c] - ref.y[0], 1e-9);
      }
      for (int c = 0; c < 4; ++c) {  // inside the image, with the quiet zone
        EXPECT_GE(std::min(q.x[c], q.y[c]), 2 * 6 * (1 - keystone) * 0.5);
        EXPECT_LE(q.x[c], w);
        EXPECT_LE(q.y[c], h);
      }
    }
}

TEST(DegradeRender, SpotsInModulesAndPixels) {
  const CodeMatrix m = pattern(8, 8);
  DegradeScene s = upright(m, 4);
  const DegradeImage base = degrade_render(s);
  // Module coordinates put the centre of a cell at its index plus a half, so x is column 5 and y
  // is row 2. At 4 px per module behind an 8 px quiet zone, that is pixels 28 to 31 across and 16
  // to 19 down.
  Spot cell;  // exactly module (2, 5)
  cell.x = 5.5;
  cell.y = 2.5;
  cell.grey = 128;
  // Coordinates are measured from the symbol's corner, so a negative x reaches into the quiet
  // zone. Centre -1 and size 2 span modules -2 to 0, which are pixel columns 0 to 7; rows 3.5 to
  // 5.5 are pixel rows 22 to 29.
  Spot quiet = cell;  // two modules wide, in the quiet zone left of row 4
  quiet.x = -1;
  quiet.y = 4.5;
  quiet.size = 2;
  quiet.grey = 0;
  Spot dot;  // disc of 6 px diameter centred on a pixel corner
  dot.in_modules = false;
  dot.x = 30;
  dot.y = 20;
  dot.size = 6;
  dot.round = true;
  dot.grey = 200;
  s.spots = {cell, quiet, dot};
  const DegradeImage img = degrade_render(s);
  const int w = img.image.width;
  for (int y = 0; y < img.image.height; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = img.image.pixels[(size_t)y * w + x], b = base.image.pixels[(size_t)y * w + x];
      const double far = std::hypot(std::max({30.0 - (x + 1), x - 30.0, 0.0}),
                                    std::max({20.0 - (y + 1), y - 20.0, 0.0}));
      const double near = std::hypot(std::max(std::fabs(x - 30.0), std::fabs(x + 1 - 30.0)),
                                     std::max(std::fabs(y - 20.0), std::fabs(y + 1 - 20.0)));
      // The disc overlaps the grey cell: pixel (29, 19) lies in both and must be 200. Spots are
      // thus painted in list order with the last on top, and the disc has to be tested before the
      // cell.
      if (near < 3) {
        ASSERT_EQ(v, 200) << x << "," << y;
      } else if (far < 3) {
        continue;  // partly covered
      } else if (x >= 8 + 20 && x < 8 + 24 && y >= 8 + 8 && y < 8 + 12) {
        ASSERT_EQ(v, 128) << x << "," << y;
      } else if (x < 8 && y >= 8 + 14 && y < 8 + 22) {
        ASSERT_EQ(v, 0) << x << "," << y;
      } else {
        ASSERT_EQ(v, b) << x << "," << y;
      }
    }
}

TEST(DegradeRender, NoiseIsGaussianAndSeeded) {
  CodeMatrix blank;
  blank.rows = blank.cols = 20;
  blank.dark.assign(400, 0);
  DegradeScene s = upright(blank, 5);
  // Mid-grey leaves about 16 standard deviations of room on either side, so clipping at 0 or 255
  // does not distort the mean or the spread.
  s.light = 128;
  s.noise = 8;
  s.samples = 1;
  const DegradeImage a = degrade_render(s), b = degrade_render(s);
  EXPECT_EQ(a.image.pixels, b.image.pixels);
  s.seed = 2;
  EXPECT_NE(degrade_render(s).image.pixels, a.image.pixels);
  double sum = 0, sq = 0;
  for (uint8_t v : a.image.pixels) {
    sum += v - 128.0;
    sq += (v - 128.0) * (v - 128.0);
  }
  // The image is 24 * 5 = 120 px square, 14400 samples. The mean then has a standard error of
  // about 8 / 120 = 0.07, which the tolerance of 0.2 allows for.
  const double n = (double)a.image.pixels.size(), mean = sum / n;
  EXPECT_NEAR(mean, 0, 0.2);
  EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 8, 0.3);
}

// Degraded renders still read with the outside readers: the codewords that
// were changed are within the symbol's correction, and the geometry is real.
TEST(DegradeRender, OutsideReadersReadDegradedSymbols) {
  struct Case {
    const char* name;
    bool qr;
    double mw, mh, angle, keystone, growth, noise;
    bool dots;
    int grey_codewords;
  };
  const Case cases[] = {
      {"dm plain", false, 6, 6, 0, 0, 0, 0, false, 0},
      {"dm grown, turned, keystoned, noisy", false, 6, 6, 20, 0.1, 1.0, 6, false, 0},
      {"dm thinned, non-square", false, 6.5, 5, 0, 0, -1.2, 0, false, 0},
      {"dm dots", false, 7, 7, 8, 0, 0.5, 3, true, 0},
      {"dm grey codewords", false, 6, 6, 0, 0, 0, 0, false, 3},
      {"qr grown, turned", true, 5, 5, 12, 0.05, 0.8, 5, false, 0},
      {"qr grey codewords, thinned", true, 5, 5, 0, 0, -0.8, 0, false, 2},
  };
  const std::string text = "GRADE-0042";
  for (const Case& c : cases) {
    CodeMatrix m;
    ASSERT_TRUE(c.qr ? codegen_qr_matrix(text, 1, &m) : codegen_dm_matrix(text, &m));
    DegradeScene s;
    s.matrix = m;
    s.module_w = c.mw;
    s.module_h = c.mh;
    s.angle = c.angle;
    s.keystone = c.keystone;
    s.growth = c.growth;
    s.noise = c.noise;
    s.dots = c.dots;
    s.samples = 4;
    std::vector<int> chosen;
    // Picks codewords 2, 5 and 8 for a count of three, and 2 and 5 for a count of two.
    for (int k = 0; k < c.grey_codewords; ++k) chosen.push_back(2 + 3 * k);
    if (!chosen.empty()) {
      ASSERT_TRUE(degrade_grey_codewords(c.qr ? CodeFamily::kQr : CodeFamily::kDataMatrix, chosen,
                                         125, &s));
    }
    const std::vector<std::string> got = codegen_read_texts(degrade_render(s).image);
    // The readers may return several texts, so the case passes as soon as one of them is exactly
    // the encoded text.
    EXPECT_NE(std::find(got.begin(), got.end(), text), got.end()) << c.name;
  }
}

TEST(DegradeRender, InvalidScenesGiveEmptyImages) {
  const CodeMatrix m = pattern(6, 6);
  DegradeScene ok = upright(m, 3);
  // Proves that the scene renders before it is spoiled, so an empty image below comes from the one
  // field changed in each copy.
  ASSERT_GT(degrade_render(ok).image.width, 0);
  DegradeScene bad[5] = {ok, ok, ok, ok, ok};
  // Leaves 35 module values for a 6 x 6 matrix. The next case gives 5 grey entries for 36 modules:
  // the values of -1 are legal there, but the count is not.
  bad[0].matrix.dark.pop_back();
  bad[1].module_grey.assign(5, -1);
  bad[2].module_w = 0;
  bad[3].quiet = -1;
  bad[4].matrix = CodeMatrix{};
  for (const DegradeScene& s : bad) {
    const DegradeImage img = degrade_render(s);
    EXPECT_EQ(img.image.width, 0);
    EXPECT_TRUE(img.image.pixels.empty());
  }
}

}  // namespace
}  // namespace zrk_test
