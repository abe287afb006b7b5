// Run labelling of the grading library against cv::connectedComponentsWithStats
// (areas, boxes, centroids, the pixel-to-region map), with the area and the
// table in blocks of exactly the queried sizes right before a guard page.
#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <vector>

#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_regions.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

struct Labelling {
  GuardBuffer area, scratch;
  ZRKSYMBOLVERIFY_LABEL_RESULT result{nullptr, 0};
  int32_t status = -1;
  Labelling(PlaneU8& p, int conn)
      : area(area_bytes(p.size(), conn), 128), scratch(table_bytes(p.size(), conn), 128) {
    status = symverify_label_regions(p.data(), p.pitch(), p.size(), &result, conn, area.data(),
                                     scratch.data());
  }
  static size_t area_bytes(ZRK_SIZE s, int conn) {
    uint64_t b = 0;
    EXPECT_EQ(symverify_label_mem_size(s, conn, &b), ZRK_OK);
    return (size_t)b;
  }
  static size_t table_bytes(ZRK_SIZE s, int conn) {
    uint64_t b = 0;
    symverify_label_scratch_size(s, conn, &b);
    return (size_t)b;
  }
};

uint64_t r128(uint64_t v) { return (v + 127) / 128 * 128; }

// Capacities written out from the definition, in 64 bits.
void capacities(int w, int h, int conn, uint64_t* labels, uint64_t* runs) {
  const uint64_t lo = std::min(w, h), hi = std::max(w, h), m = lo * (hi + 1);
  if (lo == 1) {
    *labels = m;
    *runs = conn == 4 ? m : 2 * m;
  } else {
    *labels = conn == 4 ? m >> 1 : m >> 2;
    *runs = conn == 4 ? m >> 1 : 2 * (m >> 2);
  }
}

// Every region against OpenCV's, matched through the region's first pixel;
// every foreground pixel must map to the matched OpenCV label.
void expect_matches_opencv(PlaneU8& p, int conn, const char* what) {
  SCOPED_TRACE(what);
  Labelling l(p, conn);
  ASSERT_EQ(l.status, ZRK_OK);
  const ZRKSYMBOLVERIFY_LABELS* h = l.result.labels;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(l.result.region_count, (uint32_t)h->region_count);
  cv::Mat bin = p.clone_mat() != 0, cv_labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(bin, cv_labels, stats, centroids, conn, CV_32S);
  ASSERT_EQ(h->region_count, n - 1);
  std::vector<int> cv_of(h->region_count, -1);
  std::set<int> used;
  for (int32_t i = 0; i < h->region_count; ++i) {
    ZRKSYMBOLVERIFY_REGION_ENTRY e;
    symverify_region_slot(h, (uint32_t)i, &e);
    const ZRK_RUN* first = *e;
    const int c = cv_labels.at<int>(first->row, first->first);
    ASSERT_GT(c, 0);
    EXPECT_TRUE(used.insert(c).second) << "two regions on one component";
    cv_of[i] = c;
    uint32_t area = 0;
    symverify_region_area(e, &area);
    EXPECT_EQ((int)area, stats.at<int>(c, cv::CC_STAT_AREA)) << "region " << i;
    ZRK_RECT box;
    symverify_region_bbox(e, &box);
    EXPECT_EQ(box.x, stats.at<int>(c, cv::CC_STAT_LEFT));
    EXPECT_EQ(box.y, stats.at<int>(c, cv::CC_STAT_TOP));
    EXPECT_EQ(box.width, stats.at<int>(c, cv::CC_STAT_WIDTH));
    EXPECT_EQ(box.height, stats.at<int>(c, cv::CC_STAT_HEIGHT));
    ZRK_POINT_F ctr;
    symverify_region_centroid(e, &ctr);
    EXPECT_NEAR(ctr.x, centroids.at<double>(c, 0) + 0.5, 1e-3 * (1 + ctr.x));
    EXPECT_NEAR(ctr.y, centroids.at<double>(c, 1) + 0.5, 1e-3 * (1 + ctr.y));
    // The chain runs in raster order and every run carries the region number.
    int prev = -1;
    for (int32_t k = (int32_t)(first - h->runs); k >= 0; k = h->runs[k].next) {
      EXPECT_EQ(h->runs[k].label, i);
      EXPECT_GT(h->runs[k].row * 65536 + h->runs[k].first, prev);
      prev = h->runs[k].row * 65536 + h->runs[k].first;
    }
  }
  // Regions are numbered in order of their first run's position in the run
  // array only when no merge reorders them, so only the map is checked here.
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      uint32_t idx = 0;
      symverify_label_at_unchecked(h, ZRK_POINT{x, y}, &idx);
      const int c = cv_labels.at<int>(y, x);
      if (c == 0)
        ASSERT_EQ(idx, 0xFFFFFFFFu) << x << "," << y;
      else
        ASSERT_EQ(cv_of[idx], c) << x << "," << y;
    }
}

