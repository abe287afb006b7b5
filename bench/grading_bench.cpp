// Grading time per symbol (key 1 for Data Matrix, key 2 for QR Code and Data
// Matrix, key 3 for Code 128 and Code 39) beside the time to decode the same
// image: our QR and Data Matrix readers from the truth quad, zxing-cpp, and
// libdmtx (Data Matrix) or ZBar (1-D) searching the whole image. The 1-D
// reader of the tree runs trained nets that the tree does not hold, so 1-D
// grading is set beside the peers only.
// ZRK_BENCH_BRIEF=1 keeps one case of each kind, read once.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/code_read_rig.h"
#include "testkit/dm_sample_region.h"
#include "codereader/qr/qr_region.h"
#include "testkit/proc2_grade_rig.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_memtab.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

// Renders each symbol once, builds from that one image the records that the grader and the
// decoders take, and passes a list of named callbacks to zrk_bench::run_code_category. run_case
// serves the key 1 and key 3 cases, run_key2 those of key 2; in both, a callback reports success
// only for a call that returns an overall grade of 4 or the exact text. The callbacks capture
// locals by reference, so images, records and work memory must stay alive and unmoved until the
// category has run. register_all has to come before RunSpecifiedBenchmarks. A case that cannot be
// set up ends in SkipWithError and leaves the others to run.
struct Case {
  const char* name;
  uint32_t kind;
  std::string text;
  double px;     // pixels per module
  int modules;   // Data Matrix side the text must give; 0 for 1-D
};

// Digit texts that fill each square size (two digits a codeword).
std::vector<Case> cases() {
  std::vector<Case> v;
  const int sides[] = {10, 12, 14, 16, 18, 20, 22, 24, 26};
  const int data_words[] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  // Owns the characters that Case::name points to. The list is filled completely before the first
  // c_str() is taken, since a later push_back could move the strings. A second call of cases()
  // would clear it and leave the names of the earlier cases dangling; register_all calls it once.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 9; ++i) names.push_back("grade/dm/" + std::to_string(sides[i]) + "x" +
                                              std::to_string(sides[i]));
  for (int n : {10, 30, 60}) names.push_back("grade/c128/" + std::to_string(n));
  names.push_back("grade/c39/10");
  for (int i = 0; i < 9; ++i) {
    std::string t;
    // The step 7 has no common factor with 10, so the text runs through all ten digits before
    // repeating, and i shifts the start. For the 10 x 10 symbol, 3 data words give six digits:
    // 074185.
    for (int k = 0; k < 2 * data_words[i]; ++k) t.push_back((char)('0' + (k * 7 + i) % 10));
    v.push_back({names[i].c_str(), ZRKSYMBOLVERIFY_KIND_DM, t, 8, sides[i]});
  }
  const std::string letters = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND GRADES EVERY BAR";
  for (int i = 0; i < 3; ++i) {
    // The sentence has 64 characters, so the longest cut of 60 stays inside it. The cut of 10 is
    // "THE QUICK " with its trailing space, which a peer must return too for its read to count.
    const int n = i == 0 ? 10 : i == 1 ? 30 : 60;
    v.push_back({names[9 + i].c_str(), ZRKSYMBOLVERIFY_KIND_C128, letters.substr(0, n), 3, 0});
  }
  // Slots 0 to 8 of names are the Data Matrix sides, 9 to 11 the Code 128 lengths and 12 this
  // case, so a change to either list above moves these indices.
  v.push_back({names[12].c_str(), ZRKSYMBOLVERIFY_KIND_C39, "GRADE-1D39", 3, 0});
  return v;
}

// One rendered symbol with what grading and reading need.
struct Scene {
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad;
  std::vector<int32_t> values;  // 1-D symbol values
  int modules = 0;
};

// Fails if the encoder picks another size than the case names. run_case derives the grader's
// parameters and size index from the wanted side, and they would then describe a different symbol.
bool render_dm(const Case& c, Scene* s) {
  zrk_test::DegradeScene sc;
  if (!zrk_test::codegen_dm_matrix(c.text, &sc.matrix) || sc.matrix.rows != c.modules ||
      sc.matrix.cols != c.modules)
    return false;
  sc.module_w = sc.module_h = c.px;
  sc.quiet = 5;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  s->image = img.image;
  s->quad = img.quad;
  s->modules = c.modules;
  return true;
}

