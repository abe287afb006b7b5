// Module reading of upright resampled symbols: the reading cascade on rendered
// module matrices, grid-line reconciliation, the binary reading's ambiguous
// list and the clock-grid rebuild.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <string>
#include <vector>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/dm/dm_clock_grid.h"
#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_module_read.h"
#include "codereader/dm/dm_sizes.h"
#include "testkit/dm_sample_region.h"

namespace {

const std::string kSet = zrk_test::codegen_samples_dir();

// Pitch of the rendering in pixels. The hand-made grids below depend on it: they write 7 into
// their line positions and use 84 x 84 images, which is 10 modules plus a margin on both sides,
// (10 + 2) * 7.
constexpr int kPx = 7;

// Upright rendering at 7 pixels per module with one module of margin; the
// symbol moved by (sx, sy) pixels.
struct Rendered {
  Code2dSize size{};
  // Both planes are packed, with the stride equal to the width. In the binary plane 1 means dark.
  std::vector<uint8_t> grey, binary;
};

Rendered render(const zrk_test::CodeMatrix& m, int sx = 0, int sy = 0) {
  Rendered r;
  r.size = {(m.cols + 2) * kPx, (m.rows + 2) * kPx};
  r.grey.assign((size_t)r.size.width * r.size.height, 230);
  for (int y = 0; y < r.size.height; ++y)
    for (int x = 0; x < r.size.width; ++x) {
      const int c = (x - sx) / kPx - 1, row = (y - sy) / kPx - 1;
      // The two lower bounds are needed because integer division truncates toward zero, so pixels
      // left of or above the symbol must not reach m.at() with index -1. With sx = 2, pixel x = 8
      // gives 6 / 7 - 1 = -1 and is rejected, while x = 9 gives column 0, which covers x 9..15.
      if (x - sx >= kPx && y - sy >= kPx && c < m.cols && row < m.rows && m.at(row, c))
        r.grey[(size_t)y * r.size.width + x] = 20;
    }
  r.binary.resize(r.grey.size());
  for (size_t i = 0; i < r.grey.size(); ++i) r.binary[i] = r.grey[i] < 128 ? 1 : 0;
  return r;
}

// The matrix turned onto its anti-diagonal: how a mirrored print samples.
zrk_test::CodeMatrix anti_transposed(const zrk_test::CodeMatrix& m) {
  zrk_test::CodeMatrix t;
  t.rows = m.cols, t.cols = m.rows;
  t.dark.resize(m.dark.size());
  for (int r = 0; r < t.rows; ++r)
    for (int c = 0; c < t.cols; ++c)
      t.dark[(size_t)r * t.cols + c] = m.at(m.rows - 1 - c, m.cols - 1 - r);
  return t;
}

// Size indices start at 1, so 0 is free to mean that no size matches. Rows and columns must both
// be compared, because rectangular sizes share a row count, as 8 x 18 and 8 x 32 do.
int size_index_of(const zrk_test::CodeMatrix& m) {
  for (int i = 1; i <= 30; ++i)
    if (dm_symbol_size(i)->rows == m.rows && dm_symbol_size(i)->cols == m.cols) return i;
  return 0;
}

// Work of the module reader for images up to 1022 x 1022.
struct ReadWork {
  std::vector<uint8_t> mats = std::vector<uint8_t>(7 * (size_t)kDmMaxMatrix);
  std::vector<int16_t> list = std::vector<int16_t>(2 * (size_t)kDmMaxMatrix);
  std::vector<int32_t> lines = std::vector<int32_t>(6 * kDmMaxSide);
  std::vector<uint32_t> sums = std::vector<uint32_t>(1022 * 1022);
  // Held as 32-bit words so that the byte buffers cut from them are aligned for wider values.
  // Dividing by 4 and adding 1 keeps the byte count covered when it is no multiple of 4: 10 bytes
  // give 3 words.
  std::vector<uint32_t> grid, codewords;
  DmModuleReadWork w{};
  ReadWork() {
    grid.resize((size_t)code2d_grid_work_bytes({1022, 1022}) / 4 + 1);
    codewords.resize(kDmReadCodewordsWork / 4 + 1);
    for (int k = 0; k < 3; ++k) w.matrix[k] = mats.data() + k * kDmMaxMatrix;
    for (int k = 0; k < 2; ++k) w.copy[k] = mats.data() + (3 + k) * kDmMaxMatrix;
    w.greys = mats.data() + 5 * kDmMaxMatrix;
    w.full = mats.data() + 6 * kDmMaxMatrix;
    w.ambiguous = list.data();
    w.lines = lines.data();
    w.centres = lines.data() + 4 * kDmMaxSide;
    w.sums = sums.data();
    w.grid = reinterpret_cast<uint8_t*>(grid.data());
    w.codewords = reinterpret_cast<uint8_t*>(codewords.data());
  }
};

// Reads the rendering; the decoded text, or "(modules)" when no reading corrected.
std::string read(const Rendered& r, int size_index, int mirror, DmSizeRecord* rec,
                 ReadWork* work) {
  dm_size_record_fill(size_index, rec);
  const dm_symbol_params params{size_index, mirror, 0, 1000, 0};
  // Starts non-zero, so a reader that never writes the status counts as a failed reading.
  int32_t status = 7;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  dm_sample_and_decode(r.grey.data(), r.binary.data(), r.size, kPx, rec, &params, 0, &status,
                       &work->w, &trace);
  if (status != 0) return "(modules)";
  std::vector<uint8_t> text(kDmMaxText);
  DmTextOut out{0, text.data(), kDmMaxText};
  int32_t st = -1;
  // The codewords are taken from the work area that the reading above has just filled, so this
  // must run before the next reading uses the same work.
  dm_decode_data(work->w.codewords + kDmCwCodewords, rec->data_codewords, &out, &st);
  return std::string(text.begin(), text.begin() + out.length);
}

// Full module matrix of a dmtxwrite symbol of size index 1..30 (the tool's
// 144 x 144 codeword order differs, so not that one); rows 0 when it refuses.
zrk_test::CodeMatrix dmtxwrite_matrix(const std::string& text, int size_index) {
  zrk_test::CodeMatrix m;
  const DmSymbolSize* sz = dm_symbol_size(size_index);
  char path[] = "/tmp/dm_read_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || sz == nullptr) return m;
  // The text travels through a file, which spares any shell quoting, and it is written without a
  // newline because that would be encoded as well.
  const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  const std::string cmd = "dmtxwrite -p -s " + std::to_string(sz->rows) + "x" +
                          std::to_string(sz->cols) + " " + path + " 2>/dev/null";
  FILE* p = written ? popen(cmd.c_str(), "r") : nullptr;
  std::vector<std::string> lines;
  if (p != nullptr) {
    char buf[1024];
    while (fgets(buf, sizeof buf, p) != nullptr)
      if (strchr(buf, 'X') != nullptr) lines.push_back(buf);
    if (pclose(p) != 0) lines.clear();
  }
  unlink(path);
  if ((int)lines.size() != sz->rows) return m;
  // The top row of a Data Matrix symbol begins with a dark module, so its first X marks column 0
  // for all the rows.
  const size_t left = lines[0].find('X');
  m.rows = sz->rows, m.cols = sz->cols;
  m.dark.resize((size_t)m.rows * m.cols);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      // A module is printed two characters wide: with left = 4, column 3 is read at character 10.
      // A line that ends earlier counts as light from there on.
      const size_t at = left + 2 * (size_t)c;
      m.dark[(size_t)r * m.cols + c] = at < lines[r].size() && lines[r][at] == 'X';
    }
  return m;
}

