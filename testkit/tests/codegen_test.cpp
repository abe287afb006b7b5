// The generated code sample set: makers and renderer against the outside
// readers, and the committed set's integrity (every file listed, every image
// rendered again from its truth record, thresholds for every folder).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "testkit/codegen_record.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace zrk_test {
namespace {

// Root folder of the committed set. File names in its tables are relative to this folder, in the
// form category/family/file.
const std::string kSet = CODEGEN_SAMPLES;

// Builds a scene holding one symbol that starts at (16, 16). The canvas is one and a half times
// the unrotated size plus 40 pixels, which leaves room for a turned symbol: 11 columns at 5 px
// give (int)82.5 + 40 = 122 pixels of width. A positive height replaces rows * module_px, which
// suits 1-D codes whose bar length does not follow from the row count.
CodeScene single(const CodeMatrix& m, double module_px, double angle, double height = 0) {
  CodeScene sc;
  PlacedSymbol s;
  s.matrix = m;
  s.quad = codegen_quad(m, 16, 16, module_px, angle, 0, height);
  sc.symbols.push_back(s);
  sc.width = (int)(m.cols * module_px * 1.5) + 40;
  sc.height = (int)((height > 0 ? height : m.rows * module_px) * 1.5) + 40;
  return sc;
}

TEST(Codegen, MakersReadBackThroughOutsideReaders) {
  struct Case {
    const char* family;
    std::string text;
  };
  // The EAN-13 text already includes its check digit: the weighted sum of the first twelve digits
  // is 89, so the last digit is 1. The reader must return all thirteen digits to match.
  const Case cases[] = {{"qr", "HELLO 35"}, {"dm", "A1B2C3D4"},  {"code128", "Zk-42"},
                        {"code39", "CODE39"}, {"ean13", "4006381333931"}};
  for (const Case& c : cases) {
    CodeMatrix m;
    const std::string f = c.family;
    // The last branch takes every family not named before it as EAN-13, so a new case needs a
    // branch of its own here.
    bool ok = f == "qr" ? codegen_qr_matrix(c.text, 1, &m)
              : f == "dm" ? codegen_dm_matrix(c.text, &m)
              : codegen_linear_matrix(f == "code128" ? LinearKind::kCode128
                                      : f == "code39" ? LinearKind::kCode39
                                                      : LinearKind::kEan13,
                                      c.text, &m);
    ASSERT_TRUE(ok) << f;
    const bool two_d = f == "qr" || f == "dm";
    // 1-D codes turned half way round read backwards.
    for (double angle : {0.0, two_d ? 30.0 : 180.0}) {
      const GrayImage img = codegen_render(single(m, two_d ? 4 : 2, angle, two_d ? 0 : 40));
      const std::vector<std::string> got = codegen_read_texts(img);
      // The reader returns a list, so the test asks only that the text is in it; further texts
      // found in the same image do not fail the case.
      EXPECT_NE(std::find(got.begin(), got.end(), c.text), got.end()) << f << " at " << angle;
    }
  }
}

TEST(Codegen, NominalRenderingSamplesBackToTheMatrix) {
  CodeMatrix m;
  m.rows = 9;
  m.cols = 11;
  // A fixed pattern of 9 x 11 = 99 modules. The i / 5 term shifts the plain every-third rhythm:
  // module 0 gives 0 and is dark, module 1 gives 7 % 3 = 1 and is light, module 5 gives (35 + 1) %
  // 3 = 0 and is dark.
  for (int i = 0; i < 99; ++i) m.dark.push_back((uint8_t)((i * 7 + i / 5) % 3 == 0));
  for (bool inverted : {false, true}) {
    CodeScene sc = single(m, 5, 0);
    sc.inverted = inverted;
    const GrayImage img = codegen_render(sc);
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c) {
        // Samples the middle pixel of a 5 px module, which keeps clear of module edges. Module (1,
        // 2) is read at row 16 + 5 + 2 = 23 and column 16 + 10 + 2 = 28. Rows are packed, so the
        // image width is also the row step.
        const uint8_t v = img.pixels[(size_t)(16 + 5 * r + 2) * img.width + 16 + 5 * c + 2];
        // Inversion swaps the expected side: a dark module must then come out at 128 or above.
        ASSERT_EQ(v < 128, m.at(r, c) != inverted) << r << "," << c;
      }
  }
  // Same scene, same pixels; another seed, other noise.
  CodeScene a = single(m, 3, 20);
  a.noise = 10;
  a.symbols[0].damage = 5;
  CodeScene b = a;
  EXPECT_EQ(codegen_render(a).pixels, codegen_render(b).pixels);
  // Only the seed differs from here on, so noise and damage have to be switched on above to give
  // it something to change.
  b.seed = 2;
  EXPECT_NE(codegen_render(a).pixels, codegen_render(b).pixels);
}

