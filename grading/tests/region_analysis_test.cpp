// Region analysis and bounded best-N selection against brute force: every
// region measured on its own (OpenCV's contour length for the perimeter,
// double-precision moments and distances written here), the filters applied
// by hand, and the best `limit` keys picked by a full sort. Work and boundary
// buffers are exactly the queried sizes before a guard page.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_best_n.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region_analysis.h"
#include "grading/tests/region_rig.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;
using Info = ZRKSYMBOLVERIFY_REGION_INFO;
using Select = ZRKSYMBOLVERIFY_REGION_SELECT;
using region_rig::Labelling;

// Weights and mode stay zero from the value initialisation, so an unedited selection is
// unweighted. The {0, 1} ranges matter only where `features` sets the matching bit; with mask 0
// nothing is filtered.
Select make_select(int limit, uint32_t features, uint32_t order, uint32_t key) {
  Select s{};
  s.limit = limit;
  s.features = features;
  for (auto& r : s.ranges) r = ZRKSYMBOLVERIFY_RANGE{0, 1};
  s.order = order;
  s.key = key;
  return s;
}

// `list.records` points into the `records` vector and the records' boundary pointers into
// `boundary`, so those pointers are good only while this object keeps both buffers.
struct Outcome {
  std::vector<Info> records;
  ZRKSYMBOLVERIFY_REGION_LIST list{};
  int32_t status = -1;
  GuardBuffer boundary{0};
};

// A `count` of 0 stands for every region of the labelling, so the refusal of a zero count has to
// be tested by a direct call. `s.limit` sizes the record table and must be positive.
Outcome analyse(const Labelling& l, const Select& s, bool with_boundary = false, uint32_t count = 0) {
  Outcome r;
  r.records.assign((size_t)s.limit, Info{});
  r.list.records = r.records.data();
  r.list.count = 0xDEAD;
  uint64_t wb = 0;
  symverify_region_analysis_mem_size(ZRK_SIZE{l.h->width, l.h->height}, &wb);
  GuardBuffer work(wb, 128);
  if (with_boundary)
    r.boundary = GuardBuffer(symverify_boundary_buf_bytes(ZRK_SIZE{l.h->width, l.h->height}), 4);
  r.status = symverify_analyse_regions(l.h, count ? count : (uint32_t)l.h->region_count, &r.list, &s,
                                       with_boundary ? r.boundary.data() : nullptr, work.data());
  // The count is trusted only on success: after a refusal it still holds 0xDEAD, and resizing to
  // that would invent records. Shrinking does not reallocate, so `list.records` stays valid.
  if (r.status == ZRK_OK) r.records.resize(r.list.count);
  return r;
}

// One horizontal run per region, two rows apart, of the given lengths and left columns.
PlaneU8 bars(const std::vector<int>& lengths, const std::vector<int>& lefts = {}) {
  // The plane is as wide as the furthest right end of a bar, and at least 1. Lengths {2, 6} with
  // lefts {9, 0} give max(11, 6) = 11 columns and 4 rows.
  int w = 1;
  for (size_t i = 0; i < lengths.size(); ++i) w = std::max(w, (lefts.empty() ? 0 : lefts[i]) + lengths[i]);
  PlaneU8 p(w, 2 * (int)lengths.size());
  p.fill(0);
  // Bar i lies on row 2 * i with an empty row below it, so bars do not touch even diagonally. Each
  // stays its own region, and the region index equals the position in `lengths`.
  for (size_t i = 0; i < lengths.size(); ++i)
    for (int x = 0; x < lengths[i]; ++x) p.at((lefts.empty() ? 0 : lefts[i]) + x, 2 * (int)i) = 1;
  return p;
}

std::vector<uint32_t> indices(const Outcome& r) {
  std::vector<uint32_t> v;
  for (const Info& i : r.records) v.push_back(i.index);
  return v;
}