std::vector<zrk_test::CodeTruth> symbols() {
  std::vector<zrk_test::CodeTruth> all;
  for (const char* f : {"nominal/datamatrix", "several/datamatrix"})
    for (const zrk_test::CodeTruth& t : dm_sample::load_truths(f)) all.push_back(t);
  return all;
}

TEST(DmModuleRead, RenderedSymbolsReadExactly) {
  const auto truths = symbols();
  ASSERT_FALSE(truths.empty());
  ReadWork work;
  struct Shift {
    int x, y;
  };
  for (const zrk_test::CodeTruth& t : truths) {
    const int index = size_index_of(t.symbol.matrix);
    ASSERT_GT(index, 0) << t.file;
    // The shifts stay below half a module (3 of 7 pixels), so the nominal grid still falls on the
    // right modules and at least 4 pixels of light margin remain on each side.
    for (Shift s : {Shift{0, 0}, Shift{2, -2}, Shift{-3, 1}}) {
      DmSizeRecord rec{};
      EXPECT_EQ(read(render(t.symbol.matrix, s.x, s.y), index, 0, &rec, &work), t.text)
          << t.file << " shifted " << s.x << "," << s.y;
      EXPECT_EQ(rec.orientation, 1) << t.file;
    }
  }
}

// The same image is read twice: mirror setting 2 must decode it and report orientation 2, and
// setting 0 must give up instead of returning a wrong text.
TEST(DmModuleRead, MirroredSymbolsNeedTheMirroredReading) {
  ReadWork work;
  for (const zrk_test::CodeTruth& t : dm_sample::load_truths("nominal/datamatrix")) {
    const int index = size_index_of(t.symbol.matrix);
    const Rendered r = render(anti_transposed(t.symbol.matrix));
    DmSizeRecord rec{};
    EXPECT_EQ(read(r, index, 2, &rec, &work), t.text) << t.file;
    EXPECT_EQ(rec.orientation, 2) << t.file;
    EXPECT_EQ(read(r, index, 0, &rec, &work), "(modules)") << t.file;
  }
}

