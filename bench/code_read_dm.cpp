// Data Matrix cases of the code-reading benchmark: dm_decode_region from the
// truth quads (corners jittered by up to a module, every rotation in turn)
// against libdmtx and zxing-cpp reading the whole image.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/code_read_rig.h"
#include "testkit/dm_sample_region.h"
#include "testkit/codegen_symbols.h"

namespace {

// Registers one benchmark per row of the category table during static initialisation. When a case
// runs, it loads its folder and prepares a padded copy and a starting region for every image, then
// hands three readers to the shared runner. Our reader gets the padded image with its region, the
// peers get the image as loaded, and all three are judged by exact equality with the true text.
const std::string kSet = zrk_test::codegen_samples_dir();

struct DmCategory {
  const char* folder;
  uint32_t polarity;
  uint32_t mirror;
};

const DmCategory kCategories[] = {
    {"nominal/datamatrix", 0, 0},     {"rotation/datamatrix", 0, 0},
    {"perspective/datamatrix", 0, 0}, {"blur/datamatrix", 0, 0},
    {"noise/datamatrix", 0, 0},       {"low_contrast/datamatrix", 0, 0},
    {"lighting/datamatrix", 0, 0},    {"small_modules/datamatrix", 0, 0},
    {"damage/datamatrix", 0, 0},      {"inverted/datamatrix", 2, 0},
    {"mirrored/datamatrix", 0, 2},    {"dot_peen/datamatrix", 0, 0},
};

// Images of one folder with their truths and the regions we start from.
struct DmImages {
  // The four vectors run in parallel: index i means the same image in each, so an entry has to be
  // added to all or none.
  std::vector<zrk_test::CodeTruth> truths;
  std::vector<zrk_test::GrayImage> images;
  std::vector<dm_sample::PaddedImage> padded;
  std::vector<Code2dRegion> regions;
};

DmImages load(const DmCategory& c) {
  DmImages d;
  d.truths = dm_sample::load_truths(c.folder);
  // The fixed seed repeats the same jitter on each load. One generator serves the whole folder, so
  // adding or removing an image changes the corners of those after it.
  std::mt19937 rng(4321);
  for (size_t i = 0; i < d.truths.size(); ++i) {
    zrk_test::GrayImage png;
    zrk_test::read_png(kSet + "/" + d.truths[i].file, &png);
    d.images.push_back(png);
    d.padded.push_back(dm_sample::pad_to(png, 72));
    // Must follow the push to padded, since the region is worked out for that padded copy. i % 4
    // steps through the rotations: images 0 to 3 get 0 to 3, and image 4 starts again at 0.
    d.regions.push_back(dm_sample::region_of(d.truths[i], d.padded.back(), (int)(i % 4), &rng));
  }
  return d;
}

bool peer_reads(zrk_test::PeerReader peer, const zrk_test::GrayImage& img, const std::string& text) {
  for (const std::string& s : zrk_test::codegen_peer_read(peer, img))
    if (s == text) return true;
  return false;
}

void BM_DmCategory(benchmark::State& state, const DmCategory* c) {
  const DmImages d = load(*c);
  if (d.truths.empty()) {
    state.SkipWithError("no images");
    return;
  }
  // One reader serves all images of the case and is built outside the measured calls.
  dm_sample::Reader reader;
  const DmBranchConfig cfg = dm_sample::config(c->polarity, c->mirror);
  const std::vector<zrk_bench::NamedReader> readers = {
      {"ours", [&](size_t i) {
         return reader.read(d.padded[i].image, d.regions[i], cfg) == d.truths[i].text;
       }},
      {"libdmtx",
       [&](size_t i) { return peer_reads(zrk_test::PeerReader::kDmtx, d.images[i], d.truths[i].text); }},
      {"zxing",
       [&](size_t i) { return peer_reads(zrk_test::PeerReader::kZxing, d.images[i], d.truths[i].text); }},
  };
  zrk_bench::run_code_category(state, d.truths.size(), readers);
  state.SetLabel("ours from given quads");
}

const bool kRegistered = [] {
  for (const DmCategory& c : kCategories) {
    std::string name = std::string("dm/") + c.folder;
    // Cuts the family from the end: "dm/blur/datamatrix" becomes "dm/blur".
    name = name.substr(0, name.rfind('/'));
    // The address stays good because c is a reference into the namespace-level table; looping over
    // copies would leave the benchmark with a dangling pointer.
    benchmark::RegisterBenchmark(name.c_str(), BM_DmCategory, &c)
        ->Iterations(zrk_bench::code_read_passes())
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
