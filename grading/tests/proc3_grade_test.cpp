// Procedure 3 end to end: zint symbols rendered with controlled levels, edge
// shifts, spots and borders, graded through the public entry points, with
// grades predicted from the rendering and each image's decodability checked
// against two outside readers.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "grading/proc3/symverify_proc3.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "grading/tests/grading_rig.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

using grading_test::Handle;
using zrk_test::CodeMatrix;
using zrk_test::DegradeScene;

constexpr int kSub = 20;         // rendered columns per module
constexpr int kBarModules = 12;  // bar height
constexpr int kQuiet = 18;       // light modules around everything

enum Field {
  kOverall,
  kDecode,
  kEdge,
  kContrast,
  kMinRefl,
  kMinEdge,
  kModulation,
  kDecodability,
  kDefects,
  kQuietZone
};

uint8_t GradeOf(const ZRKSYMBOLVERIFY_GRADE_1D& g, int f) { return ((const uint8_t*)&g)[f]; }

float ScoreOf(const ZRKSYMBOLVERIFY_GRADE_1D& g, int f) {
  switch (f) {
    case kContrast:
      return g.sc_score;
    case kMinRefl:
      return g.minr_score;
    case kMinEdge:
      return g.mine_score;
    case kModulation:
      return g.mod_score;
    case kDecodability:
      return g.dcd_score;
    case kDefects:
      return g.def_score;
    case kQuietZone:
      return g.qz_score;
    default:
      return 0.0f;
  }
}

struct Symbol {
  int kind = 0;
  std::string text;
  std::vector<int32_t> values;  // Code 128 symbol values; Code 39 written by the grader
  std::vector<int> elements;    // element widths in modules, bar first
};

// Code set B values of an upper-case text, checked against zint's bars.
Symbol MakeCode128(const std::string& text) {
  Symbol s;
  s.kind = ZRKSYMBOLVERIFY_KIND_C128;
  s.text = text;
  s.values.push_back(104);
  int sum = 104;
  for (size_t i = 0; i < text.size(); ++i) {
    s.values.push_back(text[i] - 32);
    sum += (int)(i + 1) * (text[i] - 32);
  }
  s.values.push_back(sum % 103);
  s.values.push_back(106);
  for (int32_t v : s.values) {
    const uint8_t* w = symverify_code128_widths(v);
    for (int k = 0; k < (v == 106 ? 7 : 6); ++k) s.elements.push_back(w[k]);
  }
  return s;
}

Symbol MakeCode39(const std::string& text, int wide) {
  static const char kTable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  Symbol s;
  s.kind = ZRKSYMBOLVERIFY_KIND_C39;
  s.text = text;
  std::vector<int> idx{43};
  for (char ch : text) idx.push_back((int)(strchr(kTable, ch) - kTable));
  idx.push_back(43);
  for (size_t c = 0; c < idx.size(); ++c) {
    const uint32_t mask = symverify_code39_wide_mask(idx[c]);
    for (int j = 0; j < 9; ++j) s.elements.push_back((mask >> j) & 1u ? wide : 1);
    if (c + 1 < idx.size()) s.elements.push_back(1);
  }
  s.values.assign(text.size() + 2, -1);
  return s;
}

// zint's bars as element widths.
std::vector<int> ZintElements(zrk_test::LinearKind kind, const std::string& text) {
  CodeMatrix m;
  std::vector<int> runs;
  if (!zrk_test::codegen_linear_matrix(kind, text, &m)) return runs;
  for (int c = 0; c < m.cols; ++c) {
    if (runs.empty() || (int)(runs.size() % 2 == 1) != m.at(0, c)) runs.push_back(0);
    runs.back()++;
  }
  return runs;
}

struct Case {
  const char* name;
  int kind;
  double px;  // pixels per module
  int label;
  int light = 230, dark = 20;
  int grey_space = -1;  // one narrow space of character 2 painted this grey
  double shift = 0;     // an inner edge of character 2 moved by this many modules
  int spot = -1;        // the middle module of the first widest bar painted this grey
  double border = 0;    // dark borders this many modules out on both sides
  std::vector<std::pair<uint32_t, uint32_t>> params;
  int field = kOverall;
  int grade = 4;
  float score = -1, tol = 0;
  // zxing-cpp reads no symbol whose narrow space is painted 158 or darker
  // (188 it reads), where ZBar and the grader still decode.
  bool zxing_misses = false;
  double bar_gain = 0;  // every bar widened by this many modules, about half on each side
};

struct Rendered {
  zrk_test::GrayImage image;
  ZRK_POINT corner[4];
};

