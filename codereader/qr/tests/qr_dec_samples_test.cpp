// The QR folders of the generated sample set through the branch entry, from
// the truth quads with jittered corners, in each of the three strategies.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codereader/qr/qr_region.h"
#include "testkit/codegen_record.h"
#if defined(QR_PEER_READS)
#include "testkit/codegen_symbols.h"
#endif
#include "testkit/image_io.h"

namespace {

const std::string kSet = zrk_test::codegen_samples_dir();

constexpr int kPad = 48;

struct Padded {
  std::vector<uint8_t> pixels;
  int width, height;
};

// The image inside a border of its own corner value, so that every box fits.
Padded pad(const zrk_test::GrayImage& g) {
  Padded p;
  p.width = g.width + 2 * kPad;
  p.height = g.height + 2 * kPad;
  p.pixels.assign((size_t)p.width * p.height, g.pixels[0]);
  for (int y = 0; y < g.height; ++y)
    std::copy_n(&g.pixels[(size_t)y * g.width], g.width,
                &p.pixels[(size_t)(y + kPad) * p.width + kPad]);
  return p;
}

// Region as the dispatch builds it: the quad's box grown by a fifth on every
// side (and to at least 66 pixels), the edge direction reduced below 90.
Code2dRegion region_of(const zrk_test::PlacedSymbol& s, const Padded& img, double angle,
                       std::mt19937* rng, double module_px) {
  Code2dRegion r{};
  std::uniform_real_distribution<double> jitter(-module_px / 2, module_px / 2);
  double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9, cx = 0, cy = 0;
  const int order[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const double x = s.quad.x[order[k]] + kPad + jitter(*rng);
    const double y = s.quad.y[order[k]] + kPad + jitter(*rng);
    r.corner[k] = Code2dPoint{(int32_t)lround(x), (int32_t)lround(y)};
    minx = std::min(minx, x), maxx = std::max(maxx, x);
    miny = std::min(miny, y), maxy = std::max(maxy, y);
    cx += x / 4, cy += y / 4;
  }
  double gx = std::max((maxx - minx) / 5, (66 - (maxx - minx)) / 2);
  double gy = std::max((maxy - miny) / 5, (66 - (maxy - miny)) / 2);
  r.left = std::max(0, (int)(minx - gx));
  r.top = std::max(0, (int)(miny - gy));
  r.right = std::min(img.width - 1, (int)(maxx + gx));
  r.bottom = std::min(img.height - 1, (int)(maxy + gy));
  for (auto& p : r.corner) {
    p.x = std::min(std::max(p.x, r.left), r.right);
    p.y = std::min(std::max(p.y, r.top), r.bottom);
  }
  r.centre_x = (int32_t)cx;
  r.centre_y = (int32_t)cy;
  double a = fmod(angle, 90.0);
  if (a < 0) a += 90.0;
  r.angle = (int32_t)lround(a) % 90;
  return r;
}

enum Strategy { kFallback, kMain, kAlt };
const char* const kStrategyName[] = {"fallback", "main", "alternative"};

QrBranchConfig config_of(Strategy s, uint32_t mirror, uint32_t discrete, uint32_t polarity) {
  QrBranchConfig c{};
  c.mode = s == kFallback ? 0 : (s == kMain ? 1 : 3);
  c.distortion = s == kMain ? 1 : 0;
  c.mirror = mirror;
  c.version_limit = 40;
  c.discrete = discrete;
  c.polarity = polarity;
  return c;
}

uint8_t* work_memory() {
  static std::vector<uint8_t> mem = [] {
    uint64_t bytes = 0;
    EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes), 0);
    return std::vector<uint8_t>(bytes);
  }();
  return mem.data();
}

struct Outcome {
  std::string text;
  int32_t status = 0;
  CodeRecgResult2D result;
};

Outcome read_region(const Padded& img, const Code2dRegion& region, const QrBranchConfig& cfg) {
  Outcome o;
  const Code2dImage image{img.pixels.data(), img.width, img.width, img.height};
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  o.result = CodeRecgResult2D{};
  o.status = qr_decode_region(&image, &region, &cfg, &o.result, &flags, work_memory(), &trace);
  if (o.status == 0 && o.result.length > 0)
    o.text.assign((const char*)o.result.data, (size_t)o.result.length);
  return o;
}

