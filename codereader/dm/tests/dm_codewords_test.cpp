// ECC 200 codeword extraction and module-matrix decoding on symbols made by
// dmtxwrite (every size and encodation) and zint (ECI), with injected errors.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codereader/dm/dm_codewords.h"
#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_module_matrix.h"
#include "codereader/dm/dm_sizes.h"

namespace {

struct Interior {
  int rows = 0, cols = 0;  // of the interior
  std::vector<uint8_t> m;
};

// Interior modules of a dmtxwrite symbol of the given size and encodation
// (one of "actxe8"); empty when the tool refuses the text.
bool zint_interior(const std::string& args, Interior* out);

// dmtxwrite lays out the 144 x 144 check codewords in its own order (each
// block's from the end of the data on), so by default that size comes from
// zint (which picks its own encodation) in the standard's order.
Interior make_symbol(const std::string& text, int size_index, char scheme,
                     bool dmtxwrite_144 = false) {
  Interior out;
  char path[] = "/tmp/dm_cw_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return out;
  const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  const DmSymbolSize* sz = dm_symbol_size(size_index);
  if (written && size_index == 24 && !dmtxwrite_144) {
    if (!zint_interior("--vers=24 --binary -i " + std::string(path), &out)) out = Interior();
    unlink(path);
    return out;
  }
  const std::string cmd = "dmtxwrite -p -e " + std::string(1, scheme) + " -s " +
                          std::to_string(sz->rows) + "x" + std::to_string(sz->cols) + " " + path +
                          " 2>/dev/null";
  FILE* p = written ? popen(cmd.c_str(), "r") : nullptr;
  std::vector<std::string> lines;
  if (p != nullptr) {
    char buf[1024];
    while (fgets(buf, sizeof buf, p) != nullptr)
      if (strchr(buf, 'X') != nullptr) lines.push_back(buf);
    if (pclose(p) != 0) lines.clear();
  }
  unlink(path);
  if ((int)lines.size() != sz->rows) return out;
  // Two characters per module; the solid left column fixes the margin.
  const size_t left = lines[0].find('X');
  out.rows = sz->rows - 2;
  out.cols = sz->cols - 2;
  out.m.resize((size_t)out.rows * out.cols);
  for (int r = 1; r < sz->rows - 1; ++r)
    for (int c = 1; c < sz->cols - 1; ++c) {
      const size_t at = left + 2 * (size_t)c;
      out.m[(size_t)(r - 1) * out.cols + (c - 1)] = at < lines[r].size() && lines[r][at] == 'X';
    }
  return out;
}

// zint's dump: one line per row, hexadecimal, most significant bit first.
bool zint_interior(const std::string& args, Interior* out) {
  FILE* p = popen(("zint -b 71 --dump " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return false;
  std::vector<std::string> lines;
  char buf[4096];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string s;
    for (char* q = buf; *q; ++q)
      if (isxdigit((unsigned char)*q)) s += *q;
    if (!s.empty()) lines.push_back(s);
  }
  if (pclose(p) != 0 || lines.size() < 10) return false;
  const int n = (int)lines.size();  // square symbols
  out->rows = out->cols = n - 2;
  out->m.assign((size_t)(n - 2) * (n - 2), 0);
  for (int r = 1; r < n - 1; ++r)
    for (int c = 1; c < n - 1; ++c) {
      const int nib = std::stoi(lines[r].substr(c / 4, 1), nullptr, 16);
      out->m[(size_t)(r - 1) * (n - 2) + (c - 1)] = (nib >> (3 - c % 4)) & 1;
    }
  return true;
}

// The matrix as a reader sees a mirrored print: the reading that undoes it is
// out[i][k] = in'[N-1-k][M-1-i] with in' laid out N x M.
std::vector<uint8_t> mirrored(const Interior& s) {
  const int M = s.rows, N = s.cols;
  std::vector<uint8_t> c((size_t)M * N);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < N; ++k) c[(size_t)(N - 1 - k) * M + (M - 1 - i)] = s.m[(size_t)i * N + k];
  return c;
}

std::string random_text(std::mt19937& rng, const std::string& alphabet, int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
  return t;
}

struct Decoded {
  int32_t ret = -99, status = -99, orientation = -1, errors = -1, roots = -1, length = -1;
  std::string text;
};

Decoded decode(const std::vector<uint8_t>& m, int size_index) {
  static std::vector<uint8_t> work(kDmModuleMatrixWork);
  std::vector<uint8_t> text(kDmMaxText);
  Decoded d;
  d.ret = dm_decode_module_matrix(m.data(), size_index, &d.status, &d.orientation, &d.errors,
                                  &d.roots, &d.length, text.data(), work.data(), nullptr);
  if (d.status == 1) d.text.assign((const char*)text.data(), (size_t)d.length);
  return d;
}

TEST(DmModuleMatrix, EverySizeAndEncodationAsSampledAndMirrored) {
  std::string digits = "0123456789", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string printable;
  for (int c = 32; c < 127; ++c) printable += (char)c;
  std::string all_bytes;
  for (int c = 0; c < 256; ++c) all_bytes += (char)c;
  struct Scheme {
    char scheme;
    std::string alphabet;
    double chars_per_codeword;
  };
  const Scheme schemes[] = {
      {'a', printable + digits + digits + "\x80\xff", 1.0},
      {'c', upper + digits + " ", 1.4},
      {'t', "abcdefghijklmnopqrstuvwxyz0123456789 ", 1.4},
      {'x', upper + digits + " *>\r", 1.4},
      {'e', printable.substr(0, 63), 1.3},
      {'8', all_bytes, 0.9},
  };
  std::mt19937 rng(36);
  int encoded = 0;
  for (int size = 1; size <= 30; ++size) {
    const DmSymbolSize* sz = dm_symbol_size(size);
    for (const Scheme& s : schemes) {
      Interior sym;
      std::string text;
      // Fill about half the capacity; shorter when the encoder needs more room.
      for (int n = std::max(1, (int)(sz->data_codewords * s.chars_per_codeword / 2)); n >= 1 &&
                                                                                 sym.m.empty();
           n = n * 2 / 3) {
        text = random_text(rng, s.alphabet, n);
        sym = make_symbol(text, size, s.scheme);
      }
      ASSERT_FALSE(sym.m.empty()) << "size " << size << " scheme " << s.scheme;
      ++encoded;
      ASSERT_EQ(sym.rows, sz->rows - 2);
      SCOPED_TRACE("size " + std::to_string(size) + " scheme " + std::string(1, s.scheme));
      Decoded d = decode(sym.m, size);
      EXPECT_EQ(d.ret, 0);
      ASSERT_EQ(d.status, 1);
      EXPECT_EQ(d.text, text);
      EXPECT_EQ(d.orientation, 1);
      EXPECT_EQ(d.errors, 0);
      Decoded dm = decode(mirrored(sym), size);
      ASSERT_EQ(dm.status, 1);
      EXPECT_EQ(dm.text, text);
      EXPECT_EQ(dm.orientation, 2);
      // Each flipped module spoils at most one codeword; stay within what every block corrects.
      const int flips = sz->ecc_per_block == 5 ? 1 : sz->ecc_per_block / 2;
      std::vector<uint8_t> bad = sym.m;
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= 1;
      Decoded db = decode(bad, size);
      ASSERT_EQ(db.status, 1);
      EXPECT_EQ(db.text, text);
    }
  }
  EXPECT_EQ(encoded, 180);
}

// Codewords of a clean symbol, as placement reads them.
std::vector<uint8_t> read_clean(int size, const std::string& text, DmSizeRecord* rec) {
  Interior sym = make_symbol(text, size, 'a');
  EXPECT_FALSE(sym.m.empty());
  EXPECT_EQ(dm_size_record_fill(size, rec), 0);
  std::vector<uint8_t> map(kDmMaxMatrix), cw(kDmMaxCodewords);
  const int mw = rec->cols - 2 * rec->regions_across, mh = rec->rows - 2 * rec->regions_down;
  dm_strip_alignment(sym.cols, sym.rows, rec->regions_across, rec->regions_down, sym.m.data(),
                     map.data());
  int32_t st = -9;
  EXPECT_EQ(dm_placement_read(map.data(), mh, mw, rec->total_codewords, cw.data(), &st), 0);
  cw.resize(rec->total_codewords);
  return cw;
}

int32_t correct(DmSizeRecord* rec, std::vector<uint8_t>* cw) {
  std::vector<uint8_t> work(kDmReadCodewordsWork);
  gf256_field f{work.data() + kDmCwLog, work.data() + kDmCwExp, 0};
  int32_t st = -9;
  const int32_t r = dm_rs_correct_blocks(rec, cw->data(), &f, &st, work.data(), nullptr);
  EXPECT_EQ(r, st);
  return r;
}

TEST(DmCodewords, HalfTheCheckCodewordsPerBlockAreCorrected) {
  // Sizes with one, two, several and the uneven ten blocks.
  std::mt19937 rng(7);
  for (int size : {2, 9, 15, 16, 21, 23, 24, 30}) {
    DmSizeRecord rec;
    const std::string text =
        random_text(rng, "ABCDEFGH0123", std::min(12, (int)dm_symbol_size(size)->data_codewords - 1));
    const std::vector<uint8_t> clean = read_clean(size, text, &rec);
    std::vector<uint8_t> cw = clean;
    const int per_block = rec.ecc_per_block / 2;
    for (int b = 0; b < rec.blocks; ++b) {
      const int len = (int)cw.size() / rec.blocks;  // positions every block surely has
      std::vector<int> picked;
      while ((int)picked.size() < per_block) {
        const int j = (int)(rng() % len);
        if (std::find(picked.begin(), picked.end(), j) == picked.end()) picked.push_back(j);
      }
      for (int j : picked) cw[b + rec.blocks * j] ^= (uint8_t)(1 + rng() % 255);
    }
    SCOPED_TRACE(size);
    EXPECT_EQ(correct(&rec, &cw), per_block);
    EXPECT_EQ(cw, clean);
    EXPECT_EQ(rec.errors, per_block);
    // One more error in the last block is beyond it.
    cw = clean;
    for (int j = 0; j <= per_block; ++j) cw[rec.blocks - 1 + rec.blocks * j] ^= 0x5A;
    EXPECT_EQ(correct(&rec, &cw), -1);
  }
}

TEST(DmCodewords, TenByTenAcceptsOneErrorOnly) {
  DmSizeRecord rec;
  const std::vector<uint8_t> clean = read_clean(1, "12", &rec);
  std::vector<uint8_t> one = clean, two = clean;
  one[2] ^= 0x11;
  two[2] ^= 0x11;
  two[6] ^= 0x80;
  EXPECT_EQ(correct(&rec, &one), 1);
  EXPECT_EQ(one, clean);
  EXPECT_EQ(correct(&rec, &two), -1);
}

TEST(DmCodewords, LargestSizeInterleavesUnevenBlocks) {
  DmSizeRecord rec;
  std::vector<uint8_t> cw = read_clean(24, "LARGEST", &rec);
  ASSERT_EQ(cw.size(), 2178u);
  // The first check codewords of blocks 8 and 9 sit at 1558 and 1559: spoil
  // them with one data codeword of every block and all must come back.
  const std::vector<uint8_t> clean = cw;
  cw[1558] ^= 1;
  cw[1559] ^= 2;
  for (int b = 0; b < 10; ++b) cw[b] ^= 0xFF;
  EXPECT_GE(correct(&rec, &cw), 1);
  EXPECT_EQ(cw, clean);
}

// Both check-codeword layouts of the 144 x 144 size read, clean and with a
// few flipped modules: the standard's single stride (zint) and each block's
// checks restarting after the data (dmtxwrite).
TEST(DmModuleMatrix, LargestSizeReadsInEitherCheckLayout) {
  std::mt19937 rng(144);
  const std::string text = random_text(rng, "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789", 1400);
  for (bool dmtxwrite_144 : {false, true}) {
    SCOPED_TRACE(dmtxwrite_144 ? "dmtxwrite" : "zint");
    const Interior sym = make_symbol(text, 24, 'a', dmtxwrite_144);
    ASSERT_EQ(sym.rows, 142);
    Decoded d = decode(sym.m, 24);
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.errors, 0);
    std::vector<uint8_t> bad = sym.m;
    for (int f = 0; f < 40; ++f) bad[rng() % bad.size()] ^= 1;
    d = decode(bad, 24);
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.text, text);
    d = decode(mirrored(sym), 24);
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.orientation, 2);
  }
}

