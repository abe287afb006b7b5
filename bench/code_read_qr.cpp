// QR cases of the code-reading benchmark: qr_decode_region in each of its three
// strategies from the truth quads (corners jittered by up to half a module)
// against zxing-cpp and ZBar reading the whole image.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/code_read_rig.h"
#include "codereader/qr/qr_region.h"
#include "testkit/codegen_record.h"
#include "testkit/codegen_symbols.h"
#include "testkit/image_io.h"

namespace {

// Crosses the category table with three decoding strategies and registers a benchmark for each
// combination the strategies support. A case loads its folder, pads every image and derives a
// starting region from the true corners, then builds one decoder configuration for all its images.
// Our decoder works on the padded image and region, the peers on the unpadded image, and a read
// counts only when the text matches exactly. All our calls share one static work buffer, so they
// must not overlap.
const std::string kSet = zrk_test::codegen_samples_dir();
// Border added on each side by pad(). region_of() adds the same amount to the truth coordinates,
// so the two have to agree.
constexpr int kPad = 48;

enum Strategy { kFallback, kMain, kAlt };
// Indexed by Strategy, so the order must follow the enum.
const char* const kStrategyName[] = {"fallback", "main", "alternative"};

struct QrCategory {
  const char* folder;
  uint32_t mirror;
  uint32_t discrete;
  uint32_t polarity;
};

const QrCategory kCategories[] = {
    {"nominal/qr", 0, 0, 0},     {"rotation/qr", 0, 0, 0},      {"perspective/qr", 0, 0, 0},
    {"blur/qr", 0, 0, 0},        {"noise/qr", 0, 0, 0},         {"low_contrast/qr", 0, 0, 0},
    {"lighting/qr", 0, 0, 0},    {"small_modules/qr", 0, 0, 0}, {"damage/qr", 0, 0, 0},
    {"inverted/qr", 0, 0, 1},    {"mirrored/qr", 2, 0, 0},      {"dot_peen/qr", 0, 1, 0},
    {"several/qr", 0, 0, 0},
};

struct QrCase {
  const QrCategory* category;
  Strategy strategy;
};

struct Padded {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
};

struct QrImages {
  // Parallel vectors: index i is the same image in all four.
  std::vector<zrk_test::CodeTruth> truths;
  std::vector<zrk_test::GrayImage> images;
  std::vector<Padded> padded;
  std::vector<Code2dRegion> regions;
};

Padded pad(const zrk_test::GrayImage& g) {
  Padded p;
  p.width = g.width + 2 * kPad;
  p.height = g.height + 2 * kPad;
  // The border takes the colour of the top-left pixel, so it continues the image's background
  // instead of adding a hard frame. A 200 x 200 image becomes 296 x 296.
  p.pixels.assign((size_t)p.width * p.height, g.pixels[0]);
  for (int y = 0; y < g.height; ++y)
    std::copy_n(&g.pixels[(size_t)y * g.width], g.width,
                &p.pixels[(size_t)(y + kPad) * p.width + kPad]);
  return p;
}

// The truth quad's box grown by a fifth (at least 66 pixels), jittered corners,
// the edge direction reduced below 90 degrees, as the dispatch hands it over.
Code2dRegion region_of(const zrk_test::CodeTruth& t, const Padded& img, std::mt19937* rng) {
  Code2dRegion r{};
  // Each coordinate is moved on its own by up to half a module: with 4-pixel modules, by -2 to 2
  // pixels.
  std::uniform_real_distribution<double> jitter(-t.module_px / 2, t.module_px / 2);
  double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9, cx = 0, cy = 0;
  // The region wants the last two corners in the opposite order from the truth quad, so corner 2
  // is filled from truth corner 3 and corner 3 from truth corner 2.
  const int order[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const double x = t.symbol.quad.x[order[k]] + kPad + jitter(*rng);
    const double y = t.symbol.quad.y[order[k]] + kPad + jitter(*rng);
    r.corner[k] = Code2dPoint{(int32_t)lround(x), (int32_t)lround(y)};
    minx = std::min(minx, x), maxx = std::max(maxx, x);
    miny = std::min(miny, y), maxy = std::max(maxy, y);
    cx += x / 4, cy += y / 4;
  }
  // The margin applies to each side. A box 100 wide grows by 20 per side to 140; one 40 wide would
  // gain only 8, so (66 - 40) / 2 = 13 wins and gives 66. For boxes wider than 66 the second term
  // is negative and never chosen.
  const double gx = std::max((maxx - minx) / 5, (66 - (maxx - minx)) / 2);
  const double gy = std::max((maxy - miny) / 5, (66 - (maxy - miny)) / 2);
  r.left = std::max(0, (int)(minx - gx));
  r.top = std::max(0, (int)(miny - gy));
  // right and bottom are the last pixels inside the region, not one past it, hence the -1.
  r.right = std::min(img.width - 1, (int)(maxx + gx));
  r.bottom = std::min(img.height - 1, (int)(maxy + gy));
  for (auto& p : r.corner) {
    // Matters when the image edge has cut the grown box: no corner may lie outside the region
    // handed over.
    p.x = std::min(std::max(p.x, r.left), r.right);
    p.y = std::min(std::max(p.y, r.top), r.bottom);
  }
  // The mean of the jittered corners as they were before the clamping above, cut to whole pixels.
  r.centre_x = (int32_t)cx;
  r.centre_y = (int32_t)cy;
  // fmod keeps the sign of its argument, so -30 stays -30 and the next line makes it 60. Rounding
  // can still reach 90, as for 89.7, and the final % 90 turns that into 0, which keeps the result
  // within 0 to 89.
  double a = fmod(t.angle, 90.0);
  if (a < 0) a += 90.0;
  r.angle = (int32_t)lround(a) % 90;
  return r;
}

QrImages load(const QrCategory& c) {
  QrImages d;
  d.truths = zrk_test::codegen_load_truths(c.folder);
  // Seeded anew for each load, so the three strategies of a category start from the same jittered
  // corners and can be compared.
  std::mt19937 rng(4321);
  for (const auto& t : d.truths) {
    zrk_test::GrayImage png;
    zrk_test::read_png(kSet + "/" + t.file, &png);
    d.images.push_back(png);
    d.padded.push_back(pad(png));
    d.regions.push_back(region_of(t, d.padded.back(), &rng));
  }
  return d;
}

QrBranchConfig config_of(const QrCase& c) {
  QrBranchConfig cfg{};
  // The modes are 0, 1 and 3, not the enum values: kAlt is 2 in the enum but selects mode 3.
  cfg.mode = c.strategy == kFallback ? 0 : (c.strategy == kMain ? 1 : 3);
  cfg.distortion = c.strategy == kMain ? 1 : 0;
  cfg.mirror = c.category->mirror;
  cfg.version_limit = 40;
  cfg.discrete = c.category->discrete;
  cfg.polarity = c.strategy == kAlt ? 0 : c.category->polarity;
  return cfg;
}

std::vector<uint8_t>& work() {
  static std::vector<uint8_t> mem = [] {
    uint64_t bytes = 0;
    // Sized once for a 750 x 750 image and version 40, the same limit config_of() sets; raising
    // version_limit there means raising it here.
    qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes);
    return std::vector<uint8_t>(bytes);
  }();
  return mem;
}