// Largest distance of a reported corner from the nearest truth corner, in pixels.
double corner_error(const CodeRecgResult2D& r, const Code2dRegion& region,
                    const zrk_test::CodeQuad& q) {
  double worst = 0;
  for (const Code2dPoint& p : r.corner) {
    const double x = p.x + region.left, y = p.y + region.top;
    double best = 1e9;
    for (int k = 0; k < 4; ++k)
      best = std::min(best, hypot(x - (q.x[k] + kPad), y - (q.y[k] + kPad)));
    worst = std::max(worst, best);
  }
  return worst;
}

// The four corners go around the symbol: consecutive edges turn one way.
bool goes_around(const CodeRecgResult2D& r) {
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const Code2dPoint& a = r.corner[k];
    const Code2dPoint& b = r.corner[(k + 1) % 4];
    const Code2dPoint& c = r.corner[(k + 2) % 4];
    const int64_t cross =
        (int64_t)(b.x - a.x) * (c.y - b.y) - (int64_t)(b.y - a.y) * (c.x - b.x);
    const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (s == 0 || (sign != 0 && s != sign)) return false;
    sign = s;
  }
  return true;
}

struct FolderCase {
  const char* folder;
  Strategy strategy;
  uint32_t mirror;
  uint32_t discrete;
  uint32_t polarity;
  bool pinned;  // held to the folder's threshold
  uint32_t outline = 0;
  double corner_modules = 1.5;  // corner tolerance in modules (plus a pixel)
};

// Cases held below their folder's pin: the reads the strategy reaches on the
// folder today, and why it cannot reach the pin.
struct Floor {
  const char* folder;
  Strategy strategy;
  uint32_t mirror, discrete, polarity;
  int least, most;
};

const Floor kFloors[] = {
    // Mirror search off: a mirrored symbol must not read.
    {"mirrored/qr", kFallback, 0, 0, 0, 0, 0},
    // Light-on-dark with the fallback: 8 of 10 (the main strategy reads all 10;
    // neither peer tries light-on-dark print).
    {"inverted/qr", kFallback, 0, 0, 1, 8, 10},
    // On 3-pixel dots the chosen erosion leaves a finder's light ring too faint
    // for the grey edge scan, and a finder centre lands more than a module off
    // (the sharpened second detection shifts all three).
    {"dot_peen/qr", kMain, 0, 2, 0, 3, 10},
    {"dot_peen/qr", kMain, 0, 1, 0, 4, 10},
    {"dot_peen/qr", kMain, 0, 2, 1, 4, 10},
};

const Floor* floor_of(const FolderCase& fc) {
  for (const Floor& f : kFloors)
    if (std::string(f.folder) == fc.folder && f.strategy == fc.strategy &&
        f.mirror == fc.mirror && f.discrete == fc.discrete && f.polarity == fc.polarity)
      return &f;
  return nullptr;
}

class QrSampleFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(QrSampleFolders, ReadFromJitteredTruthQuads) {
  const FolderCase& fc = GetParam();
  const auto truths = zrk_test::codegen_load_truths(fc.folder);
  ASSERT_FALSE(truths.empty()) << fc.folder << " in " << kSet;
  const int need = zrk_test::codegen_min_reads(fc.folder);
  ASSERT_GE(need, 0) << fc.folder;
  QrBranchConfig cfg = config_of(fc.strategy, fc.mirror, fc.discrete, fc.polarity);
  cfg.outline_search = fc.outline;
  std::mt19937 rng(4321);
  int reads = 0, misreads = 0, symbols = 0;
  for (const auto& t : truths) {
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(kSet + "/" + t.file, &png)) << t.file;
    const Padded img = pad(png);
    ++symbols;
    const Code2dRegion region = region_of(t.symbol, img, t.angle, &rng, t.module_px);
    const Outcome first = read_region(img, region, cfg);
    ASSERT_EQ(first.status, 0) << t.file;
    const Outcome again = read_region(img, region, cfg);
    EXPECT_EQ(again.text, first.text) << t.file << ": two runs differ";
    if (first.text == t.text) {
      ++reads;
      EXPECT_TRUE(goes_around(first.result)) << t.file;
      EXPECT_LE(corner_error(first.result, region, t.symbol.quad),
                fc.corner_modules * t.module_px + 1.0)
          << t.file;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(again.result.corner[k].x, first.result.corner[k].x) << t.file;
        EXPECT_EQ(again.result.corner[k].y, first.result.corner[k].y) << t.file;
      }
    } else if (!first.text.empty()) {
      ++misreads;
      ADD_FAILURE() << t.file << " misread as " << first.text;
    } else {
#if defined(QR_PEER_READS)
      for (auto peer : {zrk_test::PeerReader::kZxing, zrk_test::PeerReader::kZbar}) {
        for (const std::string& s : zrk_test::codegen_peer_read(peer, png)) {
          if (s == t.text) {
            printf("  %s (%s): read by %s, not by us\n", t.file.c_str(),
                   kStrategyName[fc.strategy],
                   peer == zrk_test::PeerReader::kZxing ? "zxing-cpp" : "ZBar");
          }
        }
      }
#endif
    }
  }
  printf("%s %s mirror %u discrete %u polarity %u: %d of %d read, %d misread (pinned %d)\n",
         fc.folder, kStrategyName[fc.strategy], fc.mirror, fc.discrete, fc.polarity, reads,
         symbols, misreads, need);
  EXPECT_EQ(misreads, 0);
  if (fc.pinned) {
    EXPECT_GE(reads, need) << fc.folder;
  } else {
    const Floor* f = floor_of(fc);
    ASSERT_NE(f, nullptr) << "a case below the folder's pin needs its measured floor";
    EXPECT_GE(reads, f->least) << fc.folder;
    EXPECT_LE(reads, f->most) << fc.folder;
  }
}