// Upright rendering: sub-module columns so that edges can move by fractions
// of a module; module_grey paints spaces, spots and borders exactly.
Rendered Render(const Symbol& s, const Case& c) {
  // Room for the borders, or for the first and last bar to grow into.
  const int pad = c.border > 0 ? (int)(c.border + 0.5) + 3 : c.bar_gain != 0 ? 1 : 0;
  int modules = 0;
  for (int w : s.elements) modules += w;
  const int cols = (modules + 2 * pad) * kSub, rows = kBarModules * kSub;
  DegradeScene sc;
  sc.matrix.rows = rows;
  sc.matrix.cols = cols;
  sc.matrix.dark.assign((size_t)rows * cols, 0);
  std::vector<int> col_dark(cols, 0), col_grey(cols, -1);
  std::vector<int> start;  // element starts in sub-columns
  int at = pad * kSub;
  for (size_t e = 0; e < s.elements.size(); ++e) {
    start.push_back(at);
    for (int k = 0; k < s.elements[e] * kSub; ++k) col_dark[at + k] = e % 2 == 0;
    at += s.elements[e] * kSub;
  }
  start.push_back(at);
  if (c.bar_gain != 0) {
    const int n = (int)lround(c.bar_gain * kSub), before = n / 2, after = n - before;
    std::vector<int> grown(cols, 0);
    for (size_t e = 0; e < s.elements.size(); e += 2)
      for (int k = start[e] - before; k < start[e + 1] + after; ++k) grown[k] = 1;
    col_dark = grown;
  }
  const size_t first = s.kind == ZRKSYMBOLVERIFY_KIND_C128 ? 12 : 20;  // character 2
  if (c.shift != 0) {
    // Boundary between the character's third and fourth element, moved into the space.
    const int b = start[first + 3], n = (int)(c.shift * kSub + 0.5);
    for (int k = 0; k < n; ++k) col_dark[b + k] = 1;
  }
  if (c.grey_space >= 0) {
    for (size_t e = first + 1; e < first + 6; e += 2)
      if (s.elements[e] == 1) {
        for (int k = start[e]; k < start[e + 1]; ++k) col_grey[k] = c.grey_space;
        break;
      }
  }
  if (c.spot >= 0) {
    int widest = 0;
    for (size_t e = 0; e < s.elements.size(); e += 2) widest = std::max(widest, s.elements[e]);
    for (size_t e = 0; e < s.elements.size(); e += 2)
      if (s.elements[e] == widest) {
        const int mid = (start[e] + start[e + 1]) / 2;
        for (int k = mid - kSub / 2; k < mid + kSub / 2; ++k) col_grey[k] = c.spot;
        break;
      }
  }
  if (c.border > 0) {
    const int q = (int)(c.border * kSub + 0.5);
    for (int k = 0; k < cols; ++k)
      if (k < pad * kSub - q || k >= cols - pad * kSub + q) col_dark[k] = 1;
  }
  bool grey = false;
  for (int v : col_grey) grey |= v >= 0;
  if (grey) sc.module_grey.assign((size_t)rows * cols, -1);
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      sc.matrix.dark[(size_t)r * cols + k] = (uint8_t)col_dark[k];
      if (grey) sc.module_grey[(size_t)r * cols + k] = (int16_t)col_grey[k];
    }
  sc.dark = c.dark;
  sc.light = c.light;
  sc.module_w = sc.module_h = c.px / kSub;
  sc.quiet = kQuiet * kSub;
  sc.samples = 4;
  const zrk_test::DegradeImage im = zrk_test::degrade_render(sc);
  Rendered out;
  out.image = im.image;
  const double x0 = im.quad.x[0] + pad * c.px, x1 = im.quad.x[1] - pad * c.px;
  const double y0 = im.quad.y[0], y1 = im.quad.y[3];
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int k = 0; k < 4; ++k)
    out.corner[k] = ZRK_POINT{(int32_t)(xs[k] + 0.5), (int32_t)(ys[k] + 0.5)};
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> DefaultPairs() {
  std::vector<std::pair<uint32_t, uint32_t>> p;
  const uint32_t defaults[35] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  62, 50, 37,
                                 25, 15, 20, 25, 30, 50, 50, 50, 50, 15, 15, 15,
                                 15, 70, 60, 50, 40, 70, 55, 40, 20, 0,  3};
  for (uint32_t i = 0; i < 35; ++i) p.emplace_back(0xE0100 + i, defaults[i]);
  return p;
}

// Grades one code through GetMemSize / Create / Config key 2 / Process key 3.
int32_t GradeImage(const zrk_test::GrayImage& img, const ZRK_POINT corner[4], Symbol* s,
                   uint32_t label, const std::vector<std::pair<uint32_t, uint32_t>>& params,
                   ZRKSYMBOLVERIFY_GRADE_1D* grade) {
  Handle h(img.width, img.height, ZRKSYMBOLVERIFY_PROC3);
  if (h.status != 0) return h.status;
  ZRKSYMBOLVERIFY_PARAM_LIST list;
  memset(&list, 0, sizeof(list));
  std::vector<std::pair<uint32_t, uint32_t>> all = DefaultPairs();
  all.insert(all.end(), params.begin(), params.end());
  list.count = (int32_t)all.size();
  for (size_t i = 0; i < all.size(); ++i) list.pair[i] = {all[i].first, all[i].second};
  int32_t st = ZRKSYMBOLVERIFY_Config(h.h, ZRKSYMBOLVERIFY_CFG_LIST, &list, sizeof(list));
  if (st != 0) return st;
  ZRK_IMAGE image;
  memset(&image, 0, sizeof(image));
  image.format = ZRK_IMG_MONO8;
  image.width = img.width;
  image.height = img.height;
  image.pitch[0] = img.width;
  image.plane[0] = const_cast<uint8_t*>(img.pixels.data());
  ZRKSYMBOLVERIFY_CODE_1D code;
  memset(&code, 0, sizeof(code));
  for (int k = 0; k < 4; ++k) code.region.shape.corner[k] = corner[k];
  code.region.form = 1;
  code.kind = (uint32_t)s->kind;
  memcpy(code.text, s->text.data(), s->text.size());
  code.values = s->values.data();
  code.length =
      s->kind == ZRKSYMBOLVERIFY_KIND_C128 ? (int32_t)s->values.size() : (int32_t)s->text.size();
  ZRKSYMBOLVERIFY_PROC_IN in{&image, &code, 1, 3, label, 0};
  uint8_t out_rec[56];
  memset(out_rec, 0, sizeof(out_rec));
  ZRKSYMBOLVERIFY_PROC_OUT* out = (ZRKSYMBOLVERIFY_PROC_OUT*)out_rec;
  out->grades = grade;
  memset(grade, 0xEE, sizeof(*grade));
  st = ZRKSYMBOLVERIFY_Process(h.h, 3, &in, sizeof(in), out_rec, 56);
  if (st == 0 && out->count != 1) return -1;
  return st;
}

