// Scan-line stage on Code 128 and Code 39 symbols rendered from zint
// matrices: symbol values are read back from the matrix runs through the
// stage's own width tables (so the tables are checked against zint), and
// every returned edge must lie where the rendering put it. Helpers, the work
// layout, the smoothing of long codes, and hostile inputs in exact-size
// guarded blocks follow.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "grading/proc3/symverify_proc3_stage.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::CodeMatrix;
using zrk_test::GuardBuffer;
using zrk_test::LinearKind;

// Shorthand for the size formulas of WorkSizeAndLayout, where a sum of rounded blocks is often
// rounded again as a whole.
uint64_t R(uint64_t v) { return zrk_round128_u(v); }

// Reads row 0 alone and trims the light columns at both ends, so the result starts and ends with a
// bar and its length is odd. Light, light, dark, dark, light, dark, light gives {2, 1, 1}; a row
// with no dark module gives an empty list, which Values refuses.
std::vector<int> Runs(const CodeMatrix& m) {
  std::vector<int> runs;
  int c = 0;
  while (c < m.cols && !m.at(0, c)) ++c;  // zint rows start with a bar
  int end = m.cols;
  while (end > c && !m.at(0, end - 1)) --end;
  while (c < end) {
    int k = c;
    while (k < end && m.at(0, k) == m.at(0, c)) ++k;
    runs.push_back(k - c);
    c = k;
  }
  return runs;
}

// Symbol values from the bar runs, each looked up in the stage's tables.
bool Values(LinearKind kind, const std::vector<int>& runs, std::vector<int32_t>* values) {
  // Callers reuse one vector for several symbols, so earlier values must go first. On failure it
  // holds the characters matched up to that point.
  values->clear();
  if (kind == LinearKind::kCode128) {
    // A Code 128 character has six runs and the stop has seven, so n characters make 6n + 1 runs.
    // Thirteen runs are the least accepted, two characters; 49 runs give n = 8.
    if (runs.size() < 13 || (runs.size() - 1) % 6 != 0) return false;
    const size_t n = (runs.size() - 1) / 6;
    for (size_t c = 0; c < n; ++c) {
      const int len = c == n - 1 ? 7 : 6;
      int found = -1;
      for (int v = 0; v <= 106 && found < 0; ++v) {
        const uint8_t* w = symverify_code128_widths(v);
        // The seventh width is compared for the stop alone, so the last character can match
        // nothing but 106.
        if (len == 7 && v != 106) continue;
        bool same = true;
        for (int k = 0; k < len; ++k) same = same && w[k] == runs[6 * c + k];
        if (same) found = v;
      }
      if (found < 0) return false;
      values->push_back(found);
    }
    return true;
  }
  // Code 39 has nine elements a character and one gap between neighbours but none after the last,
  // which makes 10n - 1 runs: 19 runs are two characters. An empty list fails here too, so n is at
  // least 1 below.
  if ((runs.size() + 1) % 10 != 0) return false;
  int narrow = 1 << 30;
  // The smallest run serves as the narrow width, and anything above it counts as wide. The
  // wide-to-narrow ratio therefore need not be known.
  for (int r : runs) narrow = r < narrow ? r : narrow;
  const size_t n = (runs.size() + 1) / 10;
  for (size_t c = 0; c < n; ++c) {
    uint32_t mask = 0;
    // Bit k stands for element k in reading order, bars and spaces alike. The tenth run of each
    // group, the gap, is left out.
    for (int k = 0; k < 9; ++k) mask |= runs[10 * c + k] > narrow ? 1u << k : 0u;
    int found = -1;
    // The first match is the right one because the masks differ from each other, which
    // TablesHoldTheirSymbologies checks.
    for (int v = 0; v <= 43 && found < 0; ++v)
      if (symverify_code39_wide_mask(v) == mask) found = v;
    if (found < 0) return false;
    values->push_back(found);
  }
  return true;
}

// region.values points into the values vector of the same object. Returning or moving a Rendered
// keeps that heap block and so the pointer; a copy would still point into the vector it was copied
// from.
struct Rendered {
  zrk_test::DegradeImage img;
  std::vector<int> runs;
  std::vector<int32_t> values;
  double module_px = 0;
  Proc3CodeRegion region{};
};