TEST(DmModuleRead, EverySizeReadsExactly) {
  ReadWork work;
  std::mt19937 rng(77);
  for (int index = 1; index <= 30; ++index) {
    if (index == 24) continue;
    const DmSymbolSize* sz = dm_symbol_size(index);
    std::string text;
    // An uppercase letter takes one codeword in ASCII encodation, so half the data capacity is
    // sure to fit. A 10 x 10 symbol with 3 data codewords gets 3 / 2 = 1 letter.
    const int len = std::max(1, sz->data_codewords / 2);
    for (int i = 0; i < len; ++i) text += (char)('A' + rng() % 26);
    const zrk_test::CodeMatrix m = dmtxwrite_matrix(text, index);
    ASSERT_EQ(m.rows, sz->rows) << "dmtxwrite refused size " << index;
    DmSizeRecord rec{};
    EXPECT_EQ(read(render(m, 1, 2), index, 0, &rec, &work), text) << "size " << index;
    // Rectangles sampled turned (rows across) read through the mirrored reading.
    if (index > 24) {
      // The size index stays that of the unturned symbol although the image has rows and columns
      // exchanged: an 8 x 18 symbol is drawn 70 pixels wide and 140 high.
      EXPECT_EQ(read(render(anti_transposed(m)), index, 1, &rec, &work), text) << "size " << index;
      EXPECT_EQ(rec.orientation, 2);
    }
  }
}

TEST(DmModuleRead, BlankImageFails) {
  ReadWork work;
  zrk_test::CodeMatrix blank;
  blank.rows = blank.cols = 16;
  blank.dark.assign(256, 0);
  DmSizeRecord rec{};
  EXPECT_EQ(read(render(blank), 4, 2, &rec, &work), "(modules)");
}

// Lines of 10 modules at pitch 7 from 7; the first and last line of one array moved.
struct Lines {
  int32_t a[4][kDmMaxSide];
  DmGridLines g{};
  Lines() {
    for (auto& arr : a)
      for (int i = 0; i <= 10; ++i) arr[i] = 7 + 7 * i;
    g = DmGridLines{a[0], a[1], a[2], a[3], {5, 5, 5, 5}};
  }
};

TEST(DmModuleRead, GridReconciliation) {
  // A 12 x 12 image area of modules: finder column dark at x 7..13, rows all.
  zrk_test::CodeMatrix m;
  m.rows = m.cols = 10;
  m.dark.assign(100, 0);
  for (int r = 0; r < 10; ++r) m.dark[(size_t)r * 10] = 1;
  for (int c = 0; c < 10; ++c) m.dark[90 + c] = 1;
  const Rendered img = render(m);
  struct Case {
    const char* name;
    int array;   // array moved
    int index;   // line moved
    int delta;
    bool settled;
  };
  const Case cases[] = {
      {"bottom first column centre 2 off", 1, 0, 4, false},
      {"bottom first column centre 6 off", 1, 0, -12, true},
      {"top first column centre 6 off", 0, 0, -12, true},
      {"right last row off by 5", 3, 10, 5, true},
      {"left last row off by -2", 2, 10, -2, false},
  };
  for (const Case& c : cases) {
    Lines l;
    l.a[c.array][c.index] += c.delta;
    dm_reconcile_grid_lines(img.grey.data(), img.size, {10, 10}, &l.g);
    for (int i = 0; i <= 10; ++i) {
      const int want = c.settled ? 7 + 7 * i : (i == c.index ? 7 + 7 * i + c.delta : 7 + 7 * i);
      EXPECT_EQ(l.a[c.array][i], want) << c.name << " line " << i;
    }
  }
}

TEST(DmModuleRead, RespacedLinesKeepTheirEnds) {
  int32_t a[20] = {7};
  a[19] = 140;
  // The second argument counts the gaps, not the lines: 19 gaps between 20 entries. Here the pitch
  // is exact, (140 - 7) / 19 = 7, so the rounding term of 512 vanishes: k = 3 gives 7 + 22016 /
  // 1024 = 28.
  dm_respace_lines(a, 19);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[19], 140);
  for (int k = 1; k < 19; ++k) EXPECT_EQ(a[k], 7 + (k * 7 * 1024 + 512) / 1024) << k;
}