const std::string kText128 = "ABCDEF";
const std::string kText39 = "CODE39";

// Ids of the 1-D parameters.
constexpr uint32_t kDcdThr = 0xE0109, kDefThr = 0xE010D, kMinrThrA = 0xE0111, kMineThrA = 0xE0115,
                   kModThr = 0xE0119, kScThr = 0xE011D, kApEnable = 0xE0121, kApIn = 0xE0122;

std::vector<std::pair<uint32_t, uint32_t>> Four(uint32_t id, uint32_t a, uint32_t b, uint32_t c,
                                                uint32_t d) {
  return {{id, a}, {id + 1, b}, {id + 2, c}, {id + 3, d}};
}

std::vector<std::pair<uint32_t, uint32_t>> Join(
    std::vector<std::pair<uint32_t, uint32_t>> a,
    const std::vector<std::pair<uint32_t, uint32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Case> Cases() {
  const int C128 = ZRKSYMBOLVERIFY_KIND_C128, C39 = ZRKSYMBOLVERIFY_KIND_C39;
  const auto low_sc = Four(kScThr, 20, 15, 10, 5);
  const auto def_thr = Four(kDefThr, 12, 16, 20, 24);
  std::vector<Case> v;
  auto add = [&](Case c) { v.push_back(std::move(c)); };
  // Clean symbols at every module size.
  for (double px : {3.0, 6.0, 7.0, 8.0, 9.0, 10.0}) {
    add({"clean128", C128, px, 1, 230, 20, -1, 0, -1, 0, {}});
    add({"clean39", C39, px, 2, 230, 20, -1, 0, -1, 0, {}});
  }
  add({"clean128-label2", C128, 6, 2, 230, 20, -1, 0, -1, 0, {}});
  add({"clean128-aperture", C128, 3, 1, 230, 20, -1, 0, -1, 0, {{kApEnable, 1}, {kApIn, 3}}});
  // Symbol contrast from the two levels.
  add({"sc-B", C128, 8, 1, 200, 50, -1, 0, -1, 0, {}, kContrast, 3, 150 / 255.f, 0.006f});
  add({"sc-C", C128, 6, 1, 150, 40, -1, 0, -1, 0, {}, kContrast, 2, 110 / 255.f, 0.006f});
  add({"sc-D", C39, 8, 1, 110, 40, -1, 0, -1, 0, {}, kContrast, 1, 70 / 255.f, 0.006f});
  add({"sc-F", C128, 3, 1, 80, 35, -1, 0, -1, 0, {}, kContrast, 0, 45 / 255.f, 0.006f});
  // Minimum reflectance: Rmin / Rmax against the A threshold.
  add({"minr-A", C128, 7, 1, 230, 100, -1, 0, -1, 0, low_sc, kMinRefl, 4, 100 / 230.f, 0.005f});
  add({"minr-F", C128, 7, 1, 230, 100, -1, 0, -1, 0, Join(low_sc, {{kMinrThrA, 40}}), kMinRefl, 0,
       100 / 230.f, 0.005f});
  // Modulation and minimum edge contrast from one grey space.
  add({"mod-A", C128, 10, 1, 230, 20, 188, 0, -1, 0, {}, kModulation, 4, 168 / 210.f, 0.01f});
  add({"mod-B", C128, 6, 1, 230, 20, 158, 0, -1, 0, {}, kModulation, 3, 138 / 210.f, 0.01f, true});
  add({"mod-C", C128, 3, 2, 230, 20, 136, 0, -1, 0, {}, kModulation, 2, 116 / 210.f, 0.01f, true});
  add({"mod-D", C39, 8, 1, 230, 20, 115, 0, -1, 0, {}, kModulation, 1, 95 / 210.f, 0.01f, true});
  add({"mod-F", C128, 9, 1, 230, 20, 95, 0, -1, 0, {}, kModulation, 0, 75 / 210.f, 0.01f, true});
  add({"mine-F", C128, 8, 1, 230, 20, 158, 0, -1, 0,
       Join(Four(kModThr, 50, 40, 30, 20), {{kMineThrA, 60}}), kMinEdge, 0, 138 / 255.f, 0.01f,
       true});
  add({"mine-A", C128, 8, 1, 230, 20, 158, 0, -1, 0,
       Join(Four(kModThr, 50, 40, 30, 20), {{kMineThrA, 50}}), kMinEdge, 4, 138 / 255.f, 0.01f,
       true});
  // Decodability from one inner edge moved by delta modules (Code 128: 1 - 2 delta).
  add({"dcd-A", C128, 10, 1, 230, 20, -1, 0.10, -1, 0, {}, kDecodability, 4, 0.80f, 0.04f});
  add({"dcd-B", C128, 10, 1, 230, 20, -1, 0.20, -1, 0, {}, kDecodability, 3, 0.60f - 0.02f, 0.03f});
  add({"dcd-C", C128, 10, 1, 230, 20, -1, 0.30, -1, 0, {}, kDecodability, 2, 0.40f + 0.02f, 0.03f});
  add({"dcd-D", C128, 10, 1, 230, 20, -1, 0.35, -1, 0, {}, kDecodability, 1, 0.30f, 0.04f});
  add({"dcd-F", C128, 10, 1, 230, 20, -1, 0.45, -1, 0, {}, kDecodability, 0, 0.10f, 0.04f});
  // Every bar grown (or thinned) by g modules: each character's three bars
  // measure 3 g modules off their nominal sum, so V2 = (1.75 - 3 |g|) / 1.75
  // while the similar-edge distances, and V1, stay whole.
  for (double g : {0.25, -0.25, 0.30, 0.40, 0.45}) {
    Case c{"dcd-bar-gain", C128, 10, 1, 230, 20, -1, 0, -1, 0, {}, kDecodability, 0, 0, 0.03f};
    c.score = (float)((1.75 - 3 * fabs(g)) / 1.75);
    c.grade = c.score >= 0.62f ? 4 : c.score >= 0.5f ? 3 : c.score >= 0.37f ? 2 : c.score >= 0.25f ? 1 : 0;
    c.bar_gain = g;
    c.zxing_misses = g >= 0.45;  // spaces of 0.55 module; ZBar still reads it
    add(c);
  }
  // Label type 2 averages the ten character values of the same line.
  add({"dcd-mean", C128, 10, 2, 230, 20, -1, 0.45, -1, 0, {}, kDecodability, 4, 0.91f, 0.04f});
  // Defects from a light spot across a wide bar: (S - D) / (L - D).
  add({"def-A", C128, 8, 1, 230, 20, -1, 0, 41, 0, {}, kDefects, 4, 21 / 210.f, 0.01f});
  add({"def-B", C128, 6, 1, 230, 20, -1, 0, 50, 0, def_thr, kDefects, 3, 30 / 210.f, 0.01f});
  add({"def-C", C39, 6, 1, 230, 20, -1, 0, 58, 0, def_thr, kDefects, 2, 38 / 210.f, 0.01f});
  add({"def-D", C128, 3, 1, 230, 20, -1, 0, 66, 0, def_thr, kDefects, 1, 46 / 210.f, 0.01f});
  add({"def-F", C128, 10, 1, 230, 20, -1, 0, 76, 0, def_thr, kDefects, 0, 56 / 210.f, 0.01f});
  // Quiet zone from dark borders q modules out on both sides.
  add({"qz-F", C128, 8, 1, 230, 20, -1, 0, -1, 9.0, {}, kQuietZone, 0, 9.0f / 9.5f, 0.02f});
  add({"qz-F-near", C128, 10, 1, 230, 20, -1, 0, -1, 9.4, {}, kQuietZone, 0, 9.4f / 9.5f, 0.008f});
  add({"qz-A", C128, 10, 1, 230, 20, -1, 0, -1, 10.0, {}, kQuietZone, 4, 10.0f / 9.5f, 0.02f});
  return v;
}

// Whether an outside reader finds the symbol's text in the image.
bool PeerReads(zrk_test::PeerReader peer, const zrk_test::GrayImage& im, const std::string& text) {
  const std::vector<std::string> found = zrk_test::codegen_peer_read(peer, im);
  return std::find(found.begin(), found.end(), text) != found.end();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " " << c.px << " px"; }

class Proc3Grade : public ::testing::TestWithParam<Case> {};

TEST(Proc3Symbols, TestSymbolsAreZintBars) {
  EXPECT_EQ(MakeCode128(kText128).elements, ZintElements(zrk_test::LinearKind::kCode128, kText128));
  const std::vector<int> z39 = ZintElements(zrk_test::LinearKind::kCode39, kText39);
  const bool ratio2 = MakeCode39(kText39, 2).elements == z39;
  const bool ratio3 = MakeCode39(kText39, 3).elements == z39;
  EXPECT_TRUE(ratio2 || ratio3);
}

int Code39Wide() {
  static const int wide =
      MakeCode39(kText39, 2).elements == ZintElements(zrk_test::LinearKind::kCode39, kText39) ? 2
                                                                                              : 3;
  return wide;
}

TEST_P(Proc3Grade, PredictedGrades) {
  const Case& c = GetParam();
  Symbol s = c.kind == ZRKSYMBOLVERIFY_KIND_C128 ? MakeCode128(kText128)
                                                 : MakeCode39(kText39, Code39Wide());
  const Rendered r = Render(s, c);
  ASSERT_GT(r.image.width, 0);
  ZRKSYMBOLVERIFY_GRADE_1D g;
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, (uint32_t)c.label, c.params, &g), 0);
  for (int f = kDecode; f <= kQuietZone; ++f)
    EXPECT_EQ(GradeOf(g, f), f == c.field ? c.grade : 4) << "grade field " << f;
  EXPECT_EQ(g.over_quality, c.grade);
  // Both outside readers decode the image exactly when the grader does (but
  // for zxing-cpp's known misses).
  const bool decodes = g.decode > 0;
  EXPECT_EQ(PeerReads(zrk_test::PeerReader::kZxing, r.image, s.text), decodes && !c.zxing_misses)
      << "zxing-cpp";
  EXPECT_EQ(PeerReads(zrk_test::PeerReader::kZbar, r.image, s.text), decodes) << "ZBar";
  if (c.score >= 0) {
    EXPECT_NEAR(ScoreOf(g, c.field), c.score, c.tol);
  }
  if (c.field == kOverall) {
    EXPECT_NEAR(g.sc_score, (c.light - c.dark) / 255.f, 0.006f);
    EXPECT_NEAR(g.minr_score, (float)c.dark / c.light, 0.005f);
    EXPECT_NEAR(g.mod_score, 1.0f, 0.02f);
    EXPECT_GT(g.dcd_score, 0.85f);
    EXPECT_LT(g.def_score, 0.02f);
    EXPECT_GT(g.qz_score, 1.0f);
  }
  // The first complete line names every symbol element.
  const size_t elements =
      c.kind == ZRKSYMBOLVERIFY_KIND_C128 ? 6 * s.values.size() + 1 : 10 * s.values.size() - 1;
  EXPECT_EQ(g.edge_score, (float)elements);
  if (c.kind == ZRKSYMBOLVERIFY_KIND_C39) {
    EXPECT_EQ(s.values.front(), 43);
    EXPECT_EQ(s.values[1], 12);  // 'C'
    EXPECT_EQ(s.values.back(), 43);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Proc3Grade, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = std::string(i.param.name) + "_" +
                                           std::to_string((int)i.param.px) + "px";
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n + "_" + std::to_string(i.index);
                         });