TEST(Codegen, RecordRoundTrip) {
  CodeTruth t;
  t.file = "rotation/qr/001.png";
  t.family = "qr";
  t.category = "rotation";
  t.text = "ABC";
  t.symbol.matrix.rows = 2;
  t.symbol.matrix.cols = 3;
  t.symbol.matrix.dark = {1, 0, 1, 1, 1, 0};
  t.symbol.quad = codegen_quad(t.symbol.matrix, 4.25, 5.5, 3, 0, 0);
  t.symbol.damage = 3;
  t.symbol.dots = true;
  t.scene.width = 40;
  t.scene.height = 30;
  t.scene.blur = 0.8;
  // Larger than the signed 32-bit maximum of 2147483647, so a parser that goes through a signed
  // int would not bring it back.
  t.scene.seed = 4000000000u;
  CodeTruth back;
  ASSERT_TRUE(codegen_parse_record(codegen_record_line(t), &back));
  // Comparing printed lines covers all the fields the record carries, at the precision it prints.
  // The matrix and the seed are then compared directly as well, since a loss in printing would be
  // the same on both sides.
  EXPECT_EQ(codegen_record_line(back), codegen_record_line(t));
  EXPECT_EQ(back.symbol.matrix.dark, t.symbol.matrix.dark);
  EXPECT_EQ(back.scene.seed, t.scene.seed);
  for (const char* bad : {"", "a\tb", "x\tqr\tc\tt\t1,2;3\t1\t0\tmirror=0;dots=0;damage=0\t-\tw=1"})
    EXPECT_FALSE(codegen_parse_record(bad, &back)) << bad;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Lists the sorted names of either the folders or the other entries in dir; a folder that cannot
// be opened gives an empty list. Non-folder names of four characters or fewer are dropped, because
// the caller takes the last four characters with size() - 4, which would wrap round for a name
// such as "a.b".
std::vector<std::string> entries(const std::string& dir, bool dirs) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const bool is_dir = e->d_type == DT_DIR;
    if (is_dir == dirs && (dirs || n.size() > 4)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CodegenSet, EveryImageListedAndRenderedAgain) {
  const std::vector<std::string> lines = lines_of(kSet + "/expected.tsv");
  ASSERT_GT(lines.size(), 1u) << "no set in " << kSet;
  ASSERT_EQ(lines[0], kCodegenHeader);
  std::vector<CodeTruth> truths;
  for (size_t i = 1; i < lines.size(); ++i) {
    CodeTruth t;
    ASSERT_TRUE(codegen_parse_record(lines[i], &t)) << "line " << i + 1;
    truths.push_back(t);
  }
  // One image can carry several records, so truths are grouped by image before anything is
  // rendered; each sample keeps its own truths for the checks below.
  const std::vector<CodeSample> samples = codegen_group_samples(truths);
  std::set<std::string> listed;
  for (const CodeSample& s : samples) EXPECT_TRUE(listed.insert(s.file).second) << s.file;
  std::set<std::string> on_disk;
  for (const std::string& cat : entries(kSet, true))
    for (const std::string& fam : entries(kSet + "/" + cat, true))
      for (const std::string& f : entries(kSet + "/" + cat + "/" + fam, false))
        if (f.substr(f.size() - 4) == ".png") on_disk.insert(cat + "/" + fam + "/" + f);
  // Comparing the sets both ways finds a listed image that is absent as well as a PNG that no
  // record mentions.
  EXPECT_EQ(listed, on_disk);

  for (const CodeSample& s : samples) {
    GrayImage png;
    ASSERT_TRUE(read_png(kSet + "/" + s.file, &png)) << s.file;
    const GrayImage again = codegen_render(s.scene);
    // The sizes must match before the pixel loop, which uses one index for both images.
    ASSERT_EQ(png.width, again.width) << s.file;
    ASSERT_EQ(png.height, again.height) << s.file;
    // Exact but for a last-bit difference of the maths library.
    int off = 0;
    for (size_t i = 0; i < png.pixels.size(); ++i) {
      const int d = std::abs(png.pixels[i] - again.pixels[i]);
      ASSERT_LE(d, 2) << s.file << " pixel " << i;
      off += d != 0;
    }
    // At most one pixel in a thousand may differ, and by no more than 2 levels: an image of 20000
    // pixels may have 20 such pixels.
    EXPECT_LE(off * 1000, (int)png.pixels.size()) << s.file;
    for (const CodeTruth& t : s.truths) {
      if (t.family == "none") continue;
      EXPECT_FALSE(t.text.empty()) << s.file;
      const CodeMatrix& m = t.symbol.matrix;
      if (t.family == "qr") {
        // QR sides are 17 + 4 * version modules, so 21 and 25 pass and 23 does not.
        EXPECT_TRUE(m.rows == m.cols && (m.rows - 17) % 4 == 0) << s.file;
      }
      if (t.family == "datamatrix") {
        // Three corners of the solid L that bounds a Data Matrix on its left and bottom sides; a
        // matrix stored upside down or mirrored would normally fail here.
        EXPECT_TRUE(m.at(m.rows - 1, 0) && m.at(0, 0) && m.at(m.rows - 1, m.cols - 1)) << s.file;
      }
      EXPECT_NEAR(t.module_px, codegen_module_px(t.symbol), 1e-6) << s.file;
    }
  }
}

TEST(CodegenSet, ThresholdsForEveryFolder) {
  const std::vector<std::string> lines = lines_of(kSet + "/thresholds.tsv");
  ASSERT_GT(lines.size(), 1u);
  ASSERT_EQ(lines[0], kThresholdHeader);
  std::map<std::string, int> codes;
  for (size_t i = 1; i < lines_of(kSet + "/expected.tsv").size(); ++i) {
    CodeTruth t;
    ASSERT_TRUE(codegen_parse_record(lines_of(kSet + "/expected.tsv")[i], &t));
    const std::string folder = t.file.substr(0, t.file.rfind('/'));
    // Adding 0 still creates the map entry. Folders that hold only "none" images need it, because
    // the threshold checks below look up every folder in this map.
    codes[folder] += t.family == "none" ? 0 : 1;
  }
  std::set<std::string> seen;
  for (size_t i = 1; i < lines.size(); ++i) {
    CodeThreshold th;
    ASSERT_TRUE(codegen_parse_threshold(lines[i], &th)) << lines[i];
    ASSERT_TRUE(codes.count(th.folder)) << th.folder;
    EXPECT_LE(th.min_reads, codes[th.folder]) << th.folder;
    // rfind with start position 0 is a prefix test. Folders without codes must demand no reads and
    // allow no misreads.
    if (th.folder.rfind("none/", 0) == 0) {
      EXPECT_EQ(th.min_reads, 0);
      EXPECT_EQ(th.max_misreads, 0);
    } else {
      EXPECT_GT(th.min_reads, 0) << th.folder;
    }
    seen.insert(th.folder);
  }
  // Every folder in seen was found in codes above, so equal sizes mean that no folder lacks a
  // threshold.
  EXPECT_EQ(seen.size(), codes.size());
}

}  // namespace
}  // namespace zrk_test