// Builds the matrix, reads the expected characters back from its runs, renders it, and derives the
// region from the corner points the renderer reports. The region thus describes the bars
// themselves, without the light margins, and its angle is in radians although angle_deg is in
// degrees.
Rendered Render(LinearKind kind, const std::string& text, double module_px, double angle_deg,
                double noise = 0) {
  Rendered r;
  zrk_test::DegradeScene scene;
  EXPECT_TRUE(zrk_test::codegen_linear_matrix(kind, text, &scene.matrix));
  r.runs = Runs(scene.matrix);
  EXPECT_TRUE(Values(kind, r.runs, &r.values)) << text;
  scene.module_w = module_px;
  scene.module_h = 48;
  scene.quiet = 14;
  scene.samples = 4;
  scene.angle = angle_deg;
  scene.noise = noise;
  scene.dark = 30;
  scene.light = 220;
  r.img = zrk_test::degrade_render(scene);
  r.module_px = module_px;
  const zrk_test::CodeQuad& q = r.img.quad;
  // Symbol box without the matrix's own margins.
  int first = 0;
  while (!scene.matrix.at(0, first)) ++first;
  // Corner 0 to corner 1 spans all matrix columns, margins included, so dividing by cols gives the
  // image step of one module. Corner 0 to corner 3 runs along the bars.
  const double ux = (q.x[1] - q.x[0]) / scene.matrix.cols, uy = (q.y[1] - q.y[0]) / scene.matrix.cols;
  int total = 0;
  for (int w : r.runs) total += w;
  // The start moves past the light columns at the left, and half of the bar-direction side then
  // brings the point to mid-height. Adding half the symbol's modules along the reading direction
  // gives the centre.
  const double sx = q.x[0] + ux * first, sy = q.y[0] + uy * first;
  const double mx = (q.x[3] - q.x[0]) * 0.5, my = (q.y[3] - q.y[0]) * 0.5;
  r.region.values = r.values.data();
  r.region.count = (int32_t)r.values.size();
  r.region.centre_x = (float)(sx + ux * total * 0.5 + mx);
  r.region.centre_y = (float)(sy + uy * total * 0.5 + my);
  // For example, ten characters of 11 modules and a stop of 13 are 123 modules, which at 3 pixels
  // each is a length of 369.
  r.region.length = (float)(std::hypot(ux, uy) * total);
  r.region.height = (float)std::hypot(q.x[3] - q.x[0], q.y[3] - q.y[0]);
  r.region.angle = (float)std::atan2(uy, ux);
  // Nine elements with three wide and six narrow fit Code 39. Code 128 has no such split and
  // passes 0 here, while the two counts below are filled in for either kind.
  r.region.elements_per_char = kind == LinearKind::kCode39 ? 9 : 0;
  r.region.wide_elements = 3;
  r.region.narrow_elements = 6;
  return r;
}

// Each line's points member is a raw pointer into the matching inner vector of points, so the two
// must stay together. Moving the struct keeps the pointers good; copying it would not. The count
// starts at -1 so that a stage that never writes it is noticed.
struct ScanRun {
  std::vector<Proc3ScanLine> lines;
  std::vector<std::vector<ZRK_POINT_F>> points;
  int32_t count = -1;
};

// Runs the stage as a caller would: ask for the work size, provide the block, and give every
// possible result line its own point array before the call.
ScanRun Scan(const Rendered& r, int32_t kind) {
  const ZRK_SIZE size{r.img.image.width, r.img.image.height};
  uint64_t bytes = 0;
  symverify_proc3_scan_mem_size(size, &bytes);
  GuardBuffer work(bytes, 128);
  ScanRun out;
  out.lines.resize(PROC3_MAX_RESULTS);
  out.points.resize(PROC3_MAX_RESULTS);
  for (int k = 0; k < PROC3_MAX_RESULTS; ++k) {
    // A line gets room for as many points as the image is wide. The (-1, -1) fill lies outside the
    // image, so a point that was never written fails the comparison.
    out.points[k].assign((size_t)size.width, ZRK_POINT_F{-1, -1});
    out.lines[k].points = out.points[k].data();
  }
  const Proc3Kind k{0, kind};
  symverify_proc3_scan_lines(r.img.image.pixels.data(), size.width, size, &r.region,
                             out.lines.data(), &out.count, &k, work.data());
  return out;
}

// Largest distance, along the reading direction, of a returned symbol edge
// from where the rendering put it; valid and complete line counts.
struct Check {
  double worst = 0;
  // Largest gap, on a single line, between its highest and lowest edge error. A shift shared by
  // the whole line raises worst but not this.
  double spread = 0;
  int valid = 0;
  int complete = 0;
};

