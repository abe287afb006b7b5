// Writes the generated code sample set: <out>/<category>/<family>/*.png,
// <out>/none/none/*.png, expected.tsv (truth records) and thresholds.tsv.
// A test tool: it draws with the test kit's symbol makers and does not ship.
//   codegen --out DIR [--per N] [--seed S]
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/codegen_record.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

using namespace zrk_test;

namespace {

// Draws each family under each category and records what was drawn, so that a reader's results can
// be checked against it. For each folder main calls make_sample, which picks a text, proves its
// matrix readable in a nominal rendering, places the symbols and sizes the canvas. main then
// renders the scene, writes the PNG, adds one truth line per symbol and derives the folder's
// threshold from the codes written. Scenes without codes follow and are kept only when the reader
// finds nothing in them. One Rng per folder is passed down by pointer, so adding or reordering a
// draw changes everything after it.
struct Family {
  const char* name;
  bool two_d;
  // Used only when make_matrix matches neither 2-D name; the value in the qr and datamatrix rows
  // is a filler.
  LinearKind linear;
};
const Family kFamilies[] = {
    {"qr", true, LinearKind::kCode128},       {"datamatrix", true, LinearKind::kCode128},
    {"code128", false, LinearKind::kCode128}, {"code39", false, LinearKind::kCode39},
    {"ean13", false, LinearKind::kEan13},
};

// Categories with the share of each folder that the reader must read; the
// misread limits are 0 throughout.
struct Category {
  const char* name;
  bool two_d_only;
  // Percent of codes, not of images: an image of "several" counts two or three times.
  int min_read_percent;
};
const Category kCategories[] = {
    {"nominal", false, 100},     {"rotation", false, 90},      {"perspective", false, 80},
    {"blur", false, 80},         {"noise", false, 80},         {"low_contrast", false, 80},
    {"lighting", false, 80},     {"small_modules", false, 60}, {"damage", true, 60},
    {"inverted", false, 90},     {"mirrored", false, 90},      {"dot_peen", true, 60},
    {"several", false, 80},
};

struct Rng {
  uint64_t s;
  uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64 by design. The low bits of such a generator repeat
    // soon, so the top 31 are returned.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(s >> 33);
  }
  // Both ends are included and hi must not be below lo: in(0, 9) takes the draw modulo 10.
  int in(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

std::string make_text(const Family& f, Rng* rng) {
  static const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string t;
  if (std::strcmp(f.name, "ean13") == 0) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
      const int d = rng->in(0, 9);
      t += (char)('0' + d);
      // Weights run 1, 3, 1, 3 from the left: 123456789012 sums to 92.
      sum += d * (i % 2 ? 3 : 1);
    }
    // A sum of 92 gives check digit 8. The outer modulo turns the 10 of a sum ending in 0 into
    // digit 0.
    t += (char)('0' + (10 - sum % 10) % 10);
    return t;
  }
  const int len = f.two_d ? rng->in(6, 24) : rng->in(4, 10);
  for (int i = 0; i < len; ++i) t += alnum[rng->in(0, 35)];
  return t;
}

// Only QR takes level. False means that the text gave no matrix, and make_sample then draws
// another text.
bool make_matrix(const Family& f, const std::string& text, int level, CodeMatrix* m) {
  if (std::strcmp(f.name, "qr") == 0) return codegen_qr_matrix(text, level, m);
  if (std::strcmp(f.name, "datamatrix") == 0) return codegen_dm_matrix(text, m);
  return codegen_linear_matrix(f.linear, text, m);
}

// Rounds to 1/64 pixel, which a double holds exactly: 10.01 becomes 641/64 = 10.015625. Shifting
// snapped corners by a snapped distance therefore stays on the grid without rounding error.
double snap(double v) { return std::round(v * 64) / 64; }

// Places one symbol at (x0, y0) with the category's geometry; returns its
// bounding box size through w, h (quad in pixels, quiet zone excluded).
PlacedSymbol place(const Family& f, const CodeMatrix& m, double module_px, double angle,
                   double keystone, double x0, double y0) {
  PlacedSymbol s;
  s.matrix = m;
  // Bars are 15% of the symbol's width but at least 20 pixels high: 95 columns at 2 pixels give
  // 28.5, 60 columns give 18 and so 20.
  const double bar_h = f.two_d ? 0 : std::max(20.0, m.cols * module_px * 0.15);
  s.quad = codegen_quad(m, x0, y0, module_px, angle, keystone, bar_h);
  for (int k = 0; k < 4; ++k) {
    s.quad.x[k] = snap(s.quad.x[k]);
    s.quad.y[k] = snap(s.quad.y[k]);
  }
  return s;
}