bool ours_reads(const Padded& img, const Code2dRegion& region, const QrBranchConfig& cfg,
                const std::string& text) {
  const Code2dImage image{img.pixels.data(), img.width, img.width, img.height};
  CodeRecgResult2D result;
  // The result is not initialised as a whole, so the length is cleared by hand before the call.
  result.length = 0;
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  if (qr_decode_region(&image, &region, &cfg, &result, &flags, work().data(), &trace) != 0)
    return false;
  // Zero from the decoder means success, but an empty result still counts as unread. The text is
  // built from data and length, so zero bytes inside it are compared as well.
  return result.length > 0 &&
         std::string((const char*)result.data, (size_t)result.length) == text;
}

bool peer_reads(zrk_test::PeerReader peer, const zrk_test::GrayImage& img, const std::string& text) {
  for (const std::string& s : zrk_test::codegen_peer_read(peer, img))
    if (s == text) return true;
  return false;
}

void BM_QrCategory(benchmark::State& state, const QrCase* c) {
  static const bool kNote = [] {
    printf("QR: our figures start from given quads (the truth quads, corners jittered by up to "
           "half a module); zxing-cpp and ZBar search the whole image.\n");
    return true;
  }();
  (void)kNote;
  const QrImages d = load(*c->category);
  if (d.truths.empty()) {
    state.SkipWithError("no images");
    return;
  }
  // The configuration depends only on category and strategy, so one serves every image of the
  // case.
  const QrBranchConfig cfg = config_of(*c);
  const std::vector<zrk_bench::NamedReader> readers = {
      {"ours",
       [&](size_t i) { return ours_reads(d.padded[i], d.regions[i], cfg, d.truths[i].text); }},
      {"zxing",
       [&](size_t i) { return peer_reads(zrk_test::PeerReader::kZxing, d.images[i], d.truths[i].text); }},
      {"zbar",
       [&](size_t i) { return peer_reads(zrk_test::PeerReader::kZbar, d.images[i], d.truths[i].text); }},
  };
  zrk_bench::run_code_category(state, d.truths.size(), readers);
  state.SetLabel(std::string("ours (") + kStrategyName[c->strategy] + ") from given quads");
}

std::vector<QrCase>& cases() {
  static std::vector<QrCase> all;
  return all;
}

const bool kRegistered = [] {
  for (const QrCategory& c : kCategories)
    for (Strategy s : {kFallback, kMain, kAlt}) {
      // The alternative strategy takes neither undecided discrete modules nor both polarities.
      if (s == kAlt && c.polarity != 0) continue;
      // With 13 categories and three strategies, less the one combination skipped above, this
      // gives 38 cases.
      cases().push_back(QrCase{&c, s});
    }
  // A second loop, because the benchmarks keep the address of each QrCase and filling the vector
  // may still move its elements.
  for (const QrCase& q : cases()) {
    std::string name = std::string("qr/") + q.category->folder;
    // Replaces the family at the end by the strategy: "qr/blur/qr" becomes "qr/blur/main".
    name = name.substr(0, name.rfind('/')) + "/" + kStrategyName[q.strategy];
    benchmark::RegisterBenchmark(name.c_str(), BM_QrCategory, &q)
        ->Iterations(zrk_bench::code_read_passes())
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