// Bars from the element widths of the grader's tables (Code 39 wide 3), so the
// values given to the grader are those of the bars.
bool render_1d(const Case& c, Scene* s) {
  static const char kTable39[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  std::vector<int> elements;
  if (c.kind == ZRKSYMBOLVERIFY_KIND_C128) {
    // Code set B: start value 104, each character as its ASCII code less 32, then the check value
    // and stop 106. The check adds each value times its 1-based position to 104, modulo 103. "THE
    // QUICK " sums to 1864, and 1864 - 18 * 103 = 10.
    int sum = 104;
    s->values.push_back(104);
    for (size_t i = 0; i < c.text.size(); ++i) {
      s->values.push_back(c.text[i] - 32);
      sum += (int)(i + 1) * (c.text[i] - 32);
    }
    s->values.push_back(sum % 103);
    s->values.push_back(106);
    for (int32_t v : s->values) {
      const uint8_t* w = symverify_code128_widths(v);
      // The stop pattern has a seventh element, its closing bar. The other patterns have six, an
      // even number, so each symbol starts on a bar.
      for (int k = 0; k < (v == 106 ? 7 : 6); ++k) elements.push_back(w[k]);
    }
  } else {
    // Index 43, one past the 43 characters of kTable39, is the start and stop character, so the
    // table need not hold it.
    std::vector<int> idx{43};
    // The text must consist of characters from the table: strchr returns null for others and the
    // subtraction would give no usable index.
    for (char ch : c.text) idx.push_back((int)(strchr(kTable39, ch) - kTable39));
    idx.push_back(43);
    for (size_t k = 0; k < idx.size(); ++k) {
      const uint32_t mask = symverify_code39_wide_mask(idx[k]);
      for (int b = 0; b < 9; ++b) elements.push_back((mask >> b) & 1u ? 3 : 1);
      // The narrow gap between characters makes ten elements of nine, so the next character again
      // starts at an even index, that is, on a bar. None follows the stop character.
      if (k + 1 < idx.size()) elements.push_back(1);
    }
    // One slot for each character plus start and stop, all -1; only Code 128 gives the grader real
    // values here.
    s->values.assign(c.text.size() + 2, -1);
  }
  zrk_test::DegradeScene sc;
  int cols = 0;
  for (int w : elements) cols += w;
  const int rows = 15;
  sc.matrix.rows = rows;
  sc.matrix.cols = cols;
  // Starts all light. The loop below paints only even elements dark, each over its full width and
  // all 15 rows, while at keeps the column where the current element begins.
  sc.matrix.dark.assign((size_t)rows * cols, 0);
  int at = 0;
  for (size_t e = 0; e < elements.size(); ++e) {
    for (int k = 0; k < elements[e]; ++k)
      for (int r = 0; r < rows; ++r) sc.matrix.dark[(size_t)r * cols + at + k] = e % 2 == 0;
    at += elements[e];
  }
  sc.module_w = sc.module_h = c.px;
  sc.quiet = 12;
  sc.samples = 4;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  s->image = img.image;
  s->quad = img.quad;
  return true;
}

// Borrows the pixels without copying: g must outlive the result and keep its buffer. Rows are
// packed, so the pitch equals the width. The const_cast only fits the pointer to the field's type.
ZRK_IMAGE image_of(const zrk_test::GrayImage& g) {
  ZRK_IMAGE im;
  memset(&im, 0, sizeof(im));
  im.format = ZRK_IMG_MONO8;
  im.width = g.width;
  im.height = g.height;
  im.pitch[0] = g.width;
  im.plane[0] = const_cast<uint8_t*>(g.pixels.data());
  return im;
}

ZRK_POINT rounded(const zrk_test::CodeQuad& q, int k) {
  return ZRK_POINT{(int32_t)lround(q.x[k]), (int32_t)lround(q.y[k])};
}

// The reader's region: the truth corners, a box two modules around them.
Code2dRegion reader_region(const Scene& s, double px) {
  Code2dRegion r{};
  // The start values lie outside any image, so the first corner replaces all four of them.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT p = rounded(s.quad, k);
    r.corner[k].x = p.x;
    r.corner[k].y = p.y;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // Two modules in pixels, rounded up: 16 at 8 px per module. The box is then clipped to the last
  // valid row and column, while the centre below comes from the corners before this margin.
  const int m = (int)ceil(2 * px);
  r.left = std::max(0, x0 - m);
  r.top = std::max(0, y0 - m);
  r.right = std::min(s.image.width - 1, x1 + m);
  r.bottom = std::min(s.image.height - 1, y1 + m);
  r.centre_x = (x0 + x1) / 2;
  r.centre_y = (y0 + y1) / 2;
  return r;
}

// The peer's whole search is finished before any text is compared, so the cost of a read does not
// depend on where the match stands. Extra results do no harm, but the match must be exact.
bool peer_reads(zrk_test::PeerReader peer, const zrk_test::GrayImage& img, const std::string& text) {
  for (const std::string& t : zrk_test::codegen_peer_read(peer, img))
    if (t == text) return true;
  return false;
}

void run_case(benchmark::State& state, const Case& c) {
  Scene s;
  const bool dm = c.kind == ZRKSYMBOLVERIFY_KIND_DM;
  if (!(dm ? render_dm(c, &s) : render_1d(c, &s))) {
    state.SkipWithError("symbol not rendered at the wanted size");
    return;
  }
  proc2_rig::Grader g(s.image.width, s.image.height, dm ? ZRKSYMBOLVERIFY_PROC1 : ZRKSYMBOLVERIFY_PROC3);
  if (g.status != 0) {
    state.SkipWithError("handle not created");
    return;
  }
  const ZRK_IMAGE image = image_of(s.image);
  // Zeroed storage for the 2-D record; code2d points into it, so the vector must not be resized
  // from here on.
  std::vector<uint8_t> store(sizeof(ZRKSYMBOLVERIFY_CODE_2D), 0);
  ZRKSYMBOLVERIFY_CODE_2D* code2d = (ZRKSYMBOLVERIFY_CODE_2D*)store.data();
  ZRKSYMBOLVERIFY_CODE_1D code1d;
  memset(&code1d, 0, sizeof(code1d));
  std::vector<int32_t> values = s.values;
  if (dm) {
    // The side goes in twice, and these settings have to be in place before the first grade call.
    // render_dm has already made sure that the symbol really has that side.
    const ZRKSYMBOLVERIFY_PARAM_PAIR pairs[] = {
        {0xE0001, 0}, {0xE0002, (uint32_t)s.modules}, {0xE0003, (uint32_t)s.modules}};
    for (const auto& pr : pairs) ZRKSYMBOLVERIFY_Config(g.h, ZRKSYMBOLVERIFY_CFG_PARAM, &pr, sizeof(pr));
    code2d->kind = ZRKSYMBOLVERIFY_KIND_DM;
    // Turns the even sides into a running index: 10 gives 1, 16 gives 4 and 26 gives 9.
    code2d->size = (uint32_t)(s.modules - 8) / 2;
    code2d->region.form = 1;
    for (int k = 0; k < 4; ++k) code2d->region.shape.corner[k] = rounded(s.quad, k);
  } else {
    ZRKSYMBOLVERIFY_Config(g.h, ZRKSYMBOLVERIFY_CFG_DEFAULTS, nullptr, 0);
    code1d.region.form = 1;
    for (int k = 0; k < 4; ++k) code1d.region.shape.corner[k] = rounded(s.quad, k);
    code1d.kind = c.kind;
    // No terminator is copied; the memset above has left the bytes after the text at zero.
    memcpy(code1d.text, c.text.data(), c.text.size());
    code1d.values = values.data();
    // Code 128 counts symbol values, with start, check and stop: 13 for ten characters. Code 39
    // counts text characters alone, 10 here, although its values list has 12 slots.
    code1d.length = c.kind == ZRKSYMBOLVERIFY_KIND_C128 ? (int32_t)values.size() : (int32_t)c.text.size();
  }
  // A clean rendering grades A: "grade_rate" is the share that did.
  auto grade = [&](size_t) {
    if (dm) {
      // A fresh, zeroed result for each call, so a failed call cannot pass on the grade of an
      // earlier one.
      ZRKSYMBOLVERIFY_GRADE_2D out{};
      ZRKSYMBOLVERIFY_PROC_IN in{&image, code2d, 1, 1, 1, 0};
      ZRKSYMBOLVERIFY_PROC_OUT pout{&out, 0, 0};
      return ZRKSYMBOLVERIFY_Process(g.h, 1, &in, sizeof(in), &pout, 16) == 0 && out.over_quality == 4;
    }
    ZRKSYMBOLVERIFY_GRADE_1D out{};
    ZRKSYMBOLVERIFY_PROC_IN in{&image, &code1d, 1, 3, 1, 0};
    uint8_t rec[56] = {0};
    ((ZRKSYMBOLVERIFY_PROC_OUT*)rec)->grades = &out;
    return ZRKSYMBOLVERIFY_Process(g.h, 3, &in, sizeof(in), rec, 56) == 0 && out.over_quality == 4;
  };
  std::vector<zrk_bench::NamedReader> readers = {{"grade", grade}};
  // The reader and its region are declared outside the branch because the callback below refers to
  // them when the category runs, after the branch has ended. 1-D cases leave them unused.
  std::unique_ptr<dm_sample::Reader> reader;
  Code2dRegion region{};
  const DmBranchConfig cfg = dm_sample::config(0, 0);
  if (dm) {
    reader.reset(new dm_sample::Reader());
    region = reader_region(s, c.px);
    readers.push_back({"reader", [&](size_t) { return reader->read(s.image, region, cfg) == c.text; }});
  }
  readers.push_back(
      {"zxing", [&](size_t) { return peer_reads(zrk_test::PeerReader::kZxing, s.image, c.text); }});
  if (dm)
    readers.push_back(
        {"dmtx", [&](size_t) { return peer_reads(zrk_test::PeerReader::kDmtx, s.image, c.text); }});
  else
    readers.push_back(
        {"zbar", [&](size_t) { return peer_reads(zrk_test::PeerReader::kZbar, s.image, c.text); }});
  zrk_bench::run_code_category(state, 1, readers);
  state.SetLabel(std::to_string(s.image.width) + "x" + std::to_string(s.image.height) + " px");
}

// ---- key 2 --------------------------------------------------------------------

struct Key2Case {
  // Owns its name, unlike Case, so no separate string list has to be kept alive.
  std::string name;
  bool qr;
  int size;  // QR version or Data Matrix side
  double px;
};

std::vector<Key2Case> key2_cases() {
  std::vector<Key2Case> v;
  for (int version : {1, 2, 4, 7, 10})
    v.push_back({"grade2/qr/v" + std::to_string(version), true, version, 6.0});
  for (int side = 10; side <= 26; side += 2)
    v.push_back({"grade2/dm/" + std::to_string(side) + "x" + std::to_string(side), false, side, 8.0});
  return v;
}

// The QR reader's region: truth corners in its order (P0, P1, P3, P2 of the
// quad), a box a fifth larger, the upright direction.
Code2dRegion qr_reader_region(const zrk_test::DegradeImage& img) {
  Code2dRegion r{};
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  // Only the corner slots depend on this order; the box and centre come out the same for any
  // order.
  const int order[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT p = rounded(img.quad, order[k]);
    r.corner[k] = Code2dPoint{p.x, p.y};
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // A fifth of each span in whole pixels, but at least 8, which takes effect for spans below 40. A
  // version 1 symbol, 21 modules at 6 px, spans about 126 and gets 25 on each side.
  const int gx = std::max((x1 - x0) / 5, 8), gy = std::max((y1 - y0) / 5, 8);
  r.left = std::max(0, x0 - gx);
  r.top = std::max(0, y0 - gy);
  r.right = std::min(img.image.width - 1, x1 + gx);
  r.bottom = std::min(img.image.height - 1, y1 + gy);
  r.centre_x = (x0 + x1) / 2;
  r.centre_y = (y0 + y1) / 2;
  return r;
}

void run_key2(benchmark::State& state, const Key2Case& c) {
  zrk_test::DegradeScene sc;
  std::string text;
  // The rig chooses the text as well as the matrix, and the decoders are checked against that
  // text.
  if (!(c.qr ? proc2_rig::qr_symbol(c.size, 1, &sc.matrix, &text)
             : proc2_rig::dm_symbol(c.size, &sc.matrix, &text))) {
    state.SkipWithError("symbol not made at the wanted size");
    return;
  }
  sc.module_w = sc.module_h = c.px;
  sc.quiet = 6;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  proc2_rig::Grader g(img.image.width, img.image.height);
  // configure runs only if the handle was made; a failure of either step ends the case under the
  // same message.
  if (g.status != 0 || g.configure(c.qr ? 0 : 2, 0) != 0) {
    state.SkipWithError("handle not created");
    return;
  }
  std::vector<uint8_t> store(sizeof(ZRKSYMBOLVERIFY_CODE_2D));
  ZRKSYMBOLVERIFY_CODE_2D* code = (ZRKSYMBOLVERIFY_CODE_2D*)store.data();
  proc2_rig::code_record(code, c.qr, c.size, img.quad, 0, 0, 0);
  // A clean rendering grades A: "grade_rate" is the share that did.
  std::vector<zrk_bench::NamedReader> readers = {{"grade", [&](size_t) {
                                                    ZRKSYMBOLVERIFY_GRADE_2D out{};
                                                    return proc2_rig::grade(g.h, img.image, code, 1, 1, 1, &out) == 0 &&
                                                           out.over_quality == 4;
                                                  }}};
  std::unique_ptr<dm_sample::Reader> dm_reader;
  std::vector<uint8_t> qr_work;
  Code2dRegion region{};
  const DmBranchConfig dm_cfg = dm_sample::config(0, 0);
  // The main strategy without its distortion pass, which misses the clean
  // version 10 symbol here.
  QrBranchConfig qr_cfg{};
  qr_cfg.mode = 1;
  qr_cfg.distortion = 0;
  qr_cfg.version_limit = 40;
  if (c.qr) {
    uint64_t bytes = 0;
    // Sized once, outside the timed calls, for a 750 x 750 region and versions up to 40, in step
    // with version_limit. The largest symbol, version 10 with 57 modules at 6 px, spans about 342;
    // with a fifth on each side the box is near 478 at most. Larger cases need larger numbers
    // here.
    qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes);
    qr_work.resize(bytes);
    region = qr_reader_region(img);
    readers.push_back({"reader", [&](size_t) {
                         const Code2dImage image{img.image.pixels.data(), img.image.width, img.image.width,
                                                 img.image.height};
                         CodeRecgResult2D result;
                         // The length is cleared for each read, and the test below requires it to
                         // be positive before a string is built: a negative length cast to size_t
                         // would become a huge one.
                         result.length = 0;
                         QrDispatchFlags flags{};
                         uint32_t word = 0;
                         CodeRecgTraceWord trace{&word};
                         return qr_decode_region(&image, &region, &qr_cfg, &result, &flags, qr_work.data(),
                                                 &trace) == 0 &&
                                result.length > 0 &&
                                std::string((const char*)result.data, (size_t)result.length) == text;
                       }});
  } else {
    dm_reader.reset(new dm_sample::Reader());
    // A temporary wrapper, since reader_region takes a Scene but reads only image and quad from
    // it. The region is returned by value, so the copy may go at the end of the branch.
    Scene s;
    s.image = img.image;
    s.quad = img.quad;
    region = reader_region(s, c.px);
    readers.push_back({"reader", [&](size_t) { return dm_reader->read(img.image, region, dm_cfg) == text; }});
  }
  readers.push_back({"zxing", [&](size_t) { return peer_reads(zrk_test::PeerReader::kZxing, img.image, text); }});
  // libdmtx has no QR Code reader, so QR cases are timed with three entries and Data Matrix cases
  // with four.
  if (!c.qr)
    readers.push_back({"dmtx", [&](size_t) { return peer_reads(zrk_test::PeerReader::kDmtx, img.image, text); }});
  zrk_bench::run_code_category(state, 1, readers);
  state.SetLabel(std::to_string(img.image.width) + "x" + std::to_string(img.image.height) + " px");
}

int register_all() {
  const bool brief = zrk_bench::code_read_brief();
  // Static because the registered lambdas hold references to the elements and run only after this
  // function has returned.
  static const std::vector<Case> all = cases();
  for (const Case& c : all) {
    // A std::string makes the comparisons below compare characters; on the char pointer they would
    // compare addresses. Renaming a case in cases() means changing the brief filter too, or it
    // silently drops out.
    const std::string n = c.name;
    if (brief && n != "grade/dm/16x16" && n != "grade/c128/10") continue;
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& st) { run_case(st, c); })
        ->Iterations(brief ? 1 : 25)
        ->Unit(benchmark::kMillisecond);
  }
  static const std::vector<Key2Case> key2 = key2_cases();
  for (const Key2Case& c : key2) {
    if (brief && c.name != "grade2/qr/v4" && c.name != "grade2/dm/16x16") continue;
    benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& st) { run_key2(st, c); })
        ->Iterations(brief ? 1 : 25)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

}  // namespace

// Initialize removes the flags it knows from argv, so whatever is left over is reported as unknown
// and ends the program with 1. A skipped case does not change the exit code.
int main(int argc, char** argv) {
  std::printf(
      "Grading (key 1 Data Matrix, key 2 QR Code and Data Matrix, key 3 Code 128 / Code 39) "
      "against decoding the same image: our QR and Data Matrix readers from the truth quad, "
      "zxing-cpp, libdmtx and ZBar on the whole image. *_ms: median per symbol; "
      "ms_ratio_vs_<peer>: grading over the peer.\n");
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