TEST(DmModuleRead, BinaryReadingListsFourOfNine) {
  Lines l;
  const Code2dSize size{84, 84};
  std::vector<uint8_t> b(84 * 84, 0);
  // Module (c 3, r 2) centred at (31, 24): four dark pixels of its 3 x 3 window.
  for (auto p : {std::pair<int, int>{30, 23}, {31, 23}, {32, 23}, {31, 24}}) b[p.second * 84 + p.first] = 1;
  // Module (c 5, r 5) centred at (45, 45): five dark pixels, not listed.
  for (int x = 44; x <= 46; ++x) b[44 * 84 + x] = 1;
  b[45 * 84 + 45] = b[45 * 84 + 44] = 1;
  uint8_t out[64];
  int16_t list[128];
  int32_t count = -1;
  // The output leaves out the border, so 10 x 10 modules fill 8 x 8 entries and module (3, 2) is
  // listed as (2, 1). The list has room for a column and row pair for each of the 64. Four dark
  // pixels of nine still read as dark, but the module is marked as doubtful.
  dm_read_modules_binary(b.data(), size, &l.g, {10, 10}, 0, 0, out, list, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], 2);  // interior column
  EXPECT_EQ(list[1], 1);  // interior row
  EXPECT_EQ(out[1 * 8 + 2], 1);
  EXPECT_EQ(out[4 * 8 + 4], 1);
}

TEST(DmClockGrid, CentresFromCleanClocksAndFallback) {
  const auto truths = dm_sample::load_truths("nominal/datamatrix");
  // One entry per pixel is needed. This covers square symbols up to 26 modules a side, (26 + 2) *
  // 7 = 196; larger samples would need a larger buffer.
  std::vector<uint32_t> sums(200 * 200);
  int32_t xs[kDmMaxSide], ys[kDmMaxSide];
  for (const zrk_test::CodeTruth& t : truths) {
    const zrk_test::CodeMatrix& m = t.symbol.matrix;
    const Rendered r = render(m);
    const DmModuleGrid n{m.cols, m.rows};
    dm_fit_clock_centres(r.binary.data(), r.size, n, kPx, sums.data(), xs, ys);
    // Entry k belongs to module k + 1, as the border has no centre of its own, and the margin adds
    // one more module. For k = 0 that is 2 * 7 + 3 = 17, the middle of pixels 14..20.
    for (int k = 0; k < n.across - 2; ++k) EXPECT_NEAR(xs[k], (k + 2) * kPx + 3, 1) << t.file;
    for (int k = 0; k < n.down - 2; ++k) EXPECT_NEAR(ys[k], (k + 2) * kPx + 3, 1) << t.file;
    std::vector<uint8_t> out((size_t)(n.across - 2) * (n.down - 2));
    dm_read_modules_majority(r.binary.data(), r.size, xs, ys, n, 0, 0, out.data());
    for (int row = 1; row < m.rows - 1; ++row)
      for (int c = 1; c < m.cols - 1; ++c)
        ASSERT_EQ(out[(size_t)(row - 1) * (n.across - 2) + c - 1], m.at(row, c) ? 1 : 0) << t.file;
  }
  // No clock at all: evenly spaced by the pitch from two and a half modules.
  std::vector<uint8_t> blank(140 * 140, 0);
  dm_fit_clock_centres(blank.data(), {140, 140}, {18, 18}, kPx, sums.data(), xs, ys);
  // Only the spacing is checked here, not where the first centre lies.
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(xs[k] - xs[0], k * kPx) << k;
    EXPECT_EQ(ys[k] - ys[0], k * kPx) << k;
  }
}

TEST(DmClockGrid, CornerSearchFindsTheFinderCorner) {
  const auto truths = dm_sample::load_truths("nominal/datamatrix");
  const Rendered r = render(truths.at(0).symbol.matrix);
  std::vector<uint32_t> sums((size_t)r.size.width * r.size.height);
  code2d_integral_image(r.binary.data(), r.size.width, r.size, sums.data());
  const Code2dPoint tl = dm_find_corner_tl(sums.data(), r.size, kPx);
  // The first dark pixel of the symbol is (7, 7). The expected x lies just outside it, and y half
  // a module further down, 6 + 3 = 9, each within one pixel.
  EXPECT_NEAR(tl.x, 6, 1);
  EXPECT_NEAR(tl.y, 6 + kPx / 2, 1);
  // Blank image: the defaults.
  std::vector<uint32_t> zero(sums.size(), 0);
  const Code2dPoint tr = dm_find_corner_tr(zero.data(), r.size, kPx);
  const Code2dPoint br = dm_find_corner_br(zero.data(), r.size, kPx);
  EXPECT_EQ(tr.x, r.size.width - 3);
  EXPECT_EQ(tr.y, 3);
  EXPECT_EQ(br.x, r.size.width - 3);
  EXPECT_EQ(br.y, r.size.height - 3);
}

}  // namespace