TEST(SymverifyLabel, MatchesOpenCvOnRandomPlanes) {
  std::mt19937 rng(7);
  const int sizes[][2] = {{1, 1}, {1, 37}, {41, 1}, {2, 2}, {5, 5}, {17, 9}, {64, 48}, {129, 77}, {300, 200}};
  for (const auto& s : sizes)
    for (int density : {10, 45, 60, 90})
      for (int conn : {4, 8}) {
        PlaneU8 p(s[0], s[1], 0, 5);
        p.fill(0xCD);  // padding stays non-zero: it must never be read as pixels
        for (int y = 0; y < p.height(); ++y)
          for (int x = 0; x < p.width(); ++x) p.at(x, y) = (int)(rng() % 100) < density ? (uint8_t)(1 + rng() % 255) : 0;
        const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]) + " d" +
                                 std::to_string(density) + " c" + std::to_string(conn);
        // Dense random planes may exceed the label capacity at connectivity 4; that
        // is checked separately, so such planes are skipped here.
        uint64_t labels, runs;
        capacities(s[0], s[1], conn, &labels, &runs);
        cv::Mat lab;
        const int n = cv::connectedComponents(p.clone_mat() != 0, lab, conn, CV_32S);
        if ((uint64_t)n - 1 > labels / 2) continue;
        expect_matches_opencv(p, conn, what.c_str());
      }
}

TEST(SymverifyLabel, StructuredPlanes) {
  for (int conn : {4, 8}) {
    {
      PlaneU8 p(23, 11);
      p.fill(0);
      expect_matches_opencv(p, conn, "empty");
      Labelling l(p, conn);
      EXPECT_EQ(l.result.labels->run_count, 0);
      EXPECT_EQ(l.result.region_count, 0u);
      EXPECT_EQ(l.result.labels->width, 23);
      EXPECT_EQ(l.result.labels->height, 11);
    }
    {
      PlaneU8 p(23, 11);
      p.fill(255);
      expect_matches_opencv(p, conn, "full");
      Labelling l(p, conn);
      ASSERT_EQ(l.result.region_count, 1u);
      EXPECT_EQ(l.result.labels->run_count, 11);
      int row = 0;
      for (int32_t k = (int32_t)(l.result.labels->regions[0] - l.result.labels->runs); k >= 0;
           k = l.result.labels->runs[k].next, ++row) {
        EXPECT_EQ(l.result.labels->runs[k].row, row);
        EXPECT_EQ(l.result.labels->runs[k].first, 0);
        EXPECT_EQ(l.result.labels->runs[k].last, 22);
      }
      EXPECT_EQ(row, 11);
    }
    for (int cell : {1, 2, 3}) {
      PlaneU8 p(30, 21);
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 30; ++x) p.at(x, y) = ((x / cell + y / cell) & 1) ? 1 : 0;
      expect_matches_opencv(p, conn, ("checkerboard " + std::to_string(cell)).c_str());
    }
    {
      // Nested rings and a spiral: merges across many rows.
      PlaneU8 p(40, 40);
      p.fill(0);
      for (int r = 2; r < 20; r += 3)
        for (int k = r; k < 40 - r; ++k) p.at(k, r) = p.at(k, 39 - r) = p.at(r, k) = p.at(39 - r, k) = 1;
      expect_matches_opencv(p, conn, "rings");
    }
  }
}