// The middle module of the widest bar painted light breaks that character on
// every line: the grader's decode fails, and neither outside reader reads it.
TEST(Proc3Grade, BrokenBarIsReadByNobody) {
  for (int kind : {ZRKSYMBOLVERIFY_KIND_C128, ZRKSYMBOLVERIFY_KIND_C39}) {
    Symbol s = kind == ZRKSYMBOLVERIFY_KIND_C128 ? MakeCode128(kText128)
                                                 : MakeCode39(kText39, Code39Wide());
    const Rendered r = Render(s, Case{"broken", kind, 8, 1, 230, 20, -1, 0, 230, 0, {}});
    ZRKSYMBOLVERIFY_GRADE_1D g;
    ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {}, &g), 0) << kind;
    EXPECT_EQ(g.decode, 0) << kind;
    EXPECT_EQ(g.over_quality, 0) << kind;
    EXPECT_FALSE(PeerReads(zrk_test::PeerReader::kZxing, r.image, s.text)) << kind;
    EXPECT_FALSE(PeerReads(zrk_test::PeerReader::kZbar, r.image, s.text)) << kind;
  }
}

// The narrow-narrow boundary of 'O' moved by delta: Vn = (RT - 1 - delta) / (RT - 1)
// with RT = (3 R + 6) / 8 modules for zint's wide-to-narrow ratio R.
TEST(Proc3Code39, DecodabilityFromOneNarrowEdge) {
  const int wide = Code39Wide();
  const double rt = (3.0 * wide + 6) / 8, delta = 0.3;
  const float expect = (float)((rt - 1 - delta) / (rt - 1));
  const float limits[4] = {0.62f, 0.50f, 0.37f, 0.25f};
  int grade = 0;
  while (grade < 4 && expect < limits[grade]) ++grade;
  grade = 4 - grade;
  Case c{"dcd39", ZRKSYMBOLVERIFY_KIND_C39, 8, 1, 230, 20, -1, delta, -1, 0, {}};
  Symbol s = MakeCode39(kText39, wide);
  const Rendered r = Render(s, c);
  ZRKSYMBOLVERIFY_GRADE_1D g;
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {}, &g), 0);
  EXPECT_NEAR(g.dcd_score, expect, 0.04f);
  EXPECT_EQ(g.decodability, grade);
  EXPECT_EQ(g.over_quality, grade);
}