// Projects every returned point on the reading direction and compares it with the running sum of
// the printed widths. Invalid lines are skipped, so callers must check the valid count themselves.
Check Compare(const Rendered& r, const ScanRun& run) {
  Check c;
  const double ca = std::cos(r.region.angle), sa = std::sin(r.region.angle);
  // The projection is measured from the region's centre, so adding half the length moves the
  // origin to the start of the first bar.
  const double half = r.region.length * 0.5;
  std::vector<double> truth(1, 0.0);
  // Running sums turn n runs into n + 1 edges: runs {2, 1, 1} at 6 pixels a module give 0, 12, 18,
  // 24.
  for (int w : r.runs) truth.push_back(truth.back() + w * r.module_px);
  for (int32_t k = 0; k < run.count; ++k) {
    const Proc3ScanLine& l = run.lines[k];
    if (!l.valid) continue;
    ++c.valid;
    c.complete += l.complete;
    // Point 0 is the leading quiet-zone limit, the symbol edges follow from point 1, and the point
    // at index elements is the trailing limit. With 61 runs there are 62 edges, so elements is 63
    // and 64 points are in use.
    EXPECT_EQ(l.elements, (int32_t)truth.size() + 1);
    double lo = 1e9, hi = -1e9;
    EXPECT_NEAR(l.module_width, r.module_px, 0.05 * r.module_px);
    for (size_t j = 0; j < truth.size(); ++j) {
      const ZRK_POINT_F p = l.points[j + 1];
      const double t = (p.x - r.region.centre_x) * ca + (p.y - r.region.centre_y) * sa + half;
      // The renderer's pixel x spans [x, x + 1) and an edge sits at the index
      // of its difference (between samples k and k + 1): one pixel early.
      const double err = t - (truth[j] - 1.0);
      c.worst = std::max(c.worst, std::fabs(err));
      lo = std::min(lo, err);
      hi = std::max(hi, err);
    }
    // Along one line the edges keep their spacing to within 0.6 pixel.
    c.spread = std::max(c.spread, hi - lo);
    // Quiet-zone limits lie outside the symbol and inside the border.
    const ZRK_POINT_F q0 = l.points[0], q1 = l.points[l.elements];
    const double t0 = (q0.x - r.region.centre_x) * ca + (q0.y - r.region.centre_y) * sa + half;
    const double t1 = (q1.x - r.region.centre_x) * ca + (q1.y - r.region.centre_y) * sa + half;
    // The limits must clear the symbol by more than five modules, 30 pixels at 6 pixels a module.
    // The rendering leaves a quiet zone of 14.
    EXPECT_LT(t0, -5 * r.module_px);
    EXPECT_GT(t1, truth.back() + 5 * r.module_px);
    for (const ZRK_POINT_F& p : {q0, q1}) {
      EXPECT_GE(p.x, 1.0f);
      EXPECT_LE(p.x, r.img.image.width - 2.0f);
      EXPECT_GE(p.y, 1.0f);
      EXPECT_LE(p.y, r.img.image.height - 2.0f);
    }
  }
  return c;
}

// kind selects what is printed and code is the stage's number for the same symbology, so the two
// must agree in every row. The angle is in degrees.
struct SymbolCase {
  LinearKind kind;
  int32_t code;
  const char* text;
  double module_px;
  double angle;
};

// Covers module widths from 3 to 10 pixels and angles in several quadrants, among them 90 and 180
// degrees, where the reading direction runs down or backwards through the image.
TEST(Proc3StageTest, EdgesWhereTheRenderingPutsThem) {
  const SymbolCase cases[] = {
      {LinearKind::kCode128, PROC3_KIND_CODE128, "Grade-42", 3, 0},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "Grade-42", 6, 0},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "1234567890", 7, 5},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "abcXYZ", 8, -12},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "Grade-42", 10, 33},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "Q9", 6, 90},
      {LinearKind::kCode128, PROC3_KIND_CODE128, "Q9", 6, 180},
      {LinearKind::kCode39, PROC3_KIND_CODE39, "CODE39", 3, 0},
      {LinearKind::kCode39, PROC3_KIND_CODE39, "CODE39", 6, 0},
      {LinearKind::kCode39, PROC3_KIND_CODE39, "A-1 $/+%", 7, 8},
      {LinearKind::kCode39, PROC3_KIND_CODE39, "Z.9", 9, -20},
      {LinearKind::kCode39, PROC3_KIND_CODE39, "HELLO", 10, 135},
  };
  for (const SymbolCase& sc : cases) {
    SCOPED_TRACE(::testing::Message() << sc.text << " " << sc.module_px << " px " << sc.angle
                                      << " deg");
    const Rendered r = Render(sc.kind, sc.text, sc.module_px, sc.angle);
    const ScanRun run = Scan(r, sc.code);
    ASSERT_GE(run.count, 7);
    ASSERT_LE(run.count, 10);
    const Check c = Compare(r, run);
    // Needed beside the distance limits: with no valid line at all, worst and spread would stay 0
    // and pass.
    EXPECT_EQ(c.valid, run.count);
    EXPECT_EQ(c.complete, run.count);
    EXPECT_LE(c.worst, 0.8);
    EXPECT_LE(c.spread, 0.6);
  }
}