TEST(SymverifyLabel, CornerContactAndUShape) {
  PlaneU8 corner(4, 4);
  corner.fill(0);
  corner.at(1, 1) = corner.at(2, 2) = 1;
  EXPECT_EQ(Labelling(corner, 8).result.region_count, 1u);
  EXPECT_EQ(Labelling(corner, 4).result.region_count, 2u);

  // Two arms that meet only in the bottom row: two provisional labels, one region.
  PlaneU8 u(7, 5);
  u.fill(0);
  for (int y = 0; y < 4; ++y) u.at(1, y) = u.at(5, y) = 1;
  for (int x = 1; x <= 5; ++x) u.at(x, 4) = 1;
  for (int conn : {4, 8}) {
    Labelling l(u, conn);
    ASSERT_EQ(l.result.region_count, 1u);
    EXPECT_EQ(l.result.labels->run_count, 9);
  }
}

// Regions are numbered by their representative provisional label, which a
// merge can make differ from the order of their first pixels: here the region
// holding (0, 0) is represented by label 3 and comes after the region of (4, 0).
TEST(SymverifyLabel, NumberingFollowsRepresentativeLabels) {
  const char* rows[] = {"1...1...1.1", "1...1...111", "1.......1..", "111111111.."};
  PlaneU8 p(11, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 11; ++x) p.at(x, y) = rows[y][x] == '1';
  for (int conn : {4, 8}) {
    Labelling l(p, conn);
    ASSERT_EQ(l.status, ZRK_OK);
    ASSERT_EQ(l.result.region_count, 2u);
    const ZRK_RUN* r0 = l.result.labels->regions[0];
    const ZRK_RUN* r1 = l.result.labels->regions[1];
    EXPECT_EQ(r0->row, 0);
    EXPECT_EQ(r0->first, 4);
    EXPECT_EQ(r1->row, 0);
    EXPECT_EQ(r1->first, 0);
  }
}

TEST(SymverifyLabel, SizeQueries) {
  const int sizes[][2] = {{1, 1}, {1, 200}, {200, 1}, {2, 3}, {640, 480}, {7, 1000}, {65535, 3}};
  for (const auto& s : sizes)
    for (int conn : {4, 8}) {
      const ZRK_SIZE z{s[0], s[1]};
      uint64_t labels, runs;
      capacities(s[0], s[1], conn, &labels, &runs);
      uint64_t area = 0, q = 0, scratch = 0, buf = 0;
      ASSERT_EQ(symverify_label_mem_size(z, conn, &area), ZRK_OK);
      EXPECT_EQ(area, 128 + r128(4 * (uint64_t)s[1]) + r128(8 * labels) + r128(16 * runs));
      symverify_label_area_query(z, conn, &q);
      EXPECT_EQ(q, area);
      EXPECT_EQ(symverify_label_area_size(z, conn), area);
      symverify_label_scratch_size(z, conn, &scratch);
      EXPECT_EQ(scratch, r128(8 * labels + 8));
      symverify_label_buf_size(z, conn, &buf);
      EXPECT_EQ(buf, r128((uint64_t)s[0] * s[1]) + scratch);
    }
  struct Bad {
    ZRK_SIZE size;
    int conn;
    bool null_out;
    int32_t status;
  } bad[] = {
      {{10, 10}, 6, false, ZRK_ERR_PARAM},     {{10, 0}, 8, false, ZRK_ERR_PLANE_SIZE},
      {{0, 10}, 4, false, ZRK_ERR_PLANE_SIZE}, {{-3, 10}, 4, false, ZRK_ERR_PLANE_SIZE},
      {{10, 10}, 8, true, ZRK_ERR_NULL},       {{70000, 10}, 8, false, ZRK_ERR_PARAM},
  };
  for (const Bad& b : bad) {
    uint64_t out = 12345;
    EXPECT_EQ(symverify_label_mem_size(b.size, b.conn, b.null_out ? nullptr : &out), b.status);
    EXPECT_EQ(out, 12345u);
  }
}