const FolderCase kFolders[] = {
    {"nominal/qr", kFallback, 0, 0, 0, true},
    {"rotation/qr", kFallback, 0, 0, 0, true},
    {"perspective/qr", kFallback, 0, 0, 0, true},
    {"blur/qr", kFallback, 0, 0, 0, true},
    {"noise/qr", kFallback, 0, 0, 0, true},
    {"low_contrast/qr", kFallback, 0, 0, 0, true},
    {"lighting/qr", kFallback, 0, 0, 0, true},
    {"small_modules/qr", kFallback, 0, 0, 0, true},
    {"small_modules/qr", kFallback, 0, 0, 0, true, 1},
    {"perspective/qr", kFallback, 0, 0, 0, true, 1},
    {"damage/qr", kFallback, 0, 0, 0, true},
    {"inverted/qr", kFallback, 0, 0, 1, false},
    {"mirrored/qr", kFallback, 0, 0, 0, false},
    {"mirrored/qr", kFallback, 1, 0, 0, true},
    {"mirrored/qr", kFallback, 2, 0, 0, true},
    {"nominal/qr", kFallback, 2, 0, 0, true},
    {"dot_peen/qr", kFallback, 0, 1, 0, true},
    {"dot_peen/qr", kFallback, 0, 2, 0, true},
    {"several/qr", kFallback, 0, 0, 0, true},
    {"nominal/qr", kMain, 0, 0, 0, true},
    {"rotation/qr", kMain, 0, 0, 0, true},
    // Read through the rectified retries, whose corners are the traced outline.
    {"perspective/qr", kMain, 0, 0, 0, true, 0, 2.5},
    {"small_modules/qr", kMain, 0, 0, 0, true},
    {"blur/qr", kMain, 0, 0, 0, true},
    {"inverted/qr", kMain, 0, 0, 1, true},
    {"mirrored/qr", kMain, 2, 0, 0, true},
    // Below the pin, held to their floors (kFloors).
    {"dot_peen/qr", kMain, 0, 2, 0, false},
    {"dot_peen/qr", kMain, 0, 1, 0, false},
    {"dot_peen/qr", kMain, 0, 2, 1, false},
    {"inverted/qr", kMain, 0, 2, 1, true},
    {"nominal/qr", kAlt, 0, 0, 0, true},
    {"rotation/qr", kAlt, 0, 0, 0, true},
    // The second builder projects the fourth corner from the bottom-right alignment
    // pattern without the scan refinement; on a tilted symbol it lies further off.
    {"perspective/qr", kAlt, 0, 0, 0, true, 0, 2.0},
    {"noise/qr", kAlt, 0, 0, 0, true},
    {"mirrored/qr", kAlt, 1, 0, 0, true},
    {"dot_peen/qr", kAlt, 0, 1, 0, true},
};

std::string case_name(const ::testing::TestParamInfo<FolderCase>& info) {
  std::string s = std::string(info.param.folder) + "_" + kStrategyName[info.param.strategy] +
                  "_m" + std::to_string(info.param.mirror) + "_d" +
                  std::to_string(info.param.discrete) + "_p" + std::to_string(info.param.polarity) +
                  (info.param.outline != 0 ? "_outline" : "");
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Folders, QrSampleFolders, ::testing::ValuesIn(kFolders), case_name);

}  // namespace