// Moves the symbols so that their box starts at the quiet zone and sizes the
// canvas.
void fit_canvas(CodeScene* sc, double quiet) {
  // The box starts inside out so that the first corner replaces all four limits; the scene must
  // hold at least one symbol.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const PlacedSymbol& s : sc->symbols)
    for (int k = 0; k < 4; ++k) {
      x0 = std::min(x0, s.quad.x[k]);
      y0 = std::min(y0, s.quad.y[k]);
      x1 = std::max(x1, s.quad.x[k]);
      y1 = std::max(y1, s.quad.y[k]);
    }
  const double dx = snap(quiet - x0), dy = snap(quiet - y0);
  for (PlacedSymbol& s : sc->symbols)
    for (int k = 0; k < 4; ++k) {
      s.quad.x[k] += dx;
      s.quad.y[k] += dy;
    }
  // x0 and x1 still describe the box before the shift, but only their difference counts: a box 84
  // wide with a quiet zone of 12 gives 108.
  sc->width = (int)std::ceil(x1 - x0 + 2 * quiet);
  sc->height = (int)std::ceil(y1 - y0 + 2 * quiet);
}

// Nominal rendering of the matrix alone: what the outside readers must read.
bool readable(const Family& f, const CodeMatrix& m, const std::string& text) {
  CodeScene sc;
  // No category setting is applied here, so a failure is due to the text or its matrix and not to
  // the distortion under test.
  sc.symbols.push_back(place(f, m, f.two_d ? 4 : 2, 0, 0, 0, 0));
  fit_canvas(&sc, (f.two_d ? 4 : 12) * (f.two_d ? 4 : 2));
  const std::vector<std::string> got = codegen_read_texts(codegen_render(sc));
  return std::find(got.begin(), got.end(), text) != got.end();
}

bool mkdirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    // Running one step past the end creates the last component too: "a/b" makes "a", then "a/b".
    // The empty prefix before a leading slash is skipped, and an existing directory is no failure.
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) cur += path[i];
  }
  return true;
}

// One sample of the category: the scene and the texts of its symbols.
bool make_sample(const Family& f, const Category& c, int index, Rng* rng, CodeScene* sc,
                 std::vector<std::string>* texts) {
  // index sets the strength of the distortion in short cycles, while rng supplies texts and seeds.
  // On false, sc and texts may be partly filled and must be dropped, as main does.
  const std::string cat = c.name;
  double module_px = f.two_d ? 3 : 2, angle = 0, keystone = 0;
  int count = 1;
  // 37 shares no factor with 360, so angles repeat only after 360 samples: 11, 48, 85 and so on.
  if (cat == "rotation") angle = (index * 37 + 11) % 360;
  if (cat == "perspective") {
    keystone = 0.12 + 0.02 * (index % 6);
    angle = rng->in(-10, 10);
  }
  if (cat == "small_modules") module_px = f.two_d ? 1.75 + 0.125 * (index % 5) : 1.25 + 0.125 * (index % 4);
  if (cat == "several") count = 2 + index % 2;
  sc->seed = rng->next();
  sc->blur = cat == "blur" ? (f.two_d ? 0.8 : 0.6) + 0.1 * (index % 5) : 0.3;
  sc->noise = cat == "noise" ? 12 + 2 * (index % 5) : 0;
  if (cat == "low_contrast") {
    sc->dark = 100 + 5 * (index % 4);
    sc->light = sc->dark + 40;
  }
  if (cat == "lighting") sc->lighting = 0.5 + 0.05 * (index % 4);
  sc->inverted = cat == "inverted";
  double y = 0;
  for (int k = 0; k < count; ++k) {
    std::string text;
    CodeMatrix m;
    bool ok = false;
    // Up to five texts are tried; the reading test runs only if a matrix was made.
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      text = make_text(f, rng);
      ok = make_matrix(f, text, 1 + index % 2, &m) && readable(f, m, text);
    }
    if (!ok) return false;
    // Several codes: side by side (2-D) or stacked (1-D), a quiet zone apart.
    const double gap = (f.two_d ? 6 : 14) * module_px;
    double x0 = 0, y0 = y;
    if (f.two_d && k > 0) {
      const PlacedSymbol& prev = sc->symbols.back();
      // Any corner may be the rightmost once the symbol is turned, so all four are compared.
      x0 = std::max({prev.quad.x[0], prev.quad.x[1], prev.quad.x[2], prev.quad.x[3]}) + gap;
      y0 = 0;
    }
    PlacedSymbol s = place(f, m, module_px, angle, keystone, x0, y0);
    if (!f.two_d) {
      y = std::max({s.quad.y[0], s.quad.y[1], s.quad.y[2], s.quad.y[3]}) + gap;
    }
    s.mirrored = cat == "mirrored";
    s.dots = cat == "dot_peen";
    // About one module in a hundred: within what the check codewords repair.
    s.damage = cat == "damage" ? std::max(2, m.rows * m.cols / 100 + index % 2) : 0;
    sc->symbols.push_back(s);
    texts->push_back(text);
  }
  // Runs once after the last symbol, because it shifts all of them together and so keeps their
  // gaps.
  fit_canvas(sc, (f.two_d ? 4 : 12) * module_px);
  return true;
}

