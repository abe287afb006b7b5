/*
 * Compares run-based labelling with independent results: OpenCV's connected components for masks,
 * a flood fill for labelling by value, and numbers worked out by hand for sizes, capacities and
 * single building blocks. Typically a plane is generated, Work asks the library for its memory
 * sizes, label() fills that memory, and ours() walks the resulting header into a map and a painted
 * image for comparison. The header, region handles and runs live inside the Work block, so the
 * Work object has to outlive their use. Region numbers may differ between implementations, so
 * comparisons use the first pixel, area, box and partition instead.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/label/zrk_label.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

namespace {

// Labelling block and equivalence table of exactly the reported sizes, each
// with a guard page right behind it.
struct Work {
  GuardBuffer block, table;
  Work(ZRK_SIZE s, int conn, bool by_value)
      : block(size_of(s, conn, by_value, true), 128), table(size_of(s, conn, by_value, false), 128) {}
  // The last flag picks the block or the table query. By value, `conn` is dropped because those
  // sizes do not depend on it. A failed query marks the test as failed but does not stop it, so
  // the buffer is still allocated with whatever `b` holds.
  static size_t size_of(ZRK_SIZE s, int conn, bool by_value, bool block) {
    uint64_t b = 0;
    int32_t st = by_value ? (block ? zrkutil_label_block_size_by_value(s, &b)
                                   : zrkutil_label_table_size_by_value(s, &b))
                          : (block ? zrkutil_label_block_size(s, conn, &b)
                                   : zrkutil_label_table_size(s, conn, &b));
    EXPECT_EQ(st, ZRK_OK);
    return (size_t)b;
  }
};

// Equality lets two Regions maps be compared with one ==, which then covers first pixels, areas
// and boxes together.
struct Region {
  int area;
  cv::Rect box;
  bool operator==(const Region& o) const { return area == o.area && box == o.box; }
};
// Regions keyed by their first pixel in raster order (row, column).
using Regions = std::map<std::pair<int, int>, Region>;

// Hands the status back unchecked because the capacity test expects some calls to fail.
int32_t label(PlaneU8& p, int conn, bool by_value, Work& w, ZRK_LABEL_HEADER** h) {
  return by_value ? zrkutil_label_regions_by_value(p.data(), p.pitch(), p.size(), w.block.data(),
                                                   w.table.data(), conn, h)
                  : zrkutil_label_regions(p.data(), p.pitch(), p.size(), w.block.data(),
                                          w.table.data(), conn, h);
}

// Our regions, each also painted into `pixels` (region index + 1).
Regions ours(const ZRK_LABEL_HEADER* h, cv::Mat* pixels) {
  Regions out;
  // Starting at -1 keeps the loop below from running if the count call fails without writing.
  int32_t n = -1;
  EXPECT_EQ(zrkutil_region_count(h, &n), ZRK_OK);
  if (pixels) *pixels = cv::Mat::zeros(h->height, h->width, CV_32S);
  for (int32_t i = 0; i < n; ++i) {
    ZRK_REGION_HANDLE r = nullptr;
    EXPECT_EQ(zrkutil_region_handle(h, i, &r), ZRK_OK);
    // A handle carries no header pointer of its own, so this checks that the way back from a
    // region to its labelling works.
    EXPECT_EQ(zrkutil_region_header(r), h);
    ZRK_RECT b;
    int64_t area = 0;
    EXPECT_EQ(zrkutil_region_bounds_area(r, &area, &b), ZRK_OK);
    ZRK_RECT b2;
    EXPECT_EQ(zrkutil_region_bounds(r, &b2), ZRK_OK);
    EXPECT_EQ(b2.x, b.x);
    EXPECT_EQ(b2.width, b.width);
    // The handle points at the region's array entry, and that entry points at the first run. Runs
    // are chained in raster order, so this run's row and first column are the region's first pixel
    // and can serve as the map key.
    const ZRK_RUN* first = *r;
    out[{first->row, first->first}] = Region{(int)area, cv::Rect(b.x, b.y, b.width, b.height)};
    // Runs in raster order, each carrying its region index.
    int prev = -1;
    // Links are indices into the runs table, not pointers, so the first run is turned into its
    // index by subtraction; -1 ends the chain.
    for (int32_t k = (int32_t)(first - h->runs); k >= 0; k = h->runs[k].next) {
      const ZRK_RUN& run = h->runs[k];
      EXPECT_EQ(run.label, i);
      // Row and column are packed into one number that sorts by row first: row 1, column 0 gives
      // 65536, above anything in row 0. The sum fits an int while rows stay below 32768, which
      // holds for the planes used here.
      EXPECT_GT(run.row * 65536 + run.first, prev);
      prev = run.row * 65536 + run.first;
      if (pixels)
        for (int x = run.first; x <= run.last; ++x) pixels->at<int32_t>(run.row, x) = i + 1;
    }
  }
  return out;
}

// Builds the same map from OpenCV's result. The comparison with 0 turns the plane into a mask, so
// differing non-zero values still belong together, as in the binary labelling.
Regions opencv_regions(PlaneU8& p, int conn, cv::Mat* labels_out) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(p.mat() != 0, labels, stats, centroids, conn, CV_32S);
  // The count n includes background label 0. A row of -1 marks a label not met yet, so the raster
  // scan below stores just the first pixel of each region. The box corner would not do as a key:
  // pixels (1,0) and (0,1) have the corner (0,0), which is not part of the region.
  std::vector<std::pair<int, int>> first(n, {-1, -1});
  for (int y = 0; y < labels.rows; ++y)
    for (int x = 0; x < labels.cols; ++x) {
      const int l = labels.at<int32_t>(y, x);
      if (l && first[l].first < 0) first[l] = {y, x};
    }
  Regions out;
  // Label 0 is the background and has no counterpart in our region list.
  for (int l = 1; l < n; ++l)
    out[first[l]] = Region{stats.at<int>(l, cv::CC_STAT_AREA),
                           cv::Rect(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                                    stats.at<int>(l, cv::CC_STAT_WIDTH),
                                    stats.at<int>(l, cv::CC_STAT_HEIGHT))};
  if (labels_out) *labels_out = labels;
  return out;
}

// Two label images describe the same partition (0 = background in both).
::testing::AssertionResult same_partition(const cv::Mat& a, const cv::Mat& b) {
  // Both directions are needed. With labels 1,1 against 1,2 the map `ab` exposes the split; with
  // 1,2 against 1,1 only `ba` exposes the merge. The images must have the same size, since the
  // loops follow `a`.
  std::map<int, int> ab, ba;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      const int la = a.at<int32_t>(y, x), lb = b.at<int32_t>(y, x);
      if ((la == 0) != (lb == 0))
        return ::testing::AssertionFailure() << "background differs at (" << x << ", " << y << ")";
      if (!la) continue;
      // emplace leaves an existing entry alone, so the first pixel of a region fixes its partner
      // and later pixels are checked against it.
      auto ia = ab.emplace(la, lb).first;
      auto ib = ba.emplace(lb, la).first;
      if (ia->second != lb || ib->second != la)
        return ::testing::AssertionFailure() << "regions differ at (" << x << ", " << y << ")";
    }
  return ::testing::AssertionSuccess();
}

// Set pixels get a value from 1 to 255, so neighbours usually differ and the binary labelling has
// to join them regardless. The fixed seed repeats the same mask on each run.
PlaneU8 random_mask(int w, int h, uint32_t seed, double density) {
  PlaneU8 p(w, h);
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = on(rng) ? (uint8_t)(1 + rng() % 255) : 0;
  return p;
}

// A '.' becomes 0 and a digit its own value. At least one row is required, and the first row sets
// the width, so no later row may be shorter.
PlaneU8 from_rows(const std::vector<std::string>& rows) {
  PlaneU8 p((int)rows[0].size(), (int)rows.size());
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      p.at(x, y) = rows[y][x] == '.' ? 0 : (uint8_t)(rows[y][x] - '0');
  return p;
}

TEST(Label, RandomMasksMatchOpenCv) {
  struct Case { int w, h; double density; };
  // Planes one pixel wide or high are included because they follow their own capacity rule (M
  // instead of M/2 or M/4). The densities run from sparse dots to nearly full planes, where merges
  // are frequent.
  const Case cases[] = {{1, 1, 1.0},   {1, 50, 0.5},  {50, 1, 0.5},   {2, 40, 0.5},
                        {40, 2, 0.5},  {17, 13, 0.1}, {17, 13, 0.3},  {17, 13, 0.5},
                        {17, 13, 0.7}, {64, 48, 0.3}, {64, 48, 0.55}, {64, 48, 0.9},
                        {200, 120, 0.45}, {120, 200, 0.45}};
  for (int conn : {4, 8})
    for (const Case& c : cases)
      for (uint32_t seed = 1; seed <= 5; ++seed) {
        // Adding the connectivity gives the two passes different masks: seed 1 becomes 35 for 4
        // and 39 for 8.
        PlaneU8 m = random_mask(c.w, c.h, seed * 31 + conn, c.density);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " d" +
                                 std::to_string(c.density) + " conn " + std::to_string(conn) +
                                 " seed " + std::to_string(seed);
        Work w(m.size(), conn, false);
        ZRK_LABEL_HEADER* h = nullptr;
        ASSERT_EQ(label(m, conn, false, w, &h), ZRK_OK) << what;
        cv::Mat mine, theirs;
        const Regions a = ours(h, &mine);
        const Regions b = opencv_regions(m, conn, &theirs);
        // Compared separately so that a mismatch prints both region counts, which the map
        // comparison does not.
        EXPECT_EQ(a.size(), b.size()) << what;
        EXPECT_TRUE(a == b) << what;
        // Catches pixels assigned to the wrong region in a way that leaves first pixels, areas and
        // boxes unchanged.
        EXPECT_TRUE(same_partition(mine, theirs)) << what;
      }
}

// Brute-force flood fill by equal value.
cv::Mat flood_by_value(PlaneU8& p, int conn) {
  cv::Mat lab = cv::Mat::zeros(p.height(), p.width(), CV_32S);
  int next = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      // The raster scan starts a new region at each non-zero pixel that no earlier fill has
      // reached.
      if (!p.at(x, y) || lab.at<int32_t>(y, x)) continue;
      const uint8_t v = p.at(x, y);
      // Pixels are labelled when pushed, not when popped, so none enters the stack twice and the
      // fill ends.
      lab.at<int32_t>(y, x) = ++next;
      stack.push_back({x, y});
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Skips the pixel itself and, with 4-connectivity, the four diagonal neighbours.
            if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
            const int nx = cx + dx, ny = cy + dy;
            // Has to come before the reads of p and lab, as neighbours of border pixels lie
            // outside the plane.
            if (nx < 0 || ny < 0 || nx >= p.width() || ny >= p.height()) continue;
            if (p.at(nx, ny) != v || lab.at<int32_t>(ny, nx)) continue;
            lab.at<int32_t>(ny, nx) = next;
            stack.push_back({nx, ny});
          }
      }
    }
  return lab;
}

TEST(Label, ByValueMatchesFloodFill) {
  for (int conn : {4, 8})
    for (const ZRK_SIZE s : {ZRK_SIZE{1, 30}, ZRK_SIZE{30, 1}, ZRK_SIZE{23, 17}, ZRK_SIZE{64, 40}})
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        PlaneU8 m(s.width, s.height);
        std::mt19937 rng(seed);
        // Few values, so that runs of different values touch often.
        for (int y = 0; y < s.height; ++y)
          for (int x = 0; x < s.width; ++x) m.at(x, y) = (uint8_t)(rng() % 4 == 0 ? 0 : 1 + rng() % 3);
        Work w(s, conn, true);
        ZRK_LABEL_HEADER* h = nullptr;
        ASSERT_EQ(label(m, conn, true, w, &h), ZRK_OK);
        cv::Mat mine;
        // The returned map is not needed here; the call is made for the painted image and for the
        // run checks inside it.
        ours(h, &mine);
        EXPECT_TRUE(same_partition(mine, flood_by_value(m, conn)))
            << s.width << "x" << s.height << " conn " << conn << " seed " << seed;
        // The stored value must be that of the pixel where the run starts, since joining by value
        // depends on it.
        for (int32_t i = 0; i < h->run_count; ++i)
          EXPECT_EQ(h->runs[i].value, m.at(h->runs[i].first, h->runs[i].row));
      }
}

// Returns a bare number because the header points into `w`, which is gone when the function
// returns.
int region_count(PlaneU8& m, int conn, bool by_value = false) {
  Work w(m.size(), conn, by_value);
  ZRK_LABEL_HEADER* h = nullptr;
  EXPECT_EQ(label(m, conn, by_value, w, &h), ZRK_OK);
  int32_t n = -1;
  EXPECT_EQ(zrkutil_region_count(h, &n), ZRK_OK);
  return n;
}

TEST(Label, EdgeCases) {
  // regions4 and regions8 are the expected counts for the two connectivities. In the wider case
  // the 7-run in columns 5..6 meets the 7-runs in columns 2..4 above and below only at corners:
  // 4-connected that makes three 7-regions plus the 5s, 8-connected one plus the 5s.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool by_value;
    int regions4, regions8;
  } cases[] = {
      {"diagonal pair", {"....", ".1..", "..1.", "...."}, false, 2, 1},
      {"U shape", {"1..1", "1..1", "1111"}, false, 1, 1},
      {"5 5 7 7 over 5 5 5 5", {"5577", "5555"}, true, 2, 2},
      {"all zero", {"....", "....", "...."}, false, 0, 0},
      // A diagonal of one value across a run of another: 8-connected, the two
      // 7-runs are one region; with 4-connectivity they are not.
      {"7 over 5 then 7", {"777.", "5557"}, true, 3, 2},
      {"7 over 5 then 7, wider", {"..777..", "..55577", "..777.."}, true, 4, 2},
  };
  for (const Case& c : cases) {
    PlaneU8 m = from_rows(c.rows);
    EXPECT_EQ(region_count(m, 4, c.by_value), c.regions4) << c.name;
    EXPECT_EQ(region_count(m, 8, c.by_value), c.regions8) << c.name;
  }
  // By value: the six 5s and the two 7s.
  {
    PlaneU8 m = from_rows({"5577", "5555"});
    Work w(m.size(), 8, true);
    ZRK_LABEL_HEADER* h = nullptr;
    ASSERT_EQ(label(m, 8, true, w, &h), ZRK_OK);
    const Regions r = ours(h, nullptr);
    ASSERT_EQ(r.size(), 2u);
    // Keys are (row, column): the 5s start at (0, 0), the 7s at row 0, column 2.
    EXPECT_EQ(r.at({0, 0}).area, 6);
    EXPECT_EQ(r.at({0, 2}).area, 2);
  }
  // A filled 3 x 4 rectangle.
  {
    PlaneU8 m(10, 9);
    m.fill(0);
    // The rectangle covers columns 4 to 6 and rows 2 to 5, which gives the area of 12 expected
    // below.
    m.mat()(cv::Rect(4, 2, 3, 4)) = 200;
    Work w(m.size(), 8, false);
    ZRK_LABEL_HEADER* h = nullptr;
    ASSERT_EQ(label(m, 8, false, w, &h), ZRK_OK);
    ZRK_REGION_HANDLE r;
    ASSERT_EQ(zrkutil_region_handle(h, 0, &r), ZRK_OK);
    ZRK_RECT b;
    int64_t area = 0;
    ASSERT_EQ(zrkutil_region_bounds_area(r, &area, &b), ZRK_OK);
    EXPECT_EQ(area, 12);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 2);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 4);
    // With one region, index 1 is the first beyond the end.
    EXPECT_EQ(zrkutil_region_handle(h, 1, &r), ZRK_ERR_PARAM);
    EXPECT_EQ(zrkutil_region_handle(h, -1, &r), ZRK_ERR_PARAM);
  }
}

// The U's arms get different provisional labels, merged at the bottom row.
TEST(Label, BuildingBlocksUShape) {
  // The empty last row checks that a row without runs gets a count of 0.
  PlaneU8 m = from_rows({"11..11", "11..11", "111111", "......"});
  const ZRK_SIZE s = m.size();
  Work w(s, 8, false);
  ZRK_LABEL_HEADER* h = nullptr;
  // Layout comes first because it sets the runs table, row counts and capacities that the
  // following steps write to and obey.
  ASSERT_EQ(zrkutil_label_layout(w.block.data(), s, 8, &h), ZRK_OK);
  EXPECT_EQ((uint8_t*)h->regions, w.block.data() + 128);
  int32_t runs = 0;
  ASSERT_EQ(zrkutil_extract_runs(m.data(), m.pitch(), s, h->runs, h->row_counts, h->run_capacity,
                                 &runs),
            ZRK_OK);
  // Two runs in each of the first two rows, one in the third and none in the last. Index 1 is
  // therefore the right arm in row 0, and index 4 the joining run in row 2.
  ASSERT_EQ(runs, 5);
  EXPECT_EQ(h->row_counts[0], 2);
  EXPECT_EQ(h->row_counts[2], 1);
  EXPECT_EQ(h->row_counts[3], 0);
  EXPECT_EQ(h->runs[1].first, 4);
  EXPECT_EQ(h->runs[1].last, 5);
  EXPECT_EQ(h->runs[4].row, 2);
  auto* t = w.table.as<ZRK_LABEL_EQUIV>();
  // A root of 0 means that a label is in no set, so leftover bytes would look like earlier merges.
  // Labels start at 1 and a run takes at most one new label, so runs + 1 entries are enough here,
  // and for `heads` as well.
  memset(t, 0, sizeof(ZRK_LABEL_EQUIV) * (runs + 1));
  std::vector<int32_t> heads(runs + 1);
  int32_t labels = 0;
  ASSERT_EQ(zrkutil_label_runs_8(h->runs, h->row_counts, runs, s.height, &labels, t, heads.data(),
                                 h->label_capacity + 1),
            ZRK_OK);
  // Stays 2 after the merge: this is the last label handed out, not the number of separate sets.
  EXPECT_EQ(labels, 2);
  for (int32_t i = 1; i < runs; ++i) EXPECT_EQ(h->runs[i].label, h->runs[0].label);
  // Takes the provisional label count, not a region count; labels that own no runs after the merge
  // get no region number.
  zrkutil_build_region_list(runs, s, labels, h);
  EXPECT_EQ(h->region_count, 1);
  ZRK_RECT b;
  ZRK_REGION_HANDLE r;
  ASSERT_EQ(zrkutil_region_handle(h, 0, &r), ZRK_OK);
  ASSERT_EQ(zrkutil_region_bounds(r, &b), ZRK_OK);
  EXPECT_EQ(b.width, 6);
  EXPECT_EQ(b.height, 3);
}

TEST(Label, ReadRunAndTouchClassifiers) {
  const uint8_t row[] = {0, 3, 3, 4, 0, 9};
  int32_t col = 1;
  ZRK_RUN r{};
  // The run covers the unequal values 3, 3, 4 in columns 1 to 3, and the column moves to 4, the
  // first one not consumed.
  zrkutil_read_run(row, 6, &col, 7, &r);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(r.label, 7);
  EXPECT_EQ(r.next, -1);
  EXPECT_EQ(col, 4);
  col = 1;
  // By value the same start stops before the 4, so the run ends at 2 and the column stays on 3,
  // where the next run begins.
  zrkutil_read_run_by_value(row, 6, &col, 0, &r);
  EXPECT_EQ(r.last, 2);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(col, 3);
  col = 5;
  // A run touching the right edge must stop at the width; the column then equals 6, one past the
  // row.
  zrkutil_read_run(row, 6, &col, 0, &r);
  EXPECT_EQ(r.first, 5);
  EXPECT_EQ(r.last, 5);
  EXPECT_EQ(col, 6);

  // Both runs get row 0, so the expected classes rest on columns and values alone; which run is
  // the upper one follows from the argument order.
  auto run = [](int f, int l, int v = 1) { return ZRK_RUN{0, (uint16_t)f, (uint16_t)l, (uint16_t)v, 0, -1}; };
  const ZRK_RUN cur = run(10, 20);
  // For the current run 10..20, a previous run ending at 19 gives 2 with 4-connectivity: the next
  // previous run starts at 21 or later and cannot overlap. With 8-connectivity a run starting at
  // 21 still touches column 20 diagonally, so the class is 1 and the search must go on with the
  // same current run.
  struct Case { ZRK_RUN prev; int t4, t8; } cases[] = {
      {run(22, 30), 4, 4}, {run(21, 30), 4, 3},  // diagonal on the right: 8 only
      {run(0, 8), 0, 0},   {run(0, 9), 0, 1},    // diagonal on the left: 8 only
      {run(0, 10), 1, 1},  {run(5, 18), 1, 1},   {run(5, 19), 2, 1},
      {run(5, 20), 2, 2},  {run(12, 21), 3, 3},  {run(20, 25), 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrkutil_run_touch_4(&c.prev, &cur), c.t4) << c.prev.first << ".." << c.prev.last;
    EXPECT_EQ(zrkutil_run_touch_8(&c.prev, &cur), c.t8) << c.prev.first << ".." << c.prev.last;
  }
  // By value: unequal touching runs never join; those extending further stop
  // the search (4), the others are passed (0).
  const ZRK_RUN other_lo = run(5, 15, 2), other_level = run(5, 20, 2), other_hi = run(12, 25, 2);
  EXPECT_EQ(zrkutil_run_touch_4_by_value(&other_lo, &cur), 0);
  EXPECT_EQ(zrkutil_run_touch_8_by_value(&other_lo, &cur), 0);
  EXPECT_EQ(zrkutil_run_touch_4_by_value(&other_level, &cur), 0);
  EXPECT_EQ(zrkutil_run_touch_8_by_value(&other_level, &cur), 0);
  EXPECT_EQ(zrkutil_run_touch_4_by_value(&other_hi, &cur), 4);
  EXPECT_EQ(zrkutil_run_touch_8_by_value(&other_hi, &cur), 4);
  // Same columns as other_hi but an equal value, so it joins (3) instead of merely stopping the
  // search (4).
  const ZRK_RUN same = run(12, 25, 1);
  EXPECT_EQ(zrkutil_run_touch_8_by_value(&same, &cur), 3);
}

// The row-at-a-time forms in their own layout give the same partition.
TEST(Label, RowAtATimeMatchesOpenCv) {
  for (int conn : {4, 8}) {
    PlaneU8 m = random_mask(57, 41, 5 + conn, 0.5);
    const ZRK_SIZE s = m.size();
    uint64_t bytes = 0;
    // With a null base the call just measures; the second call below carves the real buffer.
    ASSERT_EQ(zrkutil_label_layout_rows(nullptr, s, conn, nullptr, &bytes), ZRK_OK);
    GuardBuffer work((size_t)bytes, 128);
    ZRK_LABEL_ROWS rows;
    ASSERT_EQ(zrkutil_label_layout_rows(work.data(), s, conn, &rows, &bytes), ZRK_OK);
    // Runs need a gap between them, so a row of 57 pixels holds at most ceil(57/2) = 29.
    EXPECT_EQ(rows.row_capacity, 29);
    memset(rows.table, 0, sizeof(ZRK_LABEL_EQUIV) * rows.table_capacity);
    std::vector<ZRK_RUN> all;
    int32_t counter = 0, prev_count = 0;
    for (int y = 0; y < s.height; ++y) {
      // Two buffers take turns: even rows use 0, odd rows use 1, and the previous row is in the
      // other one.
      ZRK_RUN* cur = rows.rows[y & 1];
      int32_t n = 0;
      // There is no increment in the loop header because zrkutil_read_run moves x past the run it
      // reads.
      for (int32_t x = 0; x < s.width;) {
        if (!m.at(x, y)) {
          ++x;
          continue;
        }
        ASSERT_LT(n, rows.row_capacity);
        zrkutil_read_run(m.row(y), s.width, &x, 0, &cur[n]);
        // zrkutil_read_run leaves the row unset, and the painting below depends on it.
        cur[n].row = (uint16_t)y;
        ++n;
      }
      rows.row_counts[y] = n;
      auto fn = conn == 4 ? zrkutil_label_row_4 : zrkutil_label_row_8;
      // For row 0 prev_count is 0, so the other buffer counts as empty although nothing has been
      // written to it.
      ASSERT_EQ(fn(rows.rows[(y + 1) & 1], prev_count, cur, n, rows.table, rows.heads, &counter,
                   rows.table_capacity),
                ZRK_OK);
      // Copied because the buffer is overwritten two rows later.
      all.insert(all.end(), cur, cur + n);
      prev_count = n;
    }
    cv::Mat mine = cv::Mat::zeros(s.height, s.width, CV_32S);
    for (const ZRK_RUN& r : all) {
      // The copies still hold provisional labels. Roots are looked up after the last row, since a
      // later row can still merge two labels; a root of 0 means the label was never merged and
      // stands for itself.
      const int root = rows.table[r.label].root ? rows.table[r.label].root : r.label;
      for (int x = r.first; x <= r.last; ++x) mine.at<int32_t>(r.row, x) = root;
    }
    cv::Mat theirs;
    opencv_regions(m, conn, &theirs);
    EXPECT_TRUE(same_partition(mine, theirs)) << conn;
  }
}

TEST(Label, RegionPlaneContourAndClear) {
  PlaneU8 m = from_rows({"........", ".11.....", ".111..1.", "..1..11.", "......1."});
  Work w(m.size(), 8, false);
  ZRK_LABEL_HEADER* h = nullptr;
  ASSERT_EQ(label(m, 8, false, w, &h), ZRK_OK);
  ASSERT_EQ(h->region_count, 2);
  ZRK_REGION_HANDLE r0, r1;
  ASSERT_EQ(zrkutil_region_handle(h, 0, &r0), ZRK_OK);
  ASSERT_EQ(zrkutil_region_handle(h, 1, &r1), ZRK_OK);
  ZRK_RECT b;
  ASSERT_EQ(zrkutil_region_bounds(r1, &b), ZRK_OK);
  // The corner (5, 2) is not a pixel of the region, whose top row holds just column 6. The box
  // still has to start there.
  EXPECT_EQ(b.x, 5);
  EXPECT_EQ(b.y, 2);

  PlaneU8 plane(3, 3);
  // The origin is the corner of region 0's box, so pixel (3, 2) lands at (2, 1) and the region
  // fills the 3 x 3 plane from its corner.
  zrkutil_region_to_plane(plane.data(), plane.pitch(), plane.size(), ZRK_POINT{1, 1}, r0);
  const uint8_t want[3][3] = {{1, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(plane.at(x, y), want[y][x]) << x << "," << y;

  uint64_t bytes = 0;
  ASSERT_EQ(zrkutil_region_contour_layout(r1, nullptr, nullptr, &bytes), ZRK_OK);
  // The labelled plane has 8 x 5 = 40 pixels, rounded up to 128: 128 for the record, 128 for the
  // codes and 128 for the plane.
  EXPECT_EQ(bytes, 128u + 128u + 128u);
  GuardBuffer cw((size_t)bytes, 128);
  ZRK_REGION_CONTOUR_WORK work;
  ASSERT_EQ(zrkutil_region_contour_layout(r1, cw.data(), &work, &bytes), ZRK_OK);
  ZRK_CHAIN* chain = nullptr;
  // `b` must still hold the bounds of r1, because the chain is relative to that box and the work
  // plane takes its width as pitch.
  ASSERT_EQ(zrkutil_region_contour(r1, &b, work.chain, work.plane, work.code_capacity, &chain),
            ZRK_OK);
  ASSERT_EQ(chain, work.chain);
  // Region 1 in its 2 x 3 box: (1,0) (0,1) (1,1) (1,2); start at (1, 0).
  EXPECT_EQ(chain->start_x, 1);
  EXPECT_EQ(chain->start_y, 0);
  // From (1, 0), code 5 goes down-left to (0, 1), 7 down-right to (1, 2), and the two 2s go up
  // through (1, 1) back to the start.
  const uint8_t codes[] = {5, 7, 2, 2};
  ASSERT_EQ(chain->length, 4);
  EXPECT_TRUE(std::equal(codes, codes + 4, chain->codes));

  // Clearing comes last because it cuts the handle off from its runs, after which the accessors
  // refuse it.
  zrkutil_region_clear(r0);
  EXPECT_EQ(zrkutil_region_header(r0), nullptr);
  EXPECT_EQ(zrkutil_region_bounds(r0, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_region_contour_layout(r0, nullptr, nullptr, &bytes), ZRK_ERR_PARAM);
  // The column test selects region 0: its runs start in columns 1 and 2, those of region 1 in
  // columns 5 and 6.
  for (int32_t i = 0; i < h->run_count; ++i)
    if (h->runs[i].row <= 3 && h->runs[i].first < 4) {
      EXPECT_EQ(h->runs[i].label, -1);
    }
  EXPECT_EQ(zrkutil_region_header(r1), h);  // the other region is untouched
}

TEST(Label, SizesAndLimits) {
  uint64_t b = 0;
  int64_t n = 0;
  // 100 x 50: M = 50 * 101 = 5050.
  const ZRK_SIZE s{100, 50};
  ASSERT_EQ(zrkutil_run_count_limit(s, &n), ZRK_OK);
  EXPECT_EQ(n, 5050);
  ASSERT_EQ(zrkutil_label_count_limit(s, 4, &n), ZRK_OK);
  // Half of M. With 8-connectivity the quarter, 1262.5, is rounded down to 1262.
  EXPECT_EQ(n, 2525);
  ASSERT_EQ(zrkutil_label_count_limit(s, 8, &n), ZRK_OK);
  EXPECT_EQ(n, 1262);
  ASSERT_EQ(zrkutil_label_table_size(s, 4, &b), ZRK_OK);
  // 5050 / 32 rounds down to 157 units of 128 bytes, plus one more; with 8-connectivity 5050 / 64
  // gives 78.
  EXPECT_EQ(b, 157u * 128 + 128);
  ASSERT_EQ(zrkutil_label_table_size(s, 8, &b), ZRK_OK);
  EXPECT_EQ(b, 78u * 128 + 128);
  ASSERT_EQ(zrkutil_label_block_size(s, 4, &b), ZRK_OK);
  // Header, then 8 * 2525 = 20200, 4 * 50 = 200 and 16 * 2525 = 40400 bytes, each rounded up to a
  // multiple of 128.
  EXPECT_EQ(b, 128u + 20224 + 256 + 40448);
  ASSERT_EQ(zrkutil_label_block_size(s, 8, &b), ZRK_OK);
  // The region array shrinks to 8 * 1262 = 10096 bytes before rounding, but the runs table holds 2
  // * 1262 runs, so it rounds to the same 40448.
  EXPECT_EQ(b, 128u + 10112 + 256 + 40448);
  ASSERT_EQ(zrkutil_label_block_size_by_value(s, &b), ZRK_OK);
  EXPECT_EQ(b, 128u + 40448 + 256 + 80896);
  ASSERT_EQ(zrkutil_label_table_size_by_value(s, &b), ZRK_OK);
  EXPECT_EQ(b, 40448u);
  // A single row uses the full M: 1 x 300 -> M = 301.
  ASSERT_EQ(zrkutil_label_count_limit(ZRK_SIZE{300, 1}, 8, &n), ZRK_OK);
  EXPECT_EQ(n, 301);
  ASSERT_EQ(zrkutil_label_table_size(ZRK_SIZE{1, 300}, 4, &b), ZRK_OK);
  // 8 * 301 + 8 = 2416, rounded up to 2432.
  EXPECT_EQ(b, 2432u);
  ASSERT_EQ(zrkutil_label_block_size(ZRK_SIZE{300, 1}, 8, &b), ZRK_OK);
  EXPECT_EQ(b, 128u + 2432 + 128 + 9728);
  EXPECT_EQ(zrkutil_run_space(10, 4), 10);
  EXPECT_EQ(zrkutil_run_space(10, 8), 20);
  // The largest plane that runs can address still sizes without wrapping.
  ASSERT_EQ(zrkutil_label_block_size(ZRK_SIZE{65535, 65535}, 4, &b), ZRK_OK);
  // The runs table alone takes about 34 * 10^9 bytes, so a total kept in 32 bits would fail here.
  // The leading 16ull makes the whole product 64-bit.
  EXPECT_GT(b, 16ull * 65535 * 65536 / 2);
  // Wider or taller than 16-bit run columns can hold: refused.
  for (const ZRK_SIZE bad : {ZRK_SIZE{65536, 1}, ZRK_SIZE{1, 65536}, ZRK_SIZE{-1, 4}}) {
    EXPECT_EQ(zrkutil_label_block_size(bad, 8, &b), ZRK_ERR_PARAM);
    EXPECT_EQ(zrkutil_label_table_size(bad, 4, &b), ZRK_ERR_PARAM);
    EXPECT_EQ(zrkutil_label_block_size_by_value(bad, &b), ZRK_ERR_PARAM);
    EXPECT_EQ(zrkutil_label_count_limit(bad, 8, &n), ZRK_ERR_PARAM);
  }
  // By value M must fit the i32 labels.
  EXPECT_EQ(zrkutil_label_block_size_by_value(ZRK_SIZE{65535, 65535}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_label_block_size(s, 8, nullptr), ZRK_ERR_NULL);
}

TEST(Label, RefusesPlaneBeyondRunColumns) {
  PlaneU8 m(65536, 1);
  m.fill(1);
  // Far too small for a plane of this width, which is fine because the calls must refuse it before
  // using the memory.
  alignas(128) static uint8_t block[4096], table[4096];
  // A non-null start value makes the null check below prove that the call itself reset the header.
  ZRK_LABEL_HEADER* h = reinterpret_cast<ZRK_LABEL_HEADER*>(1);
  EXPECT_EQ(zrkutil_label_regions(m.data(), m.pitch(), m.size(), block, table, 8, &h),
            ZRK_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(zrkutil_label_regions_by_value(m.data(), m.pitch(), m.size(), block, table, 4, &h),
            ZRK_ERR_PARAM);
  int32_t total = 0;
  // The filled row is a single run, so a capacity of 1 would be enough and the refusal can only
  // come from the width.
  ZRK_RUN runs[1];
  int32_t counts[1];
  EXPECT_EQ(zrkutil_extract_runs(m.data(), m.pitch(), m.size(), runs, counts, 1, &total),
            ZRK_ERR_PARAM);
}

// Planes with more runs or provisional labels than the reserved capacities are
// reported, never written past (guard pages behind block and table).
TEST(Label, CapacityRefusal) {
  // The 3 x 100 stripes need 200 runs where M = 303 reserves 151 or 150. Turned to 100 x 3 they
  // need 3 * 50 = 150, exactly the 8-connected limit. The 101 x 101 dots need 51 * 51 = 2601
  // labels, above 10302 / 4 = 2575 but below 10302 / 2 = 5151.
  struct Case {
    const char* name;
    int w, h, conn;
    int (*on)(int x, int y);
    bool fits;
  } cases[] = {
      // Vertical stripes on a tall plane: 2 runs per row, M/2 = 1.5 per row.
      {"stripes 3 x 100, 4", 3, 100, 4, [](int x, int) { return (int)(x != 1); }, false},
      {"stripes 3 x 100, 8", 3, 100, 8, [](int x, int) { return (int)(x != 1); }, false},
      {"stripes 100 x 3, 8", 100, 3, 8, [](int x, int) { return (int)(x % 2 == 0); }, true},
      // Isolated dots on every other row and column: (w/2)(h/2) labels, M/4 held.
      {"dots 101 x 101, 8", 101, 101, 8, [](int x, int y) { return (int)(x % 2 == 0 && y % 2 == 0); }, false},
      {"dots 5 x 5, 8", 5, 5, 8, [](int x, int y) { return (int)(x % 2 == 0 && y % 2 == 0); }, false},
      {"dots 101 x 101, 4", 101, 101, 4, [](int x, int y) { return (int)(x % 2 == 0 && y % 2 == 0); }, true},
      // Checkerboard: 4-connected, every pixel its own region; it fits.
      {"checkerboard 64 x 64, 4", 64, 64, 4, [](int x, int y) { return (x + y) & 1; }, true},
      {"checkerboard 7 x 200, 4", 7, 200, 4, [](int x, int y) { return (x + y) & 1; }, true},
  };
  for (const Case& c : cases) {
    PlaneU8 m(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) m.at(x, y) = c.on(x, y) ? 255 : 0;
    Work w(m.size(), c.conn, false);
    ZRK_LABEL_HEADER* h = nullptr;
    const int32_t st = label(m, c.conn, false, w, &h);
    // The header must be usable after a capacity refusal too, because region_count is read from it
    // below.
    ASSERT_NE(h, nullptr) << c.name;
    if (c.fits) {
      ASSERT_EQ(st, ZRK_OK) << c.name;
      EXPECT_TRUE(ours(h, nullptr) == opencv_regions(m, c.conn, nullptr)) << c.name;
    } else {
      EXPECT_EQ(st, ZRK_ERR_MEM_SIZE) << c.name;
      EXPECT_EQ(h->region_count, 0) << c.name;
    }
  }
  // The same through the building blocks.
  PlaneU8 m(3, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x) m.at(x, y) = x != 1;
  std::vector<ZRK_RUN> runs(20);
  // Filled with -1 so that the 0 expected in the last row shows that rows not reached were written
  // too.
  std::vector<int32_t> counts(10, -1);
  int32_t total = 0;
  EXPECT_EQ(zrkutil_extract_runs(m.data(), m.pitch(), m.size(), runs.data(), counts.data(), 7, &total),
            ZRK_ERR_MEM_SIZE);
  // Three rows store six runs, the fourth stores the seventh, and its second run no longer fits.
  EXPECT_EQ(total, 7);
  EXPECT_EQ(counts[9], 0);
  ASSERT_EQ(zrkutil_extract_runs(m.data(), m.pitch(), m.size(), runs.data(), counts.data(), 20, &total),
            ZRK_OK);
  std::vector<ZRK_LABEL_EQUIV> t(6, ZRK_LABEL_EQUIV{0, 0});
  std::vector<int32_t> heads(6);
  int32_t labels = 0;
  // Two table entries leave room for label 1 alone. The first run of row 0 takes it and the second
  // run would need label 2, hence the refusal with one label handed out.
  EXPECT_EQ(zrkutil_label_runs_4(runs.data(), counts.data(), total, 10, &labels, t.data(),
                                 heads.data(), 2),
            ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(labels, 1);
}

TEST(Label, EmptyAndBadArguments) {
  // All-zero: no runs, no regions.
  PlaneU8 z(31, 7);
  z.fill(0);
  Work w(z.size(), 4, false);
  ZRK_LABEL_HEADER* h = nullptr;
  // A plane without runs is a normal result, not an error, and still yields a valid header.
  ASSERT_EQ(label(z, 4, false, w, &h), ZRK_OK);
  EXPECT_EQ(h->run_count, 0);
  EXPECT_EQ(h->region_count, 0);
  EXPECT_EQ(zrkutil_label_regions(nullptr, 31, z.size(), w.block.data(), w.table.data(), 4, &h),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_label_regions(z.data(), z.pitch(), z.size(), nullptr, w.table.data(), 4, &h),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_label_regions(z.data(), z.pitch(), z.size(), w.block.data(), w.table.data(), 4,
                                  nullptr),
            ZRK_ERR_NULL);
  int32_t n;
  EXPECT_EQ(zrkutil_region_count(nullptr, &n), ZRK_ERR_NULL);
  ZRK_REGION_HANDLE r;
  EXPECT_EQ(zrkutil_region_handle(nullptr, 0, &r), ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_region_header(nullptr), nullptr);
  // Connectivity other than 4 means 8.
  PlaneU8 d = from_rows({"1.", ".1"});
  // Sized for 8 because the connectivity of 0 passed below is treated as 8; the diagonal pair then
  // forms one region.
  Work w8(d.size(), 8, false);
  ASSERT_EQ(zrkutil_label_regions(d.data(), d.pitch(), d.size(), w8.block.data(), w8.table.data(),
                                  0, &h),
            ZRK_OK);
  EXPECT_EQ(h->region_count, 1);
}

}  // namespace