// Null pointers must give ZRK_ERR_NULL and bad values ZRK_ERR_PARAM. The count is preset to 0xDEAD
// so that a refused call that still wrote to the list would show.
TEST(SymverifyRegionAnalysis, RefusesBadArguments) {
  PlaneU8 p = bars({3, 4, 5});
  Labelling l(p, 8);
  uint64_t wb = 0;
  symverify_region_analysis_mem_size(p.size(), &wb);
  GuardBuffer work(wb, 128);
  Info rec[4];
  ZRKSYMBOLVERIFY_REGION_LIST list{rec, 0xDEAD, nullptr};
  // A valid baseline whose limit matches the four entries of `rec`. Every case below changes one
  // aspect of a copy, so a refusal can be pinned on that aspect.
  const Select good = make_select(4, 0, 3, 1);
  EXPECT_EQ(symverify_analyse_regions(nullptr, 3, &list, &good, nullptr, work.data()), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_analyse_regions(l.h, 3, nullptr, &good, nullptr, work.data()), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_analyse_regions(l.h, 3, &list, nullptr, nullptr, work.data()), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_analyse_regions(l.h, 3, &list, &good, nullptr, nullptr), ZRK_ERR_NULL);
  // `count` sits beside the edit because it is an argument of the call and no field of the
  // selection. The plane has three bars, so 3 is valid and 4 is one too many.
  struct Case {
    const char* what;
    void (*edit)(Select&);
    uint32_t count;
  } cases[] = {
      {"mode 2", [](Select& s) { s.mode = 2; }, 3},
      {"limit 0", [](Select& s) { s.limit = 0; }, 3},
      {"limit 3001", [](Select& s) { s.limit = 3001; }, 3},
      {"mask 256", [](Select& s) { s.features = 256; }, 3},
      {"area min > max", [](Select& s) { s.features = 1, s.ranges[0] = {5, 4}; }, 3},
      {"perimeter min < 0", [](Select& s) { s.features = 2, s.ranges[1] = {-1, 4}; }, 3},
      {"circularity max > 1", [](Select& s) { s.features = 16, s.ranges[5] = {0, 1.5f}; }, 3},
      {"rectangularity max > 1", [](Select& s) { s.features = 32, s.ranges[6] = {0, 2}; }, 3},
      {"aspect max > 1", [](Select& s) { s.features = 128, s.ranges[4] = {0, 1.01f}; }, 3},
      {"aspect range NaN", [](Select& s) { s.features = 128, s.ranges[4] = {NAN, 1}; }, 3},
      {"weight above 1, bit clear", [](Select& s) { s.weights[6] = 1.5f; }, 3},
      {"weight negative", [](Select& s) { s.weights[0] = -0.1f; }, 3},
      {"weight NaN", [](Select& s) { s.weights[3] = NAN; }, 3},
      {"order 0", [](Select& s) { s.order = 0; }, 3},
      {"order 4", [](Select& s) { s.order = 4; }, 3},
      {"key 0", [](Select& s) { s.key = 0; }, 3},
      {"key 14", [](Select& s) { s.key = 14; }, 3},
      {"count 0", [](Select&) {}, 0},
      {"count above regions", [](Select&) {}, 4},
  };
  for (const Case& c : cases) {
    Select s = good;
    c.edit(s);
    EXPECT_EQ(symverify_analyse_regions(l.h, c.count, &list, &s, nullptr, work.data()), ZRK_ERR_PARAM) << c.what;
    EXPECT_EQ(list.count, 0xDEADu) << c.what;
  }
  // A range whose bit is clear is not checked; a long side above 1 is fine.
  Select s = good;
  // Minimum 9 above maximum 1 would be refused if bit 0 were set. Mask 8 switches on just the long
  // side, a length in pixels, so its maximum may be 50 where ratios are capped at 1.
  s.ranges[0] = {9, 1};
  s.features = 8;
  s.ranges[3] = {0, 50};
  EXPECT_EQ(symverify_analyse_regions(l.h, 2, &list, &s, nullptr, work.data()), ZRK_OK);
  EXPECT_EQ(list.count, 2u);  // only the first two regions are analysed
  EXPECT_EQ(list.labels, l.h);
}