TEST(DmCodewords, PlacementNeedsEveryCodeword) {
  DmSizeRecord rec;
  ASSERT_EQ(dm_size_record_fill(10, &rec), 0);  // 32 x 32: 2 x 2 regions, 28 x 28 mapping
  Interior sym = make_symbol("ABC", 10, 'a');
  std::vector<uint8_t> map(28 * 28), cw(kDmMaxCodewords);
  dm_strip_alignment(30, 30, 2, 2, sym.m.data(), map.data());
  int32_t st = -9;
  std::vector<uint8_t> good = map;
  EXPECT_EQ(dm_placement_read(good.data(), 28, 28, rec.total_codewords, cw.data(), &st), 0);
  EXPECT_EQ(st, 0);
  // An anchor already marked read: its codeword is skipped.
  std::vector<uint8_t> marked = map;
  marked[4 * 28 + 0] |= 2;
  EXPECT_EQ(dm_placement_read(marked.data(), 28, 28, rec.total_codewords, cw.data(), &st), -1);
  EXPECT_EQ(st, -1);
  // Asking for one more codeword than the matrix holds.
  std::vector<uint8_t> again = map;
  EXPECT_EQ(dm_placement_read(again.data(), 28, 28, rec.total_codewords + 1, cw.data(), &st), -1);
}

