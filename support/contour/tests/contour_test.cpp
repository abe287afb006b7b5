/*
 * Checks boundary tracing, crossing marks, span filling and contour nesting, with OpenCV as the
 * reference for outer boundaries and filled shapes. The comparison tests build a 0/255 plane, run
 * the search, trace, collect and clear cycle over it, and match the results against external
 * contours by their pixel sets. Other tests pin down exact codes, sizes, offsets and status values
 * on small planes. Guarded buffers cut to the exact size are used where a write past the end has
 * to show up. The cycle depends on its order: the marks start at zero, and a found object is
 * cleared from the searched copy before the next search.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/contour/zrk_contour.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

namespace {

using PointSet = std::set<std::pair<int, int>>;  // (x, y)

// Going through uint16_t keeps a negative x from spreading its sign into the y half: pack(-1, 0)
// is 0x0000FFFF.
uint32_t pack(int x, int y) { return (uint16_t)x | ((uint32_t)(uint16_t)y << 16); }

// Rows of '#' (255) and '.' (0).
PlaneU8 from_rows(const std::vector<std::string>& rows) {
  // The width comes from the first row, so the other rows must be at least that long.
  PlaneU8 p((int)rows[0].size(), (int)rows.size());
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) p.at(x, y) = rows[y][x] == '#' ? 255 : 0;
  return p;
}

// A work block of exactly the size the size function reports, guard page behind.
GuardBuffer fill_work(ZRK_SIZE size) {
  uint64_t bytes = 0;
  // EXPECT is used because the fatal ASSERT macros need a function returning void, and this one
  // returns the buffer.
  EXPECT_EQ(zrkutil_fill_work_size(size, &bytes), ZRK_OK);
  return GuardBuffer((size_t)bytes, 128);
}

struct Object {
  PointSet boundary;  // chain_to_points
  cv::Mat fill;       // trace_region spans, 255 on 0
};

// Every object of a 0/255 map, the way the text detector walks them: search
// the scratch copy, trace on the map, collect the spans, clear them from the
// scratch copy; then convert every chain into points on a copy of the map.
std::vector<Object> trace_all(PlaneU8& map) {
  const ZRK_SIZE size = map.size();
  GuardBuffer work = fill_work(size);
  ZRK_FILL_WORK w;
  EXPECT_EQ(zrkutil_fill_work_layout(work.data(), size, &w), ZRK_OK);
  // Laying out the block does not clear the marks, and the first collection would otherwise pick
  // up stale bytes.
  memset(w.marks, 0, (size_t)size.width * size.height);
  // Three planes keep the steps apart: scratch loses the objects already found, map stays intact
  // for tracing, and marked receives the 3s that chain_to_points writes.
  PlaneU8 scratch(size.width, size.height);
  PlaneU8 marked(size.width, size.height);
  map.mat().copyTo(scratch.mat());
  map.mat().copyTo(marked.mat());

  std::vector<Object> objects;
  std::vector<std::vector<uint8_t>> chains;
  std::vector<ZRK_CHAIN> records;
  ZRK_POINT_S16 from{0, 0};
  for (;;) {
    ZRK_POINT_S16 p{-1, -1};
    int32_t exhausted = 0, found = 0;
    zrkutil_find_next_pixel(scratch.data(), scratch.pitch(), size, &p, from, &exhausted, &found);
    if (!found) {
      EXPECT_EQ(exhausted, 1);
      break;
    }
    // Resuming at the last hit is enough, because the pixels before it in scan order are zero and
    // clearing only adds zeros.
    from = p;
    EXPECT_EQ(zrkutil_trace_contour(map.data(), map.pitch(), size, pack(p.x, p.y), w.chain,
                                    w.code_capacity),
              ZRK_OK);
    EXPECT_EQ(zrkutil_trace_region(w.chain, w.marks, w.marks_pitch, w.spans, w.span_capacity),
              ZRK_OK);
    Object o;
    // A fresh matrix is needed for each object, since copies of a cv::Mat share their pixels.
    o.fill = cv::Mat::zeros(size.height, size.width, CV_8U);
    zrkutil_fill_spans(o.fill.data, (int32_t)o.fill.step, w.spans);
    // The spans cover holes as well, so an object inside a hole disappears together with its
    // surroundings. That leaves one entry per outer boundary, as in RETR_EXTERNAL.
    zrkutil_clear_runs(scratch.data(), scratch.pitch(), w.spans);
    objects.push_back(o);
    // The codes are copied out because the next trace overwrites the same work block.
    chains.emplace_back(w.chain->codes, w.chain->codes + w.chain->length);
    records.push_back(*w.chain);
    // Bounds the loop in case clearing fails to remove the pixel that was just found.
    if (objects.size() > 100000) break;
  }
  // Marks left clean for the next object: the collection clears them.
  EXPECT_EQ(cv::countNonZero(cv::Mat(size.height, size.width, CV_8U, w.marks)), 0);

  std::vector<ZRK_POINT_LIST> lists(records.size());
  std::vector<std::vector<ZRK_POINT_S16>> points(records.size());
  for (size_t k = 0; k < records.size(); ++k) {
    // The copied record still points into the work block, so it is redirected to the saved codes
    // of its own object.
    records[k].codes = chains[k].data();
    // A chain of length 0 still yields one point, hence the minimum of one element.
    points[k].resize(std::max<size_t>(1, chains[k].size()));
    lists[k].points = points[k].data();
  }
  zrkutil_chains_to_points(marked.data(), marked.pitch(), records.data(), (int32_t)records.size(),
                           lists.data());
  for (size_t k = 0; k < records.size(); ++k) {
    for (int32_t i = 0; i < lists[k].count; ++i)
      objects[k].boundary.insert({lists[k].points[i].x, lists[k].points[i].y});
    // Distinct pixels: a thin part visited twice is emitted once.
    EXPECT_EQ((size_t)lists[k].count, objects[k].boundary.size());
  }
  return objects;
}

// Our outer boundaries and fills against the external contours of OpenCV.
void expect_matches_opencv(PlaneU8& map, const std::string& what) {
  std::vector<std::vector<cv::Point>> contours;
  cv::Mat copy = map.clone_mat();
  // CHAIN_APPROX_NONE keeps all boundary pixels, and without it the point sets could not be
  // compared.
  cv::findContours(copy, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  // The two sides may list objects and points in different orders, so contours are looked up by
  // their set of pixels.
  std::map<PointSet, int> by_points;
  for (size_t i = 0; i < contours.size(); ++i) {
    PointSet s;
    for (const cv::Point& q : contours[i]) s.insert({q.x, q.y});
    by_points[s] = (int)i;
  }
  std::vector<Object> objects = trace_all(map);
  // The counts must agree before the lookup. Otherwise a contour without a counterpart among our
  // objects would go unnoticed.
  ASSERT_EQ(objects.size(), contours.size()) << what;
  for (size_t k = 0; k < objects.size(); ++k) {
    auto it = by_points.find(objects[k].boundary);
    ASSERT_NE(it, by_points.end()) << what << ": object " << k << " has no equal contour";
    cv::Mat want = cv::Mat::zeros(map.height(), map.width(), CV_8U);
    // Drawing one external contour as filled also covers its holes, which is what the spans of
    // trace_region do.
    cv::drawContours(want, contours, it->second, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    EXPECT_TRUE(zrk_test::planes_equal(objects[k].fill, want)) << what << ": object " << k;
  }
}

PlaneU8 random_mask(int w, int h, uint32_t seed, double density, int blur) {
  PlaneU8 p(w, h);
  // The seed fixes the noise, so a failing case can be repeated from the values in its message.
  std::mt19937 rng(seed);
  cv::Mat noise(h, w, CV_32F);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) noise.at<float>(y, x) = u(rng);
  if (blur > 1) cv::blur(noise, noise, cv::Size(blur, blur));
  // Threshold at the density quantile so blurred noise keeps the density.
  std::vector<float> v(noise.begin<float>(), noise.end<float>());
  std::sort(v.begin(), v.end());
  // For 32 x 24 at density 0.2 the index is 0.8 * 768 = 614, which leaves the 154 highest values
  // set. The clamp keeps the index valid for a density of 0, and density 1 picks the smallest
  // value, so all pixels are set.
  const float t = v[std::min(v.size() - 1, (size_t)((1.0 - density) * v.size()))];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = noise.at<float>(y, x) >= t ? 255 : 0;
  return p;
}

TEST(Contour, RandomMasksMatchOpenCv) {
  struct Case { int w, h; double density; int blur; };
  // Besides sparse and dense noise and blurred blobs, the list has planes one or two pixels wide
  // or high, where the neighbour search keeps meeting the border.
  const Case cases[] = {
      {32, 24, 0.2, 1}, {32, 24, 0.5, 1}, {32, 24, 0.7, 1}, {64, 48, 0.4, 3},
      {64, 48, 0.3, 5}, {97, 61, 0.5, 5}, {1, 40, 0.5, 1},  {40, 1, 0.5, 1},
      {2, 30, 0.6, 1},  {30, 2, 0.6, 1},  {1, 1, 1.0, 1},   {200, 150, 0.35, 7},
  };
  for (const Case& c : cases)
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      PlaneU8 m = random_mask(c.w, c.h, seed, c.density, c.blur);
      expect_matches_opencv(m, std::to_string(c.w) + "x" + std::to_string(c.h) + " d" +
                                   std::to_string(c.density) + " b" + std::to_string(c.blur) +
                                   " seed " + std::to_string(seed));
    }
}

TEST(Contour, ShapesMatchOpenCv) {
  const std::vector<std::vector<std::string>> shapes = {
      // ring with an object in its hole (the outer fill covers both)
      {"..........", ".#######..", ".#.....#..", ".#.###.#..", ".#.#.#.#..", ".#.###.#..",
       ".#.....#..", ".#######..", ".........."},
      // thin lines, a branch and a one-pixel spur
      {"#########.", "....#.....", "....#.....", "..#####...", "....#.....", "....#....#"},
      // diagonal connections only
      {"#.......", ".#......", "..#...#.", "...#.#..", "....#...", "...#.#..", "..#...#."},
      // staircase and a closed diagonal diamond
      {"##......", ".##.....", "..##..#.", "...##.#.", ".....#.#", "....#...#", ".....#.#.",
       "......#.."},
      // touching the border everywhere
      {"#####", "#...#", "#.#.#", "#...#", "#####"},
      // comb
      {"#.#.#.#.#", "#.#.#.#.#", "#########", "..#...#..", "..#...#.."},
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    std::vector<std::string> rows = shapes[i];
    const size_t w = rows[0].size();
    // Rows are padded or cut to the length of the first, because from_rows reads that many
    // characters from each. The nine-character rows of the staircase shape are cut to eight.
    for (std::string& r : rows) r.resize(w, '.');
    PlaneU8 m = from_rows(rows);
    // The number in the message is the zero-based position in the list above.
    expect_matches_opencv(m, "shape " + std::to_string(i));
  }
}

TEST(Contour, EdgeCases) {
  // Isolated pixel: length 0, one point, the fill covers that pixel.
  {
    PlaneU8 m(6, 5);
    m.fill(0);
    m.at(3, 2) = 255;
    uint8_t codes[4];
    // The length starts at 99 so that the 0 expected below can only come from the trace.
    ZRK_CHAIN c{0, 0, 99, codes};
    ASSERT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(3, 2), &c, 4), ZRK_OK);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.start_x, 3);
    EXPECT_EQ(c.start_y, 2);
    ZRK_POINT_S16 pts[1];
    int32_t n = -1;
    zrkutil_chain_to_points(&c, m.data(), m.pitch(), pts, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(pts[0].x, 3);
    EXPECT_EQ(pts[0].y, 2);
    EXPECT_EQ(m.at(3, 2), 255);  // nothing marked
    PlaneU8 f(6, 5);
    f.fill(0);
    // A value of 1 shows that the search accepts any non-zero pixel while the fill writes 255.
    f.at(3, 2) = 1;
    GuardBuffer work = fill_work(f.size());
    ASSERT_EQ(zrkutil_fill_outline(f.data(), f.pitch(), f.size(), work.data()), ZRK_OK);
    EXPECT_EQ(f.at(3, 2), 255);
    EXPECT_EQ(cv::countNonZero(f.mat()), 1);
  }
  // 3 x 3 block at (2, 2): down the left side first.
  {
    PlaneU8 m(8, 7);
    m.fill(0);
    m.mat()(cv::Rect(2, 2, 3, 3)) = 255;
    uint8_t codes[16];
    ZRK_CHAIN c{0, 0, 0, codes};
    ASSERT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(2, 2), &c, 16), ZRK_OK);
    ASSERT_EQ(c.length, 8);
    // At (2, 2) the search starts at code 2 and rejects 2, 3, 4 and 5 before 6 succeeds, so the
    // walk goes down first. It then follows the bottom, right and top sides with two steps each.
    const uint8_t want[8] = {6, 6, 0, 0, 2, 2, 4, 4};
    EXPECT_TRUE(std::equal(want, want + 8, codes));
    PlaneU8 f(8, 7);
    f.fill(0);
    cv::rectangle(f.mat(), cv::Rect(2, 2, 3, 3), cv::Scalar(255));
    f.at(3, 3) = 0;  // the outline only
    // The centre pixel is zero in the input, so equality with the solid block shows that the
    // interior was filled.
    GuardBuffer work = fill_work(f.size());
    ASSERT_EQ(zrkutil_fill_outline(f.data(), f.pitch(), f.size(), work.data()), ZRK_OK);
    EXPECT_TRUE(zrk_test::planes_equal(f.mat(), m.mat()));
  }
  // One-pixel line of 5: out and back, 5 distinct points.
  {
    PlaneU8 m(9, 3);
    m.fill(0);
    for (int x = 2; x < 7; ++x) m.at(x, 1) = 255;
    uint8_t codes[16];
    ZRK_CHAIN c{0, 0, 0, codes};
    ASSERT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(2, 1), &c, 16), ZRK_OK);
    // Four steps right and four back make 8 codes. The repeated first step to the right then
    // closes the loop at the left end.
    EXPECT_EQ(c.length, 8);
    // The points get room for one entry per code, although the pixels passed on the way back add
    // none.
    ZRK_POINT_S16 pts[8];
    int32_t n = 0;
    zrkutil_chain_to_points(&c, m.data(), m.pitch(), pts, &n);
    ASSERT_EQ(n, 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(pts[i].x, 2 + i);
      EXPECT_EQ(pts[i].y, 1);
      EXPECT_EQ(m.at(2 + i, 1), 3);
    }
  }
  // find_next_pixel: the rest of the from row, then whole rows.
  {
    PlaneU8 m(10, 6);
    m.fill(0);
    m.at(2, 3) = 1;
    m.at(1, 4) = 1;
    // (2, 3) is set but lies left of the start column 7 in its row, so the search must pass over
    // it and find (1, 4).
    ZRK_POINT_S16 p{0, 0};
    int32_t exhausted = 0, found = 0;
    zrkutil_find_next_pixel(m.data(), m.pitch(), m.size(), &p, ZRK_POINT_S16{7, 3}, &exhausted,
                            &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(exhausted, 0);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 4);
    // Starting one column after the last hit avoids finding it again. exhausted is still 0 from
    // the first call and has to change here.
    zrkutil_find_next_pixel(m.data(), m.pitch(), m.size(), &p, ZRK_POINT_S16{2, 4}, &exhausted,
                            &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(exhausted, 1);
  }
  // contour_mem_size
  {
    int32_t n = 0;
    ASSERT_EQ(zrkutil_contour_mem_size(ZRK_SIZE{100, 50}, &n), ZRK_OK);
    // 101 * 51 / 2 = 2575, rounded down.
    EXPECT_EQ(n, 2575);
    // 70001 * 70001 / 2 is about 2.45e9, which does not fit an int32_t.
    EXPECT_EQ(zrkutil_contour_mem_size(ZRK_SIZE{70000, 70000}, &n), ZRK_ERR_PARAM);
    EXPECT_EQ(zrkutil_contour_mem_size(ZRK_SIZE{-1, 5}, &n), ZRK_ERR_PARAM);
  }
  // All-zero plane: the fill changes nothing, the search is exhausted.
  {
    PlaneU8 m(12, 9);
    m.fill(0);
    GuardBuffer work = fill_work(m.size());
    ASSERT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), m.size(), work.data()), ZRK_OK);
    EXPECT_EQ(cv::countNonZero(m.mat()), 0);
    ZRK_POINT_S16 p{0, 0};
    // found starts at 1 to prove that the search resets it.
    int32_t exhausted = 0, found = 1;
    zrkutil_find_next_pixel(m.data(), m.pitch(), m.size(), &p, ZRK_POINT_S16{0, 0}, &exhausted,
                            &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(exhausted, 1);
  }
}

// Outline fill of drawn outlines against OpenCV's polygon fill, on planes in
// work blocks of exactly the reported size.
TEST(Contour, FillOutlineOfDrawnPolygons) {
  // The fixed seed makes the 60 polygons the same on each run.
  std::mt19937 rng(7);
  for (int t = 0; t < 60; ++t) {
    const int w = 20 + (int)(rng() % 60), h = 20 + (int)(rng() % 60);
    // A star-shaped polygon about the centre: never crosses itself.
    std::vector<cv::Point> poly;
    const int n = 3 + (int)(rng() % 9);
    for (int i = 0; i < n; ++i) {
      // Vertex i stays between 0.2 and 0.8 of the i-th of n equal sectors, so the angles increase
      // strictly from vertex to vertex.
      const double a = 2 * CV_PI * (i + 0.2 + 0.6 * (rng() % 100) / 100.0) / n;
      // The radius runs from 3 to just under min(w, h) / 2 - 1, which keeps the vertices inside
      // the plane. For a side of 20 that is 3 to 9.
      const double r = 3 + (rng() % 1000) / 1000.0 * (std::min(w, h) / 2 - 4);
      poly.push_back(cv::Point((int)(w / 2 + r * std::cos(a)), (int)(h / 2 + r * std::sin(a))));
    }
    PlaneU8 m(w, h);
    m.fill(0);
    cv::polylines(m.mat(), std::vector<std::vector<cv::Point>>{poly}, true, cv::Scalar(255), 1,
                  cv::LINE_8);
    // The outline is saved before the call because the fill overwrites m in place.
    PlaneU8 outline(w, h);
    m.mat().copyTo(outline.mat());
    GuardBuffer work = fill_work(m.size());
    ASSERT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), m.size(), work.data()), ZRK_OK);
    // The filled outer boundary of the drawn outline.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(outline.clone_mat(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // A closed polyline is one connected object, so the fill, which handles only the first object
    // it finds, covers the whole drawing.
    ASSERT_EQ(contours.size(), 1u);
    cv::Mat want = cv::Mat::zeros(h, w, CV_8U);
    cv::drawContours(want, contours, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    EXPECT_TRUE(zrk_test::planes_equal(m.mat(), want)) << "case " << t;
  }
}

TEST(Contour, FillWorkSizeAndLayout) {
  uint64_t bytes = 0;
  ASSERT_EQ(zrkutil_fill_work_size(ZRK_SIZE{100, 50}, &bytes), ZRK_OK);
  // 100 x 50 is 5000 pixels, rounded up to 5120 for codes and again for marks. Four bytes per
  // pixel make 20000, rounded up to 20096.
  EXPECT_EQ(bytes, 20096u + 2 * 5120u + 256u);
  ASSERT_EQ(zrkutil_fill_work_size(ZRK_SIZE{0, 7}, &bytes), ZRK_OK);
  // With no pixels only the two 128-byte headers remain.
  EXPECT_EQ(bytes, 256u);
  EXPECT_EQ(zrkutil_fill_work_size(ZRK_SIZE{-1, 7}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_fill_work_size(ZRK_SIZE{7, 7}, nullptr), ZRK_ERR_NULL);

  GuardBuffer work = fill_work(ZRK_SIZE{100, 50});
  ZRK_FILL_WORK w;
  ASSERT_EQ(zrkutil_fill_work_layout(work.data(), ZRK_SIZE{100, 50}, &w), ZRK_OK);
  uint8_t* b = work.data();
  EXPECT_EQ((uint8_t*)w.chain, b);
  EXPECT_EQ(w.chain->codes, b + 128);
  EXPECT_EQ(w.code_capacity, 5120);
  EXPECT_EQ(w.marks, b + 128 + 5120);
  EXPECT_EQ(w.marks_pitch, 100);
  EXPECT_EQ((uint8_t*)w.spans, b + 128 + 2 * 5120);
  EXPECT_EQ((uint8_t*)w.spans->entries, b + 256 + 2 * 5120);
  // The span entries end exactly where the block ends, which ties the layout to the reported size.
  EXPECT_EQ((uint8_t*)(w.spans->entries + w.span_capacity), b + work.size());

  EXPECT_EQ(zrkutil_fill_work_layout(work.data(), ZRK_SIZE{32768, 1}, &w), ZRK_ERR_PARAM);
  // An offset of 4 breaks the 8-byte alignment that the layout asks for.
  EXPECT_EQ(zrkutil_fill_work_layout(work.data() + 4, ZRK_SIZE{10, 10}, &w), ZRK_ERR_MEM_ALIGN);
}

// A boundary that needs more codes than the buffer holds stops and reports,
// without a byte written past the buffer.
TEST(Contour, TraceStopsAtCodeCapacity) {
  PlaneU8 m = random_mask(40, 30, 3, 0.5, 5);
  ZRK_POINT_S16 p{0, 0};
  int32_t exhausted = 0, found = 0;
  zrkutil_find_next_pixel(m.data(), m.pitch(), m.size(), &p, ZRK_POINT_S16{0, 0}, &exhausted,
                          &found);
  ASSERT_EQ(found, 1);
  // A generous buffer gives the reference chain, and its length then sets the tight capacities
  // below.
  std::vector<uint8_t> big(4096);
  ZRK_CHAIN full{0, 0, 0, big.data()};
  ASSERT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(p.x, p.y), &full, 4096),
            ZRK_OK);
  ASSERT_GT(full.length, 4);
  // The exact length must succeed, because the closing step is recognised before the capacity is
  // tested. One code less, a single code and no codes at all must fail.
  for (int32_t cap : {full.length, full.length - 1, 1, 0}) {
    // The buffer has exactly cap bytes, or one byte for capacity 0 so that the code pointer stays
    // usable.
    GuardBuffer codes((size_t)std::max(cap, 1));
    ZRK_CHAIN c{0, 0, 0, codes.data()};
    const int32_t st =
        zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(p.x, p.y), &c, cap);
    if (cap == full.length) {
      EXPECT_EQ(st, ZRK_OK);
      EXPECT_EQ(c.length, full.length);
      EXPECT_TRUE(std::equal(big.begin(), big.begin() + cap, codes.data()));
    } else {
      EXPECT_EQ(st, ZRK_ERR_MEM_SIZE) << cap;
      EXPECT_EQ(c.length, -1);
    }
  }
  // An empty chain produces no marks, no spans and no points.
  ZRK_CHAIN bad{5, 5, -1, big.data()};
  std::vector<uint8_t> marks(40 * 30, 0);
  // The rectangle starts with 9s to show that it is emptied rather than left alone.
  ZRK_RECT r{9, 9, 9, 9};
  zrkutil_mark_crossings(&bad, marks.data(), 40, &r);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 0), 40 * 30);
  ZRK_POINT_S16 pts[1];
  int32_t n = 7;
  zrkutil_chain_to_points(&bad, m.data(), m.pitch(), pts, &n);
  EXPECT_EQ(n, 0);
}

// A one-pixel line along a one-row plane walks out and back: 2(n - 1) codes,
// more than the round128(n) that the fill work block holds. The fill reports
// it and leaves the plane as it was.
TEST(Contour, FillOutlineRefusesBoundaryBeyondWorkBlock) {
  for (const ZRK_SIZE s : {ZRK_SIZE{300, 1}, ZRK_SIZE{1, 300}}) {
    PlaneU8 m(s.width, s.height);
    m.fill(1);
    GuardBuffer work = fill_work(s);
    // 300 pixels in a line need 2 * 299 = 598 codes, while the block holds round128(300) = 384.
    EXPECT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), s, work.data()), ZRK_ERR_MEM_SIZE);
    // The plane still holds its 1s, since the spans are written only after tracing and collecting
    // have succeeded.
    EXPECT_EQ(cv::countNonZero(m.mat() != 1), 0);
  }
  // Short enough: 2 * 63 codes fit 128.
  PlaneU8 m(64, 1);
  m.fill(1);
  GuardBuffer work = fill_work(m.size());
  ASSERT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), m.size(), work.data()), ZRK_OK);
  EXPECT_EQ(cv::countNonZero(m.mat() == 255), 64);
}

TEST(Contour, CollectionStopsAtSpanCapacity) {
  PlaneU8 m = random_mask(30, 20, 11, 0.6, 3);
  ZRK_POINT_S16 p{0, 0};
  int32_t exhausted = 0, found = 0;
  zrkutil_find_next_pixel(m.data(), m.pitch(), m.size(), &p, ZRK_POINT_S16{0, 0}, &exhausted,
                          &found);
  ASSERT_EQ(found, 1);
  std::vector<uint8_t> codes(2400);
  ZRK_CHAIN c{0, 0, 0, codes.data()};
  ASSERT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(p.x, p.y), &c, 2400), ZRK_OK);
  std::vector<uint8_t> marks(30 * 20, 0);
  std::vector<ZRK_SPAN_ENTRY> all(2400);
  ZRK_SPAN_LIST list{0, all.data()};
  ASSERT_EQ(zrkutil_trace_region(&c, marks.data(), 30, &list, 2400), ZRK_OK);
  // A first run with ample room supplies both the exact number of entries and the expected
  // contents.
  const int32_t need = list.count;
  ASSERT_GT(need, 2);
  // Entries come in pairs of first and last column, so an odd count would mean an open span.
  ASSERT_EQ(need % 2, 0);
  for (int fast = 0; fast < 2; ++fast)
    for (int32_t cap : {need, need - 1}) {
      ZRK_RECT r;
      // The marks are drawn again on each pass, because the previous collection cleared them.
      zrkutil_mark_crossings(&c, marks.data(), 30, &r);
      // Room for exactly cap entries, so that storing even one more goes past the end of the
      // buffer.
      GuardBuffer entries(sizeof(ZRK_SPAN_ENTRY) * (size_t)cap);
      ZRK_SPAN_LIST out{0, entries.as<ZRK_SPAN_ENTRY>()};
      const int32_t st = fast ? zrkutil_collect_crossings_fast(marks.data(), 30, &r, &out, cap)
                              : zrkutil_collect_crossings(marks.data(), 30, &r, &out, cap);
      EXPECT_EQ(st, cap == need ? ZRK_OK : ZRK_ERR_MEM_SIZE);
      // On overflow the list is reported as empty, even though earlier entries had fitted.
      EXPECT_EQ(out.count, cap == need ? need : 0);
      if (cap == need)
        for (int32_t i = 0; i < need; ++i) {
          EXPECT_EQ(out.entries[i].row, all[i].row);
          EXPECT_EQ(out.entries[i].column, all[i].column);
        }
      EXPECT_EQ(std::count(marks.begin(), marks.end(), 0), 30 * 20);  // cleared either way
    }
}

TEST(Contour, BadArguments) {
  PlaneU8 m(8, 8);
  m.fill(0);
  uint8_t codes[8];
  ZRK_CHAIN c{0, 0, 0, codes};
  EXPECT_EQ(zrkutil_trace_contour(nullptr, 8, m.size(), 0, &c, 8), ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), 0, nullptr, 8), ZRK_ERR_NULL);
  // x = 8 is the first column outside a width of 8.
  EXPECT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(8, 0), &c, 8), ZRK_ERR_PARAM);
  // The low half 0xFFFF is read back as -1 and refused.
  EXPECT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), pack(-1, 0), &c, 8), ZRK_ERR_PARAM);
  // The side limit is checked before the plane is read, so the claimed width does no harm to an 8
  // x 8 plane.
  EXPECT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), ZRK_SIZE{40000, 1}, 0, &c, 8),
            ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_trace_contour(m.data(), m.pitch(), m.size(), 0, &c, -1), ZRK_ERR_PARAM);
  GuardBuffer work = fill_work(ZRK_SIZE{8, 8});
  EXPECT_EQ(zrkutil_fill_outline(nullptr, 8, m.size(), work.data()), ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), m.size(), nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_fill_outline(m.data(), m.pitch(), ZRK_SIZE{-3, 8}, work.data()), ZRK_ERR_PARAM);
  // Spans whose last column is below their first are skipped.
  ZRK_SPAN_ENTRY e[4] = {{1, 5}, {1, 2}, {2, 1}, {2, 3}};
  // The entries are row, then column. The pair on row 1 runs from 5 to 2 and is skipped, and the
  // pair on row 2 covers columns 1 to 3, which gives the three pixels counted below.
  ZRK_SPAN_LIST l{4, e};
  zrkutil_fill_spans(m.data(), m.pitch(), &l);
  EXPECT_EQ(cv::countNonZero(m.mat()), 3);
  zrkutil_mark_spans(m.data(), m.pitch(), 3, &l);
  // Odd labels write 2 and even ones write 1, so marking again with label 4 replaces the value.
  EXPECT_EQ(m.at(2, 2), 2);
  zrkutil_mark_spans(m.data(), m.pitch(), 4, &l);
  EXPECT_EQ(m.at(2, 2), 1);
  zrkutil_clear_runs(m.data(), m.pitch(), &l);
  EXPECT_EQ(cv::countNonZero(m.mat()), 0);
  // The record contains a pointer, hence the alignment. The size leaves space for codes behind the
  // 128-byte offset.
  alignas(8) uint8_t rec[256];
  EXPECT_EQ(zrkutil_chain_attach(reinterpret_cast<ZRK_CHAIN*>(rec)), rec + 128);
}

// Nested boundaries: an object, its hole, an object in the hole, linked as a
// tree of levels 0, 1, 2, and a second top-level object as a sibling.
TEST(Contour, NestedBoundaries) {
  const std::vector<std::string> rows = {
      "............", ".#######....", ".#.....#....", ".#.###.#.##.", ".#.###.#.##.",
      ".#.....#....", ".#######....", "............",
  };
  // The plane holds 0 and 1 instead of 255, because the labelled trace and search compare pixels
  // with exactly these values.
  PlaneU8 m((int)rows[0].size(), (int)rows.size());
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) m.at(x, y) = rows[y][x] == '#' ? 1 : 0;
  const ZRK_SIZE s = m.size();
  PlaneU8 region(s.width, s.height);
  region.fill(0);
  std::vector<uint8_t> marks((size_t)s.width * s.height, 0);
  std::vector<std::vector<uint8_t>> codes(8, std::vector<uint8_t>(512));
  // The vectors have their final size from the start, so the chain addresses stored in the nodes
  // stay valid.
  std::vector<ZRK_CHAIN> chains(8);
  std::vector<std::vector<ZRK_SPAN_ENTRY>> spans(8, std::vector<ZRK_SPAN_ENTRY>(512));
  std::vector<ZRK_SPAN_LIST> lists(8);
  ZRK_CONTOUR_NODE nodes[8];
  int count = 0;
  std::vector<ZRK_POINT_S16> starts;

  // Depth first: trace with label L, mark the spans with L + 1, search inside.
  std::function<void(ZRK_POINT_S16, int32_t)> visit = [&](ZRK_POINT_S16 p, int32_t label) {
    // The index is taken before any recursion, so nodes are numbered depth first, as
    // zrkutil_link_contour requires.
    const int k = count++;
    chains[k].codes = codes[k].data();
    ASSERT_EQ(zrkutil_trace_labelled_contour(m.data(), m.pitch(), region.data(), region.pitch(),
                                             s, pack(p.x, p.y), label, &chains[k], 512),
              ZRK_OK);
    lists[k].entries = spans[k].data();
    ASSERT_EQ(zrkutil_trace_region(&chains[k], marks.data(), s.width, &lists[k], 512), ZRK_OK);
    // Marking has to come before the search below. It gives the interior the mark that label + 1
    // looks for, and it also hides this object from the search loop of the caller.
    zrkutil_mark_spans(region.data(), region.pitch(), label + 1, &lists[k]);
    nodes[k].chain = &chains[k];
    zrkutil_link_contour(nodes, k, label);
    starts.push_back(p);
    for (;;) {
      ZRK_POINT_S16 q;
      int32_t found = 0;
      // The from point has no effect for a label of 0 or more. The loop ends because each visit
      // changes the marks of the pixel it started from.
      zrkutil_find_next_start(m.data(), m.pitch(), region.data(), region.pitch(), s, label + 1,
                              &lists[k], ZRK_POINT_S16{0, 0}, &q, &found);
      if (!found) break;
      visit(q, label + 1);
    }
  };
  ZRK_POINT_S16 from{0, 0};
  for (;;) {
    ZRK_POINT_S16 q;
    int32_t found = 0;
    // Label -1 scans the whole plane, so no span list is needed.
    zrkutil_find_next_start(m.data(), m.pitch(), region.data(), region.pitch(), s, -1, nullptr,
                            from, &q, &found);
    if (!found) break;
    visit(q, -1);
    // Restarting at q itself cannot find it again, since its region mark is no longer 0.
    from = q;
  }
  ASSERT_EQ(count, 4);
  const int want_level[4] = {0, 1, 2, 0};
  // The starts are the first matching pixels in scan order: frame (1, 1), hole (2, 2), inner block
  // (3, 3) and the separate block (9, 3).
  const int want_x[4] = {1, 2, 3, 9}, want_y[4] = {1, 2, 3, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(nodes[k].level, want_level[k]) << k;
    EXPECT_EQ(starts[k].x, want_x[k]) << k;
    EXPECT_EQ(starts[k].y, want_y[k]) << k;
  }
  EXPECT_EQ(nodes[0].first_child, 1);
  EXPECT_EQ(nodes[1].parent, 0);
  EXPECT_EQ(nodes[1].first_child, 2);
  EXPECT_EQ(nodes[2].parent, 1);
  // Node 2 comes just before node 3 but is two levels deeper, so the link is found by walking back
  // to node 0.
  EXPECT_EQ(nodes[0].next_sibling, 3);
  EXPECT_EQ(nodes[3].parent, -1);
  // The hole's boundary is the ring of zeros inside the frame: 5 x 4 minus
  // nothing, traced over value 0 with region mark 1.
  EXPECT_EQ(chains[1].length, 2 * (5 - 1) + 2 * (4 - 1));
  // The inner block is 3 x 2 pixels, so its boundary takes 2 * 2 + 2 * 1 = 6 steps.
  EXPECT_EQ(chains[2].length, 2 * 2 + 2 * 1);
}

}  // namespace