// Output order exposes the slot each record was written to. In the first case the table starts
// with areas 3, 7, 1; region 3 (area 7) replaces the 1, region 4 (area 9) replaces the 3, and
// region 6 (area 7) is not strictly larger than the smallest left. The slots then read 4, 1, 3.
TEST(SymverifyRegionAnalysis, SelectionCases) {
  struct Case {
    const char* what;
    std::vector<int> lengths, lefts;
    Select select;
    std::vector<uint32_t> want;  // region indices in output order
  } cases[] = {
      // Mask 0, unsorted: the limit largest areas, later ones only when strictly larger.
      {"largest areas", {3, 7, 1, 7, 9, 2, 7, 5}, {}, make_select(3, 0, 3, 1), {4, 1, 3}},
      {"area range", {9, 10, 20, 21, 15}, {}, [] { Select s = make_select(10, 1, 3, 1); s.ranges[0] = {10, 20}; return s; }(), {1, 2, 4}},
      {"limit 1 smallest", {5, 3, 8}, {}, make_select(1, 0, 1, 1), {1}},
      {"two smallest, ascending", {9, 7, 3, 8, 1}, {}, make_select(2, 0, 1, 1), {4, 2}},
      {"tie keeps the earlier", {3, 3, 4}, {}, make_select(1, 0, 1, 1), {0}},
      // Lefts 5, 9, 2, 9 descending: 2 is not taken, the last 9 replaces 5; equal
      // keys keep table order (the replaced record sits first).
      {"largest left", {1, 1, 1, 1}, {5, 9, 2, 9}, make_select(2, 0, 2, 10), {3, 1}},
      // Unsorted order selects by area whatever the key and keeps table order:
      // the region of 4 pixels took the place of the first one.
      {"order 3 ignores key", {2, 6, 4, 1}, {9, 0, 3, 20}, make_select(2, 0, 3, 5), {2, 1}},
      // The replacing region of 6 pixels sits first and stays before the other 6.
      {"descending areas", {2, 6, 4, 1, 6}, {}, make_select(3, 0, 2, 1), {4, 1, 2}},
      // A perimeter filter with the circularity as key: the selection needs the
      // circularity of every candidate (bars of 6 and 5 pixels are the least round).
      {"circularity key, perimeter filter", {3, 2, 6, 4, 5}, {},
       [] { Select s = make_select(2, 2, 1, 3); s.ranges[1] = {0, 1000}; return s; }(), {2, 4}},
      {"perimeter key, circularity filter", {3, 2, 6, 4, 5}, {},
       [] { Select s = make_select(2, 16, 2, 2); s.ranges[5] = {0, 1}; return s; }(), {2, 4}},
  };
  // For the circularity case, area / (pi * r^2) gives 6 / (pi * 2.5^2) = 0.31 for the bar of 6 and
  // 5 / (pi * 2^2) = 0.40 for the bar of 5, hence the order 2, 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaneU8 p = bars(c.lengths, c.lefts);
    Labelling l(p, 8);
    const Outcome r = analyse(l, c.select);
    ASSERT_EQ(r.status, ZRK_OK);
    EXPECT_EQ(indices(r), c.want);
    // No case sets a weight, and without any weight the score is the neutral 1, filter or not.
    for (const Info& i : r.records) EXPECT_EQ(i.score, 1.0f);
  }
}

// A feature's term is 1 - |value * 2 / (min + max) - 1|: it peaks at 1 in the middle of the range
// and falls linearly to 0 at zero and at twice the middle.
TEST(SymverifyRegionAnalysis, Scores) {
  PlaneU8 p = bars({10, 20, 30});
  Labelling l(p, 8);
  Select s = make_select(5, 1, 3, 1);
  s.ranges[0] = {0, 40};
  for (const Info& i : analyse(l, s).records) EXPECT_EQ(i.score, 1.0f);  // weight 0
  // A single weight cancels out, because the sum is divided by the total weight. With range 0..40,
  // area 10 gives 1 - |10 * 2 / 40 - 1| = 0.5, area 20 gives 1 and area 30 gives 0.5 again.
  s.weights[0] = 0.5f;
  Outcome r = analyse(l, s);
  ASSERT_EQ(r.status, ZRK_OK);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_NEAR(r.records[0].score, 0.5f, 1e-6);
  EXPECT_NEAR(r.records[1].score, 1.0f, 1e-6);
  EXPECT_NEAR(r.records[2].score, 0.5f, 1e-6);
  // Two features weighted 0.25 and 0.75: the weighted mean of the two terms. A
  // 30 x 1 bar has long side 30, the term 1 - |30 * 2 / 40 - 1| = 0.5.
  s.features = 1 | 8;
  s.ranges[3] = {0, 40};
  s.weights[0] = 0.25f;
  s.weights[3] = 0.75f;
  r = analyse(l, s);
  ASSERT_EQ(r.status, ZRK_OK);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_NEAR(r.records[2].score, 0.25f * 0.5f + 0.75f * 0.5f, 1e-6);
  EXPECT_NEAR(r.records[1].score, 0.25f * 1.0f + 0.75f * 1.0f, 1e-6);
  EXPECT_NEAR(r.records[0].score, 0.25f * 0.5f + 0.75f * (1 - fabsf(10 * 0.05f - 1)), 1e-6);
  // Beyond twice the middle the term turns negative.
  s.features = 1;
  // The middle is now 5, so an area of 10 passes the filter at its upper end and the expected
  // score is 1 - |2 - 1| = 0.
  s.ranges[0] = {0, 10};
  s.weights[0] = 1;
  PlaneU8 q = bars({10});
  Labelling lq(q, 8);
  EXPECT_NEAR(analyse(lq, s).records[0].score, 1.0f - fabsf(10 * 2.0f / 10 - 1), 1e-5);
}