ZRKSYMBOLVERIFY_PARAM_1D Defaults();

Rendered Clean128(double px, Symbol* s) {
  *s = MakeCode128(kText128);
  return Render(*s, Case{"clean", ZRKSYMBOLVERIFY_KIND_C128, px, 1, 230, 20, -1, 0, -1, 0, {}});
}

bool Cleared(const ZRKSYMBOLVERIFY_GRADE_1D& g) {
  ZRKSYMBOLVERIFY_GRADE_1D zero;
  memset(&zero, 0, sizeof(zero));
  return memcmp(&g, &zero, sizeof(g)) == 0;
}

TEST(Proc3Grade, BlankAndUngradableCodesClearTheRecord) {
  Symbol s;
  const Rendered r = Clean128(6, &s);
  ZRKSYMBOLVERIFY_GRADE_1D g;
  zrk_test::GrayImage blank = r.image;
  std::fill(blank.pixels.begin(), blank.pixels.end(), 230);
  ASSERT_EQ(GradeImage(blank, r.corner, &s, 1, {}, &g), 0);
  EXPECT_TRUE(Cleared(g));

  // A lower-case letter is outside the Code 39 table.
  Symbol s39 = MakeCode39(kText39, Code39Wide());
  const Rendered r39 =
      Render(s39, Case{"c39", ZRKSYMBOLVERIFY_KIND_C39, 6, 1, 230, 20, -1, 0, -1, 0, {}});
  s39.text = "CODe39";
  ASSERT_EQ(GradeImage(r39.image, r39.corner, &s39, 1, {}, &g), 0);
  EXPECT_TRUE(Cleared(g));
  s39.text = kText39;
  ASSERT_EQ(GradeImage(r39.image, r39.corner, &s39, 1, {}, &g), 0);
  EXPECT_EQ(g.over_quality, 4);

  // Over 76 Code 39 characters with start and stop do not fit the tables.
  Symbol longer = s39;
  longer.text.assign(75, 'A');
  longer.values.assign(77, 0);
  ASSERT_EQ(GradeImage(r39.image, r39.corner, &longer, 1, {}, &g), 0);
  EXPECT_TRUE(Cleared(g));
}