TEST(DmCodewords, MirrorModeDecidesTheReadings) {
  DmSizeRecord rec;
  Interior sym = make_symbol("MIRROR", 3, 'a');
  const std::vector<uint8_t> mir = mirrored(sym);
  std::vector<uint8_t> work(kDmReadCodewordsWork);
  struct Case {
    const std::vector<uint8_t>* m;
    int mode;
    int expect;
    int orientation;
  } cases[] = {{&sym.m, 0, 0, 1}, {&sym.m, 2, 0, 1}, {&mir, 0, -1, 0},
               {&mir, 1, 0, 2},   {&mir, 2, 0, 2},   {&sym.m, 1, -1, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(dm_size_record_fill(3, &rec), 0);
    std::vector<uint8_t> m = *c.m;
    const dm_symbol_params p{3, c.mode, 0, 0, 0};
    int32_t st = -9;
    EXPECT_EQ(dm_read_codewords_entry(m.data(), &rec, &st, &p, work.data(), nullptr), c.expect)
        << c.mode;
    EXPECT_EQ(st, c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(rec.orientation, c.orientation);
    }
  }
}

TEST(DmModuleMatrix, BadArgumentsAndWorkSize) {
  int64_t bytes = 0;
  EXPECT_EQ(dm_decode_module_matrix_get_mem_size(nullptr), -21);
  EXPECT_EQ(dm_decode_module_matrix_get_mem_size(&bytes), 0);
  EXPECT_EQ(bytes, 89432);
  std::vector<uint8_t> m(144 * 144);
  for (int idx : {0, 31, -1}) {
    Decoded d = decode(m, idx);
    EXPECT_EQ(d.ret, 0);
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.length, 0);
  }
  Decoded blank = decode(m, 5);
  EXPECT_EQ(blank.status, 0);
  int32_t s, o, e, r, l;
  uint8_t text[kDmMaxText];
  std::vector<uint8_t> work(kDmModuleMatrixWork);
  EXPECT_EQ(dm_decode_module_matrix(nullptr, 1, &s, &o, &e, &r, &l, text, work.data(), nullptr),
            -21);
  EXPECT_EQ(dm_decode_module_matrix(m.data(), 1, &s, &o, &e, &r, &l, text, nullptr, nullptr),
            -21);
}