// One pixel has no extent, so its ratios and perimeter are fixed values of 1; the 4 x 2 block has
// values that can be worked out by hand. The pixel lies higher and is therefore region 0.
TEST(SymverifyRegionAnalysis, SmallShapes) {
  PlaneU8 p(12, 8);
  p.fill(0);
  p.at(1, 1) = 1;
  for (int y = 4; y < 6; ++y)
    for (int x = 5; x < 9; ++x) p.at(x, y) = 1;
  Labelling l(p, 8);
  const Outcome r = analyse(l, make_select(5, 0, 3, 1), true);
  ASSERT_EQ(r.records.size(), 2u);
  const Info& a = r.records[0];
  EXPECT_EQ(a.area, 1);
  EXPECT_EQ(a.perimeter, 1);
  EXPECT_EQ(a.circularity, 1);
  EXPECT_EQ(a.orientation, 0);
  EXPECT_EQ(a.rect.long_side, 1);
  EXPECT_EQ(a.rect.short_side, 1);
  EXPECT_EQ(a.aspect, 1);
  EXPECT_EQ(a.rectangularity, 1);
  // sqrt(0.5) is half a pixel in both axes: the centroid is reported with a half-pixel shift,
  // while the rectangle's centre is in plain pixel positions.
  EXPECT_NEAR(a.centre_distance, 0.70710678f, 1e-6);
  EXPECT_EQ(a.boundary_count, 2u);
  const Info& b = r.records[1];
  EXPECT_EQ(b.area, 8);
  EXPECT_EQ(b.left, 5);
  EXPECT_EQ(b.top, 4);
  EXPECT_EQ(b.width, 4);
  EXPECT_EQ(b.height, 2);
  // Columns 5..8 average 6.5 and rows 4..5 average 4.5; the half-pixel shift makes them 7 and 5.
  EXPECT_EQ(b.centroid_x, 7.0f);
  EXPECT_EQ(b.centroid_y, 5.0f);
  // Sides count whole pixels, so four columns measure 4 and not the 3 between the outer pixel
  // centres.
  EXPECT_NEAR(b.rect.long_side, 4, 1e-5);
  EXPECT_NEAR(b.rect.short_side, 2, 1e-5);
  EXPECT_NEAR(b.rect.angle, 0, 1e-6);
  EXPECT_NEAR(b.aspect, 0.5f, 1e-6);
  EXPECT_NEAR(b.rectangularity, 1, 1e-6);
  EXPECT_EQ(b.orientation, 0);
  // The farthest pixel centre is at squared distance 1.5^2 + 0.5^2 = 2.5, and 8 / (pi * 2.5) =
  // 1.02 is clamped to 1.
  EXPECT_EQ(b.circularity, 1);
  EXPECT_NEAR(b.perimeter, 8, 1e-5);  // 3 + 1 + 3 + 1 steps
  EXPECT_NEAR(b.centre_distance, 0.70710678f, 1e-5);
  // The boundary lists follow each other without gaps.
  EXPECT_EQ((uint8_t*)a.boundary, r.boundary.data());
  // The first list takes two entries even for a single pixel, so the block's list starts at entry
  // 2. All eight pixels of the block lie on its outline.
  EXPECT_EQ(b.boundary, a.boundary + a.boundary_count);
  EXPECT_EQ(b.boundary_count, 8u);
}

// ---- brute force --------------------------------------------------------------------

struct Truth {
  double area, perimeter, circularity, orientation;
  bool orientation_stable;
};