// The limits are looser than in the clean test: 1.0 and 0.75 pixel instead of 0.8 and 0.6, and one
// line may be incomplete.
TEST(Proc3StageTest, FindsTheReadingAngleFromAnOffRegion) {
  // The region's angle is 3 degrees off and the symbol noisy: the search
  // must still put every edge in place.
  for (const SymbolCase& sc :
       {SymbolCase{LinearKind::kCode128, PROC3_KIND_CODE128, "OFF-ANGLE", 6, 10},
        SymbolCase{LinearKind::kCode39, PROC3_KIND_CODE39, "TILT", 6, -25}}) {
    SCOPED_TRACE(sc.text);
    Rendered r = Render(sc.kind, sc.text, sc.module_px, sc.angle, 6.0);
    const float true_angle = r.region.angle;
    // The factor is radians per degree, so the region is turned by about 0.052 radians.
    r.region.angle = true_angle + 3.0f * 0.017453292f;
    ScanRun run = Scan(r, sc.code);
    // Compare projects along region.angle. Left 3 degrees off, a point 20 pixels from the centre
    // along the bars would appear shifted by about one pixel, as much as the limit allows.
    r.region.angle = true_angle;  // compare along the true direction
    ASSERT_GE(run.count, 7);
    const Check c = Compare(r, run);
    EXPECT_EQ(c.valid, run.count);
    EXPECT_GE(c.complete, run.count - 1);
    EXPECT_LE(c.worst, 1.0);
    EXPECT_LE(c.spread, 0.75);
  }
}

TEST(Proc3StageTest, WrongSymbolGivesOnlyInvalidLines) {
  // The stage is told of other characters than those printed: no chain of
  // two characters, so every returned line is invalid (count still 7).
  Rendered r = Render(LinearKind::kCode128, "MATCH", 6, 0);
  // The list is well formed, with values within 0 to 106 and the stop at the end, so the stage
  // accepts it and has to fail at matching. A malformed list would give count 0 instead, as the
  // hostile cases show.
  std::vector<int32_t> other = {104, 10, 11, 12, 13, 14, 50, 106};
  // The region borrows this local vector, which has to outlive the scan.
  r.region.values = other.data();
  r.region.count = (int32_t)other.size();
  const ScanRun run = Scan(r, PROC3_KIND_CODE128);
  ASSERT_EQ(run.count, 7);
  for (int32_t k = 0; k < run.count; ++k) {
    EXPECT_EQ(run.lines[k].valid, 0);
    EXPECT_EQ(run.lines[k].elements, 0);
    EXPECT_EQ(run.lines[k].complete, 0);
  }
}