// Background scenes without codes: noise, ramps and blobs.
CodeScene empty_scene(int index, Rng* rng) {
  CodeScene sc;
  sc.width = 96 + rng->in(0, 64);
  sc.height = 96 + rng->in(0, 64);
  sc.seed = rng->next();
  sc.noise = 4 + 4 * (index % 4);
  sc.lighting = 0.1 * (index % 5);
  sc.blur = 1.0 + 0.5 * (index % 3);
  // A few random dark blocks: a one-symbol matrix of random modules.
  if (index % 2) {
    PlacedSymbol s;
    s.matrix.rows = s.matrix.cols = 6;
    for (int i = 0; i < 36; ++i) s.matrix.dark.push_back((uint8_t)(rng->next() & 1));
    s.quad = codegen_quad(s.matrix, 20, 20, 8 + index, index * 7.0, 0);
    for (int k = 0; k < 4; ++k) {
      s.quad.x[k] = snap(s.quad.x[k]);
      s.quad.y[k] = snap(s.quad.y[k]);
    }
    sc.symbols.push_back(s);
  }
  return sc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  int per = 10;
  uint64_t seed = 35;
  // Options are read in pairs; an unknown pair is skipped, as is a last option without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    else if (!std::strcmp(argv[i], "--per")) per = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  // atoi gives 0 for text that is no number, so such a --per ends here as well.
  if (out.empty() || per < 1) {
    std::fprintf(stderr,
                 "usage: codegen --out DIR [--per N] [--seed S]\n"
                 "A test tool (not shipped): writes the generated code sample set of the\n"
                 "reader's tests, drawn with the test kit's symbol makers.\n");
    return 2;
  }
  if (!mkdirs(out)) return 1;
  std::ofstream expected(out + "/expected.tsv");
  std::ofstream thresholds(out + "/thresholds.tsv");
  if (!expected || !thresholds) return 1;
  expected << kCodegenHeader << "\n";
  thresholds << kThresholdHeader << "\n";
  int written = 0;
  for (const Category& c : kCategories)
    for (const Family& f : kFamilies) {
      if (c.two_d_only && !f.two_d) continue;
      const std::string folder = std::string(c.name) + "/" + f.name;
      if (!mkdirs(out + "/" + folder)) return 1;
      // The folder name enters the seed, so a change in one folder's draws leaves the other
      // folders alone.
      Rng rng{seed * 1000003ull + std::hash<std::string>{}(folder)};
      int codes = 0;
      // made counts kept samples and i counts tries, at most three per wanted image. Passing made
      // as the index keeps file numbers and strength cycles without gaps after a failed try.
      for (int i = 0, made = 0; made < per && i < 3 * per; ++i) {
        CodeScene sc;
        std::vector<std::string> texts;
        if (!make_sample(f, c, made, &rng, &sc, &texts)) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", made);
        const std::string file = folder + "/" + name;
        const GrayImage img = codegen_render(sc);
        if (!write_png(out + "/" + file, img.pixels.data(), img.width, img.height, img.width))
          return 1;
        for (size_t k = 0; k < sc.symbols.size(); ++k) {
          CodeTruth t;
          t.file = file;
          t.family = f.name;
          t.category = c.name;
          // make_sample appends to symbols and texts together, so k pairs them.
          t.text = texts[k];
          t.symbol = sc.symbols[k];
          t.module_px = codegen_module_px(t.symbol);
          t.angle = codegen_angle(t.symbol.quad);
          t.scene = sc;
          t.scene.symbols.clear();
          expected << codegen_record_line(t) << "\n";
          ++codes;
        }
        ++made;
        ++written;
      }
      // The division rounds down: ten "several" images hold 25 codes, and 80% asks for 20. The
      // count is of codes written, so a folder that came out short asks for less.
      thresholds << folder << "\t" << (codes * c.min_read_percent) / 100 << "\t0\n";
    }
  // Images without codes: nothing may be read there.
  Rng rng{seed * 7919ull + 1};
  const std::string none = "none/none";
  if (!mkdirs(out + "/" + none)) return 1;
  for (int i = 0, made = 0; made < per && i < 3 * per; ++i) {
    const CodeScene sc = empty_scene(made, &rng);
    const GrayImage img = codegen_render(sc);
    // Noise or blocks may read as a code by chance; such a scene is dropped and the next try draws
    // on from the same rng.
    if (!codegen_read_texts(img).empty()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%03d.png", made);
    if (!write_png(out + "/" + none + "/" + name, img.pixels.data(), img.width, img.height,
                   img.width))
      return 1;
    // Listed with an empty text; a drawn block pattern is kept as its symbol so
    // that the image can be rendered again.
    CodeTruth t;
    t.file = none + "/" + name;
    t.family = t.category = "none";
    t.scene = sc;
    t.scene.symbols.clear();
    if (sc.symbols.empty()) {
      expected << codegen_record_line(t) << "\n";
    }
    for (const PlacedSymbol& s : sc.symbols) {
      t.symbol = s;
      expected << codegen_record_line(t) << "\n";
    }
    ++made;
    ++written;
  }
  thresholds << none << "\t0\t0\n";
  std::printf("%d images in %s\n", written, out.c_str());
  return 0;
}