// Recomputes a region from its pixels alone, so that an error in the analysis is not repeated
// here. `index` must be below the region count.
Truth measure(const ZRKSYMBOLVERIFY_LABELS* h, uint32_t index) {
  std::vector<cv::Point> px;
  // A region is a linked list of runs: the head is given as a pointer into `runs`, turned into an
  // index here, and a negative `next` ends the walk. `first` and `last` are both inclusive.
  for (int32_t k = (int32_t)(h->regions[index] - h->runs); k >= 0; k = h->runs[k].next)
    for (int x = h->runs[k].first; x <= h->runs[k].last; ++x) px.push_back({x, h->runs[k].row});
  Truth t{};
  t.area = (double)px.size();
  double mx = 0, my = 0;
  for (auto& q : px) mx += q.x, my += q.y;
  mx /= t.area, my /= t.area;
  double r2 = 0, sxx = 0, syy = 0, sxy = 0;
  for (auto& q : px) {
    const double dx = q.x - mx, dy = q.y - my;
    r2 = std::max(r2, dx * dx + dy * dy);
    sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
  }
  // Must come before the circularity: with one pixel `r2` is 0 and the division would fail. The
  // values match those SmallShapes expects.
  if (px.size() <= 1) return Truth{1, 1, 1, 0, true};
  t.circularity = std::min(1.0, t.area / M_PI / r2);
  t.orientation = 0.5 * atan2(2 * sxy, sxx - syy);
  // A region spread evenly in all directions has no main axis, and rounding alone would pick its
  // angle. A 2 x 2 square has sxx = syy and sxy = 0 and is left out; a 4 x 2 block has 10 against
  // 2 and is compared.
  t.orientation_stable = fabs(sxx - syy) + fabs(sxy) > 1e-2 * (sxx + syy);
  const cv::Rect box = cv::boundingRect(px);
  cv::Mat mask = cv::Mat::zeros(box.height, box.width, CV_8U);
  for (auto& q : px) mask.at<uint8_t>(q.y - box.y, q.x - box.x) = 1;
  std::vector<std::vector<cv::Point>> c;
  // The outer contour alone is taken, so holes add nothing to the perimeter. CHAIN_APPROX_NONE
  // keeps each boundary pixel, and the closed length counts 1 for a straight step and sqrt(2) for
  // a diagonal one.
  cv::findContours(mask, c, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  t.perimeter = cv::arcLength(c[0], true);
  return t;
}

// The array follows the order of the bits in `features`, which is not the order of `ranges` and
// `weights`; `bit` must be 0..7.
float feature(const Info& r, int bit) {
  const float f[8] = {r.area, r.perimeter, r.short_side, r.long_side, r.circularity, r.rectangularity,
                      r.centre_distance, r.aspect};
  return f[bit];
}

// Each round first measures every region unfiltered and checks it against measure(), then uses
// those records as the reference for a random selection. The fixed seed makes a failing `iter`
// repeatable.
TEST(SymverifyRegionAnalysis, RandomAgainstBruteForce) {
  std::mt19937 rng(2024);
  // Maps a feature bit to its slot in `ranges` and `weights`. The two orders part at bit 4:
  // circularity uses slot 5, rectangularity 6, centre distance 7, and aspect, bit 7, uses slot 4.
  const int range_of_bit[8] = {0, 1, 2, 3, 5, 6, 7, 4};
  for (int iter = 0; iter < 120; ++iter) {
    const int w = 4 + (int)(rng() % 60), h = 4 + (int)(rng() % 45);
    PlaneU8 p(w, h, 0, (int)(rng() % 3));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = rng() % 100 < 42;
    Labelling l(p, iter % 3 ? 8 : 4);
    if (l.h->region_count < 1) continue;
    const uint32_t count = (uint32_t)l.h->region_count;

    // Every region, fully measured, in region order.
    const Outcome all = analyse(l, make_select(3000, 0, 3, 1), true);
    ASSERT_EQ(all.status, ZRK_OK);
    // Planes are at most 63 x 48, which holds at most 1512 separate regions even with
    // 4-connectivity. The limit of 3000 is thus not reached, and record i is region i.
    ASSERT_EQ(all.records.size(), count);
    uint64_t boundary_used = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const Info& r = all.records[i];
      ASSERT_EQ(r.index, i);
      const Truth t = measure(l.h, i);
      EXPECT_EQ(r.area, t.area);
      EXPECT_NEAR(r.perimeter, t.perimeter, 1e-4 * (1 + t.perimeter)) << iter << "/" << i;
      EXPECT_NEAR(r.circularity, t.circularity, 1e-4) << iter << "/" << i;
      if (t.orientation_stable) {
        // Angles of a principal axis are equal modulo pi.
        const double d = fmod(fabs(r.orientation - t.orientation), M_PI);
        EXPECT_LT(std::min(d, M_PI - d), 1e-3) << iter << "/" << i;
      }
      ZRK_RECT b;
      symverify_region_bbox(r.entry, &b);
      EXPECT_TRUE(r.left == b.x && r.top == b.y && r.width == b.width && r.height == b.height);
      uint64_t hw = 0;
      symverify_hull_work_size(ZRK_SIZE{b.width, b.height}, &hw);
      GuardBuffer hwork(hw, 128);
      ZRKSYMBOLVERIFY_MIN_RECT mr;
      symverify_region_min_rect(r.entry, &mr, hwork.data());
      // Compared bit for bit, so the analysis has to give the very rectangle of the standalone
      // call, with no rounding difference.
      EXPECT_EQ(memcmp(&mr, &r.rect, sizeof(mr)), 0);
      EXPECT_EQ(r.long_side, mr.long_side);
      EXPECT_EQ(r.short_side, mr.short_side);
      EXPECT_FLOAT_EQ(r.aspect, mr.short_side / mr.long_side);
      EXPECT_FLOAT_EQ(r.rectangularity, t.area <= 1 ? 1.0f : std::min(1.0f, r.area / (mr.long_side * mr.short_side)));
      EXPECT_NEAR(r.centre_distance, hypot(mr.center_x - r.centroid_x, mr.center_y - r.centroid_y), 1e-4);
      boundary_used += r.boundary_count;
    }
    // A boundary entry takes 4 bytes; the lists of all regions together must fit the queried size.
    EXPECT_LE(4 * boundary_used, symverify_boundary_buf_bytes(p.size()));

    // A random filter and selection.
    Select s = make_select(1 + (int)(rng() % (count + 3)), (uint32_t)(rng() % 256), 1 + rng() % 3, 1 + rng() % 13);
    for (int bit = 0; bit < 8; ++bit) {
      if (!(s.features & (1u << bit))) continue;
      // Ranges around the spread of the feature, so that some regions pass.
      float lo = 1e30f, hi = 0;
      for (const Info& r : all.records) lo = std::min(lo, feature(r, bit)), hi = std::max(hi, feature(r, bit));
      // The minimum falls in the lowest 39% of the spread and the maximum at 60% or above, so they
      // cannot cross. For a spread of 10..20 the range starts at 10 to 13.9 and ends at 16 to 20.
      const float a = lo + (hi - lo) * (float)(rng() % 40) / 100, z = lo + (hi - lo) * (float)(60 + rng() % 41) / 100;
      s.ranges[range_of_bit[bit]] = {std::max(0.0f, a), z};
      s.weights[range_of_bit[bit]] = (float)(rng() % 5) / 4;
    }
    std::vector<uint32_t> passing;
    for (uint32_t i = 0; i < count; ++i) {
      bool ok = true;
      for (int bit = 0; bit < 8; ++bit) {
        if (!(s.features & (1u << bit))) continue;
        const ZRKSYMBOLVERIFY_RANGE& rg = s.ranges[range_of_bit[bit]];
        const float v = feature(all.records[i], bit);
        // The strict comparisons are widened by about 1e-4 at both ends, so a value equal to a
        // bound passes. The reference must use the same margin, since the bounds are drawn from
        // the regions' own values.
        ok = ok && v > rg.minimum - 9.99999975e-05f && rg.maximum + 9.99999975e-05f > v;
      }
      if (ok) passing.push_back(i);
    }
    const Outcome got = analyse(l, s, iter % 2 == 0);
    ASSERT_EQ(got.status, ZRK_OK);
    ASSERT_EQ(got.records.size(), std::min<size_t>(passing.size(), (size_t)s.limit)) << iter;
    // The retained keys are the best `limit` keys of the passing regions.
    const uint32_t key = s.order == 3 ? 1 : s.key;
    // Keys are compared instead of indices, because which of several equal keys is retained
    // depends on the order of replacement.
    std::vector<float> want, have;
    for (uint32_t i : passing) want.push_back(symverify_region_key(&all.records[i], key));
    std::sort(want.begin(), want.end());
    if (s.order != 1) std::reverse(want.begin(), want.end());
    want.resize(got.records.size());
    std::vector<bool> seen(count, false);
    for (const Info& r : got.records) {
      ASSERT_LT(r.index, count);
      EXPECT_FALSE(seen[r.index]);
      seen[r.index] = true;
      // `passing` was filled in rising index order, which the binary search needs.
      EXPECT_TRUE(std::binary_search(passing.begin(), passing.end(), r.index));
      const Info& ref = all.records[r.index];
      // A retained record must be complete and identical to the unfiltered one, also in features
      // that neither the mask nor the key asked for.
      EXPECT_EQ(r.perimeter, ref.perimeter);
      EXPECT_EQ(r.circularity, ref.circularity);
      EXPECT_EQ(r.orientation, ref.orientation);
      EXPECT_EQ(memcmp(&r.rect, &ref.rect, sizeof(r.rect)), 0);
      have.push_back(symverify_region_key(&r, key));
      float score = 1, total = 0, sum = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (s.features & (1u << bit)) total += s.weights[range_of_bit[bit]];
      for (int bit = 0; bit < 8; ++bit) {
        if (!(s.features & (1u << bit))) continue;
        const ZRKSYMBOLVERIFY_RANGE& rg = s.ranges[range_of_bit[bit]];
        // The tiny addend keeps the scale finite for a range of 0..0.
        const float scale = 2.0f / ((rg.maximum + rg.minimum) + 1.1920929e-07f);
        sum += s.weights[range_of_bit[bit]] * (1.0f - fabsf(feature(r, bit) * scale - 1.0f)) * (1.0f / total);
      }
      // With mask 0 or all drawn weights 0 the total is 0, and the score stays at 1.
      if (total > 0) score = sum;
      EXPECT_NEAR(r.score, score, 1e-5);
    }
    std::vector<float> sorted_have = have;
    std::sort(sorted_have.begin(), sorted_have.end());
    if (s.order != 1) std::reverse(sorted_have.begin(), sorted_have.end());
    EXPECT_EQ(sorted_have, want) << "iter " << iter << " order " << s.order << " key " << s.key;
    // Order 3 leaves the table in slot order, so its keys need not be sorted.
    if (s.order != 3) {
      EXPECT_EQ(have, sorted_have) << "sorted by the key";
      // With room for every passing region the table is in region order before
      // the sort, so equal keys must stay in region order.
      if ((size_t)s.limit >= passing.size())
        for (size_t k = 1; k < got.records.size(); ++k)
          if (have[k] == have[k - 1]) {
            EXPECT_LT(got.records[k - 1].index, got.records[k].index);
          }
    }
  }
}