TEST(DmModuleMatrix, LongTextLengthIsWhole) {
  // 300 digits fit a 48 x 48 symbol; the length must not wrap at 8 bits.
  std::mt19937 rng(3);
  const std::string text = random_text(rng, "0123456789", 300);
  Interior sym = make_symbol(text, 14, 'a');
  ASSERT_FALSE(sym.m.empty());
  Decoded d = decode(sym.m, 14);
  ASSERT_EQ(d.status, 1);
  EXPECT_EQ(d.length, 300);
  EXPECT_EQ(d.text, text);
}

TEST(DmModuleMatrix, EciDesignatorIsNotText) {
  // Designators of one, two and three codewords.
  struct Case {
    int eci;
  } cases[] = {{26}, {899}, {20000}};
  for (const Case& c : cases) {
    Interior sym;
    ASSERT_TRUE(zint_interior("--square --eci=" + std::to_string(c.eci) +
                                  " --binary -d 'AB\\xE9' --esc",
                              &sym))
        << c.eci;
    int size = 0;
    for (int i = 1; i <= 24; ++i)
      if (dm_symbol_size(i)->rows == sym.rows + 2) size = i;
    ASSERT_GT(size, 0);
    Decoded d = decode(sym.m, size);
    ASSERT_EQ(d.status, 1) << c.eci;
    EXPECT_EQ(d.text, std::string("AB\xE9")) << c.eci;
  }
}

}  // namespace