// The clean symbol turned a quarter (clockwise for 90, back for 270) into a
// portrait image narrower than the symbol is long: the scan lines run down
// the image and it grades A as upright.
TEST(Proc3Grade, QuarterTurnsInAPortraitImageGradeAsUpright) {
  Symbol s;
  const Rendered r = Clean128(6, &s);
  ZRKSYMBOLVERIFY_GRADE_1D upright;
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {}, &upright), 0);
  ASSERT_EQ(upright.over_quality, 4);
  for (bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "90" : "270");
    const int w = r.image.width, h = r.image.height;
    zrk_test::GrayImage t;
    t.width = h;
    t.height = w;
    t.pixels.resize(r.image.pixels.size());
    auto turn = [&](int x, int y) {
      return clockwise ? ZRK_POINT{h - 1 - y, x} : ZRK_POINT{y, w - 1 - x};
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const ZRK_POINT q = turn(x, y);
        t.pixels[(size_t)q.y * t.width + q.x] = r.image.pixels[(size_t)y * w + x];
      }
    ZRK_POINT corner[4];
    for (int k = 0; k < 4; ++k) corner[k] = turn(r.corner[k].x, r.corner[k].y);
    ASSERT_LT(t.width, r.corner[1].x - r.corner[0].x);
    ZRKSYMBOLVERIFY_GRADE_1D g;
    ASSERT_EQ(GradeImage(t, corner, &s, 1, {}, &g), 0);
    for (int f = kOverall; f <= kQuietZone; ++f) EXPECT_EQ(GradeOf(g, f), 4) << "grade field " << f;
    EXPECT_NEAR(g.dcd_score, upright.dcd_score, 0.02f);
    EXPECT_NEAR(g.sc_score, upright.sc_score, 0.01f);
  }
}

// round(0.8 x ApertureIn) against max(W, H) / 46 = 43 on a 2000-pixel image.
TEST(Proc3Grade, ApertureLargerThanTheImageAllowsClears) {
  Symbol s;
  const Rendered r = Clean128(6, &s);
  zrk_test::GrayImage wide;
  wide.width = 2000;
  wide.height = r.image.height;
  wide.pixels.assign((size_t)wide.width * wide.height, 230);
  for (int y = 0; y < r.image.height; ++y)
    memcpy(&wide.pixels[(size_t)y * wide.width], &r.image.pixels[(size_t)y * r.image.width],
           r.image.width);
  ZRKSYMBOLVERIFY_GRADE_1D g;
  ASSERT_EQ(GradeImage(wide, r.corner, &s, 1, {{kApEnable, 1}, {kApIn, 100}}, &g), 0);
  EXPECT_TRUE(Cleared(g));
  ASSERT_EQ(GradeImage(wide, r.corner, &s, 1, {{kApEnable, 1}, {kApIn, 54}}, &g), 0);  // 43
  EXPECT_FALSE(Cleared(g));
  ASSERT_EQ(GradeImage(wide, r.corner, &s, 1, {{kApEnable, 1}, {kApIn, 55}}, &g), 0);  // 44
  EXPECT_TRUE(Cleared(g));
}