// Heap entries hold a key and a slot number while the records stay where they are. An accepted
// candidate overwrites the record of the top entry, and the heap is then reordered. The last
// argument of the offer is 1 for a max-heap, which retains the smallest keys, and 0 for a
// min-heap, which retains the largest.
TEST(SymverifyBestN, HeapOffers) {
  // Limit 1: the single record is overwritten by every strictly better candidate.
  Info rec[3]{}, cand{};
  ZRKSYMBOLVERIFY_HEAP_ENTRY heap[3];
  rec[0].area = 5;
  symverify_heap_build_max(rec, 1, heap, 1);
  cand.area = 5;
  cand.index = 9;
  // An equal key is refused, which is what lets the earlier region win a tie.
  EXPECT_EQ(symverify_heap_offer(rec, heap, 1, &cand, 1, 1), 0);
  cand.area = 4;
  EXPECT_EQ(symverify_heap_offer(rec, heap, 1, &cand, 1, 1), 1);
  EXPECT_EQ(rec[0].index, 9u);
  // Integer keys: lefts 5, 9, 7 in a min-heap; the top is 5.
  rec[0].left = 5, rec[1].left = 9, rec[2].left = 7;
  symverify_heap_build_min(rec, 3, heap, 10);
  EXPECT_EQ(heap[0].index, 0);
  cand.left = 8;
  // 8 beats the top key 5 and takes over slot 0. The smallest of 8, 9 and 7 is then the 7 in slot
  // 2, so the top entry changes although that record did not move.
  EXPECT_EQ(symverify_heap_offer(rec, heap, 3, &cand, 10, 0), 1);
  EXPECT_EQ(rec[0].left, 8);
  EXPECT_EQ(heap[0].key, 7.0f);
  EXPECT_EQ(heap[0].index, 2);
  rec[0].area = 3, rec[1].area = 1, rec[2].area = 2;
  symverify_heap_build_min_area(rec, 3, heap);
  EXPECT_EQ(heap[0].index, 1);
}

}  // namespace