TEST(SymverifyLabel, RefusesBadArgumentsBeforeWriting) {
  PlaneU8 p(16, 8);
  p.fill(1);
  const size_t ab = Labelling::area_bytes(p.size(), 8), tb = Labelling::table_bytes(p.size(), 8);
  GuardBuffer area(ab, 128), table(tb, 128);
  memset(area.data(), 0x5A, ab);
  memset(table.data(), 0x5A, tb);
  ZRKSYMBOLVERIFY_LABEL_RESULT res{nullptr, 77};
  struct Case {
    const uint8_t* plane;
    int32_t pitch;
    ZRK_SIZE size;
    bool result, area, table;
    int conn;
    int32_t status;
  } cases[] = {
      {nullptr, p.pitch(), p.size(), true, true, true, 8, ZRK_ERR_NULL},
      {p.data(), p.pitch(), {0, 8}, true, true, true, 8, ZRK_ERR_PLANE_SIZE},
      {p.data(), p.pitch(), {16, -1}, true, true, true, 8, ZRK_ERR_PLANE_SIZE},
      {p.data(), 15, p.size(), true, true, true, 8, ZRK_ERR_PLANE_PITCH},
      {p.data(), p.pitch(), p.size(), false, true, true, 8, ZRK_ERR_NULL},
      {p.data(), p.pitch(), p.size(), true, false, true, 8, ZRK_ERR_NULL},
      {p.data(), p.pitch(), p.size(), true, true, false, 8, ZRK_ERR_NULL},
      {p.data(), p.pitch(), p.size(), true, true, true, 6, ZRK_ERR_PARAM},
      {p.data(), 70000, {70000, 1}, true, true, true, 8, ZRK_ERR_PARAM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symverify_label_regions(c.plane, c.pitch, c.size, c.result ? &res : nullptr, c.conn,
                                      c.area ? area.data() : nullptr,
                                      c.table ? table.data() : nullptr),
              c.status);
    EXPECT_EQ(res.labels, nullptr);
    EXPECT_EQ(res.region_count, 77u);
    for (size_t i = 0; i < ab; ++i) ASSERT_EQ(area.data()[i], 0x5A);
    for (size_t i = 0; i < tb; ++i) ASSERT_EQ(table.data()[i], 0x5A);
  }
}

// Planes that need more labels or runs than the capacities: refused with
// ZRK_ERR_MEM_SIZE inside exact-size blocks, the header left with no regions.
TEST(SymverifyLabel, CapacityRefusal) {
  struct Case {
    int w, h, conn;
    const char* what;
  } cases[] = {
      {5, 5, 8, "isolated pixels, pitch 2"},
      {9, 9, 8, "isolated pixels, pitch 2"},
      {3, 100, 4, "two vertical stripes"},
      {3, 100, 8, "two vertical stripes"},
      {5, 5, 4, "checkerboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaneU8 p(c.w, c.h);
    p.fill(0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        if (c.w == 3)
          p.at(x, y) = x != 1;
        else if (std::string(c.what) == "checkerboard")
          p.at(x, y) = (x + y) % 2 == 0;
        else
          p.at(x, y) = x % 2 == 0 && y % 2 == 0;
      }
    Labelling l(p, c.conn);
    // The 5 x 5 checkerboard fits at connectivity 4 (13 labels of 15): the
    // stripes and the pitch-2 grids do not.
    if (std::string(c.what) == "checkerboard") {
      EXPECT_EQ(l.status, ZRK_OK);
      continue;
    }
    EXPECT_EQ(l.status, ZRK_ERR_MEM_SIZE);
    ASSERT_NE(l.result.labels, nullptr);
    EXPECT_EQ(l.result.region_count, 0u);
    EXPECT_EQ(l.result.labels->region_count, 0);
  }
}

// Random planes in exact-size blocks: whatever the outcome, nothing outside
// the blocks is touched (the guard pages and the sanitizer catch it), and a
// successful labelling agrees with OpenCV.
TEST(SymverifyLabel, RandomPlanesInExactBlocks) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 1 + (int)(rng() % 40), h = 1 + (int)(rng() % 40), conn = rng() % 2 ? 8 : 4;
    const int density = (int)(rng() % 101);
    PlaneU8 p(w, h, 0, (int)(rng() % 4));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = (int)(rng() % 100) < density;
    Labelling l(p, conn);
    ASSERT_TRUE(l.status == ZRK_OK || l.status == ZRK_ERR_MEM_SIZE) << l.status;
    if (l.status == ZRK_OK) {
      cv::Mat lab;
      ASSERT_EQ(cv::connectedComponents(p.clone_mat() != 0, lab, conn, CV_32S) - 1,
                (int)l.result.region_count);
    }
  }
}

}  // namespace