// The same symbol from a rotated box and from permuted corners grades alike.
TEST(Proc3Grade, RegionFormsAgree) {
  Symbol s;
  const Rendered r = Clean128(6, &s);
  ZRKSYMBOLVERIFY_GRADE_1D ref, g;
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {}, &ref), 0);
  ASSERT_EQ(ref.over_quality, 4);
  const ZRK_POINT permuted[4] = {r.corner[0], r.corner[2], r.corner[3], r.corner[1]};
  ASSERT_EQ(GradeImage(r.image, permuted, &s, 1, {}, &g), 0);
  EXPECT_EQ(memcmp(&g, &ref, 10), 0);
  EXPECT_NEAR(g.dcd_score, ref.dcd_score, 0.02f);
  // A rotated box at 180 degrees reads left to right.
  ZRKSYMBOLVERIFY_CODE_1D code;
  memset(&code, 0, sizeof(code));
  code.region.shape.box.center_x = (r.corner[0].x + r.corner[1].x) / 2.0f;
  code.region.shape.box.center_y = (r.corner[0].y + r.corner[3].y) / 2.0f;
  code.region.shape.box.width = (float)(r.corner[1].x - r.corner[0].x);
  code.region.shape.box.height = (float)(r.corner[3].y - r.corner[0].y);
  code.region.shape.box.angle_deg = 180.0f;
  code.region.form = 0;
  code.kind = ZRKSYMBOLVERIFY_KIND_C128;
  code.values = s.values.data();
  code.length = (int32_t)s.values.size();
  const ZRKSYMBOLVERIFY_PARAM_1D p = Defaults();
  const ZRK_SIZE size{r.image.width, r.image.height};
  uint64_t need = 0;
  ASSERT_EQ(symverify_proc3_mem_size(size, &need), 0);
  std::vector<uint8_t> work(need);
  ASSERT_EQ(symverify_proc3_grade_code(r.image.pixels.data(), r.image.width, size, &code.region, 3,
                                       1, &code, &g, &p, work.data()),
            0);
  EXPECT_EQ(memcmp(&g, &ref, 10), 0);
  EXPECT_NEAR(g.dcd_score, ref.dcd_score, 0.02f);
}

// Flags change only the overall grade: the SC-F symbol passes without its flag.
TEST(Proc3Grade, FlagsSelectTheOverallGrade) {
  Symbol s = MakeCode128(kText128);
  const Rendered r =
      Render(s, Case{"scF", ZRKSYMBOLVERIFY_KIND_C128, 6, 1, 80, 35, -1, 0, -1, 0, {}});
  ZRKSYMBOLVERIFY_GRADE_1D g;
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {}, &g), 0);
  EXPECT_EQ(g.symbol_contrast, 0);
  EXPECT_EQ(g.over_quality, 0);
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, {{0xE0102, 0}}, &g), 0);
  EXPECT_EQ(g.symbol_contrast, 0);
  EXPECT_EQ(g.over_quality, 4);
  std::vector<std::pair<uint32_t, uint32_t>> none;
  for (uint32_t id = 0xE0100; id <= 0xE0108; ++id) none.emplace_back(id, 0);
  ASSERT_EQ(GradeImage(r.image, r.corner, &s, 1, none, &g), 0);
  EXPECT_EQ(g.over_quality, 0);
  EXPECT_EQ(g.decode, 4);
}

ZRKSYMBOLVERIFY_PARAM_1D Defaults() {
  ZRKSYMBOLVERIFY_PARAM_1D p;
  const std::vector<std::pair<uint32_t, uint32_t>> d = DefaultPairs();
  for (int i = 0; i < 9; ++i) p.flag[i] = (int32_t)d[i].second;
  for (int i = 0; i < 24; ++i) p.threshold[i] = (float)d[9 + i].second * 0.01f;
  p.aperture_enable = 0;
  p.aperture_in = 3.0f;
  return p;
}

struct FlagCase {
  std::vector<int> flags;  // indices set to 1, all others 0
  float defects;           // every line's defects value
  float contrast;
  int overall;
};

// Overall grade: the enabled grades in order, Defects even alone, then
// EdgeDetermination; nothing enabled gives 0.
TEST(Proc3Combine, OverallGradeFlagRules) {
  const FlagCase cases[] = {
      {{}, 0.0f, 0.9f, 0},
      {{7}, 0.22f, 0.3f, 2},  // Defects alone: its grade C
      {{7}, 0.0f, 0.3f, 4},
      {{2}, 0.0f, 0.3f, 1},  // Symbol contrast D
      {{2, 7}, 0.22f, 0.3f, 1},
      {{1}, 0.0f, 0.3f, 0},        // EdgeDetermination alone: nothing contributed
      {{0, 1, 3}, 0.5f, 0.3f, 4},  // Defects F is not enabled
  };
  for (const FlagCase& c : cases) {
    ZRKSYMBOLVERIFY_PARAM_1D p = Defaults();
    for (int i = 0; i < 9; ++i) p.flag[i] = 0;
    for (int f : c.flags) p.flag[f] = 1;
    Proc3ScanLine lines[7];
    ZRKSYMBOLVERIFY_GRADE_1D res[7];
    memset(lines, 0, sizeof(lines));
    memset(res, 0, sizeof(res));
    for (int k = 0; k < 7; ++k) {
      lines[k].complete = 1;
      lines[k].elements = 40;
      res[k].decode = 4;
      res[k].quiet_zone = 4;
      res[k].def_score = c.defects;
      res[k].sc_score = c.contrast;
      res[k].mod_score = res[k].dcd_score = 0.9f;
      res[k].mine_score = 0.5f;
    }
    ZRKSYMBOLVERIFY_GRADE_1D g;
    symverify_proc3_combine(lines, res, 7, &p, &g);
    EXPECT_EQ(g.over_quality, c.overall) << "flags " << c.flags.size() << " defects " << c.defects;
    EXPECT_EQ(g.edge_determination, 4);
    EXPECT_EQ(g.edge_score, 38.0f);
  }
}