TEST(Proc3StageTest, TablesHoldTheirSymbologies) {
  // Code 128: 11 modules a value (13 for the stop), an even bar sum, and
  // distinct pair-sum keys, since the stage tells characters by them.
  std::vector<int> seen(PROC3_CODE128_KEYS, 0);
  for (int v = 0; v <= 106; ++v) {
    const uint8_t* w = symverify_code128_widths(v);
    ASSERT_NE(w, nullptr);
    int sum = 0;
    for (int k = 0; k < (v == 106 ? 7 : 6); ++k) sum += w[k];
    EXPECT_EQ(sum, v == 106 ? 13 : 11) << v;
    // Elements 0, 2 and 4 are the bars. Their even sum is a property of Code 128 that a single
    // mistyped width would break.
    EXPECT_EQ((w[0] + w[2] + w[4]) % 2, 0) << v;
    int key = 0, mul = 1;
    // Five sums of neighbouring widths become digits in base 6. A sum is at least 2 and at most 7,
    // since 4 + 4 would leave too little for the other four elements of an 11-module character, so
    // sum - 2 fits 0 to 5. Widths 2 1 2 2 2 2 give digits 1, 1, 2, 2, 2 and the key 1 + 6 + 72 +
    // 432 + 2592 = 3103.
    for (int k = 0; k < 5; ++k, mul *= 6) key += (w[k] + w[k + 1] - 2) * mul;
    // The first value with a key sees 0 here; a second one with the same key sees 1 and fails.
    EXPECT_EQ(seen[key]++, 0) << v;
  }
  EXPECT_EQ(symverify_code128_widths(-1), nullptr);
  EXPECT_EQ(symverify_code128_widths(107), nullptr);
  std::vector<uint32_t> masks;
  for (int v = 0; v <= 43; ++v) {
    const uint32_t m = symverify_code39_wide_mask(v);
    EXPECT_EQ(__builtin_popcount(m), 3) << v;
    for (uint32_t o : masks) EXPECT_NE(o, m) << v;
    masks.push_back(m);
  }
  // Zero can mean "no such value" because every real mask has three bits set.
  EXPECT_EQ(symverify_code39_wide_mask(44), 0u);
  EXPECT_EQ(symverify_code39_wide_mask(-1), 0u);
  // Every character zint prints is found in the tables.
  std::vector<int> runs;
  std::vector<int32_t> values;
  CodeMatrix m;
  ASSERT_TRUE(zrk_test::codegen_linear_matrix(LinearKind::kCode39,
                                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", &m));
  ASSERT_TRUE(Values(LinearKind::kCode39, Runs(m), &values));
  // The 43 characters of the text plus the start and stop that frame them, both value 43. The text
  // is in value order, so after the start character position and value agree.
  ASSERT_EQ(values.size(), 45u);
  for (int v = 0; v < 43; ++v) EXPECT_EQ(values[v + 1], v);
  EXPECT_EQ(values.front(), 43);
  EXPECT_EQ(values.back(), 43);
  // The first five strings together hold every printable ASCII character. The last is a run of
  // digits, which Code 128 can pack two to a value.
  for (const char* text : {" !\"#$%&'()*+,-./", "0123456789:;<=>?@", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                           "[\\]^_`abcdefghijklmno", "pqrstuvwxyz{|}~", "12345678901234567890"}) {
    ASSERT_TRUE(zrk_test::codegen_linear_matrix(LinearKind::kCode128, text, &m)) << text;
    EXPECT_TRUE(Values(LinearKind::kCode128, Runs(m), &values)) << text;
  }
}

TEST(Proc3StageTest, Helpers) {
  const int32_t v[] = {3, 9, 1, 9, 2};
  int32_t mx = -1, at = -1;
  symverify_argmax_int(v, 5, &mx, &at);
  EXPECT_EQ(mx, 9);
  EXPECT_EQ(at, 1);  // first of equal maxima
  // The index is relative to the pointer passed in, so the lone 9 is at 0 and not at 1.
  symverify_argmax_int(v + 1, 1, &mx, &at);
  EXPECT_EQ(mx, 9);
  EXPECT_EQ(at, 0);
  // With no elements both outputs are still written, replacing the 9 left from the call before.
  symverify_argmax_int(nullptr, 0, &mx, &at);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(at, 0);

  ZRK_POINT_F p;
  // A quarter turn moves the point towards larger y, which fixes the sign convention of the angle.
  symverify_point_along({10, 20}, 1.5707964f, 5, &p);
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 25, 1e-5);

  struct ClipCase {
    ZRK_POINT_F p, q;
    int32_t found;
    ZRK_POINT_F at;
  };
  // Rectangle [1, 9] x [1, 19].
  const ClipCase clips[] = {
      {{5, 5}, {5, -5}, 1, {5, 1}},     // top
      {{5, 5}, {15, 5}, 1, {9, 5}},     // right
      {{5, 5}, {5, 25}, 1, {5, 19}},    // bottom
      {{5, 5}, {-5, 5}, 1, {1, 5}},     // left
      {{5, 5}, {15, -5}, 0, {0, 0}},    // through the corner: a side's end on the
                                        // segment is no proper crossing
      {{5, 5}, {6, 6}, 0, {0, 0}},      // wholly inside
      {{-5, -5}, {-1, 30}, 0, {0, 0}},  // wholly outside
      {{5, 5}, {5, 1}, 0, {0, 0}},      // ends on the border: not a proper crossing
      {{5, 5}, {12, 0}, 1, {9, 2.142857f}},  // right side first in the order tried
  };
  for (const ClipCase& c : clips) {
    ZRK_POINT_F out{-7, -7};
    int32_t found = -1;
    // The limits go in as x low, x high, y low, y high. In the last case x reaches 9 after 4/7 of
    // the segment, where y is 5 - 20/7 = 2.142857; y = 1 would come at x = 10.6, beyond the
    // rectangle.
    symverify_clip_segment_to_rect(c.p, c.q, 1, 9, 1, 19, &out, &found);
    EXPECT_EQ(found, c.found) << c.q.x << "," << c.q.y;
    if (c.found) {
      EXPECT_NEAR(out.x, c.at.x, 1e-4);
      EXPECT_NEAR(out.y, c.at.y, 1e-4);
    }
  }
}

TEST(Proc3StageTest, LineWindow) {
  struct Case {
    const char* name;
    std::vector<int32_t> scores;
    int32_t start, length;
  };
  // Expands pairs of count and score, so {12, 61}, {3, 0} becomes twelve scores of 61 and three
  // zeros.
  auto fill = [](std::vector<std::pair<int, int32_t>> runs) {
    std::vector<int32_t> s;
    for (auto& r : runs) s.insert(s.end(), (size_t)r.first, r.second);
    return s;
  };
  // Windows are 9 to 12 long, and the longer ones need both end scores above 60. In the third case
  // the best window of 12 starts at 0 with sum 731, but its first score is 60, so 11 is tried and
  // starts at 1 with sum 671. In the last case start 0 (sum 462, ends 61 and 100) gets length 12
  // accepted, and start 3 with sum 641 is then returned despite its first score of 30.
  const Case cases[] = {
      {"61 at both ends takes 12", fill({{12, 61}, {3, 0}}), 0, 12},
      {"equal sums: the earliest", fill({{15, 61}}), 0, 12},
      {"60 at an end refuses 12", fill({{1, 60}, {11, 61}, {3, 0}}), 1, 11},
      {"later stronger window", fill({{2, 0}, {12, 80}, {1, 0}}), 2, 12},
      {"nothing strong: 9 and its best", fill({{5, 10}, {9, 50}, {1, 10}}), 5, 9},
      {"all zero", fill({{15, 0}}), 0, 9},
      // Strong ends count only on a window that is the best when examined.
      {"strong ends must be the best", fill({{4, 100}, {1, 0}, {1, 61}, {8, 30}, {1, 61}}), 0, 9},
      // Once a length is accepted its best window is returned, even when a
      // later, larger sum has weak ends.
      {"accepted length keeps its best", fill({{1, 61}, {8, 30}, {1, 61}, {1, 0}, {4, 100}}), 3, 12},
  };
  for (const Case& c : cases) {
    // The window routine receives a bare pointer and no length, so a list of another size has to
    // stop the test before the call.
    ASSERT_EQ(c.scores.size(), 15u) << c.name;
    int32_t start = -1, length = -1;
    symverify_proc3_line_window(c.scores.data(), &start, &length);
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
}

TEST(Proc3StageTest, WorkSizeAndLayout) {
  for (const ZRK_SIZE s : {ZRK_SIZE{64, 64}, ZRK_SIZE{640, 480}, ZRK_SIZE{3000, 70},
                           ZRK_SIZE{70, 3000}, ZRK_SIZE{1, 1}}) {
    const uint64_t w = s.width, h = s.height;
    // Restates the size formula independently of the stage. a, b and c are needs that share one
    // scratch block, so the largest counts and not their sum. For 64 x 64, with blocks rounded up
    // to multiples of 128, a is 16768, b 20992 and c 20096, which makes the total 8192 + 7059072 +
    // 20992 = 7088256.
    uint64_t table = R(32 * std::max(w, h) + 16), align = 2 * R(4 * w) + R(12 * w) + 384;
    const uint64_t a = 384 + R(4 * w * h);
    const uint64_t b = R(R(w * h) + 2 * R(4 * w) + 3 * R(28 * (w + h)) + table + R(4 * (w + h))) + 2944;
    const uint64_t c = 3 * R(4 * w) + 5 * R(28 * w) + R(8 * w) + R(align) + 8192;
    const uint64_t expect = 2 * R(w * h) + 7059072 + R(std::max(a, std::max(b, c)));
    uint64_t got = 0;
    symverify_proc3_scan_mem_size(s, &got);
    EXPECT_EQ(got, expect) << s.width << "x" << s.height;
    Proc3ScanLayout l;
    uint64_t carved = 0;
    // A null base is enough when just the sizes are wanted. The carved total must equal the
    // reported size, because callers allocate by one and the stage divides the block by the other.
    symverify_proc3_scan_layout(s, nullptr, &l, &carved);
    EXPECT_EQ(carved, got);
    // The line analysis and the angle search fit the shared scratch.
    uint64_t profile = 0, angle = 0;
    symverify_proc3_profile_mem_size(s.width, &profile);
    symverify_proc3_angle_mem_size(s, &angle);
    EXPECT_LE(profile, l.scratch_size);
    EXPECT_LE(angle + 2944, l.scratch_size);
  }
}

// Pins the length limit from both sides: at 1600 pixels the copy must stay untouched, at 1601 it
// must be written. Random pixels make almost any difference in box or filter visible, and the
// fixed seed keeps the run repeatable.
TEST(Proc3StageTest, LongCodesAreReadOnASmoothedCopy) {
  const ZRK_SIZE size{2200, 90};
  std::vector<uint8_t> img((size_t)size.width * size.height);
  std::mt19937 rng(7);
  for (uint8_t& p : img) p = (uint8_t)(rng() & 0xFF);
  uint64_t bytes = 0;
  symverify_proc3_scan_mem_size(size, &bytes);
  std::vector<uint8_t> work(bytes, 0xCD);
  Proc3ScanLayout l;
  // Laying out the same block the stage will get yields the address of its copy, so the test can
  // look inside after each call.
  symverify_proc3_scan_layout(size, work.data(), &l, nullptr);
  std::vector<int32_t> values = {104, 33, 34, 35, 106};
  std::vector<ZRK_POINT_F> pts(PROC3_MAX_RESULTS * (size_t)size.width);
  Proc3ScanLine lines[PROC3_MAX_RESULTS];
  for (int k = 0; k < PROC3_MAX_RESULTS; ++k) lines[k].points = pts.data() + k * size.width;
  Proc3CodeRegion g{values.data(), 5, 1100.0f, 45.0f, 1600.0f, 40.0f, 0.0f, 0, 0, 0};
  const Proc3Kind kind{0, PROC3_KIND_CODE128};
  int32_t count = -1;
  symverify_proc3_scan_lines(img.data(), size.width, size, &g, lines, &count, &kind, work.data());
  EXPECT_EQ(count, 7);
  // Checks every 997th byte, 199 of the 198000. A copied noise image would hardly match the 0xCD
  // fill at all of them.
  for (size_t i = 0; i < img.size(); i += 997) ASSERT_EQ(l.copy[i], 0xCD) << "1600 px: no copy";

  g.length = 1601.0f;
  symverify_proc3_scan_lines(img.data(), size.width, size, &g, lines, &count, &kind, work.data());
  EXPECT_EQ(count, 7);
  // Box min(1.2 x 1601, 2198) x 48 about (1100, 45): x 139.4 .. 2060.6, y 21 .. 69.
  const int x0 = 139, x1 = 2061, y0 = 21, y1 = 69;
  // The limits are inclusive, with the low ends rounded down and the high ends up, so the box is
  // 1923 x 49.
  const ZRK_SIZE bs{x1 - x0 + 1, y1 - y0 + 1};
  uint64_t gs = 0;
  zrkprepro_gauss_f32_mem_size(bs, 3, &gs);
  std::vector<uint8_t> scratch(gs), ref((size_t)bs.width * bs.height);
  // The source keeps the image's row pitch while the reference is packed to the box width, which
  // is why the comparison below indexes the two differently.
  ASSERT_EQ(zrkprepro_gauss_f32(img.data() + y0 * size.width + x0, size.width, ref.data(),
                                bs.width, bs, 3, 0.6666f, scratch.data()),
            ZRK_OK);
  int64_t diff_in = 0, diff_out = 0;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const uint8_t c = l.copy[(size_t)y * size.width + x];
      // Inside the box the copy must equal the filtered reference bit for bit; outside it must
      // equal the plain image, so the whole image has to be copied and not just the box.
      if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
        diff_in += c != ref[(size_t)(y - y0) * bs.width + (x - x0)];
      else
        diff_out += c != img[(size_t)y * size.width + x];
    }
  EXPECT_EQ(diff_in, 0);
  EXPECT_EQ(diff_out, 0);
}

TEST(Proc3StageTest, HostileInputsStayInTheirBlocks) {
  // The region in a row has a null values pointer, because the vector beside it is copied into the
  // table. The loop fills the pointer in from the row's final vector.
  struct Hostile {
    ZRK_SIZE size;
    int32_t kind;
    std::vector<int32_t> values;
    Proc3CodeRegion g;
    int32_t count;  // expected result count, -1: 7 .. 10
  };
  const float nan = std::nanf("");
  const std::vector<int32_t> c128 = {104, 33, 34, 35, 106};
  const std::vector<int32_t> c39 = {43, 1, 2, 43};
  // 500 Code 128 values ending in the stop are accepted below and 501 are refused, which marks the
  // limit on both sides.
  std::vector<int32_t> c128_long(501, 5), c39_long(77, 5), c128_max(500, 5);
  c128_long.back() = 106;
  c128_max.back() = 106;
  // An unknown kind, a NaN or infinite number, or a bad value list gives count 0. Finite geometry
  // is accepted however absurd, negative sizes included, and gives seven invalid lines. A length
  // of 3e38 is a finite float, but 1.2 times it exceeds the largest one, about 3.4e38.
  const Hostile cases[] = {
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 32, 32, 40, 20, 0, 0, 0, 0}, 7},
      {{64, 64}, 5, c128, {nullptr, 5, 32, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, nan, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 32, 32, 40, 20, INFINITY, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 32, 32, 40, 20, 1e30f, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 1e9f, -1e9f, 1e9f, 1e9f, 0.3f, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 1e30f, 1e30f, 3e38f, 3e38f, 0.3f, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, -1e30f, 5, 2000, 3e38f, -2.0f, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 5, 32, 32, -40, -20, 0, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE128, c128, {nullptr, 0, 32, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, {104, 33, 107, 106}, {nullptr, 4, 32, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, {104, 33, 34}, {nullptr, 3, 32, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, c128_long, {nullptr, 501, 32, 32, 40, 20, 0, 0, 0, 0}, 0},
      {{64, 64}, PROC3_KIND_CODE128, c128_max, {nullptr, 500, 32, 32, 40, 20, 0, 0, 0, 0}, 7},
      {{64, 64}, PROC3_KIND_CODE39, c39_long, {nullptr, 77, 32, 32, 40, 20, 0, 9, 3, 6}, 0},
      {{64, 64}, PROC3_KIND_CODE39, {43, 44, 43}, {nullptr, 3, 32, 32, 40, 20, 0, 9, 3, 6}, 0},
      {{64, 64}, PROC3_KIND_CODE39, c39, {nullptr, 4, 32, 32, 40, 20, 0, 9, 3, 6}, 7},
      {{1, 1}, PROC3_KIND_CODE39, c39, {nullptr, 4, 0, 0, 40, 20, 0, 9, 3, 6}, 7},
      {{3, 2}, PROC3_KIND_CODE128, c128, {nullptr, 5, 1, 1, 40, 20, 2.0f, 0, 0, 0}, 7},
      {{9, 200}, PROC3_KIND_CODE128, c128, {nullptr, 5, 4, 100, 300, 5, 1.5707964f, 0, 0, 0}, 7},
      {{200, 9}, PROC3_KIND_CODE39, c39, {nullptr, 4, 100, 4, 5000, 300, 0.0f, 9, 3, 6}, 7},
  };
  std::mt19937 rng(3);
  for (const Hostile& h : cases) {
    SCOPED_TRACE(::testing::Message() << h.size.width << "x" << h.size.height << " kind "
                                      << h.kind << " n " << h.g.count);
    GuardBuffer img((size_t)h.size.width * h.size.height);
    for (size_t i = 0; i < img.size(); ++i) img.data()[i] = (uint8_t)(rng() & 0xFF);
    uint64_t bytes = 0;
    symverify_proc3_scan_mem_size(h.size, &bytes);
    GuardBuffer work(bytes, 128);
    std::vector<GuardBuffer> pts;
    Proc3ScanLine lines[PROC3_MAX_RESULTS];
    for (int k = 0; k < PROC3_MAX_RESULTS; ++k) {
      // The lines keep raw pointers while pts grows, so a GuardBuffer has to keep its block when
      // it is moved.
      pts.emplace_back((size_t)h.size.width * sizeof(ZRK_POINT_F), 4);
      lines[k].points = pts.back().as<ZRK_POINT_F>();
    }
    Proc3CodeRegion g = h.g;
    g.values = h.values.data();
    const Proc3Kind kind{0, h.kind};
    int32_t count = -1;
    symverify_proc3_scan_lines(img.data(), h.size.width, h.size, &g, lines, &count, &kind,
                               work.data());
    EXPECT_EQ(count, h.count);
    // The images are pure noise, so no line may claim a symbol. With a count of 0 there is nothing
    // to look at.
    for (int32_t k = 0; k < count; ++k) EXPECT_EQ(lines[k].valid, 0);
  }
  // Null pieces leave the count at 0.
  int32_t count = -1;
  // The count pointer is the one real argument besides the sizes. Starting from -1 shows that the
  // stage writes the 0 itself before it gives up.
  symverify_proc3_scan_lines(nullptr, 1, ZRK_SIZE{1, 1}, nullptr, nullptr, &count, nullptr,
                             nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