// Means divide by every returned line; Decode by the graded fraction.
TEST(Proc3Combine, MeansCountUnmeasuredLines) {
  const ZRKSYMBOLVERIFY_PARAM_1D p = Defaults();
  Proc3ScanLine lines[5];
  ZRKSYMBOLVERIFY_GRADE_1D res[5];
  memset(lines, 0, sizeof(lines));
  memset(res, 0, sizeof(res));
  for (int k = 0; k < 3; ++k) {
    res[k].decode = 4;
    res[k].quiet_zone = 4;
    res[k].sc_score = 1.0f;
    lines[k].elements = 20 + k;
  }
  ZRKSYMBOLVERIFY_GRADE_1D g;
  symverify_proc3_combine(lines, res, 5, &p, &g);
  EXPECT_EQ(g.decode, 3);      // 12 x 0.25 / 5 = 0.6
  EXPECT_EQ(g.quiet_zone, 4);  // 12 / 5 = 2.4
  EXPECT_NEAR(g.sc_score, 0.6f, 1e-6f);
  EXPECT_EQ(g.edge_determination, 0);
  EXPECT_EQ(g.edge_score, 20.0f);  // largest element count minus 2
  res[2].quiet_zone = 0;
  res[2].decode = 0;
  symverify_proc3_combine(lines, res, 5, &p, &g);
  EXPECT_EQ(g.decode, 2);
  EXPECT_EQ(g.quiet_zone, 0);  // 8 / 5 = 1.6
  lines[1].complete = 1;
  symverify_proc3_combine(lines, res, 5, &p, &g);
  EXPECT_EQ(g.edge_determination, 4);
  EXPECT_EQ(g.edge_score, 19.0f);  // the first complete line
}

TEST(Proc3Driver, ArgumentChecks) {
  std::vector<uint8_t> plane(64 * 64, 230), work(1);
  int32_t values[8] = {104, 33, 0, 106};
  ZRKSYMBOLVERIFY_CODE_1D code;
  memset(&code, 0, sizeof(code));
  code.kind = ZRKSYMBOLVERIFY_KIND_C128;
  code.values = values;
  code.length = 4;
  ZRKSYMBOLVERIFY_GRADE_1D g;
  const ZRK_SIZE size{64, 64};
  const ZRKSYMBOLVERIFY_PARAM_1D ok = Defaults();
  struct Bad {
    int32_t status;
    void (*edit)(ZRKSYMBOLVERIFY_PARAM_1D*);
  };
  const Bad bad[] = {
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->flag[8] = 2; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->flag[0] = -1; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->threshold[0] = 1.006f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->threshold[23] = -0.006f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->threshold[8] = 2.56f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->threshold[12] = 1.01f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->aperture_enable = 2; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->aperture_in = 0.99f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->aperture_in = 100.5f; }},
      {ZRK_ERR_PARAM, [](ZRKSYMBOLVERIFY_PARAM_1D* p) { p->threshold[5] = NAN; }},
  };
  for (const Bad& b : bad) {
    ZRKSYMBOLVERIFY_PARAM_1D p = ok;
    b.edit(&p);
    memset(&g, 0x5A, sizeof(g));
    EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 64, size, &code.region, 3, 1, &code, &g, &p,
                                         work.data()),
              b.status);
    EXPECT_EQ(g.over_quality, 0x5A);  // untouched
  }
  // MinReflectance thresholds reach 255.
  ZRKSYMBOLVERIFY_PARAM_1D p = ok;
  p.threshold[8] = 2.55f;
  uint64_t need = 0;
  ASSERT_EQ(symverify_proc3_mem_size(size, &need), 0);
  work.assign(need, 0);
  EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 64, size, &code.region, 3, 1, &code, &g, &p,
                                       work.data()),
            0);
  EXPECT_TRUE(Cleared(g));  // a blank plane
  EXPECT_EQ(symverify_proc3_grade_code(nullptr, 64, size, &code.region, 3, 1, &code, &g, &ok,
                                       work.data()),
            ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 63, size, &code.region, 3, 1, &code, &g, &ok,
                                       work.data()),
            ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 64, ZRK_SIZE{0, 64}, &code.region, 3, 1, &code,
                                       &g, &ok, work.data()),
            ZRK_ERR_PLANE_SIZE);
  EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 64, size, &code.region, 3, 1, &code, &g, &ok,
                                       nullptr),
            ZRK_ERR_NULL);
  code.values = nullptr;
  EXPECT_EQ(symverify_proc3_grade_code(plane.data(), 64, size, &code.region, 3, 1, &code, &g, &ok,
                                       work.data()),
            ZRK_ERR_NULL);
}

TEST(Proc3Driver, MemSize) {
  uint64_t a = 0, b = 0;
  EXPECT_EQ(symverify_proc3_mem_size(ZRK_SIZE{64, 64}, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc3_mem_size(ZRK_SIZE{0, 64}, &a), ZRK_ERR_PARAM);
  EXPECT_EQ(symverify_proc3_mem_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &a), ZRK_ERR_OVERFLOW);
  ASSERT_EQ(symverify_proc3_mem_size(ZRK_SIZE{640, 480}, &a), 0);
  ASSERT_EQ(symverify_proc3_mem_size(ZRK_SIZE{641, 480}, &b), 0);
  EXPECT_EQ(a % 128, 0u);
  EXPECT_GT(b, a);
  // At least the point, second and plane areas and the stage's own work.
  uint64_t stage = 0;
  symverify_proc3_scan_mem_size(ZRK_SIZE{640, 480}, &stage);
  EXPECT_GE(a, 12 * 500 * 640 + 2 * 640 * 480 + stage);
}

}  // namespace
